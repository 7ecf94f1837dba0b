// Guest scheduler: the inverted main loop with its escape point and codes,
// guest threads kept in the BIOS's TCBs (switched by the HLE path or on host
// fibers), and small host services (monotonic time, sleeping, fibers).
#pragma once
#include <csetjmp>
#include <cstddef>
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

// Guest kernel words: address of the current-TCB pointer, the TCB array and
// its size in bytes.
constexpr u32 PSX_KERNEL_CURRENT_TCB_PTR = 0x108;
constexpr u32 PSX_KERNEL_TCB_ARRAY = 0x110;
constexpr u32 PSX_KERNEL_TCB_ARRAY_SIZE = 0x114;
constexpr u32 PSX_TCB_BYTES = 192;
constexpr u32 PSX_TCB_STATUS_FREE = 0x1000;
// TCB layout (192 bytes in guest RAM).
constexpr u32 PSX_TCB_STATUS_IN_USE = 0x4000;
constexpr u32 PSX_TCB_REGS = 0x08;     // + 4 * i for r_i
constexpr u32 PSX_TCB_RESUME_PC = 0x88;
constexpr u32 PSX_TCB_HI = 0x8C;
constexpr u32 PSX_TCB_LO = 0x90;
constexpr u32 PSX_TCB_SR = 0x94;
constexpr u32 PSX_TCB_CAUSE = 0x98;

// Escape ring record (kind 1 = thread switch).
struct PsxSchedEscapeRecord {
  u32 seq;         // low 32 bits of the sequence number
  u32 frame;
  u32 kind;
  u32 tcb_a;       // ChangeThread: thread left; switch-back: thread switched to
  u32 tcb_b;       // target thread
  u32 zero;
  u32 pc;
  u32 r31;
  u32 r29;
};
static_assert(sizeof(PsxSchedEscapeRecord) == 36);

// Thread-context ring record (kind 0 save, 1 restore); SR and EPC as in the
// CPU context after the operation.
struct PsxThreadCtxRecord {
  u32 seq;
  u32 frame;
  u8 kind;
  u32 tcb;
  u32 resume_pc;
  u32 r29;
  u32 r31;
  u32 sr;
  u32 epc;
};
static_assert(sizeof(PsxThreadCtxRecord) == 36);
static_assert(offsetof(PsxThreadCtxRecord, kind) == 8);
static_assert(offsetof(PsxThreadCtxRecord, tcb) == 12);
static_assert(offsetof(PsxThreadCtxRecord, resume_pc) == 16);
static_assert(offsetof(PsxThreadCtxRecord, r29) == 20);
static_assert(offsetof(PsxThreadCtxRecord, r31) == 24);
static_assert(offsetof(PsxThreadCtxRecord, sr) == 28);
static_assert(offsetof(PsxThreadCtxRecord, epc) == 32);

constexpr u32 PSX_SCHED_RING_SIZE = 256;
constexpr u32 PSX_HOST_THREAD_CAPACITY = 32;  // guest threads tracked in fiber mode
constexpr u32 PSX_FIBER_MIN_STACK = 0x20000;

extern "C" {
// Raised only through psx_sched_raise_escape.
extern __attribute__((visibility("default"))) PsxSchedEscape g_sched_escape;
extern __attribute__((visibility("default"))) jmp_buf g_scheduler_jmpbuf;
extern __attribute__((visibility("default"))) PsxSchedEscapeRecord g_sched_escape_ring[PSX_SCHED_RING_SIZE];
extern __attribute__((visibility("default"))) u64 g_sched_escape_seq;
extern __attribute__((visibility("default"))) PsxThreadCtxRecord g_thread_ctx_ring[PSX_SCHED_RING_SIZE];
extern __attribute__((visibility("default"))) u64 g_thread_ctx_ring_seq;
}

// Runs the guest until it quits (escape 3) or returns to the lobby (escape
// 4); a fatal escape (5) does not return.
PSX_EXPORT void psx_scheduler_run(CPUState* ctx);
// State restores: resume the loop at pc. 0 and the sentinel are fatal.
PSX_EXPORT [[noreturn]] void psx_scheduler_resume_at(u32 pc);
PSX_EXPORT int psx_scheduler_running(void);
// The one way to reach the loop's escape point: fills g_sched_escape and
// long-jumps there. Without a running loop it stops the machine with a
// message that begins with `who`.
[[noreturn]] void psx_sched_raise_escape(u32 code, u32 target_tcb, u32 resume_pc, const char* who);
// A host that arms g_scheduler_jmpbuf with a loop of its own says so while it
// is armed (1) and when it is not (0).
PSX_EXPORT void psx_scheduler_host_armed(int armed);
PSX_EXPORT void psx_request_return_to_lobby(void);
PSX_EXPORT u32 psx_return_to_lobby_requested(void);
PSX_EXPORT void psx_clear_return_to_lobby(void);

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
PSX_EXPORT void psx_save_context_to_tcb(CPUState* ctx, u32 tcb, u32 resume_pc);
// Loads the register file from a TCB; returns its resume pc.
PSX_EXPORT u32 psx_restore_context_from_tcb(CPUState* ctx, u32 tcb);
// The status word of a valid TCB, else 0.
PSX_EXPORT u32 psx_tcb_state(CPUState* ctx, u32 tcb);
PSX_EXPORT int psx_tcb_valid(CPUState* ctx, u32 tcb);
// Thread switch on the HLE path: the loop later resumes the target; the
// thread left resumes when the target's chain ends.
PSX_EXPORT u32 psx_sched_switch_back_tcb(void);
PSX_EXPORT void psx_sched_set_switch_back(u32 tcb);
PSX_EXPORT void psx_sched_escape_ring_append(u32 tcb_a, u32 tcb_b, CPUState* ctx);

// Host services.
PSX_EXPORT u64 psx_host_mono_ms(void);
PSX_EXPORT void psx_host_sleep_ms(u32 ms);
PSX_EXPORT void psx_host_sleep_micros(u32 us);
typedef void (*PsxFiberEntry)(void* arg);
PSX_EXPORT PsxFiber* psx_fiber_convert_thread(void);
PSX_EXPORT PsxFiber* psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void* arg);
PSX_EXPORT void psx_fiber_destroy(PsxFiber* fiber);

// The fiber running now (null while no thread has been converted).
PSX_EXPORT PsxFiber* psx_fiber_current(void);
// Ignores null and the current fiber.
PSX_EXPORT void psx_fiber_switch(PsxFiber* fiber);
