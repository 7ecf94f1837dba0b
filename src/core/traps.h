// Traps raised by generated code: BREAK, signed overflow of ADD/ADDI/SUB and
// misaligned load or store addresses. Each stops the machine with a report.
#pragma once
#include "core/psx_types.h"

struct CPUState;

PSX_EXPORT [[noreturn]] void psx_break(CPUState* ctx, u32 code, u32 pc);
// pc of ctx holds the faulting instruction's address.
PSX_EXPORT [[noreturn]] void psx_arith_overflow(CPUState* ctx);
PSX_EXPORT [[noreturn]] void psx_unaligned_access(CPUState* ctx, u32 address, u32 pc);
