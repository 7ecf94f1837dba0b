// The process's crash-signal, termination-signal and exit handlers. A crash
// signal writes the last-run report from its own stack; a termination signal
// only raises a request that the loop running at the time (the guest loop, a
// pause menu, the launcher's window) acts on.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/crash_reports.h"
#include "core/crash_reports_internal.h"
#include "core/diag_file.h"
#include "core/stoppable_jobs.h"

namespace {

// Stack the crash handler runs on; the report writers need a few kilobytes.
constexpr size_t kAltStackBytes = 256u << 10;

char s_signal_reason[64];
volatile sig_atomic_t s_exit_request = 0;  // the termination signal received, 0 none

// A termination signal that repeats the one being acted on is absorbed: a
// closed terminal sends SIGHUP twice microseconds apart (the shell's, then the
// kernel's), and a desktop or a script may repeat its SIGTERM, and either
// would otherwise end the run before its exit had committed a card write.
// A player whose run is really stuck still has a way out: a termination
// signal this long after the first takes its default action (and SIGKILL
// always works). It is longer than a close takes with a job to stop (the
// jobs' grace time) and a card to flush.
constexpr long long kStuckRunEscapeNanos = 5'000'000'000LL;
static_assert(kStuckRunEscapeNanos > 1'000'000LL * kStoppableJobGraceSteps * kStoppableJobGraceStepMicros / 1000,
              "the escape must not cut the jobs' grace time short");
volatile sig_atomic_t s_first_request_sec = 0;  // CLOCK_MONOTONIC seconds of the first request
volatile sig_atomic_t s_first_request_nsec = 0;
// The pipe that wakes a wait (a box, a dialog) on the first request: its
// read end turns readable and stays so. Written only by the process that
// made it, never by a fork that shows a box and inherited the handler.
int s_exit_wake[2] = {-1, -1};
pid_t s_exit_wake_owner = 0;

// The signals that ask the run to end, each ended as a normal exit (status 0,
// the exit handlers run: a card write the game was told had succeeded is
// committed, the report is written), with the exit origin the report names.
// A closed terminal (SIGHUP) and a desktop logout (SIGTERM) must not lose a
// save. SIGQUIT (Ctrl+Backslash) would dump core and drop a card write still on
// its way to the file; it ends the run the same way. A repeat is absorbed
// unless it comes long after the first (kStuckRunEscapeNanos).
struct ExitSignal {
  int sig;
  const char* origin;
};
constexpr ExitSignal kExitSignals[] = {
    {SIGINT, "signal_sigint"},   {SIGTERM, "signal_sigterm"}, {SIGHUP, "signal_sighup"},
    {SIGQUIT, "signal_sigquit"}, {SIGUSR1, "signal_soft"},
};

// The thread whose crash is being reported, 0 none. A second crash on another
// thread waits for that report to end the process; a crash inside the
// handler on the same thread takes the default action at once.
std::atomic<uintptr_t> s_crashing_thread{0};
static_assert(std::atomic<uintptr_t>::is_always_lock_free, "the crash handler claims the report without a lock");

}  // namespace

uintptr_t crash_this_thread_key() {
  const pthread_t t = pthread_self();
  uintptr_t key = 0;
  std::memcpy(&key, &t, std::min(sizeof key, sizeof t));
  return key;
}

