// The high-resolution window on a real driver: tiles made, merged and
// refused, their seeding, the window queue with its growth and replay, the
// tile clear and the scale report.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gl_vram_fixture.h"
#include "gpu/gpu_core.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_batch.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_hires_window.h"
#include "render_gl/gl_wide.h"

namespace {

using gl_test::count_of;
using gl_test::ScopedEnv;
using gl_test::VramSession;

// A renderer with the window on: forced at 4 over a 1x surface, or at 8
// under a 4096 GPU maximum.
struct WindowSession {
  // The three EXPECTs check that the setup really gives a tile scale of `scale` over a 1x full
  // surface; otherwise the pixel arithmetic in the tests would measure something else.
  explicit WindowSession(int scale)
      : hires("PSX_GL_HIRES_WINDOW", scale == 4 ? "1" : nullptr),
        max_dim("PSX_GL_MAX_DIM", scale == 8 ? "4096" : nullptr),
        budget("PSX_GL_VRAM_BUDGET_MB", nullptr),
        v(scale) {
    EXPECT_EQ(g_gl.window_on, 1);
    EXPECT_EQ(g_gl.scale, scale);
    EXPECT_EQ(g_gl.full_scale, 1);
  }
  // Output of `step`, which runs with stdout captured.
  template <typename F>
  std::string printed(F step) {
    // gtest allows one stdout capture at a time, so `printed` calls must not be nested. An ASSERT
    // inside `step` leaves only the lambda, not the test that called it.
    testing::internal::CaptureStdout();
    step();
    return testing::internal::GetCapturedStdout();
  }
  // Members are built in this order and destroyed in reverse, so the environment is in place
  // before the session starts and stays until it has ended. Moving `v` above them would start the
  // renderer with the wrong settings.
  ScopedEnv hires, max_dim, budget;
  VramSession v;
};

struct Span {
  int x0, x1;
};

std::vector<Span> tiles() {
  std::vector<Span> out;
  // Spans come out in tile array order, not sorted by column, so the expected lists depend on that
  // order as well.
  for (int i = 0; i < g_hiw.tile_count; ++i) out.push_back({g_hiw.tiles[i].x_begin, g_hiw.tiles[i].x_end});
  return out;
}

// Turns spans into text such as "[0,320)[320,640)", so that a failed comparison prints both lists
// in readable form.
std::string describe(const std::vector<Span>& spans) {
  std::string out;
  for (const Span& s : spans) out += "[" + std::to_string(s.x0) + "," + std::to_string(s.x1) + ")";
  return out;
}

int texture_width(GLuint tex) {
  GLint w = 0;
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  return w;
}

// A tile's pixels over its whole height: RGBA rows from the bottom.
std::vector<u32> tile_pixels(const HiwTile& t, int px, int pw) {
  // VRAM has 512 rows, so at 4x a tile is 2048 pixels high. Pixel (x, y) of the result is `out[y *
  // pw + x]`. Red is the lowest byte of each word: 0xFF0000F8 is red F8 with alpha FF.
  const int h = 512 * g_gl.scale;
  std::vector<u32> out(static_cast<size_t>(pw) * h);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(px, 0, pw, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return out;
}

// Takes tile pixels, not VRAM columns: VRAM column c in a tile starting at x_begin is pixel (c -
// x_begin) * scale. The stencil holds 1 where the mask bit is set, 0 elsewhere.
u8 tile_stencil(const HiwTile& t, int px, int py) {
  u8 s = 0;
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(px, py, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &s);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return s;
}

// Packs 5-bit components with red lowest: rgb(31, 0, 0) is 0x001F and rgb(0, 31, 0) is 0x03E0.
// Nothing is masked, so each argument must stay within 0..31. Bit 15 stays clear; callers OR in
// 0x8000 for it.
u16 rgb(int r, int g, int b) { return static_cast<u16>(r | (g << 5) | (b << 10)); }

// Tiles of earlier rows go; the session stays (contexts are slow to make).
void forget_tiles(int max_dim) {
  // The callers also rely on this setting `g_hiw.grows` back to zero, since each row expects a
  // count of its own.
  hiw_release(true);
  // Assigned as it is given: 0 means no size limit, which the size limit rows rely on.
  g_gl.max_dim = max_dim;
}

// Ranges are widened to multiples of 64 columns and joined with the existing tiles if the union
// fits the GPU maximum. If it does not, a range gets a tile of its own, merged only with a tile it
// overlaps.
TEST(HiresWindow, DisplaysMakeMergeAndReuseTiles) {
  struct Row {
    const char* what;
    int max_dim;                 // 0: the session's own
    std::vector<Span> displays;  // presented in order
    std::vector<Span> expected;
    int grows;
    const char* last_message;  // printed by the last display ("" nothing)
  };
  // The sizes follow from 8 bytes per pixel: 640 columns at 4x are 2560x2048, which is 40 MiB. A
  // maximum of 2048 allows 512 columns at 4x, so [0,640) cannot be one tile there. In the clamped
  // row 1000 goes down to 960 and 1100 is cut to 1024.
  const Row at_four[] = {
      {"the union when it fits", 0, {{0, 320}, {320, 640}}, {{0, 640}}, 2,
       "trelvan: GL high-resolution window x=[0,640) at 4x: 2560x2048 (40 MiB; 1 tile)\n"},
      {"alternating displays reuse their tiles", 2048, {{0, 320}, {320, 640}, {0, 320}, {330, 630}},
       {{0, 320}, {320, 640}}, 2, ""},
      {"clamped and aligned", 0, {{1000, 1100}}, {{960, 1024}}, 1,
       "trelvan: GL high-resolution window x=[960,1024) at 4x: 256x2048 (4 MiB; 1 tile)\n"},
      {"overlap merge keeps the other tile", 2048, {{0, 64}, {576, 640}, {600, 700}},
       {{0, 64}, {576, 704}}, 3,
       "trelvan: GL high-resolution window x=[576,704) at 4x: 512x2048 (8 MiB; 2 tiles)\n"},
  };
  // Here 640 columns would need 5120 pixels against the maximum of 4096, so the second display
  // gets its own tile. The 80 MiB in the message is that one tile, 2560x4096 at 8 bytes, not the
  // sum of both.
  const Row at_eight[] = {
      {"union too wide at 8: a second tile", 0, {{0, 320}, {320, 640}}, {{0, 320}, {320, 640}}, 2,
       "trelvan: GL high-resolution window x=[320,640) at 8x: 2560x4096 (80 MiB; 2 tiles)\n"},
  };
  for (int scale : {4, 8}) {
    WindowSession w(scale);
    ASSERT_TRUE(w.v.ok);
    // Saved before the loop, because `forget_tiles` overwrites `g_gl.max_dim` and later rows with
    // 0 need the session's value back.
    const int session_max = g_gl.max_dim;
    for (const Row& r : scale == 4 ? std::vector<Row>(at_four, at_four + 4)
                                   : std::vector<Row>(at_eight, at_eight + 1)) {
      forget_tiles(r.max_dim ? r.max_dim : session_max);
      std::string first, last;
      for (const Span& d : r.displays) {
        // `last` is replaced on every display, so an expected "" means the final display reused a
        // tile without printing.
        last = w.printed([&] { EXPECT_NE(hiw_ensure(d.x0, d.x1), nullptr) << r.what; });
        if (first.empty()) first = last;
      }
      EXPECT_EQ(describe(tiles()), describe(r.expected)) << r.what;
      EXPECT_EQ(g_hiw.grows, r.grows) << r.what;
      EXPECT_EQ(last, r.last_message) << r.what;
      for (int i = 0; i < g_hiw.tile_count; ++i) {
        const HiwTile& t = g_hiw.tiles[i];
        // Checks the texture itself as well as the recorded span, so a merge that updated the
        // numbers but kept the old texture would show here.
        EXPECT_EQ(texture_width(t.tex), (t.x_end - t.x_begin) * scale) << r.what;
      }
      if (scale == 8) {
        EXPECT_EQ(first,
                  "trelvan: GL high-resolution window x=[0,320) at 8x: 2560x4096 (80 MiB; 1 tile)\n");
      }
    }
  }
}

TEST(HiresWindow, EmptyOrOffWindowGivesNoTile) {
  {
    WindowSession w(4);
    ASSERT_TRUE(w.v.ok);
    // Clamping to 0..1024 leaves nothing of this range or the next: one begins at the right edge
    // of VRAM and the other ends at column 0.
    EXPECT_EQ(hiw_ensure(1024, 1100), nullptr);
    EXPECT_EQ(hiw_ensure(-50, 0), nullptr);
    EXPECT_NE(hiw_ensure(-50, 1), nullptr);  // [0, 1) -> [0, 64)
    EXPECT_EQ(describe(tiles()), "[0,64)");
  }
  // The first session is closed by its own block before this one starts, since the renderer state
  // is global. With the window off, even an ordinary display range gets no tile.
  ScopedEnv hires("PSX_GL_HIRES_WINDOW", "0");
  VramSession v(4);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(hiw_ensure(0, 320), nullptr);
  EXPECT_EQ(g_hiw.tile_count, 0);
}

TEST(HiresWindow, FifthRangePrintsOnceAndPresentsAtOneX) {
  WindowSession w(8);
  ASSERT_TRUE(w.v.ok);
  // Unions wider than 512 columns pass the 4096 maximum at 8x.
  for (Span d : {Span{0, 64}, Span{576, 640}, Span{320, 384}, Span{960, 1024}}) {
    // [0,64) and [320,384) alone would span 384 columns, 3072 pixels, and fit. Four tiles are
    // expected all the same, because the union tried takes in the tiles further right too, such as
    // [576,640).
    ASSERT_NE(hiw_ensure(d.x0, d.x1), nullptr);
  }
  EXPECT_EQ(g_hiw.tile_count, 4);
  // Columns 130..189 widen to [128,192), which touches none of the four tiles, so there is nothing
  // to replace and no room for a fifth.
  const std::string first = w.printed([] { EXPECT_EQ(hiw_ensure(130, 190), nullptr); });
  EXPECT_EQ(first,
            "trelvan: GL high-resolution window [128,192) at 8x does not fit beside 4 tiles (GPU "
            "limit 4096, 2048 MiB budget); that display presents at 1x\n");
  const std::string again = w.printed([] { EXPECT_EQ(hiw_ensure(130, 190), nullptr); });
  EXPECT_EQ(again, "");
  EXPECT_EQ(g_hiw.tile_count, 4);
  // A refusal is not counted as a growth: the count stays at the four tiles made.
  EXPECT_EQ(g_hiw.grows, 4);
  // The display cannot be read at 8x from any tile.
  std::vector<u32> px(8 * 8);
  // One VRAM pixel at 8x is 8x8 pixels: a pitch of 32 bytes and room for 64 pixels. A return of 0
  // tells the caller to present some other way.
  EXPECT_EQ(gl_read_display_argb(130, 0, 1, 1, px.data(), 32, 64, nullptr, nullptr), 0);
}

TEST(HiresWindow, SizeLimitsRefuseSilentlyAtTheirEdges) {
  constexpr u64 kMiB = 1ull << 20;
  struct Row {
    const char* what;
    int max_dim;
    u64 budget;
    int existing;  // tiles of 64 columns made first, 128 apart
    int x0, x1;
    // Bit i marks tile i as about to be replaced, so it counts neither towards the budget nor
    // towards the four tiles allowed.
    u32 mask;
    bool made;
  };
  // A 64-column tile at 4x is 256x2048 at 8 bytes, 4 MiB. One staying tile plus a new one needs 8
  // MiB and fails at a byte less, while replacing that tile needs only 4. Mask 8 is bit 3, the
  // fourth tile. A limit of 0 means none.
  const Row rows[] = {
      {"width at the maximum", 2048, 0, 0, 0, 512, 0, true},
      {"width past the maximum", 2048, 0, 0, 0, 576, 0, false},
      {"height past the maximum", 2047, 0, 0, 0, 64, 0, false},
      {"budget met exactly", 0, 4 * kMiB, 0, 0, 64, 0, true},
      {"budget passed by a byte", 0, 4 * kMiB - 1, 0, 0, 64, 0, false},
      {"staying tile counts", 0, 8 * kMiB - 1, 1, 128, 192, 0, false},
      {"replaced tile does not", 0, 8 * kMiB - 1, 1, 128, 192, 1, true},
      {"three stay", 0, 0, 3, 640, 704, 0, true},
      {"four stay", 0, 0, 4, 640, 704, 0, false},
      {"four, one replaced", 0, 0, 4, 640, 704, 8, true},
  };
  WindowSession w(4);
  ASSERT_TRUE(w.v.ok);
  for (const Row& r : rows) {
    // Both limits are lifted first, so that the existing tiles can be made whatever the row before
    // left behind. The limits under test are set after that.
    forget_tiles(0);
    g_gl.budget = 0;
    for (int i = 0; i < r.existing; ++i) {
      w.printed([&] { ASSERT_NE(hiw_alloc_tile(i * 128, i * 128 + 64, 0), nullptr); });
    }
    g_gl.max_dim = r.max_dim;
    g_gl.budget = r.budget;
    HiwTile* t = nullptr;
    const std::string out = w.printed([&] { t = hiw_alloc_tile(r.x0, r.x1, r.mask); });
    EXPECT_EQ(t != nullptr, r.made) << r.what;
    if (!r.made) {
      // The allocator itself stays silent when it refuses; `hiw_ensure` is what prints the message
      // about tiles that do not fit.
      EXPECT_EQ(out, "") << r.what;
    }
  }
}

TEST(HiresWindow, AllocationFailurePrintsOnceForBothMessages) {
  WindowSession w(4);
  ASSERT_TRUE(w.v.ok);
  // Forces the allocation to fail without using up GPU memory. The flag is global, so it is
  // cleared again before the checks and cannot reach later tests.
  g_hiw_fail_tile_alloc = 1;
  const std::string first = w.printed([] { EXPECT_EQ(hiw_ensure(0, 320), nullptr); });
  // A different range and size, so the silence shows that the message is printed once in all, not
  // once per range.
  const std::string later = w.printed([] { EXPECT_EQ(hiw_ensure(512, 600), nullptr); });
  g_hiw_fail_tile_alloc = 0;
  EXPECT_EQ(first,
            "trelvan: GL high-resolution window 1280x2048 failed to allocate; that display presents "
            "at 1x\n");
  EXPECT_EQ(later, "");
  EXPECT_EQ(g_hiw.tile_count, 0);
  // A failed allocation must leave no GL error queued, or a later check would blame an unrelated
  // call for it.
  EXPECT_EQ(gl_drain_errors(), static_cast<GLenum>(GL_NO_ERROR));
}

// The seed of a new tile is the 1x picture scaled up, with the stencil bit
// rebuilt from its alpha; a merged tile keeps what older tiles drew at S.
TEST(HiresWindow, SeedingKeepsOneXPictureAndOlderDetail) {
  WindowSession w(4);
  ASSERT_TRUE(w.v.ok);
  GL_BACKEND.init(w.v.cpu.data());
  // Bit 15 is set in the red block only. It becomes alpha FF and stencil 1 in the tile, while the
  // green block beside it has stencil 0.
  const std::vector<u16> red(64 * 64, rgb(31, 0, 0) | 0x8000);
  GL_BACKEND.vram_transfer_in(0, 0, 64, 64, red.data());
  GL_BACKEND.fill_rect(64, 0, 64, 64, rgb(0, 31, 0));
  // The transfer must reach the 1x surface before the tile is made, because the seed is taken from
  // that surface.
  gl_renderer_flush_cpu_uploads();
  HiwTile* first = hiw_ensure(0, 320);
  ASSERT_NE(first, nullptr);
  std::vector<u32> px = tile_pixels(*first, 0, 1);
  EXPECT_EQ(px[0], 0xFF0000F8u);                 // row 0: red with the mask bit
  EXPECT_EQ(tile_stencil(*first, 3, 3), 1);
  // Tile pixel 259 lies in VRAM column 64, the first green column (259 / 4 = 64), where the mask
  // bit is clear.
  EXPECT_EQ(tile_stencil(*first, 64 * 4 + 3, 3), 0);
  // A sub-pixel edge: the triangle's left side at x = 20.25 covers tile
  // columns 81.. only, which the 1x surface cannot hold.
  const s32 quarter = 0x4000, one = 0x10000;
  // Coordinates are 16.16 fixed point: 20 * 0x10000 + 0x4000 is 20.25, and times 4 that is tile
  // column 81. This has to come before the draw call whose vertices it refines.
  GL_BACKEND.set_precise_triangle(1, 20 * one + quarter, 100 * one, 50 * one, 100 * one,
                                  20 * one + quarter, 120 * one);
  GL_BACKEND.draw_flat_triangle(20, 100, 50, 100, 20, 120, rgb(0, 0, 31));
  gl_flush_batches();
  // Tile columns 80 and 81 both lie in 1x column 20, but only 81 is covered.
  const std::vector<u32> edge = tile_pixels(*first, 80, 2);
  // The buffer is two pixels wide, so row 110 * 4 starts at index 110 * 4 * 2. VRAM row 110 lies
  // halfway down the triangle's left side.
  EXPECT_NE(edge[110 * 4 * 2], edge[110 * 4 * 2 + 1]);
  const std::vector<u32> before = tile_pixels(*first, 0, 320 * 4);
  // [256,600) widens to [256,640) and overlaps the first tile; the union of 640 columns fits. From
  // here on only `merged` is used, since the merge may have replaced the tile behind `first`.
  HiwTile* merged = hiw_ensure(256, 600);
  ASSERT_NE(merged, nullptr);
  ASSERT_EQ(describe(tiles()), "[0,640)");
  const std::vector<u32> after = tile_pixels(*merged, 0, 320 * 4);
  // Both tiles start at column 0, so the same pixel range compares directly. Seeding the merged
  // tile from the 1x surface alone would lose the quarter-pixel edge and fail here.
  EXPECT_TRUE(before == after);
}

TEST(HiresWindow, QueueTakesOnlyWhatReachesATile) {
  WindowSession w(4);
  ASSERT_TRUE(w.v.ok);
  GL_BACKEND.init(w.v.cpu.data());
  ASSERT_NE(hiw_ensure(0, 64), nullptr);
  struct Row {
    const char* what;
    int left, right, top, bottom;
    bool queued;
  };
  // The draw area's edges are inclusive while a tile's end is exclusive. With the tile [0,64),
  // left = 63 still shares one column and left = 64 shares none. Top 20 with bottom 19 is an area
  // without rows.
  const Row rows[] = {
      {"inside", 0, 63, 0, 511, true},
      {"last column of the tile", 63, 200, 0, 511, true},
      {"first column after it", 64, 200, 0, 511, false},
      {"empty rows", 0, 63, 20, 19, false},
  };
  for (const Row& r : rows) {
    GL_BACKEND.set_draw_area(r.left, r.top, r.right, r.bottom);
    const u64 before = g_hiw.enqueues;
    GL_BACKEND.draw_flat_triangle(0, 0, 300, 0, 0, 300, rgb(5, 6, 7));
    // The draw only fills the batch; this flush is what offers it to the window queue, so the
    // counter is read afterwards.
    flush_flat_batch();
    EXPECT_EQ(g_hiw.enqueues - before, r.queued ? 1u : 0u) << r.what;
  }
  // Opens the draw area to the whole of VRAM again, so that the last row's empty area does not
  // linger.
  GL_BACKEND.set_draw_area(0, 0, 1023, 511);
  hiw_flush_queue();
  EXPECT_EQ(g_hiw.length, 0);
}

TEST(HiresWindow, TexturedCommandWithoutHdTextureUsesTheOneXTexture) {
  WindowSession w(4);
  ASSERT_TRUE(w.v.ok);
  GL_BACKEND.init(w.v.cpu.data());
  ASSERT_NE(hiw_ensure(0, 320), nullptr);
  GL_BACKEND.set_color_modulation(128, 128, 128, 0);
  // The last argument selects texture page 10 in 15-bit mode. A rectangle is drawn as two
  // triangles, hence the six vertices expected below.
  GL_BACKEND.draw_textured_rect(10, 10, 32, 32, 0, 0, 0, 0, 10 | (2 << 7));
  flush_tex_batch();
  ASSERT_EQ(g_hiw.length, 1);
  const HiwCommand& c = g_hiw.commands[0];
  EXPECT_EQ(c.kind, kHiwTextured);
  EXPECT_EQ(c.count, 6);
  EXPECT_EQ(c.tex0, g_gl.raw_tex);
  EXPECT_EQ(c.tex1, g_gl.raw_tex);
  // Zero marks a command without a high-resolution texture. The replay binds the 1x texture in its
  // place on unit 2.
  EXPECT_EQ(c.tex2, 0u);
  hiw_flush_queue();
  GLint bound = 0;
  // The binding is read per texture unit, so unit 2 is selected for the query and unit 0 is made
  // active again afterwards.
  glx::ActiveTexture(GL_TEXTURE2);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glx::ActiveTexture(GL_TEXTURE0);
  EXPECT_EQ(static_cast<GLuint>(bound), g_gl.tex_1x);
  EXPECT_EQ(g_hiw.flushes, 1u);
}

TEST(HiresWindow, QueueGrowsByDoublingAndDropsOnlyARefusedCommand) {
  WindowSession w(4);
  ASSERT_TRUE(w.v.ok);
  // Sized for the largest request in the table, 20000 vertices, since the queue reads count * 6
  // floats from it.
  std::vector<float> verts(20000 * kGlFlatFloats, 1.0f);
  struct Row {
    int commands;  // of 3 vertices, queued first
    int last_count;  // vertices of one more command
    int capacity;
    u64 pool_capacity;
  };
  // Commands and vertex floats are stored apart and grow apart. The 257th command doubles 256
  // slots to 512, yet 257 * 18 = 4626 floats leave the pool at 65536.
  const Row rows[] = {
      {255, 3, 256, 65536},
      {256, 3, 512, 65536},
      {0, 10922, 256, 65536},   // 65532 floats
      {0, 10923, 256, 131072},  // 65538 floats
      {1, 20000, 256, 131072},  // 120018 floats: doubled once
  };
  for (const Row& r : rows) {
    // Also brings both capacities back to their initial sizes; without that the 512 of the second
    // row would show up in the third.
    hiw_reset();
    for (int i = 0; i < r.commands; ++i) ASSERT_NE(hiw_enqueue(kHiwUntextured, verts.data(), 3, 6), nullptr);
    ASSERT_NE(hiw_enqueue(kHiwUntextured, verts.data(), r.last_count, 6), nullptr);
    EXPECT_EQ(g_hiw.capacity, r.capacity) << r.commands << " " << r.last_count;
    EXPECT_EQ(g_hiw.pool_capacity, r.pool_capacity) << r.commands << " " << r.last_count;
    EXPECT_EQ(g_hiw.length, r.commands + 1);
  }
  // A refused growth changes nothing; the flat path then flushes and drops
  // only that batch.
  hiw_reset();
  ASSERT_NE(hiw_ensure(0, 320), nullptr);
  // Fills every command slot, so that the very next command needs a growth.
  for (int i = 0; i < 256; ++i) ASSERT_NE(hiw_enqueue(kHiwUntextured, verts.data(), 3, 6), nullptr);
  g_hiw_refuse_growth = 1;
  EXPECT_EQ(hiw_enqueue(kHiwUntextured, verts.data(), 3, 6), nullptr);
  EXPECT_EQ(g_hiw.length, 256);
  // 256 commands of 3 vertices with 6 floats each: the refused command has left no partial data in
  // the pool.
  EXPECT_EQ(g_hiw.pool_used, 256u * 18);
  const u64 flushes = g_hiw.flushes;
  // This path answers a refusal by replaying what is already queued and returning 0. The 256 older
  // commands are drawn and only the new batch is lost.
  EXPECT_EQ(hiw_enqueue_geo(verts.data(), 3, -1, 0, 0, 0), 0);
  g_hiw_refuse_growth = 0;
  EXPECT_EQ(g_hiw.length, 0);
  EXPECT_EQ(g_hiw.flushes, flushes + 1);
  EXPECT_NE(hiw_enqueue_geo(verts.data(), 3, -1, 0, 0, 0), 1);
  // With growth allowed again the next batch is queued as usual; the length going from 0 to 1 is
  // what shows it.
  EXPECT_EQ(g_hiw.length, 1);
}

float uniform_of(GLuint program, GLint location) {
  using GetUniformfv = void (*)(GLuint, GLint, GLfloat*);
  // Looked up once and kept, so the first call needs a current GL context. The -99 below stays in
  // `v` if the query writes nothing, and no expected value equals it.
  static const auto get = reinterpret_cast<GetUniformfv>(SDL_GL_GetProcAddress("glGetUniformfv"));
  float v = -99.0f;
  get(program, location, &v);
  return v;
}

TEST(HiresWindow, ReplayRestoresTheDrawingState) {
  WindowSession w(4);
  ASSERT_TRUE(w.v.ok);
  GL_BACKEND.init(w.v.cpu.data());
  ASSERT_NE(hiw_ensure(0, 320), nullptr);
  // The blend and mask settings are made before the draws and switched off after them. The queued
  // commands must keep the settings of draw time, which gives the replay state to undo.
  GL_BACKEND.set_semi_transparency(1, 2);
  GL_BACKEND.set_mask_bits(1, 0);
  GL_BACKEND.draw_flat_triangle(0, 0, 30, 0, 0, 30, rgb(5, 6, 7));
  GL_BACKEND.draw_textured_rect(10, 10, 32, 32, 0, 0, 0, 0, 10 | (2 << 7));
  GL_BACKEND.set_semi_transparency(0, 0);
  GL_BACKEND.set_mask_bits(0, 0);
  flush_flat_batch();
  flush_tex_batch();
  ASSERT_GE(g_hiw.length, 2);
  hiw_flush_queue();
  GLint value = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &value);
  EXPECT_EQ(value, 0);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &value);
  EXPECT_EQ(value, 0);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &value);
  EXPECT_EQ(value, 0);
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &value);
  EXPECT_EQ(value, GL_FUNC_ADD);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  // Both geometry programs are also used for drawing into the full surface. A tile's offset or
  // scale left in their uniforms would displace later ordinary draws.
  const GLuint programs[2] = {g_gl.programs[kGlProgramFlat], g_gl.programs[kGlProgramTextured]};
  const GlGeometryUniforms* u[2] = {&g_gl.u_flat, &g_gl.u_textured.geometry};
  for (int i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(uniform_of(programs[i], u[i]->shift), g_gl.shift_full);
    EXPECT_FLOAT_EQ(uniform_of(programs[i], u[i]->xoff), 0.0f);
    // Half of VRAM's 1024 columns: with offset 0, scale 1 and centre 0 the programs map the whole
    // width again.
    EXPECT_FLOAT_EQ(uniform_of(programs[i], u[i]->xhalf), 512.0f);
    EXPECT_FLOAT_EQ(uniform_of(programs[i], u[i]->xscale), 1.0f);
    EXPECT_FLOAT_EQ(uniform_of(programs[i], u[i]->xcenter), 0.0f);
  }
}

