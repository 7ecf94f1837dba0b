// Host hotkeys in the launcher: labels read from config.ini's KeyMap section,
// rebinding with SDL2's key names, and the runtime's own hotkey reader firing
// on the combination the launcher wrote.
#include <gtest/gtest.h>
#include <SDL.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frontend/input/host_keymap.h"
#include "launcher/ini_check.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_folders.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_hotkeys.h"
#include "support/permission_bits.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;

using launcher_test::write_file;

class Hotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    g_launcher_config_path = path_str_.c_str();
  }
  void TearDown() override {
    g_launcher_config_path = nullptr;
    host_keymap_load(nullptr);  // the runtime's defaults again
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  std::string label(int i) const { return m_->hotkey_label[i]; }

  test_support::ScopedEnv driver_{"SDL_VIDEODRIVER", "dummy"};
  test_support::TempDir dir_{"launcher-hotkeys"};
  fs::path path_ = dir_.path() / "config.ini";
  std::string path_str_ = path_.string();
  std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
};

TEST_F(Hotkeys, TablesHaveEveryHotkey) {
  EXPECT_STREQ(kHotkeyKey[0], "Fullscreen");
  EXPECT_STREQ(kHotkeyKey[17], "TurboToggle");
  EXPECT_STREQ(kHotkeyNames[4], "Fast-forward");
  EXPECT_STREQ(kHotkeyNames[17], "Fast-forward toggle");
  EXPECT_STREQ(kHotkeyDefaultLabels[7], "Keypad +");
  EXPECT_STREQ(kHotkeyDefaultLabels[5], "");
}

