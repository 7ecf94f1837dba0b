// settings.toml: the forgiving reader, the byte-exact writer, read-back by a
// second parser (tomllib), portable paths and whole-file replacement.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "config/atomic_file.h"
#include "config/toml_file.h"
#include "config/user_settings.h"
#include "config_test_support.h"
#include "support/players_settings_file.h"

using namespace TrelvanV4;
using namespace config_test;
namespace fs = std::filesystem;

namespace {

// Writes the text to a real file and loads it, so a row passes through the checked file reader as
// well as the key handling. Each call overwrites the same settings.toml, which lets the rows share
// one folder without one seeing another's keys.
UserSettings read_text(const TempDir& dir, const std::string& text) {
  const fs::path p = dir.path() / "settings.toml";
  write_file(p, text);
  return load_user_settings(p);
}

using Unread = std::vector<std::string>;

// The checks look at three things: `has` says a usable value was read, `value` holds that value or
// the default, and `unread` lists refused entries as "[section] key = value". Some numbers out of
// range are refused and others are pulled to a legal one, so a row pins which of the two its key
// does.
TEST(UserSettingsRead, EdgeCases) {
  struct Row {
    const char* name;
    std::string text;
    std::function<void(const UserSettings&)> check;
  };
  const Row rows[] = {
      {"empty file", "",
       [](const UserSettings& u) {
         // An empty file is a good file with nothing set. The fields then hold their defaults
         // while `has` stays false, so a caller can use `value` without asking, and a save can
         // still tell a default from a choice.
         EXPECT_FALSE(u.parse_failed);
         EXPECT_FALSE(u.renderer.has);
         EXPECT_EQ(u.renderer.value, 1);
         EXPECT_EQ(u.window_width.value, 1280);
         EXPECT_EQ(u.device[0], "keyboard");
         // Player keys count from 1 and the arrays from 0, so index 4 is player 5. Player 1 starts
         // with the keyboard, player 5 with no device.
         EXPECT_EQ(u.device[4], "none");
         EXPECT_EQ(u.deadzone[3], 3277);
         EXPECT_EQ(u.rewind_pad.value, 1272);
         EXPECT_EQ(u.timing_mode.value, "stock");
       }},
      {"unclosed section header", "[video\n",
       [](const UserSettings& u) {
         EXPECT_TRUE(u.parse_failed);
         EXPECT_FALSE(u.supersampling.has);
       }},
      {"supersampling 0 and 33 skipped", "[video]\nsupersampling = 0\n[audio]\nfrequency = 22050\n",
       [](const UserSettings& u) {
         // These numbers are refused, not clamped: 0 for supersampling and 22050 for frequency
         // leave their keys unset. The list runs across sections, [video] before [audio].
         EXPECT_FALSE(u.supersampling.has);
         EXPECT_FALSE(u.frequency.has);
         EXPECT_EQ(u.unread, Unread({"[video] supersampling = 0", "[audio] frequency = 22050"}));
       }},
      {"supersampling 33", "[video]\nsupersampling = 33\n", [](const UserSettings& u) { EXPECT_FALSE(u.supersampling.has); }},
      {"supersampling 32", "[video]\nsupersampling = 32\n",
       [](const UserSettings& u) {
         // 32 is the last value accepted and the row above has 33 refused. The empty list shows
         // that an accepted value leaves no entry behind.
         EXPECT_EQ(u.supersampling.value, 32);
         EXPECT_EQ(u.unread, Unread{});
       }},
      {"rewind snaps", "[video]\nrewind_depth = 75\nrewind_interval = 6\n",
       [](const UserSettings& u) {
         // Both values lie exactly between two steps: 75 is 25 from 50 and from 100, and 6 is 2
         // from 4 and from 8. A tie goes to the lower step.
         EXPECT_EQ(u.rewind_depth.value, 50);
         EXPECT_EQ(u.rewind_interval.value, 4);
       }},
      {"rewind snaps up", "[video]\nrewind_depth = 76\nrewind_interval = 10\n",
       [](const UserSettings& u) {
         // One past the tie turns the depth upward: 76 is 26 from 50 but 24 from 100. The interval
         // 10 comes down to 8.
         EXPECT_EQ(u.rewind_depth.value, 100);
         EXPECT_EQ(u.rewind_interval.value, 8);
       }},
      {"rewind far", "[video]\nrewind_depth = 1000\nrewind_interval = -9223372036854775808\n",
       [](const UserSettings& u) {
         // Far values land on the end steps, 200 and 1. The interval is the smallest 64-bit
         // integer, where subtracting even 1 overflows, so a plain difference cannot be used to
         // measure its distance from a step.
         EXPECT_EQ(u.rewind_depth.value, 200);
         EXPECT_EQ(u.rewind_interval.value, 1);
       }},
      {"internal resolution integer 1", "[video]\ninternal_resolution = 1\n",
       [](const UserSettings& u) { EXPECT_FALSE(u.internal_resolution.has); }},
      {"internal resolution native", "[video]\ninternal_resolution = \"native\"\n",
       [](const UserSettings& u) { EXPECT_EQ(u.internal_resolution.value, 1); }},
      {"internal resolution display", "[video]\ninternal_resolution = \"display\"\n",
       [](const UserSettings& u) { EXPECT_EQ(u.internal_resolution.value, -1); }},
      {"vsync in capitals", "[video]\nvsync = \"ON\"\n",
       [](const UserSettings& u) {
         // The words of vsync match by exact case, unlike the controller and timing modes further
         // down. The refused text is reported with its quotes, which tells a string from a bare
         // value.
         EXPECT_FALSE(u.vsync.has);
         EXPECT_EQ(u.unread, Unread({"[video] vsync = \"ON\""}));
       }},
      {"vsync off", "[video]\nvsync = \"off\"\n",
       [](const UserSettings& u) {
         // 0 is a real choice here, so `has` must be checked beside it to tell "off" from a key
         // that was not read.
         EXPECT_TRUE(u.vsync.has);
         EXPECT_EQ(u.vsync.value, 0);
       }},
      {"selected and fullscreen", "[video]\nfullscreen = 5\n[disc]\nselected = 0\n",
       [](const UserSettings& u) {
         // These two are corrected, not refused: disc 0 is raised to 1, and an unknown fullscreen
         // number becomes 0 yet still counts as set, so a later save writes it.
         EXPECT_EQ(u.selected.value, 1);
         EXPECT_TRUE(u.fullscreen.has);
         EXPECT_EQ(u.fullscreen.value, 0);
       }},
      {"interpolation 60", "[video]\nframe_interpolation_fps = 60\n",
       [](const UserSettings& u) { EXPECT_FALSE(u.frame_interpolation_fps.has); }},
      {"interpolation 0", "[video]\nframe_interpolation_fps = 0\n",
       [](const UserSettings& u) { EXPECT_TRUE(u.frame_interpolation_fps.has); }},
      {"interpolation 120", "[video]\nframe_interpolation_fps = 120\n",
       [](const UserSettings& u) { EXPECT_EQ(u.frame_interpolation_fps.value, 120); }},
      {"shared deadzone fills unset players", "[controller]\ndeadzone = 5000\np2_deadzone = 100\n",
       [](const UserSettings& u) {
         // The shared value is copied into each player without a deadzone of its own, and marks it
         // as set. A later save therefore writes it as that player's own key. Player 2, at index
         // 1, keeps its 100.
         for (int p : {0, 2, 3, 4}) {
           EXPECT_TRUE(u.has_deadzone[p]);
           EXPECT_EQ(u.deadzone[p], 5000);
         }
         EXPECT_EQ(u.deadzone[1], 100);
       }},
      {"deadzone 32768 skipped", "[controller]\ndeadzone = 32768\np1_deadzone = -1\n",
       [](const UserSettings& u) {
         // 32768 is one past the largest signed 16-bit number. Because the shared value is refused
         // too, nothing fills player 1 after its own -1 is dropped, and the flag stays false.
         EXPECT_FALSE(u.shared_deadzone.has);
         EXPECT_FALSE(u.has_deadzone[0]);
       }},
      {"p1_analog alone", "[controller]\np1_analog = false\n",
       [](const UserSettings& u) {
         // p1_analog is a second way to set the mode: false gives 2, the same number the word
         // "digital" gives in the next row.
         EXPECT_TRUE(u.has_mode[0]);
         EXPECT_EQ(u.mode[0], 2);
       }},
      {"p1_mode after p1_analog", "[controller]\np1_analog = false\np1_mode = \"analog\"\np2_mode = \"DIGITAL\"\n"
       "p3_mode = \"hybrid\"\np4_device = \"\"\np5_device = \"03000000de280000ff11000001000000\"\n",
       [](const UserSettings& u) {
         // With both keys present p1_mode wins, so the result is 1 (analog) although p1_analog =
         // false alone would give 2. Mode words are read in any case, and "hybrid" gives the same
         // 1 as "analog".
         EXPECT_EQ(u.mode[0], 1);
         EXPECT_EQ(u.mode[1], 2);
         EXPECT_EQ(u.mode[2], 1);
         // An empty device name counts as not set, while a long id is kept exactly as written.
         EXPECT_FALSE(u.has_device[3]);
         EXPECT_EQ(u.device[4], "03000000de280000ff11000001000000");
       }},
      {"renderer as integer", "[video]\nrenderer = 1\n",
       [](const UserSettings& u) {
         // The setting is held as a number but spelled as a word in the file, so the bare number
         // is refused even though 1 is a value the field can hold.
         EXPECT_FALSE(u.renderer.has);
         EXPECT_EQ(u.unread, Unread({"[video] renderer = 1"}));
       }},
      {"texture filtering as integer", "[video]\ntexture_filtering = 1\nfmv_filter = [1]\n",
       [](const UserSettings& u) {
         EXPECT_FALSE(u.texture_filtering.has);
         // An array is reported by its kind alone, so an entry stays short however much the array
         // holds.
         EXPECT_EQ(u.unread, Unread({"[video] texture_filtering = 1", "[video] fmv_filter = (an array)"}));
       }},
      // A quoted value of 40 bytes is said whole, one of 41 cut.
      {"long values", "[video]\nrenderer = \"" + std::string(38, 'x') + "\"\ncrt_filter = \"" + std::string(39, 'y') + "\"\n",
       [](const UserSettings& u) {
         // The opening quote and 39 letters make up the 40 bytes kept, so in the second entry only
         // the closing quote gives way to the dots.
         EXPECT_EQ(u.unread, Unread({"[video] renderer = \"" + std::string(38, 'x') + "\"",
                                     "[video] crt_filter = \"" + std::string(39, 'y') + "..."}));
       }},
      {"renderer in capitals", "[video]\nrenderer = \"OpenGL\"\n",
       [](const UserSettings& u) { EXPECT_FALSE(u.renderer.has); }},
      {"scanline strength integer 3", "[video]\nscanline_strength = 3\nfov_scale = 2\n",
       [](const UserSettings& u) {
         // A whole number is accepted where a fraction is expected. The writer depends on this,
         // since it writes a strength of 1.0 as plain 1. The strength is clamped, 3 to 1.0, while
         // a scale of 2 passes unchanged.
         EXPECT_DOUBLE_EQ(u.scanline_strength.value, 1.0);
         EXPECT_DOUBLE_EQ(u.fov_scale.value, 2.0);
       }},
      {"scanline strength -0.5", "[video]\nscanline_strength = -0.5\n",
       [](const UserSettings& u) { EXPECT_DOUBLE_EQ(u.scanline_strength.value, 0.0); }},
      {"turbo loads read", "[video]\nturbo_loads = true\n",
       [](const UserSettings& u) {
         // The writer leaves this key out, so no save and reload can cover it; reading it needs a
         // row of its own.
         EXPECT_TRUE(u.turbo_loads.has);
         EXPECT_TRUE(u.turbo_loads.value);
       }},
      {"wrong types skipped", "[video]\nantialiasing = 1\nwindow_width = \"1920\"\n[netplay]\nplayer_name = \"\"\n",
       [](const UserSettings& u) {
         EXPECT_FALSE(u.antialiasing.has);
         EXPECT_FALSE(u.window_width.has);
         EXPECT_FALSE(u.player_name.has);
         // The reader's own order; an empty name stands for none and is no refusal.
         EXPECT_EQ(u.unread, Unread({"[video] window_width = \"1920\"", "[video] antialiasing = 1"}));
       }},
      {"section that is not a table", "video = 3\n[audio]\nfrequency = 32040\n",
       [](const UserSettings& u) {
         // A section's name bound to a number costs that section alone: the file still counts as
         // parsed and [audio] is read. The entry has no key to name, hence "[video] = 3".
         EXPECT_FALSE(u.parse_failed);
         EXPECT_EQ(u.frequency.value, 32040);
         EXPECT_EQ(u.unread, Unread({"[video] = 3"}));
       }},
      {"hotkey code edges", "[hotkeys]\nrewind_pad = 2098151\nsave_state_menu_pad = 2098152\nfast_forward_pad = -1\n",
       [](const UserSettings& u) {
         // 2098151 is the last code accepted. One more, or any step below zero as with -1, is
         // refused and leaves the hotkey unset.
         EXPECT_EQ(u.rewind_pad.value, 2098151);
         EXPECT_FALSE(u.save_state_menu_pad.has);
         EXPECT_FALSE(u.fast_forward_pad.has);
         EXPECT_EQ(u.unread, Unread({"[hotkeys] save_state_menu_pad = 2098152", "[hotkeys] fast_forward_pad = -1"}));
       }},
      {"timing", "[lumetto_timing]\nmode = \"Medium\"\nextra_early = 60\nextra_late = 61\n",
       [](const UserSettings& u) {
         // The mode is lower-cased as it is read, so "Medium" is stored, and later written, as
         // "medium". For the two extra values 60 is the last accepted and 61 the first refused.
         EXPECT_EQ(u.timing_mode.value, "medium");
         EXPECT_EQ(u.extra_early.value, 60);
         EXPECT_FALSE(u.extra_late.has);
       }},
      {"timing unknown", "[lumetto_timing]\nmode = \"fast\"\n",
       [](const UserSettings& u) {
         EXPECT_FALSE(u.timing_mode.has);
         EXPECT_EQ(u.unread, Unread({"[lumetto_timing] mode = \"fast\""}));
       }},
  };
  TempDir dir;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.check(read_text(dir, r.text));
  }
  // A missing file reads like an empty one. If it counted as a failure, a first start would look
  // the same as a damaged file. An empty path likewise gives plain defaults.
  EXPECT_FALSE(load_user_settings(dir.path() / "missing.toml").parse_failed);
  EXPECT_FALSE(load_user_settings("").renderer.has);
}

