// Handlers of the ring debug commands: what the diagnostic rings and the
// phase sampler have collected, the parity and device trace switches, and
// the capture mark. Large lists are formatted into a heap block of a fixed
// size and cut at an entry boundary, so a cut list still closes its JSON.
#include "debug/capture_mark.h"
#include "debug/client_path.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"
#include "debug/debug_rings.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_internal.h"
#include "debug/session_debug_hooks.h"
#include "core/json_escape.h"
#include "dyncode/segment_miss.h"
#include "frontend/frontend_hooks.h"
#include "gpu/gpu_diagnostics.h"
#include "host/host_diagnostics.h"
#include "debug/frame_recorder.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using ull = unsigned long long;

// Block sizes and the byte limits where each list stops.
constexpr int kPhaseWindowMax = kPhaseBuckets - 2;
constexpr int kPhaseHotMax = 64;
constexpr size_t kPhaseHotBlock = 4096;
// Stops 96 bytes short of kPhaseHotBlock, which leaves room for an entry begun just below the
// limit and for the closing "]}".
constexpr size_t kPhaseHotLimit = 4000;
constexpr size_t kStarvEntryBytes = 160;
constexpr size_t kStackProfileBytes = 24576;
constexpr size_t kCeProfileBytes = 49152;
constexpr size_t kLatencySummaryBytes = 2048;
constexpr size_t kLatencyFramesBytes = 16384;
constexpr int kLatencyWindowDefault = 240;
constexpr int kLatencyCountDefault = 120;
constexpr size_t kTraceBlock = 12582912;
// An entry begun right at this limit still has 2048 bytes of kTraceBlock ahead of it, since one
// parity entry carries five six-value lists besides its header fields.
constexpr size_t kParityLimit = 12580864;   // entries stop once the text passes this
constexpr size_t kDevtraceLimit = 12582657;  // events stop once the text reaches this
constexpr int kDevtraceDefault = 65536;
constexpr int kTimelineMaxEvents = 4096;
// Equals 4096 events times 80 bytes plus 1280. Keep it in step with kTimelineMaxEvents, because
// raising the event count alone makes the byte limit end the list first.
constexpr size_t kTimelineBlock = 328960;
constexpr size_t kTimelineLimit = 327808;
constexpr int kTimelineFramesDefault = 7;
constexpr size_t kLogBlock = 2097152;
// Leaves 256 bytes of kLogBlock for the last tail entry and the closing text. The other kLogBlock
// limits leave 128, 256 and 512 bytes, with the most for the wide BIOS call entries.
constexpr size_t kUnknownTailLimit = 2096896;
constexpr size_t kUnknownSummaryLimit = 2097024;
constexpr int kUnknownSummaryMax = 200;
constexpr size_t kBiosCountsLimit = 2096896;
constexpr size_t kBiosEntriesLimit = 2096640;
constexpr u32 kUnknownRingCap = 65536;

// A zero whole gives 0.0 instead of a division by zero, whose NaN or infinity would not be valid
// JSON.
double share_of(u64 part, u64 whole) { return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0; }

// Writes a JSON object produced by a writer into a buffer of size bytes, or
// "null" when the writer failed or did not fit, so the reply still parses.
template <typename Writer>
std::unique_ptr<char[]> json_object_text(size_t size, Writer writer) {
  // The non-throwing new turns a failed allocation into a null pointer, which callers must test
  // and answer with "oom". A failed writer, by contrast, gives a valid buffer that holds "null".
  std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
  if (!buf) return buf;
  const int n = writer(buf.get(), static_cast<int>(size));
  // The writer is expected to report length as snprintf does, so a result equal to size already
  // means the text was cut: 2048 in a 2048-byte buffer has lost at least its last character to the
  // terminator.
  if (n <= 0 || static_cast<size_t>(n) >= size) std::snprintf(buf.get(), size, "null");
  return buf;
}

}  // namespace

