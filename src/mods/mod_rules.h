// The pure rules the catalogue, the selection edits, the manifest reader and the
// resolver share: semantic versions and version requirements, option values,
// which features and values are in force for a selection, and constraints.
// Nothing here keeps state or throws.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include "mods/mod_package.h"

namespace TrelvanV4 {

struct ModSemver {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease;  // text after the first hyphen; may be empty
    bool valid = false;      // only then are the numbers meaningful
};

// "major.minor.patch[-prerelease]", each number without a leading zero, so a
// version has one spelling. The prerelease is dot-separated identifiers of
// ASCII letters, digits, '-' and '_', none empty and a numeric one without a
// leading zero, so a valid version is always one plain folder name
// (installed packages live under <id>/<version>).
ModSemver parse_semver(std::string_view text);
// Sign (-1, 0, 1) gives the order: numbers as numbers, a release after its
// prereleases, numeric prerelease identifiers by value and before others.
// A total order: texts that are no versions come first, in byte order.
// Every list, sort and choice of the newest version goes through it.
int compare_semver(std::string_view a, std::string_view b);
// Why a dependency's or requirement's range is refused, or "" when it is one:
// "", "*", or ">=", "<=", "<", "^", ">" or nothing before a whole version.
std::string version_range_problem(std::string_view range);
// Whether `version` lies in `range`; a range or version that does not parse
// holds for nothing.
bool version_satisfies(std::string_view version, std::string_view requirement);
// Canonical base-10 int64 ("-5", "0"; not "+5", "05", " 5", "-0"). `out`
// holds the converted number whenever the conversion itself succeeded.
bool parse_canonical_int64(std::string_view text, int64_t& out);
bool valid_option_value(const ModOption& option, std::string_view value);
// Brings the stored option values of `selection` into what `version` accepts,
// after the selection moved to that version: an integer past a narrowed range
// is clamped to it (and onto its step), any other value the version refuses
// is dropped so the option's default applies. Values the version accepts stay.
void fit_selection_to_version(const ModPackage& version, ModSelection& selection);

const ModFeature* find_feature(const ModPackage& package, std::string_view feature);
const ModOption* find_option(const ModPackage& package, std::string_view feature, std::string_view option);
// Null for an unknown or the legacy feature, or when nothing is stored.
const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  std::string_view feature);
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   std::string_view feature, std::string_view option);
bool prospective_feature_enabled(const ModPackage& package, const ModSelection& selection,
                                 std::string_view feature);
std::string prospective_option_value(const ModPackage& package, const ModSelection& selection,
                                     std::string_view feature, std::string_view option);

using ModValueSource = std::function<std::string(const std::string& option_id)>;
// Ordered-integer constraints only; any other kind is false without a message.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const ModValueSource& value_of, std::string* error);
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* error);
// The first failing constraint, in manifest order, names its feature and why.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature, std::string* error);
bool conditions_match(const ModPackage& package, const ModSelection& selection, std::string_view feature,
                      const ModConditions& conditions);

}  // namespace TrelvanV4
