// One program at a time generates and rebuilds a project: two launchers
// started in one project would write the same sources and build folder at
// once, and one could start a game the other's rebuild was replacing. A job
// takes the project's lock (an flock on a file in the project folder, which
// the system lets go when the holder ends, however it ends); a second
// program's job is refused with the holder's process number.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "host/codegen/codegen_setup.h"

namespace {

constexpr const char* kLockName = ".trelvan_job.lock";
// The holder's process number as it wrote it: this many bytes are read.
constexpr size_t kPidTextMax = 20;

std::mutex s_lock_mutex;  // guards the two below
int s_lock_fd = -1;
std::string s_locked_root;

void say(char* error, int size, const std::string& text) {
    if (error && size > 0) std::snprintf(error, static_cast<size_t>(size), "%s", text.c_str());
}

// The process number the holder wrote, or 0 when it reads as none.
long holder_pid(int fd) {
    char text[kPidTextMax + 1] = {};
    const ssize_t n = pread(fd, text, kPidTextMax, 0);
    if (n <= 0) return 0;
    long pid = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        pid = pid * 10 + (text[i] - '0');
        if (pid > 1L << 30) return 0;
    }
    return pid;
}

}  // namespace

bool codegen_project_lock_take(char* error, int error_size) {
    std::lock_guard<std::mutex> guard(s_lock_mutex);
    if (!g_project_root[0]) return true;
    if (s_lock_fd >= 0 && s_locked_root == g_project_root) return true;
    if (s_lock_fd >= 0) {
        close(s_lock_fd);
        s_lock_fd = -1;
    }
    char path[kCodegenPathBytes];
    if (!join_path(path, sizeof path, g_project_root, kLockName)) {
        say(error, error_size, std::string("The project folder's path is too long: ") + g_project_root);
        return false;
    }
    // O_NOFOLLOW: a link under the lock's name is never followed to make a
    // file elsewhere; O_CLOEXEC: the tools a job starts do not hold it.
    const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string why = fd < 0 ? std::strerror(errno) : "not a regular file";
        if (fd >= 0) close(fd);
        say(error, error_size, std::string("Cannot take the project's job lock ") + path + " (" + why + ").");
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        const long pid = holder_pid(fd);
        close(fd);
        if (err == EWOULDBLOCK) {
            const std::string who = pid > 0 ? " (process " + std::to_string(pid) + ")" : "";
            say(error, error_size,
                "Another Skarvel window" + who + " is generating or rebuilding this project (" + g_project_root +
                    "). Wait for it to finish, or close it, then try again.");
        } else {
            say(error, error_size, std::string("Cannot take the project's job lock ") + path + " (" +
                                       std::strerror(err) + ").");
        }
        return false;
    }
    const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock holds all the same; only the number another program would name is missing.
    }
    s_lock_fd = fd;
    s_locked_root = g_project_root;
    return true;
}

void codegen_project_lock_release() {
    std::lock_guard<std::mutex> guard(s_lock_mutex);
    if (s_lock_fd < 0) return;
    if (ftruncate(s_lock_fd, 0) != 0) {
        // The next holder writes its own number over it.
    }
    close(s_lock_fd);
    s_lock_fd = -1;
    s_locked_root.clear();
}
