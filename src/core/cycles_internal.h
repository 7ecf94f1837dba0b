// What the charging, window and scheduler units of guest time share.
#pragma once
#include "core/cycles.h"
#include "core/cycles_local_names.h"

PSX_DECLARE_LOCAL_NAME(u64, psx_cycle_count);
PSX_DECLARE_LOCAL_NAME(u32, g_psx_cyc_batch);
PSX_DECLARE_LOCAL_NAME(u32, g_psx_cyc_batch_limit);
PSX_DECLARE_LOCAL_NAME(s32, g_psx_cyc_bb_defer);
PSX_DECLARE_LOCAL_NAME(u32*, g_psx_cyc_local_acc);
PSX_DECLARE_LOCAL_NAME(u64, psx_next_service_cycle);
PSX_DECLARE_LOCAL_NAME(s32, psx_in_device_service);
PSX_DECLARE_LOCAL_NAME(s32, g_event_step_conservative);
PSX_DECLARE_LOCAL_NAME(s32, g_psx_guest_time_frozen);
PSX_DECLARE_LOCAL_NAME(s32, g_idle_skip_enabled);

// The timing words under their module-local names, for the block end's charge
// and check (see PsxCycWords).
struct PsxCycLocalWords {
  static u64& count() { return PSX_LOCAL_NAME(psx_cycle_count); }
  static u32& batch() { return PSX_LOCAL_NAME(g_psx_cyc_batch); }
  static u32& batch_limit() { return PSX_LOCAL_NAME(g_psx_cyc_batch_limit); }
  static s32& defer() { return PSX_LOCAL_NAME(g_psx_cyc_bb_defer); }
  static u32*& local_acc() { return PSX_LOCAL_NAME(g_psx_cyc_local_acc); }
  static u64& next_service() { return PSX_LOCAL_NAME(psx_next_service_cycle); }
  static s32& in_service() { return PSX_LOCAL_NAME(psx_in_device_service); }
  static s32& conservative() { return PSX_LOCAL_NAME(g_event_step_conservative); }
  static s32& frozen() { return PSX_LOCAL_NAME(g_psx_guest_time_frozen); }
};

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
