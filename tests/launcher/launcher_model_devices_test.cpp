// Controller and memory-card options of the launcher model: the multitap and
// the player columns, input sources and pad modes, deadzones, mouse, gyro,
// stylus and audio device rows at the edges of their ranges, and memory
// cards written here and read back by the memory-card device.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/memcard.h"
#include "host/launcher_callbacks.h"
#include "launcher/launcher_blank_card.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/model_options_fixture.h"

namespace {

using namespace TrelvanV4;
using launcher_test::write_file;
using test_files::read_text;

// The tests fill config_ and settings_ first, and init() then builds the model from them. Later
// changes go through the returned reference. Values a test wants the model to start with must
// therefore be stored before init() or psx() is called.
class DeviceOptionsTest : public launcher_test::ModelOptionsTest {
 protected:
  // A PlayStation host with `players` pads, input sources and pad modes.
  LauncherModel& psx(int players) {
    config_.system_name = "PLAYSTATION";
    config_.players = players;
    // A change of source sets the pad mode on this system only when both of these are offered, so
    // tests using this helper see the two move together.
    config_.offer_input_sources = 1;
    config_.offer_pad_modes = 1;
    return init();
  }
  // A card path of exactly `length` characters in existing nested folders,
  // each name short enough for the file system.
  std::string card_path_of_length(int length) {
    std::string at = path("deep");
    std::filesystem::create_directories(at);
    // Each pass adds 151 characters and the loop ends with at most 200 left. The file name then
    // gets at most 195 characters before its extension, which stays below the usual limit of 255
    // for one name.
    while (length - int(at.size()) > 200) {
      at += "/" + std::string(150, 'd');
      std::filesystem::create_directories(at);
    }
    // The 5 stands for the slash and the four characters of ".mcd". With 120 characters left, the
    // name gets 115 letters, and 1 + 115 + 4 makes 120.
    at += "/" + std::string(size_t(length - int(at.size()) - 5), 'c') + ".mcd";
    EXPECT_EQ(at.size(), size_t(length));
    return at;
  }
  void TearDown() override {
    // The hook is set without naming a model, so it outlasts the test that installed it. Left in
    // place, it would go on resolving empty card paths in later tests.
    launcher_model_set_card_file_fn(nullptr);
    // The memory-card device is process state: leave both slots unbound.
    const MemcardSlotsConfig none = {{nullptr, nullptr}, {0, 0}};
    memcard_init_slots(path("cards").c_str(), &none);
  }
};

TEST_F(DeviceOptionsTest, VisiblePlayersFollowTheMultitap) {
  struct Row {
    const char* system;
    int players;
    int multitap;
    int visible;
    int available;
  };
  // On the PlayStation two players show without the multitap and all of them with it, and it is
  // available only above two players. Three players with the tap off give 2 visible and 1
  // available. A stored multitap of 1 with two players has no effect, and the other systems show
  // their players without it.
  const Row rows[] = {
      {"PLAYSTATION", 1, 0, 1, 0},    {"PLAYSTATION", 2, 0, 2, 0},    {"PLAYSTATION", 2, 1, 2, 0},
      {"PLAYSTATION", 3, 0, 2, 1},    {"PLAYSTATION", 4, 0, 2, 1},    {"PLAYSTATION", 4, 1, 4, 1},
      {"PLAYSTATION", 8, 1, 8, 1},    {"NINTENDO 64", 4, 0, 4, 0},    {"SUPER NINTENDO", 2, 0, 2, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.system) + " players " + std::to_string(r.players) + " tap " +
                 std::to_string(r.multitap));
    config_.system_name = r.system;
    config_.players = r.players;
    // The setting is stored before init() so that the model starts with it, rather than being
    // reached by a toggle.
    settings_->multitap = r.multitap;
    LauncherModel& m = init();
    EXPECT_EQ(launcher_model_visible_player_count(&m), r.visible);
    EXPECT_EQ(launcher_model_multitap_available(&m), r.available);
    EXPECT_EQ(launcher_model_multitap_enabled(&m), r.available && r.multitap ? 1 : 0);
  }
  EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
  // Counts outside 1..8 that reach the model directly are clamped.
  LauncherModel& m = psx(4);
  m.players = 0;
  EXPECT_EQ(launcher_model_visible_player_count(&m), 1);
  m.players = 9;
  // With the multitap off the count would stop at 2, and the upper clamp from 9 to 8 would never
  // be reached.
  m.settings.multitap = 1;
  EXPECT_EQ(launcher_model_visible_player_count(&m), 8);
  EXPECT_EQ(launcher_model_pak_ports(&m), 0) << "no pak ports offered";
}

TEST_F(DeviceOptionsTest, SwitchingTheMultitapOffMovesTheSelectedPlayerIntoView) {
  LauncherModel& m = psx(4);
  launcher_model_toggle_multitap(&m);
  // The next toggle has to be the one that switches off. If the tap were still off here, it would
  // switch on and player 4 would rightly stay selected.
  ASSERT_EQ(m.settings.multitap, 1);
  m.selected_player = 3;  // player 4
  launcher_model_toggle_multitap(&m);
  EXPECT_EQ(m.settings.multitap, 0);
  // The selection counts from 0. With two players visible the highest index is 1, so 3 is pulled
  // down to 1.
  EXPECT_EQ(m.selected_player, 1) << "player 2 is the last one shown";
  m.selected_player = 0;
  launcher_model_toggle_multitap(&m);
  EXPECT_EQ(m.selected_player, 0) << "a player in view stays selected";

  // Two players: nothing to tap, the toggle does nothing.
  LauncherModel& two = psx(2);
  two.selected_player = 1;
  launcher_model_toggle_multitap(&two);
  EXPECT_EQ(two.settings.multitap, 0);
  EXPECT_EQ(two.selected_player, 1);
}

