/*
 * Defines the host's process-wide startup settings and window state. One constant table supplies
 * both the initial values and the reset, so a default changed there reaches both.
 */
#include "host/startup_settings.h"

namespace {
// Designated initializers must follow the struct's declaration order; a field left out takes its
// member default or zero.
constexpr HostStartupSettings kDefaults = {
    .headless = 0,
    .hidden_context = 0,
    .netplay_sw_sim = 0,
    .netplay_dual_raster = 0,
    .player_count = 2,
    .antialiasing = 1,
    .fmv_filter = 0,
    .depth24_trailing_margin = 8,
    .low_latency_input = 1,
    .vsync = 1,
    .frame_interpolation = 0,
    .frame_interpolation_rate = 0,
    .fullscreen_mode = 1,
    .native_wide = 0,
    .netplay_host_uncapped = 0,
    .mod_native_rate_fixed = 0,
    .pad_hotkey_savestate_menu = kPadHotkeySavestateMenuDefault,
    .pad_hotkey_rewind = kPadHotkeyRewindDefault,
    .pad_hotkey_turbo_toggle = kPadHotkeyTurboToggleDefault,
    .pad_hotkey_turbo = kPadHotkeyTurboDefault,
    .auto_skip_fmv = 0,
    .fmv_skip_no_xa = 0,
    .fmv_skip_no_xa_hold = 4,
    .fmv_skip_total_table = 0,
    .fmv_skip_movie_id = 0,
    .fmv_skip_end_total = 3,
};
}  // namespace

HostStartupSettings g_startup_settings = kDefaults;
SDL_Window* sdl_window = nullptr;
PsxWindowFullscreen g_window_fullscreen = psx_window_fullscreen_initial();

// Overwrites anything already applied, so it belongs before configuration is read. The window
// pointer is left alone.
void host_startup_settings_reset(void) {
  g_startup_settings = kDefaults;
  g_window_fullscreen = psx_window_fullscreen_initial();
}
