// Runs the outside code generator: chooses its interpreter, starts it with
// both output streams on one pipe, turns its JSON-line progress records into
// launcher progress and its exit status and output into one error text.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/process_spawn.h"
#include "core/stoppable_jobs.h"
#include "host/codegen/codegen_host.h"
#include "host/codegen/toolchain_pack.h"
#include "host/host_env_overlay.h"

namespace {

// Output is read in pieces of this size; each piece counts as a line.
constexpr size_t kLineBytes = 16384;
// Last output and error lines kept for the failure message (characters + 1).
constexpr size_t kDetailBytes = 480;
constexpr size_t kEventBytes = 64;
constexpr size_t kPhaseBytes = 64;
constexpr size_t kMessageBytes = 240;
constexpr size_t kToolchainPathBytes = 1400;

// Markers that make an output line the last error line.
constexpr const char* kErrorMarkers[] = {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"};

void put_error(char* error, size_t size, const char* format, ...) {
    if (!error || size == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, size, format, args);
    va_end(args);
}

// The text value of "key":"…" in a record: up to the next double quote not
// preceded by a backslash; a backslash makes the next character literal.
// False when the key is not written that way; the copy stops at size - 1.
bool text_field(const char* line, const char* key, char* out, size_t size) {
    out[0] = '\0';
    const std::string pattern = std::string("\"") + key + "\":\"";
    const char* p = std::strstr(line, pattern.c_str());
    if (!p) return false;
    p += pattern.size();
    size_t n = 0;
    while (*p && *p != '"') {
        if (*p == '\\' && p[1]) ++p;
        if (n + 1 < size) out[n++] = *p;
        ++p;
    }
    out[n] = '\0';
    return true;
}

// "pct": spaces after the colon skipped, then a decimal number; -1 without one.
float pct_field(const char* line) {
    const char* p = std::strstr(line, "\"pct\":");
    if (!p) return -1.0f;
    p += 6;
    while (*p == ' ') ++p;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    return end == p ? -1.0f : static_cast<float>(v);
}

bool has_error_marker(const char* text) {
    for (const char* m : kErrorMarkers) {
        if (std::strstr(text, m)) return true;
    }
    return false;
}

// Keeps at most kDetailBytes - 1 characters.
void keep(char* detail, const char* text) {
    const size_t n = std::min(std::strlen(text), kDetailBytes - 1);
    std::memcpy(detail, text, n);
    detail[n] = '\0';
}

struct RunState {
    RiravuLauncherProgressFn progress;
    void* user;
    char last_output[kDetailBytes] = {};
    char last_error[kDetailBytes] = {};
};

void handle_record(RunState& run, const char* line) {
    char event[kEventBytes];
    text_field(line, "event", event, sizeof event);
    if (std::strcmp(event, "result") == 0) {
        char bin[kToolchainPathBytes];
        if (text_field(line, "toolchain_bin", bin, sizeof bin) && bin[0] && codegen_exists_as_directory(bin)) {
            char parent[kCodegenToolchainBytes];
            if (codegen_set_toolchain_bin(CodegenToolchainBin::kPinned, bin) &&
                codegen_path_parent(bin, parent, sizeof parent)) {
                // Later tool searches use the toolchain the generator chose.
                host_env_set("TRELVAN_TOOLCHAIN_DIR", parent);
            }
        }
        return;
    }
    if (!run.progress) return;
    char message[kMessageBytes];
    if (std::strcmp(event, "phase") == 0) {
        char phase[kPhaseBytes];
        text_field(line, "message", message, sizeof message);
        text_field(line, "phase", phase, sizeof phase);
        const char* text = message[0] ? message : (phase[0] ? phase : nullptr);
        run.progress(run.user, text, pct_field(line));
    } else if (std::strcmp(event, "log") == 0 || std::strcmp(event, "error") == 0) {
        if (text_field(line, "message", message, sizeof message) && message[0]) {
            run.progress(run.user, message, -1.0f);
        }
    }
}

void capture_error(RunState& run, const char* line) {
    if (line[0] == '{') {
        char message[kDetailBytes];
        if (!text_field(line, "message", message, sizeof message) || !message[0]) return;
        keep(run.last_output, message);
        if (std::strstr(line, "\"event\":\"error\"") || has_error_marker(message)) keep(run.last_error, message);
        return;
    }
    keep(run.last_output, line);
    if (has_error_marker(line)) keep(run.last_error, line);
}

}  // namespace

int find_python() {
    std::string value;
    for (const char* variable : {"HALVIC_PYTHON", "PYTHON"}) {
        if (host_env_get(variable, &value) && !value.empty() && codegen_exists_as_file(value.c_str())) {
            return codegen_copy_text(g_python_cmd, sizeof g_python_cmd, value.c_str());
        }
    }
    char bin[kCodegenToolchainBytes];
    char pack[kCodegenToolchainBytes];
    char py_root[kCodegenToolchainBytes];
    char interpreter[kCodegenToolchainBytes];
    if (resolve_toolchain_bin(bin, sizeof bin) && codegen_path_parent(bin, pack, sizeof pack) &&
        join_path(py_root, sizeof py_root, pack, "python") &&
        python_exe_under_py_root(py_root, interpreter, sizeof interpreter)) {
        return codegen_copy_text(g_python_cmd, sizeof g_python_cmd, interpreter);
    }
    std::string path;
    host_env_get("PATH", &path);
    for (const char* name : {"python3", "python"}) {
        if (process_find_on_path(name, path.c_str(), nullptr)) {
            return codegen_copy_text(g_python_cmd, sizeof g_python_cmd, name);
        }
    }
    return 0;
}

int run_cli_posix(const char* const* argv, RiravuLauncherProgressFn progress, void* user, char* error,
                  size_t error_size, const char* label) {
    if (error && error_size) error[0] = '\0';
    const char* name = label ? label : "";
    const std::vector<std::string> env = host_env_child_environment();
    ProcessSpawn spawn;
    for (const char* const* a = argv; a && *a; ++a) spawn.argv.emplace_back(*a);
    spawn.envp = &env;
    spawn.output = ProcessOutput::kStdoutStderrPipe;
    // Its own group, ended with the tools it starts by a confirmed close.
    spawn.stoppable = true;
    pid_t pid = 0;
    int read_fd = -1;
    bool pipe_failed = false;
    if (const int rc = process_spawn(spawn, &pid, &read_fd, &pipe_failed)) {
        if (pipe_failed) {
            put_error(error, error_size, "pipe() failed: %s", std::strerror(rc));
        } else if (rc == ECANCELED) {
            put_error(error, error_size, "%s was not started: the job was stopped.", name);
        } else {
            const std::string why = process_start_failure(spawn.argv.empty() ? "" : spawn.argv[0], rc == EINVAL ? ENOENT : rc);
            put_error(error, error_size, "Failed to spawn %s: %s", name, why.c_str());
        }
        return 0;
    }
    RunState run{progress, user};
    static thread_local char line[kLineBytes];
    int status = 0;
    // The run ends when the generator exits, not when the pipe closes: a
    // process it left behind may hold the pipe for as long as it likes.
    const int rc = process_collect_lines_until_exit(pid, read_fd, kLineBytes - 1, [&run](const char* text) {
        codegen_copy_text(line, sizeof line, text);
        size_t n = std::strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        if (n == 0) return;
        if (line[0] == '{') handle_record(run, line);
        capture_error(run, line);
    }, &status);
    if (rc != 0) {
        put_error(error, error_size, "waitpid failed: %s", std::strerror(rc));
        return 0;
    }
    if (WIFSIGNALED(status)) {
        // Its last output is no reason: a signal from outside ended it.
        const int number = WTERMSIG(status);
        const char* text = strsignal(number);
        put_error(error, error_size, "%s killed by signal %d (%s).", name, number, text ? text : "unknown");
        return 0;
    }
    const long code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (code == 0) return 1;
    const char* detail = run.last_error[0] ? run.last_error : (run.last_output[0] ? run.last_output : nullptr);
    if (code == 3) {
        if (detail) {
            put_error(error, error_size, "Disc verification failed: %s", detail);
        } else {
            put_error(error, error_size, "Disc verification failed (wrong dump).");
        }
    } else if (detail) {
        put_error(error, error_size, "%s failed (exit %ld): %s", name, code, detail);
    } else {
        put_error(error, error_size, "%s failed (exit %ld).", name, code);
    }
    return 0;
}

int codegen_stop_running_child() { return stoppable_jobs_stop() > 0 ? 1 : 0; }