TEST_F(DeviceOptionsTest, AnalogPadsOnTheMultitap) {
  struct Row {
    int offer_pad_modes;
    int default_pad_mode;
    int available;
  };
  // Analog is unavailable only when the default pad mode is 2 and the player is offered no way to
  // change it. Offering pad modes lifts that limit, so {1, 2} is available while {0, 2} is not.
  const Row rows[] = {{1, 2, 1}, {0, 1, 1}, {0, 2, 0}, {0, 0, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.offer_pad_modes) + "/" + std::to_string(r.default_pad_mode));
    config_.system_name = "PLAYSTATION";
    config_.players = 4;
    config_.offer_pad_modes = r.offer_pad_modes;
    config_.default_pad_mode = r.default_pad_mode;
    LauncherModel& m = init();
    EXPECT_EQ(launcher_model_multitap_analog_available(&m), r.available);
    launcher_model_toggle_multitap_analog(&m);
    // The toggle starts from 0, so the expected value equals the availability: an available option
    // turns to 1 and an unavailable one stays at 0.
    EXPECT_EQ(m.settings.multitap_analog, r.available);
    EXPECT_EQ(launcher_model_multitap_analog_enabled(&m), r.available);
  }
  LauncherModel& two = psx(2);
  launcher_model_toggle_multitap_analog(&two);
  EXPECT_EQ(two.settings.multitap_analog, 0) << "no multitap, no analog on it";
}

TEST_F(DeviceOptionsTest, VirtualStylus) {
  struct Row {
    int offered;
    int stored;
    int enabled;
    int after_toggle;
  };
  // A stored value of 0 or more reads as on and a negative one as off, so an untouched setting of
  // 0 means on. A toggle writes -1 or 1 and never 0: from -7 it goes to 1, from 0 to -1. When the
  // stylus is not offered it reads as off and the stored value is left alone.
  const Row rows[] = {{1, 0, 1, -1}, {1, 1, 1, -1}, {1, -1, 0, 1}, {1, -7, 0, 1}, {0, 0, 0, 0}, {0, -1, 0, -1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.offered) + "/" + std::to_string(r.stored));
    config_.offer_virtual_stylus = r.offered;
    settings_->virtual_stylus = r.stored;
    LauncherModel& m = init();
    EXPECT_EQ(launcher_model_virtual_stylus_available(&m), r.offered);
    EXPECT_EQ(launcher_model_virtual_stylus_enabled(&m), r.enabled);
    launcher_model_toggle_virtual_stylus(&m);
    EXPECT_EQ(m.settings.virtual_stylus, r.after_toggle);
  }
}

// The source of player p and the pad it holds.
void expect_player(const LauncherModel& m, int p, int source, int instance, const char* name, const char* guid) {
  EXPECT_EQ(m.settings.source[p], source);
  EXPECT_EQ(m.pad_instance_id[p], instance);
  // The stored id is the instance plus one, which keeps 0 free to mean that no pad is held.
  // Instance 0 is therefore stored as 1.
  EXPECT_EQ(m.settings.gamepad_id[p], name[0] ? instance + 1 : 0);
  EXPECT_STREQ(m.pad_name[p], name);
  EXPECT_STREQ(m.settings.guid[p], guid);
}

TEST_F(DeviceOptionsTest, SetSourceBindsOnlyANamedGamepad) {
  LauncherModel& m = psx(4);
  // The arguments after the model are player, source, instance, name and GUID. Source 0 is none, 1
  // the keyboard and 2 a gamepad.
  launcher_model_set_source(&m, 1, 2, 7, "Pad Pro", "030000004c050000");
  expect_player(m, 1, 2, 7, "Pad Pro", "030000004c050000");
  EXPECT_EQ(m.settings.pad_mode[1], 1) << "a gamepad starts digital";

  // 5 is stored as a gamepad, but the caller named none: the pad is let go.
  launcher_model_set_source(&m, 1, 5, 9, "Other", "ffff");
  expect_player(m, 1, 2, 0, "", "");

  // The instance, name and GUID passed along with a keyboard must not bind a pad, so the id stays
  // 0.
  launcher_model_set_source(&m, 0, 1, 3, "ignored", "ignored");
  EXPECT_EQ(m.settings.source[0], 1);
  EXPECT_EQ(m.settings.gamepad_id[0], 0);
  EXPECT_EQ(m.settings.pad_mode[0], 2) << "a keyboard plays in the keyboard mode";
  // Negative sources clamp to 0. Going to no source writes no pad mode, so the 2 set by the
  // keyboard just before remains.
  launcher_model_set_source(&m, 0, -4, 0, nullptr, nullptr);
  EXPECT_EQ(m.settings.source[0], 0);
  EXPECT_EQ(m.settings.pad_mode[0], 2) << "no source leaves the mode";

  // Null name and GUID; texts longer than their fields are cut.
  const std::string long_name(100, 'n'), long_guid(60, 'g');
  // A missing name falls back to a generic one, because an empty name would read as no pad held. A
  // missing GUID is simply stored empty.
  launcher_model_set_source(&m, 2, 2, 0, nullptr, nullptr);
  EXPECT_STREQ(m.pad_name[2], "Gamepad");
  EXPECT_STREQ(m.settings.guid[2], "");
  EXPECT_EQ(m.settings.gamepad_id[2], 1);
  launcher_model_set_source(&m, 2, 2, 0, long_name.c_str(), long_guid.c_str());
  // The name field keeps 63 characters and the GUID field 39, each followed by a terminator.
  EXPECT_EQ(std::string(m.pad_name[2]), long_name.substr(0, 63));
  EXPECT_EQ(std::string(m.settings.guid[2]), long_guid.substr(0, 39));

  // Player indexes outside 0..7 land on the nearest player.
  launcher_model_set_source(&m, 12, 2, 4, "Last", nullptr);
  EXPECT_STREQ(m.pad_name[7], "Last");
  launcher_model_set_source(&m, -3, 2, 5, "First", nullptr);
  EXPECT_STREQ(m.pad_name[0], "First");
  // A null model has nothing to check afterwards. The call only has to return.
  launcher_model_set_source(nullptr, 0, 2, 0, nullptr, nullptr);
}

