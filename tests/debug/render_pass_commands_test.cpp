// The render-pass, stereo and VR commands over a real loopback socket: dump
// arming at the edges of its count and with refused folders, the forced
// refusal, the statistics before and after a failure whose texts carry
// quotes and control bytes, and the OpenXR layer answering absent.
#include "debug/polled_server.h"
#include "geometry/render_pass_transaction.h"
#include "render_gl/gl_pass_refusal.h"
#include "render_gl/gl_render_pass.h"
#include "render_gl/gl_stereo.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using nlohmann::json;
using polled_server::error_of;
using polled_server::request;

// Each test works inside its own temporary folder, because the commands take folders relative to
// the working directory, while one server is shared by the whole suite.
class RenderPassCommands : public testing::Test {
 protected:
  static void SetUpTestSuite() { polled_server::start(); }
  static void TearDownTestSuite() { polled_server::stop(); }
  // The folder is entered before anything is created, so the relative names land inside it. The
  // rows below need a real folder, a symbolic link to it and a plain file.
  void SetUp() override {
    ASSERT_FALSE(dir_.str().empty());
    old_ = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(dir_.str().c_str()), 0);
    std::filesystem::create_directory("dumps");
    std::filesystem::create_directory_symlink("dumps", "linked");
    std::ofstream("plain") << "x";
    reset();
  }
  // The working directory moves back here because dir_ is destroyed only after TearDown has run.
  void TearDown() override {
    reset();
    ASSERT_EQ(chdir(old_.c_str()), 0);
  }
  // The renderer's state outlives a test, so the failure record, the forced refusal and both dump
  // requests are cleared before and after each one.
  static void reset() {
    render_pass_transaction_reset();
    gl_renderer_pass_force_refuse(0);
    gl_renderer_pass_dump_arm("", 0);
    gl_renderer_stereo_dump_arm("", 0);
  }
  // args is spliced in unescaped, so callers pass finished JSON members: "on":0 gives
  // {"cmd":"render_pass_refuse","id":5,"on":0}.
  static json cmd(const std::string& name, const std::string& args = "") {
    return request("{\"cmd\":\"" + name + "\",\"id\":5" + (args.empty() ? "" : "," + args) + "}");
  }
  test_support::TempDir dir_;
  std::string old_;
};

TEST_F(RenderPassCommands, DumpArmingAndRefusal) {
  // An empty error means the command must succeed. A zero count without a path answers "missing
  // path", so for stereo_dump the path complaint comes before the range complaint.
  // render_pass_dump has no such lower limit: it takes 0, and answers 1 when no count is given.
  struct Row {
    const char* name;
    const char* args;
    const char* error;
    int count;  // the count answered when ok
  } rows[] = {
      {"stereo_dump", R"("count":0,"path":"dumps")", "count must be 1..100", 0},
      {"stereo_dump", R"("count":101,"path":"dumps")", "count must be 1..100", 0},
      {"stereo_dump", R"("count":1,"path":"dumps")", "", 1},
      {"stereo_dump", R"("count":100,"path":"dumps")", "", 100},
      {"stereo_dump", R"("count":0)", "missing path", 0},
      {"stereo_dump", R"("count":5)", "missing path", 0},
      {"stereo_dump", R"("count":5,"path":"../dumps")", "missing path", 0},
      {"stereo_dump", R"("count":5,"path":"/tmp")", "missing path", 0},
      {"render_pass_dump", R"("count":0,"path":"dumps")", "", 0},
      {"render_pass_dump", R"("path":"dumps")", "", 1},
      {"render_pass_dump", R"("count":3)", "missing path", 0},
      {"render_pass_dump", R"("count":3,"path":"../x")", "missing path", 0},
      {"render_pass_dump", R"("count":3,"path":"")", "missing path", 0},
      {"render_pass_dump", R"("count":3,"path":"linked")", "missing path", 0},
      {"render_pass_dump", R"("count":3,"path":"plain")", "missing path", 0},
      {"render_pass_dump", R"("count":3,"path":"made/deeper")", "", 3},
      {"stereo_dump", R"("count":3,"path":"dumps/../dumps")", "missing path", 0},
  };
  for (const Row& r : rows) {
    const json j = cmd(r.name, r.args);
    SCOPED_TRACE(std::string(r.name) + " " + r.args + " -> " + j.dump());
    EXPECT_EQ(error_of(j), r.error);
    // In a refused row the count is only a filler and is not compared.
    if (!*r.error) {
      EXPECT_EQ(j["count"], r.count);
    }
  }
  // Neither level existed after SetUp, so the accepted row must have made both.
  EXPECT_TRUE(std::filesystem::is_directory("made/deeper"));
  // This is where the refused "../dumps" would have landed.
  EXPECT_FALSE(std::filesystem::exists(dir_.path().parent_path() / "dumps"));
  // Without arguments the refusal is switched on, and the status must then be nonzero.
  json j = cmd("render_pass_refuse");
  EXPECT_EQ(j["on"], 1);
  const int refused_status = j["status"];
  EXPECT_NE(refused_status, 0);
  j = cmd("render_pass_refuse", R"("on":0)");
  EXPECT_EQ(j["on"], 0);
}

