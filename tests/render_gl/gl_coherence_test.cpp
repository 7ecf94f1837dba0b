// The three copies of VRAM kept coherent on a real driver: uploads, fills,
// copies, mask bits, the movie band and the debug reads. The software
// rasteriser drawing a second VRAM is the oracle.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "gl_vram_fixture.h"
#include "gpu/gpu_core.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_vram_ops.h"

namespace {

using gl_test::VramSession;
using gl_test::vram_differences;

// Coherence records of one kind appended since `from`.
std::vector<GlCohRecord> records_since(u64 from, int kind) {
  std::vector<GlCohRecord> out;
  for (u64 i = from; i < gl_renderer_coh_total(); ++i) {
    GlCohRecord r{};
    if (gl_renderer_coh_get(i, &r) && r.kind == kind) out.push_back(r);
  }
  return out;
}

class GlUploads : public testing::TestWithParam<int> {};

TEST_P(GlUploads, EveryWordRoundTripsThroughBothSurfaces) {
  VramSession v(GetParam());
  ASSERT_TRUE(v.ok);
  for (u32 wd = 0; wd < 65536; ++wd) v.at(v.cpu, wd & 255, wd >> 8) = static_cast<u16>(wd);
  up_add_transfer(0, 0, 256, 256);
  gl_renderer_flush_cpu_uploads();
  const std::vector<u16> raw = v.raw();  // straight from the upload
  std::vector<u16> peeked(256 * 256, 0);
  ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 256, 256, peeked.data()), 1);  // packed from the hr surface
  int wrong = 0;
  for (u32 wd = 0; wd < 65536; ++wd) {
    const u16 direct = raw[(wd >> 8) * 1024 + (wd & 255)];
    if ((direct != wd || peeked[wd] != wd) && wrong++ < 8) {
      ADD_FAILURE() << "word " << wd << " raw " << direct << " packed " << peeked[wd];
    }
  }
  EXPECT_EQ(wrong, 0);
  // Mask bit in alpha and stencil; channels as c << 3, no low-bit replication.
  struct Row {
    u16 word;
    u8 rgba[4];
    u8 stencil;
  };
  const int s = g_gl.full_scale;
  for (const Row& r : {Row{0x8000, {0, 0, 0, 255}, 1}, Row{0x7FFF, {0xF8, 0xF8, 0xF8, 0}, 0}}) {
    v.at(v.cpu, 300, 300) = r.word;
    up_add(300, 300, 300, 300);
    flush_cpu_upload();
    for (int k = 0; k < s; ++k) {
      u8 rgba[4], st = 9;
      v.hr_pixel(300 * s + k, 300 * s + (s - 1 - k), rgba, &st);
      EXPECT_EQ(std::memcmp(rgba, r.rgba, 4), 0) << r.word;
      EXPECT_EQ(st, r.stencil) << r.word;
    }
  }
  EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1, 1, nullptr), 0);  // a null destination is refused
  // Rectangles at the VRAM edges: the last corner inside is read, the first
  // beyond it refused, and a far-out corner never wraps back inside.
  struct Edge {
    int x, y, w, h, result;
  };
  const Edge edges[] = {
      {1023, 511, 1, 1, 1},  {1016, 504, 8, 8, 1},        {1017, 504, 8, 8, 0},
      {1016, 505, 8, 8, 0},  {INT_MAX - 7, 0, 8, 1, 0},   {0, INT_MAX - 7, 1, 8, 0},
      {INT_MAX, INT_MAX, 1, 1, 0}, {-1, 0, 1, 1, 0},      {0, 0, 0, 1, 0},
  };
  u16 sink[64] = {};
  for (const Edge& e : edges) {
    EXPECT_EQ(gl_renderer_fbo_peek(e.x, e.y, e.w, e.h, sink), e.result) << e.x << "," << e.y << " " << e.w << "x" << e.h;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, GlUploads, testing::Values(1, 2));

