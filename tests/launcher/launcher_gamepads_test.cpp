// The launcher's open-pad table on SDL2 virtual game controllers: one
// "gamepad opened" line per pad, eight slots, vanished pads closed at the
// next poll, the at-rest limits of sticks and triggers, the button mask, and
// gyroscope requests on pads without one.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_gamepads.h"
#include "support/scoped_env.h"
#include "support/virtual_controller.h"

namespace {

using namespace TrelvanV4;
using test_support::ScopedEnv;

// Drives the launcher's pad polling through SDL virtual controllers and checks both the records it
// fills and the controllers it holds open. The tests attach pads through the fixture, poll, then
// compare the records, the count, the captured stderr text and what
// SDL_GameControllerFromInstanceID returns. That lookup finds only opened controllers, and the
// fixture opens plain joysticks, so it shows whether the launcher holds a pad. A change to a
// virtual axis or button needs SDL_GameControllerUpdate before it can be read back.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LauncherGamepadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pads' input reaches SDL without a focused window.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR), 0) << SDL_GetError();
  }
  void TearDown() override {
    // The launcher closes its controllers first, then the fixture lets go of its joysticks, and
    // SDL stops last, since closing a handle needs the joystick subsystem still running.
    launcher_input_shutdown();
    test_support::release_virtual_pads(joys_);
    SDL_Quit();
  }
  // Attaches a virtual controller named `name`; its instance id.
  SDL_JoystickID attach(const char* name = "Test Pad") {
    SDL_VirtualJoystickDesc d = test_support::virtual_controller_desc();
    d.name = name;
    d.vendor_id = 0x1234;
    // The product number goes into the pad's GUID, the key SDL stores mappings under, so pads do
    // not share a mapping. The first pad has 0x100 and the second 0x101.
    d.product_id = u16(0x100 + joys_.size());
    const int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    const std::string mapping = test_support::full_controller_mapping(index, name);
    EXPECT_GE(SDL_GameControllerAddMapping(mapping.c_str()), 0) << SDL_GetError();
    SDL_Joystick* j = SDL_JoystickOpen(index);
    EXPECT_NE(j, nullptr) << SDL_GetError();
    joys_.push_back(j);
    return SDL_JoystickInstanceID(j);
  }
  // Detached pads leave null entries, which are skipped; an id with no open handle gives null.
  SDL_Joystick* joy(SDL_JoystickID id) {
    for (SDL_Joystick* j : joys_)
      if (j && SDL_JoystickInstanceID(j) == id) return j;
    return nullptr;
  }
  void detach(SDL_JoystickID id) {
    SDL_Joystick* j = joy(id);
    // Detaching takes a device index, not an instance id, and indexes shift as devices leave, so
    // the current index is looked up by id.
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    // The entry is nulled instead of erased so that joys_ keeps its size and a pad attached later
    // gets an unused product number: after eight pads and one detach, the next gets 0x108.
    std::replace(joys_.begin(), joys_.end(), j, static_cast<SDL_Joystick*>(nullptr));
    SDL_JoystickClose(j);
  }
  // Polls into eight records, returning what the poll printed.
  std::string poll(int capacity = 8, int gyro = 0) {
    testing::internal::CaptureStderr();
    count_ = launcher_input_poll(pads_, capacity, gyro);
    return testing::internal::GetCapturedStderr();
  }
  // The controller reads exactly `value` on `axis`; the raw value is found
  // from the mapping's scaling, so the test does not restate it.
  void hold_axis(SDL_JoystickID id, SDL_GameControllerAxis axis, int value) {
    // Null until a poll has opened the pad, so a test must call poll() first. The ASSERT here and
    // the FAIL below leave only this helper; the calling test runs on.
    SDL_GameController* gc = SDL_GameControllerFromInstanceID(id);
    ASSERT_NE(gc, nullptr);
    const bool trigger = axis >= SDL_CONTROLLER_AXIS_TRIGGERLEFT;
    // A trigger's raw range of -32768 to 32767 is read as 0 to 32767, so the first guess doubles
    // the value: 7999 starts at raw -16770. Sticks start at the value itself.
    int raw = trigger ? value * 2 - 32768 : value;
    for (int tries = 0; tries < 8; ++tries) {
      SDL_JoystickSetVirtualAxis(joy(id), axis, s16(std::clamp(raw, -32768, 32767)));
      SDL_GameControllerUpdate();
      const int got = SDL_GameControllerGetAxis(gc, axis);
      if (got == value) return;
      // Rounding in SDL's scaling can leave the reading slightly off, so the raw value moves one
      // step towards the target and is tried again, up to eight times. The clamp keeps the cast to
      // 16 bits from wrapping.
      raw += got < value ? 1 : -1;
    }
    FAIL() << "axis " << axis << " never read " << value;
  }
  void release_all(SDL_JoystickID id) {
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) SDL_JoystickSetVirtualButton(joy(id), b, 0);
    // A released trigger is raw -32768; raw 0 would be a half pull.
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
      SDL_JoystickSetVirtualAxis(joy(id), a, a >= SDL_CONTROLLER_AXIS_TRIGGERLEFT ? -32768 : 0);
    SDL_GameControllerUpdate();
  }

  std::vector<SDL_Joystick*> joys_;
  LauncherGamepadInfo pads_[8];
  int count_ = 0;
};

