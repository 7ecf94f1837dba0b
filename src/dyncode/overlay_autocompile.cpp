// The code provider and overlay autocapture. Autocompile starts the game's
// outside compile command as a background child, collects its output on a
// watcher thread and finishes the run on the emulation thread at the next
// poll, so a compile never blocks a frame. Autocapture snapshots RAM once the
// interpreter has been busy and writes it on a low-priority thread.
#include "dyncode/overlay_autocompile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/process_spawn.h"
#include "devices/cdrom.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interpreter.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_capture.h"
#include "frontend/frontend_hooks.h"

namespace {

// ---- Autocompile state -------------------------------------------------------------

constexpr size_t kCmdBuffer = AUTOCOMPILE_CMD_MAX + 1;
constexpr size_t kPathBuffer = AUTOCOMPILE_PATH_MAX + 1;
constexpr size_t kTailBytes = 8192;    // output tail kept of a run
constexpr size_t kLineBuffer = 1024;   // line assembler; 1023 characters at most
constexpr size_t kLineKeep = 1022;     // bytes appended before a line overflows
constexpr size_t kReadChunk = 1024;
constexpr size_t kReasonBuffer = 600;
constexpr size_t kInterpreterMax = 1023;
constexpr size_t kRecoverLineMax = 255;  // a result line recovered from the tail
constexpr size_t kWarnCopyMax = 8191;
constexpr u32 kConsecutiveMax = 31;
constexpr u64 kRetryCapMs = 300000;
constexpr u32 kRetryExponentMax = 18;
constexpr u32 kWarnAfterFails = 3;
constexpr int kNiceStep = 10;
constexpr int kTermWaitSteps = 30;  // of 100 ms: SIGKILL 3 s after SIGTERM
constexpr const char* kResultPrefix = "PSX_SHARD_RESULT";
constexpr const char* kArchAbi = "linux-x86_64";

// The emulation thread moves idle to running in autocompile_request, the watcher moves running to
// done, and autocompile_poll_main moves done back to idle. Each side acts only in its own state,
// so the two threads hand the run over without a lock.
enum AutocompileRunState : int { RUN_IDLE = 0, RUN_RUNNING = 1, RUN_DONE = 2 };

char s_cmd[kCmdBuffer];
char s_cwd[kPathBuffer];
char s_cache_dir[kPathBuffer];
char s_captures[kPathBuffer];
// Set once autocompile_configure accepts a command, an empty one included, and not cleared again.
// Whether a run may start depends on s_cmd, not on this flag.
int s_setup = 0;

std::atomic<int> s_run_state{RUN_IDLE};
std::atomic<int> s_last_exit{-1};
// Also the process group id of the compile. It is 0 when no child is outstanding; the watcher
// clears it after reaping, so shutdown does not signal a number the system may have given to
// another process.
pid_t s_child = 0;
pthread_t s_watcher;
// A pthread_t has no value that means "no thread", so this flag tells whether a join is still
// owed.
bool s_watcher_joinable = false;

// Guarded by s_out_mutex: the tail, the line assembler, the dropped-line
// count, the shard result the watcher writes and the child id.
pthread_mutex_t s_out_mutex = PTHREAD_MUTEX_INITIALIZER;
char s_out[kTailBytes];
size_t s_out_len = 0;
char s_line[kLineBuffer];
size_t s_line_len = 0;
bool s_line_overflow = false;
u32 s_dropped_lines = 0;
u32 s_shard_ok = 0, s_shard_failed = 0, s_shard_skipped = 0;
// Tells a run that reported zero counts from one that reported nothing; the second counts as a
// failure.
int s_result_seen = 0;

u32 s_runs = 0, s_rescans = 0, s_fails = 0, s_consecutive = 0, s_shard_fail_total = 0;
// Libraries the last run built whose build record could not be written (they
// stay unloaded), the first of them with its reason, and the sum over runs.
u32 s_unrecorded = 0, s_unrecorded_total = 0;
char s_unrecorded_first[sizeof(OverlayBuiltRecords::first_refusal)];
// Deadline on the s_clock scale before which requests are refused; 0 means no wait is in force.
u64 s_retry_ms = 0;
// Stays set for the life of the process, even after a successful run, so the long warning prints
// once.
bool s_warned = false;
char s_reason[kReasonBuffer];

// Allocated by autocompile_request and owned by the watcher once the thread exists; the watcher
// closes fd, reaps pid and deletes the object. If the thread cannot be created, the requester does
// all three.
struct WatchArg {
  int fd;
  pid_t pid;
};

// The mutex is not recursive, so helpers that run under it, such as line_feed, tail_append and
// take_result_line, must not create another OutLock.
class OutLock {
 public:
  OutLock() { pthread_mutex_lock(&s_out_mutex); }
  ~OutLock() { pthread_mutex_unlock(&s_out_mutex); }
  OutLock(const OutLock&) = delete;
  OutLock& operator=(const OutLock&) = delete;
};

// Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345. The monotonic clock keeps
// retry deadlines valid when the wall clock is changed.
int monotonic_ms(u64* ms) {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  *ms = u64(ts.tv_sec) * 1000u + u64(ts.tv_nsec) / 1000000u;
  return 1;
}
AutocompileClockFn s_clock = monotonic_ms;

// The clock, 0 when it cannot be read.
u64 now_ms_or_zero() {
  u64 ms = 0;
  return s_clock(&ms) ? ms : 0;
}

void copy_bounded(char* dst, size_t cap, const char* src) {
  std::snprintf(dst, cap, "%s", src ? src : "");
}

// A result line: the three counts, then only blanks and key=digits items.
bool parse_result_line(const char* line, u32* ok, u32* failed, u32* skipped) {
  unsigned a = 0, b = 0, c = 0;
  // sscanf does not count %n in its result, so 3 means that all three numbers were read, and end
  // then holds the offset where the rest of the line starts.
  int end = -1;
  if (std::sscanf(line, "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u%n", &a, &b, &c, &end) != 3 || end < 0)
    return false;
  const char* p = line + end;
  auto key_char = [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
  };
  // After "skipped=1", a rest of " ms=1200" is accepted. A rest of " ms=12s" is refused, because
  // the "s" starts a new key that has no "=" after it.
  while (*p) {
    if (*p == ' ' || *p == '\t' || *p == '\r') {
      ++p;
      continue;
    }
    const char* key = p;
    while (key_char(*p)) ++p;
    if (p == key || *p != '=') return false;
    const char* digits = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == digits) return false;
  }
  *ok = a;
  *failed = b;
  *skipped = c;
  return true;
}

