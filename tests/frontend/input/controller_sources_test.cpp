// Mod controller sources merged with a player's own gamepad (an SDL2 virtual
// game controller) through the pad-extension table: validation and its
// warning, the AND of buttons, the one release sample, the input guard, the
// once-per-frame sample, and the exported entries' refusals.
#include "frontend/input/controller_sources.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "devices/sio.h"
#include "frontend/input/pad_config.h"
#include "frontend/input/pad_sampler.h"
#include "host/controller_policy.h"
#include "host/startup_settings.h"
#include "frontend/input/virtual_pad_fixture.h"

namespace {

using Bytes = std::vector<u8>;

// What the fake source hands out on its next call. A test sets it before running a frame, and
// SetUp puts it back to neutral.
DURAroControllerState g_state;
int g_answer = 1;
// Counts calls of the fake source, so a test can tell a fresh sample from a repeated one and see
// that a release sample comes without asking the source.
int g_calls = 0;
int source(DURAroControllerState* s) {
  ++g_calls;
  *s = g_state;
  return g_answer;
}
// Nonzero makes the guard callback in the resolve table report that input is blocked.
int g_guard = 0;
int guard(void*) { return g_guard; }
u32 g_policy_answer = 1;
u32 policy(const DURAroControllerPolicyQuery*) { return g_policy_answer; }

// Field order is struct size, buttons, reserved, left x, left y, right x, right y, analog. Buttons
// are active low, so 0xFFFF means nothing is held and 0x0000 means everything is.
constexpr DURAroControllerState kNeutral = {28, 0xFFFF, 0, 128, 128, 128, 128, 1};

class ControllerSources : public test_support::VirtualPadFixture {
 protected:
  // The source and callbacks are plain functions reading file-level variables, which outlive a
  // test, so each test must start from the same values.
  void SetUp() override {
    VirtualPadFixture::SetUp();
    g_state = kNeutral;
    g_answer = 1;
    g_calls = 0;
    g_guard = 0;
    g_policy_answer = 1;
  }
  void set(std::initializer_list<int> buttons, s16 left_x = 0) {
    VirtualPadFixture::set(buttons, {{SDL_CONTROLLER_AXIS_LEFTX, left_x}});
  }
  // One frame of `slot` through the sampler's own table (guard from g_guard).
  int frame(int slot, PsxNetPad* out) {
    // Opens a new frame, which lets the source be asked again. Calling resolve() without it stays
    // in the current frame and gets the sample already taken.
    mod_controller_source_begin_frame();
    return resolve(slot, out);
  }
  static int resolve(int slot, PsxNetPad* out) {
    // The table is filled by position, so the entries must stay in the order PadExtHost declares
    // them. The null first entry is the context, which guard() ignores.
    const PadExtHost host = {nullptr,           guard, pad_ext_capture_local, pad_ext_source_sample, pad_ext_source_release,
                             pad_ext_source_resolve, pad_ext_mouse_reset, pad_ext_mouse_fold};
    return pad_ext_resolve(&host, slot, out);
  }
};

// Pad button 0 clears bit 14, giving 0xBFFF. In the ANDed row the source's 0xDFFF and the pad's
// 0xBFFF combine to 0x9FFF. Rows with a refused state carry buttons 0x0000, so any leak would read
// as everything held instead of 0xFFFF.
TEST_F(ControllerSources, SourceStatesAsATable) {
  struct Row {
    const char* what;
    DURAroControllerState state;
    int answer;
    std::initializer_list<int> pad_buttons;
    s32 override_mode;
    u16 buttons;
    Bytes sticks;
    u8 analog;
  } rows[] = {
      {"digital source", {28, 0xFFFF, 0, 10, 20, 30, 40, 0}, 1, {}, -1, 0xFFFF, {128, 128, 128, 128}, 0},
      {"analog source", {28, 0xFFFF, 0, 10, 20, 30, 40, 1}, 1, {}, -1, 0xFFFF, {10, 20, 30, 40}, 1},
      {"sticks only from the source", {28, 0xFFFF, 0, 10, 20, 30, 40, 1}, 1, {0}, -1, 0xBFFF, {10, 20, 30, 40}, 1},
      {"buttons ANDed", {28, 0xDFFF, 0, 128, 128, 128, 128, 1}, 1, {0}, -1, 0x9FFF, {128, 128, 128, 128}, 1},
      {"override to digital", {28, 0xFFFF, 0, 10, 20, 30, 40, 1}, 1, {}, 2, 0xFFFF, {128, 128, 128, 128}, 0},
      {"source answers 0", {28, 0x0000, 0, 10, 20, 30, 40, 1}, 0, {}, -1, 0xFFFF, {128, 128, 128, 128}, 1},
      {"edge values", {28, 0xFFFF, 0, 0, 255, 255, 0, 1}, 1, {}, -1, 0xFFFF, {0, 255, 255, 0}, 1},
      {"stick 256", {28, 0x0000, 0, 256, 20, 30, 40, 1}, 1, {}, -1, 0xFFFF, {128, 128, 128, 128}, 1},
      {"reserved set", {28, 0x0000, 1, 10, 20, 30, 40, 1}, 1, {}, -1, 0xFFFF, {128, 128, 128, 128}, 1},
      {"analog 2", {28, 0x0000, 0, 10, 20, 30, 40, 2}, 1, {}, -1, 0xFFFF, {128, 128, 128, 128}, 1},
      {"size 29", {29, 0x0000, 0, 10, 20, 30, 40, 1}, 1, {}, -1, 0xFFFF, {128, 128, 128, 128}, 1},
  };
  for (const Row& r : rows) {
    // Keeps one row's mode override from reaching the next: the row after "override to digital"
    // expects analog 1 again.
    host_controller_choices_reset();
    // A negative mode means the row sets no override.
    if (r.override_mode >= 0) {
      ASSERT_EQ(psx_mod_set_controller_mode_override(0, static_cast<u32>(r.override_mode)), 1);
    }
    ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
    g_state = r.state;
    g_answer = r.answer;
    set(r.pad_buttons, 20000);
    PsxNetPad pad;
    // The invalid rows print a warning. It is swallowed here because its wording and rate are
    // checked in the next test.
    testing::internal::CaptureStderr();
    ASSERT_EQ(frame(0, &pad), 1) << r.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(pad.buttons, r.buttons) << r.what;
    EXPECT_EQ(Bytes(pad.sticks, pad.sticks + 4), r.sticks) << r.what;
    EXPECT_EQ(pad.analog, r.analog) << r.what;
    EXPECT_EQ(pad.valid, 1) << r.what;
    EXPECT_EQ(sio_get_pad_connected(0), 1);
  }
}

TEST_F(ControllerSources, InvalidStatesWarnAtTheFirstAndEvery600th) {
  ASSERT_EQ(psx_mod_set_controller_source(1, source), 1);
  g_players[1].mode = 2;
  // Only the size of 24 is wrong. The other values are distinctive, so they can be recognised in
  // the warning and would show up in the pad if they were delivered.
  g_state = {24, 0x1234, 0, 1, 2, 3, 4, 1};
  std::string err;
  for (int i = 0; i < 1000; ++i) {
    PsxNetPad pad;
    testing::internal::CaptureStderr();
    ASSERT_EQ(frame(1, &pad), 1);
    err += testing::internal::GetCapturedStderr();
    ASSERT_EQ(pad.buttons, 0xFFFF);
    ASSERT_EQ(pad.sticks[0], 0x80);
  }
  const std::string line =
      "trelvan: mod controller source (player 1) returned an invalid state (struct_size 24, expected 28; buttons "
      "0x1234 lx 1 ly 2 rx 3 ry 4 analog 1); delivering neutral (";
  // Comparing the whole text also proves silence in between: 1000 bad samples warn at number 1 and
  // number 601, and the next would be number 1201.
  EXPECT_EQ(err, line + "1 so far)\n" + line + "601 so far)\n");
  // Re-registering starts the count again.
  ASSERT_EQ(psx_mod_set_controller_source(1, source), 1);
  testing::internal::CaptureStderr();
  PsxNetPad pad;
  frame(1, &pad);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("(1 so far)"), std::string::npos);
}

