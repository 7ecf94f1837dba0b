// Calls out of interpreted code. A callee with a compiled form runs natively
// and interpretation resumes at the return address, provided the callee kept
// the call contract (same stack pointer, back to the expected address);
// otherwise a bail unwinds the nested dispatches to the matching call site.
#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/game_module.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/traps.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/interpreter.h"
#include "dyncode/lockstep.h"
#include "frontend/frontend_hooks.h"
#include "host/overlay_region_bounds.h"

u32 g_callret_lo = 0;
u32 g_callret_hi = 0;
CallRetRecord g_callret_ring[PSX_CALLRET_RING_LEN];
u64 g_callret_seq = 0;

namespace {

constexpr u32 kLow29 = 0x1FFFFFFFu;
constexpr u32 kSp = 29;
constexpr u32 kRa = 31;

u32 s_nested_outcome = 0;

// Every taken branch asks whether its target is local, so the answers for the
// most recent targets are kept. The answer depends on the executable-page
// bitmap (each of its writers bumps g_dirty_ram_code_gen), the overlay floor
// and the text image's low bound (set directly by the host and tests) and the
// RAM size; all of them are the key, and any change drops every answer.
// Answers are per address, not per page: the floor and the low bound need not
// be page aligned.
struct LocalTargetKey {
  u32 code_gen;
  u32 overlay_floor;
  u32 text_lo;
  u32 ram_size;
  u32 ram_mask;
  bool operator==(const LocalTargetKey&) const = default;
};
struct LocalTargetSlot {
  u32 phys;  // 0 when empty: a local target is above the kernel's low area
  u32 local;
};
constexpr u32 kLocalTargetSlots = 8;
LocalTargetKey s_local_key{};
LocalTargetSlot s_local_slots[kLocalTargetSlots]{};

bool interpret_callees(u32 caller_pc) {
  if (g_precise_mode || g_ls_replay_active) return true;
  u32 lo, hi;
  dirty_ram_span_get(&lo, &hi);
  const u32 phys = dirty_ram_physical(caller_pc, g_psx_ram_mask);
  return phys >= lo && phys < hi;
}

u64 deliveries_now() {
  u64 deliveries = 0;
  psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &deliveries, nullptr);
  return deliveries;
}

// What a compiled or native callee did: 0 normal return (continue at *next_pc),
// 1 control elsewhere; outcome gets the call's outcome code (base 2 or 7).
u32 after_native_callee(CPUState* ctx, u32 ret, u32 sp, u32 base, u32* next_pc, u32* outcome) {
  if (g_psx_call_bail) {
    *outcome = base;
    return 1;
  }
  if (ctx->pc != 0 && ctx->pc != ret) {
    *outcome = base + 1;
    return 1;
  }
  ctx->pc = 0;
  if (psx_call_contract(ctx, ret, sp)) {
    *outcome = base + 2;
    return 1;
  }
  *outcome = base + 3;
  if (dirty_ram_finish_call_return(ctx, ret, next_pc)) {
    *outcome |= CALLRET_MOVED;
    return 1;
  }
  return 0;
}

// Where a JAL (or JALR) calls: compiled code, a native overlay, a local
// dirty callee or a nested dispatch call.
u32 call_out(CPUState* ctx, u32 pc, u32 target, bool decodable_test, u32* next_pc, u32* outcome) {
  const u32 ret = pc + 8;
  const u32 sp = ctx->r[kSp];
  ctx->pc = 0;
  if (interp_enter_compiled(ctx, target)) return after_native_callee(ctx, ret, sp, 2, next_pc, outcome);
  if (overlay_loader_call_native(ctx, target)) return after_native_callee(ctx, ret, sp, 7, next_pc, outcome);
  if (is_local_dirty_target(target)) {
    u32 word = 0;
    if (!decodable_test || (dirty_ram_fetch_word(target, &word) && dirty_ram_word_looks_decodable(word))) {
      ctx->pc = target;
      *outcome = CALLRET_JUMP;
      return 1;
    }
  }
  const u32 result = dispatch_nonlocal_call(ctx, target, ret, next_pc);
  *outcome = s_nested_outcome;
  return result;
}

// Interrupt check at the return address; shared by returns from compiled
// callees and from nested dispatch calls. 0 stays at ret, 1 moved away.
u32 check_at_return(CPUState* ctx, u32 ret) {
  ctx->pc = ret;
  dirty_ram_pump_at_site(ctx, ret, DIRTY_PUMP_CALL_RETURN);
  if (g_psx_call_bail) return 1;
  if (ctx->pc == 0 && ret != 0) {
    ctx->pc = ret;
    ++g_dirty_ram_async_resumes;
  }
  return ((ctx->pc ^ ret) & kLow29) != 0 ? 1 : 0;
}

}  // namespace

u32 interp_enter_compiled(CPUState* ctx, u32 target) {
  if (target == 0x8001A954) dirty_ram_title_entry(PSX_TITLE_REENTRY_INTERP_8001A954);
  return interp_run_compiled(ctx, target);
}

u32 interp_run_compiled(CPUState* ctx, u32 target) {
  if (!psx_game_text_native_ok(target)) return 0;
  ++g_mixed_depth;
  const u32 ls_armed = ls_func_offer(target, ctx);
  const s32 phase = g_exec_phase;
  g_exec_phase = PSX_EXEC_PHASE_COMPILED;
  const u32 ran = psx_dispatch_game_compiled(ctx, target);
  g_exec_phase = phase;
  ls_func_close(target, ctx, ls_armed, ran);
  --g_mixed_depth;
  return ran ? 1 : 0;
}

