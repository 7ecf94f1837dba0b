// Environment switches: a variable that is set but empty counts as unset, so
// "PSX_X= ./skarvel" turns a switch off the same way as leaving it out.
#pragma once
#include <cstdlib>

// The value of the environment variable name, or null when it is unset or empty.
inline const char* env_switch_value(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] ? v : nullptr;
}

// A switch that is on when its variable is set, not empty and does not begin
// with "0".
inline bool env_switch_on(const char* name) {
  const char* v = env_switch_value(name);
  return v != nullptr && v[0] != '0';
}
