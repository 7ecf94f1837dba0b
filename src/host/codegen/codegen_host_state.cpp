// The codegen host's state and its path conventions.
#include <sys/stat.h>

#include <cstring>
#include <initializer_list>
#include <mutex>

#include "host/codegen/codegen_host.h"

// Keeps the host's shared records as fixed buffers and supplies the text and path helpers that
// fill them. An empty string or a zero count stands for "not set", so a reset only has to restore
// those values. The two toolchain folders are reached through a locked getter and setter, while
// the other records are plain globals with no lock here. The helpers report failure by returning
// 0, and the copying ones leave an empty string rather than a cut-off path.
const CodegenConfig* g_codegen_config = nullptr;
char g_project_root[kCodegenRootBytes];
char g_cli_path[kCodegenPathBytes];
char g_config_path[kCodegenPathBytes];
char g_build_dir[kCodegenPathBytes];
char g_built_exe[kCodegenPathBytes];
char g_python_cmd[kCodegenCommandBytes];
char g_cmake_path[kCodegenCommandBytes];
char g_toolchain_bin[kCodegenToolchainBytes];
char g_pinned_toolchain_bin[kCodegenToolchainBytes];
char g_staged_bios[kCodegenPathBytes];
bool g_bios_choice_made = false;
bool g_tools_available = false;
char g_cmake_target[kCodegenNameBytes];
char g_exe_basename[kCodegenNameBytes];
char g_disc_paths[kCodegenDiscsMax][kCodegenDiscPathBytes];
int g_disc_count = 0;
RiravuLauncherCDisc g_launcher_discs[kCodegenDiscsMax];
char g_wizard_discs[kCodegenDiscsMax][kCodegenDiscPathBytes];
int g_wizard_disc_count = 0;
char g_toolchain_note[kCodegenNoteBytes];
char g_loop_note[kCodegenNoteBytes];

namespace {

std::mutex s_toolchain_bin_lock;  // guards g_toolchain_bin and g_pinned_toolchain_bin

// Hands out the bare buffer, so the caller must hold s_toolchain_bin_lock for as long as it uses
// the pointer.
char* toolchain_bin_record(CodegenToolchainBin which) {
    return which == CodegenToolchainBin::kPinned ? g_pinned_toolchain_bin : g_toolchain_bin;
}

}  // namespace

void codegen_toolchain_bin(CodegenToolchainBin which, char out[kCodegenToolchainBytes]) {
    std::lock_guard<std::mutex> hold(s_toolchain_bin_lock);
    // Copies the whole array whatever the text's length, so `out` must really have
    // kCodegenToolchainBytes bytes.
    std::memcpy(out, toolchain_bin_record(which), kCodegenToolchainBytes);
}

int codegen_set_toolchain_bin(CodegenToolchainBin which, const char* bin) {
    std::lock_guard<std::mutex> hold(s_toolchain_bin_lock);
    // Null becomes "" because codegen_copy_text answers 0 for null; clearing the record this way
    // counts as success.
    return codegen_copy_text(toolchain_bin_record(which), kCodegenToolchainBytes, bin ? bin : "");
}

void codegen_host_reset_state() {
    g_codegen_config = nullptr;
    // The two toolchain folders are left out here since they may only be written under their lock.
    for (char* text : {g_project_root, g_cli_path, g_config_path, g_build_dir, g_built_exe, g_python_cmd,
                       g_cmake_path, g_staged_bios, g_cmake_target, g_exe_basename, g_toolchain_note, g_loop_note}) {
        text[0] = '\0';
    }
    // The setter takes the lock itself and the mutex is not recursive, so this function must not
    // hold it around these calls.
    codegen_set_toolchain_bin(CodegenToolchainBin::kActive, nullptr);
    codegen_set_toolchain_bin(CodegenToolchainBin::kPinned, nullptr);
    g_bios_choice_made = false;
    g_tools_available = false;
    std::memset(g_disc_paths, 0, sizeof g_disc_paths);
    g_disc_count = 0;
    std::memset(g_launcher_discs, 0, sizeof g_launcher_discs);
    std::memset(g_wizard_discs, 0, sizeof g_wizard_discs);
    g_wizard_disc_count = 0;
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

int codegen_copy_text(char* out, size_t size, const char* text) {
    if (!out || size == 0) return 0;
    const size_t n = text ? std::strlen(text) : 0;
    // The terminator needs a byte too: a text of 4 characters is refused at size 4 and fits at
    // size 5.
    if (!text || n >= size) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, text, n + 1);
    return 1;
}

const char* codegen_skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

int join_path(char* out, size_t size, const char* dir, const char* name) {
    if (!out || size == 0) return 0;
    // Emptied before `dir` and `name` are read, so neither may point into `out`.
    out[0] = '\0';
    const char* d = dir ? dir : "";
    const char* n = name ? name : "";
    const size_t dl = std::strlen(d);
    const size_t nl = std::strlen(n);
    // "a" and "b" give "a/b", as do "a/" and "b"; an empty `dir` adds no slash, which would turn a
    // relative name into a path from the root.
    const bool slash = dl > 0 && !is_separator(d[dl - 1]);
    const size_t total = dl + (slash ? 1 : 0) + nl;
    if (total == 0 || total >= size) return 0;
    std::memcpy(out, d, dl);
    if (slash) out[dl] = '/';
    std::memcpy(out + dl + (slash ? 1 : 0), n, nl);
    out[total] = '\0';
    return 1;
}

int codegen_path_parent(const char* path, char* out, size_t size) {
    if (!path || !out || size == 0) return 0;
    size_t end = std::strlen(path);
    while (end > 0 && is_separator(path[end - 1])) --end;  // trailing separators
    if (end == 0) {
        // Only separators (or nothing): the root's parent is the root.
        return codegen_copy_text(out, size, path[0] ? "/" : ".");
    }
    // For "/usr/lib/", `end` is 8; `cut` moves back over "lib" to 5, then over the separator to 4,
    // leaving "/usr".
    size_t cut = end;
    while (cut > 0 && !is_separator(path[cut - 1])) --cut;  // the last component
    if (cut == 0) return codegen_copy_text(out, size, ".");
    while (cut > 0 && is_separator(path[cut - 1])) --cut;  // the separators before it
    if (cut == 0) return codegen_copy_text(out, size, "/");  // a top-level folder
    if (cut >= size) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, path, cut);
    out[cut] = '\0';
    return 1;
}

bool codegen_path_is_absolute(const char* path) {
    if (!path || !path[0]) return false;
    if (is_separator(path[0])) return true;
    const char c = path[0];
    // Reading path[1] is within bounds because path[0] is not the terminator.
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

// A failed stat for whatever reason, such as a folder that may not be searched, also answers
// false.
bool codegen_exists_as_file(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool codegen_exists_as_directory(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