TEST(HiresWindow, ClearRectClearsEveryTouchedTileAtScale) {
  WindowSession w(4);
  ASSERT_TRUE(w.v.ok);
  GL_BACKEND.init(w.v.cpu.data());
  // Every pixel starts white with the mask bit set, so an untouched pixel reads 0xFFF8F8F8 with
  // stencil 1 and is easy to tell from a cleared one.
  const std::vector<u16> white(1024 * 512, 0xFFFF);
  GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, white.data());
  gl_renderer_flush_cpu_uploads();
  w.printed([] {
    // Made directly, because `hiw_ensure` would join the two ranges into one tile [0,192), and the
    // clear has to cross a gap between tiles.
    ASSERT_NE(hiw_alloc_tile(0, 64, 0), nullptr);
    ASSERT_NE(hiw_alloc_tile(128, 192, 0), nullptr);
  });
  // Covers columns 32..159 and rows 10..14. That is pixels 128..255 of the first tile and 0..127
  // of the second, in pixel rows 40..59.
  hiw_clear_rect(32, 10, 128, 5, 1.0f, 0.0f, 0.0f);
  hiw_clear_rect(0, 0, 0, 5, 0.0f, 0.0f, 1.0f);  // empty: nothing
  hiw_clear_rect(0, 0, 5, 0, 0.0f, 0.0f, 1.0f);
  gl_restore_common_state();
  struct Probe {
    int tile, column, row;  // tile pixel coordinates
    bool cleared;
  };
  // The probes sit on both sides of each edge. Pixel 127 of the first tile is the last one before
  // the rectangle, 128 the first inside it; rows 39 and 60 are just outside.
  const Probe probes[] = {
      {0, 31 * 4 + 3, 40, false}, {0, 32 * 4, 40, true},  {0, 63 * 4 + 3, 59, true},
      {0, 32 * 4, 39, false},     {0, 32 * 4, 60, false}, {1, 0, 40, true},
      {1, 31 * 4 + 3, 40, true},  {1, 32 * 4, 40, false}, {0, 0, 0, false},
  };
  for (const Probe& p : probes) {
    const HiwTile& t = g_hiw.tiles[p.tile];
    u32 rgba = 0;
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
    glReadPixels(p.column, p.row, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &rgba);
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // A clear writes alpha 0 as well as red, and the stencil goes to 0 with it, so the mask bit
    // counts as clear there.
    EXPECT_EQ(rgba, p.cleared ? 0x000000FFu : 0xFFF8F8F8u) << p.tile << " " << p.column << " " << p.row;
    EXPECT_EQ(tile_stencil(t, p.column, p.row), p.cleared ? 0 : 1) << p.tile << " " << p.column;
  }
}

