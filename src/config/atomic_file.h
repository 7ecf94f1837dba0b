// Player files (settings, game.toml edits, persisted options) are replaced
// whole: written to a temporary name in the same folder, flushed, then
// renamed over the old file, so a failed write never leaves a cut-off file.
// A path that is a symlink is replaced where it points; the link stays.
#pragma once
#include <filesystem>
#include <string>

namespace TrelvanV4 {

// The file a player-file path names: a symlink (or a chain of them) followed
// to where it points, so replacing the file keeps the link; any other path as
// given.
std::filesystem::path config_link_target(std::filesystem::path path);

// True when `bytes` now is the whole content of `path`; false leaves any old
// file untouched (the temporary is removed).
bool config_write_file_replacing(const std::filesystem::path& path, const std::string& bytes);

}  // namespace TrelvanV4
