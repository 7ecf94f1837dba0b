// The widescreen and display commands over a real loopback socket: the
// setters at the edges of their arguments (refusals changing nothing), the
// "leave unchanged" value, the aspect-cone site found by either address
// form, and a primitive census collected over drawn frames, dumped inside
// the working directory and read back with python3's csv module.
#include "core/guest_memory_fixture.h"
#include "debug/polled_server.h"
#include "frontend/frontend_hooks.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/ws_tagging_hooks.h"
#include "debug/debug_server_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_diagnostics.h"
#include "host/frontend_control.h"
#include "support/bounded_child.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using nlohmann::json;
using polled_server::error_of;
using polled_server::request;

// Sends debug commands as JSON to one server shared by the whole suite and checks the replies, so
// a command's parsing, stored state and answer are tested together. The commands change
// process-wide globals that outlive a request, which is why the fixture puts its list of settings
// back before and after a test. Within a test that persistence is used on purpose: later requests
// read what earlier ones stored. The cone test configures its site directly, and the census test
// feeds the GPU port directly, before asking the server about the result.
class WidescreenCommands : public testing::Test {
 protected:
  static void SetUpTestSuite() { polled_server::start(); }
  static void TearDownTestSuite() { polled_server::stop(); }
  // reset() runs last so that its values stand whatever the two initialisers leave behind.
  void SetUp() override {
    boot_guest_memory();
    gpu_init();
    reset();
  }
  void TearDown() override { reset(); }
  // Covers only the settings listed here. The aspect ratio, the aspect-cone site and the census
  // switch are not among them, so a test that changes one of those has to put it back itself.
  static void reset() {
    s_frame_count = 0;
    g_ws_bd_margin = 0;
    g_dbg_mode = 0;
    g_dbg_lo = g_dbg_hi = g_dbg_clut = 0;
    g_ws_bd_stretch_on = 1;
    g_ws_bd_stretch_pct = 0;
    g_ws_bd_phase_mode = 1;
    g_ws_bd_phase_thresh = 24;
    gte_ws_set_far_threshold(0);
    gpu_ws_set_margin_override(-1);
    psx_video_set_scanlines(0, 0.5f);
  }
  // args is a raw run of JSON members without braces, pasted in unescaped: cmd("ws_margin",
  // "\"value\":0") sends {"cmd":"ws_margin","id":7,"value":0}. The fixed id lets a caller check
  // that the reply echoes it.
  static json cmd(const std::string& name, const std::string& args = "") {
    return request("{\"cmd\":\"" + name + "\",\"id\":7" + (args.empty() ? "" : "," + args) + "}");
  }
};