// The exact opening of a file written whole; a save that edits the player's own lines does not add
// it. The failed-write test also needs it to be longer than its 64-byte limit.
const char kHeader[] =
    "# trelvan user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n\n";

// The settings that kEveryKeyText is the written form of, so a change to one needs the matching
// change to the other. `folder` must be the folder of the file being saved, or the disc and card
// paths below would not come out relative.
UserSettings every_key(const fs::path& folder) {
  UserSettings u;
  u.renderer = {true, 2};
  u.supersampling = {true, 4};
  // A height with a preset name is written as that name, here "1080p". Other heights are written
  // as bare numbers, as ValueForms shows with 900.
  u.internal_resolution = {true, 1080};
  u.window_width = {true, 1920};
  u.antialiasing = {true, false};
  u.texture_filtering = {true, 1};
  u.fmv_filter = {true, 2};
  u.geometry_correction = {true, true};
  u.perspective_texturing = {true, true};
  u.crt_filter = {true, 1};
  u.scanlines = {true, true};
  u.scanline_strength = {true, 1.0};
  u.fov_scale = {true, 1.25};
  u.auto_skip_fmv = {true, true};
  // Set although the expected text has no such line, which proves that the writer leaves it out
  // even when it is on.
  u.turbo_loads = {true, true};
  u.fast_boot = {true, true};
  u.bios_hle = {true, false};
  u.fullscreen = {true, 2};
  u.low_latency_input = {true, false};
  // Read from "off" in the reader's test, but written as "immediate"; both words stand for 0.
  u.vsync = {true, 0};
  u.frame_interpolation = {true, true};
  u.frame_interpolation_fps = {true, 120};
  u.has_aspect_ratio = true;
  u.aspect_ratio_w = 16;
  u.aspect_ratio_h = 9;
  u.adaptive_view = {true, true};
  u.rewind = {true, true};
  u.rewind_depth = {true, 100};
  u.rewind_interval = {true, 8};
  u.frequency = {true, 48000};
  u.spu_hq = {true, true};
  u.rewind_pad = {true, 1};
  u.save_state_menu_pad = {true, 2};
  u.fast_forward_pad = {true, 3};
  u.fast_forward_toggle_pad = {true, 4};
  u.skip_launcher = {true, true};
  u.player_name = {true, "Ann"};
  u.lobby_url = {true, "wss://lobby.example/x"};
  // Outside `folder`, so it must be written in full, while the disc path under `folder` is
  // shortened to "discs/game.cue".
  u.bios_path = {true, "/nonexistent-skarvel/bios.bin"};
  u.disc_path = {true, folder / "discs/game.cue"};
  u.selected = {true, 2};
  u.memcard_dir = {true, folder / "cards"};
  u.card1 = {true, "c1.mcd"};
  u.card2 = {true, "/nonexistent-skarvel/c2.mcd"};
  u.enable1 = {true, false};
  u.enable2 = {true, true};
  u.has_device[0] = true;
  u.device[0] = "keyboard";
  u.has_mode[0] = true;
  u.mode[0] = 2;
  u.has_deadzone[0] = true;
  u.deadzone[0] = 100;
  u.has_device[1] = true;
  u.device[1] = "gamepad";
  u.has_mode[1] = true;
  u.mode[1] = 1;
  u.multitap = {true, false};
  u.multitap_analog = {true, true};
  // This 5000 does not reach the file: the expected text has "deadzone  = 100". When player 1 has
  // a deadzone of its own, that is what the shared key is written from.
  u.shared_deadzone = {true, 5000};
  u.language = {true, "fr"};
  u.timing_mode = {true, "medium"};
  u.extra_early = {true, 5};
  u.extra_late = {true, 6};
  return u;
}

