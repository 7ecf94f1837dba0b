// Child processes, one way for the whole program: an argument vector handed
// to the child as it is (no shell ever sees outside text), an optional pipe
// that carries the child's output back, and an optional full environment for
// the child (so variables the host sets reach children without touching the
// process's own environment). Also the one search of PATH for an executable.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

enum class ProcessOutput {
    kInherit,          // the child writes where this process writes
    kStdoutPipe,       // standard output comes back through the pipe
    kStdoutStderrPipe  // both streams come back through one pipe
};

struct ProcessSpawn {
    std::vector<std::string> argv;  // argv[0] is the program
    // "NAME=value" entries for the child; null: this process's environment.
    const std::vector<std::string>* envp = nullptr;
    ProcessOutput output = ProcessOutput::kInherit;
    // argv[0] without a '/' is looked up on PATH (the child's PATH when envp
    // is given); with false it is used as it stands.
    bool search_path = true;
    // The child leads a process group of its own (its group id is its pid),
    // so the whole group - the tools it starts included - can be signalled
    // at once with kill(-pid, ...).
    bool own_process_group = false;
    // A child of a launcher job: it leads its own group and is registered
    // with the stoppable jobs (stoppable_jobs.h), so that a confirmed close
    // ends it and the tools it started. After such a stop it is not started
    // (ECANCELED).
    bool stoppable = false;
};

// Starts the child. On success returns 0, sets *pid and, with a pipe, the
// read end in *read_fd (the caller closes it). Otherwise returns the error
// number (ENOENT when the program is not found on PATH); *pipe_failed, when
// given, tells whether the pipe was what failed.
int process_spawn(const ProcessSpawn& spawn, pid_t* pid, int* read_fd, bool* pipe_failed = nullptr);
// Waits for the child, retrying on interruption. 0 and the raw wait status,
// or the error number.
int process_wait(pid_t pid, int* status);
// Hands the child's output from `read_fd` to `sink` until the child itself
// has exited, then what is left in the pipe (up to a bound); a descendant
// that keeps the pipe open does not hold the caller. Closes read_fd. 0 and
// the raw wait status, or the error number of the wait.
int process_collect_until_exit(pid_t pid, int read_fd, const std::function<void(const char*, size_t)>& sink,
                               int* status);
// The same, a line at a time (its line feed kept): a line longer than
// `line_max` bytes is handed over in pieces, and an unterminated last line
// is handed over at the end.
int process_collect_lines_until_exit(pid_t pid, int read_fd, size_t line_max,
                                     const std::function<void(const char*)>& on_line, int* status);
// Starts the child with its output inherited and waits: the exit status, or
// -1 when it could not start, could not be waited for or ended by a signal.
int process_run(const ProcessSpawn& spawn);

// 1 when `path` names a regular file this process may execute (links
// followed). Looked at with stat and access, never opened, so a FIFO of that
// name cannot block the caller.
bool process_is_executable_file(const char* path);

// The first regular, executable file `name` in the directories of `path_value`
// (':'-separated, an empty entry meaning the working directory): what
// `command -v` answers, without a shell. A name with a '/' is not searched.
bool process_find_on_path(const char* name, const char* path_value, std::string* found);

// This process's environment with `overlay` applied: each (name, value)
// replaces the variable of that name or is added.
std::vector<std::string> process_environment_with(const std::vector<std::pair<std::string, std::string>>& overlay);
// The value of `name` in a "NAME=value" list, or null.
const char* process_env_lookup(const std::vector<std::string>& envp, const char* name);
