// The serial port's diagnostic rings, driven through the registers with
// memory cards in a temporary folder: the byte trace, the interrupt ring, the
// card transactions with their end reasons, the card hand-off trace and the
// getters over the port's counters.
#include <gtest/gtest.h>

#include <vector>

#include "core/interrupts.h"
#include "devices/sio/sio_internal.h"
#include "memcard_fixture.h"
#include "sio_harness.h"

namespace {

using namespace memcard_fixture;

constexpr u32 kCtrl = SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ_ENABLE;

std::vector<u8> read_command(u16 sector) {
  std::vector<u8> b = {0x81, 'R', 0x00, 0x00, u8(sector >> 8), u8(sector)};
  b.resize(6 + 4 + MEMCARD_SECTOR_BYTES + 2, 0x00);
  return b;
}

std::vector<u8> write_command(u16 sector) {
  std::vector<u8> b = {0x81, 'W', 0x00, 0x00, u8(sector >> 8), u8(sector)};
  b.resize(6 + MEMCARD_SECTOR_BYTES, 0x00);
  b.push_back(u8((sector >> 8) ^ (sector & 0xFF)));
  b.insert(b.end(), {0x00, 0x00, 0x00});
  return b;
}

// Bytes of one selection on port 1; the select line stays up.
void send(SioHarness& h, const std::vector<u8>& bytes) { sio_send_selected(h, bytes); }

class SioRingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.reset();
    memcard_init(dir.str().c_str());
  }
  void TearDown() override { memcard_init_slots(nullptr, nullptr); }
  static u32 txn_count() { return sio_get_card_txns(nullptr, nullptr, nullptr); }
  static const SioTxnRecord& last_txn() {
    SioTxnRecord* ring = nullptr;
    const u32 n = sio_get_card_txns(&ring, nullptr, nullptr);
    return ring[(n - 1) % SIO_TXN_CAP];
  }
  TempDir dir;
  SioHarness h;
};

// Runs first so the hand-off trace starts unarmed in a whole-program run too.
TEST_F(SioRingsTest, HandoffTraceArmsOnACardSelectAndFollowsTheDriver) {
  int count = -1;
  sio_run_exchange(h, 0, {0x01, 0x42, 0x00, 0x00, 0x00});
  sio_card_handoff_on_imask(0, 0x80);
  sio_get_card_handoff(nullptr, &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(sio_card_handoff_armed(), 0);
  EXPECT_EQ(sio_card_handoff_cap(), 256u);

  i_mask = 0x0FFF;  // only the low 11 bits are kept
  send(h, {0x81, 'R'});  // select arms (kind 4), 'R' is noted, the card's interrupts too
  SioHarness::write(SIO_REG_CTRL, 0);  // cut off right after the command
  sio_card_handoff_on_imask(0x80, 0x00);
  sio_card_handoff_on_imask(0x00, 0x80);
  sio_card_handoff_on_imask(0x80, 0x81);  // bit 7 unchanged: nothing
  EXPECT_EQ(sio_card_handoff_armed(), 1);

  int index = -1;
  const SioHandoffRecord* r = sio_get_card_handoff(&index, &count);
  std::vector<std::pair<int, int>> kinds;
  for (int i = 0; i < count; i++) kinds.push_back({r[i].kind, r[i].byte});
  const std::vector<std::pair<int, int>> expect = {
      {SIO_HANDOFF_CARD_BYTE, 0x81}, {SIO_HANDOFF_CARD_IRQ, 0x81}, {SIO_HANDOFF_CARD_BYTE, 'R'},
      {SIO_HANDOFF_CARD_IRQ, 'R'},   {SIO_HANDOFF_READ_CUT, 'R'},  {SIO_HANDOFF_IRQ_DISABLED, 0},
      {SIO_HANDOFF_IRQ_ENABLED, 0}};
  EXPECT_EQ(kinds, expect);
  EXPECT_EQ(index, count);
  EXPECT_EQ(r[0].imask, 0x7FF);
  EXPECT_EQ(r[0].ctrl, kCtrl);
  EXPECT_EQ(r[4].card_state, 2u);  // noted before the card protocol was cleared
  EXPECT_EQ(r[4].ctrl, 0u);
  i_mask = 0;
}

TEST_F(SioRingsTest, ACompleteReadIsLiveDuringTheExchangeAndOneRingRecordAfter) {
  const u32 before = txn_count();
  const std::vector<u8> cmd = read_command(0x0123);
  send(h, std::vector<u8>(cmd.begin(), cmd.begin() + 40));
  int live = 0;
  EXPECT_EQ(sio_get_card_txns(nullptr, nullptr, &live), before);
  EXPECT_EQ(live, 1);
  const SioTxnRecord* l = sio_get_card_txn_live();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->bytes, 40);
  EXPECT_EQ(l->first_cmd, 'R');
  EXPECT_EQ(l->sector, 0x0123);
  EXPECT_EQ(l->end_reason, SIO_TXN_OPEN);

  send(h, std::vector<u8>(cmd.begin() + 40, cmd.end()));
  SioHarness::write(SIO_REG_CTRL, 0);
  EXPECT_EQ(sio_get_card_txn_live(), nullptr);
  ASSERT_EQ(txn_count(), before + 1);
  const SioTxnRecord& t = last_txn();
  EXPECT_EQ(t.number, before);
  EXPECT_EQ(t.end_reason, SIO_TXN_COMPLETED);
  EXPECT_EQ(t.bytes, 140);
  EXPECT_EQ(t.sector, 0x0123);
  EXPECT_EQ(t.first_cmd, 'R');
  EXPECT_EQ(t.acked_selects, 1);
  EXPECT_EQ(t.port, 0);
  EXPECT_EQ(t.card_state_end, 0);
  EXPECT_EQ(t.seq_last - t.seq_start, 139u);
  EXPECT_EQ(t.seq_last, sio_get_seq());
  for (size_t i = 0; i < cmd.size(); i++) EXPECT_EQ(t.sent[i], cmd[i]) << i;
  const std::vector<u8> head = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x01, 0x23};
  for (size_t i = 0; i < head.size(); i++) EXPECT_EQ(t.received[i], head[i]) << i;
  EXPECT_EQ(t.received[139], 'G');
}