void handle_ping(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d,"
      "\"segment_miss_total\":%llu}",
      id, static_cast<ull>(s_frame_count), static_cast<ull>(crash_trace_unknown_seq_get()),
      crash_trace_unknown_unique(), static_cast<ull>(psx_segment_miss_total()));
}

// Sums the per-second buckets of the last whole seconds and reports each phase as a count and as a
// share of the samples in that window. The two totals at the end come from the sampler itself and
// do not depend on the window.
void handle_phase_profile(int id, const char* line) {
  const int window = std::clamp(json_get_int(line, "window", 10), 1, kPhaseWindowMax);
  const PhaseSampler& s = g_phase_sampler;
  const u64 now = debug_monotonic_ms() / 1000u;
  u64 total = 0, interp = 0, native = 0, compiled = 0, gpu = 0, exc = 0;
  // Starts at 1 because the current second is still being filled. With now at 100 and a window of
  // 10 it reads seconds 99 down to 90. The test against now keeps the unsigned subtraction from
  // wrapping when the clock is younger than the window.
  for (int k = 1; k <= window && static_cast<u64>(k) <= now; ++k) {
    const u64 second = now - static_cast<u64>(k);
    const PhaseBucket& b = s.buckets[second % kPhaseBuckets];
    // Buckets are reused modulo kPhaseBuckets, so one may still hold an older second. Its stamp
    // must match exactly, otherwise old samples would be added to this window.
    if (b.second != second) continue;
    total += b.total;
    interp += b.interp;
    native += b.native;
    compiled += b.compiled;
    gpu += b.gpu;
    exc += b.in_exception;
  }
  // Exception samples are left out of this sum: exc is reported beside the phase split and is not
  // one of its parts, so the shares including exc need not add up to 1.
  const u64 known = interp + native + compiled + gpu;
  // The remainder is held at zero, as an unsigned subtraction would wrap to a huge count if the
  // parts ever exceeded the total.
  const u64 other = total > known ? total - known : 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
      "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,\"gpu_samples\":%u,"
      "\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,\"exc_share\":%.4f,"
      "\"samples_total\":%llu,\"interp_total\":%llu}",
      id, window, static_cast<u32>(total), static_cast<u32>(interp), share_of(interp, total), static_cast<u32>(native),
      share_of(native, total), static_cast<u32>(compiled), share_of(compiled, total), static_cast<u32>(gpu),
      share_of(gpu, total), static_cast<u32>(other), share_of(other, total), static_cast<u32>(exc),
      share_of(exc, total), static_cast<ull>(s.total), static_cast<ull>(s.interp));
}

// Lists the most sampled addresses of one of two tables, chosen by "set". The selection runs over
// slot numbers, so addresses and counts stay in the sampler's arrays and are looked up again when
// the reply is formatted.
void handle_phase_hot(int id, const char* line) {
  const int top = std::clamp(json_get_int(line, "top", 20), 1, kPhaseHotMax);
  char set[16] = "native";
  json_get_str(line, "set", set, sizeof set);
  // Only the first letter decides: a value starting with 's' selects the compiled table, which the
  // reply calls "static", and everything else selects the native one.
  const bool compiled = set[0] == 's';
  const PhaseSampler& s = g_phase_sampler;
  const u32* addrs = compiled ? s.compiled_addr : s.native_addr;
  const u64* counts = compiled ? s.compiled_cnt : s.native_cnt;
  const u64 phase_total = compiled ? s.compiled : s.native;
  // Top-N in slot order: a slot enters a full list only with a count above
  // the last entry's, so equal counts keep the earlier slot first.
  int list[kPhaseHotMax];
  int listed = 0;
  for (int slot = 0; slot < kPhotSlots; ++slot) {
    // Address 0 marks an unused slot.
    if (addrs[slot] == 0) continue;
    if (listed == top && counts[slot] <= counts[list[listed - 1]]) continue;
    // While the list is growing the new slot takes a fresh place at the end. Once it is full, the
    // last entry is the one given up.
    int at = listed < top ? listed++ : listed - 1;
    // Moves smaller counts down one place until the new one fits. The comparison is strict, so
    // with top 2 and slot counts 5, 9, 5 the list becomes slot 1, slot 0, and the third slot is
    // turned away.
    while (at > 0 && counts[list[at - 1]] < counts[slot]) {
      list[at] = list[at - 1];
      --at;
    }
    list[at] = slot;
  }
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_oom(&b, id, kPhaseHotBlock)) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[",
                        id, compiled ? "static" : "native", static_cast<ull>(phase_total),
                        static_cast<ull>(compiled ? s.compiled_overflow : s.native_overflow));
  for (int i = 0; i < listed && b.used < kPhaseHotLimit; ++i)
    debug_reply_block_add(&b, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i ? "," : "", addrs[list[i]],
                          static_cast<ull>(counts[list[i]]), share_of(counts[list[i]], phase_total));
  debug_reply_block_add(&b, "]}");
  debug_reply_block_send(&b);
}

