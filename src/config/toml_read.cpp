// Presence tests and hex reads over toml11 values.
#include "config/toml_read.h"

#include "config/config_helpers.h"

namespace TrelvanV4 {

const toml::value* toml_find_opt(const toml::value& table, const std::string& key) {
  const toml::table& t = table.as_table();
  auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

const toml::value* toml_opt_table(const toml::value& parent, const std::string& key) {
  const toml::value* v = toml_find_opt(parent, key);
  if (v) (void)v->as_table();
  return v;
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
