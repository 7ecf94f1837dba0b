// A frame the way a game builds it: a guest function clears an ordering
// table with channel 6, links primitive packets into it, sets up the display
// and kicks channel 2 in linked-list mode; the display area read out at the
// next vertical blank must match the golden picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/dma.h"
#include "core/dma_list_walker.h"
#include "core/generated_code.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "support/frame_golden.h"
#include "support/guest_machine.h"
#include "support/test_backend.h"

namespace {

constexpr u32 kProgram = 0xBFC02000;  // the guest function's run address (ROM, uncached)
constexpr u32 kProgramKey = 0x1FC02000;
constexpr u32 kReturn = 0x80001000;

constexpr u32 kOtEntries = 8;
constexpr u32 kOt = 0x80010000;  // entry z at kOt + 4 z; the list starts at the top entry
constexpr u32 kPackets = 0x80020000;

constexpr u32 kDpcr = DMA_REG_DPCR;
constexpr u32 madr(int n) { return DMA_REG_BASE + 16 * n; }
constexpr u32 bcr(int n) { return DMA_REG_BASE + 16 * n + 4; }
constexpr u32 chcr(int n) { return DMA_REG_BASE + 16 * n + 8; }
constexpr u32 kGp1 = 0x1F801814;

// One primitive packet: its ordering-table depth and its GP0 words.
struct Packet {
  u32 z;
  std::vector<u32> words;
};

// Deeper entries come first in the list; within one entry the packet linked
// last is drawn first.
const std::vector<Packet>& frame_packets() {
  static const std::vector<Packet> packets = {
      {7, {0xE1000400, 0xE3000000, 0xE4000000 | 319 | (239 << 10), 0xE5000000}},  // draw environment
      {6, {0x02402010, 0x00000000, (240u << 16) | 320}},                             // clear the screen
      {3, {0x600000FF, (30u << 16) | 40, (60u << 16) | 100}},                         // red rectangle
      {3, {0x2800FF00, (80u << 16) | 100, (80u << 16) | 200, (160u << 16) | 100, (160u << 16) | 200}},
      {1, {0x7800FFFF, (200u << 16) | 10}},  // 16x16 yellow tile
  };
  return packets;
}

// ---- the guest program, in the shape generated code has ----------------------

struct Emitter {
  CPUState* ctx;
  u32 pc;

  void step(u32 mask) {
    psx_icache_fetch(ctx, pc);
    psx_cyc_step(ctx, mask);
    pc += 4;
  }
  // lui at / ori at / sw: an immediate value stored to an immediate address.
  void store(u32 address, u32 value) {
    step(1u << 1);
    step(1u << 1);
    step(1u << 1);
    g_debug_last_store_pc = pc - 4;
    ctx->write_word(address, value);
  }
  u32 load(u32 address) {
    step(1u << 1);
    return ctx->read_word(address);
  }
};

void guest_ordering_table_frame(CPUState* ctx) {
  ++g_psx_cyc_bb_defer;
  g_psx_last_fn_entry = kProgramKey;
  Emitter e{ctx, kProgram};

  e.store(kDpcr, e.load(kDpcr) | (1u << 11) | (1u << 27));  // enable GPU and OTC channels

  // Clear the ordering table, top entry first.
  e.store(madr(6), kOt + 4 * (kOtEntries - 1));
  e.store(bcr(6), kOtEntries);
  e.store(chcr(6), 0x11000002);

  // Write each packet and link it in front of its entry's chain.
  u32 at = kPackets;
  for (const Packet& p : frame_packets()) {
    for (size_t i = 0; i < p.words.size(); ++i) e.store(at + 4 + 4 * static_cast<u32>(i), p.words[i]);
    const u32 slot = kOt + 4 * p.z;
    const u32 size = static_cast<u32>(p.words.size());
    e.store(at, (e.load(slot) & 0xFFFFFF) | (size << 24));
    e.store(slot, at & 0xFFFFFF);
    at += 4 + 4 * size;
  }

  // 320 x 240, 15-bit, display on, GP0 fed by DMA.
  for (u32 cmd : {0x00000000u, 0x08000001u, 0x06C60260u, 0x07040010u, 0x05000000u, 0x04000002u, 0x03000000u}) {
    e.store(kGp1, cmd);
  }

  e.store(madr(2), kOt + 4 * (kOtEntries - 1));
  e.store(bcr(2), 0);
  e.store(chcr(2), 0x01000401);  // returns once the list has been consumed

  e.step(1u << 31);  // jr ra
  e.step(1);         // nop
  psx_cyc_batch_flush();
  psx_check_interrupts_at(ctx, ctx->r[31]);
  ctx->pc = ctx->r[31];
  if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

class OrderingTableFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    m.boot();
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    dma_init();
    frame_golden::arm();
  }
  void TearDown() override { frame_golden::disarm(); }
  GuestMachine m;
};

TEST_F(OrderingTableFrame, DisplayAfterTheNextVblankMatchesTheGolden) {
  TestBackend& b = TestBackend::create("DMAFRAME");
  b.rom_identity(m.rom).entry(kProgramKey, guest_ordering_table_frame);
  b.build();
  ASSERT_EQ(b.activate(), 1);
  m.ctx.r[31] = kReturn;

  PsxDmaGpuOtStats before;
  dma_debug_get_gpu_ot_stats(&before);
  psx_dispatch_call(&m.ctx, kProgram, kReturn);

  // The store that kicked channel 2 came back only after the list was taken.
  PsxDmaGpuOtStats after;
  dma_debug_get_gpu_ot_stats(&after);
  EXPECT_EQ(after.completions, before.completions + 1);
  EXPECT_EQ(after.last_nodes, kOtEntries + static_cast<u32>(frame_packets().size()));
  EXPECT_FALSE(dma_gpu_linked_list_active());
  EXPECT_EQ(dma_read(madr(2)), DMA_LL_END);

  // Let guest time run to the next vertical blank (a frame is under 600000 cycles).
  for (int i = 0; i < 1000 && frame_golden::capture().vblanks == 0; ++i) psx_advance_cycles(1000);
  frame_golden::expect_matches("core/data/ordering_table_frame.png");
}

}  // namespace
