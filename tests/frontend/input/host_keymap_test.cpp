// The host hotkey map: config.ini files as small fixtures read with SDL2's own
// key names (dummy video driver), matching, labels, and gamepad hotkey codes
// on a virtual controller.
#include "frontend/input/host_keymap.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/player_file.h"
#include "frontend/input/input_hooks.h"
#include "support/temp_dir.h"
#include "support/virtual_controller.h"

namespace {

constexpr u32 kLCtrl = KMOD_LCTRL, kRAlt = KMOD_RALT, kLAlt = KMOD_LALT, kLShift = KMOD_LSHIFT;

class HostKeymap : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  void TearDown() override { SDL_Quit(); }
  // Loads a config.ini holding `text`; the unknown-key messages are returned.
  std::string load(const std::string& text) {
    const std::string path = dir_.str("config.ini");
    std::ofstream(path, std::ios::binary) << text;
    testing::internal::CaptureStderr();
    host_keymap_load(path.c_str());
    return testing::internal::GetCapturedStderr();
  }
  static std::string label(u32 action, size_t size = 64) {
    char buf[64];
    return host_keymap_label(action, buf, size);
  }
  test_support::TempDir dir_{"skarvel-keymap"};
};

TEST_F(HostKeymap, DefaultsForMissingFileAndEventMatching) {
  for (const char* path : {static_cast<const char*>(nullptr), "", "/nonexistent/config.ini"}) {
    host_keymap_load(path);
    struct Row {
      u32 action;
      s32 key;
      int scancode;
      u32 mods;
      int want;
    } rows[] = {
        {kKeyFullscreen, SDLK_RETURN, SDL_SCANCODE_RETURN, kLAlt, 1},
        {kKeyFullscreen, SDLK_RETURN, SDL_SCANCODE_RETURN, kRAlt | KMOD_NUM | KMOD_CAPS, 1},  // other bits ignored
        {kKeyFullscreen, SDLK_RETURN, SDL_SCANCODE_RETURN, 0, 0},
        {kKeyFullscreen, SDLK_f, SDL_SCANCODE_F, KMOD_RCTRL, 1},
        {kKeyDisplayPerf, SDLK_f, SDL_SCANCODE_F, 0, 1},
        {kKeyDisplayPerf, SDLK_f, SDL_SCANCODE_F, kLCtrl, 0},
        {kKeyRewind, SDLK_F8, SDL_SCANCODE_F8, 0, 1},
        {kKeyRewind, 0, SDL_SCANCODE_F8, 0, 1},         // by scancode when the key code differs
        {kKeyRewind, SDLK_F9, SDL_SCANCODE_F9, 0, 0},
        {kKeyTurboToggle, SDLK_F9, 0, 0, 1},            // scancode 0: key code alone
        {kKeyTurboToggle, 0, 0, 0, 0},
        {kKeyCaptureMark, SDLK_m, SDL_SCANCODE_M, kLCtrl, 1},
        {kKeyCaptureMark, SDLK_m, SDL_SCANCODE_M, kLCtrl | kLShift, 0},
        {10, SDLK_F8, SDL_SCANCODE_F8, 0, 0},
    };
    for (const Row& r : rows)
      EXPECT_EQ(host_keymap_match_event(r.action, r.key, r.scancode, r.mods), r.want)
          << "action " << r.action << " key " << r.key << " path " << (path ? path : "(null)");
  }
  EXPECT_EQ(host_keymap_match(kKeyVolumeUp, SDLK_KP_PLUS, 0), 1);
  EXPECT_EQ(host_keymap_match(kKeyVolumeUp, SDLK_PLUS, 0), 0);
}

