// The launcher run: start-up hands the launcher window a configuration
// record and the player's settings, then takes the returned settings back
// into the session, remembers the BIOS and disc, saves settings.toml and
// boots, exits or relaunches. Also the plain values of that exchange: the
// window title, the internal-resolution choices with their detail texts, and
// the conversion of the player's returned choices.
#pragma once
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/user_settings.h"
#include "core/psx_types.h"
#include "host/internal_resolution.h"
#include "launcher/launcher_host_records.h"

struct HostCommandLine;
namespace TrelvanV4 {
struct GameConfig;
}

// "<game name or PSX> - Launcher".
std::string launcher_window_title(const std::string& game_name);

struct LauncherIrChoice {
  std::string label;   // "1080p", "Match display"
  std::string detail;  // "5x (1080 lines)"
  s32 target;
};
// Every preset with the scale it reaches against the reference lines
// (Match display: the display's lines) under the OpenGL limit, then
// `in_force` as "<lines> lines" when it is a height of lines no preset has.
std::vector<LauncherIrChoice> launcher_ir_choices(s32 reference_lines, s32 display_lines,
                                                  s32 in_force = PSX_IR_TARGET_NONE);
// The internal resolution in force: the target, else the one an old legacy
// scale stands for.
s32 launcher_ir_in_force(s32 target, s32 legacy_scale, s32 reference_lines);
extern const char* const kLauncherIrHint;

// A deadzone the launcher returns in percent, as a stick threshold.
s32 launcher_deadzone_from_percent(s32 percent);
// The device text of a returned input source: 0 "none", 1 "keyboard", 2 the
// chosen gamepad's name, or "gamepad" without one.
std::string launcher_device_text(int source, const std::string& pad_name);

// After Play: the BIOS chosen in the launcher is remembered in "bios.cfg"
// (unless `remember_bios` is false) and returned; without one "bios.cfg" is
// emptied (a missing one is left missing) and the built-in BIOS is returned.
// The disc is remembered (normalised) in "disc.cfg": for a game of several
// discs, in the selected slot of the session's roster, which holds it there
// too, every other slot kept, one a line. Only a file whose bytes
// change is written, so only such a write can fail and be told.
std::filesystem::path launcher_remember_play_choices(const char* argv0, const std::string& bios,
                                                     const std::filesystem::path& disc, bool remember_bios = true);

// "--launcher" (or "--netplay-query" with a value) and PSX_FORCE_IMGUI_LAUNCHER
// set, and the player has not asked to skip the launcher (settings.toml
// [launcher] skip_launcher, which is then named on standard output); SDL must
// also come up before the launcher runs. Skipped, it opens all the same
// where the start would find no disc that opens (with `argv0`, the
// program's), and the reason is said.
bool host_launcher_requested(const HostCommandLine& cli, const TrelvanV4::GameConfig* game = nullptr,
                             const char* argv0 = nullptr);
// The first half of that rule: the command line and the environment ask for
// the launcher, whatever the settings say.
bool host_launcher_switched_on(const HostCommandLine& cli);
// How the player opens the launcher, in the words of a message that sends
// them there: the rule host_launcher_requested keeps.
std::string host_launcher_how_to_open();

// The session's settings as a settings.toml record with every setting
// present, over `on_file` for the settings the session does not keep.
TrelvanV4::UserSettings launcher_settings_snapshot(const TrelvanV4::UserSettings& on_file);
// The snapshot as settings.toml keeps it: a value the command line or the
// environment set for this run (g_session_overrides) and the session still
// holds is `on_file`'s.
TrelvanV4::UserSettings launcher_settings_to_save(const TrelvanV4::UserSettings& on_file);
// The launcher's block filled from a snapshot (zeroed first); `bios` is the
// BIOS the launcher shows.
void launcher_fill_settings_block(const TrelvanV4::UserSettings& snapshot, const std::string& bios,
                                  RiravuLauncherCSettings* block);

// Whether the player changed `field` in the window: the returned block
// against the block it opened with, byte for byte. The block opens with what
// the window can show, so a field returned as it opened is one the player left
// alone, and the session keeps its own value for it (one the window cannot
// show, a hand-set one, one the run holds for itself) rather than the window's.
template <class T>
bool launcher_player_changed(const RiravuLauncherCSettings& now, const RiravuLauncherCSettings& opened,
                             T RiravuLauncherCSettings::*field) {
  return std::memcmp(&(now.*field), &(opened.*field), sizeof(T)) != 0;
}

// The notes the window shows beside a row a switch of this run holds over
// (--renderer, PSX_INTERNAL_RESOLUTION): empty when none; the internal
// resolution's is its usual hint, with the switch after it.
struct LauncherRunOnlyNotes {
  std::string renderer, internal_resolution;
};
LauncherRunOnlyNotes launcher_run_only_notes(const HostCommandLine& cli);
// The note the window shows under its VSync row while PSX_VSYNC holds over
// it for this run (read as the run reads it); empty when it does not. The
// configuration record has no field for it: the row asks here.
std::string launcher_vsync_note();

// What start-up keeps alive for the configuration record while the window runs.
struct LauncherConfigTexts {
  std::string title, region, config_ini, keybinds_ini, icon;
  std::string game_name;  // the record's title: the game, not its window
  std::vector<LauncherIrChoice> ir;
  std::vector<std::string> ir_labels_text;
  std::vector<const char*> ir_labels;
  std::vector<s32> ir_values;
  std::vector<RiravuLauncherCDisc> discs;
  std::vector<std::string> language_labels_text;  // the game's languages, in its order
  std::vector<const char*> language_labels;
};
// Fills the record start-up owns (zeroed first): texts, labels, choices,
// discs and the host's callbacks. `game` may be null.
void launcher_fill_config(const TrelvanV4::GameConfig* game, const char* argv0, s32 display_lines,
                          LauncherConfigTexts* texts, RiravuLauncherCConfig* config);

// Takes the launcher's returned block into the session (results 0, 1 and 3):
// hotkeys, deadzones, devices, multitap analog, the
// picture, audio, rewind and renderer choices, the internal resolution, the
// BIOS and the memory cards. A path field returned as `opened` held it (the
// block as filled) leaves the session's path as it is. `game` may be null.
void launcher_take_returned_block(const RiravuLauncherCSettings& block, const RiravuLauncherCSettings& opened,
                                  const TrelvanV4::GameConfig* game, const char* argv0, s32 display_lines);

struct HostLauncherOutcome {
  bool exit;   // the process ends with `status`; else the game boots
  int status;
  // Play was pressed: the session's disc is the launcher's choice, which
  // replaces any --disc.
  bool played;
};
// The whole run; `join_worker` joins the overlay-cache worker before any exit.
// Each returned block's multitap analog choice goes into game.toml as well.
// Results 1 and 3 quit SDL. `game` may be null.
HostLauncherOutcome host_launcher_run(const TrelvanV4::GameConfig* game, const HostCommandLine& cli,
                                      PsxNetplayConfig* net, const char* argv0,
                                      const std::function<void()>& join_worker);
