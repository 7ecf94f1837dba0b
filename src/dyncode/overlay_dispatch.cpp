// Native overlay dispatch: the exact-entry look-up with its validation
// against live RAM (page-generation fast path, CRC-32 revalidation), the
// lazy-miss cache, the native stack and the native call itself, and the
// self-modification blacklist the bus drives while native code runs.
#include <cstdlib>
#include <cstring>

#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/cpu_state.h"
#include "core/generated_code.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interpreter.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_registry.h"
#include "dyncode/xprobe.h"
#include "host/overlay_region_bounds.h"

constexpr int OVERLAY_LAZY_MISS_SLOTS = 16384;
constexpr int OVERLAY_NATIVE_STACK_CAP = 64;
constexpr u32 OVERLAY_LOW_FLOOR = 0x10000;

namespace {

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

s32 s_native_stack[OVERLAY_NATIVE_STACK_CAP];
int s_native_depth = 0;
u32 s_inprogress = 0;

u32 s_bad_entry_flag = 0;
u32 s_bad_entry_address = 0;
u32 s_bad_entry_value = 0;
u64 s_bad_entry_count = 0;
u64 s_native_calls = 0;
u64 s_would_run = 0;

int s_unit_defer = -1;  // unread

// A generation that wrapped to 0 would make zeroed entries look current.
void advance_generation(u32& gen) {
  if (++gen != 0) return;
  std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
  s_write_gen = 1;
  s_clear_gen = 1;
}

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
bool candidate_valid(OverlayCandidate& c) {
  OverlayLoaderStats& st = g_overlay_stats;
  const u32 sum = pagegen_sum(c);
  if (sum == c.validated_sum) {
    if (c.state == OVERLAY_CAND_STALE) return false;
    if (c.state == OVERLAY_CAND_VALID) {
      ++st.gen_fastpath;
      return true;
    }
  }
  ++st.reval_attempts;
  const int count = c.range_count < 0 ? 0 : (c.range_count > OVERLAY_MAX_RANGES ? OVERLAY_MAX_RANGES : c.range_count);
  int in_ram = 0;
  const u32 live = overlay_ranges_crc(c.range_start, c.range_len, count, &in_ram);
  st.resident_crc = in_ram ? live : 0;
  c.validated_sum = sum;
  const bool ok = in_ram && live == c.crc && ranges_delay_slots_hashed(c.range_start, c.range_len, count);
  if (ok) {
    if (c.state == OVERLAY_CAND_STALE) {
      c.state = OVERLAY_CAND_VALID;
      ++st.registered;
      ++st.revalidations;
    }
    return true;
  }
  ++st.reval_crc_misses;
  if (c.state == OVERLAY_CAND_VALID) {
    ++st.invalidations;
    --st.registered;
  }
  c.state = OVERLAY_CAND_STALE;
  ++st.stale_blocked;
  return false;
}

bool native_exec_on() { return g_overlay_switches.native_off == 0; }

u32 call_candidate(CPUState* ctx, int index) {
  OverlayCandidate& c = *overlay_candidate(index);
  const u32 saved_inprogress = s_inprogress;
  s_inprogress = c.entry;
  ++s_native_calls;
  overlay_hot_native_note(c.entry);
  // A call at full depth runs unpushed; it must then pop nothing either, or
  // it would drop the entry of a function that is still running.
  const bool pushed = s_native_depth < OVERLAY_NATIVE_STACK_CAP;
  if (pushed) s_native_stack[s_native_depth++] = index;
  ++g_overlay_stats.native_dispatches;

  const s32 saved_phase = g_exec_phase;
  const PsxOverlayFlushFn saved_flush = g_overlay_flush_pending_cycles;
  if (saved_flush) saved_flush();
  g_overlay_flush_pending_cycles = overlay_library_flush(c.library_slot);
  g_exec_phase = PSX_EXEC_PHASE_NATIVE_OVERLAY;
  const u32 bad_before = s_bad_entry_flag;
  s_bad_entry_flag = 0;

  c.fn(ctx);

  if (PsxOverlayFlushFn flush = g_overlay_flush_pending_cycles) flush();
  g_overlay_flush_pending_cycles = saved_flush;
  g_exec_phase = saved_phase;
  if (pushed) --s_native_depth;
  s_inprogress = saved_inprogress;
  const u32 bad = s_bad_entry_flag;
  s_bad_entry_flag = bad_before;
  if (bad) {
    --g_overlay_stats.native_dispatches;
    ++g_overlay_stats.fallbacks;
    return 0;
  }
  return 1;
}

bool segment_supported(u32 segment) { return segment == 0 || segment == 0x80000000u || segment == 0xA0000000u; }

// Clean code between the low floor and the overlay floor is the game's own
// text: never cached, never lazily loaded.
bool clean_text(u32 physical) {
  return physical >= OVERLAY_LOW_FLOOR && physical < g_overlay_region_floor && !dirty_ram_is_dirty(physical);
}

u32 dispatch_exact(CPUState* ctx, u32 target) {
  const u32 physical = target & 0x1FFFFFFFu;
  const u32 segment = target & 0xE0000000u;
  if (!segment_supported(segment)) {
    ++g_overlay_stats.fallbacks;
    return 0;
  }
  const bool text = clean_text(physical);
  if (!text && lazy_miss_hit(target)) {
    ++g_overlay_stats.fallbacks;
    return 0;
  }
  int chosen = -1;
  for (int i = overlay_candidate_head(physical); i >= 0; i = overlay_candidate(i)->next) {
    OverlayCandidate& c = *overlay_candidate(i);
    if (c.segment != segment || c.entry != physical || c.state == OVERLAY_CAND_BLACKLISTED) continue;
    if (candidate_valid(c)) {
      chosen = i;
      break;
    }
  }
  if (chosen < 0) {
    if (!text) {
      lazy_miss_store(target);
      ++g_overlay_stats.fallbacks;
    }
    return 0;
  }
  const OverlayCandidate& c = *overlay_candidate(chosen);
  if (c.device_touch) {
    ++g_overlay_stats.fallbacks;
    return 0;
  }
  if (!native_exec_on() || overlay_native_blocked(c.entry)) {
    ++s_would_run;
    ++g_overlay_stats.fallbacks;
    return 0;
  }
  return call_candidate(ctx, chosen);
}

// Interrupt check points of native code: the six outcomes, in report order.
enum CheckOutcome { kSkipUnit, kSkipSuppressed, kSkipNothingPending, kSkipSrDisabled, kSkipNoDelivery, kChecked };
u64 s_ci_outcomes[6] = {};
u64 s_ci_suppressed = 0;
u64 s_ci_rate_counter = 0;
u64 s_ci_last_cycle = ~0ull;
constexpr u32 kCdromBit = 4;

// Steps shared by both check points; true when the check is to run.
bool check_point_passes(CPUState* ctx) {
  const OverlayLoaderSwitches& sw = g_overlay_switches;
  if (g_call_unit_depth >= 1) {
    ++s_ci_outcomes[kSkipUnit];
    return false;
  }
  const bool rate_skip = sw.irq_suppress && (sw.irq_ratelimit == 0 || ++s_ci_rate_counter % sw.irq_ratelimit != 0);
  const bool cdrom_only = sw.irq_no_cdrom && (i_stat & i_mask) == kCdromBit;
  bool skip = rate_skip || cdrom_only;
  if (!skip && sw.irq_budget) {
    const u64 now = psx_get_cycle_count();
    if (s_ci_last_cycle != ~0ull && now - s_ci_last_cycle < sw.irq_budget) skip = true;
    else s_ci_last_cycle = now;
  }
  if (skip) {
    ++s_ci_suppressed;
    ++s_ci_outcomes[kSkipSuppressed];
    return false;
  }
  if ((i_stat & i_mask) == 0) {
    ++s_ci_outcomes[kSkipNothingPending];
    return false;
  }
  const u32 sr = ctx->cop0[12];
  if (!(sr & 1u) || !(sr & 0x400u)) {
    ++s_ci_outcomes[kSkipSrDisabled];
    return false;
  }
  if (!psx_interrupt_delivery_needed(ctx)) {
    ++s_ci_outcomes[kSkipNoDelivery];
    return false;
  }
  ++s_ci_outcomes[kChecked];
  return true;
}

// With CD-ROM deferral the CD-ROM bit is hidden for the check's duration.
template <typename Check>
void run_check(Check check) {
  const bool hide = g_overlay_switches.irq_defer_cdrom && (i_stat & kCdromBit);
  if (hide) i_stat &= ~kCdromBit;
  check();
  if (hide) i_stat |= kCdromBit;
}

// Whether a resume address is inside the innermost native function running.
bool resume_in_innermost(u32 resume) {
  if (s_native_depth <= 0) return false;
  const OverlayCandidate& c = *overlay_candidate(s_native_stack[s_native_depth - 1]);
  if ((resume & 0xE0000000u) != c.segment) return false;
  const u32 p = resume & 0x1FFFFFFFu;
  for (int r = 0; r < c.range_count && r < OVERLAY_MAX_RANGES; ++r)
    if (p >= c.range_start[r] && u64(p) < u64(c.range_start[r]) + c.range_len[r]) return true;
  return false;
}

}  // namespace

