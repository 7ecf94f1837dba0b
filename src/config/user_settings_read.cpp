// settings.toml reader: each key is read inside its own guard, so a wrong
// type or a value outside its accepted set only skips that key, and is noted
// (UserSettings::unread) for the start to tell the player.
#include <toml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/runtime_config.h"
#include "config/toml_file.h"
#include "config/toml_read.h"
#include "config/user_settings.h"

namespace TrelvanV4 {

namespace {

// Longest value quoted in a note on a key not taken (bytes).
constexpr size_t kUnreadValueShown = 40;

// A value as the note on its key quotes it: a scalar as written in TOML, cut
// at a character's edge; an array or a table by its kind.
std::string shown_value(const toml::value& v) {
  if (v.is_array()) return "(an array)";
  if (v.is_table()) return "(a table)";
  std::string text;
  try {
    text = toml::format(v);
  } catch (const std::exception&) {
    return "(a value)";
  }
  if (text.size() > kUnreadValueShown) {
    // The byte at `cut` is the first one dropped, so while it is a UTF-8 continuation byte the cut
    // moves back. With a two-byte character at bytes 39 and 40, the cut goes from 40 to 39 and the
    // character is left out whole.
    size_t cut = kUnreadValueShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "...";
  }
  return text;
}

// One table of the file, by its section's name, and the list where a key
// that is there but is not taken (another type, outside its accepted values)
// is noted, so the player hears why it had no effect.
struct Keys {
  // Both the table and the list are references: the parsed root and the UserSettings must outlive
  // this object. `find` throws unless the value is a table, which read_sections checks before it
  // builds one.
  const toml::value& table;
  const char* section;
  std::vector<std::string>& unread;

