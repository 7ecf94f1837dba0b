// Mono render passes on a real driver: a pass leaves every copy of VRAM and
// the coherence bookkeeping as it found them, its picture becomes a slot of
// the back generation in phase order, refusals name their reason, planning
// follows the budget, promoted generations present, expire and dump.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/render_pass_netplay.h"
#include "gl_vram_fixture.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_osd.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_pass_journal.h"
#include "render_gl/gl_pass_refusal.h"
#include "render_gl/gl_pass_transaction.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_render_pass.h"
#include "render_gl/gl_wide.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using gl_test::fill_both;
using gl_test::blend_ready;
using gl_test::Copies;
using gl_test::scene;
using gl_test::vram_copies;
using gl_test::VramSession;

std::vector<u8> slot_rgba(unsigned int tex, int w, int h) {
  std::vector<u8> out(static_cast<size_t>(w) * h * 4);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

std::vector<u8> slot_rgb(unsigned int tex, int w, int h) {
  std::vector<u8> rgba = slot_rgba(tex, w, h), out;
  for (size_t i = 0; i < rgba.size(); i += 4) out.insert(out.end(), rgba.begin() + i, rgba.begin() + i + 3);
  return out;
}

// The presenter's skip decision is part of what a pass puts back: a pass
// that presented in between must not make the next real present look like
// a repeat (or a change).
TEST(GlRenderPass, PassRestoresThePresentersChangeDetection) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  scene(v, 5);
  blend_ready(320, 240);
  const GlPresentChange before{0, 0, 16, 8, 320, 240};
  gl_present_change_set(before);
  for (int ok : {1, 0}) {
    SCOPED_TRACE(ok);
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    gl_present_change_set(GlPresentChange{8, 2, 64, 0, 256, 224});
    gl_renderer_pass_end(0, ok);
    const GlPresentChange after = gl_present_change_get();
    EXPECT_EQ(after.countdown, before.countdown);
    EXPECT_EQ(after.last_kind, before.last_kind);
    EXPECT_EQ(after.last_x, before.last_x);
    EXPECT_EQ(after.last_y, before.last_y);
    EXPECT_EQ(after.last_w, before.last_w);
    EXPECT_EQ(after.last_h, before.last_h);
  }
}