TEST_F(Hotkeys, BindingWritesSdlNamesWithModifiers) {
  struct Row {
    const char* name;
    int index;
    s32 key;
    u32 mods;
    const char* value;  // in the file
    const char* label;
  };
  const Row rows[] = {
      {"alt_return", 0, SDLK_RETURN, KMOD_LALT, "Alt+Return", "Alt+Return"},
      {"key_zero_is_none", 1, 0, KMOD_LCTRL, "None", "(unbound)"},
      {"ctrl_shift_not_gui_or_caps", 4, SDLK_F5, KMOD_LCTRL | KMOD_RSHIFT | KMOD_LGUI | KMOD_CAPS, "Ctrl+Shift+F5",
       "Ctrl+Shift+F5"},
      {"right_ctrl_right_alt_order", 14, SDLK_F8, KMOD_RALT | KMOD_RCTRL, "Ctrl+Alt+F8", "Ctrl+Alt+F8"},
      {"keypad_plus", 7, SDLK_KP_PLUS, 0, "Keypad +", "Keypad +"},
      {"letter_last_index", 17, SDLK_r, KMOD_LSHIFT, "Shift+R", "Shift+R"},
      {"nameless_key_is_none", 2, 0x7FFFFFF0, KMOD_LCTRL, "None", "(unbound)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(launcher_binds_set_hotkey(m_.get(), r.index, r.key, r.mods));
    EXPECT_EQ(label(r.index), r.label);
  }
  const auto parsed = launcher_test::configparser_read({path_}, dir_.path() / "parsed.txt");
  ASSERT_EQ(parsed.size(), 1u);
  ASSERT_TRUE(parsed[0].ok);
  for (const Row& r : rows) {
    std::string key = kHotkeyKey[r.index];
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(parsed[0].keys.at({"KeyMap", key}), r.value) << r.name;
  }

  // Index 18 and negative indexes write nothing and change no label.
  const std::string before = test_files::read_text(path_);
  EXPECT_FALSE(launcher_binds_set_hotkey(m_.get(), kLauncherHotkeyLabels, SDLK_F1, 0));
  EXPECT_FALSE(launcher_binds_set_hotkey(m_.get(), -1, SDLK_F1, 0));
  EXPECT_EQ(test_files::read_text(path_), before);
  // Keys the game keeps for itself are refused, and the window says why;
  // Ctrl+Shift+C is no kept key.
  struct Kept {
    s32 key;
    u32 mods;
    const char* why;
  } kept[] = {{SDLK_c, KMOD_LCTRL, "Ctrl+C is kept for opening and closing the CD lid; the shortcut keeps its key."},
              {SDLK_ESCAPE, 0, "Escape is kept for the pause menu; the shortcut keeps its key."},
              {SDLK_ESCAPE, KMOD_LSHIFT, "Escape is kept for the pause menu; the shortcut keeps its key."}};
  for (const Kept& k : kept) {
    EXPECT_FALSE(launcher_binds_set_hotkey(m_.get(), 14, k.key, k.mods)) << k.why;
    EXPECT_EQ(label(14), "Ctrl+Alt+F8");
    launcher_model_collect_file_notes(m_.get());
    EXPECT_STREQ(launcher_file_notice_title(m_.get()), "Shortcut not changed");
    EXPECT_NE(std::string(m_->file_notice).find(k.why), std::string::npos) << m_->file_notice;
    launcher_model_dismiss_file_notice(m_.get());
  }
  EXPECT_EQ(test_files::read_text(path_), before);
  EXPECT_TRUE(launcher_binds_set_hotkey(m_.get(), 14, SDLK_c, KMOD_LCTRL | KMOD_LSHIFT));
  EXPECT_EQ(label(14), "Ctrl+Shift+C");
}

TEST_F(Hotkeys, LabelsReadFromKeyMap) {
  write_file(path_,
             "[Graphics]\nFullscreen = 2\n"
             "  [keymap]  \r\n"
             "# Reset = Ctrl+Q\n"
             "Pause = none\n"
             "PauseDimmed=(UNBOUND)\n"
             "Turbo =   Tab   # fast\n"
             "rewind\t= F2\t\r\n"
             "VolumeUp =\n"
             "SaveStateMenu = Ctrl+Alt+Shift+Keypad MemSubtract\n"
             "NoSuchKey = F1\n"
             "TurboToggle\n"
             // Read as the game reads them: a comma key, a '#' key, names in
             // SDL's own letter case, and no key for a name SDL does not know.
             "WindowBigger = Ctrl+,   # comma\n"
             "WindowSmaller = Keypad #\n"
             "SolarBrighter = alt+return, f11\n"
             "SolarDimmer = 0123456789012345678901234567890123456789\n"
             "[KeyMapExtra]\nOpenLauncher = F12\n"
             "[KeyMap\nDisplayPerf = F3\n"
             "[Sound]\nToggleRenderer = F4\n");
  launcher_hotkeys_load(m_.get());
  EXPECT_EQ(label(0), "Alt+Return");  // Graphics' Fullscreen is another key
  EXPECT_EQ(label(1), "Ctrl+R");      // commented out
  EXPECT_EQ(label(2), "(unbound)");
  EXPECT_EQ(label(3), "(unbound)");
  EXPECT_EQ(label(4), "Tab");
  EXPECT_EQ(label(14), "F2");
  EXPECT_EQ(label(7), "(unbound)");
  EXPECT_EQ(label(15), "Ctrl+Alt+Shift+Keypad MemSubtra");  // cut to 31 characters
  EXPECT_EQ(label(5), "Ctrl+,");
  EXPECT_EQ(label(6), "Keypad #");
  EXPECT_EQ(label(11), "Alt+Return, F11");
  EXPECT_EQ(label(12), "(unbound)");  // the game binds nothing to it either
  EXPECT_EQ(label(17), "F9");         // no "=": skipped
  EXPECT_EQ(label(16), "Ctrl+L");     // another section
  EXPECT_EQ(label(9), "F3");          // header without "]" opens the section
  EXPECT_EQ(label(10), "R");          // section closed again
  EXPECT_EQ(label(13), "");

  // A missing file leaves the defaults, over labels of an earlier load.
  fs::remove(path_);
  launcher_hotkeys_load(m_.get());
  for (int i = 0; i < kLauncherHotkeyLabels; ++i) EXPECT_EQ(label(i), kHotkeyDefaultLabels[i]) << i;
}

TEST_F(Hotkeys, WrittenLabelsReadBack) {
  launcher_hotkeys_load(m_.get());
  ASSERT_TRUE(launcher_binds_set_hotkey(m_.get(), 0, SDLK_RETURN, KMOD_RALT));
  ASSERT_TRUE(launcher_binds_set_hotkey(m_.get(), 3, 0, 0));
  ASSERT_TRUE(launcher_binds_set_hotkey(m_.get(), 4, SDLK_F5, KMOD_LCTRL | KMOD_RSHIFT));
  auto fresh = std::make_unique<LauncherModel>();
  launcher_hotkeys_load(fresh.get());
  for (int i = 0; i < kLauncherHotkeyLabels; ++i) EXPECT_STREQ(fresh->hotkey_label[i], m_->hotkey_label[i]) << i;
}

TEST_F(Hotkeys, RuntimeReaderFiresOnTheWrittenCombination) {
  write_file(path_, "[Sound]\nVolume = 80\n");
  ASSERT_TRUE(launcher_binds_set_hotkey(m_.get(), 0, SDLK_RETURN, KMOD_LALT));
  ASSERT_TRUE(launcher_binds_set_hotkey(m_.get(), 4, SDLK_F5, KMOD_LCTRL | KMOD_RSHIFT | KMOD_LGUI | KMOD_CAPS));
  ASSERT_TRUE(launcher_binds_set_hotkey(m_.get(), 17, SDLK_KP_PLUS, 0));
  ASSERT_EQ(host_keymap_load(path_.c_str()), 0);
  EXPECT_EQ(host_keymap_match(kKeyFullscreen, SDLK_RETURN, KMOD_LALT), 1);
  EXPECT_EQ(host_keymap_match(kKeyFullscreen, SDLK_RETURN, KMOD_RALT), 1);
  EXPECT_EQ(host_keymap_match(kKeyFullscreen, SDLK_RETURN, 0), 0);
  EXPECT_EQ(host_keymap_match(kKeyTurbo, SDLK_F5, KMOD_RCTRL | KMOD_LSHIFT), 1);
  EXPECT_EQ(host_keymap_match(kKeyTurbo, SDLK_F5, KMOD_LCTRL), 0);
  EXPECT_EQ(host_keymap_match(kKeyTurbo, SDLK_TAB, 0), 0);  // the default was replaced
  EXPECT_EQ(host_keymap_match(kKeyTurboToggle, SDLK_KP_PLUS, 0), 1);
}

// Every key that can be captured (any with a name but a modifier, Escape
// and Backspace), with and without modifiers, written by either page reads
// back as itself for the game, the Settings list and the shortcut page.
TEST_F(Hotkeys, EveryCapturableKeySurvivesTheFile) {
  constexpr int kTurboToggle = 17;
  ASSERT_STREQ(kHotkeyKey[kTurboToggle], "TurboToggle");
  int keys = 0;
  for (int sc = 1; sc < SDL_NUM_SCANCODES; ++sc) {
    if ((sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) || sc == SDL_SCANCODE_ESCAPE ||
        sc == SDL_SCANCODE_BACKSPACE)
      continue;
    const s32 key = s32(SDL_GetKeyFromScancode(SDL_Scancode(sc)));
    if (launcher_key_text(key, 0).empty()) continue;  // no name: written as "None"
    ++keys;
    for (const u32 mods : {0u, u32(KMOD_LCTRL), u32(KMOD_RALT | KMOD_LSHIFT)}) {
      SCOPED_TRACE(testing::Message() << "scancode " << sc << " '" << launcher_key_text(key, mods) << "'");
      // Ctrl+C is the game's own (the CD lid), refused with its reason above.
      if (host_keymap_kept_key_reason(key, mods)) continue;
      const std::string text = launcher_key_text(key, mods);
      const s32 shortcut = launcher_shortcut_key(sc, mods);
      for (const bool from_settings : {true, false}) {
        fs::remove(path_);
        if (from_settings) {
          ASSERT_TRUE(launcher_binds_set_hotkey(m_.get(), kTurboToggle, key, mods));
        } else {
          // The host's writer of the shortcut page's keys.
          ASSERT_EQ(launcher_ini_kv_write(path_str_.c_str(), "KeyMap", "TurboToggle",
                                          launcher_shortcut_key_text(shortcut).c_str()),
                    1);
        }
        host_keymap_load(path_str_.c_str());
        EXPECT_EQ(host_keymap_scancode(kKeyTurboToggle), sc);
        EXPECT_EQ(launcher_shortcut_key(host_keymap_scancode(kKeyTurboToggle), host_keymap_mods(kKeyTurboToggle)),
                  shortcut);
        EXPECT_EQ(host_keymap_match_event(kKeyTurboToggle, key, sc, mods), 1);
        auto fresh = std::make_unique<LauncherModel>();
        launcher_hotkeys_load(fresh.get());
        EXPECT_EQ(std::string(fresh->hotkey_label[kTurboToggle]), text.substr(0, kLauncherLabelMax - 1));
      }
    }
  }
  EXPECT_GT(keys, 100);  // the dummy driver's whole keyboard
}

}  // namespace

