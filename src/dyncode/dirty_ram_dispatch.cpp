// The dirty-RAM dispatcher: for one target with no trustworthy compiled form
// (overlays, rewritten game text, kernel code copied into RAM, mod spans) it
// offers the target to compiled code, then interprets instruction by
// instruction until control leaves the interpreted region, checking
// interrupts at transfers and boundaries so devices keep running.
#include <cstdlib>

#include "core/code_tracking.h"
#include "core/dispatch.h"
#include "core/fatal_halt.h"
#include "core/game_module.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/unknown_dispatch.h"
#include "debug/debug_server_hooks.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/interp_watch.h"
#include "dyncode/interpreter.h"
#include "dyncode/overlay_shadow.h"
#include "frontend/frontend_hooks.h"
#include "host/overlay_region_bounds.h"
#include "mods/mod_runtime_hooks.h"

// Interprets guest code that has no usable compiled form and keeps interrupts polled meanwhile.
// dirty_ram_dispatch offers the target to compiled code and the overlay loader, then loops over
// instructions; after_sequential or dirty_ram_after_transfer decides after a step whether to go
// on. The loop carries its own pc, and ctx->pc holds the result once the run ends. Exits returning
// 1 pass through finish_dispatch, while those returning 0 restore the active flag and phase
// themselves. s_pump_mark tracks the instructions run since the last interrupt check, and
// dirty_ram_run_span drives the same dispatcher over a fixed range without hand-offs.
s32 g_exec_phase = 0;
s32 g_dirty_interp_active = 0;
// Holds the address to resume at while an interrupt check runs; the code that sets it puts the old
// value back afterwards.
u32 g_dirty_safe_resume_pc = 0;
u32 g_cosim_dirty_pump_site = 0;

u64 g_dirty_ram_insns_run = 0;
u64 g_dirty_ram_blocks_run = 0;
u64 g_dirty_window_dispatches = 0;
u64 g_dirty_ram_native_handoffs = 0;
u64 g_dirty_ram_guard_yields = 0;
u64 g_dirty_pump_count = 0;
u64 g_dirty_pump_max_gap_insns = 0;
u64 g_dirty_ram_unsupported_midblock = 0;
u64 g_dirty_ram_async_resumes = 0;
u32 g_dirty_ram_last_unsupported_pc = 0;
u32 g_dirty_ram_last_unsupported_insn = 0;
const char* g_dirty_ram_last_unsupported_reason = nullptr;
u32 g_dirty_ram_last_unsupported_entry = 0;
u32 g_dirty_ram_last_unsupported_entry_ra = 0;
u32 g_dirty_ram_last_unsupported_entry_sp = 0;
u32 g_dirty_ram_last_unsupported_insns = 0;
u64 g_sentinel_reach_dirty = 0;
u64 g_pczero_count = 0;
// This and the four values below describe the first run that ended with pc 0; later ones raise
// only the count.
u32 g_pczero_addr = 0;
u32 g_pczero_ra = 0;
u32 g_pczero_in_exc = 0;
u32 g_pczero_async_rfe = 0;
u32 g_pczero_dirty_safe = 0;

// Open-addressed hash table by physical pc, in which pc 0 marks a free slot.
DirtyPcEntry g_dirty_ram_pc_table[PSX_DIRTY_PC_TABLE_SIZE];
u32 g_dirty_ram_exec_page_bitmap[PSX_DIRTY_PAGE_BITMAP_WORDS];
u32 g_dirty_ram_exec_pc_bitmap[PSX_DIRTY_WORD_BITMAP_WORDS];
// One bit per RAM word, with 32 words, or 128 bytes of RAM, to an element.
u32 g_dirty_ram_dispatch_pc_bitmap[PSX_DIRTY_WORD_BITMAP_WORDS];
u32 g_dirty_ram_dispatch_seg_bitmap[PSX_DIRTY_SEG_PLANES][PSX_DIRTY_WORD_BITMAP_WORDS];