u32 psx_call_contract(CPUState* ctx, u32 expected_ra, u32 sp_at_call) {
  if (g_psx_call_bail) {
    if (ctx->pc == expected_ra && ctx->r[kSp] == sp_at_call) {
      g_psx_call_bail = 0;
      ++g_psx_bail_resolved;
      ctx->pc = 0;
      return 0;
    }
    return 1;
  }
  if (ctx->r[kSp] == sp_at_call && ctx->r[kRa] == expected_ra) return 0;
  g_psx_call_bail = 1;
  ++g_psx_bail_first;
  psx_bail_record(expected_ra, sp_at_call, ctx->r[kRa], ctx->r[kSp]);
  ctx->pc = ctx->r[kRa];
  return 1;
}

u32 dirty_ram_finish_call_return(CPUState* ctx, u32 ret, u32* next_pc) {
  const u32 saved = ctx->pc;
  if (check_at_return(ctx, ret)) return 1;
  ctx->pc = saved;
  *next_pc = ret;
  return 0;
}

u32 is_local_dirty_target(u32 target) {
  const u32 phys = dirty_ram_physical(target, g_psx_ram_mask);
  if (phys <= 0xFFFF) return 0;
  const LocalTargetKey now{g_dirty_ram_code_gen, g_overlay_region_floor, g_text_image_lo, g_psx_ram_size,
                           g_psx_ram_mask};
  if (!(now == s_local_key)) {
    s_local_key = now;
    for (LocalTargetSlot& slot : s_local_slots) slot.phys = 0;
  }
  LocalTargetSlot& slot = s_local_slots[(phys >> 2) & (kLocalTargetSlots - 1)];
  if (slot.phys != phys) {
    slot.phys = phys;
    slot.local = dirty_ram_is_dirty(phys) ? 1 : 0;
  }
  return slot.local;
}

u32 dispatch_nonlocal_call(CPUState* ctx, u32 target, u32 ret, u32* next_pc) {
  ctx->pc = 0;
  const s32 phase = g_exec_phase;
  g_exec_phase = PSX_EXEC_PHASE_COMPILED;
  psx_dispatch_call(ctx, target, ret);
  g_exec_phase = phase;
  if (g_psx_call_bail) {
    s_nested_outcome = CALLRET_NESTED_BAIL;
    return 1;
  }
  if (ctx->pc != 0) {
    s_nested_outcome = CALLRET_NESTED_PC_SET;
    return 1;
  }
  s_nested_outcome = CALLRET_NESTED_RETURN;
  if (check_at_return(ctx, ret)) {
    s_nested_outcome |= CALLRET_MOVED;
    return 1;
  }
  ctx->pc = 0;
  *next_pc = ret;
  return 0;
}

u32 callret_armed(void) { return g_callret_lo < g_callret_hi ? 1 : 0; }

s32 callret_begin(CPUState* ctx, u32 call_pc, u32 target) {
  if (!callret_armed() || call_pc < g_callret_lo || call_pc >= g_callret_hi) return -1;
  const u32 index = static_cast<u32>(g_callret_seq % PSX_CALLRET_RING_LEN);
  ++g_callret_seq;
  CallRetRecord& c = g_callret_ring[index];
  c = CallRetRecord{};
  c.cycle = psx_get_cycle_count();
  c.frame = static_cast<u32>(s_frame_count);
  c.call_pc = call_pc;
  c.target = target;
  c.sp_in = ctx->r[29];
  c.ra_in = ctx->r[31];
  c.s0_in = ctx->r[16];
  c.s3_in = ctx->r[19];
  c.static_hits = static_cast<u32>(g_dispatch_static_hits);
  c.blocks = static_cast<u32>(g_dirty_ram_blocks_run);
  c.deliveries = static_cast<u32>(deliveries_now());
  return static_cast<s32>(index);
}

void callret_end(s32 index, CPUState* ctx, u32 outcome) {
  if (index < 0 || static_cast<u32>(index) >= PSX_CALLRET_RING_LEN) return;
  CallRetRecord& c = g_callret_ring[index];
  c.outcome = outcome;
  c.pc_out = ctx->pc;
  c.ra_out = ctx->r[31];
  c.sp_out = ctx->r[29];
  c.s0_out = ctx->r[16];
  c.s3_out = ctx->r[19];
  c.v0_out = ctx->r[2];
  c.bail = static_cast<u32>(g_psx_call_bail);
  c.rfe_pending = g_rfe_escape_pending;
  c.escape_reason = g_exc_escape_reason;
  c.in_exception = psx_get_in_exception();
  c.static_hits = static_cast<u32>(g_dispatch_static_hits) - c.static_hits;
  c.blocks = static_cast<u32>(g_dirty_ram_blocks_run) - c.blocks;
  c.deliveries = static_cast<u32>(deliveries_now()) - c.deliveries;
  c.func = g_debug_current_func_addr;
}

u32 interp_call_jal(CPUState* ctx, u32 pc, u32 target, u32* next_pc) {
  if (interpret_callees(pc)) {
    ctx->pc = target;
    return 1;
  }
  u32 outcome = 0;
  return call_out(ctx, pc, target, true, next_pc, &outcome);
}

u32 interp_call_jalr(CPUState* ctx, u32 pc, u32 target, u32 rd, u32* next_pc) {
  const s32 watch = callret_begin(ctx, pc, target);
  u32 outcome;
  u32 result = 1;
  if (interpret_callees(pc)) {
    ctx->pc = target;
    outcome = CALLRET_INTERPRETED;
  } else if (rd != kRa) {
    ctx->pc = target;
    outcome = CALLRET_JUMP;
  } else {
    result = call_out(ctx, pc, target, false, next_pc, &outcome);
  }
  callret_end(watch, ctx, outcome);
  return result;
}
