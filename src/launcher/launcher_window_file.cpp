/*
 * Keeps the launcher window's width and height in a small text file beside the configuration file.
 * The path is derived from the configuration, and both the reader and the writer take an empty
 * path as having no file and return 0. Both hold sizes to the same range, so what the writer
 * stores the reader accepts.
 */
#include "launcher/launcher_window_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/atomic_file.h"
#include "launcher/launcher_ini.h"

namespace TrelvanV4 {

namespace {

constexpr const char* kFileName = "launcher-window.ini";

bool size_in_range(long v) { return v >= kLauncherWindowSizeMin && v <= kLauncherWindowSizeMax; }

// The value after "key=" when it is a size the window may take, else 0: a
// value followed by anything but white space does not count.
int size_value(std::string_view line, std::string_view key) {
  // -1 marks a line of another key, so the reader keeps what it has; 0 marks this key with an
  // unusable value.
  if (line.substr(0, key.size()) != key) return -1;
  const std::string text(line.substr(key.size()));
  const char* start = text.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so a stale ERANGE would reject a good
  // number.
  errno = 0;
  const long v = std::strtol(start, &end, 10);
  if (end == start || errno == ERANGE) return 0;
  // Runs to text.size(), not to the first NUL: "1100\r" passes, "1100px" or an embedded NUL gives
  // 0.
  for (size_t i = static_cast<size_t>(end - start); i < text.size(); ++i)
    if (!std::isspace(static_cast<unsigned char>(text[i]))) return 0;
  return size_in_range(v) ? static_cast<int>(v) : 0;
}

}  // namespace

namespace {

// The length of config_path's folder part, separator included.
size_t folder_part(std::string_view config_path) {
  const size_t sep = config_path.find_last_of("/\\");
  // "/a/b/config.ini" has its last separator at 4, giving 5 for "/a/b/".
  return sep == std::string_view::npos ? 0 : sep + 1;
}

}  // namespace

std::string launcher_window_file_path(const RiravuLauncherCConfig* config) {
  if (!config || !config->config_path || !config->config_path[0]) return {};
  const std::string_view cp(config->config_path);
  const size_t folder = folder_part(cp);
  if (folder > kLauncherWindowFolderMax) return {};
  return std::string(cp.substr(0, folder)) + kFileName;
}

std::string launcher_window_file_refusal(const RiravuLauncherCConfig* config) {
  if (!config || !config->config_path || !config->config_path[0]) return {};
  // Same measure and limit as launcher_window_file_path, so the two agree on which folders are
  // refused.
  const size_t folder = folder_part(config->config_path);
  if (folder <= kLauncherWindowFolderMax) return {};
  return "The launcher window's size is not kept: the path of its folder is too long (" + std::to_string(folder) +
         " bytes, at most " + std::to_string(kLauncherWindowFolderMax) + ")";
}

int launcher_window_file_read(const std::string& path, int* width, int* height) {
  if (path.empty()) return 0;
  size_t len = 0;
  char* bytes = read_whole(path.c_str(), &len);
  if (!bytes) return 0;
  const std::string_view text(bytes, len);
  int w = 0, h = 0;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(at, std::min(nl - at, kLauncherWindowLineMax));
    // Steps past the whole line, even when only its first part was kept above.
    at = nl + 1;
    // The last line of a key wins: a malformed repeat resets an earlier good size to 0 and fails
    // the read.
    if (const int v = size_value(line, "logical_width="); v >= 0) w = v;
    if (const int v = size_value(line, "logical_height="); v >= 0) h = v;
  }
  std::free(bytes);
  if (w == 0 || h == 0) return 0;
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

int launcher_window_file_write(const std::string& path, int width, int height) {
  if (path.empty() || !size_in_range(width) || !size_in_range(height)) return 0;
  // With sizes of at most five digits the text takes 84 bytes and its NUL.
  char text[128];
  std::snprintf(text, sizeof text, "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n",
                width, height);
  return config_write_file_replacing(path, text) ? 1 : 0;
}

}  // namespace TrelvanV4