TEST(GlRenderPass, PassLeavesNoTraceAndKeepsItsPicture) {
  gl_test::ScopedEnv verify("PSX_RENDER_PASS_VERIFY", "1");
  gl_pass_verify_forget();
  VramSession v(2);
  ASSERT_TRUE(v.ok);
  scene(v, 3);
  blend_ready(320, 240);
  const Copies before = vram_copies(v);
  g_gl.stale_rect = GlRect{1, 5, 6, 7, 8};
  g_gl.cpu_stale = 1;
  const GlRect stale = g_gl.stale_rect, pack = g_gl.pack_rect;
  u64 tiles[kGlDirtyTileRows];
  std::memcpy(tiles, g_gl.dirty_tiles, sizeof(tiles));
  const u64 journaled = gl_renderer_pass_journaled();
  const u32 leaks = gl_renderer_pass_leaks();

  ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
  const GlPassGeneration& back = *gl_pass_generation(1);
  EXPECT_EQ(back.valid, 1u);
  EXPECT_EQ(back.slot_count, 1u);
  const int cw = 320 * g_gl.full_scale, ch = 240 * g_gl.full_scale;
  // Slot 0 is the guest frame as it was at begin.
  const std::vector<u8> frame = slot_rgba(gl_pass_slot_texture(1, 0), cw, ch);
  fill_both(10, 10, 100, 50, 0x001F);  // inside: the pass's picture
  fill_both(400, 0, 16, 16, 0x03E0);   // outside: journalled
  if (!pass_refuse_write("copy", 500, 300, 20, 20)) {
    sw_copy_rect(10, 10, 500, 300, 20, 20);
    glb_copy_rect(10, 10, 500, 300, 20, 20);
  }
  std::vector<u16> words(8 * 8, 0x4321);
  glb_vram_transfer_in(700, 400, 8, 8, words.data());
  EXPECT_EQ(gl_renderer_pass_journaled() - journaled, 3u);
  gl_renderer_pass_end(0x8000, 1);
  EXPECT_EQ(gl_pass_transaction_is_open(), 0);
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
  EXPECT_EQ(gl_renderer_pass_leaks(), leaks);
  EXPECT_EQ(g_gl.upload_count, 0);
  EXPECT_EQ(std::memcmp(&g_gl.stale_rect, &stale, sizeof(stale)), 0);
  EXPECT_EQ(std::memcmp(&g_gl.pack_rect, &pack, sizeof(pack)), 0);
  EXPECT_EQ(std::memcmp(g_gl.dirty_tiles, tiles, sizeof(tiles)), 0);
  EXPECT_EQ(g_gl.cpu_stale, 1);
  g_gl.stale_rect = GlRect{};
  g_gl.cpu_stale = 0;
  const Copies after = vram_copies(v);
  EXPECT_EQ(gl_test::vram_differences(after.cpu, before.cpu), "");
  EXPECT_EQ(gl_test::vram_differences(after.raw, before.raw), "");
  EXPECT_TRUE(after.hires == before.hires);

  // The kept picture: slot 1 at phase 0x8000 holds the red fill, slot 0
  // still the guest frame.
  ASSERT_EQ(back.slot_count, 2u);
  EXPECT_EQ(back.phases[0], 0u);
  EXPECT_EQ(back.phases[1], 0x8000u);
  const std::vector<u8> pass = slot_rgba(gl_pass_slot_texture(1, 1), cw, ch);
  const size_t at = (static_cast<size_t>(20 * g_gl.full_scale) * cw + 20 * g_gl.full_scale) * 4;
  EXPECT_EQ(pass[at], 0xF8);
  EXPECT_EQ(pass[at + 1], 0);
  EXPECT_NE(frame[at], 0xF8);
  EXPECT_TRUE(slot_rgba(gl_pass_slot_texture(1, 0), cw, ch) == frame);
  // A discarded picture (phase 0 or not ok) adds no slot; restore runs anyway.
  for (const u32 phase : {0u, 0x4000u}) {
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 1, 1), 1);
    fill_both(0, 0, 8, 8, 0x7C00);
    gl_renderer_pass_end(phase, phase == 0 ? 1 : 0);
    EXPECT_EQ(back.slot_count, 2u);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
  }
  gl_pass_verify_forget();
}

