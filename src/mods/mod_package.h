// The record one manifest.toml turns into, its nested records and enumerations,
// and the identifier, hash-text, link and channel rules every part of the mod
// system applies with one meaning. All records are plain values: they own their
// texts, copy freely and refer to each other only by id text.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace TrelvanV4 {

// Fixed int32 values: they are stored in state.toml and cross the launcher's
// C boundary, so they never change.
enum ModChannel : int32_t {
    MOD_CHANNEL_STABLE = 0,
    MOD_CHANNEL_EXPERIMENTAL = 1,
    MOD_CHANNEL_DEVELOPER = 2,
};

enum ModPackageOrigin : int32_t {
    MOD_ORIGIN_BUNDLED = 0,  // shipped with the game; cannot be removed
    MOD_ORIGIN_INSTALLED = 1,
};

enum ModPatchTarget : int32_t {
    MOD_PATCH_MAIN_EXE = 0,
    MOD_PATCH_DISC_RAW = 1,   // 2352-byte raw sectors
    MOD_PATCH_DISC_USER = 2,  // 2048-byte user-data areas
};

enum ModValueEncoding : int32_t {
    MOD_ENCODING_U8 = 0,
    MOD_ENCODING_U16LE = 1,
    MOD_ENCODING_U32LE = 2,
    MOD_ENCODING_MIPS_LUI_ORI_U32 = 3,  // an instruction pair carrying 32 bits
};

enum ModIntegerPredicateOp : int32_t {
    MOD_PRED_EQ = 0,
    MOD_PRED_NE = 1,
    MOD_PRED_LT = 2,
    MOD_PRED_LE = 3,
    MOD_PRED_GT = 4,
    MOD_PRED_GE = 5,
};

enum ModOptionType : int32_t {
    MOD_OPTION_BOOLEAN = 0,
    MOD_OPTION_CHOICE = 1,
    MOD_OPTION_INTEGER = 2,
};

enum ModConstraintKind : int32_t {
    MOD_CONSTRAINT_ORDERED_INTEGER = 0,
    MOD_CONSTRAINT_REQUIRES_FEATURE = 1,
};

enum ModOrderDirection : int32_t {
    MOD_ORDER_NONDECREASING = 0,
    MOD_ORDER_NONINCREASING = 1,
};

static_assert(sizeof(ModChannel) == 4 && sizeof(ModPatchTarget) == 4 && sizeof(ModValueEncoding) == 4 &&
              sizeof(ModIntegerPredicateOp) == 4 && sizeof(ModOptionType) == 4 &&
              sizeof(ModConstraintKind) == 4 && sizeof(ModOrderDirection) == 4 &&
              sizeof(ModPackageOrigin) == 4);

// Bytes an encoded value occupies and the largest value it can carry; an
// unknown encoding has width 0 and carries nothing.
int mod_value_encoding_width(ModValueEncoding encoding);
uint64_t mod_value_encoding_max(ModValueEncoding encoding);

// Option id -> value text, ordered by plain bytes (std::string's order).
using ModConditions = std::map<std::string, std::string>;

struct ModAuthorLink {
    std::string name;
    std::string url;
};

struct ModTarget {
    std::string game_id;
    std::string exe_sha256;   // empty when absent
    std::string disc_sha256;  // empty when absent
};

// A dependency on another package.
struct ModRequirement {
    std::string id;
    std::string version = "*";  // range text for version_satisfies
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    ModChannel channel = MOD_CHANNEL_STABLE;
    bool default_enabled = false;
    bool hidden = false;
    bool legacy = false;  // only the implicit feature of a legacy package
};

struct ModChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = MOD_OPTION_BOOLEAN;
    std::string default_value;  // the manifest's "default"; a C++ keyword as a name
    int64_t min = 0;
    int64_t max = 0;
    int64_t step = 1;
    std::vector<ModChoice> choices;
    std::string disabled_by;
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = MOD_CONSTRAINT_ORDERED_INTEGER;
    ModOrderDirection direction = MOD_ORDER_NONDECREASING;
    std::vector<std::string> options;
    std::string requires_feature;
    std::string requires_option;
    std::string requires_value;
};

// A requirement of one feature on a feature of another package.
struct ModFeatureRequirement {
    std::string feature;
    std::string package;
    std::string version = "*";
    std::string requires_feature;
    ModConditions conditions;
};

struct ModPatchField {
    int64_t offset = 0;
    std::vector<uint8_t> replace;  // empty for an option field
    std::string option;
    ModValueEncoding encoding = MOD_ENCODING_U8;
    int64_t addend = 0;
};

