// The game panel: the art's height from what the rows under it need, the
// browse buttons for one disc and for a set, the built-in browser when no
// desktop dialog can run, and the media request through the picker
// dispatch with the repository's stand-in zenity.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_views.h"
#include "panel_fixture.h"
#include "support/scoped_env.h"
#include "ui_items.h"
#include "zenity_standin.h"

namespace {

using namespace panel_test;
using test_support::ScopedEnv;

// Fixture for the game panel tests. It puts a second disc image beside the one the base fixture's
// game() names and keeps a two-entry disc table ready. The table reaches the config only through
// two_discs(), so a test that doesn't call it runs the single-disc case.
class GamePanel : public PanelTest {
 protected:
  GamePanel() {
    launcher_test::write_file(folders_.dir().path() / "games" / "game (Disc 2).cue", "cue");
    disc_paths_[0] = game();
    disc_paths_[1] = path("games/game (Disc 2).cue");
    // Both strings must hold their final text before this, because the table stores raw c_str()
    // pointers into disc_paths_. Assigning to a string later could leave its entry dangling.
    discs_[0] = {1, nullptr, disc_paths_[0].c_str()};
    discs_[1] = {2, nullptr, disc_paths_[1].c_str()};
  }
  // The tests call this before init(), so the model is set up from a config that already has the
  // set.
  void two_discs() {
    config_.discs = discs_;
    config_.disc_count = 2;
  }
  // A PATH with no desktop dialog on it.
  std::unique_ptr<ScopedEnv> no_desktop_picker() {
    // The caller has to keep the returned pointer for as long as it draws or clicks. A dropped
    // result would destroy the guard before the panel looked for a dialog.
    return std::make_unique<ScopedEnv>("PATH", folders_.dir().str("work").c_str());
  }
  std::string disc_paths_[2];
  RiravuLauncherCDisc discs_[2];
};

// Each row checks one sum: the available height less what the rows below need, held between 248
// and 368. With two discs 650 - 318 - 62 gives 270, and a cartridge with a save gets 600 - 198 -
// 96 = 306. The pairs 566 and 565, then 686 and 687, sit on either side of the limits: 565 - 318
// is 247 and is raised to 248, while 687 - 318 is 369 and is cut to 368.
TEST_F(GamePanel, ArtHeightReservesRoomForTheRowsBelow) {
  struct Row {
    const char* name;
    const char* system;
    bool two_discs, sram, password, msu1;
    const char* bios_noun;
    float available, want;
  } rows[] = {
      {"psx: 318 reserved", "PLAYSTATION", false, false, false, false, nullptr, 650, 332},
      {"psx, two discs: 62 more", "PLAYSTATION", true, false, false, false, nullptr, 650, 270},
      {"last height below the floor", "PLAYSTATION", false, false, false, false, nullptr, 566, 248},
      {"first below the floor", "PLAYSTATION", false, false, false, false, nullptr, 565, 248},
      {"short window", "PLAYSTATION", false, false, false, false, nullptr, 100, 248},
      {"ceiling reached", "PLAYSTATION", false, false, false, false, nullptr, 686, 368},
      {"first past the ceiling", "PLAYSTATION", false, false, false, false, nullptr, 687, 368},
      {"cartridge: 198", "SUPER NINTENDO", false, false, false, false, nullptr, 500, 302},
      {"cartridge with a save: 96 more", "SUPER NINTENDO", false, true, false, false, nullptr, 600, 306},
      {"cartridge with a password: 96 more", "SUPER NINTENDO", false, false, true, false, nullptr, 600, 306},
      {"MSU-1 offer: 198 more", "SUPER NINTENDO", false, false, false, true, nullptr, 700, 304},
      {"missing BIOS named by the host: 110 more", "GAME BOY ADVANCE", false, false, false, false, "GBA BIOS", 600,
       292},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The config is shared by all rows, so it is cleared first. Otherwise the disc set or save
    // path of one row would add its reserve to the next.
    std::memset(&config_, 0, sizeof config_);
    config_.system_name = r.system;
    config_.disc_verify = scripted_disc_check;
    if (r.two_discs) two_discs();
    config_.sram_path = r.sram ? "/nowhere/game.srm" : nullptr;
    config_.password_text_path = r.password ? "/nowhere/password.txt" : nullptr;
    config_.bios_noun = r.bios_noun;
    config_.uses_bios = r.bios_noun ? 1 : 0;
    LauncherModel& m = init();
    // The offer and the BIOS result are model state, so they are set after init() and not through
    // the config.
    m.msu1_offer_pending = r.msu1 ? 1 : 0;
    if (r.bios_noun) m.bios_ok = m.bios_not_required = 0;  // the host found none
    EXPECT_FLOAT_EQ(game_panel_art_height(&m, r.available), r.want);
  }
}

// Measures the art in the draw list instead of asking the height function, so it also covers how
// the panel passes its room on. Short and tall windows run with the fill hint off and on, and the
// expected height is the same for both.
TEST_F(GamePanel, DrawnArtFollowsTheWindowHeight) {
  launcher_test::UiFrames ui(700, 1400);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  LauncherModel& m = init(game().c_str());
  auto body = [&] { panel_game_draw(&m, &th); };
  struct Row {
    float window_h;
    bool fill;
  } rows[] = {{300, false}, {1300, false}, {300, true}, {1300, true}, {760, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "window " << r.window_h << (r.fill ? " filled" : ""));
    ui.set_body_size(500, r.window_h);
    g_game_panel_fill = r.fill ? 1 : 0;
    float available = 0;
    // Several frames are drawn because ImGui sizes windows from the content of the frame before.
    // The room is read ahead of the draw, which uses it up, and the last frame's value is the one
    // kept.
    ui.frames(3, [&] {
      available = ImGui::GetContentRegionAvail().y;
      body();
    });
    ImGuiWindow* card = child_window("game");
    ASSERT_NE(card, nullptr);
    // The placeholder case's rounded rectangle (its solid vertices sit half
    // a unit inside the shape).
    const Box art = colour_box(card->DrawList, colour_u32(th.panel_alt));
    // Without a matching vertex the box has no meaningful extent, so the test stops here.
    ASSERT_GT(art.count, 0);
    // The card's own top and bottom padding comes off the room measured outside it before the 318
    // units for the rows do.
    const float pad = 2.0f * ImGui::GetStyle().WindowPadding.y;
    // The middle case has no clamp of its own, so the 760 window must leave a result between 248
    // and 368 for the comparison to hold.
    const float want = r.window_h <= 300 ? 248.0f : r.window_h >= 1300 ? 368.0f : available - pad - 318.0f;
    // The vertices sit half a unit inside on both sides, so the measured extent is one unit short
    // and is added back.
    EXPECT_NEAR(art.height() + 1.0f, want, 0.01f);
    // The width is 0.72 of the height, 178.56 at the 248 floor, unless the card's content is
    // narrower than that.
    EXPECT_NEAR(art.max.x - art.min.x + 1.0f, std::min(0.72f * want, card->ContentRegionRect.GetWidth()), 0.5f);
  }
}

TEST_F(GamePanel, BrowseButtonNamesTheDiscOfASet) {
  launcher_test::UiFrames ui(700, 900);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  {
    LauncherModel& m = init(game().c_str());
    const std::string text = ui.frames(2, [&] { panel_game_draw(&m, &th); });
    EXPECT_TRUE(has(text, "Browse For Disc")) << text;
    // The plain label is also part of a numbered one, so the check above would pass for either.
    // This one rules the number out.
    EXPECT_FALSE(has(text, "Browse For Disc 1")) << text;
    EXPECT_FALSE(has(text, "Disc Selection"));
  }
  two_discs();
  // Starts on the second disc, so the 2 in the label has to come from the chosen path and not from
  // the first entry of the set.
  LauncherModel& m = init(path("games/game (Disc 2).cue").c_str());
  const std::string text = ui.frames(2, [&] { panel_game_draw(&m, &th); });
  EXPECT_TRUE(has(text, "Browse For Disc 2")) << text;
  EXPECT_TRUE(has(text, "Disc Selection")) << text;
}

TEST_F(GamePanel, WithoutADesktopPickerTheBuiltInBrowserOpens) {
  launcher_test::UiFrames ui(700, 900);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  // Held to the end of the test, since both the drawing and the click depend on finding no dialog.
  const auto path_guard = no_desktop_picker();
  LauncherModel& m = init(game().c_str());
  auto body = [&] { panel_game_draw(&m, &th); };
  const std::string text = ui.frames(2, body);
  EXPECT_TRUE(has(text, "No desktop file picker (zenity/kdialog) found.")) << text;
  EXPECT_TRUE(has(text, "Browse For Disc (built-in)")) << text;
  EXPECT_FALSE(has(text, "could not run"));

  // Even a click, the desktop dialog's road, gets the built-in browser.
  launcher_test::MousePicks mouse;
  ASSERT_TRUE(launcher_test::ui_click_item(ui, "game", {"Browse For Disc (built-in)"}, body));
  EXPECT_FALSE(ui_desktop_pick_open());
  // The checks below read the browser's request, which means nothing unless it is open.
  ASSERT_EQ(g_picker.open, 1);
  EXPECT_STREQ(g_picker.title, "Select Disc");
  EXPECT_EQ(g_picker.mode, kPickOpenFile);
  EXPECT_STREQ(g_picker.name, "game.cue") << "starts at the chosen disc";
  EXPECT_EQ(std::string(g_picker.folder), path("games"));
  EXPECT_FALSE(g_picker.patterns.empty()) << "the profile's disc patterns";
  // The browser's answer sets the media; a cancel leaves it.
  ASSERT_TRUE(g_picker.completion);
  const std::string other = path("games/game (Disc 2).cue");
  // Moved into a local so that both answers go through the same callback, whatever happens to the
  // picker's own state. Null stands for a cancel and must leave game() in place before the real
  // path replaces it.
  PickCompletion done = std::move(g_picker.completion);
  done(nullptr);
  EXPECT_EQ(std::string(m.media_path), game());
  done(other.c_str());
  EXPECT_EQ(std::string(m.media_path), other);
}

TEST_F(GamePanel, MediaRequestThroughTheDesktopDialog) {
  launcher_test::UiFrames ui(700, 900);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  launcher_test::ZenityStandIn zenity;
  // Started with the mouse, the desktop dialog's road; the panel's frames go
  // on while it is open and one of them takes its answer.
  launcher_test::MousePicks mouse;
  LauncherModel& m = init(game().c_str());
  auto body = [&] { panel_game_draw(&m, &th); };
  const char* patterns[] = {"*.cue", "*.chd"};
  const std::string other = path("games/game (Disc 2).cue");
  // One full round: the request starts the dialog, then frames are drawn until its answer has been
  // taken. The model can be checked as soon as this returns.
  auto request = [&] {
    request_rom_picker(&m, "Select Disc", patterns, 2, "Disc images", false);
    launcher_test::clicked_pick_answered(&m, [&] { ui.frame(body); });
  };

  // A chosen path becomes the media; a cancel leaves it as it was.
  zenity.answer(other);
  request();
  EXPECT_EQ(std::string(m.media_path), other);
  const auto calls = zenity.calls();
  ASSERT_EQ(calls.size(), 1u);
  // Each letter of a pattern becomes a pair of both cases, so "*.cue" turns into "*.[cC][uU][eE]"
  // and also matches GAME.CUE. The description comes first, then a bar, then the patterns parted
  // by spaces.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--file-selection", "--title=Select Disc",
                                                "--file-filter=Disc images | *.[cC][uU][eE] *.[cC][hH][dD]"}));
  // Exit status 1 is zenity's cancel. It must not count as a failure, so neither the failure flag
  // nor the built-in browser may come up afterwards.
  zenity.answer("", 1);
  request();
  EXPECT_EQ(std::string(m.media_path), other);
  EXPECT_EQ(g_picker.open, 0);
  EXPECT_EQ(g_native_picker_failed, 0);
  const std::string text = ui.frames(2, body);
  EXPECT_FALSE(has(text, "(built-in)")) << "a working desktop dialog needs no fallback";

  // Exit 5 is a dialog that failed: the request goes to the built-in
  // browser and the panel says why.
  zenity.answer("", 5);
  request();
  EXPECT_EQ(g_native_picker_failed, 1);
  EXPECT_EQ(g_picker.open, 1);
  EXPECT_STREQ(g_picker.title, "Select Disc");
  // The request has only moved to the other browser, which has not answered yet, so the media is
  // still the earlier choice.
  EXPECT_EQ(std::string(m.media_path), other);
  const std::string after = ui.frames(2, body);
  EXPECT_TRUE(has(after, "The desktop file picker could not run.")) << after;
  EXPECT_TRUE(has(after, "Browse For Disc (built-in)")) << after;
}

TEST_F(GamePanel, StatusAndMissingBiosLines) {
  launcher_test::UiFrames ui(700, 1100);
  ASSERT_TRUE(ui.ready()) << SDL_GetError();
  const LauncherTheme& th = *ui.theme();
  config_.bios_noun = "BIOS";
  LauncherModel& m = init(game().c_str());
  // Written over what init() set, so the lines under test come from these values and not from a
  // BIOS search on the machine.
  m.bios_ok = 0;
  std::snprintf(m.bios_status_text, sizeof m.bios_status_text, "BIOS file not found.");
  std::snprintf(m.job_status, sizeof m.job_status, "Disc prepare failed.");
  const std::string text = ui.frames(2, [&] { panel_game_draw(&m, &th); });
  // The first and third strings are the panel's own wording, while the other two are the model's
  // status texts, which must be shown unchanged.
  for (const char* t : {"BIOS required", "BIOS file not found.", "Select it in Settings > System.", "Disc prepare failed."})
    EXPECT_TRUE(has(text, t)) << t << " in\n" << text;
}

}  // namespace
