// Guest functions for the lockstep check, written by hand in the shape the
// code generator emits when the check is compiled in: ls_func_enter at entry,
// ls_at_leader at every block leader, ls_func_exit before leaving. Each has
// its MIPS source (lockstep_guest_sources) so a test can assemble the same
// code into RAM for the interpreter's replay. Variants build the faults the
// check must find.
#pragma once
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/psx_types.h"

// t2 = [a0] + [a0+4]; [a0+8] = t2; v0 = t2 + 1; when t2 != 0: v0 += [a0+12].
constexpr u32 kLsgSum = 0x80050200;
constexpr u32 kLsgSumFallLeader = 0x80050218;  // after the branch, reached when t2 != 0
constexpr u32 kLsgSumJoinLeader = 0x80050224;  // the branch target: jr ra
constexpr u32 kLsgSumStore = 0x8005020C;       // sw t2, 8(a0)
// 65,537 word reads of [a0] in a loop.
constexpr u32 kLsgManyReads = 0x80050300;
constexpr u32 kLsgManyReadsLoop = 0x80050308;
constexpr u32 kLsgManyReadsExit = 0x80050318;
constexpr u32 kLsgManyReadsCount = 65537;

enum LsgVariant : u32 {
  LSG_FAITHFUL = 0,
  LSG_STORE_OTHER = 1,   // stores t2 + 1
  LSG_EXTRA_READ = 2,    // reads [a0+16] after [a0+12]
  LSG_MISSING_READ = 3,  // never reads [a0+12]
  LSG_OTHER_V0 = 4,      // leaves v0 + 1
  LSG_READ_OTHER = 5,    // reads t1 from [a0+20] instead of [a0+4]
};

extern "C" {
extern u32 g_lsg_variant;
// 1: leave pc 0 (a normal return) when ls_func_exit runs; 0: pc = ra first.
extern u32 g_lsg_live_pc_zero;
// 0: no ls_func_enter/ls_func_exit (the caller's hand-off brackets the call).
extern u32 g_lsg_brackets;
// Called right before (0) and after (1) ls_func_exit when set.
extern void (*g_lsg_around_exit)(int after);

void lsg_sum(CPUState* ctx);
void lsg_many_reads(CPUState* ctx);
}

// The assembler source of kLsgSum and kLsgManyReads (mipsel-linux-gnu-as).
std::vector<std::string> lsg_sum_source();
std::vector<std::string> lsg_many_reads_source();
