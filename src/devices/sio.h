// Serial port 0 (controller pads and memory cards) as guest code, the device
// scheduler and the host frontend see it. The port paces every byte in guest
// cycles and raises interrupt line 7 when the addressed device acknowledges;
// the byte itself is answered by the pad protocol or the memory-card protocol.
//
// Files: sio/sio_port.cpp (registers, pacing, device router),
// sio/pad_protocol.cpp (pads and their host setters), sio/sio_diag.cpp
// (counters and getters), sio/sio_rings.cpp (byte, interrupt, card
// transaction and card hand-off rings), sio/sio_snapshot.cpp (save states).
#pragma once
#include <cstddef>

#include "core/psx_types.h"
// The memory bus's store hook (card_data_writes_check) lives with the cards.
#include "devices/memcard.h"

// ---- Registers (physical addresses 0x1F801040-0x1F80104F) -------------------
constexpr u32 SIO_BASE = 0x1F801040u;
enum SioRegister : u32 {
  SIO_REG_DATA = 0x0,
  SIO_REG_STAT = 0x4,
  SIO_REG_MODE = 0x8,
  SIO_REG_CTRL = 0xA,
  SIO_REG_BAUD = 0xE,
  SIO_REG_SPAN = 0x10,
};

// STAT bits the port sets.
enum : u16 {
  SIO_STAT_TX_READY = 0x0001,
  SIO_STAT_RX_READY = 0x0002,
  SIO_STAT_TX_DONE = 0x0004,
  SIO_STAT_ACK = 0x0080,
  SIO_STAT_IRQ = 0x0200,
  SIO_STAT_RESET_VALUE = 0x0005,
};

// CTRL bits the port acts on; the others are stored and reported only.
enum : u16 {
  SIO_CTRL_TX_ENABLE = 0x0001,
  SIO_CTRL_SELECT = 0x0002,
  SIO_CTRL_ACKNOWLEDGE = 0x0010,
  SIO_CTRL_RESET = 0x0040,
  SIO_CTRL_ACK_IRQ_ENABLE = 0x1000,
  SIO_CTRL_PORT2 = 0x2000,
};

// Byte timing in guest cycles.
constexpr s32 SIO_BYTE_CYCLES = 1088;
constexpr s32 SIO_ACK_DELAY_CYCLES = 170;
constexpr u32 SIO_TICK_QUANTUM_CYCLES = 64;
// Guest register accesses between two debug-server polls.
constexpr u32 SIO_DEBUG_POLL_INTERVAL = 1024;
// How long a held present waits for a card exchange that makes no progress.
constexpr u64 SIO_PRESENT_HOLD_MAX_CYCLES = 5644800;

extern "C" {
// 1 while a byte is in flight or queued or an acknowledge is pending; the
// device scheduler reads it.
extern __attribute__((visibility("default"))) int g_sio_timing_active;
// Legacy pad configuration model (off by default).
extern __attribute__((visibility("default"))) int g_pad_legacy_cfg;
// Stored for the host frontend; pads never sit on a multitap here.
extern __attribute__((visibility("default"))) int sio_multitap_analog_hack;
}

// ---- Port --------------------------------------------------------------------
// Reset: registers, pacing, selection, both pads and the card protocol. The
// legacy switch, the multitap-analog switch and the counters keep their values.
PSX_EXPORT void sio_init(void);
// A register access; the physical address is passed. Unlisted addresses read 0
// and ignore writes.
PSX_EXPORT u32 sio_read(u32 address);
PSX_EXPORT void sio_write(u32 address, u32 value);
// Device timing protocol: cycles to the next byte completion or acknowledge
// (0xFFFFFFFF when none, or when mask bit 7 is clear), and time moving on.
PSX_EXPORT u32 sio_cycles_to_irq(u32 mask);
PSX_EXPORT void sio_advance(u32 cycles);
// Runs the pacing for cycles (when non-zero), then steps the legacy interrupt
// countdown once (the core calls it with 0 on I_STAT reads).
PSX_EXPORT void sio_tick(u32 cycles);
PSX_EXPORT void sio_tick_quantum(void);
// Register values without side effects.
PSX_EXPORT u32 sio_peek_stat(void);
PSX_EXPORT u32 sio_peek_ctrl(void);
PSX_EXPORT u32 sio_peek_rx_data(void);
// 1 while a card transaction runs or either port holds a saved one; the
// interrupt controller defers vertical blanks meanwhile.
PSX_EXPORT int sio_card_protocol_active(void);
// Asked by the deferred present (netplay only) whether to hold back while a
// card exchange makes progress.
PSX_EXPORT int sio_hold_present_for_card(void);