struct ModPatch {
    std::string feature;
    ModPatchTarget target = MOD_PATCH_MAIN_EXE;
    int64_t position = 0;
    std::vector<uint8_t> expected;  // guard bytes; their count is the span
    std::vector<uint8_t> replace;
    std::string replace_from_option;
    ModValueEncoding replace_from_encoding = MOD_ENCODING_U8;
    int64_t replace_from_offset = 0;
    int64_t replace_from_addend = 0;
    bool omit_when_default = false;
    std::string when_option;
    std::string when_value;
    ModConditions conditions;
    bool has_when_integer = false;
    std::string when_integer_option;
    ModIntegerPredicateOp when_integer_op = MOD_PRED_EQ;
    int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields;
    int64_t order = 0;
};

struct ModOverlay {
    std::string feature;
    ModPatchTarget target = MOD_PATCH_DISC_RAW;
    int64_t offset = 0;
    std::filesystem::path file;
    std::string sha256;
    std::string expected_sha256;
    int64_t size = 0;
    ModConditions conditions;
    bool has_when_feature = false;
    std::string when_feature_package;
    std::string when_feature_feature;
    bool when_feature_enabled = true;
    int64_t order = 0;
};

struct ModPlugin {
    std::string feature;
    std::string id;
    ModConditions conditions;
    int64_t order = 0;
};

struct ModResource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string format;  // "file", "folder", "directory", "psx-disc" or "n64-rom"
    bool required = false;
    int64_t size = 0;  // verified media only: exact byte size
    std::string sha256;
    std::string shared_source;
    bool input_only = false;
    bool hidden = false;
};

struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ModConditions conditions;
};

struct ModPackage {
    int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string prepare;
    std::string save_compatibility = "shared";
    ModChannel channel = MOD_CHANNEL_STABLE;
    ModPackageOrigin origin = MOD_ORIGIN_INSTALLED;
    std::filesystem::path directory;
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModFeatureRequirement> requirements;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

// The id of a legacy package's one implicit feature.
inline constexpr std::string_view kModLegacyFeatureId = "legacy";

// The player's choices about one feature of a feature-style package.
struct ModFeatureSelection {
    bool enabled = false;
    bool enabled_explicit = false;  // while false, the feature's default applies
    std::map<std::string, std::string> values;     // option id -> value text
    std::map<std::string, std::string> resources;  // resource id -> path text
};

// The player's choices about one package.
struct ModSelection {
    bool enabled = false;   // decides legacy packages only
    std::string version;    // empty: the newest catalogued version
    std::map<std::string, std::string> values;  // legacy packages' option values
    std::map<std::string, ModFeatureSelection> features;
};

// A package without declared features: its one feature is the implicit
// legacy one, switched by the selection's `enabled`.
bool mod_is_legacy_package(const ModPackage& package);

// A resource the player answers with a folder ("folder" or "directory")
// rather than a file.
bool mod_resource_is_folder(const ModResource& resource);

// The package names `game_id` (or every game, "*") among its targets.
bool mod_package_targets_game(const ModPackage& package, std::string_view game_id);

// `path` names an object of the resource's kind (a folder for a folder
// resource, a regular file otherwise), links followed; an empty path or a
// failing query is absence. The launcher's page and the plan at PLAY read
// this one answer.
bool mod_resource_path_present(const ModResource& resource, const std::string& path);

// "experimental" for 1, "developer" for 2, "stable" for anything else.
const char* mod_channel_name(ModChannel channel);
// Exact, case-sensitive names only; `out` is untouched on failure.
bool mod_channel_from_name(std::string_view text, ModChannel& out);
// Begins with "https://" or "http://" (case-sensitive).
bool valid_web_url(std::string_view text);
// 1 to 96 bytes of a-z, 0-9, '-', '.', '_', neither end a '.'.
bool valid_mod_id(std::string_view text);
// Exactly 64 bytes of 0-9 and a-f.
bool valid_lower_sha256(std::string_view text);
// The largest verified media a resource may declare.
inline constexpr int64_t kModMediaMaxBytes = int64_t(512) << 20;
// A verified media identity: 1..kModMediaMaxBytes bytes and a lowercase hash.
bool valid_media_identity(int64_t size, std::string_view sha256);

// The capacity of an id under valid_mod_id.
inline constexpr size_t kModIdMaxBytes = 96;

}  // namespace TrelvanV4
