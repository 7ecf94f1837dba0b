// The serial port's save-state section: the port with its pacing, both pads'
// protocol state, the live and saved card transactions, and a trailer with
// the last exchanged byte, little-endian and packed, 557 bytes (an older
// 541-byte form without the rumble mapping and motors is still read).
// Restores parse into a temporary, check every index taken from the section,
// then commit; a refused section changes nothing.
#include <cstring>

#include "devices/sio.h"
#include "devices/sio/sio_internal.h"
#include "gpu/pst_cursor.h"

// Turns the serial port's state into a flat section and back. emit writes the live globals field
// by field; sio_snapshot_read takes the same fields into a SioSnapshot, checks them and only then
// copies them to the globals. The section has no field tags, so both sides must keep the same
// order and widths, and a change on one side needs the same change on the other. The section
// length alone tells the two layouts apart.
static constexpr u32 kSectionBytes = 557;
static constexpr u32 kOldSectionBytes = 541;
// End offsets of the five groups in emit: registers 10 bytes, pads 28, cards 437, pacing 58,
// trailer 24. They must follow any change to the fields written there.
static const u32 kSectionEnds[5] = {10, 38, 475, 533, kSectionBytes};
static constexpr u8 kTrailerMark = 0xAA;

// Everything the section holds, so a restore can be checked before it commits.
struct SioSnapshot {
  SioPortState port;
  int timing_active;
  // The section holds pending as 16 bits, while only a byte is kept here.
  u8 analog[2], config_mode[2], pending[2];
  u8 connected;
  SioPadExchange pad;
  SioCardProtocol card;
  SioCardTxn saved[2];
  u8 rumble_map[2][SIO_PAD_RUMBLE_MAP_BYTES];
  u8 motor_small[2], motor_large[2];
};

// ---- Writing ----------------------------------------------------------------------

static int write_txn(PstCursor* c, const SioCardTxn& t) {
  // The && chain stops at the first failed write and returns 0. read_txn must mirror this order.
  return pst_w_i32(c, t.state) && pst_w_u8(c, t.cmd) && pst_w_u16(c, t.sector) && pst_w_u8(c, t.msb) && pst_w_u8(c, t.lsb) &&
         pst_w_bytes(c, t.buf, SIO_CARD_SECTOR_BYTES) && pst_w_i32(c, t.index) && pst_w_u8(c, t.chk) && pst_w_u8(c, t.flag);
}

static int emit(PstCursor* c, void*) {
  const SioPortState& p = g_sio;
  const SioPadExchange& x = g_sio_pad_x;
  const SioCardTxn& t = g_sio_card.t;
  // Each group notes whether its writes succeeded, and the section counts as written only if all
  // five did.
  const int regs = pst_w_u8(c, p.tx_last) && pst_w_u8(c, p.rx_data) && pst_w_u16(c, p.stat) && pst_w_u16(c, p.mode) &&
                   pst_w_u16(c, p.ctrl) && pst_w_u16(c, p.baud);
  const int pads = pst_w_u8(c, g_sio_pads[0].analog) && pst_w_u8(c, g_sio_pads[1].analog) && pst_w_u8(c, g_sio_pad_connected) &&
                   pst_w_i32(c, x.state) && pst_w_i32(c, p.addressed_port) && pst_w_bytes(c, x.reply, SIO_PAD_REPLY_BYTES) &&
                   pst_w_u8(c, x.reply_len) && pst_w_u8(c, x.reply_pos) && pst_w_u8(c, x.cmd) && pst_w_u8(c, g_sio_pads[0].config_mode) &&
                   pst_w_u8(c, g_sio_pads[1].config_mode) && pst_w_u16(c, g_sio_pads[0].pending_mode) &&
                   pst_w_u16(c, g_sio_pads[1].pending_mode);
  // The live transaction is spelled out instead of using write_txn because the slot sits between
  // its state and its command.
  const int card = pst_w_i32(c, t.state) && pst_w_i32(c, g_sio_card.slot) && pst_w_u8(c, t.cmd) &&
                   pst_w_u16(c, t.sector) && pst_w_u8(c, t.msb) && pst_w_u8(c, t.lsb) && pst_w_bytes(c, t.buf, SIO_CARD_SECTOR_BYTES) &&
                   pst_w_i32(c, t.index) && pst_w_u8(c, t.chk) && pst_w_u8(c, t.flag) && write_txn(c, g_sio_card_saved[0]) &&
                   write_txn(c, g_sio_card_saved[1]) && pst_w_i32(c, p.port_device);
  const int pacing = pst_w_i32(c, g_sio_timing_active) && pst_w_i32(c, p.tx_busy) && pst_w_u8(c, p.tx_byte) &&
                     pst_w_i32(c, p.tx_countdown) && pst_w_i32(c, p.tx_queued) && pst_w_u8(c, p.tx_queued_byte) &&
                     pst_w_i32(c, p.tx_irq_en) && pst_w_i32(c, p.tx_queued_irq_en) && pst_w_i32(c, p.ack_pending) &&
                     pst_w_i32(c, p.ack_countdown) && pst_w_i32(c, p.irq_on_ack) && pst_w_i32(c, p.sel_kind) &&
                     pst_w_i32(c, p.sel_bytes) && pst_w_i32(c, p.legacy_pending) &&
                     pst_w_i32(c, p.legacy_countdown) && pst_w_i32(c, p.ack_decay);
  const int trailer = pst_w_u8(c, p.last_kind) && pst_w_u8(c, p.last_port) && pst_w_u8(c, kTrailerMark) && pst_w_u8(c, p.last_card_state) &&
                      pst_w_u32(c, p.last_seq) && pst_w_bytes(c, g_sio_pads[0].rumble_map, SIO_PAD_RUMBLE_MAP_BYTES) &&
                      pst_w_bytes(c, g_sio_pads[1].rumble_map, SIO_PAD_RUMBLE_MAP_BYTES) &&
                      pst_w_u8(c, g_sio_pads[0].motor_small) && pst_w_u8(c, g_sio_pads[1].motor_small) &&
                      pst_w_u8(c, g_sio_pads[0].motor_large) && pst_w_u8(c, g_sio_pads[1].motor_large);
  return regs && pads && card && pacing && trailer;
}