// Each row: a request and either the error it answers or members it must hold.
TEST_F(WidescreenCommands, SettersAndRefusalsAtTheirEdges) {
  // Row order matters, because stored values carry over from one request to the next. The first
  // ws_dbg_stretch row sends lo 80010000 and gets 00010000 back, since addresses keep their low 29
  // bits; the next row omits lo and must still see 00010000. In the same way clut 12345 keeps only
  // its low 16 bits, 2345. An expect of "{}" checks no members.
  struct Row {
    const char* name;
    const char* args;
    const char* error;  // "" for an ok reply
    const char* expect;  // members of the reply (a JSON object), checked one by one
  } rows[] = {
      {"ws_margin", R"("value":-1)", "", R"({"override":-1})"},
      {"ws_margin", R"("value":0)", "", R"({"override":0})"},
      {"ws_margin", R"("value":-2)", "missing value (>=0 to force, -1 to clear)", "{}"},
      {"ws_margin", "", "missing value (>=0 to force, -1 to clear)", "{}"},
      {"ws_hud_mode", "", "missing tag_rects (0|1)", "{}"},
      {"ws_hud_mode", R"("tag_rects":-1)", "missing tag_rects (0|1)", "{}"},
      {"ws_hud_mode", R"("tag_rects":2)", "", R"({"tag_rects":1})"},
      {"ws_hud_mode", R"("tag_rects":0)", "", R"({"tag_rects":0})"},
      {"ws_aspect", R"("num":16)", "need num>0 den>0 (4 3 = squash off)", "{}"},
      {"ws_aspect", R"("num":16,"den":0)", "need num>0 den>0 (4 3 = squash off)", "{}"},
      {"ws_aspect", R"("num":4,"den":3)", "", R"({"num":4,"den":3})"},
      {"display_aspect", R"("num":3,"den":4)", "invalid display aspect (4:3 or wider, terms 1..99)", "{}"},
      {"display_aspect", R"("num":-16,"den":9)", "invalid display aspect (4:3 or wider, terms 1..99)", "{}"},
      {"display_aspect", R"("num":0,"den":0,"adaptive":1)", "", R"({"num":0,"den":0,"adaptive":1})"},
      {"window_size", R"("w":63,"h":480)", "need a window and 64<=w,h<=16384", "{}"},
      // Strength: 0..100 taken, anything else keeps the stored 50.
      {"scanline", R"("on":1,"pct":150)", "", R"({"scanlines":1,"strength_pct":50})"},
      {"scanline", R"("pct":-1)", "", R"({"scanlines":0,"strength_pct":50})"},
      {"scanline", R"("pct":100)", "", R"({"scanlines":0,"strength_pct":100})"},
      {"scanline", R"("on":1,"pct":0)", "", R"({"scanlines":1,"strength_pct":0})"},
      {"scanline", "", "", R"({"scanlines":0,"strength_pct":50})"},
      {"ws_backdrop_margin", "", "", R"({"margin":0,"mode":"off"})"},
      {"ws_backdrop_margin", R"("m":-123456789)", "", R"({"margin":0,"mode":"off"})"},
      {"ws_backdrop_margin", R"("m":-2)", "", R"({"margin":-2,"mode":"adaptive"})"},
      {"ws_backdrop_margin", R"("m":-1)", "", R"({"margin":-1,"mode":"whole-row"})"},
      {"ws_backdrop_margin", R"("m":5)", "", R"({"margin":5,"mode":"widen-cols"})"},
      {"ws_dbg_stretch", R"("lo":"80010000","hi":"0xFFFFFFFF","clut":"12345")", "",
       R"({"mode":0,"lo":"00010000","hi":"1fffffff","clut":"2345"})"},
      // Absent "lo" keeps what the row before stored.
      {"ws_dbg_stretch", R"("mode":3,"pct":40)", "", R"({"mode":3,"on":1,"pct":40,"lo":"00010000"})"},
      {"ws_census", R"("action":"ON")", "missing start/end (or action on|off)", "{}"},
      {"ws_census", R"("start":0)", "missing start/end (or action on|off)", "{}"},
      {"ws_census", R"("start":-1,"end":5)", "missing start/end (or action on|off)", "{}"},
      {"vantor_freshfix", R"("validate":0)", "", R"({"validate_total":0,"validate_bad":-1})"},
      {"ws_dome", R"("on":5,"num":21,"den":9)", "", R"({"on":1,"num":21,"den":9})"},
  };
  for (const Row& r : rows) {
    // Puts the strength back to 50 before each scanline row, so "keeps the stored 50" holds even
    // after the rows that store 100 and 0.
    if (std::string(r.name) == "scanline") psx_video_set_scanlines(0, 0.5f);
    const json j = cmd(r.name, r.args);
    SCOPED_TRACE(std::string(r.name) + " " + r.args + " -> " + j.dump());
    // Indexing by name throws on a JSON value that is not an object, so the test stops here before
    // the lookups below.
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["id"], 7);
    EXPECT_EQ(error_of(j), r.error);
    const json expect = json::parse(r.expect);
    for (auto& [k, v] : expect.items()) EXPECT_EQ(j[k], v) << k;
  }
  // 16:9 squeezes projections; 4:3 switches the squeeze off (K equal to L).
  int ratios[6];
  EXPECT_EQ(error_of(cmd("ws_aspect", R"("num":16,"den":9)")), "");
  gte_test_ratios(ratios);
  EXPECT_NE(ratios[0], ratios[1]);
  // Ending on 4:3 also leaves the squeeze off for later tests, as reset() does not set the aspect.
  EXPECT_EQ(error_of(cmd("ws_aspect", R"("num":4,"den":3)")), "");
  gte_test_ratios(ratios);
  EXPECT_EQ(ratios[0], ratios[1]);
  // The explicit "leave unchanged" threshold keeps what was set.
  EXPECT_EQ(cmd("ws_far_threshold", R"("t":1234)")["threshold"], 1234);
  EXPECT_EQ(cmd("ws_far_threshold", R"("t":-123456789)")["threshold"], 1234);
  // Leaving the argument out must act like the explicit "unchanged" value and report 1234 again.
  EXPECT_EQ(cmd("ws_far_threshold")["threshold"], 1234);
  // A refused display aspect or window size changes nothing the stretch reads.
  const json stretch = cmd("ws_backdrop_stretch", R"("on":1,"pct":25,"thresh":3,"mode":0)");
  EXPECT_EQ(stretch["pct"], 25);
  // A negative percentage is not stored: the 25 set by the request before survives.
  EXPECT_EQ(cmd("ws_backdrop_stretch", R"("pct":-1)")["pct"], 25);
  EXPECT_EQ(stretch["dbg"]["bd_lo"].get<std::string>().size(), 8u);
}

