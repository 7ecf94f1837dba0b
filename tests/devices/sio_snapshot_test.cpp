// The serial port's save-state section: field offsets, round trips in the
// middle of a byte, the older layout, and refusals of hostile sections.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/sio/sio_internal.h"
#include "sio_harness.h"

namespace {

// Checks the serial port's save-state section by setting the port's global state directly, writing
// it to a byte vector and reading it back. One test pins each listed field to its byte offset,
// another saves partway through a transfer and compares the restored run with an uninterrupted
// one, and the last two feed the reader a shorter layout and corrupted sections. All tests share
// the same globals, so each one that touches state resets the harness first. A read either returns
// 1 and applies the section or returns 0 and leaves the state as it was.
constexpr u32 kBytes = 557;

// The writer is given no length, so the buffer has to be sized from sio_snapshot_bytes() first.
std::vector<u8> snapshot() {
  std::vector<u8> b(sio_snapshot_bytes());
  sio_snapshot_write(b.data());
  return b;
}

// The top byte is widened to u32 before the shift, since a value such as 0xAB shifted left by 24
// would not fit in a signed int.
u32 le32(const std::vector<u8>& b, u32 at) { return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (u32(b[at + 3]) << 24); }
u32 le16(const std::vector<u8>& b, u32 at) { return b[at] | (b[at + 1] << 8); }

TEST(SioSnapshot, SizeAndPartEnds) {
  EXPECT_EQ(sio_snapshot_bytes(), kBytes);
  u32 ends[5] = {};
  sio_snapshot_section_ends(ends);
  // The ends are exclusive: the second part starts at offset 10, and the last end equals the total
  // size.
  EXPECT_EQ(std::vector<u32>(ends, ends + 5), (std::vector<u32>{10, 38, 475, 533, 557}));
  sio_snapshot_write(nullptr);  // counting only
}

TEST(SioSnapshot, EveryFieldAtItsOffset) {
  SioHarness h;
  h.reset();
  g_sio.tx_last = 0x11;
  g_sio.rx_data = 0x22;
  g_sio.stat = 0x3344;
  g_sio.mode = 0x5566;
  g_sio.ctrl = 0x7788;
  g_sio.baud = 0x99AA;
  g_sio_pads[0].analog = 1;
  g_sio_pads[1].analog = 2;
  g_sio_pad_connected = 3;
  g_sio_pad_x.state = 2;
  g_sio.addressed_port = 1;
  // Values 0xB0 to 0xB7 differ per byte, so checking offsets 21 and 28 pins both ends of the
  // array.
  for (u32 i = 0; i < 8; ++i) g_sio_pad_x.reply[i] = u8(0xB0 + i);
  g_sio_pad_x.reply_len = 8;
  g_sio_pad_x.reply_pos = 5;
  g_sio_pad_x.cmd = 0x42;
  g_sio_pads[0].config_mode = 1;
  g_sio_pads[1].pending_mode = 0;
  g_sio_card.t.state = 10;
  g_sio_card.slot = 1;
  g_sio_card.t.cmd = 'R';
  g_sio_card.t.sector = 0x0123;
  g_sio_card.t.msb = 0x01;
  g_sio_card.t.lsb = 0x23;
  g_sio_card.t.buf[0] = 0xC1;
  g_sio_card.t.buf[127] = 0xC2;
  g_sio_card.t.index = 77;
  g_sio_card.t.chk = 0xC3;
  g_sio_card.t.flag = 0;
  g_sio_card_saved[0].state = 14;
  g_sio_card_saved[0].index = 100;
  g_sio_card_saved[1].sector = 0x3FF;
  g_sio_card_saved[1].flag = 0x5A;
  g_sio.port_device = 2;
  g_sio_timing_active = 1;
  g_sio.tx_busy = 1;
  g_sio.tx_byte = 0xD1;
  g_sio.tx_countdown = 900;
  g_sio.tx_queued = 1;
  g_sio.tx_queued_byte = 0xD2;
  g_sio.tx_irq_en = 1;
  g_sio.ack_pending = 1;
  g_sio.ack_countdown = 55;
  g_sio.sel_kind = 1;
  g_sio.sel_bytes = 12;
  g_sio.legacy_countdown = 7;
  g_sio.ack_decay = 2;
  g_sio.last_kind = 1;
  g_sio.last_port = 1;
  g_sio.last_card_state = 10;
  g_sio.last_seq = 0xABCDEF01;
  g_sio_pads[1].rumble_map[5] = 0x01;
  g_sio_pads[0].motor_small = 0x40;
  g_sio_pads[1].motor_large = 0xFF;
  const std::vector<u8> b = snapshot();
  ASSERT_EQ(b.size(), kBytes);
  struct Field {
    u32 offset, width, value;
  };
  // Each saved card transfer takes 143 bytes, from 185 and from 328, with its index at +137 and
  // its flag at +142. The live transfer at 38 has the 4-byte slot after its state, which moves its
  // later fields on by four: its index is at 38 + 141 = 179.
  const Field fields[] = {
      {0, 1, 0x11},   {1, 1, 0x22},   {2, 2, 0x3344}, {4, 2, 0x5566}, {6, 2, 0x7788},  {8, 2, 0x99AA},
      {10, 1, 1},     {11, 1, 2},     {12, 1, 3},     {13, 4, 2},     {17, 4, 1},      {21, 1, 0xB0},
      {28, 1, 0xB7},  {29, 1, 8},     {30, 1, 5},     {31, 1, 0x42},  {32, 1, 1},      {33, 1, 0},
      {34, 2, 0xFF},  {36, 2, 0},     {38, 4, 10},    {42, 4, 1},     {46, 1, 'R'},    {47, 2, 0x0123},
      {49, 1, 0x01},  {50, 1, 0x23},  {51, 1, 0xC1},  {178, 1, 0xC2}, {179, 4, 77},    {183, 1, 0xC3},
      {184, 1, 0},    {185, 4, 14},   {185 + 137, 4, 100}, {328 + 5, 2, 0x3FF}, {328 + 142, 1, 0x5A},
      {471, 4, 2},    {475, 4, 1},    {479, 4, 1},    {483, 1, 0xD1}, {484, 4, 900},   {488, 4, 1},
      {492, 1, 0xD2}, {493, 4, 1},    {497, 4, 0},    {501, 4, 1},    {505, 4, 55},    {509, 4, 0},
      {513, 4, 1},    {517, 4, 12},   {521, 4, 0},    {525, 4, 7},    {529, 4, 2},     {533, 1, 1},
      {534, 1, 1},    {535, 1, 0xAA}, {536, 1, 10},   {537, 4, 0xABCDEF01}, {541, 1, 0xFF}, {552, 1, 0x01},
      {553, 1, 0x40}, {554, 1, 0},    {555, 1, 0},    {556, 1, 0xFF},
  };
  for (const Field& f : fields) {
    const u32 got = f.width == 1 ? b[f.offset] : f.width == 2 ? le16(b, f.offset) : le32(b, f.offset);
    EXPECT_EQ(got, f.value) << "field at offset " << f.offset;
  }
  // Restoring the same bytes writes them back unchanged.
  h.reset();
  ASSERT_EQ(sio_snapshot_read(b.data(), u32(b.size())), 1);
  // The reset came before the read, so a field set above that is saved but not restored would show
  // its reset value here.
  EXPECT_EQ(snapshot(), b);
  EXPECT_EQ(sio_get_seq(), 0xABCDEF01u);
  // The test sets only addressed_port to 1; the word at offset 17 carries it into the pad
  // exchange's slot.
  EXPECT_EQ(g_sio_pad_x.slot, 1);
}

TEST(SioSnapshot, ASnapshotBetweenTransmitAndCompletionGivesTheByteAfterTheSameCycles) {
  SioHarness h;
  h.reset();
  sio_connect_pad(0);
  SioHarness::write(SIO_REG_CTRL, SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ_ENABLE);
  SioHarness::write(SIO_REG_DATA, 0x01);
  h.run(SIO_BYTE_CYCLES + SIO_ACK_DELAY_CYCLES);
  SioHarness::read(SIO_REG_DATA);
  // Drops the interrupts of the first byte so that the count at the end covers the second byte
  // alone.
  h.irqs.clear();
  SioHarness::write(SIO_REG_CTRL, SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ_ENABLE | SIO_CTRL_ACKNOWLEDGE);
  SioHarness::write(SIO_REG_DATA, 0x42);
  h.run(400);
  const std::vector<u8> saved = snapshot();
  // Reference: run on.
  h.run(SIO_BYTE_CYCLES - 401);
  // 400 + (SIO_BYTE_CYCLES - 401) is one cycle short of a whole byte, so nothing may have arrived
  // yet.
  EXPECT_EQ(sio_peek_stat() & SIO_STAT_RX_READY, 0u);
  h.run(1);
  const u32 rx_reference = sio_peek_rx_data();
  EXPECT_EQ(rx_reference, 0x41u);
  // Restore from a different state and run the same cycles.
  h.reset();
  ASSERT_EQ(sio_snapshot_read(saved.data(), u32(saved.size())), 1);
  sio_connect_pad(0);  // host input is not in the section
  // The 400 cycles spent before the save must stay spent: a countdown restarted by the restore
  // would report a full byte.
  EXPECT_EQ(sio_cycles_to_irq(0x80), u32(SIO_BYTE_CYCLES - 400));
  h.run(SIO_BYTE_CYCLES - 401);
  EXPECT_EQ(sio_peek_stat() & SIO_STAT_RX_READY, 0u);
  h.run(1);
  EXPECT_EQ(sio_peek_rx_data(), rx_reference);
  h.run(SIO_ACK_DELAY_CYCLES);
  // The reference run stopped when the byte completed, before the acknowledge delay, so the one
  // interrupt comes from the restored run.
  EXPECT_EQ(h.irqs.size(), 1u);
}

TEST(SioSnapshot, TheOlderLayoutIsReadWithTheDefaultRumbleMapping) {
  SioHarness h;
  h.reset();
  sio_connect_pad(0);
  // A nonzero motor value shows that the read clears the motors and does not merely leave them
  // alone.
  g_sio_pads[0].motor_small = 0x33;
  std::vector<u8> b = snapshot();
  // Cuts the last 16 bytes: two 6-byte rumble maps and two motor bytes per pad.
  b.resize(541);
  ASSERT_EQ(sio_snapshot_validate(b.data(), 541), 1);
  ASSERT_EQ(sio_snapshot_read(b.data(), 541), 1);
  const u8 dflt[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int slot = 0; slot < 2; ++slot) {
    EXPECT_EQ(std::memcmp(g_sio_pads[slot].rumble_map, dflt, 6), 0);
    EXPECT_EQ(g_sio_pads[slot].motor_small, 0);
    EXPECT_EQ(g_sio_pads[slot].motor_large, 0);
  }
}

TEST(SioSnapshot, HostileSectionsAreRefusedAndChangeNothing) {
  SioHarness h;
  h.reset();
  sio_connect_pad(0);
  const std::vector<u8> good = snapshot();
  // Makes the live state differ from the good section, so a refused read that had already copied
  // the mode would be noticed.
  g_sio.mode = 0x1234;
  const std::vector<u8> before = snapshot();
  struct Row {
    const char* name;
    u32 length;
    u32 offset;  // field to corrupt (0 = none)
    s32 value;
  };
  // The lengths sit on either side of the two accepted ones, 541 and 557. The index rows go just
  // past the 128-byte card buffer and below zero, which an upper limit alone on a signed value
  // would let through.
  const Row rows[] = {
      {"556 bytes", 556, 0, 0},
      {"558 bytes", 558, 0, 0},
      {"542 bytes", 542, 0, 0},
      {"540 bytes", 540, 0, 0},
      {"card index 129", 557, 179, 129},
      {"card index -1", 557, 179, -1},
      {"saved index of port 1 above 128", 557, 185 + 137, 129},
      {"saved index of port 2 above 128", 557, 328 + 137, 0x7FFFFFFF},
      {"card slot 2", 557, 42, 2},
      {"card slot -1", 557, 42, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<u8> b = good;
    // Padding to 600 bytes keeps the 558-byte row inside the vector; the reader is told only
    // r.length.
    b.resize(600, 0);
    // The offsets are not aligned to 4, hence memcpy. It copies in host byte order, which matches
    // the section on a little-endian host.
    if (r.offset) std::memcpy(b.data() + r.offset, &r.value, 4);
    EXPECT_EQ(sio_snapshot_read(b.data(), r.length), 0);
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_EQ(sio_snapshot_read(nullptr, 557), 0);
  EXPECT_EQ(sio_snapshot_validate(nullptr, 557), 0);
  // The last accepted values.
  std::vector<u8> b = good;
  // An index of 128 is one past the last buffer byte and is still accepted, as is slot 1, the
  // second port.
  const s32 edge = 128, slot = 1;
  std::memcpy(b.data() + 179, &edge, 4);
  std::memcpy(b.data() + 185 + 137, &edge, 4);
  std::memcpy(b.data() + 42, &slot, 4);
  EXPECT_EQ(sio_snapshot_read(b.data(), 557), 1);
  // A reply length above 8 is clamped: the pad protocol goes idle.
  b = good;
  // The state word is little-endian, so setting its low byte is enough to put a pad exchange in
  // progress.
  b[13] = 2;
  b[29] = 9;
  // Unlike a bad card index, a bad reply length does not refuse the section: the read succeeds,
  // and the length becomes 0, not 8.
  ASSERT_EQ(sio_snapshot_read(b.data(), 557), 1);
  EXPECT_EQ(g_sio_pad_x.state, 0);
  EXPECT_EQ(g_sio_pad_x.reply_len, 0);
}

}  // namespace
