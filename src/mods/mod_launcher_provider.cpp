// The launcher's one way into the mod catalogue: the provider table's
// functions read the runtime's catalogue and preview plan into the launcher's
// fixed records, forward the Mods view's edits to the catalogue (re-resolving
// the preview so its diagnostics stay current) and commit at Play. Nothing
// here writes state.toml; only a commit does.
#include "mods/mod_launcher_provider.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "mods/mod_catalogue_support.h"
#include "mods/mod_provider_index.h"
#include "mods/mod_rules.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_session.h"

namespace TrelvanV4 {

namespace {

// Truncating copy: the launcher's records never overflow.
template <size_t N>
void put(char (&dst)[N], const std::string& text) {
  std::snprintf(dst, N, "%s", text.c_str());
}

// The runtime record, or null while the runtime is not initialised: the
// launcher then lists nothing and edits change nothing (an empty root would
// otherwise install into the working folder).
RuntimeMods* ready_state() {
  RuntimeMods& mods = mod_runtime_state();
  return mods.initialized ? &mods : nullptr;
}

// The selected version of the named package while the runtime is ready; null
// for a null id, an unknown package or one whose selection designates no
// catalogued version.
const ModPackage* selected_version(const char* package_id) {
  const RuntimeMods* mods = ready_state();
  return mods != nullptr && package_id != nullptr ? mods->manager.selected_package(package_id) : nullptr;
}

template <typename Record>
void put_author_links(Record& out, const ModPackage& package) {
  const size_t count = std::min<size_t>(package.author_links.size(), RIRAVU_MOD_AUTHOR_LINKS_MAX);
  for (size_t i = 0; i < count; ++i) {
    put(out.author_links[i].name, package.author_links[i].name);
    put(out.author_links[i].url, package.author_links[i].url);
  }
  out.author_link_count = int32_t(count);
}

int32_t option_type(ModOptionType type) {
  switch (type) {
    case MOD_OPTION_BOOLEAN: return RIRAVU_MOD_OPTION_BOOLEAN;
    case MOD_OPTION_CHOICE: return RIRAVU_MOD_OPTION_CHOICE;
    default: return RIRAVU_MOD_OPTION_INTEGER;
  }
}

// The value a package-level option record shows: the value stored for the
// package, else the manifest default.
std::string package_option_value(const ModPackageManager& manager, const std::string& package_id,
                                 const ModOption& option) {
  const auto selection = manager.selections.find(package_id);
  if (selection != manager.selections.end()) {
    const auto value = selection->second.values.find(option.id);
    if (value != selection->second.values.end()) return value->second;
  }
  return option.default_value;
}

// The option `option` names as its switch, within its own feature; null when
// it names none or an option that does not exist.
const ModOption* disabling_option(const ModPackage& package, const ModOption& option) {
  if (option.disabled_by.empty()) return nullptr;
  for (const ModOption& other : package.options) {
    if (other.feature == option.feature && other.id == option.disabled_by) return &other;
  }
  return nullptr;
}

// `read` gives an option's current value the way this record reads it, so
// the switch is read the same way as the value beside it.
template <typename ReadValue>
void put_option(RiravuLauncherCModOption& out, const ModPackage& package, const ModOption& option,
                ReadValue read) {
  std::memset(&out, 0, sizeof out);
  put(out.id, option.id);
  put(out.label, option.label);
  put(out.description, option.description);
  put(out.group, option.group);
  put(out.value, read(option));
  put(out.default_value, option.default_value);
  out.type = option_type(option.type);
  out.min = option.min;
  out.max = option.max;
  out.step = option.step;
  out.choice_count = int32_t(option.choices.size());
  const ModOption* switch_option = disabling_option(package, option);
  out.disabled = switch_option != nullptr && read(*switch_option) == "true";
}

int put_choice(RiravuLauncherCModChoice* out, const ModOption* option, int index) {
  if (option == nullptr || size_t(index) >= option->choices.size()) return 0;
  std::memset(out, 0, sizeof *out);
  put(out->value, option->choices[size_t(index)].value);
  put(out->label, option->choices[size_t(index)].label);
  return 1;
}

// The i-th of the options that belong to `feature_id`, in manifest order.
const ModOption* feature_option_at(const ModPackage& package, const std::string& feature_id, int index) {
  for (const ModOption& option : package.options) {
    if (option.feature == feature_id && index-- == 0) return &option;
  }
  return nullptr;
}

// The resources the launcher lists for a feature: its own, hidden ones left out.
bool listed_resource(const ModResource& resource, const std::string& feature_id) {
  return resource.feature == feature_id && !resource.hidden;
}

bool concerns(const ModResolution::Diagnostic& d, const std::string& package_id, const std::string& feature_id) {
  return (d.package_id == package_id && d.feature_id == feature_id) ||
         (d.related_package_id == package_id && d.related_feature_id == feature_id);
}

// After a successful edit: the preview plan follows the selections once a
// disc is known (without loading donor media), else it is empty.
void refresh_preview(RuntimeMods& mods) {
  if (mods.disc_path.empty()) {
    mods.resolved = ModResolution{};
  } else {
    mods.resolved = mods.manager.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256, true);
  }
}

// One edit: nothing at all without its arguments; otherwise the catalogue
// operation, then on success a fresh preview and an empty error text, on
// failure the operation's message and the preview as it was.
template <typename Operation>
int run_edit(bool arguments_given, Operation operation) {
  RuntimeMods* mods = ready_state();
  if (mods == nullptr || !arguments_given) return 0;
  std::string error;
  if (!operation(mods->manager, error)) {
    mods->error = std::move(error);
    return 0;
  }
  refresh_preview(*mods);
  mods->error.clear();
  return 1;
}

// A commit's outcome becomes the error text the same way an edit's does; a
// commit that kept the choice without writing it leaves why as the text.
int finish_commit(bool ok, std::string& error) {
  RuntimeMods& mods = mod_runtime_state();
  if (!ok) {
    mods.error = std::move(error);
    return 0;
  }
  mods.error = mods.state_unsaved;
  return 1;
}

// The progress of the install the table's `install` runs: written by the
// installing thread, read by riravu_mod_install_progress from any thread.
ModInstallProgress s_install_progress;

// Every provider function has C linkage: the launcher calls them through the
// table's C function pointers.
extern "C" {

static int provider_package_count(void*) {
  RuntimeMods* mods = ready_state();
  return mods ? int(mods->manager.packages.size()) : 0;
}

static int provider_package_get(void*, int index, RiravuLauncherCModPackage* out) {
  RuntimeMods* mods = ready_state();
  if (mods == nullptr || out == nullptr || index < 0) return 0;
  const ModProviderIndex& at = mod_provider_index(mods->manager);
  if (size_t(index) >= at.packages.size()) return 0;
  const ModProviderIndex::Package& entry = at.packages[size_t(index)];
  // A selection pinned to a version no longer installed (a state from
  // before, or one edited by hand) still lists its package, as its newest
  // version, with what the player can do about it.
  const ModPackage* shown = entry.selected;
  if (shown == nullptr && entry.id != nullptr) shown = find_selected(mods->manager.packages, *entry.id, ModSelection{});
  if (shown == nullptr) return 0;
  const ModPackage& p = *shown;
  std::memset(out, 0, sizeof *out);
  if (entry.selected == nullptr) {
    put(out->notice, "The chosen version " + mod_selection_or_empty(mods->manager.selections, p.id).version +
                         " is not installed: pick an installed version to use or change this mod.");
    out->has_notice = 1;
  }
  put(out->id, p.id);
  put(out->version, p.version);
  put(out->name, p.name);
  put(out->author, p.author);
  put_author_links(*out, p);
  put(out->description, p.description);
  put(out->license, p.license);
  put(out->source_name, p.source_name);
  put(out->source_url, p.source_url);
  out->has_enabled_feature = entry.has_enabled_feature;
  out->option_count = int32_t(p.options.size());
  out->removable = !entry.in_use && p.origin == MOD_ORIGIN_INSTALLED;
  return 1;
}

static int provider_option_get(void*, const char* package_id, int index, RiravuLauncherCModOption* out) {
  const ModPackage* p = selected_version(package_id);
  if (p == nullptr || out == nullptr || index < 0 || size_t(index) >= p->options.size()) return 0;
  const ModPackageManager& manager = mod_runtime_state().manager;
  put_option(*out, *p, p->options[size_t(index)],
             [&](const ModOption& o) { return package_option_value(manager, p->id, o); });
  return 1;
}

static int provider_choice_get(void*, const char* package_id, const char* option_id, int index,
                               RiravuLauncherCModChoice* out) {
  const ModPackage* p = selected_version(package_id);
  if (p == nullptr || option_id == nullptr || out == nullptr || index < 0) return 0;
  // The first option of that id, whatever feature owns it.
  for (const ModOption& option : p->options) {
    if (option.id == option_id) return put_choice(out, &option, index);
  }
  return 0;
}

static int provider_version_count(void*, const char* package_id) {
  RuntimeMods* mods = ready_state();
  if (mods == nullptr || package_id == nullptr) return 0;
  const auto versions = mods->manager.packages.find(package_id);
  return versions == mods->manager.packages.end() ? 0 : int(versions->second.size());
}

static int provider_version_get(void*, const char* package_id, int index, RiravuLauncherCModVersion* out) {
  RuntimeMods* mods = ready_state();
  if (mods == nullptr || package_id == nullptr || out == nullptr || index < 0) return 0;
  const ModProviderIndex& at = mod_provider_index(mods->manager);
  const ModProviderIndex::Package* entry = at.find(package_id);
  if (entry == nullptr || size_t(index) >= entry->versions->size()) return 0;
  // Newest first: the version in force when none is chosen heads the list.
  const auto& [version_text, version] = *std::next(entry->versions->rbegin(), index);
  std::memset(out, 0, sizeof *out);
  put(out->version, version_text);
  out->selected = entry->selected != nullptr && entry->selected->version == version_text;
  out->removable = (out->selected && entry->in_use) ? 0 : version.origin == MOD_ORIGIN_INSTALLED;
  return 1;
}

static int provider_install(void*, const char* archive_path) {
  const std::string game_id = mod_runtime_state().game_id;
  return run_edit(archive_path != nullptr, [&](ModPackageManager& m, std::string& error) {
    // The archive stays installed when a later step fails.
    std::string id, version;
    if (!m.install_archive(archive_path, &id, &version, &error, &s_install_progress)) return false;
    const bool chosen_before = m.selections.count(id) != 0;
    if (!m.scan(&error)) return false;
    // A package for another game is refused at once, not ticked on for
    // PLAY to refuse: its copy goes again.
    ModSelection installed;
    installed.version = version;
    const ModPackage* added = find_selected(m.packages, id, installed);
    if (added != nullptr && !mod_package_targets_game(*added, game_id)) {
      std::string targets;
      for (const ModTarget& t : added->targets) targets += (targets.empty() ? "" : ", ") + t.game_id;
      error = added->name + " " + version + " is for " + targets + ", not this game (" + game_id +
              "): it was not installed";
      // Switched off first (its features may start on), then removed; a
      // choice made only by installing it goes with it.
      std::string ignored;
      for (const ModFeature& f : added->features) m.set_feature_enabled(id, f.id, false, &ignored);
      m.set_enabled(id, false, &ignored);
      m.remove_version(id, version, &ignored);
      if (!chosen_before) m.selections.erase(id);
      return false;
    }
    return m.select_version(id, version, &error);
  });
}

static int provider_remove(void*, const char* package_id, const char* version) {
  return run_edit(package_id && version, [&](ModPackageManager& m, std::string& error) {
    return m.remove_version(package_id, version, &error);
  });
}

static int provider_enable(void*, const char* package_id, int enabled) {
  return run_edit(package_id != nullptr, [&](ModPackageManager& m, std::string& error) {
    return m.set_enabled(package_id, enabled != 0, &error);
  });
}

static int provider_select(void*, const char* package_id, const char* version) {
  return run_edit(package_id && version, [&](ModPackageManager& m, std::string& error) {
    return m.select_version(package_id, version, &error);
  });
}

static int provider_set_option(void*, const char* package_id, const char* option_id, const char* value) {
  return run_edit(package_id && option_id && value, [&](ModPackageManager& m, std::string& error) {
    return m.set_option(package_id, option_id, value, &error);
  });
}

static int provider_commit(void*, const char* disc_path) {
  std::string error;
  const bool ok = mod_runtime_commit(disc_path ? disc_path : "", &error, true);
  return finish_commit(ok, error);
}

static int provider_keep(void*) {
  RuntimeMods* mods = ready_state();
  if (mods == nullptr) return 1;
  // During a netplay session the catalogue in force is the session's; the
  // player's own waits parked, and it is what is kept.
  const std::optional<ModPackageManager>& parked = mod_runtime_saved_manager();
  const ModPackageManager& own = parked ? *parked : mods->manager;
  std::string error;
  if (!own.save_state(&error)) {
    mods->error = "The mod choices " + error;
    return 0;
  }
  mods->error.clear();
  return 1;
}

static const char* provider_error(void*) { return mod_runtime_state().error.c_str(); }

static int provider_feature_count(void*) {
  RuntimeMods* mods = ready_state();
  return mods ? int(mod_provider_index(mods->manager).features.size()) : 0;
}

static int provider_feature_get(void*, int index, RiravuLauncherCModFeature* out) {
  RuntimeMods* mods = ready_state();
  if (mods == nullptr || out == nullptr || index < 0) return 0;
  const ModProviderIndex& at = mod_provider_index(mods->manager);
  if (size_t(index) >= at.features.size()) return 0;
  const ModProviderIndex::Feature& entry = at.features[size_t(index)];
  const ModPackage& p = *entry.package;
  const ModFeature& f = p.features[entry.feature];
  std::memset(out, 0, sizeof *out);
  put(out->id, f.id);
  put(out->package_id, p.id);
  put(out->package_version, p.version);
  put(out->package_name, p.name);
  put(out->name, f.name);
  put(out->author, f.author.empty() ? p.author : f.author);
  put_author_links(*out, p);
  put(out->description, f.description);
  put(out->source_name, p.source_name);
  put(out->source_url, p.source_url);
  put(out->group, f.group);
  out->enabled = entry.enabled;
  int32_t options = 0;
  for (const ModOption& option : p.options) options += option.feature == f.id;
  out->option_count = options;
  out->hidden = f.hidden;
  if (f.channel == MOD_CHANNEL_STABLE || f.channel == MOD_CHANNEL_EXPERIMENTAL || f.channel == MOD_CHANNEL_DEVELOPER)
    out->channel = f.channel;
  for (const ModResolution::Diagnostic& d : mods->resolved.diagnostics) {
    if (!concerns(d, p.id, f.id)) continue;
    put(out->diagnostic, d.message);
    out->has_diagnostic = 1;
    break;
  }
  return 1;
}

static int provider_feature_option_get(void*, const char* package_id, const char* feature_id, int index,
                                       RiravuLauncherCModOption* out) {
  const ModPackage* p = selected_version(package_id);
  if (p == nullptr || feature_id == nullptr || out == nullptr || index < 0) return 0;
  const ModOption* option = feature_option_at(*p, feature_id, index);
  if (option == nullptr) return 0;
  const ModPackageManager& manager = mod_runtime_state().manager;
  put_option(*out, *p, *option,
             [&](const ModOption& o) { return manager.feature_option_value(p->id, o.feature, o.id); });
  return 1;
}

static int provider_feature_choice_get(void*, const char* package_id, const char* feature_id,
                                       const char* option_id, int index, RiravuLauncherCModChoice* out) {
  const ModPackage* p = selected_version(package_id);
  if (p == nullptr || feature_id == nullptr || option_id == nullptr || out == nullptr || index < 0) return 0;
  return put_choice(out, find_option(*p, feature_id, option_id), index);
}

static int provider_feature_enable(void*, const char* package_id, const char* feature_id, int enabled) {
  return run_edit(package_id && feature_id, [&](ModPackageManager& m, std::string& error) {
    // A legacy package's one implicit feature is the package's own switch.
    const ModFeature* feature = m.selected_feature(package_id, feature_id);
    return feature != nullptr && feature->legacy ? m.set_enabled(package_id, enabled != 0, &error)
                                                 : m.set_feature_enabled(package_id, feature_id, enabled != 0, &error);
  });
}

static int provider_feature_set_option(void*, const char* package_id, const char* feature_id, const char* option_id,
                                       const char* value) {
  return run_edit(package_id && feature_id && option_id && value, [&](ModPackageManager& m, std::string& error) {
    const ModFeature* feature = m.selected_feature(package_id, feature_id);
    return feature != nullptr && feature->legacy
               ? m.set_option(package_id, option_id, value, &error)
               : m.set_feature_option(package_id, feature_id, option_id, value, &error);
  });
}

static int provider_diagnostic_count(void*, const char* package_id, const char* feature_id) {
  RuntimeMods* mods = ready_state();
  if (mods == nullptr || package_id == nullptr || feature_id == nullptr) return 0;
  const std::string p = package_id, f = feature_id;
  int count = 0;
  for (const ModResolution::Diagnostic& d : mods->resolved.diagnostics) count += concerns(d, p, f);
  return count;
}

static int provider_diagnostic_get(void*, const char* package_id, const char* feature_id, int index,
                                   RiravuLauncherCModDiagnostic* out) {
  RuntimeMods* mods = ready_state();
  if (mods == nullptr || package_id == nullptr || feature_id == nullptr || out == nullptr || index < 0) return 0;
  const std::string p = package_id, f = feature_id;
  for (const ModResolution::Diagnostic& d : mods->resolved.diagnostics) {
    if (!concerns(d, p, f) || index-- > 0) continue;
    std::memset(out, 0, sizeof *out);
    out->severity = RIRAVU_MOD_SEVERITY_ERROR;
    put(out->resource, d.resource);
    put(out->message, d.message);
    // The other side is whichever party the asker is not.
    const bool own = d.package_id == p && d.feature_id == f;
    put(out->other_package, own ? d.related_package_id : d.package_id);
    put(out->other_feature, own ? d.related_feature_id : d.feature_id);
    return 1;
  }
  return 0;
}

static int provider_commit_netplay(void*, const char* disc_path) {
  std::string error;
  const std::string disc = disc_path ? disc_path : "";
  bool ok = true;
  if (mod_runtime_content_negotiation_flag()) {
    ok = mod_runtime_commit_for_netplay(disc, &error);
  } else {
    // Without negotiation every peer plays without mods; the clearing's own
    // outcome does not stop the match.
    mod_runtime_clear_for_netplay(&error);
  }
  return finish_commit(ok, error);
}

static int provider_feature_resource_count(void*, const char* package_id, const char* feature_id) {
  const ModPackage* p = selected_version(package_id);
  if (p == nullptr || feature_id == nullptr) return 0;
  const std::string f = feature_id;
  int count = 0;
  for (const ModResource& r : p->resources) count += listed_resource(r, f);
  return count;
}

static int provider_feature_resource_get(void*, const char* package_id, const char* feature_id, int index,
                                         RiravuLauncherCModResource* out) {
  const ModPackage* p = selected_version(package_id);
  if (p == nullptr || feature_id == nullptr || out == nullptr || index < 0) return 0;
  const std::string f = feature_id;
  for (const ModResource& r : p->resources) {
    if (!listed_resource(r, f) || index-- > 0) continue;
    const std::string path = mod_runtime_state().manager.feature_resource_path(p->id, f, r.id);
    std::memset(out, 0, sizeof *out);
    put(out->id, r.id);
    put(out->label, r.label);
    put(out->description, r.description);
    put(out->path, path);
    out->exists = mod_resource_path_present(r, path);
    put(out->status, path.empty() ? "Not selected" : out->exists ? "Selected" : "Selected path is missing");
    put(out->file_patterns, r.file_patterns);
    put(out->file_description, r.file_description);
    out->required = r.required;
    put(out->format, r.format);
    return 1;
  }
  return 0;
}

static int provider_feature_resource_set_path(void*, const char* package_id, const char* feature_id,
                                              const char* resource_id, const char* path) {
  return run_edit(package_id && feature_id && resource_id && path, [&](ModPackageManager& m, std::string& error) {
    return m.set_feature_resource_path(package_id, feature_id, resource_id, path, &error);
  });
}

static int provider_load_failure_count(void*) {
  RuntimeMods* mods = ready_state();
  return mods ? int(mods->manager.load_failures.size()) : 0;
}

static int provider_load_failure_get(void*, int index, RiravuLauncherCModDiagnostic* out) {
  RuntimeMods* mods = ready_state();
  if (mods == nullptr || out == nullptr || index < 0 || size_t(index) >= mods->manager.load_failures.size()) return 0;
  const ModLoadFailure& failure = mods->manager.load_failures[size_t(index)];
  std::memset(out, 0, sizeof *out);
  out->severity = RIRAVU_MOD_SEVERITY_ERROR;
  put(out->resource, failure.directory.string());
  put(out->message, failure.reason);
  // Only the player's own copies can go; a shipped one is mended by the game's files.
  if (failure.origin == MOD_ORIGIN_INSTALLED && !failure.id.empty()) {
    put(out->other_package, failure.id);
    put(out->other_feature, failure.version);
  }
  return 1;
}

}  // extern "C"

// This program names no package extension of its own, so those two slots
// stay null and the launcher uses its defaults.
RiravuLauncherCModProvider provider = {
    .user = nullptr,
    .package_count = provider_package_count,
    .package_get = provider_package_get,
    .option_get = provider_option_get,
    .choice_get = provider_choice_get,
    .version_count = provider_version_count,
    .version_get = provider_version_get,
    .install = provider_install,
    .remove = provider_remove,
    .enable = provider_enable,
    .select = provider_select,
    .set_option = provider_set_option,
    .commit = provider_commit,
    .error = provider_error,
    .feature_count = provider_feature_count,
    .feature_get = provider_feature_get,
    .feature_option_get = provider_feature_option_get,
    .feature_choice_get = provider_feature_choice_get,
    .feature_enable = provider_feature_enable,
    .feature_set_option = provider_feature_set_option,
    .diagnostic_count = provider_diagnostic_count,
    .diagnostic_get = provider_diagnostic_get,
    .package_extension = nullptr,
    .package_filter_description = nullptr,
    .commit_netplay = provider_commit_netplay,
    .feature_resource_count = provider_feature_resource_count,
    .feature_resource_get = provider_feature_resource_get,
    .feature_resource_set_path = provider_feature_resource_set_path,
    .load_failure_count = provider_load_failure_count,
    .load_failure_get = provider_load_failure_get,
    .hide_hidden_features = 0,
    .keep = provider_keep,
};

}  // namespace