namespace {

constexpr u32 kLow29 = 0x1FFFFFFFu;
constexpr u32 kKernelLow = PSX_DIRTY_KERNEL_LOW;
constexpr u32 kRa = 31;
constexpr u32 kSp = 29;
constexpr u32 kPcHashMultiplier = 227761;
constexpr u32 kDebugPollInterval = 4096;
// Must be a power of two, as the poll uses it as a mask.
constexpr u32 kEntryPollEvery = 64;

s32 s_recursion_limit = 0;
bool s_recursion_guard_tripped = false;
// Physical bounds of the open span, the upper one exclusive; equal bounds mean that no span is
// open.
u32 s_span_lo = 0;
u32 s_span_hi = 0;
DirtySpanFailure s_span_failure = {};
// Value of g_dirty_ram_insns_run when interrupts were last looked at; the difference is the gap.
u64 s_pump_mark = 0;
// Where the last run ended. An entry at this pc continues that run and is not counted as a new
// block entry. 0 means none was noted.
u32 s_last_exit_pc = 0;
s32 s_entry_poll = -1;
u32 s_entry_poll_counter = 0;
bool s_pczero_latched = false;

// Nesting of dispatcher invocations allowed before a self-call is judged
// runaway; read once from PSX_RECURSION_LIMIT (decimal), at least 32.
s32 recursion_limit() {
  if (s_recursion_limit == 0) {
    const char* v = std::getenv("PSX_RECURSION_LIMIT");
    // 256 when unset or empty. Text that is not a number parses as 0 and ends up at the minimum of
    // 32.
    long limit = (v && *v) ? std::strtol(v, nullptr, 10) : 256;
    // Where long has 64 bits, a larger value would not survive the cast to s32.
    if (limit > 0x7FFFFFFFL) limit = 0x7FFFFFFFL;
    s_recursion_limit = limit < 33 ? 32 : static_cast<s32>(limit);
  }
  return s_recursion_limit;
}

// On unless the variable starts with the digit 0; unset and empty both mean on. The -1 in
// s_entry_poll marks it as not read yet.
bool entry_poll_on() {
  if (s_entry_poll < 0) {
    const char* v = std::getenv("PSX_DIRTY_ENTRY_POLL");
    s_entry_poll = (v && v[0] == '0') ? 0 : 1;
  }
  return s_entry_poll != 0;
}

inline u32 phys_of(u32 address) { return dirty_ram_physical(address, g_psx_ram_mask); }
// Ignores the three segment bits, so 0x80010000 and 0xA0010000 are the same place.
inline bool same_phys(u32 a, u32 b) { return ((a ^ b) & kLow29) == 0; }

// Finds or claims the slot for a pc by linear probing. Physical 0 is turned away because it marks
// a free slot. When the probes run out the result is null and the run goes without statistics, so
// callers must test it. dirty_ram_pc_entry has to use the same hash and probe order.
DirtyPcEntry* pc_table_record(u32 pc) {
  const u32 phys = phys_of(pc);
  if (phys == 0) return nullptr;
  u32 slot = (pc * kPcHashMultiplier) & (PSX_DIRTY_PC_TABLE_SIZE - 1);
  for (u32 i = 0; i < PSX_DIRTY_PC_TABLE_PROBES; ++i) {
    DirtyPcEntry& e = g_dirty_ram_pc_table[slot];
    if (e.pc == phys) return &e;
    if (e.pc == 0) {
      e.pc = phys;
      return &e;
    }
    slot = (slot + 1) & (PSX_DIRTY_PC_TABLE_SIZE - 1);
  }
  return nullptr;
}

void mark_dispatch_bitmaps(u32 pc) {
  const u32 phys = phys_of(pc);
  if (phys >= PSX_RAM_CAPACITY) return;
  // Physical 0x10084 is bit 1 of element 0x201: shifted right by 2 it is 0x4021, whose low five
  // bits are 1, and shifted by 7 it is 0x201.
  const u32 bit = 1u << ((phys >> 2) & 31);
  g_dirty_ram_dispatch_pc_bitmap[phys >> 7] |= bit;
  const u32 segment = pc >> 29;
  // Plane 0 is for addresses below 0x80000000, plane 1 for 0x80000000 and up, plane 2 for
  // 0xA0000000 and up; targets from 0xC0000000 have no plane.
  const int plane = segment <= 3 ? 0 : segment == 4 ? 1 : segment == 5 ? 2 : -1;
  if (plane >= 0) g_dirty_ram_dispatch_seg_bitmap[plane][phys >> 7] |= bit;
}

void flush_load_delay(CPUState* ctx) { dirty_ram_ld_delay_flush(ctx->r); }

bool load_delay_pending() {
  DirtyLoadDelay d;
  dirty_ram_ld_delay_save(&d);
  return d.pending != 0;
}

// A check that cleared the pc leaves the interrupted code where it was.
void restore_cleared_pc(CPUState* ctx, u32 pc) {
  if (ctx->pc == 0 && pc != 0) {
    ctx->pc = pc;
    ++g_dirty_ram_async_resumes;
  }
}

// One run of the interpreter from the dispatch target; fields that the exit
// steps need.
struct Run {
  u32 entry;
  // Null inside a span and when the table had no slot.
  DirtyPcEntry* pc_entry;
  u64 insns;
  // Set when the target was the exception-return sentinel; finish_dispatch then resumes at
  // sentinel_resume.
  bool sentinel;
  u32 sentinel_resume;
  const u32* fp_in;  // registers going in, when the run's fingerprint is owed
};

// Closes a run of the loop before finish_dispatch. The exit pc is not noted after an overlay
// hand-off, where ctx->pc was set by the overlay's code, nor during a bail. The load delay is
// flushed so that the code running next sees the loaded register.
void end_run(CPUState* ctx, Run& run, bool note_exit_pc) {
  ++g_dirty_ram_blocks_run;
  if (run.pc_entry) run.pc_entry->insns += run.insns + 1;
  if (note_exit_pc && !g_psx_call_bail) s_last_exit_pc = ctx->pc;
  flush_load_delay(ctx);
}

// Shared tail of the dispatches that were handled. The fingerprint is logged before ctx->pc or the
// registers can change through the steps below, and the active flag and phase are restored last,
// so the interrupt check still runs under the interpreter's phase.
u32 finish_dispatch(CPUState* ctx, const Run& run, s32 saved_active, s32 saved_phase) {
  if (run.fp_in) overlay_fp_log(run.entry, run.fp_in, ctx, 0);
  if (run.sentinel) {
    ctx->pc = run.sentinel_resume;
    // This branch comes first, so a sentinel resume of 0 is not counted among the runs that ended
    // with pc 0.
    ++g_dirty_ram_async_resumes;
  } else if (ctx->pc == 0) {
    ++g_pczero_count;
    if (!s_pczero_latched) {
      s_pczero_latched = true;
      g_pczero_addr = run.entry;
      g_pczero_ra = ctx->r[kRa];
      g_pczero_in_exc = psx_get_in_exception();
      g_pczero_async_rfe = g_async_rfe_resume_pc;
      g_pczero_dirty_safe = g_dirty_safe_resume_pc;
    }
  }
  const u64 gap = g_dirty_ram_insns_run - s_pump_mark;
  if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
  if (gap > PSX_DIRTY_PUMP_GAP) {
    // The mark moves before the check, so a dispatch nested in it measures its own gap and not
    // this one.
    s_pump_mark = g_dirty_ram_insns_run;
    ++g_dirty_pump_count;
    const u32 resume = ctx->pc;
    dirty_ram_check_at_site(ctx, resume, DIRTY_PUMP_RUN_END);
    restore_cleared_pc(ctx, resume);
  }
  g_dirty_interp_active = saved_active;
  g_exec_phase = saved_phase;
  return 1;
}

// What the run loop does after an instruction that steps on: keep
// interpreting, or end the run (ctx->pc set), after a hand-off to other code
// or not. Inside a span nothing is handed off.
DirtyTransferStep after_sequential(CPUState* ctx, bool handoffs, bool entry_text, u32 cont, u32 n, bool page_dirty, u32 page) {
  // Tried in order: compiled game text, the caller's continuation, a return to compiled kernel
  // code, and then staying or leaving by whether the next address still needs interpreting. When
  // the answer is to continue, ctx->pc may be left at 0, which is harmless because the loop steps
  // by its own pc.
  if (handoffs && entry_text && psx_game_text_native_ok_full(n)) {
    ctx->pc = 0;
    if (interp_enter_compiled(ctx, n)) {
      ++g_dirty_ram_native_handoffs;
      return DIRTY_STEP_END_HANDOFF;
    }
  }
  // A cont of 0 means the caller named no continuation.
  if (cont != 0 && n == cont) {
    ctx->pc = n;
    dirty_ram_pump_at_site(ctx, n, DIRTY_PUMP_CONTINUATION);
    if (!g_psx_call_bail) restore_cleared_pc(ctx, n);
    return DIRTY_STEP_END;
  }
  const u32 phys = phys_of(n);
  // Going back to compiled kernel code takes all four: a kernel address, no load still in its
  // delay slot, a patched range ending exactly here, and the kernel check's consent. If one fails,
  // the ordinary tests below decide.
  if (phys >= kKernelLow || load_delay_pending() || !psx_kernel_patch_range_ends_at(phys) ||
      !psx_kernel_bless_dispatchable(phys)) {
    // The cached flag saves a lookup while the run stays on its page. A clean flag does not settle
    // it, since the run may have written to this very page, so the lookup follows.
    if (((phys >> 12) == page && page_dirty) || dirty_ram_is_dirty(n)) return DIRTY_STEP_CONTINUE;
    // Clean game text whose compiled form may not be used is interpreted further.
    if (psx_game_address_in_text(n) && !psx_game_text_native_ok(n)) return DIRTY_STEP_CONTINUE;
    ctx->pc = n;
    dirty_ram_pump_boundary(ctx, n, DIRTY_PUMP_BOUNDARY);
    return DIRTY_STEP_END;
  }
  ctx->pc = n;
  ++g_dirty_ram_native_handoffs;
  return DIRTY_STEP_END;
}

// Used when a run stops at an instruction it cannot execute after others have already taken
// effect. The pc of 0 makes finish_dispatch count the stop among the pc-zero runs.
void record_unsupported_stop(CPUState* ctx, const Run& run, u32 entry_ra, u32 entry_sp) {
  ++g_dirty_ram_unsupported_midblock;
  g_dirty_ram_last_unsupported_entry = run.entry;
  g_dirty_ram_last_unsupported_entry_ra = entry_ra;
  g_dirty_ram_last_unsupported_entry_sp = entry_sp;
  g_dirty_ram_last_unsupported_insns = static_cast<u32>(run.insns);
  dirty_ram_unsupported_last(&g_dirty_ram_last_unsupported_pc, &g_dirty_ram_last_unsupported_insn,
                             &g_dirty_ram_last_unsupported_reason);
  ctx->pc = 0;
  flush_load_delay(ctx);
}

}  // namespace

