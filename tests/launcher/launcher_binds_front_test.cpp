// The binding front on the PlayStation profile with SDL2 virtual game
// controllers listed by the launcher's gamepad poll: which pad each gamepad
// player takes, what it is called, when input.ini is rewritten, the profiles
// handed to the game on Play (read back by the runtime's own readers), pad
// deletion, the guards, and the dispatch of key bindings to every other
// profile's store.
#include "launcher/launcher_binds_front.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frontend/input/keybinds.h"
#include "frontend/input/pad_config.h"
#include "launcher/binds_fixture.h"
#include "launcher/launcher_gamepads.h"
#include "launcher/launcher_hotkeys.h"
#include "launcher/launcher_generic_binds.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_pad_binds.h"
#include "launcher/launcher_psx_binds.h"
#include "support/permission_bits.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/virtual_controller.h"

namespace {

using namespace TrelvanV4;
using launcher_test::put;
using launcher_test::slurp;

// Positions in the launcher's button list. The same value is passed to the binding calls and
// indexes key_label, key2_label and pad_label. The runtime's reader is not assumed to number its
// buttons this way, so the Play test below finds its index by name.
constexpr int kCross = 6;
constexpr int kTriangle = 4;
// The three UTF-8 bytes of the ellipsis character. It stays a literal of its own because a hex
// escape takes in the hex digits that follow it: joined to "01000000" in one literal, the last
// escape would run on.
constexpr const char* kEllipsis = "\xE2\x80\xA6";

// Each test gets a folder of its own, a PlayStation model and a live SDL with virtual pads. A test
// usually calls load(), attaches pads, sets settings.source and runs frame(), then compares the
// model with what the stores hold. Player numbers passed to the front count from 1, while the
// model's arrays count from 0.
class BindsFront : public launcher_test::BindsFolder {
 protected:
  void SetUp() override {
    BindsFolder::SetUp();
    // No window exists here to hold the focus, and SDL drops joystick input for a program in the
    // background unless this hint is set.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    use_keybinds("keybinds.ini");
    // All the player slots are in play. The multitap matters as much as the count: without it the
    // sync gives pads to the first two players and no further.
    m_->players = kLauncherPlayers;
    m_->settings.multitap = 1;
  }
  // The order matters: the launcher lets go of its pads first, then the test's joystick handles go
  // while SDL still runs, and the folder goes last, once nothing uses its files.
  void TearDown() override {
    launcher_input_shutdown();
    test_support::release_virtual_pads(joys_);
    SDL_Quit();
    BindsFolder::TearDown();
  }
  // Hands over pointers into the fixture's own strings. The front keeps them rather than copying
  // the text, so temporaries would dangle on the next save.
  void load() { launcher_binds_load(m_.get(), config_.c_str(), keybinds_.c_str()); }
  std::string pad_ini() const { return dir_.str("input.ini"); }

  // A virtual controller whose GUID follows `device` and whose system name
  // is `name` (the mapping's name, which may change while the GUID stays).
  SDL_JoystickID attach(const char* device, const char* name, u16 product) {
    SDL_VirtualJoystickDesc d = test_support::virtual_controller_desc();
    // The device name, vendor and product decide the GUID. Attaching again with the same three
    // values gives the same GUID, which is how the reconnection test brings a known pad back under
    // another system name.
    d.name = device;
    d.vendor_id = 0x1234;
    d.product_id = product;
    // This is a device index, which shifts as pads come and go. Callers get the instance ID
    // instead, which stays with the pad while it is attached.
    const int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    // The mapping has to be there before the next poll, since it is what makes SDL treat the
    // joystick as a game controller and what gives it its name.
    name_pad(guid_at(index).c_str(), name);
    SDL_Joystick* j = SDL_JoystickOpen(index);
    EXPECT_NE(j, nullptr) << SDL_GetError();
    // The open handle is kept here until detach() or TearDown closes it.
    joys_.push_back(j);
    return SDL_JoystickInstanceID(j);
  }
  static std::string guid_at(int index) {
    // A GUID prints as 32 hex digits, so 33 bytes with the terminator are enough.
    char guid[40];
    SDL_GUIDToString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    return guid;
  }
  // Builds one SDL mapping line: GUID, name, then each button bound to the raw button of the same
  // number, as in "...,a:b0,b:b1,". Axes get no entry. Calling it again for a known GUID replaces
  // the mapping, and that is how a test renames a pad that is still connected.
  static void name_pad(const char* guid, const char* name) {
    std::string mapping = std::string(guid) + "," + name;
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
      mapping += std::string(",") + SDL_GameControllerGetStringForButton(SDL_GameControllerButton(b)) + ":b" +
                 std::to_string(b);
    mapping += ",";
    // SDL answers 1 for a new mapping, 0 for an updated one and -1 for an error, so a rename
    // passes too.
    EXPECT_GE(SDL_GameControllerAddMapping(mapping.c_str()), 0) << SDL_GetError();
  }
  // Unplugs one pad: closes the test's handle, then finds the device by instance ID, because SDL
  // detaches by device index.
  void detach(SDL_JoystickID id) {
    for (SDL_Joystick*& j : joys_) {
      if (!j || SDL_JoystickInstanceID(j) != id) continue;
      SDL_JoystickClose(j);
      // The slot stays in the list as null, and the test at the top of the loop skips it, so a
      // handle is not closed twice.
      j = nullptr;
    }
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
  }
  // One launcher frame: the poll, then the sync.
  void frame() {
    // The poll's messages are caught and dropped to keep them out of the test output.
    testing::internal::CaptureStderr();
    count_ = launcher_input_poll(pads_, kLauncherOpenPads, 0);
    testing::internal::GetCapturedStderr();
    launcher_binds_sync_psx_pad_sources(m_.get(), pads_, count_);
  }
  std::string guid(int player) const { return launcher_binds_guid(m_.get(), player); }
  // Asks the pad store about input.ini, not the model, so a test can tell a name that is merely
  // displayed from one that was saved.
  std::string stored_name(const std::string& g) const {
    char out[64];
    rui_psx_pad_binds_name(pad_ini().c_str(), g.c_str(), out, sizeof out);
    return out;
  }
  // The file's inode, kept alive through a hard link so a later rewrite
  // cannot be given the same number.
  ino_t watch_ini() {
    // A rewrite puts a new file in place of the old one, so a changed inode shows that one
    // happened even when the text came out the same.
    struct stat st {};
    EXPECT_EQ(stat(pad_ini().c_str(), &st), 0);
    // The counter gives each link a fresh name, since link() fails when the target exists and some
    // tests watch more than once.
    const std::string keep = dir_.str("kept-" + std::to_string(kept_++));
    EXPECT_EQ(link(pad_ini().c_str(), keep.c_str()), 0);
    return st.st_ino;
  }
  // Gives 0 when the file is missing, because the struct starts zeroed and the result of stat() is
  // not checked.
  ino_t ini_inode() const {
    struct stat st {};
    stat(pad_ini().c_str(), &st);
    return st.st_ino;
  }

