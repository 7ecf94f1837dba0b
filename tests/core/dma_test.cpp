// DMA controller through its register window: ordering-table clear, the DICR
// flag and master-enable rules, disabled channels, paced and timed
// completions, the length check, host CD writes and the save-state section.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/dma.h"
#include "core/dma_list_walker.h"
#include "core/interrupts.h"
#include "core/io_registers.h"
#include "core/memory.h"

namespace {

constexpr u32 madr(int n) { return DMA_REG_BASE + 16 * n; }
constexpr u32 bcr(int n) { return DMA_REG_BASE + 16 * n + 4; }
constexpr u32 chcr(int n) { return DMA_REG_BASE + 16 * n + 8; }
constexpr u32 enable_bit(int n) { return 1u << (4 * n + 3); }

constexpr u32 kStart = DMA_CHCR_BUSY | DMA_CHCR_TRIGGER;
constexpr u32 kSyncBlock = 1u << 9;

u32 ram_word(u32 address) {
  u32 v;
  std::memcpy(&v, memory_get_ram_ptr() + address, 4);
  return v;
}

std::vector<u8> snapshot() {
  std::vector<u8> buf(dma_snapshot_bytes());
  EXPECT_EQ(dma_snapshot_write(buf.data()), 1);
  return buf;
}

class DmaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dma_init();
    i_stat = 0;
    std::memset(memory_get_ram_ptr(), 0, g_psx_ram_size);
  }

  static void enable(int n) { dma_write(DMA_REG_DPCR, dma_get_dpcr() | enable_bit(n)); }

  static void run_otc(u32 address, u32 count) {
    dma_write(madr(DMA_CH_OTC), address);
    dma_write(bcr(DMA_CH_OTC), count);
    dma_write(chcr(DMA_CH_OTC), kStart | DMA_CHCR_STEP_BACK);
  }
};

TEST_F(DmaTest, RegistersResetAndOpenBus) {
  EXPECT_EQ(dma_read(DMA_REG_DPCR), DMA_DPCR_RESET);
  EXPECT_EQ(dma_read(DMA_REG_DICR), 0u);
  dma_write(madr(3), 0x12345678);
  dma_write_masked(madr(3), 0x0000AB00, 0x0000FF00);
  EXPECT_EQ(dma_read(madr(3)), 0x1234AB78u);
  dma_write(DMA_REG_BASE + 16 * 3 + 12, 0xFFFFFFFF);  // the unused word per channel
  EXPECT_EQ(dma_read(DMA_REG_BASE + 16 * 3 + 12), 0u);

  const u64 reads = g_io_openbus_reads;
  const u64 writes = g_io_openbus_writes;
  EXPECT_EQ(dma_read(0x1F8010F8), 0u);
  EXPECT_EQ(dma_read(0x1F801082), 0u);
  dma_write(0x1F8010FC, 1);
  EXPECT_EQ(g_io_openbus_reads, reads + 2);
  EXPECT_EQ(g_io_openbus_writes, writes + 1);
}

TEST_F(DmaTest, OrderingTableClearBuildsABackwardChain) {
  struct Case {
    u32 madr;
    u32 count;
    std::vector<std::pair<u32, u32>> words;  // RAM offset, value
  };
  const std::vector<Case> cases = {
      {0x100, 1, {{0x100, 0xFFFFFF}, {0xFC, 0}}},
      {0x100, 3, {{0x100, 0xFC}, {0xFC, 0xF8}, {0xF8, 0xFFFFFF}, {0xF4, 0}}},
      {0x80000010, 2, {{0x10, 0x0C}, {0x0C, 0xFFFFFF}}},  // cached mirror of RAM
      {0x00200104, 2, {{0x104, 0x100}, {0x100, 0xFFFFFF}}},  // wraps into the 2 MiB
  };
  enable(DMA_CH_OTC);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.madr);
    std::memset(memory_get_ram_ptr(), 0, 0x1000);
    run_otc(c.madr, c.count);
    for (const auto& [address, value] : c.words) EXPECT_EQ(ram_word(address), value) << address;
    EXPECT_EQ(dma_read(madr(DMA_CH_OTC)), c.madr);
    EXPECT_EQ(dma_read(chcr(DMA_CH_OTC)) & kStart, 0u);
  }
}

