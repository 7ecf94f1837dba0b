// The shared rules of the package model: ids, hash texts, links, channels and
// value encodings.
#include <gtest/gtest.h>

#include <string>

#include "mods/mod_package.h"

using namespace TrelvanV4;

// Checks small rules of the package model, each through a table or a list of inputs beside the
// expected answers. The tests are independent: they share no state and touch no files. Rows sit on
// both sides of a limit, such as 96 and 97 characters for an id, and enumeration values outside
// the named ones are cast in to fix what the functions return for them.
TEST(ModPackageRules, IdentifierRule) {
    const struct {
        std::string id;
        bool ok;
    } rows[] = {
        {std::string(96, 'a'), true},   // the longest accepted
        {std::string(97, 'a'), false},  // one past it
        {"", false},
        {"a", true},
        {"my.mod-pack_2", true},
        {".mod", false},
        {"mod.", false},
        {"a.b", true},
        {"Mod", false},
        {"mo d", false},
        {"mod\t", false},
        {"mod/x", false},
        {std::string("mo\0d", 4), false},
        {"m\xc3\xa9", false},
    };
    // The ids are std::string so the four-byte row with an embedded NUL arrives whole; as a C
    // string it would be cut to "mo" and test something else.
    for (const auto& r : rows) EXPECT_EQ(valid_mod_id(r.id), r.ok) << '"' << r.id << '"';
}

TEST(ModPackageRules, LowercaseSha256Text) {
    const std::string lower64(64, 'a');
    EXPECT_TRUE(valid_lower_sha256(lower64));
    EXPECT_TRUE(valid_lower_sha256("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(valid_lower_sha256(std::string(64, 'A')));
    EXPECT_FALSE(valid_lower_sha256(std::string(63, 'a')));
    EXPECT_FALSE(valid_lower_sha256(std::string(65, 'a')));
    // The length is right and only the last character is not hexadecimal, so a check that stops
    // early would accept it.
    EXPECT_FALSE(valid_lower_sha256(std::string(63, 'a') + "g"));
    EXPECT_FALSE(valid_lower_sha256(""));
}

TEST(ModPackageRules, WebLinks) {
    const struct {
        const char* url;
        bool ok;
    } rows[] = {
        {"https://", true}, {"http://", true},   {"https://example.org/x", true},
        {"HTTPS://x", false}, {"ftp://x", false}, {"https:/x", false}, {"", false}, {" https://x", false},
    };
    // The bare schemes pass, so an accepted link is not promised to have a host. Case and leading
    // blanks do matter.
    for (const auto& r : rows) EXPECT_EQ(valid_web_url(r.url), r.ok) << r.url;
}

TEST(ModPackageRules, ChannelNames) {
    EXPECT_STREQ(mod_channel_name(MOD_CHANNEL_STABLE), "stable");
    EXPECT_STREQ(mod_channel_name(MOD_CHANNEL_EXPERIMENTAL), "experimental");
    EXPECT_STREQ(mod_channel_name(MOD_CHANNEL_DEVELOPER), "developer");
    EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(7)), "stable");
    EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(-1)), "stable");

    const struct {
        const char* name;
        bool ok;
        ModChannel value;
    } rows[] = {
        {"stable", true, MOD_CHANNEL_STABLE},
        {"experimental", true, MOD_CHANNEL_EXPERIMENTAL},
        {"developer", true, MOD_CHANNEL_DEVELOPER},
        {"Stable", false, MOD_CHANNEL_DEVELOPER},
        {" stable", false, MOD_CHANNEL_DEVELOPER},
        {"", false, MOD_CHANNEL_DEVELOPER},
    };
    for (const auto& r : rows) {
        ModChannel out = MOD_CHANNEL_DEVELOPER;
        // Rows that should succeed start from 9, a value no row expects, so returning true without
        // writing the result fails. Refused rows start from developer and must keep it.
        if (r.ok) out = static_cast<ModChannel>(9);
        EXPECT_EQ(mod_channel_from_name(r.name, out), r.ok) << r.name;
        EXPECT_EQ(out, r.value) << r.name;  // unchanged on failure
    }
}

TEST(ModPackageRules, EnumerationValuesAndEncodings) {
    EXPECT_EQ(MOD_ORIGIN_BUNDLED, 0);
    EXPECT_EQ(MOD_ORIGIN_INSTALLED, 1);
    EXPECT_EQ(MOD_PATCH_DISC_USER, 2);
    EXPECT_EQ(MOD_PRED_GE, 5);
    EXPECT_EQ(MOD_OPTION_INTEGER, 2);
    EXPECT_EQ(MOD_CONSTRAINT_REQUIRES_FEATURE, 1);
    EXPECT_EQ(MOD_ORDER_NONINCREASING, 1);
    const struct {
        ModValueEncoding e;
        int width;
        uint64_t max;
    } rows[] = {
        {MOD_ENCODING_U8, 1, 0xFF},
        {MOD_ENCODING_U16LE, 2, 0xFFFF},
        {MOD_ENCODING_U32LE, 4, 0xFFFFFFFF},
        {MOD_ENCODING_MIPS_LUI_ORI_U32, 8, 0xFFFFFFFF},
        {static_cast<ModValueEncoding>(4), 0, 0},
    };
    for (const auto& r : rows) {
        // The LUI/ORI form takes 8 bytes, two instructions of four, yet carries only a 32-bit
        // value, so width and maximum do not follow from each other. An unknown encoding gives 0
        // for both.
        EXPECT_EQ(mod_value_encoding_width(r.e), r.width) << r.e;
        EXPECT_EQ(mod_value_encoding_max(r.e), r.max) << r.e;
    }
}

TEST(ModPackageRules, DefaultsOfFreshRecords) {
    // A const record without an initializer compiles only if its scalar members have defaults or
    // the type supplies a constructor.
    const ModPackage p;
    EXPECT_EQ(p.resolver, "declarative");
    EXPECT_EQ(p.save_compatibility, "shared");
    EXPECT_EQ(p.origin, MOD_ORIGIN_INSTALLED);
    const ModFeature f;
    EXPECT_EQ(f.group, "General");
    EXPECT_FALSE(f.default_enabled || f.hidden || f.legacy);
    EXPECT_EQ(ModOption{}.step, 1);
    EXPECT_EQ(ModRequirement{}.version, "*");
    EXPECT_EQ(ModFeatureRequirement{}.version, "*");
    EXPECT_TRUE(ModOverlay{}.when_feature_enabled);
    const ModSelection s;
    EXPECT_FALSE(s.enabled);
    EXPECT_TRUE(s.version.empty() && s.values.empty() && s.features.empty());
}
