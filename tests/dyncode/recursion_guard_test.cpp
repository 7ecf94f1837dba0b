// A guest function that keeps calling itself through the dispatcher must stop
// the machine with a report once the nesting passes the limit, instead of
// running the host stack out. The limit is read once per process, so every
// case runs in a child of its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/cpu_state.h"
#include "core/dispatch.h"
#include "dyncode/dyncode_hooks.h"

namespace {

[[noreturn]] void dispatch_at_depth(const char* limit, s32 depth) {
  if (limit)
    setenv("PSX_RECURSION_LIMIT", limit, 1);
  else
    unsetenv("PSX_RECURSION_LIMIT");
  CPUState ctx{};
  g_psx_dispatch_depth = depth;
  // No game module is bound, so a dispatch that passes the guard declines.
  const u32 ran = dirty_ram_dispatch(&ctx, 0x80050000, 0x80010000);
  std::exit(ran == 0 ? 0 : 2);
}

TEST(RecursionGuardDeathTest, StopsOnlyAboveTheLimit) {
  struct Case {
    const char* limit;  // PSX_RECURSION_LIMIT, null for unset
    s32 depth;
    bool stops;
  };
  const Case cases[] = {
      {nullptr, 256, false}, {nullptr, 257, true},  // default 256
      {"", 257, true},                              // empty counts as unset
      {"10", 32, false},     {"10", 33, true},      // small limits become 32
      {"1000", 900, false},  {"1000", 1001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "limit=" << (c.limit ? c.limit : "(unset)") << " depth=" << c.depth);
    if (c.stops) {
      EXPECT_EXIT(dispatch_at_depth(c.limit, c.depth), ::testing::ExitedWithCode(1),
                  "FATAL: dispatch recursion guard tripped \u2014 runaway self-call \\(see dispatch_depth \\+ "
                  "dirty_block cycle for the recursing PC\\)");
    } else {
      EXPECT_EXIT(dispatch_at_depth(c.limit, c.depth), ::testing::ExitedWithCode(0), "");
    }
  }
}

}  // namespace
