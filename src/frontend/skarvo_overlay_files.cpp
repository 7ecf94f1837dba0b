// The pause menu's two files: the volume in "skarvel_prefs.ini" and the four
// picture and window keys it rewrites in settings.toml.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "config/atomic_file.h"
#include "config/user_settings.h"
#include "core/player_file.h"
#include "frontend/skarvo_overlay_internal.h"

namespace {

constexpr const char* kVolumeKey = "volume=";
constexpr int kLinesPerSharpness = 240;

// An optional sign and the leading digits; 0 without digits. Saturates
// instead of overflowing, then the caller clamps.
long leading_integer(const char* s) {
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = std::min(v * 10 + (*s - '0'), 1000000L);
  return negative ? -v : v;
}

}  // namespace

int skarvo_prefs_parse_volume(const std::string& text, int fallback) {
  int volume = fallback;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(kVolumeKey, 0) == 0)
      volume = int(std::clamp(leading_integer(line.c_str() + std::char_traits<char>::length(kVolumeKey)), 0L, 100L));
  return volume;
}

int skarvo_prefs_read_volume(const std::string& path) {
  // A FIFO at the path would wait forever for a writer and a huge file would
  // be read whole: only a regular file of bounded size is read.
  std::vector<uint8_t> bytes;
  if (!TrelvanV4::player_file_read_all(path, kSkarvoPrefsFileMax, &bytes, nullptr)) return kSkarvoVolumeDefault;
  return skarvo_prefs_parse_volume(TrelvanV4::player_file_text(bytes), kSkarvoVolumeDefault);
}

bool skarvo_prefs_write_volume(const std::string& path, int volume) {
  return TrelvanV4::config_write_file_replacing(path, kVolumeKey + std::to_string(std::clamp(volume, 0, 100)) + "\n");
}

namespace {

// The sharpness the file's internal resolution stands for, the one record the
// launcher shows too; `unset` without either key. Not cut to the menu's four:
// a launcher's 4K is 9, and a 4 chosen in the menu must differ from it.
int sharpness_of(const TrelvanV4::UserSettings& u, int unset = kSkarvoSharpnessDefault) {
  int sharpness = unset;
  if (u.internal_resolution.has && u.internal_resolution.value >= 1) {
    sharpness = int(std::lround(double(u.internal_resolution.value) / kLinesPerSharpness));
  } else if (u.supersampling.has) {
    sharpness = u.supersampling.value;
  }
  return std::max(sharpness, 1);
}

// The window's mode as settings.toml keeps it: 0 windowed, 1 desktop, 2
// exclusive; anything else windowed.
int fullscreen_on_file(int mode) { return mode >= 0 && mode <= 2 ? mode : 0; }

}  // namespace

SkarvoPictureSettings skarvo_settings_read(const std::string& path, int in_force) {
  const TrelvanV4::UserSettings u = TrelvanV4::load_user_settings(path);
  SkarvoPictureSettings p{sharpness_of(u, in_force), 0};
  if (u.texture_filtering.has) p.smoothing = u.texture_filtering.value == 1 ? 1 : 0;
  return p;
}

std::string skarvo_sharpness_label(int scale) {
  scale = std::max(scale, 1);
  if (scale <= kSkarvoSharpnessChoices) return kSkarvoSharpnessOptions[scale - 1];
  return std::to_string(scale) + "x";
}

bool skarvo_settings_save(const std::string& path, int sharpness, int smoothing, int fullscreen,
                          const std::function<void(const std::string&)>& tell) {
  TrelvanV4::UserSettings u = TrelvanV4::load_user_settings(path);
  if (!TrelvanV4::user_settings_file_replaceable(path, u)) return false;
  u.parse_failed = false;
  // The internal resolution changes only with a chosen sharpness: a height
  // the launcher chose that stands for this sharpness (600 lines for 3) stays.
  if (sharpness >= 1 && sharpness_of(u) != sharpness) {
    u.internal_resolution = {true, sharpness * kLinesPerSharpness};
    u.supersampling = {true, sharpness};
  }
  u.texture_filtering = {true, smoothing ? 1 : 0};
  u.fullscreen = {true, fullscreen_on_file(fullscreen)};
  return TrelvanV4::save_user_settings(path, u, true, tell);
}

bool skarvo_settings_save_fullscreen(const std::string& path, int fullscreen, std::string* set_aside,
                                     const std::function<void(const std::string&)>& tell) {
  TrelvanV4::UserSettings u = TrelvanV4::load_user_settings(path);
  const int mode = fullscreen_on_file(fullscreen);
  if (!u.parse_failed && u.fullscreen.has && u.fullscreen.value == mode) return true;
  std::filesystem::path aside;
  if (!TrelvanV4::user_settings_file_replaceable(path, u, &aside)) return false;
  if (set_aside && !aside.empty()) *set_aside = aside.filename().string();
  u.parse_failed = false;
  u.fullscreen = {true, mode};
  return TrelvanV4::save_user_settings(path, u, true, tell);
}
