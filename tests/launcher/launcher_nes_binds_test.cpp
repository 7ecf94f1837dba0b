// The NES profile's keybinds.ini: the first write against its golden text,
// reading with SDL2's key names (dummy video driver), the camera keys added
// to files without them, the light-gun switches, changes that set one line
// and keep the rest, refusals outside the ranges, and the old file kept
// whole when a write fails.
#include "launcher/launcher_nes_binds.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_test_support.h"
#include "support/not_a_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The exact bytes of a first write. Tests that change a line edit a copy of this text with find
// and replace, so the strings they search for must stay unique here or come first. The text ends
// in an empty line, which is why a section appended later follows it directly.
const std::string kGolden =
    "# NES Controller Keybinds\n"
    "# Edit key names to customize. Use SDL key names.\n"
    "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
    "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
    "\n"
    "[player1]\n"
    "a = Z\nb = X\nselect = \\\nstart = Return\nup = Up\ndown = Down\nleft = Left\nright = Right\n"
    "\n"
    "[player2]\n"
    "a = K\nb = L\nselect = Right Shift\nstart = \\\nup = W\ndown = S\nleft = A\nright = D\n"
    "\n"
    "[zapper]\n"
    "# Mouse as the Zapper light gun (default on for Zapper games):\n"
    "# left click = trigger, mouse position = aim.  Set false to disable.\n"
    "mouse = true\n"
    "# Show a crosshair at the aim point (and hide the OS cursor).\n"
    "crosshair = true\n"
    "\n"
    "[camera]\n"
    "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n"
    "look_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\nlook_right = Keypad 6\n"
    "roll_left = Keypad 7\nroll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\n"
    "sprite_smaller = Keypad 1\nsprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n"
    "\n"
    "# Gamepad bindings (SDL game-controller button names).\n"
    "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
    "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
    "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
    "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
    "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
    "\n"
    "[gamepad1]\n"
    "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\nright = dpright\n"
    "deadzone = 16000\nanalog = true\n"
    "\n"
    "[gamepad2]\n"
    "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\nright = dpright\n"
    "deadzone = 16000\nanalog = true\n"
    "\n";

// Button numbers as the get and set calls take them. The order differs from the golden file, which
// lists a, b, select and start before the directions; a newly added player section is written in
// this order instead.
enum { kUp = 0, kDown, kLeft, kRight, kA, kB, kStart, kSelect };
// SDL scancodes in enum order, matching the golden names: 82 is Up, 29 is Z, 40 is Return and 49
// is the backslash.
constexpr s32 kP1[RUI_NES_BUTTONS] = {82, 81, 80, 79, 29, 27, 40, 49};
constexpr s32 kP2[RUI_NES_BUTTONS] = {26, 22, 4, 7, 14, 15, 49, 229};
// Scancodes in the order of kCameraLines, so index 0 is look_up on Keypad 8 (96) and index 11 is
// toggle on Keypad 0 (98).
constexpr s32 kCamera[RUI_NES_CAMERA_BINDS] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
constexpr const char* kCameraLines =
    "look_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\nlook_right = Keypad 6\n"
    "roll_left = Keypad 7\nroll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\n"
    "sprite_smaller = Keypad 1\nsprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n";

class NesBinds : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before SDL_Init, which reads the variable when it picks the video driver.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  void TearDown() override { SDL_Quit(); }
  const char* path() const { return path_.c_str(); }
  void write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }
  std::string text() const { return test_files::read_text(path_); }
  // Checks the values now held without loading anything itself, so it also fits after a write that
  // failed. Players 3 and 4 have no default keys and read 0, the code for unbound.
  void expect_defaults() const {
    for (int b = 0; b < RUI_NES_BUTTONS; ++b) {
      EXPECT_EQ(rui_nes_binds_get(path(), 0, b), kP1[b]) << b;
      EXPECT_EQ(rui_nes_binds_get(path(), 1, b), kP2[b]) << b;
      EXPECT_EQ(rui_nes_binds_get(path(), 2, b), 0) << b;
      EXPECT_EQ(rui_nes_binds_get(path(), 3, b), 0) << b;
    }
    for (int s = 0; s < RUI_NES_CAMERA_BINDS; ++s) EXPECT_EQ(rui_nes_camera_bind_get(path(), s), kCamera[s]) << s;
  }
  // Declared before path_, whose initializer calls it; members are built in the order of
  // declaration.
  test_support::TempDir dir_{"skarvel-nes-binds"};
  std::string path_ = dir_.str("keybinds.ini");
};