TEST_F(DeviceOptionsTest, PadModeFollowsTheSourceOnlyWhenTheHostOffersIt) {
  struct Row {
    const char* what;
    const char* system;
    int offer_sources;
    int offer_modes;
    int follows;
  };
  // Offering both options is not enough. The last row offers both, yet its profile lists its own
  // pad modes, so a change of source must not overwrite the chosen one.
  const Row rows[] = {
      {"psx offers both", "PLAYSTATION", 1, 1, 1},
      {"no pad modes", "PLAYSTATION", 1, 0, 0},
      {"no sources", "PLAYSTATION", 0, 1, 0},
      {"profile lists its modes", "SEGA GENESIS", 1, 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    config_.system_name = r.system;
    config_.offer_input_sources = r.offer_sources;
    config_.offer_pad_modes = r.offer_modes;
    LauncherModel& m = init();
    // The cycle never writes 7, so finding it afterwards proves that the mode was not touched.
    m.settings.pad_mode[0] = 7;
    launcher_model_cycle_player_src(&m, 0);  // none -> keyboard
    EXPECT_EQ(m.settings.source[0], 1);
    EXPECT_EQ(m.settings.pad_mode[0], r.follows ? 2 : 7);
    launcher_model_cycle_player_src(&m, 0);  // keyboard -> gamepad
    EXPECT_EQ(m.settings.source[0], 2);
    EXPECT_EQ(m.settings.pad_mode[0], r.follows ? 1 : 7);
    // Returning to none leaves the mode of the previous source. A following mode therefore stays
    // at 1 from the gamepad step.
    launcher_model_cycle_player_src(&m, 0);  // gamepad -> none
    EXPECT_EQ(m.settings.source[0], 0);
    EXPECT_EQ(m.settings.pad_mode[0], r.follows ? 1 : 7);
  }
  LauncherModel& m = psx(2);
  m.settings.source[3] = -1;
  launcher_model_cycle_player_src(&m, 3);
  EXPECT_EQ(m.settings.source[3], 0);
  // Adding one to INT_MAX would overflow a signed int, so the cycle must reach a valid source some
  // other way. Only the range 0 to 2 is required here, not a particular value.
  m.settings.source[3] = INT_MAX;
  launcher_model_cycle_player_src(&m, 3);
  EXPECT_GE(m.settings.source[3], 0);
  EXPECT_LE(m.settings.source[3], 2);
}

TEST_F(DeviceOptionsTest, SetPadModeRows) {
  struct Row {
    const char* what;
    int player;
    int source;
    int mode;
    int stored;  // what player 1's or 2's mode becomes from 1
  };
  // Here the mode is clamped to 1 or 2 for keyboards and gamepads alike: 0 and -5 become 1, and 3
  // becomes 2. The player index is clamped to the first two players, so -1 changes index 0 and 6
  // changes index 1.
  const Row rows[] = {
      {"keyboard keeps its mode for 1", 0, 1, 1, 1}, {"keyboard takes 2", 0, 1, 2, 2},
      {"keyboard, 3 becomes 2", 0, 1, 3, 2},         {"gamepad 0 becomes 1", 1, 2, 0, 1},
      {"gamepad -5 becomes 1", 1, 2, -5, 1},         {"gamepad 2", 1, 2, 2, 2},
      {"gamepad 3 becomes 2", 1, 2, 3, 2},           {"player -1 is player 1", -1, 2, 2, 2},
      {"player 6 is player 2", 6, 2, 2, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    LauncherModel& m = psx(2);
    // This repeats the clamp of the player index so that the right slot is prepared and checked.
    const int p = r.player <= 0 ? 0 : 1;
    m.settings.source[p] = r.source;
    m.settings.pad_mode[p] = 1;
    launcher_model_set_pad_mode(&m, r.player, r.mode);
    EXPECT_EQ(m.settings.pad_mode[p], r.stored);
  }
  // Players 3 and up are never changed.
  LauncherModel& m = psx(4);
  m.settings.pad_mode[2] = 1;
  // Index 2 is clamped like any other, so this call writes to player 2, which is why index 1 is
  // expected to hold 2 below while index 2 keeps its 1.
  launcher_model_set_pad_mode(&m, 2, 2);
  EXPECT_EQ(m.settings.pad_mode[2], 1);
  EXPECT_EQ(m.settings.pad_mode[1], 2);

  // Not offered: nothing happens.
  config_.offer_pad_modes = 0;
  LauncherModel& off = init();
  off.settings.pad_mode[0] = 1;
  launcher_model_set_pad_mode(&off, 0, 2);
  EXPECT_EQ(off.settings.pad_mode[0], 1);

  // A profile with a list takes only its own modes.
  config_.system_name = "SEGA GENESIS";
  config_.offer_input_sources = config_.offer_pad_modes = 1;
  LauncherModel& gen = init();
  gen.settings.pad_mode[0] = 1;
  // Where the profile lists its modes, an unlisted one is refused and not clamped. The PlayStation
  // rows above turn 3 into 2, but here 3 leaves the mode at 1.
  launcher_model_set_pad_mode(&gen, 0, 3);
  EXPECT_EQ(gen.settings.pad_mode[0], 1);
  launcher_model_set_pad_mode(&gen, 0, 2);
  EXPECT_EQ(gen.settings.pad_mode[0], 2);
  // The count comes from the entry for the player's current mode: 12 buttons in mode 2 and 8 in
  // mode 1.
  EXPECT_EQ(launcher_model_active_button_count(&gen, 0), 12);
  gen.settings.pad_mode[1] = 1;
  EXPECT_EQ(launcher_model_active_button_count(&gen, 1), 8);
  EXPECT_EQ(launcher_model_active_button_count(&gen, 5), 8) << "players past 1 read player 2's mode";
  gen.settings.pad_mode[1] = 9;
  EXPECT_EQ(launcher_model_active_button_count(&gen, 1), 12) << "an unlisted mode: the profile's count";
}

TEST_F(DeviceOptionsTest, ActiveButtonCount) {
  EXPECT_EQ(launcher_model_active_button_count(nullptr, 0), 12);
  LauncherModel& m = psx(2);
  EXPECT_EQ(launcher_model_active_button_count(&m, 0), 24);
  m.profile = nullptr;
  EXPECT_EQ(launcher_model_active_button_count(&m, 0), 12);
  // Working on a copy lets the button count be changed without touching the profile that the other
  // tests use.
  LauncherSystemProfile big = kSystemProfilePsx;
  big.pad_button_count = 25;
  // The model keeps a pointer to the profile, so the second change to the copy below is seen
  // without assigning it again. The count is held between 0 and 24: 25 gives 24 and -1 gives 0.
  m.profile = &big;
  EXPECT_EQ(launcher_model_active_button_count(&m, 0), 24);
  big.pad_button_count = -1;
  EXPECT_EQ(launcher_model_active_button_count(&m, 0), 0);
}

TEST_F(DeviceOptionsTest, DeadzonesStayWithinZeroToOneHundred) {
  LauncherModel& m = psx(2);
  struct Row {
    int start;
    int delta;
    int after;
  };
  // The sum has to be limited without overflowing. Adding INT_MAX to 50 does not fit in an int and
  // must still end at 100. Near the lower edge, 5 - 5 gives exactly 0, and 5 - 6 gives -1, which
  // is raised to 0.
  const Row deltas[] = {{95, 10, 100}, {95, 5, 100}, {94, 5, 99}, {5, -5, 0}, {5, -6, 0},
                        {50, INT_MAX, 100}, {50, INT_MIN, 0}};
  for (const Row& r : deltas) {
    m.settings.deadzone[1] = r.start;
    launcher_model_deadzone_delta(&m, 1, r.delta);
    EXPECT_EQ(m.settings.deadzone[1], r.after) << r.start << " + " << r.delta;
  }
  const int sets[][2] = {{100, 100}, {101, 100}, {0, 0}, {-1, 0}};
  for (const auto& r : sets) {
    // Index 7 is accepted although this model has two players, because deadzones are kept for all
    // eight slots.
    launcher_model_set_deadzone(&m, 7, r[0]);
    EXPECT_EQ(m.settings.deadzone[7], r[1]) << r[0];
  }
  launcher_model_set_deadzone(&m, 8, 30);
  EXPECT_EQ(m.settings.deadzone[7], 30) << "player 9 is clamped to player 8";
}

TEST_F(DeviceOptionsTest, MouseAndGyro) {
  config_.offer_mouse = 1;
  LauncherModel& m = psx(2);
  // The sensitivity is limited to 0.01 through 0.5. Every ordered comparison with NaN is false, so
  // a careless clamp could let it through. Here it has to end at the lower bound.
  const float sens[][2] = {{1.0f, 0.5f}, {0.5f, 0.5f}, {0.2f, 0.2f}, {0.01f, 0.01f}, {0.005f, 0.01f},
                           {-3.0f, 0.01f}, {NAN, 0.01f}};
  for (const auto& r : sens) {
    launcher_model_set_mouse_sensitivity(&m, r[0]);
    EXPECT_FLOAT_EQ(m.settings.mouse_sensitivity, r[1]) << r[0];
  }
  // A pad is bound first so that the mouse call has something to let go of.
  launcher_model_set_source(&m, 0, 2, 4, "Pad", "abcd");
  m.settings.pad_mode[0] = 1;
  // The second argument only says whether the mouse is on. Even with 0 the call moves player 1 to
  // the keyboard, drops the pad and selects the keyboard's pad mode.
  launcher_model_set_mouse_source(&m, 0);
  expect_player(m, 0, 1, 0, "", "");
  EXPECT_EQ(m.settings.pad_mode[0], 2);
  EXPECT_EQ(m.settings.mouse_enabled, 0);
  // Any nonzero argument is stored as 1, so 5 does not reach the setting.
  launcher_model_set_mouse_source(&m, 5);
  EXPECT_EQ(m.settings.mouse_enabled, 1);

  const int inverts[] = {0, 1};
  for (int start : inverts) {
    m.settings.mouse_invert_x = m.settings.mouse_invert_y = start;
    launcher_model_toggle_mouse_invert_x(&m);
    launcher_model_toggle_mouse_invert_y(&m);
    EXPECT_EQ(m.settings.mouse_invert_x, 1 - start);
    EXPECT_EQ(m.settings.mouse_invert_y, 1 - start);
  }

  struct Bind {
    int button, value;
    int b0, b1, b2;
  };
  m.settings.mouse_bind[0] = 0, m.settings.mouse_bind[1] = 2, m.settings.mouse_bind[2] = -1;
  // The rows build on each other, since the binds are not reset between them. Negative values are
  // stored as -1, so -7 becomes -1. Buttons outside 0 to 2 are ignored and not clamped, unlike
  // player indexes, so the last two rows repeat the values before them.
  const Bind binds[] = {{2, 5, 0, 2, 5}, {0, -7, -1, 2, 5}, {1, 0, -1, 0, 5}, {3, 9, -1, 0, 5}, {-1, 9, -1, 0, 5}};
  for (const Bind& b : binds) {
    launcher_model_set_mouse_bind(&m, b.button, b.value);
    EXPECT_EQ(m.settings.mouse_bind[0], b.b0) << b.button << "=" << b.value;
    EXPECT_EQ(m.settings.mouse_bind[1], b.b1) << b.button << "=" << b.value;
    EXPECT_EQ(m.settings.mouse_bind[2], b.b2) << b.button << "=" << b.value;
  }

  // Gyro: not offered leaves the value; offered clamps to 0.25..4.
  launcher_model_set_gyro_sensitivity(&m, 2.0f);
  EXPECT_FLOAT_EQ(m.settings.gyro_sensitivity, 0.0f);
  m.offer_gyro = 1;
  // These limits are inclusive, and NaN falls to the lower one as it does for the mouse.
  const float gyro[][2] = {{4.0f, 4.0f}, {4.5f, 4.0f}, {0.25f, 0.25f}, {0.2f, 0.25f}, {NAN, 0.25f}};
  for (const auto& r : gyro) {
    launcher_model_set_gyro_sensitivity(&m, r[0]);
    EXPECT_FLOAT_EQ(m.settings.gyro_sensitivity, r[1]) << r[0];
  }

  // Mouse not offered: player 1 keeps its pad.
  m.offer_mouse = 0;
  launcher_model_set_source(&m, 0, 2, 4, "Pad", "abcd");
  // The flag is cleared so that a 1 afterwards could only come from the call below.
  m.settings.mouse_enabled = 0;
  launcher_model_set_mouse_source(&m, 1);
  EXPECT_EQ(m.settings.source[0], 2);
  EXPECT_STREQ(m.pad_name[0], "Pad");
  EXPECT_EQ(m.settings.mouse_enabled, 0);
}

TEST_F(DeviceOptionsTest, AudioDevice) {
  LauncherModel& m = psx(2);
  EXPECT_STREQ(launcher_model_audio_device_label(&m), "(system default)");
  launcher_model_set_audio_device(&m, "USB Speakers");
  EXPECT_STREQ(launcher_model_audio_device_label(&m), "USB Speakers");
  // The stored name keeps 127 characters and a terminator. An empty stored name stands for the
  // system default, which is why passing null below brings back that label.
  const std::string long_name(200, 'a');
  launcher_model_set_audio_device(&m, long_name.c_str());
  EXPECT_EQ(std::string(m.settings.audio_device), long_name.substr(0, 127));
  launcher_model_set_audio_device(&m, nullptr);
  EXPECT_STREQ(launcher_model_audio_device_label(&m), "(system default)");
  EXPECT_STREQ(launcher_model_audio_device_label(nullptr), "(system default)");
}

// A card with the first block of a file in directory frames 2 and 4 (blocks 1 and 3).
std::string card_with_blocks_1_and_3(const std::string& at) {
  // A function that returns a value cannot use the ASSERT macros, which return without one, so the
  // check is an EXPECT.
  EXPECT_EQ(zevidivo_memcard_format_file(at.c_str()), 0);
  std::string card = read_text(at);
  // The first byte of a directory frame holds its state, and 0x51 marks the first block of a file.
  // Frame n describes block n - 1, so frames 2 and 4 make blocks 1 and 3 used, which the tests
  // expect as the mask 0b1010.
  card[2 * MEMCARD_SECTOR_BYTES] = char(0x51);
  card[4 * MEMCARD_SECTOR_BYTES] = char(0x51);
  write_file(at, card);
  return at;
}

TEST_F(DeviceOptionsTest, NewCardIsBlankForTheDeviceAndShowsNoBlocksUntilAnotherPathIsSet) {
  config_.memcard_inspect = hx_memcard_inspect;
  LauncherModel& m = psx(2);
  const std::string fresh = path("cards/new.mcd");
  // The folder has to exist before the card is made in it.
  std::filesystem::create_directories(path("cards"));
  launcher_model_new_memcard(&m, 1, fresh.c_str());
  EXPECT_STREQ(m.settings.memcard_path[1], fresh.c_str());
  EXPECT_EQ(m.memcard_fresh[1], 1);
  // The new card counts as inspected, so the 0 below is a finding about the card and not the
  // answer given for one nobody has looked at.
  EXPECT_EQ(m.memcard_inspected[1], 1);
  EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 1), 0);

  // The game's memory-card device loads it as a present, blank card.
  const MemcardSlotsConfig slots = {{nullptr, fresh.c_str()}, {0, 1}};
  memcard_init_slots(path("cards").c_str(), &slots);
  EXPECT_EQ(memcard_is_present(1), 1);
  MemcardSummary summary{};
  ASSERT_EQ(memcard_summary_path(fresh.c_str(), &summary), 0);
  EXPECT_EQ(summary.valid, 1);
  EXPECT_EQ(summary.dir_in_use, 0);
  u8 sector[MEMCARD_SECTOR_BYTES];
  // This reads sector 1 of slot 1, which is directory frame 1. A free frame starts with 0xA0, so
  // the byte confirms the formatting through the device and not only through the launcher's own
  // flags.
  ASSERT_EQ(memcard_read_sector(1, 1, sector), 0);
  EXPECT_EQ(sector[0], 0xA0) << "directory frame 1 is free";

  const std::string used = card_with_blocks_1_and_3(path("used.mcd"));
  // Choosing a path clears the fresh flag and inspects the file. The blocks written into it appear
  // at once, with bits 1 and 3 set.
  launcher_model_set_memcard_path(&m, 1, used.c_str());
  EXPECT_EQ(m.memcard_fresh[1], 0);
  EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 1), 0b1010);
}

