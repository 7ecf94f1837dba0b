// Context creation on a real driver (Mesa llvmpipe through SDL's offscreen
// driver): scales, the allocation retry, failing programs, the swap interval
// and scratch growth.
#include <gtest/gtest.h>

#include <cstring>

#include "gl_test_session.h"
#include "gl_vram_fixture.h"
#include "render_gl/gl_backend_slots.h"
#include "render_gl/gl_shaders.h"

namespace {

using gl_test::count_of;
using gl_test::ScopedEnv;
using gl_test::Session;

// The tests append the scale and feature text to this prefix, for example "2x, mask-bit
// stencil...", so one constant serves the full-surface and the windowed ready lines.
const char kReady[] = "trelvan: GL GPU pipeline ready (internal scale ";
// The dash is spelled as its three UTF-8 bytes. A hex escape takes in as many hex digits as follow
// it, so the space after \x94 is what ends the last one.
const char kPipelineFailed[] =
    "trelvan: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n";

TEST(GlContext, ScaleTwoMakesFullSurfaceAtTwo) {
  ScopedEnv max_dim("PSX_GL_MAX_DIM", nullptr);
  ScopedEnv budget("PSX_GL_VRAM_BUDGET_MB", nullptr);
  Session s;
  ASSERT_EQ(s.init(2), 1) << s.output();
  EXPECT_EQ(gl_renderer_live(), 1);
  EXPECT_EQ(g_gl.full_scale, 2);
  EXPECT_EQ(g_gl.scale, 2);
  EXPECT_EQ(g_gl.window_on, 0);
  // This is 0.5 / scale - 1/64 worked out for scale 2: 0.25 - 0.015625 = 0.234375. The
  // scale-change test further down checks the same formula for its other scales.
  EXPECT_FLOAT_EQ(g_gl.shift_full, 0.25f - 1.0f / 64.0f);
  EXPECT_NE(s.output().find("trelvan: OpenGL context created ("), std::string::npos);
  EXPECT_NE(s.output().find(std::string(kReady) +
                            "2x, mask-bit stencil, texture window, GPU copy/upload)\n"),
            std::string::npos)
      << s.output();
  // The surfaces have the sizes the scale asks for.
  GLint w = 0, h = 0;
  // glGetTexLevelParameteriv reads whatever texture is bound, so each surface has to be bound
  // before its size is asked for. At 2x the 1024 x 512 area becomes 2048 x 1024.
  glBindTexture(GL_TEXTURE_2D, g_gl.hr_tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  EXPECT_EQ(w, 2048);
  EXPECT_EQ(h, 1024);
  // The raw texture keeps the unscaled 1024 x 512 although the scale is 2.
  glBindTexture(GL_TEXTURE_2D, g_gl.raw_tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 512);
  EXPECT_EQ(g_gl.scratch_w, 2048);
  EXPECT_EQ(g_gl.scratch_h, 1024);
  // Zero is GL's name for "no program", so a nonzero entry shows that each slot was filled.
  for (GLuint p : g_gl.programs) EXPECT_NE(p, 0u);
}

// With the limit lowered to 2048 the full surface drops to 1x while the drawing scale stays at the
// requested 4. The window makes up the difference, and the two scales differ only in this mode
// here.
TEST(GlContext, LoweredMaximumTurnsTheWindowOn) {
  ScopedEnv max_dim("PSX_GL_MAX_DIM", "2048");
  ScopedEnv hires("PSX_GL_HIRES_WINDOW", nullptr);
  Session s;
  ASSERT_EQ(s.init(4), 1) << s.output();
  EXPECT_EQ(g_gl.max_dim, 2048);
  EXPECT_EQ(g_gl.full_scale, 1);
  EXPECT_EQ(g_gl.scale, 4);
  EXPECT_EQ(g_gl.window_on, 1);
  // The scale asked for is still the scale drawn at, so no clamp reason is expected even though
  // the full surface shrank.
  EXPECT_EQ(g_gl.clamp_reasons, 0);
  EXPECT_EQ(g_gl.win_scratch_w, 64);
  EXPECT_NE(s.output().find("keeping VRAM at 1x and the displayed area at 4x"), std::string::npos);
  EXPECT_NE(s.output().find(std::string(kReady) + "4x windowed, mask-bit stencil"),
            std::string::npos)
      << s.output();
}

TEST(GlContext, FailedSurfaceAllocationRetriesOneScaleLower) {
  ScopedEnv max_dim("PSX_GL_MAX_DIM", nullptr);
  ScopedEnv budget("PSX_GL_VRAM_BUDGET_MB", nullptr);
  // A global test hook that makes the surface allocation fail at exactly this scale. Zero turns it
  // off again.
  g_gl_fail_surface_at_scale = 4;
  Session s;
  const int ok = s.init(4);
  // Cleared before the first ASSERT, because a failing ASSERT leaves the test at once and would
  // hand the forced failure to whichever test runs next.
  g_gl_fail_surface_at_scale = 0;
  ASSERT_EQ(ok, 1) << s.output();
  // One message only: the attempt at 4x fails, and the one at 3x succeeds because the hook matches
  // 4 alone.
  EXPECT_EQ(count_of(s.output(), "failed to allocate"), 1);
  EXPECT_NE(s.output().find("trelvan: GL hr surface 4096x2048 (4x) failed to allocate; retrying "
                            "at 3x\n"),
            std::string::npos);
  EXPECT_EQ(g_gl.alloc_retries, 1);
  EXPECT_EQ(g_gl.full_scale, 3);
  EXPECT_EQ(g_gl.scale, 3);
  // At F 3 the copy scratch is 2048 wide and at most 2048 high.
  EXPECT_EQ(g_gl.scratch_w, 2048);
  // The full surface is 3072 x 1536 here. The width is held to 2048, while the height 512 * 3 =
  // 1536 lies under that bound and stays as it is.
  EXPECT_EQ(g_gl.scratch_h, 1536);
}

// A scale recorded while the game runs (the pause menu's Sharpness, the
// game's resolution switch) is drawn from the next frame on: the surfaces are
// made again at it between frames, the picture drawn so far is kept, and a
// scale asked twice before a frame is made once.
TEST(GlContext, ARecordedScaleIsAppliedBetweenFramesKeepingThePicture) {
  ScopedEnv max_dim("PSX_GL_MAX_DIM", nullptr);
  ScopedEnv budget("PSX_GL_VRAM_BUDGET_MB", nullptr);
  ScopedEnv hires("PSX_GL_HIRES_WINDOW", nullptr);
  // Asked before the session below exists, so there are no surfaces to make again and the answer
  // is 0.
  EXPECT_EQ(gl_renderer_apply_requested_scale(), 0) << "no pipeline";
  gl_test::VramSession v(1);
  ASSERT_TRUE(v.ok);
  gl_test::scene(v, 7);
  // The first and last points are opposite corners of the 1024 x 512 picture, so a resize that
  // loses an edge row or column shows up.
  const int points[][2] = {{0, 0}, {321, 200}, {1023, 511}};
  // Read once at scale 1, where picture and surface coordinates agree. Every later row is compared
  // with these same bytes, so damage from an earlier resize is not hidden by a fresh reference.
  u8 before[3][4], stencil = 0;
  for (int i = 0; i < 3; ++i) v.hr_pixel(points[i][0], points[i][1], before[i], &stencil);
  struct Row {
    int requested;
    int applied;  // what the next frame's call answers
    int scale;
  };
  // The rows run in order and each starts from the scale the previous one left: 1, 2, 2, 4, 3, 1.
  // Repeating the current scale answers 0, and the walk covers growing, shrinking and a factor
  // that is not a power of two.
  const Row rows[] = {{1, 0, 1}, {2, 1, 2}, {2, 0, 2}, {4, 1, 4}, {3, 1, 3}, {1, 1, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.requested);
    const int was = g_gl.scale;
    glb_set_scale(r.requested);
    EXPECT_EQ(g_gl.scale, was) << "only recorded until the frame";
    // The capture spans only the first apply call, so the text compared below is what that one
    // call printed.
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_apply_requested_scale(), r.applied);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_renderer_apply_requested_scale(), 0) << "made once";
    EXPECT_EQ(gl_renderer_live(), 1);
    EXPECT_EQ(g_gl.scale, r.scale);
    EXPECT_EQ(g_gl.full_scale, r.scale);
    if (r.applied) {
      EXPECT_EQ(said, "trelvan: GL internal scale " + std::to_string(was) + "x -> " + std::to_string(r.scale) +
                          "x\n");
    }
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, g_gl.hr_tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    EXPECT_EQ(w, 1024 * r.scale);
    EXPECT_EQ(h, 512 * r.scale);
    // For scale 4 this is 0.125 - 0.015625 = 0.109375. The shift has to follow the new scale along
    // with the surface sizes.
    EXPECT_FLOAT_EQ(g_gl.shift_full, 0.5f / float(r.scale) - 1.0f / 64.0f);
    gl_renderer_flush_cpu_uploads();
    for (int i = 0; i < 3; ++i) {
      u8 now[4];
      // Picks the top-left sample of the scaled block: point (321, 200) is read at (963, 600) when
      // the scale is 3. The stencil value is fetched because the helper returns it, but it is not
      // compared.
      v.hr_pixel(points[i][0] * r.scale, points[i][1] * r.scale, now, &stencil);
      EXPECT_EQ(std::memcmp(now, before[i], 4), 0) << "the picture at " << points[i][0] << "," << points[i][1];
    }
  }
}

