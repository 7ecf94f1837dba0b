// Guest scheduler: the loop's escape point and codes, guest threads kept in
// the BIOS's TCBs, host fibers. This is the part that interrupt delivery needs;
// the loop itself, ChangeThread and the fiber mode complete it.
#pragma once
#include <csetjmp>
#include "core/psx_types.h"

struct CPUState;
struct PsxFiber;  // a host user-level context with its own stack

// Scheduler escape codes in g_sched_escape.code.
enum : u32 {
  PSX_SCHED_ESCAPE_NONE = 0,
  PSX_SCHED_ESCAPE_THREAD_SWITCH = 1,
  PSX_SCHED_ESCAPE_RESUME_AT = 2,
  PSX_SCHED_ESCAPE_QUIT = 3,
  PSX_SCHED_ESCAPE_LOBBY = 4,
  PSX_SCHED_ESCAPE_FATAL = 5,
};

struct PsxSchedEscape {
  u32 code;        // PSX_SCHED_ESCAPE_*
  u32 target_tcb;  // thread to resume (code 1)
  u32 resume_pc;   // pc to resume at (code 2)
};
static_assert(sizeof(PsxSchedEscape) == 12);

// Guest kernel words: address of the current-TCB pointer.
constexpr u32 PSX_KERNEL_CURRENT_TCB_PTR = 0x108;
// TCB layout (192 bytes in guest RAM).
constexpr u32 PSX_TCB_STATUS_IN_USE = 0x4000;
constexpr u32 PSX_TCB_REGS = 0x08;     // + 4 * i for r_i
constexpr u32 PSX_TCB_RESUME_PC = 0x88;
constexpr u32 PSX_TCB_HI = 0x8C;
constexpr u32 PSX_TCB_LO = 0x90;
constexpr u32 PSX_TCB_SR = 0x94;
constexpr u32 PSX_TCB_CAUSE = 0x98;

extern "C" {
// Raised by filling g_sched_escape and long-jumping to g_scheduler_jmpbuf with 1.
extern __attribute__((visibility("default"))) PsxSchedEscape g_sched_escape;
extern __attribute__((visibility("default"))) jmp_buf g_scheduler_jmpbuf;
}

PSX_EXPORT int psx_scheduler_top_level_resume_active(void);
PSX_EXPORT void psx_scheduler_top_level_resume_clear(void);
PSX_EXPORT void psx_hle_scheduler_set_default(int flag);
// Decided once: PSX_HLE_SCHEDULER when set and non-empty (on unless it begins
// with '0'), else the default (on).
PSX_EXPORT int psx_hle_scheduler_enabled(void);
// pc is non-zero and not the exception-return sentinel.
PSX_EXPORT int psx_is_dispatchable(u32 pc);

// The current TCB through guest word 0x108 (0 when that word is 0).
PSX_EXPORT u32 psx_sched_current_tcb(CPUState* ctx);
PSX_EXPORT void psx_sched_set_current_tcb(CPUState* ctx, u32 tcb);
// Saves the register file into a TCB as an exception entry would see it.
PSX_EXPORT void psx_sched_save_context(CPUState* ctx, u32 tcb, u32 resume_pc);

// The fiber running now (null while no thread has been converted).
PSX_EXPORT PsxFiber* psx_fiber_current(void);
// Ignores null and the current fiber.
PSX_EXPORT void psx_fiber_switch(PsxFiber* fiber);
