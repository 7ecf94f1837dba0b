// The generate stamp and the loop-breaker note: when a generate finished
// here recently and the launcher still finds no game dispatch or no BIOS
// backend, generating again would only repeat it, so the wizard says why.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "config/atomic_file.h"
#include "host/codegen/codegen_setup.h"

namespace {

// Only this many characters of the stamp's line count.
constexpr size_t kStampLineMax = 63;
// The "generated/" listing in the note.
constexpr size_t kListingMax = 511;
constexpr const char* kDispatchSuffix = "_dispatch.c";
constexpr size_t kDispatchNameMin = 12;

bool stamp_path(char out[kCodegenPathBytes]) {
    return g_project_root[0] && join_path(out, kCodegenPathBytes, g_project_root, kCodegenGenerateStamp);
}

// The stamp's time; false without a file or a number.
bool read_stamp(long long* seconds) {
    char line[kCodegenPathBytes];
    if (!g_project_root[0] || !codegen_read_sidecar_line(g_project_root, kCodegenGenerateStamp, line)) return false;
    line[kStampLineMax] = '\0';
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(line, &end, 10);
    if (end == line || errno == ERANGE) return false;
    *seconds = value;
    return true;
}

// Names in "generated/" that end in "_dispatch.c", in directory order.
std::string dispatch_listing() {
    std::string list;
    char dir[kCodegenPathBytes];
    if (!join_path(dir, sizeof dir, g_project_root, "generated")) return list;
    DIR* d = opendir(dir);
    if (!d) return list;
    const size_t suffix = std::strlen(kDispatchSuffix);
    while (const dirent* e = readdir(d)) {
        const size_t n = std::strlen(e->d_name);
        if (n < kDispatchNameMin || std::strcmp(e->d_name + n - suffix, kDispatchSuffix) != 0) continue;
        const size_t grown = list.size() + (list.empty() ? 0 : 2) + n;
        if (grown > kListingMax) break;  // whole names only
        if (!list.empty()) list += ", ";
        list += e->d_name;
    }
    closedir(d);
    return list;
}

}  // namespace

bool codegen_mark_unfinished(const char* name, bool unfinished) {
    char path[kCodegenPathBytes];
    if (!g_project_root[0]) return true;
    if (!join_path(path, sizeof path, g_project_root, name)) return false;
    // A marker already there is kept as it is: its time is when the first
    // job that did not finish began, and what was written since is untrusted.
    if (unfinished) return codegen_exists_as_file(path) || TrelvanV4::config_write_file_replacing(path, "unfinished\n");
    return std::remove(path) == 0 || errno == ENOENT;
}

bool codegen_written_since_marked(const char* name, const char* path) {
    char marker[kCodegenPathBytes];
    struct stat marked {};
    if (!g_project_root[0] || !join_path(marker, sizeof marker, g_project_root, name) ||
        stat(marker, &marked) != 0 || !S_ISREG(marked.st_mode)) {
        return false;
    }
    struct stat st {};
    if (!path || stat(path, &st) != 0) return true;
    // The same tick counts as written since: only an older file is trusted.
    const timespec& a = st.st_mtim;
    const timespec& b = marked.st_mtim;
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

bool codegen_marked_unfinished(const char* name) {
    char path[kCodegenPathBytes];
    return g_project_root[0] && join_path(path, sizeof path, g_project_root, name) && codegen_exists_as_file(path);
}

void host_clear_generate_stamp() {
    char path[kCodegenPathBytes];
    if (stamp_path(path)) std::remove(path);
}

void codegen_write_generate_stamp(long long seconds) {
    char path[kCodegenPathBytes];
    if (stamp_path(path) && !TrelvanV4::config_write_file_replacing(path, std::to_string(seconds) + "\n")) {
        TrelvanV4::config_say_unwritten(path);
    }
}

const char* host_loop_breaker_note() {
    g_loop_note[0] = '\0';
    long long stamp = 0;
    if (!read_stamp(&stamp)) return nullptr;
    const long long now = static_cast<long long>(std::time(nullptr));
    if (stamp > now || now - stamp > kCodegenLoopWindowSeconds) return nullptr;

    const char* dispatch_name = codegen_game_dispatch(g_codegen_config);
    char dispatch[kCodegenPathBytes];
    const bool dispatch_missing = !join_path(dispatch, sizeof dispatch, g_project_root, dispatch_name) ||
                                  !codegen_exists_as_file(dispatch);
    const bool backends_missing = bios_backends_missing() != 0;
    if (!dispatch_missing && !backends_missing) return nullptr;

    const std::string listing = dispatch_listing();
    std::snprintf(
        g_loop_note, sizeof g_loop_note,
        "A Generate completed here recently, yet the launcher still cannot find %s%s%s. generated/ contains: %s. "
        "Running Generate again will very likely loop \xE2\x80\x94 %s.",
        dispatch_missing ? dispatch_name : "", dispatch_missing && backends_missing ? " and " : "",
        backends_missing ? "the BIOS backends under trelvan/generated/" : "",
        listing.empty() ? "no *_dispatch.c at all" : listing.c_str(),
        dispatch_missing
            ? "please report this to the port maintainer: the project's boot-EXE names disagree"
            : "Generate produced the game code but no BIOS backend, which normally means it had no retail BIOS to "
              "work from. Select the PlayStation BIOS dump this port requires (named in the README; it must be "
              "exactly 512 KB) in the launcher, then run Generate again");
    std::fprintf(stderr, "trelvan-codegen: %s\n", g_loop_note);
    return g_loop_note;
}
