// state.toml: the player's selections and shared source bindings.
#include "mods/mod_package_manager.h"

namespace TrelvanV4 {

bool ModPackageManager::load_state(std::string* error) {
  selections.clear();
  shared_sources.clear();
  (void)error;
  return true;
}

bool ModPackageManager::save_state(std::string* error) const {
  if (error) *error = "cannot write state";
  return false;
}

}  // namespace TrelvanV4
