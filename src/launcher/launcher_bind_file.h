// Reading and rewriting the cartridge consoles' binding files. These files
// are named by the player (or lie beside other settings of theirs), so a path
// naming a folder or a pipe is never read or replaced, a line is cut at its
// limit rather than split in two, and a rewrite goes through a temporary
// beside the file so a failed write leaves the old file whole.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/player_file.h"

namespace TrelvanV4 {

// Largest binding file read whole for a rewrite; these files hold a few
// dozen lines, and anything far larger is not one of them.
constexpr size_t kBindFileMaxBytes = size_t(kPlayerTextFileMaxBytes);

enum class BindFileStatus {
  kRead,     // the file was read
  kMissing,  // nothing at the path: the store may create the file
  kRefused,  // something that is not a regular file, or a failed read: leave it alone
};

// Calls `line` with each line of the file, without its newline and cut to
// `max_chars` (the rest of an over-long line is dropped, never read as a line
// of its own). The text may be changed in place. A file there but refused
// gives no line and is noted for the window (player_file_note_not_read).
BindFileStatus bind_file_each_line(const char* path, size_t max_chars, const std::function<void(char* line)>& line);

// The name of a section line "[name]": up to the "]", or to the end of the
// line when it has none.
std::string bind_file_section(const char* line);

// Splits a "key = value" line at its first "=" in place into the key and the
// value, each trimmed of white space; false when the line has no "=".
bool bind_file_key_value(char* line, char** key, char** value);

// The line sets `key`: after blanks and tabs, the key (same case), optional
// blanks and tabs, then "=". A longer key that starts with `key` does not.
bool bind_file_line_sets(const std::string& line, const std::string& key);

// The line begins with `text` after blanks and tabs.
bool bind_file_line_begins(const std::string& line, const std::string& text);

// The line is empty or holds only blanks and tabs.
bool bind_file_line_is_blank(const std::string& line);

// The file's lines for a rewrite: split at newlines, a carriage return before
// a newline dropped, a last line without newline kept.
BindFileStatus bind_file_read_lines(const char* path, std::vector<std::string>* lines);

// Replaces the file with `text` through a temporary beside it, or creates
// it; false, with nothing written, when the path names something that is not
// a regular file or the write failed (an old file is then whole).
[[nodiscard]] bool bind_file_replace(const char* path, const std::string& text);

// True when the path names a regular file or nothing, so a store may write it.
bool bind_file_writable(const char* path);

// Replaces the file with the lines, each ended by a single newline, through a
// temporary beside it (as bind_file_replace).
[[nodiscard]] bool bind_file_write_lines(const char* path, const std::vector<std::string>& lines);

}  // namespace TrelvanV4
