// Serial port 0 (controller pads and memory cards) as guest code, the device
// scheduler and the host frontend see it. The port paces every byte in guest
// cycles and raises interrupt line 7 when the addressed device acknowledges;
// the byte itself is answered by the pad protocol or the memory-card protocol.
//
// Files: sio/sio_port.cpp (registers, pacing, device router),
// sio/pad_protocol.cpp (pads and their host setters), sio/sio_diag.cpp
// (counters and the byte sequence read by the core's diagnostics).
#pragma once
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

// ---- Diagnostics read by the machine core -------------------------------------
// Changes with every byte exchanged.
PSX_EXPORT u32 sio_get_seq(void);
// Diagnostic note of memory-card hand-offs when I_MASK bit 7 changes.
PSX_EXPORT void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask);
// Freeze-dump diagnostics: fills the non-null outputs.
PSX_EXPORT void sio_get_freeze_diag(u32* a, u32* b, u16* stat, u16* ctrl, u32* card_active);
// Highest memory-card protocol state reached and transmit-write count.
PSX_EXPORT int sio_get_mc_max_state(void);
PSX_EXPORT int sio_get_tx_writes(void);