TEST(GlRenderPass, BeginRefusalsNameTheirReason) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  scene(v, 5);
  blend_ready(320, 240);
  struct Case {
    int x, y, w, h, capture;
    const char* reason;
  } cases[] = {
      {0, 0, 0, 240, 0, "rect_range"},      {705, 0, 320, 240, 1, "rect_range"},  // x + w = 1025
      {0, 273, 320, 240, 1, "rect_range"},  {-1, 0, 320, 240, 1, "rect_range"},
      {INT_MAX - 100, 0, 320, 240, 1, "rect_range"},  // x + w would wrap below 1024
      {0, INT_MAX - 100, 320, 240, 1, "rect_range"},
      {704, 0, 320, 240, 1, ""},            {0, 272, 320, 240, 1, ""},
      {0, 0, 320, 239, 1, "capture_size"},  {0, 0, 320, 240, 1, ""},
  };
  for (const Case& c : cases) {
    const int ok = gl_renderer_pass_begin(c.x, c.y, c.w, c.h, c.capture, 1, 0);
    EXPECT_EQ(ok, c.reason[0] == 0) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    EXPECT_STREQ(gl_pass_transaction_reason(), c.reason);
    if (ok) gl_renderer_pass_end(0, 0);
  }
  GlPassBeginDiag d{};
  EXPECT_EQ(gl_renderer_pass_begin_diag(&d), &d);
  EXPECT_EQ(gl_renderer_pass_begin_diag(nullptr), nullptr);
  EXPECT_EQ(d.capture_requested, 1u);
  EXPECT_EQ(d.capture_w, 320u);
  EXPECT_EQ(d.blend_h, 240u);
  EXPECT_EQ(d.back_valid, 1u);  // the previous case's generation
  EXPECT_EQ(d.full_scale, 1u);

  // A pass without the capture flag continues the back generation of the
  // same rectangle only.
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 232, 0, 1, 0), 0);
  EXPECT_STREQ(gl_pass_transaction_reason(), "generation_state");
  ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 1, 0), 1);
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 1, 0), 0);
  EXPECT_STREQ(gl_pass_transaction_reason(), "gl_active");
  gl_renderer_pass_begin_diag(&d);
  EXPECT_EQ(d.already_open, 1u);
  gl_renderer_pass_end(0, 0);
  // Two begins with the reuse flag and an unchanged key: one set of backups.
  const u64 reused = gl_renderer_pass_backups_reused();
  ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 1, 1), 1);
  gl_renderer_pass_end(0x1000, 1);
  ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 1, 1), 1);
  gl_renderer_pass_end(0x2000, 1);
  EXPECT_EQ(gl_renderer_pass_backups_reused() - reused, 2u);

  // Once the back generation is promoted it takes no more pictures.
  pass_gen_promote(1000.0, 2000.0);
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 1, 0), 0);
  EXPECT_STREQ(gl_pass_transaction_reason(), "generation_state");
  gl_renderer_pass_begin_diag(&d);
  EXPECT_EQ(d.back_valid, 0u);
  EXPECT_STREQ(d.reason, "generation_state");
}

TEST(GlRenderPass, Unavailability) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  blend_ready(320, 240);
  EXPECT_EQ(gl_renderer_pass_unavailable(), 0);
  EXPECT_EQ(gl_renderer_pass_ready(), 1);
  struct Case {
    const char* what;
    u8* flag;
    int* number;
    int value;
    int code;
  } cases[] = {
      {"blending off", nullptr, &g_gl_blend.enabled, 0, 1},
      {"blending suspended", nullptr, &g_gl_blend.suspended, 1, 1},
      {"source not flip-aware", nullptr, &g_gl_blend.flip_aware, 0, 1},
      {"HD textures", &g_gl.hd_texture_mode, nullptr, 1, 2},
      {"dual raster", &g_gl.dual_raster, nullptr, 1, 2},
      {"high-resolution window", &g_gl.window_on, nullptr, 1, 2},
      {"before the first blend capture", nullptr, &g_gl_blend.state, 0, 6},
      {"one blend capture", nullptr, &g_gl_blend.state, 1, 0},
  };
  for (const Case& c : cases) {
    const int old = c.flag ? *c.flag : *c.number;
    if (c.flag) *c.flag = static_cast<u8>(c.value);
    if (c.number) *c.number = c.value;
    EXPECT_EQ(gl_renderer_pass_unavailable(), c.code) << c.what;
    EXPECT_EQ(gl_renderer_pass_ready(), c.code == 0 ? 1 : 0) << c.what;
    if (c.flag) *c.flag = static_cast<u8>(old);
    if (c.number) *c.number = old;
  }
  g_gl_blend.guest_hz = 0.0;
  EXPECT_EQ(gl_renderer_pass_unavailable(), 1);
  g_gl_blend.guest_hz = 60.0;
  // Dual raster with a mod's permission for netplay passes.
  g_gl.dual_raster = 1;
  psx_mod_set_render_pass_netplay(1);
  EXPECT_EQ(gl_renderer_pass_unavailable(), 0);
  psx_mod_set_render_pass_netplay(0);
  g_gl.dual_raster = 0;
  g_gl.live = 0;
  EXPECT_EQ(gl_renderer_pass_unavailable(), 1);
  g_gl.live = 1;
  // The debugging switch: read once, reported once.
  {
    gl_test::ScopedEnv refuse("PSX_RENDER_PASS_REFUSE", "1");
    gl_pass_refusal_forget();
    testing::internal::CaptureStderr();
    EXPECT_EQ(gl_renderer_pass_unavailable(), 2);
    EXPECT_EQ(gl_renderer_pass_unavailable(), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "trelvan: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 0);
    EXPECT_STREQ(gl_pass_transaction_reason(), "gl_status");
    GlPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    EXPECT_EQ(d.refusal_code, 2u);
  }
  for (const char* off : {"0", ""}) {
    gl_test::ScopedEnv refuse("PSX_RENDER_PASS_REFUSE", off);
    gl_pass_refusal_forget();
    EXPECT_EQ(gl_renderer_pass_unavailable(), 0) << '"' << off << '"';
  }
  gl_renderer_pass_force_refuse(1);
  EXPECT_EQ(gl_renderer_pass_unavailable(), 2);
  gl_renderer_pass_force_refuse(0);
}

