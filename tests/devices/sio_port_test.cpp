// Serial-port registers and byte pacing, driven by a fake scheduler that
// steps the port from event to event and records every interrupt-7 raise.
#include <gtest/gtest.h>

#include <cstdint>

#include "devices/sio/sio_internal.h"
#include "sio_harness.h"

namespace {

constexpr u32 kSelect = SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT;
constexpr u32 kSelectIrq = kSelect | SIO_CTRL_ACK_IRQ_ENABLE;
// Time from a DATA write on an idle port to the pad's acknowledge: 1088 cycles for the byte plus
// 170 of delay, 1258 in all.
constexpr u64 kAckAt = SIO_BYTE_CYCLES + SIO_ACK_DELAY_CYCLES;

// Each test starts from a reset port with a pad on slot 0, so the select byte 0x01 is acknowledged
// unless the test changes something.
class SioPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.reset();
    sio_connect_pad(0);
  }
  SioHarness h;
};

TEST_F(SioPortTest, ByteCompletesAfter1088CyclesAndTheAcknowledgeInterruptFollowsAt1258) {
  SioHarness::write(SIO_REG_CTRL, kSelectIrq);
  SioHarness::write(SIO_REG_DATA, 0x01);
  EXPECT_EQ(sio_peek_stat() & (SIO_STAT_TX_READY | SIO_STAT_TX_DONE), 0u);
  EXPECT_EQ(g_sio_timing_active, 1);
  // Stopping one cycle short and then running a single cycle pins the completion to exactly 1088;
  // the acknowledge is pinned the same way below.
  h.run(SIO_BYTE_CYCLES - 1);
  EXPECT_EQ(sio_peek_stat() & SIO_STAT_RX_READY, 0u) << "the byte is still in flight";
  h.run(1);
  EXPECT_EQ(sio_peek_stat(), u32(SIO_STAT_TX_READY | SIO_STAT_RX_READY | SIO_STAT_TX_DONE))
      << "received, the acknowledge still hidden";
  // Peeking leaves the receive buffer full, which is why the DATA read further down still gets the
  // same 0xFF and only then empties it.
  EXPECT_EQ(sio_peek_rx_data(), 0xFFu);
  h.run(SIO_ACK_DELAY_CYCLES - 1);
  EXPECT_TRUE(h.irqs.empty());
  EXPECT_EQ(sio_peek_stat() & SIO_STAT_ACK, 0u);
  h.run(1);
  EXPECT_EQ(h.irqs, std::vector<u64>{kAckAt});
  EXPECT_EQ(sio_peek_stat() & (SIO_STAT_ACK | SIO_STAT_IRQ), u32(SIO_STAT_ACK | SIO_STAT_IRQ));
  // With the acknowledge delivered nothing is left to pace, so the port goes inactive and reports
  // no coming interrupt.
  EXPECT_EQ(g_sio_timing_active, 0);
  EXPECT_EQ(sio_cycles_to_irq(0x80), 0xFFFFFFFFu);
  EXPECT_EQ(SioHarness::read(SIO_REG_DATA), 0xFFu);
  EXPECT_EQ(sio_peek_stat() & SIO_STAT_RX_READY, 0u) << "reading DATA empties the receive buffer";
  // Acknowledging in CTRL clears the interrupt request and the acknowledge bit.
  SioHarness::write(SIO_REG_CTRL, kSelectIrq | SIO_CTRL_ACKNOWLEDGE);
  EXPECT_EQ(sio_peek_stat() & (SIO_STAT_ACK | SIO_STAT_IRQ), 0u);
}

TEST_F(SioPortTest, WithoutTheInterruptEnableTheAcknowledgeComesWithoutInterrupt) {
  SioHarness::write(SIO_REG_CTRL, kSelect);
  SioHarness::write(SIO_REG_DATA, 0x01);
  h.run(kAckAt);
  EXPECT_TRUE(h.irqs.empty());
  EXPECT_EQ(sio_peek_stat() & (SIO_STAT_ACK | SIO_STAT_IRQ), u32(SIO_STAT_ACK));
}

