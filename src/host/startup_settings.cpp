#include "host/startup_settings.h"

namespace {
constexpr HostStartupSettings kDefaults = {
    .headless = 0,
    .hidden_context = 0,
    .netplay_sw_sim = 0,
    .netplay_dual_raster = 0,
    .player_count = 2,
    .internal_scale = 1,
    .antialiasing = 1,
    .fmv_filter = 0,
    .depth24_trailing_margin = 8,
    .low_latency_input = 1,
    .vsync = 1,
    .frame_interpolation = 0,
    .frame_interpolation_rate = 0,
    .fullscreen_mode = 1,
    .scanline_strength = 0,
    .native_wide = 0,
    .netplay_host_uncapped = 0,
    .mod_native_rate_fixed = 0,
};
}  // namespace

HostStartupSettings g_startup_settings = kDefaults;
SDL_Window* sdl_window = nullptr;

void host_startup_settings_reset(void) { g_startup_settings = kDefaults; }