TEST(GlRenderPass, SlotCapacityAndPhaseOrder) {
  struct Cap {
    int w, h;
    u32 slots;
  } caps[] = {{1280, 960, 17}, {2560, 1920, 6}, {4096, 4096, 2}, {8192, 4096, 1}, {0, 10, 0}, {1, 1, 17}};
  for (const Cap& c : caps) EXPECT_EQ(pass_slot_capacity(c.w, c.h), c.slots) << c.w << "x" << c.h;

  VramSession v(1);
  ASSERT_TRUE(v.ok);
  scene(v, 9);
  blend_ready(64, 32);
  struct Order {
    std::vector<u32> added, slots;
  } orders[] = {
      {{0x4000, 0x2000}, {0, 0x2000, 0x4000}},
      {{0x2000, 0x4000}, {0, 0x2000, 0x4000}},
      {{0x8000, 0x8000, 0x1}, {0, 0x1, 0x8000, 0x8000}},
      {{0xC000, 0x4000, 0x8000}, {0, 0x4000, 0x8000, 0xC000}},
  };
  for (const Order& o : orders) {
    ASSERT_EQ(gl_renderer_pass_begin(8, 8, 64, 32, 1, 1, 0), 1);
    gl_renderer_pass_end(0, 0);
    std::vector<unsigned int> textures;
    for (size_t i = 0; i < o.added.size(); ++i) {
      ASSERT_EQ(gl_renderer_pass_begin(8, 8, 64, 32, 0, 1, 1), 1);
      fill_both(8, 8, 64, 32, static_cast<u16>(i + 1));  // a picture per pass
      gl_renderer_pass_end(o.added[i], 1);
    }
    const GlPassGeneration& g = *gl_pass_generation(1);
    ASSERT_EQ(g.slot_count, o.slots.size());
    for (size_t i = 0; i < o.slots.size(); ++i) EXPECT_EQ(g.phases[i], o.slots[i]) << i;
    // Each texture moved with its phase: the picture of the pass added at
    // phase p sits at the slot showing p (fills store channels as value << 3).
    for (size_t i = 0; i < o.added.size(); ++i) {
      for (u32 s = 1; s < g.slot_count; ++s) {
        if (g.phases[s] != o.added[i] || o.added[i] == 0x8000) continue;
        EXPECT_EQ(slot_rgba(gl_pass_slot_texture(1, s), 64, 32)[0], static_cast<u8>((i + 1) << 3)) << s;
      }
    }
  }
  // At 17 slots (16 passes) the next picture is skipped.
  ASSERT_EQ(gl_renderer_pass_begin(8, 8, 64, 32, 1, 1, 0), 1);
  gl_renderer_pass_end(0, 0);
  for (u32 i = 1; i <= 17; ++i) {
    ASSERT_EQ(gl_renderer_pass_begin(8, 8, 64, 32, 0, 1, 1), 1);
    gl_renderer_pass_end(i * 0x0F00, 1);
  }
  EXPECT_EQ(gl_pass_generation(1)->slot_count, 17u);
  u64 bytes = 0;
  EXPECT_GE(gl_renderer_pass_image_textures(&bytes), 17u);
  EXPECT_GE(bytes, 17ull * 64 * 32 * 4);
}

