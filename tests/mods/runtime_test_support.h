// Shared by the mod runtime tests: every test leaves the runtime's one state
// record and its separate statics as a fresh process has them.
#pragma once
#include "mods/mod_runtime_state.h"

namespace mod_runtime_test {

struct RuntimeReset {
  ~RuntimeReset() {
    using namespace TrelvanV4;
    RuntimeMods& mods = mod_runtime_state();
    mods.manager.set_root({});
    mod_runtime_install_plan(mods, ModResolution{});
    mods.resolved = ModResolution{};
    mods.game_id.clear();
    mods.error.clear();
    mods.exe_sha256.clear();
    mods.disc_sha256.clear();
    mods.disc_path.clear();
    mods.effective_disc_path.clear();
    mods.entry_pc = 0;
    mods.initialized = false;
    mods.main_writes_applied = false;
    mods.disc_patches_enabled = false;
    mods.disc_plan_rejected = false;
    mod_runtime_saved_manager().reset();
    mod_runtime_session_plan_fp_text().clear();
  }
};

}  // namespace mod_runtime_test
