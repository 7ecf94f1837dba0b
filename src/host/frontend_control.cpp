// Mod setters, engine switches and presentation queries of the control
// surface. Setters only record choices unless they say otherwise: start-up
// applies them when it builds the renderer and window.
#include "host/frontend_control.h"

#include <cstdio>
#include <cstring>

#include "config/game_config.h"
#include "frontend/frame_pacing.h"
#include "frontend/host_frame.h"
#include "frontend/present.h"
#include "frontend/sdl_present.h"
#include "frontend/sdl_video.h"
#include "frontend/window.h"
#include "gpu/gr_backend.h"
#include "host/display_aspect.h"
#include "host/host_startup.h"
#include "host/internal_resolution.h"
#include "host/session_bringup.h"
#include "host/session_settings.h"
#include "host/startup_settings.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_present_settings.h"

namespace {


// Indexed directly by the blend value, so the bound of 2 in psx_mod_set_frame_interpolation_blend
// has to move with the number of entries here.
constexpr const char* kBlendNames[] = {"linear crossfade", "motion-adaptive clarity",
                                       "hold (render passes supply in-between frames)"};
// Indexed by the source value; the setter's bound of 1 keeps the index inside these two entries.
constexpr const char* kSourceNames[] = {"every guest VBlank", "guest frame flips"};

// Zero passes as a special value: uncapped for the native rate, display refresh for interpolation.
// Otherwise both ends are included, so 60 and 1000 pass while 59 and 1001 are refused.
bool rate_ok(u32 rate) { return rate == 0 || (rate >= kRateMin && rate <= kRateMax); }

// The engine switch's own table: 1080 lines give 4 on purpose (the
// internal-resolution rule would give 5).
struct EngineScaleRow {
  int lines, scale;
};
// Matched by exact line count, so row order does not matter. The display target is a key like the
// others, although it is negative.
constexpr EngineScaleRow kEngineScales[] = {{720, 3}, {1080, 4}, {kEngineResolutionDisplay, 4}, {1440, 6}, {2160, 9}};

}  // namespace

// The rate is checked before any write, so a refused call leaves the earlier pacing whole.
int psx_mod_set_native_vblank_rate(u32 rate) {
  if (!rate_ok(rate)) {
    std::fprintf(stderr, "trelvan: mod rejected invalid native VBlank rate %u FPS\n", rate);
    return 0;
  }
  g_startup_settings.mod_native_rate_fixed = 1;
  // Milliseconds per frame: 120 gives 8.3333. Zero is kept out of the division and stored as a
  // period of 0.0, meaning uncapped.
  const double period = rate > 0 ? 1000.0 / rate : 0.0;
  // Guest and pacer get the same period here; changing only one would let the guest's VBlanks and
  // the host's pacing run at different rates.
  g_frame_cadence.guest_period_ms = period;
  g_frame_cadence.pacer_period_ms = period;
  // Vsync is dropped for uncapped and for 61 to 1000; at exactly 60 the player's own vsync setting
  // stays as it is.
  if (rate == 0 || rate > kRateMin) g_startup_settings.vsync = 0;
  if (rate > 0)
    std::printf("trelvan: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", rate, period);
  else
    std::printf("trelvan: mod selected uncapped native guest VBlank pacing\n");
  return 1;
}

// Unlike the native rate setter, this leaves g_frame_cadence alone, so the guest's timing does not
// change. Vsync goes off for every accepted rate, 60 included.
int psx_mod_set_frame_interpolation(u32 rate) {
  if (!rate_ok(rate)) {
    std::fprintf(stderr, "trelvan: mod rejected invalid interpolated frame rate %u FPS\n", rate);
    return 0;
  }
  g_startup_settings.vsync = 0;
  TrelvanV4::g_session_settings.renderer = 1;
  g_startup_settings.frame_interpolation = 1;
  // Zero is stored as it is and means one present per display refresh; the separate switch above
  // tells it from interpolation being off.
  g_startup_settings.frame_interpolation_rate = s32(rate);
  if (rate > 0)
    std::printf(
        "trelvan: mod selected presentation-only temporal blending at %u presents/s; guest timing remains stock (no "
        "motion vectors)\n",
        rate);
  else
    std::printf(
        "trelvan: mod selected display-refresh presentation-only temporal blending; guest timing remains stock (no "
        "motion vectors)\n");
  return 1;
}

int psx_mod_set_frame_interpolation_blend(u32 blend) {
  if (blend > 2) {
    std::fprintf(stderr, "trelvan: mod rejected invalid frame-interpolation blend %u\n", blend);
    return 0;
  }
  // Kept in the control state as well as given to the GL renderer, which takes it at once rather
  // than at start-up.
  g_host_control.interpolation_blend = blend;
  gl_renderer_set_interpolation_blend(blend);
  std::printf("trelvan: frame-interpolation blend = %s\n", kBlendNames[blend]);
  return 1;
}