  // SDL's game-controller layer runs without a display.
  test_support::ScopedEnv driver_{"SDL_VIDEODRIVER", "dummy"};
  // Member initialisers run before SetUp, so the video driver variable above is already set when
  // SDL starts.
  std::unique_ptr<LauncherModel> m_ = launcher_test::bare_model(&kSystemProfilePsx);
  std::vector<SDL_Joystick*> joys_;
  LauncherGamepadInfo pads_[kLauncherOpenPads] = {};
  int count_ = 0;
  int kept_ = 0;
};

// Two gamepad players with a single pad connected end up on the same GUID. Their profiles are then
// saved in player order under one key, so player 2's values overwrite player 1's.
TEST_F(BindsFront, TwoPlayersShareOnePadAndPlaySavesItsProfile) {
  load();
  const SDL_JoystickID id = attach("Arcade Stick", "Arcade Stick", 0x101);
  // Source 2 is a gamepad and source 1 the keyboard, here and in the tests below.
  m_->settings.source[0] = m_->settings.source[1] = 2;
  m_->settings.deadzone[0] = 20;
  // Out of range on purpose: the stored value is held to 100, so 130 comes back as 100 while
  // player 1's 20 is overwritten.
  m_->settings.deadzone[1] = 130;
  frame();
  ASSERT_EQ(count_, 1);
  const std::string g = pads_[0].guid;
  EXPECT_EQ(guid(1), g);
  EXPECT_EQ(guid(2), g);  // no free pad: the claim is shared
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(m_->pad_instance_id[p], id) << p;
    EXPECT_STREQ(m_->pad_name[p], "Arcade Stick") << p;
  }
  EXPECT_EQ(launcher_binds_psx_known_count(), 0);  // nothing remembered until a name changes or Play

  launcher_binds_prepare_psx_launch(m_.get(), pads_, count_);
  EXPECT_EQ(launcher_binds_psx_known_count(), 1);
  EXPECT_EQ(stored_name(g), "Arcade Stick");
  // Both players' profiles went to the one GUID; the later one's deadzone stands.
  EXPECT_EQ(rui_psx_pad_binds_deadzone(pad_ini().c_str(), g.c_str()), 100);
  const std::string text = slurp(pad_ini());
  // The exact text of the file is checked, down to the two spaces after "deadzone", so a change in
  // how the store aligns its keys shows up here.
  EXPECT_NE(text.find("[gamepads]\n" + g + " = Arcade Stick\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[mapping." + g + "]\ndeadzone  = 100\n"), std::string::npos) << text;
}

