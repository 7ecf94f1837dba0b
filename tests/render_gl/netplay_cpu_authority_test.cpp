// The netplay switch to CPU authority on a real OpenGL 3.3 core context (SDL's
// offscreen driver over Mesa): dual raster over OpenGL after reading VRAM
// back, the software presenter without a context, and the early returns of a
// second call. The latency ring's presenter name and the Vulkan stubs are
// wrapped by the linker (--wrap) to see what the switch tells them.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/present.h"
#include "frontend/window.h"
#include "gl_vram_fixture.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "host/frontend_control.h"
#include "host/session_bringup.h"
#include "host/startup_settings.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_state.h"
#include "state/present_hooks.h"

namespace {

std::vector<std::string> g_calls;

}  // namespace

extern "C" {
void __wrap_latency_ring_set_backend(const char* name) { g_calls.push_back(std::string("backend ") + name); }
void __real_vk_renderer_sync_cpu(void);
void __real_vk_renderer_shutdown(void);
void __wrap_vk_renderer_sync_cpu(void) {
  g_calls.push_back("vk sync");
  __real_vk_renderer_sync_cpu();
}
void __wrap_vk_renderer_shutdown(void) {
  g_calls.push_back("vk shutdown");
  __real_vk_renderer_shutdown();
}
}

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using TrelvanV4::g_session;

const char kDualLine[] = "trelvan: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n";
const char kSoftwareLine[] = "trelvan: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n";
const char kFailedLine[] =
    "trelvan: netplay SW GPU forced but present path failed (expect black/empty window \u2014 will retry)\n";

std::string dual_line(int scale) {
  char text[128];
  std::snprintf(text, sizeof text, kDualLine, scale);
  return text;
}

void reset_state() {
  psx_present_teardown();
  if (sdl_window) SDL_DestroyWindow(sdl_window);
  sdl_window = nullptr;
  g_session = TrelvanV4::SessionState{};
  host_startup_settings_reset();
  g_host_control.vulkan_presenter_active = 0;
  CaptureStdout();  // the backend switch announces itself
  gr_set_backend(GR_BACKEND_SOFTWARE);
  GetCapturedStdout();
  gr_set_scale(1);
  gl_renderer_set_cpu_auth_dual(0);
  sw_set_faithful_authority(0);
  g_calls.clear();
}

// Runs the switch; returns what it wrote to standard error.
std::string force() {
  CaptureStdout();
  CaptureStderr();
  psx_frontend_netplay_force_sw_gpu();
  std::string err = GetCapturedStderr();
  GetCapturedStdout();
  return err;
}

class NetplayCpuAuthority : public ::testing::Test {
 protected:
  void SetUp() override { reset_state(); }
  void TearDown() override { reset_state(); }
};

// The OpenGL renderer was authoritative: what it drew reaches the CPU copy
// before the software rasteriser takes over, and OpenGL goes on presenting
// at the requested scale.
TEST_F(NetplayCpuAuthority, DualRasterOverOpenGlReadsVramBackFirst) {
  struct Case {
    int requested, scale;
  } cases[] = {{40, 32}, {33, 32}, {32, 32}, {4, 4}, {1, 1}, {0, 1}, {-3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "requested " << c.requested);
    reset_state();
    gl_test::VramSession v(1);
    ASSERT_TRUE(v.ok);
    g_session.gl_active = true;
    CaptureStdout();
    gr_set_backend(GR_BACKEND_OPENGL);
    GetCapturedStdout();
    ASSERT_EQ(gr_backend(), GR_BACKEND_OPENGL);
    gl_test::scene(v, 7);
    gl_renderer_sync_cpu();
    // Drawn by OpenGL only: the CPU copy does not have it yet.
    glb_fill_rect(500, 300, 16, 16, 0x7C00);
    ASSERT_NE(v.at(v.cpu, 505, 305), 0x7C00);
    g_session.requested_scale = c.requested;

    EXPECT_EQ(force(), dual_line(c.scale));
    EXPECT_EQ(g_calls, std::vector<std::string>({"backend opengl"}));
    EXPECT_EQ(v.at(v.cpu, 505, 305), 0x7C00) << "the CPU copy was read back before the restage";
    EXPECT_EQ(v.at(v.cpu, 515, 315), 0x7C00);
    EXPECT_EQ(g_gl.requested_scale, c.scale);
    EXPECT_EQ(gr_backend(), GR_BACKEND_OPENGL);
    EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
    EXPECT_EQ(sw_faithful_authority(), 1);
    EXPECT_TRUE(g_session.cpu_present);
    EXPECT_FALSE(g_session.force_cpu_present);
    EXPECT_EQ(g_startup_settings.netplay_dual_raster, 1);
    EXPECT_EQ(g_startup_settings.netplay_sw_sim, 1);
    EXPECT_EQ(netplay_gl_dual_quality(), 1);

    // A second call takes the early return: no second line, nothing rebuilt.
    g_calls.clear();
    EXPECT_EQ(force(), "");
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(g_gl.requested_scale, c.scale);
    EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
    EXPECT_TRUE(g_session.cpu_present);
    EXPECT_FALSE(g_session.force_cpu_present);
    EXPECT_EQ(g_startup_settings.netplay_dual_raster, 1);
    EXPECT_EQ(g_startup_settings.netplay_sw_sim, 1);
  }
}

