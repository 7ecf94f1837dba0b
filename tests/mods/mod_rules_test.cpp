// Versions, option values, features in force and constraints.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "mods/mod_rules.h"

using namespace TrelvanV4;

namespace {
// Reduces a comparison result to -1, 0 or 1, so the order table pins which side comes first
// without pinning the size of the number returned.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
}  // namespace

// Every row goes through parse_semver. A valid row also has its three numbers and its prerelease
// compared, while the zeros in a refused row are only filler.
TEST(ModVersions, ParseShapes) {
    const struct {
        // Held as std::string because one row has a zero byte inside. With its length of 9 given,
        // the text keeps the byte and the b after it; as a C string it would end at 1.0.0-a, which
        // has a valid shape.
        std::string text;
        bool valid;
        int64_t major, minor, patch;
        const char* pre;
    } rows[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"1.2.3-", false, 0, 0, 0, ""},  // an empty prerelease would be 1.2.3 spelt again
        {"0.0.0", true, 0, 0, 0, ""},    // a lone zero is no leading zero
        {"10.20.30", true, 10, 20, 30, ""},
        {"01.2.3", false, 0, 0, 0, ""},  // a second name for 1.2.3
        {"1.02.3", false, 0, 0, 0, ""},
        {"1.2.03", false, 0, 0, 0, ""},
        {"00.0.0", false, 0, 0, 0, ""},
        {"1.2.3.", false, 0, 0, 0, ""},  // so would a closing full stop
        {"1.0.0-rc.1", true, 1, 0, 0, "rc.1"},
        {"1.0.0-rc.0", true, 1, 0, 0, "rc.0"},
        {"1.0.0-rc.01", false, 0, 0, 0, ""},  // rc.1 spelt again
        {"1.0.0-0a", true, 1, 0, 0, "0a"},    // alphanumeric: no number, no leading-zero rule
        {"1.0.0-rc.", false, 0, 0, 0, ""},
        {"1.0.0-.rc", false, 0, 0, 0, ""},
        {"1.0.0-rc..1", false, 0, 0, 0, ""},
        {"1.0.0--", true, 1, 0, 0, "-"},
        {"1.2.3-beta.10", true, 1, 2, 3, "beta.10"},
        {"1.0.0-rc_1.x-y", true, 1, 0, 0, "rc_1.x-y"},
        {"9223372036854775807.0.0", true, INT64_MAX, 0, 0, ""},
        {"9223372036854775808.0.0", false, 0, 0, 0, ""},  // one past int64
        {"1.2.12345678901234567890", false, 0, 0, 0, ""},  // 20 digits
        {"1.2", false, 0, 0, 0, ""},
        {"v1.2.3", false, 0, 0, 0, ""},
        {"1.2.3+build", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"1.2.3..", false, 0, 0, 0, ""},
        {"1..3", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
        // The prerelease names a folder under installed/<id>/: nothing that
        // could leave it or break a text file.
        {"1.0.0-/../x", false, 0, 0, 0, ""},
        {"1.0.0-/../../../../x", false, 0, 0, 0, ""},
        {"1.0.0-a b", false, 0, 0, 0, ""},
        {"1.0.0-a\tb", false, 0, 0, 0, ""},
        {"1.0.0-a\nb", false, 0, 0, 0, ""},
        {"1.0.0-a\\b", false, 0, 0, 0, ""},
        {std::string("1.0.0-a\0b", 9), false, 0, 0, 0, ""},
    };
    for (const auto& r : rows) {
        const ModSemver v = parse_semver(r.text);
        EXPECT_EQ(v.valid, r.valid) << '"' << r.text << '"';
        // The fields of a refused version are not looked at, so this test makes no promise about
        // what they hold after a failed parse.
        if (!r.valid) continue;
        EXPECT_EQ(v.major, r.major) << r.text;
        EXPECT_EQ(v.minor, r.minor) << r.text;
        EXPECT_EQ(v.patch, r.patch) << r.text;
        EXPECT_EQ(v.prerelease, r.pre) << r.text;
    }
}