TEST(GlContext, ProgramThatFailsToCompileFailsThePipeline) {
  // Enough errors that the driver's log runs past the printed 1024 bytes.
  std::string bad = "#version 330\nout vec4 frag;\nvoid main() {\n";
  for (int i = 0; i < 200; ++i) bad += "  frag = undefined_name_" + std::to_string(i) + ";\n";
  bad += "}\n";
  // The real vertex source is kept, so the broken fragment text is the only reason for the program
  // to fail.
  const GlProgramSource* pack = gl_program_source(kGlProgramPack);
  // The override holds a raw pointer into the string, so it must stay alive and unmodified until
  // init has compiled it.
  g_gl_program_override = {"broken", pack->vertex, bad.c_str(), 0};
  g_gl_program_override_id = kGlProgramPack;
  Session s;
  const int ok = s.init(1);
  // Taken out before any check can end the test, since the override is global and would break the
  // pipeline of later sessions.
  g_gl_program_override_id = -1;
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(gl_renderer_live(), 0);
  EXPECT_EQ(g_gl.context, nullptr);
  const std::string& out = s.output();
  const size_t log_at = out.find("trelvan: GL shader compile failed: ");
  const size_t fail_at = out.find(kPipelineFailed);
  // These two are ASSERTs because the offsets feed the arithmetic below, which would be
  // meaningless with npos.
  ASSERT_NE(log_at, std::string::npos) << out;
  ASSERT_NE(fail_at, std::string::npos) << out;
  EXPECT_LT(log_at, fail_at);
  // Measuring from just past the prefix to the start of the fallback line leaves the driver's log
  // and its newline, which is the length bounded below.
  const size_t log_start = log_at + std::strlen("trelvan: GL shader compile failed: ");
  // The log line holds at most 1024 bytes of the driver's log (plus "\n").
  EXPECT_LE(fail_at - log_start, 1024u + 1u);
  EXPECT_NE(out.find("undefined_name_0"), std::string::npos);
  EXPECT_EQ(out.find("GL GPU pipeline ready"), std::string::npos);
}

