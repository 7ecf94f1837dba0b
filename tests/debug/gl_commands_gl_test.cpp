// The OpenGL diagnostic commands over a real loopback socket, with the
// renderer running headless (SDL's offscreen driver on Mesa llvmpipe): the
// GL surface peeked at the edges of VRAM and compared with the GPU's own
// copy, the whole-surface diff before and after the CPU copy is changed
// behind the renderer's back, the coherence ring's budgets, and the
// commands that answer while no GL pipeline is active.
#include "debug/native_wide_gl_case.h"
#include "debug/polled_server.h"
#include "gpu/gpu_diagnostics.h"
#include "host/present_ring.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_state.h"
#include "render_gl/gl_test_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace {

using nlohmann::json;
using polled_server::error_of;
using polled_server::request;

class GlCommands : public testing::Test {
 protected:
  static void SetUpTestSuite() { polled_server::start(); }
  static void TearDownTestSuite() { polled_server::stop(); }
  void TearDown() override { gl_renderer_set_ws_ablate(0); }
  static json cmd(const std::string& name, const std::string& args = "") {
    return request("{\"cmd\":\"" + name + "\",\"id\":3" + (args.empty() ? "" : "," + args) + "}");
  }
};

TEST_F(GlCommands, AnswersWithoutAGlPipeline) {
  present_ring_reset();
  EXPECT_EQ(error_of(cmd("gl_fbo_peek")), "GL pipeline inactive or rect out of range");
  EXPECT_EQ(error_of(cmd("gl_vram_diff")), "GL pipeline inactive");
  json j = cmd("gl_present_ring");
  EXPECT_EQ(j["total"], 0);
  EXPECT_EQ(j["events"].dump(), "[]");
  j = cmd("present_ring", R"("n":0)");
  EXPECT_EQ(j["events"].dump(), "[]");
  // Host present records: kinds by name, an unknown kind as "?", the newest n.
  for (u8 kind : {u8(2), u8(9), u8(0)}) {
    PresentRingRecord* r = present_ring_append();
    r->frame = 40u + kind;
    r->kind = kind;
    r->output_width = 368;
    r->display_width = 320;
    r->rows = 240;
    r->frames_since_ws = 0x7FFFFFFF;
    r->ws_counter_a = 65535;
  }
  j = cmd("present_ring", R"("n":2)");
  EXPECT_EQ(j["total"], 3);
  EXPECT_EQ(j["events"].dump(), R"([[1,49,"?",368,320,240,0,0,0,2147483647,0,65535,0],[2,40,"blank",368,320,240,0,0,0,2147483647,0,65535,0]])");
  EXPECT_EQ(cmd("present_ring")["events"][0][2], "wide");
  present_ring_reset();
  for (const char* count : {R"("count":0)", R"("count":-5)", R"("count":100000)", ""})
    EXPECT_EQ(cmd("vk_perf", count)["vk_perf"].dump(), "[]") << count;
  EXPECT_EQ(error_of(cmd("frame_perf")),
            "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");

  // The ablation switch keeps 0..3; anything else stores 0; negative only reports.
  struct Row {
    const char* args;
    int mode;
  } rows[] = {{R"("mode":3)", 3}, {R"("mode":-1)", 3}, {"", 3}, {R"("mode":7)", 0}, {R"("mode":4)", 0}};
  for (const Row& r : rows) EXPECT_EQ(cmd("gl_ws_ablate", r.args)["mode"], r.mode) << r.args;
  EXPECT_EQ(cmd("gl_wide_fast", R"("on":-1)")["on"], gl_renderer_get_wide_fast());
  j = cmd("gl_interp");
  EXPECT_TRUE(j["source"] == "flip" || j["source"] == "vblank") << j.dump();

  // No reply line at all: the client reads end of file and nothing before it.
  EXPECT_EQ(test_support::debug_request_polled(polled_server::port(), "{\"cmd\":\"synth_recurse\",\"id\":4}\n"), "");
  // The server still answers afterwards.
  EXPECT_EQ(cmd("gl_ws_ablate")["mode"], 0);
}

// The hex text vram_peek gives for the rectangle, from the GPU's copy.
std::string vram_hex(int x, int y, int w, int h) {
  std::string s;
  char b[8];
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      std::snprintf(b, sizeof b, "%04x", gpu_vram_peek(static_cast<u32>(x + c), static_cast<u32>(y + r)));
      s += b;
    }
  return s;
}