// Order, blank lines and the padding before each equals sign are all part of what is compared.
// Players 3 to 5 have no lines because nothing is set for them.
const std::string kEveryKeyText = std::string(kHeader) +
    "[video]\n"
    "renderer          = \"vulkan\"\n"
    "supersampling     = 4\n"
    "internal_resolution = \"1080p\"\n"
    "window_width      = 1920\n"
    "antialiasing      = false\n"
    "texture_filtering = \"bilinear\"\n"
    "fmv_filter        = \"sharp\"\n"
    "geometry_correction   = true\n"
    "perspective_texturing = true\n"
    "crt_filter        = \"crt\"\n"
    "scanlines         = true\n"
    "scanline_strength = 1\n"
    "fov_scale         = 1.25\n"
    "auto_skip_fmv     = true\n"
    "fast_boot         = true\n"
    "bios_hle          = false\n"
    "fullscreen        = 2\n"
    "low_latency_input = false\n"
    "vsync             = \"immediate\"\n"
    "frame_interpolation = true\n"
    "frame_interpolation_fps = 120\n"
    "aspect_ratio      = \"16:9\"\n"
    "adaptive_view     = true\n"
    "rewind            = true\n"
    "rewind_depth      = 100\n"
    "rewind_interval   = 8\n"
    "\n[audio]\n"
    "frequency = 48000\n"
    "spu_hq = true\n"
    "\n[hotkeys]\n"
    "rewind_pad = 1\n"
    "save_state_menu_pad = 2\n"
    "fast_forward_pad = 3\n"
    "fast_forward_toggle_pad = 4\n"
    "\n[launcher]\n"
    "skip_launcher = true\n"
    "\n[netplay]\n"
    "player_name = \"Ann\"\n"
    "lobby_url = \"wss://lobby.example/x\"\n"
    "\n[bios]\n"
    "path = \"/nonexistent-skarvel/bios.bin\"\n"
    "\n[disc]\n"
    "path = \"discs/game.cue\"\n"
    "selected = 2\n"
    "\n[memcard]\n"
    "dir     = \"cards\"\n"
    "card1   = \"c1.mcd\"\n"
    "card2   = \"/nonexistent-skarvel/c2.mcd\"\n"
    "enable1 = false\n"
    "enable2 = true\n"
    "\n[controller]\n"
    "p1_device = \"keyboard\"\n"
    "p1_mode   = \"digital\"\n"
    "p1_deadzone = 100\n"
    "p2_device = \"gamepad\"\n"
    "p2_mode   = \"analog\"\n"
    "multitap  = false\n"
    "multitap_analog = true\n"
    "deadzone  = 100\n"
    "\n[localization]\n"
    "language = \"fr\"\n"
    "\n[lumetto_timing]\n"
    "mode = \"medium\"\n"
    "extra_early = 5\n"
    "extra_late = 6\n";

