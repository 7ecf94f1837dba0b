#include "host/session_bringup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "config/game_config.h"
#include "config/game_options.h"
#include "content/content_hooks.h"
#include "core/bios_backend.h"
#include "core/bios_module.h"
#include "core/crash_reports.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/dma.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/root_counters.h"
#include "devices/cdrom.h"
#include "devices/cdrom/disc_identity.h"
#include "devices/disc_path.h"
#include "devices/mdec.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/spu/spu_shadow.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "frontend/frame_pacing.h"
#include "frontend/frontend_hooks.h"
#include "frontend/host_frame.h"
#include "frontend/input/input_hooks.h"
#include "frontend/window.h"
#include "geometry/draw_distance_hooks.h"
#include "geometry/render_pass_session.h"
#include "geometry/session_geometry_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "host/bios_resolution.h"
#include "host/codegen_startup_hooks.h"
#include "host/command_line.h"
#include "host/controller_policy.h"
#include "host/disc_resolution.h"
#include "host/display_aspect.h"
#include "host/frontend_control.h"
#include "host/host_paths.h"
#include "host/host_env_overlay.h"
#include "host/host_startup.h"
#include "host/launcher_callbacks.h"
#include "host/launcher_run.h"
#include "host/internal_resolution.h"
#include "host/player_notice.h"
#include "host/session_settings.h"
#include "host/startup_settings.h"
#include "host/text_image_guard.h"
#include "launcher/launcher_pickers.h"
#include "mods/mod_services.h"
#include "mods/mod_session.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_present_settings.h"
#include "render_gl/gl_session_hooks.h"
#include "state/netplay.h"
#include "state/netplay_disc_expect.h"
#include "state/netplay_viewport.h"

