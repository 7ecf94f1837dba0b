// The runtime menu's immediate-mode renderer in a headless Dear ImGui context
// (display size set, font atlas built, no back end): balanced style stacks,
// one or two columns by window width, mouse clicks on rows and buttons, the
// edit field, the toast, and the large layout's sizes.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "frontend/runtime_ui.h"
#include "frontend/runtime_ui_draw.h"
#include "runtime_ui_test_host.h"

namespace {

using namespace runtime_ui_test;

class ImguiFrames {
 public:
  ImguiFrames(float w, float h) {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(w, h);
    io.DeltaTime = 1.0f / 60.0f;
    io.KeyMap[ImGuiKey_Enter] = kEnter;
    io.KeyMap[ImGuiKey_Escape] = kEscape;
    unsigned char* px = nullptr;
    int tw = 0, th = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &tw, &th);
  }
  ~ImguiFrames() { ImGui::DestroyContext(ctx_); }

  // One frame; the style stacks must be empty again after the renderer.
  void frame(RiravuRuntimeUi* ui) {
    ImGui::NewFrame();
    riravu_runtime_ui_render_imgui(ui);
    EXPECT_EQ(GImGui->StyleVarStack.Size, 0);
    EXPECT_EQ(GImGui->ColorStack.Size, 0);
    ImGui::Render();
  }
  // Move there, press, release: three frames, as a real click arrives.
  void click(RiravuRuntimeUi* ui, ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame(ui);
    io.MouseDown[0] = true;
    frame(ui);
    io.MouseDown[0] = false;
    frame(ui);
  }
  void key(RiravuRuntimeUi* ui, int index) {
    ImGui::GetIO().KeysDown[index] = true;
    frame(ui);
    ImGui::GetIO().KeysDown[index] = false;
    frame(ui);
  }
  // The window drawn in the last frame whose name contains the text, or null.
  static ImGuiWindow* window(const char* part) {
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->Active && std::string(w->Name).find(part) != std::string::npos) return w;
    return nullptr;
  }

  static constexpr int kEnter = 10, kEscape = 11;

 private:
  ImGuiContext* ctx_;
};

struct Model : HostedMenu {
  void create(u32 layout_flags = 0) { ASSERT_NE(HostedMenu::create(nullptr, nullptr, layout_flags), nullptr); }
};

TEST(RuntimeUiRenderImgui, ColumnsFollowWindowWidth) {
  // Normal layout: the window is the display less 24 on each side.
  struct Row {
    float display_w;
    bool two_columns;
  };
  for (const Row& row : {Row{639 + 48, false}, Row{640 + 48, true}, Row{1280, true}}) {
    SCOPED_TRACE(row.display_w);
    ImguiFrames g(row.display_w, 720);
    Model m;
    m.items = {item("a", "Picture", "A", RIRAVU_UI_TOGGLE), item("b", "Sound", "B", RIRAVU_UI_TOGGLE)};
    m.create();
    riravu_runtime_ui_open(m.ui);
    riravu_runtime_ui_enter_section(m.ui, 1);
    g.frame(m.ui);
    g.frame(m.ui);
    ImGuiWindow* main = ImguiFrames::window("##riravu-runtime-ui");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->Size.x, std::min(780.0f, row.display_w - 48));
    EXPECT_EQ(ImguiFrames::window("/##sections") != nullptr, row.two_columns);
    EXPECT_EQ(ImguiFrames::window("/##items") != nullptr, row.two_columns);
    ImGuiWindow* content = ImguiFrames::window("/##content");
    ASSERT_EQ(content != nullptr, !row.two_columns);
    if (!content) continue;
    // The single column starts with "< Back", which leaves the section.
    g.click(m.ui, ImVec2(content->DC.CursorStartPos.x + 4, content->DC.CursorStartPos.y + 4));
    EXPECT_EQ(m.ui->in_section, 0);
    EXPECT_EQ(riravu_runtime_ui_is_open(m.ui), 1);
    // On the section list a click enters the section.
    g.frame(m.ui);
    g.click(m.ui, ImVec2(content->DC.CursorStartPos.x + 4, content->DC.CursorStartPos.y + 4));
    EXPECT_EQ(m.ui->in_section, 1);
    EXPECT_EQ(m.ui->section, 0u);
  }
}

