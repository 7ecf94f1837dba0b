// game.toml over the session settings: what the game itself decides before
// the player's settings and the environment get their say.
#include <cstdio>
#include <cstdlib>

#include "config/game_config.h"
#include "core/cycles.h"
#include "core/scheduler.h"
#include "devices/sio.h"
#include "frontend/host_frame.h"
#include "host/overlay_region_bounds.h"
#include "host/session_settings.h"
#include "host/startup_disc_maps.h"
#include "host/startup_settings.h"

namespace TrelvanV4 {

namespace {

constexpr u32 kPhysicalMask = 0x1FFFFFFF;
constexpr u32 kLowestOverlayBound = 0x10000;  // below it lie the kernel and its tables

void apply_disc_list(const GameConfig& game) {
  SessionPaths& sp = g_session_paths;
  sp.roster.clear();
  for (const auto& d : game.discs) sp.roster.push_back(d.string());
  StartupDiscMaps& maps = g_startup_disc_maps;
  maps.serial_by_stem.clear();
  for (size_t i = 0; i < game.discs.size(); ++i)
    if (i < game.disc_serials.size()) maps.serial_by_stem[disc_stem_key(game.discs[i])] = game.disc_serials[i];
}

void apply_idle_skip(const GameConfig& game) {
  const char* env = std::getenv("PSX_IDLE_SKIP");
  const bool on = env ? env[0] == '1' : game.runtime.idle_skip != 0;
  g_idle_skip_enabled = on ? 1 : 0;
  std::printf("trelvan: idle_skip %s%s\n", on ? "enabled" : "disabled", env ? " (environment override)" : "");
}

void apply_video_defaults(const RuntimeConfig& rt) {
  SessionSettings& s = g_session_settings;
  HostStartupSettings& fs = g_startup_settings;
  s.supersampling = static_cast<int32_t>(rt.supersampling);
  s.reference_lines = static_cast<int32_t>(rt.resolution_reference_lines);
  s.internal_resolution = rt.internal_resolution;
  s.window_width = static_cast<int32_t>(rt.window_width);
  fs.antialiasing = rt.antialiasing;
  s.texture_filter = rt.texture_filtering;
  fs.fmv_filter = rt.fmv_filter;
  s.geometry_correction = rt.geometry_correction != 0;
  s.perspective_texturing = rt.perspective_texturing != 0;
  s.renderer = rt.renderer;
  s.scanlines = rt.scanlines != 0;
  s.scanline_strength = rt.scanline_strength;
  s.crt_filter = rt.crt_filter;
  s.aspect_w = rt.aspect_ratio_w;
  s.aspect_h = rt.aspect_ratio_h;
  fs.low_latency_input = rt.low_latency_input;
  fs.vsync = rt.vsync;
  fs.frame_interpolation = rt.frame_interpolation;
  fs.frame_interpolation_rate = rt.frame_interpolation_fps;
  s.spu_hq = rt.spu_hq != 0;
  s.fast_boot = rt.fast_boot != 0;
  s.bios_hle = rt.bios_hle != 0;
  fs.auto_skip_fmv = rt.auto_skip_fmv;
}

// The game's controller defaults; the player's settings come after.
void apply_controller_defaults(const RuntimeConfig& rt) {
  SessionSettings& s = g_session_settings;
  if (rt.has_p1_device) s.player_device[0] = rt.p1_device;
  if (rt.has_p2_device) s.player_device[1] = rt.p2_device;
  if (rt.has_controller_settings) {
    s.pad_mode[0] = rt.p1_mode;
    s.pad_mode[1] = rt.p2_mode;
  }
  if (rt.has_deadzone) s.global_deadzone = static_cast<int32_t>(rt.deadzone);
  if (rt.has_multitap_analog) {
    s.multitap_analog = rt.multitap_analog != 0;
    sio_multitap_analog_hack = rt.multitap_analog;
  }
  sio_set_legacy_cfg(rt.legacy_pad_config);
}

}  // namespace

void session_apply_overlay_bounds(const GameConfig& game) {
  const u32 text_end = (game.load_address + game.text_size) & kPhysicalMask;
  if (text_end > kLowestOverlayBound) g_overlay_region_floor = text_end;
  const u32 text_start = game.load_address & kPhysicalMask;
  if (text_start > kLowestOverlayBound && text_start < g_overlay_region_floor) g_text_image_lo = text_start;
  if (game.runtime.has_overlay_region_floor) {
    const u32 floor = game.runtime.overlay_region_floor & kPhysicalMask;
    if (floor >= kLowestOverlayBound) g_overlay_region_floor = floor;
  }
  if (const char* env = std::getenv("PSX_OVERLAY_REGION_FLOOR"); env && *env) {
    const u32 floor = static_cast<u32>(std::strtoul(env, nullptr, 0)) & kPhysicalMask;
    if (floor >= kLowestOverlayBound) g_overlay_region_floor = floor;
  }
  std::printf("trelvan: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
              g_overlay_region_floor, g_text_image_lo);
}

void session_apply_game_config(const GameConfig& game) {
  apply_disc_list(game);
  const RuntimeConfig& rt = game.runtime;
  if (rt.has_window_title) g_session_settings.window_title = rt.window_title;
  if (rt.has_memcard_dir) g_session_paths.memcard_dir = rt.memcard_dir;
  g_session_settings.language = rt.language;
  if (rt.has_turbo_loads || rt.has_offer_turbo_loads) {
    std::string keys;
    if (rt.has_turbo_loads) keys = "turbo_loads";
    if (rt.has_offer_turbo_loads) keys += keys.empty() ? "offer_turbo_loads" : " / offer_turbo_loads";
    std::printf(
        "trelvan: game.toml [runtime] %s is DEPRECATED and ignored; load acceleration is off unless the player "
        "enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
        keys.c_str());
  }
  if (rt.turbo_audio_sink) {
    g_turbo_audio_sink_enabled = 1;
    std::printf("trelvan: turbo_audio_sink enabled (opt-in)\n");
  }
  apply_idle_skip(game);
  apply_video_defaults(rt);
  apply_controller_defaults(rt);
  psx_hle_scheduler_set_default(rt.hle_scheduler);
  g_startup_settings.native_wide = game.native_wide;
  session_apply_overlay_bounds(game);
}

}  // namespace TrelvanV4