TEST(HiresWindow, ScaleReportAndReadsFollowTheTiles) {
  WindowSession w(4);
  ASSERT_TRUE(w.v.ok);
  GL_BACKEND.init(w.v.cpu.data());
  ASSERT_NE(hiw_ensure(0, 320), nullptr);
  g_gl.max_dim = 2048;  // the union [0, 832) no longer fits
  ASSERT_NE(hiw_ensure(512, 832), nullptr);
  ASSERT_EQ(describe(tiles()), "[0,320)[512,832)");
  // The report describes the tile under the noted display, so the x, width and surface size below
  // belong to the second tile.
  hiw_note_display(512, 832);
  GlScaleInfo info{};
  EXPECT_EQ(gl_renderer_scale_info(&info), 1);
  EXPECT_EQ(info.windowed, 1);
  EXPECT_EQ(info.hires_window_x, 512);
  EXPECT_EQ(info.hires_window_w, 320);
  EXPECT_EQ(info.hires_fbo_w, 1280);
  EXPECT_EQ(info.hires_fbo_h, 2048);
  // Memory is the sum over both tiles: 1280x2048 at 8 bytes is 20 MiB each.
  EXPECT_EQ(info.hires_window_mib, 40);
  EXPECT_EQ(info.hires_window_tiles, 2);
  EXPECT_EQ(info.hires_window_grows, 2);

  // Inside a tile the picture comes at 4x; outside every tile the software
  // surface answers.
  GL_BACKEND.fill_rect(600, 0, 8, 8, rgb(31, 0, 0));
  // Column 400 lies in the gap between the tiles, [320,512), so no tile can supply this picture.
  GL_BACKEND.fill_rect(400, 0, 8, 8, rgb(0, 31, 0));
  std::vector<u32> got(32 * 32, 0), want(32 * 32, 0);
  EXPECT_EQ(gl_renderer_capture_display_hires(got.data(), 32 * 4, 600, 0, 8, 8), 32 * 32);
  EXPECT_EQ(got[0], 0xFFF80000u);
  EXPECT_EQ(got[31 * 32 + 31], 0xFFF80000u);
  got.assign(got.size(), 0);
  const int n = gl_renderer_capture_display_hires(got.data(), 32 * 4, 400, 0, 8, 8);
  // The fill was made on the GPU, so the CPU copy must be brought up to date before the software
  // renderer reads the expected picture from it.
  gl_renderer_sync_cpu();
  const int m = sw_render_display_hires(want.data(), 32 * 4, 400, 0, 8, 8);
  EXPECT_EQ(n, m);
  EXPECT_TRUE(got == want);
}