// ---- Pads (slot 0 = port 1, slot 1 = port 2; other slots are ignored) --------
PSX_EXPORT void sio_connect_pad(int slot);
// Disconnecting also stops the motors.
PSX_EXPORT void sio_set_pad_connected(int slot, int connected);
// Buttons are active low (0xFFFF = nothing pressed).
PSX_EXPORT void sio_set_pad_state(u16 buttons);
PSX_EXPORT void sio_set_pad_state_slot(int slot, u16 buttons);
PSX_EXPORT void sio_set_pad_sticks(int slot, u8 left_x, u8 left_y, u8 right_x, u8 right_y);
// Sets the mode now, cancelling a pending request, and stores the sticks.
PSX_EXPORT void sio_set_pad_analog(int slot, int analog, u8 left_x, u8 left_y, u8 right_x, u8 right_y);
// Asks for a mode change at the start of the pad's next exchange (not applied
// while the pad is in configuration mode or locked).
PSX_EXPORT void sio_request_pad_type(int slot, int analog);
// Clearing leaves configuration mode and stops the motors.
PSX_EXPORT void sio_set_pad_config_capable(int slot, int capable);
// Also takes both pads out of configuration mode.
PSX_EXPORT void sio_set_legacy_cfg(int on);
PSX_EXPORT int sio_get_legacy_cfg(void);
// Both peers of a netplay session start from the same pads.
PSX_EXPORT void sio_netplay_canonicalize_session_pads(void);
// Motor values of a connected slot (else 0); either pointer may be null.
PSX_EXPORT void sio_get_pad_rumble(int slot, u8* small_motor, u8* large_motor);
PSX_EXPORT u32 sio_get_pad_buttons(void);
PSX_EXPORT u32 sio_get_pad_buttons_slot(u32 slot);
PSX_EXPORT int sio_get_pad_connected(u32 slot);
PSX_EXPORT int sio_get_pad_analog(u32 slot);
// Left X, left Y, right X, right Y; 0x80 each for other slots.
PSX_EXPORT void sio_get_pad_sticks(int slot, u8* out4);

// Multitap: not emulated; the functions answer the callers that ask.
PSX_EXPORT void sio_set_multitap(int on);
PSX_EXPORT void sio_set_multitap_port(int port);
PSX_EXPORT int sio_get_multitap(void);
PSX_EXPORT int sio_get_multitap_port(void);
PSX_EXPORT int sio_pad_on_multitap(int slot);
PSX_EXPORT void sio_set_multitap_analog(int on);
PSX_EXPORT int sio_get_multitap_analog(void);

// ---- Save-state section (sio/sio_snapshot.cpp) --------------------------------
// 557 bytes, little-endian, packed; an older 541-byte form is also read.
PSX_EXPORT u32 sio_snapshot_bytes(void);
// Writes the section; a null buffer only counts.
PSX_EXPORT void sio_snapshot_write(void* buffer);
PSX_EXPORT int sio_snapshot_validate(const u8* data, u32 length);
// 1 when restored; 0 (port unchanged) for a wrong length or a card index or
// slot outside its range.
PSX_EXPORT int sio_snapshot_read(const void* buffer, u32 length);
// End offsets of regs, pads, card, pacing and the whole section.
PSX_EXPORT void sio_snapshot_section_ends(u32 ends[5]);