// Each row gives two texts and the sign expected when the first is compared with the second.
// Invalid texts are included because the comparison must still order them: below any valid
// version, and by their bytes among themselves, so 1.2 comes after 1.10 because the byte 2 is
// above the byte 1.
TEST(ModVersions, Order) {
    const struct {
        const char* a;
        const char* b;
        // This field shares its name with the helper above. In the loop, r.sign is the expected
        // value and sign(...) is the call.
        int sign;
    } rows[] = {
        {"1.10.0", "1.9.0", 1},
        {"1.0.0-alpha", "1.0.0", -1},
        {"1.0.0-beta.10", "1.0.0-beta.9", 1},  // numeric identifiers by value
        {"1.2.0-rc.10", "1.2.0-rc.9", 1},
        {"1.0.0-rc.2", "1.0.0-rc.10", -1},
        {"1.0.0-1", "1.0.0-alpha", -1},  // a number before letters
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-rc.9", "1.0.0-rc.9.1", -1},
        {"1.0.0-9223372036854775807", "1.0.0-9223372036854775808", -1},  // past int64 still by value
        {"1.0.0-rc.1", "1.0.0-rc.1", 0},
        {"1.0.0-rc", "1.0.0-beta", 1},
        {"1.0.0-beta", "1.0.0-beta.1", -1},  // a prefix comes first
        {"1.2", "1.10", 1},                 // both invalid: bytes
        {"1.2.3-", "1.2.3", -1},            // no version comes before every version
        {"01.2.3", "1.2.3", -1},
        {"9.9.9.", "0.0.1", -1},
        {"2.0.0", "10.0.0", -1},
        {"1.0.0", "1.0", 1},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(sign(compare_semver(r.a, r.b)), r.sign) << r.a << " vs " << r.b;
        // Swapping the operands must flip the sign, or a sort built on this comparison would
        // depend on the order of its input. For 1.10.0 and 1.9.0 the results are 1 and then -1;
        // the row with equal texts expects 0 both ways.
        EXPECT_EQ(sign(compare_semver(r.b, r.a)), -r.sign) << r.b << " vs " << r.a;
    }
    // These two calls skip the helper and so pin the exact results 1 and -1, which the table above
    // would not notice changing to, say, 5 and -5.
    EXPECT_EQ(compare_semver("1.10.0", "1.9.0"), 1);
    EXPECT_EQ(compare_semver("1.0.0-alpha", "1.0.0"), -1);
}

// Runs version_satisfies over each form of requirement. The caret takes the same major number at
// or above the one given, so ^1.2.0 accepts 1.5.0 but refuses 1.1.0, and ^1.0.0 refuses 2.0.0. A
// malformed requirement answers false, while "*" accepts even a version that does not parse.
TEST(ModVersions, Requirements) {
    const struct {
        const char* version;
        const char* requirement;
        bool ok;
    } rows[] = {
        {"1.0.0", "", true},
        {"junk", "*", true},
        {"2.0.0", "^1.0.0", false},
        {"1.5.0", "^1.2.0", true},
        {"1.1.0", "^1.2.0", false},
        {"0.9.0", "^0.1.0", true},  // major 0 is not special
        {"1.0.0", "^1.0", false},   // the caret needs a valid version
        {"1.0.0", "1.0.0", true},
        {"1.0.0", "=1.0.0", false},  // no "=" form
        {"1.0.0", "1.0", false},
        {"1.0", "1.0", false},        // no version lies in a range that names none
        {"1.10.0", ">=1.9.0", true},  // numbers as numbers
        {"1.10.0", ">=1.9", false},   // refused when its manifest is read
        {"1.2.0-rc.10", ">1.2.0-rc.9", true},
        {"1.2.0-rc.9", ">=1.2.0-rc.10", false},
        {"1.0.0", ">=1.0.0", true},
        {"0.9.9", ">=1.0.0", false},
        {"1.0.0", "<=1.0.0", true},
        {"1.0.1", "<=1.0.0", false},
        {"1.0.0", "<1.0.0", false},
        {"1.0.0-rc", "<1.0.0", true},
        {"1.0.1", ">1.0.0", true},
        {"1.0.0", ">1.0.0", false},
        // Blank after the operator: no range.
        {"1.0.0", ">= 1.0.0", false},
        {" 1.0.0", ">= 1.0.0", false},
        {"1.0.0", ">=", false},
        {"1.0.0", "~1.0.0", false},
    };
    for (const auto& r : rows) {
        // Both texts are quoted in the failure message because several rows differ only by a
        // blank, which would not show otherwise.
        EXPECT_EQ(version_satisfies(r.version, r.requirement), r.ok)
            << '"' << r.version << "\" against \"" << r.requirement << '"';
    }
}

