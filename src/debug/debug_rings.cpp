// The diagnostic rings: parity trace, device trace, GPU timeline and latency
// ring. Feeders sit on hot paths (memory writes, interrupts, GPU commands), so
// each is a flag test, a masked index and a few stores.
#include "debug/debug_rings.h"

#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/dispatch_observers.h"
#include "core/interrupts.h"
#include "debug/debug_server_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "debug/session_debug_hooks.h"
#include "frontend/frontend_hooks.h"

#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A power-of-two capacity lets a sequence number become a ring index with a mask: at capacity 8,
// sequence 10 lands in slot 10 & 7 = 2. Any other size would leave slots unused and mix up
// records.
static_assert((PSX_PARITY_RING_CAP & (PSX_PARITY_RING_CAP - 1)) == 0);
static_assert((PSX_DEVICE_RING_CAP & (PSX_DEVICE_RING_CAP - 1)) == 0);
static_assert((PSX_GPU_TIMELINE_CAP & (PSX_GPU_TIMELINE_CAP - 1)) == 0);
static_assert((PSX_LATENCY_RING_CAP & (PSX_LATENCY_RING_CAP - 1)) == 0);
// The loops below run to PSX_PARITY_WATCH_SLOTS, so the two limits have to stay the same number.
static_assert(PSX_PARITY_WATCH_MAX == PSX_PARITY_WATCH_SLOTS);


// Copies the newest min(n, total, cap) records, oldest first.
template <typename T>
int ring_copy_newest(const T* ring, u32 cap, u64 total, T* out, int n) {
  if (!out || n <= 0) return 0;
  // total may be far larger than cap, or smaller than n early on. With cap 8, total 10 and n 4,
  // the copy reads sequences 6 to 9 from slots 6, 7, 0 and 1. cap must be a power of two.
  u64 count = std::min<u64>({static_cast<u64>(n), total, cap});
  for (u64 i = 0; i < count; ++i) out[i] = ring[(total - count + i) & (cap - 1)];
  return static_cast<int>(count);
}

// ---- parity trace ----
struct ParityLastWrite {
  // The latest write seen to one watched word. It is copied into each record that the dispatch
  // ring receives, so a reader can see who last changed the word before that event.
  u32 pc;
  u64 cycle;
  u32 frame;
  u32 tcb;
};
struct ParityState {
  u32 tcb_filter;
  u32 trigger_pc;
  int epc_off;
  int extra_off;
  int watch_count;
  u32 watch[PSX_PARITY_WATCH_SLOTS];
  // Physical windows of the watched words (0 when unused) and their hull, so
  // the write hook rejects most stores with one compare.
  u32 watch_phys[PSX_PARITY_WATCH_SLOTS];
  // Half-open physical range from the lowest watched word to the end of the highest. With no
  // watched word it stays empty, and the write hook then rejects all addresses.
  u32 hull_lo;
  u32 hull_hi;
  ParityLastWrite last[PSX_PARITY_WATCH_SLOTS];
  u32 cur_tcb;
  int armed;
  u8 frozen;
  u64 total;
  u64 reads_total;
};
ParityState s_parity;
ParityTraceRecord s_parity_ring[PSX_PARITY_RING_CAP];
ParityTraceRecord s_parity_reads[PSX_PARITY_RING_CAP];

// Freezing leaves armed set, so the hooks can still be called on a frozen trace. Testing both
// flags here keeps the captured history intact until parity_trace_reset.
bool parity_live() { return s_parity.armed && !s_parity.frozen; }

// Whether the 4-byte window of a watched word overlaps [a, a + len); both
// are physical addresses.
bool parity_overlaps(u32 watched_phys, u32 a, u32 len) { return a < watched_phys + 4 && watched_phys < a + len; }

// The bus calls the write hook only while the parity bit of the store watch
// is set: set it while the trace is armed with at least one watched word.
void parity_update_store_watch() {
  bool watching = false;
  // A zero entry means an unused position, so a nonzero watch_count alone does not show that
  // something is watched.
  for (int i = 0; i < s_parity.watch_count; ++i) watching |= s_parity.watch[i] != 0;
  if (s_parity.armed && watching)
    g_ram_store_watch |= PSX_STORE_WATCH_PARITY;
  else
    g_ram_store_watch &= ~PSX_STORE_WATCH_PARITY;
}

void parity_copy_last(ParityTraceRecord& r, int i) {
  r.last_pc[i] = s_parity.last[i].pc;
  r.last_cycle[i] = s_parity.last[i].cycle;
  r.last_frame[i] = s_parity.last[i].frame;
  r.last_tcb[i] = s_parity.last[i].tcb;
}

// ---- device trace ----
int s_dev_armed = 0;
// Counts events since the last reset, not records held. It doubles as the next sequence number
// and, masked, as the next slot.
u64 s_dev_total = 0;
DeviceTraceRecord s_dev_ring[PSX_DEVICE_RING_CAP];