namespace TrelvanV4 {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPromptSuffix = " disc image (.cue / .bin / .img / .iso / .car / .chd)";

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

// When no file dialog could be shown the player is told how to pass the
// path on the command line instead.
void print_prompt(const std::string& title, const char* option) {
  if (g_startup_settings.headless || g_startup_settings.hidden_context) {
    std::fprintf(stderr,
                 "trelvan: headless — cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>   (or set "
                 "it in game.toml).\n",
                 title.c_str(), option);
  } else {
    std::fprintf(stderr,
                 "trelvan: no graphical file picker could be shown (zenity) — '%s'\n  must be supplied on the command "
                 "line:  %s <path>\n  Example:  ./<game-exe> --game game.toml --bios /path/to/SCPH1001.BIN --disc "
                 "/path/to/game.cue\n  (or set the path in game.toml). See the game's README, \"Building From "
                 "Source\".\n",
                 title.c_str(), option);
  }
  std::fflush(stderr);
}

// Asks with the desktop's file dialog where one can be shown, else says how
// to pass the path on the command line. The chosen path, else empty (also
// when the player cancelled).
std::string ask_for_file(const std::string& title, const char* option, const std::vector<const char*>& patterns,
                         const char* description) {
  if (!g_startup_settings.headless && !g_startup_settings.hidden_context) {
    std::vector<char> path(4096);
    // The dialog reads no pad: A, B or Start cancels it.
    PsxPadEndsDialog pad;
    const int picked = launcher_try_pick_file(title.c_str(), patterns.data(), int(patterns.size()), description,
                                              path.data(), int(path.size()));
    const bool ended = pad.finish();
    if (picked == 1) return path.data();
    if (picked == 0 || ended || pad.closed_by_pad()) {
      if (pad.closed_by_pad()) std::fprintf(stderr, "trelvan: the file dialog was cancelled with the pad.\n");
      return {};
    }
  }
  print_prompt(title, option);
  return {};
}

std::string game_id(const GameConfig* game) { return game ? game->id : std::string(); }

// A disc candidate passes when it exists (after resolution) and validates.
// The resolution is made once and handed on: for a track file among many
// sheets it is the search through their folder.
bool take_resolved_disc(const DiscPathResolution& r, const std::string& path, const GameConfig* game,
                        std::string* chosen, DiscPathResolution* resolution) {
  if (!validate_disc_for_launch(r.mount_path.empty() ? path : r.mount_path, game_id(game), &r)) return false;
  *chosen = path;
  *resolution = r;
  return true;
}

// What is said of a disc named (remembered, or in disc.cfg) whose file is not
// there.
std::string disc_gone_text(const std::string& path) {
  return "The disc chosen before is no longer there: its drive or share may not be connected, or the file was "
         "moved.\n\nSelected path:\n" +
         path;
}

// The disc a start takes: the one the command line names, else the one
// remembered, else disc.cfg's; the first that opens. One that does not open
// is said once, also where two of them name the same file, and where a disc
// was named but no file is there, that is said. With `refusal` nothing is
// said: the first fault lands there ("No disc ..." when none was named).
bool choose_disc(const HostCommandLine& cli, const GameConfig* game, const char* argv0, std::string* chosen,
                 DiscPathResolution* resolution, std::string* refusal = nullptr) {
  std::vector<std::string> refused;  // the files found not to open
  std::string why, gone;
  const auto take = [&](const DiscPathResolution& r, const std::string& path) {
    const std::string file = r.mount_path.empty() ? path : r.mount_path;
    if (std::find(refused.begin(), refused.end(), file) != refused.end()) return false;
    bool taken;
    if (refusal) {
      const DiscImageCheck check = validate_disc_image(file, game_id(game), &r);
      taken = check.opened;
      if (taken) {
        *chosen = path;
        *resolution = r;
      } else if (why.empty()) {
        why = disc_not_found_text(check, file);
      }
    } else {
      taken = take_resolved_disc(r, path, game, chosen, resolution);
    }
    if (!taken) refused.push_back(file);
    return taken;
  };
  const auto there = [&](const DiscPathResolution& r, const std::string& named) {
    if (file_exists(r.mount_path)) return true;
    if (gone.empty()) gone = named;
    return false;
  };
  if ((cli.disc_path || game) && cli.disc_path && *cli.disc_path) {
    const DiscPathResolution r = resolve_disc_path(cli.disc_path);
    if (take(r, r.requested_path.empty() ? cli.disc_path : r.requested_path)) return true;
  }
  const fs::path remembered = g_session_paths.disc_path;
  if (!remembered.empty()) {
    fs::path p = remembered;
    if (!p.has_root_directory()) {
      const std::string found = resolve_existing_runtime_path(remembered.c_str(), argv0);
      if (!found.empty()) p = found;
    }
    const DiscPathResolution r = resolve_disc_path_again(p, g_session_paths.disc_resolution);
    if (there(r, p.string()) && take(r, r.requested_path.empty() ? p.string() : r.requested_path)) return true;
  }
  const fs::path stored = session_remembered_set_disc(argv0);
  if (!stored.empty()) {
    // The file mounted for the stored path is the disc chosen.
    const fs::path named = host_resolve(exe_dir_from_argv(argv0), stored);
    const DiscPathResolution r = resolve_disc_path(named.string());
    if (there(r, named.string()) && take(r, r.mount_path)) return true;
  }
  const std::string gone_text = gone.empty() ? std::string() : disc_gone_text(gone);
  if (refusal)
    *refusal = !why.empty() ? why : !gone.empty() ? gone_text : std::string("No disc has been chosen yet.");
  else if (refused.empty() && !gone.empty())
    host_player_notice(PSX_SDL_BOX_WARNING, kDiscNotFoundTitle, gone_text.c_str());
  return false;
}

bool commit_mods(const GameConfig* game, const PsxNetplayConfig& net, const std::string& disc) {
  std::string error;
  if (!net.enabled) {
    if (mod_runtime_commit(disc, &error, true, &g_session.chosen_resolution)) return true;
    std::fprintf(stderr, "trelvan: cannot launch with selected mods: %s\n", error.c_str());
    return false;
  }
  const bool negotiate = game && game->content_negotiation;
  bool ok;
  if (negotiate) {
    const void* caps = psx_lobby_match_caps();
    u32 first = 0;
    if (caps) std::memcpy(&first, caps, sizeof first);
    ok = first != 0 ? mod_runtime_commit_for_netplay(disc, &error) : mod_runtime_commit_for_direct_netplay(disc, &error);
  } else {
    ok = mod_runtime_clear_for_netplay(&error);
  }
  if (!ok)
    std::fprintf(stderr, negotiate ? "trelvan: cannot apply netplay mods: %s\n" : "trelvan: cannot clear mods for netplay: %s\n",
                 error.c_str());
  return ok;
}

// Everything mods may set for a session starts neutral, so a previous
// session's or a stale choice never leaks into this one.
void reset_mod_session_values(const GameConfig* game) {
  host_controller_choices_reset();
  mod_controller_source_reset();
  // The host frame's per-boot state goes back to its start here rather than
  // with the per-boot reset further down, which would otherwise undo the
  // configuration's turbo audio sink and what plugins choose: load
  // acceleration off, its release frames back to the default, turbo loads off.
  host_frame_reset();
  g_turbo_audio_sink_enabled = (game && game->runtime.turbo_audio_sink) ? 1 : 0;
  g_turbo_loads_enabled = 0;
  psx_local_mouse_clear();
  host_control_reset_session_choices();
  netplay_viewport_aspect_reset();
  gr_set_texture_filter(g_session_settings.texture_filter != 0 ? 1 : 0);
  psx_mod_set_world_scene_predicate(nullptr);
  gpu_ws_set_native_scene_predicate(nullptr);
  psx_mod_set_retained_scene_predicate(nullptr);
  psx_mod_set_adaptive_backdrop_preload(0);
  mod_texture_banks_reset_session();
  psx_mod_set_draw_distance_clamp(0);
  psx_pgxp_session_reset();
  render_pass_reset_session();
}

void apply_plugin_choices(const GameConfig* game) {
  for (int p = 0; p < 2; ++p) {
    // Mods speak 1 digital / 2 analog; the session's pad modes are 1 analog /
    // 2 digital.
    const int forced = host_controller_mode_override(p);
    if (forced == 1) g_session_settings.pad_mode[p] = 2;
    if (forced == 2) g_session_settings.pad_mode[p] = 1;
  }
  const SessionModChoices c = session_mod_choices();
  if (c.load_multiplier >= 0) {
    // A factor of 1 or less keeps the configuration's turbo audio sink (the
    // host frame's setter, which the mod's call reached, turns it off).
    const bool configured_sink = game && game->runtime.turbo_audio_sink;
    host_frame_set_load_acceleration(static_cast<u32>(c.load_multiplier),
                                     static_cast<u32>(std::max(c.load_release_frames, 0)));
    g_turbo_loads_enabled = 1;
    g_turbo_audio_sink_enabled = (configured_sink || c.load_multiplier > 1) ? 1 : 0;
    if (c.load_multiplier == 0)
      std::printf("trelvan: mod selected uncapped load acceleration (%d release frames)\n", c.load_release_frames);
    else
      std::printf("trelvan: mod selected %dx load acceleration (%d release frames)\n", c.load_multiplier,
                  c.load_release_frames);
  }
}

// The setup host without a code generator project: no launcher can offer
// Generate & rebuild, so the player is told where the project must be.
void tell_no_codegen_project() {
  const std::string env = psx_game_codegen_project_env();
  const std::string files = psx_game_codegen_project_files();
  std::string text =
      "This executable is the first-run setup host (no game/BIOS code linked), and no code generator project was "
      "found, so the launcher cannot offer Generate & rebuild.\n\n";
  const std::string named_problem = psx_game_codegen_named_root_problem();
  if (!named_problem.empty()) {
    // The variable is set: the folder it names is the mistake to mend.
    text += named_problem;
  } else {
    text += "Start it from inside the game's code generator project (the folder holding " + files +
            ", or a folder below it), or set " + env + " to that folder.";
  }
  text += " Then open the launcher and choose Generate & rebuild there. To open the launcher, " +
          host_launcher_how_to_open() + ".";
  host_player_notice(PSX_SDL_BOX_WARNING, "Setup host \xE2\x80\x94 no code generator project found", text.c_str());
}

// The setup host with its project found cannot play: the game is the
// executable built from the project, started on its own (this program does
// not forward to it), or still to be built from the launcher.
void tell_setup_host_cannot_play() {
  const std::string built = psx_game_codegen_built_game();
  std::string text = "This executable is the first-run setup host (no game/BIOS code linked), so it cannot start "
                     "the game itself.\n\n";
  if (!built.empty()) {
    text += "The game built from your disc is:\n" + built + "\n\nStart that executable to play. To build it "
            "again, start this setup host with " + std::string(psx_game_codegen_force_setup_env()) +
            "=1 and use Generate & rebuild in the launcher.";
  } else {
    text += "Start this setup host with its launcher and use Generate & rebuild there. When the build succeeds, "
            "the launcher restarts into the built game.";
  }
  text += "\n\nTo open the launcher, " + host_launcher_how_to_open() + ".";
  host_player_notice(PSX_SDL_BOX_WARNING, "Setup host \xE2\x80\x94 the game is not built here", text.c_str());
}

// Why the setup host cannot start the game, and what to do instead.
void tell_setup_host() {
  if (psx_game_codegen_project_found())
    tell_setup_host_cannot_play();
  else
    tell_no_codegen_project();
}

// The BIOS a start names: the command line's, else the one remembered
// (settings.toml, then bios.cfg); empty when none is, and where the game's
// own bundled image is the only one this build runs.
fs::path named_bios(const HostCommandLine& cli, const char* argv0) {
  const std::string exe_dir = exe_dir_from_argv(argv0);
  if (g_session_settings.game_ships_bios && !psx_bios_has_selectable() && !psx_bios_module_supported(exe_dir.c_str()))
    return {};
  const std::string chosen = cli.bios_path ? cli.bios_path : g_session_paths.bios_path.string();
  if (!chosen.empty()) return resolve_bios_path(chosen.c_str(), argv0);
  return read_cached_path(argv0, "bios.cfg");
}

// The image the game ships (game.toml says whether it does; a built-in
// backend alone does not make it the game's) where it lies beside the
// program, else empty with the reason in *why.
fs::path bundled_bios(const char* argv0, std::string* why) {
  const PsxBiosBackend* bundled = psx_bios_bundled();
  // The shipped image lies where the launcher's OpenBIOS choice points.
  const fs::path own = resolve_bios_path(kBuiltinBiosPath, argv0);
  if (bundled && file_exists(own) && bios_backend_for_file(own, nullptr, nullptr) == bundled) return own;
  const char* name = bundled && bundled->image && bundled->image->name ? bundled->image->name : "";
  *why = std::string("This build ships its own BIOS (") + name +
         "), but the bundled image is missing or does not match.\n\nExpected next to the executable:\n" +
         (own.empty() ? std::string("(default path)") : own.string()) + "\n\nReinstall or rebuild.";
  return {};
}

constexpr const char* kBundledBiosMissingTitle = "Bundled BIOS Missing";
constexpr const char* kBiosNotChosenTitle = "No BIOS Selected";

// The BIOS file the session boots, or empty after the player was told why
// there is none; `no_bios_line` says whether "no BIOS selected" is the reason
// to give after that. A BIOS named that does not open is said, with its
// reason, before another is taken.
fs::path choose_bios(const HostCommandLine& cli, const char* argv0, bool* no_bios_line) {
  const std::string& title = g_session_paths.launcher_title;
  *no_bios_line = true;
  if (bios_setup_host()) {
    // The notice is the reason given: "no BIOS selected" would be untrue.
    *no_bios_line = false;
    tell_setup_host();
    return {};
  }
  const fs::path named = named_bios(cli, argv0);
  if (!named.empty() && validate_bios_for_launch(named)) return named;

  if (g_session_settings.game_ships_bios) {
    std::string why;
    const fs::path own = bundled_bios(argv0, &why);
    if (own.empty()) launcher_warning(kBundledBiosMissingTitle, why.c_str());
    return own;
  }
  const std::string accepted = bios_accepted_images();
  if (named.empty()) {
    // The first start: what the dialog asks for. A BIOS named was refused
    // with its own reason, which says to pick another.
    const std::string box_title = title + " — PlayStation BIOS needed";
    const std::string text =
        title + " requires a PlayStation BIOS.\n\nStep 1 of 2 — PlayStation BIOS\n\nIn the next window, select your "
                "PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
        accepted +
        (bios_expected_file_name()[0] ? std::string(". Usually named ") + bios_expected_file_name() + " and"
                                      : std::string(". It is")) +
        " exactly 512 KB. Dump from your own console or otherwise legally obtain it.\n\n(This is NOT the game disc "
        "— that is asked for next.)";
    host_player_notice(PSX_SDL_BOX_INFO, box_title.c_str(), text.c_str());
  }
  // The window the notice announces.
  const fs::path picked =
      ask_for_file(title + " — Step 1 of 2: select PlayStation BIOS (" + accepted + ")", "--bios", {}, nullptr);
  if (file_exists(picked) && validate_bios_for_launch(picked)) return picked;
  return {};
}

void reset_for_boot() {
  psx_cycles_reset_for_boot();
  starvation_ring_reset();
  gpu_vblank_clear_deferred_present();
  psx_netplay_cold_reset();
  s_frame_count = 0;
  g_debug_current_func_addr = 0;
  g_debug_last_store_pc = 0;
  g_psx_dispatch_depth = 0;
  g_call_unit_depth = 0;
}

// Set, not empty and not beginning with "0".
bool env_switch(const char* name, bool* on) {
  const char* v = std::getenv(name);
  if (!v) return false;
  *on = v[0] != '\0' && v[0] != '0';
  return true;
}

void choose_renderer(const HostCommandLine& cli, bool netplay) {
  SessionSettings& s = g_session_settings;
  SessionState& ss = g_session;
  int32_t renderer = s.renderer;
  const bool headless_gl = cli.switches.headless_opengl;
  if (headless_gl) renderer = HOST_RENDERER_OPENGL;
  if (renderer == HOST_RENDERER_VULKAN) {
    std::printf(
        "trelvan: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL instead.\n");
    renderer = HOST_RENDERER_OPENGL;
  }
  g_startup_settings.netplay_dual_raster = 0;
  gl_renderer_set_cpu_auth_dual(0);
  if (netplay) {
    g_startup_settings.netplay_sw_sim = 1;
    if (renderer == HOST_RENDERER_VULKAN) {
      std::printf("trelvan: netplay — Vulkan present not yet CPU-auth; using software window (was vulkan)\n");
      renderer = HOST_RENDERER_SOFTWARE;
    } else if (renderer == HOST_RENDERER_OPENGL) {
      g_startup_settings.netplay_dual_raster = 1;
      gl_renderer_set_cpu_auth_dual(1);
      gr_set_backend(1);
      std::printf("trelvan: netplay — dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)\n");
      std::printf("trelvan: renderer backend requested: opengl (netplay dual-raster)\n");
    }
    if (renderer == HOST_RENDERER_SOFTWARE) {
      gr_set_backend(0);
      std::printf("trelvan: renderer backend requested: software (netplay sim)\n");
    }
  } else {
    const bool headless = g_startup_settings.headless != 0;
    const char* suffix = "";
    if (headless_gl)
      suffix = " (hidden context)";
    else if (headless && renderer != HOST_RENDERER_SOFTWARE)
      suffix = " (headless)";
    if (headless && !headless_gl) renderer = HOST_RENDERER_SOFTWARE;
    gr_set_backend(renderer);
    std::printf("trelvan: renderer backend requested: %s%s\n", session_renderer_name(renderer), suffix);
  }
  ss.renderer = renderer;
}

void configure_scale(bool netplay) {
  SessionSettings& s = g_session_settings;
  SessionState& ss = g_session;
  const int32_t ss_factor = session_clamp_supersampling(s.supersampling, ss.renderer);
  s.supersampling = ss_factor;
  int32_t scale = ss_factor;
  if (netplay && g_startup_settings.netplay_dual_raster) {
    if (ss_factor >= 2)
      std::printf("trelvan: netplay GL present supersampling %dx (SW authority stays 1x)\n", ss_factor);
  } else if (netplay) {
    if (ss_factor >= 2)
      std::printf("trelvan: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n", ss_factor);
    scale = 1;
  }
  gr_set_scale(scale);
  ss.requested_scale = ss_factor;
}

void arm_pgxp(bool netplay) {
  SessionSettings& s = g_session_settings;
  const SessionModChoices c = session_mod_choices();
  gr_set_texture_filter(c.texture_filter >= 0 ? c.texture_filter : (s.texture_filter != 0 ? 1 : 0));
  PsxPgxpSessionRequest req{};
  req.geometry_correction = s.geometry_correction ? 1 : 0;
  req.perspective_texturing = s.perspective_texturing ? 1 : 0;
  req.cpu_mode = s.pgxp_cpu_mode ? 1 : 0;
  req.tolerance = s.pgxp_tolerance;
  req.position_fallback = s.pgxp_position_fallback ? 1 : 0;
  req.preserve_projection = s.pgxp_preserve_projection ? 1 : 0;
  req.netplay = netplay ? 1 : 0;
  req.culling_veto = 0;
  PsxPgxpSessionResult res{};
  psx_pgxp_session_arm(&req, &res);
  s.geometry_correction = res.geometry_correction != 0;
  s.perspective_texturing = res.perspective_texturing != 0;
  g_session.pgxp_armed = res.armed != 0;

  bool on = false;
  if (env_switch("PSX_GL_TEXWIN_BATCH", &on)) gl_renderer_set_texture_window_batching(on ? 1 : 0);
  if (env_switch("PSX_SCANLINES", &on)) s.scanlines = on;
  if (const char* v = std::getenv("PSX_SCANLINE_STRENGTH")) {
    const double strength = std::atof(v);
    if (strength >= 0.0 && strength <= 1.0) s.scanline_strength = strength;
  }
  gl_renderer_set_scanlines(s.scanlines ? 1 : 0, static_cast<float>(s.scanline_strength));

  if (res.armed) {
    const bool gc = s.geometry_correction;
    std::printf("trelvan: geometry correction %s, perspective texturing %s%s%s%s\n", gc ? "on" : "off",
                s.perspective_texturing ? "on" : "off", res.culling ? ", precise culling" : "",
                res.request_wanted ? " (PGXP mod)" : "",
                gc && g_session.requested_scale < 2 ? " (needs [video] supersampling >= 2 to be visible)" : "");
  }
}

void report_video(const GameConfig* game) {
  SessionSettings& s = g_session_settings;
  host_display_aspect_to_presenters(s.aspect_w, s.aspect_h);
  if (s.aspect_w * 3 != s.aspect_h * 4) {
    const bool native_wide = game ? game->native_wide != 0 : true;
    const bool sprite_tags = game && !game->sprite_tag_funcs.empty();
    const bool hud_squash = game && game->hud_sprt_squash;
    std::printf("trelvan: widescreen %d:%d (%s%s%s; engages at game entry)\n", s.aspect_w, s.aspect_h,
                native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                sprite_tags ? " + sprite tags" : "", hud_squash ? " + HUD squash" : "");
  }
  gpu_set_screen_kind(s.crt_filter);
  const HostInternalResolution& ir = g_internal_resolution;
  const s32 target = psx_ir_target_in_force();
  if (target != PSX_IR_TARGET_NONE) {
    char lines[32];
    const char* label = psx_ir_label_for(target);
    if (!label) {
      std::snprintf(lines, sizeof lines, "%d lines", target);
      label = lines;
    }
    if (target == PSX_IR_TARGET_DISPLAY && gr_scale() < 2)
      std::printf("trelvan: internal resolution %s (reference %d lines): measured when the game window opens\n",
                  label, ir.reference_lines);
    else
      std::printf("trelvan: internal resolution %s (reference %d lines): %dx requested\n", label,
                  ir.reference_lines, gr_scale());
  }
  const int filter = gr_texture_filter();
  if (g_session.requested_scale > 1 || filter)
    std::printf("trelvan: supersampling %dx (antialiasing %s, texture filter %s)\n", g_session.requested_scale,
                g_startup_settings.antialiasing ? "on" : "off", filter ? "bilinear" : "nearest");
  static const char* const kScreenKinds[] = {"raw", "crt", "composite", "trinitron"};
  // The model is applied where the picture is read on the CPU: the software
  // renderer's. The GPU renderers present their surfaces as they are.
  if (s.crt_filter >= 1 && s.crt_filter <= 3)
    std::printf("trelvan: screen-colour model %s%s\n", kScreenKinds[s.crt_filter],
                g_session.renderer == HOST_RENDERER_SOFTWARE
                    ? ""
                    : " (software renderer only: this renderer shows raw colours)");
}

void connect_pads(bool netplay) {
  SessionSettings& s = g_session_settings;
  for (int p = 0; p < 2; ++p) {
    SessionPadRecord rec = session_pad_from_device(s.player_device[p]);
    rec.mode = s.pad_mode[p];
    rec.deadzone = s.pad_deadzone[p];
    g_session.pads[p] = rec;
  }
  if (netplay) {
    sio_netplay_canonicalize_session_pads();
    return;
  }
  for (int p = 0; p < 2; ++p) {
    SessionPadRecord& rec = g_session.pads[p];
    // The record keeps the mode presented, which the frontend's player slots
    // take over.
    const int mode = (sio_pad_on_multitap(p) && !s.multitap_analog) ? 2 : rec.mode;
    rec.mode = mode;
    const bool connected = rec.kind != SESSION_PAD_NONE || (p == 0 && dev_any_input_enabled());
    sio_set_pad_connected(p, connected ? 1 : 0);
    sio_set_pad_analog(p, mode == 1 ? 1 : 0, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_config_capable(p, mode != 2 ? 1 : 0);
  }
}

bool mount_disc(const std::string& chosen) {
  const std::string& mount = g_session.mount_path;
  cdrom_init(mount.empty() ? nullptr : mount.c_str());
  if (mount.empty() || cdrom_has_disc()) return true;
  const DiscPathResolution r = mount == chosen ? g_session.chosen_resolution : resolve_disc_path(mount);
  std::string text =
      "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would boot "
      "with an empty drive.\n\nSelected:\n" +
      chosen;
  if (!r.mount_path.empty() && r.mount_path != chosen) text += "\nMounted as:\n" + r.mount_path;
  if (!r.notice.empty()) text += "\n\n" + r.notice;
  text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin directly "
          "also works.";
  launcher_warning("Disc Could Not Be Mounted", text.c_str());
  return false;
}

// The drive's roster is the game's set as located (session_locate_discs);
// the disc mounted is numbered by the serial it boots (`boot_serial`) where
// the game lists its discs' serials, whatever its file is called.
void set_roster_and_routes(const GameConfig* game, const char* argv0, const std::string& boot_serial) {
  const std::vector<std::string>& roster = g_session_paths.roster;
  if (roster.size() >= 2) {
    std::vector<std::string> resolved;
    for (const auto& entry : roster)
      resolved.push_back(normalize_disc_path_for_launch(host_resolve(exe_dir_from_argv(argv0), entry)).string());
    std::vector<const char*> paths;
    for (const auto& r : resolved) paths.push_back(r.c_str());
    int selected = roster_index_for_disc(roster, g_session.chosen_disc, boot_serial) + 1;
    if (selected <= 0) selected = roster_index_for_disc(resolved, g_session.chosen_disc) + 1;
    if (selected <= 0) selected = g_session_paths.selected_disc;
    cdrom_disc_roster_set(paths.data(), static_cast<int>(paths.size()), selected);
  }
  if (!game) return;
  for (const auto& route : game->runtime.warm_cd_routes) {
    const u32 count = static_cast<u32>(std::min<size_t>(route.lbas.size(), CDROM_WARM_ROUTE_ENTRIES_MAX));
    cdrom_register_warm_route(static_cast<int>(route.arm_lba), route.lbas.data(), count,
                              static_cast<int>(route.instant_max_per_frame));
    std::printf("trelvan: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n",
                static_cast<int>(route.arm_lba), route.lbas.size(), static_cast<int>(route.instant_max_per_frame));
  }
}

// The serial the mounted disc boots, else empty.
std::string identify_mounted_disc(const GameConfig* game) {
  bool pal = false;
  std::string boot_serial;
  if (!g_session.mount_path.empty() && cdrom_has_disc()) {
    // The disc of a set that was chosen carries its own serial; the drive may
    // hold a mod cache image under another name, so the choice is looked up.
    const std::string expected = expected_serial_for_disc(g_session.chosen_disc, game_id(game));
    // The drive holds the chosen disc unless a mod cache image stands in.
    const DiscIdentity id =
        g_session.mount_path == g_session.chosen_disc
            ? identify_resolved_disc(g_session.chosen_resolution, expected, 0, false, false, nullptr)
            : identify_disc(g_session.mount_path, expected, 0, false, false, nullptr);
    pal = id.region == "PAL";
    boot_serial = id.boot_serial;
    if (!id.region.empty())
      std::printf("trelvan: disc region %s (serial %s)\n", id.region.c_str(), id.boot_serial.c_str());
  }
  gpu_set_power_on_video_mode(pal ? 1 : 0);
  sync_guest_cadence_to_video_standard();
  return boot_serial;
}

void set_disc_speed(const GameConfig* game) {
  int speed = 1;
  int budget = 0;
  if (game) {
    const std::string& word = game->runtime.disc_speed;
    if (word == "instant")
      speed = 0;
    else if (word == "4x")
      speed = 4;
    else if (word == "2x")
      speed = 2;
    if (game->runtime.has_instant_max_per_frame) budget = static_cast<int>(game->runtime.instant_max_per_frame);
  }
  const SessionModChoices c = session_mod_choices();
  if (c.disc_divisor >= 0) speed = c.disc_divisor;
  cdrom_set_game_speed(speed);
  if (c.disc_instant_budget > 0)
    cdrom_set_instant_rate(c.disc_instant_budget);
  else if (budget >= 1)
    cdrom_set_instant_rate(budget);
  if (speed != 1)
    std::printf("trelvan: disc speed divisor=%d (applied post-BIOS, instant budget %u/frame)\n", speed,
                cdrom_get_instant_rate());
}

// True when `folder` is the program's own folder (where the cards are kept
// when the player names none).
bool is_program_folder(const fs::path& folder, const char* argv0) {
  std::error_code ec;
  return fs::equivalent(folder, exe_dir_from_argv(argv0), ec) || folder == fs::path(exe_dir_from_argv(argv0));
}

void init_cards(const char* argv0) {
  const SessionPaths& sp = g_session_paths;
  const std::string c1 = sp.card1.string(), c2 = sp.card2.string();
  MemcardSlotsConfig cfg{};
  cfg.path[0] = c1.empty() ? nullptr : c1.c_str();
  cfg.path[1] = c2.empty() ? nullptr : c2.c_str();
  cfg.enabled[0] = sp.card1_enabled ? 1 : 0;
  cfg.enabled[1] = sp.card2_enabled ? 1 : 0;
  memcard_init_slots(sp.memcard_dir.c_str(), &cfg);
  // A folder the player named that was not there (a medium's bare mount
  // point, a folder removed) now holds blank cards: the player hears where
  // the game's saves will go before the game starts writing them.
  if (memcard_made_folder_with_blank_cards()) {
    const std::string text = "Memory card folder " + sp.memcard_dir.string() +
                             " was not there: made it, with blank cards. If your cards are on a medium that is not "
                             "mounted, quit, mount it and start again.";
    launcher_warning("Memory cards made blank", text.c_str());
  } else if (const int made = memcard_made_blank_cards(); made && !is_program_folder(sp.memcard_dir, argv0)) {
    // A folder the player named that held no cards (one a start made
    // before, or the player did) now holds blank ones: said as well.
    const std::string text = "Memory card folder " + sp.memcard_dir.string() + " held no memory card: made " +
                             (made == 1 ? "a blank card" : "blank cards") +
                             " there. If your cards are in another folder or on a medium that is not mounted, quit "
                             "and name that folder or mount it.";
    launcher_warning("Memory cards made blank", text.c_str());
  }
  // A card write the writer thread could not put in place is told on the
  // next frame, not only at the game's next save.
  static bool s_poll_registered = false;
  if (!s_poll_registered) host_frame_add_hook(memcard_poll_write_back);
  s_poll_registered = true;
}

void flush_cards_at_exit() { memcard_flush_all(); }

}  // namespace

SessionModChoices session_mod_choices() {
  const HostControlState& h = g_host_control;
  SessionModChoices c;
  c.load_multiplier = h.load_accel_multiplier;
  c.load_release_frames = h.load_accel_release;
  c.disc_divisor = h.disc_speed_divisor;
  c.disc_instant_budget = h.disc_instant_budget;
  c.texture_filter = h.texture_filter;
  c.interpolation_blend = h.interpolation_blend;
  c.bezel_artwork = h.bezel_path;
  return c;
}

SessionPadRecord session_pad_from_device(const std::string& text) {
  const std::string trimmed = trim_copy(text);
  const std::string lower = ascii_lower(trimmed);
  SessionPadRecord rec;
  if (lower.empty() || lower == "none") {
    rec.kind = SESSION_PAD_NONE;
  } else if (lower == "keyboard") {
    rec.kind = SESSION_PAD_KEYBOARD;
  } else {
    rec.kind = SESSION_PAD_GAMEPAD;
    if (lower != "gamepad" && lower != "auto" && lower != "controller")
      std::snprintf(rec.name, sizeof rec.name, "%s", trimmed.c_str());
  }
  return rec;
}

const char* session_renderer_name(int32_t renderer) {
  if (renderer == HOST_RENDERER_OPENGL) return "opengl";
  if (renderer == HOST_RENDERER_VULKAN) return "vulkan";
  return "software";
}

int32_t session_clamp_supersampling(int32_t asked, int32_t renderer) {
  const int32_t limit = renderer == HOST_RENDERER_OPENGL ? PSX_IR_SCALE_LIMIT_OPENGL : PSX_IR_SCALE_LIMIT_OTHER;
  if (asked > limit) {
    std::printf("trelvan: supersampling %dx clamped to %dx (%s maximum)\n", asked, limit,
                session_renderer_name(renderer));
    return limit;
  }
  return std::max<int32_t>(asked, 1);
}

std::string session_disc_refusal(const HostCommandLine& cli, const GameConfig* game, const char* argv0) {
  std::string chosen, refusal;
  DiscPathResolution resolution;
  return choose_disc(cli, game, argv0, &chosen, &resolution, &refusal) ? std::string() : refusal;
}

std::string session_bios_refusal(const HostCommandLine& cli, const char* argv0, const char** title) {
  *title = nullptr;
  if (bios_setup_host()) return {};
  const fs::path named = named_bios(cli, argv0);
  if (!named.empty()) return bios_start_refusal(named, title);
  std::string why;
  if (g_session_settings.game_ships_bios) {
    if (bundled_bios(argv0, &why).empty()) *title = kBundledBiosMissingTitle;
    return why;
  }
  *title = kBiosNotChosenTitle;
  return "No PlayStation BIOS has been chosen yet. This build accepts: " + bios_accepted_images() + ".";
}

int session_bring_up(const HostCommandLine& cli, const GameConfig* game, PsxNetplayConfig* net, const char* argv0) {
  SessionState& ss = g_session;
  ss = SessionState{};
  const bool netplay = net && net->enabled;
  ss.netplay_requested = netplay;

  // Disc.
  std::string chosen;
  if (!choose_disc(cli, game, argv0, &chosen, &ss.chosen_resolution)) {
    const std::string title = "Select " + g_session_paths.launcher_title + kPromptSuffix;
    static const std::vector<const char*> kDiscPatterns = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
    const std::string picked = ask_for_file(title, "--disc", kDiscPatterns, "PlayStation disc image");
    bool taken = false;
    if (!picked.empty()) {
      const DiscPathResolution r = resolve_disc_path(picked);
      taken = take_resolved_disc(r, r.requested_path.empty() ? picked : r.requested_path, game, &chosen,
                                 &ss.chosen_resolution);
    }
    if (!taken) {
      // The setup host could not have played it anyway: what to do instead.
      if (bios_setup_host()) tell_setup_host();
      std::fprintf(stderr, "trelvan: no disc image selected; exiting.\n");
      return 1;
    }
  }
  ss.chosen_disc = chosen;
  ss.mount_path = chosen;

  // Mods.
  PsxNetplayConfig offline{};
  if (!commit_mods(game, net ? *net : offline, chosen)) return 1;
  reset_mod_session_values(game);
  mod_runtime_activate_plugins();
  apply_netplay_local_viewport_aspect(netplay ? 1 : 0);
  apply_plugin_choices(game);
  text_xlate_set_language(g_session_settings.language.c_str());
  if (cli.renderer != HOST_RENDERER_UNSET) g_session_settings.renderer = cli.renderer;
  if (cli.window_title) g_session_settings.window_title = cli.window_title;
  host_apply_memcard_dir_option(cli, argv0, false);

  // BIOS.
  bool no_bios_line = true;
  const fs::path bios = choose_bios(cli, argv0, &no_bios_line);
  if (bios.empty()) {
    if (no_bios_line) std::fprintf(stderr, "trelvan: no BIOS selected; exiting.\n");
    return 1;
  }
  ss.bios_path = bios;
  const std::string cache = mod_runtime_effective_disc_path();
  if (!cache.empty()) {
    std::printf("trelvan: stock disc remains %s; mounting private mod cache %s\n", chosen.c_str(), cache.c_str());
    ss.mount_path = cache;
  }

  // Per-boot reset.
  std::printf("trelvan runtime: loading BIOS from %s%s\n", bios.c_str(), "");
  reset_for_boot();
  if (!validate_bios_for_launch(bios)) {
    std::fprintf(stderr, "trelvan: BIOS activate failed for %s%s\n", bios.c_str(), "");
    return 1;
  }
  memory_init(bios.c_str());

  // Renderer and GPU.
  choose_renderer(cli, netplay);
  g_internal_resolution.target = g_session_settings.internal_resolution;
  g_internal_resolution.reference_lines = g_session_settings.reference_lines;
  g_internal_resolution.scale_limit = psx_ir_scale_limit_for(ss.renderer);
  gpu_init();
  if (const char* v = std::getenv("PSX_INTERNAL_RESOLUTION")) {
    int32_t target = 0;
    if (psx_ir_parse(v, &target))
      g_internal_resolution.env_override = target;
    else
      std::printf("trelvan: PSX_INTERNAL_RESOLUTION=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, "
                  "display, or lines)\n",
                  v);
  }
  // An internal resolution in force is the supersampling the renderer runs
  // at: the scale asked for, not the renderer's own report (OpenGL's is still
  // 1 before its context exists).
  if (const s32 scale = apply_internal_resolution(psx_sdl_display_pixel_height(nullptr)); scale > 0)
    g_session_settings.supersampling = scale;
  configure_scale(netplay);
  arm_pgxp(netplay);
  report_video(game);

  // Devices, in order.
  dma_init();
  mdec_init();
  timers_init();
  interrupts_init();
  sio_init();
  psx_event_step_conservative_env_init();
  connect_pads(netplay);
  spu_shadow_set_enabled(g_session_settings.spu_hq ? 1 : 0);
  if (g_session_settings.spu_hq) std::printf("trelvan: SPU float-shadow enabled (verified-enhancement)\n");
  spu_init();
  if (!mount_disc(chosen)) return 1;
  set_roster_and_routes(game, argv0, identify_mounted_disc(game));
  if (game) {
    arm_text_image_guard(game->exe.c_str(), game->load_address, ss.mount_path.c_str());
    mod_runtime_enable_disc_patches();
  }
  set_disc_speed(game);
  init_cards(argv0);
  std::atexit(flush_cards_at_exit);
  std::atexit(game_options_save_at_exit);
  freeze_heartbeat_start("psx-runtime");
  if (game) fntrace_set_game_range(game->entry_pc, 0);
  return 0;
}

}  // namespace TrelvanV4