const RiravuLauncherCModProvider* mod_runtime_launcher_provider() {
  mod_runtime_state();
  return &provider;
}

void mod_runtime_set_hide_hidden_features(bool hide) {
  mod_runtime_state();
  provider.hide_hidden_features = hide ? 1 : 0;
}

}  // namespace TrelvanV4

extern "C" int riravu_mod_install_progress(const RiravuLauncherCModProvider* table,
                                           RiravuLauncherCModInstallProgress* out) {
  using TrelvanV4::s_install_progress;
  if (table != &TrelvanV4::provider || out == nullptr) return 0;
  // The serial read on both sides of the counts: when it moved between, an
  // install started meanwhile and has told nothing yet.
  const uint64_t serial = s_install_progress.serial.load(std::memory_order_acquire);
  const uint64_t total = s_install_progress.total.load(std::memory_order_relaxed);
  const uint64_t done = s_install_progress.done.load(std::memory_order_relaxed);
  // Counts written after a serial moved on make the second read see it.
  std::atomic_thread_fence(std::memory_order_acquire);
  const uint64_t after = s_install_progress.serial.load(std::memory_order_relaxed);
  out->serial = after;
  out->total = serial == after ? total : 0;
  out->done = serial == after ? std::min(done, total) : 0;
  return 1;
}
