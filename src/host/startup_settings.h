// What start-up decides once and the host frontend reads every frame: the
// window, the presenter and the video switches (the internal scale is the
// renderer's own, gr_scale). Until
// start-up itself lands these hold their defaults and tests set them.
#pragma once
#include "core/psx_types.h"
#include "frontend/window.h"

struct SDL_Window;

// Player 1's gamepad shortcuts as a fresh set-up has them: Back with the
// right stick, Back with RB, Back with LB, and no fast-forward latch.
inline constexpr s32 kPadHotkeyRewindDefault = 1272;
inline constexpr s32 kPadHotkeySavestateMenuDefault = 2040;
inline constexpr s32 kPadHotkeyTurboDefault = 1528;
inline constexpr s32 kPadHotkeyTurboToggleDefault = 0;

extern "C" {

struct HostStartupSettings {
  s32 headless;                 // no window at all
  s32 hidden_context;           // a window that is never shown
  s32 netplay_sw_sim;           // netplay software simulation mode
  s32 netplay_dual_raster;      // netplay dual-raster mode
  s32 player_count;             // configured players (default 2)
  s32 antialiasing;             // [video] antialiasing: linear scaling (default on)
  s32 fmv_filter;               // [video] fmv_filter, 0..3
  s32 depth24_trailing_margin;  // [video] depth24_trailing_margin, 0..64 (default 8)
  s32 low_latency_input;        // PSX_LOW_LATENCY_INPUT (default on)
  s32 vsync;                    // 0 off, 1 on, -1 adaptive (default 1)
  s32 frame_interpolation;      // presentation-only frame interpolation switch
  s32 frame_interpolation_rate; // its present rate, 0 = the display's
  s32 fullscreen_mode;          // configured fullscreen mode: 1 desktop, 2 exclusive
  s32 native_wide;              // the native-wide switch
  s32 netplay_host_uncapped;    // the netplay host runs without a frame cap
  s32 mod_native_rate_fixed;    // a mod fixed the guest frame rate
  // Player 1's gamepad hotkey codes (0: unbound): the one record of them,
  // written by settings.toml's [hotkeys] and by the launcher.
  s32 pad_hotkey_savestate_menu, pad_hotkey_rewind, pad_hotkey_turbo_toggle, pad_hotkey_turbo;
  // [video] movie skipping.
  s32 auto_skip_fmv;
  s32 fmv_skip_no_xa;
  s32 fmv_skip_no_xa_hold;   // vertical blanks, 4..3600 (default 4)
  u32 fmv_skip_total_table;  // guest address; 0: hold Start instead
  u32 fmv_skip_movie_id;     // guest address of the movie-id byte
  u32 fmv_skip_end_total;    // default 3
};

extern __attribute__((visibility("default"))) HostStartupSettings g_startup_settings;
// The game window; null when headless or before it is made.
extern __attribute__((visibility("default"))) SDL_Window* sdl_window;
// Its windowed geometry and fullscreen mode.
extern __attribute__((visibility("default"))) PsxWindowFullscreen g_window_fullscreen;

// Back to the defaults above (tests, a new session).
PSX_EXPORT void host_startup_settings_reset(void);

}  // extern "C"
