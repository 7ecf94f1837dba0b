// The interpreter's watch settings and the instruction-log freeze count.
#include "dyncode/interp_watch.h"

#include "dyncode/fntrace_ring.h"

// Holds the watch state in zero-initialised globals, so no freeze is armed until an address is
// written; the function below counts matching dispatches and latches the shared g_insn_log_frozen
// flag.
u32 g_insn_gate_lo = 0;
u32 g_insn_gate_hi = 0;
u32 g_insn_freeze_addr = 0;
u32 g_insn_freeze_nth = 0;
u32 g_insn_freeze_count = 0;
u32 g_insn_freeze_on_target = 0;
u32 g_freeze_snap_valid = 0;
u32 g_freeze_snap_pc = 0;
u32 g_freeze_snap_insn = 0;
u32 g_freeze_snap_tcb = 0;
u32 g_freeze_snap_gpr[32] = {};
u32 g_s3_smear_lo = 0;
u32 g_s3_smear_hi = 0;
u32 g_s3_smear_excl = 0;
u32 g_s3_smear_valid = 0;
u32 g_s3_smear_pc = 0;
u32 g_s3_smear_insn = 0;
u32 g_s3_smear_old = 0;
u32 g_s3_smear_new = 0;
u32 g_s3_smear_tgt = 0;
u32 g_s3_smear_frame = 0;
u32 g_ra_load_watch = 0;
u32 g_ra_load_snap_valid = 0;
u32 g_ra_load_snap_pc = 0;
u32 g_ra_load_snap_insn = 0;
u32 g_ra_load_snap_before_ra = 0;
u32 g_ra_load_snap_srcaddr = 0;
u32 g_ra_load_snap_gpr[32] = {};

// The match is exact, with no masking here: 0x80010000 does not match a freeze address of
// 0x00010000.
void dirty_ram_insn_freeze_note(u32 physical) {
  // Address 0 means no freeze is set; once frozen, later dispatches change nothing.
  if (g_insn_freeze_addr == 0 || physical != g_insn_freeze_addr || g_insn_log_frozen != 0) return;
  // With nth 3, two matches only count and the third freezes; nth 0 acts like 1. The count is not
  // reset here, so leftover matches bring a later freeze forward.
  if (++g_insn_freeze_count >= g_insn_freeze_nth) g_insn_log_frozen = 1;
}