TEST_F(BindsFront, NoPadConnectedGivesRememberedPadsInSlotOrder) {
  // Two pads are remembered but just the first has a name. The file must be in place before load()
  // for the store to know them.
  put(pad_ini(),
      "[gamepads]\n0300000011110000aaaa000001000000 = Left Pad\n"
      "[mapping.0300000011110000aaaa000001000000]\n"
      "[mapping.0300000022220000bbbb000001000000]\n");
  load();
  for (int p = 0; p < 3; ++p) m_->settings.source[p] = 2;
  // A null list with a count of 0 stands for no pad connected. The sync is called directly, as
  // there is nothing to poll.
  launcher_binds_sync_psx_pad_sources(m_.get(), nullptr, 0);
  EXPECT_EQ(guid(1), "0300000011110000aaaa000001000000");
  EXPECT_STREQ(m_->pad_name[0], "Left Pad");
  EXPECT_EQ(guid(2), "0300000022220000bbbb000001000000");
  // The second pad has a mapping section but no name, so it is called after the last eight digits
  // of its GUID: ...bbbb000001000000 gives 01000000.
  EXPECT_EQ(std::string(m_->pad_name[1]), std::string("Controller ") + kEllipsis + "01000000");
  // A remembered pad that is not connected still fills the name and GUID, while its instance ID is
  // 0.
  EXPECT_EQ(m_->pad_instance_id[0], 0);
  EXPECT_EQ(m_->pad_instance_id[1], 0);
  // Every remembered pad is taken: the third player waits without one.
  EXPECT_EQ(guid(3), "");
  // The player stays a gamepad player and is not switched to the keyboard for want of a pad.
  EXPECT_EQ(m_->settings.source[2], 2);
  // Without the multitap only two players are shown, and only they are given pads.
  auto two = launcher_test::bare_model(&kSystemProfilePsx);
  // The count is raised but the multitap is left as the bare model has it, so the limit of two
  // comes from the multitap and not from the number of players.
  two->players = kLauncherPlayers;
  for (int p = 0; p < 3; ++p) two->settings.source[p] = 2;
  launcher_binds_sync_psx_pad_sources(two.get(), nullptr, 0);
  EXPECT_EQ(launcher_binds_guid(two.get(), 2), "0300000022220000bbbb000001000000");
  EXPECT_EQ(launcher_binds_guid(two.get(), 3), "");
}

// The system name "Gamepad" tells one pad from another no better than none, so the front replaces
// it with a name made from the GUID. Play stores that same made-up name.
TEST_F(BindsFront, PadTheSystemCallsGamepadIsNamedByItsGuid) {
  load();
  attach("Generic", "Gamepad", 0x102);
  m_->settings.source[0] = 2;
  frame();
  const std::string g = guid(1);
  // Stops the test here if the GUID is short, because substr(24) throws on a string of fewer than
  // 24 characters.
  ASSERT_EQ(g.size(), 32u);
  const std::string want = std::string("Controller ") + kEllipsis + g.substr(24);
  EXPECT_EQ(std::string(m_->pad_name[0]), want);
  launcher_binds_prepare_psx_launch(m_.get(), pads_, count_);
  EXPECT_EQ(stored_name(g), want);
  EXPECT_EQ(std::string(m_->pad_name[0]), want);
  // Short GUIDs are shown whole.
  char name[64];
  // The limit is eight characters: seven are shown as they are, while eight already get the
  // ellipsis although nothing is cut off.
  launcher_binds_fallback_pad_name("abc1234", name, sizeof name);
  EXPECT_STREQ(name, "Controller abc1234");
  launcher_binds_fallback_pad_name("abc12345", name, sizeof name);
  EXPECT_EQ(std::string(name), std::string("Controller ") + kEllipsis + "abc12345");
}

// Follows one pad through a system rename, a name given by the player, an unplugging and a return.
// Inodes show which frames wrote input.ini: a frame that finds the stored name up to date must not
// write, or the launcher would rewrite the file on each frame.
TEST_F(BindsFront, NamesFollowTheSystemUnlessThePlayerGaveOne) {
  load();
  const SDL_JoystickID first = attach("Pad", "Pad One", 0x103);
  m_->settings.source[0] = 2;
  frame();
  const std::string g = guid(1);
  EXPECT_STREQ(m_->pad_name[0], "Pad One");
  // The first frame that sees a name records it; the frames after change nothing.
  ASSERT_TRUE(launcher_binds_save_psx_gamepad(m_.get(), 1));
  ino_t seen = watch_ini();
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(ini_inode(), seen);

  // Same GUID, new mapping name: the pad stays connected and the next frame picks up the change
  // and saves it.
  name_pad(g.c_str(), "Pad Two");
  frame();
  EXPECT_STREQ(m_->pad_name[0], "Pad Two");
  EXPECT_EQ(stored_name(g), "Pad Two");
  EXPECT_NE(ini_inode(), seen);
  seen = watch_ini();
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(ini_inode(), seen);

  // A name the player gives survives a reconnection under another system name.
  launcher_binds_rename_psx_gamepad(m_.get(), 1, "Couch Pad");
  EXPECT_EQ(launcher_binds_psx_name_is_custom(g.c_str()), 1);
  detach(first);
  frame();
  // With the pad gone the player keeps its GUID's name and loses the instance ID.
  EXPECT_EQ(m_->pad_instance_id[0], 0);
  EXPECT_STREQ(m_->pad_name[0], "Couch Pad");
  const SDL_JoystickID again = attach("Pad", "Pad Three", 0x103);
  // Taken after the pad is back but before the frame, so it is this frame's restraint that is
  // tested.
  seen = watch_ini();
  frame();
  // Without an equal GUID the checks below would be about another pad.
  ASSERT_EQ(pads_[0].guid, g);
  EXPECT_EQ(m_->pad_instance_id[0], again);
  EXPECT_STREQ(m_->pad_name[0], "Couch Pad");
  EXPECT_EQ(ini_inode(), seen);
  launcher_binds_prepare_psx_launch(m_.get(), pads_, count_);
  EXPECT_EQ(stored_name(g), "Couch Pad");
  // An empty or null GUID counts as not custom.
  EXPECT_EQ(launcher_binds_psx_name_is_custom(""), 0);
  EXPECT_EQ(launcher_binds_psx_name_is_custom(nullptr), 0);
}

