// View 4 in real frames: empty without a provider or a ROM-patch offer, the
// ROM-patch box alone or above the mods page, and the box's controls
// reaching the model's patch actions through the desktop picker (the
// repository's stand-in zenity) a click opens.
#include <gtest/gtest.h>

#include <string>

#include "fake_mod_provider.h"
#include "launcher/launcher_model_rom_patch.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_views.h"
#include "launcher/model_options_fixture.h"
#include "ui_item_locator.h"
#include "zenity_standin.h"

namespace {

using namespace TrelvanV4;
using launcher_test::find_window;
using launcher_test::hover_scan_y;
using launcher_test::hovers_enabled;

// Each test picks a model with model(), then draws the view in real ImGui frames through body_ and
// checks the text, the geometry or the model afterwards. body() draws through the m_ pointer, so a
// test has to call model() before its first frame.
class ModsView : public launcher_test::ModelOptionsTest {
 protected:
  void SetUp() override { ASSERT_TRUE(ui_.ready()) << SDL_GetError(); }

  // Sets the config first, because init() builds the model from it. A second call in the same test
  // points m_ at the new model, and later frames draw that one.
  LauncherModel& model(bool offer, bool provider) {
    config_.system_name = "SUPER NINTENDO";
    config_.offer_rom_patch = offer ? 1 : 0;
    config_.mod_provider = provider ? fake_.table() : nullptr;
    LauncherModel& m = init();
    m_ = &m;
    return m;
  }
  // The cursor before and after the view gives the height it takes up. last_ must be read straight
  // after draw_mods_view, since ImGui's item rectangle is that of the last item submitted.
  void body() {
    start_ = ImGui::GetCursorScreenPos();
    draw_mods_view(m_, ui_.theme());
    end_ = ImGui::GetCursorScreenPos();
    last_ = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  }
  // Returns the text drawn in the frame, popups included, which is how a hover text can be
  // searched for like any other.
  std::string frame() { return launcher_test::frame_with_popups(ui_, body_); }

  // The row of Browse and Clear, found through Browse (always enabled).
  struct Row {
    ImGuiWindow* box;
    float browse_x, clear_x, y;
  };
  // Gives the centres of both buttons. x is worked out from the right content edge with Clear 70
  // wide, a gap of 8 and Browse 95 wide: for an edge at 880, Clear is at 845 and Browse at 754.5.
  // Without a box the Row is all zero, so callers assert r.box before using it.
  Row buttons() {
    frame();
    ImGuiWindow* box = find_window("/##rom_patch_");
    EXPECT_NE(box, nullptr);
    if (!box) return {};
    const float right = box->ContentRegionRect.Max.x;
    Row r{box, right - 70.0f - 8.0f - 95.0f / 2, right - 35.0f, 0.0f};
    // The ID comes from the box's own window, because ImGui hashes a label with the window it is
    // in. A scan that never hovers Browse gives -1, which the check below reports.
    r.y = hover_scan_y(ui_, body_, box->GetID("Browse..."), r.browse_x, box->Pos.y, box->Pos.y + 120.0f)
              .value_or(-1.0f);
    EXPECT_GE(r.y, 0.0f);
    return r;
  }