void overlay_dispatch_call_probed(CPUState* ctx, u32 address, u32 return_address) {
  dirty_ram_xprobe_call_note(ctx, address, return_address, 0);
  const s32 saved = g_exec_phase;
  g_exec_phase = PSX_EXEC_PHASE_COMPILED;
  psx_dispatch_call(ctx, address, return_address);
  g_exec_phase = saved;
  dirty_ram_xprobe_call_note(ctx, address, return_address, 1);
}

void overlay_ci_wrapper(CPUState* ctx, u32) {
  if (!check_point_passes(ctx)) return;
  run_check([ctx] { psx_check_interrupts(ctx); });
}

void overlay_ci_at_wrapper(CPUState* ctx, u32 resume) {
  if (!check_point_passes(ctx)) return;
  // Resuming at the caller or inside the running function is no idle loop.
  const bool quiet = resume == ctx->r[31] || resume_in_innermost(resume);
  if (quiet) ++g_idle_note_suppress;
  run_check([ctx, resume] { psx_check_interrupts_at(ctx, resume); });
  if (quiet) --g_idle_note_suppress;
}

void overlay_loader_set_irq_suppress(int on, u32 rate_limit) {
  g_overlay_switches.irq_suppress = on ? 1 : 0;
  g_overlay_switches.irq_ratelimit = rate_limit;
  s_ci_rate_counter = 0;
  s_ci_suppressed = 0;
}

