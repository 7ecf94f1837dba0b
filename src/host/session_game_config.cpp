// game.toml over the session settings: what the game itself decides before
// the player's settings and the environment get their say.
#include <cstdio>
#include <cstdlib>

#include <vector>

#include "config/game_config.h"
#include "content/content_hooks.h"
#include "core/cycles.h"
#include "core/scheduler.h"
#include "core/vsync_query_hle.h"
#include "devices/sio.h"
#include "dyncode/precise_slice_hooks.h"
#include "frontend/host_frame.h"
#include "frontend/present.h"
#include "host/frontend_control.h"
#include "geometry/widescreen_config_hooks.h"
#include "mods/mod_launcher_provider.h"
#include "mods/mod_plugin_audit.h"
#include "render_gl/gl_diagnostics.h"
#include "host/overlay_region_bounds.h"
#include "host/session_settings.h"
#include "host/startup_disc_maps.h"
#include "host/startup_settings.h"

namespace TrelvanV4 {

namespace {

// Drops the top three address bits, so cached and uncached addresses compare as physical ones:
// 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr u32 kPhysicalMask = 0x1FFFFFFF;
constexpr u32 kLowestOverlayBound = 0x10000;  // below it lie the kernel and its tables
// Netplay split screen: the layout is kept for the session, the widescreen
// engine learns the local viewport's sites and gate.
void apply_split_screen(const GameConfig& game) {
  SessionSettings& s = g_session_settings;
  // The control API's widescreen refresh reads the viewport and sprite anchor
  // choices from its own record; the session keeps the same answers.
  host_control_apply_game_config(game);
  // Both viewport flags are read back from g_host_control, so they hold this game's answers only
  // because host_control_apply_game_config ran just before.
  s.netplay_vertical_split = g_host_control.viewport_vertical_split != 0;
  const std::string& a = game.local_viewport_aspect;
  // Text other than these four, the empty string included, gives 0.
  s.netplay_viewport_aspect = a == "16:9" ? 1 : a == "21:9" ? 2 : a == "adaptive" ? 3 : a == "fixed" ? 4 : 0;
  s.netplay_viewport_projection = g_host_control.viewport_projection != 0;
  gpu_ws_set_local_viewport_width_sites(game.local_viewport_width_sites.data(),
                                        static_cast<int>(game.local_viewport_width_sites.size()));
  // The native wide viewport applies only when the screen is split vertically and the projection
  // choice is off; either condition failing passes false.
  gpu_ws_set_local_viewport_native_wide(s.netplay_vertical_split && !s.netplay_viewport_projection);
  gpu_ws_set_local_viewport_state_gate(game.local_viewport_state_addr, game.local_viewport_state_values.data(),
                                       static_cast<int>(game.local_viewport_state_values.size()));
  mod_runtime_set_netplay_content_negotiation(game.content_negotiation != 0);
}

// Rebuilds the roster and both maps from nothing, so entries of an earlier game do not linger. The
// maps are keyed by disc_stem_key, while the roster keeps the full paths in game.toml's order.
void apply_disc_list(const GameConfig& game) {
  SessionPaths& sp = g_session_paths;
  sp.roster.clear();
  for (const auto& d : game.discs) sp.roster.push_back(d.string());
  StartupDiscMaps& maps = g_startup_disc_maps;
  maps.serial_by_stem.clear();
  maps.expect_by_stem.clear();
  NetplayDiscExpect& def = maps.default_expect;
  def = NetplayDiscExpect{};
  def.require_cue = game.require_cue != 0;
  def.required_tracks = game.required_tracks;
  def.has_required_leadout = game.has_required_leadout != 0;
  def.required_leadout_lba = static_cast<u32>(game.required_leadout_lba);
  def.required_disc_fp = game.required_disc_fp;
  // Serials and fingerprints are matched to discs by position, and either list may be shorter than
  // the disc list. With three discs and two serials the third disc gets no serial entry, and a
  // disc without its own fingerprint is left to default_expect. Two discs with the same key share
  // one entry, and the later one wins.
  for (size_t i = 0; i < game.discs.size(); ++i) {
    const std::string key = disc_stem_key(game.discs[i]);
    if (i < game.disc_serials.size()) maps.serial_by_stem[key] = game.disc_serials[i];
    // A disc of a set carries its own fingerprint; the rest of the
    // expectation is the game's.
    if (i < game.required_disc_fps.size()) {
      NetplayDiscExpect e = def;
      e.required_disc_fp = game.required_disc_fps[i];
      maps.expect_by_stem[key] = e;
    }
  }
}

// Title and card folder replace the session's values only when game.toml names them. The language
// and the offered list are always overwritten, so an absent key brings in whatever default the
// runtime block holds.
void apply_title_and_language(const GameConfig& game) {
  const RuntimeConfig& rt = game.runtime;
  SessionSettings& s = g_session_settings;
  if (rt.has_window_title) s.window_title = rt.window_title;
  if (rt.has_memcard_dir) {
    g_session_paths.memcard_dir = rt.memcard_dir;
    session_cards_say_shared("game.toml [runtime] memcard_dir", nullptr);
  }
  text_xlate_init(game.config_path.parent_path().c_str(), rt.language.c_str());
  s.language = rt.language;
  s.offered_languages.clear();
  for (const auto& l : rt.languages) s.offered_languages.push_back(l.code);
}

void apply_runtime_block(const RuntimeConfig& rt) {
  if (rt.has_turbo_loads || rt.has_offer_turbo_loads) {
    std::string keys;
    if (rt.has_turbo_loads) keys = "turbo_loads";
    // The separator appears only when both keys are present, giving "turbo_loads /
    // offer_turbo_loads"; a lone key is named by itself.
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
}

void apply_event_horizon_sites(const GameConfig& game) {
  psx_precise_slice_init_from_env();
  for (u32 pc : game.event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(pc);
  for (u32 pc : game.event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(pc);
}

// PSX_IDLE_SKIP decides whenever it is set at all, and only its first character counts: "1"
// enables, while "true" or an empty value disables. The game's setting is used only when the
// variable is unset.
void apply_idle_skip(const GameConfig& game) {
  const char* env = std::getenv("PSX_IDLE_SKIP");
  const bool on = env ? env[0] == '1' : game.runtime.idle_skip != 0;
  g_idle_skip_enabled = on ? 1 : 0;
  std::printf("trelvan: idle_skip %s%s\n", on ? "enabled" : "disabled", env ? " (environment override)" : "");
}

// Splits the runtime block between g_session_settings and g_startup_settings. Nearly all values
// are copied without asking whether game.toml set them, so this must come before the player's
// settings or it would overwrite them.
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
  s.pgxp_cpu_mode = rt.pgxp_cpu_mode != 0;
  s.pgxp_tolerance = static_cast<float>(rt.pgxp_tolerance);
  s.pgxp_position_fallback = rt.pgxp_position_fallback != 0;
  s.pgxp_preserve_projection = rt.pgxp_preserve_projection != 0;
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
  // The host frame reads these every frame: the 24-bit picture's blanked
  // right edge and how a movie is skipped.
  fs.depth24_trailing_margin = static_cast<s32>(rt.depth24_trailing_margin);
  fs.fmv_skip_total_table = rt.fmv_skip_total_table;
  fs.fmv_skip_movie_id = rt.fmv_skip_movie_id;
  // Copied only when the game gives a value; otherwise the one already in the startup settings
  // stands.
  if (rt.has_fmv_skip_end_total) fs.fmv_skip_end_total = rt.fmv_skip_end_total;
  fs.fmv_skip_no_xa = rt.fmv_skip_no_xa;
  fs.fmv_skip_no_xa_hold = rt.fmv_skip_no_xa_hold;
}

void apply_video_config(const GameConfig& game) {
  apply_video_defaults(game.runtime);
  g_session_settings.fov_scale = game.fov_scale;
  gl_renderer_set_texture_window_batching(game.runtime.texture_window_batching);
}

// The game's controller defaults; the player's settings come after.
void apply_controller_defaults(const RuntimeConfig& rt) {
  SessionSettings& s = g_session_settings;
  // A device, mode or deadzone the game does not mention keeps the value already in the session
  // settings.
  if (rt.has_p1_device) s.player_device[0] = rt.p1_device;
  if (rt.has_p2_device) s.player_device[1] = rt.p2_device;
  if (rt.has_controller_settings) {
    // One flag covers both players' modes, so they are replaced together or not at all.
    s.pad_mode[0] = rt.p1_mode;
    s.pad_mode[1] = rt.p2_mode;
  }
  if (rt.has_deadzone) s.global_deadzone = static_cast<int32_t>(rt.deadzone);
  if (rt.has_anti_deadzone) s.anti_deadzone = static_cast<int32_t>(rt.anti_deadzone);
  // The configuration counts ports from 1 and the call takes an index from 0: port 2 becomes 1,
  // and any other value selects 0.
  sio_set_multitap_port(rt.multitap_port == 2 ? 1 : 0);
  if (rt.has_multitap_analog) {
    s.multitap_analog = rt.multitap_analog != 0;
    sio_set_multitap_analog(rt.multitap_analog);
  }
  sio_set_legacy_cfg(rt.legacy_pad_config);
}

}  // namespace

// Sets the overlay floor from three sources, each overriding the one before: the end of the game's
// text, game.toml, then PSX_OVERLAY_REGION_FLOOR. For a load address of 0x80010000 and a text size
// of 0x90000 the first source gives 0x000A0000.
void session_apply_overlay_bounds(const GameConfig& game) {
  const u32 text_end = (game.load_address + game.text_size) & kPhysicalMask;
  if (text_end > kLowestOverlayBound) g_overlay_region_floor = text_end;
  const u32 text_start = game.load_address & kPhysicalMask;
  // Needs the floor set above, since a text start at or beyond it is not accepted. The lower
  // comparison is strict: a game loaded at exactly 0x10000 leaves g_text_image_lo as it was.
  if (text_start > kLowestOverlayBound && text_start < g_overlay_region_floor) g_text_image_lo = text_start;
  if (game.runtime.has_overlay_region_floor) {
    const u32 floor = game.runtime.overlay_region_floor & kPhysicalMask;
    // A floor below the bound is ignored and the text end stays in force. Unlike the text end, a
    // value equal to the bound is accepted here.
    if (floor >= kLowestOverlayBound) g_overlay_region_floor = floor;
  }
  if (const char* env = std::getenv("PSX_OVERLAY_REGION_FLOOR"); env && *env) {
    // Base 0 accepts decimal, 0x-prefixed hexadecimal and leading-zero octal. Text that is not a
    // number parses as 0, which falls below the bound and so changes nothing.
    const u32 floor = static_cast<u32>(std::strtoul(env, nullptr, 0)) & kPhysicalMask;
    if (floor >= kLowestOverlayBound) g_overlay_region_floor = floor;
  }
  std::printf("trelvan: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
              g_overlay_region_floor, g_text_image_lo);
}

// Spreads one game's configuration over process-wide records. Run after the player's choices were
// applied, it would put the game's defaults back over them. The split-screen and disc steps also
// clear or reset what an earlier game left in those records.
void session_apply_game_config(const GameConfig& game) {
  const RuntimeConfig& rt = game.runtime;
  apply_split_screen(game);
  apply_disc_list(game);
  apply_title_and_language(game);
  apply_runtime_block(rt);
  apply_idle_skip(game);
  apply_event_horizon_sites(game);
  apply_video_config(game);
  session_hand_off_widescreen(game);
  apply_controller_defaults(rt);
  // PSX_GL_FORCE_CPU_PRESENT: the presenter's own switch.
  present_apply_env_switches();
  mod_runtime_set_hide_hidden_features(rt.hide_hidden_mod_features != 0);
  psx_hle_scheduler_set_default(rt.hle_scheduler);
  g_session_settings.game_ships_bios = rt.openbios != 0;
  session_apply_overlay_bounds(game);
}

}  // namespace TrelvanV4
