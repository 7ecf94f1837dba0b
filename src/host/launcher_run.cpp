#include "host/launcher_run.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <unistd.h>

#include "config/atomic_file.h"
#include "config/game_config.h"
#include "config/game_toml_edit.h"
#include "config/runtime_config.h"
#include "core/bios_backend.h"
#include "core/bios_module.h"
#include "core/player_file.h"
#include "core/save_failure.h"
#include "devices/sio.h"
#include "frontend/audio_pump.h"
#include "frontend/host_frame.h"
#include "frontend/skarvo_overlay.h"
#include "frontend/window.h"
#include "host/bios_resolution.h"
#include "host/codegen_startup_hooks.h"
#include "host/command_line.h"
#include "host/controller_policy.h"
#include "host/disc_resolution.h"
#include "host/host_paths.h"
#include "host/host_startup.h"
#include "host/internal_resolution.h"
#include "host/launcher_callbacks.h"
#include "host/player_notice.h"
#include "host/session_bringup.h"
#include "host/session_run.h"
#include "host/session_settings.h"
#include "host/startup_settings.h"
#include "frontend/input/host_keymap.h"
#include "frontend/sdl_startup.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_hotkeys.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_model.h"
#include "mods/mod_launcher_provider.h"
#include "render_gl/gl_present_settings.h"
#include "state/netplay.h"

using namespace TrelvanV4;

const char* const kLauncherIrHint =
    "Above 4x: OpenGL only. Past 16x on GPUs with smaller limits only the displayed frame is kept at full "
    "resolution.";

namespace {

constexpr s32 kStickMax = 32767;
constexpr int kReturnedPathBytes = 1024;
constexpr int kNetplayTextMax = 63;
// The host shortcut pads in the launcher's row order, with their defaults.
constexpr s32 kHotkeyDefaults[kPsxHostShortcutLabelCount] = {kPadHotkeyRewindDefault, kPadHotkeySavestateMenuDefault,
                                                              kPadHotkeyTurboDefault, kPadHotkeyTurboToggleDefault};
constexpr const char* kRendererIds[kPsxRendererLabelCount] = {"software", "opengl", "vulkan"};

constexpr const char* kPrepareDiscLabel = "Convert 2448-byte dump\xE2\x80\xA6";
constexpr const char* kPrepareDiscHelp =
    "If you have a 2448-byte/sector Kelmoor ISO dump, convert it to a MODE2/2352 .bin/.cue under kelmoor/ (same as "
    "tools/prepare_disc.py).";
// This host reads the switch from settings.toml and honours it even with
// "--launcher", the way its desktop entry starts it; the setup host, which
// cannot start a game, shows the launcher all the same.
constexpr const char* kSkipLauncherNote =
    "The launcher will no longer appear - the game boots straight in. To bring it back, set \"skip_launcher = "
    "false\" under [launcher] in settings.toml beside the program.";
constexpr const char* kSkipLauncherSetupHostNote =
    "This setup host cannot start a game, so it shows the launcher even with this ticked. To undo it, untick it "
    "again or set \"skip_launcher = false\" under [launcher] in settings.toml beside the program.";
constexpr const char* kBiosPrepareTitle = "Prepare this BIOS";
constexpr const char* kBiosPrepareNote =
    "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this machine, "
    "once (about a minute); no disc or rebuild is needed. Or use OpenBIOS to play now.";
constexpr const char* kBiosPrepareButton = "Prepare BIOS";
constexpr const char* kBiosPrepareProgress = "Compiling your BIOS for this build\xE2\x80\xA6";
constexpr const char* kBiosPrepareDone = "BIOS ready \xE2\x80\x94 continue to the launcher.";

template <size_t N>
void put(char (&dst)[N], const std::string& text) {
  std::snprintf(dst, N, "%s", text.c_str());
}

std::string too_long_for_launcher(const std::string& path, size_t field_bytes);

// A path into one of the block's fields whole; one that does not fit leaves
// the field empty, is said in the window, and stays the session's while the
// player chooses no other (launcher_take_returned_block keeps a field the
// window returns unchanged).
template <size_t N>
void put_path(char (&dst)[N], const std::string& path, const char* what) {
  const std::string why = too_long_for_launcher(path, N);
  if (why.empty()) return put(dst, path);
  dst[0] = '\0';
  player_file_note_not_read("Launcher", (std::string(what) + " is not shown here and is kept as it is").c_str(), why);
}

template <typename T>
Setting<T> present(T value) {
  return Setting<T>{true, value};
}

bool locks_both_digital(const GameConfig* game) {
  return game && game->runtime.lock_mode && game->runtime.p1_mode == kPadModeDigital &&
         game->runtime.p2_mode == kPadModeDigital;
}

// The run's vsync (0 off, below 0 adaptive, else on) as the launcher's
// mode (1 On, 2 Off, 3 Adaptive), and back.
s32 launcher_vsync_mode(s32 vsync) { return vsync == 0 ? 2 : vsync < 0 ? 3 : 1; }
s32 vsync_of_launcher_mode(s32 mode) { return mode == 2 ? 0 : mode == 3 ? -1 : 1; }

// A stick threshold as the launcher's percent, rounded.
s32 deadzone_percent(s32 threshold) { return s32((s64(threshold) * 100 + kStickMax / 2) / kStickMax); }

std::filesystem::path exe_file(const char* argv0, const char* name) {
  return std::filesystem::path(exe_dir_from_argv(argv0)) / name;
}

// The BIOS the launcher shows: the chosen one, else the remembered one,
// resolved; canonical and absolute when it exists.
std::string launcher_bios_path(const char* argv0) {
  std::filesystem::path chosen = g_session_paths.bios_path;
  if (chosen.empty()) chosen = read_cached_path(argv0, "bios.cfg");
  if (chosen.empty()) return {};
  std::filesystem::path p = resolve_bios_path(chosen.c_str(), argv0);
  if (p.empty()) p = chosen;
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) return p.string();
  const std::filesystem::path canon = std::filesystem::weakly_canonical(p, ec);
  const std::filesystem::path abs = host_absolute(ec ? p : canon, ec);
  return (ec ? p : abs).string();
}

// Why `path` does not fit a field of the launcher of `field_bytes` (its
// terminator included), or "" when it does: a path is held whole or not at
// all, since a cut one would name another file.
std::string too_long_for_launcher(const std::string& path, size_t field_bytes) {
  if (path.size() < field_bytes) return {};
  return "\"" + path + "\" is too long for the launcher (" + std::to_string(path.size()) + " bytes, at most " +
         std::to_string(field_bytes - 1) + ")";
}