// version_range_problem answers with an empty string for a usable range and with the full message
// otherwise, so the wording itself is pinned here. A version cut short gets its completed form as
// a hint (>=1.9 gives >=1.9.0, and 1 gives 1.0.0), a range with white space is told about spaces,
// and the rest get the general list of forms.
TEST(ModVersions, RangeProblems) {
    const struct {
        const char* range;
        const char* problem;
    } rows[] = {
        {"", ""},
        {"*", ""},
        {"1.0.0", ""},
        {">=1.9.0", ""},
        {"^1.0.0-rc.1", ""},
        {"<0.0.0", ""},
        {">=1.9", "\">=1.9\" is not a version range: write the whole version, major.minor.patch (>=1.9.0)"},
        {"1", "\"1\" is not a version range: write the whole version, major.minor.patch (1.0.0)"},
        {"<=1.9.0.", "\"<=1.9.0.\" is not a version range: use *, or a version major.minor.patch[-prerelease] after "
                     ">=, <=, <, >, ^ or none"},
        {">=\t1.0.0", "\">=\t1.0.0\" is not a version range: no spaces are allowed"},
        {"**", "\"**\" is not a version range: use *, or a version major.minor.patch[-prerelease] after >=, <=, <, >, "
               "^ or none"},
    };
    // The range is compared as text only. <0.0.0 counts as well formed even though it asks for
    // something below the lowest plain release.
    for (const auto& r : rows) EXPECT_EQ(version_range_problem(r.range), r.problem) << r.range;
}

// parse_canonical_int64 has two outcomes that must be kept apart: whether the text is the one
// accepted spelling of the number, and whether a number was stored. "+5", "05", " 5" and "-0"
// return false yet still store 5, 5, 5 and 0, so a changed output does not mean the text was
// accepted.
TEST(ModValues, CanonicalInt64) {
    const struct {
        std::string text;
        bool ok;
        // True when the output is written, which also happens for some texts that are refused.
        bool converted;
        int64_t value;
    } rows[] = {
        {"-5", true, true, -5},
        {"0", true, true, 0},
        {"9223372036854775807", true, true, INT64_MAX},
        {"-9223372036854775808", true, true, INT64_MIN},
        {"9223372036854775808", false, false, 0},
        {"-9223372036854775809", false, false, 0},
        {"+5", false, true, 5},
        {"05", false, true, 5},
        {" 5", false, true, 5},
        {"-0", false, true, 0},
        {"5 ", false, false, 0},
        {"", false, false, 0},
        {"x", false, false, 0},
        {"5x", false, false, 0},
        {std::string("5\0", 2), false, false, 0},
    };
    for (const auto& r : rows) {
        // No row has 77 as its value, so finding it still there afterwards shows that the output
        // was left alone, as it must be for "5x", for an empty text and for numbers outside the
        // int64 range.
        int64_t out = 77;
        EXPECT_EQ(parse_canonical_int64(r.text, out), r.ok) << '"' << r.text << '"';
        EXPECT_EQ(out, r.converted ? r.value : 77) << '"' << r.text << '"';
    }
}

// Checks valid_option_value for each option type. Integers need the canonical spelling, the range
// and the step; choices need a listed value; booleans need one of two exact words.
TEST(ModValues, OptionValues) {
    ModOption integer;
    integer.type = MOD_OPTION_INTEGER;
    integer.min = 0;
    integer.max = 10;
    // With a minimum of 0, a maximum of 10 and a step of 5, the values allowed are 0, 5 and 10.
    // Steps are counted from the minimum.
    integer.step = 5;
    for (const char* v : {"0", "5", "10"}) EXPECT_TRUE(valid_option_value(integer, v)) << v;
    // Each text fails for its own reason: 3 is in range but between steps, 15 is on a step but
    // above the maximum, -5 is below the minimum, and 05 and +5 have an allowed value in a
    // spelling that is not canonical.
    for (const char* v : {"3", "05", "+5", "15", "-5", "", "true"}) EXPECT_FALSE(valid_option_value(integer, v)) << v;

    ModOption wide = integer;
    wide.min = INT64_MIN;
    wide.max = INT64_MAX;
    wide.step = 1;
    // From the lowest to the highest int64 the distance is 2^64 - 1, more than an int64 can hold.
    // Subtracting the minimum in signed arithmetic would overflow, so these two ends guard the
    // step calculation.
    EXPECT_TRUE(valid_option_value(wide, "-9223372036854775808"));
    EXPECT_TRUE(valid_option_value(wide, "9223372036854775807"));
    wide.step = 2;  // the full span is odd: the top end is not a step from the bottom
    // The minimum is zero steps away from itself, so it passes whatever the positive step is.
    EXPECT_TRUE(valid_option_value(wide, "-9223372036854775808"));
    EXPECT_FALSE(valid_option_value(wide, "9223372036854775807"));

    ModOption no_step = integer;
    no_step.step = 0;
    // With a step of 0 even the minimum is refused. The step has to be checked before it is used
    // as a divisor, since a remainder by zero is undefined.
    EXPECT_FALSE(valid_option_value(no_step, "0"));
    no_step.step = -5;
    // 5 is within range and a multiple of -5, so only the sign of the step can be the cause of
    // this refusal.
    EXPECT_FALSE(valid_option_value(no_step, "5"));

    ModOption choice;
    choice.type = MOD_OPTION_CHOICE;
    EXPECT_FALSE(valid_option_value(choice, ""));  // no choices accept nothing
    // The value comes first in each pair and the label second. Only the value is matched, and its
    // case counts: slow passes and its label Slow does not, while Fast passes because there the
    // two are the same.
    choice.choices = {{"Fast", "Fast"}, {"slow", "Slow"}};
    EXPECT_TRUE(valid_option_value(choice, "Fast"));
    EXPECT_TRUE(valid_option_value(choice, "slow"));
    EXPECT_FALSE(valid_option_value(choice, "fast"));
    EXPECT_FALSE(valid_option_value(choice, "Slow"));

    ModOption boolean;
    boolean.type = MOD_OPTION_BOOLEAN;
    EXPECT_TRUE(valid_option_value(boolean, "true"));
    EXPECT_TRUE(valid_option_value(boolean, "false"));
    // No other spelling of a truth value is accepted and blanks are not trimmed, so "true " with
    // its closing space fails.
    for (const char* v : {"True", "1", "yes", "true "}) EXPECT_FALSE(valid_option_value(boolean, v)) << v;
}

