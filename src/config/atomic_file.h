// Player files (settings, game.toml edits, persisted options) are replaced
// whole: written to a temporary name in the same folder, flushed, then
// renamed over the old file, so a failed write never leaves a cut-off file.
// A player may keep such a file behind a symbolic link; the write and the
// setting aside then act on the link's target, so the link stays a link.
#pragma once
#include <filesystem>
#include <string>

namespace TrelvanV4 {

// Most numbered copies kept beside a file by config_set_aside_broken.
constexpr int kSetAsideCopiesMax = 99;

// The file `path` names once every symbolic link in its last component is
// followed (a relative target counts from the link's folder); `path` itself
// when it is no link or does not exist. Empty for a loop of links.
std::filesystem::path config_resolve_link(const std::filesystem::path& path);

// True when `bytes` now is the whole content of `path` (the link's target
// for a link); false leaves any old file untouched (the temporary is removed).
bool config_write_file_replacing(const std::filesystem::path& path, const std::string& bytes);

// True when `path` (the link's target for a link) now holds a whole copy of
// the regular file `source`, streamed to a temporary beside it in 8192-byte
// chunks and renamed over it; false (a source that is missing or no regular
// file, a failed read or write) leaves any old file untouched.
bool config_copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& path);

// Moves a broken player file out of the way without ever replacing an older
// copy: "<name>.bad", or when that is taken "<name>.bad.2" .. ".bad.99".
// For a link, its target is moved. The new path, or empty when the file was
// left where it is.
std::filesystem::path config_set_aside_broken(const std::filesystem::path& path);

}  // namespace TrelvanV4
