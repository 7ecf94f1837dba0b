// Native code registered by hand for the dispatch tests and benchmarks: a
// function over one range of live RAM, valid as RAM stands now, with no
// library behind it; and the interrupt check points' outcome counters.
#pragma once
#include "core/code_tracking.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_registry.h"

// Registers `fn` over [physical, +length) of a segment; the candidate index.
inline int overlay_hand_candidate(u32 physical, u32 length, OverlayNativeFn fn, u32 segment = 0x80000000u) {
  OverlayCandidate c{};
  c.entry = physical;
  c.segment = segment;
  c.fn = fn;
  c.range_start[0] = physical;
  c.range_len[0] = length;
  c.range_count = 1;
  int in_ram = 0;
  c.crc = overlay_ranges_crc(c.range_start, c.range_len, 1, &in_ram);
  overlay_watch_set_range(physical, length);
  c.validated_sum = overlay_watch_pagegen_sum(physical, length);
  c.state = OVERLAY_CAND_VALID;
  c.library_slot = -1;
  c.next = -1;
  ++g_overlay_stats.registered;
  return overlay_candidate_register(c);
}

// The six outcome counters of the check points, in report order.
struct OverlayCheckCounts {
  u64 v[6];
};
inline OverlayCheckCounts overlay_check_counts() {
  OverlayCheckCounts c{};
  overlay_loader_get_ci_skip_diag(&c.v[0], &c.v[1], &c.v[2], &c.v[3], &c.v[4], &c.v[5]);
  return c;
}