// ---- GPU timeline ----
int s_gtl_frozen = 0;
u64 s_gtl_total = 0;
GpuTimelineRecord s_gtl_ring[PSX_GPU_TIMELINE_CAP];

// ---- latency ring ----
struct LatencyRecord {
  u64 stamp[4];  // input, paced, swap begin, swap end; 0 = not stamped
  // Sequence of the frame that owns this slot; latency_frame compares it to tell a live record
  // from one that a later frame has overwritten.
  u64 seq;
};
// Sequence of the next frame to begin. The frame being stamped is therefore s_lat_head - 1, and a
// head of 0 means there is none yet.
u64 s_lat_head = 0;
LatencyRecord s_lat_ring[PSX_LATENCY_RING_CAP];
char s_lat_backend[16] = "";
int s_lat_present_mode = 0;
// Ticks per second assumed for all stamps. A clock installed through latency_ring_set_clock must
// count nanoseconds too, or the reported times are scaled wrongly.
constexpr u64 kLatencyFrequency = 1000000000ull;

u64 latency_monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}
PsxLatencyClockFn s_lat_clock = latency_monotonic_ns;

double latency_us(u64 ticks) { return static_cast<double>(ticks) * 1000000.0 / static_cast<double>(kLatencyFrequency); }

// Returns null once the slot has been reused by a newer frame, so callers may ask for more history
// than the ring holds. Callers keep i below s_lat_head.
const LatencyRecord* latency_frame(u64 i) {
  const LatencyRecord& r = s_lat_ring[i & (PSX_LATENCY_RING_CAP - 1)];
  return r.seq == i ? &r : nullptr;
}

// Appends to buf at *pos without overrunning; keeps *pos at the length that
// would have been written so the caller can tell truncation.
void buf_append(char* buf, int size, int* pos, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void buf_append(char* buf, int size, int* pos, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int room = size - *pos;
  // Once the buffer is full, vsnprintf gets a null pointer and size 0. It then writes nothing but
  // still returns the length, which keeps *pos counting.
  int n = std::vsnprintf(room > 0 ? buf + *pos : nullptr, room > 0 ? static_cast<size_t>(room) : 0, fmt, ap);
  va_end(ap);
  if (n > 0) *pos += n;
}

}  // namespace

// ---------------------------------------------------------------- parity
void parity_trace_config(u32 tcb_filter, u32 trigger_pc, u32 epc_off, u32 extra_off, const u32* watch, int count) {
  s_parity.tcb_filter = tcb_filter;
  s_parity.trigger_pc = trigger_pc;
  // An offset with the top bit set survives the casts: 0xFFFFFFFC is kept as -4 and, added back as
  // u32, wraps to 4 bytes below the filter address.
  s_parity.epc_off = static_cast<int>(epc_off);
  s_parity.extra_off = static_cast<int>(extra_off);
  s_parity.watch_count = std::clamp(count, 0, PSX_PARITY_WATCH_SLOTS);
  s_parity.hull_lo = 0xFFFFFFFFu;
  s_parity.hull_hi = 0;
  for (int i = 0; i < PSX_PARITY_WATCH_SLOTS; ++i) {
    s_parity.watch[i] = (watch && i < s_parity.watch_count) ? watch[i] : 0;
    // Dropping the top three bits makes mirrored addresses compare equal: 0x80010000 and
    // 0xA0010000 both become 0x00010000. The unmasked address stays in watch, since that is what
    // read_word is given.
    s_parity.watch_phys[i] = s_parity.watch[i] & 0x1FFFFFFFu;
    if (s_parity.watch[i] == 0) continue;
    s_parity.hull_lo = std::min(s_parity.hull_lo, s_parity.watch_phys[i]);
    s_parity.hull_hi = std::max(s_parity.hull_hi, s_parity.watch_phys[i] + 4);
  }
  // Last writes are stored by watch position, so entries from the previous list would be credited
  // to the wrong words.
  std::memset(s_parity.last, 0, sizeof(s_parity.last));
  s_parity.reads_total = 0;
  parity_update_store_watch();
}
// Switches the dispatch observer and the store watch together with the flag. Records, totals and
// the frozen state survive, so arming a trace that its trigger froze records nothing until it is
// reset.
void parity_trace_arm(int on) {
  s_parity.armed = on != 0;
  psx_dispatch_observer_set(PSX_DISPATCH_OBSERVER_PARITY, s_parity.armed != 0);
  parity_update_store_watch();
}
// Clears the history and lifts the freeze, while the configuration and the armed flag remain. An
// armed trace goes on recording from sequence 0.
void parity_trace_reset(void) {
  s_parity.total = 0;
  s_parity.reads_total = 0;
  s_parity.frozen = 0;
  s_parity.cur_tcb = 0;
  std::memset(s_parity.last, 0, sizeof(s_parity.last));
  std::memset(s_parity_ring, 0, sizeof(s_parity_ring));
  std::memset(s_parity_reads, 0, sizeof(s_parity_reads));
}
u32 parity_trace_is_armed(void) { return s_parity.armed ? 1u : 0u; }
u32 parity_trace_is_frozen(void) { return s_parity.frozen; }
u64 parity_trace_total(void) { return s_parity.total; }
u64 parity_trace_reads_total(void) { return s_parity.reads_total; }
const char* parity_kind_str(u32 kind) {
  // Indexed by the record's kind, so the order of the names must follow the numbering of the
  // kinds; values past the end give "?".
  static const char* const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
  return kind < sizeof(kNames) / sizeof(kNames[0]) ? kNames[kind] : "?";
}

