// The pause menu without a window: which events open it and never reach the
// game, the key and pad mapping, the accept shortcut and the model's items
// and callbacks, and the test script's words and step lines.
#include <SDL.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frontend/audio_pump.h"
#include "frontend/input/keybinds.h"
#include "frontend/skarvo_overlay.h"
#include "frontend/skarvo_overlay_internal.h"
#include "gpu/gr_backend.h"
#include "support/permission_bits.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

SDL_Event key_event(Uint32 type, SDL_Keycode key, Uint16 mod = 0, Uint8 repeat = 0) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = key;
  e.key.keysym.mod = mod;
  e.key.repeat = repeat;
  return e;
}

TEST(SkarvoOverlayInput, KeysThatOpenNeverReachTheGame) {
  struct Row {
    const char* name;
    SDL_Event event;
    bool keep, request;
  };
  SDL_Event button{};
  button.type = SDL_CONTROLLERBUTTONDOWN;
  button.cbutton.which = 12345;  // no such pad: generic style
  button.cbutton.button = SDL_CONTROLLER_BUTTON_GUIDE;
  SDL_Event south = button;
  south.cbutton.button = SDL_CONTROLLER_BUTTON_A;
  SDL_Event lone_start = button;
  lone_start.cbutton.button = SDL_CONTROLLER_BUTTON_START;
  SDL_Event mouse{};
  mouse.type = SDL_MOUSEBUTTONDOWN;
  const Row rows[] = {
      {"escape", key_event(SDL_KEYDOWN, SDLK_ESCAPE), false, true},
      {"escape repeat", key_event(SDL_KEYDOWN, SDLK_ESCAPE, 0, 1), false, false},
      {"escape release", key_event(SDL_KEYUP, SDLK_ESCAPE), false, false},
      {"left command comma", key_event(SDL_KEYDOWN, SDLK_COMMA, KMOD_LGUI), false, true},
      {"right command comma", key_event(SDL_KEYDOWN, SDLK_COMMA, KMOD_RGUI), false, true},
      {"command comma release", key_event(SDL_KEYUP, SDLK_COMMA, KMOD_LGUI), false, false},
      {"plain comma", key_event(SDL_KEYDOWN, SDLK_COMMA), true, false},
      {"control comma", key_event(SDL_KEYDOWN, SDLK_COMMA, KMOD_LCTRL), true, false},
      {"return", key_event(SDL_KEYDOWN, SDLK_RETURN), true, false},
      {"guide", button, false, true},
      {"south", south, true, false},
      {"start alone", lone_start, true, false},
      {"mouse", mouse, true, false},
  };
  for (const Row& r : rows) {
    const SkarvoFilterResult f = skarvo_filter_event(r.event);
    EXPECT_EQ(f.keep, r.keep) << r.name;
    EXPECT_EQ(f.request_open, r.request) << r.name;
    if (r.request) {
      EXPECT_EQ(f.prompt_style, r.event.type == SDL_KEYDOWN ? kSkarvoPromptKeyboard : kSkarvoPromptGamepad) << r.name;
    }
  }
}

