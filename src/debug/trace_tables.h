// The debug server's address tables and memory-access trace rings: the
// watchpoints, the write-trace and read-trace range tables, the seven trace
// rings and the capture-freeze frame number. The commands that edit and dump
// them live in debug/commands/watch_commands.cpp; start loads them. Nothing
// feeds the rings yet (the memory hooks return at once), so every ring holds
// zero records. Everything runs on the emulation thread.
#pragma once
#include "core/psx_types.h"

#include <cstddef>

// A guest address range [lo, hi), both physical (address AND 0x1FFFFFFF).
struct PsxTraceRange {
  u32 lo;
  u32 hi;
};
static_assert(sizeof(PsxTraceRange) == 8);
static_assert(offsetof(PsxTraceRange, hi) == 4);

inline constexpr u32 kDebugPhysicalMask = 0x1FFFFFFFu;

// ---- Watchpoints ---------------------------------------------------------------
inline constexpr int kDebugWatchSlots = 8;
struct DebugWatchpoint {
  u32 addr;
  u8 value;  // the byte found at addr when the watch was set
  int active;
};
extern DebugWatchpoint g_debug_watchpoints[kDebugWatchSlots];

// ---- Range tables --------------------------------------------------------------
inline constexpr int kWriteTraceRangesMax = 64;
inline constexpr int kWriteTraceDefaultRanges = 22;
inline constexpr int kReadTraceRangesMax = 8;
struct DebugWriteTraceTable {
  PsxTraceRange ranges[kWriteTraceRangesMax];
  int count;
};
struct DebugReadTraceTable {
  PsxTraceRange ranges[kReadTraceRangesMax];
  int count;
};
extern DebugWriteTraceTable g_debug_wtrace_ranges;
extern DebugReadTraceTable g_debug_rtrace_ranges;

// Appends (lo, hi), each masked to its physical form, at slot count; the
// slot taken, or -1 when the table already holds capacity ranges.
int debug_range_table_append(PsxTraceRange* ranges, int* count, int capacity, u32 lo, u32 hi);

// ---- Trace rings -----------------------------------------------------------------
enum DebugTraceRingId : int {
  DEBUG_RING_WRITE = 0,    // write trace
  DEBUG_RING_BOOT,         // boot write ring
  DEBUG_RING_ALL_WRITES,   // all-writes ring
  DEBUG_RING_TRANSITION,   // transition write ring
  DEBUG_RING_CALL_FOCUS,   // call-focus ring
  DEBUG_RING_MMIO,         // MMIO accesses
  DEBUG_RING_READ,         // read trace
  DEBUG_RING_COUNT
};
// One traced access. Small on purpose: the rings are allocated zeroed, so the
// pages of a ring nothing writes are never touched and cost no memory.
struct DebugTraceRecord {
  u32 seq;
  u32 addr;
  u32 value;
  u32 pc;
};
static_assert(sizeof(DebugTraceRecord) == 16);
static_assert(offsetof(DebugTraceRecord, pc) == 12);
struct DebugTraceRing {
  DebugTraceRecord* records;  // null until allocated (or when out of memory)
  u32 capacity;               // records
  u64 total;                  // records ever written
};
extern DebugTraceRing g_debug_trace_rings[DEBUG_RING_COUNT];
// Zero-fills a ring that holds records; a ring nothing wrote is already zero
// and is left untouched.
void debug_trace_ring_clear(DebugTraceRing* ring);

// Frame number a capture freezes at (0: none).
extern u32 g_debug_capture_freeze_frame;

// Start: allocates the rings not allocated yet, loads the 22 default write
// ranges and the two default read ranges, and clears the watchpoints.
void debug_trace_tables_start(void);

// ---- Range lists -----------------------------------------------------------------
// Reads one unsigned 32-bit number (strtoul base 0) after white space and
// moves *cursor past it: 1 on success; 0 at the end of the text, on a "-", on
// no digits or a value above 0xFFFFFFFF (the cursor then stays).
int parse_u32(const char** cursor, u32* out);
// Parses "lo,hi; lo,hi; ..." into out (at most capacity ranges), each number
// stored physical and hi > lo required. Returns the count stored, 0 for an
// empty or blank text, -1 for a malformed text or bad arguments, -2 when the
// text holds more than capacity ranges.
PSX_EXPORT int psx_debug_parse_trace_ranges(const char* text, PsxTraceRange* out, int capacity);
