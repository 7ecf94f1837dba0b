// When the launcher's frame loop draws at the display's pace and when it
// sleeps until an event: the wait it chooses from "something moves" and the
// time since the last event, and each thing that counts as moving.
#include <gtest/gtest.h>
#include <imgui.h>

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
      {"a text field's caret blinks", [](LauncherModel*) { ImGui::GetIO().WantTextInput = true; }},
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

TEST(LauncherFramePace, ARestingModelWithoutAnImGuiContextDoesNotMove) {
  auto m = std::make_unique<LauncherModel>();
  ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
  EXPECT_FALSE(launcher_ui_moving(m.get()));
  EXPECT_FALSE(launcher_ui_moving(nullptr));
}

}  // namespace
