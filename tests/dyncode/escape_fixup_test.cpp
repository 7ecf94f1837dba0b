// A long jump out of a native overlay call leaves its pending cycles behind;
// both escape fix-ups must flush them once and forget the flush.
#include <gtest/gtest.h>

#include "dyncode/dyncode_hooks.h"

namespace {

int s_flushes = 0;
void count_flush() { ++s_flushes; }

TEST(EscapeFixup, FlushesPendingNativeCyclesOnceAndClearsTheHook) {
  for (int scheduler_escape = 0; scheduler_escape <= 1; ++scheduler_escape) {
    SCOPED_TRACE(scheduler_escape ? "scheduler escape" : "exception escape");
    s_flushes = 0;
    g_overlay_flush_pending_cycles = count_flush;
    if (scheduler_escape)
      overlay_loader_shadow_scheduler_escape_fixup();
    else
      overlay_loader_shadow_escape_fixup(0);
    EXPECT_EQ(s_flushes, 1);
    EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
    // Nothing pending: nothing to run.
    if (scheduler_escape)
      overlay_loader_shadow_scheduler_escape_fixup();
    else
      overlay_loader_shadow_escape_fixup(0);
    EXPECT_EQ(s_flushes, 1);
  }
}

}  // namespace
