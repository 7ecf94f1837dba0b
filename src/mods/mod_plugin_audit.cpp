// The plugin audit over manifest folders, and the mod runtime's start-up
// answers while it reads no packages.
#include "mods/mod_plugin_audit.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "mods/mod_package_manager.h"
#include "mods/mod_plugin_registry.h"

namespace TrelvanV4 {

namespace {

namespace fs = std::filesystem;

// Reads every manifest.toml under `folder` into the audit; a failure of the
// walk itself ends this folder's walk with one line.
void audit_folder(const fs::path& folder, std::set<std::string>& declared, ModPluginAudit& audit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    if (entry.path().filename() != kModManifestFileName) continue;
    // A dangling link of that name is no manifest; any other failure to
    // learn the entry's type is the walk's own.
    const fs::file_status status = entry.status(ec);
    if (ec && status.type() == fs::file_type::not_found) {
      ec.clear();
      continue;
    }
    if (ec) break;
    if (!fs::is_regular_file(status)) continue;
    ModPackage package;
    std::string error;
    if (!ModPackageManager::read_manifest(entry.path(), package, &error)) {
      audit.errors.push_back(error);
      continue;
    }
    ++audit.manifests;
    for (const ModPlugin& plugin : package.plugins) declared.insert(plugin.id);
  }
  if (ec) audit.errors.push_back(folder.string() + ": " + ec.message());
}

}  // namespace

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string>& folders) {
  ModPluginAudit audit;
  std::set<std::string> declared;
  for (const std::string& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(fs::status(folder, ec))) {
      audit.errors.push_back(folder + ": not a directory");
      continue;
    }
    audit_folder(folder, declared, audit);
  }
  audit.declared.assign(declared.begin(), declared.end());
  for (const std::string& id : mod_registered_plugin_ids())
    if (!declared.count(id)) audit.undeclared.push_back(id);
  return audit;
}

}  // namespace TrelvanV4