void parity_trace_record(u32 kind, u32 pc, u32 ra, u32 sp, u32 target, PsxParityReadWordFn read_word,
                         CPUState* ctx) {
  // Checked before any guest memory is read, so a disarmed or frozen trace costs little.
  if (!read_word || !parity_live()) return;
  u32 tcb = 0;
  // The current tcb is found through two reads: the word at 0x108 is a pointer, and the word it
  // points to is the tcb. A zero pointer gives tcb 0 without the second read.
  u32 tcb_ptr = read_word(ctx, 0x108);
  if (tcb_ptr != 0) tcb = read_word(ctx, tcb_ptr);
  // Updated before the filter is applied, so that parity_trace_note_write credits later stores to
  // the tcb that is running, even when its events are filtered out.
  s_parity.cur_tcb = tcb;
  if (s_parity.tcb_filter != 0 && s_parity.tcb_filter != tcb) return;
  ParityTraceRecord& r = s_parity_ring[s_parity.total & (PSX_PARITY_RING_CAP - 1)];
  r.seq = s_parity.total;
  r.frame = parity_host_frame();
  r.kind = kind;
  r.cycle = parity_host_cycle();
  r.tcb = tcb;
  r.pc = pc;
  r.ra = ra;
  r.sp = sp;
  r.target = target;
  if (s_parity.tcb_filter != 0) {
    // The filter has matched by now, so tcb_filter is also the current tcb. Without a filter the
    // offsets have no chosen base, and both words are recorded as 0.
    r.epc_word = read_word(ctx, s_parity.tcb_filter + static_cast<u32>(s_parity.epc_off));
    r.extra_word = read_word(ctx, s_parity.tcb_filter + static_cast<u32>(s_parity.extra_off));
  } else {
    r.epc_word = 0;
    r.extra_word = 0;
  }
  // Runs over all positions, not just the configured ones, because the slot may still hold values
  // from the record it replaces.
  for (int i = 0; i < PSX_PARITY_WATCH_SLOTS; ++i) {
    u32 w = i < s_parity.watch_count ? s_parity.watch[i] : 0;
    r.watch_val[i] = w ? read_word(ctx, w) : 0;
    parity_copy_last(r, i);
  }
  ++s_parity.total;
  // The test comes after the record is complete and counted, so the triggering event is the newest
  // one in the ring. Its original kind is replaced by PARITY_TRIGGER. A filtered-out event
  // returned earlier and cannot trigger.
  if (s_parity.trigger_pc != 0 && s_parity.trigger_pc == target) {
    r.kind = PARITY_TRIGGER;
    s_parity.frozen = 1;
  }
}

void parity_trace_note_write(u32 address, u32 size, u32 writer_pc) {
  if (!parity_live()) return;
  // A size of 0 is treated as one byte, so the overlap tests always work on a nonempty range.
  const u32 len = std::max<u32>(size, 1);
  const u32 a = address & 0x1FFFFFFFu;
  // With words at 0x10000 and 0x10010 the hull is 0x10000 to 0x10014. A 4-byte store at 0x20000 is
  // rejected here; one at 0x10008 passes and is then turned down by the per-word test.
  if (a >= s_parity.hull_hi || a + len <= s_parity.hull_lo) return;
  // There is no early exit: a store that overlaps several watched words, or a word listed twice,
  // updates each matching entry.
  for (int i = 0; i < s_parity.watch_count; ++i) {
    const u32 w = s_parity.watch_phys[i];
    if (s_parity.watch[i] == 0 || !parity_overlaps(w, a, len)) continue;
    s_parity.last[i] = {writer_pc, parity_host_cycle(), parity_host_frame(), s_parity.cur_tcb};
  }
}

