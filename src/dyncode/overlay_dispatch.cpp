// Native overlay dispatch: the exact-entry look-up with its validation
// against live RAM (page-generation fast path, CRC-32 revalidation), the
// lazy-miss cache, lazy loading of the library holding the code, CPS mode's
// range look-up for entries in the middle of a function, and the CPS probe
// the debug server arms.
#include <cstring>

#include "core/code_tracking.h"
#include "core/cpu_state.h"
#include "core/generated_code.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_dispatch.h"
#include "dyncode/overlay_shadow.h"
#include "host/overlay_region_bounds.h"

// Runs guest code natively when a registered candidate still matches live RAM, and returns 0 when
// the caller has to interpret. overlay_loader_dispatch hands the address to dispatch_target, which
// tries the candidates entered exactly there, then in CPS mode those whose ranges cover it, and
// may load a library and look a second time. Both look-ups go through overlay_candidate_validate,
// so a candidate is checked before it is chosen. Failed dispatches are remembered in a table whose
// entries expire when a generation changes. The probe and the counters only record what happened.
constexpr int OVERLAY_LAZY_MISS_SLOTS = 16384;
constexpr int OVERLAY_RANGE_CACHE_SLOTS = 16384;
constexpr u32 OVERLAY_RANGE_CACHE_MUL = 14769;
constexpr u32 OVERLAY_LOW_FLOOR = 0x10000;

