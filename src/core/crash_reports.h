// Crash, freeze and last-run reports: the JSON files a run leaves behind so a
// developer can see where the game was when it stopped, crashed or exited.
// psx_fatal_halt itself is declared in core/fatal_halt.h.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

extern "C" {

// Set by the first fatal halt or crash signal; while set, the exit handler
// leaves the fatal report in place.
extern __attribute__((visibility("default"))) const char* g_psx_fatal_reason;
// Written only by the game module; reported as they are.
extern __attribute__((visibility("default"))) u32 g_psx_recursion_func;
extern __attribute__((visibility("default"))) u32 g_psx_recent_fn_i;
constexpr u32 kPsxRecentFnRing = 64;
extern __attribute__((visibility("default"))) u32 g_psx_recent_fn[kPsxRecentFnRing];

// Freeze-dump policy of a watchdog, owned by the caller: eleven counters.
struct PsxFreezeDumpPolicy {
  u32 dumps_written;
  u32 dumps_failed;
  u32 dumps_suppressed;
  u32 healthy_in_row;
  u32 episode_kind;
  u32 pending_kind;          // 0 = none
  u32 failures_other;        // failures of kinds other than 1
  u32 failures_kind1;
  u32 other_exhausted;       // 0/1
  u32 kind1_exhausted;       // 0/1
  u32 in_episode;            // 0/1
};
static_assert(sizeof(PsxFreezeDumpPolicy) == 44);

}  // extern "C"

// g_psx_fatal_reason read and set race-free (a crash handler on one thread,
// the exit handler on another). The claim sets it only when it is unset.
const char* psx_fatal_reason();
void psx_fatal_reason_claim(const char* reason);

PSX_EXPORT void psx_crash_trace_dump(const char* reason);
PSX_EXPORT void psx_crash_trace_set_exit_origin(const char* label);
PSX_EXPORT const char* psx_crash_trace_exit_origin(void);
// Installs the crash-signal, termination-signal and exit handlers, and the
// calling thread's alternate signal stack.
PSX_EXPORT void psx_crash_trace_install_handlers(void);
// Gives the calling host thread a stack for crash signals, so a report is
// still written when its own stack overflows. 1 when it has one.
PSX_EXPORT int psx_crash_trace_install_alt_stack(void);
// Termination signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1) only raise
// a request; the guest loop's poll point turns it into the normal exit
// (status 0, exit origin named for the signal).
PSX_EXPORT int psx_crash_trace_exit_requested(void);
PSX_EXPORT void psx_crash_trace_poll_exit_request(void);
// For a loop that ends its own way (the launcher's window closes as a close
// of the window does): 1 when a termination signal asked the run to end, with
// the exit origin named for the signal; the request stays pending.
PSX_EXPORT int psx_crash_trace_note_exit_request(void);
// A descriptor that turns readable at the first termination signal and stays
// so (never read it), for a wait that must end then: poll it beside what is
// waited on. -1 before the handlers are installed.
PSX_EXPORT int psx_crash_trace_exit_request_fd(void);

PSX_EXPORT void freeze_heartbeat_start(const char* name);
PSX_EXPORT void freeze_heartbeat_set_paused(int paused);
// 1 when this call wrote the dump (only the first call in a process does).
PSX_EXPORT int freeze_heartbeat_fatal_dump(const char* reason);
PSX_EXPORT int freeze_dump_format_path(char* buffer, size_t size, const char* backend, long long epoch, u32 n);
PSX_EXPORT int freeze_dump_policy_observe(PsxFreezeDumpPolicy* policy, u32 kind, int suppress);
PSX_EXPORT void freeze_dump_policy_record_result(PsxFreezeDumpPolicy* policy, int ok);
