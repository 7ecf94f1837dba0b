// The files that carry the setup wizard's choices to the next run: the BIOS
// and disc sidecars, written where every later reader looks (project root,
// working directory, beside the built game and in its build folder).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/player_file.h"
#include "core/save_failure.h"
#include "host/codegen/codegen_setup.h"
#include "launcher/launcher_sidecars.h"

namespace {

// Keeps the first failure's errno across the writes that follow it.
struct PersistResult {
    bool written = true;
    int err = 0;
    // A folder that does not exist yet (a build folder before the first
    // build) is no place to keep a copy: the project root is read first.
    void add(int ok, bool folder_may_be_missing) {
        if (ok || !written || (folder_may_be_missing && errno == ENOENT)) return;
        written = false;
        err = errno;
    }
    int finish() const {
        if (written) return 1;
        errno = err;
        return 0;
    }
};

// The places a remembered choice is written; absent ones are skipped. The
// project root stands in for the working folder: started elsewhere (its
// folder named by the environment), nothing lands in an unrelated folder. A
// build folder a later step makes (the first build) is no place yet: it is
// passed over without a word.
// A remembered file's lines into one folder; a failure is said with its path.
int write_sidecar_lines(const char* dir, const char* name, const std::vector<std::string>& lines) {
    if (TrelvanV4::lm_write_sidecar_lines_in_dir(dir, name, lines)) return 1;
    const int err = errno;
    const std::string path = dir && dir[0] ? std::string(dir) + "/" + name : std::string(name ? name : "");
    std::fprintf(stderr, "setup: remembered choice %s\n", TrelvanV4::save_failure_text(path, err).c_str());
    errno = err;
    return 0;
}

void write_everywhere(PersistResult& result, const char* name, const std::vector<std::string>& lines) {
    result.add(write_sidecar_lines(g_project_root[0] ? g_project_root : nullptr, name, lines), false);
    char exe_dir[kCodegenPathBytes];
    if (g_built_exe[0] && codegen_path_parent(g_built_exe, exe_dir, sizeof exe_dir) &&
        codegen_exists_as_directory(exe_dir)) {
        result.add(write_sidecar_lines(exe_dir, name, lines), true);
    }
    if (g_build_dir[0] && codegen_exists_as_directory(g_build_dir)) {
        result.add(write_sidecar_lines(g_build_dir, name, lines), true);
    }
}

void record_bios_choice(PersistResult& result, const char* bios) {
    if (!bios[0]) {
        // The player chose the built-in BIOS: older sidecars must not bring
        // a previous image back.
        g_bios_choice_made = true;
        g_staged_bios[0] = '\0';
        write_everywhere(result, kCodegenBiosSidecar, {""});
        return;
    }
    if (std::strlen(bios) >= sizeof g_staged_bios) {
        // No file has such a name here; the choice before it stands.
        errno = ENAMETOOLONG;
        result.add(0, false);
        return;
    }
    g_bios_choice_made = true;
    char resolved[kCodegenPathBytes];
    if (absolutize_existing_file(resolved, bios)) {
        std::memcpy(g_staged_bios, resolved, sizeof resolved);
        write_everywhere(result, kCodegenBiosSidecar, {g_staged_bios});
        return;
    }
    // The chosen image is not there (moved, its drive not mounted): it stays
    // the choice, so generate refuses it by name instead of building with
    // another BIOS, and the remembered files keep naming it.
    codegen_copy_text(g_staged_bios, sizeof g_staged_bios, bios);
}

}  // namespace

int codegen_write_sidecar(const char* dir, const char* name, const char* value) {
    return write_sidecar_lines(dir, name, {value ? value : ""});
}

int codegen_write_sidecar_lines(const char* dir, const char* name, const std::vector<std::string>& lines) {
    return write_sidecar_lines(dir, name, lines);
}

int write_sidecar_near_exe(const char* exe, const char* name, const char* value) {
    return write_sidecar_lines_near_exe(exe, name, {value ? value : ""});
}

int write_sidecar_lines_near_exe(const char* exe, const char* name, const std::vector<std::string>& lines) {
    if (!exe || !exe[0] || !name || !name[0]) return 1;
    char dir[kCodegenPathBytes];
    if (!codegen_path_parent(exe, dir, sizeof dir)) return 1;
    return write_sidecar_lines(dir, name, lines);
}