// Saves and restores both globals around the check, so checks can nest without the inner one
// losing the outer one's resume address and site.
u32 dirty_ram_check_at_site(CPUState* ctx, u32 resume_pc, u32 site) {
  const u32 saved_pc = g_dirty_safe_resume_pc;
  const u32 saved_site = g_cosim_dirty_pump_site;
  g_dirty_safe_resume_pc = resume_pc;
  g_cosim_dirty_pump_site = site;
  const u32 result = psx_check_interrupts(ctx);
  g_dirty_safe_resume_pc = saved_pc;
  g_cosim_dirty_pump_site = saved_site;
  return result;
}

// Decides what follows a jump, branch or exception whose target is in ctx->pc. Interrupts are
// checked before a hand-off is tried, so compiled code is not entered past a pending one.
DirtyTransferStep dirty_ram_after_transfer(CPUState* ctx, const DirtyTransferRules* rules) {
  if (g_psx_call_bail) return DIRTY_STEP_END;
  if (g_rfe_escape_pending) psx_rfe_escape_check(ctx);
  const u32 t = ctx->pc;
  if (t == 0) return DIRTY_STEP_END;
  dirty_ram_pump_at_site(ctx, t, DIRTY_PUMP_TRANSFER);
  if (g_psx_call_bail) return DIRTY_STEP_END;
  restore_cleared_pc(ctx, t);
  // The run ends if the check moved the pc elsewhere, the run began in the kernel area, the
  // caller's continuation was reached, or the target needs no interpreting.
  if (!same_phys(ctx->pc, t) || phys_of(rules->entry) < kKernelLow || t == rules->cont || !is_local_dirty_target(t)) {
    return DIRTY_STEP_END;
  }
  if (!rules->handoffs) return DIRTY_STEP_CONTINUE;
  if (overlay_loader_is_candidate(t) && overlay_loader_dispatch(ctx, t)) {
    ++g_dirty_ram_native_handoffs;
    return DIRTY_STEP_END_OVERLAY;
  }
  if (rules->entry_text) {
    // Cleared for the attempt and put back below when the compiled code declines, because the loop
    // takes its next address from ctx->pc.
    ctx->pc = 0;
    if (interp_enter_compiled(ctx, t)) {
      ++g_dirty_ram_native_handoffs;
      return DIRTY_STEP_END_HANDOFF;
    }
    ctx->pc = t;
  }
  if (g_psx_mod_function_entry_hooks && psx_mod_function_entry(ctx, t)) return DIRTY_STEP_END;
  return DIRTY_STEP_CONTINUE;
}