// Each row runs one selection and names how its transaction ends.
struct EndRow {
  const char* name;
  std::vector<u8> bytes;
  bool reset_ctrl;  // a CTRL reset instead of the select line falling
  u8 reason;
  u16 exchanged;
  u16 sector;
};

TEST_F(SioRingsTest, EndReasons) {
  std::vector<u8> cut = read_command(7);
  cut.resize(20);
  const std::vector<EndRow> rows = {
      {"write", write_command(9), false, SIO_TXN_COMPLETED, 138, 9},
      {"identity, then bytes nobody answers", {0x81, 'S', 0, 0, 0, 0, 0, 0, 0, 0}, false, SIO_TXN_COMPLETED, 8, 0xFFFF},
      {"last sector", read_command(1023), false, SIO_TXN_COMPLETED, 140, 1023},
      {"deselected mid-read", cut, false, SIO_TXN_CUT_OFF, 20, 7},
      {"invalid command", {0x81, 'X'}, false, SIO_TXN_INVALID_CMD, 2, 0xFFFF},
      {"ctrl reset", cut, true, SIO_TXN_CTRL_RESET, 20, 7},
  };
  for (const EndRow& row : rows) {
    SCOPED_TRACE(row.name);
    const u32 before = txn_count();
    send(h, row.bytes);
    SioHarness::write(SIO_REG_CTRL, row.reset_ctrl ? SIO_CTRL_RESET : 0);
    ASSERT_EQ(txn_count(), before + 1);
    EXPECT_EQ(last_txn().end_reason, row.reason);
    EXPECT_EQ(last_txn().bytes, row.exchanged);
    EXPECT_EQ(last_txn().sector, row.sector);
    EXPECT_EQ(sio_get_card_txn_live(), nullptr);
  }
  // An absent card answers nothing and opens no transaction.
  memcard_init_slots(nullptr, nullptr);
  const u32 before = txn_count();
  send(h, {0x81, 'R'});
  SioHarness::write(SIO_REG_CTRL, 0);
  EXPECT_EQ(txn_count(), before);
}

