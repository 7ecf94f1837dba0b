// A player's TOML file changed key by key, the rest of its bytes left as
// they are: its comments, blank lines, keys nobody here knows, the spelling
// of every value that does not change, and a changed value's own trailing
// comment. A key is found by what it means as the TOML reader reads it: a
// "[video]" header's "scanlines = 1", a top-level "video.scanlines = 1" and
// "\"scan\\u006Cines\" = 1" under "[video]" are the same key.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace TrelvanV4 {

// One line of a TOML document as its reader sees it (a key's value may run
// over several lines; the statement then runs to the end of the line where
// the value ends).
struct TomlStatement {
  enum Kind { kOther, kHeader, kKey } kind = kOther;  // kOther: a blank or comment line
  // A header's table path, or a key's whole path (the table in force, then
  // the key's own dotted parts), each part as the reader decodes it.
  std::vector<std::string> path;
  // The header in force for a key (the header's own path for a header).
  std::vector<std::string> table;
  bool in_array = false;     // under (or being) an "[[array]]" header
  size_t begin = 0;          // the line's first byte
  size_t value_begin = 0;    // a key's value, [value_begin, value_end)
  size_t value_end = 0;
  size_t comment = 0;        // the trailing "#" (npos when none)
  size_t end = 0;            // past the statement's last line feed (or the text's end)
};

// The statements of `text`, in order, covering it whole; nothing when the
// text is not TOML this walk reads (the reader would refuse it too).
std::optional<std::vector<TomlStatement>> toml_statements(const std::string& text);

// One key to set (a value as TOML text) or, with no value, to remove.
struct TomlKeyEdit {
  std::string table;  // a top-level table's name
  std::string key;    // one part
  std::optional<std::string> value;
  // The line written where the key is new under its table's header (the
  // value padded as the writer lines its keys up); "key = value" when empty.
  std::string line;
};

// `text` with `edits` made: a key found has only its value replaced (its
// spelling, blanks and trailing comment stay); a removed key's line goes,
// its trailing comment kept on a line of its own; a new key joins its
// table after the table's last key, spelt as the keys there are (under the
// header, or dotted at the top level); a table with no place yet is added at
// the end, in the order of `edits`. New lines end as the file's lines do
// (CR LF when it has them). Nothing when the text cannot be walked.
std::optional<std::string> toml_edit_keys(const std::string& text, const std::vector<TomlKeyEdit>& edits);

}  // namespace TrelvanV4