namespace {

// A shortcut key carries its modifier groups beside the scancode; its text
// is the hotkey list's. Scancodes outside the field are no key.
TEST(ShortcutKeys, CarryTheirModifierGroupsAndOneText) {
  struct Row {
    s32 scancode;
    u32 mods;
    s32 key;
    const char* text;
  } const rows[] = {
      {0, KMOD_LCTRL, 0, ""},
      {-1, 0, 0, ""},
      {SDL_SCANCODE_F5, 0, SDL_SCANCODE_F5, "F5"},
      {SDL_SCANCODE_F5, KMOD_RCTRL, SDL_SCANCODE_F5 | kLauncherKeyCtrl, "Ctrl+F5"},
      {SDL_SCANCODE_KP_PLUS, KMOD_LSHIFT | KMOD_RALT, SDL_SCANCODE_KP_PLUS | kLauncherKeyAlt | kLauncherKeyShift,
       "Alt+Shift+Keypad +"},
      {SDL_SCANCODE_F5, KMOD_GUI | KMOD_CAPS | KMOD_NUM, SDL_SCANCODE_F5, "F5"},
      {SDL_NUM_SCANCODES - 1, 0, SDL_NUM_SCANCODES - 1, ""},  // the last held, no name
      {SDL_NUM_SCANCODES, KMOD_CTRL, SDL_NUM_SCANCODES | kLauncherKeyCtrl, ""},
      {kLauncherKeyScancodeMask, 0, kLauncherKeyScancodeMask, ""},  // the last that fits
      {kLauncherKeyScancodeMask + 1, KMOD_CTRL, 0, ""},             // the first that does not
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.scancode << " mods " << r.mods);
    const s32 key = launcher_shortcut_key(r.scancode, r.mods);
    EXPECT_EQ(key, r.key);
    EXPECT_EQ(launcher_shortcut_key_scancode(key), r.key & kLauncherKeyScancodeMask);
    EXPECT_EQ(launcher_shortcut_key_text(key), r.text);
    char label[kLauncherLabelMax];
    launcher_shortcut_key_label(key, label, sizeof label);
    EXPECT_STREQ(label, r.text[0] ? r.text : "(unbound)");
    if (r.text[0]) {
      EXPECT_EQ(launcher_key_text(s32(SDL_GetKeyFromScancode(SDL_Scancode(r.scancode))), r.mods), r.text);
    }
  }
}

