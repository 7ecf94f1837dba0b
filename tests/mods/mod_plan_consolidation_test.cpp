// The plan's last stage, seen through resolve: writes, overlays, plugins and
// derived discs that agree or collide, malformed writes from a built-in
// resolver, and the fingerprint, checked against sha256sum of plan texts
// written here by hand.
#include <gtest/gtest.h>

#include <functional>

#include "mods/resolve_test_support.h"

using namespace resolve_test;
using catalogue_test::int_option;
using catalogue_test::resource;
using TrelvanV4::ModResolution;

namespace {

// sha256 of "abc".
const std::string kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Has the form of a SHA-256 but is not the hash of the "patch" files used below. The derived-disc
// rows still expect no hash error, so resolving does not compare the two.
const std::string kCc(64, 'c');

// The offset goes into the manifest unquoted, as a number, while the two byte strings are quoted
// hex. The feature "main" has to be declared by the same package, which callers do by putting
// on_feature() in front.
std::string disc_patch(const std::string& offset, const std::string& expected, const std::string& replace) {
  return "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = " + offset + "\nexpected = \"" +
         expected + "\"\nreplace = \"" + replace + "\"\n";
}

// The file name is relative to the package's own version directory, so two packages using the same
// overlay each need their own copy on disk.
std::string overlay(const std::string& offset, const std::string& file, const std::string& sha) {
  return "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = " + offset + "\nfile = \"" + file +
         "\"\nsha256 = \"" + sha + "\"\n";
}

// Declares no feature of its own; in the plan text such a package shows up with a feature called
// "legacy". Tests switch it on through enable() after installing it.
std::string legacy(const std::string& id) {
  return package(id, "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + kCc +
                         "\"\noutput_size = 1\noutput_sha256 = \"" + kCc + "\"\n");
}

// A failed ASSERT leaves only this helper, not the calling test, so the caller runs on with the
// package still disabled.
void enable(ModsRoot& r, const std::string& id) {
  std::string why;
  ASSERT_TRUE(r.manager.set_enabled(id, true, &why)) << why;
}

// One case for run_rows: what to install and the exact plan expected from it. Comparison is by
// whole list, so order counts and an unexpected extra entry fails the row. In the rows that expect
// an error, the write, overlay and plugin lists are empty, which states that a refused plan
// carries none of them.
struct Row {
  const char* label;
  std::vector<std::pair<std::string, std::string>> packages;
  std::vector<std::string> errors;
  std::vector<std::string> writes;  // write text + " " + owner
  std::vector<std::string> overlays;  // address + " " + owner
  std::vector<std::string> plugins;   // id + " " + owner
  // The last two members have defaults so that a row needing neither can stop after its plugins.
  std::function<void(ModsRoot&)> edit = nullptr;
  std::vector<std::pair<std::string, std::string>> files = {};  // installed/<path> -> content
};

// Starts with the separating blank, so it can be appended directly to a write, address or plugin
// id.
std::string owner(const std::string& package_id, const std::string& feature_id) {
  return " " + package_id + "/" + feature_id;
}

void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // A new root for each row keeps packages and settings of one case out of the next.
    ModsRoot r;
    const ModResolution plan = resolve_row(r, row.files, row.packages, row.edit, false);
    EXPECT_EQ(plan.errors, row.errors) << row.label;
    // The plan is flattened to short strings that keep the owner, so a merge that credits the
    // wrong package fails even when the bytes are right.
    std::vector<std::string> writes, overlays, plugins;
    for (const auto& w : plan.writes) writes.push_back(write_text(w) + owner(w.package_id, w.feature_id));
    for (const auto& o : plan.overlays) overlays.push_back(std::to_string(o.address) + owner(o.package_id, o.feature_id));
    for (const auto& p : plan.plugins) plugins.push_back(p.id + owner(p.package_id, p.feature_id));
    EXPECT_EQ(writes, row.writes) << row.label;
    EXPECT_EQ(overlays, row.overlays) << row.label;
    EXPECT_EQ(plugins, row.plugins) << row.label;
    expect_plan_shape(plan, row.label);
  }
}