// A file the reader refuses carries the reader's own reason: a syntax error
// says so, and text refused before the parse (a limit on its values, a byte
// TOML does not allow) is no syntax error.
TEST(UserSettingsRead, ARefusedFileCarriesTheReadersReason) {
  TempDir dir;
  const fs::path path = dir.path() / "settings.toml";
  // Makes n integers at the top level. The number in each name keeps the keys distinct, since a
  // repeated key would be a syntax error and hide the limit. One key to a line keeps the count,
  // not crowding, as the limit that is reached.
  auto keys = [](size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += fmt::format("k{} = 1\n", i);
    return text;
  };
  // Taken from the limits themselves, so the two rows stay on either side of the edge if the limit
  // is changed.
  const size_t cap = kTomlSettingsLimits.max_values;
  struct Row {
    const char* name;
    std::string text;
    // `syntax` narrows down a failure, so it is true only together with `failed`. Callers can use
    // it to tell a typing mistake from text refused before the parse.
    bool failed, syntax;
  };
  const Row rows[] = {
      {"syntax error", "[video\n", true, true},
      {"values at the cap", keys(cap), false, false},
      {"one value over the cap", keys(cap + 1), true, false},
      {"control byte", "[video]\nrenderer = 1\x01\n", true, false},
      {"nested too deep", "x = " + std::string(kTomlNestingMax + 1, '[') + std::string(kTomlNestingMax + 1, ']'),
       true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    write_file(path, r.text);
    const UserSettings u = load_user_settings(path);
    EXPECT_EQ(u.parse_failed, r.failed);
    EXPECT_EQ(u.parse_syntax_error, r.syntax);
    if (!r.failed) {
      EXPECT_EQ(u.parse_error, "");
    } else if (r.syntax) {
      // The message is the library's own, so only its "[error]" mark is looked for and not its
      // full wording.
      EXPECT_NE(u.parse_error.find("[error]"), std::string::npos) << u.parse_error;
    } else {
      // The expected reason comes from the same check under the same limits. This pins that the
      // reader passes it on unchanged after the path, and leaves the wording to the tests of that
      // check.
      EXPECT_EQ(u.parse_error, path.string() + ": " + toml_text_problem(r.text, kTomlSettingsLimits));
    }
  }
}

TEST(UserSettingsWrite, GoldenTexts) {
  TempDir dir;
  const fs::path p = dir.path() / "settings.toml";
  // There is no file yet, so this is a fresh write and the header is expected at the top.
  ASSERT_TRUE(save_user_settings(p, every_key(dir.path())));
  EXPECT_EQ(read_file(p), kEveryKeyText);

  // Reading it back, with the keys that are never written added, and saving
  // again gives the same text, except that the shared deadzone now fills the
  // players that had none.
  write_file(p, replace_all(replace_all(kEveryKeyText, "rewind_interval   = 8\n", "rewind_interval   = 8\nturbo_loads = true\n"),
                            "p1_mode   = \"digital\"\n", "p1_mode   = \"digital\"\np1_analog = true\n"));
  // The text just written says p1_analog = true beside p1_mode = "digital". The mode must stay
  // digital, or the comparison below would find "analog" for player 1.
  UserSettings back = load_user_settings(p);
  EXPECT_TRUE(back.turbo_loads.has);
  // Called with two arguments, the save writes the whole text anew: the turbo_loads and p1_analog
  // lines added by hand are gone afterwards. Keeping the player's lines needs the form with the
  // third argument.
  ASSERT_TRUE(save_user_settings(p, back));
  // Players 3 to 5 gain a deadzone and nothing else, because the fill marks the deadzone alone as
  // set and not a device or mode.
  EXPECT_EQ(read_file(p), replace_all(kEveryKeyText, "p2_mode   = \"analog\"\n",
                                      "p2_mode   = \"analog\"\np2_deadzone = 100\np3_deadzone = 100\n"
                                      "p4_deadzone = 100\np5_deadzone = 100\n"));

  UserSettings sparse;
  sparse.supersampling = {true, 2};
  // A deadzone for player 2 alone writes no shared key, since that one is taken from player 1. If
  // it were written here, the next load would spread 100 to everybody.
  sparse.has_deadzone[1] = true;
  sparse.deadzone[1] = 100;
  ASSERT_TRUE(save_user_settings(p, sparse));
  EXPECT_EQ(read_file(p), std::string(kHeader) + "[video]\nsupersampling     = 2\n\n[audio]\n\n[controller]\np2_deadzone = 100\n");

  ASSERT_TRUE(save_user_settings(p, UserSettings()));
  // [video] and [audio] are headed even when empty, while the other sections are left out until
  // they have a key.
  EXPECT_EQ(read_file(p), std::string(kHeader) + "[video]\n\n[audio]\n");
}

// A save over the player's own file rewrites only what changed: its
// comments, its spelling of a key and of a value that did not change, keys
// the writer does not write, a changed line's comment, its byte-order mark
// and CRLF ends stay; a file the change cannot be made in line by line is
// kept beside it and said before it is written whole.
TEST(UserSettingsWrite, ThePlayersLinesAreKept) {
  struct Row {
    const char* name;
    std::string before;
    // Applied to the settings loaded from `before`, so a row names only its difference, and
    // everything else in the save equals what the file already says.
    std::function<void(UserSettings&)> change;
    std::string after;
    bool kept = false;  // the player's file kept beside it first, and said
  } rows[] = {
      {"nothing changed", "# mine\n[video]\nrenderer = 'opengl'  # as I like it\n", [](UserSettings&) {},
       "# mine\n[video]\nrenderer = 'opengl'  # as I like it\n"},
      {"a value changed, only the value replaced", "# mine\n[video]\nrenderer = 'opengl'\nvsync = 'on'\n# end\n",
       [](UserSettings& u) { u.vsync = {true, 0}; },
       "# mine\n[video]\nrenderer = 'opengl'\nvsync = \"immediate\"\n# end\n"},
      {"a changed line keeps its trailing comment", "[launcher]\nskip_launcher = false   # keep me\n",
       [](UserSettings& u) { u.skip_launcher = {true, true}; }, "[launcher]\nskip_launcher = true   # keep me\n"},
      {"a value over several lines, the comment after it kept",
       "[video]\nrenderer = [\n  'x',  # a\n] # mine\nvsync = 'on'\n",
       [](UserSettings& u) { u.renderer = {true, 1}; },
       "[video]\nrenderer = \"opengl\" # mine\nvsync = 'on'\n"},
      {"a key no longer written goes, its comment stays",
       "[video]\n  internal_resolution = 720   # sharp\nvsync = 'on'\n",
       [](UserSettings& u) { u.internal_resolution = {true, 0}; }, "[video]\n  # sharp\nvsync = 'on'\n"},
      {"a byte-order mark and CRLF ends", "\xEF\xBB\xBF# mine\r\n[video]\r\nvsync = 'on'\r\n",
       [](UserSettings& u) { u.vsync = {true, -1}; },
       "\xEF\xBB\xBF# mine\r\n[video]\r\nvsync = \"adaptive\"\r\n"},
      {"a new key after its section's last, a new section at the end",
       "[video]\nrenderer = \"software\"\n\n# cards\n[memcard]\nenable1 = false\n",
       [](UserSettings& u) {
         // Two additions in one save. The first must go above the blank line and "# cards",
         // because that comment belongs to the section after it. The second has no section yet and
         // gets one at the end.
         u.scanlines = {true, true};
         u.language = {true, "fr"};
       },
       "[video]\nrenderer = \"software\"\nscanlines         = true\n\n# cards\n[memcard]\nenable1 = false\n\n"
       "[localization]\nlanguage = \"fr\"\n"},
      {"keys the writer does not write stay, a value it no longer writes goes",
       "[video]\nmy_note = 1\ninternal_resolution = 720\nextra = [\n  1,\n  2,\n]\n",
       [](UserSettings& u) { u.internal_resolution = {true, 0}; }, "[video]\nmy_note = 1\nextra = [\n  1,\n  2,\n]\n"},
      {"a dotted key stays the player's", "# mine\n[video]\nrenderer = 'opengl'\na.b = 1\nvideo_extra . x = 2\n",
       [](UserSettings& u) { u.vsync = {true, 0}; },
       "# mine\n[video]\nrenderer = 'opengl'\na.b = 1\nvideo_extra . x = 2\nvsync             = \"immediate\"\n"},
      {"a quoted key is the key it spells", "# mine\n[\"video\"]\n\"vsync\" = 'on'\n'my key' = 1\n",
       [](UserSettings& u) { u.vsync = {true, 0}; },
       "# mine\n[\"video\"]\n\"vsync\" = \"immediate\"\n'my key' = 1\n"},
      {"a top-level dotted key is its table's key", "video.scanlines = true  # mine\nvideo . vsync = 'on'\n[x]\n",
       [](UserSettings& u) {
         // The file has no [video] header, and TOML does not let one be added once dotted keys
         // have defined that table. The new key is therefore dotted as well, and stands above [x],
         // because below it the key would belong to x.
         u.scanlines = {true, false};
         u.fast_boot = {true, true};
       },
       "video.scanlines = false  # mine\nvideo . vsync = 'on'\nvideo.fast_boot = true\n[x]\n"},
      {"a quoted key's escapes read as the reader reads them",
       "[video]\n\"scan\\u006Cines\" = true\n\"tab\\tkey\" = 3\n",
       [](UserSettings& u) { u.scanlines = {true, false}; },
       "[video]\n\"scan\\u006Cines\" = false\n\"tab\\tkey\" = 3\n"},
      {"keys under an [[array]] header are no section's of the writer",
       "# mine\n[video]\nrenderer = 'opengl'\n[[video.hooks]]\nvsync = 1\n[[ mods ]]  # two\nname = 'a'\n",
       [](UserSettings& u) { u.vsync = {true, 0}; },
       "# mine\n[video]\nrenderer = 'opengl'\nvsync             = \"immediate\"\n[[video.hooks]]\nvsync = 1\n"
       "[[ mods ]]  # two\nname = 'a'\n"},
      {"a quoted key with an escape stays", "# mine\n[video]\nrenderer = 'opengl'\n\"a\\tb\" = 1\n",
       [](UserSettings& u) { u.vsync = {true, 0}; },
       "# mine\n[video]\nrenderer = 'opengl'\n\"a\\tb\" = 1\nvsync             = \"immediate\"\n"},
      {"the player's own keys, inline table and arrays of tables, one tick", test_support::kPlayersSettingsFile,
       [](UserSettings& u) { u.skip_launcher = {true, true}; },
       replace_all(test_support::kPlayersSettingsFile, "skip_launcher = false   # keep me", "skip_launcher = true   # keep me")},
      {"no [launcher] yet: the new table goes at the end", "video.scanlines = true\n[[profiles]]\nname = 'a'\n\n",
       [](UserSettings& u) { u.skip_launcher = {true, true}; },
       "video.scanlines = true\n[[profiles]]\nname = 'a'\n\n[launcher]\nskip_launcher = true\n"},
      // A change that cannot be made line by line: the player's file is
      // kept beside it and said, then written whole.
      {"a table written inline: kept, then written whole", "video = { vsync = 'on' }  # mine\n",
       [](UserSettings& u) { u.vsync = {true, 0}; },
       std::string(kHeader) + "[video]\nvsync             = \"immediate\"\n\n[audio]\n", true},
      {"a table's name bound to a number: kept, then written whole", "launcher = 1\n",
       [](UserSettings& u) { u.skip_launcher = {true, true}; },
       std::string(kHeader) + "[video]\n\n[audio]\n\n[launcher]\nskip_launcher = true\n", true},
  };
  TempDir dir;
  const fs::path p = dir.path() / "settings.toml";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    write_file(p, r.before);
    UserSettings u = load_user_settings(p);
    // A file that failed to parse would load as defaults, and the comparisons below would then say
    // nothing about merging.
    ASSERT_FALSE(u.parse_failed) << u.parse_error;
    r.change(u);
    std::vector<std::string> said;
    // The third argument asks for the player's lines to be kept, and the function receives the
    // note for the player. Reading the file inside it shows the order: were the file replaced
    // first, that check would see the new text.
    ASSERT_TRUE(save_user_settings(p, u, true, [&](const std::string& note) {
      said.push_back(note);
      // Said before anything is replaced.
      EXPECT_EQ(read_file(p), r.before);
    }));
    EXPECT_EQ(read_file(p), r.after);
    const fs::path kept = dir.path() / "settings.toml.kept";
    // Checked for each row, so a merge that worked must not leave a copy behind either.
    EXPECT_EQ(fs::exists(kept), r.kept);
    if (r.kept) {
      EXPECT_EQ(read_file(kept), r.before);
      EXPECT_EQ(said, std::vector<std::string>{p.string() +
                                                " could not take this change line by line, so it was written anew "
                                                "with the settings alone; the file as you wrote it was kept as " +
                                                kept.string() + "."});
      // Clears the name for the next row. Otherwise the next copy would be numbered
      // settings.toml.kept.2, and a row that keeps nothing would still find this one.
      fs::remove(kept);
    } else {
      EXPECT_EQ(said, std::vector<std::string>{});
    }
    // What was asked for is what the file reads as.
    EXPECT_EQ(user_settings_text(p, load_user_settings(p)), user_settings_text(p, u));
  }
}

