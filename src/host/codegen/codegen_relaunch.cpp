// The relaunch into the freshly built game (see codegen_entry.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/process_spawn.h"
#include "core/save_failure.h"
#include "host/codegen/codegen_entry.h"
#include "host/codegen/codegen_host.h"
#include "host/codegen/codegen_setup.h"
#include "host/player_notice.h"
#include "launcher/launcher_entry.h"

extern char** environ;

namespace {

// A remembered choice not written (said on standard error with its path)
// goes into `unsaved` with the reason errno holds, once, for the player.
void note_unsaved(std::string* unsaved, const char* name, int written) {
    if (written) return;
    const std::string line = std::string(name) + ": " + TrelvanV4::save_failure_reason(errno);
    if (unsaved->find(line) == std::string::npos) *unsaved += (unsaved->empty() ? "" : "\n") + line;
}

// Beside the anchor executable and in the project root (the working folder
// when there is none; the relaunch moves there): where the relaunched game
// and the next setup look.
void write_relaunch_sidecar(const char* anchor, const char* name, const std::vector<std::string>& lines,
                            std::string* unsaved) {
    note_unsaved(unsaved, name, write_sidecar_lines_near_exe(anchor, name, lines));
    note_unsaved(unsaved, name,
                 codegen_write_sidecar_lines(g_project_root[0] ? g_project_root : nullptr, name, lines));
}

void write_relaunch_sidecar(const char* anchor, const char* name, const char* value, std::string* unsaved) {
    write_relaunch_sidecar(anchor, name, std::vector<std::string>{value ? value : ""}, unsaved);
}

// What disc.cfg keeps for the disc the game starts on: the set the wizard
// located, one a line, when it holds that disc; else the disc alone.
std::vector<std::string> relaunch_discs(const char* disc_path) {
    std::vector<std::string> set;
    bool holds = false;
    for (int i = 0; i < g_wizard_disc_count && i < kCodegenDiscsMax; ++i) {
        set.emplace_back(g_wizard_discs[i]);
        holds = holds || set.back() == disc_path;
    }
    if (set.size() >= 2 && holds) return set;
    return {disc_path};
}

// The BIOS the relaunched game should use into out; false when none (or the
// built-in one was chosen, whose stale sidecars are then removed). A chosen
// image that is not there removes nothing: only the player's own choice of
// the built-in BIOS does.
bool bios_to_remember(const char* anchor, char out[kCodegenPathBytes], std::string* unsaved) {
    if (g_staged_bios[0] && absolutize_existing_file(out, g_staged_bios)) return true;
    if (g_bios_choice_made && !g_staged_bios[0]) {
        write_relaunch_sidecar(anchor, kCodegenBiosSidecar, nullptr, unsaved);
        if (g_build_dir[0])
            note_unsaved(unsaved, kCodegenBiosSidecar, codegen_write_sidecar(g_build_dir, kCodegenBiosSidecar, nullptr));
        return false;
    }
    char line[kCodegenPathBytes];
    if (!codegen_read_sidecar_line(g_project_root[0] ? g_project_root : nullptr, kCodegenBiosSidecar, line)) {
        return false;
    }
    return absolutize_existing_file(out, line) == 1;
}

// `path` as named from the working folder: unchanged when absolute or when
// the folder cannot be read.
std::string absolute_from_here(const char* path) {
    if (codegen_path_is_absolute(path)) return path;
    char here[kCodegenRootBytes];
    char joined[kCodegenPathBytes];
    if (!getcwd(here, sizeof here) || !join_path(joined, sizeof joined, here, path)) return path;
    return joined;
}

// This process's environment without the variable `name`.
std::vector<std::string> environment_without(const char* name) {
    std::vector<std::string> out;
    const size_t n = std::strlen(name);
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') continue;
        out.emplace_back(*e);
    }
    return out;
}

}  // namespace

const char* trelvan_codegen_host_relaunch(const CodegenConfig* descriptor, const char* disc_path) {
    static char s_failure[kCodegenRelaunchFailureBytes];
    char exe[kCodegenRelaunchPathBytes];
    if (!riravu_launcher_relaunch_exe(exe, sizeof exe) || !exe[0]) {
        std::fputs("trelvan-codegen: relaunch requested but no path\n", stderr);
        std::fflush(stderr);
        std::snprintf(s_failure, sizeof s_failure, "%s",
                      "The build finished, but the launcher recorded no game to start. Start the built game "
                      "yourself.");
        return s_failure;
    }
    const char* anchor = g_built_exe[0] ? g_built_exe : exe;

    std::string unsaved;
    if (disc_path && disc_path[0])
        write_relaunch_sidecar(anchor, kCodegenDiscSidecar, relaunch_discs(disc_path), &unsaved);

    char bios[kCodegenPathBytes];
    if (bios_to_remember(anchor, bios, &unsaved)) {
        std::memcpy(g_staged_bios, bios, sizeof bios);
        write_relaunch_sidecar(anchor, kCodegenBiosSidecar, g_staged_bios, &unsaved);
    }
    // The built game still starts, and its launcher asks for what it does
    // not find; the player hears first which choice it will not know.
    if (!unsaved.empty())
        launcher_warning("Not saved", ("The built game starts without these choices remembered:\n" + unsaved).c_str());

    // Named from here, before the move to the root: the move must not change
    // which file starts.
    const std::string game = absolute_from_here(exe);
    // Where this process returns when the game cannot start.
    const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_project_root[0] && chdir(g_project_root) != 0) {
        std::fprintf(stderr, "trelvan-codegen: chdir(%s) failed: %s\n", g_project_root, std::strerror(errno));
    }
    std::fprintf(stderr, "trelvan-codegen: relaunching %s\n", game.c_str());
    // Nothing buffered may be lost with the old image.
    std::fflush(stdout);
    std::fflush(stderr);
    // The process environment as it started: the toolchain's search paths live
    // only in the host's overlay, and the pack's libraries must not reach the
    // game (or SDL and the GL driver it loads). Without the switch that forces
    // the setup wizard: the build it asked for is done, and the game must open
    // its own launcher, not the wizard again.
    const std::vector<std::string> env = environment_without(codegen_force_setup_env(descriptor));
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<char> path(game.begin(), game.end());
    path.push_back('\0');
    char launcher_switch[] = "--launcher";
    char* const args[] = {path.data(), launcher_switch, nullptr};
    execve(path.data(), args, envp.data());
    const int error = errno;
    // "No such file or directory" about a game that is there means its
    // interpreter is missing: that is what the player is told.
    const std::string why = process_start_failure(game, error);
    std::fprintf(stderr, "trelvan-codegen: execv failed: %s\n", why.c_str());
    std::fflush(stderr);
    if (here >= 0) {
        if (fchdir(here) != 0) std::fprintf(stderr, "trelvan-codegen: cannot return to the working folder\n");
        close(here);
    }
    std::snprintf(s_failure, sizeof s_failure,
                  "The build finished, but the built game could not be started: %s (%s). Start it yourself, or "
                  "run Generate & rebuild again.",
                  game.c_str(), why.c_str());
    return s_failure;
}

void trelvan_codegen_host_relaunch_or_exit(const char* disc_path) {
    const CodegenConfig* descriptor = codegen_config_valid(g_codegen_config) ? g_codegen_config : &kCodegenConfig;
    // Returning means the game did not start; the reason is already on
    // standard error.
    trelvan_codegen_host_relaunch(descriptor, disc_path);
    std::exit(1);
}
