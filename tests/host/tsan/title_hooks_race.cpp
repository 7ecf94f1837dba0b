// Built with ThreadSanitizer: the guest-like loop on the main thread polls,
// reads guest RAM and changes the direct-track record while the watcher
// thread ticks. Any race between them ends the program with a report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "core/code_tracking.h"
#include "core/memory.h"
#include "host/title_hooks.h"

namespace {
u8 s_ram[0x200000];
u32 s_marks = 0;
}  // namespace

// The two core services the hooks use, on a private RAM array.
u8* memory_get_ram_ptr(void) { return s_ram; }
void dirty_ram_mark_executable_range(u32, u32) { ++s_marks; }

TEST(TitleHooksRace, GuestLoopBesideTheWatcher) {
  ASSERT_EQ(psx_title_hooks_watcher_running(), 1);  // SKARVEL_DEV_RACERS=1 set by the test runner
  psx_direct_boot_race_track(3, 2, 4);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  u32 seen = 0;
  int round = 0;
  while (std::chrono::steady_clock::now() < end) {
    if ((round & 63) == 0) std::memcpy(s_ram + 0x33AFC, "\x0A\x00\x22\x2A", 4);  // an overlay reload
    psx_title_hooks_poll(nullptr, 0);
    seen += s_ram[0x1020B] + s_ram[0x33AFC];
    if ((round & 255) == 0) {
      DirectTrackBoot b = *psx_skarvel_get_direct_track();
      b.skater = (b.skater + 1) & 15;
      psx_skarvel_set_direct_track(&b);
    }
    ++round;
  }
  EXPECT_GT(seen, 0u);
  EXPECT_GT(s_marks, 0u);
  qv_cleanup();
  EXPECT_EQ(psx_title_hooks_watcher_running(), 0);
}