TEST(GlContext, SwapInterval) {
  Session s;
  // The session object exists but init has not run yet, so the getter gives -2, a value distinct
  // from the intervals 0, 1 and -1 used here.
  EXPECT_EQ(gl_renderer_get_swap_interval(), -2);  // no context yet
  gl_renderer_set_swap_interval(-1);
  EXPECT_EQ(g_gl.swap_interval, -1);  // remembered for the context to come
  ASSERT_EQ(s.init(1), 1) << s.output();
  // The offscreen driver refuses adaptive sync: 1 is applied and remembered.
  EXPECT_EQ(g_gl.swap_interval, 1);
  EXPECT_EQ(gl_renderer_get_swap_interval(), 1);
  gl_renderer_set_swap_interval(0);
  EXPECT_EQ(gl_renderer_get_swap_interval(), 0);
  // The interval was 0 just before, so reading 1 now shows that the fallback was applied again on
  // the live context and is not left over from init.
  gl_renderer_set_swap_interval(-1);
  EXPECT_EQ(g_gl.swap_interval, 1);
  EXPECT_EQ(gl_renderer_get_swap_interval(), 1);
  gl_renderer_shutdown();
  EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
  EXPECT_EQ(gl_renderer_live(), 0);
}

// Asks the driver for the real width, independent of any size tracked by the caller. It leaves the
// texture bound to GL_TEXTURE_2D.
GLint texture_width(GLuint tex) {
  GLint w = 0;
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  return w;
}