// The stencil rebuild reaches the tiles over the stencil-dirty rectangle
// only.
TEST(HiresWindow, MaskCheckRebuildsTileStencilOverTheDirtyRectangle) {
  WindowSession w(4);
  ASSERT_TRUE(w.v.ok);
  GL_BACKEND.init(w.v.cpu.data());
  // Two masked blocks, one within the dirty rectangle set below and one beyond it, so that the
  // extent of the rebuild can be told.
  const std::vector<u16> masked(10 * 10, 0xFFFF);
  GL_BACKEND.vram_transfer_in(10, 10, 10, 10, masked.data());
  GL_BACKEND.vram_transfer_in(100, 10, 10, 10, masked.data());
  gl_renderer_flush_cpu_uploads();
  const HiwTile* tile = hiw_ensure(0, 320);
  ASSERT_NE(tile, nullptr);
  ASSERT_EQ(tile_stencil(*tile, 12 * 4, 12 * 4), 1);
  // The tile's stencil goes stale, as drawing that leaves it so would.
  glx::BindFramebuffer(GL_FRAMEBUFFER, tile->fbo);
  // A clear obeys both the scissor and the stencil write mask, so both are opened first; otherwise
  // part of the old stencil could survive.
  glDisable(GL_SCISSOR_TEST);
  glClearStencil(0);
  glStencilMask(0xFF);
  glClear(GL_STENCIL_BUFFER_BIT);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  g_gl.stencil_valid = 0;
  g_gl.stencil_dirty = GlRect{1, 0, 0, 63, 63};
  // Switching mask checking on is what triggers the rebuild from alpha. The next call only
  // switches it off again.
  GL_BACKEND.set_mask_bits(0, 1);
  GL_BACKEND.set_mask_bits(0, 0);
  EXPECT_EQ(tile_stencil(*tile, 10 * 4, 10 * 4), 1);
  // Pixel 79 is the last one of VRAM column 19, the block's far corner; pixel 80 belongs to column
  // 20, which was never masked.
  EXPECT_EQ(tile_stencil(*tile, 19 * 4 + 3, 19 * 4 + 3), 1);
  EXPECT_EQ(tile_stencil(*tile, 20 * 4, 12 * 4), 0);
  EXPECT_EQ(tile_stencil(*tile, 102 * 4, 12 * 4), 0);  // outside the dirty rectangle
  EXPECT_EQ(g_gl.stencil_valid, 1);
}