// Logs a read of a watched word in a ring of its own, reusing the dispatch record's layout: pc
// holds the value read, epc_word the address as given, and target the reader's pc. Only the first
// matching word is logged, so one read makes at most one record.
void parity_trace_note_read(u32 address, u32 reader_pc, u32 value) {
  if (!parity_live()) return;
  for (int i = 0; i < s_parity.watch_count; ++i) {
    if (s_parity.watch[i] == 0 || !parity_overlaps(s_parity.watch_phys[i], address & 0x1FFFFFFFu, 4)) continue;
    ParityTraceRecord& r = s_parity_reads[s_parity.reads_total & (PSX_PARITY_RING_CAP - 1)];
    std::memset(&r, 0, sizeof(r));
    r.seq = s_parity.reads_total;
    r.frame = parity_host_frame();
    r.cycle = parity_host_cycle();
    r.kind = PARITY_DISPATCH;
    r.pc = value;
    r.epc_word = address;
    r.target = reader_pc;
    // The position of the nonzero entry tells which watched word was read; the others stay 0 from
    // the memset.
    r.watch_val[i] = reader_pc;
    parity_copy_last(r, i);
    ++s_parity.reads_total;
    return;
  }
}

int parity_trace_get(ParityTraceRecord* out, int n) {
  return ring_copy_newest(s_parity_ring, PSX_PARITY_RING_CAP, s_parity.total, out, n);
}
int parity_trace_reads_get(ParityTraceRecord* out, int n) {
  return ring_copy_newest(s_parity_reads, PSX_PARITY_RING_CAP, s_parity.reads_total, out, n);
}

// ---------------------------------------------------------------- device
void device_trace_arm(int on) { s_dev_armed = on != 0; }
void device_trace_reset(void) {
  s_dev_total = 0;
  std::memset(s_dev_ring, 0, sizeof(s_dev_ring));
}
u32 device_trace_is_armed(void) { return s_dev_armed ? 1u : 0u; }
u64 device_trace_total(void) { return s_dev_total; }
const char* device_source_str(u32 source) {
  static const char* const kNames[] = {"vblank", "gpu",    "cdrom", "dma",  "timer0", "timer1",
                                       "timer2", "sio0",   "sio1",  "spu",  "pio"};
  return source < sizeof(kNames) / sizeof(kNames[0]) ? kNames[source] : "?";
}
// Sequence numbers start at 0 after a reset. The slot is taken from the total before it is raised,
// so seq & mask always leads back to the record.
void device_trace_note(u32 source, u32 detail) {
  if (!s_dev_armed) return;
  DeviceTraceRecord& r = s_dev_ring[s_dev_total & (PSX_DEVICE_RING_CAP - 1)];
  r = {s_dev_total, parity_host_cycle(), parity_host_frame(), source, detail};
  ++s_dev_total;
}
int device_trace_get(DeviceTraceRecord* out, int n) {
  return ring_copy_newest(s_dev_ring, PSX_DEVICE_RING_CAP, s_dev_total, out, n);
}

// ---------------------------------------------------------------- GPU timeline
void gpu_timeline_note(u32 kind, u32 a, u32 b) {
  if (s_gtl_frozen) return;
  GpuTimelineRecord& r = s_gtl_ring[s_gtl_total & (PSX_GPU_TIMELINE_CAP - 1)];
  r = {psx_cycle_count, parity_host_frame(), a, b, static_cast<u8>(kind)};
  ++s_gtl_total;
}
void gpu_timeline_set_frozen(int on) { s_gtl_frozen = on != 0; }
u64 gpu_timeline_total(void) { return s_gtl_total; }
int gpu_timeline_get(u64 seq, GpuTimelineRecord* out) {
  // Rejects sequences not yet written and those already overwritten. With capacity C and a total
  // of C + 5, sequences 5 to C + 4 can be read.
  if (!out || seq >= s_gtl_total || s_gtl_total - seq > PSX_GPU_TIMELINE_CAP) return 0;
  *out = s_gtl_ring[seq & (PSX_GPU_TIMELINE_CAP - 1)];
  return 1;
}
const char* gpu_timeline_kind_name(u32 kind) {
  static const char* const kNames[] = {"?",      "vblank",       "disp_start",   "draw_area", "ll_start",
                                       "ll_end", "present",      "present_skip", "disp_capture", "fill"};
  return kind < sizeof(kNames) / sizeof(kNames[0]) ? kNames[kind] : "?";
}

