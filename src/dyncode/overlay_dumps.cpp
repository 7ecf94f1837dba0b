// The loader's JSON dumps for the debug server: the shadow diff's totals and
// records, the first divergence's registers, the native call ring, the
// candidates and the lazy manifests at an address. Each writes into the
// caller's buffer and adds a record only while the record's reserve is left,
// so a small buffer cuts the list, never the closing brackets.
#include <cstring>

#include "core/code_tracking.h"
#include "core/gpr_names.h"
#include "core/json_escape.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/json_out.h"
#include "dyncode/overlay_dispatch.h"
#include "dyncode/overlay_shadow.h"

namespace {

// Turns the overlay loader's state into JSON text for the debug server. Each dump wraps the
// caller's buffer with out_for, writes a header, appends records while more than its reserve
// remains, closes the brackets and returns the output's length. The candidate and manifest dumps
// hash live RAM at the time of the call and print the result beside the stored CRC. They leave the
// stored verdicts and page sums alone, so taking a dump does not revalidate anything.
constexpr int kShadowReserve = 200;
constexpr int kRingReserve = 140;
constexpr int kCandidateReserve = 160;
constexpr int kCandidateAtReserve = 180;
constexpr int kLazyReserve = 320;

// A null buffer or a size of zero or less becomes a capacity of 0. Otherwise the buffer is made an
// empty string before the first write.
DyncodeJsonOut out_for(char* buffer, int size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return DyncodeJsonOut{buffer, buffer && size > 0 ? size : 0, 0};
}

struct LiveState {
  u32 live;
  int match;
  u32 gen;
};

// Recomputes what the dispatcher's validation would see, without touching the candidate. The match
// covers only the CRC, not the delay-slot check, so a candidate shown with match 1 can still be
// refused at dispatch.
LiveState live_state(const OverlayCandidate& c) {
  LiveState s{};
  int ok = 0;
  const int n = c.range_count < 0 ? 0 : (c.range_count > OVERLAY_MAX_RANGES ? OVERLAY_MAX_RANGES : c.range_count);
  const u32 crc = overlay_ranges_crc(c.range_start, c.range_len, n, &ok);
  // Ranges not wholly in RAM are shown as 0, and match needs ok as well, so a stored CRC of 0 does
  // not count as a match by accident.
  s.live = ok ? crc : 0;
  s.match = ok && crc == c.crc;
  // The same sum the dispatcher compares: when gen equals val_gen in the dump, the next validation
  // can answer from the stored state without hashing.
  for (int r = 0; r < n; ++r) s.gen += overlay_watch_pagegen_sum(c.range_start[r], c.range_len[r]);
  return s;
}

// Returns a pointer into the given path, not a copy; a path without a slash comes back whole.
const char* file_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// A file name as a JSON string body, cut to what the buffer has left.
void put_name(DyncodeJsonOut& o, const char* name) {
  // Sized for the worst case, in which each byte of the longest path grows to its longest escape.
  char escaped[OVERLAY_PATH_SIZE * kJsonEscapeMaxBytes];
  json_escape_bounded(escaped, sizeof escaped, name);
  // Passed as an argument and not as the format, so a percent sign in a file name is printed as it
  // stands.
  o.put("%s", escaped);
}

}  // namespace

int overlay_loader_dump_shadow(char* buffer, int size) {
  DyncodeJsonOut o = out_for(buffer, size);
  const ShadowSummary& s = *overlay_shadow_summary();
  o.put("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
        "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
        int(g_overlay_switches.diff_on), (unsigned long long)s.shadow_calls, (unsigned long long)s.divergences,
        (unsigned long long)s.skipped_device, (unsigned long long)s.interior_gated, psx_overlay_shadow_diff_active(),
        overlay_loader_get_native_exec(), s.escapes, s.escapes_native);
  // Records are numbered without gaps and none is skipped, so the index alone decides the comma.
  for (int i = 0; i < overlay_shadow_divergence_count() && o.remaining() > kShadowReserve; ++i) {
    const ShadowDivergence& r = *overlay_shadow_divergence(i);
    o.put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
          "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
          "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,"
          "\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\","
          "\"trace_actual\":\"0x%08X\"}",
          i ? "," : "", (unsigned long long)r.call, r.entry, r.kind, r.index, r.reg, r.reg_native, r.reg_interp, r.hi,
          r.lo, (long long)r.ram_offset, r.ram_native, r.ram_interp, (unsigned long long)r.cycle_native,
          (unsigned long long)r.cycle_interp, r.trace_ops, r.replay_ops, int(r.trace_kind), r.trace_pc,
          r.trace_address, r.trace_expected, r.trace_actual);
  }
  o.put("]}");
  return o.length;
}