// The dump folder's length edge: 398 characters are made, 399 are refused
// and nothing is made under a shortened name.
TEST_F(RenderPassCommands, DumpPathLengthEdge) {
  // 200 + 1 + 197 gives 398 and 200 + 1 + 198 gives 399. Two components are used because common
  // file systems limit a single name to 255 bytes.
  const std::string kept = std::string(200, 'a') + "/" + std::string(197, 'b');
  const std::string cut = std::string(200, 'c') + "/" + std::string(198, 'd');
  ASSERT_EQ(kept.size(), 398u);
  // The second command meets the folder the first one made, so an existing folder must be accepted
  // too.
  for (const char* name : {"render_pass_dump", "stereo_dump"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(cmd(name, "\"count\":1,\"path\":\"" + kept + "\"")), "");
    EXPECT_EQ(error_of(cmd(name, "\"count\":1,\"path\":\"" + cut + "\"")), "missing path");
  }
  EXPECT_TRUE(std::filesystem::is_directory(kept));
  // Even the first component must be absent, which shows the length is refused before any folder
  // is made.
  EXPECT_FALSE(std::filesystem::exists(std::string(200, 'c')));
}

TEST_F(RenderPassCommands, StatsBeforeAndAfterAFailureWithQuotes) {
  json j = cmd("render_pass_stats");
  ASSERT_TRUE(j.is_object());
  EXPECT_TRUE(j["last_failure"].is_null()) << j.dump();
  EXPECT_EQ(j["last_abort_detail"], "");
  // The comma after each name keeps "span_fail," from being satisfied by "span_failures,".
  std::string keys;
  for (auto& [k, v] : j.items()) keys += k + ",";
  for (const char* k : {"dropped", "avg_restore_ms", "frame_images", "backups_reused", "span_failures", "span_fail"})
    EXPECT_NE(keys.find(std::string(k) + ","), std::string::npos) << k;
  // Ten characters is the width of "0x" and eight hex digits.
  EXPECT_EQ(j["span_fail"]["pc"].get<std::string>().size(), 10u);

  // Value initialisation zeroes the fields that are not set below.
  RenderPassAttempt f{};
  f.reason = "begin \"late\"";
  f.attempt = 3;
  f.w = 320;
  // Quotes, a backslash and a newline must be escaped by the reply writer, or the reply would not
  // parse. The reply renames fields: gl_step comes back as resource and back_x as
  // generation_rect.x.
  f.renderer.reason = "GL_INVALID_OPERATION: \"fbo\" \\ bound";
  f.renderer.gl_step = "tex\n\"slot\"";
  f.renderer.back_x = -4;
  render_pass_note_failure_for_tests(f, "store \"x\" at\t\\ 0x1F\x01");
  j = cmd("render_pass_stats");
  ASSERT_TRUE(j.is_object());
  const json& lf = j["last_failure"];
  EXPECT_EQ(lf["reason"], "begin \"late\"");
  EXPECT_EQ(lf["attempt"], 3);
  EXPECT_EQ(lf["rect"]["w"], 320);
  EXPECT_EQ(lf["gl"]["reason"], "GL_INVALID_OPERATION: \"fbo\" \\ bound");
  EXPECT_EQ(lf["gl"]["resource"], "tex\n\"slot\"");
  EXPECT_EQ(lf["gl"]["generation_rect"]["x"], -4);
  EXPECT_EQ(j["last_abort_detail"], "store \"x\" at\t\\ 0x1F\x01");

  // The longest detail the record holds, every byte a control byte, still fits.
  const std::string controls(RENDER_PASS_DETAIL_CHARS - 1, '\x02');
  f.reason = "x";
  render_pass_note_failure_for_tests(f, controls.c_str());
  j = cmd("render_pass_stats");
  EXPECT_EQ(j["last_abort_detail"], controls);
}