u32 sio_snapshot_bytes(void) { return kSectionBytes; }

// No size is passed along, so the buffer must have room for sio_snapshot_bytes() bytes.
void sio_snapshot_write(void* buffer) { pst_section_write(emit, nullptr, static_cast<u8*>(buffer)); }

void sio_snapshot_section_ends(u32 ends[5]) {
  if (ends) std::memcpy(ends, kSectionEnds, sizeof kSectionEnds);
}

// Looks only at the pointer and the length; field values are checked in sio_snapshot_read after
// parsing.
int sio_snapshot_validate(const u8* data, u32 length) {
  return (data && (length == kSectionBytes || length == kOldSectionBytes)) ? 1 : 0;
}

// ---- Reading ----------------------------------------------------------------------

namespace {

void read_txn(PstReader& r, SioCardTxn& t) {
  t.state = r.rs32();
  t.cmd = r.r8();
  t.sector = r.r16();
  t.msb = r.r8();
  t.lsb = r.r8();
  r.bytes(t.buf, SIO_CARD_SECTOR_BYTES);
  t.index = r.rs32();
  t.chk = r.r8();
  t.flag = r.r8();
}

// The buffer size itself passes, as the position just past the last byte: with 128-byte sectors 0
// and 128 are accepted, -1 and 129 refused.
bool index_ok(s32 index) { return index >= 0 && index <= s32(SIO_CARD_SECTOR_BYTES); }

}  // namespace