TEST(GlUploadQueue, MergesSplitsAndFlushesWhenFull) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  gl_renderer_flush_cpu_uploads();
  ASSERT_EQ(g_gl.upload_count, 0);
  up_add_transfer(1020, 510, 16, 16);
  const GlUploadEntry pieces[4] = {{1020, 510, 1023, 511, 1}, {0, 510, 11, 511, 1},
                                   {1020, 0, 1023, 13, 1},   {0, 0, 11, 13, 1}};
  ASSERT_EQ(g_gl.upload_count, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::memcmp(&g_gl.uploads[i], &pieces[i], sizeof(GlUploadEntry)), 0) << "piece " << i;
  }
  gl_upload_queue_clear();
  up_add(5, 5, 5, 5);
  up_add(6, 5, 6, 5);  // touches on the same row: widened
  up_add(5, 5, 5, 5);  // contained: nothing
  ASSERT_EQ(g_gl.upload_count, 1);
  EXPECT_EQ(g_gl.uploads[0].x0, 5);
  EXPECT_EQ(g_gl.uploads[0].x1, 6);
  up_add(5, 6, 6, 6);  // same columns, next row: widened down
  EXPECT_EQ(g_gl.upload_count, 1);
  EXPECT_EQ(g_gl.uploads[0].y1, 6);
  up_add(3, 3, 1500, 600);  // contains the entry, clipped to VRAM
  ASSERT_EQ(g_gl.upload_count, 1);
  EXPECT_EQ(g_gl.uploads[0].x1, 1023);
  EXPECT_EQ(g_gl.uploads[0].y1, 511);
  up_add(9, 9, 8, 9);  // empty
  EXPECT_EQ(g_gl.upload_count, 1);
  gl_upload_queue_clear();
  for (int i = 0; i < 16; ++i) up_add(i * 10, 100, i * 10 + 1, 100);  // 16 disjoint: kept
  EXPECT_EQ(g_gl.upload_count, 16);
  const u64 before = gl_renderer_coh_total();
  up_add(500, 500, 501, 500);  // the 17th flushes first
  EXPECT_EQ(g_gl.upload_count, 1);
  EXPECT_EQ(records_since(before, kGlCohFlush).size(), 16u);
  // Without a live pipeline a full queue collapses into one bounding box.
  g_gl.live = 0;
  gl_upload_queue_clear();
  for (int i = 0; i < 16; ++i) up_add(i * 10, 100, i * 10 + 1, 100);
  up_add(500, 200, 501, 200);
  EXPECT_EQ(g_gl.upload_count, 1);
  EXPECT_EQ(g_gl.uploads[0].x0, 0);
  EXPECT_EQ(g_gl.uploads[0].y0, 100);
  EXPECT_EQ(g_gl.uploads[0].x1, 501);
  EXPECT_EQ(g_gl.uploads[0].y1, 200);
  g_gl.live = 1;
}

