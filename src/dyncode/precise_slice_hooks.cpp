// Precise block slicing (see precise_slice_hooks.h).
#include "dyncode/precise_slice_hooks.h"

#include <cstdlib>

#include "core/code_tracking.h"
#include "core/cpu_state.h"
#include "core/dispatch.h"
#include "core/game_module.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/interpreter.h"

s32 g_psx_precise_slice = 0;
s32 g_precise_mode = 0;

u64 g_slice_fired = 0;
u64 g_slice_irq_taken = 0;
u32 g_slice_last_block = 0;
u32 g_slice_last_first_pc = 0;
u32 g_slice_last_first_insn = 0;
u32 g_slice_last_committed = 0;
u32 g_slice_last_istat = 0;
u32 g_slice_last_imask = 0;
u32 g_slice_last_sr = 0;
u32 g_slice_entry_deliverable = 0;
u32 g_slice_exit_pc = 0;
u32 g_slice_exit_reason = 0;
u32 g_slice_exit_iter = 0;
u32 g_slice_exit_dispatchable = 0;
u32 g_slice_exit_dirty = 0;
u32 g_slice_exit_in_text = 0;
u32 g_slice_exit_want = 0;

namespace {

bool env_begins_with_1(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '1';
}

// The always switch and the margin are read on first use and kept.
struct SliceSettings {
  bool always;
  u32 margin;
};
const SliceSettings& settings() {
  static const SliceSettings s = [] {
    SliceSettings r{env_begins_with_1("PSX_PRECISE_ALWAYS"), 0};
    if (const char* v = std::getenv("PSX_PRECISE_MARGIN"); v != nullptr && v[0] != '\0') {
      const long long n = std::strtoll(v, nullptr, 10);
      r.margin = n <= 0 ? 0u : n >= 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<u32>(n);
    }
    return r;
  }();
  return s;
}

// Only main RAM holds code the interpreter can run; a block anywhere else
// (BIOS ROM, scratchpad) runs compiled.
inline bool pc_in_ram(u32 pc) { return (pc & 0x1FFFFFFFu) < PSX_RAM_CAPACITY; }

inline bool deliverable(const CPUState* ctx) {
  const u32 sr = ctx->cop0[PSX_COP0_SR];
  const u32 soft = sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u;
  if ((soft | (i_stat & i_mask)) == 0) return false;
  if (psx_get_in_exception()) return false;
  if ((sr & 1u) == 0) return false;
  return soft != 0 || (sr & 0x400u) != 0;
}

// Where compiled code or the dispatcher can take over: outside game text,
// dirty code, a function entry of the game module, or anything outside RAM.
inline bool dispatchable(u32 pc) {
  return !pc_in_ram(pc) || !psx_game_address_in_text(pc) || dirty_ram_is_dirty(pc) || psx_game_is_function_entry(pc);
}

// Delivers the slice's one interrupt at pc; returns the pc execution goes on at.
u32 deliver_at(CPUState* ctx, u32 pc) {
  g_slice_last_committed = pc;
  g_slice_last_istat = i_stat;
  g_slice_last_imask = i_mask;
  g_slice_last_sr = ctx->cop0[PSX_COP0_SR];
  ctx->pc = pc;
  dirty_ram_set_pump_mark();
  // The site protocol stores pc as the resume pc around the check.
  dirty_ram_check_at_site(ctx, pc, DIRTY_PUMP_PRECISE);
  if (ctx->pc == 0 && pc != 0) {
    ctx->pc = pc;
    ++g_dirty_ram_async_resumes;
  }
  ++g_slice_irq_taken;
  return ctx->pc;
}

}  // namespace

void psx_precise_slice_init_from_env(void) { g_psx_precise_slice = env_begins_with_1("PSX_PRECISE_SLICE") ? 1 : 0; }