// A valid result line becomes the run's shard result; the caller holds the
// output mutex.
bool take_result_line(const char* line) {
  u32 ok, failed, skipped;
  if (!parse_result_line(line, &ok, &failed, &skipped)) return false;
  // Each valid line overwrites the one before, so the last result line of a run decides its
  // counts.
  s_shard_ok = ok;
  s_shard_failed = failed;
  s_shard_skipped = skipped;
  s_result_seen = 1;
  return true;
}

void line_reset() {
  s_line_len = 0;
  s_line_overflow = false;
}

// One byte of the child's output through the line assembler; the caller
// holds the output mutex.
void line_feed(char ch) {
  // Dropping carriage returns makes CRLF output parse like LF output.
  if (ch == '\r') return;
  if (ch != '\n') {
    // With 1022 characters stored, the terminator goes to index 1022 and still fits the 1024-byte
    // buffer. The 1023rd character only sets the overflow flag, which holds until the newline.
    if (s_line_len < kLineKeep) s_line[s_line_len++] = ch;
    else s_line_overflow = true;
    return;
  }
  // An overlong line is not parsed from its cut text. It is counted instead, and a nonzero count
  // makes the poll treat the run as failed.
  if (s_line_overflow) {
    ++s_dropped_lines;
  } else {
    s_line[s_line_len] = '\0';
    take_result_line(s_line);
  }
  line_reset();
}

// Appends a chunk to the tail, keeping its last kTailBytes bytes.
void tail_append(const char* data, size_t n) {
  if (n >= kTailBytes) {
    std::memcpy(s_out, data + n - kTailBytes, kTailBytes);
    s_out_len = kTailBytes;
    return;
  }
  // With 8000 bytes held and 1024 arriving, 832 old bytes go, the remaining 7168 move to the front
  // and the tail is full at 8192. The ranges overlap, hence memmove.
  if (s_out_len + n > kTailBytes) {
    const size_t drop = s_out_len + n - kTailBytes;
    std::memmove(s_out, s_out + drop, s_out_len - drop);
    s_out_len -= drop;
  }
  std::memcpy(s_out + s_out_len, data, n);
  s_out_len += n;
}

// Reads until end of file, which comes only when every holder of the pipe's write end has closed
// it, then reaps the child and publishes the result. The thread does not touch the loader; that
// work waits for autocompile_poll_main.
void* posix_watch_thread(void* raw) {
  WatchArg* arg = static_cast<WatchArg*>(raw);
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t n = read(arg->fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Taken for each chunk and not across the read, so a status query never waits for a silent
    // compiler.
    OutLock lock;
    for (ssize_t i = 0; i < n; ++i) line_feed(chunk[i]);
    tail_append(chunk, size_t(n));
  }
  close(arg->fd);
  int status = 0;
  pid_t w;
  do {
    w = waitpid(arg->pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  // Follows the shell's convention: a child killed by SIGKILL (9) reports 137. The value stays -1
  // when no exit status could be obtained.
  int code = -1;
  if (w == arg->pid) {
    if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
    else if (WIFEXITED(status)) code = WEXITSTATUS(status);
  }
  {
    OutLock lock;
    // Output that ends without a newline leaves an unfinished line. It counts as dropped, though
    // its bytes are still in the tail, where the poll looks for a result line.
    if (s_line_len > 0 || s_line_overflow) {
      ++s_dropped_lines;
      line_reset();
    }
    if (s_child == arg->pid) s_child = 0;
  }
  delete arg;
  // The exit code is stored before the state. The release on the state pairs with the poll's
  // acquire, so whoever sees RUN_DONE also sees the code and the earlier writes.
  s_last_exit.store(code, std::memory_order_release);
  s_run_state.store(RUN_DONE, std::memory_order_release);
  return nullptr;
}

// The child between fork and exec: only async-signal-safe calls, and _exit
// so that none of the runtime's exit handlers or stdio buffers run twice.
[[noreturn]] void child_exec(int write_fd, const char* cmd, const char* cwd, char* const* envp,
                             const sigset_t* mask) {
  // No handler of the runtime may run in the borrowed memory: every caught
  // signal goes back to its default before the mask opens again.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa;
    if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN) {
      sa.sa_handler = SIG_DFL;
      sa.sa_flags = 0;
      sigaction(sig, &sa, nullptr);
    }
  }
  // The signal mask survives exec. Without this the shell would start with signals blocked, and
  // the SIGTERM of autocompile_shutdown would stay pending.
  sigprocmask(SIG_SETMASK, mask, nullptr);
  // A group of its own lets one signal to the negative pid reach the shell and the compilers it
  // starts, without touching the runtime.
  setpgid(0, 0);
  if (nice(kNiceStep) == -1) {
    // A refused nice value still compiles, only with the runtime's priority.
  }
  // 126 and the 127 after execve come back through the watcher as the last exit code, which
  // separates a bad working directory from a shell that could not be started.
  if (cwd[0] != '\0' && chdir(cwd) != 0) _exit(126);
  // Reading from /dev/null gives end of file at once, so a command that asks for input cannot hang
  // on the terminal. If descriptor 0 was closed, open may return 0 itself and no copy is needed.
  const int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0 && null_fd != STDIN_FILENO) {
    dup2(null_fd, STDIN_FILENO);
    close(null_fd);
  }
  // The pipe was opened close-on-exec, but dup2 clears that flag on the copies, so only
  // descriptors 1 and 2 carry the pipe into the shell.
  dup2(write_fd, STDOUT_FILENO);
  dup2(write_fd, STDERR_FILENO);
  // Nothing of the runtime but the three streams: a debug server's listening
  // socket held by a compile that outlives a crashed runtime keeps its port.
  if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
    // Fallback for kernels that refuse close_range; closing a number that is not open merely
    // fails.
    for (int fd = 3; fd < 65536; ++fd) close(fd);
  }
  char sh[] = "sh", dash_c[] = "-c";
  char* const argv[] = {sh, dash_c, const_cast<char*>(cmd), nullptr};
  execve("/bin/sh", argv, envp);
  _exit(127);
}

