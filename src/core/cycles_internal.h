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

// A memory access or fetch that stalls the pipeline absorbs what is left of
// the pending load delay.
inline void cyc_scoreboard_drop_pending(CPUState* ctx) {
  ctx->load_scoreboard[ctx->scoreboard_index & 0x1F] = 0;
  ctx->scoreboard_index = 0;
}