// Leaving a 24-bit display blacks the movie band out in the tiles as well.
TEST(HiresWindow, LeavingTwentyFourBitClearsTheBandInTheTiles) {
  WindowSession w(4);
  ASSERT_TRUE(w.v.ok);
  gpu_init();
  GL_BACKEND.init(w.v.cpu.data());  // the GPU reset bound its own VRAM
  GL_BACKEND.fill_rect(0, 0, 64, 64, 0x7FFF);
  // Lies at rows 300..307, below the 240-row movie, to show that the clear stops at the band.
  GL_BACKEND.fill_rect(0, 300, 64, 8, 0x001F);
  const HiwTile* tile = hiw_ensure(0, 320);
  ASSERT_NE(tile, nullptr);
  gpu_write_gp1(0x08000011);                    // 320 wide, 24-bit
  gpu_write_gp1(0x05000000);                    // display at (0, 0)
  gpu_write_gp1(0x07000000 | 16 | 256 << 10);  // 240 lines
  const std::vector<u16> movie(320 * 240, 0x4321);
  GL_BACKEND.vram_transfer_in(0, 0, 320, 240, movie.data());
  ASSERT_EQ(g_gl.band.valid, 1);
  // The same 320-wide mode with the 24-bit flag (0x10) off. The band is then cleared by the
  // `depth24_upload_policy` call that follows.
  gpu_write_gp1(0x08000001);
  depth24_upload_policy();
  gl_restore_common_state();
  // One pixel wide, so the index is simply the tile row: VRAM row 239 at 4x ends at 239 * 4 + 3.
  const std::vector<u32> column = tile_pixels(*tile, 5 * 4, 1);
  EXPECT_EQ(column[5 * 4], 0u);            // inside the band: black, no mask
  EXPECT_EQ(column[239 * 4 + 3], 0u);      // its last row
  EXPECT_EQ(column[302 * 4], 0x000000F8u);  // below it: the red fill is kept
  EXPECT_EQ(tile_stencil(*tile, 5 * 4, 5 * 4), 0);
}