TEST_F(ControllerSources, RemovalGivesOneReleaseSampleThenThePlayersInput) {
  set({0});
  PsxNetPad pad;
  psx_mod_set_controller_source(0, nullptr);  // nothing registered: no release
  ASSERT_EQ(frame(0, &pad), 1);
  EXPECT_EQ(pad.buttons, 0xBFFF);

  g_state = {28, 0x0000, 0, 10, 20, 30, 40, 1};
  ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
  ASSERT_EQ(frame(0, &pad), 1);
  EXPECT_EQ(pad.buttons, 0x0000);
  ASSERT_EQ(psx_mod_set_controller_source(0, nullptr), 1);
  EXPECT_EQ(mod_controller_source_present(0), 0);
  // Zeroed so the check below shows that the release sample is made without calling the removed
  // source.
  g_calls = 0;
  ASSERT_EQ(frame(0, &pad), 1);
  EXPECT_EQ(pad.buttons, 0xFFFF);  // the release sample
  EXPECT_EQ(Bytes(pad.sticks, pad.sticks + 4), Bytes(4, 0x80));
  EXPECT_EQ(pad.analog, 1);
  EXPECT_EQ(pad.valid, 1);
  EXPECT_EQ(g_calls, 0);
  ASSERT_EQ(frame(0, &pad), 1);
  EXPECT_EQ(pad.buttons, 0xBFFF);  // the player's own again

  ASSERT_EQ(psx_mod_set_controller_source(1, source), 1);  // port 2: player 2 has no device
  // A reset drops the source and, like removing it by hand, still owes one release sample. That
  // frame returns 1 although the port already reads as disconnected.
  mod_controller_source_reset();
  EXPECT_EQ(frame(1, &pad), 1);  // the release sample
  EXPECT_EQ(pad.analog, 1);
  EXPECT_EQ(sio_get_pad_connected(1), 0);
  EXPECT_EQ(frame(1, &pad), 0);  // then nothing
  EXPECT_EQ(pad.valid, 0);
}

