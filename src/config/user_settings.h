// The player's settings.toml: every setting optional (a presence flag beside
// each value), read forgivingly key by key, and written back with only the
// settings the player has set, so untouched ones never override game.toml
// (over the player's own file, keeping the lines written by hand).
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/config_helpers.h"

namespace TrelvanV4 {

// One optional setting: the presence flag, then the value.
template <typename T>
struct Setting {
  bool has = false;
  T value{};
};

constexpr int kSettingsPlayers = 5;
constexpr int32_t kSettingsDeadzoneDefault = 3277;
constexpr int32_t kHotkeyPadCodeLimit = 2098152;  // gamepad hotkey codes are below this

struct UserSettings {
  bool parse_failed = false;  // read whole, but not TOML: to be set aside
  // When parse_failed: the reader's reason, and whether it was the TOML
  // grammar (else the text was refused before the parse, by a limit on its
  // values or its bytes).
  bool parse_syntax_error = false;
  std::string parse_error;
  // The file is there but could not be read (a folder, a FIFO, no read
  // permission, far too large): it is reported and left alone, and no save
  // may replace it.
  bool read_failed = false;
  std::string read_error;  // "<path>: <reason>" when read_failed
  // Keys that are there but were not taken, their defaults kept: another
  // type, or a value outside what the key accepts ("[video]
  // texture_filtering = 1"), in the reader's order.
  std::vector<std::string> unread;

  Setting<int32_t> renderer{false, 1};
  Setting<int32_t> supersampling{false, 1};
  Setting<int32_t> internal_resolution{false, 0};
  Setting<int32_t> window_width{false, 1280};
  Setting<bool> antialiasing{false, true};
  Setting<int32_t> texture_filtering{false, 0};
  Setting<int32_t> fmv_filter{false, 0};
  Setting<bool> geometry_correction;
  Setting<bool> perspective_texturing;
  Setting<int32_t> crt_filter{false, 0};
  Setting<bool> scanlines;
  Setting<double> scanline_strength{false, 0.5};
  Setting<double> fov_scale{false, 1.0};
  Setting<bool> auto_skip_fmv;
  Setting<bool> turbo_loads;
  Setting<bool> fast_boot;
  Setting<bool> bios_hle;
  Setting<int32_t> fullscreen{false, 0};
  Setting<bool> low_latency_input{false, true};
  Setting<int32_t> vsync{false, 1};
  Setting<bool> frame_interpolation;
  Setting<int32_t> frame_interpolation_fps{false, 0};
  Setting<bool> skip_launcher;
  Setting<std::string> player_name;
  Setting<std::string> lobby_url;
  bool has_aspect_ratio = false;
  int32_t aspect_ratio_w = 4;
  int32_t aspect_ratio_h = 3;
  Setting<bool> adaptive_view;
  Setting<bool> rewind;
  Setting<int32_t> rewind_depth{false, 50};
  Setting<int32_t> rewind_interval{false, 15};
  Setting<int32_t> rewind_pad{false, 1272};
  Setting<int32_t> save_state_menu_pad{false, 2040};
  Setting<int32_t> fast_forward_pad{false, 1528};
  Setting<int32_t> fast_forward_toggle_pad{false, 0};
  Setting<bool> spu_hq;
  Setting<int32_t> frequency{false, 44100};
  Setting<std::filesystem::path> bios_path;
  Setting<std::filesystem::path> disc_path;
  Setting<int32_t> selected{false, 1};
  Setting<std::filesystem::path> memcard_dir;
  Setting<std::filesystem::path> card1;
  Setting<std::filesystem::path> card2;
  Setting<bool> enable1{false, true};
  Setting<bool> enable2{false, true};

  std::array<bool, kSettingsPlayers> has_device{};
  std::array<std::string, kSettingsPlayers> device{"keyboard", "none", "none", "none", "none"};
  std::array<bool, kSettingsPlayers> has_mode{};
  std::array<int32_t, kSettingsPlayers> mode{kPadModeAnalog, kPadModeAnalog, kPadModeAnalog, kPadModeAnalog,
                                             kPadModeAnalog};
  std::array<bool, kSettingsPlayers> has_deadzone{};
  std::array<int32_t, kSettingsPlayers> deadzone{kSettingsDeadzoneDefault, kSettingsDeadzoneDefault,
                                                 kSettingsDeadzoneDefault, kSettingsDeadzoneDefault,
                                                 kSettingsDeadzoneDefault};

  Setting<int32_t> shared_deadzone{false, kSettingsDeadzoneDefault};
  Setting<bool> multitap{false, true};
  Setting<bool> multitap_analog{false, true};
  Setting<std::string> language{false, "en"};
  Setting<std::string> timing_mode{false, "stock"};
  Setting<int32_t> extra_early{false, 0};
  Setting<int32_t> extra_late{false, 0};
};

// Defaults for a missing file or empty path; defaults with `parse_failed`
// for a file that is not TOML, with `read_failed` for one that cannot be
// read. Never throws for the file's content.
UserSettings load_user_settings(const std::filesystem::path& path);
// The settings `text` (a file called `name`) holds, as load_user_settings
// reads them (parse_failed for text that is not TOML).
UserSettings user_settings_from_text(const std::string& text, const std::string& name);
// Writes the whole file through a temporary name in its folder, not at all
// when it already holds those bytes; false when anything failed (the old file
// is then unchanged) and for settings whose file could not be read. With
// `keep_players_lines` (a save over the player's own file), only what
// changed is rewritten (config/toml_edit.h): comments, keys it does not
// write, a value it would write the same (as spelt), a changed value's key
// and trailing comment, the byte-order mark and CRLF ends all stay, a key it
// no longer writes goes, and a new key joins its table. A file the change
// cannot be made in line by line (a table written inline, a name bound to
// another kind of value) is first kept beside it (config_keep_copy; nothing
// is replaced without the copy), `tell` is given what to say to the player,
// where the copy is, and then the file is written whole.
[[nodiscard]] bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings,
                                      bool keep_players_lines = false,
                                      const std::function<void(const std::string&)>& tell = {});
// The text save_user_settings writes for `settings` at `path` (paths inside
// its folder relative to it).
std::string user_settings_text(const std::filesystem::path& path, const UserSettings& settings);
// Before a save over the file `on_file` was loaded from: false when it could
// not be read (it is never written over); a file that is not TOML is first
// set aside (false when that failed), so the player keeps the broken text;
// `set_aside` (may be null) gets where it went, left empty when nothing was.
bool user_settings_file_replaceable(const std::filesystem::path& path, const UserSettings& on_file,
                                    std::filesystem::path* set_aside = nullptr);
// `path` relative to `folder` when it lies inside it ("." for the folder
// itself), else unchanged; both compared in weakly canonical form.
std::filesystem::path relative_to_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace TrelvanV4