TEST_F(SioPortTest, TheInterruptEnableIsTakenFromCtrlWhenTheByteIsWrittenOrAtTheAcknowledge) {
  // Enabled at the write, cleared before the acknowledge: the byte's copy counts.
  SioHarness::write(SIO_REG_CTRL, kSelectIrq);
  SioHarness::write(SIO_REG_DATA, 0x01);
  SioHarness::write(SIO_REG_CTRL, kSelect);
  h.run(kAckAt);
  EXPECT_EQ(h.irqs, std::vector<u64>{kAckAt});
  // Disabled at the write, enabled before the acknowledge: CTRL at that moment counts.
  SioHarness::write(SIO_REG_CTRL, kSelect | SIO_CTRL_ACKNOWLEDGE);
  SioHarness::write(SIO_REG_DATA, 0x42);
  h.run(SIO_BYTE_CYCLES);
  SioHarness::write(SIO_REG_CTRL, kSelectIrq);
  h.run(SIO_ACK_DELAY_CYCLES);
  // The second byte is written at 1258, as soon as the first is acknowledged, so its interrupt
  // falls at 2 x 1258 = 2516.
  EXPECT_EQ(h.irqs, (std::vector<u64>{kAckAt, 2 * kAckAt}));
}

TEST_F(SioPortTest, ASecondByteIsQueuedAndAThirdIsDropped) {
  sio_set_pad_state(0xA55A);
  const u32 seq0 = sio_get_seq();
  SioHarness::write(SIO_REG_CTRL, kSelectIrq);
  SioHarness::write(SIO_REG_DATA, 0x01);
  SioHarness::write(SIO_REG_DATA, 0x42);
  EXPECT_EQ(sio_peek_stat() & (SIO_STAT_TX_READY | SIO_STAT_TX_DONE), 0u);
  SioHarness::write(SIO_REG_DATA, 0x00);  // dropped: one in flight, one queued
  h.run(SIO_BYTE_CYCLES);
  // The sequence number moves when a byte completes, not when it is written; two writes have been
  // accepted but only one is counted yet.
  EXPECT_EQ(sio_get_seq(), seq0 + 1);
  EXPECT_EQ(sio_peek_stat() & (SIO_STAT_ACK | SIO_STAT_RX_READY), u32(SIO_STAT_RX_READY));
  // The first byte's acknowledge is still due in 170 cycles while the second byte is already in
  // flight, and the nearer event is the one reported.
  EXPECT_EQ(sio_cycles_to_irq(0x80), u32(SIO_ACK_DELAY_CYCLES)) << "the queued byte went out at once";
  h.run(SIO_BYTE_CYCLES);
  EXPECT_EQ(sio_get_seq(), seq0 + 2);
  // The first reply, 0xFF, was never read; the buffer now shows the newer one.
  EXPECT_EQ(sio_peek_rx_data(), 0x41u) << "the queued 0x42 reached the pad";
  h.run(10 * SIO_BYTE_CYCLES);
  EXPECT_EQ(sio_get_seq(), seq0 + 2) << "the third byte never went out";
  // The queued byte starts at 1088, when the first completes, not at its acknowledge. Its own
  // acknowledge therefore comes at 1088 + 1258 = 2346.
  EXPECT_EQ(h.irqs, (std::vector<u64>{kAckAt, SIO_BYTE_CYCLES + kAckAt}));
}

TEST_F(SioPortTest, TheAcknowledgeBitShowsOnTwoStatReadsNotOnTheThird) {
  SioHarness::write(SIO_REG_CTRL, kSelect);
  SioHarness::write(SIO_REG_DATA, 0x01);
  h.run(kAckAt);
  // No time is run between these reads, so it is the number of STAT reads that hides the bit.
  EXPECT_EQ(SioHarness::read(SIO_REG_STAT) & SIO_STAT_ACK, u32(SIO_STAT_ACK));
  EXPECT_EQ(SioHarness::read(SIO_REG_STAT) & SIO_STAT_ACK, u32(SIO_STAT_ACK));
  EXPECT_EQ(SioHarness::read(SIO_REG_STAT) & SIO_STAT_ACK, 0u);
}