// Already on the software presenter over OpenGL: the software side stays at
// scale 1 and nothing is announced.
TEST_F(NetplayCpuAuthority, SoftwarePresenterOverOpenGlOnlyAssertsScaleOne) {
  gl_test::VramSession v(2);
  ASSERT_TRUE(v.ok);
  g_session.gl_active = true;
  g_session.cpu_present = true;
  g_session.force_cpu_present = true;
  g_session.requested_scale = 4;
  EXPECT_EQ(force(), "");
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(gr_scale(), 1);
  EXPECT_EQ(g_startup_settings.netplay_sw_sim, 1);
  EXPECT_EQ(g_startup_settings.netplay_dual_raster, 0);
  EXPECT_EQ(netplay_gl_dual_quality(), 0);
}

TEST_F(NetplayCpuAuthority, DualQualityNeedsEveryCondition) {
  gl_test::VramSession v(1);
  ASSERT_TRUE(v.ok);
  struct Case {
    bool dual, gl, forced, auth;
    int quality;
  } cases[] = {
      {true, true, false, true, 1},  {false, true, false, true, 0}, {true, false, false, true, 0},
      {true, true, true, true, 0},   {true, true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dual << c.gl << c.forced << c.auth);
    g_startup_settings.netplay_dual_raster = c.dual;
    g_session.gl_active = c.gl;
    g_session.force_cpu_present = c.forced;
    gl_renderer_set_cpu_auth_dual(c.auth);
    EXPECT_EQ(netplay_gl_dual_quality(), c.quality);
  }
}

// Without a GPU context the software presenter shows the CPU picture; a
// second call finds it complete and only asserts the mode.
TEST_F(NetplayCpuAuthority, SoftwarePresenterWithoutAContext) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  g_session.requested_scale = 3;
  g_startup_settings.netplay_dual_raster = 1;

  // No window yet: the presenter cannot be built and the mode says so.
  EXPECT_EQ(force(), kFailedLine);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(g_session.force_cpu_present);
  EXPECT_FALSE(g_session.cpu_present);
  EXPECT_EQ(g_startup_settings.netplay_sw_sim, 1);
  EXPECT_EQ(g_startup_settings.netplay_dual_raster, 0);
  EXPECT_EQ(gr_backend(), GR_BACKEND_SOFTWARE);
  EXPECT_EQ(gr_scale(), 1);

  // With a window the next call builds it.
  sdl_window = SDL_CreateWindow("netplay", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
  ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
  EXPECT_EQ(force(), kSoftwareLine);
  EXPECT_EQ(g_calls, std::vector<std::string>({"backend software"}));
  EXPECT_TRUE(g_session.cpu_present);
  EXPECT_TRUE(g_session.force_cpu_present);
  ASSERT_NE(g_sdl_renderer, nullptr);
  ASSERT_NE(g_sdl_present_texture, nullptr);
  ASSERT_NE(g_present_pixels, nullptr);
  EXPECT_EQ(gl_renderer_cpu_auth_dual(), 0);
  EXPECT_EQ(sw_faithful_authority(), 1);
  EXPECT_EQ(netplay_gl_dual_quality(), 0);

  SDL_Renderer* renderer = g_sdl_renderer;
  g_calls.clear();
  EXPECT_EQ(force(), "");
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(g_sdl_renderer, renderer);
  EXPECT_TRUE(g_session.cpu_present);

  reset_state();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A Vulkan presenter hands VRAM back and is shut down before the software
// presenter takes over.
TEST_F(NetplayCpuAuthority, VulkanPresenterIsShutDownFirst) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  sdl_window = SDL_CreateWindow("netplay", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
  ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
  g_session.vk_active = true;
  g_host_control.vulkan_presenter_active = 1;
  g_startup_settings.netplay_dual_raster = 1;
  EXPECT_EQ(force(), kSoftwareLine);
  EXPECT_EQ(g_calls, std::vector<std::string>({"vk sync", "vk shutdown", "backend software"}));
  EXPECT_FALSE(g_session.vk_active);
  EXPECT_EQ(g_host_control.vulkan_presenter_active, 0);
  EXPECT_EQ(g_startup_settings.netplay_dual_raster, 0);
  EXPECT_TRUE(g_session.cpu_present);
  reset_state();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
