// Store routing during a render pass: RAM and scratchpad images are written,
// the I/O stores a redraw needs go through, everything else is dropped by class.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "geometry/render_pass_store.h"

namespace {

// The counter runs across the whole table and is not reset between rows, so a check compares it
// before and after one call.
struct MmioLog {
  u32 count = 0;
  u32 last_address = 0;
  u32 last_size = 0;
};
MmioLog g_log;

// Matches the write-function slot of the store target. The value is ignored, because the table
// asks whether the call was made, not what was written.
void log_mmio(u32 physical, u32, u32 size) {
  ++g_log.count;
  g_log.last_address = physical;
  g_log.last_size = size;
}

struct RouteCase {
  const char* what;
  u32 address;
  u32 value;
  u32 size;
  int result;       // -1 applied, else drop class
  bool mmio_call;   // the target's write function ran
};

TEST(RenderPassStore, RoutesEveryKindOfStore) {
  std::vector<u8> ram(0x200000, 0);
  u8 scratch[1024] = {};
  // RAM is 2 MB and the scratchpad 1 KB, the two images a store may change directly. The 0 leaves
  // isolated off, so the rows below are really routed.
  RenderPassStoreTarget t{ram.data(), 0x200000, scratch, 1024, 0, log_mmio};
  const RouteCase cases[] = {
      {"RAM", 0x80001000, 0x11223344, 4, -1, false},
      {"RAM mirror", 0x80201004, 0x55, 1, -1, false},
      {"scratchpad", 0x1F800010, 0xABCD, 2, -1, false},
      {"KSEG2", 0xFFFE0130, 0, 4, RENDER_PASS_DROP_OTHER, false},
      {"expansion", 0x1F000000, 0, 4, RENDER_PASS_DROP_OTHER, false},
      {"GP0 word", 0x1F801810, 0xE1000000, 4, -1, true},
      {"GP0 half", 0x1F801810, 0, 2, RENDER_PASS_DROP_GPU, false},
      {"GP1 DMA direction", 0x1F801814, 0x04000002, 4, -1, true},
      {"GP1 info", 0x1F801814, 0x10000007, 4, -1, true},
      {"GP1 reset", 0x1F801814, 0x00000000, 4, RENDER_PASS_DROP_GPU, false},
      {"I_MASK byte", 0x1F801074, 1, 1, -1, true},
      {"DPCR", 0x1F8010F0, 0, 4, -1, true},
      {"DMA2 MADR", 0x1F8010A0, 0, 4, -1, true},
      {"DMA6 CHCR", 0x1F8010E8, 0, 4, -1, true},
      {"DMA3", 0x1F8010B0, 0, 4, RENDER_PASS_DROP_DMA, false},
      {"SPU", 0x1F801C00, 0, 2, RENDER_PASS_DROP_SPU, false},
      {"CD-ROM", 0x1F801801, 0, 1, RENDER_PASS_DROP_CD, false},
      {"timer", 0x1F801104, 0, 4, RENDER_PASS_DROP_TIMER, false},
      {"memory control", 0x1F801000, 0, 4, RENDER_PASS_DROP_OTHER, false},
      {"past the I/O window", 0x1F804000, 0, 4, RENDER_PASS_DROP_OTHER, false},
  };
  for (const RouteCase& c : cases) {
    const u32 calls = g_log.count;
    EXPECT_EQ(render_pass_store_to(&t, c.address, c.value, c.size), c.result) << c.what;
    EXPECT_EQ(g_log.count - calls, c.mmio_call ? 1u : 0u) << c.what;
    // For I/O addresses, 0x1F801000 up to but not including 0x1F804000, the classifier is asked on
    // its own and must agree with the routing: -1 for an applied store, else the same drop class.
    // RAM, scratchpad and outside addresses skip this.
    if (c.result == -1 && c.address >= 0x1F801000 && c.address < 0x1F804000) {
      EXPECT_EQ(render_pass_mmio_class(c.address, c.value, c.size), -1) << c.what;
    } else if (c.address >= 0x1F801000 && c.address < 0x1F804000) {
      EXPECT_EQ(render_pass_mmio_class(c.address, c.value, c.size), c.result) << c.what;
    }
  }
  // Address 0x80201004 is 2 MB above 0x80001004, so the mirror row's byte must land at RAM offset
  // 0x1004, next to the word at 0x1000. The halfword 0xABCD is stored low byte first: 0xCD, then
  // 0xAB.
  u32 w;
  std::memcpy(&w, ram.data() + 0x1000, 4);
  EXPECT_EQ(w, 0x11223344u);
  EXPECT_EQ(ram[0x1004], 0x55);
  EXPECT_EQ(scratch[0x10], 0xCD);
  EXPECT_EQ(scratch[0x11], 0xAB);

  t.isolated = 1;  // the caller handled it: nothing more happens
  // The word still holds 0x11223344 from the first row. Storing 0 with isolated set must report
  // -1, as an applied store does, yet leave the old word in place.
  EXPECT_EQ(render_pass_store_to(&t, 0x80001000, 0, 4), -1);
  std::memcpy(&w, ram.data() + 0x1000, 4);
  EXPECT_EQ(w, 0x11223344u);
}

}  // namespace