TEST_F(SioPortTest, CtrlResetLeavesStat5AndClearsTheOtherRegistersAndThePacing) {
  SioHarness::write(SIO_REG_MODE, 0x000D);
  SioHarness::write(SIO_REG_BAUD, 0x0088);
  SioHarness::write(SIO_REG_CTRL, kSelectIrq);
  SioHarness::write(SIO_REG_DATA, 0x01);
  SioHarness::write(SIO_REG_DATA, 0x42);
  // The reset comes with one byte in flight and one queued, and wins over the select and enable
  // bits in the same write: CTRL reads back 0.
  SioHarness::write(SIO_REG_CTRL, kSelectIrq | SIO_CTRL_RESET);
  EXPECT_EQ(SioHarness::read(SIO_REG_STAT), u32(SIO_STAT_RESET_VALUE));
  EXPECT_EQ(SioHarness::read(SIO_REG_CTRL), 0u);
  EXPECT_EQ(SioHarness::read(SIO_REG_MODE), 0u);
  EXPECT_EQ(SioHarness::read(SIO_REG_BAUD), 0u);
  EXPECT_EQ(g_sio_timing_active, 0);
  EXPECT_EQ(sio_cycles_to_irq(0x80), 0xFFFFFFFFu);
  // 4 x 1258 cycles would be enough for both bytes to finish and raise interrupts, had either
  // survived the reset.
  h.run(4 * kAckAt);
  EXPECT_TRUE(h.irqs.empty());
}

TEST_F(SioPortTest, MaskBit7ClearHidesTheByteInFlight) {
  SioHarness::write(SIO_REG_CTRL, kSelectIrq);
  SioHarness::write(SIO_REG_DATA, 0x01);
  // The argument is an interrupt mask in which only bit 7 matters here: every other bit set still
  // gives the "nothing coming" value.
  EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu);
  EXPECT_EQ(sio_cycles_to_irq(0xFFFFFF7Fu), 0xFFFFFFFFu);
  // While the byte is in flight the answer is its completion at 1088, not the interrupt at 1258. A
  // caller has to advance to that event and ask again; after 1000 cycles, 88 are left.
  EXPECT_EQ(sio_cycles_to_irq(0x80), u32(SIO_BYTE_CYCLES));
  sio_advance(1000);
  EXPECT_EQ(sio_cycles_to_irq(0x80), u32(SIO_BYTE_CYCLES - 1000));
}

TEST_F(SioPortTest, AWriteWithTransmitDisabledSendsNothing) {
  const int writes = sio_get_tx_writes();
  SioHarness::write(SIO_REG_CTRL, SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ_ENABLE);
  SioHarness::write(SIO_REG_DATA, 0x01);
  // The write counter includes writes that send nothing. It is compared with an earlier reading
  // because it is not reset between tests.
  EXPECT_EQ(sio_get_tx_writes(), writes + 1);
  EXPECT_EQ(g_sio_timing_active, 0);
  EXPECT_EQ(sio_cycles_to_irq(0x80), 0xFFFFFFFFu);
  EXPECT_EQ(sio_peek_stat(), u32(SIO_STAT_RESET_VALUE));
}

TEST_F(SioPortTest, TransmitEnableFallingCancelsTheByteInFlight) {
  SioHarness::write(SIO_REG_CTRL, kSelectIrq);
  SioHarness::write(SIO_REG_DATA, 0x01);
  const u32 seq = sio_get_seq();
  SioHarness::write(SIO_REG_CTRL, SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ_ENABLE);
  EXPECT_EQ(g_sio_timing_active, 0);
  // Cancelling returns the transmitter to ready and done at once, without waiting out the byte
  // time.
  EXPECT_EQ(sio_peek_stat() & (SIO_STAT_TX_READY | SIO_STAT_TX_DONE), u32(SIO_STAT_TX_READY | SIO_STAT_TX_DONE));
  h.run(4 * kAckAt);
  // A cancelled byte never completes, so it does not move the sequence number.
  EXPECT_EQ(sio_get_seq(), seq);
  EXPECT_TRUE(h.irqs.empty());
}

