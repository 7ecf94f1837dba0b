// The setup wizard's side of the codegen host: wiring the launcher's
// configuration record, the files that remember the wizard's choices for the
// next run (the "bios.cfg" and "disc.cfg" sidecars and the generate stamp),
// the loop-breaker note, and the generate, rebuild and FMV-optimise jobs the
// wizard runs on the launcher's background job thread.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "core/psx_types.h"
#include "host/codegen/codegen_host.h"

// Remembered-file names.
inline constexpr const char* kCodegenBiosSidecar = "bios.cfg";
inline constexpr const char* kCodegenDiscSidecar = "disc.cfg";
// In the project root: decimal seconds of the last successful generate.
inline constexpr const char* kCodegenGenerateStamp = ".trelvan_last_generate";
// In the project root while a job's output cannot be trusted: written before
// generate (the first: the sources) or rebuild (the second: the built game)
// starts and removed only when that job succeeded, so a job that failed,
// crashed or was stopped by a close is never taken for done by the next
// start. A built game older than the rebuild marker was not touched by the
// rebuild that did not finish: it stays the last good build.
inline constexpr const char* kCodegenGenerateUnfinished = ".trelvan_generate_unfinished";
inline constexpr const char* kCodegenRebuildUnfinished = ".trelvan_rebuild_unfinished";
// A wizard disc set whose newline-joined text reaches this many characters
// is not written to "disc.cfg".
inline constexpr size_t kCodegenDiscSetTextCap = 8238;
// A generate stamp older than this (seconds) no longer vouches that the last
// generate ran here recently.
inline constexpr long long kCodegenLoopWindowSeconds = 21600;

// --- Wiring ----------------------------------------------------------------------
// Fills the setup-wizard slots of the record for this descriptor; nothing with
// a null pointer or an invalid descriptor. 1 when the generate slots were set.
int trelvan_codegen_host_apply(RiravuLauncherCConfig* config, const CodegenConfig* descriptor);
// The configuration's "[game]" discs list (two or more entries) into
// g_disc_paths / g_launcher_discs; g_disc_count is 0 for fewer than two.
int codegen_read_disc_list(const char* config_path);
// g_build_dir and g_built_exe from the descriptor; 0 (both empty) when the
// executable's path does not fit.
int codegen_resolve_build_dir();
// With a build folder resolved: the built executable is missing or cannot
// be started, or a rebuild that did not finish wrote it. False without a
// build folder: nothing could be built here anyway.
bool codegen_built_game_missing();
// Finds the project and the built game for this descriptor outside the
// wizard's wiring (start-up messages); 1 when the built game is there, its
// path in g_built_exe.
int codegen_locate_built_game(const CodegenConfig* descriptor);

// --- Remembered choices ----------------------------------------------------------
// Writes value and a newline as `name` in the folder (the working directory
// for a null or empty folder), replacing the old file whole; an empty or
// null value removes the file. 1 when done; 0 when not, told on standard
// error, errno left as the write left it.
[[nodiscard]] int codegen_write_sidecar(const char* dir, const char* name, const char* value);
// The same in the folder of the executable `exe`; 1 without a folder to
// write in.
int write_sidecar_near_exe(const char* exe, const char* name, const char* value);
// The same with a file of several lines (a disc set, one path a line).
int write_sidecar_lines_near_exe(const char* exe, const char* name, const std::vector<std::string>& lines);
[[nodiscard]] int codegen_write_sidecar_lines(const char* dir, const char* name, const std::vector<std::string>& lines);
// The first line of `name` in the folder (working directory for null or
// empty), at most kCodegenPathBytes - 1 characters, trailing white space
// removed; 0 when the file is missing or the line empty.
int codegen_read_sidecar_line(const char* dir, const char* name, char out[kCodegenPathBytes]);
// Records the wizard's disc and BIOS choice; a non-null BIOS (even empty)
// marks the BIOS choice as made. An empty BIOS (the built-in one) removes
// every bios.cfg; one that names no file now stays the staged choice, which
// generate refuses by name, and the bios.cfg files are left as they are. 1
// when every copy was written; 0 when one could not be (a copy in a folder
// that does not exist yet excepted, and not tried), errno set to the first
// failure's reason, for the launcher to tell the player.
[[nodiscard]] int host_persist_setup(void* user, const char* disc, const char* bios);
// Records a disc set (null entries count as empty); the result as above, and
// 0 (ENAMETOOLONG) for a set too long to be read back.
[[nodiscard]] int host_persist_setup_discs(void* user, const char* const* paths, int count, const char* bios);
// The BIOS remembered for the next generate, resolved to an absolute existing
// file: the staged choice, then "bios.cfg" in the project root, beside the
// built executable and in the working directory. 0 and empty when none.
// With `missing` (kCodegenPathBytes), a remembered line naming no file ends
// the search: 0, and that line in `missing` ("" when none was).
int resolve_bios_arg(char out[kCodegenPathBytes], char* missing = nullptr);
// The explanation shown instead of the rebuild help when a recent generate
// did not produce what the launcher needs; null when there is none.
const char* host_loop_breaker_note();
void host_clear_generate_stamp();
// The unfinished-job markers (kCodegen*Unfinished) in the project root;
// writing or removing without a project root does nothing. False when the
// marker could not be written or removed: a job must not run unmarked.
// A marker already there is kept with its time.
bool codegen_mark_unfinished(const char* name, bool unfinished);
bool codegen_marked_unfinished(const char* name);
// True when the marker is there and the file at `path` is missing or was
// written at or after it (the job that did not finish may have left it
// half-made); false without the marker or for a file older than it.
bool codegen_written_since_marked(const char* name, const char* path);
// Writes the generate stamp with the given time.
void codegen_write_generate_stamp(long long seconds);
// The project's job lock, held by one program at a time: true when this
// program holds it now (taken, or already held); false with the reason
// (another program's process number, when it wrote one) in `error`.
// Without a project root there is nothing to lock. Released by the
// release, or when the program ends.
bool codegen_project_lock_take(char* error, int error_size);
void codegen_project_lock_release();

// --- Jobs ------------------------------------------------------------------------
int host_prepare_generate(const char* disc, char* out, int out_size, char* error, int error_size,
                          RiravuLauncherProgressFn progress, void* user);
int host_rebuild_game(const char* disc, char* out, int out_size, char* error, int error_size,
                      RiravuLauncherProgressFn progress, void* user);
int host_pgo_optimize(const char* disc, char* out, int out_size, char* error, int error_size,
                      RiravuLauncherProgressFn progress, void* user);
int host_rebuild_game_ex(const char* disc, int optimise, char* out, int out_size, char* error, int error_size,
                         RiravuLauncherProgressFn progress, void* user);
// Records the wizard's disc set in the game configuration through the
// project's disc-set script; never fails the caller.
void host_update_disc_set(RiravuLauncherProgressFn progress, void* user);
// A disc path as an argument: one starting with '-' is passed as "./" and the
// path, so no tool reads it as an option.
std::string codegen_path_argument(const char* path);