// Why the window cannot open with `disc` chosen, or "" when it can: it opens
// only what can be read, and holds a path whole only below its field's size.
std::string launcher_disc_refusal(const std::filesystem::path& disc) {
  const std::string text = disc.string();
  if (std::string why = too_long_for_launcher(text, kLauncherMediaPathMax); !why.empty()) return why;
  const PlayerFileOpen opened = player_file_open(text, /*allow_block_device=*/true);
  if (opened.fd < 0) return opened.error;
  ::close(opened.fd);
  return {};
}

// The disc the window opens with: the one --disc names, else the one
// remembered. A --disc that cannot be opened is said in the window, and the
// remembered disc is shown instead; neither choice is written anywhere until
// Play.
std::string launcher_initial_media(const HostCommandLine& cli, const UserSettings& on_file, const char* argv0) {
  const auto shown = [](const std::filesystem::path& disc) {
    std::error_code ec;
    if (disc.empty() || !std::filesystem::exists(disc, ec)) return std::string();
    // The session's disc was resolved as the settings were read: that
    // resolution is reused rather than searching its folder again.
    return resolve_disc_path_again(disc, g_session_paths.disc_resolution).mount_path;
  };
  if (!cli.disc_path || !*cli.disc_path) return shown(g_session_paths.disc_path);
  const std::filesystem::path given = normalize_disc_path_for_launch(cli.disc_path);
  const std::string why = launcher_disc_refusal(given);
  if (why.empty()) return given.string();
  const std::string remembered = shown(session_remembered_disc(on_file, argv0));
  player_file_note_not_read("Launcher",
                            remembered.empty() ? "The disc given with --disc was not opened"
                                               : "The disc given with --disc was not opened; the remembered disc is shown",
                            why);
  return remembered;
}

void fill_launcher_context(const GameConfig* game, const char* argv0, const RiravuLauncherCConfig& config) {
  HostLauncherContext& c = g_launcher_context;
  c = HostLauncherContext{};
  c.argv0 = argv0 ? argv0 : "";
  if (game) {
    c.openbios = game->runtime.openbios != 0;
    c.disc_serial = game->id;
    c.has_disc_crc = game->has_disc_crc != 0;
    c.disc_crc = game->disc_crc;
  }
  c.rebuild_offered = config.offer_generate || config.offer_rebuild || bios_setup_host();
}

// The launch request the player joined in the launcher, into the session's
// netplay request.
void take_netplay_launch(const PsxNetplayConfig& launch, PsxNetplayConfig* net) {
  if (!net || !launch.enabled) return;
  net->enabled = 1;
  net->local_slot = launch.local_slot;
  net->slots = launch.slots;
  net->launch_mask = launch.launch_mask;
  net->delay = launch.delay;
  net->session_id = launch.session_id;
  std::snprintf(net->bind, sizeof net->bind, "%.*s", kNetplayTextMax, launch.bind);
  std::snprintf(net->peer, sizeof net->peer, "%.*s", kNetplayTextMax, launch.peer);
  session_set_lobby_mode(psx_lobby_handoff_active() == 0);
  std::printf("trelvan: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n", net->local_slot,
              net->slots, net->launch_mask, net->bind, net->peer, net->session_id);
}

// A choice made in the launcher that could not be written: the launcher's
// window is gone, so the player reads it in a message box (and on standard
// error) before the game starts.
void tell_not_saved(const std::string& what, const std::string& path, int err) {
  launcher_warning("Not saved", (what + " " + save_failure_text(path, err)).c_str());
}

// Host shortcut `i`'s key in config.ini's KeyMap, modifiers included, as the
// launcher's block carries it.
s32 keymap_shortcut_key(int i) {
  const u32 action = kPsxHostShortcutActions[i];
  return launcher_shortcut_key(host_keymap_scancode(action), host_keymap_mods(action));
}

// The shortcut keys the block returns, into config.ini's KeyMap (the record
// the host frame reads) where they differ from it; a key bound in the
// launcher's hotkey list is already there.
void take_shortcut_keys(const RiravuLauncherCSettings& b, const char* argv0) {
  session_load_hotkeys(argv0);
  const std::string ini = exe_file(argv0, "config.ini").string();
  bool wrote = false;
  for (int i = 0; i < kPsxHostShortcutLabelCount; ++i) {
    const s32 key = b.assist_keys[i];
    if (key == keymap_shortcut_key(i)) continue;
    const std::string text = launcher_shortcut_key_text(key);
    if (launcher_ini_kv_write(ini.c_str(), "KeyMap", kPsxHostShortcutKeymapKeys[i],
                              text.empty() ? "None" : text.c_str()) != 0)
      wrote = true;
    else {
      const int err = errno;
      tell_not_saved(std::string("The ") + kPsxHostShortcutLabels[i] + " key", ini, err);
    }
  }
  if (wrote) session_load_hotkeys(argv0);
}

// The program the launcher runs in, for the card files its window compares.
const char* s_launcher_argv0 = nullptr;

std::string launcher_card_file(int slot, const char* chosen) {
  return session_card_file(slot, chosen ? chosen : "", s_launcher_argv0).string();
}

// The multitap analog choice into game.toml, where a missing key reads as
// the reader's default. "This run" is named only when a game run follows.
void remember_multitap_analog(const GameConfig* game, bool run_follows) {
  if (!g_active_config_path || !g_active_config_path[0] || locks_both_digital(game)) return;
  std::string why;
  if (upsert_game_toml_controller_bool(g_active_config_path, "multitap_analog", g_session_settings.multitap_analog,
                                       &why, RuntimeConfig{}.multitap_analog != 0))
    return;
  launcher_warning("Not saved", ("The multitap analog choice could not be saved: " +
                                 player_path_shown(g_active_config_path) + ": " + why +
                                 (run_follows ? ". This run uses it all the same." : "."))
                                    .c_str());
}