TEST(RuntimeUiRenderImgui, ClicksAdjustItems) {
  ImguiFrames g(1280, 720);
  Model m;
  m.items = {item("vol", "Audio", "Volume", RIRAVU_UI_RANGE, 0, 100, 5),
             item("mute", "Audio", "Mute", RIRAVU_UI_TOGGLE)};
  m.host.values = {{"vol", 50}, {"mute", 0}};
  m.create();
  riravu_runtime_ui_open(m.ui);
  riravu_runtime_ui_enter_section(m.ui, 0);
  g.frame(m.ui);
  g.frame(m.ui);
  ImGuiWindow* items = ImguiFrames::window("/##items");
  ASSERT_NE(items, nullptr);
  // Walk down the right end of the rows, where the range's "+" sits.
  const float x = items->ContentRegionRect.Max.x - 38.0f / 2;
  float plus_y = -1;
  for (float y = items->DC.CursorStartPos.y; y < items->Pos.y + items->Size.y && plus_y < 0; y += 3) {
    g.click(m.ui, ImVec2(x, y));
    if (m.host.values["vol"] != 50) plus_y = y;
  }
  ASSERT_GE(plus_y, 0) << "no click on the right end changed the range";
  EXPECT_EQ(m.host.values["vol"], 55);
  EXPECT_EQ(m.host.values["mute"], 0);
  // "-" sits one button and one spacing to the left.
  g.click(m.ui, ImVec2(x - 38.0f - 8.0f, plus_y));
  EXPECT_EQ(m.host.values["vol"], 50);
  // A click on the range's row itself makes it current without a change;
  // on a toggle's row it toggles.
  g.click(m.ui, ImVec2(items->DC.CursorStartPos.x + 30, plus_y));
  EXPECT_EQ(m.host.values["vol"], 50);
  EXPECT_EQ(m.ui->row, 0u);
  g.click(m.ui, ImVec2(items->DC.CursorStartPos.x + 30, plus_y + 44 + 8));
  EXPECT_EQ(m.host.values["mute"], 1);
  EXPECT_EQ(m.ui->row, 1u);
}

TEST(RuntimeUiRenderImgui, EditFieldCommitsOnEnterOnly) {
  ImguiFrames g(1280, 720);
  Model m;
  m.items = {item("name", "Player", "Name", RIRAVU_UI_TEXT)};
  m.host.text = "ab";
  m.create();
  riravu_runtime_ui_open(m.ui);
  riravu_runtime_ui_enter_section(m.ui, 0);
  riravu_runtime_ui_handle_input(m.ui, RIRAVU_UI_INPUT_ACCEPT, 1, 0);
  ASSERT_EQ(riravu_runtime_ui_wants_text_input(m.ui), 1);
  g.frame(m.ui);
  g.frame(m.ui);
  // The field opens focused with its text selected: typing replaces it.
  for (const char ch : std::string("xyz")) ImGui::GetIO().AddInputCharacter(ch);
  g.frame(m.ui);
  EXPECT_STREQ(m.ui->edit, "xyz");
  EXPECT_EQ(m.host.text, "ab");
  g.key(m.ui, ImguiFrames::kEnter);
  EXPECT_EQ(m.host.text, "xyz");
  EXPECT_EQ(riravu_runtime_ui_wants_text_input(m.ui), 0);
  EXPECT_STREQ(m.ui->status, "Saved");
  // Escape ends editing without committing; a second edit gets the focus again.
  riravu_runtime_ui_handle_input(m.ui, RIRAVU_UI_INPUT_ACCEPT, 1, 0);
  EXPECT_STREQ(m.ui->edit, "xyz");
  g.frame(m.ui);
  g.frame(m.ui);
  ImGui::GetIO().AddInputCharacter('d');
  g.frame(m.ui);
  EXPECT_STREQ(m.ui->edit, "d");
  g.key(m.ui, ImguiFrames::kEscape);
  EXPECT_EQ(riravu_runtime_ui_wants_text_input(m.ui), 0);
  EXPECT_EQ(m.host.text, "xyz");
}

