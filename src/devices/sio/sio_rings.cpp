// The serial port's diagnostic rings for the debug server and the freeze
// reports: every byte exchanged, every interrupt raised, every memory-card
// transaction with why it ended, and the card hand-off trace that follows a
// guest card driver once a card read was cut off or a card was addressed.
// The rings are static and only ever written modulo their capacity, so pages
// nobody writes stay out of resident memory.
#include <cstring>

#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/sio.h"
#include "devices/sio/sio_internal.h"

// Keeps four fixed rings (bytes, interrupts, finished card transactions, hand-off events), each
// with a running total that, taken modulo the capacity, gives the next slot to write.
// sio_rings_byte_routed reads the port and card globals after a byte was handled, stores the trace
// entry, then passes the byte to the transaction code, which builds one live record and copies it
// to its ring on closing. A card read cut short, or a card address sent under select, arms the
// hand-off trace, which then also takes interrupts and mask changes. The getters hand out the
// static rings themselves, not copies.
static SioTraceRecord sio_trace_buf[SIO_TRACE_CAP];
static u64 s_trace_total = 0;
static SioIrqRecord sio_irq_buf[SIO_IRQ_RING_CAP];
static u32 s_irq_total = 0;
static SioTxnRecord sio_txn_buf[SIO_TXN_CAP];
static u32 s_txn_total = 0;
// Meaningful only while s_txn_live_on is set; txn_open clears it for the next transaction.
static SioTxnRecord s_txn_live;
static int s_txn_live_on = 0;
static SioHandoffRecord s_card_handoff[SIO_CARD_HANDOFF_CAP];
static u32 s_handoff_total = 0;
// Set by txn_close or sio_rings_byte_sent. Nothing here clears it, so once armed the trace keeps
// running.
static int s_handoff_armed = 0;

static constexpr u32 kWatchedGuestByte = 0x7514;
static constexpr u8 kCardAddress = 0x81;
static constexpr u8 kCmdRead = 'R';
static constexpr u16 kSectorUnknown = 0xFFFF;
// Card protocol states the rings name: the command byte, the first reply
// after it, the address LSB, the last bytes of read, write and identity, and
// the first identity state (where no sector follows).
static constexpr s32 kCardCommand = 1;
static constexpr s32 kCardAfterCommand = 2;
static constexpr s32 kCardAddressLsb = 5;
static constexpr s32 kCardReadEnd = 12;
static constexpr s32 kCardWriteEnd = 18;
static constexpr s32 kCardIdentityFirst = 19;
static constexpr s32 kCardIdentityEnd = 22;

// Reads the aligned word around the address and shifts the wanted byte down; for 0x7514 the shift
// is 0. A failed peek also gives 0, so 0 alone doesn't prove what the guest holds.
static u8 guest_watched_byte() {
  u32 w = 0;
  if (!psx_peek_word(kWatchedGuestByte & ~3u, &w)) return 0;
  return u8(w >> (8 * (kWatchedGuestByte & 3u)));
}

static void handoff_record(u8 kind, u8 byte) {
  // The slot is cleared before it is filled, so nothing of an overwritten entry survives after a
  // wrap.
  SioHandoffRecord& r = s_card_handoff[s_handoff_total % SIO_CARD_HANDOFF_CAP];
  r = SioHandoffRecord{};
  r.kind = kind;
  r.byte = byte;
  r.imask = u16(i_mask & 0x7FFu);
  r.last_store = g_debug_last_store_pc;
  r.func = g_debug_current_func_addr;
  r.ctrl = g_sio.ctrl;
  r.stat = g_sio.stat;
  r.card_state = u32(g_sio_card.t.state);
  r.cycle = psx_get_cycle_count();
  s_handoff_total++;
}

// ---- Card transactions -------------------------------------------------------------

static void txn_close(u8 reason) {
  // With no live transaction this does nothing, so callers needn't check first.
  if (!s_txn_live_on) return;
  SioTxnRecord& t = s_txn_live;
  t.end_reason = reason;
  t.func_end = g_debug_current_func_addr;
  // The total grows only here, so a record lands in slot number % SIO_TXN_CAP, with the number
  // txn_open gave it.
  sio_txn_buf[s_txn_total % SIO_TXN_CAP] = t;
  s_txn_total++;
  s_txn_live_on = 0;
  // A read that stopped right after its command: the guest driver gave the
  // card up, which is where hand-off faults start.
  if (reason != SIO_TXN_COMPLETED && t.first_cmd == kCmdRead && t.card_state_end == kCardAfterCommand) {
    // Example: 0x81, then 'R' moves the card from state 1 to 2, then a restart closes the record
    // with card_state_end 2. Closes made by txn_byte don't get here, because they happen with the
    // card back in state 0.
    handoff_record(SIO_HANDOFF_READ_CUT, kCmdRead);
    s_handoff_armed = 1;
  }
}