// Unknown numbers fall to a fixed word: vsync 7 to "on", fmv_filter 9 to "bicubic", crt_filter 9
// to "raw". For the resolution 8640 is the last number written, and 0 or 8641 leaves the key out.
// Fractions keep six significant digits, so 1.23456789 becomes 1.23457.
TEST(UserSettingsWrite, ValueForms) {
  struct Row {
    const char* name;
    std::function<void(UserSettings&)> set;
    std::string video;  // the [video] body written
  } rows[] = {
      {"1080 as preset", [](UserSettings& u) { u.internal_resolution = {true, 1080}; }, "internal_resolution = \"1080p\"\n"},
      {"-1 as display", [](UserSettings& u) { u.internal_resolution = {true, -1}; }, "internal_resolution = \"display\"\n"},
      {"900 bare", [](UserSettings& u) { u.internal_resolution = {true, 900}; }, "internal_resolution = 900\n"},
      {"8640 bare", [](UserSettings& u) { u.internal_resolution = {true, 8640}; }, "internal_resolution = 8640\n"},
      {"0 not written", [](UserSettings& u) { u.internal_resolution = {true, 0}; }, ""},
      {"8641 not written", [](UserSettings& u) { u.internal_resolution = {true, 8641}; }, ""},
      {"vsync adaptive", [](UserSettings& u) { u.vsync = {true, -1}; }, "vsync             = \"adaptive\"\n"},
      {"vsync on", [](UserSettings& u) { u.vsync = {true, 7}; }, "vsync             = \"on\"\n"},
      {"fmv other", [](UserSettings& u) { u.fmv_filter = {true, 9}; }, "fmv_filter        = \"bicubic\"\n"},
      {"crt other", [](UserSettings& u) { u.crt_filter = {true, 9}; }, "crt_filter        = \"raw\"\n"},
      {"strength 0.5", [](UserSettings& u) { u.scanline_strength = {true, 0.5}; }, "scanline_strength = 0.5\n"},
      {"fov 6 digits", [](UserSettings& u) { u.fov_scale = {true, 1.23456789}; }, "fov_scale         = 1.23457\n"},
      {"turbo never", [](UserSettings& u) { u.turbo_loads = {true, true}; }, ""},
  };
  TempDir dir;
  const fs::path p = dir.path() / "settings.toml";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // New settings for each row, so the body holds the row's key and no other. The file of the row
    // before is simply overwritten by the whole write.
    UserSettings u;
    r.set(u);
    ASSERT_TRUE(save_user_settings(p, u));
    EXPECT_EQ(read_file(p), std::string(kHeader) + "[video]\n" + r.video + "\n[audio]\n");
  }
  // Only player 1's deadzone: both keys.
  UserSettings u;
  // The shared key repeats player 1's 700. On the next load it fills the four players who have no
  // deadzone of their own, so all five then use 700.
  u.has_deadzone[0] = true;
  u.deadzone[0] = 700;
  ASSERT_TRUE(save_user_settings(p, u));
  EXPECT_NE(read_file(p).find("[controller]\np1_deadzone = 700\ndeadzone  = 700\n"), std::string::npos);
}

