// Debug command replies in tests: one request line run through the command
// table and its reply parsed, and the member names of a reply in order.
#pragma once
#include "debug/debug_server.h"

#include <nlohmann/json.hpp>

#include <string>

namespace debug_test {

// The reply of one request line; a discarded value when it does not parse.
inline nlohmann::ordered_json run(const std::string& line) {
  size_t len = 0;
  const char* text = debug_dispatch_line(line.c_str(), s_commands, &len);
  return nlohmann::ordered_json::parse(std::string(text, len), nullptr, false);
}

// "a,b,c," for an object with members a, b and c.
inline std::string keys_of(const nlohmann::ordered_json& j) {
  std::string keys;
  for (auto& [k, v] : j.items()) keys += k + ",";
  return keys;
}

}  // namespace debug_test
