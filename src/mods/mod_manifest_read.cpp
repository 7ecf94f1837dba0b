// Reads manifest.toml into a validated ModPackage: the package keys and the
// sections that describe it (links, targets, dependencies, features, options,
// resources, constraints, requirements). The first broken rule refuses the
// whole manifest with one message; the sections that change the game follow
// in mod_manifest_changes.cpp.
#include <algorithm>

#include "config/toml_file.h"
#include "mods/mod_catalogue_support.h"
#include "mods/mod_manifest.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_rules.h"

namespace TrelvanV4 {

// Throws, so control never comes back to the caller. Readers lean on that: they dereference a
// looked-up pointer right after the null check that calls this. read_manifest catches the refusal
// and puts the manifest path in front of the message.
void mod_manifest_refuse(std::string message) { throw ModManifestRefusal{std::move(message)}; }

// Tables are parsed into std::map, so walking one visits its keys in sorted order rather than in
// the order the modder wrote them.
ModToml mod_toml_parse(const std::string& text, const std::string& name, const TomlLimits& limits) {
  return toml_text_parse<toml::discard_comments, std::map, std::vector>(text, name, limits);
}

// Tells only that the key is present, not that its value has a usable type. as_table throws when
// the value passed in is not a table.
bool mod_toml_has(const ModToml& table, const std::string& key) { return table.as_table().count(key) != 0; }

// Strict read: a missing key or a value that is not a string throws from the library, and
// read_manifest turns that into an error. An empty string passes, so callers that need text test
// for it themselves.
std::string mod_toml_string(const ModToml& table, const std::string& key) {
  return toml::find<std::string>(table, key);
}

int64_t mod_toml_integer(const ModToml& table, const std::string& key) { return toml::find<int64_t>(table, key); }

// Only absence gives the fallback. A key that is present with the wrong type still throws, so
// author = 5 refuses the manifest instead of reading as no author.
std::string mod_toml_opt_string(const ModToml& table, const std::string& key, const std::string& fallback) {
  return mod_toml_has(table, key) ? mod_toml_string(table, key) : fallback;
}

// Unlike mod_toml_opt_string, a value of the wrong type also gives the fallback. Swapping one
// helper for the other changes which manifests are accepted.
std::string mod_toml_lenient_string(const ModToml& table, const std::string& key, const std::string& fallback) {
  return toml::find_or<std::string>(table, key, fallback);
}

// Falls back on a missing key and on a wrong type alike: step = "2" is a string, so it reads as
// the fallback and not as 2.
int64_t mod_toml_lenient_integer(const ModToml& table, const std::string& key, int64_t fallback) {
  const int64_t value = toml::find_or<int64_t>(table, key, fallback);
  return value;
}

// Falls back on a missing key and on a wrong type alike, so hidden = "true", being a string, reads
// as the fallback.
bool mod_toml_lenient_bool(const ModToml& table, const std::string& key, bool fallback) {
  const bool value = toml::find_or<bool>(table, key, fallback);
  return value;
}

// Null means the key is absent. An empty array gives a non-null pointer, and a value that is not
// an array, such as [target] written for [[target]], throws. The pointer borrows from root and
// must not outlive it.
const ModToml::array_type* mod_toml_section(const ModToml& root, const std::string& key) {
  if (!mod_toml_has(root, key)) return nullptr;
  return &toml::find(root, key).as_array();
}

// as_table is called for its throw alone: an array element that is not a table is refused here,
// before any key is looked up in it. The same reference is handed back, so nothing is copied.
const ModToml& mod_toml_entry(const ModToml& entry) {
  (void)entry.as_table();
  return entry;
}

const ModToml& mod_toml_table(const ModToml& table, const std::string& key) {
  return mod_toml_entry(toml::find(table, key));
}

// Refuses at the first key outside the allowed list; since keys come sorted, that is the lowest
// unknown one. The list must name every key the caller reads, including the when keys that
// read_conditions takes.
void mod_toml_closed_keys(const ModToml& table, std::initializer_list<std::string_view> allowed,
                          std::string_view prefix) {
  for (const auto& [key, value] : table.as_table()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      mod_manifest_refuse(std::string(prefix) + mod_shown_name(key));
    }
  }
}

