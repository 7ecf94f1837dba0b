// What the geometry engine tells the precision shadows (sub-pixel screen
// positions kept beside guest words): register writes, the end of every
// command, MVMVA results, and suppression brackets for replayed execution.
// Until the shadows exist these are inert.
#pragma once
#include "core/psx_types.h"

struct CPUState;

// The decoded fields and results of one MVMVA, so the shadows can redo the
// product in double precision from precise inputs.
struct PGXPMvmvaRecord {
  u32 mx;               // matrix: 0 RT, 1 LL, 2 LR, 3 the fixed matrix
  u32 v;                // vector: 0 V0, 1 V1, 2 V2, 3 IR1..IR3
  u32 cv;               // translation: 0 TR, 1 BK, 2 FC, 3 none
  u32 shift;            // 0 or 12
  s32 matrix[3][3];     // the matrix values used, row-major
  s32 vector[3];        // the vector used
  s64 translation[3];   // translation values times 0x1000
  s32 mac[3];           // MAC1..MAC3 results
  s32 ir[3];            // IR1..IR3 results
  u32 flag;             // FLAG after the command
};

void pgxp_gte_reg_written(u32 reg, u32 value);
void pgxp_gte_op_end(u32 function_code);
void pgxp_gte_mvmva(const PGXPMvmvaRecord* record);
// SWC2 of SXY register reg (12..15) to address: the word's shadow becomes the register's.
void pgxp_store_gte_reg(u32 address, u32 reg);
void pgxp_suppress_begin();
void pgxp_suppress_end();
// The GPU's question for a vertex word at an address: 2 or 1 with a precise
// 16.16 position, 0 when none is known (always, until shadows exist).
PSX_EXPORT int pgxp_get_precise_vertex(u32 address, u32 word, int sx, int sy, int* x, int* y,
                                       u16* z);
PSX_EXPORT int pgxp_probe_precise_vertex(u32 address, u32 word, int sx, int sy);
PSX_EXPORT void pgxp_note_rect_bypass(int precise);
PSX_EXPORT void pgxp_note_triangle(int precise_vertices);
// Projection tracking for native-wide near clipping; nothing to track yet.
PSX_EXPORT void pgxp_set_projection_tracking(int on);

// The CPU side: generated code, the interpreter and native overlays call these
// after every load, store, ALU, multiply/divide and COP2 transfer so a shadow
// follows its value through registers and RAM. Each returns at once while
// tracking is not active (always, until shadows exist).
// g_pgxp_active is that switch (0 until shadows exist): a hot caller may test it
// and skip the call.
extern "C" __attribute__((visibility("default"))) s32 g_pgxp_active;
PSX_EXPORT void psx_pgxp_load(CPUState* ctx, u32 insn, u32 address, u32 loaded);
PSX_EXPORT void psx_pgxp_store(CPUState* ctx, u32 insn, u32 address, u32 stored);
PSX_EXPORT void psx_pgxp_alu(CPUState* ctx, u32 insn, u32 result, u32 a, u32 b);
PSX_EXPORT void psx_pgxp_muldiv(CPUState* ctx, u32 insn, u32 hi, u32 lo, u32 rs, u32 rt);
PSX_EXPORT void psx_pgxp_cop2(CPUState* ctx, u32 insn, u32 value, u32 address);