// Pads are handed out in poll order to gamepad players in player order. Play runs the assignment
// once more, so a player who changed source after the last frame still gets a pad.
TEST_F(BindsFront, TwoPadsGoToTwoPlayersAndPlayFillsTheRest) {
  load();
  const SDL_JoystickID a = attach("Pad A", "Pad A", 0x104);
  const SDL_JoystickID b = attach("Pad B", "Pad B", 0x105);
  m_->settings.source[0] = m_->settings.source[1] = 2;
  frame();
  ASSERT_EQ(count_, 2);
  EXPECT_EQ(guid(1), pads_[0].guid);
  EXPECT_EQ(guid(2), pads_[1].guid);
  EXPECT_EQ(m_->pad_instance_id[0], a);
  EXPECT_EQ(m_->pad_instance_id[1], b);
  // A player turned to gamepad only at Play takes the first pad no earlier
  // player uses; both are taken here, so the first pad.
  m_->settings.source[6] = 2;
  launcher_binds_prepare_psx_launch(m_.get(), pads_, count_);
  EXPECT_EQ(guid(7), pads_[0].guid);
  // Player 7 shares the first pad's GUID, so three players leave two remembered pads.
  EXPECT_EQ(launcher_binds_psx_known_count(), 2);
}

// Deletion works on the GUID, not on the player. Players 2, 3 and 5 share one pad, so deleting it
// through player 2 releases all three, while player 4 on another pad keeps his.
TEST_F(BindsFront, DeletingAPadSendsEveryPlayerOnItToTheKeyboard) {
  load();
  const char* shared = "030000003333000033330000010000aa";
  const char* other = "030000004444000044440000010000bb";
  for (int p : {2, 3, 5}) launcher_test::set_pad_player(m_.get(), p, shared, "Shared");
  launcher_test::set_pad_player(m_.get(), 4, other, "Other");
  // One save per GUID is enough to make both pads known, as the count of 2 confirms.
  ASSERT_TRUE(launcher_binds_save_psx_gamepad(m_.get(), 2));
  ASSERT_TRUE(launcher_binds_save_psx_gamepad(m_.get(), 4));
  ASSERT_EQ(launcher_binds_psx_known_count(), 2);
  launcher_binds_delete_psx_gamepad(m_.get(), 2);
  for (int p : {2, 3, 5}) {
    EXPECT_EQ(m_->settings.source[p - 1], 1) << p;
    EXPECT_EQ(guid(p), "") << p;
    EXPECT_STREQ(m_->pad_name[p - 1], "") << p;
    // Keyboard labels again: the default mapping for a pad, the keys for keys.
    EXPECT_STREQ(m_->pad_label[p - 1][kCross], "a") << p;
  }
  EXPECT_EQ(guid(4), other);
  EXPECT_EQ(m_->settings.source[3], 2);
  EXPECT_EQ(launcher_binds_psx_known_count(), 1);
  // Neither the name entry nor the mapping section may be left, so the GUID must not occur in the
  // file at all.
  EXPECT_EQ(slurp(pad_ini()).find(shared), std::string::npos);
}

// This call takes an index from 0, unlike its neighbours, which take a player number from 1. Out
// of range values are clamped rather than refused: 9 becomes 7, which is player 8, and -4 becomes
// 0, which is player 1.
TEST_F(BindsFront, ApplyTakesAPlayerIndexClampedToTheLastPlayer) {
  put(pad_ini(),
      "[gamepads]\n0300000055550000555500000100eeee = Eighth\n"
      "[mapping.0300000055550000555500000100eeee]\ndeadzone = 42\nname_custom = 1\ncross = x\n");
  load();
  launcher_test::set_pad_player(m_.get(), 8, "0300000055550000555500000100eeee", "Gamepad");
  // Differs from the stored 42, so the check below proves the profile was applied.
  m_->settings.deadzone[7] = 5;
  launcher_binds_apply_psx_pad_profile(m_.get(), 9);
  EXPECT_STREQ(m_->pad_name[7], "Eighth");
  EXPECT_EQ(m_->settings.deadzone[7], 42);
  EXPECT_STREQ(m_->pad_label[7][kCross], "x");
  // A pad without a stored profile gets the layout's deadzone.
  launcher_test::set_pad_player(m_.get(), 1, "0300000066660000666600000100ffff", "Pad");
  launcher_binds_apply_psx_pad_profile(m_.get(), -4);
  EXPECT_EQ(m_->settings.deadzone[0], 10);
  EXPECT_STREQ(m_->pad_name[0], "Pad");
}