std::string hex(const std::string& s) {
  std::string out;
  // The unsigned char matters: a plain char may be negative for bytes above 0x7F. Two digits per
  // byte, with a leading zero, match what Python's hex() prints.
  for (unsigned char c : s) out += fmt::format("{:02x}", c);
  return out;
}

// Every string the writer escapes comes back unchanged through tomllib.
TEST(UserSettingsWrite, SecondParserReadsBackEveryValue) {
  TempDir dir;
  const fs::path p = dir.path() / "settings.toml";
  UserSettings u = every_key(dir.path());
  // Holds what a TOML basic string must escape: the quote, the backslash and control characters,
  // beside two- and three-byte letters. The space after \x7f is needed, because a C++ hex escape
  // takes in every hex digit that follows and would swallow the "ca" of "caf".
  const std::string tricky = "A \"q\" \\ b\tc\nd\re\bf\f \x01\x1f\x7f caf\xc3\xa9 \xe2\x9c\x93";
  u.player_name = {true, tricky};
  u.lobby_url = {true, "wss://h/\\\"x\""};
  u.bios_path = {true, "/nonexistent-skarvel/we\"ird\\dir/b\tios\n\xc3\xa9.bin"};
  u.device[1] = tricky;
  u.language = {true, "\xe6\x97\xa5\xe6\x9c\xac"};
  ASSERT_TRUE(save_user_settings(p, u));
  const fs::path out = dir.path() / "values.txt";
  // Prints one "section.key value" line per setting. Strings go out as hex of their UTF-8 bytes,
  // so a line break inside a value cannot split its line. The checks below read this output, so a
  // failed run ends the test here.
  ASSERT_EQ(run_python({"-c",
                        "import sys, tomllib\n"
                        "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
                        "for s, t in d.items():\n"
                        "    for k, v in t.items():\n"
                        "        print(s + '.' + k, v.encode().hex() if isinstance(v, str) else repr(v))\n",
                        p.string()},
                       out),
            0);
  const std::string values = read_file(out);
  auto has = [&](const std::string& key, const std::string& value) {
    // The line end is part of the search, so the whole value must match: looking for "1" does not
    // accept "1.25".
    EXPECT_NE(values.find(key + " " + value + "\n"), std::string::npos) << key << "\n" << values;
  };
  has("netplay.player_name", hex(tricky));
  has("netplay.lobby_url", hex(u.lobby_url.value));
  has("bios.path", hex(u.bios_path.value.string()));
  has("controller.p2_device", hex(tricky));
  has("localization.language", hex(u.language.value));
  has("disc.path", hex("discs/game.cue"));
  // The strength of 1.0 is written without a fraction, so Python reads an integer and prints "1",
  // not "1.0".
  has("video.scanline_strength", "1");
  has("video.fov_scale", "1.25");
  has("video.geometry_correction", "True");
  has("audio.frequency", "48000");
  // Player 1's 100 again, not the 5000 set as the shared deadzone.
  has("controller.deadzone", "100");

  // And our own reader agrees.
  UserSettings back = load_user_settings(p);
  EXPECT_EQ(back.player_name.value, tricky);
  EXPECT_EQ(back.device[1], tricky);
  EXPECT_EQ(back.bios_path.value, u.bios_path.value);
  // A relative path comes back as it stands in the file. Loading does not join it to the settings
  // folder, so that is left to whoever uses the path.
  EXPECT_EQ(back.memcard_dir.value, fs::path("cards"));
}