TEST(ModPlanConsolidation, CollisionsAndAgreements) {
  RegistryReset reset;
  ASSERT_TRUE(TrelvanV4::mod_register_activation_plugin("x", noop_plugin));
  const std::string on = on_feature();
  const std::string disc = game_target(kGame, kDisc);
  // The file holds the bytes 61 62 63 and covers disc_user 0 to 2. A write of 616263 there agrees
  // with it, while 616264 first differs at byte 2, which is why that row reports 0x2-0x3.
  const std::string abc_at_0 = overlay("0", "abc.bin", kAbcSha);
  const std::vector<std::pair<std::string, std::string>> abc_files = {{"p/1.0.0/abc.bin", "abc"},
                                                                     {"q/1.0.0/abc.bin", "abc"}};
  // A conflict is reported at the first byte that disagrees, with the later package named first.
  // Offset 496 is 0x1f0: replacements 2233 and 9933 differ at once, but guards 0011 and 0022 agree
  // on their first byte and clash at 0x1f1. Fully equal writes collapse into one owned by the
  // first package; writes that only overlap in agreement both stay. A sparse write claims just its
  // fields, so aabb at 0 leaves bytes 2 and 3 free but meets ccdd at byte 1, bb against cc.
  run_rows({
      {"equal writes of two packages", {{"p", package("p", on + exe_patch("496", "0011", "replace = \"2233\"\n"))},
                                        {"q", package("q", on + exe_patch("496", "0011", "replace = \"2233\"\n"))}},
       {}, {"main_exe@1f0:0011>2233 p/main"}, {}, {}},
      {"a differing first byte", {{"p", package("p", on + exe_patch("496", "0011", "replace = \"2233\"\n"))},
                                  {"q", package("q", on + exe_patch("496", "0011", "replace = \"9933\"\n"))}},
       {"q/main collides at main_exe:0x1f0-0x1f1 with p/main"}, {}, {}, {}},
      {"incompatible guards", {{"p", package("p", on + exe_patch("496", "0011", "replace = \"2233\"\n"))},
                               {"q", package("q", on + exe_patch("496", "0022", "replace = \"2233\"\n"))}},
       {"q/main has an incompatible guard at main_exe:0x1f1-0x1f2 with p/main"}, {}, {}, {}},
      {"sparse 0-1 beside whole 2-3 of an agreeing guard",
       {{"p", package("p", on + exe_patch("0", "00000000", "fields = [ { offset = 0, replace = \"aabb\" } ]\n"))},
        {"q", package("q", on + exe_patch("2", "0000", "replace = \"ccdd\"\n"))}},
       {}, {"sparse_main_exe@0:guard=00000000:owned=0=aabb, p/main", "main_exe@2:0000>ccdd q/main"}, {}, {}},
      {"sparse 0-1 against whole 1-2",
       {{"p", package("p", on + exe_patch("0", "00000000", "fields = [ { offset = 0, replace = \"aabb\" } ]\n"))},
        {"q", package("q", on + exe_patch("1", "0000", "replace = \"ccdd\"\n"))}},
       {"q/main collides at main_exe:0x1-0x2 with p/main"}, {}, {}, {}},
      {"overlapping whole writes agreeing where they overlap",
       {{"p", package("p", on + exe_patch("0", "0000", "replace = \"1122\"\n"))},
        {"q", package("q", on + exe_patch("1", "00", "replace = \"22\"\n"))}},
       {}, {"main_exe@0:0000>1122 p/main", "main_exe@1:00>22 q/main"}, {}, {}},
      {"writes of another target never meet",
       {{"p", package("p", on + exe_patch("0", "00", "replace = \"11\"\n"), "", disc)},
        {"q", package("q", on + disc_patch("0", "00", "22"), "", disc)}},
       {}, {"main_exe@0:00>11 p/main", "disc_user@0:00>22 q/main"}, {}, {}},
      {"an overlay agreeing with a write",
       {{"p", package("p", on + disc_patch("0", "000000", "616263"), "", disc)}, {"q", package("q", on + abc_at_0, "", disc)}},
       {}, {"disc_user@0:000000>616263 p/main"}, {"0 q/main"}, {}, nullptr, abc_files},
      {"an overlay against a write",
       {{"p", package("p", on + disc_patch("0", "000000", "616264"), "", disc)}, {"q", package("q", on + abc_at_0, "", disc)}},
       {"q/main collides at disc_user:0x2-0x3 with p/main"}, {}, {}, {}, nullptr, abc_files},
      {"two identical overlays", {{"p", package("p", on + abc_at_0, "", disc)}, {"q", package("q", on + abc_at_0, "", disc)}},
       {}, {}, {"0 p/main"}, {}, nullptr, abc_files},
      {"two overlays differing where they overlap",
       {{"p", package("p", on + abc_at_0, "", disc)}, {"q", package("q", on + overlay("1", "abc.bin", kAbcSha), "", disc)}},
       {"q/main collides at disc_user:0x1-0x2 with p/main"}, {}, {}, {}, nullptr, abc_files},
      {"plugin from two features of one package",
       {{"p", package("p", on + on_feature("other") + plugin("x") + plugin("x", "other"))}}, {}, {}, {}, {"x p/main"}},
      {"plugin twice from one feature", {{"p", package("p", on + plugin("x") + plugin("x"))}}, {}, {}, {}, {"x p/main"}},
      {"plugin from two packages", {{"p", package("p", on + plugin("x"))}, {"q", package("q", on + plugin("x"))}},
       {"q/main collides at plugin:x with p/main"}, {}, {}, {}},
      {"one derived disc", {{"l1", legacy("l1")}}, {}, {}, {}, {}, [](ModsRoot& r) { enable(r, "l1"); },
       {{"l1/1.0.0/d.vcdiff", "patch"}}},
      {"two derived discs", {{"l1", legacy("l1")}, {"l2", legacy("l2")}},
       {"more than one derived-disc provider is active: l1, l2"}, {}, {}, {},
       [](ModsRoot& r) {
         // Both packages must be active for the conflict to arise. It is one message listing the
         // two ids, not a byte collision between a pair of writes.
         enable(r, "l1");
         enable(r, "l2");
       },
       {{"l1/1.0.0/d.vcdiff", "patch"}, {"l2/1.0.0/d.vcdiff", "patch"}}},
  });
}