// ---------------------------------------------------------------- latency
void latency_ring_set_clock(PsxLatencyClockFn fn) { s_lat_clock = fn ? fn : latency_monotonic_ns; }
// Opens a new frame and must come before its marks. The old stamps are cleared because 0 means
// "not stamped"; otherwise a skipped mark would show a time from the frame that used the slot
// before.
void latency_ring_frame_begin(void) {
  LatencyRecord& r = s_lat_ring[s_lat_head & (PSX_LATENCY_RING_CAP - 1)];
  std::memset(r.stamp, 0, sizeof(r.stamp));
  r.seq = s_lat_head;
  r.stamp[0] = s_lat_clock();
  ++s_lat_head;
}
void latency_ring_mark(int point) {
  // point is used directly as an index into stamp, so this range check also guards the array.
  // Marks made before the first frame are dropped.
  if (point < LAT_MARK_PACED || point > LAT_MARK_SWAP_END || s_lat_head == 0) return;
  s_lat_ring[(s_lat_head - 1) & (PSX_LATENCY_RING_CAP - 1)].stamp[point] = s_lat_clock();
}
void latency_ring_restamp_input(int) {
  if (s_lat_head == 0) return;
  // Replaces the time set by latency_ring_frame_begin, for input sampled later in the same frame.
  s_lat_ring[(s_lat_head - 1) & (PSX_LATENCY_RING_CAP - 1)].stamp[0] = s_lat_clock();
}
void latency_ring_set_backend(const char* name) {
  if (!name) return;
  // The name is cut to 15 characters and the NUL.
  std::snprintf(s_lat_backend, sizeof(s_lat_backend), "%s", name);
}
void latency_ring_set_present_mode(int mode) { s_lat_present_mode = mode; }

namespace {
// One metric of the summary over frames [first, head): samples sorted, then
// mean, min, max, p50 and p95 in microseconds.
void latency_metric(char* buf, int size, int* pos, const char* name, u64 first, int from, int to, bool period) {
  // One shared buffer with a place for each ring record, so two summaries must not run at the same
  // time.
  static double samples[PSX_LATENCY_RING_CAP];
  int n = 0;
  for (u64 i = first; i < s_lat_head && n < static_cast<int>(PSX_LATENCY_RING_CAP); ++i) {
    const LatencyRecord* r = latency_frame(i);
    if (!r) continue;
    u64 earlier, later;
    if (period) {
      // A period needs the frame before it. Frame 0 has none, and the predecessor of the oldest
      // kept frame may already be overwritten, so n can be lower than the window.
      if (i == 0) continue;
      const LatencyRecord* prev = latency_frame(i - 1);
      if (!prev) continue;
      earlier = prev->stamp[0];
      later = r->stamp[0];
    } else {
      earlier = r->stamp[from];
      later = r->stamp[to];
    }
    // Skips frames with a missing stamp and pairs that run backwards, whose unsigned difference
    // would wrap to a huge value.
    if (earlier == 0 || later == 0 || later < earlier) continue;
    samples[n++] = latency_us(later - earlier);
  }
  std::sort(samples, samples + n);
  double mean = 0, mn = 0, mx = 0, p50 = 0, p95 = 0;
  if (n > 0) {
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += samples[i];
    mean = sum / n;
    mn = samples[0];
    mx = samples[n - 1];
    // Percentiles are picked from the sorted samples without interpolation. With n = 10, p50 is
    // samples[5] and p95 is samples[9], here the maximum. With no samples all figures stay 0.
    p50 = samples[n / 2];
    p95 = samples[std::min(n - 1, static_cast<int>(n * 0.95))];
  }
  buf_append(buf, size, pos, "\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
             name, mean, mn, mx, p50, p95, n);
}
}  // namespace

int latency_ring_summary_json(char* buf, int size, int window) {
  if (window <= 0) window = 240;
  // At head 1000 and window 240 the summary covers frames 760 to 999. A window longer than the
  // ring is harmless, as latency_frame skips the overwritten frames.
  u64 first = s_lat_head > static_cast<u64>(window) ? s_lat_head - static_cast<u64>(window) : 0;
  int pos = 0;
  buf_append(buf, size, &pos, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_lat_backend,
             s_lat_present_mode, static_cast<unsigned long long>(s_lat_head));
  latency_metric(buf, size, &pos, "frame_period", first, 0, 0, true);
  buf_append(buf, size, &pos, ",");
  latency_metric(buf, size, &pos, "input_to_swap", first, 0, 2, false);
  buf_append(buf, size, &pos, ",");
  latency_metric(buf, size, &pos, "swap_block", first, 2, 3, false);
  buf_append(buf, size, &pos, ",");
  latency_metric(buf, size, &pos, "input_to_paced", first, 0, 1, false);
  buf_append(buf, size, &pos, "}");
  // pos can exceed the buffer when the text was cut, so the result is limited to the characters
  // that were really stored.
  return std::min(pos, size > 0 ? size - 1 : 0);
}