TEST_F(HostKeymap, ReadsTheKeyMapSection) {
  const std::string err = load(
      "; comment\n"
      "[Video]\n"
      "Fullscreen = F1\n"
      "  [keymap]  \n"
      "fullscreen = ctrl+alt+return, f11\r\n"
      "Rewind = None\rDisplayPerf = F6\n"  // a lone CR ends a line too
      "SaveStateMenu =\n"
      "Turbo = a, b, c, d, e, f\n"
      "VolumeUp = Nosuchkey, Shift+Alt+, (UNBOUND), Shift+Q\n"
      "Scanlines = F2\n"
      "Scanlines = F3\n"
      "Unknown = F4\n"
      "# TurboToggle = F5\n"
      "[Other]\n"
      "CaptureMark = F12\n");
  EXPECT_EQ(err, "host_keymap: unknown key 'Nosuchkey'\n");
  struct Row {
    u32 action;
    s32 key;
    u32 mods;
    int want;
  } rows[] = {
      {kKeyFullscreen, SDLK_RETURN, kLCtrl | kLAlt, 1},
      {kKeyFullscreen, SDLK_RETURN, kLCtrl | kRAlt, 1},  // either side of each group
      {kKeyFullscreen, SDLK_RETURN, kLCtrl, 0},
      {kKeyFullscreen, SDLK_RETURN, kLAlt, 0},          // the default is replaced
      {kKeyFullscreen, SDLK_F11, 0, 1},
      {kKeyFullscreen, SDLK_F1, 0, 0},                  // other section
      {kKeyRewind, SDLK_F8, 0, 0},                      // None: no default
      {kKeyDisplayPerf, SDLK_F6, 0, 1},
      {kKeyDisplayPerf, SDLK_f, 0, 0},
      {kKeySaveStateMenu, SDLK_F7, 0, 0},               // empty value: no default
      {kKeyTurbo, SDLK_a, 0, 1},
      {kKeyTurbo, SDLK_d, 0, 1},
      {kKeyTurbo, SDLK_e, 0, 0},                        // fifth binding dropped
      {kKeyTurbo, SDLK_TAB, 0, 0},
      {kKeyVolumeUp, SDLK_q, kLShift, 1},
      {kKeyVolumeUp, SDLK_KP_PLUS, 0, 0},
      {kKeyScanlines, SDLK_F3, 0, 1},                   // a later line replaces
      {kKeyScanlines, SDLK_F2, 0, 0},
      {kKeyTurboToggle, SDLK_F9, 0, 1},                 // commented out: default
      {kKeyCaptureMark, SDLK_m, kLCtrl, 1},
      {kKeyCaptureMark, SDLK_F12, 0, 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(host_keymap_match(r.action, r.key, r.mods), r.want) << "action " << r.action << " key " << r.key;
  EXPECT_EQ(label(kKeyRewind), "");
  EXPECT_EQ(label(kKeySaveStateMenu), "");
}

// The one reader of a KeyMap value: a comma that ends a key name is the
// key, a '#' comment after a key, keybinds.ini's names for keys whose SDL
// name would not read back, and the value's length cap.
TEST_F(HostKeymap, ValueFormsWithCommasCommentsAndTags) {
  constexpr u32 kCtrl = KMOD_CTRL, kShiftAlt = KMOD_SHIFT | KMOD_ALT;
  const s32 comma = SDLK_COMMA, hash = SDLK_HASH;
  const std::string pad(249, ' ');
  struct Row {
    std::string value;
    std::vector<HostKeyBinding> want;
    std::string unknown = "";  // names heard as no key, one per line
  } rows[] = {
      {",", {{comma, SDL_SCANCODE_COMMA, 0}}},
      {"Ctrl+,", {{comma, SDL_SCANCODE_COMMA, kCtrl}}},
      {"Shift+Alt+, F5", {{comma, SDL_SCANCODE_COMMA, kShiftAlt}, {SDLK_F5, SDL_SCANCODE_F5, 0}}},
      {"Keypad ,", {{SDLK_KP_COMMA, SDL_SCANCODE_KP_COMMA, 0}}},
      {"F5, ,", {{SDLK_F5, SDL_SCANCODE_F5, 0}, {comma, SDL_SCANCODE_COMMA, 0}}},  // a trailing comma token
      {"F5,", {{SDLK_F5, SDL_SCANCODE_F5, 0}}},                                   // a separator alone
      {"a,b", {{SDLK_a, SDL_SCANCODE_A, 0}, {SDLK_b, SDL_SCANCODE_B, 0}}},
      {"Tab   # fast, slow", {{SDLK_TAB, SDL_SCANCODE_TAB, 0}}},
      {"#", {{hash, SDL_SCANCODE_NONUSHASH, 0}}},
      {"Keypad #", {{SDLK_KP_HASH, SDL_SCANCODE_KP_HASH, 0}}},
      {"# a comment alone", {}},
      {"Tabb # typo", {}, "Tabb\n"},
      {"Return", {{SDLK_RETURN, SDL_SCANCODE_RETURN, 0}}},
      // keybinds.ini's names for keys whose SDL name would not read back.
      {"Ctrl+return2", {{SDLK_RETURN2, SDL_SCANCODE_RETURN2, kCtrl}}},
      {"Comma, Keypad Comma", {{comma, SDL_SCANCODE_COMMA, 0}, {SDLK_KP_COMMA, SDL_SCANCODE_KP_COMMA, 0}}},
      {"Return3", {}, "Return3\n"},
      {"None, (unbound), F1", {{SDLK_F1, SDL_SCANCODE_F1, 0}}},
      // Only the value's first 255 characters are read.
      {"F1," + pad + "Tab", {{SDLK_F1, SDL_SCANCODE_F1, 0}, {SDLK_TAB, SDL_SCANCODE_TAB, 0}}},
      {"F1," + pad + " Tab", {{SDLK_F1, SDL_SCANCODE_F1, 0}}, "Ta\n"},
  };
  static std::string heard;
  for (const Row& r : rows) {
    SCOPED_TRACE("'" + r.value + "'");
    heard.clear();
    HostKeyBinding got[4] = {};
    const int n = host_keymap_read_value(r.value, got, 4, [](std::string_view name) {
      heard += std::string(name) + "\n";
    });
    ASSERT_EQ(n, int(r.want.size()));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(got[i].key, r.want[i].key) << i;
      EXPECT_EQ(got[i].scancode, r.want[i].scancode) << i;
      EXPECT_EQ(got[i].mods, r.want[i].mods) << i;
    }
    EXPECT_EQ(heard, r.unknown);
  }
  // What the writer gives reads back as the key; SDL's name when it does.
  EXPECT_EQ(host_keymap_key_text(comma, KMOD_RCTRL | KMOD_LGUI), "Ctrl+,");
  EXPECT_EQ(host_keymap_key_text(SDLK_RETURN2, 0), "Return2");
  EXPECT_EQ(host_keymap_key_text(SDLK_RETURN, KMOD_LALT), "Alt+Return");
  EXPECT_EQ(host_keymap_key_text(0, KMOD_LALT), "");

  // In the game: a captured comma is the action's key after a restart.
  EXPECT_EQ(load("[KeyMap]\nTurboToggle = ,\nTurbo = Ctrl+,\n"), "");
  EXPECT_EQ(host_keymap_scancode(kKeyTurboToggle), SDL_SCANCODE_COMMA);
  EXPECT_EQ(host_keymap_match(kKeyTurboToggle, comma, 0), 1);
  EXPECT_EQ(host_keymap_match(kKeyTurbo, comma, kLCtrl), 1);
  EXPECT_EQ(label(kKeyTurboToggle), "COMMA");
}

TEST_F(HostKeymap, KeyboardStateNeedsTheBindingsGroups) {
  load("[KeyMap]\nTurbo = Tab, Ctrl+Shift+x\n");
  u8 keys[SDL_NUM_SCANCODES] = {};
  EXPECT_EQ(host_keymap_down(kKeyTurbo, keys, 0), 0);
  EXPECT_EQ(host_keymap_down(kKeyTurbo, nullptr, 0), 0);
  keys[SDL_SCANCODE_TAB] = 1;
  EXPECT_EQ(host_keymap_down(kKeyTurbo, keys, kLCtrl), 1);  // extra groups allowed
  EXPECT_EQ(host_keymap_down(10, keys, 0), 0);
  keys[SDL_SCANCODE_TAB] = 0;
  keys[SDL_SCANCODE_X] = 1;
  EXPECT_EQ(host_keymap_down(kKeyTurbo, keys, kLCtrl), 0);
  EXPECT_EQ(host_keymap_down(kKeyTurbo, keys, kLCtrl | KMOD_RSHIFT), 1);
}

TEST_F(HostKeymap, Labels) {
  load("[KeyMap]\nTurbo = Ctrl+Shift+`\nVolumeUp = Alt+Shift+Ctrl+=\nVolumeDown = [\nScanlines = Keypad +\n"
       "Rewind = None\n");
  EXPECT_EQ(label(kKeyFullscreen), "Alt+RETURN");
  EXPECT_EQ(label(kKeyTurbo), "Ctrl+Shift+GRAVE");
  EXPECT_EQ(label(kKeyVolumeUp), "Ctrl+Alt+Shift+EQUAL");
  EXPECT_EQ(label(kKeyVolumeDown), "LBRK");
  EXPECT_EQ(label(kKeyScanlines), "KEYPAD +");
  EXPECT_EQ(label(kKeyRewind), "");
  EXPECT_EQ(label(10), "");
  EXPECT_EQ(label(kKeyFullscreen, 4), "Alt");
  EXPECT_EQ(label(kKeyFullscreen, 1), "");
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_STREQ(host_keymap_label(kKeyFullscreen, buf, 0), "");
  EXPECT_EQ(buf[0], 'x');
  EXPECT_STREQ(host_keymap_label(kKeyFullscreen, nullptr, 4), "");
}

TEST(HostKeymapText, IgnoreCaseCompare) {
  EXPECT_EQ(ieq("KeyMap", "keymap"), 1);
  EXPECT_EQ(ieq("", ""), 1);
  EXPECT_EQ(ieq("KeyMa", "keymap"), 0);
  EXPECT_EQ(ieq("KeyMap", "keyma"), 0);
  EXPECT_EQ(ieq("KeyMap", nullptr), 0);
  EXPECT_EQ(ieq("\xC4", "\xE4"), 0);  // ASCII letters only
}

class PadHotkeys : public HostKeymap {
 protected:
  void SetUp() override {
    HostKeymap::SetUp();
    SDL_VirtualJoystickDesc d = test_support::virtual_controller_desc();
    index_ = SDL_JoystickAttachVirtualEx(&d);
    ASSERT_GE(index_, 0) << SDL_GetError();
    joy_ = SDL_JoystickOpen(index_);
    pad_ = SDL_GameControllerOpen(index_);
    ASSERT_NE(pad_, nullptr) << SDL_GetError();
    saved_ = g_players[0].gamepad;
    g_players[0].gamepad = pad_;
  }
  void TearDown() override {
    g_players[0].gamepad = saved_;
    SDL_GameControllerClose(pad_);
    SDL_JoystickClose(joy_);
    SDL_JoystickDetachVirtual(index_);
    HostKeymap::TearDown();
  }
  void set(const std::initializer_list<int>& buttons, s16 axis0) {
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) SDL_JoystickSetVirtualButton(joy_, b, 0);
    for (int b : buttons) SDL_JoystickSetVirtualButton(joy_, b, 1);
    SDL_JoystickSetVirtualAxis(joy_, 0, axis0);
    SDL_GameControllerUpdate();
  }
  int index_ = -1;
  SDL_Joystick* joy_ = nullptr;
  SDL_GameController* pad_ = nullptr;
  _SDL_GameController* saved_ = nullptr;
};

