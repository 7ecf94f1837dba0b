// Typed reads from a parsed TOML document for the configuration readers, and
// their shared small rules (presence, failure, range). Wrong types and
// missing required keys surface as the TOML library's own errors.
#pragma once
#include <fmt/format.h>
#include <toml.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace TrelvanV4 {

// The key's value when `table` holds it, else null. Throws the library's type
// error when `table` itself is not a table.
const toml::value* toml_find_opt(const toml::value& table, const std::string& key);
// Whether `table` holds `key`.
inline bool toml_has(const toml::value& table, const std::string& key) { return toml_find_opt(table, key) != nullptr; }

// Ends the read with the formatted message, as the configuration readers'
// errors are reported.
template <typename... Args>
[[noreturn]] void config_fail(fmt::format_string<Args...> format, Args&&... args) {
  throw std::runtime_error(fmt::format(format, std::forward<Args>(args)...));
}

// A 64-bit integer key compared as an unsigned number, so negatives fail every bound.
inline bool in_unsigned_range(int64_t v, uint64_t lo, uint64_t hi) {
  const uint64_t u = static_cast<uint64_t>(v);
  return u >= lo && u <= hi;
}

// An optional sub-table: null when absent, the library's type error when the
// key holds something else.
const toml::value* toml_opt_table(const toml::value& parent, const std::string& key);

// Equal values, tables compared key by key whatever their order, and a NaN
// equal to a NaN (the library's own comparison never finds a NaN equal).
bool toml_same_value(const toml::value& a, const toml::value& b);

// Required hex string, low 32 bits kept.
uint32_t toml_read_hex(const toml::value& table, const std::string& key, const std::string& context);
// Array of hex strings in file order, low 32 bits of each.
std::vector<uint32_t> toml_read_hex_list(const toml::value& table, const std::string& key,
                                         const std::string& context);

}  // namespace TrelvanV4
