// The binding front's NES and Genesis operations: light-gun flags at load
// from the settings or from keybinds.ini, camera labels that follow a set and
// a reset, the light-gun toggles written to the file given at load, every
// operation inert for another profile, and the Genesis pad labels with
// SDL2's game-controller names (dummy video driver).
#include "launcher/launcher_binds_cart_front.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/launcher_nes_binds.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using namespace TrelvanV4;

// Runs the launcher_binds operations on a LauncherModel and checks both places where a result can
// land: the model's flags and labels, and a keybinds.ini in a temporary folder. The light-gun load
// comes first in the tests that write, because it creates the file when missing and fixes the path
// that later changes go to. When offer_assist_bindings is set, or the profile is not the NES one,
// the same calls must leave the disk alone. The Genesis label test at the end needs neither model
// nor file.
constexpr const char* kDefaultCameraLabels[RUI_NES_CAMERA_BINDS] = {
    "Keypad 8", "Keypad 2", "Keypad 4", "Keypad 6", "Keypad 7", "Keypad 9",
    "Keypad +", "Keypad -", "Keypad 1", "Keypad 3", "Keypad 5", "Keypad 0"};

class CartFront : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before SDL_Init, which picks the video driver, so the tests run without a display.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    // The light-gun and camera operations act for this profile alone; a test that wants them inert
    // replaces it.
    m_->profile = &kSystemProfileNes;
  }
  void TearDown() override { SDL_Quit(); }
  std::string text() const { return test_files::read_text(path_); }
  void expect_camera_labels(const char* const* labels) const {
    for (int s = 0; s < RUI_NES_CAMERA_BINDS; ++s) EXPECT_STREQ(m_->camera_label[s], labels[s]) << s;
  }
  test_support::TempDir dir_{"skarvel-cart-front"};
  // Just a name at this point: no file exists until a test or the load creates one. It is built
  // from dir_, so it has to stay declared after it.
  std::string path_ = dir_.str("keybinds.ini");
  std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
};

TEST_F(CartFront, LightGunFlagsAtLoadComeFromTheFile) {
  // The temporary stream closes at the end of the statement, so the whole file is on disk before
  // the load reads it.
  std::ofstream(path_) << "[zapper]\nmouse = false\ncrosshair = yes\n";
  // 7 is neither off nor on, so a flag the load failed to write would show up.
  m_->zapper_mouse = m_->zapper_crosshair = 7;
  launcher_binds_load_nes_light_gun(m_.get(), path_.c_str());
  EXPECT_EQ(m_->zapper_mouse, 0);
  EXPECT_EQ(m_->zapper_crosshair, 1);
  // A missing file is created with both switches on.
  std::filesystem::remove(path_);
  launcher_binds_load_nes_light_gun(m_.get(), path_.c_str());
  EXPECT_EQ(m_->zapper_mouse, 1);
  EXPECT_EQ(m_->zapper_crosshair, 1);
  EXPECT_NE(text().find("[zapper]\n"), std::string::npos);
}

TEST_F(CartFront, LightGunFlagsAtLoadFollowTheSettingsWhileTheHostKeepsTheBindings) {
  m_->offer_assist_bindings = 1;
  // A negative setting turns a switch off, while zero or any positive value turns it on. In the
  // first row -1 gives mouse 0 and 0 gives crosshair 1.
  struct Row {
    s32 mouse, crosshair;
    u8 want_mouse, want_crosshair;
  } rows[] = {{-1, 0, 0, 1}, {0, -1, 1, 0}, {1, 5, 1, 1}, {-2, -1, 0, 0}};
  for (const Row& r : rows) {
    m_->settings.zapper_mouse = r.mouse;
    m_->settings.zapper_crosshair = r.crosshair;
    launcher_binds_load_nes_light_gun(m_.get(), path_.c_str());
    EXPECT_EQ(m_->zapper_mouse, r.want_mouse) << r.mouse;
    EXPECT_EQ(m_->zapper_crosshair, r.want_crosshair) << r.crosshair;
  }
  // The bindings live in the settings: no file is made, and camera changes
  // are not written anywhere.
  launcher_binds_set_camera(m_.get(), 0, 4);
  launcher_binds_reset_camera(m_.get());
  launcher_binds_refresh_camera(m_.get());
  EXPECT_FALSE(std::filesystem::exists(path_));
  // Even the refresh leaves the label empty here, as these bindings do not come from the file.
  EXPECT_STREQ(m_->camera_label[0], "");
}

