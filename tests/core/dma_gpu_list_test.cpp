// Channel 2 linked lists on the running machine: the CPU hold spends exactly
// the list's cycles, list end and abort set MADR and the DMA interrupt, a
// second start is dropped, and a cancellation leaves no interrupt.
#include <gtest/gtest.h>

#include <cstring>

#include "core/bus.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/dma_list_walker.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/root_counters.h"
#include "gpu/gpu_core.h"

namespace {

constexpr u32 kMadr2 = DMA_REG_BASE + 0x20;
constexpr u32 kChcr2 = DMA_REG_BASE + 0x28;
constexpr u32 kLinkedListStart = DMA_CHCR_BUSY | (2u << 9) | DMA_CHCR_FROM_RAM;  // 0x01000401

void set_ram_word(u32 address, u32 value) { std::memcpy(memory_get_ram_ptr() + address, &value, 4); }
u32 header(u32 words, u32 next) { return (words << 24) | (next & 0xFFFFFF); }

class DmaGpuListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycles_reset_for_boot();
    interrupts_init();
    gpu_init();
    dma_init();
    std::memset(memory_get_ram_ptr(), 0, g_psx_ram_size);
    dma_write(DMA_REG_DPCR, DMA_DPCR_RESET | (1u << 11));
    dma_write(DMA_REG_DICR, (1u << 18) | DMA_DICR_MASTER_ENABLE);
  }
  void TearDown() override { psx_in_device_service = 0; }

  // Three GP0 no-op words, then an empty terminating node.
  static void three_plus_empty() {
    set_ram_word(0x1000, header(3, 0x2000));
    set_ram_word(0x2000, header(0, DMA_LL_END));
  }

  // Starts channel 2 as the scheduler would see it from inside device
  // service, where the CPU is not held, so the walk can be stepped by hand.
  static void start_without_hold(u32 address) {
    psx_in_device_service = 1;
    dma_write(kMadr2, address);
    dma_write(kChcr2, kLinkedListStart);
    psx_in_device_service = 0;
  }
};

TEST_F(DmaGpuListTest, BlockUploadAndReadBackThroughGpuRead) {
  // 256 x 512 pixels: 0x10000 words, which BCR 0 means for an upload.
  constexpr u32 kSrc = 0x10000, kDst = 0x80000, kWords = 0x10000;
  constexpr u32 kChcrUpload = DMA_CHCR_BUSY | DMA_CHCR_FROM_RAM;            // immediate, from RAM
  constexpr u32 kChcrReadBack = DMA_CHCR_BUSY | (1u << 9);                  // block, to RAM
  for (u32 i = 0; i < kWords; ++i) set_ram_word(kSrc + 4 * i, (i * 0x9E3779B1u) & 0x7FFF7FFFu);
  gpu_write_gp0(0xA0000000);
  gpu_write_gp0(0x00000000);        // at (0, 0)
  gpu_write_gp0((512u << 16) | 256);  // 256 wide, 512 tall
  dma_write(kMadr2, kSrc);
  dma_write(DMA_REG_BASE + 0x24, 0);
  psx_in_device_service = 1;  // no CPU hold: the words move at the start
  dma_write(kChcr2, kChcrUpload);
  gpu_write_gp0(0xC0000000);
  gpu_write_gp0(0x00000000);
  gpu_write_gp0((512u << 16) | 256);
  dma_write(kMadr2, kDst);
  dma_write(DMA_REG_BASE + 0x24, (0x1000u << 16) | 0x10);  // 0x1000 blocks of 16 words
  dma_write(kChcr2, kChcrReadBack);
  psx_in_device_service = 0;
  EXPECT_EQ(std::memcmp(memory_get_ram_ptr() + kSrc, memory_get_ram_ptr() + kDst, kWords * 4), 0);
  u32 past_end;
  std::memcpy(&past_end, memory_get_ram_ptr() + kDst + kWords * 4, 4);
  EXPECT_EQ(past_end, 0u) << "no word beyond the block";
}