namespace {

// A remembered miss counts only while all three generations are still current, so the whole table
// expires by bumping one number instead of being cleared.
struct LazyMissEntry {
  u32 address;
  u32 code_gen;
  u32 write_gen;
  u32 clear_gen;
};
static_assert(sizeof(LazyMissEntry) == 16);

LazyMissEntry s_lazy_miss_cache[OVERLAY_LAZY_MISS_SLOTS];
u32 s_write_gen = 1;
u32 s_clear_gen = 1;

struct RangePcEntry {
  u32 key;  // segment | physical
  u32 generation;  // registration generation; 0 never current
  s32 index;
};
static_assert(sizeof(RangePcEntry) == 12);
RangePcEntry s_range_pc_cache[OVERLAY_RANGE_CACHE_SLOTS];

u64 s_would_run = 0;

struct CpsProbe {
  u32 address;  // low 29 bits; 0 unarmed
  u64 hits;
  u32 entry;
  s32 index;
  s32 range_count;
  s32 crc_match;
  s32 outcome;
  s32 in_range;
};
// Index -2 means the range step has not been reached since the probe was set; -1 means it was
// reached and found nothing.
CpsProbe s_probe = {0, 0, 0, -2, -1, -1, 0, 0};

// Stored in s_probe.outcome and handed out as plain numbers 0 to 5, so reordering the names
// changes what a reader of the probe sees.
enum ProbeOutcome { kProbeNone, kProbeStale, kProbeNative, kProbeDeviceTouch, kProbeBlocked, kProbeShadowGated };

// A generation that wrapped to 0 would make zeroed entries look current.
void advance_generation(u32& gen) {
  // From 0xFFFFFFFF the increment gives 0. The table is then zeroed, so both counters can restart
  // at 1 without an old entry matching by chance.
  if (++gen != 0) return;
  std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
  s_write_gen = 1;
  s_clear_gen = 1;
}

// Direct-mapped by word address: targets 64 KiB apart, such as 0x80010000 and 0x80020000, share
// slot 0 and replace each other. The full address in the entry tells them apart.
LazyMissEntry& lazy_miss_slot(u32 target) { return s_lazy_miss_cache[(target >> 2) & (OVERLAY_LAZY_MISS_SLOTS - 1)]; }

bool lazy_miss_hit(u32 target) {
  const LazyMissEntry& e = lazy_miss_slot(target);
  return e.address == target && e.code_gen == g_dirty_ram_code_gen && e.write_gen == s_write_gen &&
         e.clear_gen == s_clear_gen;
}

void lazy_miss_store(u32 target) {
  lazy_miss_slot(target) = {target, g_dirty_ram_code_gen, s_write_gen, s_clear_gen};
}

// Pages outside RAM add nothing (the watch clips them), as at registration.
u32 pagegen_sum(const OverlayCandidate& c) {
  u32 sum = 0;
  for (int r = 0; r < c.range_count && r < OVERLAY_MAX_RANGES; ++r)
    sum += overlay_watch_pagegen_sum(c.range_start[r], c.range_len[r]);
  return sum;
}

// The one validation rule: the fast path when no watched page changed, else
// the CRC of live RAM and the delay-slot check decide.
int overlay_candidate_validate(OverlayCandidate& c) {
  OverlayLoaderStats& st = g_overlay_stats;
  const u32 sum = pagegen_sum(c);
  // An equal sum means no watched page changed since the last check, so the last verdict stands,
  // whether valid or stale, and no RAM is hashed.
  if (sum == c.validated_sum) {
    if (c.state == OVERLAY_CAND_STALE) return 0;
    if (c.state == OVERLAY_CAND_VALID) {
      ++st.gen_fastpath;
      return 1;
    }
  }
  ++st.reval_attempts;
  const int count = c.range_count < 0 ? 0 : (c.range_count > OVERLAY_MAX_RANGES ? OVERLAY_MAX_RANGES : c.range_count);
  int in_ram = 0;
  const u32 live = overlay_ranges_crc(c.range_start, c.range_len, count, &in_ram);
  st.resident_crc = in_ram ? live : 0;
  // Stored before the verdict is known, so a failure is remembered too: a stale candidate is then
  // refused by the sum alone until a page generation moves.
  c.validated_sum = sum;
  const bool ok = in_ram && live == c.crc && ranges_delay_slots_hashed(c.range_start, c.range_len, count);
  if (ok) {
    if (c.state == OVERLAY_CAND_STALE) {
      c.state = OVERLAY_CAND_VALID;
      ++st.registered;
      ++st.revalidations;
    }
    return 1;
  }
  ++st.reval_crc_misses;
  // The registered count drops only on the step from valid to stale and rises only on the way
  // back, so repeated failures of a stale candidate do not lower it again.
  if (c.state == OVERLAY_CAND_VALID) {
    ++st.invalidations;
    --st.registered;
  }
  c.state = OVERLAY_CAND_STALE;
  ++st.stale_blocked;
  return 0;
}

// A candidate answers an interior address when its ranges hold it, its lowest
// range starts at its entry and it validates against live RAM.
int range_candidate_matches(OverlayCandidate& c, u32 segment, u32 physical) {
  if (c.state == OVERLAY_CAND_BLACKLISTED || c.segment != segment || c.range_count <= 0 ||
      !overlay_candidate_holds(c, physical))
    return 0;
  // The ranges are not assumed to be sorted. With starts 0x12000 and 0x11000 the lowest is
  // 0x11000, so a candidate entered at 0x12000 is refused here.
  u32 lowest = c.range_start[0];
  for (int r = 1; r < c.range_count && r < OVERLAY_MAX_RANGES; ++r)
    if (c.range_start[r] < lowest) lowest = c.range_start[r];
  if (lowest != c.entry) return 0;
  return overlay_candidate_validate(c);
}

// The candidate whose ranges hold a physical address of a segment (CPS mode's
// interior entries), -1 none. Its validation is part of the look-up.
int overlay_find_by_range(u32 segment, u32 physical) {
  if (!overlay_loader_is_active() || physical >= OVERLAY_PHYS_LIMIT) return -1;
  const u32 key = segment | physical;
  const u32 gen = overlay_registration_generation();
  // The multiplier is odd, so the slot depends only on the low 14 bits of the key and differs for
  // each value of them. Addresses 16 KiB apart collide, which is why the full key is compared.
  RangePcEntry& slot = s_range_pc_cache[(key * OVERLAY_RANGE_CACHE_MUL) & (OVERLAY_RANGE_CACHE_SLOTS - 1)];
  if (slot.generation == gen && slot.key == key) {
    OverlayCandidate* c = overlay_candidate(slot.index);
    if (slot.index < 0) return -1;
    // A cached index is still validated, because RAM can change without a new registration. If it
    // fails, the full search below runs, since another candidate may cover the address.
    if (c && range_candidate_matches(*c, segment, physical)) return slot.index;
  }
  int best = -1;
  auto test = [&](int i) {
    OverlayCandidate& c = *overlay_candidate(i);
    // Rank is tested before validation, so no CRC is spent on a candidate that could not win. The
    // higher tier wins, and on a tie the higher index: of 3 and 7 in one tier, 7 is kept.
    if (best >= 0 && (c.tier < overlay_candidate(best)->tier || (c.tier == overlay_candidate(best)->tier && i < best)))
      return;
    if (range_candidate_matches(c, segment, physical)) best = i;
  };
  // Once the range index has overflowed, the page chains are not relied on and each candidate is
  // tested instead.
  if (g_overlay_stats.range_index_overflow) {
    for (int i = 0; i < overlay_candidate_count(); ++i) test(i);
  } else {
    for (int l = overlay_range_page_head(physical >> 12); l >= 0; l = overlay_range_link(l)->next)
      test(overlay_range_link(l)->candidate);
  }
  slot = {key, gen, best};
  return best;
}

bool native_exec_on() { return g_overlay_switches.native_off == 0; }

bool segment_supported(u32 segment) { return segment == 0 || segment == 0x80000000u || segment == 0xA0000000u; }

// Clean code between the low floor and the overlay floor is the game's own
// text: never cached, never lazily loaded.
bool clean_text(u32 physical) {
  return physical >= OVERLAY_LOW_FLOOR && physical < g_overlay_region_floor && !dirty_ram_is_dirty(physical);
}

bool lazy_exact_entry(u32 target) {
  for (int m = overlay_lazy_bucket_head(target); m >= 0; m = overlay_lazy_manifest(m)->next_in_bucket)
    if (overlay_lazy_manifest(m)->fn.entry == target) return true;
  return false;
}

u32 fallback() {
  ++g_overlay_stats.fallbacks;
  return 0;
}

// Counts a run that only the switch or a block held back. It goes through fallback, so the same
// event is in both counters.
u32 would_run() {
  ++s_would_run;
  return fallback();
}

// The exact entry of a segment chosen: device-touched code interprets, a
// shadowed one is compared, otherwise it runs unless switched off or blocked.
u32 run_exact(CPUState* ctx, int index, u32 target) {
  const OverlayCandidate& c = *overlay_candidate(index);
  if (c.device_touch) return fallback();
  // The comparison comes before the native switch, so a selected function is compared even with
  // native execution off. The running test keeps a comparison from starting another inside itself.
  if ((target & 0x1FFFFFFFu) >= OVERLAY_LOW_FLOOR && !overlay_shadow_running() && overlay_shadow_selects(index, target))
    return overlay_shadow_compare(ctx, index, target);
  if (!native_exec_on()) return would_run();
  if (overlay_native_blocked(c.entry)) return would_run();
  return overlay_call_candidate(ctx, index, target, 0);
}

// The probed address reached the range step: what the look-up found. A
// miss with candidates over the address means they were stale.
void probe_note(u32 physical, int index) {
  ++s_probe.hits;
  s_probe.in_range = 0;
  for (int l = overlay_range_page_head(physical >> 12); l >= 0; l = overlay_range_link(l)->next) {
    const OverlayCandidate& c = *overlay_candidate(overlay_range_link(l)->candidate);
    if (c.state != OVERLAY_CAND_BLACKLISTED && overlay_candidate_holds(c, physical)) ++s_probe.in_range;
  }
  const bool found = index >= 0;
  s_probe.index = index;
  s_probe.entry = found ? overlay_candidate(index)->entry : 0;
  s_probe.range_count = found ? overlay_candidate(index)->range_count : -1;
  // 1 when a candidate validated, 0 when candidates cover the address but none did, -1 when none
  // covers it.
  s_probe.crc_match = found ? 1 : (s_probe.in_range ? 0 : -1);
  s_probe.outcome = found ? kProbeNative : (s_probe.in_range ? kProbeStale : kProbeNone);
}

// Entry in the middle of a function found by range (CPS mode).
u32 run_interior(CPUState* ctx, int index, u32 target, bool probed) {
  const OverlayCandidate& c = *overlay_candidate(index);
  // During a comparison's native replay this candidate has to keep running natively, so it passes
  // by the shadow gate, the switch and the blocks below.
  if (index == overlay_shadow_replay_index()) return overlay_call_candidate(ctx, index, target, 1);
  if ((target & 0x1FFFFFFFu) >= OVERLAY_LOW_FLOOR && g_overlay_switches.diff_on &&
      overlay_shadow_selects(index, target)) {
    overlay_shadow_count_interior_gated();
    if (probed) s_probe.outcome = kProbeShadowGated;
    return fallback();
  }
  // A block on either the function's entry or the interior address itself is enough to stop the
  // native run.
  if (!native_exec_on() || overlay_native_blocked(c.entry) || overlay_native_blocked(target)) {
    if (probed) s_probe.outcome = kProbeBlocked;
    return would_run();
  }
  return overlay_call_candidate(ctx, index, target, 1);
}

// kMiss: a candidate is entered here but none validated, so the range search is skipped. kRange:
// no candidate is entered here. kAgain: a library was loaded and the look-up has to be repeated.
enum class Step { kFound, kMiss, kRange, kAgain };

u32 dispatch_target(CPUState* ctx, u32 target) {
  const u32 physical = target & 0x1FFFFFFFu;
  const u32 segment = target & 0xE0000000u;
  if (!segment_supported(segment)) return fallback();
  const bool text = clean_text(physical);
  if (!text && lazy_miss_hit(target)) return fallback();
  const bool cps = g_psx_cps_mode != 0;
  // Only the first pass may load a library; the second looks again at what that load registered.
  // This bounds the work at one load attempt per dispatch.
  for (int pass = 0; pass < 2; ++pass) {
    const bool first = pass == 0;
    bool loaded_tried = false;
    int chosen = -1;
    bool member = false;
    for (int i = overlay_candidate_head(physical); i >= 0; i = overlay_candidate(i)->next) {
      OverlayCandidate& c = *overlay_candidate(i);
      // The chain can also hold other entries, and the same physical address under another
      // segment, so both fields are compared.
      if (c.segment != segment || c.entry != physical) continue;
      member = true;
      if (c.state != OVERLAY_CAND_BLACKLISTED && overlay_candidate_validate(c)) {
        chosen = i;
        break;
      }
    }
    if (chosen >= 0) return run_exact(ctx, chosen, target);

    Step step = member ? Step::kMiss : Step::kRange;
    int by_range = -1;
    bool range_looked = false;
    if (!member && !text) {
      if (cps) {
        by_range = overlay_find_by_range(segment, physical);
        range_looked = true;
      }
      const bool range_usable = by_range >= 0 && !overlay_candidate(by_range)->device_touch;
      // With a manifest for exactly this address, a load is tried unless a range candidate can
      // already run. Without one, a range hit of either kind prevents the load, even a
      // device-touching one that will be interpreted.
      const bool want_load = lazy_exact_entry(target) ? !range_usable : (!cps || by_range < 0);
      if (first && want_load) {
        loaded_tried = true;
        if (try_load_region(segment, physical)) step = Step::kAgain;
      }
    }
    if (step == Step::kAgain) continue;
    if (step == Step::kRange && cps) {
      if (!range_looked) by_range = overlay_find_by_range(segment, physical);
      const bool probed = s_probe.address != 0 && s_probe.address == physical;
      if (probed) probe_note(physical, by_range);
      if (by_range >= 0) {
        if (overlay_candidate(by_range)->device_touch) {
          if (probed) s_probe.outcome = kProbeDeviceTouch;
          return fallback();
        }
        return run_interior(ctx, by_range, target, probed);
      }
    }
    // Miss.
    if (first && !text && !loaded_tried && try_load_region(segment, physical)) continue;
    break;
  }
  // Clean text returns before the miss is stored or counted as a fallback.
  if (text) return 0;
  lazy_miss_store(target);
  return fallback();
}

}  // namespace

