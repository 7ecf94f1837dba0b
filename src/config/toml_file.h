// Every TOML text the program reads (game.toml, settings.toml, the game
// options, BIOS profiles, the field-of-view scale, mod manifests and the mod
// state, translation tables) reaches the library only through here. The
// TOML library trusts its input: it reads past its buffer on broken UTF-8,
// recurses once per nesting level and takes minutes over a huge file, and a
// player's file can be anything. So the text is checked first, and a file
// that is not a regular file is never read (a FIFO would block for ever).
//
// The library's time is not linear either: every value costs some
// microseconds, and each one walks and copies the whole line it sits on, so
// thousands of values on one line cost the square of its length (10,000
// inline tables on one 60 KB line take ten seconds). Each kind of file
// therefore has limits on its values that its real files stay far below.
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

// What one kind of file may hold. A value is counted where the text starts
// one ("=", an opening bracket or brace, a comma between array elements),
// for every segment of a table header or a dotted key (the library builds a
// table for each), for every kTomlHeaderKeyBytesPerValue bytes of a table
// header's key and for every backslash joining lines in a string, so the
// count is the work the library does or a little above it.
// Bytes of a table header's key that cost the library about what a value
// does; real headers are shorter and add nothing.
constexpr size_t kTomlHeaderKeyBytesPerValue = 32;

struct TomlLimits {
  size_t max_bytes = kTomlFileMaxBytes;
  size_t max_values = 0;  // in the whole file
  // Summed over the lines holding two or more values: values x line bytes.
  // A line with one value costs the library a single walk however long it
  // is (a long description); crowded lines are what cost the square.
  size_t max_crowding = 0;
};

// The library's cost, measured on this machine's busy build host (toml11
// 3.7): about 9 to 13 microseconds a value (a table header's segment, a
// dotted key's segment and a line-joining backslash counted as values do),
// about 120 nanoseconds a byte of string or other text, and up to 16
// nanoseconds a unit of crowding. Each kind's limits below keep a file at
// all of them at once under a quarter of a second.
//
// game.toml and the files read beside it (BIOS profiles, the game options):
// hand-written, with site lists of a few hundred addresses, which may stand
// on one line (seven hundred addresses on one line crowd it by about seven
// million); real ones hold a few thousand values in some tens of KiB.
inline constexpr TomlLimits kTomlGameConfigLimits{size_t{384} << 10, size_t{3} << 11, size_t{1} << 23};
// settings.toml: written by the program, a few dozen keys, one per line.
inline constexpr TomlLimits kTomlSettingsLimits{size_t{256} << 10, 4096, size_t{1} << 18};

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
  size_t values = 0;    // as TomlLimits counts them, when ok
};

// Where each line of a TOML text begins, as the TOML grammar sees it.
struct TomlLayout {
  int depth = 0;                  // deepest nesting seen (counting stops past the limit)
  size_t too_deep_at = SIZE_MAX;  // byte offset where the limit was passed
  size_t values = 0;              // values counted as TomlLimits counts them
  size_t crowding = 0;            // as TomlLimits::max_crowding sums it
  // The line adding most to `crowding` (1-based; 0 when none does).
  size_t most_crowded_line = 0;
  size_t most_crowded_values = 0;
  size_t most_crowded_bytes = 0;
  // One entry per line: 1 when the line begins outside any string, array or
  // inline table, so a "[" or "key =" there is the document's own.
  std::vector<uint8_t> line_outside_value;
};

// Lexical walk of `text`: strings and comments skipped, nesting counted as
// table-header segments, dotted-key segments and brackets. Never throws.
TomlLayout toml_text_layout(const std::string& text, int nesting_limit = kTomlNestingMax);
// The lines of `text` as the layout counts them, without their "\n" or a
// "\r" before it; no line after a final "\n".
std::vector<std::string> toml_text_lines(const std::string& text);

// Offset of the first byte that breaks UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included), or npos. TOML strings hold only UTF-8, so
// text bound for one is checked with this first.
size_t toml_first_invalid_utf8(std::string_view text);

// Why `text` must not reach the library ("" when it may): the first invalid
// UTF-8 byte, a control byte other than tab and CR LF, nesting past the
// limit, or more values than `limits` allow.
std::string toml_text_problem(const std::string& text, const TomlLimits& limits = kTomlGameConfigLimits);

// The file read whole and checked against `limits`. Never throws and never
// blocks.
TomlFileText toml_file_read(const std::filesystem::path& path, const TomlLimits& limits = kTomlGameConfigLimits);

// Why a file of `bytes` bytes is refused unread ("" when its size is within
// `limits`): the readers' own size rule, for a writer that must not write
// what its reader would refuse.
std::string toml_size_problem(uint64_t bytes, const TomlLimits& limits);

// Throws std::runtime_error "<name>: <reason>" when toml_text_problem
// refuses `text`.
void toml_text_require_sound(const std::string& text, const std::string& name,
                             const TomlLimits& limits = kTomlGameConfigLimits);

// The library's message cut short: it quotes the offending line whole, and a
// line of a hostile file can be megabytes long.
std::string toml_short_message(const std::string& message);

// The name the library is given for a file called `name` (a path): its last
// part. The library copies the name into every piece of text it matches, and
// a name too long for the string's own buffer costs a heap copy each time: a
// file named by its full path took twice as long to parse.
std::string toml_library_name(const std::string& name);

// The library's message with the file called `name` again where it says
// `library_name` (its "--> <file>" lines).
std::string toml_message_renamed(const std::string& message, const std::string& library_name,
                                 const std::string& name);

// The library's parse of checked text; `name` is what its messages call the
// file (values it hands back carry only toml_library_name(name)). Throws std::runtime_error "<name>: <reason>" for refused text and a
// syntax_error with the library's message, cut short, for the rest. The
// template arguments pick the value type, as the library's own parse takes
// them (toml::value by default).
template <typename Comment = TOML11_DEFAULT_COMMENT_STRATEGY,
          template <typename...> class Table = std::unordered_map, template <typename...> class Array = std::vector>
toml::basic_value<Comment, Table, Array> toml_text_parse(const std::string& text, const std::string& name,
                                                         const TomlLimits& limits = kTomlGameConfigLimits) {
  toml_text_require_sound(text, name, limits);
  std::istringstream in(text, std::ios::binary);
  const std::string library_name = toml_library_name(name);
  try {
    return toml::parse<Comment, Table, Array>(in, library_name);
  } catch (const toml::exception& e) {
    throw toml::syntax_error(toml_short_message(toml_message_renamed(e.what(), library_name, name)), e.location());
  }
}
// The same for a file read through toml_file_read (a missing file is
// refused too, "<path>: no such file").
toml::value toml_file_parse(const std::filesystem::path& path, const TomlLimits& limits = kTomlGameConfigLimits);

}  // namespace TrelvanV4
