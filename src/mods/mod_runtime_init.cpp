// Start-up of the mod runtime: the catalogue for the game, its default
// texture-pack folders and the executable's fingerprint, and the import cache
// media preparers write into.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/user_cache.h"
#include "mods/mod_plugin_audit.h"
#include "mods/mod_runtime_disc.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_session.h"

namespace TrelvanV4 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHdTexturesPlugin = "psx.hd-textures";

// Folder names made from the game id keep only letters, digits, '-' and '_'.
std::string safe_game_id(const std::string& game_id) {
  std::string safe = game_id;
  for (char& c : safe) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!keep) c = '_';
  }
  return safe.empty() ? "game" : safe;
}

bool has_pack_folder_resource(const ModPackage& package, const std::string& feature) {
  for (const ModResource& r : package.resources)
    if (r.feature == feature && r.id == "pack" && mod_resource_is_folder(r)) return true;
  return false;
}

}  // namespace

// HD texture packs the player has not pointed anywhere get a folder of their
// own under the mods root, so replacing works from the first run: the folder
// and its replacements folder, where the player puts the images. Its dumps
// folder is made at the first dump, when dumping is on.
void mod_runtime_give_texture_pack_folders(RuntimeMods& mods) {
  const fs::path mods_root = mods.manager.root;
  const std::string safe = safe_game_id(mods.game_id);
  for (const auto& [id, selection] : mods.manager.selections) {
    const ModPackage* package = mods.manager.selected_package(id);
    if (!package || !mod_package_targets_game(*package, mods.game_id)) continue;
    for (const ModPlugin& plugin : package->plugins) {
      if (plugin.id != kHdTexturesPlugin) continue;
      if (!mods.manager.feature_resource_path(package->id, plugin.feature, "pack").empty()) continue;
      if (!has_pack_folder_resource(*package, plugin.feature)) continue;
      std::error_code ec;
      const fs::path folder = fs::absolute(mods_root / "texture-packs" / safe, ec);
      if (!ec) fs::create_directories(folder / "replacements", ec);
      if (ec) {
        std::fprintf(stderr, "trelvan: texture pack folder: %s\n", ec.message().c_str());
        continue;
      }
      std::string message;
      if (!mods.manager.set_feature_resource_path(package->id, plugin.feature, "pack", folder.string(), &message))
        std::fprintf(stderr, "trelvan: texture pack folder: %s\n", message.c_str());
    }
  }
}

bool mod_runtime_initialize(const std::string& mods_dir, const std::string& game_id, uint32_t entry_pc,
                            const std::string& exe_path, std::string* error) {
  RuntimeMods& mods = mod_runtime_state();
  mod_runtime_reset(mods);

  mods.manager.set_root(mods_dir);
  mods.game_id = game_id;
  mods.entry_pc = entry_pc & 0x1FFFFFFF;

  if (!mods.manager.scan(&mods.error) || !mods.manager.load_state(&mods.error)) {
    if (error) *error = mods.error;
    return false;
  }
  for (const std::string& note : mods.manager.scan_notes)
    std::fprintf(stderr, "trelvan: mod manifest ignored: %s\n", note.c_str());
  for (const std::string& id : mods.manager.dormant_selections())
    std::printf("trelvan: mod selection kept but inactive: %s is not in this build's mod catalog\n", id.c_str());

  mod_runtime_give_texture_pack_folders(mods);

  if (!sha256_file(exe_path, mods.exe_sha256, &mods.error)) {
    mods.exe_sha256.clear();
    mods.error.clear();
  }
  mods.initialized = true;
  mod_runtime_entry_watch_sync(mods);
  return true;
}

void mod_runtime_set_netplay_content_negotiation(bool on) { mod_runtime_content_negotiation_flag() = on; }
bool mod_runtime_netplay_content_negotiation() { return mod_runtime_content_negotiation_flag(); }

bool mod_runtime_prepare_resources(const fs::path& disc_path, std::string* error) {
  RuntimeMods& mods = mod_runtime_state();
  if (!mods.initialized) return true;
  // No cache folder is no import folder (a preparer that needs one refuses),
  // never one in a temporary folder another account can write.
  const std::string cache = user_cache_folder();
  const fs::path folder = cache.empty() ? fs::path() : fs::path(cache) / "trelvan" / "imports";
  if (mods.manager.prepare_resources(mods.game_id, disc_path, folder, &mods.error)) return true;
  if (error) *error = mods.error;
  return false;
}

}  // namespace TrelvanV4