void handle_starv_ring(int id, const char*) {
  // The core's starvation ring keeps nothing, so whatever "count" and "kind"
  // ask for, the reply is empty.
  const int returned = 0;
  DebugReplyBlock b;
  // With nothing returned this asks for two entry sizes, 320 bytes, which holds the fixed header
  // and the empty list.
  if (!debug_reply_block_open_or_oom(&b, id, static_cast<size_t>(returned + 2) * kStarvEntryBytes)) return;
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"total\":0,\"returned\":%d,\"entries\":[]}", id, returned);
  debug_reply_block_send(&b);
}

// The profile text is embedded as a JSON value without quotes. If it fails or outgrows its buffer,
// the reply stays ok and carries "sp":null.
void handle_stack_profile(int id, const char*) {
  auto sp = json_object_text(kStackProfileBytes, stack_profile_json);
  if (!sp) return send_error(id, "oom");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, sp.get());
}

void handle_ce_profile(int id, const char*) {
  auto ce = json_object_text(kCeProfileBytes, ce_profile_json);
  if (!ce) return send_error(id, "oom");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, ce.get());
}

// Replies with a summary over "window" frames and adds the per-frame dump of "count" frames only
// when "raw" is nonzero. The two arguments are independent of each other.
void handle_latency(int id, const char* line) {
  int window = json_get_int(line, "window", kLatencyWindowDefault);
  int count = json_get_int(line, "count", kLatencyCountDefault);
  // Zero and negative values fall back to the defaults and are not clamped to 1, so a window of 0
  // means 240 and a count of 0 means 120.
  if (window <= 0) window = kLatencyWindowDefault;
  if (count <= 0) count = kLatencyCountDefault;
  auto summary = json_object_text(kLatencySummaryBytes, [window](char* buf, int size) {
    return latency_ring_summary_json(buf, size, window);
  });
  if (!summary) return send_error(id, "oom");
  if (json_get_int(line, "raw", 0) == 0)
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary.get());
  auto frames = json_object_text(kLatencyFramesBytes, [count](char* buf, int size) {
    return latency_ring_dump_json(buf, size, count);
  });
  if (!frames) return send_error(id, "oom");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary.get(), frames.get());
}

// Applies the requested changes first and then reads the state back, so the reply shows the result
// of the command. Without arguments it changes nothing and works as a status query.
void handle_parity_ctl(int id, const char* line) {
  // The reset comes before arming, so one command with both "reset" and "arm" set to 1 clears the
  // trace and then starts it.
  if (json_get_int(line, "reset", 0) != 0) parity_trace_reset();
  const int arm = json_get_int(line, "arm", -1);
  // Only 0 and 1 are acted on. The default of -1, like other values, leaves the arm state as it
  // was.
  if (arm == 0 || arm == 1) parity_trace_arm(arm);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id,
                        static_cast<int>(parity_trace_is_armed()), static_cast<int>(parity_trace_is_frozen()),
                        static_cast<ull>(parity_trace_total()));
}

