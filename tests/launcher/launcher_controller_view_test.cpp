// The Controller view drawn in real frames over the real binding stores in a
// private folder: the PlayStation grid, the deadzone range, the keyboard
// table's duplicates, clearing and saving, the gamepad table's capture lines
// with a virtual pad held or at rest, the rename dialog reaching input.ini,
// the host shortcuts' controller column, and the guided mapping of the
// console-generic table.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "binds_fixture.h"
#include "fake_mod_provider.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_gamepads.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_psx_binds.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"
#include "launcher_folders.h"
#include "support/run_program.h"
#include "support/virtual_controller.h"
#include "ui_frame_fixture.h"

namespace {

using namespace TrelvanV4;
using launcher_test::UiFrames;

// Half the deadzone slider's 240 pixels.
constexpr float kDeadzoneSliderHalf = 120.0f;
constexpr const char* kGuid = "030000005e0400008e02000010010000";

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

ImU32 u32_of(const ThemeColor& c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a)); }

class ControllerView : public launcher_test::BindsFolder {
 protected:
  void SetUp() override {
    BindsFolder::SetUp();
    use_keybinds("keybinds.ini");
    m_ = launcher_test::bare_model(&kSystemProfilePsx);
    m_->players = 2;
    launcher_binds_load(m_.get(), config_.c_str(), keybinds_.c_str());
  }
  void TearDown() override {
    g_controller_map_step = -1;
    g_pad_count = 0;
    launcher_input_shutdown();
    test_support::release_virtual_pads(joys_);
    BindsFolder::TearDown();
  }

  std::string draw() {
    return ui_.frame([&] { draw_controller_config_view(m_.get(), ui_.theme()); });
  }
  std::function<void()> body() {
    return [&] { draw_controller_config_view(m_.get(), ui_.theme()); };
  }
  std::string draw_after(float seconds) {
    return ui_.frame([&] { draw_controller_config_view(m_.get(), ui_.theme()); }, seconds);
  }

  // Where the last frame drew `text`; the test fails when it is absent.
  ImVec2 where(const std::string& text, size_t nth = 0) {
    const auto found = ui_.drawn(text);
    EXPECT_GT(found.size(), nth) << "\"" << text << "\" not drawn";
    return found.size() > nth ? found[nth].at : ImVec2(-100, -100);
  }
  // The nearest `label` drawn right of `name` on its line: the binding
  // button of a table cell.
  ImVec2 right_of(const std::string& name, const std::string& label) {
    const ImVec2 n = where(name);
    ImVec2 best(-100, -100);
    for (const auto& d : ui_.drawn(label))
      if (std::fabs(d.at.y - n.y) < 4 && d.at.x > n.x && (best.x < 0 || d.at.x < best.x)) best = d.at;
    EXPECT_GE(best.x, 0) << "\"" << label << "\" not drawn right of \"" << name << "\"";
    return ImVec2(best.x + 2, best.y + 3);
  }
  // A text the last frame drew, in any window (popups and tooltips too).
  bool shows(const std::string& text) { return !ui_.drawn(text).empty(); }
  // The pointer rests at `at` for two frames (the second one shows tooltips).
  void hover(ImVec2 at) {
    ui_.io().MousePos = at;
    draw();
    draw();
  }
  std::string click(ImVec2 at, int button = 0) { return ui_.click(at, body(), button); }
  // Clicks the button whose label is `label` (its first drawing).
  std::string press(const std::string& label) {
    draw();
    const ImVec2 at = where(label);
    return click(ImVec2(at.x + 2, at.y + 3));
  }

  // A virtual pad, polled into the launcher's pad list as its `nth` (from
  // 1; every pad this makes is of one model); its GUID.
  std::string attach_pad(int nth = 1) {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_VirtualJoystickDesc d = test_support::virtual_controller_desc();
    d.name = "View Pad";
    d.vendor_id = 0x1234;
    d.product_id = 0x5678;
    const int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    EXPECT_GE(SDL_GameControllerAddMapping(test_support::full_controller_mapping(index, "View Pad").c_str()), 0);
    joys_.push_back(SDL_JoystickOpen(index));
    testing::internal::CaptureStderr();
    g_pad_count = launcher_input_poll(g_pads, kLauncherOpenPads, 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_pad_count, nth);
    return g_pad_count >= nth ? g_pads[nth - 1].guid : "";
  }
  void hold(int button, bool down) {
    SDL_JoystickSetVirtualButton(joys_.back(), button, down ? 1 : 0);
    SDL_GameControllerUpdate();
  }
  void pad_player(int player, const std::string& guid, u32 instance = 0) {
    launcher_test::set_pad_player(m_.get(), player, guid.c_str());
    m_->pad_instance_id[player - 1] = s32(instance);
    launcher_binds_refresh(m_.get());
  }

  UiFrames ui_{1280, 960};
  std::unique_ptr<LauncherModel> m_;
  std::vector<SDL_Joystick*> joys_;
};

