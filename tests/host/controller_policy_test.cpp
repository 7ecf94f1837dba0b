// The controller choices mods register: the mode override and the
// presentation policy, with every refusal and its line.
#include "host/controller_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Registers controller mode overrides and presentation policies as a mod would, then reads them
// back through the host's getters. Refused calls must return 0, print one line and leave earlier
// choices alone. The choices persist in the process between calls, so both tests reset them at the
// start and again at the end, where the reset itself is checked. The two callbacks serve only to
// be told apart by address.
u32 policy_a(const DURAroControllerPolicyQuery*) { return 1; }
u32 policy_b(const DURAroControllerPolicyQuery*) { return 2; }

TEST(ControllerChoices, ModeOverrideRange) {
  host_controller_choices_reset();
  struct Row {
    u32 player, mode;
    int taken;
  } rows[] = {{0, 1, 1}, {1, 2, 1}, {0, 0, 0}, {0, 3, 0}, {2, 1, 0}, {0xFFFFFFFFu, 1, 0}, {1, 0xFFFFFFFFu, 0}};
  // Players 0 and 1 with modes 1 and 2 are accepted. 0xFFFFFFFF would be -1 if read as signed, so
  // it checks that the upper bound holds for unsigned values too.
  for (const Row& r : rows) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_controller_mode_override(r.player, r.mode), r.taken);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, r.taken ? "" : "trelvan: mod rejected controller-mode override (player " + std::to_string(r.player) +
                                      ", mode " + std::to_string(r.mode) + ")\n");
  }
  EXPECT_EQ(host_controller_mode_override(0), 1);  // refusals changed nothing
  EXPECT_EQ(host_controller_mode_override(1), 2);
  EXPECT_EQ(host_controller_mode_override(2), -1);
  EXPECT_EQ(host_controller_mode_override(-1), -1);
  host_controller_choices_reset();
  EXPECT_EQ(host_controller_mode_override(0), -1);
  EXPECT_EQ(host_controller_mode_override(1), -1);
}

TEST(ControllerChoices, PresentationPolicyRange) {
  host_controller_choices_reset();
  EXPECT_EQ(host_controller_presentation_policy(0), nullptr);
  struct Row {
    u32 player;
    PsxControllerPolicyFn fn;
    u32 mode;
    int flag;
    int taken;
  } rows[] = {{0, policy_a, 1, 7, 1},  {1, policy_b, 2, 0, 1}, {0, nullptr, 1, 1, 0},
              {0, policy_b, 0, 1, 0},  {0, policy_b, 3, 1, 0}, {2, policy_b, 1, 1, 0}};
  // Player 0 is first given policy_a, then three bad calls: a null callback, mode 0 and mode 3.
  // The checks after the loop find policy_a still there, so a refusal neither clears nor replaces
  // it.
  for (const Row& r : rows) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(r.player, r.fn, r.mode, r.flag), r.taken);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, r.taken ? "" : "trelvan: mod rejected controller-presentation policy (player " +
                                      std::to_string(r.player) + ", initial mode " + std::to_string(r.mode) + ")\n");
  }
  const PsxControllerPresentationPolicy* p0 = host_controller_presentation_policy(0);
  ASSERT_NE(p0, nullptr);
  EXPECT_EQ(p0->callback, policy_a);
  EXPECT_EQ(p0->initial_mode, 1u);
  EXPECT_EQ(p0->config_capable, 1);  // stored as 0/1
  const PsxControllerPresentationPolicy* p1 = host_controller_presentation_policy(1);
  ASSERT_NE(p1, nullptr);
  EXPECT_EQ(p1->callback, policy_b);
  EXPECT_EQ(p1->config_capable, 0);
  EXPECT_EQ(psx_mod_set_controller_presentation_policy(1, policy_a, 1, 1), 1);  // replaced
  EXPECT_EQ(host_controller_presentation_policy(1)->callback, policy_a);
  // Players outside the range get null, the same answer as a player with no policy.
  EXPECT_EQ(host_controller_presentation_policy(2), nullptr);
  EXPECT_EQ(host_controller_presentation_policy(-1), nullptr);
  host_controller_choices_reset();
  EXPECT_EQ(host_controller_presentation_policy(0), nullptr);
  EXPECT_EQ(host_controller_presentation_policy(1), nullptr);
}

}  // namespace
