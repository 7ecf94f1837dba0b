// State shared by the serial port's units: the port with its pacing, the pad
// protocol, the card protocol and the diagnostics. Only the main thread
// touches any of it. Every field is what the snapshot section saves, so the
// structures stay plain.
#pragma once
#include "core/psx_types.h"
#include "devices/memcard.h"
#include "devices/sio.h"

// Device kind of the current selection, set from the first byte after the
// select line rose.
enum SioSelectionKind : s32 {
  SIO_SEL_NONE = 0,
  SIO_SEL_CARD = 1,
  SIO_SEL_PAD = 2,
  SIO_SEL_OTHER = 3,
};

// Device of the running exchange.
enum SioPortDevice : s32 {
  SIO_DEV_NONE = 0,
  SIO_DEV_PAD = 1,
  SIO_DEV_CARD = 2,
};

// Kind of the last completed byte's exchange (trailer of the snapshot).
enum : u8 {
  SIO_EXCHANGE_CARD = 1,
  SIO_EXCHANGE_PAD = 2,
};

struct SioPortState {
  u8 tx_last;  // last byte written to DATA
  u8 rx_data;  // one-byte receive buffer
  u16 stat, mode, ctrl, baud;

  // Transfer pacing; countdowns are remaining guest cycles.
  s32 tx_busy;           // a byte is in flight
  u8 tx_byte;            // that byte
  s32 tx_countdown;      // cycles until it completes
  s32 tx_irq_en;         // CTRL bit 0x1000 when it was written
  s32 tx_queued;         // one byte waits behind it
  u8 tx_queued_byte;
  s32 tx_queued_irq_en;  // CTRL bit 0x1000 when the queued byte was written
  s32 ack_pending;       // the device acknowledged; the /ACK pulse is due
  s32 ack_countdown;
  s32 irq_on_ack;        // interrupt enable copy of the byte that caused it
  s32 ack_decay;         // STAT reads left before the acknowledge bit clears

  // Selection and exchange.
  s32 sel_kind;        // SioSelectionKind
  s32 sel_bytes;       // bytes since the select line rose
  s32 port_device;     // SioPortDevice
  s32 addressed_port;  // 0 or 1 (CTRL bit 13 when a device was addressed)

  // Interrupt countdown in sio_tick calls; only a restored state arms it.
  s32 legacy_pending;
  s32 legacy_countdown;

  u32 seq;  // byte-trace sequence number, advanced per byte exchanged
  // The last completed byte: exchange kind, port, card state after it, and
  // the sequence number at it.
  u8 last_kind;
  u8 last_port;
  u8 last_card_state;
  u32 last_seq;
};

// One pad slot.
constexpr u32 SIO_PAD_SLOTS = 2;
constexpr u32 SIO_PAD_RUMBLE_MAP_BYTES = 6;
constexpr u8 SIO_PAD_NO_REQUEST = 0xFF;
struct SioPad {
  u16 buttons;     // active low
  u8 sticks[4];    // left X, left Y, right X, right Y
  u8 analog;       // 1 analog (ID 0x73), 0 digital (ID 0x41)
  u8 config_mode;  // answers ID 0xF3 and the configuration commands
  u8 locked;       // analog mode locked by the guest
  u8 config_capable;
  u8 pending_mode;  // SIO_PAD_NO_REQUEST, 0 digital, 1 analog
  u8 motor_small;
  u8 motor_large;
  u8 rumble_map[SIO_PAD_RUMBLE_MAP_BYTES];  // read parameter -> motor (0 small, 1 large, 0xFF none)
};

// The one pad exchange shared by both ports.
constexpr u32 SIO_PAD_REPLY_BYTES = 8;
enum SioPadProtocolState : s32 {
  SIO_PAD_IDLE = 0,
  SIO_PAD_ADDRESSED = 1,
  SIO_PAD_REPLYING = 2,
};
struct SioPadExchange {
  s32 state;  // SioPadProtocolState
  s32 slot;   // selected slot, -1 none
  u8 cmd;
  u8 reply[SIO_PAD_REPLY_BYTES];
  u8 reply_len;
  u8 reply_pos;  // next reply byte
};