void dirty_ram_poll_after_transfer(void) {
  // Holds only when the running total is an exact multiple of 4096 at this moment: 8192 polls,
  // 8193 does not.
  if ((g_dirty_ram_insns_run % kDebugPollInterval) == 0) {
    debug_server_poll(0);
    debug_server_wait_if_paused();
  }
}

void dirty_ram_set_pump_mark(void) { s_pump_mark = g_dirty_ram_insns_run; }

void dirty_ram_pump_at_site(CPUState* ctx, u32 resume_pc, u32 site) {
  // The mark moves even when the check is skipped, since interrupts were then already checked at
  // this cycle.
  dirty_ram_set_pump_mark();
  if (!psx_interrupts_checked_at_current_cycle(resume_pc)) dirty_ram_check_at_site(ctx, resume_pc, site);
}

// Returns 0 when the target is refused before any instruction was interpreted, and 1 when it was
// handled, with ctx->pc telling where to go on.
u32 dirty_ram_dispatch(CPUState* ctx, u32 address, u32 cont) {
  // A guest function that keeps calling itself would otherwise exhaust
  // the host stack; stop with a report instead of crashing.
  if (g_psx_dispatch_depth > recursion_limit() && !s_recursion_guard_tripped) {
    // Latched before the halt, so the guard reports once.
    s_recursion_guard_tripped = true;
    psx_fatal_halt(
        "dispatch recursion guard tripped \u2014 runaway self-call (see dispatch_depth + dirty_block cycle for the "
        "recursing PC)");
  }
  // The game-start mark and the title entry counters.
  fntrace_maybe_mark_game_started(ctx, address);
  if (address == 0x8001A954) dirty_ram_title_entry(PSX_TITLE_DISPATCH_8001A954);
  if (address == 0x80046264) dirty_ram_title_entry(PSX_TITLE_DISPATCH_80046264);
  // 3.
  const s32 saved_active = g_dirty_interp_active;
  // Dispatches nest, so the way out must put back the outer one's values; the returns of 0 below
  // do it by hand.
  const s32 saved_phase = g_exec_phase;
  g_dirty_interp_active = 1;
  g_exec_phase = PSX_EXEC_PHASE_INTERP;
  Run run{address, nullptr, 0, false, 0, nullptr};
  // Lives in this frame because run.fp_in points to it until finish_dispatch has logged it.
  u32 fp_in[OVERLAY_FP_REGS];
  const u32 phys = phys_of(address);

  // The exception-return sentinel: a handler came back to a point with no
  // resumable pc.
  if (address == PSX_EXCEPTION_SENTINEL) {
    ++g_sentinel_reach_dirty;
    const bool in_exception = psx_get_in_exception() != 0;
    if (!in_exception) ++g_sentinel_reach_traps;
    g_sentinel_reach_async = g_async_rfe_resume_pc;
    ctx->pc = 0;
    if (in_exception) {
      // Restored here because the jump out of the handler does not come back through
      // finish_dispatch.
      g_dirty_interp_active = saved_active;
      g_exec_phase = saved_phase;
      psx_exception_longjmp();
    }
    run.sentinel = true;
    run.sentinel_resume = g_async_rfe_resume_pc;
    ++g_async_rfe_fire_count;
    return finish_dispatch(ctx, run, saved_active, saved_phase);
  }

  // Inside a mod's span everything is interpreted.
  const bool in_span = s_span_lo != s_span_hi && phys >= s_span_lo && phys < s_span_hi;
  const bool entry_text = psx_game_address_in_text(address) != 0;
  if (!in_span) {
    // Compiled game code.
    if (interp_run_compiled(ctx, address)) return finish_dispatch(ctx, run, saved_active, saved_phase);
    // 7-8.
    if (entry_text) {
      psx_segment_miss_note(address, psx_game_is_function_entry, ctx->r[kRa], ctx->r[kSp],
                            static_cast<u32>(s_frame_count));
    }
    // A tool's instruction-log freeze counts the candidate dispatches of its address.
    if (phys == g_insn_freeze_addr && overlay_fp_enabled() && overlay_loader_is_candidate(address)) {
      dirty_ram_insn_freeze_note(phys);
    }
    // With the fingerprint log on, overlay targets outside the clean game
    // text log their registers around the run, native or interpreted.
    const bool fp = overlay_fp_enabled() &&
                    (phys < kKernelLow || phys >= g_overlay_region_floor || dirty_ram_is_dirty(address)) &&
                    overlay_loader_is_candidate(address);
    if (fp) overlay_regs_snap(fp_in, ctx);
    if (overlay_loader_dispatch(ctx, address)) {
      if (fp) overlay_fp_log(address, fp_in, ctx, 1);
      return finish_dispatch(ctx, run, saved_active, saved_phase);
    }
    // No native code took the target, so the log entry is owed by finish_dispatch, which marks it
    // 0 for interpreted instead of 1.
    if (fp) run.fp_in = fp_in;
    // Clean-target acceptance.
    const bool dirty = dirty_ram_is_dirty(address) != 0;
    // A target neither dirty nor in game text is accepted only in RAM, from the overlay floor up
    // or between the kernel area and the text image, and only if its first word looks like an
    // instruction. Otherwise the caller gets 0 with nothing run.
    if (!entry_text && !dirty) {
      u32 word = 0;
      const bool region = phys < g_psx_ram_size &&
                          (phys >= g_overlay_region_floor || (phys >= kKernelLow && phys < g_text_image_lo));
      if (!region || !dirty_ram_fetch_word(address, &word) || !dirty_ram_word_looks_decodable(word)) {
        g_dirty_interp_active = saved_active;
        g_exec_phase = saved_phase;
        return 0;
      }
      dirty_ram_mark_executable_range(phys, 4);
    }
    // Bookkeeping of the entry.
    if (phys < kKernelLow || phys >= g_overlay_region_floor || dirty) ++g_dirty_window_dispatches;
    dirty_ram_unsupported_clear();
    if (g_psx_mod_function_entry_hooks && psx_mod_function_entry(ctx, address)) {
      return finish_dispatch(ctx, run, saved_active, saved_phase);
    }
    run.pc_entry = pc_table_record(address);
    mark_dispatch_bitmaps(address);
    if (run.pc_entry) {
      ++run.pc_entry->dispatches;
      // The resident CRC is worked out for new block entries only, not when a run continues where
      // the last one stopped.
      if (address != s_last_exit_pc) {
        ++run.pc_entry->block_entries;
        u8 flag = 0;
        run.pc_entry->resident_crc = psx_overlay_resident_crc_at(address, &flag);
        run.pc_entry->resident_flag = flag;
        run.pc_entry->last_ra = ctx->r[kRa];
      }
    }
  }
  // Repeated because a span skips the block above; a stale flag would stop the loop at its first
  // instruction.
  dirty_ram_unsupported_clear();
  s_last_exit_pc = 0;

  // Entry interrupt poll.
  if (entry_poll_on()) {
    // Bit 0 of the status register enables interrupts and bit 10 unmasks the hardware line; both
    // must be set for the request to be deliverable.
    const bool pending = (i_stat & i_mask) != 0 && !psx_get_in_exception() &&
                         (ctx->cop0[PSX_COP0_SR] & 0x401u) == 0x401u;
    bool poll = pending;
    // Counts only entries with nothing pending: the 63rd polls, then the 127th, and so on every
    // 64.
    if (!pending) poll = (++s_entry_poll_counter & (kEntryPollEvery - 1)) == kEntryPollEvery - 1;
    if (poll) {
      ctx->pc = address;
      dirty_ram_set_pump_mark();
      psx_check_interrupts_at(ctx, address);
      if (ctx->pc == 0) ctx->pc = address;
      // The check sent control elsewhere, so the run ends before its first instruction; the caller
      // dispatches the new pc.
      if (!same_phys(ctx->pc, address)) {
        end_run(ctx, run, true);
        return finish_dispatch(ctx, run, saved_active, saved_phase);
      }
    }
  }

  // The run loop.
  const u32 entry_ra = ctx->r[kRa];
  const u32 entry_sp = ctx->r[kSp];
  u32 pc = address;
  u32 page = phys_of(pc) >> 12;
  bool page_dirty = dirty_ram_is_dirty(pc) != 0;
  // Looks up the dirty state only when the page changes, which keeps straight-line code cheap.
  const auto move_to = [&](u32 n) {
    pc = n;
    const u32 new_page = phys_of(pc) >> 12;
    if (new_page != page) {
      page = new_page;
      page_dirty = dirty_ram_is_dirty(pc) != 0;
    }
  };
  // Handing off to compiled game text is decided after every instruction.
  const bool straight_ok = !(!in_span && entry_text);
  const DirtyTransferRules rules{address, cont, static_cast<u8>(!in_span), static_cast<u8>(entry_text)};
  for (;;) {
    u32 word = 0;
    u32 next = 0;
    u32 result = 0;
    bool handed_back = false;
    // The straight runner is used on dirty pages only. It may end the run, move to a new pc, or
    // give back an instruction it has already executed, for which only the bookkeeping below
    // remains. In the remaining case the loop executes the instruction at straight.pc itself.
    if (straight_ok && page_dirty) {
      DirtyStraightRun straight{pc, page, &rules, &run.insns, 0, 0, 0};
      const u32 got = dirty_ram_run_straight(ctx, &straight);
      if (got == DIRTY_STRAIGHT_ENDED) {
        end_run(ctx, run, straight.result != DIRTY_STEP_END_OVERLAY);
        return finish_dispatch(ctx, run, saved_active, saved_phase);
      }
      if (got == DIRTY_STRAIGHT_MOVED) {
        move_to(straight.pc);
        continue;
      }
      handed_back = got == DIRTY_STRAIGHT_HANDED_BACK;
      pc = straight.pc;
      word = straight.word;
      result = straight.result;
      next = straight.next;
    }
    if (!handed_back) {
      // The default successor; the executed instruction can change it. A nonzero result means a
      // transfer, whose target is in ctx->pc.
      next = pc + 4;
      if (dirty_ram_fetch_word_inline(pc, &word)) {
        result = exec_one_fetched(ctx, pc, word, &next);
      } else {
        result = dirty_ram_refuse(pc, 0, "fetch outside RAM");
      }
    }
    if (g_dirty_ram_unsupported) {
      // On the first instruction nothing has happened yet, so the target can still be refused.
      // Later the effects cannot be taken back, and the stop is recorded instead.
      if (run.insns == 0) {
        g_dirty_interp_active = saved_active;
        g_exec_phase = saved_phase;
        return 0;
      }
      record_unsupported_stop(ctx, run, entry_ra, entry_sp);
      return finish_dispatch(ctx, run, saved_active, saved_phase);
    }
    // Comes after the test above, so an instruction that was refused is not counted.
    ++g_dirty_ram_insns_run;
    ++run.insns;
    // Matches mtc0 to register 12 or 13, status or cause; bit 11 is outside the mask, so
    // 0x40806000 and 0x40886800 both fit. If the write leaves a software interrupt (bits 8 and 9)
    // both requested and unmasked with interrupts enabled, it is taken here and not at the next
    // transfer.
    if ((word & 0xFFE0F000u) == 0x40806000u && result == 0 &&
        (ctx->cop0[PSX_COP0_SR] & ctx->cop0[PSX_COP0_CAUSE] & 0x300u) && (ctx->cop0[PSX_COP0_SR] & 1u)) {
      const u32 saved_resume = g_dirty_safe_resume_pc;
      ctx->pc = next;
      g_dirty_safe_resume_pc = next;
      flush_load_delay(ctx);
      psx_check_interrupts(ctx);
      g_dirty_safe_resume_pc = saved_resume;
      // A changed pc means the check redirected the run, so it is handled as a transfer; 0 or the
      // old address goes on as a sequential step.
      if (ctx->pc != 0 && ctx->pc != next) result = 1;
    }

    const DirtyTransferStep step = result == 0
                                       ? after_sequential(ctx, !in_span, entry_text, cont, next, page_dirty, page)
                                       : dirty_ram_after_transfer(ctx, &rules);
    if (result != 0) next = ctx->pc;
    if (step != DIRTY_STEP_CONTINUE) {
      end_run(ctx, run, step != DIRTY_STEP_END_OVERLAY);
      return finish_dispatch(ctx, run, saved_active, saved_phase);
    }
    // 12.6 Instruction guard: a run that never leaves dirty code yields.
    if (run.insns >= PSX_DIRTY_INSN_GUARD) {
      u32 there = 0;
      dirty_ram_fetch_word(next, &there);
      g_dirty_ram_last_unsupported_pc = next;
      g_dirty_ram_last_unsupported_insn = there;
      g_dirty_ram_last_unsupported_reason = "instruction guard";
      ++g_dirty_ram_guard_yields;
      if (run.pc_entry) run.pc_entry->insns += PSX_DIRTY_INSN_GUARD;
      ctx->pc = next;
      // The caller will come back to this address, and the note keeps that from counting as a new
      // block entry.
      s_last_exit_pc = next;
      // Moving the mark here leaves finish_dispatch with a gap of 0, so interrupts are not checked
      // twice.
      if (g_dirty_ram_insns_run - s_pump_mark > PSX_DIRTY_PUMP_GAP) {
        dirty_ram_set_pump_mark();
        dirty_ram_check_at_site(ctx, next, DIRTY_PUMP_GUARD);
        restore_cleared_pc(ctx, next);
      }
      flush_load_delay(ctx);
      return finish_dispatch(ctx, run, saved_active, saved_phase);
    }
    if (result != 0) dirty_ram_poll_after_transfer();
    move_to(next);
  }
  return finish_dispatch(ctx, run, saved_active, saved_phase);
}