TEST_F(ControllerView, PsxGridRunsRowByRowThroughTheBindOrder) {
  ASSERT_TRUE(ui_.ready());
  pad_player(1, kGuid);
  draw();
  const char* const grid[8][3] = {
      {"Up", "Cross", "L1"},
      {"Down", "Circle", "L2"},
      {"Left", "Square", "R1"},
      {"Right", "Triangle", "R2"},
      {"L-Stick Up", "R-Stick Up", "Start"},
      {"L-Stick Down", "R-Stick Down", "Select"},
      {"L-Stick Left", "R-Stick Left", "L3"},
      {"L-Stick Right", "R-Stick Right", "R3"},
  };
  // A name can lie inside a longer one ("Up" in "L-Stick Up"): each cell is
  // the drawing that starts its column.
  float col_x[3] = {}, row_y[8] = {};
  for (int c = 0; c < 3; ++c) col_x[c] = where(grid[0][c]).x;
  for (int r = 0; r < 8; ++r) row_y[r] = where(grid[r][1]).y;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 3; ++c) {
      bool at_cell = false;
      for (const auto& d : ui_.drawn(grid[r][c]))
        at_cell = at_cell || (std::fabs(d.at.y - row_y[r]) < 4 && std::fabs(d.at.x - col_x[c]) < 4);
      EXPECT_TRUE(at_cell) << grid[r][c] << " is not at row " << r + 1 << ", column " << c + 1;
    }
  for (int r = 1; r < 8; ++r) EXPECT_GT(row_y[r], row_y[r - 1] + 10);
  EXPECT_LT(col_x[0], col_x[1]);
  EXPECT_LT(col_x[1], col_x[2]);
}

TEST_F(ControllerView, DeadzoneAboveFiftyWidensTheSliderToAHundred) {
  ASSERT_TRUE(ui_.ready());
  const struct {
    int stored, clicked_at_the_end;
  } rows[] = {{0, 50}, {50, 50}, {51, 100}, {100, 100}};
  for (const auto& r : rows) {
    m_->settings.deadzone[0] = r.stored;
    const std::string shown = std::to_string(r.stored) + "%";
    EXPECT_TRUE(has(draw(), shown)) << r.stored;
    // A click at the slider's right end picks the top of its range.
    const ImVec2 at = where(shown);
    const float centre = at.x + ImGui::CalcTextSize(shown.c_str()).x * 0.5f;
    click(ImVec2(centre + kDeadzoneSliderHalf - 2, at.y + 4));
    EXPECT_EQ(m_->settings.deadzone[0], r.clicked_at_the_end) << "stored " << r.stored;
  }
}

TEST_F(ControllerView, KeyboardDuplicatesRightClickClearingAndSaving) {
  ASSERT_TRUE(ui_.ready());
  const char* keys = keybinds_.c_str();
  launcher_binds_set_button_slot(m_.get(), 1, 6, 0, SDL_SCANCODE_J);  // Cross, primary
  launcher_binds_set_button_slot(m_.get(), 1, 5, 1, SDL_SCANCODE_J);  // Circle, alternate
  std::string text = draw();
  EXPECT_TRUE(has(text, "KEYBOARD BINDINGS - PLAYER 1")) << text;
  const ImU32 warn = u32_of(ui_.theme()->warn);
  const auto js = ui_.drawn("J");
  ASSERT_EQ(js.size(), 2u);
  for (const auto& j : js) EXPECT_EQ(j.colour, warn);
  // Circle's primary key is bound once: plain text.
  for (const auto& s : ui_.drawn("S")) EXPECT_NE(s.colour, warn);

  // Cross's slot lists Circle; Circle's alternate lists Cross.
  hover(right_of("Cross", "J"));
  EXPECT_TRUE(shows("Primary bind: J\nAlso bound to: Circle\nClick to rebind (key or mouse button), right-click to "
                    "clear"));
  draw();
  hover(right_of("Circle", "J"));
  EXPECT_TRUE(shows("Alternate bind: J\nAlso bound to: Cross\nClick to rebind"));
  // A key bound once has the short tooltip.
  draw();
  hover(right_of("Circle", "S"));
  EXPECT_TRUE(shows("Primary bind: S\nClick to rebind (key or mouse button), right-click to clear"));
  EXPECT_FALSE(shows("Also bound to"));

  // Right-click on an unbound slot (Cross's alternate "-") changes nothing.
  const ImVec2 cross_alt = right_of("Cross", "-");
  click(cross_alt, 1);
  EXPECT_EQ(rui_psx_binds_get_slot(keys, 0, 6, 1), 0);
  EXPECT_EQ(rui_psx_binds_get_slot(keys, 0, 6, 0), SDL_SCANCODE_J);

  // Right-click while a capture runs changes nothing.
  draw();
  const ImVec2 cross_key = right_of("Cross", "J");
  launcher_model_begin_capture_slot(m_.get(), 2, 0);
  click(cross_key, 1);
  EXPECT_EQ(rui_psx_binds_get_slot(keys, 0, 6, 0), SDL_SCANCODE_J);
  launcher_model_cancel_capture(m_.get());

  // On a bound slot it clears that slot only; Circle's J is no longer a
  // duplicate.
  click(cross_key, 1);
  EXPECT_EQ(rui_psx_binds_get_slot(keys, 0, 6, 0), 0);
  EXPECT_EQ(rui_psx_binds_get_slot(keys, 0, 5, 1), SDL_SCANCODE_J);
  draw();
  ASSERT_EQ(ui_.drawn("J").size(), 1u);
  EXPECT_NE(ui_.drawn("J")[0].colour, warn);

  // Save writes the file; the note stays 2.5 s of ImGui time, not after.
  std::filesystem::remove(keybinds_);
  press("Save Profile");
  const std::string saved = launcher_test::slurp(keybinds_);
  EXPECT_TRUE(has(saved, "circle    = S, J\ncross     = None\n")) << saved;
  EXPECT_TRUE(has(draw_after(1.0f), "Input Profile Saved!"));
  EXPECT_TRUE(has(draw_after(1.4f), "Input Profile Saved!"));
  EXPECT_FALSE(has(draw_after(0.2f), "Input Profile Saved!"));

  // A long key name shows whole, or in its short form where the slot is
  // narrower, never cut inside a word.
  launcher_binds_set_button_slot(m_.get(), 1, 6, 1, SDL_SCANCODE_KP_ENTER);
  launcher_binds_set_button_slot(m_.get(), 1, 5, 0, SDL_SCANCODE_RSHIFT);
  draw();
  EXPECT_TRUE(shows("Keypad Enter") || shows("KP Enter"));
  EXPECT_TRUE(shows("Right Shift") || shows("R Shift"));
  ui_.frame([&] {
    const float pad = 2.0f * ImGui::GetStyle().FramePadding.x;
    char out[64];
    const float whole = ImGui::CalcTextSize("Keypad Enter").x + pad;
    EXPECT_STREQ(panel_fit_label("Keypad Enter", whole, out, sizeof out), "Keypad Enter");
    EXPECT_STREQ(panel_fit_label("Keypad Enter", whole - 1.0f, out, sizeof out), "KP Enter");
    EXPECT_STREQ(panel_fit_label("Right Shift", ImGui::CalcTextSize("Right Shift").x + pad - 1.0f, out, sizeof out),
                 "R Shift");
    EXPECT_STREQ(panel_fit_label("Keypad Enter", ImGui::CalcTextSize("KP..").x + pad, out, sizeof out), "KP..");
  });
}