// settings.toml as the session's settings would write it, `at_open` as they
// would have when the window opened: a file is written only when they
// differ, so a close with nothing changed leaves the player's file (its
// comments, its spelling) as it is and a folder that cannot be written has
// nothing to say.
void save_snapshot(const char* argv0, const std::string& at_open) {
  const std::filesystem::path path =
      g_session_paths.settings_path.empty() ? exe_file(argv0, "settings.toml") : g_session_paths.settings_path;
  const UserSettings on_file = load_user_settings(path);
  if (!on_file.parse_failed && user_settings_text(path, launcher_settings_to_save(on_file)) == at_open) return;
  // One that could not be read (a folder, one over its size) is never written
  // over: that refusal is the reason, not an error number left from before.
  if (on_file.read_failed) {
    tell_not_saved("The launcher's settings", path.string(), kSaveRefusedUnread);
    return;
  }
  errno = 0;
  const auto tell = [](const std::string& note) { launcher_warning("Settings file kept", note.c_str()); };
  if (!user_settings_file_replaceable(path, on_file) ||
      !save_user_settings(path, launcher_settings_to_save(on_file), true, tell))
    tell_not_saved("The launcher's settings", path.string(), errno);
}

// The disc played into disc.cfg: for a set, into the selected slot of the
// set as located, the other slots kept as they are, and the run's roster
// holds it there too; else alone.
bool remember_played_disc(const char* argv0, const std::filesystem::path& disc) {
  std::vector<std::string>& roster = g_session_paths.roster;
  if (roster.size() < 2) return write_cached_path(argv0, "disc.cfg", disc);
  const size_t slot = size_t(std::clamp(g_session_paths.selected_disc, int32_t(1), int32_t(roster.size())) - 1);
  roster[slot] = disc.string();
  return write_cached_disc_set(argv0, std::vector<std::filesystem::path>(roster.begin(), roster.end()));
}

}  // namespace

namespace {

// What a row says while an environment variable holds over it for this run.
std::string env_run_only_note(const char* name, const char* value) {
  return std::string("This run uses ") + name + "=" + value + "; the choice here is kept for the runs after it.";
}

}  // namespace

LauncherRunOnlyNotes launcher_run_only_notes(const HostCommandLine& cli) {
  LauncherRunOnlyNotes n;
  if (cli.renderer != HOST_RENDERER_UNSET)
    n.renderer = std::string("This run uses the ") + session_renderer_name(cli.renderer) +
                 " renderer (--renderer); the choice here is kept for the runs after it.";
  n.internal_resolution = kLauncherIrHint;
  int32_t target = 0;
  const char* env = std::getenv("PSX_INTERNAL_RESOLUTION");
  if (env && psx_ir_parse(env, &target))
    n.internal_resolution += " " + env_run_only_note("PSX_INTERNAL_RESOLUTION", env);
  return n;
}

std::string launcher_vsync_note() {
  const char* env = nullptr;
  return session_vsync_env(&env, nullptr) ? env_run_only_note("PSX_VSYNC", env) : std::string();
}

std::string launcher_window_title(const std::string& game_name) {
  return (game_name.empty() ? std::string("PSX") : game_name) + " - Launcher";
}

std::vector<LauncherIrChoice> launcher_ir_choices(s32 reference_lines, s32 display_lines, s32 in_force) {
  std::vector<LauncherIrChoice> out;
  const s32 reference = reference_lines > 0 ? reference_lines : PSX_IR_REFERENCE_LINES;
  const auto add = [&](const std::string& label, s32 target) {
    const s32 scale = psx_ir_scale_for_target(target, reference, display_lines, PSX_IR_SCALE_LIMIT_OPENGL);
    char detail[48];
    const s32 lines = target == PSX_IR_TARGET_NATIVE    ? reference
                      : target == PSX_IR_TARGET_DISPLAY ? display_lines
                                                        : target;
    std::snprintf(detail, sizeof detail, "%dx (%d lines)", scale, lines);
    out.push_back({label, detail, target});
  };
  bool listed = false;
  for (const TrelvanV4::IrPreset& p : TrelvanV4::kIrPresets) {
    add(p.label, p.value);
    listed = listed || p.value == in_force;
  }
  // A height chosen elsewhere (the pause menu's sharpness, settings.toml) is
  // offered as it is, so the window neither hides nor replaces it.
  if (!listed && in_force >= TrelvanV4::kIrLinesMin && in_force <= TrelvanV4::kIrLinesMax)
    add(std::to_string(in_force) + " lines", in_force);
  return out;
}

s32 launcher_ir_in_force(s32 target, s32 legacy_scale, s32 reference_lines) {
  return target != PSX_IR_TARGET_NONE ? target : psx_ir_target_for_legacy_scale(legacy_scale, reference_lines);
}

s32 launcher_deadzone_from_percent(s32 percent) { return s32(s64(percent) * kStickMax / 100); }

std::string launcher_device_text(int source, const std::string& pad_name) {
  if (source == 0) return "none";
  if (source == 1) return "keyboard";
  const std::string name = trim_copy(pad_name);
  return name.empty() ? "gamepad" : name;
}

std::filesystem::path launcher_remember_play_choices(const char* argv0, const std::string& bios,
                                                     const std::filesystem::path& disc, bool remember_bios) {
  // errno is taken before the path is worked out again.
  const auto told = [argv0](bool written, const char* what, const char* name) {
    if (written) return;
    const int err = errno;
    tell_not_saved(what, sidecar_cfg_path(argv0, name).string(), err);
  };
  const std::filesystem::path chosen =
      bios.empty() ? std::filesystem::path(kBuiltinBiosPath) : std::filesystem::path(bios);
  if (remember_bios && !bios.empty())
    told(write_cached_path(argv0, "bios.cfg", chosen), "The BIOS choice", "bios.cfg");
  else if (remember_bios) {
    // No bios.cfg remembers no BIOS, as an empty one does, and so does a
    // link to nothing (read as no BIOS, and the launcher leaves it so).
    const std::filesystem::path cfg = sidecar_cfg_path(argv0, "bios.cfg");
    std::error_code ec;
    const bool none = std::filesystem::status(cfg, ec).type() == std::filesystem::file_type::not_found;
    told(none || player_file_holds(cfg.string(), "") || TrelvanV4::config_write_file_replacing(cfg, ""), "The BIOS choice",
         "bios.cfg");
  }
  if (!disc.empty())
    told(remember_played_disc(argv0, normalize_disc_path_for_launch(disc)), "The disc choice", "disc.cfg");
  return chosen;
}

namespace {
constexpr const char* kLauncherEnvSwitch = "PSX_FORCE_IMGUI_LAUNCHER";
}  // namespace

std::string host_launcher_how_to_open() {
  return std::string("start this program with --launcher and ") + kLauncherEnvSwitch +
         "=1 in its environment, as `make run` in the source checkout does";
}

bool host_launcher_switched_on(const HostCommandLine& cli) {
  return cli.launcher && std::getenv(kLauncherEnvSwitch) != nullptr;
}