TEST(ModPlanConsolidation, CollisionDiagnosticsNameBothParties) {
  ModsRoot r;
  // The second package uses feature "f" instead of "main", so the two sides differ in both ids and
  // a mix-up of their features would show.
  install(r, {{"p", package("p", on_feature() + exe_patch("496", "0011", "replace = \"2233\"\n"))},
              {"q", package("q", on_feature("f") + exe_patch("496", "0011", "replace = \"9933\"\n", "f"))}});
  const ModResolution plan = r.manager.resolve(kGame, "", kDisc, false);
  // The replacements differ in their first byte only, 22 against 99, and that yields a single
  // diagnostic.
  ASSERT_EQ(plan.diagnostics.size(), 1u);
  const ModResolution::Diagnostic& d = plan.diagnostics[0];
  EXPECT_EQ(d.message, "q/f collides at main_exe:0x1f0-0x1f1 with p/main");
  EXPECT_EQ(d.resource, "main_exe:0x1f0-0x1f1");
  // The later package is the subject of the diagnostic and the one already holding the byte is the
  // related party.
  EXPECT_EQ(d.package_id + d.feature_id + "|" + d.related_package_id + d.related_feature_id, "qf|pmain");
  // The plain error list repeats the diagnostic's message word for word, so the two must be kept
  // in step.
  EXPECT_EQ(plan.errors, std::vector<std::string>{d.message});
}