TEST_F(DmaGpuListTest, HoldSpendsOneCyclePerStepAndCompletes) {
  struct Case {
    const char* name;
    void (*build)();
    u32 cycles;
  };
  const Case cases[] = {
      {"3 + 0 words", three_plus_empty, 5},
      {"single empty terminator", [] { set_ram_word(0x1000, header(0, DMA_LL_END)); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.build();
    PsxDmaGpuHoldStats before;
    dma_debug_get_gpu_hold(&before, nullptr);
    const u64 t0 = psx_get_cycle_count();
    dma_write(kMadr2, 0x80001000);
    dma_write(kChcr2, kLinkedListStart);
    EXPECT_EQ(psx_get_cycle_count() - t0, c.cycles);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(dma_read(kChcr2) & DMA_CHCR_BUSY, 0u);
    EXPECT_EQ(dma_read(kMadr2), DMA_LL_END);
    EXPECT_EQ(i_stat & (1u << 3), 1u << 3);

    PsxDmaGpuHoldStats after;
    const PsxDmaGpuHoldEntry* ring = nullptr;
    const u64 seq = dma_debug_get_gpu_hold(&after, &ring);
    ASSERT_GT(seq, 0u);
    const PsxDmaGpuHoldEntry& e = ring[(seq - 1) % DMA_GPU_HOLD_RING_CAPACITY];
    EXPECT_EQ(e.held_cycles, c.cycles);
    EXPECT_EQ(e.walker_active, 0);
    EXPECT_EQ(after.holds, before.holds + 1);
    EXPECT_EQ(after.held_cycles, before.held_cycles + c.cycles);
  }
}

TEST_F(DmaGpuListTest, LoopingListAbortsAndStillInterrupts) {
  set_ram_word(0x3000, header(0, 0x3000));
  PsxDmaGpuOtStats before;
  dma_debug_get_gpu_ot_stats(&before);
  dma_write(kMadr2, 0x3000);
  dma_write(kChcr2, kLinkedListStart);
  EXPECT_FALSE(dma_gpu_linked_list_active());
  EXPECT_EQ(dma_read(kMadr2), 0x3000u);  // where the walk stopped
  EXPECT_EQ(i_stat & (1u << 3), 1u << 3);
  PsxDmaGpuOtStats after;
  dma_debug_get_gpu_ot_stats(&after);
  EXPECT_EQ(after.completions, before.completions + 1);
  EXPECT_EQ(after.last_nodes, DMA_GPU_LL_NODE_LIMIT);
}

TEST_F(DmaGpuListTest, SecondStartIsDroppedAndCancelLeavesNoInterrupt) {
  three_plus_empty();
  start_without_hold(0x1000);
  ASSERT_TRUE(dma_gpu_linked_list_active());
  EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
  dma_advance(2);  // header + begin, then the first payload word

  PsxDmaGpuOtStats before;
  dma_debug_get_gpu_ot_stats(&before);
  EXPECT_EQ(before.walker_active, 1u);
  start_without_hold(0x2000);
  PsxDmaGpuOtStats after;
  dma_debug_get_gpu_ot_stats(&after);
  EXPECT_EQ(after.starts_dropped, before.starts_dropped + 1);
  EXPECT_EQ(after.starts, before.starts);

  // Reading CHCR while the list runs counts as a poll.
  (void)dma_read(kChcr2);
  dma_write_masked(kChcr2, 0, DMA_CHCR_BUSY);
  EXPECT_FALSE(dma_gpu_linked_list_active());
  dma_advance(100);
  EXPECT_EQ(i_stat & (1u << 3), 0u);
  EXPECT_EQ(dma_read(DMA_REG_DICR) & DMA_DICR_FLAGS, 0u);
  PsxDmaGpuOtStats cancelled;
  dma_debug_get_gpu_ot_stats(&cancelled);
  EXPECT_EQ(cancelled.cancellations, before.cancellations + 1);
  EXPECT_EQ(cancelled.completions, before.completions);
  const PsxDmaGpuOtCancel& c = cancelled.cancels[(cancelled.cancel_count - 1) % DMA_GPU_OT_CANCEL_SLOTS];
  EXPECT_EQ(c.nodes, 1u);
  EXPECT_EQ(c.steps, 2u);  // the header and one payload word
  EXPECT_EQ(c.polls, 1u);
}

TEST_F(DmaGpuListTest, SnapshotCarriesARunningList) {
  three_plus_empty();
  start_without_hold(0x1000);
  dma_advance(2);
  std::vector<u8> saved(dma_snapshot_bytes());
  ASSERT_EQ(dma_snapshot_write(saved.data()), 1);
  dma_advance(3);
  ASSERT_FALSE(dma_gpu_linked_list_active());

  ASSERT_EQ(dma_snapshot_read(saved.data(), static_cast<u32>(saved.size())), 1);
  EXPECT_TRUE(dma_gpu_linked_list_active());
  dma_advance(2);
  EXPECT_TRUE(dma_gpu_linked_list_active());
  dma_advance(1);  // the remaining three cycles of the 3 + 0 list
  EXPECT_FALSE(dma_gpu_linked_list_active());
  EXPECT_EQ(dma_read(kMadr2), DMA_LL_END);
}

// The hold may step the devices in windows longer than one walker cycle; the
// end state must be the one of stepping every device one cycle at a time
// (the conservative mode): cycles held, pixels drawn, interrupts, counters,
// the blank, MADR and the walk's size. The lists reach across a vertical
// blank and a root-counter target, end on the node limit, or leave plain RAM
// for the GPU-DMA arena, where a window must stop.
TEST_F(DmaGpuListTest, HoldEndsAsIfEveryDeviceSteppedOneCycleAtATime) {
  struct Case {
    const char* name;
    void (*build)();
  };
  const Case cases[] = {
      {"triangles and empty nodes",
       [] {
         set_ram_word(0x1000, header(3, 0x1100));
         set_ram_word(0x1004, 0xE3000000);
         set_ram_word(0x1008, 0xE4000000 | (239u << 10) | 319u);
         set_ram_word(0x100C, 0xE5000000);
         for (u32 i = 0; i < 64; ++i) {
           const u32 node = 0x1100 + 0x20 * i;
           const u32 next = i == 63 ? DMA_LL_END : node + 0x20;
           if (i % 2) {
             set_ram_word(node, header(0, next));
             continue;
           }
           set_ram_word(node, header(4, next));
           set_ram_word(node + 4, 0x20000000 | (i * 0x030507));
           set_ram_word(node + 8, ((i % 8) * 20u << 16) | (i * 4u));
           set_ram_word(node + 12, ((i % 8) * 20u + 30u) << 16 | (i * 4u));
           set_ram_word(node + 16, ((i % 8) * 20u << 16) | (i * 4u + 25u));
         }
       }},
      {"a chain looping until the node limit", [] { set_ram_word(0x1000, header(0, 0x1000)); }},
      {"a node in the GPU-DMA arena",
       [] {
         const u32 arena = psx_mod_gpu_dma_memory_alloc(8, 4);
         ASSERT_NE(arena, 0u);
         set_ram_word(0x1000, header(1, arena));
         psx_write_word(arena, header(1, 0x1200));
         psx_write_word(arena + 4, 0xE1000000);
         set_ram_word(0x1200, header(0, DMA_LL_END));
       }},
  };
  struct End {
    u64 cycles, vram, vblanks;
    u32 istat, since_vblank, madr, steps, nodes;
    u16 counters[3];
  };
  auto run = [](const Case& c, s32 conservative) {
    c.build();
    interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - 100);
    timers_write(PSX_TIMERS_BASE + 0x28, 37);                             // counter 2 target
    timers_write(PSX_TIMERS_BASE + 0x24, (1u << 3) | (1u << 4) | (1u << 6));  // reset and repeat at target
    const u64 t0 = psx_get_cycle_count();
    const u64 v0 = g_vblank_raise_count;
    g_event_step_conservative = conservative;
    dma_write(kMadr2, 0x80001000);
    dma_write(kChcr2, kLinkedListStart);
    g_event_step_conservative = 0;
    End e{};
    e.cycles = psx_get_cycle_count() - t0;
    const u16* vram = gpu_get_vram();
    for (u32 i = 0; i < gpu_get_vram_bytes() / 2; ++i) e.vram = e.vram * 1099511628211ull + vram[i];
    e.vblanks = g_vblank_raise_count - v0;
    e.istat = i_stat;
    e.since_vblank = interrupts_get_cycles_since_vblank();
    e.madr = dma_read(kMadr2);
    PsxDmaGpuOtStats s;
    dma_debug_get_gpu_ot_stats(&s);
    e.steps = s.last_steps;
    e.nodes = s.last_nodes;
    for (u32 n = 0; n < 3; ++n) e.counters[n] = static_cast<u16>(timers_read(PSX_TIMERS_BASE + 0x10 * n));
    return e;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    timers_init();
    const End stepped = run(c, 1);
    SetUp();
    timers_init();
    const End windowed = run(c, 0);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(windowed.cycles, stepped.cycles);
    EXPECT_EQ(windowed.vram, stepped.vram);
    EXPECT_EQ(windowed.vblanks, stepped.vblanks);
    EXPECT_EQ(windowed.istat, stepped.istat);
    EXPECT_EQ(windowed.since_vblank, stepped.since_vblank);
    EXPECT_EQ(windowed.madr, stepped.madr);
    EXPECT_EQ(windowed.steps, stepped.steps);
    EXPECT_EQ(windowed.nodes, stepped.nodes);
    for (u32 n = 0; n < 3; ++n) EXPECT_EQ(windowed.counters[n], stepped.counters[n]) << "counter " << n;
  }
}

}  // namespace