TEST_F(DeviceOptionsTest, BlocksUsedWithoutAHostInspection) {
  LauncherModel& m = psx(2);
  // With no inspection function the two slots answer fixed masks. Read like the mask in the test
  // above, 37 is blocks 0, 2 and 5, and 9 is blocks 0 and 3.
  EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 0), 37);
  EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 1), 9);
  // Slots other than 0 and 1 answer 0 and are not clamped to the nearest slot, as player indexes
  // are.
  EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 2), 0);
  EXPECT_EQ(launcher_model_memcard_blocks_used(&m, -1), 0);
  EXPECT_EQ(launcher_model_memcard_blocks_used(nullptr, 0), 0);
  launcher_model_new_memcard(&m, 0, path("a.mcd").c_str());
  EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 0), 0) << "freshly formatted";
  launcher_model_set_memcard_path(&m, 0, path("a.mcd").c_str());
  EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 0), 37) << "nothing inspects it: the placeholder";

  // With the host's inspection, a card not inspected yet shows nothing used.
  m.memcard_inspect = hx_memcard_inspect;
  EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 0), 0);
}

TEST_F(DeviceOptionsTest, ACardThatCannotBeWrittenLeavesTheSlotAsItWas) {
  config_.memcard_inspect = hx_memcard_inspect;
  const std::string used = card_with_blocks_1_and_3(path("used.mcd"));
  // The path is stored before the model is built so that the slot starts with an inspected card,
  // which the assertion below confirms. Each refusal is then measured against that card.
  copy_str(settings_->memcard_path[0], kLauncherPathMax, used.c_str());
  LauncherModel& m = psx(2);
  ASSERT_EQ(launcher_model_memcard_blocks_used(&m, 0), 0b1010);
  // An ordinary file used as a parent folder makes the creation fail with the system's "Not a
  // directory" error, which has to reach the player's message.
  write_file(path("plain"), "not a folder");
  const std::string inside_file = path("plain/new.mcd");
  // The limit includes the terminator, so a path of exactly this length is one character too long.
  // The path one shorter, tried further down, is the longest that fits.
  const std::string too_long = card_path_of_length(kLauncherPathMax);
  struct Row {
    const char* path;
    const char* said;  // what the card's panel says; "" nothing (no path was picked)
  };
  const Row refused[] = {{inside_file.c_str(), "Card not created: Not a directory."},
                         {too_long.c_str(), "Card not created: the path is too long."},
                         {"", ""},
                         {nullptr, ""}};
  for (const Row& r : refused) {
    SCOPED_TRACE(r.path ? r.path : "(null)");
    // The text is emptied by hand so that "" in the last two rows means this call said nothing,
    // whatever an earlier row left behind.
    m.memcard_error[0][0] = '\0';
    launcher_model_new_memcard(&m, 0, r.path);
    EXPECT_STREQ(m.settings.memcard_path[0], used.c_str());
    EXPECT_EQ(m.memcard_fresh[0], 0);
    EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 0), 0b1010);
    EXPECT_STREQ(m.memcard_error[0], r.said);
  }
  EXPECT_FALSE(std::filesystem::exists(too_long)) << "a path the slot cannot hold is not formatted";
  // The longest path the slot holds is taken.
  const std::string fits = card_path_of_length(kLauncherPathMax - 1);
  // This refusal leaves a message on purpose, so that the success on the next line has something
  // to clear.
  launcher_model_new_memcard(&m, 0, too_long.c_str());
  launcher_model_new_memcard(&m, 0, fits.c_str());
  EXPECT_STREQ(m.settings.memcard_path[0], fits.c_str());
  EXPECT_EQ(m.memcard_fresh[0], 1);
  EXPECT_STREQ(m.memcard_error[0], "") << "a card made clears the last refusal";
  EXPECT_TRUE(std::filesystem::exists(fits));

  // A third slot is refused outright. Clamping the index would have created the file and put it in
  // slot 1.
  launcher_model_new_memcard(&m, 2, path("third.mcd").c_str());
  EXPECT_FALSE(std::filesystem::exists(path("third.mcd"))) << "no third slot";
}