// ---- Diagnostic rings (sio/sio_rings.cpp) ------------------------------------
// Static rings written modulo their capacity; their pages stay untouched (not
// resident) until the port exchanges bytes.
constexpr u32 SIO_TRACE_CAP = 1048576;
constexpr u32 SIO_IRQ_RING_CAP = 1048576;
constexpr u32 SIO_TXN_CAP = 65536;
constexpr u32 SIO_CARD_HANDOFF_CAP = 256;
constexpr u32 SIO_TXN_BYTES_KEPT = 256;

// One byte exchanged.
struct SioTraceRecord {
  u32 seq;
  u8 tx, rx;
  u8 card_before, card_after;
  u8 device_before, device_after;
  u16 ctrl;
  u32 func;              // current guest function
  u8 card_abort;         // this byte restarted a card transaction left behind
  u8 legacy_countdown;   // at most 255
  u8 in_exception;       // a guest exception handler runs
  u8 guest_byte_7514;    // guest byte at 0x7514
  u32 cop0_sr;
  u8 saved_card_state[2];
  u8 zero[2];
};
static_assert(sizeof(SioTraceRecord) == 28);
static_assert(offsetof(SioTraceRecord, ctrl) == 10 && offsetof(SioTraceRecord, func) == 12);
static_assert(offsetof(SioTraceRecord, cop0_sr) == 20 && offsetof(SioTraceRecord, saved_card_state) == 24);

// One raised interrupt 7.
struct SioIrqRecord {
  u32 count;
  u32 seq;  // byte-trace sequence of the last completed byte
  u32 istat_before, istat_after;
  u32 card_state;  // after the last completed byte
  u32 port_device;
  u32 ctrl;
  u32 func;
  u32 guest_byte_7514;
  u8 kind;  // exchange kind: 1 card, 2 pad
  u8 port;
  u8 marker;  // 0xAA
  u8 zero;
};
static_assert(sizeof(SioIrqRecord) == 40);
static_assert(offsetof(SioIrqRecord, kind) == 36);

// End reasons of a card transaction.
enum SioTxnEnd : u8 {
  SIO_TXN_OPEN = 0,
  SIO_TXN_COMPLETED = 1,    // read, write or identity
  SIO_TXN_RESTARTED = 2,    // a new 0x81 on a transaction left behind
  SIO_TXN_CTRL_RESET = 3,
  SIO_TXN_OTHER_PORT = 4,   // a byte for the other port
  SIO_TXN_INVALID_CMD = 5,
  SIO_TXN_CUT_OFF = 6,      // another state, or the select line fell
};

// One card transaction (the live one, or closed in the ring).
struct SioTxnRecord {
  u32 number;
  u32 seq_start, seq_last;
  u32 func_start, func_end;
  u8 port;
  u8 first_cmd;
  u16 sector;  // 0xFFFF until known
  u16 acked_selects;
  u8 card_state_end;
  u8 end_reason;  // SioTxnEnd
  u16 bytes;      // bytes exchanged (the first SIO_TXN_BYTES_KEPT are kept)
  u8 sent[SIO_TXN_BYTES_KEPT];
  u8 received[SIO_TXN_BYTES_KEPT];
  u8 zero[2];
};
static_assert(sizeof(SioTxnRecord) == 544);
static_assert(offsetof(SioTxnRecord, port) == 20 && offsetof(SioTxnRecord, sector) == 22);
static_assert(offsetof(SioTxnRecord, bytes) == 28 && offsetof(SioTxnRecord, sent) == 30);
static_assert(offsetof(SioTxnRecord, received) == 286);

// Kinds of the card hand-off trace.
enum SioHandoffKind : u8 {
  SIO_HANDOFF_READ_CUT = 1,     // a read cut off right after its command (arms)
  SIO_HANDOFF_IRQ_ENABLED = 2,  // I_MASK bit 7 turned on
  SIO_HANDOFF_IRQ_DISABLED = 3,
  SIO_HANDOFF_CARD_BYTE = 4,    // 0x81 under select (the first arms), then 0x52/0x53/0x57/0x81
  SIO_HANDOFF_CARD_IRQ = 5,     // interrupt 7 raised during a card exchange
};
struct SioHandoffRecord {
  u8 kind;
  u8 byte;
  u16 imask;  // I_MASK & 0x7FF
  u32 last_store;
  u32 func;
  u32 ctrl;
  u32 stat;
  u32 card_state;
  u64 cycle;
};
static_assert(sizeof(SioHandoffRecord) == 32);
static_assert(offsetof(SioHandoffRecord, cycle) == 24);

