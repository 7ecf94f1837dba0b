// The controller view's capture state on a bare model: map-all over the PSX
// pad for a keyboard and a gamepad player, captured keys and pad inputs
// landing in player or assist bindings, the assist pad encoding, hotkey and
// camera captures surviving or ending each other, and the name tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_capture.h"
#include "launcher/launcher_model.h"

namespace {

using namespace TrelvanV4;

// Drives the launcher model's capture functions directly and reads the outcome from the model's
// plain fields. Each test gets its models from one helper that zeroes the struct, so a binding
// that reads 0 has had nothing stored in it. Captures are begun, fed a key or pad value, then
// cancelled or replaced on the same model, so later checks in a test depend on the calls before
// them.
std::unique_ptr<LauncherModel> psx_model() {
  auto m = std::make_unique<LauncherModel>();
  // This must come before the assignments below, which it would wipe. It also relies on
  // LauncherModel having only plain members; one with a constructor, such as std::string, could
  // not be cleared this way.
  std::memset(m.get(), 0, sizeof *m);
  m->profile = &kSystemProfilePsx;
  // Assist indexes start at 0, so a zeroed field would name the first assist; -1 matches none.
  m->assist_pad_action = -1;
  return m;
}

// The button each map-all step captures, until the walk ends.
std::vector<s32> map_all_walk(LauncherModel* m, bool expect_pad) {
  std::vector<s32> seen;
  launcher_model_begin_map_all(m);
  // The PSX order has 24 steps. The bound of 30 lets a walk that fails to end show up as extra
  // entries instead of hanging the test.
  for (int step = 0; step < 30 && m->map_all_active; ++step) {
    EXPECT_EQ(m->capture_active, 1);
    EXPECT_EQ(m->capture_from_pad, expect_pad ? 1 : 0);
    // The first step has no earlier press to wait out. On a gamepad each later step starts with
    // the flag set, while a keyboard walk keeps it at 0.
    EXPECT_EQ(m->map_all_wait_release, (expect_pad && step > 0) ? 1 : 0);
    seen.push_back(m->capture_index);
    launcher_model_map_all_advance(m);
  }
  return seen;
}

TEST(LauncherCaptureTest, MapAllWalksThePsxPadInItsOrder) {
  const std::vector<s32> order(std::begin(kPsxGamepadBindOrder), std::end(kPsxGamepadBindOrder));
  // These are button indexes in prompting order: counting from 0, step 4 asks for button 16 and
  // step 8 for button 6. Each index from 0 to 23 appears once, so a full walk leaves no button
  // out.
  const std::vector<s32> want = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};
  EXPECT_EQ(order, want);

  auto keys = psx_model();
  keys->settings.source[0] = 1;
  EXPECT_EQ(map_all_walk(keys.get(), false), want);
  EXPECT_EQ(keys->map_all_active, 0);
  EXPECT_EQ(keys->capture_active, 0);
  EXPECT_EQ(keys->map_all_step, 0);

  auto pad = psx_model();
  // Using player 1 proves that the source and GUID come from the selected player. Player 0's row
  // is still zeroed and would not give a pad capture.
  pad->selected_player = 1;
  pad->settings.source[1] = 2;
  std::strcpy(pad->settings.guid[1], "030000005e040000");
  EXPECT_EQ(map_all_walk(pad.get(), true), want);
  // The flag was 1 on the last step, so the final advance has to clear it along with the walk.
  EXPECT_EQ(pad->map_all_wait_release, 0);

  // A gamepad source without a GUID is captured from the keyboard.
  auto no_guid = psx_model();
  no_guid->settings.source[0] = 2;
  launcher_model_begin_map_all(no_guid.get());
  EXPECT_EQ(no_guid->capture_from_pad, 0);

  for (const LauncherSystemProfile* other : {&kSystemProfileSnes, &kSystemProfileNes}) {
    auto m = psx_model();
    m->profile = other;
    launcher_model_begin_map_all(m.get());
    EXPECT_EQ(m->map_all_active, 0);
    EXPECT_EQ(m->capture_active, 0);
  }
  auto idle = psx_model();
  launcher_model_map_all_advance(idle.get());
  EXPECT_EQ(idle->map_all_step, 0) << "no walk running";
  launcher_model_begin_map_all(idle.get());
  launcher_model_cancel_capture(idle.get());
  EXPECT_EQ(idle->map_all_active, 0);
}