namespace {
// Two dispatch records the transitions view folds into one run.
bool same_dispatch_state(const ParityTraceRecord& a, const ParityTraceRecord& b) {
  // Compares the epc and state words and all watched values, but not pc, ra, sp, target or the
  // task pointer. Records that differ only in those are folded together, and the run shows the
  // values of its last record.
  return a.kind == PARITY_DISPATCH && b.kind == PARITY_DISPATCH && a.epc_word == b.epc_word &&
         a.extra_word == b.extra_word && std::memcmp(a.watch_val, b.watch_val, sizeof a.watch_val) == 0;
}

// Reads exactly six words, so v must point to an array of at least that length.
bool add_hex_list(DebugReplyBlock* b, const char* key, const u32* v) {
  return debug_reply_block_add(b, ",\"%s\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]", key, v[0], v[1],
                        v[2], v[3], v[4], v[5]);
}
}  // namespace

// Copies up to "count" records out of the trace and writes one entry for each, or one for each run
// of equal dispatch states when "transitions" is set. In the reply "count" is the number of
// records fetched and "emitted" the number of entries written.
void handle_parity_dump(int id, const char* line) {
  const int count = std::clamp(json_get_int(line, "count", PSX_PARITY_RING_CAP), 1, static_cast<int>(PSX_PARITY_RING_CAP));
  const bool transitions = json_get_int(line, "transitions", 0) != 0;
  // Allocated before the reply block is opened, so a failure here can return at once with no open
  // block to release.
  std::unique_ptr<ParityTraceRecord[]> recs(new (std::nothrow) ParityTraceRecord[count]);
  DebugReplyBlock b;
  if (!recs) return send_error(id, "oom");
  if (!debug_reply_block_open_or_oom(&b, id, kTraceBlock)) return;
  const int n = parity_trace_get(recs.get(), count);
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
                        static_cast<ull>(parity_trace_total()), static_cast<int>(parity_trace_is_armed()),
                        static_cast<int>(parity_trace_is_frozen()), static_cast<u32>(n));
  u32 emitted = 0, reps = 1;
  for (int i = 0; i < n && b.used <= kParityLimit; ++i) {
    const ParityTraceRecord& r = recs[i];
    // A record is held back while its successor is the same, so the last one of a run is written.
    // For states A, A, A, B the first two only raise reps, the third is written with reps 3, and B
    // follows with reps 1. The last record fetched has no successor and is never held back.
    if (transitions && i + 1 < n && same_dispatch_state(r, recs[i + 1])) {
      ++reps;
      continue;
    }
    // One entry is built by several appends, so its starting offset is kept to allow a
    // half-written entry to be removed as a whole.
    const size_t mark = b.used;
    bool ok = debug_reply_block_add(
        &b,
        "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\",\"pc\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\",\"target\":\"0x%08X\"",
        emitted ? "," : "", static_cast<ull>(r.seq), r.frame, static_cast<ull>(r.cycle), reps, parity_kind_str(r.kind),
        r.tcb, r.pc, r.ra, r.sp, r.epc_word, r.extra_word, r.target);
    // Each later append runs only if the ones before it fitted. Otherwise a short field could
    // still find room after a longer one had failed and leave a hole in the entry.
    ok = ok && add_hex_list(&b, "w", r.watch_val);
    ok = ok && add_hex_list(&b, "wwpc", r.last_pc);
    const u64* c = r.last_cycle;
    ok = ok && debug_reply_block_add(&b, ",\"wwcy\":[%llu,%llu,%llu,%llu,%llu,%llu]", static_cast<ull>(c[0]),
                                     static_cast<ull>(c[1]), static_cast<ull>(c[2]), static_cast<ull>(c[3]),
                                     static_cast<ull>(c[4]), static_cast<ull>(c[5]));
    const u32* f = r.last_frame;
    ok = ok && debug_reply_block_add(&b, ",\"wwf\":[%u,%u,%u,%u,%u,%u]", f[0], f[1], f[2], f[3], f[4], f[5]);
    ok = ok && add_hex_list(&b, "wwt", r.last_tcb);
    ok = ok && debug_reply_block_add(&b, "}");
    if (!ok) {  // did not fit whole: the list ends before this entry
      // Moving used back and ending the text at the mark removes the partial entry together with
      // its leading comma, so the closing bracket follows the last complete entry.
      b.used = mark;
      b.data[mark] = '\0';
      break;
    }
    ++emitted;
    // Starts the next run at 1, which counts the record that will be written for it.
    reps = 1;
  }
  debug_reply_block_add(&b, "],\"emitted\":%u}\n", emitted);
  debug_reply_block_send(&b);
}