// Planning: four present times fall inside the span, at 0.2, 0.45, 0.7 and
// 0.95; a pass costs C and presenting left 3.5 C over.
TEST(GlRenderPass, PlanKeepsPassesInsideTheBudget) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  scene(v, 4);
  blend_ready(320, 240);
  const double freq = static_cast<double>(gl_renderer_perf_frequency());
  const double frame = freq / 60.0, cost = frame / 100.0;
  // A warm-up pass, then three measured ones.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 1), 1);
    gl_renderer_pass_end(0, 0);
    if (i > 0) gl_renderer_pass_note_cost(static_cast<u64>(cost));
  }
  u64 diag[10];
  gl_renderer_pass_diag(diag);
  EXPECT_EQ(diag[6], static_cast<u64>(static_cast<double>(static_cast<u64>(cost)) * 1000000.0 / freq));
  u32 phases[16], count = 99;
  g_gl_blend.phases_begun = 0;
  EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &count), 0u);  // no phase began
  EXPECT_EQ(count, 0u);
  struct Case {
    const char* budget;
    std::vector<u32> phases;
  } cases[] = {
      {nullptr, {29491, 62259}}, {"3", {29491, 62259}},  {"250", {29491, 62259}},
      {"4", {29491, 62259}},     {"5", {}},              {"100", {13107, 45875, 62259}},
      {"101", {29491, 62259}},   {"80", {29491, 62259}},
  };
  for (const Case& c : cases) {
    gl_test::ScopedEnv budget("PSX_RENDER_PASS_BUDGET", c.budget);
    gl_pass_budget_forget();
    FrameInterpolationSchedule& s = g_gl_blend.schedule;
    s = FrameInterpolationSchedule{};
    s.phase_start = 1000.0 * frame;
    s.phase_end = s.next_phase_start = 1001.0 * frame;
    s.present_interval = frame / 4.0;
    s.next_present = s.next_phase_start + frame / 5.0;
    g_gl_blend.phases_begun = 1;
    g_gl_blend.wait_ticks = static_cast<u64>(3.5 * cost);
    const u32 n = gl_renderer_pass_plan(1, 0, phases, 16, &count);
    EXPECT_EQ(count, 4u) << (c.budget ? c.budget : "unset");
    EXPECT_EQ(std::vector<u32>(phases, phases + n), c.phases) << (c.budget ? c.budget : "unset");
  }
  // The maximum caps the passes; a cost never measured allows one.
  g_gl_blend.phases_begun = 1;
  g_gl_blend.wait_ticks = static_cast<u64>(3.5 * cost);
  EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 1, &count), 1u);
  blend_ready(160, 120);
  g_gl_blend.schedule.next_phase_start = 1001.0 * frame;
  g_gl_blend.schedule.present_interval = frame / 4.0;
  g_gl_blend.schedule.next_present = 1001.2 * frame;
  g_gl_blend.phases_begun = 1;
  g_gl_blend.wait_ticks = static_cast<u64>(3.5 * cost);
  EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &count), 1u);
  // No room for a second slot: nothing planned.
  g_gl_blend.cap_w = g_gl_blend.cap_h = 8192;
  g_gl_blend.phases_begun = 1;
  EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &count), 0u);
  EXPECT_EQ(gl_renderer_pass_plan(1, 0, nullptr, 16, &count), 0u);
}