int latency_ring_dump_json(char* buf, int size, int count) {
  if (!buf || size <= 0) return 0;
  if (count <= 0) count = 120;
  u64 first = s_lat_head > static_cast<u64>(count) ? s_lat_head - static_cast<u64>(count) : 0;
  int pos = 0;
  buf_append(buf, size, &pos, "[");
  u64 base = 0;
  bool any = false;
  for (u64 i = first; i < s_lat_head; ++i) {
    const LatencyRecord* r = latency_frame(i);
    if (!r) continue;
    // Frames are written oldest first, so a small buffer loses the newest ones.
    if (size - pos < 128) break;
    // Times are relative to the input stamp of the first frame listed, which therefore shows 0.0.
    // A stamp at base + 2500000 ns prints as 2500.0.
    if (!any) base = r->stamp[0];
    double t[4];
    for (int k = 0; k < 4; ++k)
      t[k] = r->stamp[k] == 0 ? -1.0
                              : (r->stamp[k] >= base ? latency_us(r->stamp[k] - base) : -latency_us(base - r->stamp[k]));
    buf_append(buf, size, &pos, "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
               any ? "," : "", static_cast<unsigned long long>(i), t[0], t[1], t[2], t[3]);
    any = true;
  }
  buf_append(buf, size, &pos, "]");
  return std::min(pos, size - 1);
}

// ---------------------------------------------------------------- presented images
namespace {
struct PresentSlot {
  u32 frame;
  u32 seq;
  u16 width;
  u8 valid;
  u16* pixels;
};
constexpr size_t kPresentSlotBytes = PSX_PRESENT_THUMB_MAX_W * PSX_PRESENT_THUMB_ROWS * 2;  // 172800
static_assert(kPresentSlotBytes == 172800);
// -1 until the environment is first consulted, then 0 or 1. A failed allocation also sets it to 0.
int s_pir_enabled = -1;
u8 s_pir_frozen = 0;
u32 s_pir_write = 0;
u32 s_pir_seq = 0;
PresentSlot s_pir_slots[PSX_PRESENT_IMAGE_SLOTS];
u8* s_pir_block = nullptr;

// Decides whether a picture may be stored and allocates the pixel block on first use. It must
// succeed before present_take_slot, since the slots have no pixel memory until then.
bool present_ring_ready() {
  if (s_pir_enabled < 0) {
    const char* v = std::getenv("PSX_PRESENT_IMAGE_RING");
    // Only a value starting with "0" turns the ring off; an unset or empty variable leaves it on.
    // The answer is kept, so later changes to the environment have no effect.
    s_pir_enabled = (v && v[0] == '0') ? 0 : 1;
  }
  if (s_pir_frozen || s_pir_enabled == 0) return false;
  if (!s_pir_block) {
    s_pir_block = static_cast<u8*>(std::calloc(PSX_PRESENT_IMAGE_SLOTS, kPresentSlotBytes));
    if (!s_pir_block) {
      // Gives up for good after one failure, rather than retrying the allocation on each frame.
      s_pir_enabled = 0;
      return false;
    }
    for (u32 i = 0; i < PSX_PRESENT_IMAGE_SLOTS; ++i)
      s_pir_slots[i].pixels = reinterpret_cast<u16*>(s_pir_block + i * kPresentSlotBytes);
  }
  return true;
}

// Reuses the slots in turn, so the oldest picture is replaced. Sequences start at 1 and tell apart
// pictures stored under the same frame number. The caller still has to fill in the pixels.
PresentSlot& present_take_slot(u32 frame, u32 width) {
  PresentSlot& slot = s_pir_slots[s_pir_write];
  s_pir_write = (s_pir_write + 1) % PSX_PRESENT_IMAGE_SLOTS;
  ++s_pir_seq;
  slot.frame = frame;
  slot.seq = s_pir_seq;
  slot.width = static_cast<u16>(width);
  slot.valid = 1;
  return slot;
}

// Expands 5-6-5 pixels to three bytes each, with the low bits left at 0: 0xFFFF becomes F8, FC,
// F8. The buffer comes from malloc and passes to the caller, who frees it; on failure the outputs
// are untouched.
int present_copy_rgb(const PresentSlot& slot, u8** rgb, u32* width, u32* height) {
  size_t count = static_cast<size_t>(slot.width) * PSX_PRESENT_THUMB_ROWS;
  u8* out = static_cast<u8*>(std::malloc(count * 3));
  if (!out) return 0;
  for (size_t i = 0; i < count; ++i) {
    u16 v = slot.pixels[i];
    out[i * 3] = static_cast<u8>((v >> 8) & 0xF8);
    out[i * 3 + 1] = static_cast<u8>((v >> 3) & 0xFC);
    out[i * 3 + 2] = static_cast<u8>((v << 3) & 0xFF);
  }
  *rgb = out;
  if (width) *width = slot.width;
  if (height) *height = PSX_PRESENT_THUMB_ROWS;
  return 1;
}
}  // namespace