TEST(SkarvoOverlayInput, KeyAndPadMapping) {
  struct KeyRow {
    int code;
    SDL_Scancode scancode;
    unsigned mod;
    int input;          // from the default keyboard map
    int input_unbound;  // with player 1's keys bound to nothing
  };
  constexpr int kBack = RIRAVU_UI_INPUT_BACK, kAccept = RIRAVU_UI_INPUT_ACCEPT, kNone = kSkarvoInputNone;
  constexpr int kLeft = RIRAVU_UI_INPUT_LEFT, kRight = RIRAVU_UI_INPUT_RIGHT;
  constexpr int kUp = RIRAVU_UI_INPUT_UP, kDown = RIRAVU_UI_INPUT_DOWN;
  const KeyRow keys[] = {
      {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 0, kBack, kBack},
      {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, kBack, kBack},
      // Return is the keyboard's Start: it still confirms.
      {SDLK_RETURN, SDL_SCANCODE_RETURN, 0, kAccept, kAccept},
      {SDLK_SPACE, SDL_SCANCODE_SPACE, 0, kAccept, kAccept},
      {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 0, kAccept, kAccept},
      // With Alt, Ctrl or the system key it is no confirm.
      {SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, kNone, kNone},
      {SDLK_SPACE, SDL_SCANCODE_SPACE, KMOD_RCTRL, kNone, kNone},
      {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_LGUI, kNone, kNone},
      {SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LSHIFT, kAccept, kAccept},
      {SDLK_COMMA, SDL_SCANCODE_COMMA, KMOD_LGUI, kSkarvoInputClose, kSkarvoInputClose},
      {SDLK_COMMA, SDL_SCANCODE_COMMA, 0, kNone, kNone},
      // The keyboard player's Circle (S) steps back, their Cross (X)
      // accepts, their Triangle (A) and R1 (W) move nothing; the letters
      // are directions only on keys bound to nothing.
      {SDLK_s, SDL_SCANCODE_S, 0, kBack, kDown},
      {SDLK_x, SDL_SCANCODE_X, 0, kAccept, kNone},
      {SDLK_a, SDL_SCANCODE_A, 0, kNone, kLeft},
      {SDLK_w, SDL_SCANCODE_W, 0, kNone, kUp},
      {SDLK_d, SDL_SCANCODE_D, 0, kRight, kRight},
      {SDLK_z, SDL_SCANCODE_Z, 0, kNone, kNone},
      {SDLK_LEFT, SDL_SCANCODE_LEFT, 0, kLeft, kLeft},
      {SDLK_RIGHT, SDL_SCANCODE_RIGHT, 0, kRight, kRight},
      {SDLK_DOWN, SDL_SCANCODE_DOWN, 0, kDown, kDown},
      {SDLK_UP, SDL_SCANCODE_UP, 0, kUp, kUp},
      {SDLK_q, SDL_SCANCODE_Q, 0, kNone, kNone},
  };
  for (const KeyRow& r : keys)
    EXPECT_EQ(skarvo_key_input(r.code, r.scancode, r.mod), r.input) << SDL_GetScancodeName(r.scancode);
  // The player's own direction keys move; the arrows they left keep
  // moving as the menu's own keys.
  psx_keybinds_set_button(1, 0, SDL_SCANCODE_I);
  EXPECT_EQ(skarvo_key_input(SDLK_i, SDL_SCANCODE_I, 0), kUp);
  EXPECT_EQ(skarvo_key_input(SDLK_UP, SDL_SCANCODE_UP, 0), kUp);
  for (int c = 0; c < psx_keybinds_button_count(); ++c) {
    psx_keybinds_set_button(1, c, 0);
    psx_keybinds_set_button_alt(1, c, 0);
  }
  for (const KeyRow& r : keys)
    EXPECT_EQ(skarvo_key_input(r.code, r.scancode, r.mod), r.input_unbound)
        << SDL_GetScancodeName(r.scancode) << " bound to nothing";
  psx_keybinds_reset_player(1);
  struct Row {
    int code;
    unsigned mod;
    int input;
  };
  const Row pads[] = {
      {SDL_CONTROLLER_BUTTON_A, 0, RIRAVU_UI_INPUT_ACCEPT},        {SDL_CONTROLLER_BUTTON_B, 0, RIRAVU_UI_INPUT_BACK},
      {SDL_CONTROLLER_BUTTON_GUIDE, 0, kSkarvoInputClose},         {SDL_CONTROLLER_BUTTON_START, 0, kSkarvoInputClose},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, 0, RIRAVU_UI_INPUT_UP},      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0, RIRAVU_UI_INPUT_DOWN},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0, RIRAVU_UI_INPUT_LEFT},  {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0, RIRAVU_UI_INPUT_RIGHT},
      {SDL_CONTROLLER_BUTTON_X, 0, kSkarvoInputNone},              {SDL_CONTROLLER_BUTTON_BACK, 0, kSkarvoInputNone},
  };
  for (const Row& r : pads) EXPECT_EQ(skarvo_pad_input(r.code), r.input) << r.code;
}

