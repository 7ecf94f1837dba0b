#include "host/session_settings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "config/atomic_file.h"
#include "config/game_config.h"
#include "config/user_settings.h"
#include "core/player_file.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "frontend/present.h"
#include "host/command_line.h"
#include "host/disc_resolution.h"
#include "host/host_paths.h"
#include "host/player_notice.h"
#include "host/startup_disc_maps.h"
#include "host/startup_settings.h"

namespace TrelvanV4 {

SessionSettings g_session_settings;
SessionPaths g_session_paths;
SessionOverrides g_session_overrides;

void session_settings_reset() {
  g_session_settings = SessionSettings{};
  g_session_paths = SessionPaths{};
  g_session_overrides = SessionOverrides{};
  host_startup_settings_reset();
}

int32_t session_hotkey_pad_or_default(int32_t value, int32_t fallback) {
  if (value == 0 || (value >= 1 && value <= 26) || (value >= 100 && value <= 111) || value > 1000) return value;
  return fallback;
}

namespace {

constexpr double kFovScaleMax = 8.0;

bool fov_scale_in_range(double v) { return std::isfinite(v) && v > 0.0 && v <= kFovScaleMax; }

// Moves a settings file that does not parse out of the way, so the next save
// writes a fresh one instead of the player losing the broken text. An older
// broken copy is kept too: the new one gets the next free number.
void set_aside_broken_settings(const std::filesystem::path& path, const UserSettings& refused) {
  const std::filesystem::path bad = config_set_aside_broken(path);
  std::string text = refused.parse_syntax_error ? "settings.toml has a TOML syntax error"
                                                : "settings.toml was refused by the settings reader";
  text += ", so ALL settings in it were ignored this run (renderer, BIOS/disc paths, everything).\n\n";
  if (!refused.parse_error.empty()) text += refused.parse_error + "\n\n";
  text += bad.empty() ? "The broken file was left at:\n" + path.string()
                      : "The broken file was preserved as:\n" + bad.string();
  text += refused.parse_syntax_error ? "\n\nFix the syntax error and restore the file"
                                     : "\n\nFix what the reason names and restore the file";
  text += ", or set your options again from the launcher (a fresh settings.toml will be written).";
  launcher_warning("Settings file ignored", text.c_str());
}

// Keys named in one note on values not taken; the rest are counted.
constexpr size_t kUnreadKeysNamed = 6;

// The keys settings.toml holds that were not taken, said once where the
// player reads what was not read: their defaults stay in force.
void note_unread_settings(const UserSettings& us) {
  if (us.unread.empty()) return;
  std::string why = "settings.toml ";
  for (size_t i = 0; i < us.unread.size() && i < kUnreadKeysNamed; ++i) why += (i ? ", " : "") + us.unread[i];
  if (us.unread.size() > kUnreadKeysNamed) why += " and " + std::to_string(us.unread.size() - kUnreadKeysNamed) + " more";
  why += us.unread.size() == 1 ? " is not a value it takes" : " are not values they take";
  player_file_note_not_read("Settings", "Settings not taken, defaults kept", why);
}

void apply_fov_scale(const UserSettings& us) {
  if (!us.fov_scale.has) return;
  if (fov_scale_in_range(us.fov_scale.value))
    g_session_settings.fov_scale = us.fov_scale.value;
  else
    std::fprintf(stderr, "trelvan: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n",
                 us.fov_scale.value);
}

void apply_fov_scale_env() {
  const char* env = std::getenv("PSX_GTE_FOV_SCALE");
  if (!env) return;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(env, &end);
  bool ok = end != env && errno == 0;
  for (const char* p = end; ok && *p; ++p)
    if (!std::isspace(static_cast<unsigned char>(*p))) ok = false;
  if (ok && fov_scale_in_range(v))
    g_session_overrides.fov_scale = g_session_settings.fov_scale = v;
  else
    std::fprintf(stderr, "trelvan: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", env);
}

void apply_disc_choice(const UserSettings& us, const HostCommandLine& cli, const char* argv0) {
  SessionPaths& sp = g_session_paths;
  // A disc named on the command line is this start's; the remembered one
  // stays on file for the next. The remembered disc is resolved once here and
  // the resolution handed on to every later step of the start.
  if (cli.disc_path == nullptr) {
    sp.disc_resolution = session_remembered_disc_resolution(us, argv0);
    sp.disc_path = sp.disc_resolution.mount_path;
  }
  const int count = static_cast<int>(sp.roster.size());
  if (count < 2) return;
  if (us.selected.has) {
    sp.selected_disc = std::clamp(us.selected.value, int32_t(1), int32_t(count));
  } else if (!sp.disc_path.empty()) {
    int idx = roster_index_for_disc(sp.roster, sp.disc_path);
    if (idx >= 0) sp.selected_disc = idx + 1;
  }
}

void apply_controller(const UserSettings& us, const GameConfig* game) {
  SessionSettings& s = g_session_settings;
  if (us.multitap_analog.has) s.multitap_analog = us.multitap_analog.value;
  for (int p = 0; p < 2; ++p) {
    if (us.has_device[p]) s.player_device[p] = us.device[p];
    if (us.has_mode[p]) s.pad_mode[p] = us.mode[p];
    if (us.has_deadzone[p]) s.pad_deadzone[p] = us.deadzone[p];
  }
  if (us.shared_deadzone.has) s.global_deadzone = us.shared_deadzone.value;
  if (game && game->runtime.lock_mode) {
    s.pad_mode[0] = game->runtime.p1_mode;
    s.pad_mode[1] = game->runtime.p2_mode;
    if (s.pad_mode[0] == kPadModeDigital && s.pad_mode[1] == kPadModeDigital) s.multitap_analog = false;
  }
  // The serial port answers for the multitap's pads itself; it must agree
  // with the modes the session connects them in.
  sio_set_multitap_analog(s.multitap_analog ? 1 : 0);
}

template <typename T, typename U>
void take(const Setting<T>& from, U& to) {
  if (from.has) to = static_cast<U>(from.value);
}

}  // namespace

std::filesystem::path session_card_file(int slot, const std::filesystem::path& chosen, const char* argv0) {
  if (!chosen.empty()) return anchor_on_exe_dir(argv0, chosen);
  return memcard_default_path(g_session_paths.memcard_dir.c_str(), u32(slot));
}

const char* session_cards_share_file(const char* argv0) {
  const SessionPaths& sp = g_session_paths;
  const std::string one = session_card_file(0, sp.card1, argv0).string();
  const std::string two = session_card_file(1, sp.card2, argv0).string();
  return memcard_same_file_refusal(one.c_str(), two.c_str());
}

bool session_cards_say_shared(const char* source, const char* argv0) {
  const char* why = session_cards_share_file(argv0);
  if (!why) return true;
  std::fprintf(stderr, "trelvan: %s: memory card 2 (%s) is %s (%s); memory card 2 is left out\n", source,
               session_card_file(1, g_session_paths.card2, argv0).c_str(), why,
               session_card_file(0, g_session_paths.card1, argv0).c_str());
  return false;
}

namespace {

// A disc file that is there to be read: a regular file or a disc drive,
// never a folder or a pipe.
bool disc_file_there(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec) &&
         player_path_refusal(path.string(), /*allow_block_device=*/true).empty();
}

// Where the game's list puts a disc: beside game.toml when it is there,
// else beside the program.
std::filesystem::path listed_disc_path(const GameConfig& game, const std::filesystem::path& entry, const char* argv0) {
  if (!entry.has_root_directory()) {
    const std::filesystem::path beside_config = game.config_path.parent_path() / entry;
    if (disc_file_there(beside_config)) return beside_config;
  }
  return host_resolve(exe_dir_from_argv(argv0), entry);
}

}  // namespace