// New never formats a file that exists on its own: a memory card, formatted
// or not, or a file that holds nothing (empty, all zero bytes up to a card's
// size) waits for the player to confirm it by name (Keep leaves it, Format
// formats it); any other file (the disc's .cue, a folder, a card of another
// size, zeros one byte past a card) is refused with the reason, and a
// read-only card is not written.
TEST_F(DeviceOptionsTest, NewFormatsAnExistingFileOnlyAfterThePlayerConfirmsIt) {
  config_.memcard_inspect = hx_memcard_inspect;
  const std::string mine = card_with_blocks_1_and_3(path("mine.mcd"));
  copy_str(settings_->memcard_path[0], kLauncherPathMax, mine.c_str());
  LauncherModel& m = psx(2);
  const std::string saves = card_with_blocks_1_and_3(path("saves.mcd"));
  const std::string locked = card_with_blocks_1_and_3(path("locked.mcd"));
  // The file can be read but not written. It passes as a memory card and gets the question, and
  // the failure appears only when the confirmed format tries to write.
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  write_file(path("game.cue"), "FILE \"game.bin\" BINARY\n");
  write_file(path("empty.mcd"), "");
  // This group separates size from content. One byte short and not zero is refused, and so is one
  // byte too many even when all zero. A full-sized image of any content, or zeros up to that size,
  // may be asked about.
  write_file(path("short.mcd"), std::string(MEMCARD_IMAGE_BYTES - 1, 'M'));
  write_file(path("unformatted.mcd"), std::string(MEMCARD_IMAGE_BYTES, 'X'));
  write_file(path("zeros.mcd"), std::string(MEMCARD_IMAGE_BYTES, '\0'));
  write_file(path("few_zeros.mcd"), std::string(MEMCARD_IMAGE_BYTES - 1, '\0'));
  write_file(path("long_zeros.mcd"), std::string(MEMCARD_IMAGE_BYTES + 1, '\0'));
  std::filesystem::create_directories(path("folder.mcd"));
  struct Row {
    std::string chosen;
    const char* asked;  // the file named in the question; null: refused at once
    const char* said;   // under the card after New (and Format)
    bool formatted;
  };
  const Row rows[] = {
      {saves, "saves.mcd", "", true},
      {locked, "locked.mcd", "Card not created: Permission denied.", false},
      {path("game.cue"), nullptr, "Card not created: game.cue is not a memory card (not a 128 KiB card image).", false},
      {path("empty.mcd"), "empty.mcd", "", true},
      {path("unformatted.mcd"), "unformatted.mcd", "", true},
      {path("zeros.mcd"), "zeros.mcd", "", true},
      {path("few_zeros.mcd"), "few_zeros.mcd", "", true},
      {path("long_zeros.mcd"), nullptr,
       "Card not created: long_zeros.mcd is not a memory card (not a 128 KiB card image).", false},
      {path("short.mcd"), nullptr, "Card not created: short.mcd is not a memory card (not a 128 KiB card image).",
       false},
      {path("folder.mcd"), nullptr, "Card not created: folder.mcd is not a memory card (a folder, not a file).",
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.chosen);
    // A folder has no text to read or compare, so the content checks are skipped for it.
    const bool folder = std::filesystem::is_directory(r.chosen);
    const std::string before = folder ? "" : read_text(r.chosen);
    launcher_model_new_memcard(&m, 0, r.chosen.c_str());
    EXPECT_STREQ(m.settings.memcard_path[0], mine.c_str());
    if (!folder) {
      EXPECT_EQ(read_text(r.chosen), before) << "nothing formatted before the player says so";
    }
    if (!r.asked) {
      // An outright refusal must leave no pending path, or a later confirm could format the file
      // that was just turned down.
      EXPECT_STREQ(m.memcard_replace[0], "");
      EXPECT_STREQ(m.memcard_error[0], r.said);
      continue;
    }
    EXPECT_STREQ(m.memcard_replace[0], r.chosen.c_str());
    EXPECT_STREQ(lm_path_file_name(m.memcard_replace[0]), r.asked);
    launcher_model_cancel_new_memcard(&m, 0);
    EXPECT_STREQ(m.memcard_replace[0], "");
    // Confirming after the cancel checks that the pending path is really gone. If it were only
    // hidden, this call would format the file.
    launcher_model_confirm_new_memcard(&m, 0);
    EXPECT_EQ(read_text(r.chosen), before) << "Keep leaves the file and the slot";
    EXPECT_STREQ(m.settings.memcard_path[0], mine.c_str());

    // The cancel dropped the question, so the file has to be chosen again before it can be
    // confirmed.
    launcher_model_new_memcard(&m, 0, r.chosen.c_str());
    launcher_model_confirm_new_memcard(&m, 0);
    EXPECT_STREQ(m.memcard_error[0], r.said);
    EXPECT_STREQ(m.settings.memcard_path[0], r.formatted ? r.chosen.c_str() : mine.c_str());
    // A formatted card shows no used blocks, while a failed format leaves the original card and
    // its blocks 1 and 3 in the slot.
    EXPECT_EQ(launcher_model_memcard_blocks_used(&m, 0), r.formatted ? 0 : 0b1010);
    if (!r.formatted) {
      EXPECT_EQ(read_text(r.chosen), before);
    }
    // The slot is put back for the next row. Writing the path directly bypasses the setter, so the
    // inspection has to be run by hand, or the slot would keep showing the blocks of the previous
    // row's card.
    copy_str(m.settings.memcard_path[0], kLauncherPathMax, mine.c_str());
    lm_inspect_memcard(&m, 0);
  }
  // A Browse in between forgets the question.
  launcher_model_new_memcard(&m, 0, saves.c_str());
  launcher_model_set_memcard_path(&m, 0, mine.c_str());
  EXPECT_STREQ(m.memcard_replace[0], "");
}