int overlay_candidate_holds(const OverlayCandidate& c, u32 physical) {
  // Ranges are half-open: start 0x10000 with length 0x100 holds 0x100FF but not 0x10100. The sum
  // is 64-bit so that a range ending at the top of the address space does not wrap.
  for (int r = 0; r < c.range_count && r < OVERLAY_MAX_RANGES; ++r)
    if (physical >= c.range_start[r] && u64(physical) < u64(c.range_start[r]) + c.range_len[r]) return 1;
  return 0;
}

void overlay_range_cache_reset(void) { std::memset(s_range_pc_cache, 0, sizeof s_range_pc_cache); }

// A cheap test by physical address: it ignores the segment and does not validate, so 1 does not
// promise that a dispatch will run natively.
u32 overlay_loader_is_candidate(u32 address) {
  const u32 p = address & 0x1FFFFFFFu;
  const bool exact = (address & 3u) == 0 && p < OVERLAY_PHYS_LIMIT && overlay_exact_entry_test(p);
  return overlay_loader_is_active() && exact ? 1 : 0;
}

u32 overlay_loader_dispatch(CPUState* ctx, u32 address) {
  if (!overlay_loader_is_active() || !ctx) return 0;
  const u32 ran = dispatch_target(ctx, address);
  // Only addresses outside the 0x80000000 segment are counted here, split by whether native code
  // ran.
  if ((address & 0xE0000000u) != 0x80000000u) {
    if (ran)
      ++g_overlay_stats.segment_native;
    else
      ++g_overlay_stats.segment_interp;
  }
  return ran;
}