// The child's environment: the runtime's with the five compile variables;
// built here rather than exported, so no setenv races a getenv elsewhere.
std::vector<std::string> child_environment() {
  std::vector<std::pair<std::string, std::string>> vars;
  if (s_cache_dir[0]) vars.emplace_back("PSX_OVERLAY_CACHE_DIR", s_cache_dir);
  if (s_captures[0]) vars.emplace_back("PSX_OVERLAY_CAPTURES", s_captures);
  vars.emplace_back("PSX_OVERLAY_LIVE_AUTOCOMPILE", "1");
  vars.emplace_back("PSX_OVERLAY_FLAVOR", "2");
  vars.emplace_back("PSX_OVERLAY_ARCH_ABI", kArchAbi);
  return process_environment_with(vars);
}

// Kills a child that never got its watcher, and reaps it.
void kill_and_reap(pid_t pid) {
  // The group goes first so that processes started by the shell die too; the single pid is the
  // fallback when no such group exists.
  if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void signal_group(pid_t pid, int sig) {
  if (kill(-pid, sig) != 0) kill(pid, sig);
}

// JSON escaping of the status output: every byte outside printable ASCII
// becomes its own \u code, so the object stays valid whatever the compiler
// printed; stops S - 8 bytes in and always terminates.
void json_escape_into(char* dst, size_t size, const char* src, size_t n) {
  if (size == 0) return;
  size_t used = 0;
  // One step writes at most six characters plus a terminator. With size 720 the last step starts
  // at 711 at the latest and ends at 717, so the final terminator fits. Sizes up to 8 give an
  // empty string.
  const size_t limit = size > 8 ? size - 8 : 0;
  for (size_t i = 0; i < n && used < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(src[i]);
    if (c == '\t') {
      dst[used++] = '\\';
      dst[used++] = 't';
    } else if (c == '\n') {
      dst[used++] = '\\';
      dst[used++] = 'n';
    } else if (c == '\r') {
      continue;
    } else if (c == '"' || c == '\\') {
      dst[used++] = '\\';
      dst[used++] = char(c);
    } else if (c < 0x20 || c >= 0x80) {
      used += size_t(std::snprintf(dst + used, size - used, "\\u%04x", c));
    } else {
      dst[used++] = char(c);
    }
  }
  dst[used] = '\0';
}

}  // namespace

// ---- Provider record and set-up --------------------------------------------------------

namespace {
// Autocapture reaches the compiler only through this table, so another provider needs the same
// contract: request returns nonzero only when a run has started, and busy holds until poll has
// finished it.
const CodeProvider s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                            autocompile_poll_main};
}  // namespace

const CodeProvider* code_provider_active(void) { return &s_gcc; }

int code_provider_init(const char* wanted_backend, int toolchain_available) {
  return overlay_backend_resolve(wanted_backend, toolchain_available);
}

// Null restores the system clock. A replacement must share its time base with any deadline already
// stored, because s_retry_ms is not converted.
void autocompile_set_clock(AutocompileClockFn clock) { s_clock = clock ? clock : monotonic_ms; }

void autocompile_set_cache_paths(const char* cache_dir, const char* captures) {
  copy_bounded(s_cache_dir, sizeof s_cache_dir, cache_dir);
  copy_bounded(s_captures, sizeof s_captures, captures);
}