TEST_F(LauncherGamepadsTest, EachPadIsOpenedOnceAndListed) {
  const SDL_JoystickID a = attach("Pad A");
  const SDL_JoystickID b = attach("Pad B");
  std::string out = poll();
  ASSERT_EQ(count_, 2);
  EXPECT_EQ(count_of(out, "[launcher] gamepad opened: "), 2) << out;
  EXPECT_NE(out.find("[launcher] gamepad opened: id=" + std::to_string(a) + " name=\"Pad A\" guid="), std::string::npos)
      << out;
  EXPECT_NE(out.find(" mapping=\""), std::string::npos) << out;
  EXPECT_EQ(pads_[0].instance_id, u32(a));
  EXPECT_EQ(pads_[1].instance_id, u32(b));
  EXPECT_STREQ(pads_[0].name, "Pad A");
  EXPECT_STREQ(pads_[1].name, "Pad B");
  char guid[40];
  SDL_GUIDToString(SDL_JoystickGetGUID(joy(a)), guid, sizeof guid);
  EXPECT_STREQ(pads_[0].guid, guid);
  EXPECT_EQ(std::strlen(pads_[0].guid), 32u);
  EXPECT_EQ(pads_[0].gyro_valid, 0);

  // Already open: listed again, not opened again.
  out = poll();
  EXPECT_EQ(count_, 2);
  EXPECT_EQ(count_of(out, "gamepad opened"), 0) << out;
}

TEST_F(LauncherGamepadsTest, NinePadsGiveEightRecordsAndTheNinthIsNeverOpened) {
  std::vector<SDL_JoystickID> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(attach(("Pad " + std::to_string(i)).c_str()));
  // The test's own joystick handles are not controllers: only the launcher
  // opens those.
  const std::string out = poll();
  ASSERT_EQ(count_, 8);
  EXPECT_EQ(count_of(out, "gamepad opened"), 8) << out;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(pads_[i].instance_id, u32(ids[i]));
    EXPECT_NE(SDL_GameControllerFromInstanceID(ids[i]), nullptr) << i;
  }
  // The space after the id keeps a short id from matching the start of a longer one, as 8 would in
  // 80.
  EXPECT_EQ(out.find("id=" + std::to_string(ids[8]) + " "), std::string::npos) << out;
  EXPECT_EQ(SDL_GameControllerFromInstanceID(ids[8]), nullptr);
  poll();
  EXPECT_EQ(SDL_GameControllerFromInstanceID(ids[8]), nullptr);
}