u32 psx_slice_block_impl(CPUState* ctx, u32 block_pc, u32 block_cycles, u32 force) {
  // Off, nested, or inside a delivered exception.
  if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
  if (!pc_in_ram(block_pc)) return 0;
  // The decision.
  const u32 to_next = cycles_to_next_event();
  const bool irq = deliverable(ctx);
  if (!irq && !force) {
    const SliceSettings& s = settings();
    const u32 margin = s.margin;
    const u32 reach = block_cycles > 0xFFFFFFFFu - margin ? 0xFFFFFFFFu : block_cycles + margin;
    if (!s.always && reach < to_next) return 0;
  }
  // Entry.
  ++g_slice_fired;
  g_slice_entry_deliverable = irq ? 1 : 0;
  ctx->pc = block_pc;
  const s32 saved_precise = g_precise_mode;
  const s32 saved_active = g_dirty_interp_active;
  const s32 saved_phase = g_exec_phase;
  g_precise_mode = 1;
  g_dirty_interp_active = 1;
  g_exec_phase = PSX_EXEC_PHASE_INTERP;
  g_slice_last_block = block_pc;
  g_slice_last_first_pc = block_pc;
  u32 first = 0;
  dirty_ram_fetch_word_inline(block_pc, &first);
  g_slice_last_first_insn = first;
  g_slice_exit_pc = block_pc;
  g_slice_exit_dirty = dirty_ram_is_dirty(block_pc) ? 1 : 0;
  g_slice_exit_in_text = psx_game_address_in_text(block_pc) ? 1 : 0;

  // The loop.
  u32 pc = block_pc;
  u32 reason = PSX_SLICE_EXIT_NONE;
  u32 iter = 0;
  bool taken = false;
  while (reason == PSX_SLICE_EXIT_NONE) {
    ++iter;
    // 4.1 A deliverable interrupt is taken before the instruction at pc.
    if (!taken && deliverable(ctx)) {
      taken = true;
      pc = deliver_at(ctx, pc);
      if (dispatchable(pc)) {
        reason = PSX_SLICE_EXIT_DISPATCHABLE;
        break;
      }
    }
    // 4.2 Execute one instruction; a pc outside RAM is left to the dispatcher.
    if (!pc_in_ram(pc)) {
      reason = PSX_SLICE_EXIT_DISPATCHABLE;
      break;
    }
    dirty_ram_unsupported_clear();
    u32 word = 0;
    dirty_ram_fetch_word_inline(pc, &word);
    u32 next = pc + 4;
    const u32 transfer = exec_one_fetched(ctx, pc, word, &next);
    if (g_dirty_ram_unsupported) {
      ctx->pc = pc;
      reason = PSX_SLICE_EXIT_UNSUPPORTED;
      break;
    }
    ++g_dirty_ram_insns_run;
    // 4.3 The next pc, and a delivery there when one became deliverable.
    if (transfer != 0) next = ctx->pc;
    const bool sequential = transfer == 0;
    if (!taken && !g_psx_call_bail && deliverable(ctx)) {
      taken = true;
      next = deliver_at(ctx, next);
    }
    // 4.4 Go on or end.
    if (g_psx_call_bail) {
      pc = ctx->pc;
      reason = PSX_SLICE_EXIT_BAIL;
      break;
    }
    pc = next;
    const bool clean_text_inside = pc_in_ram(pc) && psx_game_address_in_text(pc) && !dirty_ram_is_dirty(pc) &&
                                   !psx_game_is_function_entry(pc);
    if (!((sequential && !taken) || clean_text_inside)) {
      reason = PSX_SLICE_EXIT_DISPATCHABLE;
      break;
    }
    // 4.5 The cap.
    if (iter >= PSX_SLICE_ITER_CAP) reason = PSX_SLICE_EXIT_CAP;
  }

  // Exit.
  if (reason != PSX_SLICE_EXIT_BAIL) ctx->pc = pc;
  g_slice_exit_pc = ctx->pc;
  g_slice_exit_reason = reason;
  g_slice_exit_iter = iter;
  g_slice_exit_dispatchable = dispatchable(ctx->pc) ? 1 : 0;
  g_slice_exit_dirty = dirty_ram_is_dirty(ctx->pc) ? 1 : 0;
  g_slice_exit_in_text = pc_in_ram(ctx->pc) && psx_game_address_in_text(ctx->pc) ? 1 : 0;
  g_slice_exit_want = deliverable(ctx) ? 1 : 0;
  g_precise_mode = saved_precise;
  g_dirty_interp_active = saved_active;
  g_exec_phase = saved_phase;
  return 1;
}