// A slot's card that is the other slot's file (the same path, a link, a hard
// link; an empty choice as the host names it) is refused where it is chosen,
// by Browse and by New, with the reason under the card: the slot keeps its
// card, and New never formats over the other card. Other files are taken.
std::string s_card_folder;
std::string card_in_folder(int slot, const char* chosen) {
  // Slots count from 0 and card files from 1, so an empty choice for slot 1 gives card2.mcd. The
  // folder is read at each call, which lets a test change it after installing the hook.
  return *chosen ? std::string(chosen) : s_card_folder + "/card" + std::to_string(slot + 1) + ".mcd";
}

// Where New opens: the card folder with a name no file has.
TEST_F(DeviceOptionsTest, NewOffersAFreeCardNameInTheCardFolder) {
  s_card_folder = path("cards");
  std::filesystem::create_directories(s_card_folder);
  launcher_model_set_card_file_fn(card_in_folder);
  LauncherModel& m = psx(2);
  EXPECT_EQ(launcher_model_new_card_path(&m, 1), s_card_folder + "/card2.mcd");
  // Even an empty file takes the name. The search then adds a number starting at 2, giving
  // card2-2.mcd and after it card2-3.mcd.
  write_file(s_card_folder + "/card2.mcd", "");
  EXPECT_EQ(launcher_model_new_card_path(&m, 1), s_card_folder + "/card2-2.mcd");
  // A check that follows links would call this name free because its target is missing. The link
  // itself has to count as taken.
  ASSERT_EQ(symlink("nowhere", (s_card_folder + "/card2-2.mcd").c_str()), 0);
  EXPECT_EQ(launcher_model_new_card_path(&m, 1), s_card_folder + "/card2-3.mcd") << "a dangling link is taken";
  EXPECT_EQ(launcher_model_new_card_path(&m, 2), "");
  // The folder is the same but spelled with extra dot parts, which must not appear in the offered
  // path. The plain card1.mcd is offered because only names for card 2 were taken above.
  s_card_folder = path("cards") + "/./.";
  EXPECT_EQ(launcher_model_new_card_path(&m, 0), path("cards") + "/card1.mcd") << "the folder as the player reads it";
  launcher_model_set_card_file_fn(nullptr);
}