  launcher_test::UiFrames ui_{900, 700};
  launcher_test::FakeModProvider fake_;
  LauncherModel* m_ = nullptr;
  ImVec2 start_, end_;
  ImRect last_;
  std::function<void()> body_ = [this] { body(); };
};

// Line breaks alone count as no text, and an unmoved cursor shows that not even an empty item or
// spacing was added.
TEST_F(ModsView, NeitherProviderNorOfferDrawsNothing) {
  model(false, false);
  const std::string text = frame();
  EXPECT_EQ(text.find_first_not_of('\n'), std::string::npos) << text;
  EXPECT_EQ(end_.y, start_.y);
  EXPECT_EQ(find_window("/##rom_patch_"), nullptr);
}

// The text is taken from the second frame, when the box's child window has already been through
// one.
TEST_F(ModsView, OfferWithoutProviderDrawsOnlyTheBox) {
  model(true, false);
  frame();
  const std::string text = frame();
  for (const char* want : {"Enable ROM patch", "Browse...", "Clear", "No patch selected"})
    EXPECT_NE(text.find(want), std::string::npos) << want << " in " << text;
  // The box is the view's last item: full width and 170 high.
  EXPECT_FLOAT_EQ(last_.GetHeight(), 170.0f);
  EXPECT_FLOAT_EQ(last_.Min.y, start_.y);
  // The width is the 900 of the test window less the padding on both sides, so a padding of 8
  // would give 884.
  EXPECT_FLOAT_EQ(last_.GetWidth(), ImGui::GetStyle().WindowPadding.x * -2 + 900.0f);
}

TEST_F(ModsView, ProviderWithoutOfferDrawsOnlyThePage) {
  model(false, true);
  const std::string text = frame();
  EXPECT_EQ(text.find("Enable ROM patch"), std::string::npos) << text;
  EXPECT_EQ(find_window("/##rom_patch_"), nullptr);
  EXPECT_NE(text.find("Install .tarrow"), std::string::npos) << text;
}

// The box and the page are told apart by one label each, and the order of those labels in the
// frame's text stands for the order of drawing.
TEST_F(ModsView, ProviderAndOfferPutEightPointsBetweenBoxAndPage) {
  model(true, true);
  frame();
  const std::string text = frame();
  const size_t box_at = text.find("Enable ROM patch");
  ASSERT_NE(box_at, std::string::npos) << text;
  const size_t page_at = text.find("Install .tarrow");
  ASSERT_NE(page_at, std::string::npos) << text;
  EXPECT_LT(box_at, page_at);
  ImGuiWindow* box = find_window("/##rom_patch_");
  ASSERT_NE(box, nullptr);
  // Eight points below the box, then the page: whatever the page draws
  // starts no higher.
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  EXPECT_FLOAT_EQ(box->Pos.y, start_.y);
  // With an item spacing of 4 the lower bound is 170 + 4 + 8 + 4 = 186 below the start. It is only
  // a bound because the page adds a height of its own.
  EXPECT_GE(end_.y, box->Pos.y + 170.0f + spacing + 8.0f + spacing);
  // Without the provider the view ends right below the box.
  model(true, false);
  // model() draws nothing, so end_ keeps the earlier view's bottom until this frame runs.
  frame();
  EXPECT_FLOAT_EQ(end_.y, start_.y + 170.0f + spacing);
}

// The status text doubles as a probe: a working Clear empties it, so finding it unchanged after
// the first click proves that the disabled button did nothing.
TEST_F(ModsView, ClearIsOfferedOnlyWithAPath) {
  LauncherModel& m = model(true, false);
  const Row r = buttons();
  ASSERT_NE(r.box, nullptr);
  copy_str(m.rom_patch_status, sizeof m.rom_patch_status, "Patch does not apply to this ROM.");
  EXPECT_FALSE(hovers_enabled(ui_, body_, r.box->GetID("Clear"), ImVec2(r.clear_x, r.y)));
  ui_.click(ImVec2(r.clear_x, r.y), body_);
  EXPECT_STREQ(m.rom_patch_status, "Patch does not apply to this ROM.");
  const std::string text = frame();
  EXPECT_NE(text.find("Patch does not apply to this ROM."), std::string::npos) << text;

  // No file is written at this path, so it is the path being set, not the file being there, that
  // enables Clear.
  launcher_model_set_rom_patch(&m, path("fix.ips").c_str());
  EXPECT_TRUE(hovers_enabled(ui_, body_, r.box->GetID("Clear"), ImVec2(r.clear_x, r.y)));
  ui_.click(ImVec2(r.clear_x, r.y), body_);
  EXPECT_STREQ(m.settings.rom_patch_path, "");
  EXPECT_STREQ(m.rom_patch_status, "");
}

TEST_F(ModsView, BrowseHandsTheChosenPatchToTheModelAndACancelChangesNothing) {
  launcher_test::ZenityStandIn zenity;
  launcher_test::MousePicks mouse;
  LauncherModel& m = model(true, false);
  const Row r = buttons();
  ASSERT_NE(r.box, nullptr);
  // A click on Browse, then the frames until the desktop dialog has answered.
  auto browse = [&] {
    ui_.click(ImVec2(r.browse_x, r.y), body_);
    launcher_test::clicked_pick_answered(&m, [&] { ui_.frame(body_); });
  };

  zenity.answer("", 1);
  browse();
  EXPECT_STREQ(m.settings.rom_patch_path, "");
  EXPECT_EQ(m.settings.rom_patch_enabled, 0);
  const auto calls = zenity.calls();
  ASSERT_EQ(calls.size(), 1u);
  // Joins the arguments of the one call, one per line, so the title and filters can be searched
  // for wherever they stand.
  const std::string args = [&] {
    std::string all;
    for (const std::string& a : calls[0]) all += a + "\n";
    return all;
  }();
  // The bracketed letters match either case. The blank after the first pattern matters: without it
  // the search would also be satisfied by the start of the .ips32 pattern.
  for (const char* want : {"Select ROM patch", "*.[iI][pP][sS] ", "*.[iI][pP][sS]32", "*.[bB][pP][sS]", "ROM patches"})
    EXPECT_NE(args.find(want), std::string::npos) << want << " in " << args;

  const std::string chosen = path("patches/fix.bps");
  launcher_test::write_file(chosen, "BPS1");
  zenity.answer(chosen, 0);
  browse();
  // Choosing a file also switches the patch on; the test never touches the checkbox.
  EXPECT_EQ(std::string(m.settings.rom_patch_path), chosen);
  EXPECT_EQ(m.settings.rom_patch_enabled, 1);
}

// The parts added to the test folder come to 171 characters, too long for the path line, which
// must drop the front and keep the file name.
TEST_F(ModsView, ALongPathShowsItsTailAndTheWholePathOnHover) {
  LauncherModel& m = model(true, false);
  const std::string long_path = path(std::string(30, 'd') + "/" + std::string(60, 'e') + "/" +
                                     std::string(60, 'f') + "/the-patch-file.ips");
  launcher_model_set_rom_patch(&m, long_path.c_str());
  frame();
  std::string text = frame();
  const std::string ellipsis = "\xE2\x80\xA6";
  const size_t at = text.find(ellipsis);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find("the-patch-file.ips", at), std::string::npos) << text;
  // The whole path must be missing here, or finding it in the loop below would say nothing about
  // the hover.
  EXPECT_EQ(text.find(long_path), std::string::npos) << text;

  // The path line sits below the buttons; walk down to it.
  const Row r = buttons();
  ASSERT_NE(r.box, nullptr);
  bool shown = false;
  // Steps of 3 from just below the buttons to the bottom of the box find the line without fixing
  // its exact height. The loop ends at the first y that brings up the whole path.
  for (float y = r.y + 20.0f; y < r.box->Pos.y + 170.0f && !shown; y += 3.0f) {
    ui_.io().MousePos = ImVec2(r.box->ContentRegionRect.Min.x + 40.0f, y);
    text = frame();
    shown = text.find(long_path) != std::string::npos;
  }
  EXPECT_TRUE(shown);
}

}  // namespace
