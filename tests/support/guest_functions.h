// Guest functions written by hand in the shape the code generator emits:
// prologue, instruction fetch and per-instruction step, block ends that flush
// the cycle batch and check interrupts, continuation entries for calls, and
// the SYSCALL and RFE forms. They call only the runtime's exported entry
// points, so the same file also builds into the test game module.
#pragma once
#include "core/cpu_state.h"
#include "core/psx_types.h"

// Guest addresses (run addresses; ROM code runs uncached from KSEG1).
constexpr u32 kGuestLeaf = 0xBFC01000;          // v0 = 5; return
constexpr u32 kGuestCaller = 0xBFC01100;        // saves ra, calls the leaf, v1 = v0 + 1, returns
constexpr u32 kGuestCallerResume = 0xBFC01110;  // the caller's continuation (link of its JAL)
constexpr u32 kGuestLoadBytes = 0xBFC01200;     // v0 = LB 0(a0); v1 = LBU 0(a0); return
constexpr u32 kGuestStoreWord = 0xBFC01300;     // SW a1, 0(a0); return
constexpr u32 kGuestAddi = 0xBFC01400;          // ADDI v0, a0, 8; return
constexpr u32 kGuestAddiu = 0xBFC01410;         // ADDIU v1, a0, 8; return
constexpr u32 kGuestSyscall = 0xBFC01500;       // SYSCALL; v1 = 7; return
constexpr u32 kGuestRfeReturn = 0xBFC01600;     // JR k0 with RFE in its delay slot
constexpr u32 kGuestOuterSyscall = 0xBFC01700;  // a0 = 0x10; SYSCALL (handler runs nested); return
constexpr u32 kGuestJalDelayRa = 0xBFC000F4;    // JAL leaf with a delay slot that writes ra
constexpr u32 kGuestKernelMarker = 0x000005C0;  // kernel code in RAM: v0 = 0x5C0; return
constexpr u32 kGuestExceptionVector = 0x80000080;

extern "C" {

void guest_leaf(CPUState* ctx);
void guest_caller(CPUState* ctx);
void guest_caller_cont_BFC01110(CPUState* ctx);
void guest_load_bytes(CPUState* ctx);
void guest_store_word(CPUState* ctx);
void guest_addi(CPUState* ctx);
void guest_addiu(CPUState* ctx);
void guest_syscall(CPUState* ctx);
void guest_rfe_return(CPUState* ctx);
void guest_outer_syscall(CPUState* ctx);
void guest_jal_delay_ra(CPUState* ctx);
void guest_kernel_marker(CPUState* ctx);
// Exception handlers at the RAM vector (key 0x80):
// acknowledges every pending interrupt and returns to EPC through RFE;
void guest_irq_ack_handler(CPUState* ctx);
// clears EPC and leaves through a system call that returns to it (a chain end).
void guest_nested_leave_handler(CPUState* ctx);

// What guest_outer_syscall saw right after its nested handler returned.
extern u32 g_guest_probe_batch;
extern s32 g_guest_probe_defer;

}  // extern "C"