TEST_F(DmaTest, DicrFlagsNeedTheChannelAndMasterEnable) {
  enable(DMA_CH_OTC);
  const u32 ch6 = 1u << (16 + DMA_CH_OTC);
  const u32 flag6 = 1u << (24 + DMA_CH_OTC);

  // Channel enable without the master enable: no flag, no interrupt.
  dma_write(DMA_REG_DICR, ch6);
  run_otc(0x100, 1);
  EXPECT_EQ(dma_read(DMA_REG_DICR), ch6);
  EXPECT_EQ(i_stat, 0u);

  // Both: the flag and bit 31 come up and I_STAT bit 3 is raised once.
  dma_write(DMA_REG_DICR, ch6 | DMA_DICR_MASTER_ENABLE);
  run_otc(0x100, 1);
  const u32 dicr = dma_read(DMA_REG_DICR);
  EXPECT_EQ(dicr, 0x80000000u | flag6 | ch6 | DMA_DICR_MASTER_ENABLE);
  EXPECT_EQ(i_stat, 1u << 3);

  // A second completion while bit 31 is already up raises nothing new.
  i_stat = 0;
  run_otc(0x100, 1);
  EXPECT_EQ(i_stat, 0u);

  // Writing back what was read acknowledges the flags and keeps the enables.
  dma_write(DMA_REG_DICR, dicr);
  EXPECT_EQ(dma_read(DMA_REG_DICR), ch6 | DMA_DICR_MASTER_ENABLE);
  EXPECT_EQ(i_stat, 0u);

  // The force bit raises at once and shows in bit 31; the read-only bits stay.
  dma_write(DMA_REG_DICR, 0x00008000u | 0x7F00u);
  EXPECT_EQ(dma_read(DMA_REG_DICR), 0x80008000u);
  EXPECT_EQ(i_stat, 1u << 3);
}

TEST_F(DmaTest, DisabledChannelWaitsAndIsNotStartedByEnabling) {
  dma_write(DMA_REG_DPCR, DMA_DPCR_RESET & ~enable_bit(DMA_CH_OTC));
  run_otc(0x100, 1);
  EXPECT_EQ(dma_read(chcr(DMA_CH_OTC)), kStart | DMA_CHCR_STEP_BACK);
  EXPECT_EQ(ram_word(0x100), 0u);
  enable(DMA_CH_OTC);
  dma_advance(100);
  EXPECT_EQ(dma_read(chcr(DMA_CH_OTC)) & DMA_CHCR_BUSY, DMA_CHCR_BUSY);
  EXPECT_EQ(ram_word(0x100), 0u);
}