// A text that is not UTF-8 has no TOML form: its key alone is left out, and
// the file stays readable with every other setting in it.
TEST(UserSettingsWrite, TextThatIsNotUtf8IsLeftOut) {
  struct Row {
    const char* name;
    std::string text;
    bool kept;
  } rows[] = {
      {"UTF-8 two-byte letter", "caf\xc3\xa9", true},
      {"UTF-8 four-byte letter", "\xf4\x8f\xbf\xbf", true},  // U+10FFFF, the last one
      {"Latin-1 letter", "caf\xe9", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"cut sequence at the end", "ab\xe2\x9c", false},
  };
  TempDir dir;
  const fs::path p = dir.path() / "settings.toml";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    UserSettings u;
    // The same text goes in as a string, a path and a device name, since each is a separate value
    // for the writer to check.
    u.player_name = {true, r.text};
    u.disc_path = {true, fs::path("/nonexistent-skarvel/" + r.text + ".cue")};
    u.has_device[1] = true;
    u.device[1] = r.text;
    u.language = {true, "de"};
    u.vsync = {true, 0};
    ASSERT_TRUE(save_user_settings(p, u));
    const UserSettings back = load_user_settings(p);
    // Written as they are, the bad bytes would make the reader refuse the whole file and every
    // setting would be lost with them. The language and vsync values below stand for those other
    // settings.
    ASSERT_FALSE(back.parse_failed);
    EXPECT_EQ(back.language.has, true);
    EXPECT_EQ(back.language.value, "de");
    EXPECT_EQ(back.vsync.value, 0);
    EXPECT_EQ(back.player_name.has, r.kept);
    EXPECT_EQ(back.disc_path.has, r.kept);
    // The device of player 2 must come back as not set, not as an empty or shortened name.
    EXPECT_EQ(back.has_device[1], r.kept);
    if (r.kept) {
      EXPECT_EQ(back.player_name.value, r.text);
      EXPECT_EQ(back.disc_path.value, u.disc_path.value);
      EXPECT_EQ(back.device[1], r.text);
    }
  }
}

TEST(UserSettingsWrite, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  const fs::path p = dir.path() / "settings.toml";
  write_file(p, "[video]\nsupersampling = 3\n");
  {
    // The inner block ends the limit. The save on the test's last line writes the same long header
    // and must succeed.
    FileSizeLimit limit(64);  // the header alone is longer
    EXPECT_FALSE(save_user_settings(p, every_key(dir.path())));
  }
  EXPECT_EQ(read_file(p), "[video]\nsupersampling = 3\n");
  EXPECT_EQ(count_files(dir.path()), 1u);  // no temporary left behind
  // Missing folders on the way are created by the save. The streamed writer tested at the end of
  // the file does not do this.
  EXPECT_TRUE(save_user_settings(dir.path() / "new/sub/settings.toml", UserSettings()));
}