// A folder the player cannot write: each choice says in the window that it
// could not be saved and why, and the launcher keeps showing what the files
// hold (the keys, names and dead zone the game will use).
TEST_F(BindsFront, ChoicesThatCannotBeWrittenAreToldAndNotShownAsKept) {
  load();
  attach("Pad", "Pad One", 0x103);
  m_->settings.source[0] = 2;
  frame();
  ASSERT_TRUE(launcher_binds_save_psx_gamepad(m_.get(), 1));
  ASSERT_STREQ(m_->file_notice, "");
  const std::string g = guid(1);
  const int deadzone = m_->settings.deadzone[0];
  LauncherModel& m = *m_;
  // `file` is the path the notice must name, `act` makes the change and `unchanged` checks what
  // the window shows afterwards.
  struct Row {
    const char* name;
    std::string file;
    std::function<void()> act;
    std::function<void()> unchanged;
  };
  const Row rows[] = {
      {"key", keybinds_, [&] { launcher_binds_set_button_slot(&m, 2, kTriangle, 0, SDL_SCANCODE_Q); },
       [&] { EXPECT_STREQ(m.key_label[1][kTriangle], "A"); }},
      {"keys reset", keybinds_, [&] { launcher_binds_reset_player(&m, 2); },
       [&] { EXPECT_STREQ(m.key_label[1][kTriangle], "A"); }},
      {"pad button", pad_ini(),
       [&] { launcher_binds_set_pad_button(&m, 1, kCross, 1, SDL_CONTROLLER_BUTTON_Y, 0); },
       [&] { EXPECT_STREQ(m.pad_label[0][kCross], "a"); }},
      {"rename", pad_ini(), [&] { launcher_binds_rename_psx_gamepad(&m, 1, "Couch Pad"); },
       [&] {
         EXPECT_STREQ(m.pad_name[0], "Pad One");
         EXPECT_EQ(launcher_binds_psx_name_is_custom(g.c_str()), 0);
       }},
      {"dead zone", pad_ini(),
       [&] {
         // The model is changed before the save, as a slider would do it. The failed save has to
         // put the stored value back.
         m.settings.deadzone[0] = deadzone + 7;
         EXPECT_FALSE(launcher_binds_save_psx_gamepad(&m, 1));
       },
       [&] { EXPECT_EQ(m.settings.deadzone[0], deadzone); }},
      {"keyboard profile", keybinds_, [&] { EXPECT_FALSE(launcher_binds_save_psx_keyboard(&m, 2)); },
       [&] { EXPECT_STREQ(m.key_label[1][kTriangle], "A"); }},
      {"delete", pad_ini(), [&] { launcher_binds_delete_psx_gamepad(&m, 1); },
       [&] {
         EXPECT_EQ(guid(1), g);
         EXPECT_EQ(stored_name(g), "Pad One");
       }},
      {"hotkey", config_, [&] { EXPECT_FALSE(launcher_binds_set_hotkey(&m, 0, SDLK_F9, 0)); },
       [&] { EXPECT_STRNE(m.hotkey_label[0], "F9"); }},
  };
  // The files themselves keep their modes. Saving fails because replacing a file means creating a
  // new one in the folder, which the folder now forbids.
  ASSERT_EQ(chmod(dir_.str().c_str(), 0555), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Emptied for each row, so a notice left by the row before cannot pass for this one's.
    m.file_notice[0] = '\0';
    {
      // Root is not held back by permission bits, so the action runs only once the guard reports
      // them in force. The scope covers the action alone.
      test_support::PermissionBitsEnforced bits;
      ASSERT_TRUE(bits.active());
      r.act();
    }
    EXPECT_EQ(std::string(m.file_notice), "Your change could not be saved: " + r.file + ": Permission denied");
    r.unchanged();
  }
  // The folder must be writable again before it can be emptied and removed.
  ASSERT_EQ(chmod(dir_.str().c_str(), 0755), 0);
}

// One key serves one slot of a button at a time: binding X as the second key takes it out of the
// first, and binding it as the primary moves it back.
TEST_F(BindsFront, KeyLabelsFollowBothSlots) {
  load();
  EXPECT_STREQ(m_->key_label[0][kCross], "X");
  EXPECT_STREQ(m_->key2_label[0][kCross], "(unbound)");
  // The second key equal to the primary moves it: the primary is unbound.
  launcher_binds_set_button_slot(m_.get(), 1, kCross, 1, SDL_SCANCODE_X);
  EXPECT_STREQ(m_->key_label[0][kCross], "(unbound)");
  EXPECT_STREQ(m_->key2_label[0][kCross], "X");
  launcher_binds_set_button(m_.get(), 1, kCross, SDL_SCANCODE_X);
  EXPECT_STREQ(m_->key_label[0][kCross], "X");
  EXPECT_STREQ(m_->key2_label[0][kCross], "(unbound)");
  // Players past the keyboard table show no keys.
  EXPECT_STREQ(m_->key_label[5][kCross], "(unbound)");
  // Index 4 is player 5, the last with keys here; index 5 is player 6, who has none.
  EXPECT_STREQ(m_->key_label[4][kCross], "X");
  // Reset of a keyboard player restores its keys.
  launcher_binds_set_button(m_.get(), 2, kTriangle, SDL_SCANCODE_Q);
  EXPECT_STREQ(m_->key_label[1][kTriangle], "Q");
  launcher_binds_reset_player(m_.get(), 2);
  EXPECT_STREQ(m_->key_label[1][kTriangle], "A");
}