bool host_launcher_requested(const HostCommandLine& cli, const TrelvanV4::GameConfig* game, const char* argv0) {
  if (!host_launcher_switched_on(cli)) return false;
  if (!g_session_settings.skip_launcher) return true;
  // Without a game to start, skipping the launcher would leave the player
  // with nothing but a refusal that points back at the launcher.
  if (bios_setup_host()) {
    std::printf("trelvan: launcher shown although settings.toml has [launcher] skip_launcher = true: this setup "
                "host cannot start a game, so the launcher is all there is to show.\n");
    return true;
  }
  // Nor does a start whose disc or BIOS does not open: the launcher says
  // why, each fault once, and the player picks another there, with the pad
  // as with the mouse.
  if (argv0) {
    const std::string disc = session_disc_refusal(cli, game, argv0);
    const char* bios_title = nullptr;
    const std::string bios = session_bios_refusal(cli, argv0, &bios_title);
    if (!disc.empty() || bios_title) {
      std::printf("trelvan: launcher shown although settings.toml has [launcher] skip_launcher = true: %s.\n",
                  disc.empty() ? "the BIOS does not open"
                               : bios_title ? "the disc and the BIOS do not open" : "the disc does not open");
      if (!disc.empty()) host_player_notice(PSX_SDL_BOX_WARNING, kDiscNotFoundTitle, disc.c_str());
      if (bios_title) host_player_notice(PSX_SDL_BOX_WARNING, bios_title, bios.c_str());
      return true;
    }
  }
  std::printf("trelvan: launcher skipped: settings.toml has [launcher] skip_launcher = true; set it to false to "
              "see the launcher again.\n");
  return false;
}

UserSettings launcher_settings_snapshot(const UserSettings& on_file) {
  const SessionSettings& s = g_session_settings;
  const SessionPaths& sp = g_session_paths;
  const HostStartupSettings& fs = g_startup_settings;
  UserSettings u = on_file;
  u.parse_failed = false;
  u.renderer = present(s.renderer);
  u.supersampling = present(s.supersampling);
  u.internal_resolution = present(s.internal_resolution);
  u.window_width = present(s.window_width);
  u.antialiasing = present(fs.antialiasing != 0);
  u.texture_filtering = present(s.texture_filter);
  u.fmv_filter = present(fs.fmv_filter);
  u.geometry_correction = present(s.geometry_correction);
  u.perspective_texturing = present(s.perspective_texturing);
  u.crt_filter = present(s.crt_filter);
  u.scanlines = present(s.scanlines);
  u.scanline_strength = present(s.scanline_strength);
  u.auto_skip_fmv = present(fs.auto_skip_fmv != 0);
  u.turbo_loads = present(g_turbo_loads_enabled != 0);
  u.fast_boot = present(s.fast_boot);
  u.bios_hle = present(s.bios_hle);
  u.fullscreen = present(s.fullscreen);
  u.low_latency_input = present(fs.low_latency_input != 0);
  u.vsync = present(fs.vsync);
  u.frame_interpolation = present(fs.frame_interpolation != 0);
  u.frame_interpolation_fps = present(fs.frame_interpolation_rate);
  u.skip_launcher = present(s.skip_launcher);
  u.player_name = present(s.netplay_player_name);
  u.lobby_url = present(s.netplay_lobby);
  u.has_aspect_ratio = true;
  u.aspect_ratio_w = s.aspect_w;
  u.aspect_ratio_h = s.aspect_h;
  u.adaptive_view.has = true;
  u.rewind = present(s.rewind);
  u.rewind_depth = present(s.rewind_depth);
  u.rewind_interval = present(s.rewind_interval);
  u.rewind_pad = present(fs.pad_hotkey_rewind);
  u.save_state_menu_pad = present(fs.pad_hotkey_savestate_menu);
  u.fast_forward_pad = present(fs.pad_hotkey_turbo);
  u.fast_forward_toggle_pad = present(fs.pad_hotkey_turbo_toggle);
  u.spu_hq = present(s.spu_hq);
  u.frequency = present(s.audio_frequency);
  u.bios_path = present(sp.bios_path);
  // A start that holds no disc (one given with --disc is not the session's
  // until Play) leaves the remembered one as it is.
  if (!sp.disc_path.empty() || !on_file.disc_path.has) u.disc_path = present(sp.disc_path);
  u.selected = present(sp.selected_disc > 0 ? sp.selected_disc : int32_t(1));
  u.memcard_dir = present(sp.memcard_dir);
  u.card1 = present(sp.card1);
  u.card2 = present(sp.card2);
  u.enable1 = present(sp.card1_enabled);
  u.enable2 = present(sp.card2_enabled);
  for (int p = 0; p < kSettingsPlayers; ++p) {
    if (p < 2) {
      u.device[p] = s.player_device[p];
      u.mode[p] = s.pad_mode[p];
      u.deadzone[p] = s.pad_deadzone[p];
    }
    u.has_device[p] = u.has_mode[p] = u.has_deadzone[p] = true;
  }
  u.shared_deadzone = present(s.global_deadzone);
  u.multitap.has = true;
  u.multitap_analog = present(s.multitap_analog);
  u.language = present(s.language);
  // The timing table and the field of view have no control in the window:
  // they stay as the file has them, and a file without them does not gain
  // them (game.toml's field of view, or the environment's, is not the
  // player's choice).
  return u;
}

UserSettings launcher_settings_to_save(const UserSettings& on_file) {
  UserSettings u = launcher_settings_snapshot(on_file);
  // What the command line or the environment set stays out of the file
  // while the session holds it: the file keeps the player's own.
  const SessionOverrides& o = g_session_overrides;
  const HostStartupSettings& fs = g_startup_settings;
  const SessionPaths& sp = g_session_paths;
  const SessionSettings& s = g_session_settings;
  // One row for every switch of the run that stands for a key: while the
  // session still holds the run's value, the file keeps its own.
  const auto run_only = [&](const auto& forced, const auto& held, auto UserSettings::*key) {
    if (forced && *forced == held) u.*key = on_file.*key;
  };
  run_only(o.low_latency_input, fs.low_latency_input, &UserSettings::low_latency_input);
  run_only(o.vsync, fs.vsync, &UserSettings::vsync);
  run_only(o.frame_interpolation, fs.frame_interpolation, &UserSettings::frame_interpolation);
  run_only(o.frame_interpolation_rate, fs.frame_interpolation_rate, &UserSettings::frame_interpolation_fps);
  run_only(o.fov_scale, s.fov_scale, &UserSettings::fov_scale);
  run_only(o.fast_boot, s.fast_boot, &UserSettings::fast_boot);
  run_only(o.bios, sp.bios_path, &UserSettings::bios_path);
  run_only(o.memcard_dir, sp.memcard_dir, &UserSettings::memcard_dir);
  run_only(o.auto_skip_fmv, fs.auto_skip_fmv, &UserSettings::auto_skip_fmv);
  run_only(o.turbo_loads, g_turbo_loads_enabled, &UserSettings::turbo_loads);
  if (o.aspect && *o.aspect == std::pair<int32_t, int32_t>{s.aspect_w, s.aspect_h}) {
    u.has_aspect_ratio = on_file.has_aspect_ratio;
    u.aspect_ratio_w = on_file.aspect_ratio_w;
    u.aspect_ratio_h = on_file.aspect_ratio_h;
  }
  // --memcard-dir empties the card paths for the run; a card the player
  // chose over it in the window is theirs.
  if (o.memcard_dir && sp.card1.empty()) u.card1 = on_file.card1;
  if (o.memcard_dir && sp.card2.empty()) u.card2 = on_file.card2;
  return u;
}