TEST_F(NesBinds, FirstWriteIsTheGoldenTextAndALaterLoadLeavesIt) {
  rui_nes_binds_init(path());
  EXPECT_EQ(text(), kGolden);
  expect_defaults();
  int mouse = -1, crosshair = -1;
  rui_nes_zapper_get(path(), &mouse, &crosshair);
  EXPECT_EQ(mouse, 1);
  EXPECT_EQ(crosshair, 1);
  rui_nes_binds_init(path());
  EXPECT_EQ(text(), kGolden);
  expect_defaults();
}

TEST_F(NesBinds, FileWithoutCameraGainsTheDefaultCameraKeysAndKeepsItsLines) {
  const std::string before =
      "# mine\n[player1]\na = Q\n; kept\n\n[gamepad1]\na = b\n";
  write(before);
  rui_nes_binds_init(path());
  // One empty line is put before the new section, since the text did not end in one. The missing
  // [player2] and [zapper] sections are not added.
  EXPECT_EQ(text(), before + "\n[camera]\n" + kCameraLines);
  EXPECT_EQ(rui_nes_binds_get(path(), 0, kA), 20);
  EXPECT_EQ(rui_nes_binds_get(path(), 0, kB), 27);
  for (int s = 0; s < RUI_NES_CAMERA_BINDS; ++s) EXPECT_EQ(rui_nes_camera_bind_get(path(), s), kCamera[s]);
  // The camera keys a file has are read, and only the missing ones are added.
  write("[camera]\nlook_up = U\nTOGGLE = None\n");
  rui_nes_binds_init(path());
  // 24 is U. None gives 0 and still counts as a key that is present, so the default Keypad 0 does
  // not come back.
  EXPECT_EQ(rui_nes_camera_bind_get(path(), 0), 24);
  EXPECT_EQ(rui_nes_camera_bind_get(path(), 11), 0);
  EXPECT_EQ(rui_nes_camera_bind_get(path(), 1), kCamera[1]);
  const std::string after = text();
  // The header and its line end take 9 characters, so position 9 shows that the line still
  // directly follows its header.
  EXPECT_EQ(after.find("look_up = U\n"), 9u);
  EXPECT_NE(after.find("TOGGLE = None\n"), std::string::npos);
  // The search is case-sensitive: a lower-case line would mean that TOGGLE had been taken for
  // missing and added a second time.
  EXPECT_EQ(after.find("toggle ="), std::string::npos);
  EXPECT_NE(after.find("look_down = Keypad 2\n"), std::string::npos);
}

// The whole value is compared without regard to case, so "yes please" is off although it begins
// with yes, and 2 is off although it is not zero. A present but empty value also turns the switch
// off instead of leaving the default on.
TEST_F(NesBinds, ZapperSwitchesReadOnOnlyForTrueOneAndYes) {
  struct Row {
    const char* value;
    int on;
  } rows[] = {{"true", 1}, {"TRUE", 1}, {"1", 1}, {"Yes", 1}, {"yes", 1}, {"on", 0}, {"false", 0},
              {"0", 0},    {"", 0},     {"yes please", 0}, {"2", 0}};
  for (const Row& r : rows) {
    write(std::string("[zapper]\nmouse = ") + r.value + "\ncrosshair = " + r.value + "\n");
    rui_nes_binds_init(path());
    int mouse = -1, crosshair = -1;
    rui_nes_zapper_get(path(), &mouse, &crosshair);
    EXPECT_EQ(mouse, r.on) << r.value;
    EXPECT_EQ(crosshair, r.on) << r.value;
  }
  // Null outputs are skipped.
  rui_nes_zapper_get(path(), nullptr, nullptr);
}

TEST_F(NesBinds, SectionsAndKeysOutsideTheListAreIgnored) {
  write("[player5]\na = Q\n[Player1]\nb = Q\n[zappers]\nmouse = false\n[player2]\nturbo = Q\nA = E\n"
        "b Q\n[camera]\nlook = Q\n");
  // Section names are matched in full and with their case: [Player1] and [zappers] open nothing.
  // The line "b Q" has no equals sign and is skipped.
  rui_nes_binds_init(path());
  EXPECT_EQ(rui_nes_binds_get(path(), 0, kB), kP1[kB]);
  EXPECT_EQ(rui_nes_binds_get(path(), 1, kA), 8);  // keys are lower-cased
  EXPECT_EQ(rui_nes_binds_get(path(), 1, kB), kP2[kB]);
  int mouse = -1, crosshair = -1;
  rui_nes_zapper_get(path(), &mouse, &crosshair);
  EXPECT_EQ(mouse, 1);
}

