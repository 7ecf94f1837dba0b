// The SYSCALL instruction of generated code. The generated code stores the
// instruction's address in pc first; 0 = continue with the next instruction,
// non-zero = pc was set, return to the dispatcher.
#pragma once
#include "core/psx_types.h"

struct CPUState;

extern "C" {
// Why guest code left pc at 0: 0 chain starting, 1 ChangeThread to the running
// thread, 2 resumed after a fiber switch, 3 Enter/ExitCriticalSection,
// 4 unknown dispatch of address 0 or an unresolvable address.
extern __attribute__((visibility("default"))) u32 g_pc0_reason;
}

// The second argument (generated code passes r2) is not used.
PSX_EXPORT u32 psx_syscall(CPUState* ctx, u32 word);
