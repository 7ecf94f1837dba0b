// Every TOML text the program reads (game.toml, settings.toml, the game
// options, BIOS profiles, the field-of-view scale, mod manifests and the mod
// state, translation tables) reaches the library only through here. The
// TOML library trusts its input: it reads past its buffer on broken UTF-8,
// recurses once per nesting level and takes minutes over a huge file, and a
// player's file can be anything. So the text is checked first, and a file
// that is not a regular file is never read (a FIFO would block for ever).
#pragma once
#include <toml.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace TrelvanV4 {

// Far above any real configuration file; a larger one is refused unread.
constexpr size_t kTomlFileMaxBytes = size_t{1} << 20;
// Real files nest a handful of levels; the library's recursion stays shallow
// well past this.
constexpr int kTomlNestingMax = 32;

enum class TomlFileStatus : uint8_t {
  ok,
  not_found,   // nothing at the path
  unreadable,  // not a regular file, cannot be opened or read, or too large
  bad_text,    // read whole, but not UTF-8, holds a control byte, or nests too deep
};

struct TomlFileText {
  TomlFileStatus status = TomlFileStatus::ok;
  std::string text;     // the whole file when ok
  std::string message;  // "<path>: <reason>" otherwise; never quotes the file's bytes
};

// Where each line of a TOML text begins, as the TOML grammar sees it.
struct TomlLayout {
  int depth = 0;                  // deepest nesting seen (counting stops past the limit)
  size_t too_deep_at = SIZE_MAX;  // byte offset where the limit was passed
  // One entry per line: 1 when the line begins outside any string, array or
  // inline table, so a "[" or "key =" there is the document's own.
  std::vector<uint8_t> line_outside_value;
};

// Lexical walk of `text`: strings and comments skipped, nesting counted as
// table-header segments, dotted-key segments and brackets. Never throws.
TomlLayout toml_text_layout(const std::string& text, int nesting_limit = kTomlNestingMax);

// Offset of the first byte that breaks UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included), or npos. TOML strings hold only UTF-8, so
// text bound for one is checked with this first.
size_t toml_first_invalid_utf8(std::string_view text);

// Why `text` must not reach the library ("" when it may): the first invalid
// UTF-8 byte, a control byte other than tab and CR LF, or nesting past the limit.
std::string toml_text_problem(const std::string& text);

// The file read whole and checked. Never throws and never blocks. Files that
// are not configuration (translation tables) may allow a larger size.
TomlFileText toml_file_read(const std::filesystem::path& path, size_t max_bytes = kTomlFileMaxBytes);

// Throws std::runtime_error "<name>: <reason>" when toml_text_problem
// refuses `text`.
void toml_text_require_sound(const std::string& text, const std::string& name);

// The library's parse of checked text; `name` is what its messages call the
// file. Throws std::runtime_error "<name>: <reason>" for refused text and the
// library's syntax_error for the rest. The template arguments pick the value
// type, as the library's own parse takes them (toml::value by default).
template <typename Comment = TOML11_DEFAULT_COMMENT_STRATEGY,
          template <typename...> class Table = std::unordered_map, template <typename...> class Array = std::vector>
toml::basic_value<Comment, Table, Array> toml_text_parse(const std::string& text, const std::string& name) {
  toml_text_require_sound(text, name);
  std::istringstream in(text, std::ios::binary);
  return toml::parse<Comment, Table, Array>(in, name);
}
// The same for a file read through toml_file_read (a missing file is
// refused too, "<path>: no such file").
toml::value toml_file_parse(const std::filesystem::path& path);

}  // namespace TrelvanV4
