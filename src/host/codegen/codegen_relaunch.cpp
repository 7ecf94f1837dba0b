// The relaunch into the freshly built game (see codegen_entry.h).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/codegen/codegen_entry.h"
#include "host/codegen/codegen_setup.h"
#include "launcher/launcher_entry.h"

namespace {

// Beside the anchor executable and in the project root (the working folder
// when there is none; the relaunch moves there): where the relaunched game
// and the next setup look.
void write_relaunch_sidecar(const char* anchor, const char* name, const char* value) {
    write_sidecar_near_exe(anchor, name, value);
    codegen_write_sidecar(g_project_root[0] ? g_project_root : nullptr, name, value);
}

// The BIOS the relaunched game should use into out; false when none (or the
// built-in one was chosen, whose stale sidecars are then removed).
bool bios_to_remember(const char* anchor, char out[kCodegenPathBytes]) {
    if (g_staged_bios[0] && absolutize_existing_file(out, g_staged_bios)) return true;
    if (g_bios_choice_made) {
        write_relaunch_sidecar(anchor, kCodegenBiosSidecar, nullptr);
        if (g_build_dir[0]) codegen_write_sidecar(g_build_dir, kCodegenBiosSidecar, nullptr);
        return false;
    }
    char line[kCodegenPathBytes];
    if (!codegen_read_sidecar_line(g_project_root[0] ? g_project_root : nullptr, kCodegenBiosSidecar, line)) {
        return false;
    }
    return absolutize_existing_file(out, line) == 1;
}

}  // namespace

void trelvan_codegen_host_relaunch_or_exit(const char* disc_path) {
    char exe[kCodegenRelaunchPathBytes];
    if (!riravu_launcher_relaunch_exe(exe, sizeof exe) || !exe[0]) {
        std::fputs("trelvan-codegen: relaunch requested but no path\n", stderr);
        std::fflush(stderr);
        std::exit(1);
    }
    const char* anchor = g_built_exe[0] ? g_built_exe : exe;

    if (disc_path && disc_path[0]) write_relaunch_sidecar(anchor, kCodegenDiscSidecar, disc_path);

    char bios[kCodegenPathBytes];
    if (bios_to_remember(anchor, bios)) {
        std::memcpy(g_staged_bios, bios, sizeof bios);
        write_relaunch_sidecar(anchor, kCodegenBiosSidecar, g_staged_bios);
    }

    if (g_project_root[0] && chdir(g_project_root) != 0) {
        std::fprintf(stderr, "trelvan-codegen: chdir(%s) failed: %s\n", g_project_root, std::strerror(errno));
    }
    std::fprintf(stderr, "trelvan-codegen: relaunching %s\n", exe);
    // Nothing buffered may be lost with the old image.
    std::fflush(stdout);
    std::fflush(stderr);
    // The process environment as it started: the toolchain's search paths live
    // only in the host's overlay, and the pack's libraries must not reach the
    // game (or SDL and the GL driver it loads).
    char launcher_switch[] = "--launcher";
    char* const args[] = {exe, launcher_switch, nullptr};
    execv(exe, args);
    const int error = errno;
    std::fprintf(stderr, "trelvan-codegen: execv failed: %s\n", std::strerror(error));
    std::fflush(stderr);
    std::exit(1);
}