// Goes the whole way: choices made in the launcher are saved by Play, then read back with the
// runtime's own readers from the same folder.
TEST_F(BindsFront, PlayHandsTheRuntimeEveryPadAndKey) {
  load();
  attach("Left", "Left Pad", 0x106);
  attach("Right", "Right Pad", 0x107);
  m_->settings.source[0] = m_->settings.source[1] = 2;
  m_->settings.source[2] = 1;
  m_->settings.deadzone[0] = 25;
  m_->settings.deadzone[1] = 35;
  frame();
  // The fourth argument is the kind of source and the last its direction. Kind 1 is a button and
  // comes back as kPadSourceButton; kind 2 is an axis, and with direction -1 it comes back as
  // kPadSourceAxisNegative.
  launcher_binds_set_pad_button(m_.get(), 1, kCross, 1, SDL_CONTROLLER_BUTTON_Y, 0);
  launcher_binds_set_pad_button(m_.get(), 2, kTriangle, 2, SDL_CONTROLLER_AXIS_RIGHTY, -1);
  launcher_binds_set_button(m_.get(), 3, kTriangle, SDL_SCANCODE_Q);
  launcher_binds_prepare_psx_launch(m_.get(), pads_, count_);

  testing::internal::CaptureStdout();
  load_input_config(dir_.str("skarvel").c_str());
  testing::internal::GetCapturedStdout();
  // Gives the sources the runtime holds for one control of one pad, and an empty list when the
  // GUID or control is unknown. The size is therefore asserted before the first entry is read.
  const auto sources = [](const std::string& g, const char* control) {
    std::vector<PsxButtonSource> out;
    const auto it = g_device_pad_maps.find(g);
    if (it == g_device_pad_maps.end()) return out;
    for (const PsxButtonMap& c : it->second)
      if (std::strcmp(c.name, control) == 0) out = c.sources;
    return out;
  };
  const std::string g1 = guid(1), g2 = guid(2);
  // Exactly one source: the new button took the place of the default instead of being added to it.
  ASSERT_EQ(sources(g1, "cross").size(), 1u);
  EXPECT_EQ(sources(g1, "cross")[0].kind, kPadSourceButton);
  EXPECT_EQ(sources(g1, "cross")[0].index, u32(SDL_CONTROLLER_BUTTON_Y));
  ASSERT_EQ(sources(g2, "triangle").size(), 1u);
  EXPECT_EQ(sources(g2, "triangle")[0].kind, kPadSourceAxisNegative);
  EXPECT_EQ(sources(g2, "triangle")[0].index, u32(SDL_CONTROLLER_AXIS_RIGHTY));
  // The untouched controls keep the launcher's defaults.
  ASSERT_EQ(sources(g2, "cross").size(), 1u);
  EXPECT_EQ(sources(g2, "cross")[0].index, u32(SDL_CONTROLLER_BUTTON_A));
  // Name and deadzone travel in input.ini for the launcher's next run.
  rui_psx_pad_binds_init(pad_ini().c_str());
  EXPECT_EQ(stored_name(g1), "Left Pad");
  EXPECT_EQ(stored_name(g2), "Right Pad");
  EXPECT_EQ(rui_psx_pad_binds_deadzone(pad_ini().c_str(), g1.c_str()), 25);
  EXPECT_EQ(rui_psx_pad_binds_deadzone(pad_ini().c_str(), g2.c_str()), 35);
  // The runtime's keyboard reader sees player 3's key.
  int triangle = -1;
  for (int i = 0; i < psx_keybinds_button_count(); ++i)
    if (std::strcmp(psx_keybinds_button_name(i), "triangle") == 0) triangle = i;
  ASSERT_GE(triangle, 0);
  EXPECT_EQ(psx_keybinds_get_button(3, triangle), u32(SDL_SCANCODE_Q));
  // Player 1 keeps the default key, so the change stayed with player 3.
  EXPECT_EQ(psx_keybinds_get_button(1, triangle), u32(SDL_SCANCODE_A));

  // The runtime's tables back to a fresh folder's defaults.
  test_support::TempDir fresh("launcher-binds-runtime");
  // The runtime's pad maps are global to the process and would otherwise carry this test's
  // bindings into the next one.
  testing::internal::CaptureStdout();
  load_input_config(fresh.str("skarvel").c_str());
  testing::internal::GetCapturedStdout();
}

