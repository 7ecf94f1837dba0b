// Resource preparation: before a commit, every enabled feature of a package
// that names a trusted media preparer has it turn the player's chosen input
// files into the package's verified output files, whose paths are then kept
// in the selections for the resolver to load and verify.
#include <exception>
#include <utility>

#include "mods/mod_catalogue_support.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_rules.h"

namespace TrelvanV4 {

namespace {

// The folder holding the mods root, also when the root is written with a
// trailing separator.
std::filesystem::path folder_holding(const std::filesystem::path& root) {
  const std::filesystem::path trimmed = root.has_filename() ? root : root.parent_path();
  return trimmed.parent_path();
}

// Runs the preparer, an exception counting as its failure with the
// exception's text.
bool run_preparer(const ModMediaPreparer& preparer, const ModPrepareContext& context,
                  std::map<std::string, std::filesystem::path>& outputs, std::string& text) {
  try {
    return preparer(context, outputs, text);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "media preparer failed";
  }
  return false;
}

}  // namespace

bool ModPackageManager::prepare_resources(std::string_view game_id, const std::filesystem::path& disc_path,
                                          const std::filesystem::path& import_dir, std::string* error) {
  revision.renew();
  const ModSelections in_force = effective_selections();
  ModSelections working = selections;
  const std::filesystem::path base_dir = folder_holding(root);

  for (const auto& [package_id, versions] : packages) {
    const ModPackage* version = selected_package(package_id);
    if (version == nullptr || version->prepare.empty() || !mod_package_targets_game(*version, game_id)) continue;
    const ModSelection& selection = mod_selection_or_empty(in_force, package_id);

    for (const ModFeature& feature : version->features) {
      if (!prospective_feature_enabled(*version, selection, feature.id)) continue;
      const auto& preparers = mod_media_preparers();
      const auto preparer = preparers.find(version->prepare);
      if (preparer == preparers.end()) return mod_refuse(error, version->name + ": media preparer is not installed");
      if (import_dir.empty())
        return mod_refuse(error, version->name +
                                     ": no cache folder for its imports (XDG_CACHE_HOME and HOME name no absolute "
                                     "folder)");

      ModPrepareContext context;
      context.package = version;
      context.feature_id = feature.id;
      context.disc_path = disc_path;
      context.import_dir = import_dir;
      context.base_dir = base_dir;
      for (const ModResource& r : version->resources) {
        if (r.feature != feature.id || !r.input_only) continue;
        std::string path = feature_resource_path(package_id, feature.id, r.id);
        if (path.empty() && r.required) return mod_refuse(error, version->name + ": select " + r.label);
        context.inputs[r.id] = std::move(path);
      }

      std::map<std::string, std::filesystem::path> outputs;
      std::string text;
      if (!run_preparer(preparer->second, context, outputs, text)) {
        return mod_refuse(error, version->name + ": " + text);
      }

      for (const auto& [resource_id, path] : outputs) {
        const ModResource* r = find_resource(version->resources, feature.id, resource_id);
        if (r == nullptr || r->input_only || r->sha256.empty()) {
          return mod_refuse(error, "preparer returned an undeclared or unverified output");
        }
        working[package_id].features[feature.id].resources[resource_id] = path.string();
      }
      for (const ModResource& r : version->resources) {
        if (r.feature != feature.id || r.input_only || !r.required) continue;
        if (outputs.count(r.id) == 0) return mod_refuse(error, version->name + ": preparer omitted " + r.label);
      }
    }
  }
  selections = std::move(working);
  return true;
}

}  // namespace TrelvanV4