TEST_F(WidescreenCommands, AspectConeSiteByEitherAddressForm) {
  constexpr u32 kPc = 0x00012340u;
  // Parallel arrays with one entry per site, so index 0 of each describes the site at kPc; addrs,
  // caps and masks hold three entries of their own.
  const u32 pcs[] = {kPc}, expected[] = {0x0109482Au}, addrs[] = {0x100, 0x102, 0x104}, caps[] = {10, 10, 10},
            masks[] = {1, 2, 4};
  const s32 cos[] = {3000};
  const u8 obj[] = {4}, xr[] = {5}, yr[] = {6}, zr[] = {7}, qg[] = {1};
  gpu_ws_set_aspect_cone(pcs, expected, cos, obj, xr, yr, zr, qg, 1, 0x200, 0, 20, 2, addrs, caps, masks);
  // The same location through three MIPS address segments. The site was configured as 00012340,
  // yet all three spellings must find it and be answered with the 0x80012340 form.
  for (const char* address : {R"("80012340")", R"("00012340")", R"("0xA0012340")"}) {
    const json j = cmd("ws_aspect_cone_site", std::string("\"address\":") + address);
    EXPECT_EQ(error_of(j), "") << address;
    EXPECT_EQ(j["address"], "0x80012340") << address;
    EXPECT_EQ(j["calls"], 0);
    EXPECT_TRUE(j.contains("queue_reject"));
  }
  // One instruction past the site is already a miss: the lookup wants the exact address, not a
  // nearby one.
  EXPECT_EQ(error_of(cmd("ws_aspect_cone_site", R"("address":"80012344")")), "aspect-cone site not configured");
  EXPECT_EQ(error_of(cmd("ws_aspect_cone_site")), "missing address");
  // Replaces the site with null arrays and a count of 0, because reset() does not touch it and a
  // later test would otherwise inherit it.
  gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, addrs,
                         caps, masks);
}

// A flat-shaded triangle through the GP0 port (one census record).
void draw_triangle(int x) {
  gpu_write_gp0(0x20FF0000u);
  gpu_write_gp0(static_cast<u32>(x));
  // A vertex word holds y in its upper half and x in its lower half. For x = 16 the three corners
  // are (16,0), (24,8) and (16,8).
  gpu_write_gp0(static_cast<u32>(8) << 16 | static_cast<u32>(x + 8));
  gpu_write_gp0(static_cast<u32>(8) << 16 | static_cast<u32>(x));
}