// Each row calls the front with something it must refuse. The setup gives player 1 a stored pad,
// so a call that slipped through would have something to damage.
TEST_F(BindsFront, GuardsChangeNoFileAndNoLabel) {
  load();
  launcher_test::set_pad_player(m_.get(), 1, "0300000077770000777700000100aaaa", "Pad");
  m_->settings.source[1] = 2;  // a gamepad player without a GUID
  ASSERT_TRUE(launcher_binds_save_psx_gamepad(m_.get(), 1));
  // Brings the labels in line with the stores first, so the rows start from a settled state.
  launcher_binds_refresh(m_.get());
  expect_refused(m_.get(), {
      {"player 0", [](LauncherModel* m) {
         launcher_binds_set_button(m, 0, 0, SDL_SCANCODE_Q);
         launcher_binds_set_button_slot(m, 0, 0, 1, SDL_SCANCODE_Q);
         launcher_binds_set_pad_button(m, 0, 0, 1, 0, 0);
         launcher_binds_reset_player(m, 0);
         EXPECT_FALSE(launcher_binds_save_psx_gamepad(m, 0));
         EXPECT_FALSE(launcher_binds_save_psx_keyboard(m, 0));
         launcher_binds_rename_psx_gamepad(m, 0, "X");
         launcher_binds_delete_psx_gamepad(m, 0);
       }},
      {"player 9", [](LauncherModel* m) {
         launcher_binds_set_button(m, 9, 0, SDL_SCANCODE_Q);
         launcher_binds_set_pad_button(m, 9, 0, 1, 0, 0);
         launcher_binds_reset_player(m, 9);
         EXPECT_FALSE(launcher_binds_save_psx_gamepad(m, 9));
         launcher_binds_rename_psx_gamepad(m, 9, "X");
         launcher_binds_delete_psx_gamepad(m, 9);
       }},
      {"button 24", [](LauncherModel* m) {
         // Valid buttons run from 0 to 23, so 24 is the first past the end; -1 covers the other
         // side.
         launcher_binds_set_button(m, 1, 24, SDL_SCANCODE_Q);
         launcher_binds_set_button_slot(m, 1, 24, 1, SDL_SCANCODE_Q);
         launcher_binds_set_pad_button(m, 1, 24, 1, 0, 0);
         launcher_binds_set_button(m, 1, -1, SDL_SCANCODE_Q);
       }},
      {"no GUID", [](LauncherModel* m) {
         // Player 2 was made a gamepad player without a GUID above, so there is no key to store
         // anything under.
         launcher_binds_set_pad_button(m, 2, kCross, 1, 3, 0);
         EXPECT_FALSE(launcher_binds_save_psx_gamepad(m, 2));
         launcher_binds_rename_psx_gamepad(m, 2, "X");
         launcher_binds_delete_psx_gamepad(m, 2);
         // Index 1 is player 2 again, since this call counts from 0.
         launcher_binds_apply_psx_pad_profile(m, 1);
       }},
      {"empty name", [](LauncherModel* m) { launcher_binds_rename_psx_gamepad(m, 1, ""); }},
      {"another profile", [](LauncherModel* m) {
         // The PlayStation calls must do nothing while another system's profile is set. The row
         // puts the profile back at its end, because the rows share one model.
         m->profile = &kSystemProfileGenesis;
         launcher_binds_set_button_slot(m, 1, 0, 1, SDL_SCANCODE_Q);
         EXPECT_FALSE(launcher_binds_save_psx_gamepad(m, 1));
         EXPECT_FALSE(launcher_binds_save_psx_keyboard(m, 1));
         launcher_binds_rename_psx_gamepad(m, 1, "X");
         launcher_binds_delete_psx_gamepad(m, 1);
         launcher_binds_apply_psx_pad_profile(m, 0);
         launcher_binds_hydrate_psx_pad_names(m);
         launcher_binds_sync_psx_pad_sources(m, nullptr, 0);
         launcher_binds_prepare_psx_launch(m, nullptr, 0);
         m->profile = &kSystemProfilePsx;
       }},
      {"no profile", [](LauncherModel* m) {
         // With no profile there is no store to choose, so the shared calls must return without
         // touching the null pointer.
         m->profile = nullptr;
         launcher_binds_set_button(m, 1, 0, SDL_SCANCODE_Q);
         launcher_binds_set_pad_button(m, 1, 0, 1, 0, 0);
         launcher_binds_reset_player(m, 1);
         m->profile = &kSystemProfilePsx;
       }},
      {"no model", [](LauncherModel*) {
         launcher_binds_set_button(nullptr, 1, 0, SDL_SCANCODE_Q);
         launcher_binds_refresh(nullptr);
         launcher_binds_sync_psx_pad_sources(nullptr, nullptr, 0);
         launcher_binds_prepare_psx_launch(nullptr, nullptr, 0);
       }},
  });
}

