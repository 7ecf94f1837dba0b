// The frame harness the view checks stand on: text is logged, a click
// through ImGuiIO presses a button once, typing reaches a field, and the
// rendered pixels come back.
#include <gtest/gtest.h>

#include <cstring>

#include "support/temp_dir.h"
#include "ui_frame_fixture.h"

namespace {

TEST(LauncherUiFrames, LogsClicksTypesAndReadsPixels) {
  launcher_test::UiFrames ui(400, 300);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  int presses = 0;
  ImVec2 at;
  char field[32] = "";
  auto body = [&] {
    ImGui::TextUnformatted("hello frames");
    if (ImGui::Button("Press me", ImVec2(120, 30))) ++presses;
    at = ImGui::GetItemRectMin();
    ImGui::InputText("##field", field, sizeof field);
  };
  EXPECT_NE(ui.frame(body).find("hello frames"), std::string::npos);
  ui.click(ImVec2(at.x + 10, at.y + 10), body);
  EXPECT_EQ(presses, 1);

  ImVec2 field_at;
  auto with_field = [&] {
    body();
    field_at = ImGui::GetItemRectMin();
  };
  ui.frame(with_field);
  ui.click(ImVec2(field_at.x + 5, field_at.y + 5), with_field);
  ui.type("abc", with_field);
  EXPECT_STREQ(field, "abc");

  // The window fills with the theme's window colour, not the clear colour.
  const ImU32 c = ui.pixel(200, 290);
  EXPECT_EQ(c >> IM_COL32_A_SHIFT & 0xFF, 255u);
  test_support::TempDir dir("ui-frames");
  EXPECT_TRUE(ui.save_png(dir.str("f.png")));
  EXPECT_EQ(ui.pixels().size(), size_t(400) * 300 * 4);
}

}  // namespace