TEST(RuntimeUiRenderImgui, ClosedModelShowsOnlyTheToast) {
  ImguiFrames g(1280, 720);
  Model m;
  m.items = {item("a", "S", "A", RIRAVU_UI_TOGGLE)};
  m.create();
  riravu_runtime_ui_set_status(m.ui, "x");
  g.frame(m.ui);
  EXPECT_EQ(ImguiFrames::window("##riravu-runtime-ui"), nullptr);
  EXPECT_EQ(m.ui->status_frames, 180u);
  riravu_runtime_ui_set_toast(m.ui, "Title", "Body");
  g.frame(m.ui);
  EXPECT_NE(ImguiFrames::window("##riravu-runtime-ui-toast"), nullptr);
  EXPECT_EQ(ImguiFrames::window("##riravu-runtime-ui/"), nullptr);
  // Open: the menu counts the status down once per frame.
  riravu_runtime_ui_open(m.ui);
  g.frame(m.ui);
  g.frame(m.ui);
  EXPECT_EQ(m.ui->status_frames, 178u);
  // No context, no model: nothing, and no crash.
  riravu_runtime_ui_render_imgui(nullptr);
  ImGuiContext* saved = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(nullptr);
  riravu_runtime_ui_render_imgui(m.ui);
  ImGui::SetCurrentContext(saved);
}

TEST(RuntimeUiRenderImgui, LargeLayoutSizes) {
  const TrelvanV4::LauncherTheme theme = TrelvanV4::launcher_theme_by_name("psx");
  struct Row {
    float w, h;
    float row_height, margin, sections_w;
  };
  // Row height 0.085 of the smaller side within 92 to 124; margin at least 20.
  const Row rows[] = {
      {1280, 720, 92.0f, 20.0f, 280.0f},     {2000, 1200, 102.0f, 30.0f, 388.0f},
      {1459, 1600, 124.015f, 36.475f, 280.0f}, {3840, 2160, 124.0f, 54.0f, 520.0f},
  };
  for (const Row& row : rows) {
    const RuntimeUiImguiLayout l = runtime_ui_imgui_layout(theme, row.w, row.h, true, 13.0f);
    EXPECT_NEAR(l.row_height, std::min(row.row_height, 124.0f), 0.01f) << row.w;
    EXPECT_NEAR(l.margin, row.margin, 0.01f) << row.w;
    EXPECT_NEAR(l.sections_w, row.sections_w, 0.01f) << row.w;
    EXPECT_EQ(l.two_column_min, 900.0f);
    EXPECT_GE(l.step_button_w, 76.0f);
    EXPECT_GE(l.font_scale, 1.0f);
    EXPECT_LE(l.font_scale, 4.0f);
  }
  // In a frame: a section row of the large layout is one row height high.
  ImguiFrames g(2000, 1200);
  Model m;
  m.items = {item("a", "S", "A", RIRAVU_UI_TOGGLE)};
  m.create(1);
  riravu_runtime_ui_open(m.ui);
  g.frame(m.ui);
  g.frame(m.ui);
  g.frame(m.ui);
  ImGuiWindow* sections = ImguiFrames::window("/##sections");
  ASSERT_NE(sections, nullptr);
  EXPECT_NEAR(sections->ContentSize.y, 102.0f, 1.0f);  // ImGui floors the content extent
  EXPECT_NEAR(sections->Size.x, 388.0f, 0.5f);
}

}  // namespace