// Follows the same order as the parity switch: reset, then arm, then report the resulting state.
void handle_devtrace_ctl(int id, const char* line) {
  if (json_get_int(line, "reset", 0) != 0) device_trace_reset();
  const int arm = json_get_int(line, "arm", -1);
  if (arm == 0 || arm == 1) device_trace_arm(arm);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id,
                        static_cast<int>(device_trace_is_armed()), static_cast<ull>(device_trace_total()));
}

void handle_devtrace_dump(int id, const char* line) {
  // The count says how many records are fetched, before any filtering. A narrow cycle range or
  // source can therefore return far fewer events than asked for.
  const int count = std::clamp(json_get_int(line, "count", kDevtraceDefault), 1, static_cast<int>(PSX_DEVICE_RING_CAP));
  const u64 cyc_lo = debug_get_u64_arg(line, "cyc_lo", 0);
  const u64 cyc_hi = debug_get_u64_arg(line, "cyc_hi", ~0ull);
  const int src = json_get_int(line, "src", -1);
  std::unique_ptr<DeviceTraceRecord[]> recs(new (std::nothrow) DeviceTraceRecord[count]);
  DebugReplyBlock b;
  if (!recs) return send_error(id, "oom");
  if (!debug_reply_block_open_or_oom(&b, id, kTraceBlock)) return;
  const int n = device_trace_get(recs.get(), count);
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
                        static_cast<ull>(device_trace_total()), static_cast<int>(device_trace_is_armed()),
                        static_cast<u32>(n));
  u32 emitted = 0;
  for (int i = 0; i < n && b.used < kDevtraceLimit; ++i) {
    const DeviceTraceRecord& r = recs[i];
    // The cycle range is half open: with cyc_lo 100 and cyc_hi 200, cycle 100 is listed and cycle
    // 200 is not. Adjoining ranges thus share no event. A negative src accepts every source.
    if (r.cycle < cyc_lo || r.cycle >= cyc_hi || (src >= 0 && r.source != static_cast<u32>(src))) continue;
    if (!debug_reply_block_add(&b, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                               emitted ? "," : "", static_cast<ull>(r.seq), static_cast<ull>(r.cycle), r.frame, r.source,
                               device_source_str(r.source), r.detail))
      break;
    ++emitted;
  }
  debug_reply_block_add(&b, "],\"emitted\":%u}\n", emitted);
  debug_reply_block_send(&b);
}