TEST_F(SioRingsTest, ByteTraceAndInterruptRingFollowEveryByte) {
  SioTraceRecord* trace = nullptr;
  SioIrqRecord* irq = nullptr;
  int ti = -1, ii = -1;
  const u32 seq0 = sio_get_trace(&trace, &ti);
  const u32 irq0 = sio_get_irq_ring(&irq, &ii);
  const std::vector<u8> bytes = {0x81, 'S', 0, 0};
  send(h, bytes);
  int ti2 = -1, ii2 = -1;
  EXPECT_EQ(sio_get_trace(nullptr, &ti2), seq0 + 4);
  EXPECT_EQ(ti2, ti + 4);
  const u32 irqs = sio_get_irq_ring(nullptr, &ii2);
  EXPECT_EQ(irqs - irq0, h.irqs.size());
  EXPECT_EQ(irqs - irq0, 4u);
  const u8 card_after[] = {1, 2, 3, 19};
  const u8 rx[] = {0xFF, 0x08, 0x5A, 0x5D};
  for (int i = 0; i < 4; i++) {
    const SioTraceRecord& r = trace[ti + i];
    EXPECT_EQ(r.seq, seq0 + 1 + u32(i));
    EXPECT_EQ(r.tx, bytes[i]);
    EXPECT_EQ(r.rx, rx[i]);
    EXPECT_EQ(r.card_before, i == 0 ? 0 : card_after[i - 1]);
    EXPECT_EQ(r.card_after, card_after[i]);
    EXPECT_EQ(r.device_before, i == 0 ? SIO_DEV_NONE : SIO_DEV_CARD);
    EXPECT_EQ(r.device_after, SIO_DEV_CARD);
    EXPECT_EQ(r.ctrl, i == 0 ? kCtrl : kCtrl | SIO_CTRL_ACKNOWLEDGE);
    EXPECT_EQ(r.card_abort, 0);
    const SioIrqRecord& q = irq[ii + i];
    EXPECT_EQ(q.count, irq0 + u32(i));
    EXPECT_EQ(q.seq, r.seq);
    EXPECT_EQ(q.istat_after & 0x80u, 0x80u);
    EXPECT_EQ(q.card_state, card_after[i]);
    EXPECT_EQ(q.port_device, u32(SIO_DEV_CARD));
    EXPECT_EQ(q.kind, 1);
    EXPECT_EQ(q.port, 0);
    EXPECT_EQ(q.marker, 0xAA);
  }
  SioHarness::write(SIO_REG_CTRL, 0);
}