TEST_F(GlCommands, PeekDiffAndCoherenceRingUnderGl) {
  gl_test::Session session;
  ASSERT_EQ(session.init(1), 1) << session.output();
  gl_picture_case::start_display();
  // A second fill through the GP0 port with another colour.
  for (u32 word : {0x0200FF00u, (8u << 16) | 16u, (4u << 16) | 16u}) gpu_write_gp0(word);

  struct Peek {
    const char* args;
    int x, y, w, h;  // w 0: refused
  } peeks[] = {
      {R"("x":8,"y":6,"w":32,"h":8)", 8, 6, 32, 8},
      {R"("x":60,"y":98,"w":8,"h":4)", 60, 98, 8, 4},
      {R"("x":1016,"y":0,"w":8)", 1016, 0, 8, 1},
      {R"("x":1020,"y":0,"w":8)", 0, 0, 0, 0},
      {R"("x":0,"y":511,"h":1)", 0, 511, 8, 1},
      {R"("x":0,"y":511,"h":2)", 0, 0, 0, 0},
      {R"("x":-1)", 0, 0, 0, 0},
      {R"("w":0,"h":-3)", 0, 0, 1, 1},
      {R"("w":500,"h":1)", 0, 0, 128, 1},
  };
  for (const Peek& p : peeks) {
    const json j = cmd("gl_fbo_peek", p.args);
    SCOPED_TRACE(std::string(p.args) + " -> " + j.dump().substr(0, 300));
    if (p.w == 0) {
      EXPECT_EQ(error_of(j), "GL pipeline inactive or rect out of range");
      continue;
    }
    ASSERT_EQ(error_of(j), "");
    EXPECT_EQ(j["w"], p.w);
    EXPECT_EQ(j["h"], p.h);
    EXPECT_EQ(j["pending"].size(), 5u);
    // The same pixels through vram_peek (the GPU's copy).
    const json v = cmd("vram_peek", "\"x\":" + std::to_string(p.x) + ",\"y\":" + std::to_string(p.y) +
                                        ",\"w\":" + std::to_string(p.w) + ",\"h\":" + std::to_string(p.h));
    EXPECT_EQ(j["hex"], vram_hex(p.x, p.y, p.w, p.h));
    if (v.contains("hex")) {
      EXPECT_EQ(j["hex"], v["hex"]);
    }
  }

  json d = cmd("gl_vram_diff");
  EXPECT_EQ(d["mismatches"], 0) << d.dump();
  EXPECT_EQ(d["bbox"].dump(), "[1024,512,-1,-1]");
  EXPECT_EQ(d["samples_xy_fbo_cpu"].dump(), "[]");

  // The CPU copy changed behind the renderer's back: 2000 pixels from (100, 200).
  const int first = 200 * 1024 + 100;
  for (int i = first; i < first + 2000; ++i) g_gl.vram[i] ^= 0x0001;
  d = cmd("gl_vram_diff");
  EXPECT_EQ(d["mismatches"], 2000) << d.dump();
  EXPECT_EQ(d["bbox"].dump(), "[0,200,1023,202]");
  ASSERT_EQ(d["samples_xy_fbo_cpu"].size(), 3u);  // the 1st, 978th and 1955th
  const json& s1 = d["samples_xy_fbo_cpu"][1];
  const int at = first + 977;
  EXPECT_EQ(s1[0], at % 1024);
  EXPECT_EQ(s1[1], at / 1024);
  char fbo[8], cpu[8];
  std::snprintf(fbo, sizeof fbo, "0x%04X", g_gl.vram[at] ^ 0x0001);
  std::snprintf(cpu, sizeof cpu, "0x%04X", g_gl.vram[at]);
  EXPECT_EQ(s1[2], fbo);
  EXPECT_EQ(s1[3], cpu);
  for (int i = first; i < first + 2000; ++i) g_gl.vram[i] ^= 0x0001;

  // Coherence ring: n 1 has no room for an event, n 2 has room for one; a
  // frame filter above every frame lists nothing but keeps the true total.
  const u64 total = gl_renderer_coh_total();
  ASSERT_GE(total, 2u);
  json c = cmd("gl_coh_ring", R"("n":1)");
  EXPECT_EQ(c["events"].size(), 0u) << c.dump();
  c = cmd("gl_coh_ring", R"("n":2)");
  ASSERT_EQ(c["events"].size(), 1u) << c.dump();
  EXPECT_EQ(c["events"][0][0], total - 2);
  c = cmd("gl_coh_ring", R"("n":8192,"frame_min":2000000000)");
  EXPECT_EQ(c["events"].dump(), "[]");
  EXPECT_EQ(c["total"], gl_renderer_coh_total());
  c = cmd("gl_coh_ring", R"("n":100000)");
  EXPECT_GE(c["events"].size(), 2u);

  gl_picture_case::finish();
}

}  // namespace