// Lists the GPU events still held whose frame lies in an inclusive range, which by default ends at
// the newest recorded frame. Each event is a bare array to keep the text short: sequence, cycle,
// frame, kind and two values.
void handle_gpu_timeline(int id, const char* line) {
  const u64 total = gpu_timeline_total();
  // The ring holds at most PSX_GPU_TIMELINE_CAP events, so older sequence numbers are gone. With
  // five more events than the capacity the walk starts at sequence 5.
  const u64 first = total > PSX_GPU_TIMELINE_CAP ? total - PSX_GPU_TIMELINE_CAP : 0;
  GpuTimelineRecord oldest{}, newest{};
  // An empty ring has no last event, and total - 1 would wrap. Both records then stay zeroed and
  // the frame defaults work from 0.
  if (total) {
    gpu_timeline_get(first, &oldest);
    gpu_timeline_get(total - 1, &newest);
  }
  const int to_arg = json_get_int(line, "to", INT_MIN);
  // INT_MIN stands for an absent argument, so 0 can still be given as a frame. The wider signed
  // type keeps the subtraction below from overflowing and lets unsigned frame numbers compare
  // correctly.
  const long long to = to_arg == INT_MIN ? static_cast<long long>(newest.frame) : to_arg;
  const int from_arg = json_get_int(line, "from", INT_MIN);
  long long from = from_arg == INT_MIN ? to - kTimelineFramesDefault : from_arg;
  // Early in a run the default start falls below zero: with the newest frame at 3 it would be -4.
  // With the newest at 100 the range is 93 to 100, eight frames.
  if (from < 0) from = 0;
  // Since from is at least 0 here, a negative "to" is refused as well.
  if (to < from) return send_error(id, "to < from");
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_error(&b, id, kTimelineBlock, "alloc failed")) return;
  // "frames" gives the oldest and newest frame found in the ring, not the range asked for, so a
  // client can see what it could still request.
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id,
                        static_cast<ull>(total), oldest.frame, newest.frame);
  int listed = 0;
  for (u64 seq = first; seq < total && listed < kTimelineMaxEvents && b.used < kTimelineLimit; ++seq) {
    GpuTimelineRecord r;
    // A sequence that can no longer be read is skipped and does not end the walk.
    if (!gpu_timeline_get(seq, &r) || r.frame < from || r.frame > to) continue;
    if (!debug_reply_block_add(&b, "%s[%llu,%llu,%u,\"%s\",%u,%u]", listed ? "," : "", static_cast<ull>(seq),
                               static_cast<ull>(r.cycle), r.frame, gpu_timeline_kind_name(r.kind), r.a, r.b))
      break;
    ++listed;
  }
  debug_reply_block_add(&b, "],\"truncated\":%s}", listed == kTimelineMaxEvents ? "true" : "false");
  debug_reply_block_send(&b);
}

// A positive "tail" lists the latest records one by one, otherwise the reply is a summary by
// physical address. Only the summary path rebuilds the tally at its end, so asking for a tail
// leaves the counts untouched.
void handle_unknown_dispatch_log(int id, const char* line) {
  const int tail = json_get_int(line, "tail", 0);
  const u64 total = crash_trace_unknown_seq_get();
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_oom(&b, id, kLogBlock)) return;
  if (tail > 0) {
    // Limiting n by total keeps total - n from wrapping. With 10 records and a tail of 50, n is 10
    // and sequences 0 to 9 are listed, while the reply's "tail" still shows 50.
    const u64 n = std::min<u64>({static_cast<u64>(tail), kUnknownRingCap, total});
    debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id,
                          static_cast<ull>(total), crash_trace_unknown_unique(), tail);
    for (u64 seq = total - n; seq < total && b.used < kUnknownTailLimit; ++seq) {
      const PsxUnknownDispatchRecord r = crash_trace_unknown_get(seq);
      if (!debug_reply_block_add(&b,
                                 "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                                 "\"a1\":\"0x%08X\",\"frame\":%u}",
                                 seq > total - n ? "," : "", static_cast<ull>(r.seq), r.addr, r.phys, r.ra, r.a0, r.a1,
                                 r.frame))
        break;
    }
    debug_reply_block_add(&b, "]}\n");
    return debug_reply_block_send(&b);
  }
  // Summary: the largest counts first, equal counts in slot order.
  u32 top[kUnknownSummaryMax];
  u64 top_count[kUnknownSummaryMax];
  int listed = 0;
  for (u32 slot = 0; slot < PSX_UNKNOWN_TALLY_CAP; ++slot) {
    u32 phys;
    u64 c;
    if (!crash_trace_unknown_tally_slot(slot, &phys, &c)) continue;
    // Once 200 addresses are listed, a newcomer must beat the smallest count, and a tie keeps the
    // address from the earlier slot.
    if (listed == kUnknownSummaryMax && c <= top_count[listed - 1]) continue;
    int at = listed < kUnknownSummaryMax ? listed++ : listed - 1;
    while (at > 0 && top_count[at - 1] < c) {
      // The address and its count move together, as the two arrays are matched only by position.
      top[at] = top[at - 1];
      top_count[at] = top_count[at - 1];
      --at;
    }
    top[at] = phys;
    top_count[at] = c;
  }
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id,
                        static_cast<ull>(total), crash_trace_unknown_unique());
  for (int i = 0; i < listed && b.used < kUnknownSummaryLimit; ++i)
    debug_reply_block_add(&b, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", i ? "," : "", top[i],
                          static_cast<ull>(top_count[i]));
  debug_reply_block_add(&b, "]}\n");
  debug_reply_block_send(&b);
  // The next summary counts only what the ring still holds.
  crash_trace_unknown_tally_rebuild();
}

