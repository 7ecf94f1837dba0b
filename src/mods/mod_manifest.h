// Shared pieces of the manifest reader: the byte-ordered TOML tree, typed key
// reads for the three kinds of manifest key, the option conditions, and the
// byte-text and value-encoding rules that the patch sections apply.
#pragma once
#include <toml.hpp>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/toml_file.h"
#include "devices/iso_reader.h"
#include "mods/mod_package.h"

namespace TrelvanV4 {

// Tables keep their keys in byte order, so the first unknown key reported in a
// closed table is the smallest by bytes whatever the machine.
using ModToml = toml::basic_value<toml::discard_comments, std::map, std::vector>;

// A manifest is keys and hex patch bytes: real ones take a few KiB, and this
// holds some 40 KiB of guarded patch bytes written out (expected and replace,
// three characters a byte) while the library parses it in a fraction of a
// second. Bulk data ships as overlay payload files, never in the manifest.
inline constexpr size_t kModManifestMaxBytes = size_t{256} << 10;
// Real manifests hold tens to hundreds of values, one or a few to a line
// (a patch's inline table with its long byte strings is the most crowded).
// Every installed manifest is read at each start-up; one at these limits
// takes the library under a fifth of a second (its costs: toml_file.h).
inline constexpr TomlLimits kModManifestLimits{kModManifestMaxBytes, size_t{3} << 11, size_t{1} << 21};
// state.toml is written by the program one value to a line, about forty
// values, tables and header segments for a mod with three features and
// their options: some 200 such mods fit, and a file at the limits takes the
// library under a quarter of a second.
inline constexpr TomlLimits kModStateLimits{size_t{256} << 10, size_t{1} << 13, size_t{1} << 16};

// The largest disc image a player has: a CD's whole address space (minutes
// 00 to 99 at 75 sectors a second, 450,000 sectors) with every sector raw and
// carrying its 96 bytes of subcode, as a CHD keeps them; about 1.03 GiB. No
// derived disc is larger, and the decoder writes no more than the declared
// size, so a package cannot make it fill the disk.
inline constexpr int64_t kModDerivedDiscMaxSectors = int64_t{100} * 60 * 75;
inline constexpr int64_t kModDerivedDiscMaxBytes = kModDerivedDiscMaxSectors * PS1::kChdFrameBytes;

// The library's parse of a mods TOML text (manifest or state), through the
// program's checked reader under that kind's limits; `name` prefixes its
// messages.
ModToml mod_toml_parse(const std::string& text, const std::string& name, const TomlLimits& limits);

// A manifest rule was broken; carries the message without the path prefix.
struct ModManifestRefusal {
  std::string message;
};
[[noreturn]] void mod_manifest_refuse(std::string message);

// What the section readers share while one manifest is read.
struct ModManifestContext {
  const ModToml& root;
  ModPackage& package;
  int64_t format_version = 0;
  bool feature_style = false;  // the manifest has the key "feature"
};

bool mod_toml_has(const ModToml& table, const std::string& key);
// Required: the TOML reader's error when missing or of another type.
std::string mod_toml_string(const ModToml& table, const std::string& key);
int64_t mod_toml_integer(const ModToml& table, const std::string& key);
// Strict optional: `fallback` when missing, the reader's error for another type.
std::string mod_toml_opt_string(const ModToml& table, const std::string& key, const std::string& fallback);
// Lenient optional: `fallback` when missing or of another type.
std::string mod_toml_lenient_string(const ModToml& table, const std::string& key, const std::string& fallback);
int64_t mod_toml_lenient_integer(const ModToml& table, const std::string& key, int64_t fallback);
bool mod_toml_lenient_bool(const ModToml& table, const std::string& key, bool fallback);
// An array-of-tables section: null when the key is absent, the reader's error
// when it holds something else. Entries are checked as tables when read.
const ModToml::array_type* mod_toml_section(const ModToml& root, const std::string& key);
// An entry of such a section, checked to be a table.
const ModToml& mod_toml_entry(const ModToml& entry);
// A table value under `key` (present), else the reader's error.
const ModToml& mod_toml_table(const ModToml& table, const std::string& key);
// Refuses with prefix + the first key (by bytes) not in `allowed`.
void mod_toml_closed_keys(const ModToml& table, std::initializer_list<std::string_view> allowed,
                          std::string_view prefix);
// Refuses with `message` below `version`.
void mod_manifest_gate(const ModManifestContext& ctx, int64_t version, const char* message);
// The owning feature of an entry as written: read in feature-style packages,
// "legacy" in legacy ones.
std::string mod_manifest_owner(const ModManifestContext& ctx, const ModToml& entry);
// The owning feature of an entry: read in feature-style packages, "legacy"
// in legacy ones; refused with `message` when it names no feature.
std::string mod_manifest_entry_feature(const ModManifestContext& ctx, const ModToml& entry, const char* message);

// The option conditions of a requirement, patch, overlay, plugin or derived
// disc, over the options of `feature`; `section` names the entry in messages.
ModConditions read_conditions(const ModToml& entry, const std::string& section, const ModPackage& package,
                              const std::string& feature);

// Hex digit pairs in text order; '_' and white space are ignored anywhere.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& bytes);
// "u8", "u16le", "u32le" or "mips_lui_ori_u32" exactly.
bool parse_value_encoding(std::string_view text, ModValueEncoding& out);

// The sections that change the game, read once the package's own keys and
// the sections describing it were accepted: [[patch]], [[overlay]],
// [[plugin]], [[derived_disc]].
void read_manifest_changes(ModManifestContext& ctx);

}  // namespace TrelvanV4
