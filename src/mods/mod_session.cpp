#include "mods/mod_session.h"

#include "geometry/widescreen_hooks.h"

namespace TrelvanV4 {

bool mod_runtime_commit(const std::string&, std::string* error, bool) {
  if (error) error->clear();
  return true;
}
bool mod_runtime_commit_for_netplay(const std::string&, std::string* error) {
  if (error) error->clear();
  return true;
}
bool mod_runtime_commit_for_direct_netplay(const std::string&, std::string* error) {
  if (error) error->clear();
  return true;
}
bool mod_runtime_clear_for_netplay(std::string* error) {
  if (error) error->clear();
  return true;
}
void mod_runtime_activate_plugins() {}
std::string mod_runtime_effective_disc_path() { return {}; }
void mod_runtime_enable_disc_patches() {}
std::string mod_runtime_session_plan_fp() { return {}; }

}  // namespace TrelvanV4

void psx_mod_set_adaptive_backdrop_preload(int on) { gpu_ws_set_adaptive_backdrop_preload(on); }
void mod_runtime_end_netplay(void) {}
