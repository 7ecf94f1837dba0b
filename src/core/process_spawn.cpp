// Child processes through posix_spawn with argument vectors (see process_spawn.h).
#include "core/process_spawn.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/stoppable_jobs.h"

// Starts a child from an argument vector, without a shell, and then waits for it, optionally
// passing its output to a callback as bytes or as lines. A caller gets the pid and perhaps the
// read end of a pipe from the spawn, and hands both to one of the collecting functions, which
// close the pipe and reap the child. Stoppable children are announced to the stoppable-jobs unit
// before the start, registered after it, and reported when reaped. When a start fails, a separate
// lookup finds out whether a missing interpreter explains the error.
extern char** environ;

namespace {

// The pointers borrow from items, which must stay alive and unchanged while the result is in use.
// The null at the end is how the child's argument and environment lists are terminated.
std::vector<char*> c_vector(const std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

bool process_is_executable_file(const char* path) {
    struct stat st;
    // The kind is checked as well because access with X_OK also succeeds on a folder that may be
    // searched.
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// The first match wins, and found is written on success alone. A name with a slash is refused, as
// it is a path already.
bool process_find_on_path(const char* name, const char* path_value, std::string* found) {
    if (!name || !*name || std::strchr(name, '/') || !path_value) return false;
    const std::string dirs = path_value;
    size_t start = 0;
    // Equality is let through so that a trailing colon still yields its empty entry: "a:" tries
    // "a" and then the working folder.
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty()) dir.push_back('.');  // an empty entry means the working folder
        std::string candidate = dir;
        if (candidate.back() != '/') candidate.push_back('/');
        candidate += name;
        if (process_is_executable_file(candidate.c_str())) {
            if (found) *found = std::move(candidate);
            return true;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

const char* process_env_lookup(const std::vector<std::string>& envp, const char* name) {
    const size_t n = std::strlen(name);
    for (const std::string& e : envp) {
        // The size test makes e[n] a real character, and the '=' test keeps "PATH" from matching
        // "PATHEXT=x". The result points into envp; "PATH=" gives an empty string, not null.
        if (e.size() > n && e.compare(0, n, name) == 0 && e[n] == '=') return e.c_str() + n + 1;
    }
    return nullptr;
}

// Inherited entries whose name is in the overlay are left out, so the child does not see the old
// value beside the new one. Entries without '=' are dropped.
std::vector<std::string> process_environment_with(const std::vector<std::pair<std::string, std::string>>& overlay) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        const std::string name(*e, static_cast<size_t>(eq - *e));
        bool replaced = false;
        for (const auto& [k, v] : overlay) replaced = replaced || k == name;
        if (!replaced) env.emplace_back(*e);
    }
    for (const auto& [k, v] : overlay) env.push_back(k + "=" + v);
    return env;
}

// Returns 0 or an errno value. On success the caller owns the child and must reap it, and owns
// *read_fd when a pipe was asked for.
int process_spawn(const ProcessSpawn& spawn, pid_t* pid, int* read_fd, bool* pipe_failed) {
    if (pipe_failed) *pipe_failed = false;
    if (spawn.argv.empty() || spawn.argv[0].empty() || !pid) return EINVAL;
    if (spawn.stoppable && !stoppable_jobs_spawn_begin()) return ECANCELED;
    // From here a stop waits until the child is registered or none started.
    struct StartAnnounced {
        // True while a start is announced and not yet ended. Clearing it in end() keeps the
        // destructor from ending the same start twice.
        bool open;
        void end(pid_t leader) {
            if (open) stoppable_jobs_spawn_end(leader);
            open = false;
        }
        // Covers the early returns below, such as a program not found or a failed pipe; 0 says
        // that no child was started.
        ~StartAnnounced() { end(0); }
    } announced{spawn.stoppable};
    std::string program = spawn.argv[0];
    if (spawn.search_path && program.find('/') == std::string::npos) {
        // With an environment of its own, the child's PATH decides where the program is found, not
        // this process's.
        const char* path = spawn.envp ? process_env_lookup(*spawn.envp, "PATH") : std::getenv("PATH");
        // program is both the name searched for and the place of the result; this works because
        // the name is last read before the result is assigned.
        if (!process_find_on_path(program.c_str(), path ? path : "", &program)) return ENOENT;
    }
    const bool piped = spawn.output != ProcessOutput::kInherit;
    int fds[2] = {-1, -1};
    // Close-on-exec from the start: a child started by another thread at the
    // same moment must not inherit either end (it would hold the pipe open).
    if (piped && pipe2(fds, O_CLOEXEC) != 0) {
        // Lets the caller tell an error of the pipe from one of the program, as both come back as
        // errno values.
        if (pipe_failed) *pipe_failed = true;
        return errno;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (piped) {
        // The duplicate does not inherit close-on-exec, so the child keeps its standard output
        // while both original pipe ends close at the exec.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (spawn.output == ProcessOutput::kStdoutStderrPipe) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        }
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A stoppable child gets its own group even when none was asked for, so its pid is also the
    // group id handed over as leader below.
    if (spawn.own_process_group || spawn.stoppable) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);  // 0: the child's own pid
    }
    std::vector<char*> argv = c_vector(spawn.argv);
    std::vector<char*> envp;
    if (spawn.envp) envp = c_vector(*spawn.envp);
    const int rc = posix_spawn(pid, program.c_str(), &actions, &attributes, argv.data(),
                               spawn.envp ? envp.data() : environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // Ended right after the spawn, before the pipe is dealt with, so that a waiting stop is held
    // up no longer than needed.
    announced.end(rc == 0 ? *pid : 0);
    if (piped) {
        // The parent must give up its write end, or its reads would never reach the end of the
        // output.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
        } else if (read_fd) {
            *read_fd = fds[0];
        } else {
            // Nobody will read, so the end is closed here rather than leaked.
            close(fds[0]);
        }
    }
    return rc;
}

// Hands back the raw wait status, to be taken apart with WIFEXITED and the like. A signal merely
// restarts the wait; any other error is returned and the child is not reported as reaped.
int process_wait(pid_t pid, int* status) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    stoppable_jobs_reaped(pid);
    if (status) *status = st;
    return 0;
}

// Alternates between taking output and asking whether the child has exited. Reading along the way
// matters: a child whose pipe is full would block and never exit. The pipe is closed on every
// path, while status is set on success alone.
int process_collect_until_exit(pid_t pid, int read_fd, const std::function<void(const char*, size_t)>& sink,
                               int* status) {
    constexpr int kPollSliceMs = 50;
    // After the exit, at most this much more is taken from the pipe: a
    // descendant still writing must not keep the caller reading.
    constexpr size_t kDrainAfterExitBytes = 1u << 20;
    // drain reads until nothing is left, so on a blocking descriptor its last read would wait for
    // more output.
    const int flags = fcntl(read_fd, F_GETFL);
    if (flags >= 0) fcntl(read_fd, F_SETFL, flags | O_NONBLOCK);
    char buffer[4096];
    bool open = true;
    // Reads what is there now, up to `limit` bytes.
    auto drain = [&](size_t limit) {
        size_t taken = 0;
        while (open && taken < limit) {
            const ssize_t n = read(read_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // A read of 0 means every write end is closed; having no data just now gives -1 and
            // leaves the pipe open.
            if (n == 0) open = false;
            if (n <= 0) break;
            taken += size_t(n);
            if (sink) sink(buffer, size_t(n));
        }
    };
    int st = 0;
    int rc = 0;
    for (;;) {
        if (open) {
            // The wait of up to 50 ms also paces the loop, so a silent child is checked about
            // twenty times a second.
            pollfd p{read_fd, POLLIN, 0};
            if (poll(&p, 1, kPollSliceMs) > 0) drain(SIZE_MAX);
        }
        // Once the pipe is closed there is nothing left to read: wait outright.
        const pid_t r = waitpid(pid, &st, open ? WNOHANG : 0);
        if (r == pid) {
            stoppable_jobs_reaped(pid);
            break;
        }
        if (r < 0 && errno != EINTR) {
            rc = errno;
            break;
        }
    }
    // Output written between the last drain and the exit is still in the pipe and is fetched here.
    if (rc == 0) drain(kDrainAfterExitBytes);
    close(read_fd);
    if (rc == 0 && status) *status = st;
    return rc;
}

// Each line keeps its newline. A line that reaches line_max is handed on in pieces: with a limit
// of 4, "abcdef" and a newline arrive as "abcd" and then "ef" with the newline.
int process_collect_lines_until_exit(pid_t pid, int read_fd, size_t line_max,
                                     const std::function<void(const char*)>& on_line, int* status) {
    std::string line;
    auto flush = [&]() {
        on_line(line.c_str());
        line.clear();
    };
    const int rc = process_collect_until_exit(pid, read_fd, [&](const char* bytes, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            line.push_back(bytes[i]);
            if (bytes[i] == '\n' || line.size() >= line_max) flush();
        }
    }, status);
    // Output that ends without a newline would otherwise lose its last line.
    if (!line.empty()) flush();
    return rc;
}

// Gives the child's exit code, or -1 when it could not be started or waited for, or was ended by a
// signal. The copy forces inherited output, since nobody here would read a pipe.
int process_run(const ProcessSpawn& spawn) {
    ProcessSpawn inherit = spawn;
    inherit.output = ProcessOutput::kInherit;
    pid_t pid = 0;
    if (process_spawn(inherit, &pid, nullptr) != 0) return -1;
    int status = 0;
    if (process_wait(pid, &status) != 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Bytes read for a "#!" line or an ELF header and its program headers; real
// ones are far shorter.
constexpr size_t kInterpreterLineMax = 256;
constexpr size_t kElfProgramHeadersMax = 128;
constexpr size_t kInterpreterPathMax = 4096;

bool read_exactly(int fd, off_t at, void* dst, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, static_cast<char*>(dst) + done, n - done, at + off_t(done));
        if (got < 0 && errno == EINTR) continue;
        // The end of the file before n bytes counts as failure, so a caller does not work on a
        // half-filled structure.
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

// The PT_INTERP path of an ELF file of this machine's word size, or "".
template <typename Ehdr, typename Phdr>
std::string elf_interpreter(int fd, off_t file_size) {
    Ehdr eh{};
    if (!read_exactly(fd, 0, &eh, sizeof eh)) return {};
    // The table is walked in steps of sizeof(Phdr), so a file stating another entry size cannot be
    // read this way.
    if (eh.e_phentsize != sizeof(Phdr) || eh.e_phnum == 0 || eh.e_phnum > kElfProgramHeadersMax) return {};
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Phdr ph{};
        const unsigned long long at = (unsigned long long)eh.e_phoff + (unsigned long long)i * sizeof(Phdr);
        if (at + sizeof(Phdr) > (unsigned long long)file_size || !read_exactly(fd, off_t(at), &ph, sizeof ph)) return {};
        if (ph.p_type != PT_INTERP) continue;
        // The segment must hold at least one character and its NUL; the upper limit bounds the
        // string allocated below.
        if (ph.p_filesz < 2 || ph.p_filesz > kInterpreterPathMax ||
            (unsigned long long)ph.p_offset + ph.p_filesz > (unsigned long long)file_size)
            return {};
        std::string path(size_t(ph.p_filesz), '\0');
        if (!read_exactly(fd, off_t(ph.p_offset), path.data(), path.size())) return {};
        // The stored size includes the terminating NUL, so the string is cut at the first one.
        path.resize(std::strlen(path.c_str()));
        return path;
    }
    return {};
}

// The interpreter `program` names, or "" when it names none or cannot be read.
std::string named_interpreter(const std::string& program) {
    // Never waits on a FIFO, and reads only a regular file.
    const int fd = open(program.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    struct stat st {};
    std::string found;
    char head[kInterpreterLineMax] = {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 4) {
        // A script of 100 bytes is read as 100, since asking for the full buffer would make
        // read_exactly fail.
        const size_t n = size_t(std::min<off_t>(st.st_size, off_t(sizeof head)));
        if (read_exactly(fd, 0, head, n)) {
            if (head[0] == '#' && head[1] == '!') {
                size_t i = 2;
                while (i < n && (head[i] == ' ' || head[i] == '\t')) ++i;
                const size_t from = i;
                // Stops at the first blank or line end, so "#! /bin/sh -e" gives "/bin/sh" without
                // its argument.
                while (i < n && head[i] != ' ' && head[i] != '\t' && head[i] != '\n' && head[i] != '\r' && head[i])
                    ++i;
                found.assign(head + from, i - from);
            } else if (std::memcmp(head, ELFMAG, SELFMAG) == 0 && n > EI_CLASS) {
                // The class byte picks the header layout, as 32-bit and 64-bit files place and
                // size their fields differently.
                found = head[EI_CLASS] == ELFCLASS64 ? elf_interpreter<Elf64_Ehdr, Elf64_Phdr>(fd, st.st_size)
                                                     : elf_interpreter<Elf32_Ehdr, Elf32_Phdr>(fd, st.st_size);
            }
        }
    }
    close(fd);
    return found;
}

}  // namespace

// The system reports ENOENT both for a missing program and for a missing interpreter of a program
// that exists. The second case would read as a false "no such file", so it is told apart here by
// looking at the file itself.
std::string process_start_failure(const std::string& program, int error) {
    std::string path = program;
    const char* search = std::getenv("PATH");
    if (program.find('/') == std::string::npos && search) process_find_on_path(program.c_str(), search, &path);
    if (error == ENOENT && access(path.c_str(), F_OK) == 0) {
        const std::string interpreter = named_interpreter(path);
        if (!interpreter.empty() && access(interpreter.c_str(), F_OK) != 0)
            return "its interpreter " + interpreter + " is missing";
    }
    return std::strerror(error);
}