void session_locate_discs(const GameConfig* game, const char* argv0) {
  SessionPaths& sp = g_session_paths;
  if (!game || game->discs.size() < 2) return;
  const std::vector<std::filesystem::path> remembered = read_cached_disc_set(argv0, game->discs.size());
  StartupDiscMaps& maps = g_startup_disc_maps;
  sp.roster.clear();
  for (size_t i = 0; i < game->discs.size(); ++i) {
    const std::filesystem::path listed = listed_disc_path(*game, game->discs[i], argv0);
    const std::filesystem::path kept = i < remembered.size() ? remembered[i] : std::filesystem::path();
    // The disc the player located stands while it is there; gone, the
    // listed one stands in when that is there, else the located one stays
    // named, so what is missing is said by the name the player gave it.
    const bool take_kept = disc_file_there(kept) || (!kept.empty() && !disc_file_there(listed));
    const std::filesystem::path disc = take_kept ? kept : listed;
    sp.roster.push_back(disc.string());
    // The disc under the player's own file name is still the slot's disc:
    // checked against its serial and netplay expectation.
    const std::string key = disc_stem_key(disc);
    const std::string listed_key = disc_stem_key(game->discs[i]);
    if (key == listed_key) continue;
    if (const auto it = maps.serial_by_stem.find(listed_key); it != maps.serial_by_stem.end())
      maps.serial_by_stem.emplace(key, it->second);
    if (const auto it = maps.expect_by_stem.find(listed_key); it != maps.expect_by_stem.end())
      maps.expect_by_stem.emplace(key, it->second);
  }
}