// The page says which of the player's keys another keyboard player plays
// with too, and which a hotkey without a modifier takes from the game; a
// hotkey with one (Alt+Return) leaves Return to Start.
TEST_F(ControllerView, KeysSharedWithAnotherPlayerOrAHotkeyAreSaid) {
  ASSERT_TRUE(ui_.ready());
  m_->settings.source[0] = kLauncherSourceKeyboard;
  struct Row {
    s32 second_player;
    s32 cross_key;
    std::vector<std::string> said;
    std::vector<std::string> not_said;
  } rows[] = {
      {kLauncherSourceKeyboard, SDL_SCANCODE_X, {"Bound for Player 2 too (a press drives both): Up, Down, Left"}, {"hotkey"}},
      {kLauncherSourceNone, SDL_SCANCODE_X, {}, {"Bound for Player 2", "hotkey"}},
      {kLauncherSourceNone, SDL_SCANCODE_TAB, {"Tab is the Fast-forward hotkey: a press does that, not Cross"},
       {"Bound for Player 2", "Return is the"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cross_key);
    m_->settings.source[1] = r.second_player;
    launcher_binds_set_button_slot(m_.get(), 1, 6, 0, r.cross_key);
    const std::string text = draw();
    for (const std::string& s : r.said) EXPECT_TRUE(has(text, s)) << text;
    for (const std::string& s : r.not_said) EXPECT_FALSE(has(text, s)) << text;
  }
  launcher_binds_set_button_slot(m_.get(), 1, 6, 0, SDL_SCANCODE_X);
}

// Two pads of one model without a serial number: the page says they may
// swap players, rather than promise each keeps its player.
TEST_F(ControllerView, TwoPadsOfOneModelWithoutASerialAreSaidToSwap) {
  ASSERT_TRUE(ui_.ready());
  const std::string g = attach_pad();
  pad_player(1, g, g_pads[0].instance_id);
  const char* kSwap = "Two pads of this model are plugged in";
  EXPECT_FALSE(has(draw(), kSwap));
  ASSERT_EQ(attach_pad(2), g);
  EXPECT_TRUE(has(draw(), kSwap));
}

TEST_F(ControllerView, KeyCaptureLinesNameTheSlotAndMapAll) {
  ASSERT_TRUE(ui_.ready());
  draw();
  click(right_of("Square", "-"));
  EXPECT_TRUE(m_->capture_active);
  EXPECT_EQ(m_->capture_index, 7);
  EXPECT_EQ(m_->capture_slot, 1);
  std::string text = draw();
  EXPECT_TRUE(has(text, "[ press... ]")) << text;
  EXPECT_TRUE(has(text, "Map an alternate key / mouse button to Square (Esc cancels, Backspace unbinds)")) << text;
  launcher_model_cancel_capture(m_.get());
  text = press("Map All Bindings");
  EXPECT_TRUE(has(text, "Map a key to Up (Esc cancels, Backspace unbinds) \xE2\x80\x94 Map All")) << text;

  // A mouse button pressed while a key capture waits binds only over the
  // control being captured; anywhere else (Save Profile here, the page's
  // Back in the issue) it ends the capture, Map All with it, and binds
  // nothing.
  LauncherPlatform platform{};
  platform.window_scale = 1.0f;
  auto mouse = [&](ImVec2 at, int button) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = u8(button);
    e.button.state = SDL_PRESSED;
    e.button.x = int(at.x);
    e.button.y = int(at.y);
    launcher_ui_route_event(&platform, m_.get(), &e);
  };
  const std::string keys_before = launcher_test::slurp(keybinds_);
  const ImVec2 save = where("Save Profile");
  mouse(ImVec2(save.x + 2, save.y + 3), 1);
  EXPECT_FALSE(m_->capture_active);
  EXPECT_FALSE(m_->map_all_active);
  EXPECT_EQ(launcher_test::slurp(keybinds_), keys_before);
  g_mouse_spent = 0;
  const struct {
    const char* name;
    int button;
    bool mouse_ok;
    s32 bound;  // Square's alternate after the press; 0: the capture waits
  } over[] = {
      {"right button over the slot", 3, true, 0x200 + 3},
      {"a sixth button", 6, true, 0},
      {"a capture that takes no mouse", 1, false, 0},
  };
  for (const auto& r : over) {
    SCOPED_TRACE(r.name);
    draw();
    click(right_of("Square", "-"));
    ASSERT_TRUE(m_->capture_active);
    m_->capture_mouse_ok = r.mouse_ok ? 1 : 0;
    draw();
    const ImVec2 slot = where("[ press... ]");
    mouse(ImVec2(slot.x + 2, slot.y + 3), r.button);
    EXPECT_EQ(m_->capture_active, r.bound ? 0 : 1);
    EXPECT_EQ(rui_psx_binds_get_slot(keybinds_.c_str(), 0, 7, 1), r.bound);
    launcher_model_cancel_capture(m_.get());
    launcher_binds_set_button_slot(m_.get(), 1, 7, 1, 0);
    g_mouse_spent = 0;
  }
}