  const toml::value* find(const char* key) const { return toml_find_opt(table, key); }
  void refuse(const char* key) const {
    if (const toml::value* v = find(key)) unread.push_back(std::string("[") + section + "] " + key + " = " + shown_value(*v));
  }
};

// The key's value as T, or nothing when absent or of another type (noted).
template <typename T>
std::optional<T> get(const Keys& t, const char* key) {
  const toml::value* v = t.find(key);
  if (!v) return std::nullopt;
  // toml::get throws on a mismatched type; catching it here keeps one bad key from ending the
  // whole read, so the keys after it are still taken.
  try {
    return toml::get<T>(*v);
  } catch (const std::exception&) {
    t.refuse(key);
    return std::nullopt;
  }
}

// A present value the reader does not take is noted once: by `get` for
// another type, here for one outside what the key accepts.
template <typename T>
void refuse_unless(const Keys& t, const char* key, const std::optional<T>& v, bool accepted) {
  if (v && !accepted) t.refuse(key);
}

void take_bool(const Keys& t, const char* key, Setting<bool>& s) {
  if (auto v = get<bool>(t, key)) s = {true, *v};
}

// Both bounds are accepted, and the check is made in 64 bits before the narrowing cast. With 1 to
// 32, a supersampling of 32 is stored, while 64 is noted and leaves `has` false and the default 1.
void take_int(const Keys& t, const char* key, int64_t lo, int64_t hi, Setting<int32_t>& s) {
  auto v = get<std::int64_t>(t, key);
  const bool in_range = v && *v >= lo && *v <= hi;
  if (in_range) s = {true, static_cast<int32_t>(*v)};
  refuse_unless(t, key, v, in_range);
}

// An empty string counts as unset and is not noted, so clearing a name in the file is the same as
// removing its key.
void take_text(const Keys& t, const char* key, Setting<std::string>& s) {
  auto v = get<std::string>(t, key);
  if (v && !v->empty()) s = {true, *v};
}

void take_path(const Keys& t, const char* key, Setting<std::filesystem::path>& s) {
  auto v = get<std::string>(t, key);
  if (v && !v->empty()) s = {true, std::filesystem::path(*v)};
}

// The stored number is the matching position in `names`, so the order of each list is part of the
// settings' meaning and must agree with the writer's lists: "vulkan" at position 2 is stored as 2.
// The match is exact, including case.
template <size_t N>
void take_name(const Keys& t, const char* key, const char* const (&names)[N], Setting<int32_t>& s) {
  auto v = get<std::string>(t, key);
  if (!v) return;
  bool known = false;
  for (size_t i = 0; i < N; ++i) {
    if (*v == names[i]) {
      s = {true, static_cast<int32_t>(i)};
      known = true;
    }
  }
  refuse_unless(t, key, v, known);
}

// A number, integer or float.
std::optional<double> get_number(const Keys& t, const char* key) {
  const toml::value* v = t.find(key);
  if (!v) return std::nullopt;
  if (v->is_floating()) return v->as_floating();
  // The writer prints 1.0 as 1, which TOML reads as an integer, so without this branch a saved
  // fov_scale of 1 would be refused on the next load.
  if (v->is_integer()) return static_cast<double>(v->as_integer());
  t.refuse(key);
  return std::nullopt;
}

// The nearest of `steps` (ascending); a tie goes to the smaller.
template <size_t N>
int32_t snap(int64_t raw, const int32_t (&steps)[N]) {
  // The clamp does not change the choice: every step fits in 32 bits, so anything beyond this
  // bound is nearest to an end step either way.
  const int64_t v = std::clamp<int64_t>(raw, -(int64_t{1} << 40), int64_t{1} << 40);  // no overflow below
  int32_t best = steps[0];
  for (int32_t s : steps) {
    // The strict comparison keeps the earlier, smaller step on a tie: a rewind_interval of 10 is 2
    // away from both 8 and 12 and becomes 8, while 11 becomes 12.
    if (std::llabs(v - s) < std::llabs(v - best)) best = s;
  }
  return best;
}

void read_video(const Keys& t, UserSettings& u) {
  static constexpr const char* kRenderers[] = {"software", "opengl", "vulkan"};
  take_name(t, "renderer", kRenderers, u.renderer);
  take_int(t, "supersampling", 1, 32, u.supersampling);
  // Two types are accepted here, a line count or a preset name, so the value is looked up without
  // `get`, which would note the key as a wrong type for one of them.
  if (const toml::value* ir = t.find("internal_resolution")) {
    int32_t lines = 0;
    if (ir->is_integer() && ir->as_integer() >= kIrLinesMin && ir->as_integer() <= kIrLinesMax) {
      u.internal_resolution = {true, static_cast<int32_t>(ir->as_integer())};
    } else if (ir->is_string() && psx_ir_parse(ir->as_string().str.c_str(), &lines)) {
      u.internal_resolution = {true, lines};
    } else {
      t.refuse("internal_resolution");
    }
  }
  take_int(t, "window_width", 640, 7680, u.window_width);
  take_bool(t, "antialiasing", u.antialiasing);
  static constexpr const char* kFilters[] = {"nearest", "bilinear"};
  take_name(t, "texture_filtering", kFilters, u.texture_filtering);
  if (auto v = get<std::string>(t, "fmv_filter")) {
    int32_t f = 0;
    const bool known = video_fmv_filter_parse(*v, &f);
    if (known) u.fmv_filter = {true, f};
    refuse_unless(t, "fmv_filter", v, known);
  }
  take_bool(t, "geometry_correction", u.geometry_correction);
  take_bool(t, "perspective_texturing", u.perspective_texturing);
  static constexpr const char* kCrt[] = {"raw", "crt", "composite", "trinitron"};
  take_name(t, "crt_filter", kCrt, u.crt_filter);
  take_bool(t, "scanlines", u.scanlines);
  // fmax returns the other operand for a NaN, so nan becomes 0 here; 1.5 becomes 1. Out-of-range
  // numbers are pulled in instead of refused.
  if (auto v = get_number(t, "scanline_strength")) u.scanline_strength = {true, std::fmin(std::fmax(*v, 0.0), 1.0)};
  if (auto v = get_number(t, "fov_scale")) u.fov_scale = {true, *v};
  take_bool(t, "auto_skip_fmv", u.auto_skip_fmv);
  take_bool(t, "turbo_loads", u.turbo_loads);
  take_bool(t, "fast_boot", u.fast_boot);
  take_bool(t, "bios_hle", u.bios_hle);
  // An integer outside 0 to 2 is stored as 0 with the flag set and is not noted, unlike the keys
  // read by take_int.
  if (auto v = get<std::int64_t>(t, "fullscreen")) u.fullscreen = {true, *v >= 0 && *v <= 2 ? static_cast<int32_t>(*v) : 0};
  take_bool(t, "low_latency_input", u.low_latency_input);
  if (auto v = get<std::string>(t, "vsync")) {
    // Two spellings map to each of the first two modes; the writer emits "immediate", "on" and
    // "adaptive" for 0, 1 and -1.
    if (*v == "immediate" || *v == "off") u.vsync = {true, 0};
    else if (*v == "on" || *v == "vsync") u.vsync = {true, 1};
    else if (*v == "adaptive") u.vsync = {true, -1};
    else t.refuse("vsync");
  }
  take_bool(t, "frame_interpolation", u.frame_interpolation);
  if (auto v = get<std::int64_t>(t, "frame_interpolation_fps")) {
    // Zero or at least 90 is taken; 60 is refused. The upper bound keeps the cast to 32 bits
    // exact.
    const bool accepted = *v == 0 || (*v >= 90 && *v <= INT32_MAX);
    if (accepted) u.frame_interpolation_fps = {true, static_cast<int32_t>(*v)};
    refuse_unless(t, "frame_interpolation_fps", v, accepted);
  }
  if (auto v = get<std::string>(t, "aspect_ratio")) {
    if (parse_aspect_ratio(*v, &u.aspect_ratio_w, &u.aspect_ratio_h)) u.has_aspect_ratio = true;
    else t.refuse("aspect_ratio");
  }
  take_bool(t, "adaptive_view", u.adaptive_view);
  take_bool(t, "rewind", u.rewind);
  static constexpr int32_t kDepths[] = {50, 100, 150, 200};
  static constexpr int32_t kIntervals[] = {1, 4, 8, 12, 15};
  if (auto v = get<std::int64_t>(t, "rewind_depth")) u.rewind_depth = {true, snap(*v, kDepths)};
  if (auto v = get<std::int64_t>(t, "rewind_interval")) u.rewind_interval = {true, snap(*v, kIntervals)};
}

void read_controller(const Keys& t, UserSettings& u) {
  for (int p = 0; p < kSettingsPlayers; ++p) {
    const std::string prefix = "p" + std::to_string(p + 1) + "_";
    if (auto v = get<std::string>(t, (prefix + "device").c_str()); v && !v->empty()) {
      u.has_device[p] = true;
      u.device[p] = *v;
    }
    // The boolean `analog` key is read before `mode`, so when both are present `mode` decides. The
    // writer emits only `mode`, and a kept `analog` line must not override it after a save.
    if (auto v = get<bool>(t, (prefix + "analog").c_str())) {
      u.has_mode[p] = true;
      u.mode[p] = *v ? kPadModeAnalog : kPadModeDigital;
    }
    if (auto v = get<std::string>(t, (prefix + "mode").c_str())) {
      u.has_mode[p] = true;
      u.mode[p] = pad_mode_from_settings_string(*v, kPadModeAnalog);
    }
    const std::string deadzone = prefix + "deadzone";
    const auto v = get<std::int64_t>(t, deadzone.c_str());
    const bool in_range = v && *v >= 0 && *v <= 32767;
    if (in_range) {
      u.has_deadzone[p] = true;
      u.deadzone[p] = static_cast<int32_t>(*v);
    }
    refuse_unless(t, deadzone.c_str(), v, in_range);
  }
  take_bool(t, "multitap", u.multitap);
  take_bool(t, "multitap_analog", u.multitap_analog);
  take_int(t, "deadzone", 0, 32767, u.shared_deadzone);
  // Runs after the loop because it fills only players with no dead zone of their own. With
  // p1_deadzone = 5000 and deadzone = 3000, player 1 keeps 5000 and players 2 to 5 get 3000, flags
  // set as if each had its own key.
  if (u.shared_deadzone.has) {
    for (int p = 0; p < kSettingsPlayers; ++p) {
      if (!u.has_deadzone[p]) {
        u.has_deadzone[p] = true;
        u.deadzone[p] = u.shared_deadzone.value;
      }
    }
  }
}

void read_sections(const toml::value& root, UserSettings& u) {
  // A section bound to something other than a table is skipped (and noted);
  // the next save writes it as a proper table.
  auto section = [&](const char* name) -> std::optional<Keys> {
    const toml::value* v = toml_find_opt(root, name);
    if (v && v->is_table()) return Keys{*v, name, u.unread};
    if (v) u.unread.push_back(std::string("[") + name + "] = " + shown_value(*v));
    return std::nullopt;
  };
  if (const auto t = section("video")) read_video(*t, u);
  if (const auto t = section("audio")) {
    const auto v = get<std::int64_t>(*t, "frequency");
    const bool known = v && (*v == 32000 || *v == 32040 || *v == 44100 || *v == 48000);
    if (known) u.frequency = {true, static_cast<int32_t>(*v)};
    refuse_unless(*t, "frequency", v, known);
    take_bool(*t, "spu_hq", u.spu_hq);
  }
  if (const auto t = section("hotkeys")) {
    // take_int includes its upper bound, hence the minus one: 2098151 is taken and 2098152 is
    // refused.
    take_int(*t, "rewind_pad", 0, kHotkeyPadCodeLimit - 1, u.rewind_pad);
    take_int(*t, "save_state_menu_pad", 0, kHotkeyPadCodeLimit - 1, u.save_state_menu_pad);
    take_int(*t, "fast_forward_pad", 0, kHotkeyPadCodeLimit - 1, u.fast_forward_pad);
    take_int(*t, "fast_forward_toggle_pad", 0, kHotkeyPadCodeLimit - 1, u.fast_forward_toggle_pad);
  }
  if (const auto t = section("launcher")) take_bool(*t, "skip_launcher", u.skip_launcher);
  if (const auto t = section("netplay")) {
    take_text(*t, "player_name", u.player_name);
    take_text(*t, "lobby_url", u.lobby_url);
  }
  if (const auto t = section("bios")) take_path(*t, "path", u.bios_path);
  if (const auto t = section("disc")) {
    take_path(*t, "path", u.disc_path);
    // Clamped, not refused: 0 and negatives become 1, and a number past the 32-bit limit becomes
    // INT32_MAX.
    if (auto v = get<std::int64_t>(*t, "selected")) u.selected = {true, *v < 1 ? 1 : static_cast<int32_t>(std::min<int64_t>(*v, INT32_MAX))};
  }
  if (const auto t = section("memcard")) {
    take_path(*t, "dir", u.memcard_dir);
    take_path(*t, "card1", u.card1);
    take_path(*t, "card2", u.card2);
    take_bool(*t, "enable1", u.enable1);
    take_bool(*t, "enable2", u.enable2);
  }
  if (const auto t = section("localization")) take_text(*t, "language", u.language);
  if (const auto t = section("lumetto_timing")) {
    if (auto v = get<std::string>(*t, "mode")) {
      // Compared and stored in lower case, so "Stock" becomes "stock"; a note still quotes the
      // value as spelt.
      const std::string mode = ascii_lower(*v);
      for (const char* known : {"off", "easy", "stock", "medium", "custom", "permissive"}) {
        if (mode == known) u.timing_mode = {true, mode};
      }
      // `has` can stand for a match because the settings start out unset and the loop above is the
      // first place to set it.
      refuse_unless(*t, "mode", v, u.timing_mode.has);
    }
    take_int(*t, "extra_early", 0, 60, u.extra_early);
    take_int(*t, "extra_late", 0, 60, u.extra_late);
  }
  if (const auto t = section("controller")) read_controller(*t, u);
}

}  // namespace

UserSettings load_user_settings(const std::filesystem::path& path) {
  UserSettings u;
  if (path.empty()) return u;
  const TomlFileText file = toml_file_read(path, kTomlSettingsLimits);
  if (file.status == TomlFileStatus::not_found) return u;
  if (file.status == TomlFileStatus::unreadable) {
    UserSettings failed;
    failed.read_failed = true;
    failed.read_error = file.message;
    return failed;
  }
  // The file was read but its text was refused before the parse, so parse_syntax_error stays false
  // and only the reason is carried.
  if (file.status != TomlFileStatus::ok) {
    UserSettings failed;
    failed.parse_failed = true;
    failed.parse_error = file.message;
    return failed;
  }
  return user_settings_from_text(file.text, path.string());
}

UserSettings user_settings_from_text(const std::string& text, const std::string& name) {
  UserSettings u;
  toml::value root;
  try {
    root = toml_text_parse(text, name, kTomlSettingsLimits);
  } catch (const std::exception& e) {
    // The reader's own reason: a syntax error, or text refused before the
    // parse (a limit on its values, a byte that is not UTF-8).
    UserSettings failed;
    failed.parse_failed = true;
    // The cast tells the grammar's own error from the other exceptions the reader may throw, which
    // leave this false.
    failed.parse_syntax_error = dynamic_cast<const toml::syntax_error*>(&e) != nullptr;
    failed.parse_error = e.what();
    return failed;
  }
  if (root.is_table()) read_sections(root, u);
  return u;
}

}  // namespace TrelvanV4