void autocompile_configure(const char* command, const char* working_dir) {
  if (!command) command = "";
  if (!working_dir) working_dir = "";
  const size_t len = std::strlen(command);
  // An overlong command is refused whole, since the shell would run a cut one as a different
  // command. An empty s_cmd is what makes autocompile_configured return 0.
  if (len > AUTOCOMPILE_CMD_MAX) {
    std::fprintf(stderr,
                 "trelvan: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile DISABLED. "
                 "Shorten the command (an @file for long --force-interior lists) instead of relying on "
                 "truncation.\n",
                 len, AUTOCOMPILE_CMD_MAX);
    s_cmd[0] = '\0';
    copy_bounded(s_cwd, sizeof s_cwd, working_dir);
    return;
  }
  copy_bounded(s_cmd, sizeof s_cmd, command);
  copy_bounded(s_cwd, sizeof s_cwd, working_dir);
  s_setup = 1;

  // The interpreter is the first word, quoted or up to the first blank.
  std::string word;
  // For "/opt/my tools/python3" build.py, with the path in quotes, the word is the whole path
  // including its blank; without quotes it would end at "/opt/my".
  const char* p = command;
  if (*p == '"' || *p == '\'') {
    const char quote = *p++;
    while (*p && *p != quote && word.size() < kInterpreterMax) word.push_back(*p++);
  } else {
    while (*p && *p != ' ' && *p != '\t' && word.size() < kInterpreterMax) word.push_back(*p++);
  }
  // A bare name is the shell's to find on PATH.
  if (word.empty() || word.find('/') == std::string::npos) return;
  // This check only reports. The command stays configured and later requests still launch it, so
  // an interpreter installed afterwards is picked up.
  if (access(word.c_str(), X_OK) != 0) {
    autocompile_set_degraded(
        "overlay autocompile interpreter \"%s\" is missing or not executable; every compile run will fail and "
        "overlay execution will stay in the interpreter.",
        word.c_str());
    std::printf("trelvan: overlay autocompile interpreter '%s' is missing or not executable — every compile run "
                "will fail.\n",
                word.c_str());
    std::fflush(stdout);
  } else {
    std::printf("trelvan: overlay autocompile interpreter: %s\n", word.c_str());
  }
}

// ---- Runs ----------------------------------------------------------------------------

int autocompile_configured(void) { return s_cmd[0] != '\0' ? 1 : 0; }

// A finished run that has not been polled still counts as busy, so its result is consumed before
// another run can overwrite it.
int autocompile_busy(void) { return s_run_state.load(std::memory_order_acquire) != RUN_IDLE ? 1 : 0; }

// Returns 1 only when a child and its watcher are both running. It returns 0 both for a refusal,
// which changes nothing, and for a failed launch, which goes through autocompile_note_failure and
// lengthens the wait.
int autocompile_request(void) {
  if (s_cmd[0] == '\0' || s_run_state.load(std::memory_order_acquire) != RUN_IDLE) return 0;
  if (s_retry_ms != 0) {
    u64 now = 0;
    // While a wait is in force, an unreadable clock refuses the request, as the deadline cannot be
    // shown to have passed.
    if (!s_clock(&now) || now < s_retry_ms) return 0;
  }
  {
    OutLock lock;
    s_dropped_lines = 0;
    line_reset();
    s_out_len = 0;
    s_shard_ok = s_shard_failed = s_shard_skipped = 0;
    s_result_seen = 0;
  }
  s_unrecorded = 0;
  s_unrecorded_first[0] = '\0';
  s_last_exit.store(-1, std::memory_order_relaxed);

  // Everything the child needs is built before the fork: it may only make
  // async-signal-safe calls.
  const std::vector<std::string> env = child_environment();
  // These pointers refer to the strings in env, so env must stay alive and unchanged until vfork
  // returns.
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  overlay_cache_note_before_build();
  int fds[2];
  // Close-on-exec keeps the write end out of other programs the runtime starts meanwhile; a stray
  // copy would hold back the end of file the watcher waits for.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    autocompile_note_failure();
    return 0;
  }
  // vfork: the child borrows this process's memory until it execs, so a
  // runtime with hundreds of MiB resident does not copy its page tables;
  // child_exec makes only system calls and never returns.
  sigset_t all, old_mask;
  // Blocking every signal around vfork keeps the runtime's handlers from running in the child
  // while it shares this memory. The old mask comes back in the parent below and in the child
  // inside child_exec.
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  const pid_t pid = vfork();
  if (pid == 0) child_exec(fds[1], s_cmd, s_cwd, envp.data(), &old_mask);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    autocompile_note_failure();
    return 0;
  }
  // Repeats the child's own call. The result is ignored, because setpgid fails once the child has
  // reached exec.
  setpgid(pid, pid);
  // The parent must give up its write end, or the watcher would never see end of file and the run
  // would never finish.
  close(fds[1]);
  WatchArg* arg = new (std::nothrow) WatchArg{fds[0], pid};
  if (!arg) {
    kill_and_reap(pid);
    close(fds[0]);
    autocompile_note_failure();
    return 0;
  }
  {
    OutLock lock;
    s_child = pid;
  }
  // The state and s_child are set before the thread exists. A very short run could otherwise store
  // RUN_DONE and clear s_child first, and these later writes would bring back a run that is
  // already over.
  s_run_state.store(RUN_RUNNING, std::memory_order_release);
  ++s_runs;
  if (pthread_create(&s_watcher, nullptr, posix_watch_thread, arg) != 0) {
    kill_and_reap(pid);
    close(fds[0]);
    delete arg;
    {
      OutLock lock;
      s_child = 0;
    }
    s_run_state.store(RUN_IDLE, std::memory_order_release);
    autocompile_note_failure();
    return 0;
  }
  s_watcher_joinable = true;
  return 1;
}

