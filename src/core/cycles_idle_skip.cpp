// The optional idle-loop skip: a guest loop that polls without storing or
// touching I/O, with a steady cost per iteration and at most a count-down
// register changing, cannot observe anything before the next interrupt-visible
// device event, so that time is charged at once instead of being run.
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cycles.h"
#include "core/cycles_internal.h"
#include "core/dispatch.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/io_registers.h"
#include "core/root_counters.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "dyncode/dyncode_hooks.h"
#include "state/netplay_hooks.h"

u64 g_idle_skip_count = 0;
u64 g_idle_skip_cycles = 0;
u32 g_idle_skip_last_pc = 0;
u32 g_idle_skip_last_quantum = 0;
s32 g_idle_note_suppress = 0;

static constexpr u64 kMaxQuantum = 32768;     // longer iterations are not polling loops
static constexpr u64 kMaxSkip = 1200000;      // cycles skipped at once, at most
static constexpr u32 kStreakCap = 999999;
static constexpr u32 kIdleStreak = 3;         // three repeats after the first sighting

static constexpr int kProgressUnknown = -2;
static constexpr int kProgressNone = -1;

struct IdleDetector {
  bool observing;     // a snapshot exists
  u32 pc;             // pc of the check the snapshot was taken at
  u32 regs[32];       // r1..r31 at the snapshot (index 0 unused)
  u32 hi, lo;
  u64 store_count;    // g_guest_store_count at the snapshot
  u64 mmio_count;     // g_mmio_access_count at the snapshot
  u64 cycle;          // guest cycle at the snapshot
  u64 quantum;        // cycles per iteration seen last
  int progress_reg;   // -2 unknown, -1 none, else the count-down register
  u32 streak;
};

static IdleDetector s_idle;

void cyc_idle_reset(void) { std::memset(&s_idle, 0, sizeof(s_idle)); }

s32 g_idle_skip_enabled = -1;

int psx_idle_skip_is_enabled(void) {
  // The interrupt check asks at every block end and the skip is off by
  // default: the cached setting answers first, the other subsystems only
  // when it is on.
  if (g_idle_skip_enabled < 0) {
    const char* v = getenv("PSX_IDLE_SKIP");
    g_idle_skip_enabled = (v && v[0] == '1') ? 1 : 0;
  }
  if (!g_idle_skip_enabled) return 0;
  return psx_netplay_active() || psx_selfcheck_enabled() ? 0 : 1;
}

u32 psx_idle_cycles_to_next_observable_event(void) {
  const u32 mask = i_mask;
  u32 t = interrupts_cycles_to_vblank();
  auto take = [&t](u32 d) {
    if (d < t) t = d;
  };
  take(timers_cycles_to_irq(mask));
  take(cdrom_cycles_to_irq(mask));
  take(dma_cycles_to_deliverable_irq(mask));
  take(sio_cycles_to_irq(mask));
  if (mask & 0x200u) take(psx_spu_sample_event_cycles_to_next());
  return t ? t : 1;
}

static void take_snapshot(const CPUState* ctx, u32 pc) {
  s_idle.observing = true;
  s_idle.pc = pc;
  std::memcpy(s_idle.regs, ctx->r, sizeof(s_idle.regs));
  s_idle.hi = ctx->hi;
  s_idle.lo = ctx->lo;
  s_idle.store_count = g_guest_store_count;
  s_idle.mmio_count = g_mmio_access_count;
  s_idle.cycle = psx_get_cycle_count();
}

// How many iterations may be skipped, or 0 when the skip is refused.
static u64 skip_iterations(const CPUState* ctx, u64 quantum, int progress_reg) {
  const u32 t = psx_idle_cycles_to_next_observable_event();
  if (quantum >= t) return 0;
  u64 k = (t + quantum - 1) / quantum;
  if (progress_reg < 0) return quantum * k <= kMaxSkip ? k : 0;
  // Keep the loop's own count-down consistent: never run it past 1.
  const u32 v = ctx->r[progress_reg];
  const u64 room = v == 0 ? 0 : v - 1;
  if (k > room) k = room;
  const u64 skip = quantum * k;
  return (skip == kMaxSkip || (k > 0 && skip < kMaxSkip)) ? k : 0;
}

void psx_idle_note_check(CPUState* ctx, u32 pc) {
  if (!ctx || !psx_idle_skip_is_enabled() || g_idle_note_suppress || g_ls_replay_active || g_ls_mode != 0 ||
      psx_get_in_exception() || g_psx_call_bail || g_precise_mode) {
    cyc_idle_reset();
    return;
  }
  if (!s_idle.observing || pc != s_idle.pc || g_guest_store_count != s_idle.store_count ||
      g_mmio_access_count != s_idle.mmio_count) {
    s_idle.streak = 0;
    take_snapshot(ctx, pc);
    return;
  }

  int progress = kProgressNone;
  for (int r = 1; r < 32 && progress != kProgressUnknown; ++r) {
    if (ctx->r[r] == s_idle.regs[r]) continue;
    progress = (progress == kProgressNone && ctx->r[r] == s_idle.regs[r] - 1) ? r : kProgressUnknown;
  }
  if (ctx->hi != s_idle.hi || ctx->lo != s_idle.lo) progress = kProgressUnknown;
  const u64 quantum = psx_get_cycle_count() - s_idle.cycle;

  bool idle = false;
  if (progress == kProgressUnknown || quantum == 0 || quantum > kMaxQuantum) {
    s_idle.streak = 0;
  } else if (s_idle.streak > 0 && quantum == s_idle.quantum && progress == s_idle.progress_reg) {
    // The per-iteration delta is -1 for a count-down register and 0 without
    // one, so equal register choices imply equal deltas.
    idle = s_idle.streak >= kIdleStreak;
    if (s_idle.streak < kStreakCap) ++s_idle.streak;
  } else {
    s_idle.quantum = quantum;
    s_idle.progress_reg = progress;
    s_idle.streak = 1;
  }

  if (idle) {
    const u64 k = skip_iterations(ctx, quantum, progress);
    if (k > 0) {
      const u64 skip = quantum * k;
      if (progress >= 0) ctx->r[progress] -= static_cast<u32>(k);
      ++g_idle_skip_count;
      g_idle_skip_cycles += skip;
      g_idle_skip_last_pc = pc;
      g_idle_skip_last_quantum = static_cast<u32>(quantum);
      psx_advance_cycles(static_cast<u32>(skip));
      s_idle.streak = 0;
    }
  }
  take_snapshot(ctx, pc);
}