TEST_F(ControllerView, GamepadCaptureWaitsForAHeldButtonToBeReleased) {
  ASSERT_TRUE(ui_.ready());
  const std::string guid = attach_pad();
  pad_player(1, guid, g_pads[0].instance_id);
  std::string text = draw();
  EXPECT_TRUE(has(text, "GAMEPAD BINDINGS - PLAYER 1")) << text;
  const std::string cross_label = m_->pad_label[0][6];
  ASSERT_FALSE(cross_label.empty());
  const ImVec2 cross = right_of("Cross", cross_label);

  hold(SDL_CONTROLLER_BUTTON_A, true);
  click(cross);
  text = draw();
  EXPECT_TRUE(m_->capture_active && m_->capture_from_pad);
  EXPECT_EQ(m_->capture_index, 6);
  EXPECT_TRUE(m_->map_all_wait_release);
  EXPECT_TRUE(has(text, "[ release button... ]")) << text;
  EXPECT_TRUE(has(text, "Release Button (Esc / hold Back cancels, Backspace / hold Start unbinds)")) << text;
  EXPECT_FALSE(has(text, "\xE2\x80\x94 Map All")) << text;

  launcher_model_cancel_capture(m_.get());
  hold(SDL_CONTROLLER_BUTTON_A, false);
  click(cross);
  text = draw();
  EXPECT_FALSE(m_->map_all_wait_release);
  EXPECT_TRUE(has(text, "[ press a button... ]")) << text;
  EXPECT_TRUE(has(text, "Map an input to Cross (Esc / hold Back cancels, Backspace / hold Start unbinds)")) << text;
  EXPECT_FALSE(has(text, "\xE2\x80\x94 Map All")) << text;

  launcher_model_cancel_capture(m_.get());
  text = press("Map All Bindings");
  EXPECT_TRUE(has(text, "Map an input to Up (Esc / hold Back cancels, Backspace / hold Start unbinds) \xE2\x80\x94 Map All")) << text;
  // In a narrow panel that line wraps rather than run out of it.
  constexpr float kNarrow = 400;
  ui_.set_body_size(kNarrow, 900);
  text = draw();
  ui_.set_body_size(0, 0);
  ImRect prompt_start, prompt_end;
  ASSERT_TRUE(ui_.find_text("Map an input to Up", &prompt_start)) << text;
  ASSERT_TRUE(ui_.find_text("Start unbinds)", &prompt_end)) << text;
  EXPECT_GT(prompt_end.Min.y, prompt_start.Min.y) << text;
  EXPECT_LE(prompt_end.Max.x, kNarrow) << text;
  launcher_model_cancel_capture(m_.get());

  // An input bound to two controls is marked on both, as on the keyboard grid.
  const ImU32 warn = u32_of(ui_.theme()->warn);
  launcher_binds_set_pad_button(m_.get(), 1, 5, 1, SDL_CONTROLLER_BUTTON_PADDLE1, 0);  // Circle
  text = draw();
  const std::string paddle = m_->pad_label[0][5];
  ASSERT_EQ(ui_.drawn(paddle).size(), 1u) << paddle;
  EXPECT_NE(ui_.drawn(paddle)[0].colour, warn);
  launcher_binds_set_pad_button(m_.get(), 1, 7, 1, SDL_CONTROLLER_BUTTON_PADDLE1, 0);  // Square too
  text = draw();
  const auto marked = ui_.drawn(paddle);
  ASSERT_EQ(marked.size(), 2u) << text;
  for (const auto& d : marked) EXPECT_EQ(d.colour, warn);
}