TEST(GlFill, WrapsIntoFourSegmentsAndSyncRewritesOnlyItsBox) {
  VramSession v(2);
  ASSERT_TRUE(v.ok);
  for (size_t i = 0; i < v.cpu.size(); ++i) v.cpu[i] = v.oracle[i] = static_cast<u16>(i * 2654435761u >> 16);
  up_add(0, 0, 1023, 511);
  gl_renderer_flush_cpu_uploads();
  gl_renderer_sync_cpu();
  std::memset(g_gl.dirty_tiles, 0, sizeof(g_gl.dirty_tiles));
  const u64 before = gl_renderer_coh_total();
  glb_fill_rect(1016, 508, 16, 16, 0x83E0);  // bit 15 of a fill colour is ignored
  const std::vector<GlCohRecord> fills = records_since(before, kGlCohFill);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].x0, 1016);
  EXPECT_EQ(fills[0].y0, 508);
  EXPECT_EQ(fills[0].x1, 1031);
  EXPECT_EQ(fills[0].y1, 523);
  EXPECT_EQ(g_gl.cpu_stale, 1);
  // Tiles of all four segments: columns 63 and 0, rows 31 and 0.
  EXPECT_EQ(g_gl.dirty_tiles[31], (1ull << 63) | 1ull);
  EXPECT_EQ(g_gl.dirty_tiles[0], (1ull << 63) | 1ull);
  EXPECT_EQ(g_gl.dirty_tiles[15], 0ull);
  u8 rgba[4], st = 9;
  v.hr_pixel(2 * 2, 2 * 2, rgba, &st);  // in the corner segment
  EXPECT_EQ(rgba[3], 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(rgba[1], 31 << 3);  // stored like uploads and primitives: value << 3
  gl_renderer_sync_cpu();
  EXPECT_EQ(g_gl.cpu_stale, 0);
  // A fill never sets the mask bit: the oracle gets the colour without it.
  v.on_oracle([] { sw_fill_rect(1016, 508, 16, 16, 0x03E0); });
  EXPECT_EQ(vram_differences(v.cpu, v.oracle), "");

  // The readback covers only the box GL drew: a CPU-only pattern elsewhere,
  // which GL never saw, survives it.
  for (int x = 100; x < 140; ++x) v.at(v.cpu, x, 200) = v.at(v.oracle, x, 200) = 0x1234;
  glb_fill_rect(500, 300, 16, 16, 0x7C00);
  gl_renderer_sync_cpu();
  v.on_oracle([] { sw_fill_rect(500, 300, 16, 16, 0x7C00); });
  EXPECT_EQ(vram_differences(v.cpu, v.oracle), "");
}

class GlCopy : public testing::TestWithParam<int> {};

TEST_P(GlCopy, WrapsAndHonoursMaskBitsLikeSoftware) {
  VramSession v(GetParam());
  ASSERT_TRUE(v.ok);
  for (size_t i = 0; i < v.cpu.size(); ++i) {
    // Every fourth word carries bit 15, so both stencil passes have work.
    v.cpu[i] = v.oracle[i] = static_cast<u16>((i * 40503u) & 0x7FFF) | ((i % 4 == 0) ? 0x8000 : 0);
  }
  up_add(0, 0, 1023, 511);
  gl_renderer_flush_cpu_uploads();
  struct Row {
    int sx, sy, dx, dy, w, h, set, check;
  };
  const Row rows[] = {
      {1000, 0, 200, 300, 100, 20, 0, 0},   // source wraps at the right edge
      {10, 10, 1000, 500, 100, 40, 0, 0},   // destination wraps right and bottom
      {50, 60, 200, 60, 64, 32, 0, 1},      // check keeps bit-15 destinations
      {300, 300, 310, 300, 40, 40, 1, 0},   // set forces bit 15; overlapping in a row
      {600, 100, 640, 120, 48, 16, 1, 1},   // both
  };
  for (const Row& r : rows) {
    glb_set_mask_bits(r.set, r.check);
    glb_copy_rect(r.sx, r.sy, r.dx, r.dy, r.w, r.h);
  }
  glb_set_mask_bits(0, 0);
  gl_renderer_sync_cpu();
  v.on_oracle([&] {
    for (const Row& r : rows) {
      sw_set_mask_bits(r.set, r.check);
      sw_copy_rect(r.sx, r.sy, r.dx, r.dy, r.w, r.h);
    }
    sw_set_mask_bits(0, 0);
  });
  EXPECT_EQ(vram_differences(v.cpu, v.oracle), "");
}

INSTANTIATE_TEST_SUITE_P(Scales, GlCopy, testing::Values(1, 2));

class GlStencilRebuild : public testing::TestWithParam<int> {};

