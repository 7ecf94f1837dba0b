// Handlers of the dispatch debug commands: how guest control transfers were
// resolved (static hits, unknown dispatches, segment misses), the
// function-entry trace with its arm list, the function filter and the
// function-entry and function-exit rings, and the runtime event ring. Long
// lists are formatted into a heap block of a fixed size and cut at a record
// boundary, so a cut list still closes its JSON.
#include "core/dispatch.h"
#include "core/json_escape.h"
#include "core/event_ring.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"
#include "debug/debug_rings.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_internal.h"
#include "debug/fn_call_rings.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/segment_miss.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace {

using ull = unsigned long long;

constexpr size_t kSegmentBlock = 524288;
constexpr size_t kSegmentSummaryLimit = 524176;  // summary entries stop once the text reaches this
// Lower than the summary limit because a tail record is longer. It leaves 160 bytes of the block,
// against 112 for the summary.
constexpr size_t kSegmentTailLimit = 524128;
// Also sizes four arrays on the stack, about 4000 bytes together, so raising it costs stack space.
constexpr u32 kSegmentSummaryMax = 200;

constexpr size_t kFntraceBlock = 4194304;
// Leaves 256 bytes of the block for the closing text with the emitted count.
constexpr size_t kFntraceLimit = 4194048;  // records stop once the text passes this
constexpr int kFntraceCountDefault = 256;

// A listed target takes up to 13 characters with its comma, so roughly 150 targets fit.
constexpr size_t kArmedBlock = 2048;

constexpr int kFnDumpCountDefault = 256;
constexpr int kFnDumpCountMax = 2048;
constexpr int kFnTailCountDefault = 64;
constexpr int kFnTailCountMax = 256;
// Budget for one record, used to size the reply block: the default dump of 256 records asks for
// 256 * 640 + 256 = 164096 bytes.
constexpr size_t kFnEntryRecordBytes = 640;
constexpr size_t kFnExitRecordBytes = 512;

constexpr size_t kEventPathMax = 255;
constexpr int kEventTailDefault = 64;
constexpr int kEventTailMax = 4000;
// Budget for one event; the default tail of 64 events gets 64 * 256 + 512 = 16896 bytes, and the
// largest 1024512.
constexpr size_t kEventTailRecordBytes = 256;
constexpr size_t kEventTailExtraBytes = 512;

// fn_entry_dump and fn_exit_dump: the rings receive no records, so the
// window only shapes the header (seq_lo as asked, everything else 0).
void reply_fn_ring_dump(int id, const char* line, const DebugFnCallRecord* ring, size_t record_bytes) {
  if (ring == nullptr) return send_error(id, "not initialized");
  const u64 seq_lo = debug_get_u64_arg(line, "seq_lo", 0);
  // Affects nothing but the size of the block, since the entry list is sent empty.
  const int count = debug_count_arg(line, "count", kFnDumpCountDefault, kFnDumpCountMax);
  DebugReplyBlock block;
  if (!debug_reply_block_open_or_oom(&block, id, size_t(count) * record_bytes + 256)) return;
  debug_reply_block_add(&block,
                        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                        "\"entries\":[],\"emitted\":%d}",
                        id, 0ull, 0ull, ull(seq_lo), 0ull, 0);
  debug_reply_block_send(&block);
}

}  // namespace

void handle_dispatch_stats(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
      "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
      id, ull(g_dispatch_static_hits), ull(crash_trace_unknown_seq_get()), crash_trace_unknown_unique(),
      ull(psx_segment_miss_total()), psx_segment_miss_unique());
}