int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }
s32 psx_exec_phase(void) { return g_exec_phase; }

void dirty_ram_irq_ambient_resync_after_restore(void) {
  // A mark from before the restore could lie ahead of the counter, and the unsigned gap would then
  // wrap to a huge number.
  s_pump_mark = g_dirty_ram_insns_run;
  s_entry_poll_counter = 0;
}

void dirty_ram_span_get(u32* lo, u32* hi) {
  if (lo) *lo = s_span_lo;
  if (hi) *hi = s_span_hi;
}

// Takes physical bounds and does not test them; equal values close the span.
void dirty_ram_span_set(u32 lo, u32 hi) {
  s_span_lo = lo;
  s_span_hi = hi;
}

// Keeps the last failure: a span that succeeds does not clear it.
void dirty_ram_span_last_failure(DirtySpanFailure* out) {
  if (out) *out = s_span_failure;
}

const DirtyPcEntry* dirty_ram_pc_entry(u32 physical) {
  u32 slot = (physical * kPcHashMultiplier) & (PSX_DIRTY_PC_TABLE_SIZE - 1);
  for (u32 i = 0; i < PSX_DIRTY_PC_TABLE_PROBES; ++i) {
    const DirtyPcEntry& e = g_dirty_ram_pc_table[slot];
    if (e.pc == physical) return &e;
    // Claimed slots are filled in probe order, so a free one proves that the pc was never
    // recorded.
    if (e.pc == 0) return nullptr;
    slot = (slot + 1) & (PSX_DIRTY_PC_TABLE_SIZE - 1);
  }
  return nullptr;
}