TEST_F(SioPortTest, DeselectingEndsThePadExchange) {
  SioHarness::write(SIO_REG_CTRL, kSelectIrq);
  SioHarness::write(SIO_REG_DATA, 0x01);
  h.run(kAckAt);
  SioHarness::write(SIO_REG_CTRL, 0);
  // The command byte of a new selection meets an idle pad.
  SioHarness::write(SIO_REG_CTRL, kSelectIrq);
  SioHarness::write(SIO_REG_DATA, 0x42);
  h.run(kAckAt);
  EXPECT_EQ(sio_peek_rx_data(), 0xFFu);
  // The one interrupt is from the first select byte; the idle pad does not acknowledge 0x42.
  EXPECT_EQ(h.irqs.size(), 1u);
}

TEST_F(SioPortTest, UnlistedAddressesReadZeroAndIgnoreWrites) {
  SioHarness::write(SIO_REG_MODE, 0x1234);
  // Gaps between the registers, the offset right at the span, and one near the top of the 32-bit
  // range. MODE is set beforehand so that a stray write of 0xFFFF landing there would be noticed.
  const u32 unlisted[] = {0x2, 0x6, 0xC, SIO_REG_SPAN, 0xFFFFFFF0u};
  for (u32 off : unlisted) {
    SCOPED_TRACE(off);
    SioHarness::write(off, 0xFFFF);
    EXPECT_EQ(SioHarness::read(off), 0u);
  }
  EXPECT_EQ(SioHarness::read(SIO_REG_MODE), 0x1234u);
  EXPECT_EQ(sio_peek_stat(), u32(SIO_STAT_RESET_VALUE));
  EXPECT_EQ(SioHarness::read(SIO_REG_CTRL), 0u);
}

TEST_F(SioPortTest, TickQuantumRunsThePacingInSteps) {
  SioHarness::write(SIO_REG_CTRL, kSelectIrq);
  SioHarness::write(SIO_REG_DATA, 0x01);
  // 1088 / 64 = 17 steps make up a byte, so this loop runs 16 of them and stops at 1024 cycles,
  // still short of completion.
  for (u32 i = 0; i < SIO_BYTE_CYCLES / SIO_TICK_QUANTUM_CYCLES - 1; ++i) sio_tick_quantum();
  EXPECT_EQ(sio_peek_stat() & SIO_STAT_RX_READY, 0u);
  sio_tick_quantum();  // 17 x 64 = 1088
  EXPECT_EQ(sio_peek_stat() & SIO_STAT_RX_READY, u32(SIO_STAT_RX_READY));
  // Twenty steps reach 1280, the first multiple of 64 past 1258; nineteen would stop at 1216,
  // before the acknowledge.
  for (int i = 0; i < 3; ++i) sio_tick_quantum();  // past 1258
  // These steps bypass h.run, so the interrupt is looked for in i_stat rather than in the
  // harness's list.
  EXPECT_NE(i_stat & (1u << PSX_IRQ_SIO0), 0u);
}

// The byte count since select comes back from save states as stored; a count
// at its largest value stays there when the next byte and the queued one go
// out, rather than wrapping.
TEST_F(SioPortTest, TheSelectedByteCountStopsAtItsLargestValue) {
  SioHarness::write(SIO_REG_CTRL, kSelect);
  // One below the limit, so the first byte reaches INT32_MAX by ordinary counting, already at its
  // write, and the queued byte is the one that would overflow a signed int.
  g_sio.sel_bytes = INT32_MAX - 1;
  SioHarness::write(SIO_REG_DATA, 0x01);
  EXPECT_EQ(g_sio.sel_bytes, INT32_MAX);
  SioHarness::write(SIO_REG_DATA, 0x42);  // queued behind the first
  // One byte time completes the first byte and starts the queued one, which is when the second
  // count would happen.
  h.run(SIO_BYTE_CYCLES);
  EXPECT_EQ(g_sio.sel_bytes, INT32_MAX);
}

}  // namespace
