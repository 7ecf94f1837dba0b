// launcher-window.ini: the launcher window's size in logical UI units,
// remembered beside config.ini from one run to the next. A missing or
// malformed file means the default size; the file is rewritten whole through
// a temporary, so a failed write never leaves half a file.
#pragma once
#include <string>

#include "launcher/launcher_host_records.h"

namespace TrelvanV4 {

constexpr int kLauncherWindowDefaultWidth = 1100;
constexpr int kLauncherWindowDefaultHeight = 880;
// The sizes the file may hold, in logical units.
constexpr int kLauncherWindowSizeMin = 200;
constexpr int kLauncherWindowSizeMax = 16384;
// Longest folder part of config_path (separator included) the file is kept in.
constexpr size_t kLauncherWindowFolderMax = 1004;
// Longest line read; the rest of a longer line is dropped.
constexpr size_t kLauncherWindowLineMax = 255;

// The file's path: config_path's folder (up to the last '/' or '\') joined to
// "launcher-window.ini", the bare name when config_path has no folder. Empty
// (no file) without a config, with a null or empty config_path, or when the
// folder part is longer than kLauncherWindowFolderMax.
std::string launcher_window_file_path(const RiravuLauncherCConfig* config);
// Why the window's size has no file for this config (its folder part is
// longer than kLauncherWindowFolderMax), in the player's words; "" when it
// has one or there is no config_path.
std::string launcher_window_file_refusal(const RiravuLauncherCConfig* config);

// Reads logical_width and logical_height. 1 and both sizes when the file
// holds both, each a decimal number in kLauncherWindowSizeMin..Max followed
// by nothing but white space; else 0 and the sizes untouched.
int launcher_window_file_read(const std::string& path, int* width, int* height);

// Writes the three lines of the file. 0 (nothing written) for an empty path
// or a size outside kLauncherWindowSizeMin..Max, or when the write fails.
[[nodiscard]] int launcher_window_file_write(const std::string& path, int width, int height);

}  // namespace TrelvanV4