TEST_F(LauncherGamepadsTest, PadsBeyondTheCapacityAreClosed) {
  const SDL_JoystickID a = attach(), b = attach(), c = attach();
  poll();
  ASSERT_EQ(count_, 3);
  // Three pads are open and the new limit is two, so the poll must close the last one, not just
  // leave it out of the records.
  poll(2);
  EXPECT_EQ(count_, 2);
  EXPECT_NE(SDL_GameControllerFromInstanceID(a), nullptr);
  EXPECT_NE(SDL_GameControllerFromInstanceID(b), nullptr);
  EXPECT_EQ(SDL_GameControllerFromInstanceID(c), nullptr);
}

TEST_F(LauncherGamepadsTest, ADetachedPadsSlotIsFreedAtTheNextPoll) {
  std::vector<SDL_JoystickID> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(attach());
  poll();
  ASSERT_EQ(count_, 8);
  // A pad from the middle goes, so pads on both sides of the gap have to stay listed.
  detach(ids[3]);
  // Until the next poll the launcher still holds it.
  EXPECT_NE(SDL_GameControllerFromInstanceID(ids[3]), nullptr);
  poll();
  EXPECT_EQ(count_, 7);
  EXPECT_EQ(SDL_GameControllerFromInstanceID(ids[3]), nullptr);
  // The freed slot takes a new pad.
  const SDL_JoystickID fresh = attach();
  const std::string out = poll();
  EXPECT_EQ(count_, 8);
  EXPECT_NE(out.find("id=" + std::to_string(fresh) + " "), std::string::npos) << out;
  EXPECT_NE(SDL_GameControllerFromInstanceID(fresh), nullptr);
}

TEST_F(LauncherGamepadsTest, NoPadsClosesEverySlot) {
  const SDL_JoystickID a = attach();
  poll();
  ASSERT_NE(SDL_GameControllerFromInstanceID(a), nullptr);
  detach(a);
  EXPECT_EQ(poll(), "");
  EXPECT_EQ(count_, 0);
  EXPECT_EQ(SDL_GameControllerFromInstanceID(a), nullptr);
}