// A save state can leave the card transaction parked on its port with no
// device addressed while the live record is still open (the rings are not in
// the section): the next select restarts it, a byte for the other port
// closes it, and a byte on its own port resumes it.
TEST_F(SioRingsTest, ParkedTransactionsEndByRestartOrOtherPortOrResume) {
  struct Row {
    const char* name;
    u8 byte;
    int port;
    u8 reason;  // SIO_TXN_OPEN: the live record goes on
  };
  const Row rows[] = {
      {"restart by a new select", 0x81, 0, SIO_TXN_RESTARTED},
      {"a byte for the other port", 0x01, 1, SIO_TXN_OTHER_PORT},
      {"resumed on its own port", 0x00, 0, SIO_TXN_OPEN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    h.reset();
    std::vector<u8> cmd = read_command(5);
    cmd.resize(30);
    send(h, cmd);
    ASSERT_NE(sio_get_card_txn_live(), nullptr);
    std::vector<u8> section(sio_snapshot_bytes());
    sio_snapshot_write(section.data());
    // Park the live card state on port 1's saved slot, no device addressed.
    std::vector<u8> parked(section.begin() + 38, section.begin() + 42);
    parked.insert(parked.end(), section.begin() + 46, section.begin() + 185);
    ASSERT_EQ(parked.size(), 143u);
    std::copy(parked.begin(), parked.end(), section.begin() + 185);
    std::fill(section.begin() + 38, section.begin() + 42, 0);
    std::fill(section.begin() + 471, section.begin() + 475, 0);
    ASSERT_EQ(sio_snapshot_read(section.data(), u32(section.size())), 1);

    const u32 before = txn_count();
    SioHarness::write(SIO_REG_CTRL, kCtrl | (row.port ? SIO_CTRL_PORT2 : 0));
    SioHarness::write(SIO_REG_DATA, row.byte);
    h.run(SIO_BYTE_CYCLES + SIO_ACK_DELAY_CYCLES);
    if (row.reason == SIO_TXN_OPEN) {
      EXPECT_EQ(txn_count(), before);
      ASSERT_NE(sio_get_card_txn_live(), nullptr);
      EXPECT_EQ(sio_get_card_txn_live()->bytes, 31);
      EXPECT_EQ(sio_get_card_txn_live()->sent[30], 0x00);
    } else {
      ASSERT_EQ(txn_count(), before + 1);
      EXPECT_EQ(last_txn().end_reason, row.reason);
      EXPECT_EQ(last_txn().bytes, 30);
      EXPECT_EQ(last_txn().sector, 5);
    }
    SioHarness::write(SIO_REG_CTRL, 0);
  }
}

// The counters run for the whole process (sio_init keeps them): deltas.
TEST_F(SioRingsTest, CounterGettersReportThePortsCounters) {
  auto cards = [] {
    return std::vector<u32>{sio_get_mc_probe_count(), sio_get_mc_ack_count(), sio_get_mc_cmd_count(),
                            sio_get_mc_read_count(), sio_get_mc_read_done(), sio_get_mc_abort_count(),
                            u32(sio_get_tx_writes()), sio_get_tx_gated()};
  };
  const std::vector<u32> c0 = cards();
  const u64 with_work0 = sio_get_advance_with_work();
  sio_run_exchange(h, 0, read_command(3));
  SioHarness::write(SIO_REG_CTRL, 0);
  SioHarness::write(SIO_REG_DATA, 0x01);  // transmit disabled: gated
  const std::vector<u32> c1 = cards();
  const u32 delta[] = {1, 1, 1, 1, 1, 0, 141, 1};  // selects .. aborts, DATA writes, gated
  for (size_t i = 0; i < c1.size(); i++) EXPECT_EQ(c1[i] - c0[i], delta[i]) << i;
  EXPECT_GE(u32(sio_get_mc_max_state()), 12u);
  EXPECT_EQ(sio_get_last_ctrl_on_tx(), 0u);
  EXPECT_GT(sio_get_advance_called(), 0u);
  EXPECT_GT(sio_get_advance_with_work(), with_work0);
  EXPECT_GE(sio_get_advance_called(), sio_get_advance_with_work());

  u64 pace[16];
  sio_get_pace_state(pace);
  const u64 idle[16] = {1, 64, 0, 0, 0, 0, 0, 0, 0, g_sio_count.queued, g_sio_count.dropped, 0,
                        g_sio_count.queued_started, g_sio_count.queued_started_card,
                        g_sio_count.pad_bytes_in_card_data, 0};
  for (int i = 0; i < 16; i++) EXPECT_EQ(pace[i], idle[i]) << i;
  SioHarness::write(SIO_REG_CTRL, kCtrl);
  SioHarness::write(SIO_REG_DATA, 0x01);
  SioHarness::write(SIO_REG_DATA, 0x42);
  SioHarness::write(SIO_REG_DATA, 0x00);  // dropped: one in flight, one queued
  h.run(100);
  sio_get_pace_state(pace);
  EXPECT_EQ(pace[2], 1u);
  EXPECT_EQ(pace[3], u64(SIO_BYTE_CYCLES - 100));
  EXPECT_EQ(pace[4], 1u);
  EXPECT_EQ(pace[7], u64(SIO_SEL_PAD));
  EXPECT_EQ(pace[8], 3u);
  EXPECT_EQ(pace[9], idle[9] + 1);
  EXPECT_EQ(pace[10], idle[10] + 1);

  sio_card_arm_audit_record(2, 0x1003, 0x0005, 0x0087, 0, 9);  // acknowledged and enabled, not armed: counted only
  sio_card_arm_audit_record(2, 0x0003, 0x0005, 0x0087, 0, 7);  // acknowledged, interrupt disabled
  sio_card_arm_audit_record(1, 0x1003, 0x0005, 0x0005, 0, 3);  // no acknowledge
  sio_card_arm_audit_record(5, 0x1003, 0x0005, 0x0087, 1, 2);  // armed
  u32 audit[21];
  sio_get_card_arm_audit(audit);
  const u32 expect[21] = {2, 0, 0, 1, 0x0003, 0x0005, 0x0087,   // card
                          1, 0, 1, 0, 0x1003, 0x0005, 0x0005,   // pad
                          1, 1, 0, 0, 0x1003, 0x0005, 0x0087};  // other
  for (int i = 0; i < 21; i++) EXPECT_EQ(audit[i], expect[i]) << i;
  EXPECT_EQ(sio_get_card_arm_countdown_after(), 7u);

  u64 burst[10];
  for (u64& b : burst) b = 0xDEAD;
  sio_get_burst_stats(burst);
  for (u64 b : burst) EXPECT_EQ(b, 0u);

  u32 pending = 9, countdown = 9, active = 9;
  u16 stat = 0, ctrl = 0;
  sio_get_freeze_diag(&pending, &countdown, &stat, &ctrl, &active);
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(countdown, 0u);
  EXPECT_EQ(ctrl, kCtrl);
  EXPECT_EQ(stat, sio_peek_stat());
  EXPECT_EQ(active, 0u);
  sio_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
