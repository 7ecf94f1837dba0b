// Text edits of game.toml that keep every other line, comment and key order
// as they were (re-serialising the document would lose them).
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <toml.hpp>

namespace TrelvanV4 {

// `text` with `key = true|false` set in the [controller] table, found by
// what its keys mean (config/toml_edit.h): only the key's value replaced,
// its spelling and trailing comment kept, or a line added after the table's
// last key (dotted at the top level where the table is made by dotted keys),
// or the table appended. The result is parsed back and given only when it
// holds the value and every other key as `text` had it; nothing for a key
// that is not a bare key, for text that is not TOML, and for a document the
// edit cannot make line by line (an inline `controller = { ... }` table, an
// array of [[controller]] tables).
std::optional<std::string> game_toml_controller_bool_edit(const std::string& text, const std::string& key, bool value);

// The same edit, with the document `text` held as the edit read it (none when
// it is not TOML): a caller that looks at both needs no second parse, the
// library's costliest step.
struct GameTomlBoolEdit {
  std::optional<toml::value> before;
  std::optional<std::string> edited;
  // The edited text as the next read gets it (set with `edited`): the edit
  // read it to check it, and a caller that looks into the result need not
  // read it again.
  std::optional<toml::value> after;
};
GameTomlBoolEdit game_toml_controller_bool_edit_read(const std::string& text, const std::string& key, bool value);

// The edit applied to the file at `path` (a missing file counts as empty;
// one that cannot be read is left untouched). The file, or a link's target,
// is replaced whole through a temporary name; false when anything failed or
// the edit was refused, the old file then whole, with the reason in `why`
// when given (without the path). A file that already says so is not
// rewritten, nor one without the key when `missing_reads_as` (the reader's
// default for it) is the value; nor is one the edit would take past the
// reader's size (refused, the old file kept).
[[nodiscard]] bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const std::string& key,
                                                    bool value, std::string* why = nullptr,
                                                    std::optional<bool> missing_reads_as = std::nullopt);

}  // namespace TrelvanV4
