// Player files (settings, game.toml edits, persisted options) are replaced
// whole: written to a temporary name in the same folder, flushed, then
// renamed over the old file, so a failed write never leaves a cut-off file.
// A player may keep such a file behind a symbolic link; the write and the
// setting aside then act on the link's target, so the link stays a link.
// Only a regular file, or nothing, is replaced or set aside: a link whose
// final target is a FIFO, a device, a socket or a folder is refused with
// errno save_refused_kind (core/save_failure.h), and nothing is replaced.
// The temporary is hidden and named for the program's writers, locked while
// it is written; the ones a killed write left behind are removed by the
// first write into the folder in a run (core/file_temporaries.h).
#pragma once
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace TrelvanV4 {

// Most numbered copies kept beside a file by config_set_aside_broken and
// config_keep_copy.
constexpr int kSetAsideCopiesMax = 99;

// The file `path` names once every symbolic link in its last component is
// followed (a relative target counts from the link's folder); `path` itself
// when it is no link or does not exist. Empty for a loop of links.
std::filesystem::path config_resolve_link(const std::filesystem::path& path);

// A replacement written in full to its temporary but not yet put in place:
// the two halves of config_write_file_replacing_with, for a writer whose
// caller must know at once that the bytes could be written (a full disk, a
// read-only folder) while the sync and rename may run on another thread.
struct ConfigStagedFile {
  std::FILE* file = nullptr;  // the open temporary; null when nothing is staged
  std::string temp;           // its name, beside the target
  std::string target;         // the file it replaces (links resolved)
};

// Writes the temporary beside `path`'s file through `write` (the old file's
// permission bits kept, 0644 for a new file) and leaves it open in `staged`.
// False (errno says why) leaves nothing behind and `staged` empty.
[[nodiscard]] bool config_stage_file_replacing(const std::filesystem::path& path,
                                               const std::function<bool(std::FILE*)>& write,
                                               ConfigStagedFile* staged);
// Syncs the staged temporary to the disk, closes it and renames it over its
// target. False (errno says why) removes the temporary; the old file stays.
// `staged` is empty afterwards either way.
[[nodiscard]] bool config_commit_staged_file(ConfigStagedFile* staged);
// Closes and removes a staged temporary that is no longer wanted.
void config_abandon_staged_file(ConfigStagedFile* staged);

// True when `bytes` now is the whole content of `path` (the link's target
// for a link); false leaves any old file untouched (the temporary is removed)
// and errno saying why.
[[nodiscard]] bool config_write_file_replacing(const std::filesystem::path& path, const std::string& bytes);

// The same replacement of the name `path` itself, for a file kept in a
// folder the player did not choose for it (the working folder the program
// was started in): a link found at the name is replaced by the file, never
// written through, so nothing outside the folder changes.
[[nodiscard]] bool config_write_file_replacing_name(const std::filesystem::path& path, const std::string& bytes);

// The same replacement for content written as a stream: `write` fills the
// temporary through the stream it is given and returns true when all of it
// was written. The stream is then flushed and synced to the disk before the
// rename; a false from `write`, or any error on the way, removes only the
// temporary, so the old file stays as it was.
[[nodiscard]] bool config_write_file_replacing_with(const std::filesystem::path& path,
                                                    const std::function<bool(std::FILE*)>& write);

// True when `path` (the link's target for a link) now holds a whole copy of
// the regular file `source`, streamed to a temporary beside it in 8192-byte
// chunks and renamed over it; false (a source that is missing or no regular
// file, a failed read or write) leaves any old file untouched.
[[nodiscard]] bool config_copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& path);

// Removes the temporaries that killed writes of any player file left in
// `folder` (only those nobody still writes, core/file_temporaries.h): for a
// folder of files that may never be written again, at the start-up that
// opens it. The folder's first write of the run then lists it no more. The
// count removed.
int config_sweep_stale_temporaries(const std::filesystem::path& folder);

// The same sweep of the folder that holds `path`'s file (a link's target's),
// once per run: for a file written often (a memory card), at the start-up
// that opens it, so its first write lists the folder no more.
int config_sweep_beside_once(const std::filesystem::path& path);

// Tells standard error that `path` could not be written, with the system's
// reason (errno as the failed write left it): for callers with no place on
// screen to say it.
void config_say_unwritten(const std::filesystem::path& path);

// Moves `from` to `to` only while nothing is named `to`: a rename that never
// replaces, or, on a file system without one, a hard link (which never
// replaces either) and then the old name removed. False with errno set
// (EEXIST: `to` is taken), and `from` where it was.
[[nodiscard]] bool config_move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves a broken player file out of the way without ever replacing an older
// copy: "<name>.bad", or when that is taken "<name>.bad.2" .. ".bad.99".
// For a link, its target is moved. The new path, or empty when the file was
// left where it is.
std::filesystem::path config_set_aside_broken(const std::filesystem::path& path);
// A copy of the player's file kept beside it before a rewrite that cannot
// keep all of its lines: "<name>.kept", or when that is taken "<name>.kept.2"
// .. ".kept.99", never replacing anything. For a link, its target is
// copied. The copy's path, or empty (errno says why) when none was made.
std::filesystem::path config_keep_copy(const std::filesystem::path& path);
// A text file its reader refused (`why`, naming it) set aside as
// config_set_aside_broken does, so no later save writes over it or adds to
// it: `why` with where the file now is, or that it was left where it was.
std::string config_set_aside_refused(const std::filesystem::path& path, const std::string& why);

}  // namespace TrelvanV4