TEST_F(ControllerView, RenameAndDeleteNeedAGamepadWithAGuid) {
  ASSERT_TRUE(ui_.ready());
  const struct {
    const char* name;
    int source;
    const char* guid;
  } refused[] = {{"keyboard", kLauncherSourceKeyboard, ""}, {"pad without GUID", kLauncherSourceGamepad, ""}};
  for (const auto& r : refused) {
    m_->settings.source[0] = r.source;
    std::snprintf(m_->settings.guid[0], sizeof m_->settings.guid[0], "%s", r.guid);
    const auto files_before = files();
    const std::string labels_before = labels(*m_);
    press("Rename Gamepad");
    draw();
    EXPECT_FALSE(shows("Display name for this gamepad:")) << r.name;
    press("Delete Gamepad");
    EXPECT_EQ(files(), files_before) << r.name;
    EXPECT_EQ(labels(*m_), labels_before) << r.name;
  }

  pad_player(1, kGuid);
  press("Rename Gamepad");
  draw();  // an auto-sized window shows from its second frame
  EXPECT_TRUE(shows("Display name for this gamepad:"));
  // The field holds the current name; emptied, OK does nothing.
  ui_.io().KeyCtrl = true;
  ui_.key(ImGuiKey_A, body());
  ui_.io().KeyCtrl = false;
  ui_.key(ImGuiKey_Backspace, body());
  const std::string name_before = m_->pad_name[0];
  ui_.key(ImGuiKey_Enter, body());
  press("OK");
  EXPECT_EQ(m_->pad_name[0], name_before);
  draw();
  EXPECT_TRUE(shows("Display name for this gamepad:"));

  // Clicking the disabled OK took the focus: the field is clicked again.
  const ImVec2 prompt = where("Display name for this gamepad:");
  click(ImVec2(prompt.x + 40, prompt.y + ImGui::GetTextLineHeightWithSpacing() + ImGui::GetFrameHeight() * 0.5f));
  ui_.type("Couch Pad", body());
  press("OK");
  EXPECT_STREQ(m_->pad_name[0], "Couch Pad");
  draw();
  EXPECT_FALSE(shows("Display name for this gamepad:"));
  char stored[64] = {};
  rui_psx_pad_binds_name(launcher_binds_psx_pad_path(), kGuid, stored, sizeof stored);
  EXPECT_STREQ(stored, "Couch Pad");
  EXPECT_TRUE(has(launcher_test::slurp(dir_.path() / "input.ini"), "Couch Pad"));

  // Enter commits too.
  press("Rename Gamepad");
  draw();
  ui_.io().KeyCtrl = true;
  ui_.key(ImGuiKey_A, body());
  ui_.io().KeyCtrl = false;
  ui_.type("Desk Pad", body());
  ui_.key(ImGuiKey_Enter, body());
  EXPECT_STREQ(m_->pad_name[0], "Desk Pad");

  // The field has the keys as the box opens: one Escape while typing
  // leaves the box, the name unchanged.
  press("Rename Gamepad");
  draw();
  ASSERT_TRUE(shows("Display name for this gamepad:"));
  ui_.type("Half", body());
  ui_.key(ImGuiKey_Escape, body());
  draw();
  EXPECT_FALSE(shows("Display name for this gamepad:"));
  EXPECT_STREQ(m_->pad_name[0], "Desk Pad");

  // With a pad, which cannot type: the box says so and starts on OK, A
  // keeps the name shown, B leaves it. The buttons come as the frame loop
  // has them: through its routing, where a B at the box's own level is its
  // way back and never reaches ImGui, and A as ImGui's press.
  ImGuiIO& io = ui_.io();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  g_gamepad_seen = 1;
  for (int button : {SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_A}) {
    const bool b = button == SDL_CONTROLLER_BUTTON_B;
    SCOPED_TRACE(b ? "B" : "A");
    // The file names the pad otherwise than the page, so OK shows in it.
    ASSERT_EQ(rui_psx_pad_binds_rename(launcher_binds_psx_pad_path(), kGuid, "Old Pad"), 1);
    GImGui->NavInputSource = ImGuiInputSource_Gamepad;
    press("Rename Gamepad");
    draw();
    EXPECT_TRUE(shows("With a pad: OK keeps the name shown, B leaves without a change."));
    EXPECT_EQ(GImGui->ActiveId, 0u) << "the field does not take the pad";
    launcher_test::route_pad_button(m_.get(), button);
    if (!b) io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
    draw();
    io.NavInputs[ImGuiNavInput_Activate] = 0.0f;
    draw();
    EXPECT_FALSE(shows("Display name for this gamepad:"));
    rui_psx_pad_binds_name(launcher_binds_psx_pad_path(), kGuid, stored, sizeof stored);
    EXPECT_STREQ(stored, b ? "Old Pad" : "Desk Pad");
  }
  g_pad_back_press = 0;
  io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
  g_gamepad_seen = 0;
}

