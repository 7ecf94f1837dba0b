// Guest functions for the data-shard recorder, written by hand in the shape
// the code generator emits for a memoised function: psx_datashard_enter at
// entry (a replayed call leaves at once), the body reaching guest memory
// through the context's callbacks, psx_datashard_ret at the return. Each
// counts how often its body really ran.
#pragma once
#include "core/cpu_state.h"
#include "core/psx_types.h"

// t0 = [a0]; [a0] = t0 + 1; v0 = [a0] (a read after the write).
constexpr u32 kDsgWordRw = 0x80060000;
// t0 = [a0]; t1 = [a0+4]; t2 = t0 + t1; [a1] = t2; v0 = t2; v1 = t0;
// t8 = t1; hi = t0; lo = t1 (mthi, mtlo).
constexpr u32 kDsgSum = 0x80060100;
// t0 = LBU 0(a0); SB t0 + 1, 0(a1); v0 = t0 + 1.
constexpr u32 kDsgBytes = 0x80060200;
// t0 = LW 0x1070(0x1F800000) (the interrupt status register); v0 = t0.
constexpr u32 kDsgReadIo = 0x80060300;
// Pushes ra, calls itself while a0 != 0 (a0 - 1), pops ra, returns.
constexpr u32 kDsgRecurse = 0x80060400;
constexpr u32 kDsgRecurseLink = 0x80060418;  // the continuation after its JAL
// SW a1, 0x10(0x1F800000); v0 = a1.
constexpr u32 kDsgScratch = 0x80060500;
// A body that costs a0 cycles; v0 = a0.
constexpr u32 kDsgSpin = 0x80060600;
// a0 = 3 (ChangeThread to a1); SYSCALL; leaves where the system call resumes.
constexpr u32 kDsgChangeThread = 0x80060700;
// A body whose device access the bus hooks do not see (the generated code
// says so itself through ds_note_mmio); v0 = a0.
constexpr u32 kDsgNoteMmio = 0x80060800;

extern "C" {
extern u32 g_dsg_body_runs;  // bodies that ran (not replayed)

void dsg_word_rw(CPUState* ctx);
void dsg_sum(CPUState* ctx);
void dsg_bytes(CPUState* ctx);
void dsg_read_io(CPUState* ctx);
void dsg_recurse(CPUState* ctx);
void dsg_scratch(CPUState* ctx);
void dsg_spin(CPUState* ctx);
void dsg_change_thread(CPUState* ctx);
void dsg_note_mmio(CPUState* ctx);
}
