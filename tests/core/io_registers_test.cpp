// I/O register window: interrupt register lanes and acknowledge, the I_MASK
// trace, byte merges into device registers, open-bus counting per width, the
// memory-control words and the guest TTY.
#include <gtest/gtest.h>

#include <string>

#include "core/interrupts.h"
#include "core/io_registers.h"
#include "core/root_counters.h"
#include "gpu/gpu_core.h"

namespace {

// Drives the I/O window through the 8, 16 and 32-bit MMIO entry points and compares the device
// state, counters and trace records that result. The fixture resets the registers and timers and
// lends the interrupt code a Cause word of its own, so tests can watch the interrupt line without
// a CPU. Event counters are compared as differences from a value read beforehand. The TTY tests
// need no fixture; they reset the TTY state themselves and compare captured stderr with the raw
// character ring.
constexpr u32 kIStat = 0x1F801070;
constexpr u32 kIMask = 0x1F801074;

class IoRegisters : public ::testing::Test {
 protected:
  void SetUp() override {
    io_registers_reset();
    psx_irq_reset_registers();
    cause_ = 0;
    psx_irq_set_cause_ptr(&cause_);
    timers_init();
  }
  // The Cause word is a member of the fixture and dies with it, so the interrupt code must let go
  // of the pointer before the next test.
  void TearDown() override { psx_irq_set_cause_ptr(nullptr); }
  u32 cause_ = 0;
};

struct AckCase {
  const char* name;
  int width;
  u32 address;
  u32 value;
  u32 istat_before;
  u32 istat_after;
  // Expected growth of the vblank acknowledge counter. Each case starts with bit 0 pending, so it
  // is 1 exactly when the write clears that bit.
  u64 vblank_acks;
};

// A written 0 clears a pending bit and a written 1 keeps it; bits outside the written lane count
// as 1. So 0x00F with 0xFFFA leaves 0x00A, and a zero written to byte 1 turns 0x7FF into 0x0FF.
TEST_F(IoRegisters, IStatAcknowledgeClearsOnlyWrittenZeroBitsOfItsLanes) {
  const AckCase cases[] = {
      {"32-bit clears bit 0, keeps bit 2", 32, kIStat, 0xFFFFFFFE, 0x005, 0x004, 1},
      {"32-bit zero clears all", 32, kIStat, 0, 0x7FF, 0, 1},
      {"16-bit low lane", 16, kIStat, 0xFFFA, 0x00F, 0x00A, 1},
      {"16-bit upper lane leaves bits 0-10", 16, kIStat + 2, 0, 0x7FF, 0x7FF, 0},
      {"8-bit byte 1 clears bits 8-10 only", 8, kIStat + 1, 0x00, 0x7FF, 0x0FF, 0},
      {"8-bit byte 0 keeps what is written 1", 8, kIStat, 0x80, 0x0FF, 0x080, 1},
  };
  for (const AckCase& c : cases) {
    // Set directly, because a write through the register can only clear bits.
    i_stat = c.istat_before;
    const u64 acks = g_vblank_ack_count;
    if (c.width == 32) mmio_write32(c.address, c.value);
    if (c.width == 16) mmio_write16(c.address, c.value);
    if (c.width == 8) mmio_write8(c.address, c.value);
    EXPECT_EQ(i_stat, c.istat_after) << c.name;
    EXPECT_EQ(g_vblank_ack_count - acks, c.vblank_acks) << c.name;
  }
}

// The steps build on each other: each write starts from the mask the previous one left. Writing
// 0x07 to byte 1 turns 0x080 into 0x780, and an all-ones word is cut to 0x7FF. The bit 7 flags
// record a change, not a level, so that byte write reports neither.
TEST_F(IoRegisters, IMaskLaneWritesFollowTheMaskRuleAndAreTraced) {
  struct Step {
    int width;
    u32 address;
    u32 value;
    u32 mask_after;
    u8 bit7_set;
    u8 bit7_cleared;
  };
  // A 16-bit write of 0x0080 over I_MASK 0x0001 replaces the whole low lane.
  const Step steps[] = {
      {32, kIMask, 0x0001, 0x001, 0, 0},
      {16, kIMask, 0x0080, 0x080, 1, 0},
      {8, kIMask + 1, 0x07, 0x780, 0, 0},
      {16, kIMask + 2, 0xFFFF, 0x780, 0, 0},
      {8, kIMask, 0x00, 0x700, 0, 1},
      {32, kIMask, 0xFFFFFFFF, 0x7FF, 1, 0},
  };
  int head0 = 0, total0 = 0;
  memory_get_imask_trace(&head0, &total0);
  const u64 set0 = memory_get_imask_bit7_set_count();
  const u64 clear0 = memory_get_imask_bit7_clear_count();
  u32 old = i_mask;
  for (const Step& s : steps) {
    if (s.width == 32) mmio_write32(s.address, s.value);
    if (s.width == 16) mmio_write16(s.address, s.value);
    if (s.width == 8) mmio_write8(s.address, s.value);
    EXPECT_EQ(i_mask, s.mask_after) << "width " << s.width << " value " << s.value;
    int head = 0, total = 0;
    const PsxImaskTraceRecord* ring = memory_get_imask_trace(&head, &total);
    // Head is the slot the next record will take, so the newest one lies just before it. Adding
    // the ring length first keeps the index from going negative when head is 0.
    const PsxImaskTraceRecord& r = ring[(head + PSX_IMASK_TRACE_LEN - 1) % PSX_IMASK_TRACE_LEN];
    EXPECT_EQ(r.old_mask, old);
    EXPECT_EQ(r.new_mask, s.mask_after);
    EXPECT_EQ(r.width, s.width);
    EXPECT_EQ(r.bit7_set, s.bit7_set);
    EXPECT_EQ(r.bit7_cleared, s.bit7_cleared);
    EXPECT_EQ(r.in_exception, 0);
    old = s.mask_after;
  }
  int head = 0, total = 0;
  memory_get_imask_trace(&head, &total);
  // The upper-half write left the mask as it was and still has its record.
  EXPECT_EQ(total - total0, 6);
  EXPECT_EQ(memory_get_imask_bit7_set_count() - set0, 2u);
  EXPECT_EQ(memory_get_imask_bit7_clear_count() - clear0, 1u);
  EXPECT_EQ(memory_get_imask_trace(nullptr, nullptr), memory_get_imask_trace(&head, nullptr));
}

TEST_F(IoRegisters, CauseIp2MirrorsPendingAndEnabled) {
  mmio_write32(kIMask, 0x4);
  EXPECT_EQ(cause_ & 0x400u, 0u);
  psx_irq_raise(PSX_IRQ_CDROM, 0);
  EXPECT_EQ(cause_ & 0x400u, 0x400u);
  mmio_write16(kIMask, 0x1);  // masked out
  EXPECT_EQ(cause_ & 0x400u, 0u);
  // The request stayed pending while it was masked, so enabling bit 2 again sets Cause bit 10
  // without a new raise.
  mmio_write8(kIMask, 0x4);
  EXPECT_EQ(cause_ & 0x400u, 0x400u);
  mmio_write32(kIStat, ~0x4u);
  EXPECT_EQ(cause_ & 0x400u, 0u);
  EXPECT_EQ(mmio_read32(kIStat), 0u);
  EXPECT_EQ(mmio_read16(kIMask), 0x4u);
  EXPECT_EQ(mmio_read8(kIMask), 0x4u);
}

TEST_F(IoRegisters, ByteWriteToCounterMergesIntoItsWord) {
  mmio_write32(0x1F801100, 0xA5A5);
  // Byte 1 replaces only bits 8 to 15: 0xA5A5 becomes 0x12A5.
  mmio_write8(0x1F801101, 0x12);
  EXPECT_EQ(timers_read(0x1F801100), 0x12A5u);
  mmio_write16(0x1F801108, 0x4321);
  EXPECT_EQ(mmio_read16(0x1F801108), 0x4321u);
  EXPECT_EQ(mmio_read32(0x1F801100), 0x12A5u);
}

struct OpenBusCase {
  const char* name;
  int width;
  bool write;
  u32 address;
  bool counted;
};

// Whether an access counts as open bus depends on its width as well as its address: expansion 2 is
// exempt at 8 and 32 bits but counted at 16.
TEST_F(IoRegisters, OpenBusIsCountedPerWidthRules) {
  const OpenBusCase cases[] = {
      {"16-bit GPUSTAT read", 16, false, 0x1F801814, true},
      {"32-bit expansion 2 read", 32, false, 0x1F802000, false},
      {"8-bit expansion 2 read", 8, false, 0x1F802041, false},
      {"16-bit expansion 2 read", 16, false, 0x1F802000, true},
      {"16-bit CD-ROM read", 16, false, 0x1F801800, true},
      {"32-bit unmapped read", 32, false, 0x1F801064, true},
      {"8-bit timer read", 8, false, 0x1F801100, true},
      {"32-bit expansion 2 write", 32, true, 0x1F802000, false},
      {"16-bit GPU write", 16, true, 0x1F801810, true},
      {"8-bit SPU write", 8, true, 0x1F801C00, true},
      {"8-bit expansion 2 write", 8, true, 0x1F802002, false},
      {"16-bit expansion 2 write", 16, true, 0x1F802002, true},
  };
  for (const OpenBusCase& c : cases) {
    const u64 reads = g_io_openbus_reads;
    const u64 writes = g_io_openbus_writes;
    const u64 accesses = g_mmio_access_count;
    if (c.write) {
      if (c.width == 32) mmio_write32(c.address, 0x1234);
      if (c.width == 16) mmio_write16(c.address, 0x1234);
      if (c.width == 8) mmio_write8(c.address, 0x12);
    } else {
      // Starts non-zero so that the 0 checked below must come from the read.
      u32 v = 1;
      if (c.width == 32) v = mmio_read32(c.address);
      if (c.width == 16) v = mmio_read16(c.address);
      if (c.width == 8) v = mmio_read8(c.address);
      EXPECT_EQ(v, 0u) << c.name;
    }
    // The general access counter rises by one whether or not the access counts as open bus.
    EXPECT_EQ(g_mmio_access_count - accesses, 1u) << c.name;
    const u64 counted = c.write ? g_io_openbus_writes - writes : g_io_openbus_reads - reads;
    EXPECT_EQ(counted, c.counted ? 1u : 0u) << c.name;
  }
}

TEST_F(IoRegisters, GpuStatusAnswersOnlyWordReads) {
  const u64 reads = g_io_openbus_reads;
  EXPECT_EQ(mmio_read32(0x1F801814), gpu_read_gpustat());
  EXPECT_EQ(g_io_openbus_reads, reads);
}

TEST_F(IoRegisters, MemoryControlAndRamSizeRegistersStoreAndMerge) {
  mmio_write32(0x1F801000, 0x1F000000);
  mmio_write32(0x1F80103C, 0xDEADBEEF);
  // The half-word replaces the upper half, giving 0x1234BEEF, and the byte after it replaces BE,
  // giving 0x123456EF.
  mmio_write16(0x1F80103E, 0x1234);
  mmio_write8(0x1F80103D, 0x56);
  EXPECT_EQ(mmio_read32(0x1F801000), 0x1F000000u);
  EXPECT_EQ(mmio_read32(0x1F80103C), 0x123456EFu);
  EXPECT_EQ(mmio_read16(0x1F80103E), 0x1234u);
  EXPECT_EQ(mmio_read8(0x1F80103D), 0x56u);
  mmio_write32(0x1F801060, 0x00000B88);
  mmio_write8(0x1F801062, 0x77);
  EXPECT_EQ(mmio_read32(0x1F801060), 0x00770B88u);
  EXPECT_EQ(mmio_read16(0x1F801062), 0x0077u);
  io_registers_reset();
  EXPECT_EQ(mmio_read32(0x1F80103C), 0u);
  EXPECT_EQ(mmio_read32(0x1F801060), 0u);
}

TEST(GuestTty, LongLineFlushesAt256AndKeepsTheRest) {
  psx_guest_tty_reset();
  testing::internal::CaptureStderr();
  // No newline is sent, so the one line printed here comes from the 256-character limit alone.
  for (int i = 0; i < 300; i++) psx_guest_tty_putchar('a' + i % 26);
  std::string out = testing::internal::GetCapturedStderr();
  std::string first_line;
  for (int i = 0; i < 256; i++) first_line += static_cast<char>('a' + i % 26);
  EXPECT_EQ(out, "tty: " + first_line + "\n");

  // The 44 pending characters end the next line; carriage returns are dropped.
  testing::internal::CaptureStderr();
  psx_guest_tty_putchar('\r');
  psx_guest_tty_putchar('\n');
  out = testing::internal::GetCapturedStderr();
  std::string rest;
  for (int i = 256; i < 300; i++) rest += static_cast<char>('a' + i % 26);
  EXPECT_EQ(out, "tty: " + rest + "\n");

  char buf[8];
  u64 total = 0;
  EXPECT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 8u);
  EXPECT_EQ(total, 302u);
  // The snapshot returns the newest characters, and the ring holds raw input: the last six of the
  // 44 pending letters, then the carriage return that the printed line left out. The total is 300
  // letters plus these two.
  EXPECT_EQ(std::string(buf, 6), rest.substr(38, 6));
  EXPECT_EQ(buf[6], '\r');
  EXPECT_EQ(buf[7], '\n');
  // Without a buffer nothing is copied, but the count is the one a buffer would get.
  EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 10, &total), 10u);
  // A request larger than the history is cut to the 302 characters held.
  EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 1000, &total), 302u);
  EXPECT_EQ(psx_guest_tty_snapshot(buf, 0, nullptr), 0u);
  psx_guest_tty_reset();
  EXPECT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 0u);
  EXPECT_EQ(total, 0u);
}

TEST(GuestTty, SnapshotKeepsOnlyTheNewestRingFull) {
  psx_guest_tty_reset();
  testing::internal::CaptureStderr();
  for (u32 i = 0; i < PSX_TTY_RING_LEN + 100; i++) psx_guest_tty_putchar(i % 2 ? '\n' : static_cast<char>('0' + i % 10));
  testing::internal::GetCapturedStderr();
  // Larger than the ring, so the returned length is limited by the ring and not by the buffer.
  static char buf[PSX_TTY_RING_LEN + 64];
  u64 total = 0;
  EXPECT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), PSX_TTY_RING_LEN);
  EXPECT_EQ(total, PSX_TTY_RING_LEN + 100u);
  // Oldest kept character is number 100 (even: a digit).
  EXPECT_EQ(buf[0], '0');
  EXPECT_EQ(buf[1], '\n');
  psx_guest_tty_reset();
}

}  // namespace