TEST_F(LauncherGamepadsTest, NullArrayOrNoCapacityDoesNothing) {
  const SDL_JoystickID a = attach();
  testing::internal::CaptureStderr();
  // Called directly because poll() always passes pads_. A pad is attached, yet these calls return
  // 0 without opening it.
  EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
  EXPECT_EQ(launcher_input_poll(pads_, 0, 0), 0);
  EXPECT_EQ(launcher_input_poll(pads_, -1, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(SDL_GameControllerFromInstanceID(a), nullptr);
  poll(1);
  EXPECT_EQ(count_, 1);
}

TEST_F(LauncherGamepadsTest, AtRestWithinSevenThousandNineHundredNinetyNine) {
  const SDL_JoystickID id = attach();
  poll();
  const struct {
    SDL_GameControllerAxis axis;
    int value;
    int at_rest;
  } cases[] = {
      {SDL_CONTROLLER_AXIS_LEFTX, 7999, 1},        {SDL_CONTROLLER_AXIS_LEFTX, 8000, 0},
      {SDL_CONTROLLER_AXIS_LEFTX, -7999, 1},       {SDL_CONTROLLER_AXIS_LEFTX, -8000, 0},
      {SDL_CONTROLLER_AXIS_LEFTY, 8000, 0},        {SDL_CONTROLLER_AXIS_RIGHTY, -8000, 0},
      {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 7999, 1},  {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 8000, 0},
      {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 7999, 1}, {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, 0},
  };
  for (const auto& c : cases) {
    // Without this the previous case's deflection would still be held and could decide the result.
    release_all(id);
    hold_axis(id, c.axis, c.value);
    EXPECT_EQ(launcher_input_gamepad_at_rest(u32(id)), c.at_rest) << c.axis << " " << c.value;
    // Axes alone never set a button bit.
    EXPECT_EQ(launcher_input_gamepad_button_mask(u32(id)), 0u);
  }
  release_all(id);
  EXPECT_EQ(launcher_input_gamepad_at_rest(u32(id)), 1);
  SDL_JoystickSetVirtualButton(joy(id), SDL_CONTROLLER_BUTTON_START, 1);
  SDL_GameControllerUpdate();
  EXPECT_EQ(launcher_input_gamepad_at_rest(u32(id)), 0);
}

TEST_F(LauncherGamepadsTest, ButtonMaskHasABitPerHeldButton) {
  const SDL_JoystickID id = attach();
  poll();
  // Bit n stands for SDL button n: 0 and 14 give 0x1 + 0x4000 = 0x4001, and 4, 5 and 6 give 0x10 +
  // 0x20 + 0x40 = 0x70.
  const struct {
    std::vector<int> held;
    u32 mask;
  } cases[] = {{{}, 0u},
               {{0, 14}, 0x4001u},
               {{SDL_CONTROLLER_BUTTON_MAX - 1}, 1u << (SDL_CONTROLLER_BUTTON_MAX - 1)},
               {{4, 5, 6}, 0x70u}};
  for (const auto& c : cases) {
    release_all(id);
    for (int b : c.held) SDL_JoystickSetVirtualButton(joy(id), b, 1);
    SDL_GameControllerUpdate();
    EXPECT_EQ(launcher_input_gamepad_button_mask(u32(id)), c.mask);
    EXPECT_EQ(launcher_input_gamepad_at_rest(u32(id)), c.held.empty() ? 1 : 0);
  }
  // SDL2 has no buttons from 21 on.
  EXPECT_EQ(SDL_CONTROLLER_BUTTON_MAX, 21);
}

TEST_F(LauncherGamepadsTest, UnknownIdIsAtRestWithNoButtons) {
  const SDL_JoystickID id = attach();
  // The button is really down in SDL, so the zero mask below comes from the missing slot and not
  // from an idle pad.
  SDL_JoystickSetVirtualButton(joy(id), 0, 1);
  SDL_GameControllerUpdate();
  // Not polled yet: the launcher holds no slot for it.
  EXPECT_EQ(launcher_input_gamepad_at_rest(u32(id)), 1);
  EXPECT_EQ(launcher_input_gamepad_button_mask(u32(id)), 0u);
  EXPECT_EQ(launcher_input_gamepad_at_rest(12345u), 1);
  EXPECT_EQ(launcher_input_gamepad_button_mask(12345u), 0u);
}

TEST_F(LauncherGamepadsTest, GyroWantedOnAPadWithoutASensorGivesNoReadingNoError) {
  const SDL_JoystickID id = attach();
  const std::string out = poll(8, 1);
  ASSERT_EQ(count_, 1);
  EXPECT_EQ(pads_[0].gyro_valid, 0);
  EXPECT_EQ(pads_[0].gyro_rate, 0.0f);
  EXPECT_EQ(count_of(out, "\n"), 1) << out;  // the opened line only
  // This time the pad is already open, and asking again for a gyroscope it lacks must not cost it
  // its slot.
  poll(8, 1);
  EXPECT_EQ(pads_[0].gyro_valid, 0);
  EXPECT_NE(SDL_GameControllerFromInstanceID(id), nullptr);
}

TEST_F(LauncherGamepadsTest, ShutdownClosesEveryPad) {
  const SDL_JoystickID a = attach(), b = attach();
  poll();
  launcher_input_shutdown();
  EXPECT_EQ(SDL_GameControllerFromInstanceID(a), nullptr);
  EXPECT_EQ(SDL_GameControllerFromInstanceID(b), nullptr);
  // A pad closed by the shutdown answers like an unknown id.
  EXPECT_EQ(launcher_input_gamepad_at_rest(u32(a)), 1);
  // A later poll opens them again.
  const std::string out = poll();
  EXPECT_EQ(count_of(out, "gamepad opened"), 2) << out;
}

}  // namespace