TEST_F(ControllerView, TheCameraSectionNeedsAnEnabledListedCameraModForPlayerOne) {
  ASSERT_TRUE(ui_.ready());
  EXPECT_FALSE(has(draw(), "3D CAMERA"));
  launcher_test::FakeModProvider mods;
  m_->mod_provider = mods.table();
  const struct {
    const char* name;
    int enabled, camera, hidden, hide_hidden, player;
    bool shown;
  } rows[] = {
      {"enabled camera mod", 1, 1, 0, 0, 0, true},
      {"second player", 1, 1, 0, 0, 1, false},
      {"switched off", 0, 1, 0, 0, 0, false},
      {"no camera input", 1, 0, 0, 0, 0, false},
      {"hidden, the host lists hidden ones", 1, 1, 1, 0, 0, true},
      {"hidden, the host hides them", 1, 1, 1, 1, 0, false},
  };
  for (const auto& r : rows) {
    mods.features = {{"pkg", "Other", 1, 0}, {"pkg", "Voxel", r.enabled, r.hidden}};
    mods.features[1].camera_input = r.camera;
    mods.table()->hide_hidden_features = r.hide_hidden;
    m_->selected_player = r.player;
    const std::string text = draw();
    EXPECT_EQ(has(text, "3D CAMERA"), r.shown) << r.name << "\n" << text;
    if (!r.shown) continue;
    EXPECT_TRUE(has(text, "Look up")) << text;
    EXPECT_TRUE(has(text, "Right stick right")) << text;
    EXPECT_TRUE(has(text, "Toggle Voxel 3D")) << text;
    EXPECT_TRUE(has(text, "Reset Camera Bindings")) << text;
  }
  m_->selected_player = 0;
  m_->mod_provider = nullptr;
}

class ControllerShortcuts : public ControllerView {
 protected:
  void SetUp() override {
    ControllerView::SetUp();
    m_->assist_names = kNames;
    m_->assist_count = 4;
    m_->settings.assist_keys[0] = SDL_SCANCODE_RETURN;
    m_->settings.assist_keys[1] = SDL_SCANCODE_LSHIFT;
    m_->settings.assist_pads[0] = 1;                             // a
    m_->settings.assist_pads[1] = 1000 + (1 << 0) + (1 << 4);  // a + back
  }
  // The header row of the table: the line that starts with "Action".
  std::string header(const std::string& text) {
    const size_t at = text.find("Action");
    return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
  }
  static constexpr const char* kNames[4] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
};

TEST_F(ControllerShortcuts, TheControllerColumnNeedsPlayerOnesConnectedPad) {
  ASSERT_TRUE(ui_.ready());
  m_->settings.source[0] = kLauncherSourceKeyboard;
  std::string text = draw();
  EXPECT_TRUE(has(text, "HOST SHORTCUTS")) << text;
  EXPECT_TRUE(has(text, "(keyboard and controller)")) << text;
  EXPECT_FALSE(has(header(text), "Controller")) << header(text);
  EXPECT_TRUE(has(header(text), "Keyboard")) << header(text);
  EXPECT_TRUE(has(text, "Controller shortcuts hidden: set Player 1's input source to a gamepad.")) << text;
  EXPECT_TRUE(has(text, "Return")) << text;
  EXPECT_TRUE(has(text, "Left Shift")) << text;
  EXPECT_FALSE(has(text, "select + a"));

  pad_player(1, kGuid);  // not plugged in
  text = draw();
  EXPECT_FALSE(has(header(text), "Controller")) << header(text);
  EXPECT_TRUE(has(text, "Controller shortcuts hidden: Player 1's gamepad is not connected.")) << text;

  const std::string guid = attach_pad();
  pad_player(1, guid);
  text = draw();
  EXPECT_TRUE(has(header(text), "Controller")) << header(text);
  EXPECT_TRUE(has(text, "select + a")) << text;
  EXPECT_TRUE(has(text, "a + select")) << text;
  EXPECT_FALSE(has(text, "select + a + select")) << text;
  EXPECT_TRUE(has(text, "Single-button shortcuts fire with Select held; capture two buttons together for a chord "
                        "without Select."))
      << text;
  EXPECT_TRUE(has(text, "Controller shortcuts name the pad's own buttons (select is Back)")) << text;
  EXPECT_FALSE(has(text, "Controller shortcuts hidden")) << text;

  // Only chords: no Select hint.
  m_->settings.assist_pads[0] = 0;
  EXPECT_FALSE(has(draw(), "Single-button shortcuts"));

  // Two shortcuts on one key, or on one controller input, are marked on
  // both, as the binding grids mark theirs; the others are not.
  const ImU32 warn = u32_of(ui_.theme()->warn);
  m_->settings.assist_keys[0] = m_->settings.assist_keys[1] = SDL_SCANCODE_F5;
  m_->settings.assist_keys[2] = SDL_SCANCODE_F6;
  m_->settings.assist_pads[2] = m_->settings.assist_pads[3] = 1 + SDL_CONTROLLER_BUTTON_Y;
  text = draw();
  for (const char* label : {"F5", "select + y"}) {
    const auto marked = ui_.drawn(label);
    ASSERT_EQ(marked.size(), 2u) << label << "\n" << text;
    for (const auto& d : marked) EXPECT_EQ(d.colour, warn) << label;
  }
  ASSERT_EQ(ui_.drawn("F6").size(), 1u);
  EXPECT_NE(ui_.drawn("F6")[0].colour, warn);
  ASSERT_EQ(ui_.drawn("a + select").size(), 1u);
  EXPECT_NE(ui_.drawn("a + select")[0].colour, warn);
}

