// One key in one section of an INI file the launcher shares with other
// writers (config.ini's KeyMap and settings keys, cartridge binding keys):
// every other line of the file is kept as it was.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace TrelvanV4 {

// Longest "key = value" line and "[section]" header the writer produces.
constexpr int kIniLineMax = 767;
constexpr int kIniHeaderMax = 95;
// Largest INI file read; a bigger one is refused before anything is read.
constexpr size_t kIniFileMaxBytes = size_t(1) << 20;

// The file's bytes plus a terminating zero in a new buffer the caller frees
// (std::free), with their count in *out_len; null and 0 when the file cannot
// be opened or read, is not a regular file, or holds more than kIniFileMaxBytes.
char* read_whole(const char* path, size_t* out_len);

// The lines of an INI file's bytes: LF, CRLF and a lone CR each end a line
// (as Python's configparser and text editors read them, so no value read
// holds a line break), a last line without one kept, empty lines kept (a
// file ending in a line break gives no extra empty line).
std::vector<std::string> ini_split_lines(const char* bytes, size_t len);

// Sets `key` to `value` (null: empty) in `section` of the file, creating the
// file, the section or the key as needed; the result has LF line ends. The
// file is replaced through a temporary beside it, so a failed write leaves
// the old file whole. A null or empty path, section or key, or a section, key
// or value holding CR or LF, is refused and nothing is written; so is a file
// that is there but cannot be read whole (it is never replaced by this key
// alone). 1 when the
// file now holds the key, else 0.
[[nodiscard]] int launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

// Reads back what launcher_ini_kv_write would replace: in the first section
// named `section` (any letter case), the first live line setting `key`; its
// value after "=", blanks and tabs trimmed at both ends. 1 when found (value
// set), else 0 (value emptied).
int launcher_ini_kv_read(const char* path, const char* section, const char* key, std::string* value);

}  // namespace TrelvanV4
