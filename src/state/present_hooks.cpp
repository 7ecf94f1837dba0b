#include "state/present_hooks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "frontend/frame_pacing.h"
#include "frontend/present.h"
#include "frontend/sdl_video.h"
#include "frontend/window.h"
#include "host/display_aspect.h"
#include "host/startup_settings.h"

int ensure_sw_sdl_present(void) {
  if (!sdl_window) return -1;
  const HostStartupSettings& st = g_startup_settings;
  const bool cpu_modes = st.netplay_sw_sim || st.netplay_dual_raster;
  const int scale = cpu_modes ? 1 : std::max(1, st.internal_scale);
  if (!g_sdl_renderer) {
    const int mode = present_effective_swap_interval() ? 3 : 1;
    g_sdl_renderer = psx_sdl_create_renderer(sdl_window, mode, 0);
    if (!g_sdl_renderer) g_sdl_renderer = psx_sdl_create_renderer(sdl_window, mode, 0);
    if (!g_sdl_renderer) {
      std::fprintf(stderr, "trelvan: netplay SW present: SDL_CreateRenderer failed: %s\n", psx_sdl_error());
      return -1;
    }
    const int lines = 480 * scale;
    int width = g_display_aspect.den ? lines * g_display_aspect.num / g_display_aspect.den : 0;
    if (g_display_aspect.den == 0 || width < 1) width = 640;
    g_sdl_logical_width = width;
    psx_sdl_set_logical_size(g_sdl_renderer, width, lines);
  }
  if (!g_sdl_present_texture && ensure_sdl_present_texture(640 * scale, 576 * scale) != 0) {
    std::fprintf(stderr, "trelvan: netplay SW present: SDL_CreateTexture failed: %s\n", psx_sdl_error());
    return -1;
  }
  if (!g_present_pixels) {
    const u64 s = static_cast<u64>(std::min(scale, 4));
    if (!ensure_sdl_pixel_buf_capacity(s * s * kPresentPixelsPerScale2)) {
      std::fprintf(stderr, "trelvan: netplay SW present: staging alloc failed\n");
      return -1;
    }
  }
  return 0;
}

void netplay_note_present(void) {}
int netplay_gl_dual_quality(void) { return 0; }
void netplay_hold_last_present_tick(void) {}
int netplay_replay_catchup_should_live_present(u32) { return 0; }

int netplay_timing_enabled(void) {
  static const int on = [] {
    const char* v = std::getenv("PSX_NETPLAY_TIMING");
    return v && *v && *v != '0' ? 1 : 0;
  }();
  return on;
}

u32 netplay_present_gaps_take(u32*, u32) { return 0; }