TEST_F(CartFront, CameraLabelsFollowASetAndAReset) {
  launcher_binds_load_nes_light_gun(m_.get(), path_.c_str());
  launcher_binds_refresh_camera(m_.get());
  expect_camera_labels(kDefaultCameraLabels);

  // Slot 3 is look_right and code 4 is SDL's scancode for A. The set updates the label as well as
  // the file, with no refresh call in between.
  launcher_binds_set_camera(m_.get(), 3, 4);
  // Code 0 clears slot 11: the label becomes "(unbound)" and the file stores None.
  launcher_binds_set_camera(m_.get(), 11, 0);
  const char* changed[RUI_NES_CAMERA_BINDS] = {"Keypad 8", "Keypad 2", "Keypad 4", "A",        "Keypad 7", "Keypad 9",
                                               "Keypad +", "Keypad -", "Keypad 1", "Keypad 3", "Keypad 5", "(unbound)"};
  expect_camera_labels(changed);
  EXPECT_NE(text().find("look_right = A\n"), std::string::npos);
  EXPECT_NE(text().find("toggle = None\n"), std::string::npos);
  // Slots outside 0..11 change nothing.
  launcher_binds_set_camera(m_.get(), 12, 5);
  // With 12 above, this covers both sides of the valid range; a slot taken unchecked would index
  // outside the label array.
  launcher_binds_set_camera(m_.get(), -1, 5);
  expect_camera_labels(changed);

  launcher_binds_reset_camera(m_.get());
  expect_camera_labels(kDefaultCameraLabels);
  EXPECT_NE(text().find("look_right = Keypad 6\n"), std::string::npos);
}

TEST_F(CartFront, ZapperTogglesAreWrittenToTheFileGivenAtLoad) {
  launcher_binds_load_nes_light_gun(m_.get(), path_.c_str());
  // Takes no model, so it relies on the path remembered from the load above. Each call writes both
  // switches.
  launcher_binds_set_zapper(0, 1);
  EXPECT_NE(text().find("mouse = false\n"), std::string::npos);
  EXPECT_NE(text().find("crosshair = true\n"), std::string::npos);
  launcher_binds_set_zapper(1, 0);
  EXPECT_NE(text().find("mouse = true\n"), std::string::npos);
  EXPECT_NE(text().find("crosshair = false\n"), std::string::npos);
  // Starting at -1 makes the checks fail if the read-back leaves either value untouched.
  int mouse = -1, crosshair = -1;
  rui_nes_zapper_get(path_.c_str(), &mouse, &crosshair);
  EXPECT_EQ(mouse, 1);
  EXPECT_EQ(crosshair, 0);
}

TEST_F(CartFront, AnotherProfileOrNoModelChangesNothing) {
  // The cast gives the null entry the same pointer type as the others, which the braced list needs
  // to deduce its element type.
  for (const LauncherSystemProfile* p : {&kSystemProfilePsx, &kSystemProfileGenesis,
                                         static_cast<const LauncherSystemProfile*>(nullptr)}) {
    m_->profile = p;
    m_->zapper_mouse = m_->zapper_crosshair = 7;
    launcher_binds_load_nes_light_gun(m_.get(), path_.c_str());
    launcher_binds_refresh_camera(m_.get());
    launcher_binds_set_camera(m_.get(), 0, 4);
    launcher_binds_reset_camera(m_.get());
    EXPECT_EQ(m_->zapper_mouse, 7);
    EXPECT_STREQ(m_->camera_label[0], "");
    EXPECT_FALSE(std::filesystem::exists(path_));
  }
  // Without a model there is no profile to test, so each operation must return before touching the
  // model or creating the file.
  launcher_binds_load_nes_light_gun(nullptr, path_.c_str());
  launcher_binds_refresh_camera(nullptr);
  launcher_binds_set_camera(nullptr, 0, 4);
  launcher_binds_reset_camera(nullptr);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(CartFront, GenesisPadLabels) {
  // Type 1 is a button chosen by index and type 2 an axis whose sign picks the suffix, with zero
  // counting as "+". Any other type is unbound. Past the named range the two differ: axis 6 still
  // reads "axis-", but button 21 is "(unbound)".
  struct Row {
    int type, index, sign;
    const char* label;
  } rows[] = {
      {2, 1, -1, "lefty-"},  {2, 1, 1, "lefty+"},      {2, 0, 0, "leftx+"},      {2, 5, -1, "righttrigger-"},
      {2, 6, -1, "axis-"},   {2, -1, 1, "axis+"},      {1, 0, 0, "a"},           {1, 11, 0, "dpup"},
      {1, 20, 0, "touchpad"}, {1, 21, 0, "(unbound)"}, {1, -1, 0, "(unbound)"}, {0, 1, 1, "(unbound)"},
      {3, 1, 1, "(unbound)"},
  };
  for (const Row& r : rows) {
    // Prefilled so that a call which writes nothing cannot pass with leftover text.
    char out[32] = "x";
    genesis_pad_label(r.type, r.index, r.sign, out, sizeof out);
    EXPECT_STREQ(out, r.label) << r.type << " " << r.index << " " << r.sign;
  }
  // Four bytes hold three characters and the terminator, so "lefty-" is cut to "lef".
  char small[4];
  genesis_pad_label(2, 1, -1, small, sizeof small);
  EXPECT_STREQ(small, "lef");
  // A null buffer must be tolerated even with a nonzero size; there is nothing to compare, the
  // call just has to return.
  genesis_pad_label(2, 1, -1, nullptr, 8);
}

}  // namespace
