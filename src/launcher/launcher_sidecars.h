// The one-line files in which the launcher remembers the player's media,
// disc set and BIOS across runs, and the path and text helpers around them.
// Each file holds a path and a newline; readers take the first line only.
#pragma once
#include <string>
#include <vector>

#include "core/psx_types.h"

namespace TrelvanV4 {

// The remembered media, disc set and BIOS.
constexpr const char* kRomSidecarName = "rom.cfg";
constexpr const char* kDiscSidecarName = "disc.cfg";
constexpr const char* kBiosSidecarName = "bios.cfg";

// 1 when a and b are equal with ASCII letters compared without case; 0 when
// either is null.
int lps_streq_ci(const char* a, const char* b);
// 1 when the path is not empty and names a regular file (or a block device)
// that opens for reading; a pipe is never opened in a way that waits.
int lm_file_opens(const char* path);
// The text after the last '/' or '\\', whichever comes later.
const char* lm_path_file_name(const char* path);
// Joins folder and name into out: a name containing '/' or '\\', or an empty
// folder, is used as it is. 0 for an empty name or a result that does not fit.
int lm_cache_candidate_path(const char* folder, const char* name, char* out, int size);
// 1 with the running executable's folder (up to its last '/') in out (1024
// bytes); 0 when there is none or it does not fit.
int lm_running_exe_dir(char out[1024]);
// Stands a folder in for the executable's (null or empty: the real one), so
// checks can keep what the launcher writes there inside a temporary folder.
SKARVEL_TEST_SEAM void lm_set_exe_dir_override(const char* folder);
// The remembered path in the file `name`, tried in the working folder and
// then the executable's: its first line without trailing CR and LF, when that
// names a file that opens. 1 with the path in out (1024 bytes). `gone`
// (1024 bytes, when given and still empty) takes the first remembered path
// found that does not open, so the player hears which disc was looked for.
int lm_try_cached_rom_name(const char* name, char out[1024], char* gone = nullptr);
// The lines of the file `name` (at most `most`), tried in the working folder
// and then the executable's, each without trailing CR and LF: a relative
// path in the executable's file is taken against that folder, and a line
// too long for the launcher's fields reads as empty. 1 with the lines of the
// first file that holds any.
int lm_try_cached_lines(const char* name, size_t most, std::vector<std::string>* out);
// Replaces folder/name (the name alone for a null or empty folder) with the
// value and a newline, through a temporary beside it; an empty or null value
// deletes the file. In the working folder (a null or empty folder) a link at
// the name is replaced, never followed; elsewhere the link's target is
// written, as for every player file. Paths of 1100 bytes or more are skipped.
// Nothing is written or deleted when the file already says the value (no
// file for an empty one). 1 when done; 0 leaves errno saying why
// (ENAMETOOLONG for a skipped path, kSaveRefusedLineBreak for a value
// holding a line break, which would read back cut).
[[nodiscard]] int lm_write_sidecar_in_dir(const char* folder, const char* name, const char* value);
// The same for a file of several lines (a disc set, one path a line), each
// line refused as a value is when it holds a line break of its own.
[[nodiscard]] int lm_write_sidecar_lines_in_dir(const char* folder, const char* name,
                                                const std::vector<std::string>& lines);
// 1 when the working folder is `folder` however either is reached (a link,
// "."): the same folder by identity, not by name. The program's own folder
// is a folder the player named, so a caller writes it once, as such.
int lm_working_folder_is(const char* folder);

}  // namespace TrelvanV4