u32 overlay_loader_call_native(CPUState* ctx, u32 address) {
  const u32 segment = address & 0xE0000000u;
  if (!overlay_loader_is_active() || !native_exec_on() || !segment_supported(segment)) return 0;
  const u32 physical = address & 0x1FFFFFFFu;
  // The address has to be an exact entry of a manifest or a registered candidate; an address
  // merely inside a function is refused before any dispatch counter moves.
  bool known = lazy_exact_entry(address);
  for (int i = overlay_candidate_head(physical); i >= 0 && !known; i = overlay_candidate(i)->next)
    known = overlay_candidate(i)->segment == segment && overlay_candidate(i)->entry == physical;
  if (!known) return 0;
  const bool fp = overlay_fp_enabled() != 0;
  u32 in[OVERLAY_FP_REGS];
  // Taken before the dispatch, which changes the registers in place; the log needs both sides of
  // the run.
  if (fp) overlay_regs_snap(in, ctx);
  const s32 saved = g_call_unit_depth;
  if (overlay_unit_defer_enabled()) ++g_call_unit_depth;
  const u32 ran = overlay_loader_dispatch(ctx, address);
  // The saved value is put back rather than decremented, so the depth is right whatever the
  // dispatched code did to it.
  g_call_unit_depth = saved;
  if (fp && ran) overlay_fp_log(address, in, ctx, 1);
  return ran;
}

