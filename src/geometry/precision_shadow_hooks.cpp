// Inert precision-shadow hooks: no shadows are kept yet, so there is nothing
// to update, drop or suppress.
#include "geometry/precision_shadow_hooks.h"

s32 g_pgxp_active = 0;

void pgxp_gte_reg_written(u32, u32) {}
void pgxp_gte_op_end(u32) {}
void pgxp_gte_mvmva(const PGXPMvmvaRecord*) {}
void pgxp_store_gte_reg(u32, u32) {}
void pgxp_suppress_begin() {}
void pgxp_suppress_end() {}

int pgxp_get_precise_vertex(u32, u32, int, int, int*, int*, u16*) { return 0; }
int pgxp_probe_precise_vertex(u32, u32, int, int) { return 0; }
void pgxp_note_rect_bypass(int) {}
void pgxp_note_triangle(int) {}
void pgxp_set_projection_tracking(int) {}

void psx_pgxp_load(CPUState*, u32, u32, u32) {}
void psx_pgxp_store(CPUState*, u32, u32, u32) {}
void psx_pgxp_alu(CPUState*, u32, u32, u32, u32) {}
void psx_pgxp_muldiv(CPUState*, u32, u32, u32, u32, u32) {}
void psx_pgxp_cop2(CPUState*, u32, u32, u32) {}