TEST(GlContext, ScratchGrowth) {
  ScopedEnv max_dim("PSX_GL_MAX_DIM", "4096");
  Session s;
  ASSERT_EQ(s.init(1), 1) << s.output();
  // The test's own texture, separate from the scratch textures of the session, so growing it does
  // not disturb the sizes the pipeline tracks. It is deleted at the end.
  GLuint tex = gl_make_texture(GL_RGBA8, 64, 32, GL_RGBA, GL_UNSIGNED_BYTE);
  struct Row {
    const char* what;
    int need_w, need_h;
    int result, w, h;  // size afterwards
    int messages;      // refusal lines printed by this call
  };
  // Texture, size and warning flag carry over from row to row. Each axis becomes the larger of the
  // held and the needed size: 64x32 with a need of 128x16 gives 128x32, then a need of 100x64
  // gives 128x64. 4096 equals the limit and passes, 4097 does not.
  const Row rows[] = {
      {"covered: nothing to do", 64, 32, 1, 64, 32, 0},
      {"covered by a larger side", 10, 10, 1, 64, 32, 0},
      {"grows the larger side per axis", 128, 16, 1, 128, 32, 0},
      {"never shrinks", 100, 64, 1, 128, 64, 0},
      {"last side accepted", 4096, 64, 1, 4096, 64, 0},
      {"first side refused, warned once", 4097, 64, 0, 4096, 64, 1},
      {"refused again, no second line", 64, 5000, 0, 4096, 64, 0},
  };
  // One flag is shared by all the calls, so the second refusal stays silent even though it exceeds
  // the limit on the other axis.
  int w = 64, h = 32, warned = 0;
  for (const Row& r : rows) {
    testing::internal::CaptureStdout();
    const int got = stage_tex_grow(tex, &w, &h, r.need_w, r.need_h, "copy/stencil scratch", &warned);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, r.result) << r.what;
    EXPECT_EQ(w, r.w) << r.what;
    EXPECT_EQ(h, r.h) << r.what;
    EXPECT_EQ(count_of(out, "refused (GPU limit 4096)"), r.messages) << r.what << ": " << out;
    // Compares the driver's width with the tracked one. For the refused rows this also shows that
    // the old storage was left in place.
    EXPECT_EQ(texture_width(tex), w) << r.what;
  }
  // The refusal line names the label, the wanted and the kept size.
  w = 64, h = 32, warned = 0;
  // The texture itself is still 4096 wide; only the tracked values were reset. That does no harm,
  // because 8192 is refused and the "kept at 64x32" text comes from the values passed in.
  testing::internal::CaptureStdout();
  stage_tex_grow(tex, &w, &h, 64, 8192, "high-resolution copy scratch", &warned);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "trelvan: GL high-resolution copy scratch 64x8192 refused (GPU limit 4096); kept at "
            "64x32\n");
  glDeleteTextures(1, &tex);
}

}  // namespace