TEST(SkarvoOverlayInput, MenuItemsShortcutAndCallbacks) {
  test_support::TempDir dir;
  skarvo_overlay_set_folder(dir.str().c_str());
  RiravuRuntimeUi* ui = skarvo_overlay_create_model();
  ASSERT_NE(ui, nullptr);
  ASSERT_EQ(ui->section_count, 4u);
  const char* sections[] = {"Resume", "Picture", "Sound", "Quit game"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(ui->sections[i], sections[i]);
  EXPECT_STREQ(ui->config.title, "Skarvel");
  int quit = 0;
  // Accept on Resume closes at once; a repeated accept does nothing.
  riravu_runtime_ui_open(ui);
  skarvo_menu_input(ui, RIRAVU_UI_INPUT_ACCEPT, 1, &quit);
  EXPECT_EQ(ui->open, 1);
  skarvo_menu_input(ui, RIRAVU_UI_INPUT_ACCEPT, 0, &quit);
  EXPECT_EQ(ui->open, 0);
  EXPECT_EQ(quit, 0);
  // Accept on Picture enters it; right on Sharpness (4, the renderer's scale
  // at the opening) wraps to Original and saves 240 lines; the Volume row is
  // the host's volume: after four presses of the volume-down key (100 to
  // 80), left gives 70 in the preferences file.
  gr_set_scale(4);
  riravu_runtime_ui_open(ui);
  skarvo_menu_input(ui, RIRAVU_UI_INPUT_DOWN, 0, &quit);
  skarvo_menu_input(ui, RIRAVU_UI_INPUT_ACCEPT, 0, &quit);
  ASSERT_EQ(ui->in_section, 1);
  EXPECT_EQ(riravu_runtime_ui_section_item_count(ui, 1), 3u);
  skarvo_menu_input(ui, RIRAVU_UI_INPUT_RIGHT, 0, &quit);
  EXPECT_EQ(skarvo_settings_read(dir.str("settings.toml")).sharpness, 1);
  skarvo_menu_input(ui, RIRAVU_UI_INPUT_BACK, 0, &quit);
  skarvo_menu_input(ui, RIRAVU_UI_INPUT_DOWN, 0, &quit);
  skarvo_menu_input(ui, RIRAVU_UI_INPUT_ACCEPT, 0, &quit);
  const int volume = host_volume_get();
  host_volume_set(100);
  for (int press = 0; press < 4; ++press) host_volume_adjust(-5);
  skarvo_menu_input(ui, RIRAVU_UI_INPUT_LEFT, 0, &quit);
  EXPECT_EQ(host_volume_get(), 70);
  EXPECT_STREQ(ui->status, "Saving") << "the file is written on the keys' writer";
  ASSERT_EQ(skarvo_overlay_kept_flush(3000), 1);
  EXPECT_TRUE(skarvo_overlay_menu_kept(ui));
  EXPECT_STREQ(ui->status, "Saved");
  EXPECT_EQ(test_files::read_text(dir.str("skarvel_prefs.ini")), "volume=70\n");
  host_volume_set(volume);
  // Quit game acts at once and sets quit; the close input closes from inside.
  skarvo_menu_input(ui, RIRAVU_UI_INPUT_BACK, 0, &quit);
  skarvo_menu_input(ui, RIRAVU_UI_INPUT_DOWN, 0, &quit);
  skarvo_menu_input(ui, RIRAVU_UI_INPUT_ACCEPT, 0, &quit);
  EXPECT_EQ(quit, 1);
  EXPECT_EQ(ui->open, 0);
  riravu_runtime_ui_open(ui);
  riravu_runtime_ui_enter_section(ui, 1);
  skarvo_menu_input(ui, kSkarvoInputClose, 0, &quit);
  EXPECT_EQ(ui->open, 0);
  riravu_runtime_ui_destroy(ui);
  skarvo_overlay_set_folder(nullptr);
  gr_set_scale(1);
}

// A folder the player cannot write: the change stays in force for the run,
// but the menu says "Not saved" and the toast names each file and the reason;
// the files keep what they held. A later save that works clears the toast.
TEST(SkarvoOverlayInput, AChangeThatCannotBeWrittenIsNotCalledSaved) {
  test_support::TempDir dir;
  std::ofstream(dir.str("skarvel_prefs.ini")) << "volume=40\n";
  skarvo_overlay_set_folder(dir.str().c_str());
  RiravuRuntimeUi* ui = skarvo_overlay_create_model();
  ASSERT_NE(ui, nullptr);
  riravu_runtime_ui_open(ui);
  riravu_runtime_ui_enter_section(ui, 2);
  // The volume's file is written on the keys' writer thread, which a child
  // starts afresh within the lowered capabilities, as a player's would be.
  // The row says "Saving" until the file has ended, then why not.
  EXPECT_EXIT(
      {
        bool ok = chmod(dir.str().c_str(), 0555) == 0;
        test_support::PermissionBitsEnforced bits;
        ok = ok && bits.active();
        riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_LEFT, 1, 0);
        ok = ok && std::strcmp(ui->status, "Saving") == 0;
        ok = ok && skarvo_overlay_kept_flush(3000) == 1 && skarvo_overlay_menu_kept(ui);
        const std::string body = ui->toast_body;
        ok = ok && std::strcmp(ui->status, "Not saved") == 0 && std::strcmp(ui->toast_title, "Settings not saved") == 0;
        // A Volume step keeps the volume alone: settings.toml's picture
        // keys are not written (nor refused) with it.
        ok = ok && body.find("Picture") == std::string::npos;
        ok = ok && body.find("Volume could not be saved: " + dir.str("skarvel_prefs.ini") + ": Permission denied") !=
                       std::string::npos;
        ok = ok && test_files::read_text(dir.str("skarvel_prefs.ini")) == "volume=40\n";
        ok = ok && !std::filesystem::exists(dir.str("settings.toml"));
        std::fprintf(stderr, "%s: %s\n", ok ? "kept as said" : "wrong", body.c_str());
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "kept as said");
  ASSERT_EQ(chmod(dir.str().c_str(), 0755), 0);
  riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_LEFT, 1, 0);
  ASSERT_EQ(skarvo_overlay_kept_flush(3000), 1);
  EXPECT_TRUE(skarvo_overlay_menu_kept(ui));
  EXPECT_STREQ(ui->status, "Saved");
  EXPECT_EQ(riravu_runtime_ui_toast_visible(ui), 0);
  EXPECT_EQ(test_files::read_text(dir.str("skarvel_prefs.ini")), "volume=" + std::to_string(host_volume_get()) + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.str("settings.toml"))) << "no texture_filtering from a Volume step";
  // The volume is the host's: put it back for the tests after this.
  riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_RIGHT, 1, 0);
  skarvo_overlay_kept_flush(3000);
  riravu_runtime_ui_destroy(ui);
  skarvo_overlay_set_folder(nullptr);
}

