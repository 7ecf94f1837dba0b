// Children that may hang when the code under test is wrong (an open that
// waits on a FIFO for ever): the parent waits a bounded time for them and
// kills one that is still running, so a fault fails the test instead of
// stalling the whole run.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// Long enough for a loaded machine to start the product several times over;
// only a hung child ever waits it out.
constexpr int kChildLimitMs = 120000;

struct BoundedRun {
  bool ended = false;  // false: still running at the limit, then killed
  int status = -1;     // the exit status, 128 + signal for a signal
  std::string output;  // what the function wrote to its descriptor
};

// Waits for `pid` at most `limit_ms`. The raw wait status, or -1 when the
// child was still running (it is then killed and reaped).
inline int wait_child_bounded(pid_t pid, int limit_ms) {
  const int fd = int(syscall(SYS_pidfd_open, pid, 0));
  int status = 0;
  if (fd < 0) {
    waitpid(pid, &status, 0);
    return status;
  }
  pollfd p{fd, POLLIN, 0};
  const int ready = poll(&p, 1, limit_ms);
  close(fd);
  if (ready <= 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  waitpid(pid, &status, 0);
  return status;
}

inline int exit_status_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Runs `fn` in a forked child; its return value is the child's exit status
// and what it writes to the descriptor it is given (a few lines at most: a
// pipe's buffer) comes back as the output.
inline BoundedRun run_bounded(const std::function<int(int out_fd)>& fn, int limit_ms = kChildLimitMs) {
  BoundedRun r;
  int p[2];
  if (pipe(p) != 0) return r;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    _exit(fn(p[1]));
  }
  close(p[1]);
  const int status = pid > 0 ? wait_child_bounded(pid, limit_ms) : -1;
  r.ended = pid > 0 && status != -1;
  if (r.ended) r.status = exit_status_of(status);
  char buf[4096];
  pollfd in{p[0], POLLIN, 0};
  while (r.ended && poll(&in, 1, 0) > 0) {
    const ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    r.output.append(buf, size_t(n));
  }
  close(p[0]);
  return r;
}

// Starts argv[0] (a path) with exactly the environment `env`, in `cwd`, its
// standard output and error going to the two files, and waits for it as
// wait_child_bounded does. `ended` is false when it could not start or was
// still running at the limit. `started`, when given, is called with the
// child's pid before the wait (to signal it once it is ready).
inline BoundedRun spawn_bounded(std::vector<std::string> args, std::vector<std::string> env, const std::string& cwd,
                                const std::string& out_file, const std::string& err_file,
                                int limit_ms = kChildLimitMs,
                                const std::function<void(pid_t)>& started = nullptr) {
  std::vector<char*> argv, envp;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  BoundedRun r;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return r;
  if (started) started(pid);
  const int status = wait_child_bounded(pid, limit_ms);
  r.ended = status != -1;
  if (r.ended) r.status = exit_status_of(status);
  return r;
}

// Writes text to a child's output descriptor.
inline void child_say(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

}  // namespace test_support
