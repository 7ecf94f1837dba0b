// Shared by the mod runtime tests: every test leaves the runtime's one state
// record and its separate statics as a fresh process has them.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mods/mod_runtime_state.h"

namespace mod_runtime_test {

struct RuntimeReset {
  ~RuntimeReset() { TrelvanV4::mod_runtime_reset(TrelvanV4::mod_runtime_state()); }
};

// Scans the packages under `root` into the runtime's manager (a scan note
// fails the test) and marks the runtime initialised for `game_id`.
inline void open_runtime(const std::filesystem::path& root, const char* game_id) {
  TrelvanV4::RuntimeMods& mods = TrelvanV4::mod_runtime_state();
  mods.manager.set_root(root);
  std::string error;
  ASSERT_TRUE(mods.manager.scan(&error)) << error;
  for (const std::string& note : mods.manager.scan_notes) ADD_FAILURE() << note;
  mods.game_id = game_id;
  mods.initialized = true;
}

}  // namespace mod_runtime_test
