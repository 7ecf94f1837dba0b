// Text edits of game.toml that keep every other line, comment and key order
// as they were (re-serialising the document would lose them).
#pragma once
#include <filesystem>
#include <string>

namespace TrelvanV4 {

// Sets `key = true|false` in the first [controller] section, replacing the
// key's line or adding one, or appends the section. A missing file counts as
// empty; an unreadable one is left untouched. The file is replaced whole
// through a temporary name; false when anything failed.
bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const std::string& key, bool value);

}  // namespace TrelvanV4