// A batch reaching past the 4:3 area is replayed into the native-wide
// surface by the window queue, at S, with the surface's x offset.
TEST(HiresWindow, MirroredBatchReachesTheNativeWideSurfaceThroughTheQueue) {
  WindowSession w(4);
  ASSERT_TRUE(w.v.ok);
  GL_BACKEND.init(w.v.cpu.data());
  ASSERT_NE(hiw_ensure(0, 320), nullptr);
  glb_wide_configure(448, 32);
  glb_wide_set_target(0);
  const u64 flushes = g_hiw.flushes;
  // The vertices at x = -10 lie left of VRAM's first column, so part of the batch can be seen only
  // on the wide surface.
  GL_BACKEND.draw_flat_triangle(-10, 10, 100, 10, -10, 60, rgb(31, 0, 0));
  flush_flat_batch();
  ASSERT_EQ(g_hiw.length, 1);
  EXPECT_NE(g_hiw.commands[0].wide_fbo, 0u);
  EXPECT_EQ(g_hiw.commands[0].wide_xoff, 32);
  // Flushing the batches also replays the window queue, which is what draws into the wide surface
  // here.
  gl_flush_batches();
  EXPECT_EQ(g_hiw.flushes, flushes + 1);
  std::vector<u32> wide(448 * 4 * 512 * 4, 0);
  int ww = 0, wh = 0;
  ASSERT_EQ(glb_wide_dump_full(wide.data(), static_cast<int>(wide.size()), &ww, &wh, 0), 448 * 4 * 2048);
  // VRAM column -5 is surface column 27 (4x: 108..111); row 20 (4x: 80..83).
  EXPECT_EQ(wide[static_cast<size_t>(81) * ww + 109], 0xFFF80000u);
  // Surface column 21 is VRAM column -11, one column left of the triangle's vertices at -10.
  EXPECT_EQ(wide[static_cast<size_t>(81) * ww + 4 * 21], 0xFF000000u);  // left of the triangle
  // Switches the wide surface off, so it does not carry over into other tests.
  glb_wide_configure(0, 0);
}