TEST_F(DeviceOptionsTest, TheOtherSlotsCardFileIsRefusedWhereACardIsChosen) {
  config_.memcard_inspect = hx_memcard_inspect;
  s_card_folder = path("cards");
  std::filesystem::create_directories(s_card_folder);
  launcher_model_set_card_file_fn(card_in_folder);
  const std::string one = card_with_blocks_1_and_3(path("one.mcd"));
  // This is the file the hook names for slot 0 when its path is empty, so the row with an empty
  // card1 compares against a card that no setting spells out.
  const std::string in_folder = card_with_blocks_1_and_3(s_card_folder + "/card1.mcd");
  const std::string mine = card_with_blocks_1_and_3(path("mine.mcd"));
  ASSERT_EQ(symlink(one.c_str(), path("link.mcd").c_str()), 0);
  // A hard link has its own path and nothing to resolve, so comparing paths cannot reveal it. The
  // check has to recognize the same underlying file.
  ASSERT_EQ(link(one.c_str(), path("hard.mcd").c_str()), 0);
  ASSERT_EQ(zevidivo_memcard_format_file(path("other.mcd").c_str()), 0);
  struct Row {
    const char* what;
    std::string card1;  // slot 0's path; "" its card in the card folder
    std::string chosen;  // for slot 1
    bool refused;
  };
  const Row rows[] = {
      {"the same path", one, one, true},
      {"a link to it", one, path("link.mcd"), true},
      {"a hard link", one, path("hard.mcd"), true},
      {"card 1 in the card folder", "", in_folder, true},
      {"another file", one, path("other.mcd"), false},
      {"a missing file", one, path("missing.mcd"), false},
  };
  for (const Row& r : rows) {
    for (bool by_new : {false, true}) {
      SCOPED_TRACE(std::string(r.what) + (by_new ? " (New)" : " (Browse)"));
      // Both slots are set before the model is rebuilt, so every pass starts from the same cards
      // whatever the previous pass chose.
      copy_str(settings_->memcard_path[0], kLauncherPathMax, r.card1.c_str());
      copy_str(settings_->memcard_path[1], kLauncherPathMax, mine.c_str());
      LauncherModel& m = psx(2);
      // With an empty path the card to protect is the one in the folder, so that file is the one
      // compared before and after.
      const std::string card1_file = r.card1.empty() ? in_folder : r.card1;
      const std::string before = read_text(card1_file);
      if (by_new) {
        // Whether the file exists is noted before the call, because New creates a missing file at
        // once and asks only about one that is already there.
        const bool existed = std::filesystem::exists(r.chosen);
        launcher_model_new_memcard(&m, 1, r.chosen.c_str());
        // A card that exists waits for the player's word.
        if (!r.refused && existed) {
          EXPECT_STREQ(m.settings.memcard_path[1], mine.c_str());
          EXPECT_STREQ(m.memcard_replace[1], r.chosen.c_str());
          launcher_model_confirm_new_memcard(&m, 1);
        }
      } else {
        launcher_model_set_memcard_path(&m, 1, r.chosen.c_str());
      }
      EXPECT_STREQ(m.settings.memcard_path[1], r.refused ? mine.c_str() : r.chosen.c_str());
      EXPECT_STREQ(m.memcard_error[1], !r.refused ? ""
                                       : by_new  ? "Card not created: the same file as the other card."
                                                 : "Card not used: the same file as the other card.");
      EXPECT_EQ(read_text(card1_file), before) << "card 1 is never formatted over";
      // Slot 1's own choice is checked the same way against slot 2's card.
      launcher_model_set_memcard_path(&m, 0, m.settings.memcard_path[1]);
      EXPECT_STREQ(m.memcard_error[0], "Card not used: the same file as the other card.");
      // New has created this file in its pass, and removing it keeps the row's name true. When the
      // file is not there, the removal does nothing.
      std::filesystem::remove(path("missing.mcd"));
    }
  }
}

TEST_F(DeviceOptionsTest, MemoryCardPathAndSwitch) {
  // A negative switch is brought to 0 when the model is built, so the first toggle turns the card
  // on.
  settings_->memcard_enabled[1] = -1;
  LauncherModel& m = psx(2);
  ASSERT_EQ(m.settings.memcard_enabled[1], 0);
  launcher_model_toggle_memcard(&m, 1);
  EXPECT_EQ(m.settings.memcard_enabled[1], 1);
  launcher_model_toggle_memcard(&m, 1);
  EXPECT_EQ(m.settings.memcard_enabled[1], 0);
  // There is no third slot to check, so the call only has to return.
  launcher_model_toggle_memcard(&m, 2);
  const std::string long_path(600, 'p');
  launcher_model_set_memcard_path(&m, 0, long_path.c_str());
  // Choosing an existing path cuts it to 511 characters and a terminator, whereas New refuses a
  // path that is too long and formats nothing.
  EXPECT_EQ(std::string(m.settings.memcard_path[0]), long_path.substr(0, 511));
  launcher_model_set_memcard_path(&m, 0, nullptr);
  EXPECT_STREQ(m.settings.memcard_path[0], "");
}

}  // namespace