namespace {

// Builds an integer option for the selection and constraint tests. The default goes in as text, as
// option values are held throughout, and the step stays as ModOption sets it.
ModOption int_option(const char* feature, const char* id, const char* label, const char* def) {
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.label = label;
    o.type = MOD_OPTION_INTEGER;
    o.default_value = def;
    // The range holds every number the tests below store, such as the 50 that must be ignored, so
    // being out of range cannot explain a result.
    o.min = -100;
    o.max = 100;
    return o;
}

// A feature-style package: "speed" (on by default) with options a and b,
// "extra" (off by default) with a boolean, and constraints between them.
ModPackage feature_package() {
    ModPackage p;
    p.id = "demo";
    ModFeature speed;
    speed.id = "speed";
    speed.name = "Speed";
    // Only speed is switched on here. extra keeps ModFeature's own default, which the tests below
    // rely on being off.
    speed.default_enabled = true;
    ModFeature extra;
    extra.id = "extra";
    extra.name = "Extra";
    p.features = {speed, extra};
    ModOption flag;
    flag.feature = "extra";
    flag.id = "flag";
    flag.label = "Flag";
    // The default differs from the "true" that RequiredFeatures asks for, so that test must store
    // a value before its constraint can hold.
    flag.default_value = "false";
    // An option is found by its feature and its id together: a and b exist under speed only, and
    // flag under extra only.
    p.options = {int_option("speed", "a", "Alpha", "1"), int_option("speed", "b", "Beta", "2"), flag};
    return p;
}

// A package whose single feature is marked legacy. Its state and values come from the
// package-level fields of the selection, not from the selection's features map.
ModPackage legacy_package() {
    ModPackage p;
    p.id = "old";
    ModFeature legacy;
    legacy.id = "legacy";
    legacy.name = "Old";
    legacy.legacy = true;
    p.features = {legacy};
    p.options = {int_option("legacy", "level", "Level", "3")};
    return p;
}

}  // namespace

// Follows which state wins for a feature: the package default until a stored entry is marked
// explicit, then the stored one. An id that the package does not have is off and has no entry.
TEST(ModSelectionRules, FeaturesInForce) {
    const ModPackage p = feature_package();
    ModSelection s;
    EXPECT_TRUE(prospective_feature_enabled(p, s, "speed"));   // its default
    EXPECT_FALSE(prospective_feature_enabled(p, s, "extra"));
    EXPECT_FALSE(prospective_feature_enabled(p, s, "nope"));
    s.features["speed"].enabled = false;  // stored but not chosen: the default holds
    EXPECT_TRUE(prospective_feature_enabled(p, s, "speed"));
    // From here the stored false counts. Both fields are needed, as enabled alone cannot tell a
    // choice to switch off from an entry that was never decided.
    s.features["speed"].enabled_explicit = true;
    EXPECT_FALSE(prospective_feature_enabled(p, s, "speed"));
    EXPECT_NE(find_feature_selection(p, s, "speed"), nullptr);
    // A feature without a stored entry gives null just as an unknown id does, so callers must
    // check the pointer even for features the package really has.
    EXPECT_EQ(find_feature_selection(p, s, "extra"), nullptr);
    EXPECT_EQ(find_feature_selection(p, s, "nope"), nullptr);

    const ModPackage old = legacy_package();
    ModSelection ls;
    ls.features["legacy"].enabled = true;  // hand-edited entry: ignored
    ls.features["legacy"].enabled_explicit = true;
    // Stored under the features map, where a legacy package is not read. The value in force
    // therefore stays at the default of 3, not 9.
    ls.features["legacy"].values["level"] = "9";
    EXPECT_FALSE(prospective_feature_enabled(old, ls, "legacy"));
    EXPECT_EQ(find_feature_selection(old, ls, "legacy"), nullptr);
    EXPECT_EQ(effective_option_value(old, ls, "legacy", "level"), "3");
    // The package-level switch and values are the ones that count for a legacy feature, so the
    // same queries now give on and 7.
    ls.enabled = true;
    ls.values["level"] = "7";
    EXPECT_TRUE(prospective_feature_enabled(old, ls, "legacy"));
    EXPECT_EQ(effective_option_value(old, ls, "legacy", "level"), "7");
}