// A generation with phases 0 and 0x8000 promoted over [1000, 2000) ticks.
void promoted_generation() {
  blend_ready(64, 32);
  ASSERT_EQ(gl_renderer_pass_begin(8, 8, 64, 32, 1, 1, 0), 1);
  gl_renderer_pass_end(0, 0);
  ASSERT_EQ(gl_renderer_pass_begin(8, 8, 64, 32, 0, 1, 1), 1);
  fill_both(8, 8, 64, 32, 0x001F);
  gl_renderer_pass_end(0x8000, 1);
  pass_gen_promote(1000.0, 2000.0);
}

TEST(GlRenderPass, GenerationsPresentExpireAndDrop) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  scene(v, 6);
  promoted_generation();
  const GlPassGeneration& front = *gl_pass_generation(0);
  EXPECT_EQ(front.presentable, 1u);
  EXPECT_EQ(front.interval_start, 1000.0);
  EXPECT_EQ(front.interval_length, 1000.0);
  EXPECT_FALSE(gl_pass_generation(1)->valid);
  u64 d0[10], d1[10];
  gl_renderer_pass_diag(d0);
  EXPECT_EQ(d0[7], 2u);  // front slot count
  struct Row {
    u64 t;
    int shown;
    u64 blended, late, expired;
  } rows[] = {
      {1250, 1, 1, 0, 0}, {1000, 1, 0, 0, 0}, {2015, 1, 0, 0, 0}, {2016, 1, 0, 1, 0},
      {5000, 1, 0, 1, 0}, {5001, 0, 0, 0, 1}, {1250, 0, 0, 0, 0},  // expired: nothing more
  };
  for (const Row& r : rows) {
    gl_renderer_pass_diag(d0);
    EXPECT_EQ(pass_gen_present(r.t), r.shown) << r.t;
    gl_renderer_pass_diag(d1);
    EXPECT_EQ(d1[1] - d0[1], static_cast<u64>(r.shown)) << r.t;
    EXPECT_EQ(d1[2] - d0[2], r.blended) << r.t;
    EXPECT_EQ(d1[8] - d0[8], r.late) << r.t;
    EXPECT_EQ(d1[3] - d0[3], r.expired) << r.t;
  }
  // A capture of another size or source does not show the generation.
  promoted_generation();
  g_gl_blend.cap_w = 63;
  EXPECT_EQ(pass_gen_present(1250), 0);
  g_gl_blend.cap_w = 64;
  g_gl_blend.last_wide = 1;
  EXPECT_EQ(pass_gen_present(1250), 0);
  g_gl_blend.last_wide = 0;
  // The back generation as blending matches it against a new guest frame.
  ASSERT_EQ(gl_renderer_pass_begin(8, 8, 64, 32, 1, 1, 0), 1);
  gl_renderer_pass_end(0, 0);
  int flip_shown = -1;
  RenderPassFlipDesc desc{};
  EXPECT_EQ(pass_gen_back_pending(&flip_shown, &desc), 1);
  EXPECT_EQ(flip_shown, 0);
  const RenderPassFlipDesc want{8, 8, 0, 64, 32};
  EXPECT_EQ(std::memcmp(&desc, &want, sizeof(desc)), 0);
  EXPECT_EQ(pass_gen_back_pending(nullptr, nullptr), 1);
  gl_renderer_pass_set_flip_shown(7);
  ASSERT_EQ(gl_renderer_pass_begin(8, 8, 64, 32, 1, 1, 0), 1);
  gl_renderer_pass_end(0, 0);
  EXPECT_EQ(pass_gen_back_pending(&flip_shown, nullptr), 1);
  EXPECT_EQ(flip_shown, 1);
  gl_renderer_pass_set_flip_shown(0);
  // A new guest frame without its generation drops the valid front one, once.
  gl_renderer_pass_diag(d0);
  pass_gen_drop_front();
  pass_gen_drop_front();
  gl_renderer_pass_diag(d1);
  EXPECT_EQ(d1[4] - d0[4], 1u);
  EXPECT_EQ(pass_gen_present(1250), 0);
  // A history reset forgets both.
  pass_gen_invalidate_both();
  EXPECT_EQ(pass_gen_back_pending(nullptr, nullptr), 0);
}