int present_image_ring_thumb_w(int w, int h) {
  if (w <= 0 || h <= 0) return 0;
  // Keeps the aspect ratio at the fixed row count; adding h / 2 rounds to the nearest pixel. The
  // clamp keeps the width within a slot, so a very wide picture is squeezed.
  long long tw = (static_cast<long long>(w) * PSX_PRESENT_THUMB_ROWS + h / 2) / h;
  return static_cast<int>(std::clamp<long long>(tw, 1, PSX_PRESENT_THUMB_MAX_W));
}
int present_image_ring_accepting(void) { return present_ring_ready() ? 1 : 0; }

void present_image_ring_push(u32 frame, const u8* pixels, u32 width, int stride, int bottom_up) {
  // The readiness test comes last, so an unusable picture never causes the allocation. pixels must
  // already be scaled to PSX_PRESENT_THUMB_ROWS rows, with stride in bytes.
  if (!pixels || width < 1 || width > PSX_PRESENT_THUMB_MAX_W || !present_ring_ready()) return;
  PresentSlot& slot = present_take_slot(frame, width);
  for (u32 r = 0; r < PSX_PRESENT_THUMB_ROWS; ++r) {
    // Slots are stored top row first, so a bottom-up source is read from its last row.
    u32 src_row = bottom_up ? PSX_PRESENT_THUMB_ROWS - 1 - r : r;
    const u8* row = pixels + static_cast<ptrdiff_t>(src_row) * stride;
    u16* dst = slot.pixels + static_cast<size_t>(r) * width;
    for (u32 x = 0; x < width; ++x) {
      const u8* p = row + x * 4;
      // Byte 0 goes to the top five bits, byte 1 to the middle six and byte 2 to the low five;
      // byte 3 is ignored. Bytes FF, 80, 10 give 0xFC02.
      dst[x] = static_cast<u16>(((p[0] & 0xF8) << 8) | ((p[1] >> 2) << 5) | (p[2] >> 3));
    }
  }
}

// Scales a full picture down by averaging the block of source pixels behind each thumbnail pixel.
// Unlike the stride of present_image_ring_push, stride_pixels counts pixels, not bytes.
void present_image_ring_push_argb(u32 frame, const u32* argb, int width, int height, int stride_pixels) {
  if (!argb || width < 1 || height < 1 || !present_ring_ready()) return;
  int tw = present_image_ring_thumb_w(width, height);
  PresentSlot& slot = present_take_slot(frame, static_cast<u32>(tw));
  for (int r = 0; r < static_cast<int>(PSX_PRESENT_THUMB_ROWS); ++r) {
    int y0 = static_cast<int>(static_cast<long long>(height) * r / PSX_PRESENT_THUMB_ROWS);
    // Each output row covers at least one source row, even when the source has fewer rows than the
    // thumbnail; rows are then repeated.
    int y1 = std::min(height, std::max(y0 + 1, static_cast<int>(static_cast<long long>(height) * (r + 1) /
                                                                 PSX_PRESENT_THUMB_ROWS)));
    u16* dst = slot.pixels + static_cast<size_t>(r) * tw;
    for (int j = 0; j < tw; ++j) {
      int x0 = static_cast<int>(static_cast<long long>(width) * j / tw);
      // Going from 640 to 320 columns, column 1 averages source columns 2 and 3. Going from 2 to
      // 4, column 1 takes only source column 0.
      int x1 = std::min(width, std::max(x0 + 1, static_cast<int>(static_cast<long long>(width) * (j + 1) / tw)));
      u64 sr = 0, sg = 0, sb = 0, n = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          u32 v = argb[static_cast<size_t>(y) * stride_pixels + x];
          sr += (v >> 16) & 0xFF;
          sg += (v >> 8) & 0xFF;
          sb += v & 0xFF;
          ++n;
        }
      if (n == 0) {
        dst[j] = 0;
        continue;
      }
      u32 R = static_cast<u32>(sr / n), G = static_cast<u32>(sg / n), B = static_cast<u32>(sb / n);
      dst[j] = static_cast<u16>(((R << 8) & 0xF800) | ((G << 3) & 0x07E0) | (B >> 3));
    }
  }
}

// Stops new pictures only; the stored ones can still be read.
void present_image_ring_set_frozen(int on) { s_pir_frozen = on != 0; }
int present_image_ring_frozen(void) { return s_pir_frozen; }

