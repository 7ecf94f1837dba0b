// A new game session starts render passes from scratch: what the previous
// session's mods allowed and chose, and what its passes counted, is gone.
// The pass flip is read back from a real pass on the OpenGL renderer.
#include <gtest/gtest.h>

#include "core/bus.h"
#include "geometry/render_pass_netplay.h"
#include "geometry/render_pass_session.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_render_pass.h"
#include "render_gl/gl_stereo.h"
#include "render_gl/gl_vram_fixture.h"

namespace {

// The flip flag of the pass generation a fresh pass builds.
int pass_flip_shown() {
  gl_test::blend_ready(64, 32);
  if (gl_renderer_pass_begin(8, 8, 64, 32, 1, 1, 0) != 1) return -1;
  gl_renderer_pass_end(0, 0);
  int flip_shown = -1;
  if (pass_gen_back_pending(&flip_shown, nullptr) != 1) return -1;
  return flip_shown;
}

u32 stereo_presentation() {
  GlStereoDiag d{};
  gl_renderer_stereo_diag(&d);
  return d.presentation;
}

TEST(RenderPassSession, ResetForgetsThePreviousSession) {
  gl_test::VramSession v(1);
  ASSERT_TRUE(v.ok);
  psx_mod_set_render_pass_netplay(1);
  g_render_pass_dropped_writes[0] = 3;
  g_render_pass_dropped_writes[PSX_RENDER_PASS_DROP_REASONS - 1] = 7;
  ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
  gl_renderer_pass_set_flip_shown(1);
  ASSERT_EQ(pass_flip_shown(), 1);
  ASSERT_EQ(stereo_presentation(), 1u);

  render_pass_reset_session();
  EXPECT_EQ(render_pass_netplay_enabled(), 0);
  for (u32 i = 0; i < PSX_RENDER_PASS_DROP_REASONS; ++i) EXPECT_EQ(g_render_pass_dropped_writes[i], 0u) << i;
  EXPECT_EQ(stereo_presentation(), 0u);
  EXPECT_EQ(pass_flip_shown(), 0);
  g_gl_blend = GlFrameBlend{};
  pass_gen_invalidate_both();
}

}  // namespace
