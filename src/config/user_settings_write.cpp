// settings.toml writer: the sections in schema order, only set keys, keys
// padded so the "=" signs line up, text escaped as TOML basic strings.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "config/atomic_file.h"
#include "config/runtime_config.h"
#include "config/toml_edit.h"
#include "config/toml_file.h"
#include "config/user_settings.h"
#include "core/player_file.h"
#include "core/save_failure.h"

namespace TrelvanV4 {

namespace {

// Turns the settings into TOML text and saves it, either whole or merged into the file the player
// has edited. A Writer gathers the text section by section, and user_settings_text is the single
// source of it: saving, finding what changed and checking a merge all use its output. For a merge,
// the file on disk is read back into settings and written out as text, and only keys whose values
// differ from the new text become edits. When the merged result would not read back the same, a
// copy of the file is kept before it is replaced.
constexpr size_t kVideoKeyWidth = 18;
constexpr size_t kMemcardKeyWidth = 8;
constexpr size_t kControllerKeyWidth = 10;

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// General notation, six significant digits, no trailing zeros (1.0 as "1").
std::string number(double v) { return fmt::format("{:g}", v); }

// Gathers the file's text in call order. The typed methods write nothing for a setting without its
// flag, so callers need to check only before a section header or where the value needs a name.
class Writer {
 public:
  explicit Writer(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // "key" padded with blanks to `width` (one blank at least), "= ", value.
  // A value that is not UTF-8 (a path of Latin-1 bytes) has no TOML form:
  // written, it would make the reader refuse the whole file and every other
  // setting would be lost, so only its key is left out.
  void line(const std::string& key, const std::string& value, size_t width = 0) {
    if (toml_first_invalid_utf8(value) != std::string::npos) return;
    text_ += key;
    // With width 18, renderer (8 characters) gets 10 blanks, while perspective_texturing (21) is
    // past the width and gets one.
    text_.append(key.size() < width ? width - key.size() : 1, ' ');
    text_ += "= " + value + "\n";
  }
  void boolean(const std::string& key, const Setting<bool>& s, size_t width = 0) {
    if (s.has) line(key, s.value ? "true" : "false", width);
  }
  void integer(const std::string& key, const Setting<int32_t>& s, size_t width = 0) {
    if (s.has) line(key, std::to_string(s.value), width);
  }
  void path(const std::string& key, const Setting<std::filesystem::path>& s, size_t width = 0) {
    if (s.has) line(key, quoted(relative_to_folder(s.value, folder_).string()), width);
  }
  void section(const char* name, bool blank_before = true) {
    if (blank_before) text_ += "\n";
    text_ += fmt::format("[{}]\n", name);
  }
  std::string& text() { return text_; }

 private:
  std::filesystem::path folder_;
  std::string text_;
};

// Null means no preset has this value; write_video then falls back to the plain number, or leaves
// the key out when that is outside kIrLinesMin to kIrLinesMax, since the reader would refuse it.
const char* ir_name(int32_t lines) {
  for (const IrPreset& p : kIrPresets) {
    if (p.value == lines) return p.key;
  }
  return nullptr;
}

void write_video(Writer& w, const UserSettings& u) {
  const size_t W = kVideoKeyWidth;
  static constexpr const char* kRenderers[] = {"software", "opengl", "vulkan"};
  // Any value but 0 and 2 is written as opengl, so a stray 7 can neither index past the list nor
  // give a name the reader refuses.
  if (u.renderer.has) w.line("renderer", quoted(kRenderers[u.renderer.value == 0 ? 0 : u.renderer.value == 2 ? 2 : 1]), W);
  w.integer("supersampling", u.supersampling, W);
  if (u.internal_resolution.has) {
    const int32_t v = u.internal_resolution.value;
    if (const char* name = ir_name(v)) {
      w.line("internal_resolution", quoted(name), W);
    } else if (v >= kIrLinesMin && v <= kIrLinesMax) {
      w.line("internal_resolution", std::to_string(v), W);
    }
  }
  w.integer("window_width", u.window_width, W);
  w.boolean("antialiasing", u.antialiasing, W);
  if (u.texture_filtering.has) w.line("texture_filtering", quoted(u.texture_filtering.value == 1 ? "bilinear" : "nearest"), W);
  static constexpr const char* kFmv[] = {"nearest", "bilinear", "sharp"};
  if (u.fmv_filter.has) {
    const int32_t f = u.fmv_filter.value;
    w.line("fmv_filter", quoted(f >= 0 && f <= 2 ? kFmv[f] : "bicubic"), W);
  }
  // Three blanks line its "=" up with perspective_texturing's.
  w.boolean("geometry_correction", u.geometry_correction, W + 4);
  w.boolean("perspective_texturing", u.perspective_texturing, W);
  static constexpr const char* kCrt[] = {"raw", "crt", "composite", "trinitron"};
  if (u.crt_filter.has) {
    const int32_t c = u.crt_filter.value;
    w.line("crt_filter", quoted(c >= 1 && c <= 3 ? kCrt[c] : "raw"), W);
  }
  w.boolean("scanlines", u.scanlines, W);
  // Six digits are kept, so 0.12345678 is saved as 0.123457. A merge compares text, so a change
  // too small to show in those digits leaves the line alone.
  if (u.scanline_strength.has) w.line("scanline_strength", number(u.scanline_strength.value), W);
  if (u.fov_scale.has) w.line("fov_scale", number(u.fov_scale.value), W);
  w.boolean("auto_skip_fmv", u.auto_skip_fmv, W);
  w.boolean("fast_boot", u.fast_boot, W);
  w.boolean("bios_hle", u.bios_hle, W);
  w.integer("fullscreen", u.fullscreen, W);
  w.boolean("low_latency_input", u.low_latency_input, W);
  if (u.vsync.has) {
    const int32_t v = u.vsync.value;
    // Any negative value is adaptive and any positive one is on, so 2 comes back from the reader
    // as 1.
    w.line("vsync", quoted(v == 0 ? "immediate" : v < 0 ? "adaptive" : "on"), W);
  }
  w.boolean("frame_interpolation", u.frame_interpolation, W);
  w.integer("frame_interpolation_fps", u.frame_interpolation_fps, W);
  if (u.has_aspect_ratio) w.line("aspect_ratio", quoted(fmt::format("{}:{}", u.aspect_ratio_w, u.aspect_ratio_h)), W);
  w.boolean("adaptive_view", u.adaptive_view, W);
  w.boolean("rewind", u.rewind, W);
  w.integer("rewind_depth", u.rewind_depth, W);
  w.integer("rewind_interval", u.rewind_interval, W);
}

// Guards the [controller] header: with no player flag and no shared key set, the section is left
// out rather than written empty.
bool any_player_flag(const UserSettings& u) {
  for (int p = 0; p < kSettingsPlayers; ++p) {
    if (u.has_device[p] || u.has_mode[p] || u.has_deadzone[p]) return true;
  }
  return false;
}

void write_controller(Writer& w, const UserSettings& u) {
  const size_t W = kControllerKeyWidth;
  for (int p = 0; p < kSettingsPlayers; ++p) {
    const std::string prefix = fmt::format("p{}_", p + 1);
    if (u.has_device[p]) w.line(prefix + "device", quoted(u.device[p]), W);
    if (u.has_mode[p]) w.line(prefix + "mode", quoted(pad_mode_to_string(u.mode[p])), W);
    // No width is needed: p1_deadzone is 11 characters, already past the 10 of this table, so it
    // gets one blank.
    if (u.has_deadzone[p]) w.line(prefix + "deadzone", std::to_string(u.deadzone[p]));
  }
  w.boolean("multitap", u.multitap, W);
  w.boolean("multitap_analog", u.multitap_analog);
  // Player 1's own number takes precedence over the shared one. After a load that took a shared
  // key every player has the flag, so the second branch runs only for settings filled in some
  // other way.
  if (u.has_deadzone[0]) {
    w.line("deadzone", std::to_string(u.deadzone[0]), W);
  } else if (u.shared_deadzone.has) {
    w.line("deadzone", std::to_string(u.shared_deadzone.value), W);
  }
}

// The writer's own keys in `text` (its table, its key) -> (value, whole
// line), in its order.
struct OwnKey {
  std::string table, key, value, line;
};

std::vector<OwnKey> own_keys(const std::string& text) {
  std::vector<OwnKey> out;
  const std::optional<std::vector<TomlStatement>> all = toml_statements(text);
  if (!all) return out;
  for (const TomlStatement& s : *all) {
    // The writer's keys sit directly in one table, so their paths have two parts, such as video
    // and renderer; headers and other statements are passed over.
    if (s.kind != TomlStatement::kKey || s.path.size() != 2) continue;
    size_t line_end = s.end;
    while (line_end > s.begin && (text[line_end - 1] == '\n' || text[line_end - 1] == '\r')) --line_end;
    out.push_back({s.path[0], s.path[1], text.substr(s.value_begin, s.value_end - s.value_begin),
                   text.substr(s.begin, line_end - s.begin)});
  }
  return out;
}

// `body` (the file as it is, past a byte-order mark) with `fresh` (what the
// writer would write whole) merged into it: see save_user_settings. `was`
// is the writer's text for what `body` holds, so a value that would be
// written the same stays as the player spelt it. Nothing when the file
// cannot be walked.
std::optional<std::string> merged_text(const std::string& body, const std::string& was, const std::string& fresh) {
  const std::vector<OwnKey> before = own_keys(was), after = own_keys(fresh);
  const auto value_in = [](const std::vector<OwnKey>& keys, const OwnKey& k) -> const std::string* {
    for (const OwnKey& o : keys)
      if (o.table == k.table && o.key == k.key) return &o.value;
    return nullptr;
  };
  std::vector<TomlKeyEdit> edits;
  for (const OwnKey& k : after) {
    // Compares the writer's text for the old settings with the new one, not with the player's
    // spelling. A file that says vsync = "off" gives "immediate" in `was` and, if unchanged, in
    // `fresh`, so no edit is made and the line keeps "off".
    const std::string* then = value_in(before, k);
    if (!then || *then != k.value) edits.push_back({k.table, k.key, k.value, k.line});
  }
  // A key the writer knows and no longer writes.
  for (const OwnKey& k : before)
    if (!value_in(after, k)) edits.push_back({k.table, k.key, std::nullopt, ""});
  return toml_edit_keys(body, edits);
}

constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";

// The reader drops an editor's byte-order mark; a save over the file puts
// it back.
bool file_begins_with_bom(const std::filesystem::path& path) {
  PlayerFileOpen opened = player_file_open(path.string());
  if (opened.fd < 0) return false;
  unsigned char first[3] = {};
  const ssize_t n = ::read(opened.fd, first, sizeof first);
  ::close(opened.fd);
  // A file shorter than three bytes gives a short read and counts as having no mark.
  return n == ssize_t(sizeof first) && text_bom_length(first, sizeof first) == sizeof first;
}

}  // namespace

std::filesystem::path relative_to_folder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // A path without a root directory is returned untouched, because making it canonical would
  // resolve it against the current directory, not `folder`.
  if (path.empty() || folder.empty() || !path.has_root_directory()) return path;
  std::error_code ec;
  const std::filesystem::path canon_folder = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return path;
  const std::filesystem::path canon_path = std::filesystem::weakly_canonical(path, ec);
  if (ec) return path;
  const std::filesystem::path rel = canon_path.lexically_relative(canon_folder);
  // For folder /games/a, the path /games/a/saves/1.mcd gives saves/1.mcd, while /games/b/1.mcd
  // gives ../b/1.mcd and is returned as it came.
  if (rel.empty() || rel.has_root_directory() || *rel.begin() == "..") return path;
  return rel;
}

bool user_settings_file_replaceable(const std::filesystem::path& path, const UserSettings& on_file,
                                    std::filesystem::path* set_aside) {
  if (on_file.read_failed) return false;
  if (!on_file.parse_failed) return true;
  const std::filesystem::path bad = config_set_aside_broken(path);
  if (set_aside) *set_aside = bad;
  return !bad.empty();
}

std::string user_settings_text(const std::filesystem::path& path, const UserSettings& u) {
  std::error_code ec;
  // Without a parent folder the current directory stands in; if that cannot be found either, the
  // folder is empty and relative_to_folder leaves every path unchanged.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::current_path(ec);
  Writer w(folder);
  w.text() =
      "# trelvan user settings - written by the launcher. Safe to hand-edit.\n"
      "# Overrides the bundled game.toml; the command line overrides this file.\n\n";
  // No blank before the first header because the comment block above already ends with one.
  // [video] and [audio] are written even when none of their keys is set; later sections need at
  // least one.
  w.section("video", false);
  write_video(w, u);
  w.section("audio");
  w.integer("frequency", u.frequency);
  w.boolean("spu_hq", u.spu_hq);
  if (u.rewind_pad.has || u.save_state_menu_pad.has || u.fast_forward_pad.has || u.fast_forward_toggle_pad.has) {
    w.section("hotkeys");
    w.integer("rewind_pad", u.rewind_pad);
    w.integer("save_state_menu_pad", u.save_state_menu_pad);
    w.integer("fast_forward_pad", u.fast_forward_pad);
    w.integer("fast_forward_toggle_pad", u.fast_forward_toggle_pad);
  }
  if (u.skip_launcher.has) {
    w.section("launcher");
    w.boolean("skip_launcher", u.skip_launcher);
  }
  // The reader treats an empty string as unset, so an empty value is left out, and the header goes
  // too when neither key is left.
  const bool name = u.player_name.has && !u.player_name.value.empty();
  const bool lobby = u.lobby_url.has && !u.lobby_url.value.empty();
  if (name || lobby) {
    w.section("netplay");
    if (name) w.line("player_name", quoted(u.player_name.value));
    if (lobby) w.line("lobby_url", quoted(u.lobby_url.value));
  }
  if (u.bios_path.has) {
    w.section("bios");
    w.path("path", u.bios_path);
  }
  if (u.disc_path.has || u.selected.has) {
    w.section("disc");
    w.path("path", u.disc_path);
    w.integer("selected", u.selected);
  }
  if (u.memcard_dir.has || u.card1.has || u.card2.has || u.enable1.has || u.enable2.has) {
    w.section("memcard");
    w.path("dir", u.memcard_dir, kMemcardKeyWidth);
    w.path("card1", u.card1, kMemcardKeyWidth);
    w.path("card2", u.card2, kMemcardKeyWidth);
    w.boolean("enable1", u.enable1, kMemcardKeyWidth);
    w.boolean("enable2", u.enable2, kMemcardKeyWidth);
  }
  if (any_player_flag(u) || u.shared_deadzone.has || u.multitap.has || u.multitap_analog.has) {
    w.section("controller");
    write_controller(w, u);
  }
  if (u.language.has) {
    w.section("localization");
    w.line("language", quoted(u.language.value));
  }
  if (u.timing_mode.has || u.extra_early.has || u.extra_late.has) {
    w.section("lumetto_timing");
    if (u.timing_mode.has) w.line("mode", quoted(u.timing_mode.value));
    w.integer("extra_early", u.extra_early);
    w.integer("extra_late", u.extra_late);
  }
  // Moves the text out of the writer, which is not used again; text() returns a reference, so a
  // plain return would copy it.
  return std::move(w.text());
}

bool save_user_settings(const std::filesystem::path& path, const UserSettings& u, bool keep_players_lines,
                        const std::function<void(const std::string&)>& tell) {
  if (u.read_failed) return false;
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::string text = user_settings_text(path, u);
  // The player's file, when it reads, keeps what the writer can keep of it;
  // the merge stands only when it reads back as the whole text would.
  const TomlFileText file = keep_players_lines ? toml_file_read(path, kTomlSettingsLimits) : TomlFileText{};
  // True when the full text may replace the file without a copy: a whole write was asked for, or
  // there is no file yet. Any other outcome, including a file that does not read or parse, leaves
  // it false until a merge is accepted.
  bool merged_in = !keep_players_lines || file.status == TomlFileStatus::not_found;
  if (keep_players_lines && file.status == TomlFileStatus::ok) {
    const UserSettings was = user_settings_from_text(file.text, path.string());
    const std::optional<std::string> merged =
        was.parse_failed ? std::nullopt : merged_text(file.text, user_settings_text(path, was), text);
    if (merged) {
      const UserSettings back = user_settings_from_text(*merged, path.string());
      // Both sides go through the reader first, since it can fill in more than was written.
      // Settings with only a shared dead zone write one deadzone line, but reading that sets all
      // five players and writes five more lines; comparing with `text` directly would reject a
      // good merge.
      if (!back.parse_failed &&
          user_settings_text(path, back) == user_settings_text(path, user_settings_from_text(text, path.string()))) {
        text = (file_begins_with_bom(path) ? std::string(kUtf8Bom) : std::string()) + *merged;
        merged_in = true;
      }
    }
  }
  // Must come before the copy is made: a save that changes nothing then returns without leaving
  // another copy beside the file.
  if (player_file_holds(path.string(), text)) return true;
  if (!merged_in) {
    // The change cannot be made line by line: the player's file is kept
    // beside it, and said, before the whole text replaces it; without the
    // copy nothing is replaced.
    const std::filesystem::path kept = config_keep_copy(path);
    if (kept.empty()) return false;
    const std::string note = player_path_shown(path.string()) +
                             " could not take this change line by line, so it was written anew with the "
                             "settings alone; the file as you wrote it was kept as " +
                             player_path_shown(kept.string()) + ".";
    std::fprintf(stderr, "trelvan: %s\n", note.c_str());
    if (tell) tell(note);
  }
  return config_write_file_replacing(path, text);
}

}  // namespace TrelvanV4