// A displayed 320 x 240 area built by every kind of VRAM write, with integer
// vertices. Copies stay inside the displayed columns; `overlapping` adds
// copies whose source and destination share columns, made under a GPU
// maximum of `band_max` when it is set (the window then copies in bands).
void scene(const GrBackend* b, bool overlapping, int band_max) {
  std::vector<u16> tex(64 * 64), block(40 * 30);
  for (int t = 0; t < 64; ++t) {
    for (int s = 0; s < 64; ++s) {
      // Red and green rise along s and t up to 31. One 8x8 block in five sets bit 15, and the 6x6
      // corner is 0, the texel value the console treats as transparent, so sampling meets each of
      // these cases.
      u16 c = rgb(s / 2, t / 2, (s ^ t) & 31);
      if ((s / 8 + t / 8) % 5 == 4) c |= 0x8000;
      if (s >= 58 && t >= 58) c = 0;
      tex[t * 64 + s] = c;
    }
  }
  // The remainder stays below 0x7FFF, so bit 15 comes only from the second term, on every seventh
  // pixel.
  for (int i = 0; i < 40 * 30; ++i) block[i] = static_cast<u16>(i * 37 % 0x7FFF) | (i % 7 == 0 ? 0x8000 : 0);
  b->vram_transfer_in(640, 0, 64, 64, tex.data());  // 15-bit page 10, outside the display
  b->fill_rect(0, 0, 320, 240, rgb(4, 4, 8));
  b->vram_transfer_in(20, 20, 40, 30, block.data());
  b->fill_rect(100, 10, 50, 40, rgb(31, 20, 0));
  b->draw_flat_triangle(150, 60, 300, 80, 170, 200, rgb(0, 25, 9));
  b->set_semi_transparency(1, 1);
  b->draw_flat_triangle(120, 30, 280, 50, 140, 180, rgb(9, 3, 20));
  b->set_semi_transparency(1, 2);
  b->draw_flat_rect(10, 150, 100, 40, rgb(3, 3, 3));
  b->set_semi_transparency(0, 0);
  b->set_color_modulation(128, 128, 128, 0);
  b->draw_textured_rect(200, 150, 64, 64, 0, 0, 0, 0, 10 | (2 << 7));
  b->set_semi_transparency(1, 0);
  b->draw_textured_rect(230, 170, 64, 64, 0, 0, 0, 0, 10 | (2 << 7));
  b->set_semi_transparency(0, 0);
  b->draw_textured_triangle(10, 200, 0, 0, 90, 200, 63, 0, 10, 239, 0, 63, 0, 0, 10 | (2 << 7));
  b->draw_line(5, 60, 90, 75, rgb(31, 31, 0));
  b->draw_shaded_line(300, 5, rgb(31, 0, 0), 280, 120, rgb(0, 0, 31));
  b->copy_rect(20, 20, 250, 10, 40, 30);
  if (overlapping) {
    const int max_dim = g_gl.max_dim;
    // The window copies in bands of max / 4 columns: with 128 a 50-column copy takes bands of 32
    // and 18. The limit is lowered for these two copies only and restored right after.
    if (band_max) g_gl.max_dim = band_max;
    b->copy_rect(100, 10, 120, 20, 50, 30);  // right of and below the source
    b->copy_rect(120, 20, 100, 5, 50, 30);   // left of and above it
    g_gl.max_dim = max_dim;
  }
  b->set_mask_bits(1, 0);
  // Drawn with the mask bit forced on; the checked draws and the copy below overlap it and must
  // leave its pixels alone.
  b->draw_flat_rect(60, 100, 60, 30, rgb(31, 0, 31));
  // Mask checking after a stencil rebuild.
  g_gl.stencil_valid = 0;
  b->set_mask_bits(0, 1);
  b->draw_flat_rect(40, 90, 100, 60, rgb(0, 31, 31));
  b->draw_textured_rect(0, 80, 64, 64, 0, 0, 0, 0, 10 | (2 << 7));
  b->copy_rect(20, 20, 70, 110, 40, 30);
  b->set_mask_bits(0, 0);
}