int psx_mod_set_frame_interpolation_source(u32 source) {
  if (source > 1) {
    std::fprintf(stderr, "trelvan: mod rejected invalid frame-interpolation source %u\n", source);
    return 0;
  }
  g_host_control.interpolation_source = source;
  std::printf("trelvan: frame-interpolation source = %s\n", kSourceNames[source]);
  return 1;
}

// Only 0 and 1 are accepted; other values are refused rather than read as "on".
int psx_mod_set_auto_skip_fmv(u32 on) {
  if (on > 1) {
    std::fprintf(stderr, "trelvan: mod rejected invalid auto-skip-FMV value %d\n", int(on));
    return 0;
  }
  g_startup_settings.auto_skip_fmv = s32(on);
  std::printf("trelvan: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
  return 1;
}

// The null test comes first, so the first character is only read from a real string. Both refusals
// leave the earlier artwork and renderer choice in place.
int psx_mod_set_bezel_artwork(const char* path) {
  if (!path || !path[0]) {
    std::fprintf(stderr, "trelvan: mod rejected empty bezel artwork path\n");
    return 0;
  }
  // A path that does not fit is refused: a cut path would name another file.
  if (std::strlen(path) > size_t(kBezelPathMax)) {
    std::fprintf(stderr, "trelvan: mod rejected bezel artwork path longer than %d bytes\n", kBezelPathMax);
    return 0;
  }
  // The buffer holds kBezelPathMax + 1 bytes, so the longest accepted path, 1023 bytes, is copied
  // whole with its terminator.
  std::snprintf(g_host_control.bezel_path, sizeof g_host_control.bezel_path, "%s", path);
  TrelvanV4::g_session_settings.renderer = 1;
  std::printf("trelvan: mod selected bezel artwork %s\n", path);
  return 1;
}

// Zero is accepted for both values and differs from the stored -1, which means no mod has chosen.
// The choice is recorded and also passed to the host frame straight away.
int psx_mod_set_load_acceleration(u32 multiplier, u32 release_frames) {
  if (multiplier > kLoadAccelMultiplierMax || release_frames > kLoadAccelReleaseMax) {
    std::fprintf(stderr, "trelvan: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                 release_frames);
    return 0;
  }
  g_host_control.load_accel_multiplier = s32(multiplier);
  g_host_control.load_accel_release = s32(release_frames);
  host_frame_set_load_acceleration(multiplier, release_frames);
  return 1;
}

// Two exclusive forms: a divisor of 1 to 1024 is paced and ignores the budget, while divisor 0 is
// instant and needs a budget of 1 to 256. So (4, 999) stores 4 and -1, (0, 64) stores 0 and 64,
// and (0, 0) is refused.
int psx_mod_set_disc_speed(u32 divisor, u32 instant_budget) {
  const bool paced = divisor >= 1 && divisor <= kDiscSpeedDivisorMax;
  const bool instant = divisor == 0 && instant_budget >= 1 && instant_budget <= kDiscInstantBudgetMax;
  if (!paced && !instant) {
    std::fprintf(stderr, "trelvan: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                 instant_budget);
    return 0;
  }
  g_host_control.disc_speed_divisor = s32(divisor);
  g_host_control.disc_instant_budget = paced ? -1 : s32(instant_budget);
  return 1;
}

// There is no status to return, so a mode above 2 leaves both the record and the renderer as they
// were.
void psx_mod_set_texture_filter(u32 mode) {
  if (mode > 2) return;
  g_host_control.texture_filter = s32(mode);
  gr_set_texture_filter(int(mode));
}

void mod_register_frame_hook(void (*hook)(void)) {
  if (hook) host_frame_add_hook(hook);
}

// Mode 1 gives 16:9 and 2 gives 21:9; any other value, negative ones included, falls back to 4:3.
// The new aspect is stored before the presenters, logical size and projection are brought up to
// date.
void psx_engine_set_widescreen(int mode) {
  const int w = mode == 1 ? 16 : mode == 2 ? 21 : 4;
  const int h = mode == 1 || mode == 2 ? 9 : 3;
  g_display_aspect.num = w;
  g_display_aspect.den = h;
  host_display_aspect_to_presenters(w, h);
  sdl_present_fit_logical_size();
  refresh_widescreen_projection();
}

// Worked out from the aspect in force, not from a remembered mode, so it also sees changes made
// elsewhere. Terms are compared as stored: 16:10 reads as 0, just like 4:3.
int psx_engine_get_widescreen(void) {
  if (g_display_aspect.num == 16 && g_display_aspect.den == 9) return 1;
  if (g_display_aspect.num == 21 && g_display_aspect.den == 9) return 2;
  return 0;
}

// No rounding to the nearest row: 1440 gives 6, but 900 matches nothing and gives 1.
int psx_engine_scale_for_resolution(int target_lines) {
  for (const EngineScaleRow& row : kEngineScales)
    if (row.lines == target_lines) return row.scale;
  return 1;
}

// The target is kept even when the table lacks it: 900 renders at scale 1, yet
// psx_engine_get_resolution still returns 900.
void psx_engine_set_resolution(int target_lines) {
  g_internal_resolution.target = target_lines;
  const int scale = psx_engine_scale_for_resolution(target_lines);
  gr_set_scale(scale);
  // This is the scale psx_video_resolution_info reports, so it has to follow what the renderer was
  // just given.
  TrelvanV4::g_session.requested_scale = scale;
  sdl_present_fit_logical_size();
}

int psx_engine_get_resolution(void) { return g_internal_resolution.target; }

void psx_engine_set_fast_boot(int on) { TrelvanV4::g_session_settings.fast_boot = on != 0; }

int psx_engine_get_fast_boot(void) { return TrelvanV4::g_session_settings.fast_boot ? 1 : 0; }

// The adaptive case leaves everything to its setter. The fixed case pushes the aspect to the
// presenters only after the setter has accepted it.
int psx_debug_display_aspect(u32 w, u32 h, int adaptive) {
  if (adaptive) return psx_mod_set_adaptive_display_aspect(w, h);
  if (!psx_mod_set_fixed_display_aspect(w, h)) return 0;
  host_display_aspect_to_presenters(int(w), int(h));
  sdl_present_fit_logical_size();
  // Makes the refresh below reach the geometry engine even if the mode and aspect look unchanged.
  g_host_control.applied_ws_mode = -1;
  refresh_widescreen_projection();
  return 1;
}

// Both limits are included, and a missing window is refused too. A result of 1 means the request
// was passed on to the window.
int psx_debug_window_size(int w, int h) {
  constexpr int kMin = 64, kMax = 16384;
  if (w < kMin || w > kMax || h < kMin || h > kMax || !sdl_window) return 0;
  psx_window_set_size(sdl_window, w, h);
  return 1;
}

// Each output may be null, so a caller can ask for just the values it needs.
void psx_video_resolution_info(int* preset, int* reference_lines, int* requested_scale, int* high_density,
                               int* window_w, int* window_h, int* drawable_w, int* drawable_h) {
  const HostInternalResolution& ir = g_internal_resolution;
  const PsxWindowSizes sz = psx_window_sizes(sdl_window);
  if (preset) *preset = psx_ir_target_in_force();
  if (reference_lines) *reference_lines = ir.reference_lines;
  if (requested_scale) *requested_scale = TrelvanV4::g_session.requested_scale;
  if (high_density) *high_density = sz.high_density;
  if (window_w) *window_w = sz.window_w;
  if (window_h) *window_h = sz.window_h;
  if (drawable_w) *drawable_w = sz.drawable_w;
  if (drawable_h) *drawable_h = sz.drawable_h;
}

void debug_get_fmv_config(u32* auto_skip, u32* total_table, u32* movie_id, u32* no_xa_hold,
                          const char** config_path) {
  const HostStartupSettings& st = g_startup_settings;
  if (auto_skip) *auto_skip = u32(st.auto_skip_fmv);
  if (total_table) *total_table = st.fmv_skip_total_table;
  if (movie_id) *movie_id = st.fmv_skip_movie_id;
  if (no_xa_hold) *no_xa_hold = u32(st.fmv_skip_no_xa_hold);
  // The caller borrows this pointer: it is either the active path's own storage or a literal, and
  // must not be freed.
  if (config_path) *config_path = g_active_config_path && g_active_config_path[0] ? g_active_config_path : "(null)";
}

namespace TrelvanV4 {

// The texts are compared exactly, so a different spelling or case counts as 0. The two viewport
// flags are set independently of each other.
void host_control_apply_game_config(const GameConfig& game) {
  g_host_control.sprite_anchor_addr = game.sprite_anchor_addr;
  g_host_control.sprite_squash = game.hud_sprt_squash ? 1 : 0;
  g_host_control.viewport_vertical_split = game.local_viewport == "vertical_split" ? 1 : 0;
  g_host_control.viewport_projection = game.local_viewport_renderer == "projection" ? 1 : 0;
}

}  // namespace TrelvanV4