// A built-in resolver is outside code: whatever it appends is checked before
// the plan may use it.
TEST(ModPlanConsolidation, MalformedWritesFromABuiltinResolver) {
  RegistryReset reset;
  // The resolver captures this by reference and copies it when it runs, so one registration serves
  // all rows. Each row has to assign it before calling resolve.
  ModResolution::Write next;
  ASSERT_TRUE(TrelvanV4::mod_register_builtin_resolver(
      "gen", [&](const TrelvanV4::ModPackage&, const TrelvanV4::ModSelection&,
                 const TrelvanV4::ModBuiltinResolverContext&, std::vector<ModResolution::Write>& writes,
                 std::vector<std::string>&) {
        writes.push_back(next);
        // The resolver reports success and adds no error, so a refusal can come only from the
        // check made on its output.
        return true;
      }));
  using Field = ModResolution::Write::Field;
  struct ShapeRow {
    const char* label;
    ModResolution::Write write;
    bool valid;
  };
  // Builds a write whose replacement is meant to cover the entire guard; the address matters only
  // to the two rows at the top of the 64-bit range.
  auto whole = [](std::vector<uint8_t> expected, std::vector<uint8_t> replacement, uint64_t address = 0) {
    return ModResolution::Write{.address = address, .expected = expected, .replacement = replacement,
                                .package_id = "g", .feature_id = "gen"};
  };
  // Leaves the replacement empty. Field offsets count from the start of the guard, not from the
  // start of the target.
  auto sparse = [](std::vector<uint8_t> expected, std::vector<Field> fields) {
    return ModResolution::Write{.expected = expected, .fields = fields, .package_id = "g", .feature_id = "gen"};
  };
  // The end of a write must fit in 64 bits: at UINT64_MAX - 1 one byte ends at UINT64_MAX, while
  // two would wrap to 0. Fields must be in ascending order, non-empty and inside the guard, and
  // may touch but not overlap. With a four-byte guard, a field at 3 with one byte ends at 4 and
  // fits, and with two bytes it ends at 5 and does not. A write has either a replacement or
  // fields, not both.
  const std::vector<ShapeRow> rows = {
      {"whole", whole({0, 0}, {1, 2}), true},
      {"empty guard", whole({}, {}), false},
      {"replacement shorter", whole({0, 0}, {1}), false},
      {"replacement longer", whole({0, 0}, {1, 2, 3}), false},
      {"guard ending at the last position", whole({0}, {1}, UINT64_MAX - 1), true},
      {"guard running past the byte space", whole({0, 0}, {1, 2}, UINT64_MAX - 1), false},
      {"sparse fields touching", sparse({0, 0, 0, 0}, {{0, {1, 2}}, {2, {3, 4}}}), true},
      {"sparse fields overlapping", sparse({0, 0, 0, 0}, {{0, {1, 2}}, {1, {3}}}), false},
      {"sparse fields out of order", sparse({0, 0, 0, 0}, {{2, {3}}, {0, {1}}}), false},
      {"sparse field ending at the guard's end", sparse({0, 0, 0, 0}, {{3, {1}}}), true},
      {"sparse field past the guard", sparse({0, 0, 0, 0}, {{3, {1, 2}}}), false},
      {"sparse field starting past the guard", sparse({0, 0, 0, 0}, {{5, {1}}}), false},
      {"empty sparse field", sparse({0, 0, 0, 0}, {{1, {}}}), false},
      {"sparse with a replacement too",
       ModResolution::Write{.expected = {0, 0}, .replacement = {1, 1}, .fields = {{0, {1}}}, .package_id = "g",
                            .feature_id = "gen"},
       false},
  };
  for (const ShapeRow& row : rows) {
    ModsRoot r;
    install(r, {{"g", package("g", on_feature(), "resolver = \"builtin:gen\"\n")}});
    next = row.write;
    const ModResolution plan = r.manager.resolve(kGame, "", kDisc, false);
    if (row.valid) {
      EXPECT_TRUE(plan.ok) << row.label << ": " << testing::PrintToString(plan.errors);
      EXPECT_EQ(plan.writes.size(), 1u) << row.label;
    } else {
      // Every malformed shape gives this same single message, so the text does not tell which rule
      // was broken.
      EXPECT_EQ(plan.errors, std::vector<std::string>{"g/gen: resolver emitted invalid write"}) << row.label;
    }
    expect_plan_shape(plan, row.label);
  }
}

