// Widescreen primitive transforms on the live OpenGL renderer: an oversize
// native-wide triangle whose vertex words carry precise positions (seeded
// through the GTE's shadows) is drawn into the wide surface; one whose
// shadow disagrees with its word's y is rejected.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/guest_memory_fixture.h"
#include "core/memory.h"
#include "frontend/frontend_hooks.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "gl_test_session.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_diagnostics.h"
#include "gpu/gr_backend.h"
#include "render_gl/gl_coherence.h"

namespace {

// Sends one flat triangle packet twice, changing just the precise y stored for its last vertex.
// seed() ties a position to the RAM address of a vertex word, and gpu_set_gp0_source gives the
// packet's address while the words are sent, so both must refer to the same place. Each pass then
// reads back one margin pixel: black after the mismatch, red after the match.
constexpr u32 kNode = 0x30000;

// Packs each coordinate as 11-bit two's complement, y starting at bit 16: vtx(-1024, 10) is
// 0x000A0400.
u32 vtx(int x, int y) { return (static_cast<u32>(x) & 0x7FF) | (static_cast<u32>(y) & 0x7FF) << 16; }
void put(u32 phys, u32 value) { std::memcpy(memory_get_ram_ptr() + phys, &value, 4); }

// Positions go in as 16.16 fixed point, so 40.5 becomes 2654208. Index i counts packet words with
// the command at 0, which puts vertex 1 at 0x30008.
void seed(int i, u32 word, double x, double y) {
  pgxp_gte_push_sxy(static_cast<s32>(x * 65536.0), static_cast<s32>(y * 65536.0), 100, word);
  pgxp_store_gte_reg((kNode + 4 + 4 * static_cast<u32>(i)) & 0x1FFFFC, 14);
}

TEST(GlWsTransforms, OversizeTriangleRecoveredIntoTheWideSurface) {
  boot_guest_memory(false);
  std::memset(memory_get_ram_ptr(), 0, g_psx_ram_size);
  gl_test::Session s;
  ASSERT_EQ(s.init(1), 1) << s.output();
  gr_set_backend(GR_BACKEND_OPENGL);
  gpu_init();
  gl_restage_whole_vram();
  s_frame_count = 9000;
  for (u32 c : {0x08000001u, 0x06C60260u, 0x07040010u, 0x05000000u, 0x03000000u}) gpu_write_gp1(c);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_full_2d(1);
  for (u32 w : {0xE3000000u, 0xE4000000u | 319u | 239u << 10, 0xE5000000u}) gpu_write_gp0(w);
  const int O = ws_nw_configured_offset();
  ASSERT_EQ(O, 53);
  psx_mod_set_native_wide_projection_correction(1);
  pgxp_set_enabled(1);

  // The top edge spans 1224 pixels, over the 1023 a PlayStation GPU accepts, so a plain draw would
  // drop the triangle.
  const std::vector<u32> tri = {0x200000F8, vtx(-1024, 10), vtx(200, 10), vtx(0, 40)};
  put(kNode, 4u << 24 | 0xFFFFFF);
  for (size_t i = 0; i < tri.size(); i++) put(kNode + 4 + 4 * static_cast<u32>(i), tri[i]);

  struct Row { const char* what; double y2; bool drawn; };
  for (const Row& r : {Row{"y of another row", 41.0, false}, Row{"matching positions", 40.5, true}}) {
    gr_wide_clear_margins(0, 0, 240, 0, 3);
    pgxp_invalidate_all();
    // -1300 is below the 11-bit minimum, so the word holds -1024 while the shadow keeps the
    // precise x.
    seed(1, tri[1], -1300.0, 10.0);
    seed(2, tri[2], 200.0, 10.0);
    seed(3, tri[3], 0.0, r.y2);
    gpu_set_gp0_source(kNode + 4);
    for (u32 w : tri) gpu_write_gp0(w);
    gpu_set_gp0_source(0xFFFFFFFFu);
    gl_renderer_sync_cpu();
    std::vector<u32> px(2048 * 512);
    int w = 0, h = 0;
    ASSERT_GT(gr_wide_dump_full(px.data(), static_cast<int>(px.size()), &w, &h, 0), 0) << r.what;
    ASSERT_EQ(w, 320 + 2 * O);
    // (-20, 20) lies in the left margin inside the triangle.
    EXPECT_EQ(px[static_cast<size_t>(20 * w + O - 20)] & 0xFFFFFF, r.drawn ? 0xF80000u : 0u) << r.what;
  }
  psx_mod_set_native_wide_projection_correction(0);
  pgxp_set_enabled(0);
  g_ws = ws_model_initial();
  gr_set_backend(GR_BACKEND_SOFTWARE);
  s_frame_count = 0;
}

}  // namespace
