// The setup wizard's jobs: generate (BIOS and game sources from the player's
// disc and BIOS), rebuild (the game executable) and FMV optimise (a
// profile-guided rebuild trained on the game's movies). They run on the
// launcher's background job thread, one at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/process_spawn.h"
#include "host/codegen/codegen_setup.h"
#include "host/codegen/toolchain_pack.h"
#include "host/host_env_overlay.h"

namespace {

constexpr const char* kWriteProbe = ".trelvan_write_probe";
constexpr const char* kDiscSetScript = "/tools/new_project_layout/update_disc_set.py";
// The generator script's folder is used up to this many characters.
constexpr size_t kScriptDirMax = 1199;
// The disc-set command's arguments, joined by spaces, stay below this.
constexpr size_t kDiscSetCommandCap = 4096;
constexpr const char* kNoPython =
    "No usable Python. Install the portable toolchain step (includes CPython under python/), or set HALVIC_PYTHON.";

size_t buffer_size(int size) { return size > 0 ? static_cast<size_t>(size) : 0; }

void fail(char* error, int size, const char* format, ...) {
    if (!error || size <= 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, static_cast<size_t>(size), format, args);
    va_end(args);
}

// Hands a job's resulting path to the launcher's buffer. One that does not
// fit is the job's failure: an empty path reported with success would send
// the launcher on with nothing to start.
bool give_path(const char* path, char* out, int out_size, char* error, int error_size, const char* what) {
    if (!out || out_size <= 0 || codegen_copy_text(out, buffer_size(out_size), path)) return true;
    fail(error, error_size, "%s path is too long for the launcher (%zu bytes, at most %d): %s", what, std::strlen(path),
         out_size - 1, path);
    return false;
}

void report(RiravuLauncherProgressFn progress, void* user, const char* text, float fraction) {
    if (progress) progress(user, text, fraction);
}

// Chooses the interpreter; with ensure_first the portable toolchain is made
// ready before, else only when no interpreter is found (the pack carries
// one). False with the error written.
bool choose_interpreter(bool ensure_first, char* error, int error_size, RiravuLauncherProgressFn progress,
                        void* user) {
    const auto ensure = [&] { return host_ensure_toolchain_with_progress(1, nullptr, error, error_size, progress, user); };
    if (ensure_first && !ensure()) return false;
    activate_toolchain_path();
    if (find_python()) return true;
    if (!ensure_first) {
        if (!ensure()) return false;
        activate_toolchain_path();
        if (find_python()) return true;
    }
    fail(error, error_size, "%s", kNoPython);
    return false;
}

// 0 when the root takes a new file (or the probe's path does not fit).
bool root_is_writable() {
    char probe[kCodegenPathBytes];
    if (!join_path(probe, sizeof probe, g_project_root, kWriteProbe)) return true;
    // O_NOFOLLOW: a link left under the probe's name is never followed to
    // create or truncate a file elsewhere.
    const int fd = open(probe, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    unlink(probe);
    return true;
}

const char* file_name_part(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

// The built executable as a job found it before it ran.
struct BuiltGame {
    bool present = false;
    struct stat st {};
    time_t job_start = 0;
};

BuiltGame built_game_now() {
    BuiltGame b;
    b.present = stat(g_built_exe, &b.st) == 0;
    // time() reads the clock file times are stamped from: a file written
    // after this is never stamped an earlier second.
    b.job_start = std::time(nullptr);
    return b;
}

// The build wrote the executable: not older than the job's start, and not the
// file that was there before it, untouched.
bool built_anew(const BuiltGame& before) {
    struct stat st {};
    if (stat(g_built_exe, &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtim.tv_sec < before.job_start) return false;
    if (!before.present) return true;
    return st.st_ino != before.st.st_ino || st.st_dev != before.st.st_dev ||
           st.st_mtim.tv_sec != before.st.st_mtim.tv_sec || st.st_mtim.tv_nsec != before.st.st_mtim.tv_nsec;
}

int run_generator(const std::vector<std::string>& args, RiravuLauncherProgressFn progress, void* user,
                  char* error, int error_size, const char* label) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return run_cli_posix(argv.data(), progress, user, error, buffer_size(error_size), label);
}

}  // namespace

std::string codegen_path_argument(const char* path) {
    const std::string text = path ? path : "";
    return !text.empty() && text[0] == '-' ? "./" + text : text;
}

void host_update_disc_set(RiravuLauncherProgressFn progress, void* user) {
    if (g_wizard_disc_count < 2 || !g_python_cmd[0] || !g_cli_path[0] || !g_config_path[0]) return;
    const char* slash = std::strrchr(g_cli_path, '/');
    if (!slash) return;
    const size_t dir_length = static_cast<size_t>(slash - g_cli_path);
    if (dir_length > kScriptDirMax) return;
    const std::string script = std::string(g_cli_path, dir_length) + kDiscSetScript;
    if (!codegen_exists_as_file(script.c_str())) return;

    ProcessSpawn spawn;
    spawn.argv = {g_python_cmd, script, "--game-toml", g_config_path};
    const int count = g_wizard_disc_count < kCodegenDiscsMax ? g_wizard_disc_count : kCodegenDiscsMax;
    for (int i = 0; i < count; ++i) {
        if (!g_wizard_discs[i][0]) return;  // a set with a hole is not recorded
        spawn.argv.push_back(codegen_path_argument(g_wizard_discs[i]));
    }
    size_t joined = 0;
    for (const std::string& a : spawn.argv) joined += a.size() + 1;
    if (joined > kDiscSetCommandCap) return;  // the space-joined text (joined - 1) reached the cap

    const std::vector<std::string> env = host_env_child_environment();
    spawn.envp = &env;
    // It edits game.toml: a confirmed close ends it with the job.
    spawn.stoppable = true;
    report(progress, user, "Recording the disc set\xE2\x80\xA6", 0.03f);
    if (process_run(spawn) != 0) {
        report(progress, user, "Could not record every disc \xE2\x80\x94 continuing with the boot disc.", 0.03f);
    }
}

namespace {

int generate_locked(const char* disc, char* out, int out_size, char* error, int error_size,
                    RiravuLauncherProgressFn progress, void* user);
int rebuild_locked(const char* disc, int optimise, char* out, int out_size, char* error, int error_size,
                   RiravuLauncherProgressFn progress, void* user);

}  // namespace

int host_prepare_generate(const char* disc, char* out, int out_size, char* error, int error_size,
                          RiravuLauncherProgressFn progress, void* user) {
    if (error && error_size > 0) error[0] = '\0';
    const int ok = generate_locked(disc, out, out_size, error, error_size, progress, user);
    // A generate that succeeded keeps the project for the rebuild that
    // follows it, so that no other program's job slips in between.
    if (!ok || !g_build_dir[0]) codegen_project_lock_release();
    return ok;
}

int host_rebuild_game_ex(const char* disc, int optimise, char* out, int out_size, char* error, int error_size,
                         RiravuLauncherProgressFn progress, void* user) {
    if (error && error_size > 0) error[0] = '\0';
    const int ok = rebuild_locked(disc, optimise, out, out_size, error, error_size, progress, user);
    codegen_project_lock_release();
    return ok;
}

namespace {

int generate_locked(const char* disc, char* out, int out_size, char* error, int error_size,
                    RiravuLauncherProgressFn progress, void* user) {
    if (!g_tools_available) {
        fail(error, error_size, "Local codegen tools are not available.");
        return 0;
    }
    if (!disc || !disc[0]) {
        fail(error, error_size, "No disc selected.");
        return 0;
    }
    if (!root_is_writable()) {
        fail(error, error_size,
             "The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your user "
             "folder) or fix its permissions, then retry.",
             g_project_root);
        return 0;
    }
    if (!codegen_project_lock_take(error, error_size)) return 0;
    if (!choose_interpreter(false, error, error_size, progress, user)) return 0;
    report(progress, user, "Starting trelvan generate\xE2\x80\xA6", 0.02f);
    host_update_disc_set(progress, user);

    if (g_staged_bios[0]) {
        char resolved[kCodegenPathBytes];
        if (!absolutize_existing_file(resolved, g_staged_bios)) {
            fail(error, error_size, "The chosen BIOS is not there: %s. Choose it again, or choose OpenBIOS.",
                 g_staged_bios);
            return 0;
        }
        std::memcpy(g_staged_bios, resolved, sizeof resolved);
    } else if (!g_bios_choice_made) {
        char remembered[kCodegenPathBytes];
        char missing[kCodegenPathBytes];
        if (resolve_bios_arg(remembered, missing)) {
            std::memcpy(g_staged_bios, remembered, sizeof remembered);
        } else if (missing[0]) {
            // The BIOS the last setup remembered is gone: not OpenBIOS in its place.
            fail(error, error_size, "The chosen BIOS is not there: %s. Choose it again, or choose OpenBIOS.", missing);
            return 0;
        }
    }
    // The persist below rewrites g_staged_bios: keep the choice apart.
    char bios[kCodegenPathBytes];
    std::memcpy(bios, g_staged_bios, sizeof bios);
    // The generate takes the choice by argument; a copy that could not be
    // remembered was printed, and finishing the wizard writes it again and
    // tells the player there if it still fails.
    (void)host_persist_setup(nullptr, disc, bios);
    std::fprintf(stderr, "trelvan-codegen: generate disc=%s bios=%s\n", disc, bios[0] ? bios : "(OpenBIOS)");

    std::vector<std::string> args = {g_python_cmd,    g_cli_path, "generate", "--project-root", g_project_root,
                                     "--config",      g_config_path, "--disc", codegen_path_argument(disc)};
    if (bios[0]) {
        args.emplace_back("--bios");
        args.emplace_back(bios);
    }
    args.emplace_back("--gen-marker");
    args.emplace_back(file_name_part(codegen_game_dispatch(g_codegen_config)));
    args.emplace_back("--json-progress");
    // From here the sources are untrusted until this generate succeeds. The
    // game built from the old ones is not touched: it stays playable until
    // the rebuild after this one writes a new one.
    if (!codegen_mark_unfinished(kCodegenGenerateUnfinished, true)) {
        fail(error, error_size, "Cannot write the unfinished-job marker in the project folder %s.", g_project_root);
        return 0;
    }
    if (!run_generator(args, progress, user, error, error_size, "trelvan generate")) return 0;
    codegen_mark_unfinished(kCodegenGenerateUnfinished, false);

    codegen_write_generate_stamp(static_cast<long long>(std::time(nullptr)));
    if (!give_path(disc, out, out_size, error, error_size, "Disc")) return 0;
    report(progress, user, "Generate complete", 1.0f);
    return 1;
}

int rebuild_locked(const char* disc, int optimise, char* out, int out_size, char* error, int error_size,
                   RiravuLauncherProgressFn progress, void* user) {
    if (!g_tools_available || !g_build_dir[0]) {
        fail(error, error_size, "CMake build environment is not available.");
        return 0;
    }
    if (!codegen_project_lock_take(error, error_size)) return 0;
    // A disc path too long for the host's buffers counts as none.
    char input[kCodegenPathBytes];
    if (!codegen_copy_text(input, sizeof input, disc ? disc : "")) input[0] = '\0';
    if (optimise) {
        if (trelvan_codegen_host_sources_missing(g_codegen_config)) {
            fail(error, error_size,
                 "Generated game C is missing \xE2\x80\x94 finish Generate & rebuild in the setup wizard first.");
            return 0;
        }
        if (!input[0] || !codegen_exists_as_file(input)) {
            fail(error, error_size, "Select a playable disc image before optimizing FMV.");
            return 0;
        }
    }
    if (!choose_interpreter(true, error, error_size, progress, user)) return 0;
    report(progress, user, optimise ? "Starting FMV PGO optimize\xE2\x80\xA6" : "Starting rebuild (cmake)\xE2\x80\xA6",
           0.05f);

    std::vector<std::string> args = {g_python_cmd,   g_cli_path,    "rebuild",     "--project-root",
                                     g_project_root, "--config",    g_config_path, "--build-dir",
                                     g_build_dir,    "--target",    g_cmake_target, "--exe-basename",
                                     g_exe_basename};
    if (input[0]) {
        args.emplace_back("--disc");
        args.emplace_back(codegen_path_argument(input));
    }
    if (optimise) {
        args.insert(args.end(), {"--force-pgo", "--pgo-video"});
    } else {
        args.insert(args.end(), {"--no-pgo", "--prune-after", "build-intermediates"});
    }
    args.emplace_back("--json-progress");
    if (!codegen_mark_unfinished(kCodegenRebuildUnfinished, true)) {
        fail(error, error_size, "Cannot write the unfinished-job marker in the project folder %s.", g_project_root);
        return 0;
    }
    const BuiltGame before = built_game_now();
    if (!run_generator(args, progress, user, error, error_size,
                       optimise ? "trelvan PGO optimize" : "trelvan rebuild")) {
        return 0;
    }
    if (!codegen_exists_as_file(g_built_exe)) {
        fail(error, error_size, "Build succeeded but binary missing: %s", g_built_exe);
        return 0;
    }
    // Success said by the tool is not enough: the game relaunched must be
    // the one this build made, and one that can start.
    if (!built_anew(before)) {
        fail(error, error_size,
             "The build reported success but produced nothing: %s is not newer than this build, so it was not "
             "started.",
             g_built_exe);
        return 0;
    }
    if (access(g_built_exe, X_OK) != 0) {
        fail(error, error_size, "The build made %s, but it cannot be started (not executable).", g_built_exe);
        return 0;
    }
    codegen_mark_unfinished(kCodegenRebuildUnfinished, false);
    if (!give_path(g_built_exe, out, out_size, error, error_size, "Built executable")) return 0;
    report(progress, user, optimise ? "FMV optimize complete" : "Build complete", 1.0f);
    return 1;
}

}  // namespace

int host_rebuild_game(const char* disc, char* out, int out_size, char* error, int error_size,
                      RiravuLauncherProgressFn progress, void* user) {
    return host_rebuild_game_ex(disc, 0, out, out_size, error, error_size, progress, user);
}

int host_pgo_optimize(const char* disc, char* out, int out_size, char* error, int error_size,
                      RiravuLauncherProgressFn progress, void* user) {
    return host_rebuild_game_ex(disc, 1, out, out_size, error, error_size, progress, user);
}