// The comment line is 1 + 254 = 255 characters, so its cut falls right before "[zapper]". The a
// line reaches 4 + 251 = 255 before the Q, which is cut off.
TEST_F(NesBinds, AnOverLongLineIsCutAndItsTailIsNoLineOfItsOwn) {
  // 255 characters are read; what follows on the same line would open the
  // zapper section if it were read as a line.
  write("[player1]\n#" + std::string(254, 'x') + "[zapper]\nmouse = false\na = " + std::string(251, ' ') +
        "Q\n");
  rui_nes_binds_init(path());
  int mouse = -1, crosshair = -1;
  rui_nes_zapper_get(path(), &mouse, &crosshair);
  // Still on: with the section header dropped, "mouse = false" belongs to [player1], which has no
  // such key.
  EXPECT_EQ(mouse, 1);
  // "a = " and 251 blanks are the 255 characters read: the value is empty.
  EXPECT_EQ(rui_nes_binds_get(path(), 0, kA), 0);
}

TEST_F(NesBinds, KeyNamesReadAsSdlNamesThenAliases) {
  struct Row {
    const char* name;
    s32 code;
  } rows[] = {{"Z", 29},          {"left shift", 225}, {"Keypad +", 87}, {"enter", 40},   {"RETURN", 40},
              {"tab", 43},        {"space", 44},       {"lshift", 225},  {"rshift", 229}, {"lctrl", 224},
              {"rctrl", 228},     {"backslash", 49},   {"escape", 41},   {"Esc", 41},     {"backspace", 42},
              {"\\", 49},         {"", 0},             {"None", 0},      {"nonsense", 0}};
  // 0 stands for the empty name, None and an unknown name alike, so a caller cannot tell a
  // misspelled key from one that is unbound on purpose.
  for (const Row& r : rows) EXPECT_EQ(nes_kb_name_to_scancode(r.name), r.code) << r.name;
  EXPECT_EQ(nes_kb_name_to_scancode(nullptr), 0);
}

TEST_F(NesBinds, AChangeReplacesItsOwnLineAndKeepsEveryOther) {
  rui_nes_binds_init(path());
  rui_nes_binds_set(path(), 0, kStart, 44);
  // The expected text is carried from step to step, so each comparison also proves that the
  // earlier changes are still in the file.
  std::string expected = kGolden;
  expected.replace(expected.find("start = Return"), 14, "start = Space");
  EXPECT_EQ(text(), expected);
  EXPECT_EQ(rui_nes_binds_get(path(), 0, kStart), 44);

  rui_nes_camera_bind_set(path(), 11, 0);
  expected.replace(expected.find("toggle = Keypad 0"), 17, "toggle = None");
  EXPECT_EQ(text(), expected);

  // A nonzero value such as 7 counts as on: the file keeps crosshair = true, and the switch reads
  // back as 1.
  rui_nes_zapper_set(path(), 0, 7);
  expected.replace(expected.find("mouse = true"), 12, "mouse = false");
  EXPECT_EQ(text(), expected);
  int mouse = -1, crosshair = -1;
  rui_nes_zapper_get(path(), &mouse, &crosshair);
  EXPECT_EQ(mouse, 0);
  EXPECT_EQ(crosshair, 1);

  // The other eleven camera keys already have their defaults, so one line changes; mouse = false
  // stays.
  rui_nes_camera_bind_reset(path());
  expected.replace(expected.find("toggle = None"), 13, "toggle = Keypad 0");
  EXPECT_EQ(text(), expected);
}

TEST_F(NesBinds, ResettingAPlayerWritesItsEightKeys) {
  rui_nes_binds_init(path());
  // Index 2 is the third player, whose defaults are all unbound. The golden text has no such
  // section, so the reset appends one.
  rui_nes_binds_reset(path(), 2);
  EXPECT_EQ(text(), kGolden + "[player3]\nup = None\ndown = None\nleft = None\nright = None\na = None\nb = None\n"
                              "start = None\nselect = None\n");
  rui_nes_binds_set(path(), 1, kUp, 82);
  rui_nes_binds_reset(path(), 1);
  for (int b = 0; b < RUI_NES_BUTTONS; ++b) EXPECT_EQ(rui_nes_binds_get(path(), 1, b), kP2[b]);
  // An existing section is rewritten in place and keeps its own line order, a first, not the
  // button order of an appended one.
  EXPECT_NE(text().find("[player2]\na = K\nb = L\nselect = Right Shift\nstart = \\\nup = W\n"), std::string::npos);
}