TEST_F(WidescreenCommands, CensusOverDrawnFramesParsesAsCsv) {
  test_support::TempDir dir;
  ASSERT_FALSE(dir.str().empty());
  // The working directory belongs to the whole process, so it is saved here and restored at the
  // end. The relative names below, in the requests and in the test's own file checks, depend on
  // it.
  const std::string old = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir.str().c_str()), 0);

  // Nothing collected yet: no file, no rows.
  json j = cmd("ws_census", R"("start":0,"end":10,"out":"early.csv")");
  EXPECT_EQ(j["rows"], 0) << j.dump();
  EXPECT_FALSE(std::filesystem::exists("early.csv"));

  j = cmd("ws_census", R"("action":"on")");
  EXPECT_EQ(j["on"], 1);
  // Opens the drawing area from (0,0) to (1023,511), so the triangles fall inside it. Both words
  // are sent with the census already on but draw nothing, so they must not add to seq.
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | (511u << 10) | 1023u);
  for (int frame = 1; frame <= 3; ++frame) {
    // Set by hand because no emulated frames run here; the dump's range and its frame column are
    // checked against this number.
    s_frame_count = static_cast<u64>(frame);
    // Frame n draws n triangles, giving 1 + 2 + 3 = 6 records, which is the seq expected below.
    for (int k = 0; k < frame; ++k) draw_triangle(16 * k);
  }
  j = cmd("ws_census", R"("action":"off")");
  EXPECT_EQ(j["on"], 0);
  EXPECT_EQ(j["seq"], 6);

  // Both ends of the range are included: frame 2 gives two rows and frame 3 gives three, hence 5.
  // Switching the census off has kept the records available for dumping.
  j = cmd("ws_census", R"("start":2,"end":3,"out":"c.csv")");
  EXPECT_EQ(error_of(j), "");
  EXPECT_EQ(j["rows"], 5);
  EXPECT_EQ(j["path"], "c.csv");

  // Read back by python3's csv module: the header and every row's frame.
  std::ofstream("check.py") << "import csv\n"
                               "rows = list(csv.reader(open('c.csv', newline='')))\n"
                               "assert rows[0] == ['frame','src_addr','cam_x','cam_y','x','y','xmin','xmax','base_x',"
                               "'opcode','tagged'], rows[0]\n"
                               "assert [r[0] for r in rows[1:]] == ['2','2','3','3','3'], rows\n"
                               "assert all(r[9] == '0x20' for r in rows[1:])\n";
  // A failed assert in the script makes python3 exit with a non-zero status, and its traceback in
  // err.txt becomes the failure message below.
  const auto run = test_support::spawn_bounded({"/usr/bin/python3", "check.py"}, {}, dir.str(), dir.str("out.txt"),
                                               dir.str("err.txt"));
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0) << std::ifstream(dir.str("err.txt")).rdbuf();

  // Paths outside the working directory are refused and nothing is written;
  // so is a player's file inside it (settings.toml), kept byte for byte.
  const std::string settings = "# mine\r\n[video]\r\nscale = 3\r\n";
  // The temporary stream closes at the end of this statement, so the full contents are on disk
  // before the first request.
  std::ofstream("settings.toml", std::ios::binary) << settings;
  // Four different reasons share one error: a parent path, an absolute path, a folder that does
  // not exist and is not created, and an existing settings file.
  for (const char* out : {R"("../escape.csv")", R"("/tmp/abs.csv")", R"("nofolder/x.csv")", R"("settings.toml")"}) {
    j = cmd("ws_census", std::string(R"("start":0,"end":9,"out":)") + out);
    EXPECT_EQ(error_of(j), "census dump: cannot open file") << out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.csv"));
  EXPECT_EQ(test_files::read_text("settings.toml"), settings);
  ASSERT_EQ(chdir(old.c_str()), 0);
}

TEST_F(WidescreenCommands, BigListingsParse) {
  // Run on freshly reset state, so only success and structure are checked, not particular values.
  for (const char* name : {"ws_backdrop_ring", "ws_ui_groups", "ws_dome_probe", "ws_tag_stats", "ws_nw"}) {
    const json j = cmd(name);
    EXPECT_EQ(error_of(j), "") << name;
  }
  const json ring = cmd("ws_backdrop_ring");
  EXPECT_TRUE(ring.contains("seq") && ring.contains("n") && ring.contains("ents")) << ring.dump();
  const json tags = cmd("ws_tag_stats");
  EXPECT_TRUE(tags["hud"].contains("guard_mismatch") && tags["background"].contains("last_hit_frame"));
  // An empty list is still an array, so this holds even when the probe has recorded nothing.
  EXPECT_TRUE(cmd("ws_dome_probe", R"("on":1,"thr":10)")["funcs"].is_array());
}

}  // namespace
