// Watchpoints, trace range tables and trace rings of the debug server.
#include "debug/trace_tables.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

DebugWatchpoint g_debug_watchpoints[kDebugWatchSlots];
DebugWriteTraceTable g_debug_wtrace_ranges;
DebugReadTraceTable g_debug_rtrace_ranges;
DebugTraceRing g_debug_trace_rings[DEBUG_RING_COUNT] = {
    {nullptr, 262144, 0},   // write trace
    {nullptr, 262144, 0},   // boot write ring
    {nullptr, 4194304, 0},  // all-writes ring
    {nullptr, 1048576, 0},  // transition write ring
    {nullptr, 1048576, 0},  // call-focus ring
    {nullptr, 262144, 0},   // MMIO ring
    {nullptr, 262144, 0},   // read-trace ring
};
u32 g_debug_capture_freeze_frame = 0;

namespace {

// The guest code and data the write trace follows from start.
const PsxTraceRange kWriteTraceDefaults[kWriteTraceDefaultRanges] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04}, {0xE044, 0xE054},     {0x66940, 0x66954}, {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},   {0x755A, 0x755C},     {0x7520, 0x7524},   {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},   {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40}, {0xB4E50, 0xB4E68},   {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};
// The serial port's data/status words and the interrupt controller.
const PsxTraceRange kReadTraceDefaults[] = {{0x1F801800, 0x1F801804}, {0x1F801070, 0x1F801078}};

// Stops at the terminating zero at the latest. The cast keeps bytes above 0x7F from reaching
// isspace as negative values, which is undefined.
const char* skip_space(const char* p) {
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

}  // namespace

int debug_range_table_append(PsxTraceRange* ranges, int* count, int capacity, u32 lo, u32 hi) {
  if (*count < 0 || *count >= capacity) return -1;
  const int slot = (*count)++;
  // Masking folds address mirrors together: 0x80007514 is stored as 0x7514. The order of lo and hi
  // is not checked here.
  ranges[slot] = {lo & kDebugPhysicalMask, hi & kDebugPhysicalMask};
  return slot;
}

void debug_trace_ring_clear(DebugTraceRing* ring) {
  if (!ring->records) return;
  if (ring->total) std::memset(ring->records, 0, size_t(ring->capacity) * sizeof(DebugTraceRecord));
  ring->total = 0;
}

void debug_trace_tables_start(void) {
  // A ring that already exists keeps its records and total through another start; one whose
  // allocation failed is tried again.
  for (DebugTraceRing& ring : g_debug_trace_rings)
    if (!ring.records) ring.records = static_cast<DebugTraceRecord*>(std::calloc(ring.capacity, sizeof(DebugTraceRecord)));
  std::memcpy(g_debug_wtrace_ranges.ranges, kWriteTraceDefaults, sizeof kWriteTraceDefaults);
  g_debug_wtrace_ranges.count = kWriteTraceDefaultRanges;
  // Emptied first so that a repeated start refills from slot 0 instead of appending the defaults
  // twice.
  g_debug_rtrace_ranges.count = 0;
  for (const PsxTraceRange& r : kReadTraceDefaults)
    debug_range_table_append(g_debug_rtrace_ranges.ranges, &g_debug_rtrace_ranges.count, kReadTraceRangesMax, r.lo,
                             r.hi);
  for (DebugWatchpoint& w : g_debug_watchpoints) w = DebugWatchpoint{};
}

int parse_u32(const char** cursor, u32* out) {
  const char* p = skip_space(*cursor);
  // strtoull would accept a minus sign and negate the value, so it is refused beforehand.
  if (!*p || *p == '-') return 0;
  char* end = nullptr;
  // strtoull leaves errno alone on success, so a stale ERANGE would reject a good number.
  errno = 0;
  // Base 0 lets the prefix choose: 0x10 is 16, 010 is 8 and 10 is 10.
  const unsigned long long v = std::strtoull(p, &end, 0);
  if (end == p || errno == ERANGE || v > 0xFFFFFFFFull) return 0;
  *out = u32(v);
  *cursor = end;
  return 1;
}

int psx_debug_parse_trace_ranges(const char* text, PsxTraceRange* out, int capacity) {
  if (!text || !out || capacity <= 0) return -1;
  const char* p = skip_space(text);
  if (!*p) return 0;
  int count = 0;
  for (;;) {
    u32 lo = 0, hi = 0;
    if (!parse_u32(&p, &lo)) return -1;
    p = skip_space(p);
    if (*p != ',') return -1;
    ++p;
    if (!parse_u32(&p, &hi)) return -1;
    // Masked before the comparison, so 0x1FFFFFFF,0x20000000 is refused: its hi becomes 0.
    lo &= kDebugPhysicalMask;
    hi &= kDebugPhysicalMask;
    if (hi <= lo) return -1;
    // Tested only once the range has parsed, so a malformed extra range gives -1, not -2. Ranges
    // stored before a failure stay in out.
    if (count == capacity) return -2;
    out[count++] = {lo, hi};
    p = skip_space(p);
    if (!*p) return count;
    if (*p != ';') return -1;
    // Another range must follow the semicolon: "1,2;" returns -1 because parse_u32 finds no text.
    ++p;
  }
}
