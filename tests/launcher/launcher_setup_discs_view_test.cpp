// The setup wizard's slot list over a real launcher model and a two-disc set
// of cue/BIN pairs made from genisoimage ISOs: the located count, each slot's
// file request (a click's, seen by a stand-in zenity first on PATH and
// answered in a later frame), the pick that fills a slot, and "Find other
// discs" with its refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_setup_views.h"
#include "launcher/launcher_views.h"
#include "launcher_folders.h"
#include "zenity_standin.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "ui_frame_fixture.h"

namespace {

using namespace TrelvanV4;
namespace fs = std::filesystem;

bool has(const std::string& text, const char* needle) { return text.find(needle) != std::string::npos; }

class DiscFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.ready()) << SDL_GetError();
    // Two discs named the way the set's sibling search reads them.
    for (int d = 1; d <= 2; ++d) {
      const fs::path content = set_.path() / ("content" + std::to_string(d));
      launcher_test::write_file(content / "SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.0" + std::to_string(d) + ";1\r\n");
      const std::string stem = "Game (Disc " + std::to_string(d) + ")";
      ASSERT_EQ(test_files::run_program({"/usr/bin/genisoimage", "-quiet", "-V", "GAME", "-o",
                                         (set_.path() / (stem + ".bin")).string(), content.string()},
                                        set_.path() / "genisoimage.txt"),
                0);
      launcher_test::write_file(set_.path() / (stem + ".cue"),
                                "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
      host_paths_.push_back("/nowhere/" + stem + ".cue");
    }
    discs_[0] = {1, nullptr, host_paths_[0].c_str()};
    discs_[1] = {2, nullptr, host_paths_[1].c_str()};
    std::memset(&config_, 0, sizeof config_);
    config_.title = "Test Game";
    config_.system_name = "PLAYSTATION";
    config_.media_noun = "Disc";
    config_.codegen_host = 1;
    config_.discs = discs_;
    config_.disc_count = 2;
    settings_ = std::make_unique<RiravuLauncherCSettings>();
    std::memset(settings_.get(), 0, sizeof *settings_);
    m_ = std::make_unique<LauncherModel>();
    launcher_model_init(m_.get(), settings_.get(), &config_, nullptr);
    m_->setup_wizard_open = 1;
    g_native_picker_failed = 0;
  }
  void TearDown() override {
    g_picker = BuiltinPickerState{};
    g_native_picker_failed = 0;
  }
  LauncherModel& m() { return *m_; }
  void body() { draw_setup_wizard_modal(m_.get(), ui_.theme()); }
  std::string show() {
    ui_.frames(3, [&] { body(); });
    return ui_.drawn_text();
  }
  std::string hover_at(ImVec2 at) {
    ui_.io().MousePos = at;
    ui_.frames(2, [&] { body(); });
    return ui_.drawn_text();
  }
  fs::path disc(int d) const { return set_.path() / ("Game (Disc " + std::to_string(d) + ").cue"); }
  // A click on the slot's Browse, then the wizard's frames until the desktop
  // dialog it opened has answered.
  void browse(int slot) {
    ui_.click(ui_.text_centre("Browse", slot), [&] { body(); });
    launcher_test::clicked_pick_answered(m_.get(), [&] { ui_.frame([&] { body(); }); });
  }

  launcher_test::UiFrames ui_{900, 800};
  launcher_test::LauncherFolders folders_{"setup-discs"};
  test_support::TempDir set_{"setup-disc-set"};
  launcher_test::ZenityStandIn zenity_;
  // The slots' Browse buttons are clicked: the desktop dialog's road.
  launcher_test::MousePicks mouse_;
  test_support::ScopedEnv hint_{"RIRAVU_DISC_HINT", nullptr};
  std::vector<std::string> host_paths_;
  RiravuLauncherCDisc discs_[2];
  RiravuLauncherCConfig config_;
  std::unique_ptr<RiravuLauncherCSettings> settings_;
  std::unique_ptr<LauncherModel> m_;
};

TEST_F(DiscFrame, NoneLocatedRefusesTheSearchAndSaysWhy) {
  const std::string text = show();
  EXPECT_TRUE(has(text, "1. Disc images (2)")) << text;
  EXPECT_TRUE(has(text, "0 of 2 located")) << text;
  EXPECT_TRUE(has(text, "- all discs are required.")) << text;
  EXPECT_TRUE(has(text, "Game (Disc 1).cue")) << text;
  EXPECT_TRUE(has(text, "Game (Disc 2).cue")) << text;
  EXPECT_FALSE(has(text, "Disc image\n")) << "the single media row is replaced";

  std::string hovered = hover_at(ui_.text_centre("Find other discs"));
  EXPECT_TRUE(has(hovered, "Pick one disc first, then this looks for the rest.")) << hovered;
  ui_.click(ui_.text_centre("Find other discs"), [&] { body(); });
  EXPECT_STREQ(m().job_status, "");

  hovered = hover_at(ui_.text_centre("Game (Disc 2).cue"));
  EXPECT_TRUE(has(hovered, "Look for a file named:\nGame (Disc 2).cue")) << hovered;
  hovered = hover_at(ui_.text_centre("(?)"));
  EXPECT_TRUE(has(hovered, "Always point Generate at the .cue when one exists.")) << hovered;
}