// Without a positive "tail" this gives call counts by table and index, in slot order and not
// sorted. With one it lists the latest calls. The "table" and "index" filters apply in both modes.
void handle_bioscall_dump(int id, const char* line) {
  const int tail = json_get_int(line, "tail", 0);
  const int index = json_get_int(line, "index", -1);
  u32 table = 0;
  // Whether "table" was given is kept apart from its value, so table 0 can be asked for without
  // meaning all tables.
  const bool any_table = !debug_get_u32_arg(line, "table", &table);
  auto matches = [&](u32 t, u32 i) { return (index < 0 || i == static_cast<u32>(index)) && (any_table || t == table); };
  const u64 total = psx_bioscall_total();
  DebugReplyBlock b;
  if (!debug_reply_block_open_or_oom(&b, id, kLogBlock)) return;
  if (tail <= 0) {
    debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id,
                          static_cast<ull>(total), psx_bioscall_unique());
    int listed = 0;
    for (u32 slot = 0; slot < PSX_BIOSCALL_TALLY_CAP && b.used <= kBiosCountsLimit; ++slot) {
      u32 t, i;
      u64 c;
      if (!psx_bioscall_tally_slot(slot, &t, &i, &c) || !matches(t, i)) continue;
      if (!debug_reply_block_add(&b, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", listed ? "," : "", t, i,
                                 static_cast<ull>(c)))
        break;
      ++listed;
    }
    debug_reply_block_add(&b, "]}\n");
    return debug_reply_block_send(&b);
  }
  // The result fits an int because it cannot exceed tail, which is one. It is 0 when no call has
  // been recorded.
  const int n = static_cast<int>(std::min<u64>({static_cast<u64>(tail), PSX_BIOSCALL_RING_CAP, total}));
  // Asks for at least one record, so an empty ring does not lead to a zero-length allocation.
  std::unique_ptr<BiosCallRecord[]> recs(new (std::nothrow) BiosCallRecord[n > 0 ? n : 1]);
  if (!recs) {
    // The block is already open at this point and will not be sent, so it has to be released here
    // before the error goes out.
    debug_reply_block_free(&b);
    return send_error(id, "oom");
  }
  const int got = psx_bioscall_get(recs.get(), n);
  debug_reply_block_add(&b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id, static_cast<ull>(total),
                        tail);
  int listed = 0;
  for (int k = 0; k < got && b.used <= kBiosEntriesLimit; ++k) {
    const BiosCallRecord& r = recs[k];
    // The filters see only the latest n calls. A tail of 100 with an index filter lists the
    // matches among those 100, not the last 100 matches.
    if (!matches(r.table, r.index)) continue;
    if (!debug_reply_block_add(&b,
                               "%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                               "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                               "\"current_func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
                               listed ? "," : "", static_cast<ull>(r.seq), r.table, r.index, r.function, r.a[0], r.a[1],
                               r.a[2], r.a[3], r.ra, r.cur_func, r.in_exception, r.frame))
      break;
    ++listed;
  }
  debug_reply_block_add(&b, "]}\n");
  debug_reply_block_send(&b);
}

