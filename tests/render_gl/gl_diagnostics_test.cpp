// Mode switches, capability queries and diagnostics.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "gl_vram_fixture.h"
#include "mods/mod_texture_bank_hooks.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_vram_ops.h"

// The test's mod runtime: bank 7 holds a 3 x 2 image; the others none.
namespace {
// Row by row, three words wide. The values include zero, all bits set, and words with and without
// the top bit, so a conversion that drops or rescales bits would not reproduce them.
const u16 kBank7[6] = {0x0001, 0x8002, 0x7FFF, 0x1234, 0x0000, 0xFFFF};
// Counts every lookup, refused ones included, so a test can tell a reused texture from one built
// again.
int g_bank_calls = 0;
}  // namespace
// Implements the hook the renderer asks for bank pixels. It stands outside the unnamed namespace
// because the renderer must be able to link to it. The returned words are static, so they stay
// valid after the call.
const u16* mod_texture_bank_pixels(int bank, int* width, int* height) {
  ++g_bank_calls;
  if (bank != 7 || !width || !height) return nullptr;
  *width = 3;
  *height = 2;
  return kBank7;
}

namespace {

TEST(GlDiagnostics, CoherenceRingKeepsTheLast65536Records) {
  // The ring is shared by the whole process and may already hold records from earlier tests.
  // Counting on from its current total makes the indices and the final 70000 come out the same
  // either way.
  const u64 start = gl_renderer_coh_total();
  for (u64 i = start; i < 70000; ++i) gl_coh_append(1 + static_cast<int>(i % 11), static_cast<int>(i & 1023), 0, 0, 0);
  ASSERT_EQ(gl_renderer_coh_total(), 70000u);
  GlCohRecord r{};
  // The loop stores kinds 1 to 11, so 0xEE can only survive in the output if a refused read left
  // it alone.
  r.kind = 0xEE;
  struct Row {
    u64 index;
    int ok;
  };
  // These are the two edges of the ring: 70000 - 65536 = 4464 is the oldest record kept and 69999
  // the newest. For 4464 the stored kind is 1 + 4464 % 11 = 10 and x0 is 4464 & 1023 = 368.
  for (const Row& row : {Row{4464, 1}, Row{4463, 0}, Row{69999, 1}, Row{70000, 0}}) {
    GlCohRecord out = r;
    EXPECT_EQ(gl_renderer_coh_get(row.index, &out), row.ok) << row.index;
    if (row.ok) {
      EXPECT_EQ(out.kind, 1 + row.index % 11) << row.index;
      EXPECT_EQ(out.x0, static_cast<s16>(row.index & 1023)) << row.index;
    } else {
      EXPECT_EQ(out.kind, 0xEE) << row.index;  // untouched
    }
  }
  // Coordinates beyond 16 bits are stored saturated.
  gl_coh_append(2, 40000, -40000, 1031, 523);
  ASSERT_EQ(gl_renderer_coh_get(70000, &r), 1);
  EXPECT_EQ(r.x0, 32767);
  EXPECT_EQ(r.y0, -32768);
  EXPECT_EQ(r.x1, 1031);
  GlPresRecord p{};
  // The total is one past the last valid index, so reading there must fail whether or not presents
  // were recorded.
  EXPECT_EQ(gl_renderer_pres_get(gl_renderer_pres_total(), &p), 0);
}

TEST(GlDiagnostics, SwitchesStoreOnlyTheirRange) {
  struct Row {
    void (*set)(int);
    int (*get)(void);
    int value, stored;
  };
  // An out-of-range ablation value becomes 0 and is not clamped to the nearest end: 4 gives 0, not
  // 3. The other two switches turn any nonzero value, a negative one included, into 1.
  const Row rows[] = {
      {gl_renderer_set_ws_ablate, gl_renderer_get_ws_ablate, 3, 3},
      {gl_renderer_set_ws_ablate, gl_renderer_get_ws_ablate, 7, 0},
      {gl_renderer_set_ws_ablate, gl_renderer_get_ws_ablate, 4, 0},
      {gl_renderer_set_ws_ablate, gl_renderer_get_ws_ablate, -1, 0},
      {gl_renderer_set_wide_fast, gl_renderer_get_wide_fast, 5, 1},
      {gl_renderer_set_wide_fast, gl_renderer_get_wide_fast, 0, 0},
      {gl_renderer_set_texture_window_batching, gl_renderer_get_texture_window_batching, -3, 1},
      {gl_renderer_set_texture_window_batching, gl_renderer_get_texture_window_batching, 0, 0},
  };
  for (const Row& r : rows) {
    r.set(r.value);
    EXPECT_EQ(r.get(), r.stored) << r.value;
  }
  // The last wide-fast row left the switch at 0; later tests in the process get it switched on.
  gl_renderer_set_wide_fast(1);
}

TEST(GlDiagnostics, ScaleInformationWithoutAPipeline) {
  struct Row {
    int max_dim;
    u64 budget;
    int max_scale;
  };
  // In these rows a zero maximum or budget sets no limit of its own, and both zero give 32. The
  // result does not fall below 1, as the 1000 maximum and the 3 MiB budget show.
  const Row rows[] = {
      {8192, 2048ull << 20, 16}, {16384, 2048ull << 20, 32}, {0, 64ull << 20, 4},
      {0, 0, 32},                {0, 3ull << 20, 1},         {1000, 0, 1},
  };
  for (const Row& r : rows) {
    // Without a pipeline nothing else fills these fields, so the limits are written straight into
    // the global state.
    g_gl.max_dim = r.max_dim;
    g_gl.budget = r.budget;
    GlScaleInfo info;
    // The filler makes the zero checks meaningful: a field the call did not write would read as
    // 0x55 bytes. The structure has to be filled in even when the call answers 0.
    std::memset(&info, 0x55, sizeof(info));
    EXPECT_EQ(gl_renderer_scale_info(&info), 0);
    EXPECT_EQ(info.gl_max_scale, r.max_scale) << r.max_dim << " " << r.budget;
    EXPECT_EQ(info.gl_budget_mib, static_cast<s32>(r.budget >> 20));
    EXPECT_EQ(info.effective_scale, 0);
    EXPECT_EQ(info.fbo_w, 0);
  }
  EXPECT_EQ(gl_renderer_scale_info(nullptr), 0);
  // Puts the global state back to its defaults so the invented limits do not reach the next test.
  g_gl = GlRenderer{};
}

TEST(GlDiagnostics, BanksWithoutAPipeline) {
  // Bank 0 means no bank and is accepted without a pipeline. Bank 7 is refused although the hook
  // has pixels for it, because there is no context to make a texture in.
  EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
  EXPECT_EQ(gl_selected_bank_texture(), 0u);
  EXPECT_EQ(gl_renderer_select_texture_bank(7), 0);
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
}

TEST(GlDiagnostics, LiveSwitchesBanksAndProbes) {
  gl_test::VramSession v(1);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
  // A bank texture is made once and holds the mod's words exactly.
  g_bank_calls = 0;
  ASSERT_EQ(gl_renderer_select_texture_bank_live_clut(7), 1);
  EXPECT_EQ(gl_bank_live_clut(), 1);
  const GLuint tex = gl_selected_bank_texture();
  ASSERT_NE(tex, 0u);
  // Selecting the same bank through the other entry point changes only the live-CLUT flag. The
  // texture name and the single hook call show that nothing was built again.
  ASSERT_EQ(gl_renderer_select_texture_bank(7), 1);
  EXPECT_EQ(gl_bank_live_clut(), 0);
  EXPECT_EQ(gl_selected_bank_texture(), tex);
  EXPECT_EQ(g_bank_calls, 1);
  // The texture is read back through a temporary framebuffer with an integer format, which returns
  // the stored words without normalising them.
  GLuint fbo = 0;
  glx::GenFramebuffers(1, &fbo);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glx::FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  u16 words[6] = {};
  // A row is 3 * 2 = 6 bytes. With GL's default alignment of 4 the second row would start at byte
  // 8 and run past the 12-byte array.
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glReadPixels(0, 0, 3, 2, GL_RED_INTEGER, GL_UNSIGNED_SHORT, words);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glx::DeleteFramebuffers(1, &fbo);
  EXPECT_EQ(std::memcmp(words, kBank7, sizeof(words)), 0);
  EXPECT_EQ(gl_renderer_select_texture_bank(8), 0);  // no pixels for that bank
  EXPECT_EQ(gl_selected_bank_texture(), tex);        // a refusal keeps the selection
  EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
  // Refused in dual-raster and HD-texture mode.
  gl_renderer_set_cpu_auth_dual(1);
  EXPECT_EQ(gl_renderer_select_texture_bank(7), 0);
  gl_renderer_set_cpu_auth_dual(0);

  // HD-texture mode on twice reads back once.
  glb_fill_rect(0, 0, 8, 8, 0x001F);
  const u64 before = gl_renderer_coh_total();
  // The rectangle just drawn gives the first call something to read back. The second call finds
  // the mode already on and must add no further record.
  gl_renderer_set_hd_texture_mode(1);
  gl_renderer_set_hd_texture_mode(1);
  int readbacks = 0;
  // Only records appended since the mode was switched are counted, so readbacks from earlier steps
  // do not matter.
  for (u64 i = before; i < gl_renderer_coh_total(); ++i) {
    GlCohRecord r{};
    if (gl_renderer_coh_get(i, &r) && r.kind == kGlCohEnsure) ++readbacks;
  }
  EXPECT_EQ(readbacks, 1);
  EXPECT_EQ(v.at(v.cpu, 3, 3), 0x001F);
  EXPECT_EQ(gl_renderer_select_texture_bank(7), 0);
  gl_renderer_set_hd_texture_mode(0);
  EXPECT_EQ(gl_renderer_hd_texture_mode(), 0);

  // Dirty test over tile column 63 only.
  std::memset(g_gl.dirty_tiles, 0, sizeof(g_gl.dirty_tiles));
  // Each bit stands for a 16-pixel column: bit 62 covers x 992 to 1007 and bit 63 covers 1008 to
  // 1023. A rectangle starting at 1020 touches only the last one.
  g_gl.dirty_tiles[0] = 1ull << 62;
  EXPECT_EQ(gl_renderer_present_rect_dirty(1020, 0, 10, 10), 0);
  g_gl.dirty_tiles[0] = 1ull << 63;
  EXPECT_EQ(gl_renderer_present_rect_dirty(1020, 0, 10, 10), 1);
  EXPECT_EQ(gl_renderer_present_rect_dirty(1020, 0, 0, 10), 0);
  // Starting at y 16 puts the rectangle in the second tile row, whose word is still zero.
  EXPECT_EQ(gl_renderer_present_rect_dirty(1020, 16, 10, 10), 0);
  EXPECT_EQ(gl_renderer_present_rect_dirty(-50, -50, 1100, 70), 1);
  // Sizes whose far edge would pass INT_MAX still reach the dirty column.
  struct Far {
    int x, y, w, h, dirty;
  };
  // Adding INT_MAX to 1020 does not fit an int, so a plain sum could wrap to a negative edge.
  // Starting at 1024 or beyond is outside the last column and stays clean.
  for (const Far& f : {Far{1020, 0, INT_MAX, 10, 1}, Far{1020, 0, 10, INT_MAX, 1}, Far{1024, 0, INT_MAX, 10, 0},
                       Far{INT_MAX, 0, INT_MAX, 10, 0}}) {
    EXPECT_EQ(gl_renderer_present_rect_dirty(f.x, f.y, f.w, f.h), f.dirty) << f.x << "," << f.y << " " << f.w << "x" << f.h;
  }

  // A null pointer leaves its counter running.
  gl_renderer_present_probe_reset();
  glb_fill_rect(0, 0, 4, 4, 0);
  glb_fill_rect(0, 0, 4, 4, 0);
  u64 marks = 0;
  // Taking a counter also clears it, but only when its pointer is given. After this call the two
  // marks from the fills are still there; the next call collects both and the one after that finds
  // 0.
  gl_renderer_present_probe_take(nullptr, nullptr, nullptr, nullptr);
  gl_renderer_present_probe_take(nullptr, nullptr, &marks, nullptr);
  EXPECT_EQ(marks, 2u);
  gl_renderer_present_probe_take(nullptr, nullptr, &marks, nullptr);
  EXPECT_EQ(marks, 0u);

  // Pending-upload summary and pack rectangle.
  gl_renderer_flush_cpu_uploads();
  // The summary is the number of rectangles followed by their union: two, from (min(10, 100),
  // min(20, 5)) = (10, 5) to (max(30, 110), max(40, 6)) = (110, 40).
  up_add(10, 20, 30, 40);
  up_add(100, 5, 110, 6);
  s32 pending[5], pack[5];
  // Starts at a value the check would reject, so reading 1 shows that the call wrote it.
  u32 stale = 9;
  gl_renderer_diag(&stale, pending, pack);
  const s32 want[5] = {2, 10, 5, 110, 40};
  EXPECT_EQ(std::memcmp(pending, want, sizeof(want)), 0);
  EXPECT_EQ(stale, 1u);
  EXPECT_EQ(pack[0], 1);

  GlScaleInfo info{};
  EXPECT_EQ(gl_renderer_scale_info(&info), 1);
  EXPECT_EQ(info.effective_scale, 1);
  EXPECT_EQ(info.fbo_w, 1024);
  EXPECT_EQ(info.drawable_w, 640);
}

}  // namespace