// One memory-card transaction (live, or saved per port).
constexpr u32 SIO_CARD_SECTOR_BYTES = 128;
constexpr u8 SIO_CARD_FLAG_FRESH = 0x08;  // FLAG until the first write sequence ends
struct SioCardTxn {
  s32 state;  // 0 idle .. 22
  u8 cmd;
  u16 sector;
  u8 msb, lsb;
  u8 buf[SIO_CARD_SECTOR_BYTES];
  s32 index;
  u8 chk;  // checksum sent (read) or end code to send (write)
  u8 flag;
};
struct SioCardProtocol {
  SioCardTxn t;
  s32 slot;  // port captured when the card was addressed
};

extern SioPortState g_sio;
extern SioPad g_sio_pads[SIO_PAD_SLOTS];
extern u8 g_sio_pad_connected;  // bit per slot
extern SioPadExchange g_sio_pad_x;
extern SioCardProtocol g_sio_card;
extern SioCardTxn g_sio_card_saved[2];

// Counters the port and its devices keep (read by the debug getters).
struct SioCounters {
  u32 mc_probe;      // card selects (0x81 bytes seen)
  u32 mc_ack;        // acknowledged selects
  u32 mc_cmd;        // card command bytes
  u32 mc_read;       // read commands
  u32 mc_read_done;  // completed reads
  u32 mc_last_caller;
  u32 mc_abort;
  u32 mc_abort_state;
  u32 mc_abort_ctrl;
  u32 mc_max_state;
  u32 tx_writes;  // DATA writes
  u32 tx_gated;   // DATA writes with transmit disabled
  u32 tx_last_ctrl;
  u64 advance_called;
  u64 advance_with_work;
  u64 queued;
  u64 dropped;
  u64 queued_started;
  u64 queued_started_card;
  u64 pad_bytes_in_card_data;  // 0x01 completed while a card is in states 10..12
  u32 access_count;            // register accesses (debug-server poll cadence)
};
extern SioCounters g_sio_count;

// The reply step that ends every exchanged byte, whoever answers it: the
// receive buffer takes the byte on the line and STAT shows the transfer done.
// A device that drives the line also makes the byte ready to read; with
// nobody there the line only idles at 0xFF and the guest's timeout handles it.
constexpr u16 SIO_REPLY_DRIVEN = SIO_STAT_TX_READY | SIO_STAT_RX_READY | SIO_STAT_TX_DONE;
constexpr u16 SIO_REPLY_IDLE = SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
// Returns ack (1 when the device acknowledges the byte, which STAT shows).
inline int sio_reply(u8 v, u16 stat_bits, int ack) {
  g_sio.rx_data = v;
  g_sio.stat |= stat_bits;
  if (ack) g_sio.stat |= SIO_STAT_ACK;
  return ack;
}

// Pad protocol: one byte of a pad exchange on the addressed port; sets the
// received byte and STAT; 1 when the pad acknowledges.
int pad_process_byte(u8 b);
// Pad exchange back to idle (deselect, reset).
void sio_pad_exchange_reset(void);
// Pads as sio_init leaves them (the legacy switch is kept).
void sio_pads_reset(void);

// Card protocol (mc_process_byte in devices/memcard.h).
// Live transaction back to idle; FLAG is kept.
void sio_card_protocol_clear(void);
// Both ports' saved states idle with FLAG 0x08, the live one too.
void sio_card_protocol_reset(void);
// Adds a completed sector read to the read summary (while it has room).
void card_read_summary_note(const SioCardTxn& t, u8 slot);

// Arm audit of the synchronous pad mode (kind 2 card, 1 pad, other).
PSX_EXPORT void sio_card_arm_audit_record(int kind, u32 ctrl, u32 stat_before, u32 stat_after, int armed,
                                          int countdown);

// Diagnostic rings (sio_rings.cpp). A byte routed to the port's devices: the
// card state and device before it, the state the card protocol answered from
// (-1 when the byte did not reach a card) and whether it restarted a
// transaction left behind.
void sio_rings_byte_routed(u8 tx, s32 card_before, s32 device_before, s32 card_in, int restarted);
// A DATA write the port accepted.
void sio_rings_byte_sent(u8 v);
// Interrupt 7 raised; I_STAT before it.
void sio_rings_irq_raised(u32 istat_before);
// The live card transaction ends for a reason outside the card protocol.
void sio_rings_txn_end(u8 reason);