static void txn_open(s32 card_in) {
  SioTxnRecord& t = s_txn_live;
  std::memset(&t, 0, sizeof t);
  t.number = s_txn_total;
  t.seq_start = g_sio.seq;
  t.func_start = g_debug_current_func_addr;
  t.port = u8(g_sio_card.slot & 1);
  t.sector = kSectorUnknown;
  // A transaction resumed from a saved state already knows its command.
  if (card_in > kCardCommand) t.first_cmd = g_sio_card.t.cmd;
  // Opening in state 8 copies the card's sector; opening in state 5 leaves it unknown, since that
  // byte is the one completing the address, and txn_byte fills it in.
  if (card_in > kCardAddressLsb && card_in < kCardIdentityFirst) t.sector = g_sio_card.t.sector;
  s_txn_live_on = 1;
}

static void txn_byte(u8 tx, s32 card_in) {
  const s32 after = g_sio_card.t.state;
  if (!s_txn_live_on) {
    if (card_in == 0 && after == 0) return;  // an unanswered select
    txn_open(card_in);
  }
  SioTxnRecord& t = s_txn_live;
  // Only the first SIO_TXN_BYTES_KEPT bytes are stored, but the count goes on and stops at 0xFFFF
  // instead of wrapping to 0, which would overwrite the stored bytes.
  if (t.bytes < SIO_TXN_BYTES_KEPT) {
    t.sent[t.bytes] = tx;
    t.received[t.bytes] = g_sio.rx_data;
  }
  if (t.bytes < 0xFFFF) t.bytes++;
  t.seq_last = g_sio.seq;
  if (card_in == 0 && tx == kCardAddress && after == kCardCommand) t.acked_selects++;
  if (card_in == kCardCommand) t.first_cmd = tx;
  // Once the card has dropped to state 0 the sector already in the record is kept.
  if (card_in >= kCardAddressLsb && card_in < kCardIdentityFirst && after != 0) t.sector = g_sio_card.t.sector;
  t.card_state_end = u8(after);
  if (after != 0) return;
  // The state before the byte tells why the card went idle: 12 to 0 is a finished read, 1 to 0 a
  // refused command, 8 to 0 a transaction cut off midway.
  if (card_in == kCardReadEnd || card_in == kCardWriteEnd || card_in == kCardIdentityEnd) {
    txn_close(SIO_TXN_COMPLETED);
  } else {
    txn_close(card_in == kCardCommand ? SIO_TXN_INVALID_CMD : SIO_TXN_CUT_OFF);
  }
}

void sio_rings_txn_end(u8 reason) { txn_close(reason); }

// ---- Byte trace ---------------------------------------------------------------------

void sio_rings_byte_routed(u8 tx, s32 card_before, s32 device_before, s32 card_in, int restarted) {
  // Call this after the byte was handled: the "after" fields come from the globals, while the
  // "before" states must be passed in.
  SioTraceRecord& r = sio_trace_buf[s_trace_total % SIO_TRACE_CAP];
  r = SioTraceRecord{};
  r.seq = g_sio.seq;
  r.tx = tx;
  r.rx = g_sio.rx_data;
  r.card_before = u8(card_before);
  r.card_after = u8(g_sio_card.t.state);
  r.device_before = u8(device_before);
  r.device_after = u8(g_sio.port_device);
  r.ctrl = g_sio.ctrl;
  r.func = g_debug_current_func_addr;
  r.card_abort = restarted ? 1 : 0;
  // Clamped to fit a byte: -3 is stored as 0 and 300 as 255.
  r.legacy_countdown = u8(g_sio.legacy_countdown < 0 ? 0 : g_sio.legacy_countdown > 255 ? 255 : g_sio.legacy_countdown);
  r.in_exception = psx_get_in_exception() != 0 ? 1 : 0;
  r.guest_byte_7514 = guest_watched_byte();
  r.cop0_sr = memory_get_sr();
  r.saved_card_state[0] = u8(g_sio_card_saved[0].state);
  r.saved_card_state[1] = u8(g_sio_card_saved[1].state);
  s_trace_total++;

  // Both closes come before txn_byte, so that the current byte opens a new record instead of being
  // added to the old one.
  if (restarted) txn_close(SIO_TXN_RESTARTED);
  if (s_txn_live_on && device_before == SIO_DEV_NONE && u8(g_sio.addressed_port & 1) != s_txn_live.port) {
    txn_close(SIO_TXN_OTHER_PORT);
  }
  // A negative card_in keeps the byte out of the transaction records; it is still in the trace.
  if (card_in >= 0) txn_byte(tx, card_in);
}

