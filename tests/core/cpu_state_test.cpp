#include "core/cpu_state.h"
#include <gtest/gtest.h>

// The layout itself is pinned by static_asserts in the header; this checks the
// start-up convention that "no register" is index 32 and fits the u8 fields.
TEST(CpuState, NoRegisterIndexFitsScoreboard) {
  CPUState s{};
  s.pending_load_reg = PSX_LOAD_REG_NONE;
  EXPECT_EQ(s.pending_load_reg, 32);
  EXPECT_EQ(sizeof(s.load_scoreboard), 33u);
}