// ---- the console-generic table ----

const LauncherPadButton kTestButtons[] = {{"North", 0}, {"South", 1}, {"West", 2},  {"East", 3},
                                          {"Jump", 4},  {"Fire", 5},  {"Kick", 6},  {"Punch", 7},
                                          {"Guard", 8}, {"Dash", 9},  {"Begin", 10}, {"Pause", 11}};
const s32 kTestOrder[] = {4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3};

LauncherSystemProfile test_profile(s32 rows, s32 cols) {
  LauncherSystemProfile p{};
  p.id = "testpad";
  p.pad_buttons = kTestButtons;
  p.pad_button_count = 12;
  p.capture_kind = 1;
  p.bind_order = kTestOrder;
  p.bind_rows = rows;
  p.bind_cols = cols;
  return p;
}

// Distinct left edges of the drawn names: the table's columns.
size_t columns_of(UiFrames& ui) {
  std::set<int> xs;
  for (const LauncherPadButton& b : kTestButtons)
    for (const auto& d : ui.drawn(b.name)) xs.insert(int(std::lround(d.at.x)));
  return xs.size();
}

TEST_F(ControllerView, GenericTableUsesTheProfileGridOrAsManyColumnsAsFit) {
  ASSERT_TRUE(ui_.ready());
  const LauncherSystemProfile grid = test_profile(3, 4);
  m_->profile = &grid;
  m_->settings.source[0] = kLauncherSourceKeyboard;
  std::string text = draw();
  EXPECT_TRUE(has(text, "KEYBOARD BINDINGS - PLAYER 1")) << text;
  EXPECT_EQ(columns_of(ui_), 4u);
  // Row by row in the profile's order: Jump Fire Kick Punch / Guard ...
  EXPECT_NEAR(where("Jump").y, where("Punch").y, 1);
  EXPECT_NEAR(where("Guard").y, where("Pause").y, 1);
  EXPECT_NEAR(where("North").y, where("East").y, 1);
  EXPECT_LT(where("Jump").y, where("Guard").y);
  EXPECT_LT(where("Guard").y, where("North").y);
  EXPECT_NEAR(where("Jump").x, where("Guard").x, 1);

  const LauncherSystemProfile misfit = test_profile(2, 5);
  m_->profile = &misfit;
  const struct {
    float width;
    size_t columns;
  } widths[] = {{1200, 4}, {640, 2}, {200, 1}};
  for (const auto& w : widths) {
    ui_.set_body_size(w.width, 900);
    draw();
    EXPECT_EQ(columns_of(ui_), w.columns) << w.width;
  }
  ui_.set_body_size(0, 0);
  // Without the grid the buttons run in their own order.
  draw();
  EXPECT_NEAR(where("North").y, where("East").y, 1);
  EXPECT_LT(where("North").x, where("South").x);
}

TEST_F(ControllerView, AutoMapWalksTheButtonsWaitsForRestAndStopsOnEscape) {
  ASSERT_TRUE(ui_.ready());
  const LauncherSystemProfile grid = test_profile(3, 4);
  m_->profile = &grid;
  const std::string guid = attach_pad();
  pad_player(1, guid, g_pads[0].instance_id);
  // The UI loop's part: a captured input fills the binding and ends it.
  auto captured = [&](s32 code) {
    launcher_model_set_captured_pad(m_.get(), code);
    launcher_model_cancel_capture(m_.get());
  };

  std::string text = press("Auto Map All");
  EXPECT_TRUE(has(text, "INPUT BINDINGS - PLAYER 1")) << text;
  EXPECT_EQ(g_controller_map_step, 1);
  EXPECT_TRUE(m_->capture_active && m_->capture_from_pad);
  EXPECT_EQ(m_->capture_index, 4);
  text = draw();
  EXPECT_TRUE(has(text, "Auto Map 1/12 - press Jump on the controller")) << text;
  EXPECT_TRUE(has(text, "Cancel Auto Map")) << text;

  captured(1);
  text = draw();
  EXPECT_EQ(m_->settings.pad_binds[0][4], 1);
  EXPECT_EQ(m_->capture_index, 5);
  EXPECT_TRUE(has(draw(), "Auto Map 2/12 - press Fire on the controller"));

  // A held button holds the walk until the pad is at rest again.
  hold(SDL_CONTROLLER_BUTTON_B, true);
  captured(2);
  for (int i = 0; i < 3; ++i) text = draw();
  EXPECT_FALSE(m_->capture_active);
  EXPECT_EQ(g_controller_map_step, 2);
  EXPECT_TRUE(has(text, "Auto Map - release the controller to continue")) << text;
  hold(SDL_CONTROLLER_BUTTON_B, false);
  draw();
  EXPECT_TRUE(m_->capture_active);
  EXPECT_EQ(m_->capture_index, 6);

  // Escape while it waits for the pad ends it.
  hold(SDL_CONTROLLER_BUTTON_B, true);
  captured(3);
  draw();
  ui_.key(ImGuiKey_Escape, body());
  hold(SDL_CONTROLLER_BUTTON_B, false);
  text = draw();
  EXPECT_EQ(g_controller_map_step, -1);
  EXPECT_FALSE(m_->capture_active);
  EXPECT_TRUE(has(text, "Auto Map All")) << text;

  // Escape during a capture reaches the capture through the UI loop's
  // routing, which ends the walk too.
  press("Auto Map All");
  ASSERT_TRUE(m_->capture_active);
  LauncherPlatform platform{};
  platform.window_scale = 1.0f;
  SDL_Event esc{};
  esc.type = SDL_KEYDOWN;
  esc.key.keysym.sym = SDLK_ESCAPE;
  esc.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  launcher_ui_route_event(&platform, m_.get(), &esc);
  for (int i = 0; i < 3; ++i) draw();
  EXPECT_EQ(g_controller_map_step, -1);
  EXPECT_FALSE(m_->capture_active);

  // A pad capture names the pad's ways out, and Back held through the
  // loop's routing and poll ends the walk as Escape does.
  press("Auto Map All");
  ASSERT_TRUE(m_->capture_active);
  g_controller_map_step = -1;
  text = draw();
  EXPECT_TRUE(has(text, "Listening... (Esc / hold Back cancels, Backspace / hold Start unbinds)")) << text;
  press("Auto Map All");
  ASSERT_TRUE(m_->capture_active);
  hold(SDL_CONTROLLER_BUTTON_BACK, true);
  SDL_Event back{};
  back.type = SDL_CONTROLLERBUTTONDOWN;
  back.cbutton.timestamp = SDL_GetTicks();
  back.cbutton.which = SDL_JoystickID(g_pads[0].instance_id);
  back.cbutton.button = SDL_CONTROLLER_BUTTON_BACK;
  back.cbutton.state = SDL_PRESSED;
  launcher_ui_route_event(&platform, m_.get(), &back);
  launcher_ui_poll_pad_capture_hold(m_.get(), back.cbutton.timestamp + kPadCaptureHoldMs);
  hold(SDL_CONTROLLER_BUTTON_BACK, false);
  for (int i = 0; i < 3; ++i) draw();
  EXPECT_EQ(g_controller_map_step, -1);
  EXPECT_FALSE(m_->capture_active);

  // Run to the end: twelve captures, then idle.
  press("Auto Map All");
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(m_->capture_active) << i;
    captured(100 + 2 * i);
    draw();
  }
  EXPECT_EQ(g_controller_map_step, -1);
  EXPECT_FALSE(m_->capture_active);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(m_->settings.pad_binds[0][kTestOrder[i]], 100 + 2 * i);
}

