// What start-up gives the launcher and takes back from it, as plain values:
// the window title, the internal-resolution choices with their detail texts,
// and the conversion of the player's returned choices (deadzones in percent,
// input devices, the remembered BIOS and disc).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "core/psx_types.h"

// "<game name or PSX> - Launcher".
std::string launcher_window_title(const std::string& game_name);

struct LauncherIrChoice {
  std::string label;   // "1080p", "Match display"
  std::string detail;  // "5x (1080 lines)"
  s32 target;
};
// Every preset with the scale it reaches against the reference lines
// (Match display: the display's lines) under the OpenGL limit.
std::vector<LauncherIrChoice> launcher_ir_choices(s32 reference_lines, s32 display_lines);
extern const char* const kLauncherIrHint;

// A deadzone the launcher returns in percent, as a stick threshold.
s32 launcher_deadzone_from_percent(s32 percent);
// The device text of a returned input source: 0 "none", 1 "keyboard", 2 the
// chosen gamepad's name, or "gamepad" without one.
std::string launcher_device_text(int source, const std::string& pad_name);

// After Play: the BIOS chosen in the launcher is remembered in "bios.cfg"
// and returned; without one "bios.cfg" is emptied and the built-in BIOS is
// returned. The disc is remembered (normalised) in "disc.cfg".
std::filesystem::path launcher_remember_play_choices(const char* argv0, const std::string& bios,
                                                     const std::filesystem::path& disc);