TEST_F(NesBinds, OutOfRangeCallsChangeNothing) {
  rui_nes_binds_init(path());
  rui_nes_binds_set(path(), 3, kSelect, 4);  // the last player and button are accepted
  EXPECT_EQ(rui_nes_binds_get(path(), 3, kSelect), 4);
  rui_nes_camera_bind_set(path(), 11, 5);
  EXPECT_EQ(rui_nes_camera_bind_get(path(), 11), 5);
  const std::string before = text();
  rui_nes_binds_set(path(), 4, 0, 4);
  rui_nes_binds_set(path(), -1, 0, 4);
  rui_nes_binds_set(path(), 0, 8, 4);
  rui_nes_binds_set(path(), 0, -1, 4);
  rui_nes_binds_reset(path(), 4);
  rui_nes_binds_reset(path(), -1);
  rui_nes_camera_bind_set(path(), 12, 4);
  rui_nes_camera_bind_set(path(), -1, 4);
  // Keys the file could not name are refused: negative, beyond the mouse
  // buttons, and a code SDL has no name for.
  rui_nes_binds_set(path(), 0, kA, -1);
  // 517 is the highest code accepted, as the end of the test shows; 518 is the first one past it.
  rui_nes_binds_set(path(), 0, kA, 518);
  rui_nes_binds_set(path(), 0, kA, 0x7FFFFFFF);
  rui_nes_binds_set(path(), 0, kA, 500);
  rui_nes_camera_bind_set(path(), 0, 518);
  EXPECT_EQ(text(), before);
  EXPECT_EQ(rui_nes_binds_get(path(), 0, kA), kP1[kA]);
  EXPECT_EQ(rui_nes_camera_bind_get(path(), 0), kCamera[0]);
  EXPECT_EQ(rui_nes_binds_get(path(), 4, 0), 0);
  EXPECT_EQ(rui_nes_binds_get(path(), 0, 8), 0);
  EXPECT_EQ(rui_nes_camera_bind_get(path(), 12), 0);
  EXPECT_EQ(rui_nes_camera_bind_get(path(), -1), 0);
  // A mouse button has a name and binds.
  rui_nes_binds_set(path(), 0, kA, 517);
  EXPECT_NE(text().find("a = Mouse5\n"), std::string::npos);
  rui_nes_binds_init(path());
  EXPECT_EQ(rui_nes_binds_get(path(), 0, kA), 517);
}

TEST_F(NesBinds, AFailedWriteLeavesTheOldFileWholeAndTheChangeInMemory) {
  rui_nes_binds_init(path());
  {
    config_test::FileSizeLimit limit(64);
    rui_nes_binds_set(path(), 0, kA, 20);
    rui_nes_zapper_set(path(), 0, 0);
  }
  EXPECT_EQ(text(), kGolden);
  EXPECT_EQ(rui_nes_binds_get(path(), 0, kA), 20);
  int mouse = -1, crosshair = -1;
  rui_nes_zapper_get(path(), &mouse, &crosshair);
  EXPECT_EQ(mouse, 0);
  // One file means that no half-written helper file was left beside the old one.
  EXPECT_EQ(config_test::count_files(dir_.path()), 1u);
  // A first write that fails leaves no file, not a cut-off one.
  fs::remove(path_);
  {
    config_test::FileSizeLimit limit(64);
    // With no file to read, this load puts the default keys back over the Q set above, even though
    // its own write fails.
    rui_nes_binds_init(path());
  }
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(config_test::count_files(dir_.path()), 0u);
  expect_defaults();
}

TEST_F(NesBinds, APathThatIsNoFileKeepsTheDefaultsAndIsNeverWritten) {
  for (const auto& c : test_support::not_a_file_cases()) {
    // The third letter of the kind picks the name. Each case needs a name of its own in the shared
    // folder, so two kinds without a p there would collide.
    const std::string p = dir_.str(std::string("odd-") + (c.kind[2] == 'p' ? "pipe" : "folder"));
    ASSERT_TRUE(c.make(p)) << c.kind;
    path_ = p;
    rui_nes_binds_init(path());
    expect_defaults();
    rui_nes_binds_set(path(), 0, kA, 20);
    rui_nes_zapper_set(path(), 0, 0);
    rui_nes_camera_bind_reset(path());
    EXPECT_TRUE(c.unchanged(p)) << c.kind;
    EXPECT_EQ(rui_nes_binds_get(path(), 0, kA), 20) << c.kind;
  }
}

TEST_F(NesBinds, ANullPathUsesKeybindsIniInTheWorkingFolder) {
  const fs::path old = fs::current_path();
  fs::current_path(dir_.path());
  rui_nes_binds_init(nullptr);
  // An empty path means the same file as a null one: the change lands in the text that the line
  // before wrote.
  rui_nes_binds_set("", 0, kA, 20);
  fs::current_path(old);
  std::string expected = kGolden;
  expected.replace(expected.find("a = Z"), 5, "a = Q");
  EXPECT_EQ(text(), expected);
}

}  // namespace
