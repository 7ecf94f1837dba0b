// Frame recorder: a compact record of the machine at the end of each guest
// frame (registers, interrupt state, display rectangle, pad and serial-port
// state, four 128-byte windows of guest memory) kept for the last 36000
// frames, the frame-fingerprint ring, and the recorder of main-RAM reads in
// one chosen frame. Everything runs on the emulation thread.
#pragma once
#include "core/psx_types.h"

#include <cstddef>
#include <cstdio>

constexpr u32 PSX_FRAME_HISTORY_CAP = 36000;
constexpr int PSX_SNAPSHOT_WINDOWS = 4;
constexpr u32 PSX_SNAPSHOT_BYTES = 128;
constexpr u32 PSX_FP_RING_CAP = 32768;
constexpr u32 PSX_REC_BUF_CAP = 400000;

struct FrameRecord {
  u32 frame;
  s32 verify;
  s32 diff_count;
  u32 gpr[32];
  u32 hi, lo;
  u32 sr, cause, epc;
  u32 i_stat, i_mask;
  u16 disp_x, disp_y, disp_w, disp_h;
  u8 disp_off;
  u16 pad_buttons, sio_stat, sio_ctrl;
  u32 dispatch_count;
  u64 total_dispatches;
  char last_func[32];
  u32 snap_addr[PSX_SNAPSHOT_WINDOWS];
  u8 snap[PSX_SNAPSHOT_WINDOWS][PSX_SNAPSHOT_BYTES];
};
static_assert(offsetof(FrameRecord, gpr) == 12);
static_assert(offsetof(FrameRecord, i_stat) == 160);
static_assert(offsetof(FrameRecord, total_dispatches) == 192);
static_assert(sizeof(FrameRecord) == 760);

// Kinds of recorded events: 0 "ramw", 1 "spw", 2 "mmiow", 3 "mmior", 4 "ramr".
struct RecordedEvent {
  u8 kind;
  u32 address;
  u32 value;
  u32 pc;
  u32 ra;
  u64 cycle;
};

// Start allocates the history (zeroed) and resets its counter; false when out
// of memory (the recorder then does nothing).
bool frame_history_alloc(void);
bool frame_history_allocated(void);
u64 frame_history_counter(void);
// The slot frame f maps to while f is inside the history window (it may hold
// another frame); null outside the window or before allocation.
const FrameRecord* frame_history_slot(u64 f);
// The record of frame f while it is in the window and its slot holds it;
// null otherwise.
const FrameRecord* frame_history_get(u64 f);
// Window slot 0..3 (address 0 turns it off); false for another slot.
bool frame_snapshot_set(int slot, u32 address);
// Window slot's address and active flag (slot 0..3).
void frame_snapshot_get(int slot, u32* address, int* active);
// Reads [addr, addr + len) of frame f from the first of its windows that
// holds it. Returns null on success, else the refusal text.
const char* frame_read_ram(u64 f, u32 addr, int len, u8* out);
// Read recorder: arm for a frame (negative: off) and read its events.
void frame_read_recorder_arm(s64 frame);
s64 frame_read_recorder_frame(void);
u32 frame_read_recorder_count(void);
u32 frame_read_recorder_overflow(void);
const RecordedEvent* frame_read_recorder_event(u32 index);
const char* frame_event_kind_str(u8 kind);
// Fingerprint ring: words "wr", "pc", "wc", "ws", "mmio", "mc", "sp", "sc", "qc".
constexpr int PSX_FP_WORDS = 9;
struct FrameFingerprint {
  u32 frame;
  u64 words[PSX_FP_WORDS];
  u64 cycle;
};
u64 frame_fingerprint_total(void);
// Slot the next entry goes to (0..32767) and the entry of a slot.
u32 frame_fingerprint_write_index(void);
const FrameFingerprint* frame_fingerprint_slot(u32 slot);
void frame_fingerprint_request_reset_on_load(void);

// Display ring: the displayed picture and all of VRAM of the last 64 frames.
constexpr u32 PSX_DISPLAY_RING_SLOTS = 64;
constexpr u32 PSX_DISPLAY_RING_MAX_W = 640;
constexpr u32 PSX_DISPLAY_RING_MAX_H = 256;
struct DisplayRingSlot {
  u32 frame;
  u16 width;
  u16 height;
  u8 depth24;
  u8 valid;
  u16* pixels;  // rows of width pixels
  u16* vram;    // 1024 x 512
};
// The slot holding frame f, or null.
const DisplayRingSlot* frame_display_ring_get(u32 frame);
// True once the ring's slots exist (the first recorded frame that wants it).
bool frame_display_ring_started(void);
// Slots holding a frame (0 before the ring is started).
u32 frame_display_ring_valid_count(void);
// Oldest and newest frames held in valid slots (0 and 0 when none).
void frame_display_ring_span(u32* oldest, u32* newest);
// PSX_DISPLAY_RING decides at first use; tests and the capture mark set these.
SKARVEL_TEST_SEAM void frame_display_ring_set_enabled(int on);
void frame_display_ring_set_frozen(int on);

PSX_EXPORT void debug_server_record_frame(void);
PSX_EXPORT void debug_server_note_savestate_loaded(void);