std::filesystem::path session_remembered_set_disc(const char* argv0) {
  const SessionPaths& sp = g_session_paths;
  const int count = static_cast<int>(sp.roster.size());
  if (count < 2) return read_cached_path(argv0, "disc.cfg");
  return sp.roster[static_cast<size_t>(std::clamp(sp.selected_disc, int32_t(1), int32_t(count)) - 1)];
}

TrelvanV4::DiscPathResolution session_remembered_disc_resolution(const UserSettings& us, const char* argv0) {
  const SessionPaths& sp = g_session_paths;
  TrelvanV4::DiscPathResolution remembered;
  if (us.disc_path.has) remembered = resolve_persisted_disc(us.disc_path.value, exe_dir_from_argv(argv0));
  const int count = static_cast<int>(sp.roster.size());
  if (count < 2 || !us.selected.has) return remembered;
  const std::string& entry = sp.roster[static_cast<size_t>(std::clamp(us.selected.value, int32_t(1), int32_t(count)) - 1)];
  std::filesystem::path disc = remembered.mount_path;
  if (disc.empty() || disc_stem_key(disc) != disc_stem_key(entry)) disc = entry;
  return resolve_disc_path_again(disc, remembered);
}

std::filesystem::path session_remembered_disc(const UserSettings& us, const char* argv0) {
  return session_remembered_disc_resolution(us, argv0).mount_path;
}

namespace {

void apply_settings_file(const std::filesystem::path& path, const GameConfig* game, const HostCommandLine& cli,
                         const char* argv0) {
  // The BIOS --bios names is this run's, shown in the launcher as the one in
  // force; the remembered one stays on file for the next.
  if (cli.bios_chosen && cli.bios_path) {
    g_session_paths.bios_path = cli.bios_path;
    g_session_overrides.bios = g_session_paths.bios_path;
  }
  const UserSettings us = load_user_settings(path);
  if (us.read_failed) {
    // Not read, so nothing is known to be wrong with its text: it stays.
    const std::string text = "settings.toml could not be read, so ALL settings in it were ignored this run.\n\n" +
                             us.read_error + "\n\nThe file was left as it is.";
    launcher_warning("Settings file not read", text.c_str());
    return;
  }
  if (us.parse_failed) {
    set_aside_broken_settings(path, us);
    return;
  }
  note_unread_settings(us);
  SessionSettings& s = g_session_settings;
  HostStartupSettings& fs = g_startup_settings;
  if (us.renderer.has) {
    if (us.renderer.value == HOST_RENDERER_VULKAN && !(game && game->runtime.offer_vulkan)) {
      s.renderer = HOST_RENDERER_OPENGL;
      std::printf(
          "trelvan: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
          "OpenGL.\n");
    } else {
      s.renderer = us.renderer.value;
    }
  }
  if (us.supersampling.has) {
    s.supersampling = us.supersampling.value;
    s.internal_resolution = 0;
  }
  take(us.internal_resolution, s.internal_resolution);
  apply_fov_scale(us);
  if (us.turbo_loads.has && us.turbo_loads.value)
    std::printf(
        "trelvan: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast Loading "
        "(host pacing)\" mod instead, and remove the stale key.\n");
  take(us.fast_boot, s.fast_boot);
  take(us.bios_hle, s.bios_hle);
  take(us.skip_launcher, s.skip_launcher);
  auto take_pad = [](const Setting<int32_t>& key, s32& field, s32 fallback) {
    if (key.has) field = session_hotkey_pad_or_default(key.value, fallback);
  };
  take_pad(us.rewind_pad, fs.pad_hotkey_rewind, kPadHotkeyRewindDefault);
  take_pad(us.save_state_menu_pad, fs.pad_hotkey_savestate_menu, kPadHotkeySavestateMenuDefault);
  take_pad(us.fast_forward_pad, fs.pad_hotkey_turbo, kPadHotkeyTurboDefault);
  take_pad(us.fast_forward_toggle_pad, fs.pad_hotkey_turbo_toggle, kPadHotkeyTurboToggleDefault);

  if (us.bios_path.has && !cli.bios_chosen && !us.bios_path.value.empty())
    g_session_paths.bios_path = anchor_on_exe_dir(argv0, us.bios_path.value);
  apply_disc_choice(us, cli, argv0);
  SessionPaths& sp = g_session_paths;
  const SessionPaths before = sp;
  if (us.memcard_dir.has) sp.memcard_dir = anchor_on_exe_dir(argv0, us.memcard_dir.value);
  if (us.card1.has) sp.card1 = anchor_on_exe_dir(argv0, us.card1.value);
  if (us.card2.has) sp.card2 = anchor_on_exe_dir(argv0, us.card2.value);
  // Two slots writing one file put each card over the other's: a key that
  // puts both cards on one file is not taken (card 2's first, then card 1's,
  // then the folder that names them), and what it would replace is kept.
  const auto keep_apart = [&](const Setting<std::filesystem::path>& key, std::filesystem::path SessionPaths::*field,
                              const char* head, const char* name, const char* is) {
    const char* why = key.has ? session_cards_share_file(argv0) : nullptr;
    if (!why) return;
    player_file_note_not_read("Settings", head,
                              std::string("settings.toml ") + name + " \"" + key.value.string() + "\"" + is + why);
    sp.*field = before.*field;
  };
  keep_apart(us.card2, &SessionPaths::card2, "Memory card 2 not taken, the card before kept", "card2", " is ");
  keep_apart(us.card1, &SessionPaths::card1, "Memory card 1 not taken, the card before kept", "card1", " is ");
  keep_apart(us.memcard_dir, &SessionPaths::memcard_dir, "Memory card folder not taken, the folder before kept",
             "[memcard] dir", ": a card there is ");
  take(us.enable1, g_session_paths.card1_enabled);
  take(us.enable2, g_session_paths.card2_enabled);
  apply_controller(us, game);

  take(us.language, s.language);
  take(us.frequency, s.audio_frequency);
  take(us.spu_hq, s.spu_hq);
  take(us.low_latency_input, fs.low_latency_input);
  take(us.vsync, fs.vsync);
  take(us.frame_interpolation, fs.frame_interpolation);
  take(us.frame_interpolation_fps, fs.frame_interpolation_rate);
  if (us.has_aspect_ratio) {
    s.aspect_w = us.aspect_ratio_w;
    s.aspect_h = us.aspect_ratio_h;
  }
  take(us.rewind, s.rewind);
  take(us.rewind_depth, s.rewind_depth);
  take(us.rewind_interval, s.rewind_interval);
  take(us.fullscreen, s.fullscreen);
  take(us.window_width, s.window_width);
  take(us.antialiasing, fs.antialiasing);
  take(us.texture_filtering, s.texture_filter);
  take(us.fmv_filter, fs.fmv_filter);
  take(us.geometry_correction, s.geometry_correction);
  take(us.perspective_texturing, s.perspective_texturing);
  take(us.crt_filter, s.crt_filter);
  take(us.scanlines, s.scanlines);
  take(us.scanline_strength, s.scanline_strength);
  take(us.auto_skip_fmv, fs.auto_skip_fmv);
  if (us.player_name.has && !us.player_name.value.empty()) s.netplay_player_name = us.player_name.value;
  if (us.lobby_url.has && !us.lobby_url.value.empty()) s.netplay_lobby = us.lobby_url.value;
  if (game) fs.player_count = game->players < 1 ? 1 : (game->players > 2 ? 2 : game->players);
}

}  // namespace

