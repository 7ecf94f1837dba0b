// Segment misses: guest code dispatched under another address segment than
// the one its compiled code was built for (KUSEG, KSEG0 or KSEG1). A ring of
// the latest misses and a table counting each distinct address, read by the
// crash report and the debug server.
#pragma once
#include <cstddef>
#include "core/psx_types.h"

extern "C" {

// One miss as the ring keeps it (32 bytes).
struct SegmentMissRecord {
  u64 seq;
  u32 address;  // the dispatched address
  u32 home;     // the address its compiled code answers to
  u32 ra;
  u32 sp;
  u32 frame;  // host frame
  u32 kind;   // PSX_SEGMENT_MISS_BIOS, otherwise game
};
static_assert(sizeof(SegmentMissRecord) == 32);
static_assert(offsetof(SegmentMissRecord, address) == 8 && offsetof(SegmentMissRecord, home) == 12 &&
              offsetof(SegmentMissRecord, frame) == 24 && offsetof(SegmentMissRecord, kind) == 28);

constexpr u32 PSX_SEGMENT_MISS_RING_CAPACITY = 4096;
constexpr u32 PSX_SEGMENT_MISS_TABLE_SLOTS = 1024;
constexpr int PSX_SEGMENT_MISS_GAME = 0;
constexpr int PSX_SEGMENT_MISS_BIOS = 1;

// Does the game have a compiled function starting at this address?
typedef u32 (*PsxSegmentEntryTest)(u32 address);

// 0 when the test accepts the address itself (or is null) or accepts none of
// its aliases; otherwise records a game miss and returns the home alias.
PSX_EXPORT u32 psx_segment_miss_note(u32 address, PsxSegmentEntryTest is_entry, u32 ra, u32 sp, u32 frame);
// Records one miss; kind 1 marks a BIOS table entry.
PSX_EXPORT void psx_segment_miss_record_kind(u32 address, u32 home, u32 ra, u32 sp, u32 frame, int kind);
PSX_EXPORT void psx_segment_miss_record(u32 address, u32 home, u32 ra, u32 sp, u32 frame);
// The first alias the test accepts: the physical address (not for a KUSEG
// address), then KSEG0, then KSEG1, each skipped when equal to the address.
PSX_EXPORT u32 psx_segment_miss_home(u32 address, PsxSegmentEntryTest is_entry);
PSX_EXPORT u64 psx_segment_miss_total(void);
PSX_EXPORT u32 psx_segment_miss_unique(void);
// The ring record at seq modulo the ring's capacity.
PSX_EXPORT SegmentMissRecord psx_segment_miss_get(u64 seq);
PSX_EXPORT const char* psx_segment_miss_kind_name(int kind);
// Up to max distinct addresses, highest count first, equal counts by lower
// address; any output array may be null. Returns how many were filled.
PSX_EXPORT u32 psx_segment_miss_summary(u32 pcs[], u32 homes[], u64 counts[], int kinds[], u32 max);
PSX_EXPORT void psx_segment_miss_reset(void);

}  // extern "C"
