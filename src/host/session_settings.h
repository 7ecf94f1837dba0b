// The settings one game session runs with: defaults first, then game.toml,
// settings.toml, the command line and the environment overwrite them in that
// order. Values the host frame also reads every frame (vsync, low-latency
// input, antialiasing, movie filter, interpolation, player count, headless,
// the gamepad shortcuts) live only in g_startup_settings; everything else
// lives here.
#pragma once
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "core/psx_types.h"
#include "devices/disc_path.h"
#include "geometry/precision_shadow_hooks.h"

struct HostCommandLine;

namespace TrelvanV4 {

struct GameConfig;
struct UserSettings;

struct SessionSettings {
  int32_t renderer = 1;  // 0 software, 1 OpenGL, 2 Vulkan
  int32_t supersampling = 1;
  int32_t internal_resolution = 0;  // 0 none, 1 native, -1 display, else lines
  int32_t reference_lines = 240;
  int32_t window_width = 0;
  int32_t texture_filter = 0;
  bool geometry_correction = false;
  bool perspective_texturing = false;
  // Precision geometry's finer switches ([video] pgxp_*).
  bool pgxp_cpu_mode = false;
  float pgxp_tolerance = kPgxpDefaultTolerance;  // pixels; negative: no check
  bool pgxp_position_fallback = true;
  bool pgxp_preserve_projection = false;
  int32_t crt_filter = 0;
  bool scanlines = false;
  double scanline_strength = 0.5;
  double fov_scale = 1.0;
  bool fast_boot = false;
  bool bios_hle = false;
  int32_t fullscreen = 0;
  int32_t aspect_w = 4, aspect_h = 3;
  bool rewind = false;
  int32_t rewind_depth = 50, rewind_interval = 15;
  int32_t audio_frequency = 44100;
  bool spu_hq = false;
  int32_t global_deadzone = 3277;
  std::string player_device[2] = {"keyboard", "none"};
  int32_t pad_mode[2] = {1, 1};
  int32_t pad_deadzone[2] = {3277, 3277};
  int32_t anti_deadzone = 0;  // the game's minimum stick length past the deadzone
  bool multitap_analog = true;
  std::string language = "en";
  std::vector<std::string> offered_languages;  // the game's language codes, in its order
  std::string window_title = "Skarvel";
  std::string netplay_player_name;
  std::string netplay_lobby;
  // The game's netplay split screen: a vertical split, its viewport aspect
  // (0 none, 1 16:9, 2 21:9, 3 adaptive, 4 fixed) and the projection renderer.
  bool netplay_vertical_split = false;
  int32_t netplay_viewport_aspect = 0;
  bool netplay_viewport_projection = false;
  bool game_ships_bios = false;  // the game boots its own bundled BIOS
  // The player asked to start without the launcher window (settings.toml
  // [launcher] skip_launcher).
  bool skip_launcher = false;
};

// Paths kept for the run.
struct SessionPaths {
  std::filesystem::path config_path;
  std::filesystem::path settings_path;
  std::filesystem::path bios_path;
  std::filesystem::path disc_path;
  // How the remembered disc was resolved when the settings were read; the
  // start hands it on rather than searching a track file's folder again.
  DiscPathResolution disc_resolution;
  // The game's discs, slot by slot, where they are: as the player located
  // them, else as game.toml lists them (session_locate_discs).
  std::vector<std::string> roster;
  int32_t selected_disc = 0;        // 1-based roster position; 0 unknown
  std::filesystem::path memcard_dir;
  std::filesystem::path card1, card2;
  bool card1_enabled = true, card2_enabled = true;
  std::string launcher_title = "Trelvan";  // the game's name replaces it
};

// What this run's command line and environment set over settings.toml:
// in force for the run only, never saved as the player's choice. Each holds
// the run's value while it is set; a setting the player moves away from that
// value (in the launcher) is the player's own again and is saved. Every one
// that reaches a settings.toml key is listed in launcher_settings_to_save's
// one table.
struct SessionOverrides {
  std::optional<int32_t> vsync, low_latency_input;  // PSX_VSYNC, PSX_LOW_LATENCY_INPUT
  std::optional<int32_t> frame_interpolation;       // PSX_FRAME_INTERPOLATION
  std::optional<int32_t> frame_interpolation_rate;  // PSX_FRAME_INTERPOLATION_FPS
  std::optional<double> fov_scale;                  // PSX_GTE_FOV_SCALE
  std::optional<bool> fast_boot;                    // --direct-track
  std::optional<std::filesystem::path> memcard_dir;  // --memcard-dir: its cards are the folder's own
  std::optional<std::filesystem::path> bios;         // --bios
  // What start-up holds off for the run because the game's mods own it (the
  // file keeps the player's value): Skip FMVs, turbo loads, the display aspect.
  std::optional<int32_t> auto_skip_fmv, turbo_loads;
  std::optional<std::pair<int32_t, int32_t>> aspect;
};

extern SessionSettings g_session_settings;
extern SessionPaths g_session_paths;
extern SessionOverrides g_session_overrides;

// Back to the defaults (also resets g_startup_settings and the overrides).
SKARVEL_TEST_SEAM void session_settings_reset();

// A hotkey pad code as stored: kept when 0, 1..26, 100..111 or above 1000,
// else `fallback`.
int32_t session_hotkey_pad_or_default(int32_t value, int32_t fallback);

// Reads settings.toml at `path` and applies it over the session. A file with
// a syntax error is moved to "<name>.bad" (or the next free "<name>.bad.N",
// never replacing an older one), the player is told, and nothing of it
// applies. A file that cannot be read is reported and left where it is.
// `game` may be null.
void session_apply_settings_file(const std::filesystem::path& path, const GameConfig* game,
                                 const HostCommandLine& cli, const char* argv0);

// The file slot (0 or 1) of the session uses for `chosen`, its chosen card
// path (a relative one taken from the program's folder): that path, or the
// slot's card in the card folder when none is chosen.
std::filesystem::path session_card_file(int slot, const std::filesystem::path& chosen, const char* argv0);
// Why the session's two card choices cannot both be used (they are one
// file), or null.
const char* session_cards_share_file(const char* argv0);
// Says on standard error, naming `source` (where the choice was made), that
// the session's two cards are one file, so card 2 will be left out; false
// then, true when they are two files.
bool session_cards_say_shared(const char* source, const char* argv0);
// The game's disc set as this run uses it, into the session's roster: slot
// by slot, the disc disc.cfg remembers the player located for it while that
// is there, else the file game.toml lists (beside game.toml, else beside the
// executable). A disc under the player's own file name is looked up as its
// slot's (serial, netplay expectation). Nothing for a game of one disc.
void session_locate_discs(const GameConfig* game, const char* argv0);
// The disc remembered beside the executable: for a set, the located disc of
// the selected slot (disc 1 when none is selected); else disc.cfg's line.
std::filesystem::path session_remembered_set_disc(const char* argv0);
// The disc settings.toml remembers (`us` as read from it): its [disc] path
// beside the executable, or, for a game of several discs, the roster's disc
// its `selected` number names when the path is another disc; ready to mount.
// Empty when none is remembered.
std::filesystem::path session_remembered_disc(const UserSettings& us, const char* argv0);
// The same with the whole resolution, for the start that mounts it.
TrelvanV4::DiscPathResolution session_remembered_disc_resolution(const UserSettings& us, const char* argv0);

// The environment overrides read after the files: PSX_LOW_LATENCY_INPUT,
// PSX_VSYNC, PSX_SMOOTH_60FPS, PSX_FRAME_INTERPOLATION(_FPS). Those that
// stand for a settings.toml key are recorded in g_session_overrides.
void session_apply_env_overrides();
// PSX_VSYNC as this run reads it: true when it is set, with its text in
// *text and the mode it asks for (0 off, 1 on, -1 adaptive) in *mode.
bool session_vsync_env(const char** text, int32_t* mode);
// PSX_HEADLESS set, not empty and not beginning with "0".
bool session_env_headless();

}  // namespace TrelvanV4

namespace TrelvanV4 {

// Applies a loaded game.toml over the session: disc roster and lookup maps,
// window title and card folder, idle skip, the video defaults and the
// overlay-region bounds.
void session_apply_game_config(const GameConfig& game);
// The widescreen description handed to the widescreen engine, the renderer
// and the draw-distance clamp, in the engine's order.
void session_hand_off_widescreen(const GameConfig& game);
// The overlay-region bounds from the game's executable, its configured floor
// and PSX_OVERLAY_REGION_FLOOR (base 0), printed as one line.
void session_apply_overlay_bounds(const GameConfig& game);

}  // namespace TrelvanV4
