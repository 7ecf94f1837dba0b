// Shared by the mod runtime tests: every test leaves the runtime's one state
// record and its separate statics as a fresh process has them.
#pragma once
#include "mods/mod_runtime_state.h"

namespace mod_runtime_test {

struct RuntimeReset {
  ~RuntimeReset() { TrelvanV4::mod_runtime_reset(TrelvanV4::mod_runtime_state()); }
};

}  // namespace mod_runtime_test
