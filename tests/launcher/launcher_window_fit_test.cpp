// The launcher at its default window size, 1100 x 768, with this program's
// own host configuration: every choice of the Settings view's combos shows
// whole, and the Controller view's binding grid and its right-hand buttons
// stay inside their section. Text cut by a control's edge is not drawn as
// the font's glyphs, so a label found whole among the drawn glyphs was not
// cut.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <string>
#include <vector>

#include "config/user_settings.h"
#include "host/launcher_callbacks.h"
#include "host/launcher_run.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_views.h"
#include "launcher_folders.h"
#include "ui_frame_fixture.h"

namespace {

using namespace TrelvanV4;
using launcher_test::UiFrames;

constexpr int kWidth = 1100, kHeight = 768;
// A 4K panel gives the longest "Match display" choice.
constexpr s32 kDisplayLines = 2160;

// This program's host record and settings block as start-up hands them to
// the launcher, drawn by draw_ui in a window of the default size.
class DefaultWindow {
 public:
  DefaultWindow() : ui_(kWidth, kHeight) {
    ui_.set_bare(true);
    launcher_fill_config(nullptr, folders_.dir().str("exe/skarvel").c_str(), kDisplayLines, &texts_, &config_);
    launcher_fill_settings_block(launcher_settings_snapshot(UserSettings{}), "", &block_);
    launcher_model_init(m.get(), &block_, &config_, nullptr);
  }
  ~DefaultWindow() { g_launcher_context = saved_context_; }
  bool ready() const { return ui_.ready(); }
  // Layouts that follow their content settle over a few frames.
  void draw(int frames = 6) {
    for (int i = 0; i < frames; ++i) ui_.frame([this] { draw_ui(m.get(), ui_.theme(), float(kWidth), 0); });
  }
  UiFrames& ui() { return ui_; }

  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();

 private:
  launcher_test::LauncherFolders folders_{"launcher-window-fit"};
  HostLauncherContext saved_context_ = g_launcher_context;
  LauncherConfigTexts texts_;
  RiravuLauncherCConfig config_{};
  RiravuLauncherCSettings block_{};
  UiFrames ui_;
};

TEST(LauncherWindowFit, EverySettingsComboChoiceShowsWholeAtTheDefaultSize) {
  DefaultWindow w;
  ASSERT_TRUE(w.ready());
  LauncherModel* m = w.m.get();
  m->view = LAUNCHER_VIEW_SETTINGS;
  ASSERT_TRUE(launcher_model_renderer_offered(m));
  ASSERT_TRUE(launcher_model_internal_resolution_offered(m));
  // Each choice picked in turn is the combo's preview.
  struct Combo {
    int count;
    const char* (*label_at)(const LauncherModel*, int);
    void (*pick)(LauncherModel*, int);
  } const combos[] = {
      {launcher_model_renderer_count(m), launcher_model_renderer_label_at, launcher_model_set_renderer},
      {launcher_model_internal_resolution_count(m), launcher_model_internal_resolution_label_at,
       launcher_model_set_internal_resolution},
  };
  for (const Combo& c : combos) {
    for (int i = 0; i < c.count; ++i) {
      const std::string label = c.label_at(m, i);
      SCOPED_TRACE(label);
      c.pick(m, i);
      w.draw();
      EXPECT_TRUE(w.ui().find_text(label.c_str(), nullptr));
    }
  }
}

// The tables drawn in the last frame.
std::vector<ImGuiTable*> drawn_tables() {
  std::vector<ImGuiTable*> out;
  ImGuiContext& g = *GImGui;
  for (int n = 0; n < g.Tables.GetMapSize(); ++n)
    if (ImGuiTable* t = g.Tables.TryGetMapData(n))
      if (t->LastFrameActive == g.FrameCount) out.push_back(t);
  return out;
}

TEST(LauncherWindowFit, TheBindingGridAndItsButtonsStayInsideTheSectionAtTheDefaultSize) {
  struct Case {
    const char* source;
    int input;
    const char* guid;
  } const cases[] = {
      {"keyboard", kLauncherSourceKeyboard, ""},
      {"gamepad", kLauncherSourceGamepad, "03000000de280000ff11000001000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    DefaultWindow w;
    ASSERT_TRUE(w.ready());
    LauncherModel* m = w.m.get();
    m->view = LAUNCHER_VIEW_CONTROLLER;
    m->selected_player = 0;
    m->settings.source[0] = c.input;
    copy_str(m->settings.guid[0], sizeof m->settings.guid[0], c.guid);
    w.draw();
    // The binding grid and the tables below it (the host's shortcuts).
    const std::vector<ImGuiTable*> tables = drawn_tables();
    ASSERT_FALSE(tables.empty());
    for (const ImGuiTable* t : tables) {
      // A section keeps a margin of the theme's gap inside its border, which
      // stands at the table's right edge.
      const float right = t->OuterRect.Max.x - w.ui().theme()->space_m;
      for (int col = 0; col < t->ColumnsCount; ++col) {
        SCOPED_TRACE(testing::Message() << "table " << t->ID << " column " << col);
        EXPECT_LE(t->Columns[col].ContentMaxXUnfrozen, right + 0.5f);
      }
    }
    // The buttons at the sections' right edges show their labels whole.
    EXPECT_TRUE(w.ui().find_text("Delete Gamepad", nullptr));
    EXPECT_TRUE(w.ui().find_text("Save Profile", nullptr));
  }
}

}  // namespace