void launcher_fill_settings_block(const UserSettings& u, const std::string& bios, RiravuLauncherCSettings* b) {
  std::memset(b, 0, sizeof *b);
  const int renderer = std::clamp(u.renderer.value, 0, kPsxRendererLabelCount - 1);
  b->output_method = renderer == 0 ? 1 : 2;
  b->fullscreen = std::clamp(u.fullscreen.value, 0, 2);
  // The run's antialiasing is the one switch the launcher's row offers.
  b->antialiasing = u.antialiasing.value ? 1 : 0;
  b->linear_filtering = u.texture_filtering.value ? 1 : 0;
  b->enable_audio = 1;
  b->audio_freq = u.frequency.value;
  b->volume = skarvo_overlay_saved_volume();
  for (int p = 0; p < kSettingsPlayers; ++p) {
    b->source[p] = launcher_source_from_device(u.device[p]);
    b->deadzone[p] = deadzone_percent(u.deadzone[p]);
    b->pad_mode[p] = u.mode[p];
    const std::string device = trim_launcher_device(u.device[p]);
    if (b->source[p] == 2 && device != "auto" && device != "gamepad") put(b->guid[p], device);
  }
  b->display_aspect = u.aspect_ratio_w == 16 && u.aspect_ratio_h == 9   ? 1
                      : u.aspect_ratio_w == 21 && u.aspect_ratio_h == 9 ? 2
                                                                        : 0;
  // The rows show what they offer; what they cannot show (a hand-set width,
  // a scale above the legacy row's) stays the session's while left alone.
  b->window_width = launcher_window_width_shown(u.window_width.value);
  b->renderer_index = renderer;
  put(b->renderer, kRendererIds[renderer]);
  b->supersampling = std::clamp(u.supersampling.value, 1, PSX_IR_LEGACY_SCALE_MAX);
  b->texture_filter = u.texture_filtering.value;
  b->screen_kind = u.crt_filter.value;
  b->frame_interpolation = u.frame_interpolation.value ? 1 : 0;
  b->interp_fps = u.frame_interpolation_fps.value;
  b->spu_hq = u.spu_hq.value ? 1 : 0;
  b->skip_fmv = u.auto_skip_fmv.value ? 1 : 0;
  b->turbo_loads = u.turbo_loads.value ? 1 : 0;
  b->skip_launcher = u.skip_launcher.value ? 1 : 0;
  const std::vector<std::string>& langs = g_session_settings.offered_languages;
  const auto lang = std::find(langs.begin(), langs.end(), u.language.value);
  b->language_index = lang == langs.end() ? 0 : int(lang - langs.begin());
  put_path(b->bios_path, bios, "The BIOS");
  put_path(b->memcard_path[0], u.card1.value.string(), "Memory card 1");
  put_path(b->memcard_path[1], u.card2.value.string(), "Memory card 2");
  b->memcard_enabled[0] = u.enable1.value ? 1 : 0;
  b->memcard_enabled[1] = u.enable2.value ? 1 : 0;
  b->adaptive_view = u.adaptive_view.value ? 1 : 0;
  put(b->player_name, u.player_name.value);
  b->geometry_correction = u.geometry_correction.value ? 1 : 0;
  b->perspective_texturing = u.perspective_texturing.value ? 1 : 0;
  b->multitap = u.multitap.value ? 1 : 0;
  b->multitap_analog = u.multitap_analog.value ? 1 : 0;
  const s32 pads[kPsxHostShortcutLabelCount] = {u.rewind_pad.value, u.save_state_menu_pad.value,
                                                u.fast_forward_pad.value, u.fast_forward_toggle_pad.value};
  std::copy(std::begin(pads), std::end(pads), b->assist_pads);
  for (int i = 0; i < kPsxHostShortcutLabelCount; ++i) b->assist_keys[i] = keymap_shortcut_key(i);
  b->rewind_enabled = u.rewind.value ? 1 : 0;
  b->rewind_depth = u.rewind_depth.value;
  b->rewind_interval = u.rewind_interval.value;
  b->fmv_filter = std::clamp(u.fmv_filter.value, 0, 3) + 1;
  b->vsync = launcher_vsync_mode(u.vsync.value);
  b->selected_disc = g_session_paths.roster.size() >= 2 ? u.selected.value : 0;
  b->scanlines = u.scanlines.value ? 1 : 0;
  b->scanline_strength = s32(std::lround(u.scanline_strength.value * 100.0));
  b->internal_resolution = launcher_ir_in_force(u.internal_resolution.value, u.supersampling.value,
                                                g_session_settings.reference_lines);
}