void present_image_ring_span(u32* oldest_frame, u32* newest_frame, u32* count) {
  u32 lo = 0, hi = 0, n = 0;
  // Scans every slot rather than trusting the write position, since frame numbers need not rise
  // from one push to the next. An empty ring reports 0 for all three values.
  for (const PresentSlot& s : s_pir_slots) {
    if (!s.valid) continue;
    lo = n == 0 ? s.frame : std::min(lo, s.frame);
    hi = n == 0 ? s.frame : std::max(hi, s.frame);
    ++n;
  }
  if (oldest_frame) *oldest_frame = lo;
  if (newest_frame) *newest_frame = hi;
  if (count) *count = n;
}
void present_image_ring_sequence_span(u32* oldest_seq, u32* newest_seq) {
  u32 lo = 0, hi = 0;
  bool any = false;
  for (const PresentSlot& s : s_pir_slots) {
    if (!s.valid) continue;
    lo = any ? std::min(lo, s.seq) : s.seq;
    hi = any ? std::max(hi, s.seq) : s.seq;
    any = true;
  }
  if (oldest_seq) *oldest_seq = lo;
  if (newest_seq) *newest_seq = hi;
}
int present_image_ring_get_rgb(u32 frame, u8** rgb, u32* width, u32* height) {
  if (!rgb || !s_pir_block) return 0;
  // If several pictures share the frame number, the first in slot order is returned;
  // present_image_ring_get_sequence_rgb can pick a particular one.
  for (const PresentSlot& s : s_pir_slots)
    if (s.valid && s.frame == frame) return present_copy_rgb(s, rgb, width, height);
  return 0;
}
int present_image_ring_get_sequence_rgb(u32 sequence, u8** rgb, u32* width, u32* height, u32* frame) {
  if (!rgb || !s_pir_block) return 0;
  for (const PresentSlot& s : s_pir_slots)
    if (s.valid && s.seq == sequence) {
      if (!present_copy_rgb(s, rgb, width, height)) return 0;
      // Set only after the copy succeeded, so a failed call leaves *frame alone.
      if (frame) *frame = s.frame;
      return 1;
    }
  return 0;
}

// ---------------------------------------------------------------- BIOS calls
namespace {
// One entry of an open-addressed hash table keyed by table and index. A count of 0 marks a free
// slot, and entries are never removed, which lets a search stop at the first free one.
struct BiosTallySlot {
  u32 table;
  u32 index;
  u64 count;
};
u64 s_bios_total = 0;
int s_bios_unique = 0;
BiosCallRecord s_bios_ring[PSX_BIOSCALL_RING_CAP];
BiosTallySlot s_bios_tally[PSX_BIOSCALL_TALLY_CAP];
// Table 0xA0 with index 0x3F gives 27279 ^ 40 = 27303, which the callers reduce modulo the
// capacity.
u32 bios_tally_hash(u32 table, u32 index) { return (index * 433u) ^ (table >> 2); }
}  // namespace

void psx_bioscall_record(u32 table, u32 index, u32 function, u32 a0, u32 a1, u32 a2, u32 a3, u32 ra) {
  BiosCallRecord& r = s_bios_ring[s_bios_total & (PSX_BIOSCALL_RING_CAP - 1)];
  r = {s_bios_total, table, index, function, {a0, a1, a2, a3}, ra, g_debug_current_func_addr, parity_host_frame(),
       static_cast<u8>(psx_get_in_exception() ? 1 : 0)};
  ++s_bios_total;
  u32 h = bios_tally_hash(table, index);
  // Probes onward from the hashed slot until the pair or a free slot turns up. When the table is
  // full, a new pair goes untallied, though the ring and the total still include the call.
  for (u32 i = 0; i < PSX_BIOSCALL_TALLY_CAP; ++i) {
    BiosTallySlot& slot = s_bios_tally[(h + i) % PSX_BIOSCALL_TALLY_CAP];
    if (slot.count == 0) {
      slot = {table, index, 1};
      ++s_bios_unique;
      return;
    }
    if (slot.table == table && slot.index == index) {
      ++slot.count;
      return;
    }
  }
}
u64 psx_bioscall_total(void) { return s_bios_total; }
int psx_bioscall_unique(void) { return s_bios_unique; }
u64 psx_bioscall_tally_count(u32 table, u32 index) {
  // Must probe in the same order as psx_bioscall_record, or existing pairs would not be found.
  u32 h = bios_tally_hash(table, index);
  for (u32 i = 0; i < PSX_BIOSCALL_TALLY_CAP; ++i) {
    const BiosTallySlot& slot = s_bios_tally[(h + i) % PSX_BIOSCALL_TALLY_CAP];
    if (slot.count == 0) return 0;
    if (slot.table == table && slot.index == index) return slot.count;
  }
  return 0;
}
int psx_bioscall_tally_slot(u32 slot, u32* table, u32* index, u64* count) {
  // Used slots are scattered, so a 0 here does not mean the end of the list; a full listing has to
  // try every slot below the capacity.
  if (slot >= PSX_BIOSCALL_TALLY_CAP || s_bios_tally[slot].count == 0) return 0;
  if (table) *table = s_bios_tally[slot].table;
  if (index) *index = s_bios_tally[slot].index;
  if (count) *count = s_bios_tally[slot].count;
  return 1;
}
int psx_bioscall_get(BiosCallRecord* out, int n) {
  return ring_copy_newest(s_bios_ring, PSX_BIOSCALL_RING_CAP, s_bios_total, out, n);
}