// Returns 1 when the run must end, because of a bail or a pc moved elsewhere, and 0 when it can go
// on. In the second case the pc is written back, so the caller's segment bits are kept.
u32 dirty_ram_pump_boundary(CPUState* ctx, u32 pc, u32 site) {
  dirty_ram_pump_at_site(ctx, pc, site);
  if (g_psx_call_bail) return 1;
  if (ctx->pc == 0) {
    if (pc != 0) {
      ctx->pc = pc;
      ++g_dirty_ram_async_resumes;
    }
  }
  if (!same_phys(ctx->pc, pc)) return 1;
  ctx->pc = pc;
  return 0;
}

// Interprets from start until the pc is exactly end, and runs calls that leave the range through
// the normal dispatcher. Spans do not nest, and both ends must be word-aligned, in one segment and
// in RAM. Returns 1 on success, or 0 with the reason in s_span_failure.
u32 dirty_ram_run_span(CPUState* ctx, u32 start, u32 end, u64 insn_cap) {
  const u32 pstart = start & kLow29, pend = end & kLow29;
  // A span must be guest RAM: anything else would interpret past its end.
  const bool bad = ctx == nullptr || s_span_lo != s_span_hi || (start >> 29) != (end >> 29) || (start & 3) ||
                   (end & 3) || pstart >= pend || pend > g_psx_ram_size;
  if (bad) {
    s_span_failure = DirtySpanFailure{DIRTY_SPAN_BAD_ARGS, ctx ? ctx->pc : 0, start, end, ctx ? ctx->r[kRa] : 0,
                                      0, 0};
    return 0;
  }
  // Opened before the loop, so the dispatcher recognises the span; every exit of the loop is a
  // break, so the bounds are cleared below.
  s_span_lo = pstart;
  s_span_hi = pend;
  ctx->pc = start;
  const u32 ra = ctx->r[kRa];
  const u64 insns0 = g_dirty_ram_insns_run;
  u32 reason = DIRTY_SPAN_OK;
  u32 last_target = 0;
  for (;;) {
    const u32 pc = ctx->pc;
    if (pc == 0) {
      reason = DIRTY_SPAN_PC_ZERO;
      break;
    }
    if (g_psx_call_bail) {
      reason = DIRTY_SPAN_BAIL;
      break;
    }
    last_target = pc;
    const u32 phys = pc & kLow29;
    if (phys >= s_span_lo && phys < s_span_hi) {
      // Tested between dispatches, so a run under way can overshoot the cap. Instructions
      // interpreted in called functions count too.
      if (g_dirty_ram_insns_run - insns0 > insn_cap) {
        reason = DIRTY_SPAN_CAP;
        break;
      }
      // Passing end as the continuation makes the run stop there.
      if (!dirty_ram_dispatch(ctx, pc, end)) {
        reason = DIRTY_SPAN_REFUSED;
        break;
      }
      if (ctx->pc == end) break;
      continue;
    }
    // The only legal way out of a span is a call: its link names the site.
    const u32 link = ctx->r[kRa];
    const u32 link_phys = link & kLow29;
    // A link lies 8 bytes after its call, past the delay slot, so it must be at least 8 into the
    // span and may equal its end: in 0x10000-0x10100 a call at 0x100F8 links to 0x10100.
    const bool link_inside = link_phys >= s_span_lo + 8 && link_phys <= s_span_hi;
    u32 site = 0;
    const bool site_ok = link_inside && dirty_ram_fetch_word(link - 8, &site);
    // Opcode 3 is jal, and opcode 0 with function 9 is jalr; other ways out count as leaving the
    // span.
    const bool is_call = site_ok && ((site >> 26) == 3 || ((site >> 26) == 0 && (site & 63) == 9));
    if (!is_call || (link != end && (link_phys < s_span_lo || link_phys >= s_span_hi))) {
      reason = DIRTY_SPAN_LEFT_SPAN;
      break;
    }
    ctx->pc = 0;
    psx_dispatch_call(ctx, pc, link);
    if (g_psx_call_bail) {
      reason = DIRTY_SPAN_BAIL;
      break;
    }
    // Cleared before the call, the pc shows the outcome: 0 or the link is a return, anything else
    // is a wrong one.
    if (ctx->pc != 0 && ctx->pc != link) {
      reason = DIRTY_SPAN_WRONG_RETURN;
      break;
    }
    ctx->pc = link;
    if (link == end) break;
  }
  s_span_lo = s_span_hi = 0;
  flush_load_delay(ctx);
  if (reason != DIRTY_SPAN_OK) {
    s_span_failure = DirtySpanFailure{reason, ctx->pc, start, end, ra, last_target, g_dirty_ram_insns_run - insns0};
    return 0;
  }
  return 1;
}