TEST_F(ControllerSources, GuardSuppressesInputButNotTheMode) {
  ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, policy, 1, 1), 1);
  g_guard = 1;
  // All buttons held and sticks off centre, so anything passing the guard would be visible.
  g_state = {28, 0x0000, 0, 10, 20, 30, 40, 1};
  struct Row {
    u32 source_analog, policy_answer;
    u8 analog;
  } rows[] = {{1, 1, 1}, {1, 2, 0}, {0, 1, 0}};
  for (const Row& r : rows) {
    g_state.analog = r.source_analog;
    g_policy_answer = r.policy_answer;
    ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
    PsxNetPad pad;
    ASSERT_EQ(frame(0, &pad), 1);
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(Bytes(pad.sticks, pad.sticks + 4), Bytes(4, 0x80));
    EXPECT_EQ(pad.analog, r.analog) << r.source_analog << " " << r.policy_answer;
  }
}

TEST_F(ControllerSources, OneSampleAFrame) {
  ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
  PsxNetPad pad;
  frame(0, &pad);
  resolve(0, &pad);  // the low-latency second sample of the frame
  EXPECT_EQ(g_calls, 1);
  frame(0, &pad);
  EXPECT_EQ(g_calls, 2);
  DURAroControllerState s;
  // Starts at a value the call would not produce, so reading 0 afterwards proves it was written.
  int released = 7;
  EXPECT_EQ(mod_controller_source_sample(0, &s, &released), 1);
  EXPECT_EQ(released, 0);
  // Still 2: a direct sample within the same frame repeats the stored state.
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(mod_controller_source_sample(2, &s, &released), 0);
  EXPECT_EQ(mod_controller_source_sample(-1, &s, nullptr), 0);
  EXPECT_EQ(mod_controller_source_sample(0, nullptr, &released), 0);
  EXPECT_EQ(mod_controller_source_sample(1, &s, &released), 0);  // no source
}

TEST_F(ControllerSources, ExportedEntriesRefuseOutsideInput) {
  EXPECT_EQ(psx_mod_set_controller_source(2, source), 0);
  // This is -1 as unsigned, which a signed range check on the upper bound alone would let through.
  EXPECT_EQ(psx_mod_set_controller_source(0xFFFFFFFFu, source), 0);
  EXPECT_EQ(psx_mod_set_controller_source(1, source), 1);
  EXPECT_EQ(mod_controller_source_present(1), 1);
  EXPECT_EQ(mod_controller_source_present(0), 0);
  EXPECT_EQ(mod_controller_source_present(2), 0);
  EXPECT_EQ(mod_controller_source_present(-1), 0);

  const PadExtHost host = {nullptr, nullptr, pad_ext_capture_local, nullptr, nullptr, nullptr, nullptr, nullptr};
  struct Row {
    const PadExtHost* host;
    // 1 << 30 is far beyond the two ports, where an unchecked index would reach well outside a
    // table.
    int slot;
  } rows[] = {{nullptr, 0}, {&host, 2}, {&host, -1}, {&host, 1 << 30}};
  for (const Row& r : rows) {
    // Filled with junk first, so the checks prove that a refused call still writes a neutral,
    // invalid pad.
    PsxNetPad pad{0x1234, {1, 2, 3, 4}, 1, 1};
    EXPECT_EQ(pad_ext_resolve(r.host, r.slot, &pad), 0) << r.slot;
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(Bytes(pad.sticks, pad.sticks + 4), Bytes(4, 0x80));
    EXPECT_EQ(pad.analog + pad.valid, 0);
  }
  EXPECT_EQ(pad_ext_resolve(&host, 0, nullptr), 0);
  PsxNetPad pad;
  EXPECT_EQ(pad_ext_resolve(&host, 0, &pad), 1);  // a table without sources or mouse
}

TEST(PadExtLive, EveryFlagBlocks) {
  EXPECT_EQ(pad_ext_live(nullptr), 0);
  PsxLiveInput live{};
  EXPECT_EQ(pad_ext_live(&live), 1);
  for (int i = 0; i < 10; ++i) {
    PsxLiveInput one{};
    // Views the struct as an array of u32 flags to raise one at a time. The loop count has to
    // match the struct: too high writes past its end, too low leaves flags untested.
    reinterpret_cast<u32*>(&one)[i] = 1;
    EXPECT_EQ(pad_ext_live(&one), 0) << i;
  }
  live.rewind_open = 1;
  EXPECT_EQ(pad_ext_live(&live), 0);
}

}  // namespace