TEST(ModPlanConsolidation, ByteLocationAndHexTexts) {
  // The range is half-open: one byte at 0x1f0 is written with its end at 0x1f1.
  EXPECT_EQ(TrelvanV4::byte_resource(TrelvanV4::MOD_PATCH_MAIN_EXE, 0x1f0), "main_exe:0x1f0-0x1f1");
  EXPECT_EQ(TrelvanV4::byte_resource(TrelvanV4::MOD_PATCH_DISC_RAW, 0), "disc_raw:0x0-0x1");
  // The end carries into a further digit, so addresses wider than 32 bits must not be truncated.
  EXPECT_EQ(TrelvanV4::byte_resource(TrelvanV4::MOD_PATCH_DISC_USER, 0xffffffffff), "disc_user:0xffffffffff-0x10000000000");
  // A target outside the enumeration is named disc_user.
  EXPECT_EQ(TrelvanV4::byte_resource(static_cast<TrelvanV4::ModPatchTarget>(7), 0xf), "disc_user:0xf-0x10");
  EXPECT_EQ(TrelvanV4::hex_bytes({}), "");
  // Each byte takes two lower-case digits, with the leading zero kept; 0f must not shrink to f.
  EXPECT_EQ(TrelvanV4::hex_bytes({0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
}

// The expected plan text is written here from the line forms, and its hash
// comes from coreutils, not from the code under test.
std::string sha256sum_of(ModsRoot& r, const std::string& text) {
  // The same scratch file is overwritten on each call, and it lies outside the installed packages.
  const fs::path file = r.scratch("plan.txt");
  config_test::write_file(file, text);
  const std::string sum = manifest_test::sha256sum(file, r.scratch(""));
  // A failed run of the tool is reported here, apart from any mismatch in the fingerprint itself.
  EXPECT_EQ(sum.size(), 64u);
  return sum;
}

TEST(ModPlanFingerprint, OnePackageWithOneFeature) {
  ModsRoot r;
  install(r, {{"solo", package("solo", on_feature())}});
  const ModResolution plan = r.manager.resolve(kGame, "", kDisc, false);
  ASSERT_TRUE(plan.ok) << testing::PrintToString(plan.errors);
  // The smallest plan text: the disc, one package with its version and one feature. Each line ends
  // in a newline, the last one too, and a missing one would change the hash.
  EXPECT_EQ(plan.fingerprint, sha256sum_of(r, "source_disc=" + kDisc + "\nsolo@1.0.0\nfeature:main=enabled\n"));
  // The plan has to carry the same selections that the manager reports as effective.
  EXPECT_EQ(catalogue_test::dump(plan.selections), catalogue_test::dump(r.manager.effective_selections()));
}

// A fixture whose plan mixes whole and sparse writes, an overlay, a derived disc, a plugin, an
// option, a disabled feature and two resources, one with a declared hash and one without. SetUp
// builds it anew for each test, and the tests then change one thing at a time through the manager.
class RichPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TrelvanV4::mod_register_activation_plugin("fpx", noop_plugin));
    // The overlay and donor files are written and hashed first, because their hashes become part
    // of the manifest text below.
    config_test::write_file(r.root() / "installed/rich/1.0.0/data/ov.bin", "overlay!");
    overlay_sha = manifest_test::sha256sum(r.root() / "installed/rich/1.0.0/data/ov.bin", r.scratch(""));
    config_test::write_file(donor, "donor media bytes");
    donor_sha = manifest_test::sha256sum(donor, r.scratch(""));
    config_test::write_file(notes, "notes");
    config_test::write_file(r.root() / "installed/old/1.0.0/d.vcdiff", "patch");
    // Offsets are decimal here and hexadecimal in the plan text: 2147549184 is 80010000,
    // 2147549200 is 80010010 and 2352 is 930. The donor's size of 17 is the length of "donor media
    // bytes". Only "donor" declares a size and hash; "notes" is known by its path alone.
    const std::string body =
        on_feature() + catalogue_test::feature("extra") + int_option("main", "n", 0, 255, 7) +
        exe_patch("2147549184", "0000", "replace = \"1234\"\n") +
        exe_patch("2147549200", "00000000", "fields = [ { offset = 2, option = \"n\", encoding = \"u8\" } ]\n") +
        "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 2352\nfile = \"data/ov.bin\"\nsha256 = \"" +
        overlay_sha + "\"\n" + plugin("fpx") +
        resource("main", "donor", "file", "size = 17\nsha256 = \"" + donor_sha + "\"\n") +
        resource("main", "notes", "file");
    install(r, {{"rich", package("rich", body, "", game_target(kGame, kDisc))}, {"old", legacy("old")}});
    // The settings from here on refer to installed packages, so they have to follow the install.
    enable(r, "old");
    set_path("donor", donor);
    set_path("notes", notes);
    std::string why;
    // Choosing 9 instead of the default 7 shows that the stored choice, not the default, reaches
    // both the option line and the patched byte.
    ASSERT_TRUE(r.manager.set_feature_option("rich", "main", "n", "9", &why)) << why;
  }
  // The plugin registry outlives the fixture, so it is emptied here to keep "fpx" from reaching
  // later tests.
  void TearDown() override { TrelvanV4::mod_clear_plugins_for_tests(); }

  void set_path(const std::string& resource_id, const fs::path& path) {
    std::string why;
    ASSERT_TRUE(r.manager.set_feature_resource_path("rich", "main", resource_id, path.string(), &why)) << why;
  }
  // Resolves again on every call, so the result reflects the manager's present state. It uses
  // EXPECT because the fatal ASSERT form cannot be used in a function that returns a value.
  std::string fingerprint() {
    const ModResolution plan = r.manager.resolve(kGame, "", kDisc, false);
    EXPECT_TRUE(plan.ok) << testing::PrintToString(plan.errors);
    return plan.fingerprint;
  }

  // Must stay ahead of the two paths below, whose initializers call it; members are initialized in
  // the order they are declared.
  ModsRoot r;
  fs::path donor = r.scratch("donor.bin");
  fs::path notes = r.scratch("notes.txt");
  std::string overlay_sha;
  std::string donor_sha;
};

