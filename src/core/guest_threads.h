// ChangeThread carried out on the host: the HLE path saves the thread left
// into its TCB and long-jumps to the scheduler loop; the fiber path runs each
// guest thread on a host fiber of its own.
#pragma once
#include "core/psx_types.h"

struct CPUState;
struct PsxFiber;

// Host record of a guest thread in fiber mode.
struct PsxHostThread {
  u32 tcb;
  PsxFiber* fiber;          // the thread's own fiber
  PsxFiber* return_fiber;   // where the thread goes when its chain ends
  u32 return_tcb;
  CPUState* context;
  u32 in_use;
  u32 owns_fiber;
  u32 finished;
};

// Thread events reported to the debug server's thread log.
enum : u32 {
  PSX_THREAD_EV_SAVED = 1,
  PSX_THREAD_EV_RESTORED = 2,
  PSX_THREAD_EV_HOST_CHANGE = 3,
  PSX_THREAD_EV_INVALID_TCB = 4,
  PSX_THREAD_EV_SAME_THREAD = 5,
  PSX_THREAD_EV_LEFT_FREED = 6,
  PSX_THREAD_EV_TARGET_NOT_IN_USE = 7,
  PSX_THREAD_EV_SWITCHING = 8,
  PSX_THREAD_EV_RESUMED = 9,
  PSX_THREAD_EV_FIBER_START = 10,
  PSX_THREAD_EV_FIBER_CHAIN_END = 11,
  PSX_THREAD_EV_SWITCH_BACK = 12,
  PSX_THREAD_EV_CHAIN_END = 13,
  PSX_THREAD_EV_CALL = 20,
  PSX_THREAD_EV_CALL_IN_EXCEPTION = 24,
  PSX_THREAD_EV_CHAIN_END_IN_EXCEPTION = 26,
};

// ChangeThread (a0 = 3, r5 = target TCB); sr0 is SR at the SYSCALL. Same
// result convention as psx_syscall.
PSX_EXPORT u32 psx_sched_change_thread(CPUState* ctx, u32 sr0);
PSX_EXPORT void psx_thread_fiber_entry(void* record);
// The record of a TCB among those in use, or a fresh one when create is set
// (null when the table is full).
PSX_EXPORT PsxHostThread* psx_host_thread_find(u32 tcb, int create);
// Test support: forgets every host-thread record and fiber.
extern "C" SKARVEL_TEST_SEAM void psx_host_threads_reset(void);