// The scene at 4x read back as the display shows it.
std::vector<u32> scene_at_four(VramSession& v, bool overlapping, int band_max) {
  GL_BACKEND.init(v.cpu.data());
  if (g_gl.window_on) {
    // The tile has to exist before the scene is drawn, so that the scene goes through the window
    // queue at 4x and is not just scaled up from 1x when a tile is seeded.
    EXPECT_NE(hiw_ensure(0, 320), nullptr);
  }
  scene(&GL_BACKEND, overlapping, band_max);
  std::vector<u32> px(1280 * 960, 0);
  EXPECT_EQ(gl_read_display_argb(0, 0, 320, 240, px.data(), 1280 * 4, 1280 * 960, nullptr, nullptr),
            1280 * 960);
  return px;
}

// Returns "" for equal pictures, otherwise the first six differing pixels, the count and the
// bounding box. Both inputs must be 1280 x 960, as `b` is indexed by the size of `a`.
std::string picture_differences(const std::vector<u32>& a, const std::vector<u32>& b) {
  std::string out;
  int n = 0, x0 = 1280, y0 = 960, x1 = -1, y1 = -1;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    const int x = static_cast<int>(i % 1280), y = static_cast<int>(i / 1280);
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    if (n++ < 6) {
      out += "(" + std::to_string(x) + "," + std::to_string(y) + ") " + std::to_string(a[i]) +
             " vs " + std::to_string(b[i]) + "\n";
    }
  }
  if (n) {
    out += std::to_string(n) + " differing pixels in (" + std::to_string(x0) + "," +
           std::to_string(y0) + ")..(" + std::to_string(x1) + "," + std::to_string(y1) + ")\n";
  }
  return out;
}

// The strong check: what the window shows at 4x is what a full 4x surface
// shows, pixel for pixel.
TEST(HiresWindowScene, TileEqualsFullSurfaceAtFour) {
  std::vector<u32> full;
  {
    // The reference is drawn in a session of its own that ends with this block, before the window
    // session changes the same settings and global state.
    ScopedEnv hires("PSX_GL_HIRES_WINDOW", "0");
    ScopedEnv max_dim("PSX_GL_MAX_DIM", nullptr);
    VramSession v(4);
    ASSERT_TRUE(v.ok);
    ASSERT_EQ(g_gl.full_scale, 4);
    full = scene_at_four(v, true, 0);
  }
  struct Row {
    const char* what;
    int band_max;  // bands of max / 4 columns
  };
  const Row rows[] = {
      {"copies in one band", 0},
      {"copies in 32-column bands", 128},
  };
  WindowSession w(4);
  ASSERT_TRUE(w.v.ok);
  const int session_max = g_gl.max_dim;
  for (const Row& r : rows) {
    // Each row starts without tiles, so the second picture owes nothing to detail drawn for the
    // first.
    forget_tiles(session_max);
    const std::vector<u32> windowed = scene_at_four(w.v, true, r.band_max);
    EXPECT_EQ(picture_differences(windowed, full), "") << r.what;
  }
}

// Under the window the CPU copy still follows the console's rules exactly.
TEST(HiresWindowScene, CpuCopyMatchesTheSoftwareRasteriser) {
  WindowSession w(4);
  ASSERT_TRUE(w.v.ok);
  SW_BACKEND.init(w.v.oracle.data());
  // The software renderer draws the same calls into `oracle`, while the GL run below draws into
  // the session's own VRAM.
  scene(&SW_BACKEND, false, 0);
  // The picture is not needed; the call is made for the VRAM it leaves behind, which the sync then
  // brings to the CPU copy.
  std::vector<u32> unused = scene_at_four(w.v, false, 0);
  gl_renderer_sync_cpu();
  // Triangles and lines rasterise by GL's rule at their edges; everything
  // else is exact.
  struct Box {
    int x0, y0, x1, y1;
  };
  // The boxes enclose, in turn, the two flat triangles, the textured triangle, the flat line and
  // the shaded line.
  const Box edges[] = {{120, 30, 300, 200}, {0, 200, 90, 239}, {0, 55, 95, 80}, {275, 0, 305, 125}};
  int far = 0, n = 0;
  for (size_t i = 0; i < w.v.cpu.size(); ++i) {
    if (w.v.cpu[i] == w.v.oracle[i]) continue;
    ++n;
    const int x = static_cast<int>(i % 1024), y = static_cast<int>(i / 1024);
    bool edge = false;
    for (const Box& b : edges) edge = edge || (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1);
    if (!edge) ++far;
  }
  EXPECT_EQ(far, 0) << gl_test::vram_differences(w.v.cpu, w.v.oracle);
  // Bounds the differences inside the boxes too, so a wrongly filled triangle cannot pass as edge
  // pixels.
  EXPECT_LT(n, 800) << gl_test::vram_differences(w.v.cpu, w.v.oracle);
  // Points the software renderer back at the session's VRAM, as it was bound to `oracle` for the
  // comparison.
  sw_renderer_init(w.v.cpu.data());
}

}  // namespace