// Two replies in one: without a positive "tail" it lists the misses grouped with their counts,
// otherwise the last raw records, oldest first. Both begin with the same totals and share the
// closing text.
void handle_segment_misses(int id, const char* line) {
  const int tail = json_get_int(line, "tail", 0);
  const u64 total = psx_segment_miss_total();
  DebugReplyBlock block;
  if (!debug_reply_block_open_or_oom(&block, id, kSegmentBlock)) return;
  debug_reply_block_add(&block, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, ull(total),
                        psx_segment_miss_unique());
  if (tail < 1) {
    u32 pcs[kSegmentSummaryMax], homes[kSegmentSummaryMax];
    u64 counts[kSegmentSummaryMax];
    int kinds[kSegmentSummaryMax];
    // At most kSegmentSummaryMax groups are asked for, so "unique" in the header can be larger
    // than the number of entries listed.
    const u32 n = psx_segment_miss_summary(pcs, homes, counts, kinds, kSegmentSummaryMax);
    debug_reply_block_add(&block, "\"summary\":[");
    // The text limit keeps room for the closing brackets. A record that fails to fit ends the loop
    // too, and the list is still closed below.
    for (u32 i = 0; i < n && block.used < kSegmentSummaryLimit; ++i) {
      if (!debug_reply_block_add(&block, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}",
                                 i ? "," : "", pcs[i], homes[i], ull(counts[i]),
                                 psx_segment_miss_kind_name(kinds[i])))
        break;
    }
  } else {
    // Bounding by total keeps total - n from wrapping below zero, and bounding by the capacity
    // avoids asking for overwritten records. With tail 5 and total 12 the walk covers sequence
    // numbers 7 to 11; with tail 50 and total 12 it covers all 12.
    const u64 n = std::min<u64>({u64(tail), total, PSX_SEGMENT_MISS_RING_CAPACITY});
    // The "tail" member is the number of records planned; a list cut by the block size holds
    // fewer.
    debug_reply_block_add(&block, "\"tail\":%d,\"entries\":[", int(n));
    for (u64 seq = total - n; seq < total && block.used < kSegmentTailLimit; ++seq) {
      const SegmentMissRecord r = psx_segment_miss_get(seq);
      if (!debug_reply_block_add(&block,
                                 "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\","
                                 "\"sp\":\"0x%08X\",\"frame\":%u,\"kind\":\"%s\"}",
                                 seq > total - n ? "," : "", ull(r.seq), r.address, r.home, r.ra, r.sp, r.frame,
                                 psx_segment_miss_kind_name(int(r.kind))))
        break;
    }
  }
  debug_reply_block_add(&block, "]}");
  debug_reply_block_send(&block);
}

// The debug server keeps no ring of recent dispatch targets of its own (the
// dispatcher's tail is listed by disp_ring): nothing is ever found.
void handle_dispatch_check(int id, const char* line) {
  const u64 addr = debug_get_u64_arg(line, "addr", 0);
  // The address is echoed as its low 32 bits.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":false,\"total\":%llu}", id, u32(addr),
                        0ull);
}

// Keeps the shape of a tail reply, but its totals are constant and the list is empty, for the same
// reason as in dispatch_check.
void handle_dispatch_tail(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"addrs\":[]}", id, 0ull, 0);
}

void handle_fn_filter(int id, const char* line) {
  DebugSwitches& s = g_debug_switches;
  // Neither bound is required: a missing one is no error, and the reply shows the bounds now in
  // force.
  debug_get_hex_arg(line, "lo", &s.fn_filter_lo);
  debug_get_hex_arg(line, "hi", &s.fn_filter_hi);
  // Set on each request, so the command also turns the filter on again after fn_disable.
  s.fn_filter_active = true;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d}", id,
                        s.fn_filter_lo, s.fn_filter_hi, 1);
}

// Drops just the active flag. The bounds stay and can still be read through fn_stats.
void handle_fn_disable(int id, const char*) {
  g_debug_switches.fn_filter_active = false;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
}

void handle_fn_clear(int id, const char*) {
  debug_fn_rings_clear();
  send_ok(id);
}