void sio_rings_byte_sent(u8 v) {
  // Until armed, only 0x81 with the select bit set counts, and it is itself the first entry.
  // Afterwards 0x52, 0x53, 0x57 and 0x81 are recorded whatever the select bit says.
  if (!s_handoff_armed) {
    if (v == kCardAddress && (g_sio.ctrl & SIO_CTRL_SELECT)) {
      handoff_record(SIO_HANDOFF_CARD_BYTE, v);
      s_handoff_armed = 1;
    }
    return;
  }
  if (v == 0x52 || v == 0x53 || v == 0x57 || v == kCardAddress) handoff_record(SIO_HANDOFF_CARD_BYTE, v);
}

void sio_rings_irq_raised(u32 istat_before) {
  SioIrqRecord& r = sio_irq_buf[s_irq_total % SIO_IRQ_RING_CAP];
  r = SioIrqRecord{};
  r.count = s_irq_total;
  r.seq = g_sio.last_seq;
  r.istat_before = istat_before;
  // i_stat is read here, so the caller must raise the interrupt first and pass the earlier value
  // as istat_before.
  r.istat_after = i_stat;
  r.card_state = g_sio.last_card_state;
  r.port_device = u32(g_sio.port_device);
  r.ctrl = g_sio.ctrl;
  r.func = g_debug_current_func_addr;
  r.guest_byte_7514 = guest_watched_byte();
  r.kind = g_sio.last_kind;
  r.port = g_sio.last_port;
  r.marker = 0xAA;
  s_irq_total++;
  if (s_handoff_armed && g_sio.port_device == SIO_DEV_CARD) handoff_record(SIO_HANDOFF_CARD_IRQ, g_sio.tx_last);
}

void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask) {
  if (!s_handoff_armed) return;
  // Only a change of the serial port's bit is recorded; a mask write that leaves it as it was adds
  // nothing.
  const u32 bit = 1u << PSX_IRQ_SIO0;
  if ((new_mask & bit) && !(old_mask & bit)) handoff_record(SIO_HANDOFF_IRQ_ENABLED, 0);
  if (!(new_mask & bit) && (old_mask & bit)) handoff_record(SIO_HANDOFF_IRQ_DISABLED, 0);
}

// ---- Getters ---------------------------------------------------------------------------

u32 sio_get_trace(SioTraceRecord** ring, int* index) {
  if (ring) *ring = sio_trace_buf;
  if (index) *index = int(s_trace_total % SIO_TRACE_CAP);
  // This is the port's sequence number, not the number of entries; sio_trace_held tells how many
  // slots are filled.
  return g_sio.seq;
}

u32 sio_trace_held(void) { return s_trace_total < SIO_TRACE_CAP ? u32(s_trace_total) : SIO_TRACE_CAP; }

u32 sio_get_irq_ring(SioIrqRecord** ring, int* index) {
  // The index is the next slot to write, which after a wrap is also the oldest entry.
  if (ring) *ring = sio_irq_buf;
  if (index) *index = int(s_irq_total % SIO_IRQ_RING_CAP);
  return s_irq_total;
}

u32 sio_get_card_txns(SioTxnRecord** ring, int* index, int* live) {
  if (ring) *ring = sio_txn_buf;
  if (index) *index = int(s_txn_total % SIO_TXN_CAP);
  if (live) *live = s_txn_live_on;
  return s_txn_total;
}

// Points at the record still being built, so its contents change with later bytes.
SioTxnRecord* sio_get_card_txn_live(void) { return s_txn_live_on ? &s_txn_live : nullptr; }

SioHandoffRecord* sio_get_card_handoff(int* index, int* count) {
  if (index) *index = int(s_handoff_total % SIO_CARD_HANDOFF_CAP);
  // Counts all entries ever made, so it can exceed the capacity; limit it before walking the ring.
  if (count) *count = int(s_handoff_total);
  return s_card_handoff;
}

u32 sio_card_handoff_cap(void) { return SIO_CARD_HANDOFF_CAP; }
int sio_card_handoff_armed(void) { return s_handoff_armed; }