TEST_F(DiscFrame, EachSlotAsksForADiscImageAndAPickFillsThatSlot) {
  // A cancelled pick leaves the slot empty; the request shows the filter.
  zenity_.answer("", 1);
  show();
  browse(1);
  auto calls = zenity_.calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::vector<std::string>& args = calls[0];
  auto has_arg = [&](const std::string& a) {
    for (const std::string& x : args)
      if (x == a) return true;
    return false;
  };
  EXPECT_TRUE(has_arg("--title=Select Disc 2 (.cue/.bin/.car/.chd)"));
  EXPECT_TRUE(has_arg("--file-filter=Disc image (.cue .bin .img .iso .car .chd) | *.[cC][uU][eE] *.[bB][iI][nN] "
                      "*.[iI][mM][gG] *.[iI][sS][oO] *.[cC][aA][rR] *.[cC][hH][dD]"));
  EXPECT_EQ(launcher_model_discs_ready_count(&m()), 0);

  // Disc 1 picked: one located, and the search finds the other beside it.
  zenity_.answer(disc(1).string());
  show();
  browse(0);
  calls = zenity_.calls();
  ASSERT_EQ(calls.size(), 1u);
  bool titled = false;
  for (const std::string& a : calls[0]) titled = titled || a == "--title=Select Disc 1 (.cue/.bin/.car/.chd)";
  EXPECT_TRUE(titled);
  EXPECT_STREQ(launcher_model_disc_path(&m(), 0), disc(1).c_str());
  std::string text = show();
  EXPECT_TRUE(has(text, "1 of 2 located")) << text;

  ui_.click(ui_.text_centre("Find other discs"), [&] { body(); });
  EXPECT_STREQ(m().job_status, "Located 1 more disc image(s).");
  EXPECT_STREQ(launcher_model_disc_path(&m(), 1), disc(2).c_str());
  text = show();
  EXPECT_TRUE(has(text, "2 of 2 located")) << text;
  EXPECT_TRUE(has(text, "Located 1 more disc image(s).")) << text;

  // All located: the search is refused again, without the first-disc tooltip.
  m().job_status[0] = '\0';
  const std::string hovered = hover_at(ui_.text_centre("Find other discs"));
  EXPECT_FALSE(has(hovered, "Pick one disc first")) << hovered;
  ui_.click(ui_.text_centre("Find other discs"), [&] { body(); });
  EXPECT_STREQ(m().job_status, "");
}

// Said as a warning below the search, never as a success, and gone once a
// slot changes.
TEST_F(DiscFrame, ASearchThatFindsNothingSaysSo) {
  launcher_model_set_disc_path(&m(), 0, disc(1).c_str());
  const fs::path kept = set_.path() / "kept.cue";
  fs::rename(disc(2), kept);
  show();
  ui_.click(ui_.text_centre("Find other discs"), [&] { body(); });
  const char* said = "No other disc images found next to the one you picked: browse for them.";
  std::string text = show();
  EXPECT_TRUE(has(text, said)) << text;
  EXPECT_STREQ(m().job_status, "") << "not said as a success";
  EXPECT_EQ(m().disc_search_missed, 1);
  fs::rename(kept, disc(2));
  launcher_model_set_disc_path(&m(), 1, disc(2).c_str());
  text = show();
  EXPECT_TRUE(has(text, "2 of 2 located")) << text;
  EXPECT_FALSE(has(text, said)) << text;
}

TEST_F(DiscFrame, TheBuiltInBrowserGetsTheDiscPatternsInOrder) {
  // A dialog that cannot run hands the request to the built-in browser.
  zenity_.answer("", 2);
  show();
  browse(0);
  EXPECT_EQ(g_native_picker_failed, 1);
  ASSERT_TRUE(g_picker.open);
  EXPECT_TRUE(g_picker.in_setup);
  const std::vector<std::string> want(kDiscPatterns, kDiscPatterns + kDiscPatternCount);
  EXPECT_EQ(g_picker.patterns, want);
  EXPECT_EQ(want, (std::vector<std::string>{"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"}));
  EXPECT_EQ(g_picker.description, "Disc image (.cue .bin .img .iso .car .chd)");
  // With a disc located, another slot's browser opens in that disc's folder
  // (no media chosen yet: disc 2 located, the selected slot 1 not).
  g_picker = BuiltinPickerState{};
  launcher_model_set_disc_path(&m(), 1, disc(2).c_str());
  ASSERT_EQ(m().media_set, 0);
  zenity_.answer("", 2);
  show();
  browse(0);
  ASSERT_TRUE(g_picker.open);
  EXPECT_EQ(fs::path(g_picker.folder), set_.path());
  // The wizard now shows the browser in its own window and nothing else.
  const std::string text = show();
  EXPECT_TRUE(has(text, "First-run setup")) << text;
  EXPECT_FALSE(has(text, "of 2 located")) << text;
}

}  // namespace
