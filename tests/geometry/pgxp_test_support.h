// Shared pieces of the precision-shadow tests: the instruction words the
// cross assembler produced, a fixture that enables tracking with default
// switches and leaves it off, and readers of a shadow.
#pragma once
#include <gtest/gtest.h>

#include "geometry/precision_shadow_hooks.h"
#include "support/mips_words.h"

namespace pgxp_test {

inline constexpr MipsWord kWords[] = {
#include "geometry/data/pgxp_words.inc"
};

inline u32 word(const char* name) {
  if (const MipsWord* w = mips_word_find(kWords, name)) return w->word;
  ADD_FAILURE() << "no assembled word " << name;
  return 0;
}

// The observable parts of one shadow.
struct Shadow {
  int found = 0, current = 0, value = 0, flags = 0, x = 0, y = 0;
  u16 z = 0;
};
inline Shadow shadow(int kind, u32 key) {
  Shadow s;
  s.found = pgxp_debug_shadow(kind, key, &s.current, &s.value, &s.flags, &s.x, &s.y, &s.z);
  return s;
}
enum : int { kMemory = 0, kCpuReg = 1, kGteData = 2 };

// Default switches, tracking on and every shadow retired; TearDown switches
// tracking off again and puts the defaults back.
inline void reset_switches() {
  while (pgxp_test_suppress_depth() > 0) pgxp_suppress_end();
  pgxp_set_cpu_mode(0);
  pgxp_set_projection_tracking(0);
  pgxp_set_tolerance(0.5f);
  pgxp_set_position_fallback(1);
  pgxp_set_preserve_projection(0);
  pgxp_set_culling(0);
}
class PgxpFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_switches();
    pgxp_set_enabled(1);
    pgxp_invalidate_all();
    ASSERT_TRUE(pgxp_test_active());
  }
  void TearDown() override {
    reset_switches();
    pgxp_set_enabled(0);
  }
};

}  // namespace pgxp_test
