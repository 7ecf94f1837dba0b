// Native calls: entering a chosen overlay function (the call ring, the native
// stack, the cycle flush handed between libraries, the post-call interrupt
// pump, the bad-entry fallback), the callback slots native code calls back
// through (guest calls, interrupt check points with their suppression
// switches, bad entries) and the self-modification blacklist the bus drives
// while native code runs.
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interpreter.h"
#include "dyncode/overlay_dispatch.h"
#include "dyncode/xprobe.h"
#include "frontend/frontend_hooks.h"

constexpr int OVERLAY_NATIVE_STACK_CAP = 64;

PsxOverlayFlushFn g_overlay_flush_pending_cycles = nullptr;
s32 g_call_unit_depth = 0;

namespace {

s32 s_native_stack[OVERLAY_NATIVE_STACK_CAP];
int s_native_depth = 0;
u32 s_inprogress = 0;

NativeCallRecord s_nring[OVERLAY_NRING_SLOTS];
u64 s_nring_calls = 0;

u32 s_bad_entry_flag = 0;
u32 s_bad_entry_address = 0;
u32 s_bad_entry_value = 0;
u64 s_bad_entry_count = 0;
u64 s_native_calls = 0;

int s_unit_defer = -1;  // unread

// Interrupt check points of native code: the six outcomes, in report order.
enum CheckOutcome { kSkipUnit, kSkipSuppressed, kSkipNothingPending, kSkipSrDisabled, kSkipNoDelivery, kChecked };
u64 s_ci_outcomes[6] = {};
u64 s_ci_suppressed = 0;
u64 s_ci_rate_counter = 0;
u64 s_ci_last_cycle = ~0ull;
constexpr u32 kCdromBit = 4;

// With a cycle budget, a check within the budget of the previous one is
// skipped; true when this one may go on (and is then remembered).
bool budget_allows() {
  const u32 budget = g_overlay_switches.irq_budget;
  if (!budget) return true;
  const u64 now = psx_get_cycle_count();
  if (s_ci_last_cycle != ~0ull && now - s_ci_last_cycle < budget) return false;
  s_ci_last_cycle = now;
  return true;
}

// Steps shared by both check points; true when the check is to run.
bool check_point_passes(CPUState* ctx) {
  const OverlayLoaderSwitches& sw = g_overlay_switches;
  if (g_call_unit_depth >= 1) {
    ++s_ci_outcomes[kSkipUnit];
    return false;
  }
  const bool rate_skip = sw.irq_suppress && (sw.irq_ratelimit == 0 || ++s_ci_rate_counter % sw.irq_ratelimit != 0);
  const bool cdrom_only = sw.irq_no_cdrom && (i_stat & i_mask) == kCdromBit;
  if (overlay_shadow_running() || rate_skip || cdrom_only || !budget_allows()) {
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
  return (resume & 0xE0000000u) == c.segment && overlay_candidate_holds(c, resume & 0x1FFFFFFFu);
}

// After a native call: one interrupt check, unless within the cycle budget.
void post_call_pump(CPUState* ctx) {
  if (!g_overlay_switches.irq_post_pump || overlay_shadow_running()) return;
  if (!budget_allows()) {
    ++s_ci_suppressed;
    return;
  }
  if (ctx->pc)
    psx_check_interrupts_at(ctx, ctx->pc);
  else
    psx_check_interrupts(ctx);
}

}  // namespace

u32 overlay_call_candidate(CPUState* ctx, int index, u32 target, int interior) {
  OverlayCandidate& c = *overlay_candidate(index);
  const u64 call = s_nring_calls++;
  NativeCallRecord& rec = s_nring[call & (OVERLAY_NRING_SLOTS - 1)];
  rec = {};
  rec.address = interior ? target : c.entry;
  rec.crc = c.crc;
  rec.frame = u32(s_frame_count);
  rec.sequence = call + 1;

  const u32 saved_inprogress = s_inprogress;
  s_inprogress = c.entry;
  ++s_native_calls;
  overlay_hot_native_note(c.entry);
  // A call at full depth runs unpushed; it must then pop nothing either, or
  // it would drop the entry of a function that is still running.
  const bool pushed = s_native_depth < OVERLAY_NATIVE_STACK_CAP;
  if (pushed) s_native_stack[s_native_depth++] = index;
  ++g_overlay_stats.native_dispatches;
  if (interior) ctx->pc = target;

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
  post_call_pump(ctx);
  if (pushed) --s_native_depth;
  if (rec.sequence == call + 1) rec.returned = 1;  // unless a newer call took the slot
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

u64 overlay_native_call_count(void) { return s_nring_calls; }

void overlay_ci_counters_get(u64* rate_counter, u64* suppressed) {
  *rate_counter = s_ci_rate_counter;
  *suppressed = s_ci_suppressed;
}

void overlay_ci_counters_set(u64 rate_counter, u64 suppressed) {
  s_ci_rate_counter = rate_counter;
  s_ci_suppressed = suppressed;
}

const NativeCallRecord* overlay_native_call_record(u64 call) {
  if (call >= s_nring_calls || s_nring_calls - call > u64(OVERLAY_NRING_SLOTS)) return nullptr;
  return &s_nring[call & (OVERLAY_NRING_SLOTS - 1)];
}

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

int overlay_unit_defer_enabled(void) {
  if (s_unit_defer < 0) {
    const char* v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
    s_unit_defer = !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
  }
  return s_unit_defer;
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

s32 overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }
