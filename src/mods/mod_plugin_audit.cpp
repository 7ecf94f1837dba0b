#include "mods/mod_plugin_audit.h"

namespace TrelvanV4 {

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string>&) { return {}; }

std::vector<std::string> mod_registered_plugin_ids() { return {}; }

bool mod_runtime_initialize(const std::string&, const std::string&, uint32_t, const std::string&, std::string*) {
  return true;
}

void mod_runtime_set_netplay_content_negotiation(bool) {}
void mod_runtime_set_hide_hidden_features(bool) {}

const void* mod_runtime_launcher_provider() { return nullptr; }

}  // namespace TrelvanV4