TEST_F(DmaTest, SpuBlockCompletesFortyEightCyclesPerWordAfterTheStart) {
  enable(DMA_CH_SPU);
  dma_write(DMA_REG_DICR, (1u << (16 + DMA_CH_SPU)) | DMA_DICR_MASTER_ENABLE);
  dma_write(madr(DMA_CH_SPU), 0x1000);
  dma_write(bcr(DMA_CH_SPU), 0x00010010);  // 16 words x 1 block
  dma_write(chcr(DMA_CH_SPU), kStart | kSyncBlock | DMA_CHCR_FROM_RAM);
  EXPECT_EQ(dma_read(madr(DMA_CH_SPU)), 0x1040u);  // the words move at once
  EXPECT_EQ(dma_cycles_to_internal_event(), 768u);
  EXPECT_EQ(dma_cycles_to_irq(1u << 3), 768u);
  EXPECT_EQ(dma_cycles_to_irq(~(1u << 3)), 0xFFFFFFFFu);
  EXPECT_EQ(dma_cycles_to_deliverable_irq(0xFFFFFFFFu), 768u);
  dma_advance(700);
  dma_advance(67);
  EXPECT_TRUE(dma_read(chcr(DMA_CH_SPU)) & DMA_CHCR_BUSY);
  EXPECT_EQ(i_stat, 0u);
  dma_advance(1);
  EXPECT_FALSE(dma_read(chcr(DMA_CH_SPU)) & DMA_CHCR_BUSY);
  EXPECT_EQ(i_stat, 1u << 3);
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(DmaTest, DeliverableIrqCountsOnlyEnabledChannels) {
  enable(DMA_CH_SPU);
  dma_write(bcr(DMA_CH_SPU), 0x00010004);
  dma_write(chcr(DMA_CH_SPU), kStart | kSyncBlock | DMA_CHCR_FROM_RAM);
  EXPECT_EQ(dma_cycles_to_irq(0xFFFFFFFFu), 4u * 48u);
  EXPECT_EQ(dma_cycles_to_deliverable_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
  dma_write(DMA_REG_DICR, 1u << (16 + DMA_CH_SPU));  // no master enable
  EXPECT_EQ(dma_cycles_to_deliverable_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST_F(DmaTest, MdecInputIsPacedOneWordPerCycle) {
  enable(DMA_CH_MDEC_IN);
  dma_write(madr(DMA_CH_MDEC_IN), 0x2000);
  dma_write(bcr(DMA_CH_MDEC_IN), 0x00020010);  // 16 words x 2 blocks
  dma_write(chcr(DMA_CH_MDEC_IN), kStart | kSyncBlock | DMA_CHCR_FROM_RAM);
  EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
  dma_advance(31);
  EXPECT_TRUE(dma_read(chcr(DMA_CH_MDEC_IN)) & DMA_CHCR_BUSY);
  EXPECT_EQ(dma_read(madr(DMA_CH_MDEC_IN)), 0x2000u + 31 * 4);
  dma_advance(1);
  EXPECT_FALSE(dma_read(chcr(DMA_CH_MDEC_IN)) & DMA_CHCR_BUSY);
  EXPECT_EQ(dma_read(madr(DMA_CH_MDEC_IN)), 0x2080u);
}

TEST_F(DmaTest, WrongDirectionTransfersEndWithoutMovingWords) {
  // MDEC out asked to read RAM completes at its first step.
  enable(DMA_CH_MDEC_OUT);
  dma_write(bcr(DMA_CH_MDEC_OUT), 0x00010004);
  dma_write(chcr(DMA_CH_MDEC_OUT), kStart | kSyncBlock | DMA_CHCR_FROM_RAM);
  EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
  dma_advance(1);
  EXPECT_FALSE(dma_read(chcr(DMA_CH_MDEC_OUT)) & DMA_CHCR_BUSY);

  // CD-ROM towards the drive stops with neither a flag nor a completion.
  enable(DMA_CH_CDROM);
  dma_write(DMA_REG_DICR, (1u << (16 + DMA_CH_CDROM)) | DMA_DICR_MASTER_ENABLE);
  const u64 trace_before = dma_debug_get_trace(nullptr);
  dma_write(bcr(DMA_CH_CDROM), 0x00010004);
  dma_write(chcr(DMA_CH_CDROM), kStart | kSyncBlock | DMA_CHCR_FROM_RAM);
  EXPECT_EQ(dma_read(chcr(DMA_CH_CDROM)), kSyncBlock | DMA_CHCR_FROM_RAM);
  EXPECT_EQ(dma_read(DMA_REG_DICR) & 0xFF000000u, 0u);
  EXPECT_EQ(dma_debug_get_trace(nullptr), trace_before + 1);  // the start entry only
  EXPECT_FALSE(dma_cdrom_transfer_active());
}

TEST_F(DmaTest, GpuBlockOfZeroWordsCompletesAtOnce) {
  enable(DMA_CH_GPU);
  dma_write(madr(DMA_CH_GPU), 0x80001002);
  dma_write(bcr(DMA_CH_GPU), 0x00050000);  // size 0 x 5 blocks: nothing
  dma_write(chcr(DMA_CH_GPU), kStart | kSyncBlock | DMA_CHCR_FROM_RAM);
  EXPECT_FALSE(dma_read(chcr(DMA_CH_GPU)) & DMA_CHCR_BUSY);
  EXPECT_EQ(dma_read(madr(DMA_CH_GPU)), 0x1000u);
}

TEST_F(DmaTest, CancelClearsWithoutFlagOrInterrupt) {
  enable(DMA_CH_SPU);
  dma_write(DMA_REG_DICR, (1u << (16 + DMA_CH_SPU)) | DMA_DICR_MASTER_ENABLE);
  dma_write(bcr(DMA_CH_SPU), 0x00010008);
  dma_write(chcr(DMA_CH_SPU), kStart | kSyncBlock | DMA_CHCR_FROM_RAM);
  dma_write_masked(chcr(DMA_CH_SPU), 0, 0xFF000000u);
  dma_advance(10000);
  EXPECT_EQ(dma_read(DMA_REG_DICR), (1u << (16 + DMA_CH_SPU)) | DMA_DICR_MASTER_ENABLE);
  EXPECT_EQ(i_stat, 0u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
  // A write whose lanes miss bit 24 neither starts nor cancels.
  dma_write_masked(chcr(DMA_CH_SPU), 0xFFFFFFFF, 0x000000FFu);
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(DmaTest, OverlongBlockTransferStopsTheGuest) {
  enable(DMA_CH_SPU);
  dma_write(bcr(DMA_CH_SPU), 0x09000100);  // 0x100 words x 0x900 blocks
  EXPECT_EXIT(dma_write(chcr(DMA_CH_SPU), DMA_CHCR_BUSY | kSyncBlock | DMA_CHCR_FROM_RAM),
              ::testing::ExitedWithCode(1),
              "DMA ch4 insane transfer length 0x90000 words \\(MADR=0x00000000 BCR=0x09000100 "
              "CHCR=0x01000201\\)");
}

TEST_F(DmaTest, HostCdWriteChecksItsRange) {
  const u8 data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    u32 address;
    const u8* data;
    u32 length;
    int result;
  };
  const std::vector<Case> cases = {
      {0x1002, data, 8, 0},          // unaligned address
      {0x1000, data, 6, 0},          // unaligned length
      {0x1000, nullptr, 8, 0},       // no data
      {0x1FFFFC, data, 8, 0},        // runs past the end of RAM
      {0x1000, nullptr, 0, 1},       // empty write inside RAM
      {0x80001000, data, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(dma_host_cdrom_write(c.address, c.data, c.length, -1), c.result);
  }
  EXPECT_EQ(ram_word(0x1000), 0x04030201u);
  EXPECT_EQ(ram_word(0x1004), 0x08070605u);
  EXPECT_EQ(ram_word(0x1FFFFC), 0u);
  EXPECT_EQ(g_dma_cur_ch, -1);
  EXPECT_EQ(g_dma_exec_depth, 0);

  // Logged with a sector number, but not inside the scratch window.
  const u32 total = cd_dma_log_get_total();
  EXPECT_EQ(dma_host_cdrom_write(0x3000, data, 8, 1234), 1);
  EXPECT_EQ(dma_host_cdrom_write(0x1C0000, data, 8, 99), 1);
  ASSERT_EQ(cd_dma_log_get_total(), total + 1);
  s32 lba = 0;
  u32 address = 0, length = 0;
  cd_dma_log_get_entry(total, &lba, &address, &length);
  EXPECT_EQ(lba, 1234);
  EXPECT_EQ(address, 0x3000u);
  EXPECT_EQ(length, 8u);
  cd_dma_log_get_entry(total + 1, &lba, &address, &length);
  EXPECT_EQ(lba, -1);
}

TEST_F(DmaTest, SnapshotRoundTripsItsBytes) {
  enable(DMA_CH_SPU);
  dma_write(DMA_REG_DICR, 0x00FF0000u);
  dma_write(madr(DMA_CH_SPU), 0x4000);
  dma_write(bcr(DMA_CH_SPU), 0x00010010);
  dma_write(chcr(DMA_CH_SPU), kStart | kSyncBlock | DMA_CHCR_FROM_RAM);
  dma_advance(100);
  const std::vector<u8> saved = snapshot();
  ASSERT_EQ(saved.size(), 253u);
  EXPECT_EQ(dma_snapshot_write(nullptr), 1);

  dma_init();
  EXPECT_EQ(dma_snapshot_read(saved.data(), static_cast<u32>(saved.size())), 1);
  EXPECT_EQ(snapshot(), saved);
  EXPECT_EQ(dma_cycles_to_internal_event(), 16u * 48u - 100u);
}

void put32(std::vector<u8>& b, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<u8>(v >> (8 * i));
}

TEST_F(DmaTest, SnapshotRestoreValidatesEverythingBeforeCommitting) {
  const std::vector<u8> good = snapshot();
  // Section offsets: records at 92/110/128 (total +2, remaining +6, start +14),
  // walker bytes at 146 (active, phase), node words at 162, words done at 166.
  struct Case {
    const char* name;
    void (*mutate)(std::vector<u8>&);
  };
  const std::vector<Case> cases = {
      {"walker phase above payload", [](std::vector<u8>& b) { b[146] = 1; b[147] = 4; }},
      {"walker words done above node words",
       [](std::vector<u8>& b) { b[146] = 1; b[147] = 3; put32(b, 162, 2); put32(b, 166, 3); }},
      {"MDEC-in remaining above total", [](std::vector<u8>& b) { put32(b, 94, 4); put32(b, 98, 5); }},
      {"CD-ROM remaining above total", [](std::vector<u8>& b) { put32(b, 130, 0); put32(b, 134, 1); }},
      {"CD-ROM start outside RAM", [](std::vector<u8>& b) { b[128] = 1; put32(b, 142, 0x200000); }},
      {"MDEC-out total past the longest transfer",
       [](std::vector<u8>& b) { b[110] = 1; put32(b, 112, DMA_MAX_TRANSFER_WORDS + 1); }},
      {"CD-ROM total of four billion words",
       [](std::vector<u8>& b) { b[128] = 1; put32(b, 130, 0xFFFFFFFFu); put32(b, 134, 0xFFFFFFFFu); }},
      {"walker begin phase without payload", [](std::vector<u8>& b) { b[146] = 1; b[147] = 2; }},
      {"walker payload phase without payload", [](std::vector<u8>& b) { b[146] = 1; b[147] = 3; }},
      {"walker payload phase with every word done",
       [](std::vector<u8>& b) { b[146] = 1; b[147] = 3; put32(b, 162, 2); put32(b, 166, 2); }},
      {"walker node longer than a header can say", [](std::vector<u8>& b) { put32(b, 162, 0x100); }},
  };
  // A state with something in it, so that a partial commit would show.
  dma_write(madr(2), 0x1234);
  dma_write(DMA_REG_DICR, 0x00AA0000u);
  const std::vector<u8> before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> bad = good;
    c.mutate(bad);
    EXPECT_EQ(dma_snapshot_read(bad.data(), static_cast<u32>(bad.size())), 0);
    EXPECT_EQ(snapshot(), before);
  }
  // The size the reader accepts is what the writer's counting pass measures.
  EXPECT_EQ(dma_snapshot_bytes(), DMA_SNAPSHOT_SIZE);
  EXPECT_EQ(good.size(), static_cast<size_t>(DMA_SNAPSHOT_SIZE));
  EXPECT_EQ(dma_snapshot_read(good.data(), 252), 0);
  EXPECT_EQ(dma_snapshot_read(good.data(), 254), 0);
  EXPECT_EQ(dma_snapshot_read(nullptr, 253), 0);
  EXPECT_EQ(snapshot(), before);
}

// The last values a live controller can hold are taken; a credit beyond what
// the remaining words cost and a node limit beyond a live start's are cut.
TEST_F(DmaTest, SnapshotRestoreKeepsTheEdgesAndClampsCreditAndNodeLimit) {
  std::vector<u8> b = snapshot();
  b[110] = 1;  // MDEC out: the longest transfer, unlimited credit
  put32(b, 112, DMA_MAX_TRANSFER_WORDS);
  put32(b, 116, DMA_MAX_TRANSFER_WORDS);
  put32(b, 120, 0xFFFFFFFFu);
  b[128] = 1;  // CD-ROM: three words left, credit for two
  put32(b, 130, 3);
  put32(b, 134, 3);
  put32(b, 138, 2);
  b[146] = 1;  // walker: one payload word of the longest node left
  b[147] = 3;
  put32(b, 162, 0xFF);
  put32(b, 166, 0xFE);
  put32(b, 178, 0xFFFFFFFFu);
  ASSERT_EQ(dma_snapshot_read(b.data(), static_cast<u32>(b.size())), 1);
  const std::vector<u8> after = snapshot();
  auto get32 = [&](size_t at) {
    return u32{after[at]} | u32{after[at + 1]} << 8 | u32{after[at + 2]} << 16 | u32{after[at + 3]} << 24;
  };
  EXPECT_EQ(get32(112), DMA_MAX_TRANSFER_WORDS);
  EXPECT_EQ(get32(120), DMA_MAX_TRANSFER_WORDS * 14u);
  EXPECT_EQ(get32(138), 2u);
  EXPECT_EQ(get32(166), 0xFEu);
  EXPECT_EQ(get32(178), DMA_GPU_LL_NODE_LIMIT);
}

}  // namespace
