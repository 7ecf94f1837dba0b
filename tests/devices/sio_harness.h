// A cycle harness for the serial port: a fake scheduler that steps the port
// from event to event the way the device scheduler does, recording the cycle
// of every interrupt-7 raise, and a guest-style driver that runs whole
// exchanges through the registers (select, a byte, wait for the acknowledge,
// acknowledge it, next byte, deselect).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "devices/sio.h"

struct SioHarness {
  u64 now = 0;
  std::vector<u64> irqs;  // cycles at which line 7 was raised

  void reset() {
    sio_init();
    sio_set_legacy_cfg(0);
    i_stat = 0;
    now = 0;
    irqs.clear();
  }

  // Steps the port n cycles, never past one of its events.
  void run(u64 n) {
    const u64 end = now + n;
    while (now < end) {
      const u32 d = sio_cycles_to_irq(1u << PSX_IRQ_SIO0);
      const u64 step = std::min<u64>(d, end - now);
      sio_advance(u32(step));
      now += step;
      if (i_stat & (1u << PSX_IRQ_SIO0)) {
        irqs.push_back(now);
        i_stat &= ~(1u << PSX_IRQ_SIO0);
      }
    }
  }

  static void write(u32 reg, u32 v) { sio_write(SIO_BASE + reg, v); }
  static u32 read(u32 reg) { return sio_read(SIO_BASE + reg); }
};

// One byte's outcome as a guest driver sees it.
struct SioByteResult {
  u8 rx;
  bool ack;  // acknowledged with an interrupt within the byte's time
};

// One exchange on one port: the bytes sent and, when given, the expected
// replies and acknowledges (every byte's, in order).
struct SioExchange {
  int port;
  std::vector<u8> send;
  std::vector<u8> reply;
  std::vector<int> ack;
};

// Runs one exchange with CTRL 0x1003 (plus the port bit): each byte is
// written, given its full time and acknowledge delay, read back and, when
// acknowledged, acknowledged in CTRL. Ends with the select line falling.
inline std::vector<SioByteResult> sio_run_exchange(SioHarness& h, int port, const std::vector<u8>& bytes) {
  const u32 ctrl = SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ_ENABLE | (port ? SIO_CTRL_PORT2 : 0);
  SioHarness::write(SIO_REG_CTRL, ctrl);
  std::vector<SioByteResult> out;
  for (u8 b : bytes) {
    const size_t irqs_before = h.irqs.size();
    SioHarness::write(SIO_REG_DATA, b);
    h.run(SIO_BYTE_CYCLES + SIO_ACK_DELAY_CYCLES);
    const bool ack = h.irqs.size() > irqs_before;
    const u8 rx = u8(SioHarness::read(SIO_REG_DATA));
    if (ack) SioHarness::write(SIO_REG_CTRL, ctrl | SIO_CTRL_ACKNOWLEDGE);
    out.push_back({rx, ack});
  }
  SioHarness::write(SIO_REG_CTRL, 0);
  return out;
}

// Bytes of one selection on port 1 with CTRL 0x1003, each given its time
// and acknowledged when the device acknowledged it; the select line stays
// up, so a card transaction stays open.
inline void sio_send_selected(SioHarness& h, const std::vector<u8>& bytes) {
  const u32 ctrl = SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ_ENABLE;
  SioHarness::write(SIO_REG_CTRL, ctrl);
  for (u8 b : bytes) {
    const size_t before = h.irqs.size();
    SioHarness::write(SIO_REG_DATA, b);
    h.run(SIO_BYTE_CYCLES + SIO_ACK_DELAY_CYCLES);
    SioHarness::read(SIO_REG_DATA);
    if (h.irqs.size() > before) SioHarness::write(SIO_REG_CTRL, ctrl | SIO_CTRL_ACKNOWLEDGE);
  }
}

// Runs ex and compares every reply and acknowledge with the expected ones.
inline void sio_expect_exchange(SioHarness& h, const SioExchange& ex, const std::string& label) {
  const std::vector<SioByteResult> got = sio_run_exchange(h, ex.port, ex.send);
  ASSERT_EQ(got.size(), ex.send.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (i < ex.reply.size()) {
      EXPECT_EQ(got[i].rx, ex.reply[i]) << label << ": reply to byte " << i;
    }
    if (i < ex.ack.size()) {
      EXPECT_EQ(got[i].ack, ex.ack[i] != 0) << label << ": acknowledge of byte " << i;
    }
  }
}