// Compares against ctx.format_version, so s_read_package_keys must have run first. A resource
// section, gated at 5, is refused in a format 4 manifest and accepted from 5 upward.
void mod_manifest_gate(const ModManifestContext& ctx, int64_t version, const char* message) {
  if (ctx.format_version < version) mod_manifest_refuse(message);
}

// Depends on ctx.feature_style, which s_read_features sets. Without [[feature]] sections the entry
// belongs to the legacy feature, and a feature key written in it is not looked at; with them the
// key is mandatory.
std::string mod_manifest_owner(const ModManifestContext& ctx, const ModToml& entry) {
  return ctx.feature_style ? mod_toml_string(entry, "feature") : std::string(kModLegacyFeatureId);
}

// Searches the features already stored in the package, so it can only be called once
// s_read_features has finished. The caller supplies the message so that it names the section at
// fault.
std::string mod_manifest_entry_feature(const ModManifestContext& ctx, const ModToml& entry, const char* message) {
  std::string feature = mod_manifest_owner(ctx, entry);
  if (!find_feature(ctx.package, feature)) mod_manifest_refuse(message);
  return feature;
}

// Merges two spellings of a condition into one map: the when_option/when_value pair and the when
// table. Each merged entry must name an option of the given feature and hold a value that option
// accepts, so the package's options have to be read before this runs.
ModConditions read_conditions(const ModToml& entry, const std::string& section, const ModPackage& package,
                              const std::string& feature) {
  ModConditions conditions;
  const std::string when_option = mod_toml_opt_string(entry, "when_option", "");
  const std::string when_value = mod_toml_opt_string(entry, "when_value", "");
  // The two comparisons differ only when exactly one of the pair is filled in. Both empty means
  // the short form is not used.
  if (when_option.empty() != when_value.empty()) {
    mod_manifest_refuse(section + " condition requires both when_option and when_value");
  }
  if (!when_option.empty()) conditions[when_option] = when_value;
  if (mod_toml_has(entry, "when")) {
    // Values must be TOML strings, because the table is converted to a map of strings. when = {
    // fast = true } throws, while when = { fast = "true" } is read.
    for (const auto& [option, value] : toml::find<std::map<std::string, std::string>>(entry, "when")) {
      // emplace leaves an existing entry alone, so the short form wins and the table is compared
      // with it. With when_option "mode" and when_value "a", a table holding mode = "a" is a
      // harmless repeat, while mode = "b" is refused.
      auto [it, inserted] = conditions.emplace(option, value);
      if (!inserted && it->second != value) mod_manifest_refuse(section + " has conflicting conditions for " + mod_shown_name(option));
    }
  }
  // Validation waits until both spellings are merged, so one loop covers conditions from either.
  for (const auto& [option_id, value] : conditions) {
    const ModOption* option = find_option(package, feature, option_id);
    if (!option) mod_manifest_refuse(section + " references unknown option");
    if (!valid_option_value(*option, value)) mod_manifest_refuse(section + " condition has invalid option value");
  }
  return conditions;
}