namespace {

// The run's report keeps what could not be recorded, and standard output
// says it once per run: the loader's own note is gone at the next rescan.
void note_built_records(const OverlayBuiltRecords& records) {
  // The count is replaced on each run while the total accumulates; both appear in the status
  // output.
  s_unrecorded = u32(records.refused);
  s_unrecorded_total += s_unrecorded;
  copy_bounded(s_unrecorded_first, sizeof s_unrecorded_first, records.first_refusal);
  if (records.refused == 0) return;
  std::printf("trelvan: overlay compile run built %d librar%s that could not be recorded, so %s stay%s "
              "interpreted; the first: %s\n",
              records.refused, records.refused == 1 ? "y" : "ies", records.refused == 1 ? "it" : "they",
              records.refused == 1 ? "s" : "", records.first_refusal);
  std::fflush(stdout);
}

}  // namespace

// Finishes a run on the emulation thread in a fixed order: join the watcher, settle the shard
// counts, return to idle, record the built libraries, rescan the loader, then judge success. It
// returns at once in any state but RUN_DONE, so calling it every frame is cheap.
void autocompile_poll_main(void) {
  if (!s_setup || s_run_state.load(std::memory_order_acquire) != RUN_DONE) return;
  if (s_watcher_joinable) {
    pthread_join(s_watcher, nullptr);
    s_watcher_joinable = false;
  }
  u32 dropped;
  {
    OutLock lock;
    if (!s_result_seen) {
      // A result line cut by the line limit still survives in the tail.
      const char* last = nullptr;
      const size_t plen = std::strlen(kResultPrefix);
      // The tail has no terminator, so the bound keeps each comparison inside s_out_len. The scan
      // runs to the end and keeps the last match, since later result lines replace earlier ones.
      for (size_t i = 0; i + plen <= s_out_len; ++i)
        if (std::memcmp(s_out + i, kResultPrefix, plen) == 0) last = s_out + i;
      s_result_seen = 0;
      if (last) {
        // Copied because the parser needs a terminated string; the copy stops at a newline, at the
        // end of the tail or after 255 characters.
        char line[kRecoverLineMax + 1];
        size_t n = 0;
        const char* end = s_out + s_out_len;
        while (last + n < end && last[n] != '\n' && n < kRecoverLineMax) {
          line[n] = last[n];
          ++n;
        }
        line[n] = '\0';
        take_result_line(line);
      }
    }
    if (s_result_seen && s_shard_failed != 0) s_shard_fail_total += s_shard_failed;
    dropped = s_dropped_lines;
  }
  s_run_state.store(RUN_IDLE, std::memory_order_release);
  // What the compile command wrote becomes loadable only when it finished
  // cleanly; a crashed run may have left half a library behind.
  if (s_last_exit.load(std::memory_order_acquire) == 0) note_built_records(overlay_cache_record_built());
  // Runs after failed builds as well.
  overlay_loader_rescan();
  ++s_rescans;
  // A library built but not recorded never loads: the run did not do its work.
  const bool failed = s_last_exit.load(std::memory_order_acquire) != 0 || !s_result_seen || s_shard_failed != 0 ||
                      dropped != 0 || s_unrecorded != 0;
  // Exit code 0 is not enough: a run that exits 0 with ok=5 failed=1 still counts as failed and
  // delays the next request.
  if (failed) {
    autocompile_note_failure();
  } else {
    s_consecutive = 0;
    s_retry_ms = 0;
  }
}

// Books one failure and sets the wait: 1 s after the first, 2 s after the second, doubling to 256
// s after the ninth and held at 300 s from the tenth. Failed launches and failed builds share this
// count.
void autocompile_note_failure(void) {
  ++s_fails;
  if (s_consecutive < kConsecutiveMax) ++s_consecutive;
  u32 exponent = s_consecutive > 0 ? s_consecutive - 1 : 0;
  if (exponent > kRetryExponentMax) exponent = kRetryExponentMax;
  u64 delay = u64(1000) << exponent;
  if (delay > kRetryCapMs) delay = kRetryCapMs;
  s_retry_ms = now_ms_or_zero() + delay;
  if (s_warned || s_consecutive < kWarnAfterFails) return;
  s_warned = true;
  const int last_exit = s_last_exit.load(std::memory_order_acquire);
  // Takes effect only if no reason is stored yet, so an earlier report of a missing interpreter is
  // kept as the more specific cause.
  autocompile_set_degraded(
      "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native code, "
      "so overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in game.toml: every "
      "path in it must resolve from the process working directory.",
      s_consecutive, last_exit);
  std::string out;
  if (s_setup) {
    // The output is copied under the lock and printed after it, so a slow terminal does not hold
    // up the watcher.
    OutLock lock;
    const size_t n = s_out_len < kWarnCopyMax ? s_out_len : kWarnCopyMax;
    out.assign(s_out + s_out_len - n, n);
  }
  std::printf("trelvan: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
              "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
              "  frame times will be far worse than this build is capable of.\n"
              "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
              "  process working directory, and the riravuiler and tools/compile_overlays.py it names must exist.\n"
              "  Last compiler output:\n%s%s",
              s_consecutive, last_exit, out.empty() ? "    (no output captured)\n" : out.c_str(),
              !out.empty() && out.back() != '\n' ? "\n" : "");
  std::fflush(stdout);
}

// The first reason wins and later calls are ignored. Text beyond 599 characters is cut.
void autocompile_set_degraded(const char* format, ...) {
  if (s_reason[0] != '\0') return;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(s_reason, sizeof s_reason, format, ap);
  va_end(ap);
}

const char* autocompile_degraded_reason(void) { return s_reason[0] ? s_reason : nullptr; }