void overlay_loader_note_code_write(void) { advance_generation(s_write_gen); }

void overlay_loader_clear_lazy_miss(void) {
  advance_generation(s_clear_gen);
  g_overlay_stats.region_count = 0;
}

void overlay_loader_resync_validation_after_restore(void) {
  // Moves each stored sum half the 32-bit range away, 5 becoming 0x80000005, so that an unchanged
  // page sum no longer matches and the next validation hashes the restored RAM.
  for (int i = 0; i < overlay_candidate_count(); ++i) overlay_candidate(i)->validated_sum -= 0x80000000u;
}

void overlay_loader_set_native_exec(int on) { g_overlay_switches.native_off = on ? 0 : 1; }
int overlay_loader_get_native_exec(void) { return native_exec_on() ? 1 : 0; }
u64 overlay_loader_would_run(void) { return s_would_run; }
u64 overlay_loader_interior_gated(void) { return overlay_shadow_summary()->interior_gated; }

// Setting the probe also clears its hits and last result. Only the low 29 bits are kept, so each
// segment's view of an address triggers it, and address 0 disarms it.
void overlay_loader_cps_probe_set(u32 address) {
  s_probe = {address & 0x1FFFFFFFu, 0, 0, -2, -1, -1, 0, 0};
}

void overlay_loader_cps_probe_get(u32* address, u64* hits, u32* entry, s32* index, s32* range_count, s32* crc_match,
                                  s32* outcome, s32* in_range) {
  if (address) *address = s_probe.address;
  if (hits) *hits = s_probe.hits;
  if (entry) *entry = s_probe.entry;
  if (index) *index = s_probe.index;
  if (range_count) *range_count = s_probe.range_count;
  if (crc_match) *crc_match = s_probe.crc_match;
  if (outcome) *outcome = s_probe.outcome;
  if (in_range) *in_range = s_probe.in_range;
}

u32 psx_overlay_resident_crc_at(u32, u8* flag) {
  if (flag) *flag = 0;
  return g_overlay_stats.resident_crc;
}
