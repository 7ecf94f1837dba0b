// Versions, option values, features and constraints in force.
#include "mods/mod_rules.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace TrelvanV4 {
namespace {

// One decimal component: non-empty, digits only, no leading zero (01.0.0
// would be a second name for 1.0.0, installed beside it), within int64.
bool parse_component(std::string_view text, int64_t& out) {
    // The size test keeps a lone "0" legal, so 0.1.0 parses while 00.1.0 does not.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    int64_t value = 0;
    for (unsigned char c : text) {
        if (c < '0' || c > '9') return false;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. At value
        // 922337203685477580 a digit 7 passes and gives INT64_MAX, while a digit 8 lowers the
        // bound to 922337203685477579 and is refused.
        if (value > (INT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    // Written only on success, so a refused component leaves the caller's value as it was.
    out = value;
    return true;
}

bool prerelease_byte_ok(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// True for empty text as well. prerelease_ok refuses an empty identifier before asking, and
// compare_prerelease relies on it when two releases, both with an empty prerelease, are compared.
bool all_digits(std::string_view text) {
    for (unsigned char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The prerelease's dot-separated identifiers: none empty (1.0.0- and
// 1.0.0-rc..1 are no second names of a version), and a numeric one without a
// leading zero (rc.01 would be rc.1 spelt again).
bool prerelease_ok(std::string_view pre) {
    size_t start = 0;
    for (;;) {
        const size_t dot = pre.find('.', start);
        // After a trailing dot, start equals the length of pre. That is still a legal substr
        // position and yields an empty identifier, so "rc." is refused on the next line.
        const std::string_view id = pre.substr(start, dot == std::string_view::npos ? pre.npos : dot - start);
        if (id.empty()) return false;
        for (unsigned char c : id) {
            if (!prerelease_byte_ok(c)) return false;
        }
        if (all_digits(id) && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

int sign_of(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
int sign_of_compare(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Numeric identifiers by value (rc.9 before rc.10) and before alphanumeric
// ones, which compare as ASCII; with every shared identifier equal, the
// shorter list comes first.
int compare_prerelease(std::string_view a, std::string_view b) {
    for (;;) {
        const size_t da = a.find('.');
        const size_t db = b.find('.');
        const std::string_view ia = a.substr(0, da);
        const std::string_view ib = b.substr(0, db);
        const bool na = all_digits(ia);
        const bool nb = all_digits(ib);
        if (na != nb) return na ? -1 : 1;
        // Canonical digits: the longer number is the larger.
        if (na && ia.size() != ib.size()) return ia.size() < ib.size() ? -1 : 1;
        // Two numeric identifiers reach this with equal length and no leading zeros, so byte order
        // is also their order by value.
        if (int c = sign_of_compare(ia.compare(ib))) return c;
        // At least one list has run out here. Both at once means equal; otherwise the one that
        // ended is smaller, as rc is before rc.1.
        if (da == std::string_view::npos || db == std::string_view::npos) {
            if (da == db) return 0;
            return da == std::string_view::npos ? -1 : 1;
        }
        a.remove_prefix(da + 1);
        b.remove_prefix(db + 1);
    }
}

// The text after a range's operator: nothing but a whole version.
std::string_view range_operand(std::string_view range, std::string_view* op) {
    // The two-character operators must be tried before their one-character prefixes. With ">"
    // first, ">=1.0.0" would leave "=1.0.0" as operand, which parses as no version.
    for (std::string_view o : {">=", "<=", "<", "^", ">"}) {
        if (range.starts_with(o)) {
            *op = o;
            return range.substr(o.size());
        }
    }
    *op = {};
    // An empty operator marks a bare version, which version_satisfies treats as an exact match.
    return range;
}

}  // namespace

ModSemver parse_semver(std::string_view text) {
    ModSemver v;
    std::string_view core = text;
    // Only the first hyphen splits the text. Later ones belong to the prerelease, so 1.0.0-rc-1
    // has the core 1.0.0 and the prerelease rc-1.
    const size_t hyphen = text.find('-');
    if (hyphen != std::string_view::npos) {
        core = text.substr(0, hyphen);
        const std::string_view pre = text.substr(hyphen + 1);
        // Failures return a fresh ModSemver instead of v, which may already be partly filled.
        // Callers must test valid before using the numbers.
        if (!prerelease_ok(pre)) return ModSemver{};
        v.prerelease = std::string(pre);
    }
    const size_t dot1 = core.find('.');
    if (dot1 == std::string_view::npos) return ModSemver{};
    const size_t dot2 = core.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) return ModSemver{};
    // Nothing after the patch: 1.2.3. and 1.2.3.4 are no versions.
    if (core.find('.', dot2 + 1) != std::string_view::npos) return ModSemver{};
    if (!parse_component(core.substr(0, dot1), v.major) ||
        !parse_component(core.substr(dot1 + 1, dot2 - dot1 - 1), v.minor) ||
        !parse_component(core.substr(dot2 + 1), v.patch)) {
        return ModSemver{};
    }
    // Set last, once all three components and any prerelease have passed.
    v.valid = true;
    return v;
}

int compare_semver(std::string_view a, std::string_view b) {
    const ModSemver va = parse_semver(a);
    const ModSemver vb = parse_semver(b);
    // A total order, so a sorted list of versions stays sound: every text
    // that is no version comes before every version, and among themselves
    // they keep byte order. A catalogue never holds one (the manifest
    // reader refuses it).
    if (!va.valid || !vb.valid) {
        // Exactly one side is a version here, and it ranks higher.
        if (va.valid != vb.valid) return va.valid ? 1 : -1;
        return sign_of_compare(a.compare(b));
    }
    if (int s = sign_of(va.major, vb.major)) return s;
    if (int s = sign_of(va.minor, vb.minor)) return s;
    if (int s = sign_of(va.patch, vb.patch)) return s;
    const bool pa = !va.prerelease.empty();
    const bool pb = !vb.prerelease.empty();
    if (pa != pb) return pa ? -1 : 1;  // a release comes after its prereleases
    return compare_prerelease(va.prerelease, vb.prerelease);
}

std::string version_range_problem(std::string_view range) {
    // An empty result means the range is acceptable; any other text is the reason it was refused.
    if (range.empty() || range == "*") return {};
    std::string_view op;
    const std::string_view operand = range_operand(range, &op);
    if (parse_semver(operand).valid) return {};
    std::string why = "\"" + std::string(range) + "\" is not a version range: ";
    // Only the operand is searched, and that is enough: in ">= 1.0.0" the space is left at its
    // front.
    if (operand.find_first_of(" \t") != std::string_view::npos) return why + "no spaces are allowed";
    // Tries to complete a shortened version so the message can show the corrected range. ">=1.2"
    // becomes 1.2.0 with one suffix and suggests ">=1.2.0"; "^1" needs both and suggests "^1.0.0".
    const ModSemver plain = parse_semver(std::string(operand) + ".0");
    if (plain.valid || parse_semver(std::string(operand) + ".0.0").valid)
        return why + "write the whole version, major.minor.patch (" + std::string(op) + std::string(operand) +
               (plain.valid ? ".0" : ".0.0") + ")";
    return why + "use *, or a version major.minor.patch[-prerelease] after >=, <=, <, >, ^ or none";
}

bool version_satisfies(std::string_view version, std::string_view requirement) {
    if (requirement.empty() || requirement == "*") return true;
    // A range that names no version holds for none: a manifest with one is
    // refused when it is read, so this is never the reason Play is refused.
    std::string_view op;
    const std::string_view operand = range_operand(requirement, &op);
    // compare_semver also gives an order to texts that are no versions, placing them lowest, so
    // without this test such a text would satisfy "<1.0.0".
    if (!parse_semver(operand).valid || !parse_semver(version).valid) return false;
    // Prereleases take part in the plain order: 1.1.0-rc.1 satisfies both ">=1.0.0" and "<1.1.0".
    const int order = compare_semver(version, operand);
    if (op == ">=") return order >= 0;
    if (op == "<=") return order <= 0;
    if (op == "<") return order < 0;
    if (op == ">") return order > 0;
    // Only the major number is held fixed, also when it is 0: ^0.2.0 accepts 0.9.0. ^1.0.0 refuses
    // 2.0.0-rc.1 for its major and 1.0.0-rc.1 because it sorts before 1.0.0.
    if (op == "^") return parse_semver(version).major == parse_semver(operand).major && order >= 0;
    return order == 0;
}

bool parse_canonical_int64(std::string_view text, int64_t& out) {
    const std::string s(text);
    // strtoll stops at the first NUL, so whatever followed an embedded one would go unread.
    if (s.empty() || std::memchr(s.data(), '\0', s.size()) != nullptr) return false;
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(s.c_str(), &end, 10);
    if (end == s.c_str() || *end != '\0' || errno == ERANGE) return false;
    out = value;
    // strtoll also takes leading blanks, a plus sign and leading zeros. Writing the value back and
    // comparing refuses " 5", "+5", "007" and "-0". The result is already stored by now, so
    // callers may use it only when this returns true.
    return s == std::to_string(value);
}

bool valid_option_value(const ModOption& option, std::string_view value) {
    switch (option.type) {
    case MOD_OPTION_CHOICE:
        for (const ModChoice& choice : option.choices) {
            if (choice.value == value) return true;
        }
        return false;
    case MOD_OPTION_BOOLEAN:
        return value == "true" || value == "false";
    default: {
        int64_t v = 0;
        if (!parse_canonical_int64(value, v)) return false;
        // A step of zero or less is refused here, before it can become the divisor below.
        if (v < option.min || v > option.max || option.step <= 0) return false;
        // The difference of two int64 ends can exceed int64; as unsigned it is exact.
        const uint64_t diff = static_cast<uint64_t>(v) - static_cast<uint64_t>(option.min);
        // Steps are counted from min, not from zero: with min -10 and step 4, the value 2 lies 12
        // above min and fits, while 3 lies 13 above and does not.
        return diff % static_cast<uint64_t>(option.step) == 0;
    }
    }
}

// Edits the stored values in place so that those for this version's options become valid. Values
// stored under ids the version does not declare are left alone.
void fit_selection_to_version(const ModPackage& version, ModSelection& selection) {
    for (const ModOption& o : version.options) {
        const ModFeature* f = find_feature(version, o.feature);
        if (f == nullptr) continue;
        std::map<std::string, std::string>* values = &selection.values;
        // A legacy feature keeps its values directly on the selection, others in their own entry.
        // The entry is looked up with find, so fitting never creates one.
        if (!f->legacy) {
            const auto entry = selection.features.find(f->id);
            if (entry == selection.features.end()) continue;
            values = &entry->second.values;
        }
        const auto stored = values->find(o.id);
        if (stored == values->end() || valid_option_value(o, stored->second)) continue;
        int64_t v = 0;
        // Only a canonical integer under a usable range and step can be moved to a valid
        // neighbour; other invalid values are dropped below.
        if (o.type == MOD_OPTION_INTEGER && o.step > 0 && o.min <= o.max && parse_canonical_int64(stored->second, v)) {
            const int64_t in_range = v < o.min ? o.min : v > o.max ? o.max : v;
            // Down onto the step from min; unsigned, as the span may pass int64.
            const uint64_t offset = static_cast<uint64_t>(in_range) - static_cast<uint64_t>(o.min);
            // The division discards the part beyond the last whole step. With min 5, max 20 and
            // step 4, a stored 30 is first clamped to 20, its offset 15 holds 3 steps, and 17 is
            // stored. The result lies between min and the clamped value.
            stored->second = std::to_string(
                static_cast<int64_t>(static_cast<uint64_t>(o.min) + offset / static_cast<uint64_t>(o.step) *
                                                                          static_cast<uint64_t>(o.step)));
        } else {
            // With no stored value left, effective_option_value falls back to the option's
            // default.
            values->erase(stored);
        }
    }
}

const ModFeature* find_feature(const ModPackage& package, std::string_view feature) {
    for (const ModFeature& f : package.features) {
        // The pointer refers into the package's own list, so it must not outlive the package or a
        // change to that list.
        if (f.id == feature) return &f;
    }
    return nullptr;
}

const ModOption* find_option(const ModPackage& package, std::string_view feature, std::string_view option) {
    for (const ModOption& o : package.options) {
        // Both ids must match, because two features may each declare an option with the same id.
        if (o.feature == feature && o.id == option) return &o;
    }
    return nullptr;
}

const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  std::string_view feature) {
    const ModFeature* f = find_feature(package, feature);
    // Null covers an unknown feature, a legacy one and one without an entry; callers then fall
    // back to defaults.
    if (f == nullptr || f->legacy) return nullptr;
    const auto it = selection.features.find(std::string(feature));
    return it == selection.features.end() ? nullptr : &it->second;
}

bool prospective_feature_enabled(const ModPackage& package, const ModSelection& selection,
                                 std::string_view feature) {
    const ModFeature* f = find_feature(package, feature);
    if (f == nullptr) return false;
    if (f->legacy) return selection.enabled;
    const ModFeatureSelection* fs = find_feature_selection(package, selection, feature);
    // An entry can exist merely because it holds values or resource paths, as prepare_resources
    // may create one. Its enabled flag counts only when marked explicit.
    if (fs != nullptr && fs->enabled_explicit) return fs->enabled;
    return f->default_enabled;
}

std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   std::string_view feature, std::string_view option) {
    const ModFeature* f = find_feature(package, feature);
    const std::string key(option);
    // For a legacy feature without a stored value, the feature lookup below yields null, so the
    // default is used.
    if (f != nullptr && f->legacy) {
        const auto it = selection.values.find(key);
        if (it != selection.values.end()) return it->second;
    }
    if (const ModFeatureSelection* fs = find_feature_selection(package, selection, feature)) {
        const auto it = fs->values.find(key);
        if (it != fs->values.end()) return it->second;
    }
    const ModOption* o = find_option(package, feature, option);
    // An undeclared option gives empty text, which constraint_satisfied then refuses as a
    // non-integer.
    return o != nullptr ? o->default_value : std::string();
}

std::string prospective_option_value(const ModPackage& package, const ModSelection& selection,
                                     std::string_view feature, std::string_view option) {
    return effective_option_value(package, selection, feature, option);
}

bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const ModValueSource& value_of, std::string* error) {
    // Other kinds fail here without setting an error text.
    if (constraint.kind != MOD_CONSTRAINT_ORDERED_INTEGER) return false;
    auto display = [&](const std::string& id) {
        const ModOption* o = find_option(package, constraint.feature, id);
        return o != nullptr ? o->label : id;
    };
    // Compares neighbours only, which is enough to order the whole list. A list of fewer than two
    // options holds trivially.
    for (size_t i = 1; i < constraint.options.size(); ++i) {
        const std::string& prev_id = constraint.options[i - 1];
        const std::string& cur_id = constraint.options[i];
        int64_t prev = 0;
        int64_t cur = 0;
        if (!parse_canonical_int64(value_of(prev_id), prev) || !parse_canonical_int64(value_of(cur_id), cur)) {
            if (error) *error = "constraint references a non-integer value";
            return false;
        }
        const bool nondecreasing = constraint.direction == MOD_ORDER_NONDECREASING;
        // Equal neighbours pass in both directions. For 10, 20, 15 in nondecreasing order the
        // first pair passes and the second fails, so the message names the options holding 20 and
        // 15.
        const bool violated = nondecreasing ? prev > cur : prev < cur;
        if (violated) {
            if (error) {
                *error = display(prev_id) +
                         (nondecreasing ? " must be less than or equal to " : " must be greater than or equal to ") +
                         display(cur_id);
            }
            return false;
        }
    }
    return true;
}

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* error) {
    // A constraint binds only while the feature that declares it is enabled.
    if (!prospective_feature_enabled(package, selection, constraint.feature)) return true;
    switch (constraint.kind) {
    case MOD_CONSTRAINT_REQUIRES_FEATURE: {
        const ModFeature* required = find_feature(package, constraint.requires_feature);
        const std::string display =
            required != nullptr && !required->name.empty() ? required->name : constraint.requires_feature;
        // A required feature the package does not declare counts as disabled, so the constraint
        // fails and the message shows its raw id.
        if (!prospective_feature_enabled(package, selection, constraint.requires_feature)) {
            if (error) *error = "requires " + display + " to be enabled";
            return false;
        }
        // An empty option id asks only that the feature be enabled. Otherwise the values are
        // compared as text, with the default standing in for an option never set.
        if (!constraint.requires_option.empty() &&
            prospective_option_value(package, selection, constraint.requires_feature, constraint.requires_option) !=
                constraint.requires_value) {
            if (error) {
                const ModOption* o = find_option(package, constraint.requires_feature, constraint.requires_option);
                const std::string label =
                    o != nullptr && !o->label.empty() ? o->label : constraint.requires_option;
                *error = "requires " + display + " " + label + " = " + constraint.requires_value;
            }
            return false;
        }
        return true;
    }
    case MOD_CONSTRAINT_ORDERED_INTEGER:
        return constraint_satisfied(
            package, constraint,
            [&](const std::string& id) {
                return prospective_option_value(package, selection, constraint.feature, id);
            },
            error);
    }
    // Reached for a kind with no case above; it is refused, not ignored.
    if (error) *error = "unsupported constraint kind";
    return false;
}

bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature, std::string* error) {
    // Stops at the first failure in declaration order, so only that one is reported. Neither
    // output is touched when everything holds.
    for (const ModConstraint& c : package.constraints) {
        std::string why;
        if (!runtime_constraint_satisfied(package, selection, c, &why)) {
            if (failing_feature) *failing_feature = c.feature;
            if (error) *error = why;
            return false;
        }
    }
    return true;
}

bool conditions_match(const ModPackage& package, const ModSelection& selection, std::string_view feature,
                      const ModConditions& conditions) {
    // Every condition must match, so an empty set matches. Whether the feature is enabled is not
    // considered here.
    for (const auto& [option, value] : conditions) {
        if (effective_option_value(package, selection, feature, option) != value) return false;
    }
    return true;
}

}  // namespace TrelvanV4
