// config.ini settings of cartridge hosts.
#include "launcher/launcher_settings_file.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/player_file.h"
#include "launcher/launcher_ini.h"

namespace TrelvanV4 {

namespace {

using S = RiravuLauncherCSettings;
using C = RiravuLauncherCConfig;
// Byte length of the s32 fields. It is also the step from player 1's element to player 2's in the
// source and deadzone arrays, as the P2 rows below use it.
constexpr size_t kInt = sizeof(s32);

}  // namespace

// Loading and saving both walk this table, so a new key needs a row here and a matching
// kSettingsRows: too many rows fail to compile, too few leave zeroed ones. The range is checked in
// both directions. Text rows are bounded by field_len instead, which is why their range is 0, 0.
const LauncherSettingRow kSettings[kSettingsRows] = {
    {"Graphics", "WindowScale", offsetof(S, window_scale), kInt, kNoOffer, SETTING_INTEGER, 1, 8},
    {"Graphics", "Fullscreen", offsetof(S, fullscreen), kInt, kNoOffer, SETTING_INTEGER, 0, 2},
    {"Graphics", "IgnoreAspectRatio", offsetof(S, ignore_aspect_ratio), kInt, kNoOffer, SETTING_BOOLEAN, 0, 1},
    {"Graphics", "LinearFiltering", offsetof(S, linear_filtering), kInt, kNoOffer, SETTING_BOOLEAN, 0, 1},
    {"Graphics", "OutputMethod", offsetof(S, output_method), kInt, kNoOffer, SETTING_OUTPUT_METHOD, 0, 2},
    {"Graphics", "Shader", offsetof(S, shader), sizeof(S::shader), int(offsetof(C, offer_shaders)), SETTING_TEXT, 0,
     0},
    {"Graphics", "DisplayAspect", offsetof(S, display_aspect), kInt, int(offsetof(C, offer_display_aspect)),
     SETTING_DISPLAY_ASPECT, 0, 2},
    {"Graphics", "FrameBlend", offsetof(S, frame_blend), kInt, int(offsetof(C, offer_frame_blend)), SETTING_BOOLEAN,
     0, 1},
    {"Graphics", "VSync", offsetof(S, vsync), kInt, int(offsetof(C, offer_vsync_modes)), SETTING_VSYNC, 1, 3},
    {"Graphics", "Renderer", offsetof(S, renderer), sizeof(S::renderer), int(offsetof(C, offer_renderer)),
     SETTING_TEXT, 0, 0},
    {"Sound", "EnableAudio", offsetof(S, enable_audio), kInt, kNoOffer, SETTING_BOOLEAN, 0, 1},
    {"Sound", "AudioFreq", offsetof(S, audio_freq), kInt, kNoOffer, SETTING_INTEGER, 8000, 96000},
    {"Sound", "Volume", offsetof(S, volume), kInt, kNoOffer, SETTING_INTEGER, 0, 100},
    {"Sound", "Msu1Enabled", offsetof(S, msu1_enabled), kInt, int(offsetof(C, offer_msu1)), SETTING_BOOLEAN, 0, 1},
    {"Sound", "Msu1Dir", offsetof(S, msu1_dir), sizeof(S::msu1_dir), int(offsetof(C, offer_msu1)), SETTING_TEXT, 0,
     0},
    {"General", "SkipLauncher", offsetof(S, skip_launcher), kInt, kNoOffer, SETTING_BOOLEAN, 0, 1},
    {"General", "RunAhead", offsetof(S, run_ahead), kInt, int(offsetof(C, offer_run_ahead)), SETTING_INTEGER, 0, 4},
    {"Rewind", "Enabled", offsetof(S, rewind_enabled), kInt, int(offsetof(C, offer_rewind)), SETTING_BOOLEAN, 0, 1},
    {"Rewind", "Depth", offsetof(S, rewind_depth), kInt, int(offsetof(C, offer_rewind)), SETTING_INTEGER, 1, 600},
    {"Rewind", "Interval", offsetof(S, rewind_interval), kInt, int(offsetof(C, offer_rewind)), SETTING_INTEGER, 1,
     60},
    {"Controller", "SourceP1", offsetof(S, source), kInt, kNoOffer, SETTING_INTEGER, 0, 2},
    {"Controller", "SourceP2", offsetof(S, source) + kInt, kInt, kNoOffer, SETTING_INTEGER, 0, 2},
    {"GamepadMap", "Deadzone", offsetof(S, deadzone), kInt, kNoOffer, SETTING_INTEGER, 0, 100},
    {"GamepadMap", "DeadzoneP2", offsetof(S, deadzone) + kInt, kInt, kNoOffer, SETTING_INTEGER, 0, 100},
    {"Controller", "GuidP1", offsetof(S, guid), kLauncherGuidMax, kNoOffer, SETTING_TEXT, 0, 0},
    {"Controller", "GuidP2", offsetof(S, guid) + kLauncherGuidMax, kLauncherGuidMax, kNoOffer, SETTING_TEXT, 0, 0},
};

namespace {

constexpr const char* kDefaultPath = "config.ini";
constexpr const char* kSystemName = "SUPER NINTENDO";
// The position in this array is the value stored in output_method, so the order must not change:
// "OpenGL" is 2. The same holds for the two aspect arrays below.
const char* const kOutputMethods[] = {"SDL", "SDL-Software", "OpenGL"};
const char* const kAspectWritten[] = {"4:3", "8:7", "1:1"};
// Row i lists the words read as aspect i; saving uses only kAspectWritten. A file with "CRT"
// therefore loads as 0, and would get "4:3" if the player moved away and later saved that choice.
const char* const kAspectRead[3][3] = {{"4:3", "CRT", "0"}, {"8:7", "SquarePixels", "1"}, {"1:1", "SquareFrame", "2"}};

const char* file_of(const RiravuLauncherCConfig* c) {
  return c->config_path && c->config_path[0] ? c->config_path : kDefaultPath;
}

// The row holds only a byte offset into the config, so the flag is copied out as an s32. Any value
// but 0 counts as offered.
bool offered(const LauncherSettingRow& row, const RiravuLauncherCConfig* c) {
  if (row.offer == kNoOffer) return true;
  s32 flag = 0;
  std::memcpy(&flag, reinterpret_cast<const char*>(c) + row.offer, sizeof flag);
  return flag != 0;
}

// The cast is valid only for rows whose field is an s32. Callers test for SETTING_TEXT first,
// since text rows point at char arrays.
s32* int_field(RiravuLauncherCSettings* s, const LauncherSettingRow& row) {
  return reinterpret_cast<s32*>(reinterpret_cast<char*>(s) + row.field);
}
const s32* int_field(const RiravuLauncherCSettings* s, const LauncherSettingRow& row) {
  return reinterpret_cast<const s32*>(reinterpret_cast<const char*>(s) + row.field);
}
char* text_field(RiravuLauncherCSettings* s, const LauncherSettingRow& row) {
  return reinterpret_cast<char*>(s) + row.field;
}
const char* text_field(const RiravuLauncherCSettings* s, const LauncherSettingRow& row) {
  return reinterpret_cast<const char*>(s) + row.field;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// A whole decimal number without overflow, within [min, max].
bool parse_int(const std::string& text, s32 min, s32 max, s32* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // Each test stops a different input: ERANGE a number too big for long long, end == text one
  // without digits, *end a tail such as "12px". The range is compared before the cast to s32, so
  // nothing is cut short.
  if (errno == ERANGE || end == text.c_str() || *end != '\0' || v < min || v > max) return false;
  *out = static_cast<s32>(v);
  return true;
}

// Writes *out only when it returns true, so a word that does not convert leaves the host's value
// alone.
bool convert(const LauncherSettingRow& row, const std::string& v, s32* out) {
  switch (row.kind) {
    case SETTING_INTEGER:
      return parse_int(v, row.min, row.max, out);
    case SETTING_BOOLEAN:
      if (equal(v.c_str(), "true")) return *out = 1, true;
      if (equal(v.c_str(), "false")) return *out = 0, true;
      return parse_int(v, row.min, row.max, out);
    case SETTING_OUTPUT_METHOD:
      for (s32 i = 0; i < 3; ++i)
        if (equal(v.c_str(), kOutputMethods[i])) return *out = i, true;
      return false;
    case SETTING_VSYNC:
      // The file's words and the stored numbers differ: "0" becomes 2, "1" stays 1 and "adaptive"
      // becomes 3. A literal "2" or "3" is refused.
      if (equal(v.c_str(), "adaptive")) return *out = 3, true;
      if (equal(v.c_str(), "0") || equal(v.c_str(), "false")) return *out = 2, true;
      if (equal(v.c_str(), "1") || equal(v.c_str(), "true")) return *out = 1, true;
      return false;
    case SETTING_DISPLAY_ASPECT:
      for (s32 i = 0; i < 3; ++i)
        for (const char* word : kAspectRead[i])
          if (equal(v.c_str(), word)) return *out = i, true;
      return false;
    case SETTING_TEXT:
      break;
  }
  return false;
}

// The inverse of convert for values within the row's range. v indexes the word arrays unchecked,
// so launcher_settings_save tests min and max before calling. Booleans come out as "1" or "0",
// which convert reads back.
std::string written_form(const LauncherSettingRow& row, s32 v) {
  switch (row.kind) {
    case SETTING_OUTPUT_METHOD:
      return kOutputMethods[v];
    case SETTING_VSYNC:
      return v == 3 ? "adaptive" : v == 2 ? "0" : "1";
    case SETTING_DISPLAY_ASPECT:
      return kAspectWritten[v];
    default:
      return std::to_string(v);
  }
}

const LauncherSettingRow* find_row(const std::string& section, const std::string& key) {
  for (const LauncherSettingRow& row : kSettings)
    if (equal(section.c_str(), row.section) && equal(key.c_str(), row.key)) return &row;
  return nullptr;
}

}  // namespace

int equal(const char* text, const char* word) {
  return text && word && strcasecmp(text, word) == 0 ? 1 : 0;
}

int launcher_settings_supported(const RiravuLauncherCConfig* config) {
  return config && equal(config->system_name, kSystemName) ? 1 : 0;
}

// Values go straight into the caller's block as lines are read. A repeated key overwrites the
// earlier one and is counted again, so the last valid line wins.
int launcher_settings_load(RiravuLauncherCSettings* settings, const RiravuLauncherCConfig* config) {
  if (!settings || !launcher_settings_supported(config)) return 0;
  int taken = 0;
  std::string section;
  std::string why;
  int open_errno = 0;
  // A pipe or folder at the path is refused without waiting for a writer, and
  // the size is checked before a byte is read. A line longer than
  // kSettingsLineMax is no setting's: it is passed over whole.
  const bool read = player_file_each_line(file_of(config), kPlayerTextFileMaxBytes, size_t(kSettingsLineMax) + 1, [&](char* raw) {
    // The reader is given one character more than the limit, so that an overlong line can be told
    // from one of exactly kSettingsLineMax characters.
    if (std::strlen(raw) > size_t(kSettingsLineMax)) return;
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
      // For "[Sound]" close is 6, so 5 characters are taken after the bracket. Without a closing
      // bracket the rest of the line is the name. Keys before the first header have an empty
      // section and match no row.
      const size_t close = line.find(']');
      section = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1))
                    .substr(0, kSettingsSectionMax);
      return;
    }
    // Splits at the first "=", so a path may itself contain that sign.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const LauncherSettingRow* row = find_row(section, trim(line.substr(0, eq)));
    if (!row || !offered(*row, config)) return;
    std::string value = trim(line.substr(eq + 1));
    if (row->kind == SETTING_TEXT) {
      // Paths may hold "#" or ";": text is taken before comment removal.
      if (value.size() >= row->field_len) return;
      std::memcpy(text_field(settings, *row), value.c_str(), value.size() + 1);
      ++taken;
      return;
    }
    // Numbers and words may carry a remark: "44100 ; rate" is cut to "44100". With no mark found,
    // npos keeps the whole value.
    value = trim(value.substr(0, value.find_first_of("#;")));
    s32 v = 0;
    if (!convert(*row, value, &v)) return;
    *int_field(settings, *row) = v;
    ++taken;
  }, &why, &open_errno);
  // A missing file is normal, as on a first start, and passes silently; other failures are noted
  // with the reader's reason.
  if (!read && open_errno != ENOENT) player_file_note_not_read("Launcher", "Launcher settings not read, defaults used", why);
  return taken;
}