// The whole loop with its frame: the test script picks player 1 and the
// Controller view and takes a shot, which outside decoders read; the
// PlayStation keyboard table's default keys that share a key ("Up" for Up
// and L-Stick Up) are drawn in the warn colour.
TEST(ControllerViewRun, TheScriptShowsTheControllerView) {
  test_support::LauncherWindowEnv env;
  test_support::ScopedEnv hidden("LQX_TEST_HIDDEN", "1");
  launcher_test::LauncherFolders folders("launcher-controller-run");
  const std::string shot = folders.dir().str("c.png");
  const std::string script = "player:0;view:controller;shot:" + shot + ";quit";
  test_support::ScopedEnv commands("LQX_SCRIPT", script.c_str());
  test_support::LauncherWindow window(1100, 900);
  ASSERT_TRUE(window.opened()) << SDL_GetError();
  auto m = std::make_unique<LauncherModel>();
  RiravuLauncherCConfig config{};
  config.system_name = "PLAYSTATION";
  config.platform_id = "psx";
  launcher_model_init(m.get(), nullptr, &config, nullptr);
  m->settings.source[0] = kLauncherSourceKeyboard;
  const std::string config_ini = folders.dir().str("config.ini"), keys = folders.dir().str("keybinds.ini");
  launcher_binds_load(m.get(), config_ini.c_str(), keys.c_str());
  const LauncherTheme theme = launcher_theme_by_name("psx");
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_backend_run(window.platform(), m.get(), &theme), LAUNCHER_EXIT_QUIT);
  const std::string log = testing::internal::GetCapturedStderr();
  g_launcher_config_path = g_launcher_keybinds_path = nullptr;
  EXPECT_EQ(m->view, LAUNCHER_VIEW_CONTROLLER);
  ASSERT_TRUE(std::filesystem::exists(shot)) << log;

  const auto out = folders.dir().path() / "check.txt";
  EXPECT_EQ(test_files::run_program({"/usr/bin/pngcheck", "-q", shot}, out), 0) << test_files::read_text(out);
  char warn[32];
  std::snprintf(warn, sizeof warn, "%d,%d,%d", int(theme.warn.r * 255 + 0.5f), int(theme.warn.g * 255 + 0.5f),
                int(theme.warn.b * 255 + 0.5f));
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                     "import sys\nfrom PIL import Image\n"
                                     "im = Image.open(sys.argv[1]).convert('RGB')\n"
                                     "want = tuple(int(v) for v in sys.argv[2].split(','))\n"
                                     "near = sum(1 for p in im.getdata() if max(abs(a - b) for a, b in zip(p, want)) <= 8)\n"
                                     "print(im.size[0], im.size[1], 'warn' if near > 20 else 'no warn')\n",
                                     shot, warn},
                                    out),
            0);
  EXPECT_EQ(test_files::read_text(out), "1100 900 warn\n");
}

}  // namespace
