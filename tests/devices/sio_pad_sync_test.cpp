// The same pad exchanges with the synchronous pad mode switched on: replies
// are computed at the write, the acknowledge still arrives paced.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sio_pad_cases.h"

namespace {

// The switch is read once, at the first pad byte: set it before any test runs.
const int s_sync_env = setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);

TEST(SioPadSync, ExchangesGiveTheSameRepliesAsThePacedPort) {
  ASSERT_EQ(s_sync_env, 0);
  SioHarness h;
  sio_pad_cases::run_all(h);
}

TEST(SioPadSync, TheReplyIsReadableAtOnceAndTheAcknowledgeComesLater) {
  SioHarness h;
  h.reset();
  sio_connect_pad(0);
  SioHarness::write(SIO_REG_CTRL, SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ_ENABLE);
  SioHarness::write(SIO_REG_DATA, 0x01);
  EXPECT_EQ(SioHarness::read(SIO_REG_STAT) & (SIO_STAT_RX_READY | SIO_STAT_ACK), u32(SIO_STAT_RX_READY));
  EXPECT_EQ(sio_cycles_to_irq(0x80), u32(SIO_BYTE_CYCLES + SIO_ACK_DELAY_CYCLES));
  h.run(SIO_BYTE_CYCLES + SIO_ACK_DELAY_CYCLES);
  EXPECT_EQ(h.irqs, std::vector<u64>{u64(SIO_BYTE_CYCLES + SIO_ACK_DELAY_CYCLES)});
  // Without the interrupt enable the acknowledge bit is left as the pad set it.
  SioHarness::write(SIO_REG_CTRL, SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACKNOWLEDGE);
  SioHarness::write(SIO_REG_DATA, 0x42);
  EXPECT_EQ(SioHarness::read(SIO_REG_DATA), 0x41u);
  EXPECT_EQ(sio_peek_stat() & (SIO_STAT_ACK | SIO_STAT_TX_READY), u32(SIO_STAT_ACK | SIO_STAT_TX_READY));
  EXPECT_EQ(sio_cycles_to_irq(0x80), 0xFFFFFFFFu);
}

}  // namespace
