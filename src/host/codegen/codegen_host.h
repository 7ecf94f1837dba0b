// The codegen host: the build host inside the executable that turns the
// player's own disc and BIOS into the game module through an outside code
// generator. This header holds its process-wide state, the path conventions
// every codegen step uses, project discovery and the generator runner.
//
// The state is not locked: the main thread reads and writes it while it
// prepares and runs the launcher, and the launcher's one background job
// thread while a setup job runs; the launcher runs one job at a time and the
// main thread makes no host call meanwhile. The toolchain update check runs
// on a thread of its own beside both: it writes no host state and reads the
// project root (set before any launcher window opens), the variable overlay
// (locked by its own functions) and the two toolchain bin folders, which are
// read and written through codegen_toolchain_bin and
// codegen_set_toolchain_bin under their own lock.
#pragma once
#include <string>
#include <cstddef>

#include "core/psx_types.h"
#include "host/codegen/codegen_config.h"
#include "launcher/launcher_host_records.h"

// Buffer sizes in bytes, terminator included. A value that does not fit is
// treated as absent.
inline constexpr size_t kCodegenRootBytes = 1024;
inline constexpr size_t kCodegenPathBytes = 1100;
inline constexpr size_t kCodegenCommandBytes = 512;
inline constexpr size_t kCodegenToolchainBytes = 1400;
inline constexpr size_t kCodegenNameBytes = 256;
inline constexpr size_t kCodegenNoteBytes = 1024;
inline constexpr int kCodegenDiscsMax = 8;
inline constexpr size_t kCodegenDiscPathBytes = 1024;

extern const CodegenConfig* g_codegen_config;
extern char g_project_root[kCodegenRootBytes];
extern char g_cli_path[kCodegenPathBytes];
extern char g_config_path[kCodegenPathBytes];
extern char g_build_dir[kCodegenPathBytes];
extern char g_built_exe[kCodegenPathBytes];
extern char g_python_cmd[kCodegenCommandBytes];
extern char g_cmake_path[kCodegenCommandBytes];
// The active pack's bin folder and the one an install or the generator
// pinned: codegen_toolchain_bin / codegen_set_toolchain_bin only, while a
// launcher may run.
extern char g_toolchain_bin[kCodegenToolchainBytes];
extern char g_pinned_toolchain_bin[kCodegenToolchainBytes];
extern char g_staged_bios[kCodegenPathBytes];  // empty: the built-in open-source BIOS
extern bool g_bios_choice_made;
extern bool g_tools_available;
extern char g_cmake_target[kCodegenNameBytes];
extern char g_exe_basename[kCodegenNameBytes];
extern char g_disc_paths[kCodegenDiscsMax][kCodegenDiscPathBytes];
extern int g_disc_count;
extern RiravuLauncherCDisc g_launcher_discs[kCodegenDiscsMax];
extern char g_wizard_discs[kCodegenDiscsMax][kCodegenDiscPathBytes];
extern int g_wizard_disc_count;
extern char g_toolchain_note[kCodegenNoteBytes];
extern char g_loop_note[kCodegenNoteBytes];

// Empties every text, flag and list of the host state and forgets the
// descriptor (a new wiring, and tests).
SKARVEL_TEST_SEAM void codegen_host_reset_state();

// The toolchain bin folders, the one record the launcher's jobs and its
// update check's thread share: copied out, or set (null: emptied), under one
// lock. Setting answers 0, and empties it, when bin does not fit.
enum class CodegenToolchainBin { kActive, kPinned };
void codegen_toolchain_bin(CodegenToolchainBin which, char out[kCodegenToolchainBytes]);
int codegen_set_toolchain_bin(CodegenToolchainBin which, const char* bin);

// --- Path conventions -------------------------------------------------------
// Joins with "/" unless `dir` is empty or ends in '/' or '\'; 1 when the result
// is non-empty and fits.
int join_path(char* out, size_t size, const char* dir, const char* name);
// Trailing separators ignored, the last component and the separators before
// it removed; "." without a separator; a top-level folder's parent is the root.
int codegen_path_parent(const char* path, char* out, size_t size);
// Starts with '/' or '\', or a drive letter and ':'.
bool codegen_path_is_absolute(const char* path);
// Regular file / directory, links followed.
bool codegen_exists_as_file(const char* path);
bool codegen_exists_as_directory(const char* path);
// Copies when it fits (terminator included); else empties out and returns 0.
int codegen_copy_text(char* out, size_t size, const char* text);
// Past the spaces and tabs at p (configuration lines read by hand).
const char* codegen_skip_blanks(const char* p);

// --- Project discovery --------------------------------------------------------
// The descriptor's project root and build folder variables made absolute
// against the working folder when they are relative, in the process
// environment and the host's overlay; empty or absolute values are left.
// Start-up only (setenv), before any thread runs.
void codegen_absolutize_path_variables(const CodegenConfig* config);
// The project root: the folder the descriptor's variable names when it is
// set (and only that one, even when it is no project: a project named but
// not found is never replaced by another the search would find), else the
// first found walking up from the working folder, then from the
// executable's folder. 1 when found (g_project_root holds it).
int discover_project_root();
// Why the folder the descriptor's variable names is no project, for the
// player: what is there instead and how to mend it. "" when the variable is
// unset, empty or names a project.
std::string codegen_named_root_problem();
int looks_like_project_root(const char* dir);
int resolve_cli_path(const char* dir, char out[kCodegenPathBytes]);
int walk_up_for_project_root(const char* start);
int try_halvic_src_current(const char* start);
// The running executable's folder (APPIMAGE when it names a file); at most
// size - 1 characters.
int resolve_host_exe_dir(char* out, size_t size);
PSX_EXPORT int trelvan_codegen_host_sources_missing(const CodegenConfig* config);
int bios_backends_missing();
int absolutize_existing_file(char out[kCodegenPathBytes], const char* path);
// Writes `text` to standard output as a JSON string literal.
void host_json_str(const char* text);

// --- The generator runner ------------------------------------------------------
// Chooses the interpreter command into g_python_cmd; 0 when none is found
// (the stored command is then left as it was).
int find_python();
// Runs argv (null-terminated; argv[0] searched on PATH) with both output
// streams read back as progress records; 1 when it exited with status 0,
// else 0 with one message in `error`.
int run_cli_posix(const char* const* argv, RiravuLauncherProgressFn progress, void* user, char* error,
                  size_t error_size, const char* label);
// Asks every child a launcher job runs (the generator or build, the
// toolchain download and extraction, the disc-set update, the BIOS-module
// build) and every tool it started (its process group) to end (SIGTERM);
// a group is killed when its child has not ended within three seconds, and
// what is left of it once the child has been reaped. The jobs' temporary
// folders are removed and no job starts another child. 1 when one was
// running. The job then fails as any failed job does ("... killed by signal
// 15 (Terminated)."), leaving its unfinished marker.
int codegen_stop_running_child();