// Since the rings receive no records, the totals, stack and direct counters are constant zeros.
// The capacities and the filter are the real values here.
void handle_fn_stats(int id, const char*) {
  const DebugSwitches& s = g_debug_switches;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
      "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%llu,\"exit_capacity\":%llu,"
      "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,"
      "\"direct_filtered\":%llu}",
      id, 0ull, 0ull, 0, 0ull, 0ull, 0ull, ull(kDebugFnRingCapacity), ull(kDebugFnRingCapacity), s.fn_filter_lo,
      s.fn_filter_hi, s.fn_filter_active ? 1 : 0, 0ull, 0ull, 0ull);
}

void handle_fn_entry_dump(int id, const char* line) {
  reply_fn_ring_dump(id, line, g_debug_fn_entry_ring, kFnEntryRecordBytes);
}

void handle_fn_exit_dump(int id, const char* line) {
  reply_fn_ring_dump(id, line, g_debug_fn_exit_ring, kFnExitRecordBytes);
}

// Like the dumps, this checks that the ring exists and then sends an empty list; count sets the
// block size alone.
void handle_fn_entry_tail(int id, const char* line) {
  if (g_debug_fn_entry_ring == nullptr) return send_error(id, "not initialized");
  const int count = debug_count_arg(line, "count", kFnTailCountDefault, kFnTailCountMax);
  DebugReplyBlock block;
  if (!debug_reply_block_open_or_oom(&block, id, size_t(count) * kFnEntryRecordBytes + 256)) return;
  debug_reply_block_add(&block, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[],\"emitted\":%d}", id, 0ull, 0);
  debug_reply_block_send(&block);
}

void handle_fntrace_arm(int id, const char* line) {
  u32 target = 0;
  // A missing target is an error rather than 0, so that a mistyped request cannot clear the arm
  // list.
  if (!debug_get_hex_arg(line, "target", &target)) return send_error(id, "missing target");
  // Zero is the request to disarm everything, so address 0 itself cannot be armed. The reply is
  // then a plain ok without a count.
  if (target == 0) {
    fntrace_arm_clear();
    return send_ok(id);
  }
  fntrace_arm(target);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target,
                        fntrace_arm_count());
}

void handle_fntrace_arm_clear(int id, const char*) {
  fntrace_arm_clear();
  send_ok(id);
}