// The host's shortcut actions that are hotkeys too: one record, config.ini's
// KeyMap. A key captured under Host Shortcuts is the Settings hotkey (label
// and file), and a hotkey rebound in Settings is the shortcut's key. A key
// config.ini does not take (a read-only folder, a file refused on reading)
// is on neither page: both show the key in force, and the notice says why.
TEST_F(Hotkeys, HostShortcutsAndSettingsHotkeysAreOneRecord) {
  static const char* const names[] = {"Rewind", "Save states", "Fast-forward", "Other"};
  static const char* const keymap[] = {"Rewind", "SaveStateMenu", "Turbo", nullptr};
  m_->offer_assist_bindings = 1;
  m_->assist_names = names;
  m_->assist_count = 4;
  m_->assist_keymap_keys = keymap;
  launcher_hotkeys_load(m_.get());
  constexpr int kRewind = 14, kTurbo = 4, kSaveStates = 15;  // Settings hotkey rows
  const s32 ctrl_f5 = launcher_shortcut_key(SDL_SCANCODE_F5, KMOD_LCTRL);
  const s32 ctrl_alt_shift_g = launcher_shortcut_key(SDL_SCANCODE_G, KMOD_CTRL | KMOD_ALT | KMOD_SHIFT);
  const std::function<void()> read_only = [&] { ASSERT_EQ(::chmod(dir_.str().c_str(), 0555), 0); };
  const std::function<void()> oversize = [&] { write_file(path_str_, std::string(kIniFileMaxBytes + 1, '#')); };
  const auto read_all = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Row {
    const char* name;
    bool from_shortcuts;  // else from the Settings hotkey list
    int assist, hotkey;
    s32 code;  // shortcut key (shortcuts) or key code (Settings)
    u32 mods;  // Settings only
    s32 shortcut;
    const char* label;
    std::string notice = "";  // the file notice after the row: "" when written
    std::function<void()> fault = nullptr;  // the folder or file the row meets, undone after it
  } rows[] = {
      {"shortcut key", true, 0, kRewind, SDL_SCANCODE_F5, 0, SDL_SCANCODE_F5, "F5"},
      {"shortcut key with a modifier", true, 1, kSaveStates, ctrl_f5, 0, ctrl_f5, "Ctrl+F5"},
      {"shortcut cleared", true, 2, kTurbo, 0, 0, 0, "(unbound)"},
      {"settings hotkey", false, 2, kTurbo, SDLK_g, 0, SDL_SCANCODE_G, "G"},
      {"settings hotkey with modifiers", false, 2, kTurbo, SDLK_g, KMOD_RCTRL | KMOD_LALT | KMOD_RSHIFT,
       ctrl_alt_shift_g, "Ctrl+Alt+Shift+G"},
      // Command and Caps Lock are no part of a shortcut.
      {"settings hotkey with Command", false, 1, kSaveStates, SDLK_F5, KMOD_LGUI | KMOD_CAPS, SDL_SCANCODE_F5, "F5"},
      {"settings hotkey cleared", false, 0, kRewind, 0, 0, 0, "(unbound)"},
      // The rows below change nothing: the key in force is the one before.
      {"shortcut key, read-only folder", true, 0, kRewind, SDL_SCANCODE_F9, 0, 0, "(unbound)",
       "Your change could not be saved: " + path_str_ + ": Permission denied", read_only},
      {"settings hotkey, read-only folder", false, 2, kTurbo, SDLK_F9, 0, ctrl_alt_shift_g, "Ctrl+Alt+Shift+G",
       "Your change could not be saved: " + path_str_ + ": Permission denied", read_only},
      {"shortcut key, config.ini too large to read", true, 0, kRewind, SDL_SCANCODE_F9, 0, 0, "(unbound)",
       "Your change could not be saved: " + path_str_ + ": it was not read, so it is not rewritten", oversize},
      {"settings hotkey, config.ini too large to read", false, 2, kTurbo, SDLK_F9, 0, ctrl_alt_shift_g,
       "Ctrl+Alt+Shift+G",
       "Your change could not be saved: " + path_str_ + ": it was not read, so it is not rewritten", oversize},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    m_->file_notice[0] = '\0';
    const std::string before = read_all(path_);
    {
      std::optional<test_support::PermissionBitsEnforced> bits;
      if (r.fault) {
        bits.emplace();
        ASSERT_TRUE(bits->active());
        r.fault();
        errno = EAGAIN;  // a leftover error number is never the reason given
      }
      if (r.from_shortcuts) {
        launcher_model_begin_assist_capture(m_.get(), r.assist, 0);
        launcher_model_set_captured_key(m_.get(), r.code);
        launcher_model_cancel_capture(m_.get());
      } else {
        EXPECT_EQ(launcher_binds_set_hotkey(m_.get(), r.hotkey, r.code, r.mods), r.notice.empty());
      }
    }
    EXPECT_EQ(std::string(m_->file_notice), r.notice);
    if (r.fault) {
      ASSERT_EQ(::chmod(dir_.str().c_str(), 0755), 0);
      write_file(path_str_, before);
    }
    EXPECT_EQ(m_->settings.assist_keys[r.assist], r.shortcut);
    // The Settings list and the shortcut page show the same text.
    EXPECT_EQ(label(r.hotkey), r.label);
    char shown[kLauncherLabelMax];
    launcher_shortcut_key_label(m_->settings.assist_keys[r.assist], shown, sizeof shown);
    EXPECT_STREQ(shown, r.label);
    std::string value;
    ASSERT_EQ(launcher_ini_kv_read(path_str_.c_str(), "KeyMap", kHotkeyKey[r.hotkey], &value), 1);
    EXPECT_EQ(value, std::string(r.label) == "(unbound)" ? "None" : r.label);
  }
  // An action the host names no KeyMap key for stays its own.
  launcher_model_begin_assist_capture(m_.get(), 3, 0);
  launcher_model_set_captured_key(m_.get(), SDL_SCANCODE_F6);
  EXPECT_EQ(m_->settings.assist_keys[3], SDL_SCANCODE_F6);
  for (int i = 0; i < kLauncherHotkeyLabels; ++i) EXPECT_NE(label(i), "F6") << i;
}

}  // namespace