void launcher_fill_config(const GameConfig* game, const char* argv0, s32 display_lines, LauncherConfigTexts* t,
                          RiravuLauncherCConfig* c) {
  std::memset(c, 0, sizeof *c);
  const SessionSettings& s = g_session_settings;
  t->title = launcher_window_title(game ? game->name : std::string());
  // The launcher's texts name the game, not its window.
  t->game_name = game && !game->name.empty() ? game->name : std::string("PSX");
  t->region = region_label_from_serial(game ? game->id : std::string());
  t->config_ini = exe_file(argv0, "config.ini").string();
  t->keybinds_ini = exe_file(argv0, "keybinds.ini").string();
  const char* icon = psx_window_icon_path(argv0);
  t->icon = icon ? icon : "";
  t->ir = launcher_ir_choices(s.reference_lines, display_lines,
                              launcher_ir_in_force(s.internal_resolution, s.supersampling, s.reference_lines));
  t->ir_labels_text.clear();
  t->ir_labels.clear();
  t->ir_values.clear();
  for (const LauncherIrChoice& choice : t->ir) {
    t->ir_labels_text.push_back(choice.label + " - " + choice.detail);
    t->ir_values.push_back(choice.target);
  }
  for (const std::string& label : t->ir_labels_text) t->ir_labels.push_back(label.c_str());
  // The game's languages, named as its game.toml names them.
  t->language_labels_text.clear();
  t->language_labels.clear();
  for (const std::string& code : s.offered_languages) {
    std::string label = code;
    if (game) {
      for (const RuntimeConfig::LanguageOption& l : game->runtime.languages)
        if (l.code == code && !l.label.empty()) label = l.label;
    }
    t->language_labels_text.push_back(label);
  }
  for (const std::string& label : t->language_labels_text) t->language_labels.push_back(label.c_str());
  t->discs.clear();
  const std::vector<std::string>& roster = g_session_paths.roster;
  for (size_t i = 0; i < roster.size(); ++i) t->discs.push_back({s32(i + 1), nullptr, roster[i].c_str()});

  c->title = t->game_name.c_str();
  c->region = t->region.c_str();
  c->system_name = "PLAYSTATION";
  c->platform_id = "psx";
  c->media_noun = "Disc";
  c->config_path = t->config_ini.c_str();
  c->keybinds_path = t->keybinds_ini.c_str();
  c->players = g_startup_settings.player_count;
  const std::string dir = exe_dir_from_argv(argv0);
  c->uses_bios = psx_bios_has_selectable() || psx_bios_module_supported(dir.c_str()) ||
                 !bios_setup_host();
  c->renderer_labels = kPsxRendererLabels;
  c->renderer_count = game && game->runtime.offer_vulkan ? 3 : 2;
  // The host's shortcuts are bound from the launcher's shortcut page.
  c->offer_assist_bindings = 1;
  c->assist_names = kPsxHostShortcutLabels;
  c->assist_count = kPsxHostShortcutLabelCount;
  c->assist_keymap_keys = kPsxHostShortcutKeymapKeys;
  c->skip_launcher_note = bios_setup_host() ? kSkipLauncherSetupHostNote : kSkipLauncherNote;
  c->internal_resolution_labels = t->ir_labels.data();
  c->internal_resolution_values = t->ir_values.data();
  c->internal_resolution_count = s32(t->ir_values.size());
  c->internal_resolution_note = kLauncherIrHint;
  c->languages = t->language_labels.empty() ? nullptr : t->language_labels.data();
  c->language_count = s32(t->language_labels.size());
  // The display and audio rows this host's settings reach. A game whose
  // configuration switches perspective texturing on keeps that choice.
  c->offer_window_size = c->offer_renderer = c->offer_internal_resolution = 1;
  c->offer_antialiasing = kLauncherAntialiasingSwitch;
  c->offer_texture_filter = c->offer_fmv_filter = 1;
  c->offer_screen_kind = c->offer_scanlines = c->offer_vsync_modes = c->offer_rewind = 1;
  c->offer_spu_hq = 1;
  c->offer_perspective_texturing = game && game->runtime.perspective_texturing ? 0 : 1;
  c->discs = t->discs.empty() ? nullptr : t->discs.data();
  c->disc_count = s32(t->discs.size());
  c->disc_verify = hx_disc_verify;
  c->memcard_inspect = hx_memcard_inspect;
  c->bios_verify = hx_bios_verify;
  c->mod_provider = mod_runtime_launcher_provider();
  c->icon_path = t->icon.c_str();
  // The conversion is offered only where its script is found.
  if (!find_upward(dir, "tools/prepare_disc.py").empty()) {
    c->prepare_disc = hx_prepare_disc;
    c->action_title = kPrepareDiscLabel;
    c->action_note = kPrepareDiscHelp;
  }
  psx_game_codegen_setup_apply(c);
  // With the code generator project found, the wizard asks for the BIOS too:
  // generate reads what it remembers there ("bios.cfg"), and without the row
  // the wizard would remember no BIOS at all.
  if (c->offer_generate) c->uses_bios = 1;
  if (!bios_setup_host() && !c->bios_prepare) {
    c->bios_prepare = hx_bios_prepare;
    c->bios_prepare_title = kBiosPrepareTitle;
    c->bios_prepare_note = kBiosPrepareNote;
    c->bios_prepare_button = kBiosPrepareButton;
    c->bios_prepare_progress = kBiosPrepareProgress;
    c->bios_prepare_done = kBiosPrepareDone;
  }
  fill_launcher_context(game, argv0, *c);
}