int overlay_loader_dump_shadow_detail(char* buffer, int size) {
  DyncodeJsonOut o = out_for(buffer, size);
  const ShadowCapture& c = *overlay_shadow_capture();
  o.put("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", c.captured, c.entry);
  bool first = true;
  for (int r = 0; r < 32; ++r) {
    // Only registers that differ are listed, so the comma follows a flag and not the register
    // number. If just r4 and r9 differ, r4 is written without a comma and r9 with one.
    if (c.native[r] == c.interp[r]) continue;
    o.put("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r,
          kPsxGprNames[r], c.native[r], c.interp[r]);
    first = false;
  }
  // Slots 32 and 33 are hi and lo, the order overlay_regs_snap uses. They are written even when
  // both sides agree.
  o.put("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
        c.native[32], c.interp[32], c.native[33], c.interp[33]);
  return o.length;
}

int overlay_loader_dump_native_ring(char* buffer, int size) {
  DyncodeJsonOut o = out_for(buffer, size);
  const u64 calls = overlay_native_call_count();
  o.put("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
        overlay_loader_get_native_exec(), (unsigned long long)calls, (unsigned long long)overlay_loader_would_run(),
        overlay_loader_native_inprogress());
  // Walks back from the newest call: with 3 calls made it reads records 2, 1 and 0. The bound
  // stops one short of the ring's size, at 16,383 records.
  for (u64 k = 0; k < calls && k < u64(OVERLAY_NRING_SLOTS - 1) && o.remaining() > kRingReserve; ++k) {
    const NativeCallRecord* r = overlay_native_call_record(calls - 1 - k);
    // Sequences start at 1, so 0 marks a slot no call has filled, and nothing older can follow it.
    if (!r || r->sequence == 0) break;
    o.put("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}", k ? "," : "",
          r->address, r->crc, r->frame, (unsigned long long)r->sequence, r->returned);
  }
  o.put("]}");
  return o.length;
}

int overlay_loader_dump_candidates(char* buffer, int size) {
  DyncodeJsonOut o = out_for(buffer, size);
  o.put("[");
  // Lists candidates in whatever state they are, and hashes the ranges of each one shown, so the
  // cost grows with the list.
  for (int i = 0; i < overlay_candidate_count() && o.remaining() > kCandidateReserve; ++i) {
    const OverlayCandidate& c = *overlay_candidate(i);
    const LiveState s = live_state(c);
    o.put("%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
          "\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
          i ? "," : "", c.entry, c.state, c.range_count, c.crc, s.live, s.match, c.validated_sum, s.gen,
          c.library_slot, c.diff_passes);
  }
  o.put("]");
  return o.length;
}

int overlay_loader_dump_candidates_at(u32 address, char* buffer, int size) {
  DyncodeJsonOut o = out_for(buffer, size);
  const u32 physical = address & 0x1FFFFFFFu;
  o.put("[");
  bool first = true;
  for (int i = overlay_candidate_head(physical); i >= 0 && o.remaining() > kCandidateAtReserve;
       i = overlay_candidate(i)->next) {
    const OverlayCandidate& c = *overlay_candidate(i);
    // The chain can hold other entries. The segment is not compared, so 0x80012340 and 0xA0012340
    // give the same list, and the seg field tells the records apart.
    if (c.entry != physical) continue;
    const LiveState s = live_state(c);
    o.put("%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\","
          "\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u,"
          "\"device_touch\":%d}",
          first ? "" : ",", i, c.entry, c.segment, c.state, c.range_count, c.crc, s.live, s.match, c.validated_sum,
          s.gen, c.library_slot, c.diff_passes, int(c.device_touch));
    first = false;
  }
  o.put("]");
  return o.length;
}

int overlay_loader_dump_lazy_at(u32 address, char* buffer, int size) {
  DyncodeJsonOut o = out_for(buffer, size);
  const u32 physical = address & 0x1FFFFFFFu;
  o.put("{\"recovered_region\":\"0x%08X\",\"entries\":[", overlay_region_base(physical));
  bool first = true;
  // The chain is looked up with the full address, while the filter below compares physical
  // addresses, so a manifest's segment bits do not keep it out.
  for (int m = overlay_lazy_bucket_head(address); m >= 0 && o.remaining() > kLazyReserve;
       m = overlay_lazy_manifest(m)->next_in_bucket) {
    const LazyManifest& lm = *overlay_lazy_manifest(m);
    if ((lm.fn.entry & 0x1FFFFFFFu) != physical) continue;
    const CacheIndexEntry& e = *overlay_cache_entry(lm.owner);
    int ok = 0;
    const u32 crc = overlay_ranges_crc(lm.fn.range_start, lm.fn.range_len, lm.fn.range_count, &ok);
    // A record is written in three parts because the file name has to be escaped on its own; the
    // string opened here is closed by the third part.
    o.put("%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"", first ? "" : ",", m,
          lm.owner, e.region, lm.fn.entry);
    put_name(o, file_name(e.path));
    o.put("\",\"funcs\":%d,\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
          "\"contains\":%d}",
          e.function_count, e.indexed_manifests, overlay_loaded_path_present(e.path), lm.fn.crc, ok ? crc : 0,
          ok && crc == lm.fn.crc, 1);  // listed by entry: the address is its entry
    first = false;
  }
  o.put("]}");
  return o.length;
}