TEST_F(RichPlan, FingerprintIsTheHashOfTheHandWrittenText) {
  // "old" comes before "rich" although it was installed second, and the disabled feature still has
  // its line. Option n=9 appears twice, as a setting and as byte 09 at offset 2 of the sparse
  // write. The donor is described by size and hash, the notes file by its path. Changing any
  // separator or the order of lines changes the fingerprint of existing plans.
  const std::string text = "source_disc=" + kDisc + "\n" +
                           "old@1.0.0\n"
                           "feature:legacy=enabled\n"
                           "rich@1.0.0\n"
                           "feature:main=enabled\n"
                           "feature:main:n=9\n"
                           "feature:extra=disabled\n"
                           "main_exe@80010000:0000>1234:rich:main\n"
                           "sparse_main_exe@80010010:guard=00000000:owned=2=09,:rich:main\n"
                           "disc_user_overlay@930:" + overlay_sha + "::rich:main\n" +
                           "derived_disc:vcdiff:" + kCc + ":1:" + kCc + ":old\n" +
                           "plugin:fpx:rich:main\n"
                           "resource:rich:main:donor=file:17:" + donor_sha + "\n" +
                           "resource:rich:main:notes=" + notes.string() + "\n";
  const ModResolution plan = r.manager.resolve(kGame, "", kDisc, false);
  ASSERT_TRUE(plan.ok) << testing::PrintToString(plan.errors);
  EXPECT_EQ(plan.fingerprint, sha256sum_of(r, text));
  ASSERT_EQ(plan.resources.size(), 2u);
  // The resource with a declared hash is carried as loaded bytes, all 17 of them; the one without
  // has a null pointer, so users of the plan must check before reading.
  ASSERT_NE(plan.resources[0].data, nullptr);
  EXPECT_EQ(plan.resources[0].data->size(), 17u);
  EXPECT_EQ(plan.resources[1].data, nullptr);
  EXPECT_EQ(r.manager.feature_option_value(plan, "rich", "main", "n"), "9");
}

TEST_F(RichPlan, WhatChangesTheFingerprintAndWhatDoesNot) {
  const std::string base = fingerprint();
  // Guards against anything that varies between runs, such as a time or a counter, entering the
  // text.
  EXPECT_EQ(fingerprint(), base) << "resolving twice";

  // The copy has the same bytes, and the donor's line holds its size and hash but no path, so
  // moving it leaves the fingerprint alone. The same move of "notes" would alter its line.
  const fs::path moved = r.scratch("elsewhere/donor.bin");
  fs::create_directories(moved.parent_path());
  fs::copy_file(donor, moved);
  set_path("donor", moved);
  EXPECT_EQ(fingerprint(), base) << "verified media at another path";

  std::string why;
  ASSERT_TRUE(r.manager.set_feature_option("rich", "main", "n", "10", &why)) << why;
  EXPECT_NE(fingerprint(), base) << "one option value";
  // Going back to the old value must restore the old fingerprint: it depends on the present
  // settings and not on how they were reached.
  ASSERT_TRUE(r.manager.set_feature_option("rich", "main", "n", "9", &why)) << why;
  EXPECT_EQ(fingerprint(), base);

  // No patch, overlay, plugin or resource belongs to "extra", so only its own state line can make
  // the difference here.
  ASSERT_TRUE(r.manager.set_feature_enabled("rich", "extra", true, &why)) << why;
  EXPECT_NE(fingerprint(), base) << "one feature state";
  ASSERT_TRUE(r.manager.set_feature_enabled("rich", "extra", false, &why)) << why;
  EXPECT_EQ(fingerprint(), base);

  // Edits the manager's loaded package in memory, turning the first patch from 1234 into 1235. It
  // comes last because it is not undone.
  r.manager.packages["rich"]["1.0.0"].patches[0].replace[1] = 0x35;
  EXPECT_NE(fingerprint(), base) << "one patch byte";
}

}  // namespace