void launcher_take_returned_block(const RiravuLauncherCSettings& b, const RiravuLauncherCSettings& opened,
                                  const GameConfig* game, const char* argv0, s32 display_lines) {
  SessionSettings& s = g_session_settings;
  SessionPaths& sp = g_session_paths;
  HostStartupSettings& fs = g_startup_settings;
  // Only what the player changed in the window is taken from it.
  const auto took = [&](auto RiravuLauncherCSettings::*field) { return launcher_player_changed(b, opened, field); };
  s32* const pads[kPsxHostShortcutLabelCount] = {&fs.pad_hotkey_rewind, &fs.pad_hotkey_savestate_menu,
                                                 &fs.pad_hotkey_turbo, &fs.pad_hotkey_turbo_toggle};
  for (int i = 0; i < kPsxHostShortcutLabelCount; ++i)
    *pads[i] = session_hotkey_pad_or_default(b.assist_pads[i], kHotkeyDefaults[i]);
  take_shortcut_keys(b, argv0);
  for (int p = 0; p < 2; ++p) {
    // The window holds whole percents: a threshold set by hand (5000) that
    // the player left alone stays as it was read, not rounded through them.
    if (b.deadzone[p] != opened.deadzone[p]) s.pad_deadzone[p] = launcher_deadzone_from_percent(b.deadzone[p]);
    char guid[kLauncherGuidMax + 1] = {};
    std::memcpy(guid, b.guid[p], kLauncherGuidMax);
    s.player_device[p] = launcher_device_text(b.source[p], guid);
    const int forced = host_controller_mode_override(p);
    s.pad_mode[p] = forced > 0 ? forced : b.pad_mode[p];
  }
  s.global_deadzone = s.pad_deadzone[0];
  const bool lock = locks_both_digital(game);
  s.multitap_analog = b.multitap_analog != 0 && !lock;
  sio_set_multitap_analog(s.multitap_analog ? 1 : 0);
  if (took(&RiravuLauncherCSettings::scanlines)) s.scanlines = b.scanlines != 0;
  if (took(&RiravuLauncherCSettings::scanline_strength))
    s.scanline_strength = std::clamp(b.scanline_strength, 0, 100) / 100.0;
  gl_renderer_set_scanlines(s.scanlines ? 1 : 0, float(s.scanline_strength));
  static constexpr s32 kAspects[3][2] = {{4, 3}, {16, 9}, {21, 9}};
  if (took(&RiravuLauncherCSettings::display_aspect)) {
    const int aspect = b.display_aspect >= 0 && b.display_aspect < 3 ? b.display_aspect : 0;
    s.aspect_w = kAspects[aspect][0];
    s.aspect_h = kAspects[aspect][1];
  }
  if (took(&RiravuLauncherCSettings::audio_freq) && b.audio_freq > 0) s.audio_frequency = b.audio_freq;
  host_volume_set(b.volume);
  if (const std::string not_kept = skarvo_overlay_save_volume(b.volume); !not_kept.empty())
    launcher_warning("Not saved", ("The volume " + not_kept + ". This run uses it all the same.").c_str());
  if (took(&RiravuLauncherCSettings::fullscreen)) s.fullscreen = std::clamp(b.fullscreen, 0, 2);
  if (took(&RiravuLauncherCSettings::vsync)) fs.vsync = vsync_of_launcher_mode(b.vsync);
  if (took(&RiravuLauncherCSettings::antialiasing)) fs.antialiasing = b.antialiasing != 0;
  if (took(&RiravuLauncherCSettings::rewind_enabled)) s.rewind = b.rewind_enabled != 0;
  if (took(&RiravuLauncherCSettings::rewind_depth)) s.rewind_depth = b.rewind_depth;
  if (took(&RiravuLauncherCSettings::rewind_interval)) s.rewind_interval = b.rewind_interval;
  if (took(&RiravuLauncherCSettings::window_width)) s.window_width = b.window_width;
  if (took(&RiravuLauncherCSettings::texture_filter)) s.texture_filter = b.texture_filter;
  if (took(&RiravuLauncherCSettings::fmv_filter)) fs.fmv_filter = std::clamp(b.fmv_filter - 1, 0, 3);
  if (took(&RiravuLauncherCSettings::geometry_correction)) s.geometry_correction = b.geometry_correction != 0;
  if (took(&RiravuLauncherCSettings::perspective_texturing)) s.perspective_texturing = b.perspective_texturing != 0;
  if (took(&RiravuLauncherCSettings::screen_kind)) s.crt_filter = b.screen_kind;
  if (took(&RiravuLauncherCSettings::turbo_loads)) g_turbo_loads_enabled = b.turbo_loads != 0;
  if (took(&RiravuLauncherCSettings::spu_hq)) s.spu_hq = b.spu_hq != 0;
  if (took(&RiravuLauncherCSettings::skip_launcher)) s.skip_launcher = b.skip_launcher != 0;
  const std::vector<std::string>& langs = s.offered_languages;
  if (took(&RiravuLauncherCSettings::language_index) && b.language_index >= 0 &&
      size_t(b.language_index) < langs.size())
    s.language = langs[size_t(b.language_index)];
  char name[sizeof b.player_name + 1] = {};
  std::memcpy(name, b.player_name, sizeof b.player_name);
  if (name[0]) s.netplay_player_name = name;

  const int max_renderer = game && game->runtime.offer_vulkan ? HOST_RENDERER_VULKAN : HOST_RENDERER_OPENGL;
  if (took(&RiravuLauncherCSettings::renderer_index))
    s.renderer = std::clamp(b.renderer_index, int(HOST_RENDERER_SOFTWARE), max_renderer);
  // The block's supersampling is the launcher's legacy scale: what the player
  // chose there, not what the session held before the window opened. A
  // sharpness the window left as it opened stays as the session holds it
  // (no internal resolution is not turned into "native").
  if (took(&RiravuLauncherCSettings::supersampling) || took(&RiravuLauncherCSettings::internal_resolution) ||
      took(&RiravuLauncherCSettings::renderer_index)) {
    const PsxIrAdoption ir = psx_ir_adopt_launcher(s.internal_resolution, b.supersampling, b.internal_resolution,
                                                   s.reference_lines, display_lines,
                                                   psx_ir_scale_limit_for(s.renderer));
    s.internal_resolution = ir.setting;
    s.supersampling = ir.legacy_scale;
  }

  // A path the window returns as it opened with it is the session's still:
  // the field may hold it resolved, or not at all when it did not fit.
  const auto changed = [](const char (&now)[kLauncherPathMax], const char (&was)[kLauncherPathMax]) {
    return std::strncmp(now, was, kLauncherPathMax) != 0;
  };
  char path[kLauncherPathMax + 1] = {};
  if (changed(b.bios_path, opened.bios_path)) {
    std::memcpy(path, b.bios_path, kLauncherPathMax);
    sp.bios_path = path;
  }
  for (int c = 0; c < 2; ++c) {
    if (!changed(b.memcard_path[c], opened.memcard_path[c])) continue;
    std::memcpy(path, b.memcard_path[c], kLauncherPathMax);
    (c == 0 ? sp.card1 : sp.card2) = path[0] ? anchor_on_exe_dir(argv0, path) : std::filesystem::path();
  }
  sp.card1_enabled = b.memcard_enabled[0] != 0;
  sp.card2_enabled = b.memcard_enabled[1] != 0;
  if (b.selected_disc >= 1 && size_t(b.selected_disc) <= sp.roster.size()) sp.selected_disc = b.selected_disc;
}

namespace {

// Says why the disc or the BIOS Play would start does not open, each that
// does not, and is then true; false when both do (an empty disc is left to
// the start).
bool play_refused(const GameConfig* game, const char* argv0, const std::string& disc) {
  bool refused = false;
  if (!disc.empty()) {
    const DiscPathResolution r = resolve_disc_path_again(disc, {});
    const std::string file = r.mount_path.empty() ? disc : r.mount_path;
    const std::string why =
        disc_not_found_text(validate_disc_image(file, game ? game->id : std::string(), &r), file);
    if (!why.empty()) {
      host_player_notice(PSX_SDL_BOX_WARNING, kDiscNotFoundTitle, why.c_str());
      refused = true;
    }
  }
  const std::string bios = g_session_paths.bios_path.string();
  // The built-in OpenBIOS ships beside the program: only a BIOS of the
  // player's may have gone.
  if (bios.empty() || bios == kBuiltinBiosPath) return refused;
  const char* title = nullptr;
  const std::string why = bios_launch_refusal(resolve_bios_path(bios.c_str(), argv0), &title);
  if (!title) return refused;
  host_player_notice(PSX_SDL_BOX_WARNING, title, why.c_str());
  return true;
}

}  // namespace

