// Typed reads from a parsed TOML document for the configuration readers.
// Wrong types and missing required keys surface as the TOML library's own
// errors; only presence tests and hex conversion are added here.
#pragma once
#include <toml.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace TrelvanV4 {

// The key's value when `table` holds it, else null. Throws the library's type
// error when `table` itself is not a table.
const toml::value* toml_find_opt(const toml::value& table, const std::string& key);
// An optional sub-table: null when absent, the library's type error when the
// key holds something else.
const toml::value* toml_opt_table(const toml::value& parent, const std::string& key);

// Required hex string, low 32 bits kept.
uint32_t toml_read_hex(const toml::value& table, const std::string& key, const std::string& context);
// Array of hex strings in file order, low 32 bits of each.
std::vector<uint32_t> toml_read_hex_list(const toml::value& table, const std::string& key,
                                         const std::string& context);

}  // namespace TrelvanV4