TEST_F(PadHotkeys, CodesOnPlayerOnesGamepad) {
  constexpr int kBack = SDL_CONTROLLER_BUTTON_BACK;
  struct Row {
    int code;
    std::initializer_list<int> buttons;
    s16 axis0;
    int want;
  } rows[] = {
      {3, {kBack, 2}, 0, 1},
      {3, {2}, 0, 0},                       // Back required
      {3, {kBack, 1}, 0, 0},
      {1, {kBack, 0}, 0, 1},
      {16, {kBack, 15}, 0, 1},
      {22, {kBack, 20}, 0, 0},              // buttons SDL2 lacks are never held
      {27, {kBack, 0, 1, 2}, 0, 0},
      {101, {kBack}, 16001, 1},
      {101, {kBack}, 16000, 0},             // strictly beyond
      {101, {}, 32767, 0},
      {100, {kBack}, -16001, 1},
      {100, {kBack}, -16000, 0},
      {100, {kBack}, 32767, 0},
      {112, {kBack}, 32767, 0},
      {1000 + 0x41, {0, 6}, 0, 1},
      {1000 + 0x41, {kBack, 0, 6}, 0, 1},
      {1000 + 0x41, {0}, 0, 0},
      {1000 + (1 << 21), {0}, 0, 0},        // bit 21 names a button SDL2 lacks
      {1000 + (1 << 26), {}, 0, 1},         // nothing below bit 26: held
      {1000, {kBack, 0, 1, 2, 3}, 0, 0},
      {0, {kBack, 0}, 0, 0},
      {-1, {kBack, 0}, 0, 0},
      {99, {kBack, 0}, 32767, 0},
  };
  for (const Row& r : rows) {
    set(r.buttons, r.axis0);
    EXPECT_EQ(hotkey_pad_binding_down(r.code), r.want) << "code " << r.code << " axis " << r.axis0;
  }
  set({kBack, 2}, 0);
  g_players[0].gamepad = nullptr;
  EXPECT_EQ(hotkey_pad_binding_down(3), 0);
}

// A config.ini at the size cap is read; one byte over is refused on its size
// before a byte is read, with a note, and the default keys hold.
TEST_F(HostKeymap, SizeCapEdges) {
  const std::string text = "[keymap]\nrewind = F9\n";
  for (const uint64_t over : {uint64_t{0}, uint64_t{1}}) {
    SCOPED_TRACE(over ? "one byte over" : "at the cap");
    const std::string said =
        load(text + std::string(TrelvanV4::kPlayerTextFileMaxBytes - text.size() + over, '\n'));
    EXPECT_EQ(host_keymap_match_event(kKeyRewind, SDLK_F9, SDL_SCANCODE_F9, 0), over ? 0 : 1);
    EXPECT_EQ(host_keymap_match_event(kKeyRewind, SDLK_F8, SDL_SCANCODE_F8, 0), over ? 1 : 0);
    EXPECT_EQ(said.find("larger than") != std::string::npos, over == 1) << said;
  }
  host_keymap_load(nullptr);
}

}  // namespace