int codegen_read_sidecar_line(const char* dir, const char* name, char out[kCodegenPathBytes]) {
    if (!out) return 0;
    out[0] = '\0';
    char path[kCodegenPathBytes];
    if (!name || !name[0]) return 0;
    if (dir && dir[0] ? !join_path(path, sizeof path, dir, name) : !codegen_copy_text(path, sizeof path, name)) {
        return 0;
    }
    // A pipe or folder at the path is refused without waiting for a writer:
    // generate and relaunch read these before anything is shown.
    FILE* f = TrelvanV4::player_file_fopen(path, nullptr);
    if (!f) return 0;
    const bool got = std::fgets(out, kCodegenPathBytes, f) != nullptr;
    std::fclose(f);
    if (!got) {
        out[0] = '\0';
        return 0;
    }
    size_t n = std::strcspn(out, "\n");
    while (n > 0 && std::isspace(static_cast<unsigned char>(out[n - 1]))) --n;
    out[n] = '\0';
    return TrelvanV4::text_cut_bom(out) > 0 ? 1 : 0;
}

int host_persist_setup(void* user, const char* disc, const char* bios) {
    (void)user;
    PersistResult result;
    if (bios) record_bios_choice(result, bios);
    if (disc && disc[0]) write_everywhere(result, kCodegenDiscSidecar, {disc});
    return result.finish();
}

int host_persist_setup_discs(void* user, const char* const* paths, int count, const char* bios) {
    (void)user;
    PersistResult result;
    if (bios) record_bios_choice(result, bios);
    const int used = count < 0 ? 0 : (count > kCodegenDiscsMax ? kCodegenDiscsMax : count);
    std::memset(g_wizard_discs, 0, sizeof g_wizard_discs);
    g_wizard_disc_count = 0;
    for (int i = 0; i < used; ++i) {
        const char* path = paths && paths[i] ? paths[i] : "";
        // A path too long for the host's buffers is no disc it could pass on.
        if (path[0] && codegen_copy_text(g_wizard_discs[i], kCodegenDiscPathBytes, path)) g_wizard_disc_count = i + 1;
    }
    std::vector<std::string> set;
    size_t bytes = 0;
    bool any = false;
    for (int i = 0; i < used; ++i) {
        const char* path = paths && paths[i] ? paths[i] : "";
        set.emplace_back(path);
        bytes += set.back().size() + (i ? 1 : 0);
        any = any || path[0];
    }
    if (bytes >= kCodegenDiscSetTextCap) {
        // A set too long for the next start to read back is not kept.
        errno = ENAMETOOLONG;
        return 0;
    }
    if (any) write_everywhere(result, kCodegenDiscSidecar, set);
    return result.finish();
}

int resolve_bios_arg(char out[kCodegenPathBytes], char* missing) {
    if (!out) return 0;
    out[0] = '\0';
    if (missing) missing[0] = '\0';
    if (g_staged_bios[0]) {
        char resolved[kCodegenPathBytes];
        if (absolutize_existing_file(resolved, g_staged_bios)) {
            std::memcpy(g_staged_bios, resolved, sizeof resolved);
            return codegen_copy_text(out, kCodegenPathBytes, resolved);
        }
    }
    char built_dir[kCodegenPathBytes];
    const bool have_built_dir = g_built_exe[0] && codegen_path_parent(g_built_exe, built_dir, sizeof built_dir);
    // The working folder only without a project: an unrelated folder's file
    // is no choice made for this one.
    const char* places[] = {g_project_root[0] ? g_project_root : nullptr, have_built_dir ? built_dir : nullptr,
                            g_project_root[0] ? nullptr : ""};
    for (const char* dir : places) {
        if (!dir) continue;
        char line[kCodegenPathBytes];
        if (!codegen_read_sidecar_line(dir, kCodegenBiosSidecar, line)) continue;
        if (absolutize_existing_file(out, line)) return 1;
        if (missing) {
            // The choice remembered first is gone: no later copy stands in.
            std::memcpy(missing, line, sizeof line);
            out[0] = '\0';
            return 0;
        }
    }
    out[0] = '\0';
    return 0;
}