// The rings with their write index (each when not null); the result is the
// byte-trace sequence, the interrupt count and the transaction count.
PSX_EXPORT u32 sio_get_trace(SioTraceRecord** ring, int* index);
// Byte-trace records the ring holds (at most SIO_TRACE_CAP). The sequence
// number can move on its own (save states restore it), so listings bound
// themselves by this count rather than by the sequence.
PSX_EXPORT u32 sio_trace_held(void);
PSX_EXPORT u32 sio_get_irq_ring(SioIrqRecord** ring, int* index);
PSX_EXPORT u32 sio_get_card_txns(SioTxnRecord** ring, int* index, int* live);
// The live transaction, or null.
PSX_EXPORT SioTxnRecord* sio_get_card_txn_live(void);
PSX_EXPORT SioHandoffRecord* sio_get_card_handoff(int* index, int* count);
PSX_EXPORT u32 sio_card_handoff_cap(void);
PSX_EXPORT int sio_card_handoff_armed(void);

// ---- Diagnostics read by the machine core -------------------------------------
// Changes with every byte exchanged.
PSX_EXPORT u32 sio_get_seq(void);
// Hook of the interrupt controller's I_MASK write: while the hand-off trace is
// armed, notes bit 7 turning on or off.
PSX_EXPORT void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask);
// Freeze-dump diagnostics: legacy interrupt pending and countdown, STAT, CTRL
// and whether a card transaction is open; fills the non-null outputs.
PSX_EXPORT void sio_get_freeze_diag(u32* a, u32* b, u16* stat, u16* ctrl, u32* card_active);
// Card counters: selects, acknowledged selects, command bytes, read commands,
// completed reads, guest function of the last select, aborts with the state
// and CTRL of the last, highest card state.
PSX_EXPORT u32 sio_get_mc_probe_count(void);
PSX_EXPORT u32 sio_get_mc_ack_count(void);
PSX_EXPORT u32 sio_get_mc_cmd_count(void);
PSX_EXPORT u32 sio_get_mc_read_count(void);
PSX_EXPORT u32 sio_get_mc_read_done(void);
PSX_EXPORT u32 sio_get_mc_last_caller(void);
PSX_EXPORT u32 sio_get_mc_abort_count(void);
PSX_EXPORT u32 sio_get_mc_abort_state(void);
PSX_EXPORT u32 sio_get_mc_abort_ctrl(void);
PSX_EXPORT int sio_get_mc_max_state(void);
// DATA writes, writes with transmit disabled, CTRL at the last DATA write.
PSX_EXPORT int sio_get_tx_writes(void);
PSX_EXPORT u32 sio_get_tx_gated(void);
PSX_EXPORT u32 sio_get_last_ctrl_on_tx(void);
// sio_advance calls, and those that ran the pacing walk.
PSX_EXPORT u64 sio_get_advance_called(void);
PSX_EXPORT u64 sio_get_advance_with_work(void);
// 1, 64, byte in flight, byte countdown, byte queued, acknowledge pending,
// acknowledge countdown, selection kind, bytes since selection, queued,
// dropped, 0, queued started, queued started in a card selection, 0x01 bytes
// in a card's data phase, 0.
PSX_EXPORT void sio_get_pace_state(u64 out[16]);
// Per kind card, pad, other: count, armed, no acknowledge, no interrupt
// enable, last CTRL, STAT before, STAT after.
PSX_EXPORT void sio_get_card_arm_audit(u32 out[21]);
PSX_EXPORT u32 sio_get_card_arm_countdown_after(void);
// The port keeps no burst statistics: zero-filled.
PSX_EXPORT void sio_get_burst_stats(u64 out[10]);