namespace {

void s_read_package_keys(ModManifestContext& ctx, const std::filesystem::path& manifest) {
  const ModToml& root = ctx.root;
  ModPackage& pkg = ctx.package;
  // Stays 64-bit until the range check further down; narrowing it first could turn a huge number
  // into one that looks supported.
  ctx.format_version = mod_toml_integer(root, "format_version");
  pkg.id = mod_toml_string(root, "id");
  pkg.version = mod_toml_string(root, "version");
  pkg.name = mod_toml_string(root, "name");
  pkg.author = mod_toml_opt_string(root, "author", "");
  if (const auto* links = mod_toml_section(root, "author_link")) {
    for (const ModToml& entry : *links) {
      const ModToml& t = mod_toml_entry(entry);
      ModAuthorLink link;
      link.name = mod_toml_string(t, "name");
      link.url = mod_toml_string(t, "url");
      // Names are compared exactly, so two that differ only in letter case both pass. The url
      // plays no part in the comparison, and two names may share one.
      const bool duplicate = std::any_of(pkg.author_links.begin(), pkg.author_links.end(),
                                         [&](const ModAuthorLink& l) { return l.name == link.name; });
      if (link.name.empty() || duplicate) mod_manifest_refuse("empty or duplicate author link name");
      if (!valid_web_url(link.url)) mod_manifest_refuse("author link URL must use http or https");
      pkg.author_links.push_back(std::move(link));
    }
  }
  pkg.description = mod_toml_opt_string(root, "description", "");
  pkg.license = mod_toml_opt_string(root, "license", "");
  pkg.source_name = mod_toml_opt_string(root, "source_name", "");
  pkg.source_url = mod_toml_opt_string(root, "source_url", "");
  if (!pkg.source_url.empty() && !valid_web_url(pkg.source_url)) {
    mod_manifest_refuse("source URL must use http or https");
  }
  // A URL without a name gets a default label. A name without a URL is kept as written.
  if (pkg.source_name.empty() && !pkg.source_url.empty()) pkg.source_name = "Project page";
  pkg.resolver = mod_toml_opt_string(root, "resolver", "declarative");
  pkg.save_compatibility = mod_toml_opt_string(root, "save_compatibility", "shared");
  // The parsed channel goes straight into pkg.channel. Features copy it as their starting value,
  // which is one reason the package keys are read before them.
  if (mod_toml_has(root, "channel") && !mod_channel_from_name(mod_toml_string(root, "channel"), pkg.channel)) {
    mod_manifest_refuse("channel must be stable, experimental or developer");
  }

  pkg.directory = manifest.parent_path();
  if (ctx.format_version < 1 || ctx.format_version > 9) mod_manifest_refuse("unsupported format_version");
  // The range check above has limited the value to 1 through 9, so the narrowing cast loses
  // nothing.
  pkg.format_version = static_cast<int32_t>(ctx.format_version);
  if (!valid_mod_id(pkg.id)) mod_manifest_refuse("invalid package id");
  if (!parse_semver(pkg.version).valid) mod_manifest_refuse("invalid semantic version");
  if (pkg.name.empty()) mod_manifest_refuse("package name is empty");
  if (pkg.resolver != "declarative" && !pkg.resolver.starts_with("builtin:")) {
    mod_manifest_refuse("resolver must be declarative or builtin:<id>");
  }
  if (pkg.save_compatibility != "shared" && pkg.save_compatibility != "isolated") {
    mod_manifest_refuse("save_compatibility must be shared or isolated");
  }

  // Read leniently, so a value of the wrong type counts as no provider. s_read_resources relies on
  // the result: a resource marked input_only is refused while this is empty.
  pkg.prepare = mod_toml_lenient_string(root, "prepare", "");
  if (!pkg.prepare.empty() && (ctx.format_version < 9 || !valid_mod_id(pkg.prepare))) {
    mod_manifest_refuse("media preparation requires format_version 9 and a valid provider id");
  }
}

// A range is checked here, where the modder reads why, so a package that
// installs never fails Play over the way its range was written.
void s_check_range(const char* section, std::string_view range) {
  // An empty string means the range is accepted. Otherwise the text completes a sentence that
  // starts with the section name and the word version.
  const std::string problem = version_range_problem(range);
  if (!problem.empty()) mod_manifest_refuse(std::string(section) + " version " + problem);
}

// Targets are mandatory, while dependencies and conflicts may be left out. Nothing here looks at
// features or options, so it can run before them.
void s_read_targets_and_dependencies(ModManifestContext& ctx) {
  ModPackage& pkg = ctx.package;
  if (const auto* targets = mod_toml_section(ctx.root, "target")) {
    for (const ModToml& entry : *targets) {
      const ModToml& t = mod_toml_entry(entry);
      ModTarget target;
      target.game_id = mod_toml_string(t, "game_id");
      if (target.game_id.empty()) mod_manifest_refuse("target game_id is empty");
      target.exe_sha256 = mod_toml_opt_string(t, "exe_sha256", "");
      target.disc_sha256 = mod_toml_opt_string(t, "disc_sha256", "");
      pkg.targets.push_back(std::move(target));
    }
  }
  // Catches both a manifest without the section and one with an empty target array, since the loop
  // adds nothing in either case.
  if (pkg.targets.empty()) mod_manifest_refuse("package has no [[target]] entries");

  if (const auto* dependencies = mod_toml_section(ctx.root, "dependency")) {
    for (const ModToml& entry : *dependencies) {
      const ModToml& t = mod_toml_entry(entry);
      ModRequirement dependency;
      dependency.id = mod_toml_string(t, "id");
      if (!valid_mod_id(dependency.id)) mod_manifest_refuse("invalid dependency id");
      // Leaving the version out is the same as writing "*", and the default goes through the same
      // range check as written text.
      dependency.version = mod_toml_opt_string(t, "version", "*");
      s_check_range("dependency", dependency.version);
      pkg.dependencies.push_back(std::move(dependency));
    }
  }
  if (mod_toml_has(ctx.root, "conflicts")) {
    // The whole array is converted at once, so a single element that is not a string throws before
    // any id is checked.
    pkg.conflicts = toml::find<std::vector<std::string>>(ctx.root, "conflicts");
    for (const std::string& id : pkg.conflicts) {
      if (!valid_mod_id(id)) mod_manifest_refuse("invalid conflict id");
    }
  }
}

void s_read_features(ModManifestContext& ctx) {
  ModPackage& pkg = ctx.package;
  // Must be settled before any call to mod_manifest_owner, which picks the owner of options,
  // resources and later entries by this flag.
  ctx.feature_style = mod_toml_has(ctx.root, "feature");
  // A manifest without features gets one built from the package's own name, author, description
  // and channel. Later lookups of the legacy id then succeed, and the section readers need no
  // separate path for such packages.
  if (!ctx.feature_style) {
    ModFeature legacy;
    legacy.id = std::string(kModLegacyFeatureId);
    legacy.name = pkg.name;
    legacy.author = pkg.author;
    legacy.description = pkg.description;
    legacy.channel = pkg.channel;
    legacy.legacy = true;
    pkg.features.push_back(std::move(legacy));
    return;
  }
  // The pointer cannot be null here, because feature_style is true only when the key is present.
  for (const ModToml& entry : *mod_toml_section(ctx.root, "feature")) {
    const ModToml& t = mod_toml_entry(entry);
    ModFeature feature;
    feature.id = mod_toml_string(t, "id");
    feature.name = mod_toml_string(t, "name");
    feature.author = mod_toml_opt_string(t, "author", "");
    feature.description = mod_toml_opt_string(t, "description", "");
    feature.group = mod_toml_opt_string(t, "group", "General");
    feature.default_enabled = mod_toml_lenient_bool(t, "default_enabled", false);
    feature.hidden = mod_toml_lenient_bool(t, "hidden", false);
    // The package channel is the starting value. A channel key in the entry replaces it, and only
    // from format_version 6 on.
    feature.channel = pkg.channel;
    if (mod_toml_has(t, "channel")) {
      mod_manifest_gate(ctx, 6, "per-feature channel requires format_version 6");
      if (!mod_channel_from_name(mod_toml_string(t, "channel"), feature.channel)) {
        mod_manifest_refuse("channel must be stable, experimental or developer");
      }
    }
    // The entry is not yet in pkg.features, so a match can only be an earlier feature with the
    // same id. Pushing it before this test would make every feature its own duplicate.
    if (!valid_mod_id(feature.id) || find_feature(pkg, feature.id)) {
      mod_manifest_refuse("invalid or duplicate feature id");
    }
    if (feature.name.empty()) mod_manifest_refuse("feature name is empty");
    pkg.features.push_back(std::move(feature));
  }
  // Reached with feature = [], where the key is present but the loop adds nothing. No legacy
  // feature is made in that case.
  if (pkg.features.empty()) mod_manifest_refuse("package has no [[feature]] entries");
}

// Fills in the type, its limits or choices, and the default, which is kept as text whatever the
// type. The checks run at load time, so a stored option starts from a default its own declaration
// allows.
void s_read_option_type(const ModToml& t, const std::string& type, ModOption& option) {
  if (type == "boolean") {
    option.type = MOD_OPTION_BOOLEAN;
    // A TOML boolean here is another type and falls back to "false".
    option.default_value = mod_toml_lenient_string(t, "default", "false");
    if (option.default_value != "true" && option.default_value != "false") {
      mod_manifest_refuse("boolean default must be true or false");
    }
  } else if (type == "choice") {
    option.type = MOD_OPTION_CHOICE;
    option.default_value = mod_toml_string(t, "default");
    for (const ModToml& entry : toml::find(t, "choice").as_array()) {
      const ModToml& c = mod_toml_entry(entry);
      option.choices.push_back({mod_toml_string(c, "value"), mod_toml_string(c, "label")});
    }
    // Also refuses an empty choice list, since no entry can then match the default.
    const bool declared = std::any_of(option.choices.begin(), option.choices.end(),
                                      [&](const ModChoice& c) { return c.value == option.default_value; });
    if (!declared) mod_manifest_refuse("choice default is not declared");
  } else if (type == "integer") {
    option.type = MOD_OPTION_INTEGER;
    option.min = mod_toml_integer(t, "min");
    option.max = mod_toml_integer(t, "max");
    option.step = mod_toml_lenient_integer(t, "step", 1);
    // The conditions run left to right, and step >= 1 comes before the remainder, so a step of 0
    // is refused instead of dividing by zero. With min 10, max 50 and step 15, a default of 40
    // passes (30 % 15 is 0) and 45 fails (35 % 15 is 5). max itself need not lie on a step.
    const int64_t value = mod_toml_integer(t, "default");
    // The distance from min is taken unsigned: default >= min makes it exact
    // even across the whole int64 range.
    const bool ok = option.min <= option.max && option.step >= 1 && option.min <= value && value <= option.max &&
                    (static_cast<uint64_t>(value) - static_cast<uint64_t>(option.min)) %
                            static_cast<uint64_t>(option.step) == 0;
    if (!ok) mod_manifest_refuse("invalid integer bounds/default");
    option.default_value = std::to_string(value);
  } else {
    mod_manifest_refuse("unknown option type");
  }
}

// Needs the features in place, since each option must belong to a known one. Conditions and
// constraints look options up in the list built here.
void s_read_options(ModManifestContext& ctx) {
  ModPackage& pkg = ctx.package;
  const auto* options = mod_toml_section(ctx.root, "option");
  if (!options) return;
  for (const ModToml& entry : *options) {
    const ModToml& t = mod_toml_entry(entry);
    ModOption option;
    option.feature = mod_manifest_owner(ctx, t);
    option.id = mod_toml_string(t, "id");
    option.label = mod_toml_string(t, "label");
    option.description = mod_toml_opt_string(t, "description", "");
    option.group = mod_toml_opt_string(t, "group", "General");
    option.disabled_by = mod_toml_opt_string(t, "disabled_by", "");
    const std::string type = mod_toml_string(t, "type");
    if (!find_feature(pkg, option.feature)) mod_manifest_refuse("option references unknown feature");
    // Uniqueness is per feature: two features may each have an option with the same id, so a
    // lookup needs both the feature and the option id.
    if (!valid_mod_id(option.id) || find_option(pkg, option.feature, option.id)) {
      mod_manifest_refuse("invalid or duplicate option id");
    }
    s_read_option_type(t, type, option);
    pkg.options.push_back(std::move(option));
  }
  // A second pass, because disabled_by may name an option declared further down. Checked inside
  // the first loop, such a forward reference would look unknown.
  for (const ModOption& option : pkg.options) {
    if (option.disabled_by.empty()) continue;
    if (option.disabled_by == option.id) mod_manifest_refuse("option disabled_by references itself");
    const ModOption* by = find_option(pkg, option.feature, option.disabled_by);
    if (!by || by->type != MOD_OPTION_BOOLEAN) {
      mod_manifest_refuse("option disabled_by must name a boolean option in the same feature");
    }
  }
}

bool s_one_of(std::string_view text, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

// Reads pkg.prepare and the feature list, so both must be filled first. The version gate depends
// on the section being present, so even an empty resource array needs format_version 5.
void s_read_resources(ModManifestContext& ctx) {
  ModPackage& pkg = ctx.package;
  const auto* resources = mod_toml_section(ctx.root, "resource");
  if (!resources) return;
  mod_manifest_gate(ctx, 5, "resources require format_version 5");
  for (const ModToml& entry : *resources) {
    const ModToml& t = mod_toml_entry(entry);
    ModResource r;
    r.feature = mod_manifest_owner(ctx, t);
    r.id = mod_toml_string(t, "id");
    r.label = mod_toml_string(t, "label");
    r.description = mod_toml_lenient_string(t, "description", "");
    r.file_patterns = mod_toml_lenient_string(t, "file_patterns", "");
    r.file_description = mod_toml_lenient_string(t, "file_description", "");
    r.format = mod_toml_lenient_string(t, "format", "file");
    r.required = mod_toml_lenient_bool(t, "required", false);
    // Any one of these signs makes the resource verified, and then both size and sha256 become
    // mandatory. A lone sha256 therefore fails on the missing size, and a psx-disc entry cannot
    // leave either out.
    const bool verified = mod_toml_has(t, "size") || mod_toml_has(t, "sha256") || r.format == "psx-disc" ||
                          r.format == "n64-rom";
    if (verified) {
      mod_manifest_gate(ctx, 8, "verified media requires format_version 8");
      r.size = mod_toml_integer(t, "size");
      r.sha256 = mod_toml_string(t, "sha256");
      // The list is narrower than the one checked at the end of the loop: a folder or directory
      // cannot carry a size and hash.
      if (!valid_media_identity(r.size, r.sha256) ||
          !s_one_of(r.format, {"file", "psx-disc", "n64-rom"})) {
        mod_manifest_refuse("invalid verified media identity or format");
      }
    }
    r.shared_source = mod_toml_lenient_string(t, "shared_source", "");
    r.input_only = mod_toml_lenient_bool(t, "input_only", false);
    r.hidden = mod_toml_lenient_bool(t, "hidden", false);
    // Either flag needs format_version 9. hidden alone does not allow a shared_source; that takes
    // input_only, which in turn needs a preparer named by the package.
    if (r.input_only || r.hidden) {
      mod_manifest_gate(ctx, 9, "source bindings require format_version 9");
      if (!r.shared_source.empty() && (!r.input_only || !valid_mod_id(r.shared_source))) {
        mod_manifest_refuse("shared_source requires an input resource and valid id");
      }
      if (r.input_only && pkg.prepare.empty()) mod_manifest_refuse("source inputs require a trusted preparer");
    } else if (!r.shared_source.empty()) {
      // With neither flag set, shared_source is refused whatever the version. The gate goes first
      // so that an older manifest is told about the version instead.
      mod_manifest_gate(ctx, 9, "source bindings require format_version 9");
      mod_manifest_refuse("shared_source requires an input resource and valid id");
    }
    if (!find_feature(pkg, r.feature)) mod_manifest_refuse("resource references unknown feature");
    // Ids must be unique within a feature, so the same id under two features is accepted.
    const bool duplicate = std::any_of(pkg.resources.begin(), pkg.resources.end(), [&](const ModResource& o) {
      return o.feature == r.feature && o.id == r.id;
    });
    if (!valid_mod_id(r.id) || duplicate) mod_manifest_refuse("invalid or duplicate resource id");
    if (r.label.empty()) mod_manifest_refuse("resource label is empty");
    if (!s_one_of(r.format, {"file", "folder", "directory", "psx-disc", "n64-rom"})) {
      mod_manifest_refuse("unsupported resource format");
    }
    pkg.resources.push_back(std::move(r));
  }
}

// c.feature must be set before the call, because the options are looked up under it. The order of
// the options array is kept, as it is the order the constraint speaks about.
void s_read_ordered_integer(const ModPackage& pkg, const ModToml& t, ModConstraint& c) {
  const std::string direction = mod_toml_string(t, "direction");
  c.options = toml::find<std::vector<std::string>>(t, "options");
  if (direction == "nondecreasing") {
    c.direction = MOD_ORDER_NONDECREASING;
  } else if (direction == "nonincreasing") {
    c.direction = MOD_ORDER_NONINCREASING;
  } else {
    mod_manifest_refuse("ordered_integer direction must be nondecreasing or nonincreasing");
  }
  if (c.options.size() < 2) mod_manifest_refuse("ordered_integer requires at least two options");
  for (size_t i = 0; i < c.options.size(); ++i) {
    const ModOption* option = find_option(pkg, c.feature, c.options[i]);
    if (!option || option->type != MOD_OPTION_INTEGER) {
      mod_manifest_refuse("ordered_integer must reference same-feature integer options");
    }
    // Searches only the entries before position i; searching the whole list would find the option
    // itself. At i = 0 the range is empty and the test passes.
    if (std::find(c.options.begin(), c.options.begin() + static_cast<std::ptrdiff_t>(i), c.options[i]) !=
        c.options.begin() + static_cast<std::ptrdiff_t>(i)) {
      mod_manifest_refuse("ordered_integer contains a duplicate option");
    }
  }
  std::string why;
  // Answers each value request with the option's declared default, so the constraint is evaluated
  // as if the player had changed nothing. The empty string is for an id that is not found, which
  // the loop above has ruled out for the listed options.
  const ModValueSource defaults = [&](const std::string& id) {
    const ModOption* option = find_option(pkg, c.feature, id);
    return option ? option->default_value : std::string();
  };
  if (!constraint_satisfied(pkg, c, defaults, &why)) mod_manifest_refuse("constraint defaults are invalid: " + why);
}

// The feature must exist in this same package. An option and value may be added to narrow the
// rule, but only as a pair.
void s_read_requires_feature(const ModManifestContext& ctx, const ModToml& t, ModConstraint& c) {
  mod_manifest_gate(ctx, 4, "requires_feature constraints require format_version 4");
  c.requires_feature = mod_toml_string(t, "requires_feature");
  if (!find_feature(ctx.package, c.requires_feature)) {
    mod_manifest_refuse("requires_feature references unknown feature");
  }
  c.requires_option = mod_toml_lenient_string(t, "requires_option", "");
  // An unquoted true is a boolean and reads as empty here. Together with a requires_option it is
  // then refused by the pair check below.
  c.requires_value = mod_toml_lenient_string(t, "requires_value", "");
  if (c.requires_option.empty() != c.requires_value.empty()) {
    mod_manifest_refuse("requires_feature option constraint requires both requires_option and requires_value");
  }
  if (c.requires_option.empty()) return;
  // Looked up under the required feature, not under the feature that owns the constraint.
  const ModOption* option = find_option(ctx.package, c.requires_feature, c.requires_option);
  if (!option) mod_manifest_refuse("requires_feature references unknown option");
  if (!valid_option_value(*option, c.requires_value)) {
    mod_manifest_refuse("requires_feature references invalid option value");
  }
}

// Runs after features and options, since both kinds of constraint refer to them. The feature key
// is read directly, not through mod_manifest_owner, so it is mandatory even in a package without
// [[feature]] sections.
void s_read_constraints(ModManifestContext& ctx) {
  const auto* constraints = mod_toml_section(ctx.root, "constraint");
  if (!constraints) return;
  mod_manifest_gate(ctx, 3, "constraints require format_version 3");
  for (const ModToml& entry : *constraints) {
    const ModToml& t = mod_toml_entry(entry);
    ModConstraint c;
    c.feature = mod_toml_string(t, "feature");
    const std::string kind = mod_toml_string(t, "kind");
    if (!find_feature(ctx.package, c.feature)) mod_manifest_refuse("constraint references unknown feature");
    if (kind == "ordered_integer") {
      c.kind = MOD_CONSTRAINT_ORDERED_INTEGER;
      s_read_ordered_integer(ctx.package, t, c);
    } else if (kind == "requires_feature") {
      c.kind = MOD_CONSTRAINT_REQUIRES_FEATURE;
      s_read_requires_feature(ctx, t, c);
    } else {
      mod_manifest_refuse("unknown constraint kind");
    }
    ctx.package.constraints.push_back(std::move(c));
  }
}

// Handles needs on a feature of another package. Only ids and the range are checked, because the
// other package is not looked up here.
void s_read_requirements(ModManifestContext& ctx) {
  ModPackage& pkg = ctx.package;
  const auto* requirements = mod_toml_section(ctx.root, "requirement");
  if (!requirements) return;
  if (!ctx.feature_style) mod_manifest_refuse("requirements require explicit [[feature]] ownership");
  mod_manifest_gate(ctx, 7, "requirements require format_version 7");
  for (const ModToml& entry : *requirements) {
    const ModToml& t = mod_toml_entry(entry);
    // An unknown key is refused instead of ignored: a misspelt version would otherwise leave the
    // lenient read below at "*" and drop the limit the modder meant to set.
    mod_toml_closed_keys(t, {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"},
                         "requirement has unknown field: ");
    ModFeatureRequirement r;
    r.feature = mod_manifest_entry_feature(ctx, t, "requirement references unknown feature");
    r.package = mod_toml_string(t, "package");
    r.requires_feature = mod_toml_string(t, "requires_feature");
    r.version = mod_toml_lenient_string(t, "version", "*");
    if (!valid_mod_id(r.package) || !valid_mod_id(r.requires_feature)) {
      mod_manifest_refuse("requirement references an invalid id");
    }
    if (r.package == pkg.id) {
      mod_manifest_refuse("requirement names its own package; use a requires_feature [[constraint]] instead");
    }
    // A missing version has already become "*", so only an explicitly empty string gets here.
    if (r.version.empty()) mod_manifest_refuse("requirement version is empty");
    s_check_range("requirement", r.version);
    r.conditions = read_conditions(t, "requirement", pkg, r.feature);
    pkg.requirements.push_back(std::move(r));
  }
}

}  // namespace

// Returns true only when each reader has finished. If the file cannot be read or parsed, out is
// untouched; if a later rule fails, it holds whatever was filled in so far, so callers should use
// it only on true. error may be null.
bool ModPackageManager::read_manifest(const std::filesystem::path& manifest, ModPackage& out, std::string* error) {
  try {
    // Read whole, size-capped and checked before the library sees a byte: it
    // recurses once per nesting level and reads past its buffer on broken
    // UTF-8, and a manifest in "installed" is read at every start-up. Only a
    // regular file is opened, so a FIFO never blocks the scan.
    const TomlFileText file = toml_file_read(manifest, kModManifestLimits);
    if (file.status != TomlFileStatus::ok) return mod_refuse(error, file.message);
    const ModToml root = mod_toml_parse(file.text, manifest.string(), kModManifestLimits);
    // Clears what the caller's object held before, since the readers append to its lists.
    out = ModPackage{};
    ModManifestContext ctx{root, out};
    // The order matters. Package keys set the format version, channel and preparer; features set
    // the ownership flag; options need features; resources, constraints and requirements then
    // check against what is stored. Moving a reader earlier makes valid references look unknown.
    s_read_package_keys(ctx, manifest);
    s_read_targets_and_dependencies(ctx);
    s_read_features(ctx);
    s_read_options(ctx);
    s_read_resources(ctx);
    s_read_constraints(ctx);
    s_read_requirements(ctx);
    read_manifest_changes(ctx);
    return true;
  } catch (const ModManifestRefusal& refusal) {
    if (error) *error = manifest.string() + ": " + refusal.message;
  } catch (const std::exception& e) {
    // A value of the wrong kind or a missing key: the library quotes the
    // whole line holding it.
    if (error) *error = manifest.string() + ": " + toml_short_message(e.what());
  }
  return false;
}

}  // namespace TrelvanV4