TEST(SkarvoOverlayInput, TestScriptWords) {
  std::string word;
  struct Row {
    const char* script;
    size_t n;
    bool found;
    const char* word;
  };
  const Row rows[] = {
      {"down,back", 0, true, "down"}, {"down,back", 1, true, "back"}, {"down,back", 2, false, ""},
      {"", 0, true, ""},              {"a,,b", 1, true, ""},          {"a,,b", 2, true, "b"},
      {nullptr, 0, false, ""},
  };
  for (const Row& r : rows) {
    word.clear();
    EXPECT_EQ(skarvo_script_step(r.script, r.n, &word), r.found) << (r.script ? r.script : "null") << r.n;
    if (r.found) { EXPECT_EQ(word, r.word); }
  }
  RiravuRuntimeUi* ui = skarvo_overlay_create_model();
  riravu_runtime_ui_open(ui);
  riravu_runtime_ui_enter_section(ui, 2);
  EXPECT_EQ(skarvo_script_step_line("down", ui), "Skarvel menu test: down -> open=1 in_section=1 section=2 row=0\n");
  riravu_runtime_ui_close(ui);
  riravu_runtime_ui_destroy(ui);
  struct Seconds {
    const char* text;
    double value;
  };
  for (const Seconds& s : {Seconds{"0.5", 0.5}, Seconds{"2", 2.0}, Seconds{"abc", 0.0}, Seconds{"", 0.0},
                           Seconds{"-3", 0.0}, Seconds{"nan", 0.0}, Seconds{"86400", kSkarvoTestSecondsMax},
                           Seconds{"86400.5", kSkarvoTestSecondsMax}, Seconds{"1e300", kSkarvoTestSecondsMax},
                           Seconds{"inf", kSkarvoTestSecondsMax}, Seconds{"86399.5", 86399.5}})
    EXPECT_EQ(skarvo_parse_seconds(s.text), s.value) << s.text;
}

}  // namespace