void handle_fntrace_armed(int id, const char*) {
  const u32 count = fntrace_arm_count();
  DebugReplyBlock block;
  if (!debug_reply_block_open_or_oom(&block, id, kArmedBlock)) return;
  debug_reply_block_add(&block, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, count);
  for (u32 i = 0; i < count; ++i) {
    // When the block is full the list ends early but is still closed, so "count" can exceed the
    // targets listed.
    if (!debug_reply_block_add(&block, "%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i))) break;
  }
  debug_reply_block_add(&block, "]}");
  debug_reply_block_send(&block);
}

void handle_fntrace_clear(int id, const char*) {
  fntrace_clear();
  send_ok(id);
}

// Without seq_lo and seq_hi the walk goes newest first over every record the
// ring still holds; with either it goes oldest first over [lo, hi), where a
// seq_hi of 0 or past the newest means up to the newest and lo never reaches
// below the oldest record still held.
void handle_fntrace_dump(int id, const char* line) {
  // Read once, so the bounds, the header and the walk agree on the same newest record.
  const u64 total = g_fntrace_seq;
  const u64 oldest = debug_ring_oldest(total, PSX_FNTRACE_RING_CAPACITY);
  const u64 available = total - oldest;
  const u32 target_lo = debug_get_hex_arg_or(line, "target_lo", 0);
  // The upper bound is exclusive. To see one target such as 0x80010000, ask for target_lo
  // 0x80010000 and target_hi 0x80010001.
  const u32 target_hi = debug_get_hex_arg_or(line, "target_hi", 0xFFFFFFFFu);
  u64 seq_lo = 0, seq_hi = 0;
  const bool has_lo = debug_get_number_arg(line, "seq_lo", &seq_lo);
  // The presence of a key, not its value, picks the direction: a seq_hi of 0 still selects the
  // oldest-first walk.
  const bool has_hi = debug_get_number_arg(line, "seq_hi", &seq_hi);
  const int count = debug_count_arg(line, "count", kFntraceCountDefault, int(PSX_FNTRACE_RING_CAPACITY));

  DebugReplyBlock block;
  if (!debug_reply_block_open_or_oom(&block, id, kFntraceBlock)) return;
  const bool windowed = has_lo || has_hi;
  u64 lo = 0, hi = 0;
  if (windowed) {
    hi = (seq_hi >= 1 && seq_hi <= total) ? seq_hi : total;
    // With total 1000 and oldest 200, seq_lo 50 and no seq_hi give the window 200 to 1000. A
    // seq_lo of 2000 is pulled down to 1000, which makes the window empty instead of reversed.
    lo = std::min(std::max(seq_lo, oldest), hi);
  }
  // For a newest-first walk seq_lo and seq_hi are both reported as 0; they do not describe what
  // was visited.
  debug_reply_block_add(&block,
                        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                        "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
                        id, ull(total), ull(available), ull(lo), ull(hi), target_lo, target_hi, fntrace_arm_count());
  int emitted = 0;
  // Returns false once the walk must stop.
  auto visit = [&](u64 seq) {
    // A sequence number maps to its slot by the remainder, which is valid just for the records the
    // ring still holds. Both walks stay inside that range.
    const PsxFnTraceRecord& r = g_fntrace_ring[seq % PSX_FNTRACE_RING_CAPACITY];
    // A record outside the target range is passed over and does not use up the count, so a narrow
    // range may search the whole window.
    if (r.target < target_lo || r.target >= target_hi) return true;
    if (block.used > kFntraceLimit) return false;
    if (!debug_reply_block_add(&block,
                               "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                               "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\","
                               "\"sp\":\"0x%08X\",\"frame\":%u}",
                               emitted ? "," : "", ull(seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.s3, r.sp,
                               r.frame))
      return false;
    // Counts the record just written and stops once the requested number is reached.
    return ++emitted < count;
  };
  if (windowed) {
    for (u64 seq = lo; seq < hi && visit(seq); ++seq) {
    }
  } else {
    // seq stays one above the record visited. The unsigned counter can then stop at an oldest of 0
    // without wrapping round.
    for (u64 seq = total; seq > oldest && visit(seq - 1); --seq) {
    }
  }
  // Sent last because the number is known only after the walk. It can be below the count asked for
  // when few records match or the block fills up.
  debug_reply_block_add(&block, "],\"emitted\":%d}", emitted);
  debug_reply_block_send(&block);
}

void handle_event_ring_dump(int id, const char* line) {
  char path[kEventPathMax + 2];
  const bool whole = debug_get_path_arg(line, "path", "event_ring.json", path, sizeof path);
  // One value stands for three failures: a path that was not read whole, one that is not allowed,
  // and a dump that failed. The path check comes before the dump call, so a refused path is not
  // opened.
  const u32 written = whole && debug_path_allowed(path) ? event_ring_dump_file(path) : 0xFFFFFFFFu;
  if (written == 0xFFFFFFFFu) return send_error(id, "event_ring file open failed");
  std::string name;
  // A quote or backslash in the path would otherwise break the JSON string.
  json_escape_append(name, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, name.c_str(), int(written));
}

void handle_event_ring_tail(int id, const char* line) {
  const int n = debug_count_arg(line, "n", kEventTailDefault, kEventTailMax);
  const size_t size = size_t(n) * kEventTailRecordBytes + kEventTailExtraBytes;
  // The nothrow form turns a failed allocation into an error reply instead of an exception leaving
  // the handler.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (!buffer) return send_error(id, "alloc failed");
  event_ring_dump_json(buffer.get(), int(size), n);
  // The buffer already holds JSON, so it goes in unquoted as the value of "ring".
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, buffer.get());
}

void handle_event_ring_clear(int id, const char*) {
  event_ring_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}", id);
}