TEST_F(RenderPassCommands, StereoStatsAndOpenXrAbsent) {
  json j = cmd("stereo_stats");
  ASSERT_TRUE(j.is_object());
  EXPECT_TRUE(j["captures"].is_array() && j["captures"].empty()) << j.dump();
  EXPECT_EQ(j["eye_hashes"][0], "0000000000000000");
  EXPECT_EQ(j["last_failure"], "");
  EXPECT_TRUE(j["published"].contains("presents"));

  // Enabling must fail with a message, while the later disable together with a recenter is
  // accepted.
  j = cmd("openxr_control", R"("enable":1)");
  EXPECT_EQ(error_of(j), "OpenXR enable refused (not compiled or rendering)");
  j = cmd("openxr_stats");
  EXPECT_EQ(j["stage"], "not_compiled");
  EXPECT_EQ(j["compiled"], 0);
  EXPECT_EQ(j["ipd_m"], 0.0);
  j = cmd("openxr_control", R"("recenter":1,"enable":0)");
  EXPECT_EQ(error_of(j), "");
  EXPECT_EQ(j["enabled"], 0);

  j = cmd("openxr_hands");
  // The age is the largest unsigned 32-bit value, hence the unsigned literal.
  EXPECT_EQ(j["age_ms"], 4294967295u);
  ASSERT_EQ(j["pose"].size(), 2u);
  for (const json& hand : j["pose"]) {
    ASSERT_EQ(hand.size(), 2u);
    for (const json& pose : hand) EXPECT_EQ(pose["active"], 0);
  }
  j = cmd("openxr_input");
  // Comparing the dumped text also pins the zeros as floating point numbers, 0.0 and not 0.
  EXPECT_EQ(j["stick"].dump(), "[[0.0,0.0],[0.0,0.0]]");
  EXPECT_EQ(j["p1_source"], 0);

  // openxr_views: four lines, one JSON object together.
  const std::string text =
      test_support::debug_request_polled(polled_server::port(), "{\"cmd\":\"openxr_views\",\"id\":6}\n");
  // The raw text is fetched instead of using request() so that its newlines can be counted. A
  // client that stops at the first newline would hold only part of the object.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
  // Line breaks between JSON tokens are plain whitespace, so the four lines parse as they are; a
  // bad reply gives a discarded value instead of an exception.
  j = json::parse(text, nullptr, false);
  ASSERT_TRUE(j.is_object()) << text;
  ASSERT_EQ(j["eyes"].size(), 2u);
  EXPECT_EQ(j["eyes"][1]["eye"], 1);
  EXPECT_EQ(j["eyes"][0]["rotation_q12"].size(), 9u);
}

}  // namespace