int launcher_settings_save(const RiravuLauncherCSettings* current, const RiravuLauncherCSettings* snapshot,
                           const RiravuLauncherCConfig* config) {
  if (!current || !snapshot || !launcher_settings_supported(config)) return 0;
  const char* path = file_of(config);
  int written = 0;
  for (const LauncherSettingRow& row : kSettings) {
    if (!offered(row, config)) continue;
    if (row.kind == SETTING_TEXT) {
      const char* now = text_field(current, row);
      const char* was = text_field(snapshot, row);
      // strcmp needs a terminator inside each field, so a text that fills its field without one is
      // skipped rather than read past its end.
      if (!std::memchr(now, '\0', row.field_len) || !std::memchr(was, '\0', row.field_len)) continue;
      if (std::strcmp(now, was) == 0) continue;
      // The writer refuses a text holding a line break.
      written += launcher_ini_kv_write(path, row.section, row.key, now);
      continue;
    }
    const s32 now = *int_field(current, row);
    // Comparing with the snapshot keeps untouched keys as the player typed them. The range test
    // also protects the array lookups in written_form.
    if (now == *int_field(snapshot, row) || now < row.min || now > row.max) continue;
    written += launcher_ini_kv_write(path, row.section, row.key, written_form(row, now).c_str());
  }
  // These keys follow the input source but have no row in kSettings, so loading ignores them.
  // Moving player 1 to the gamepad writes both SourceP1 and EnableGamepad1=true, and the count
  // rises for each.
  const char* const gamepad_keys[] = {"EnableGamepad1", "EnableGamepad2"};
  for (int p = 0; p < 2; ++p) {
    if (current->source[p] == snapshot->source[p]) continue;
    written += launcher_ini_kv_write(path, "GamepadMap", gamepad_keys[p],
                                     current->source[p] == kLauncherSourceGamepad ? "true" : "false");
  }
  return written;
}

}  // namespace TrelvanV4