void overlay_loader_get_irq_suppress(int* on, u32* rate_limit, u64* suppressed) {
  if (on) *on = int(g_overlay_switches.irq_suppress);
  if (rate_limit) *rate_limit = g_overlay_switches.irq_ratelimit;
  if (suppressed) *suppressed = s_ci_suppressed;
}

void overlay_loader_get_ci_skip_diag(u64* unit, u64* suppressed, u64* nothing_pending, u64* sr_disabled,
                                     u64* no_delivery, u64* checked) {
  u64* out[6] = {unit, suppressed, nothing_pending, sr_disabled, no_delivery, checked};
  for (int i = 0; i < 6; ++i)
    if (out[i]) *out[i] = s_ci_outcomes[i];
}

PsxOverlayFlushFn g_overlay_flush_pending_cycles = nullptr;
s32 g_call_unit_depth = 0;

u32 overlay_loader_is_candidate(u32 address) {
  const u32 p = address & 0x1FFFFFFFu;
  return overlay_loader_is_active() && (address & 3u) == 0 && p < OVERLAY_PHYS_LIMIT && overlay_exact_entry_test(p) ? 1 : 0;
}

u32 overlay_loader_dispatch(CPUState* ctx, u32 address) {
  if (!overlay_loader_is_active() || !ctx) return 0;
  const u32 ran = dispatch_exact(ctx, address);
  if ((address & 0xE0000000u) != 0x80000000u) {
    if (ran) ++g_overlay_stats.segment_native;
    else ++g_overlay_stats.segment_interp;
  }
  return ran;
}