namespace {

void crash_signal_handler(int sig) {
  const uintptr_t self = crash_this_thread_key();
  uintptr_t none = 0;
  if (!s_crashing_thread.compare_exchange_strong(none, self)) {
    if (none == self) {
      signal(sig, SIG_DFL);
      raise(sig);
      return;
    }
    // Another thread is writing the crash report and ends the process when
    // it is done; an ordinary report this thread was writing will not be
    // renamed into place any more, so that writer need not wait for it.
    crash_report_writer_crashed(self);
    for (;;) pause();
  }
  // Formatted by hand: "signal_%d".
  CrashText t(s_signal_reason, sizeof s_signal_reason - 1);
  t.put("signal_");
  t.u64dec(static_cast<u64>(sig));
  s_signal_reason[t.size()] = '\0';
  if (!crash_write_last_run_report(s_signal_reason, true)) diag_say_unwritten(kLastRunReportName);
  psx_fatal_reason_claim(s_signal_reason);
  // The freeze dump streams through stdio, which a signal handler must not
  // touch; the last-run report above carries the crash. The handler stays
  // installed (a second thread's crash must wait above, not end the process
  // halfway through the report), so the default action is restored first.
  signal(sig, SIG_DFL);
  raise(sig);
}

long long monotonic_nanos() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

void termination_signal_handler(int sig) {
  const int saved_errno = errno;
  const long long now = monotonic_nanos();
  if (!s_exit_request) {
    s_first_request_sec = static_cast<sig_atomic_t>(now / 1'000'000'000LL);
    s_first_request_nsec = static_cast<sig_atomic_t>(now % 1'000'000'000LL);
    s_exit_request = sig;
    if (s_exit_wake[1] >= 0 && getpid() == s_exit_wake_owner) {
      const char byte = 1;
      (void)!write(s_exit_wake[1], &byte, 1);
    }
    errno = saved_errno;
    return;
  }
  const long long first = static_cast<long long>(s_first_request_sec) * 1'000'000'000LL + s_first_request_nsec;
  if (now - first < kStuckRunEscapeNanos) {
    errno = saved_errno;
    return;
  }
  // The player's way out of a run that did not end: the jobs' tools are
  // not left running on their own, then the signal's default action.
  stoppable_jobs_kill_signal_safe();
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved_errno;
}

void exit_handler() {
  if (!psx_fatal_reason() && !crash_write_last_run_report("atexit", false)) diag_say_unwritten(kLastRunReportName);
}

}  // namespace

int psx_crash_trace_install_alt_stack(void) {
  // Guest code nests deeply on the host stack. When it overflows, the SIGSEGV
  // finds no stack left to run its handler on and the process dies without a
  // report, so crash signals run on a stack of their own. One per host
  // thread; fibers run on their thread's.
  static thread_local void* s_alt_stack = nullptr;
  if (s_alt_stack) return 1;
  const size_t bytes = std::max(kAltStackBytes, static_cast<size_t>(SIGSTKSZ));
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return 0;
  stack_t ss;
  std::memset(&ss, 0, sizeof ss);
  ss.ss_sp = p;
  ss.ss_size = bytes;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(p, bytes);
    return 0;
  }
  s_alt_stack = p;
  return 1;
}

void psx_crash_trace_install_handlers(void) {
  psx_crash_trace_install_alt_stack();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = crash_signal_handler;
  // No SA_RESETHAND: a second thread crashing while the first writes the
  // report must wait in the handler, not take the default action halfway
  // through the report. The handler restores the default action itself.
  sa.sa_flags = SA_NODEFER | SA_ONSTACK;
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGABRT, &sa, nullptr);
  if (s_exit_wake[0] < 0 && pipe2(s_exit_wake, O_CLOEXEC | O_NONBLOCK) == 0) s_exit_wake_owner = getpid();
  // The handler returns (the request is acted on later), so interrupted
  // system calls restart instead of failing with EINTR in code that never
  // expected it. No SA_RESETHAND: a repeat is absorbed (see
  // kStuckRunEscapeNanos). The termination signals are held back while the
  // handler runs, so two arriving together are taken one after the other.
  sa.sa_handler = termination_signal_handler;
  sa.sa_flags = SA_RESTART;
  for (const ExitSignal& s : kExitSignals) sigaddset(&sa.sa_mask, s.sig);
  // A signal the starter set to be ignored stays ignored: a run started
  // with nohup (SIGHUP) or in the background of a script (SIGINT, SIGQUIT)
  // was asked to outlive them.
  for (const ExitSignal& s : kExitSignals) {
    struct sigaction was;
    if (sigaction(s.sig, nullptr, &was) == 0 && !(was.sa_flags & SA_SIGINFO) && was.sa_handler == SIG_IGN) continue;
    sigaction(s.sig, &sa, nullptr);
  }
  std::atexit(exit_handler);
}

int psx_crash_trace_exit_request_fd(void) { return s_exit_wake[0]; }

int psx_crash_trace_exit_requested(void) { return s_exit_request != 0; }

int psx_crash_trace_note_exit_request(void) {
  const int sig = s_exit_request;
  if (!sig) return 0;
  for (const ExitSignal& s : kExitSignals) {
    if (s.sig == sig) psx_crash_trace_set_exit_origin(s.origin);
  }
  return 1;
}

void psx_crash_trace_poll_exit_request(void) {
  if (psx_crash_trace_note_exit_request()) std::exit(0);
}