// Follows an option from its default to a stored value, then uses the result in conditions. The
// value stored under the feature replaces the default of a, while b keeps its 2.
TEST(ModSelectionRules, OptionValuesInForce) {
    const ModPackage p = feature_package();
    ModSelection s;
    EXPECT_EQ(effective_option_value(p, s, "speed", "a"), "1");
    // An unknown option reads as an empty string, the same as an option whose value is empty. The
    // last condition of this test depends on that.
    EXPECT_EQ(effective_option_value(p, s, "speed", "missing"), "");
    s.values["a"] = "50";  // package-level values belong to legacy packages only
    EXPECT_EQ(effective_option_value(p, s, "speed", "a"), "1");
    s.features["speed"].values["a"] = "9";  // counts without an explicit state
    EXPECT_EQ(effective_option_value(p, s, "speed", "a"), "9");
    EXPECT_EQ(prospective_option_value(p, s, "speed", "a"), "9");
    EXPECT_EQ(find_option(p, "speed", "b")->label, "Beta");
    EXPECT_EQ(find_option(p, "extra", "a"), nullptr);

    // An empty list of conditions holds, since there is nothing in it that could fail.
    EXPECT_TRUE(conditions_match(p, s, "speed", {}));
    EXPECT_TRUE(conditions_match(p, s, "speed", {{"a", "9"}, {"b", "2"}}));
    // Every condition must hold. a is 9 as asked, but b is still at its default of 2, so the list
    // fails.
    EXPECT_FALSE(conditions_match(p, s, "speed", {{"a", "9"}, {"b", "3"}}));
    EXPECT_FALSE(conditions_match(p, s, "speed", {{"zz", "x"}}));
    // zz does not exist and so reads as empty, which equals the value asked for. A condition on an
    // unknown option fails only when it wants some text.
    EXPECT_TRUE(conditions_match(p, s, "speed", {{"zz", ""}}));
}

// Drives one ordered constraint through both directions, equal values, a switched-off feature and
// values that come from a callback instead of a selection.
TEST(ModConstraints, OrderedIntegers) {
    ModPackage p = feature_package();
    ModConstraint c;
    c.feature = "speed";
    c.kind = MOD_CONSTRAINT_ORDERED_INTEGER;
    c.options = {"a", "b"};
    // The package keeps its own copy of c. Changing c below alters only the calls that are handed
    // c directly; package_constraints_satisfied goes on using the nondecreasing copy.
    p.constraints = {c};
    ModSelection s;
    s.features["speed"].values = {{"a", "4"}, {"b", "2"}};

    std::string error;
    std::string failing;
    // a is 4 and b is 2, so 4 <= 2 fails. The message uses the option labels, not their ids.
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, c, &error));
    EXPECT_EQ(error, "Alpha must be less than or equal to Beta");
    EXPECT_FALSE(package_constraints_satisfied(p, s, &failing, &error));
    EXPECT_EQ(failing, "speed");

    c.direction = MOD_ORDER_NONINCREASING;
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, c, nullptr));
    s.features["speed"].values["a"] = "1";
    // With the direction turned round, a = 1 and b = 2 must satisfy 1 >= 2, which fails with the
    // opposite wording.
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, c, &error));
    EXPECT_EQ(error, "Alpha must be greater than or equal to Beta");
    s.features["speed"].values["a"] = "2";  // equal values pass both ways
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, c, nullptr));

    // A switched-off feature's constraints do not apply.
    s.features["speed"].values["a"] = "4";
    c.direction = MOD_ORDER_NONDECREASING;
    // The stored state of speed now counts and is off. With a = 4 and b = 2 the order would still
    // fail if it were looked at.
    s.features["speed"].enabled_explicit = true;
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, c, &error));
    // The name of the failing feature is written only on a failure, so the earlier text must
    // survive a pass.
    std::string untouched = "keep";
    EXPECT_TRUE(package_constraints_satisfied(p, s, &untouched, nullptr));
    EXPECT_EQ(untouched, "keep");

    // Unknown ids show as themselves; a non-integer value fails.
    ModConstraint raw = c;
    raw.options = {"a", "ghost"};
    // Stands in for a selection: constraint_satisfied asks it for each value by option id. The
    // pair becomes 5 and 1, and 5 <= 1 fails.
    auto value_of = [](const std::string& id) { return id == "a" ? std::string("5") : std::string("1"); };
    EXPECT_FALSE(constraint_satisfied(p, raw, value_of, &error));
    EXPECT_EQ(error, "Alpha must be less than or equal to ghost");
    // 05 converts to 5 but is not canonical, and the constraint refuses it as no integer.
    auto words = [](const std::string&) { return std::string("05"); };
    EXPECT_FALSE(constraint_satisfied(p, raw, words, &error));
    EXPECT_EQ(error, "constraint references a non-integer value");
    // One option leaves no pair to compare, so the constraint holds although its value would be
    // refused in a pair.
    raw.options = {"a"};
    EXPECT_TRUE(constraint_satisfied(p, raw, words, nullptr));
    // constraint_satisfied judges ordered values only. For another kind it answers false and
    // leaves the error as it was, so the caller must not expect a message.
    raw.kind = MOD_CONSTRAINT_REQUIRES_FEATURE;
    error = "unset";
    EXPECT_FALSE(constraint_satisfied(p, raw, value_of, &error));
    EXPECT_EQ(error, "unset");
}

