// Presence tests and hex reads over toml11 values.
#include "config/toml_read.h"

#include "config/config_helpers.h"

#include <cmath>

namespace TrelvanV4 {

// Looks up keys in parsed TOML tables, reads hex strings as 32-bit numbers and compares two values
// in depth. The optional lookups hand back a pointer into the caller's table, so it is valid only
// while that table lives unchanged; a wrong type surfaces as an exception.
const toml::value* toml_find_opt(const toml::value& table, const std::string& key) {
  const toml::table& t = table.as_table();
  auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

const toml::value* toml_opt_table(const toml::value& parent, const std::string& key) {
  const toml::value* v = toml_find_opt(parent, key);
  // The converted table is thrown away: as_table is called only for the exception it throws when
  // the key holds something else.
  if (v) (void)v->as_table();
  return v;
}

bool toml_same_value(const toml::value& a, const toml::value& b) {
  // Types must match first, so the integer 1 and the float 1.0 differ.
  if (a.type() != b.type()) return false;
  if (a.is_floating()) {
    const double x = a.as_floating(), y = b.as_floating();
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  if (a.is_array()) {
    const toml::array &x = a.as_array(), &y = b.as_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!toml_same_value(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_table()) {
    const toml::table &x = a.as_table(), &y = b.as_table();
    if (x.size() != y.size()) return false;
    // With equal sizes and unique keys, finding each key of x in y is enough to prove the key sets
    // match.
    for (const auto& [key, value] : x) {
      const auto it = y.find(key);
      if (it == y.end() || !toml_same_value(value, it->second)) return false;
    }
    return true;
  }
  return a == b;
}

uint32_t toml_read_hex(const toml::value& table, const std::string& key, const std::string& context) {
  return static_cast<uint32_t>(parse_hex(toml::find<std::string>(table, key), context));
}

std::vector<uint32_t> toml_read_hex_list(const toml::value& table, const std::string& key,
                                         const std::string& context) {
  std::vector<uint32_t> out;
  for (const std::string& s : toml::find<std::vector<std::string>>(table, key)) {
    out.push_back(static_cast<uint32_t>(parse_hex(s, context)));
  }
  return out;
}

}  // namespace TrelvanV4
