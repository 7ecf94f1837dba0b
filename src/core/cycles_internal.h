// What the charging, window and scheduler units of guest time share.
#pragma once
#include "core/cycles.h"

extern u64 g_cyc_serviced_upto;  // how far the devices have been advanced

// The freeze/uncharged window's budget check: 1 to go on, else the result of
// the freeze window's expiry callback (0 without a callback).
int cyc_freeze_budget_check(void);

// Charges total cycles at once, through the unbatched path in replay and
// conservative modes, servicing devices when due.
void cyc_charge_now(u64 total);

// Steps every device one cycle at a time over n cycles (conservative mode).
void cyc_conservative_step(u64 n);

// The idle detector forgets what it has seen.
void cyc_idle_reset(void);

// Watchdog and pc-sample marks back to zero (boot).
void cyc_scheduler_reset_marks(void);

// Non-zero while a lockstep replay window holds a replayed cycle count.
int cyc_replay_window_open(void);

// The load-delay scoreboard's per-instruction step: the issue cycle (taken
// from the slot of the pending load when it still holds cycles, else
// charged), the registers the instruction names cleared, and the previous
// load's latency handed over into its register's slot. A load names its own
// target: a delay that load would hand over to the register it overwrites
// lands in the slot of r0 instead.
inline void cyc_scoreboard_step(CPUState* ctx, u32 register_mask, u32 own_target = ~0u) {
  u8& slot = ctx->load_scoreboard[ctx->scoreboard_index & 0x1F];
  if (slot) {
    --slot;
  } else {
    psx_cyc_charge(1);
  }
  register_mask &= ~1u;
  while (register_mask) {
    ctx->load_scoreboard[__builtin_ctz(register_mask)] = 0;
    register_mask &= register_mask - 1;
  }
  u32 p = ctx->pending_load_reg;
  if (p > PSX_LOAD_REG_NONE) p = PSX_LOAD_REG_NONE;
  if (p == own_target) p = 0;
  ctx->load_scoreboard[p] = static_cast<u8>(ctx->pending_load_latency);
  ctx->prev_load_reg = static_cast<u8>(p);
  ctx->scoreboard_index |= static_cast<u8>(p & 0x1F);
  ctx->pending_load_reg = PSX_LOAD_REG_NONE;
}

// A memory access or fetch that stalls the pipeline absorbs what is left of
// the pending load delay.
inline void cyc_scoreboard_drop_pending(CPUState* ctx) {
  ctx->load_scoreboard[ctx->scoreboard_index & 0x1F] = 0;
  ctx->scoreboard_index = 0;
}