// Tightens one constraint step by step: a feature that is unknown, one that is off, one that is
// on, then one option of it with a given value.
TEST(ModConstraints, RequiredFeatures) {
    ModPackage p = feature_package();
    ModConstraint c;
    c.feature = "speed";
    c.kind = MOD_CONSTRAINT_REQUIRES_FEATURE;
    // An id that the package does not have is shown as written, while the known feature further
    // down is shown by its name, Extra.
    c.requires_feature = "missing";
    ModSelection s;
    std::string error;
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, c, &error));
    EXPECT_EQ(error, "requires missing to be enabled");

    c.requires_feature = "extra";
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, c, &error));
    EXPECT_EQ(error, "requires Extra to be enabled");
    s.features["extra"].enabled = true;
    s.features["extra"].enabled_explicit = true;
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, c, &error));

    // Once the feature is on, its option is compared too. flag still has its default of false, so
    // asking for true fails.
    c.requires_option = "flag";
    c.requires_value = "true";
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, c, &error));
    EXPECT_EQ(error, "requires Extra Flag = true");
    c.requires_option = "unknown";
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, c, &error));
    EXPECT_EQ(error, "requires Extra unknown = true");
    // Storing the value under extra, the feature that is required, satisfies the constraint. The
    // constraint's own feature, speed, has no such option.
    s.features["extra"].values["flag"] = "true";
    c.requires_option = "flag";
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, c, nullptr));

    // A kind outside the known ones must fail with a message and not pass as if there were no
    // constraint.
    c.kind = static_cast<ModConstraintKind>(5);
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, c, &error));
    EXPECT_EQ(error, "unsupported constraint kind");
}

// The ordered constraint comes first and holds, so the walk has to go on to the second one and
// report its feature and message. Stopping at the first constraint would give a pass.
TEST(ModConstraints, FirstFailureInManifestOrderIsReported) {
    ModPackage p = feature_package();
    ModConstraint needs;
    needs.feature = "speed";
    needs.kind = MOD_CONSTRAINT_REQUIRES_FEATURE;
    needs.requires_feature = "extra";
    ModConstraint order;
    order.feature = "speed";
    order.options = {"a", "b"};
    p.constraints = {order, needs};
    ModSelection s;  // a=1 <= b=2 holds; extra is off
    std::string failing;
    std::string error;
    EXPECT_FALSE(package_constraints_satisfied(p, s, &failing, &error));
    EXPECT_EQ(failing, "speed");
    EXPECT_EQ(error, "requires Extra to be enabled");
}