TEST(LauncherCaptureTest, CapturedValuesLandOnlyInTheRunningCapture) {
  auto m = psx_model();
  m->selected_player = 2;
  launcher_model_begin_capture(m.get(), 24);
  EXPECT_EQ(m->capture_active, 0) << "the first button past the pad";
  launcher_model_begin_capture(m.get(), -1);
  EXPECT_EQ(m->capture_active, 0);
  launcher_model_begin_capture(m.get(), 23);
  EXPECT_EQ(m->capture_mouse_ok, 1);
  launcher_model_set_captured_pad(m.get(), 7);
  EXPECT_EQ(m->settings.pad_binds[2][23], 0) << "a pad value during a key capture";
  launcher_model_set_captured_key(m.get(), 41);
  EXPECT_EQ(m->settings.key_binds[2][23], 41);
  EXPECT_EQ(m->capture_active, 1) << "storing does not end the capture";

  // This turns the running key capture into a pad capture of the same button. The index passed is
  // ignored while a capture runs: 30 is out of range, yet the target stays 23.
  launcher_model_begin_pad_capture(m.get(), 30);
  EXPECT_EQ(m->capture_from_pad, 1);
  EXPECT_EQ(m->capture_index, 23);
  launcher_model_set_captured_key(m.get(), 99);
  EXPECT_EQ(m->settings.key_binds[2][23], 41) << "a key during a pad capture is dropped";
  launcher_model_set_captured_pad(m.get(), 7);
  EXPECT_EQ(m->settings.pad_binds[2][23], 7);

  launcher_model_begin_capture_slot(m.get(), 4, 1);
  EXPECT_EQ(m->capture_slot, 1);
  // Slot 5 falls back to 0. The call before left the slot at 1, so the 0 is newly written, not
  // left over.
  launcher_model_begin_capture_slot(m.get(), 4, 5);
  EXPECT_EQ(m->capture_slot, 0);
  launcher_model_cancel_capture(m.get());
  launcher_model_begin_pad_capture(m.get(), 30);
  EXPECT_EQ(m->capture_active, 0) << "nothing to switch";
  launcher_model_set_captured_key(m.get(), 5);

  // Without a profile twelve buttons are bound.
  auto bare = psx_model();
  bare->profile = nullptr;
  launcher_model_begin_capture(bare.get(), 12);
  EXPECT_EQ(bare->capture_active, 0);
  launcher_model_begin_capture(bare.get(), 11);
  launcher_model_set_captured_key(bare.get(), 3);
  EXPECT_EQ(bare->settings.key_binds[0][11], 3);
}

TEST(LauncherCaptureTest, AssistCapturesAndTheirEncoding) {
  auto m = psx_model();
  m->assist_count = 3;
  m->assist_pad_action = 2;
  launcher_model_begin_assist_capture(m.get(), 0, 0);
  EXPECT_EQ(m->capture_active, 0) << "host keeps no bindings";
  m->offer_assist_bindings = 1;
  // With an assist count of 3 the valid indexes are 0 to 2, so 3 is the first one refused.
  launcher_model_begin_assist_capture(m.get(), 3, 0);
  EXPECT_EQ(m->capture_active, 0);
  launcher_model_begin_assist_capture(m.get(), 2, 0);
  EXPECT_EQ(m->assist_capture, 1);
  launcher_model_set_captured_key(m.get(), 77);
  EXPECT_EQ(m->settings.assist_keys[2], 77);
  // Index 2 is also a valid player button, so a key stored in the wrong table would show here.
  EXPECT_EQ(m->settings.key_binds[0][2], 0);
  // The last argument picks the device: 0 took a key above, 1 takes a pad value.
  launcher_model_begin_assist_capture(m.get(), 1, 1);
  launcher_model_set_captured_pad(m.get(), 105);
  EXPECT_EQ(m->settings.assist_pads[1], 105);
  launcher_model_begin_capture(m.get(), 2);
  EXPECT_EQ(m->assist_capture, 0) << "a player capture ends the assist one";
  launcher_model_set_captured_key(m.get(), 78);
  EXPECT_EQ(m->settings.key_binds[0][2], 78);
  EXPECT_EQ(m->settings.assist_keys[2], 77);

  struct Row {
    int assist, button;
    s32 want;
  };
  // An ordinary assist stores the button plus one, leaving 0 for unbound: button 3 gives 4. The
  // assist named by assist_pad_action, here 2, gets 1000 plus a bit mask instead: button 3 gives
  // 1000 + (1 << 3) = 1008, and button 0 gives 1001. Buttons outside 0 to 31 give 0.
  const Row rows[] = {{0, 32, 0}, {0, 31, 32}, {0, 3, 4}, {2, 3, 1008}, {2, 32, 0}, {0, -1, 0}, {2, 0, 1001}};
  for (const Row& row : rows)
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), row.assist, row.button), row.want)
        << row.assist << " " << row.button;

  m->assist_default_keys[0] = 10;
  // Index 7 lies past the assist count of 3, so the reset must copy defaults beyond the assists on
  // offer.
  m->assist_default_pads[7] = 1004;
  m->settings.assist_keys[0] = 11;
  launcher_model_reset_assist_bindings(m.get());
  EXPECT_EQ(m->settings.assist_keys[0], 10);
  EXPECT_EQ(m->settings.assist_pads[7], 1004);

  m->settings.key_binds[7][5] = 9;
  // Player 12 is taken as the last row, 7. The defaults are still all zero, so a reset that
  // ignored has_defaults would turn the 9 into 0.
  launcher_model_reset_player_bindings(m.get(), 12);
  EXPECT_EQ(m->settings.key_binds[7][5], 9) << "no defaults block";
  m->has_defaults = 1;
  m->defaults.key_binds[7][5] = 4;
  m->defaults.pad_binds[7][23] = 6;
  launcher_model_reset_player_bindings(m.get(), 12);
  EXPECT_EQ(m->settings.key_binds[7][5], 4);
  EXPECT_EQ(m->settings.pad_binds[7][23], 6);
}

