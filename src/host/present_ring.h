// The host frame's present ring: one record per present (blank or picture),
// kept for the newest 4096 presents and read by the debug server.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

constexpr u32 kPresentRingCapacity = 4096;

extern "C" {

// Little-endian, 24 bytes.
struct PresentRingRecord {
  u32 frame;              // host frame number
  u16 display_width;      // pixels
  u16 rows;               // rows presented
  u16 output_width;       // pixels before scaling
  u16 nw_extra;           // native-wide extra offset (negative stored as 0)
  u8 kind;                // 0 blank, 1 native 4:3, 2 wide, 3 canonical
  u8 wide_fallback;       // 1: a wide picture was asked for and not rendered
  u8 ws_game_mode;        // widescreen game mode
  u8 ws_native_43;        // widescreen native-4:3 flag
  s32 frames_since_ws;    // frame minus the widescreen record's frame; 0x7FFFFFFF when it does not fit
  u16 ws_counter_a;       // saturated at 65535
  u16 ws_counter_b;       // saturated at 65535
};
static_assert(sizeof(PresentRingRecord) == 24);
static_assert(offsetof(PresentRingRecord, output_width) == 8);
static_assert(offsetof(PresentRingRecord, nw_extra) == 10);
static_assert(offsetof(PresentRingRecord, kind) == 12);
static_assert(offsetof(PresentRingRecord, wide_fallback) == 13);
static_assert(offsetof(PresentRingRecord, ws_native_43) == 15);
static_assert(offsetof(PresentRingRecord, frames_since_ws) == 16);
static_assert(offsetof(PresentRingRecord, ws_counter_a) == 20);
static_assert(offsetof(PresentRingRecord, ws_counter_b) == 22);

PSX_EXPORT u64 present_ring_total(void);
// Copies record i when it is among the newest 4096 written; else 0.
PSX_EXPORT int present_ring_get(u64 i, PresentRingRecord* out);
// The next record, zeroed, counted as written.
PSX_EXPORT PresentRingRecord* present_ring_append(void);
// Empties the ring (tests, a new session).
PSX_EXPORT void present_ring_reset(void);

}  // extern "C"
