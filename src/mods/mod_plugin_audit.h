// What the mod runtime answers at start-up before any session: the plugin
// audit of manifest folders and the runtime's initialisation.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace TrelvanV4 {

// Which registered plugins no package can name, over the manifests found
// under a list of folders.
struct ModPluginAudit {
  // Registered ids (as mod_registered_plugin_ids lists them) that no manifest
  // read declares, in id order: no plan can ever run them.
  std::vector<std::string> undeclared;
  std::vector<std::string> declared;  // distinct [[plugin]] ids of the manifests read, in byte order
  std::vector<std::string> errors;    // "<path>: <message>", in the order met
  uint64_t manifests = 0;             // manifest.toml files read successfully
};

// Walks every folder (symbolic links to folders are not followed) and reads
// each regular file named "manifest.toml". Never stops early: every problem
// becomes a line of `errors`.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string>& folders);

// Opens the catalogue under the mods root for the game: scans it, loads the
// player's state.toml, gives texture packs their default folders and hashes
// the main executable image. False with `error` set when mods are
// unavailable; the game then runs without them.
bool mod_runtime_initialize(const std::string& mods_dir, const std::string& game_id, uint32_t entry_pc,
                            const std::string& exe_path, std::string* error);

// The game's switch for the mod runtime: whether netplay peers negotiate
// mod content.
void mod_runtime_set_netplay_content_negotiation(bool on);

}  // namespace TrelvanV4
