// When the launcher's frame loop draws at the display's pace and when it
// sleeps until an event: the wait it chooses from "something moves" and the
// time since the last event, and each thing that counts as moving.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <memory>

#include "launcher/launcher_debug_script.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "support/scoped_env.h"

namespace {

using namespace TrelvanV4;
using test_support::ScopedEnv;

TEST(LauncherFramePace, FullPaceWhileMovingOrSettlingThenTheIdleWait) {
  struct Row {
    bool moving;
    u64 quiet_ms;
    int wait_ms;
  } const rows[] = {
      {false, 0, kLauncherFrameWaitMs},
      {false, kLauncherSettleMs - 1, kLauncherFrameWaitMs},  // the last settling frame
      {false, kLauncherSettleMs, kLauncherIdleWaitMs},       // the first idle wait
      {false, 3'600'000, kLauncherIdleWaitMs},
      {true, kLauncherSettleMs, kLauncherFrameWaitMs},
      {true, 3'600'000, kLauncherFrameWaitMs},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "moving " << r.moving << ", quiet " << r.quiet_ms << " ms");
    EXPECT_EQ(launcher_frame_wait_ms(r.moving, r.quiet_ms), r.wait_ms);
  }
  // The idle wait still draws often enough for the hover delay of tooltips
  // to have passed before the loop slows down.
  EXPECT_GT(kLauncherSettleMs, 400);
  EXPECT_GT(kLauncherIdleWaitMs, kLauncherFrameWaitMs);
}

TEST(LauncherFramePace, EachThingThatMovesOnItsOwnKeepsTheFullPace) {
  ScopedEnv script("LQX_SCRIPT", nullptr);
  struct Row {
    const char* what;
    std::function<void(LauncherModel*)> set;
  } const rows[] = {
      {"a job runs", [](LauncherModel* m) { m->job_busy = 1; }},
      {"a binding capture listens", [](LauncherModel* m) { m->capture_active = 1; }},
      {"a hotkey capture listens", [](LauncherModel* m) { m->hotkey_capture_active = 1; }},
      {"a camera capture listens", [](LauncherModel* m) { m->camera_capture_active = 1; }},
      {"the netplay view follows its peers", [](LauncherModel* m) { m->view = LAUNCHER_VIEW_NETPLAY; }},
      {"the lobby view follows its room", [](LauncherModel* m) { m->view = LAUNCHER_VIEW_LOBBY; }},
      {"a guided mapping steps", [](LauncherModel*) { g_controller_map_step = 0; }},
      {"the fonts wait for a rebuild", [](LauncherModel*) { g_fonts_dirty = 1; }},
      {"the test script steps",
       [](LauncherModel*) {
         setenv("LQX_SCRIPT", "wait:1", 1);
         launcher_debug_init();
       }},
      {"a mouse button is held", [](LauncherModel*) { ImGui::GetIO().MouseDown[1] = true; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto m = std::make_unique<LauncherModel>();
    ImGui::CreateContext();
    ASSERT_FALSE(launcher_ui_moving(m.get()));
    r.set(m.get());
    EXPECT_TRUE(launcher_ui_moving(m.get()));
    ImGui::DestroyContext();
    g_controller_map_step = -1;
    g_fonts_dirty = 0;
    unsetenv("LQX_SCRIPT");
    launcher_debug_init();
  }
}

// A focused text field's caret changes only at its blink edges: the wait
// ends just past the next one, and never lengthens what the rest asks for.
TEST(LauncherFramePace, ACaretWakesTheLoopAtItsBlinkEdgesOnly) {
  struct Edge {
    float timer;  // the field's blink timer, s
    int wait_ms;  // about: the next edge, plus one
  } const edges[] = {
      {-0.30f, 1101},  // just typed: on until 0.8 s past the timer's zero
      {0.0f, 801},
      {0.5f, 301},
      {0.8f, 1},       // the last moment on
      {0.81f, 391},    // off until the period ends
      {1.19f, 11},
      {1.2f, 801},     // on again
      {2.0f, 1},       // a later period's last moment on
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.timer);
    EXPECT_NEAR(launcher_caret_wait_ms(e.timer), e.wait_ms, 1);
  }
  struct Row {
    bool moving;
    u64 quiet_ms;
    int caret_ms;
    int wait_ms;
  } const rows[] = {
      {false, 3'600'000, -1, kLauncherIdleWaitMs},                            // no caret
      {false, 3'600'000, kLauncherIdleWaitMs - 1, kLauncherIdleWaitMs - 1},  // the caret's edge comes first
      {false, 3'600'000, kLauncherIdleWaitMs, kLauncherIdleWaitMs},
      {false, 3'600'000, 1101, kLauncherIdleWaitMs},                          // the idle frame comes first
      {false, 0, 301, kLauncherFrameWaitMs},                                  // settling
      {true, 3'600'000, 301, kLauncherFrameWaitMs},
      {true, 3'600'000, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "moving " << r.moving << ", quiet " << r.quiet_ms << ", caret " << r.caret_ms);
    EXPECT_EQ(launcher_frame_wait_ms(r.moving, r.quiet_ms, r.caret_ms), r.wait_ms);
  }
}

// The field being edited is found in ImGui's state: it does not make the
// window move, and its caret asks for a frame at the next edge only while
// the blink is on.
TEST(LauncherFramePace, TheFieldBeingEditedGivesTheCaretWait) {
  ScopedEnv script("LQX_SCRIPT", nullptr);
  launcher_debug_init();
  auto m = std::make_unique<LauncherModel>();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(400, 300);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  char text[32] = "name";
  auto frame = [&](bool focus, bool field) {
    io.DeltaTime = 0.1f;
    ImGui::NewFrame();
    ImGui::Begin("w");
    if (focus) ImGui::SetKeyboardFocusHere();
    if (field) ImGui::InputText("##name", text, sizeof text);
    ImGui::End();
    ImGui::Render();
  };
  frame(false, true);
  EXPECT_EQ(launcher_text_caret_wait_ms(), -1) << "no field is edited";
  frame(true, true);
  frame(false, true);
  ASSERT_NE(ImGui::GetActiveID(), 0u);
  EXPECT_FALSE(launcher_ui_moving(m.get()));
  EXPECT_EQ(launcher_text_caret_wait_ms(), launcher_caret_wait_ms(GImGui->InputTextState.CursorAnim));
  EXPECT_GT(launcher_text_caret_wait_ms(), 0);
  EXPECT_LE(launcher_text_caret_wait_ms(), 1101);
  io.ConfigInputTextCursorBlink = false;
  EXPECT_EQ(launcher_text_caret_wait_ms(), -1) << "a caret that does not blink needs no frame";
  io.ConfigInputTextCursorBlink = true;
  // The field gone, nothing is edited any more.
  frame(false, false);
  frame(false, false);
  EXPECT_EQ(launcher_text_caret_wait_ms(), -1);
  ImGui::DestroyContext();
  EXPECT_EQ(launcher_text_caret_wait_ms(), -1) << "without a context";
}

TEST(LauncherFramePace, ARestingModelWithoutAnImGuiContextDoesNotMove) {
  auto m = std::make_unique<LauncherModel>();
  ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
  EXPECT_FALSE(launcher_ui_moving(m.get()));
  EXPECT_FALSE(launcher_ui_moving(nullptr));
}

}  // namespace