// Returns what snprintf returns, the length the whole object needs. A value of size or more means
// the text in buffer was cut and is not complete JSON.
int autocompile_status_json(char* buffer, size_t size) {
  constexpr size_t kReasonEscaped = 720;
  constexpr size_t kTailEscaped = 2048;
  constexpr size_t kTailShown = 900;
  char reason[kReasonEscaped];
  json_escape_into(reason, sizeof reason, s_reason, std::strlen(s_reason));
  constexpr size_t kUnrecordedEscaped = 1024;
  char unrecorded[kUnrecordedEscaped];
  json_escape_into(unrecorded, sizeof unrecorded, s_unrecorded_first, std::strlen(s_unrecorded_first));
  char tail[kTailEscaped];
  tail[0] = '\0';
  if (s_setup) {
    OutLock lock;
    // 900 ordinary bytes fit the 2048-byte buffer even if each doubles to 1800. Bytes that need
    // six characters fill it after 340, and the rest of the excerpt is left out.
    const size_t n = s_out_len < kTailShown ? s_out_len : kTailShown;
    json_escape_into(tail, sizeof tail, s_out + s_out_len - n, n);
  }
  const int state = s_run_state.load(std::memory_order_acquire);
  const u64 now = now_ms_or_zero();
  // The remaining wait, with the comparison first because the values are unsigned and an expired
  // deadline would wrap to a huge number.
  const u64 retry = s_retry_ms > now ? s_retry_ms - now : 0;
  u32 ok, failed, skipped;
  int seen;
  {
    OutLock lock;
    ok = s_shard_ok;
    failed = s_shard_failed;
    skipped = s_shard_skipped;
    seen = s_result_seen;
  }
  return std::snprintf(
      buffer, size,
      "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
      "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
      "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,\"unrecorded\":%u,"
      "\"unrecorded_total\":%u,\"unrecorded_first\":\"%s\",\"publish_ready\":%u,"
      "\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,"
      "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
      "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
      "\"output_tail\":\"%s\"}",
      s_reason[0] ? 1 : 0, reason, autocompile_configured(),
      state == RUN_RUNNING ? "running" : state == RUN_DONE ? "done" : "idle", s_runs, s_fails, s_rescans,
      s_last_exit.load(std::memory_order_acquire), s_consecutive, static_cast<unsigned long long>(retry), ok, failed,
      skipped, s_shard_fail_total, seen, s_unrecorded, s_unrecorded_total, unrecorded, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull, tail);
}

// Stops a running compile and waits for its watcher. A run that ends here is dropped without being
// recorded or loaded, because only the poll does that.
void autocompile_shutdown(void) {
  if (!s_setup) return;
  pid_t pid;
  {
    OutLock lock;
    pid = s_child;
  }
  // The test matters because kill with pid 0 would signal the runtime's own process group.
  if (pid > 0) {
    signal_group(pid, SIGTERM);
    constexpr timespec kStep = {0, 100 * 1000 * 1000};
    // Watches the state and leaves waitpid to the watcher, since only one of them can reap the
    // child.
    for (int i = 0; i < kTermWaitSteps && s_run_state.load(std::memory_order_acquire) == RUN_RUNNING; ++i)
      nanosleep(&kStep, nullptr);
    if (s_run_state.load(std::memory_order_acquire) == RUN_RUNNING) signal_group(pid, SIGKILL);
  }
  if (s_watcher_joinable) {
    pthread_join(s_watcher, nullptr);
    s_watcher_joinable = false;
  }
  s_run_state.store(RUN_IDLE, std::memory_order_release);
}

// ---- Autocapture ---------------------------------------------------------------------

namespace {

constexpr u64 kSampleFrames = 120;
constexpr u64 kSampleMs = 2000;
constexpr u64 kCaptureFrames = 300;
constexpr u64 kCaptureMs = 5000;
constexpr u64 kPressureDispatches = 128;
constexpr u64 kPressureInsns = 100000;
// At the top step a futile capture waits 64 times the base spacing: 19200 frames or 320 s,
// whichever passes first.
constexpr int kBackoffMax = 64;
constexpr u32 kRetryFramesPerAttempt = 6;
constexpr u32 kRetryFramesMax = 60;
constexpr u32 kExecPageBytesCleared = 256;  // the first 2048 pages
constexpr u32 kNoRequestCount = 0xFFFFFFFFu;

int s_ac_enabled = 0;
AutocaptureGate s_gate = AUTOCAPTURE_GATE_NONE;
std::atomic<int> s_writer_state{AUTOCAPTURE_WRITER_IDLE};
// Destroying a joinable std::thread terminates the process, so a static object could do that at
// exit while a write is running.
std::thread& s_writer = *new std::thread;  // never destroyed, like the preserve writer
// Owned by the emulation thread but used by the writer between writer_start and writer_join, so it
// must not be freed or changed before the join.
OverlaySnapshot* s_pending = nullptr;
u64 s_sample_frame = 0, s_sample_ms = 0, s_sample_seen_ms = 0;
bool s_sampled = false;
u64 s_prev_dispatches = 0, s_prev_insns = 0;
u64 s_last_dispatch_delta = 0, s_last_insns_delta = 0;
u64 s_next_frame = 0, s_next_ms = 0;
// Nonzero means a committed capture is waiting for a compile request; while it waits, the tick
// takes no new sample.
u64 s_provider_hash = 0, s_provider_next_frame = 0;
int s_provider_attempts = 0;
int s_triggers = 0, s_futile = 0, s_backoff = 1;
// The capture and the count of registered functions at the last accepted request; together they
// show whether compiling the same capture again could bring anything new.
u64 s_last_request_hash = 0;
u32 s_last_request_count = kNoRequestCount;

// Grows by 6 frames per attempt: 6 after the first, 18 after the third, 60 from the tenth on. The
// product is 64-bit so that a large count cannot wrap.
u32 retry_delay(u32 attempts) {
  const u64 d = u64(kRetryFramesPerAttempt) * attempts;
  return d < kRetryFramesMax ? u32(d) : kRetryFramesMax;
}

void autocap_write_thread_main(OverlaySnapshot* snap) {
  // The kernel keeps 15 characters of a thread name.
  pthread_setname_np(pthread_self(), "overlay-capture");
  // On Linux this call with a thread id changes only that thread, so the writer drops to the
  // lowest ordinary priority and emulation keeps its own.
  setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 19);
  snap->result_hash = write_and_commit_snapshot(*snap, "autocap", snap->sequence);
  s_writer_state.store(AUTOCAPTURE_WRITER_WRITTEN, std::memory_order_release);
}