u32 overlay_loader_call_native(CPUState* ctx, u32 address) {
  if (!overlay_loader_is_active() || !native_exec_on() || !segment_supported(address & 0xE0000000u)) return 0;
  const u32 physical = address & 0x1FFFFFFFu;
  bool known = false;
  for (int i = overlay_candidate_head(physical); i >= 0 && !known; i = overlay_candidate(i)->next)
    known = overlay_candidate(i)->segment == (address & 0xE0000000u) && overlay_candidate(i)->entry == physical;
  if (!known) return 0;
  const s32 saved = g_call_unit_depth;
  if (overlay_unit_defer_enabled()) ++g_call_unit_depth;
  const u32 ran = overlay_loader_dispatch(ctx, address);
  g_call_unit_depth = saved;
  return ran;
}

int overlay_unit_defer_enabled(void) {
  if (s_unit_defer < 0) {
    const char* v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
    s_unit_defer = !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
  }
  return s_unit_defer;
}

void overlay_loader_note_code_write(void) { advance_generation(s_write_gen); }

void overlay_loader_clear_lazy_miss(void) {
  advance_generation(s_clear_gen);
  g_overlay_stats.region_count = 0;
}

void overlay_loader_resync_validation_after_restore(void) {
  for (int i = 0; i < overlay_candidate_count(); ++i) overlay_candidate(i)->validated_sum -= 0x80000000u;
}

void overlay_loader_active_write_check(u32 address, u32 size) {
  const u32 w = address & 0x1FFFFFFFu;
  const u64 w_end = u64(w) + size;
  for (int d = 0; d < s_native_depth; ++d) {
    OverlayCandidate& c = *overlay_candidate(s_native_stack[d]);
    for (int r = 0; r < c.range_count && r < OVERLAY_MAX_RANGES; ++r) {
      const u64 start = c.range_start[r];
      if (w_end <= start || w >= start + c.range_len[r]) continue;
      if (c.state != OVERLAY_CAND_BLACKLISTED) {
        if (c.state == OVERLAY_CAND_VALID) --g_overlay_stats.registered;
        c.state = OVERLAY_CAND_BLACKLISTED;
        ++g_overlay_stats.blacklisted;
        g_overlay_stats.smc_pc = g_debug_last_store_pc;
        g_overlay_stats.smc_address = address;
        g_overlay_stats.smc_size = size;
        loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry, address);
      }
      break;
    }
  }
}

void psx_native_bad_entry(CPUState*, u32 address, u32 value) {
  s_bad_entry_flag = 1;
  s_bad_entry_address = address;
  s_bad_entry_value = value;
  ++s_bad_entry_count;
}

void overlay_loader_bad_entry_stats(u32* address, u32* value, u64* count) {
  if (address) *address = s_bad_entry_address;
  if (value) *value = s_bad_entry_value;
  if (count) *count = s_bad_entry_count;
}

u32 overlay_loader_get_inprogress(void) { return s_inprogress; }
u32 overlay_loader_native_inprogress(void) { return s_inprogress; }

void overlay_loader_native_nesting(int* depth, u32* inprogress) {
  if (depth) *depth = s_native_depth;
  if (inprogress) *inprogress = s_inprogress;
}

void overlay_loader_set_native_nesting(int depth, u32 inprogress) {
  if (depth >= 0 && depth <= OVERLAY_NATIVE_STACK_CAP) s_native_depth = depth;
  s_inprogress = inprogress;
}

void overlay_loader_set_native_exec(int on) { g_overlay_switches.native_off = on ? 0 : 1; }
int overlay_loader_get_native_exec(void) { return native_exec_on() ? 1 : 0; }
u64 overlay_loader_would_run(void) { return s_would_run; }
s32 overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }

u32 psx_overlay_resident_crc_at(u32, u8* flag) {
  if (flag) *flag = 0;
  return g_overlay_stats.resident_crc;
}