// Key bindings of the other profiles reach their own stores and labels.
TEST_F(BindsFront, EveryProfileBindsKeysInItsOwnStore) {
  struct Row {
    const LauncherSystemProfile* profile;
    const char* keybinds;  // the binding file given at load; null: the profile's default
    const char* file;      // the file the binding lands in (in the working folder when relative)
    int player, button, label;
  };
  const Row rows[] = {
      {&kSystemProfileNes, "nes.ini", "nes.ini", 3, 5, 5},
      {&kSystemProfileGenesis, "genesis.ini", "genesis.ini", 2, 11, 11},
      {&kSystemProfileGb, "prefs.ini", "prefs.ini", 1, 7, 7},
      {&kSystemProfileGbc, nullptr, "runtime_prefs.ini", 1, 0, 0},
      {&kSystemProfileSnes, nullptr, "keybinds.ini", 2, 4, 4},
      {&kSystemProfileGba, nullptr, "keybinds.ini", 1, 9, 9},
  };
  for (const Row& r : rows) {
    auto m = launcher_test::bare_model(r.profile);
    // Lives until the end of the row, as the front goes on using the pointer after the load.
    const std::string keybinds = r.keybinds ? dir_.str(r.keybinds) : "";
    testing::internal::CaptureStdout();
    launcher_binds_load(m.get(), config_.c_str(), r.keybinds ? keybinds.c_str() : nullptr);
    // With no file given, the profile's default name is taken relative to the working folder.
    const std::string path = r.keybinds ? keybinds : r.file;
    const std::string before = slurp(path);
    launcher_binds_set_button(m.get(), r.player, r.button, SDL_SCANCODE_F5);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(m->key_label[r.player - 1][r.label], "F5") << r.profile->id;
    EXPECT_NE(slurp(path), before) << r.profile->id;
    testing::internal::CaptureStdout();
    launcher_binds_reset_player(m.get(), r.player);
    testing::internal::GetCapturedStdout();
    EXPECT_STRNE(m->key_label[r.player - 1][r.label], "F5") << r.profile->id;
  }
  // The generic list of the handheld profile: its button 0 is the generic up.
  auto gba = launcher_test::bare_model(&kSystemProfileGba);
  testing::internal::CaptureStdout();
  launcher_binds_load(gba.get(), config_.c_str(), nullptr);
  launcher_binds_set_button(gba.get(), 2, 0, SDL_SCANCODE_F6);
  testing::internal::GetCapturedStdout();
  // The launcher's index and the generic table's differ: button 0 here is entry 8 there.
  EXPECT_EQ(zevidivo_keybinds_get_button(2, 8), SDL_SCANCODE_F6);
  EXPECT_STREQ(gba->key_label[1][0], "F6");
  // A third player has no generic keys.
  testing::internal::CaptureStdout();
  launcher_binds_set_button(gba.get(), 3, 0, SDL_SCANCODE_F7);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(gba->key_label[2][0], "");
  testing::internal::CaptureStdout();
  // The generic table belongs to the process, not to the model, so player 2's keys are put back
  // and saved for later tests.
  zevidivo_keybinds_reset_player(2);
  zevidivo_keybinds_save();
  testing::internal::GetCapturedStdout();
}

TEST_F(BindsFront, NesAndGenesisFrontsFollowTheirHosts) {
  // A host keeping the bindings in its settings: the light-gun flags follow
  // the settings and the NES file is left alone.
  auto nes = launcher_test::bare_model(&kSystemProfileNes);
  nes->offer_assist_bindings = 1;
  // In these settings -1 switches a flag off and 0 leaves it on: the mouse flag comes out as 0 and
  // the crosshair flag as 1.
  nes->settings.zapper_mouse = -1;
  nes->settings.zapper_crosshair = 0;
  // The front keeps the paths as given: they must outlive the launcher run.
  const std::string nes_ini = dir_.str("nes.ini");
  launcher_binds_load(nes.get(), config_.c_str(), nes_ini.c_str());
  EXPECT_EQ(nes->zapper_mouse, 0);
  EXPECT_EQ(nes->zapper_crosshair, 1);
  EXPECT_FALSE(std::filesystem::exists(nes_ini));
  // With the host in charge of the bindings, the front has no keys of its own to show.
  EXPECT_STREQ(nes->key_label[0][0], "");

  const std::string genesis_ini = dir_.str("settings.ini");
  auto gen = launcher_test::bare_model(&kSystemProfileGenesis);
  launcher_binds_load(gen.get(), config_.c_str(), genesis_ini.c_str());
  EXPECT_STREQ(gen->pad_label[0][4], "b");  // A on pad button 1
  // The up button goes to an axis with direction -1. The label shows this as "lefty-" and the file
  // as axis 1 with a minus sign.
  launcher_binds_set_pad_button(gen.get(), 1, 0, 2, SDL_CONTROLLER_AXIS_LEFTY, -1);
  EXPECT_STREQ(gen->pad_label[0][0], "lefty-");
  EXPECT_NE(slurp(genesis_ini).find("pad.Up = axis:1:-"), std::string::npos) << slurp(genesis_ini);
  const std::string before = slurp(genesis_ini);
  launcher_binds_set_pad_button(gen.get(), 3, 0, 1, 0, 0);  // players 1 and 2 only
  // The Genesis list ends at button 11, so 12 is refused and the file stays as it was.
  launcher_binds_set_pad_button(gen.get(), 1, 12, 1, 0, 0);
  EXPECT_EQ(slurp(genesis_ini), before);
  launcher_binds_reset_player(gen.get(), 1);
  EXPECT_STREQ(gen->pad_label[0][0], "dpup");
}

}  // namespace