TEST(LauncherCaptureTest, HotkeyAndCameraCapturesEndEachOther) {
  auto m = psx_model();
  launcher_model_begin_hk_capture(m.get(), 18);
  EXPECT_EQ(m->hotkey_capture_active, 0);
  launcher_model_begin_capture(m.get(), 1);
  launcher_model_begin_hk_capture(m.get(), 17);
  EXPECT_EQ(m->hotkey_capture_active, 1);
  EXPECT_EQ(m->hotkey_capture_index, 17);
  EXPECT_EQ(m->capture_active, 0);
  launcher_model_cancel_capture(m.get());
  EXPECT_EQ(m->hotkey_capture_active, 1) << "the binding cancel leaves a hotkey capture";
  launcher_model_begin_camera_capture(m.get(), 12);
  EXPECT_EQ(m->camera_capture_active, 0);
  // Camera indexes end at 11. No hotkey cancel has been called, so it is the camera capture that
  // ends the hotkey one.
  launcher_model_begin_camera_capture(m.get(), 11);
  EXPECT_EQ(m->camera_capture_active, 1);
  EXPECT_EQ(m->hotkey_capture_active, 0);
  launcher_model_begin_capture(m.get(), 0);
  EXPECT_EQ(m->camera_capture_active, 0);
  launcher_model_begin_camera_capture(m.get(), 0);
  // The binding cancel leaves a camera capture running too, which is why each kind has its own
  // cancel.
  launcher_model_cancel_capture(m.get());
  EXPECT_EQ(m->camera_capture_active, 1);
  launcher_model_cancel_camera_capture(m.get());
  launcher_model_begin_hk_capture(m.get(), 0);
  launcher_model_cancel_hk_capture(m.get());
  EXPECT_EQ(m->camera_capture_active + m->hotkey_capture_active, 0);
}

TEST(LauncherCaptureTest, SourceLabelsAndNameTables) {
  auto m = psx_model();
  struct Row {
    int player;
    s32 source;
    const char* pad_name;
    const char* guid;
    u8 mouse_offer;
    s32 mouse;
    const char* want;
  };
  // The mouse is named only for player 0, and only when it is both offered and enabled. The plain
  // name "Gamepad" gives way to a GUID if there is one, while a more specific pad name is kept.
  // Source 5 reads as a gamepad and -1 as none.
  const Row rows[] = {
      {0, 1, "", "", 1, 1, "Keyboard + Mouse"}, {0, 1, "", "", 1, 0, "Keyboard"},
      {1, 1, "", "", 1, 1, "Keyboard"},         {0, 2, "Gamepad", "", 0, 0, "Gamepad"},
      {0, 2, "Gamepad", "0300abcd", 0, 0, "0300abcd"},
      {0, 2, "Arcade Stick", "0300abcd", 0, 0, "Arcade Stick"},
      {9, 0, "", "", 0, 0, "None"},             {0, 5, "", "", 0, 0, "Gamepad"},
      {0, -1, "", "", 0, 0, "None"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    // The test keeps its own writes inside the arrays, but the call below still receives player 9.
    const int p = row.player > 7 ? 7 : row.player;
    // All rows share one model, so each sets every field its label could depend on.
    m->settings.source[p] = row.source;
    std::strcpy(m->pad_name[p], row.pad_name);
    std::strcpy(m->settings.guid[p], row.guid);
    m->offer_mouse = row.mouse_offer;
    m->settings.mouse_enabled = row.mouse;
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), row.player), row.want);
  }
  struct Name {
    const char* (*fn)(int);
    int index;
    const char* want;
  };
  // Each table is checked at its upper edge: buttons stop at 11, hotkeys at 17 and views at 7. The
  // next index and -1 both give "?" rather than a null pointer.
  const Name names[] = {{launcher_button_name, 0, "Up"},        {launcher_button_name, 11, "Select"},
                        {launcher_button_name, 12, "?"},        {launcher_button_name, -1, "?"},
                        {launcher_hotkey_name, 0, "Fullscreen"}, {launcher_hotkey_name, 17, "Fast-forward toggle"},
                        {launcher_hotkey_name, 18, "?"},        {launcher_hotkey_name, -1, "?"},
                        {launcher_view_name, 5, "Assist Tools"}, {launcher_view_name, 7, "Lobby"},
                        {launcher_view_name, 8, "?"},           {launcher_view_name, -1, "?"}};
  for (const Name& n : names) EXPECT_STREQ(n.fn(n.index), n.want) << n.index;
}

}  // namespace