TEST(GlRenderPass, DumpsWritePromotedGenerations) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  scene(v, 8);
  test_support::TempDir dir("pass-dump");
  ASSERT_FALSE(dir.path().empty());
  gl_renderer_pass_dump_arm(std::string(400, 'd').c_str(), 3);  // too long: disarmed
  promoted_generation();
  gl_renderer_pass_dump_arm(dir.str().c_str(), 2);
  std::vector<std::vector<u8>> slots;
  for (int gen = 0; gen < 3; ++gen) {
    scene(v, 20 + gen);
    promoted_generation();
    if (gen < 2) {
      for (u32 s = 0; s < 2; ++s) slots.push_back(slot_rgb(gl_pass_slot_texture(0, s), 64, 32));
    }
  }
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  ASSERT_EQ(names.size(), 4u);
  // Numbered by the dump sequence: g<seq>_<slot>_a<phase>.png.
  const std::string first = *names.begin();
  ASSERT_EQ(first.size(), std::string("g000_00_a00000.png").size()) << first;
  const int seq = std::stoi(first.substr(1, 3));
  char expect[4][32];
  std::snprintf(expect[0], 32, "g%03d_00_a00000.png", seq);
  std::snprintf(expect[1], 32, "g%03d_01_a32768.png", seq);
  std::snprintf(expect[2], 32, "g%03d_00_a00000.png", seq + 1);
  std::snprintf(expect[3], 32, "g%03d_01_a32768.png", seq + 1);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(names.count(expect[i]), 1u) << expect[i];
  EXPECT_EQ(test_files::run_program({"/usr/bin/pngcheck", "-q", dir.str(expect[0]), dir.str(expect[1]),
                                     dir.str(expect[2]), dir.str(expect[3])},
                                    dir.path() / "pngcheck.txt"),
            0)
      << test_files::read_text(dir.path() / "pngcheck.txt");
  // Decoded: the first generation's guest frame and the second's pass picture.
  for (int i : {0, 3}) {
    const std::string path = dir.str(expect[i]);
    ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, test_paths::source_dir() + "/render_gl/png_rgb_dump.py", path},
                                      dir.path() / "decoded.txt"),
              0);
    std::istringstream decoded(test_files::read_text(dir.path() / "decoded.txt"));
    int w = 0, h = 0;
    std::string mode, bytes;
    decoded >> w >> h >> mode >> bytes;
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    std::string want;
    static const char* hexd = "0123456789abcdef";
    for (u8 c : slots[i]) {
      want += hexd[c >> 4];
      want += hexd[c & 15];
    }
    EXPECT_EQ(bytes, want) << expect[i];
  }
}

// The back-buffer pixel at the window centre of the last swap.
u8 s_centre[4];
void note_swap(int w, int h) {
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glReadPixels(w / 2, h / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, s_centre);
}

