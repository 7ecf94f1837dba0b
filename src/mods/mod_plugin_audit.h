// What the mod runtime answers at start-up before any session: the plugin
// audit of manifest folders and the runtime's initialisation. No mod
// packages are read yet: the audit finds no manifests and the runtime starts
// with no mods.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace TrelvanV4 {

struct ModPluginAudit {
  size_t manifests = 0;
  std::vector<std::string> declared_ids;
  std::vector<std::string> manifest_errors;
};

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string>& dirs);
std::vector<std::string> mod_registered_plugin_ids();

// False with `error` set when mods are unavailable.
bool mod_runtime_initialize(const std::string& mods_dir, const std::string& game_id, uint32_t entry_pc,
                            const std::string& exe_path, std::string* error);

// The game's switches for the mod runtime: whether netplay peers negotiate
// mod content, and whether features marked hidden stay out of the launcher.
// Nothing reads them while no mods exist.
void mod_runtime_set_netplay_content_negotiation(bool on);
void mod_runtime_set_hide_hidden_features(bool on);

// The mod provider table the launcher lists and chooses mods through; null
// while no mods exist.
const void* mod_runtime_launcher_provider();

}  // namespace TrelvanV4