TEST_P(GlStencilRebuild, StencilFollowsAlphaAfterAClear) {
  const int s = GetParam();
  VramSession v(s);
  ASSERT_TRUE(v.ok);
  for (int y = 0; y < 16; ++y) {
    for (int x = 500; x < 530; ++x) v.at(v.cpu, x, y) = ((x + y) % 3 == 0) ? 0x8001 : 0x0001;
  }
  up_add(500, 0, 529, 15);
  gl_renderer_flush_cpu_uploads();
  // Lose the stencil, as textured drawing without mask set does.
  gl_bind_hr_target();
  glClearStencil(0);
  glStencilMask(0xFF);
  glClear(GL_STENCIL_BUFFER_BIT);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  g_gl.stencil_valid = 0;
  g_gl.stencil_dirty = GlRect{1, 500, 0, 529, 15};  // at 4x crosses the 2048-pixel tile edge
  glb_set_mask_bits(0, 1);
  EXPECT_EQ(g_gl.stencil_valid, 1);
  EXPECT_EQ(g_gl.stencil_dirty.valid, 0);
  for (int y = 0; y < 16; y += 5) {
    for (int x = 500; x < 530; ++x) {
      u8 rgba[4], st = 9;
      v.hr_pixel(x * s + s - 1, y * s, rgba, &st);
      EXPECT_EQ(st, ((x + y) % 3 == 0) ? 1 : 0) << x << "," << y;
    }
  }
  glb_set_mask_bits(0, 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlStencilRebuild, testing::Values(1, 4));

// Small boxes are read back from the high-resolution surface and packed on
// the CPU, large ones through the pack program: both give the same words,
// also for colours whose low bits a blend left behind.
class GlReadback : public testing::TestWithParam<int> {};

TEST_P(GlReadback, SmallAndLargeBoxesPackAlike) {
  VramSession v(GetParam());
  ASSERT_TRUE(v.ok);
  for (size_t i = 0; i < v.cpu.size(); ++i) v.cpu[i] = static_cast<u16>(i * 2654435761u >> 13);
  up_add_transfer(0, 0, 1024, 512);
  gl_renderer_flush_cpu_uploads();
  const int f = g_gl.full_scale;
  struct Box {
    int x, y, w, h;
  } boxes[] = {{1004, 502, 20, 10}, {0, 0, 128 / f, 128 / f}, {300, 200, 128 / f + 1, 128 / f}, {100, 100, 200, 150}};
  for (const Box& b : boxes) {
    // Bytes with low bits set and alpha on both sides of one half.
    gl_bind_hr_target();
    glEnable(GL_SCISSOR_TEST);
    glScissor(b.x * f, b.y * f, b.w * f, b.h * f);
    glClearColor(130 / 255.0f, 77 / 255.0f, 230 / 255.0f, 153 / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(b.x * f, b.y * f, f, b.h * f);  // the first column: alpha below one half
    glClearColor(252 / 255.0f, 3 / 255.0f, 66 / 255.0f, 127 / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    gl_restore_common_state();
    const GlRect r{1, b.x, b.y, b.x + b.w - 1, b.y + b.h - 1};
    g_gl.pack_rect = r;
    g_gl.stale_rect = r;
    g_gl.cpu_stale = 1;
    ensure_cpu();
    std::vector<u16> packed(static_cast<size_t>(b.w) * b.h);
    ASSERT_EQ(gl_renderer_fbo_peek(b.x, b.y, b.w, b.h, packed.data()), 1);
    int wrong = 0;
    for (int y = 0; y < b.h; ++y) {
      for (int x = 0; x < b.w; ++x) {
        const u16 want = packed[static_cast<size_t>(y) * b.w + x], got = v.at(v.cpu, b.x + x, b.y + y);
        if (got != want && wrong++ < 4) ADD_FAILURE() << b.w << "x" << b.h << " at " << x << "," << y << ": " << got << " vs " << want;
      }
    }
    EXPECT_EQ(v.at(v.cpu, b.x + 1, b.y), 0x8000 | (130 >> 3) | ((77 >> 3) << 5) | ((230 >> 3) << 10)) << b.w;
    EXPECT_EQ(v.at(v.cpu, b.x, b.y), (252 >> 3) | ((3 >> 3) << 5) | ((66 >> 3) << 10)) << b.w;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, GlReadback, testing::Values(1, 2, 4));

TEST(GlMovieBand, TransfersOntoThe24BitDisplayWidenTheBand) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  gpu_init();
  sw_renderer_init(v.cpu.data());  // the GPU reset bound its own VRAM
  gpu_write_gp1(0x08000011);  // 320 wide, 24-bit
  gpu_write_gp1(0x05000000);  // display at (0, 0)
  gpu_write_gp1(0x07000000 | 16 | 256 << 10);  // 240 lines
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  ASSERT_EQ(info.width, 320);
  ASSERT_EQ(info.height, 240);
  // GL drew something in the band before the movie began.
  glb_fill_rect(0, 0, 64, 64, 0x7FFF);
  gl_renderer_flush_cpu_uploads();
  std::vector<u16> frame(320 * 240, 0x4321);
  glb_vram_transfer_in(0, 0, 320, 240, frame.data());
  EXPECT_EQ(g_gl.depth24, 1);
  EXPECT_EQ(g_gl.upload_count, 0);
  ASSERT_EQ(g_gl.band.valid, 1);
  EXPECT_EQ(g_gl.band.x1, 479);
  EXPECT_EQ(g_gl.band.y1, 239);
  glb_vram_transfer_in(0, 256, 320, 240, frame.data());  // elsewhere: queued
  EXPECT_EQ(g_gl.upload_count, 1);
  EXPECT_EQ(v.at(v.cpu, 5, 5), 0x4321);  // the CPU copy always takes the data
  gl_renderer_sync_cpu();
  EXPECT_EQ(v.at(v.cpu, 5, 5), 0x4321);  // authoritative while 24-bit: nothing read back
  // Leaving 24-bit mode blacks the band out in all three copies.
  gpu_write_gp1(0x08000001);
  depth24_upload_policy();
  EXPECT_EQ(g_gl.depth24, 0);
  EXPECT_EQ(g_gl.band.valid, 0);
  gl_renderer_sync_cpu();
  const std::vector<u16> raw = v.raw();
  for (int y = 0; y < 240; y += 7) {
    for (int x = 0; x < 480; x += 13) {
      ASSERT_EQ(v.at(v.cpu, x, y), 0) << x << "," << y;
      ASSERT_EQ(raw[y * 1024 + x], 0) << x << "," << y;
      u8 rgba[4], st = 9;
      v.hr_pixel(x, y, rgba, &st);
      ASSERT_EQ(rgba[0] | rgba[1] | rgba[2] | rgba[3] | st, 0) << x << "," << y;
    }
  }
  EXPECT_EQ(v.at(v.cpu, 5, 300), 0x4321);
  // Dual-raster: a sync reads nothing and forgets the stale state.
  glb_fill_rect(600, 0, 8, 8, 0x001F);
  EXPECT_EQ(g_gl.cpu_stale, 1);
  gl_renderer_set_cpu_auth_dual(1);
  EXPECT_EQ(g_gl.cpu_stale, 0);
  g_gl.cpu_stale = 1;
  const u64 before = gl_renderer_coh_total();
  gl_renderer_sync_cpu();
  EXPECT_EQ(g_gl.cpu_stale, 0);
  EXPECT_TRUE(records_since(before, kGlCohEnsure).empty());
  EXPECT_EQ(v.at(v.cpu, 600, 0), 0);
  gl_renderer_set_cpu_auth_dual(0);
}

TEST(GlReads, DisplayReadDiffAndRefusals) {
  VramSession v(2);
  ASSERT_TRUE(v.ok);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) v.at(v.cpu, 10 + x, 20 + y) = static_cast<u16>(x | y << 5 | (x + y) << 10);
  }
  up_add_transfer(10, 20, 4, 4);
  std::vector<u32> px(8 * 8, 0);
  int w = 0, h = 0;
  ASSERT_EQ(gl_read_display_argb(10, 20, 4, 4, px.data(), 8 * 4, 64, &w, &h), 64);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const u16 wd = v.at(v.cpu, 10 + x / 2, 20 + y / 2);
      const u32 want = 0xFF000000u | (wd & 31) << 3 << 16 | ((wd >> 5) & 31) << 3 << 8 |
                       ((wd >> 10) & 31) << 3;
      EXPECT_EQ(px[y * 8 + x], want) << x << "," << y;
    }
  }
  std::vector<u32> big(64 * 64);
  struct Refusal {
    const char* what;
    int x, y, w, h, stride;
    s64 capacity;
  };
  const Refusal refusals[] = {
      {"stride 4wS + 2", 10, 20, 4, 4, 4 * 4 * 2 + 2, 4096},
      {"stride below 4wS", 10, 20, 4, 4, 4 * 4 * 2 - 4, 4096},
      {"capacity one short", 10, 20, 4, 4, 32, 63},
      {"past the right edge", 1021, 0, 4, 1, 64, 4096},
      {"past the bottom", 0, 509, 1, 4, 64, 4096},
      {"negative x", -1, 0, 2, 2, 64, 4096},
      {"empty", 0, 0, 0, 4, 64, 4096},
      {"corner wrapping past x", INT_MAX - 3, 0, 4, 1, 64, 4096},
      {"corner wrapping past y", 0, INT_MAX - 3, 1, 4, 64, 4096},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(gl_read_display_argb(r.x, r.y, r.w, r.h, big.data(), r.stride, r.capacity, nullptr,
                                   nullptr),
              0)
        << r.what;
  }
  EXPECT_EQ(gl_read_display_argb(1020, 508, 4, 4, big.data(), 32, 64, nullptr, nullptr), 64);  // last fitting
  // A width whose row size wraps to a small number is no fitting stride.
  EXPECT_EQ(gl_renderer_capture_display_hires(big.data(), 64, 0, 0, 0x40000000, 1), 0);
  EXPECT_EQ(gl_renderer_capture_display_hires(big.data(), 64, 0, 0, 0x20000000, 1), 0);

  u32 count = 99;
  s32 box[4] = {};
  s32 pos[16] = {};
  u16 vals[16] = {};
  EXPECT_EQ(gl_renderer_vram_diff(&count, box, pos, vals), 1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(box[0], 1024);
  EXPECT_EQ(box[1], 512);
  EXPECT_EQ(box[2], -1);
  EXPECT_EQ(box[3], -1);
  for (int i = 0; i < 1000; ++i) v.cpu[100000 + i] ^= 0x0421;  // CPU-only change
  EXPECT_EQ(gl_renderer_vram_diff(&count, box, pos, vals), 3);  // 1st and 978th sampled
  EXPECT_EQ(count, 1000u);
  EXPECT_EQ(pos[0], 100000 % 1024);
  EXPECT_EQ(pos[1], 100000 / 1024);
  EXPECT_EQ(pos[2], (100000 + 977) % 1024);
  EXPECT_EQ(vals[1], v.cpu[100000]);
  EXPECT_EQ(vals[0], v.cpu[100000] ^ 0x0421);
}

}  // namespace

namespace {

TEST(GlRestage, AStateLoadReuploadsTheWholeCpuCopy) {
  VramSession v(2);
  ASSERT_TRUE(v.ok);
  gl_renderer_flush_cpu_uploads();
  for (size_t i = 0; i < v.cpu.size(); ++i) v.cpu[i] = static_cast<u16>(i * 7919u);  // the loaded state
  gl_renderer_restage_vram_after_savestate();
  EXPECT_EQ(g_gl.upload_count, 0);
  EXPECT_EQ(vram_differences(v.raw(), v.cpu), "");
  u32 count = 99;
  EXPECT_EQ(gl_renderer_vram_diff(&count, nullptr, nullptr, nullptr), 1);  // packed from the hr surface
  EXPECT_EQ(count, 0u);
}

}  // namespace