TEST(GlRenderPass, PromotedGenerationBlendsItsSlotsOnScreen) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  scene(v, 12);
  fill_both(8, 8, 64, 32, 0x7C00);  // the guest frame: blue (no pass open)
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(1, 2, 60.0, 240.0, 60.0);
  gl_renderer_set_interpolation_source(1);
  testing::internal::GetCapturedStdout();
  interp_reset_history();
  EXPECT_EQ(gl_renderer_pass_unavailable(), 6);  // no blend capture yet
  ASSERT_EQ(interp_capture(g_gl.hr_fbo, 8, 8, 64, 32, 0, 1, 0, 8, 8, 1, 0), 1);
  ASSERT_EQ(gl_renderer_pass_unavailable(), 0);
  ASSERT_EQ(gl_renderer_pass_begin(8, 8, 64, 32, 1, 1, 0), 1);
  gl_renderer_pass_end(0, 0);
  ASSERT_EQ(gl_renderer_pass_begin(8, 8, 64, 32, 0, 1, 1), 1);
  fill_both(8, 8, 64, 32, 0x001F);
  gl_renderer_pass_end(0x8000, 1);
  pass_gen_promote(1000.0, 2000.0);
  g_gl_before_swap = note_swap;
  u64 d0[10], d1[10];
  gl_renderer_pass_diag(d0);
  EXPECT_EQ(pass_gen_present(1250), 1);
  gl_renderer_pass_diag(d1);
  g_gl_before_swap = nullptr;
  EXPECT_EQ(d1[1] - d0[1], 1u);
  EXPECT_EQ(d1[2] - d0[2], 1u);
  // Half the guest frame's blue, half the pass's red.
  EXPECT_NEAR(s_centre[0], 0xF8 / 2.0, 1.0);
  EXPECT_EQ(s_centre[1], 0);
  EXPECT_NEAR(s_centre[2], 0xF8 / 2.0, 1.0);
  // The next guest frame arrives without a generation of its own: the front
  // one is dropped.
  ASSERT_EQ(interp_capture(g_gl.hr_fbo, 8, 8, 64, 32, 0, 1, 0, 8, 8, 1, 0), 1);
  gl_renderer_pass_diag(d0);
  EXPECT_EQ(d0[4] - d1[4], 1u);
  EXPECT_EQ(pass_gen_present(1250), 0);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(0, 0, 60.0, 0.0, 60.0);
  gl_renderer_set_interpolation_source(0);
  testing::internal::GetCapturedStdout();
}

// A native-wide surface serving the pass's column: captured when blending
// shows it, backed up with the rest and put back at the end.
TEST(GlRenderPass, NativeWideSurfaceIsCapturedAndRestored) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  scene(v, 14);
  glb_wide_configure(448, 32);
  glb_wide_set_target(0);
  glb_wide_clear(0, 0, 512, 0x03E0);  // green
  std::vector<u32> before(448 * 512), after(448 * 512);
  int w = 0, h = 0;
  ASSERT_EQ(glb_wide_dump_full(before.data(), static_cast<int>(before.size()), &w, &h, 0), 448 * 512);
  blend_ready(448, 240);
  g_gl_blend.last_wide = 1;
  ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
  GlPassBeginDiag d{};
  gl_renderer_pass_begin_diag(&d);
  EXPECT_EQ(d.wide_capture, 1u);
  EXPECT_EQ(d.capture_w, 448u);
  EXPECT_EQ(d.source_is_wide, 1u);
  glb_wide_clear(0, 0, 240, 0x001F);  // the pass draws red over the surface's rows
  gl_renderer_pass_end(0x8000, 1);
  const GlPassGeneration& back = *gl_pass_generation(1);
  EXPECT_EQ(back.wide, 1u);
  ASSERT_EQ(back.slot_count, 2u);
  // Outside the 4:3 centre (column 5) the slots show the surface itself.
  const std::vector<u8> frame = slot_rgba(gl_pass_slot_texture(1, 0), 448, 240);
  const std::vector<u8> pass = slot_rgba(gl_pass_slot_texture(1, 1), 448, 240);
  const size_t at = (static_cast<size_t>(100) * 448 + 5) * 4;
  EXPECT_EQ(frame[at + 1], 0xF8);
  EXPECT_EQ(pass[at], 0xF8);
  EXPECT_EQ(pass[at + 1], 0);
  ASSERT_EQ(glb_wide_dump_full(after.data(), static_cast<int>(after.size()), &w, &h, 0), 448 * 512);
  EXPECT_TRUE(after == before);
  glb_wide_configure(0, 0);
}

}  // namespace