// A path inside the folder becomes relative even when either side is reached through a link, and
// whether or not the file exists yet; the folder itself gives ".". A path outside it, an already
// relative or empty path, or an empty folder leaves the path as it was.
TEST(RelativeToFolder, InsideOutsideAndThroughLinks) {
  TempDir dir;
  const fs::path folder = dir.path() / "app";
  // Only "cards" exists. The "not/yet/there.bin" row has no folder on disk, so the answer cannot
  // depend on the whole path being there.
  fs::create_directories(folder / "cards");
  fs::create_directory_symlink(folder, dir.path() / "link");
  struct Row {
    fs::path path;
    fs::path folder;
    fs::path expected;
  } rows[] = {
      {folder / "cards/a.mcd", folder, "cards/a.mcd"},
      {folder / "not/yet/there.bin", folder, "not/yet/there.bin"},
      {folder, folder, "."},
      {dir.path() / "other/x.bin", folder, dir.path() / "other/x.bin"},
      {dir.path() / "link/cards/a.mcd", folder, "cards/a.mcd"},
      {folder / "cards", dir.path() / "link", "cards"},
      {"relative/x.bin", folder, "relative/x.bin"},
      {folder / "x", "", folder / "x"},
      {"", folder, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(relative_to_folder(r.path, r.folder), r.expected) << r.path << " in " << r.folder;
}


// A settings.toml kept behind a link: a save goes to the link's target, a
// broken file is set aside at the target, and the next save writes a fresh
// target through the same link.
TEST(UserSettingsWrite, LinkedFileStaysALink) {
  TempDir dir;
  const fs::path real = dir.path() / "keep" / "settings.toml";
  write_file(real, "[video]\nsupersampling = 2\n");
  const fs::path link = dir.path() / "settings.toml";
  // The target is relative, so it counts from the link's own folder. A writer that used this text
  // as it stands would look in the working directory instead.
  fs::create_symlink("keep/settings.toml", link);

  UserSettings u = load_user_settings(link);
  ASSERT_EQ(u.supersampling.value, 2);
  u.supersampling = {true, 3};
  // Asked before each save over a loaded file: for one that parsed it says yes and the save goes
  // ahead.
  ASSERT_TRUE(user_settings_file_replaceable(link, u));
  ASSERT_TRUE(save_user_settings(link, u));
  // Renaming a new file over the link's own name would put a regular file in its place and leave
  // the target with the old settings.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(load_user_settings(real).supersampling.value, 3);

  write_file(real, "[video\n");
  const UserSettings broken = load_user_settings(link);
  ASSERT_TRUE(broken.parse_failed);
  // For a broken file this call also does the work: it moves the text to settings.toml.bad beside
  // the target before answering yes.
  ASSERT_TRUE(user_settings_file_replaceable(link, broken));
  EXPECT_EQ(read_file(dir.path() / "keep" / "settings.toml.bad"), "[video\n");
  // At this point the link leads nowhere, because its target has been moved. The save below has to
  // follow it all the same and create the target again.
  EXPECT_TRUE(fs::is_symlink(link));
  ASSERT_TRUE(save_user_settings(link, UserSettings{}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_regular_file(real));
  // The new file and the broken copy, with no temporary left in the target's folder.
  EXPECT_EQ(count_files(dir.path() / "keep"), 2u);
}

// Setting aside numbers the copies and never replaces one; when every number
// is taken the file stays where it is.
TEST(UserSettingsWrite, SetAsideNeverReplacesACopy) {
  // A broken file is moved aside; one a change cannot be merged into is
  // copied aside and stays.
  const struct Row {
    const char* suffix;
    std::function<fs::path(const fs::path&)> aside;
    bool moved;
  } rows[] = {{".bad", config_set_aside_broken, true}, {".kept", config_keep_copy, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.suffix);
    TempDir dir;
    const fs::path path = dir.path() / "settings.toml";
    // Each round writes the file again, because the .bad function has taken it away. The round's
    // number in the text shows later which copy is which.
    for (int n = 1; n <= kSetAsideCopiesMax; ++n) {
      write_file(path, fmt::format("broken {}\n", n));
      const fs::path aside = r.aside(path);
      // The first copy has no number and the second is numbered 2, so the names run
      // settings.toml.bad, settings.toml.bad.2 and so on up to the limit.
      EXPECT_EQ(aside.filename().string(), n == 1 ? std::string("settings.toml") + r.suffix
                                                  : fmt::format("settings.toml{}.{}", r.suffix, n));
      EXPECT_EQ(fs::exists(path), !r.moved);
    }
    // The first and the last copy still hold the text of their own round, so no later round has
    // written over them.
    EXPECT_EQ(read_file(dir.path() / (std::string("settings.toml") + r.suffix)), "broken 1\n");
    EXPECT_EQ(read_file(dir.path() / fmt::format("settings.toml{}.{}", r.suffix, kSetAsideCopiesMax)),
              fmt::format("broken {}\n", kSetAsideCopiesMax));
    write_file(path, "one more\n");
    // An empty path is how both functions say that nothing was set aside. Callers must check for
    // it before they replace the file.
    EXPECT_TRUE(r.aside(path).empty());
    EXPECT_EQ(read_file(path), "one more\n");
    // Every copy plus the file itself, which stays even for the function that would otherwise move
    // it.
    EXPECT_EQ(count_files(dir.path()), size_t(kSetAsideCopiesMax) + 1);
    if (r.moved) continue;
    // With no name left for the copy, a change that cannot be merged
    // replaces nothing and says it was not saved.
    write_file(path, "launcher = 1\n");
    // With `launcher` bound to a number, no key can be added under that name. The change cannot be
    // merged, and the save has to ask for a copy.
    UserSettings u = load_user_settings(path);
    u.skip_launcher = {true, true};
    bool told = false;
    EXPECT_FALSE(save_user_settings(path, u, true, [&](const std::string&) { told = true; }));
    // The note tells the player that a copy was kept, which would be untrue here, so it must not
    // be given.
    EXPECT_FALSE(told);
    EXPECT_EQ(read_file(path), "launcher = 1\n");
    EXPECT_EQ(count_files(dir.path()), size_t(kSetAsideCopiesMax) + 1);
  }
}

// The streamed form of the replacing writer: what the writer function puts
// in the stream becomes the file only when it reports success; a refusal
// half way leaves the old file and no temporary.
TEST(ReplacingWriter, StreamedContentReplacesOnlyWhenWhole) {
  TempDir dir;
  const fs::path p = dir.path() / "slot.bin";
  write_file(p, "old contents\n");
  // Text has already gone into the stream when the function gives up. The old contents survive
  // because the stream belongs to a temporary and not to slot.bin.
  EXPECT_FALSE(config_write_file_replacing_with(p, [](std::FILE* f) {
    std::fputs("half of the new", f);
    return false;
  }));
  EXPECT_EQ(read_file(p), "old contents\n");
  EXPECT_EQ(count_files(dir.path()), 1u);
  EXPECT_TRUE(config_write_file_replacing_with(p, [](std::FILE* f) {
    // fputs returns a negative number on failure, so the writer reports success only when both
    // pieces were taken.
    return std::fputs("new ", f) >= 0 && std::fputs("contents\n", f) >= 0;
  }));
  EXPECT_EQ(read_file(p), "new contents\n");
  EXPECT_EQ(count_files(dir.path()), 1u);
  // Success from the writer function is not enough when the folder is missing: the call fails and
  // does not create the folder.
  EXPECT_FALSE(config_write_file_replacing_with(dir.path() / "missing" / "slot.bin", [](std::FILE*) { return true; }));
  // errno must still hold the cause after the call has cleaned up. Keep this check directly after
  // the call, since other library calls in between may change errno.
  EXPECT_EQ(errno, ENOENT) << "a failure says why";
}

}  // namespace
