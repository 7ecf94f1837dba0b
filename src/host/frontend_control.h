// The exported control surface of a running session: mod plugins and the game
// module choose aspect, pacing, blending, bezel, load and disc speed and
// controller modes; the debug server reads and switches presentation; the
// save-state layers report loads so the frontend can resynchronise. Values
// that the host frame reads every frame keep their one home (the startup
// settings, the frame cadence, the display aspect); the rest live in
// g_host_control. Main thread only, except where a function says otherwise.
#pragma once
#include "core/psx_types.h"

namespace TrelvanV4 {
struct GameConfig;
}

constexpr int kBezelPathMax = 1023;
// Display aspect terms a mod may choose.
constexpr u32 kAspectTermMax = 99;
// Native guest vertical-blank and interpolation rates.
constexpr u32 kRateMin = 60, kRateMax = 1000;
constexpr u32 kLoadAccelMultiplierMax = 1024, kLoadAccelReleaseMax = 60;
constexpr u32 kDiscSpeedDivisorMax = 1024, kDiscInstantBudgetMax = 256;
// Engine resolution targets and the scales they stand for.
constexpr s32 kEngineResolutionDisplay = -1;

extern "C" {

struct HostControlState {
  u32 interpolation_blend;   // 0 crossfade, 1 motion-adaptive, 2 hold
  u32 interpolation_source;  // 0 every guest VBlank, 1 guest frame flips
  s32 texture_filter;        // -1 until a mod chooses 0..2
  char bezel_path[kBezelPathMax + 1];
  s32 load_accel_multiplier, load_accel_release;  // -1: not chosen
  s32 disc_speed_divisor, disc_instant_budget;    // -1: not chosen
  s32 applied_ws_mode;             // -1 forces the next refresh
  s32 applied_ws_w, applied_ws_h;  // last aspect given to the geometry engine
  s32 vulkan_presenter_active;     // set by start-up when a Vulkan presenter runs
  // From the game configuration: the widescreen sprite anchor address and
  // squash switch, and the netplay split-screen viewport choices.
  u32 sprite_anchor_addr;
  s32 sprite_squash;
  s32 viewport_vertical_split;  // local viewport "vertical_split"
  s32 viewport_projection;      // its renderer is "projection"
};

extern __attribute__((visibility("default"))) HostControlState g_host_control;
// While set the projection stays 4:3 until the game has started.
extern __attribute__((visibility("default"))) int g_boot_43_hold;

// Back to the initial values (tests, a new session).
PSX_EXPORT void host_control_reset(void);
// Forgets what mods chose for the last session (load acceleration, disc
// speed and budget, forced texture filter, bezel artwork, interpolation
// blend); the game configuration's values stay. Runs before plugins.
PSX_EXPORT void host_control_reset_session_choices(void);

// Mod setters (the controller ones are in controller_policy.h): 1 accepted
// (logged to standard output), 0 refused (logged to standard error, nothing
// changed).
PSX_EXPORT int psx_mod_set_native_vblank_rate(u32 rate);
PSX_EXPORT int psx_mod_set_frame_interpolation(u32 rate);
PSX_EXPORT int psx_mod_set_frame_interpolation_blend(u32 blend);
PSX_EXPORT int psx_mod_set_frame_interpolation_source(u32 source);
PSX_EXPORT int psx_mod_set_auto_skip_fmv(u32 on);
PSX_EXPORT int psx_mod_set_bezel_artwork(const char* path);
PSX_EXPORT int psx_mod_set_load_acceleration(u32 multiplier, u32 release_frames);
PSX_EXPORT int psx_mod_set_disc_speed(u32 divisor, u32 instant_budget);
// Modes above 2 are ignored.
PSX_EXPORT void psx_mod_set_texture_filter(u32 mode);
// Appends a per-frame hook (never removed); null is ignored.
PSX_EXPORT void mod_register_frame_hook(void (*hook)(void));

// Engine switches for the game module.
PSX_EXPORT void psx_engine_set_widescreen(int mode);
PSX_EXPORT int psx_engine_get_widescreen(void);
PSX_EXPORT void psx_engine_set_resolution(int target_lines);
PSX_EXPORT int psx_engine_get_resolution(void);
PSX_EXPORT void psx_engine_set_fast_boot(int on);
PSX_EXPORT int psx_engine_get_fast_boot(void);
// The render scale the engine switch gives for a target (its own table).
PSX_EXPORT int psx_engine_scale_for_resolution(int target_lines);

// Presentation queries and switches.
PSX_EXPORT void psx_video_set_scanlines(int on, float strength);
PSX_EXPORT int psx_video_get_scanlines(float* strength);
PSX_EXPORT void psx_ws_set_native_wide(int on);
PSX_EXPORT int psx_ws_get_native_wide(void);
PSX_EXPORT int psx_debug_display_aspect(u32 w, u32 h, int adaptive);
PSX_EXPORT int psx_debug_window_size(int w, int h);
PSX_EXPORT void psx_video_resolution_info(int* preset, int* reference_lines, int* requested_scale, int* high_density,
                                          int* window_w, int* window_h, int* drawable_w, int* drawable_h);
PSX_EXPORT void debug_get_fmv_config(u32* auto_skip, u32* total_table, u32* movie_id, u32* no_xa_hold,
                                     const char** config_path);

// Recomputes the widescreen projection; the geometry engine is called only
// when the mode or aspect changed. Called every host frame.
PSX_EXPORT void refresh_widescreen_projection(void);

// Save-state notices and resynchronisation after loads.
PSX_EXPORT void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
PSX_EXPORT void psx_frontend_on_savestate_refused(int is_load, int slot, const char* message);
PSX_EXPORT void psx_frontend_on_savestate_loaded(void);
PSX_EXPORT void psx_frontend_on_rb_snap_loaded(void);
// Hands VRAM to the software rasteriser for a netplay session: OpenGL then
// only presents what it draws (dual raster at the requested scale), or
// without OpenGL the software presenter shows the CPU picture. For an outside
// caller; nothing in the program calls it.
PSX_EXPORT void psx_frontend_netplay_force_sw_gpu(void);

// The post-load probe's cycle diagnostics switch and the advance and service
// counters it watches (the host frame's probe reports them).
extern __attribute__((visibility("default"))) int g_plp_cycle_diag;
extern __attribute__((visibility("default"))) u64 g_plp_adv_calls;
extern __attribute__((visibility("default"))) u64 g_plp_adv_max_chunk;
extern __attribute__((visibility("default"))) u64 g_plp_adv_sum;
extern __attribute__((visibility("default"))) u64 g_plp_svc_calls;

}  // extern "C"

namespace TrelvanV4 {
// The widescreen choices of a game configuration the refresh reads.
void host_control_apply_game_config(const GameConfig& game);
}  // namespace TrelvanV4