// Reports the held range both by frame and by sequence, the two keys by which a single image can
// be requested from the ring.
void handle_present_image_ring_stats(int id, const char*) {
  u32 oldest, newest, count, oldest_seq, newest_seq;
  present_image_ring_span(&oldest, &newest, &count);
  present_image_ring_sequence_span(&oldest_seq, &newest_seq);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,\"newest_sequence\":%u,"
      "\"frozen\":%d,\"capacity\":%u,\"height\":%u}",
      id, oldest, newest, static_cast<int>(count), oldest_seq, newest_seq, present_image_ring_frozen(),
      PSX_PRESENT_IMAGE_SLOTS, PSX_PRESENT_THUMB_ROWS);
}

// Looks up one presented image, writes it as a PNG to the path the client names and replies with
// its size. The pixels go to the file and not into the reply.
void handle_present_image_ring_get(int id, const char* line) {
  const int frame = json_get_int(line, "frame", -1);
  const int sequence = json_get_int(line, "sequence", -1);
  // One byte more than a path may hold: a longer path is refused below
  // instead of being written under a shortened name.
  char path[kDebugClientPathBuffer];
  // A usable request needs a non-empty path and at least one non-negative key. Both keys default
  // to -1, so frame 0 and sequence 0 remain valid.
  if (!json_get_str(line, "path", path, sizeof path) || !path[0] || (frame < 0 && sequence < 0))
    return send_error(id, "need frame or sequence and path");
  u8* rgb = nullptr;
  u32 width = 0, height = 0, found_frame = static_cast<u32>(frame);
  // The sequence wins when both keys are given. That lookup also fills found_frame, so the reply
  // names the frame the image belongs to and not the "frame" argument.
  const int found = sequence >= 0
                        ? present_image_ring_get_sequence_rgb(static_cast<u32>(sequence), &rgb, &width, &height, &found_frame)
                        : present_image_ring_get_rgb(static_cast<u32>(frame), &rgb, &width, &height);
  if (!found) return send_error(id, "image not in presented-image ring");
  const int written =
      debug_client_path_fits(path) ? debug_write_png_rgb(path, rgb, width, height) : DEBUG_PNG_CANNOT_OPEN;
  // The lookup hands the pixel buffer over to this handler. It is freed before the result is
  // checked, so a refused path and a failed write release it too.
  std::free(rgb);
  if (written != DEBUG_PNG_OK) return send_error(id, "png write failed");
  // "sequence" repeats the argument and is therefore -1 when the image was found by frame.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", id, found_frame,
                        sequence, static_cast<int>(width), static_cast<int>(height));
}

// Carries out "mark" or "release" if asked and then falls through to the same status reply, so the
// client sees the state its command produced. An unknown op is refused before any state is read.
void handle_capture_mark(int id, const char* line) {
  char op[16] = "status";
  json_get_str(line, "op", op, sizeof op);
  if (std::strcmp(op, "mark") == 0)
    debug_server_capture_mark();
  else if (std::strcmp(op, "release") == 0)
    debug_capture_release();
  else if (std::strcmp(op, "status") != 0)
    return send_error(id, "op must be status|mark|release");
  const CaptureMarkState& m = *debug_capture_mark_state();
  u32 disp_lo, disp_hi, gp0_lo = 0, gp0_hi = 0;
  frame_display_ring_span(&disp_lo, &disp_hi);
  gpu_gp0_ring_frame_span(&gp0_lo, &gp0_hi);
  std::string path;
  // The path goes into a quoted JSON string, where a backslash or quote in it would otherwise
  // break the reply. The string must live until the send below has formatted it.
  json_escape_append(path, m.wide_path);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\",\"wide_ok\":%d,"
      "\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
      id, m.frozen, static_cast<ull>(m.mark_frame), static_cast<ull>(m.count), path.c_str(), m.wide_ok, disp_lo, disp_hi,
      gp0_lo, gp0_hi, static_cast<ull>(s_frame_count));
}