// On false no thread exists and the snapshot is still the caller's to retry or free. The previous
// thread must already be joined, because assigning over a joinable std::thread terminates the
// process.
bool writer_start(OverlaySnapshot* snap) {
  snap->result_hash = 0;
  // Set before the thread starts, so that a fast writer's WRITTEN is not overwritten.
  s_writer_state.store(AUTOCAPTURE_WRITER_WRITING, std::memory_order_release);
  try {
    s_writer = std::thread(autocap_write_thread_main, snap);
  } catch (...) {
    s_writer_state.store(AUTOCAPTURE_WRITER_IDLE, std::memory_order_release);
    return false;
  }
  return true;
}

void writer_join() {
  if (s_writer.joinable()) s_writer.join();
  s_writer_state.store(AUTOCAPTURE_WRITER_IDLE, std::memory_order_release);
}

void schedule_retry(u64 frame) {
  ++s_pending->retry_count;
  s_pending->next_retry_frame = frame + retry_delay(s_pending->retry_count);
}

// Ends in one of four ways: not due or busy, which changes nothing; futile, which drops the
// request and backs off; accepted, which remembers it; or refused, which tries again some frames
// later.
void autocap_provider_request_try(const CodeProvider* provider, u64 frame) {
  if (s_provider_hash == 0 || frame < s_provider_next_frame) return;
  if (provider && provider->busy && provider->busy()) return;
  const u32 count = u32(overlay_loader_registered_count());
  if (s_provider_hash == s_last_request_hash && count == s_last_request_count) {
    // The last compile of this very capture brought no new function.
    ++s_futile;
    // The first futile capture raises the factor from 1 to 2, so the next capture waits 600 frames
    // or 10 s. An accepted request sets it back to 1.
    if (s_backoff < kBackoffMax) s_backoff *= 2;
    s_next_frame = frame + u64(s_backoff) * kCaptureFrames;
    s_next_ms = now_ms_or_zero() + u64(s_backoff) * kCaptureMs;
    s_provider_hash = 0;
    s_provider_next_frame = 0;
    s_provider_attempts = 0;
    return;
  }
  // A refusal can also mean that autocompile is still waiting out its own retry deadline, so the
  // request is kept and not counted as futile.
  if (provider && provider->request && provider->request()) {
    s_last_request_hash = s_provider_hash;
    s_backoff = 1;
    s_last_request_count = count;
    ++s_triggers;
    s_provider_hash = 0;
    s_provider_next_frame = 0;
    s_provider_attempts = 0;
    return;
  }
  ++s_provider_attempts;
  s_provider_next_frame = frame + retry_delay(u32(s_provider_attempts));
}

}  // namespace

void overlay_autocapture_set_enabled(int on) { s_ac_enabled = on != 0 ? 1 : 0; }