HostLauncherOutcome host_launcher_run(const GameConfig* game, const HostCommandLine& cli, PsxNetplayConfig* net,
                                      const char* argv0, const std::function<void()>& join_worker) {
  riravu_launcher_set_preserve_sdl(1);
  const std::filesystem::path settings_path =
      g_session_paths.settings_path.empty() ? exe_file(argv0, "settings.toml") : g_session_paths.settings_path;
  const UserSettings on_file = load_user_settings(settings_path);
  const UserSettings snapshot = launcher_settings_snapshot(on_file);
  const std::string at_open = user_settings_text(settings_path, launcher_settings_to_save(on_file));
  const std::string bios = launcher_bios_path(argv0);
  const std::string initial_media = launcher_initial_media(cli, on_file, argv0);
  session_load_hotkeys(argv0);
  const s32 display_lines = psx_sdl_display_pixel_height(nullptr);

  s_launcher_argv0 = argv0;
  launcher_model_set_card_file_fn(launcher_card_file);
  RiravuLauncherCSettings block;
  launcher_fill_settings_block(snapshot, bios, &block);
  RiravuLauncherCSettings opened = block;
  LauncherConfigTexts texts;
  RiravuLauncherCConfig config;
  launcher_fill_config(game, argv0, display_lines, &texts, &config);
  // A one-run switch is said beside the row it holds over.
  const LauncherRunOnlyNotes run_only = launcher_run_only_notes(cli);
  if (!run_only.renderer.empty()) config.renderer_note = run_only.renderer.c_str();
  config.internal_resolution_note = run_only.internal_resolution.c_str();

  char chosen[kReturnedPathBytes] = {};
  launcher_boot_timing_mark("host:setup_checks_done");
  int result = 0;
  std::string window_media = initial_media;
  std::string relaunch_failure;
  for (;;) {
    launcher_boot_timing_mark("host:before_run_window");
    chosen[0] = '\0';
    result = riravu_launcher_run_window(texts.title.c_str(), &block, &config, "", window_media.c_str(), chosen,
                                        kReturnedPathBytes);
    launcher_boot_timing_mark("host:after_run_window");
    // A close the player confirmed during a setup job ends the generator or
    // build it runs (its unfinished marker tells the next start), before any
    // box: a close a signal asked for has nobody to answer one, and the jobs
    // must not run on while it waits.
    if (result == 1 && psx_game_codegen_stop_job()) std::printf("trelvan: the setup job was stopped.\n");
    const std::string closing = riravu_launcher_take_closing_notes();
    if (!closing.empty()) launcher_warning("Not saved", closing.c_str());
    // A window that could not show (SDL fell back to a driver that draws
    // nowhere, said where it started) ends the run as the no-display check does.
    if (psx_sdl_no_display_met()) return {true, 1, false};
    if (result != 0 && result != 1 && result != 3) return {false, 0, false};
    launcher_take_returned_block(block, opened, game, argv0, display_lines);
    remember_multitap_analog(game, result == 0);
    if (result == 0) {
      // A disc or BIOS that no longer opens (a drive taken out, a share
      // gone since the window read it) brings the player back to the window
      // with the reason, where the pick is made with whatever they hold.
      const std::string disc = chosen[0] ? std::string(chosen) : g_session_paths.disc_path.string();
      if (play_refused(game, argv0, disc)) {
        std::printf("trelvan: back to the launcher: what Play would start does not open.\n");
        window_media = disc;
        // What the window returned is the session's now: the next return
        // is read against it, so a path picked back is taken again.
        opened = block;
        continue;
      }
    }
    if (result != 3) break;
    const std::string media = chosen[0] ? std::string(chosen) : window_media;
    std::printf("trelvan: relaunch after generate/rebuild\n");
    join_worker();
    // The built game replaces this process: what waits for the window is
    // read now, or never.
    host_player_notice_show_waiting();
    // Only a relaunch that failed returns. The player is looking at where the
    // window was: it opens again on the setup wizard's generate step, which
    // says why and with which file, with the disc just used.
    const char* why = psx_game_codegen_relaunch(media.empty() ? nullptr : media.c_str());
    relaunch_failure = why && why[0] ? why : "The built game could not be started.";
    std::printf("trelvan: %s\n", relaunch_failure.c_str());
    window_media = media;
    config.setup_required = 1;
    config.generate_required = 1;
    config.action_note = relaunch_failure.c_str();
  }
  if (result == 1) {
    // A close keeps the remembered disc. Where none is remembered that
    // still opens (a set-up quit half-way), the disc the player picked is
    // kept, as the BIOS picked is, so the next start does not ask again.
    std::error_code ec;
    const std::filesystem::path remembered = session_remembered_disc(on_file, argv0);
    if (chosen[0] && (remembered.empty() || !std::filesystem::is_regular_file(remembered, ec)))
      g_session_paths.disc_path = chosen;
    save_snapshot(argv0, at_open);
    std::printf("trelvan: launcher closed; exiting.\n");
    join_worker();
    SDL_Quit();
    return {true, 0, false};
  }
  SessionPaths& sp = g_session_paths;
  if (chosen[0]) sp.disc_path = chosen;
  // The set as the window left it on file (the setup wizard keeps the discs
  // the player located there), the disc played going into its slot.
  session_locate_discs(game, argv0);
  // The BIOS --bios named, played as it was, is not remembered for the next start.
  const std::optional<std::filesystem::path>& run_bios = g_session_overrides.bios;
  const std::filesystem::path boot_bios = launcher_remember_play_choices(
      argv0, sp.bios_path.string(), sp.disc_path, !run_bios || *run_bios != sp.bios_path);
  // Resolved afresh (the player had the window's time to change the folder),
  // once, and handed on to the start.
  sp.disc_resolution = resolve_disc_path_again(sp.disc_path, {});
  sp.disc_path = sp.disc_resolution.mount_path;
  take_netplay_launch(block.netplay_launch, net);
  // settings.toml keeps the player's choice (empty for OpenBIOS), not the
  // built-in path the session boots.
  save_snapshot(argv0, at_open);
  sp.bios_path = boot_bios;
  return {false, 0, true};
}