void session_apply_settings_file(const std::filesystem::path& path, const GameConfig* game,
                                 const HostCommandLine& cli, const char* argv0) {
  g_session_paths.settings_path = path;
  session_locate_discs(game, argv0);
  apply_settings_file(path, game, cli, argv0);
  // This run's switches hold whether or not the file could be used.
  apply_fov_scale_env();
  if (cli.direct_track) g_session_overrides.fast_boot = g_session_settings.fast_boot = true;
}

void session_apply_env_overrides() {
  HostStartupSettings& fs = g_startup_settings;
  SessionOverrides& o = g_session_overrides;
  if (const char* v = std::getenv("PSX_LOW_LATENCY_INPUT"))
    o.low_latency_input = fs.low_latency_input = std::atoi(v) != 0;
  if (int32_t vsync = 0; session_vsync_env(nullptr, &vsync)) o.vsync = fs.vsync = vsync;
  if (const char* v = std::getenv("PSX_SMOOTH_60FPS")) psx_smooth_60fps_set(std::atoi(v) != 0);
  if (const char* v = std::getenv("PSX_FRAME_INTERPOLATION"))
    o.frame_interpolation = fs.frame_interpolation = std::atoi(v) != 0;
  if (const char* v = std::getenv("PSX_FRAME_INTERPOLATION_FPS")) {
    // Below 90 a second interpolated frame cannot fit; the display's own rate (0) or a real one are taken.
    int fps = std::atoi(v);
    if (fps == 0 || fps >= 90) o.frame_interpolation_rate = fs.frame_interpolation_rate = fps;
  }
}

bool session_vsync_env(const char** text, int32_t* mode) {
  const char* v = std::getenv("PSX_VSYNC");
  if (!v) return false;
  if (text) *text = v;
  if (mode) *mode = std::atoi(v);
  return true;
}

bool session_env_headless() {
  const char* v = std::getenv("PSX_HEADLESS");
  return v && *v && *v != '0';
}

}  // namespace TrelvanV4