// Advances one capture a stage at a time: join a finished write, retry a failed one, hand its hash
// to the provider, and only then consider a new sample. Because each stage returns, at most one
// snapshot or request is outstanding.
void overlay_autocapture_tick(void) {
  const u64 frame = s_frame_count;
  const u64 now = now_ms_or_zero();
  const CodeProvider* provider = code_provider_active();
  const int wstate = s_writer_state.load(std::memory_order_acquire);

  if (wstate == AUTOCAPTURE_WRITER_WRITTEN) {
    s_gate = AUTOCAPTURE_GATE_WRITE_JOIN;
    writer_join();
    if (!s_pending) return;
    // A zero hash means the write did not commit. The same snapshot is kept and written again
    // later, so the retry saves the RAM as it was at the trigger.
    if (s_pending->result_hash != 0) {
      s_provider_hash = s_pending->result_hash;
      s_provider_next_frame = frame;
      s_provider_attempts = 0;
      capture_snapshot_free(s_pending);
      s_pending = nullptr;
      autocap_provider_request_try(provider, frame);
    } else {
      schedule_retry(frame);
    }
    return;
  }
  if (s_pending) {
    s_gate = AUTOCAPTURE_GATE_WRITE_RETRY;
    if (wstate != AUTOCAPTURE_WRITER_IDLE || frame < s_pending->next_retry_frame) return;
    if (!writer_start(s_pending)) schedule_retry(frame);
    return;
  }
  if (s_provider_hash != 0) {
    s_gate = AUTOCAPTURE_GATE_PROVIDER_PENDING;
    autocap_provider_request_try(provider, frame);
    return;
  }
  if (!s_ac_enabled || !overlay_capture_game_started()) {
    s_gate = AUTOCAPTURE_GATE_DISABLED;
    return;
  }
  if (wstate != AUTOCAPTURE_WRITER_IDLE) {
    s_gate = AUTOCAPTURE_GATE_WRITE_BUSY;
    return;
  }
  // Both limits must still be unreached to skip, so a sample is due after 120 frames or 2 s,
  // whichever comes first; slow emulation does not stretch the interval.
  if (frame - s_sample_frame < kSampleFrames && now - s_sample_ms < kSampleMs) {
    s_gate = AUTOCAPTURE_GATE_INTERVAL;
    return;
  }
  s_sample_frame = frame;
  s_sample_ms = now;
  s_sample_seen_ms = now;
  s_sampled = true;
  s_gate = AUTOCAPTURE_GATE_NONE;
  // The counters only grow, so activity is the difference from the last sample. The baselines move
  // even when no capture follows, so quiet intervals do not add up to pressure.
  s_last_dispatch_delta = g_dirty_window_dispatches - s_prev_dispatches;
  s_last_insns_delta = g_dirty_ram_insns_run - s_prev_insns;
  s_prev_dispatches = g_dirty_window_dispatches;
  s_prev_insns = g_dirty_ram_insns_run;

  // Either measure is enough: 200 dispatches with 5000 instructions goes on, 100 dispatches with
  // 50000 instructions stops here.
  if (s_last_dispatch_delta < kPressureDispatches && s_last_insns_delta < kPressureInsns) return;
  // During a disc load RAM may hold only part of an overlay, so the capture waits for a later
  // sample.
  if (cdrom_load_in_progress()) return;
  if (provider && provider->busy && provider->busy()) return;
  if (frame < s_next_frame && now < s_next_ms) return;
  // Set before the snapshot is created, so a failed attempt also waits the full 300 frames or 5 s.
  s_next_frame = frame + kCaptureFrames;
  s_next_ms = now + kCaptureMs;

  OverlaySnapshot* snap = capture_snapshot_create(0, g_psx_ram_size);
  if (!snap) return;
  s_pending = snap;
  if (!writer_start(snap)) {
    capture_snapshot_free(snap);
    s_pending = nullptr;
    return;
  }
  // The next sample measures new activity only.
  std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
  // The bitmaps are cleared only once a writer has started; the failure returns above leave the
  // recorded activity for the next attempt.
  std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
  std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
  std::memset(g_dirty_ram_exec_page_bitmap, 0, kExecPageBytesCleared);
}

// Any pointer may be null. The pressure given is the dispatch delta alone; the instruction delta
// has its own getter.
void overlay_autocapture_get_status(int* enabled, int* triggers, u64* last_pressure) {
  if (enabled) *enabled = s_ac_enabled;
  if (triggers) *triggers = s_triggers;
  if (last_pressure) *last_pressure = s_last_dispatch_delta;
}

u64 overlay_autocapture_last_insns_delta(void) { return s_last_insns_delta; }

void overlay_autocapture_get_futility(int* backoff_multiplier, int* futile_skips) {
  if (backoff_multiplier) *backoff_multiplier = s_backoff;
  if (futile_skips) *futile_skips = s_futile;
}

// Names where the last tick stopped. "none" covers every tick that got as far as sampling, whether
// or not it led to a capture.
const char* overlay_autocapture_gate_name(void) {
  switch (s_gate) {
    case AUTOCAPTURE_GATE_WRITE_JOIN:
      return "write-join";
    case AUTOCAPTURE_GATE_WRITE_RETRY:
      return "write-retry";
    case AUTOCAPTURE_GATE_PROVIDER_PENDING:
      return "provider-pending";
    case AUTOCAPTURE_GATE_DISABLED:
      return "disabled";
    case AUTOCAPTURE_GATE_WRITE_BUSY:
      return "write-busy";
    case AUTOCAPTURE_GATE_INTERVAL:
      return "interval";
    default:
      return "none";
  }
}

// Returns 0 before the first sample and also when the clock cannot be read or has not moved.
u64 overlay_autocapture_ms_since_sample(void) {
  if (!s_sampled) return 0;
  const u64 now = now_ms_or_zero();
  return now > s_sample_seen_ms ? now - s_sample_seen_ms : 0;
}

// The retry count belongs to the pending snapshot, so it reads 0 as soon as that snapshot is
// handed on.
void overlay_autocapture_get_gates(int* game_started, int* writer_state, int* pending, int* retry_count,
                                   int* provider_pending, int* provider_attempts) {
  if (game_started) *game_started = int(overlay_capture_game_started());
  if (writer_state) *writer_state = s_writer_state.load(std::memory_order_acquire);
  if (pending) *pending = s_pending ? 1 : 0;
  if (retry_count) *retry_count = s_pending ? int(s_pending->retry_count) : 0;
  if (provider_pending) *provider_pending = s_provider_hash != 0 ? 1 : 0;
  if (provider_attempts) *provider_attempts = s_provider_attempts;
}

void overlay_autocapture_shutdown(void) {
  if (s_writer_state.load(std::memory_order_acquire) == AUTOCAPTURE_WRITER_IDLE) return;
  // The join comes before the free because the writer may still be reading the snapshot; it also
  // lets a write in progress finish.
  writer_join();
  capture_snapshot_free(s_pending);
  s_pending = nullptr;
}

// Hands ownership to the caller, who must free the snapshot. The join may block until a running
// write ends, after which no thread uses the snapshot and its result_hash is final.
OverlaySnapshot* overlay_autocapture_take_pending() {
  if (!s_pending) return nullptr;
  writer_join();
  OverlaySnapshot* snap = s_pending;
  s_pending = nullptr;
  return snap;
}
