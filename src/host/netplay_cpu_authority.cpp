// The switch of a running session's video path to CPU authority for netplay:
// every peer must draw VRAM bit for bit alike, which only the software
// rasteriser guarantees, so it becomes authoritative and a GPU renderer may at
// most draw the same primitives again for the picture.
#include <algorithm>
#include <cstdio>

#include "debug/session_debug_hooks.h"
#include "frontend/present.h"
#include "gpu/gr_backend.h"
#include "gpu/gr_wide_book.h"
#include "gpu/sw_renderer.h"
#include "host/frontend_control.h"
#include "host/session_bringup.h"
#include "host/startup_settings.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_present_settings.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/vk_presenter.h"
#include "state/present_hooks.h"

namespace {

// The OpenGL renderer's internal scales.
constexpr int kDualRasterScaleMin = 1, kDualRasterScaleMax = 32;

}  // namespace

void psx_frontend_netplay_force_sw_gpu(void) {
  TrelvanV4::SessionState& ss = TrelvanV4::g_session;
  HostStartupSettings& st = g_startup_settings;
  sw_set_faithful_authority(1);
  // The GPU draws the picture again at the scale the player asked for.
  const int scale = std::clamp(ss.requested_scale, kDualRasterScaleMin, kDualRasterScaleMax);

  // Already switched: only the scales and the simulation mode are asserted
  // again, nothing is rebuilt or announced twice.
  if (ss.cpu_present && st.netplay_dual_raster && ss.gl_active && !ss.force_cpu_present &&
      gl_renderer_cpu_auth_dual() == 1) {
    gr_set_backend(GR_BACKEND_OPENGL);
    gl_renderer_set_cpu_auth_dual(1);
    gr_set_scale(scale);
    st.netplay_sw_sim = 1;
    return;
  }
  if (ss.cpu_present && ss.gl_active && ss.force_cpu_present) {
    gr_set_scale(1);
    st.netplay_sw_sim = 1;
    return;
  }
  if (ss.cpu_present && !ss.gl_active && !ss.vk_active && g_sdl_renderer && g_sdl_present_texture &&
      g_present_pixels) {
    gr_set_scale(1);
    st.netplay_sw_sim = 1;
    return;
  }

  // What the GPU drew so far exists only on the GPU: bring the CPU copy up to
  // date before the software rasteriser takes over from it.
  if (ss.gl_active && gr_backend() == GR_BACKEND_OPENGL && gl_renderer_cpu_auth_dual() == 0)
    gl_renderer_sync_cpu();
  if (ss.vk_active) {
    vk_renderer_sync_cpu();
    vk_renderer_shutdown();
    ss.vk_active = false;
    g_host_control.vulkan_presenter_active = 0;
    st.netplay_dual_raster = 0;
  }

  if (ss.gl_active) {
    gr_set_backend(GR_BACKEND_OPENGL);
    gl_renderer_set_cpu_auth_dual(1);
    gr_set_scale(scale);
    ss.force_cpu_present = false;
    st.netplay_dual_raster = 1;
    st.netplay_sw_sim = 1;
    // The surfaces restart from the now authoritative CPU copy.
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    gr_wide_invalidate();
    ss.cpu_present = true;
    latency_ring_set_backend("opengl");
    std::fprintf(stderr, "trelvan: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n",
                 scale);
  } else {
    ss.force_cpu_present = true;
    gl_renderer_set_cpu_auth_dual(0);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gr_set_scale(1);
    st.netplay_sw_sim = 1;
    st.netplay_dual_raster = 0;
    if (ensure_sw_sdl_present() != 0) {
      // The host frame retries the presenter on every frame.
      ss.cpu_present = false;
      std::fprintf(stderr,
                   "trelvan: netplay SW GPU forced but present path failed (expect black/empty window \u2014 will "
                   "retry)\n");
    } else {
      ss.cpu_present = true;
      latency_ring_set_backend("software");
      std::fprintf(stderr, "trelvan: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
    }
  }
  std::fflush(stderr);
}