int sio_snapshot_read(const void* buffer, u32 length) {
  if (!sio_snapshot_validate(static_cast<const u8*>(buffer), length)) return 0;
  PstReader r{static_cast<const u8*>(buffer)};
  // Starts out cleared, so the motors stay 0 when an older section doesn't carry them.
  SioSnapshot s{};
  s.port = g_sio;  // counters and fields outside the section stay
  SioPortState& p = s.port;
  p.tx_last = r.r8();
  p.rx_data = r.r8();
  p.stat = r.r16();
  p.mode = r.r16();
  p.ctrl = r.r16();
  p.baud = r.r16();
  s.analog[0] = r.r8();
  s.analog[1] = r.r8();
  s.connected = r.r8();
  s.pad.state = r.rs32();
  p.addressed_port = r.rs32();
  r.bytes(s.pad.reply, SIO_PAD_REPLY_BYTES);
  s.pad.reply_len = r.r8();
  s.pad.reply_pos = r.r8();
  s.pad.cmd = r.r8();
  s.config_mode[0] = r.r8();
  s.config_mode[1] = r.r8();
  // Only the low byte of the 16-bit field is kept, but both bytes must be read to stay in step
  // with the layout.
  s.pending[0] = u8(r.r16());
  s.pending[1] = u8(r.r16());
  s.card.t.state = r.rs32();
  s.card.slot = r.rs32();
  s.card.t.cmd = r.r8();
  s.card.t.sector = r.r16();
  s.card.t.msb = r.r8();
  s.card.t.lsb = r.r8();
  r.bytes(s.card.t.buf, SIO_CARD_SECTOR_BYTES);
  s.card.t.index = r.rs32();
  s.card.t.chk = r.r8();
  s.card.t.flag = r.r8();
  read_txn(r, s.saved[0]);
  read_txn(r, s.saved[1]);
  p.port_device = r.rs32();
  s.timing_active = r.rs32();
  p.tx_busy = r.rs32();
  p.tx_byte = r.r8();
  p.tx_countdown = r.rs32();
  p.tx_queued = r.rs32();
  p.tx_queued_byte = r.r8();
  p.tx_irq_en = r.rs32();
  p.tx_queued_irq_en = r.rs32();
  p.ack_pending = r.rs32();
  p.ack_countdown = r.rs32();
  p.irq_on_ack = r.rs32();
  p.sel_kind = r.rs32();
  p.sel_bytes = r.rs32();
  p.legacy_pending = r.rs32();
  p.legacy_countdown = r.rs32();
  p.ack_decay = r.rs32();
  p.last_kind = r.r8();
  p.last_port = r.r8();
  r.r8();  // trailer mark
  p.last_card_state = r.r8();
  p.last_seq = r.r32();
  // The older form ends right after last_seq, at 533 + 8 = 541 bytes, so reading on would run past
  // its end.
  if (length == kSectionBytes) {
    r.bytes(s.rumble_map[0], SIO_PAD_RUMBLE_MAP_BYTES);
    r.bytes(s.rumble_map[1], SIO_PAD_RUMBLE_MAP_BYTES);
    s.motor_small[0] = r.r8();
    s.motor_small[1] = r.r8();
    s.motor_large[0] = r.r8();
    s.motor_large[1] = r.r8();
  } else {
    // The older layout predates rumble mapping: the common default.
    for (auto& map : s.rumble_map) {
      const u8 dflt[SIO_PAD_RUMBLE_MAP_BYTES] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
      std::memcpy(map, dflt, sizeof dflt);
    }
  }

  // Indices taken from outside input: refuse what would reach past the card buffers.
  if (!index_ok(s.card.t.index) || !index_ok(s.saved[0].index) || !index_ok(s.saved[1].index)) return 0;
  // There are two card slots, 0 and 1. This is the last refusal; up to here no global has been
  // touched.
  if (s.card.slot < 0 || s.card.slot > 1) return 0;

  // Commit.
  g_sio = s.port;
  // The sequence counter isn't stored by itself, so it resumes from the number of the last
  // exchanged byte.
  g_sio.seq = g_sio.last_seq;
  g_sio_timing_active = s.timing_active ? 1 : 0;
  // Only the two low bits are kept, so a stored 0x7 becomes 0x3.
  g_sio_pad_connected = u8(s.connected & 0x3);
  // The pad slot isn't in the section either. It is derived from the addressed port, and a port
  // other than 0 or 1 gives -1.
  s.pad.slot = (g_sio.addressed_port == 0 || g_sio.addressed_port == 1) ? g_sio.addressed_port : -1;
  // A reply length beyond the buffer doesn't refuse the section. The pad exchange is reset to idle
  // instead, so no later step works with that length; with an 8-byte reply buffer, 8 is kept and 9
  // resets.
  if (s.pad.reply_len > SIO_PAD_REPLY_BYTES) {
    s.pad.state = SIO_PAD_IDLE;
    s.pad.reply_len = 0;
    s.pad.reply_pos = 0;
    s.pad.cmd = 0;
  }
  g_sio_pad_x = s.pad;
  for (u32 i = 0; i < SIO_PAD_SLOTS; ++i) {
    SioPad& pad = g_sio_pads[i];
    pad.analog = s.analog[i];
    pad.config_mode = s.config_mode[i];
    pad.pending_mode = s.pending[i];
    std::memcpy(pad.rumble_map, s.rumble_map[i], SIO_PAD_RUMBLE_MAP_BYTES);
    pad.motor_small = s.motor_small[i];
    pad.motor_large = s.motor_large[i];
  }
  // Replaces the whole structure, so a card field that isn't in the section gets its initial
  // value, unlike the port, which started as a copy of g_sio.
  g_sio_card = s.card;
  g_sio_card_saved[0] = s.saved[0];
  g_sio_card_saved[1] = s.saved[1];
  return 1;
}
