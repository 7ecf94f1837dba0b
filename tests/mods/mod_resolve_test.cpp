// The resolver over real manifests: which packages are admitted and in what
// order, every check and its message, and the writes each patch form gives.
// One table row per case: the catalogue, an edit of the selections, and the
// error lines, package order and writes the plan must hold.
#include <gtest/gtest.h>

#include <functional>

#include "mods/resolve_test_support.h"
#include "support/run_program.h"
#include "support/test_paths.h"

using namespace resolve_test;
using catalogue_test::int_option;
using catalogue_test::ordered;
using catalogue_test::resource;
using TrelvanV4::ModPackageManager;
using TrelvanV4::ModResolution;

namespace {

// sha256 of "abc".
const std::string kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// One case of a table. packages, files, edit and preview are the inputs that run_rows hands to
// resolve_row; errors, order and writes are compared with the plan that comes back. An empty list
// means that nothing is expected there, so a row that expects an error leaves order and writes
// empty.
struct Row {
  const char* label;
  std::vector<std::pair<std::string, std::string>> packages;
  std::function<void(ModsRoot&)> edit;
  std::vector<std::string> errors;  // a final '*' matches a prefix
  std::vector<std::string> order;
  // Text in the form writes_of gives: target@address:guard>replacement in hex, so main_exe@4:00>01
  // turns the byte 00 at 4 into 01. A sparse write lists its whole guard and then only the bytes
  // it owns, each run as offset=bytes.
  std::vector<std::string> writes;
  bool preview = false;
  // The last member, so a row that installs files has to spell out preview first.
  std::vector<std::pair<std::string, std::string>> files = {};  // installed/<path> -> content, before the scan
};

// Goes through the manager's setter, which can refuse a value. Rows that need a value outside the
// option's range write to the selections directly instead. A failed ASSERT leaves only this
// helper; the row is still resolved afterwards.
void set_option(ModsRoot& r, const std::string& value) {
  std::string why;
  ASSERT_TRUE(r.manager.set_feature_option("p", "main", "n", value, &why)) << why;
}

// A donor file selected for p/main/donor, then removed so any load fails.
void select_vanished_donor(ModsRoot& r) {
  const fs::path donor = r.scratch("donor.bin");
  config_test::write_file(donor, "abc");
  std::string why;
  ASSERT_TRUE(r.manager.set_feature_resource_path("p", "main", "donor", donor.string(), &why)) << why;
  // Removed only after the path is stored, so the selection now points at nothing. A plan that
  // loads the media reports an error and one that skips it does not, which is how the preview rows
  // tell the two apart.
  fs::remove(donor);
}

// The default 0 encodes as the byte 00, the same as the one-byte guard of the patches it is used
// with, so a row without an edit covers a replacement that changes nothing.
const std::string kN255 = int_option("main", "n", 0, 255, 0);
// Eight hex digits, four guard bytes: room for a two-byte value at offset 2 or for several sparse
// fields.
const std::string kGuard4 = "00000000";
// Two little-endian instruction words whose low halves are the immediates: bytes 34 12 read as
// 0x1234 and 78 56 as 0x5678, so the pair loads 0x12345678.
const std::string kLuiOri = "3412043c78568434";  // fixtures/lui_ori_pair.bin
// The size and hash are those of the "abc" that select_vanished_donor writes, so the missing file
// is the only reason for a load to fail.
const std::string kPreparedDonor =
    resource("main", "donor", "file", "size = 3\nsha256 = \"" + kAbcSha + "\"\n");

// Resolves each row in a ModsRoot of its own, so that selections and installed files from one case
// cannot reach the next. Refused and accepted plans go through the same comparisons.
void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    ModsRoot r;
    const ModResolution plan = resolve_row(r, row.files, row.packages, row.edit, row.preview);
    // An ASSERT because the loop below indexes plan.errors by the length of row.errors. A wrong
    // count therefore ends the whole table, and the rows after it do not run.
    ASSERT_EQ(plan.errors.size(), row.errors.size()) << row.label << ": " << testing::PrintToString(plan.errors);
    for (size_t i = 0; i < row.errors.size(); ++i) {
      EXPECT_TRUE(manifest_test::message_matches(plan.errors[i], row.errors[i])) << row.label << ": " << plan.errors[i];
    }
    EXPECT_EQ(order_of(plan), row.order) << row.label;
    EXPECT_EQ(writes_of(plan), row.writes) << row.label;
    expect_plan_shape(plan, row.label);
  }
}

// on_feature() gives a feature that is on by default and catalogue_test::feature("main") one that
// is off, so the manifest alone decides whether a package is in force. In the order rows a
// dependency comes before the package that needs it: m needs a and a needs z, so the result is z,
// a, m, although the ids sort as a, m, z. Packages without a dependency between them fall back to
// id order.
TEST(ModResolve, AdmissionChecksAndOrder) {
  const std::string on = on_feature();
  run_rows({
      {"no feature on: silently not in force", {{"p", package("p", catalogue_test::feature("main"))}}, {}, {}, {}, {}},
      {"another game", {{"p", package("p", on, "", game_target("SLUS-99999"))}}, {},
       {"package does not target this game/image: p"}, {}, {}},
      {"a disc of another hash", {{"p", package("p", on, "", game_target(kGame, std::string(64, 'e')))}}, {},
       {"package does not target this game/image: p"}, {}, {}},
      {"one of two targets matches", {{"p", package("p", on, "", game_target("SLUS-99999") + game_target(kGame, kDisc))}},
       {}, {}, {"p"}, {}},
      {"the * target", {{"p", package("p", on, "", game_target("*"))}}, {}, {}, {"p"}, {}},
      {"a dormant selection is ignored", {{"p", package("p", on)}},
       [](ModsRoot& r) { r.manager.selections["ghost"].enabled = true; }, {}, {"p"}, {}},
      {"a missing selected version", {{"p", package("p", on)}},
       [](ModsRoot& r) { r.manager.selections["p"].version = "2.0.0"; },
       {"selected package/version is not installed: p"}, {}, {}},
      // Nothing on asks nothing of the catalogue: play without it is never refused.
      {"a missing selected version with its feature off",
       {{"p", package("p", on)}},
       [](ModsRoot& r) {
         // The rows install version 1.0.0, so this selects a version that the catalogue does not
         // hold.
         r.manager.selections["p"].version = "2.0.0";
         // The feature has to be switched off explicitly. It is on by default, so without this
         // entry the package would count as wanted and the missing version would be reported as in
         // the row above.
         r.manager.selections["p"].features["main"] = {.enabled = false, .enabled_explicit = true};
       },
       {}, {}, {}},
      {"p1 -> p2 -> p3", {{"p1", package("p1", on + dependency("p2"))}, {"p2", package("p2", on + dependency("p3"))},
                          {"p3", package("p3", on)}},
       {}, {}, {"p3", "p2", "p1"}, {}},
      {"m -> a -> z, whatever the ids",
       {{"a", package("a", on + dependency("z"))}, {"m", package("m", on + dependency("a"))}, {"z", package("z", on)}},
       {}, {}, {"z", "a", "m"}, {}},
      {"independent packages keep id order", {{"r", package("r", on)}, {"q", package("q", on)}}, {}, {}, {"q", "r"}, {}},
      {"cycle", {{"p1", package("p1", on + dependency("p2"))}, {"p2", package("p2", on + dependency("p1"))}}, {},
       {"dependency cycle includes p1"}, {}, {}},
      {"dependency not in force", {{"p", package("p", on + dependency("q"))}, {"q", package("q", catalogue_test::feature("main"))}},
       {}, {"p requires enabled package q"}, {}, {}},
      {"dependency outside the range", {{"p", package("p", on + dependency("q", ">=2.0.0"))}, {"q", package("q", on)}},
       {}, {"p requires q >=2.0.0"}, {}, {}},
      {"last version inside the range", {{"p", package("p", on + dependency("q", "<=1.0.0"))}, {"q", package("q", on)}},
       {}, {}, {"q", "p"}, {}},
      {"an error in the checks leaves nothing applicable",
       {{"p", package("p", on + exe_patch("0", "00", "replace = \"01\"\n"), "conflicts = [\"q\"]\n")},
        {"q", package("q", on)}},
       {}, {"p conflicts with q"}, {}, {}},
      {"constraint",
       {{"p", package("p", on + int_option("main", "a", 0, 9, 1) + int_option("main", "b", 0, 9, 5) +
                               ordered("main", "a", "b"))}},
       [](ModsRoot& r) { r.manager.selections["p"].features["main"].values["a"] = "6"; },
       {"p/main: a label must be less than or equal to b label"}, {}, {}},
      {"stored value outside the option", {{"p", package("p", on + kN255)}},
       [](ModsRoot& r) { r.manager.selections["p"].features["main"].values["n"] = "256"; },
       {"p/main: invalid value for n"}, {}, {}},
      {"stored value at the option's end", {{"p", package("p", on + kN255 + exe_patch("0", "00", "replace_from = { option = \"n\", encoding = \"u8\" }\n"))}},
       [](ModsRoot& r) { r.manager.selections["p"].features["main"].values["n"] = "255"; }, {}, {"p"}, {"main_exe@0:00>ff"}},
      {"stored value of a feature that is off is not checked",
       {{"p", package("p", on + catalogue_test::feature("x") + int_option("x", "n", 0, 255, 0))}},
       [](ModsRoot& r) { r.manager.selections["p"].features["x"].values["n"] = "256"; }, {}, {"p"}, {}},
      {"built-in resolver not registered", {{"p", package("p", on, "resolver = \"builtin:nobody\"\n")}}, {},
       {"p: built-in resolver is unavailable: nobody"}, {}, {}},
  });
}

// Covers how a patch becomes a write. A replacement equal to its guard normally gives no write at
// all; omit_when_default is the exception, since it decides by the option's value and not by the
// bytes. Patches of one package are sorted by order, lowest first, with ties left in manifest
// order.
TEST(ModResolve, PatchForms) {
  const std::string on = on_feature();
  // The value lands inside the guard and the other bytes keep their guard content: 513 is 0x0201,
  // stored low byte first as 01 02, so at offset 2 the result is 00000102.
  const std::string u16 = exe_patch("0", kGuard4, "replace_from = { option = \"n\", encoding = \"u16le\", offset = 2 }\n");
  // Used with a default of 5 and a guard of 00. The value 5 gives no write and 6 gives 06, while 0
  // still gives the write 00>00 because it is not the default.
  const std::string omit =
      exe_patch("0", "00", "replace_from = { option = \"n\", encoding = \"u8\", omit_when_default = true }\n");
  // The comparison is strict: with the option at 2 the patch applies, at 3 it does not.
  const std::string when_lt = exe_patch("0", "00", "replace = \"01\"\nwhen_integer = { option = \"n\", op = \"lt\", value = 3 }\n");
  // The sparse counterpart of a replace_from patch: only bytes that differ from the guard are
  // owned. For 0x22335678 the high half becomes 33 22 at offset 0, while the low half matches the
  // guard's 78 56 and is left out.
  const std::string mips_field = exe_patch(
      "0", kLuiOri, "fields = [ { offset = 0, option = \"n\", encoding = \"mips_lui_ori_u32\" } ]\n");
  run_rows({
      {"u16le 513 at offset 2", {{"p", package("p", on + int_option("main", "n", 0, 65535, 0) + u16)}},
       [](ModsRoot& r) { set_option(r, "513"); }, {}, {"p"}, {"main_exe@0:00000000>00000102"}},
      {"omit_when_default at the default", {{"p", package("p", on + int_option("main", "n", 0, 255, 5) + omit)}}, {}, {},
       {"p"}, {}},
      {"omit_when_default off the default", {{"p", package("p", on + int_option("main", "n", 0, 255, 5) + omit)}},
       [](ModsRoot& r) { set_option(r, "6"); }, {}, {"p"}, {"main_exe@0:00>06"}},
      {"omit_when_default keeps a write equal to the guard", {{"p", package("p", on + int_option("main", "n", 0, 255, 5) + omit)}},
       [](ModsRoot& r) { set_option(r, "0"); }, {}, {"p"}, {"main_exe@0:00>00"}},
      {"replacement equal to the guard",
       {{"p", package("p", on + kN255 + exe_patch("0", "00", "replace_from = { option = \"n\", encoding = \"u8\" }\n"))}},
       {}, {}, {"p"}, {}},
      {"when_integer lt 3 at 2", {{"p", package("p", on + int_option("main", "n", 0, 10, 0) + when_lt)}},
       [](ModsRoot& r) { set_option(r, "2"); }, {}, {"p"}, {"main_exe@0:00>01"}},
      {"when_integer lt 3 at 3", {{"p", package("p", on + int_option("main", "n", 0, 10, 0) + when_lt)}},
       [](ModsRoot& r) { set_option(r, "3"); }, {}, {"p"}, {}},
      {"orders 5 then 1",
       {{"p", package("p", on + exe_patch("0", "00", "replace = \"05\"\norder = 5\n") +
                               exe_patch("4", "00", "replace = \"01\"\norder = 1\n"))}},
       {}, {}, {"p"}, {"main_exe@4:00>01", "main_exe@0:00>05"}},
      {"equal orders keep manifest order",
       {{"p", package("p", on + exe_patch("8", "00", "replace = \"08\"\norder = 2\n") +
                               exe_patch("0", "00", "replace = \"01\"\norder = 2\n"))}},
       {}, {}, {"p"}, {"main_exe@8:00>08", "main_exe@0:00>01"}},
      {"patch of a feature that is off",
       {{"p", package("p", on + catalogue_test::feature("x") + exe_patch("0", "00", "replace = \"01\"\n", "x"))}}, {}, {},
       {"p"}, {}},
      {"sparse mips field whose low half equals the guard",
       {{"p", package("p", on + int_option("main", "n", 0, INT32_MAX, 0) + mips_field)}},
       [](ModsRoot& r) { set_option(r, "573789816"); },  // 0x22335678: the low half is the guard's 0x5678
       {}, {"p"}, {"sparse_main_exe@0:guard=" + kLuiOri + ":owned=0=3322,"}},
      {"sparse literal field equal to the guard is dropped",
       {{"p", package("p", on + exe_patch("0", kGuard4, "fields = [ { offset = 0, replace = \"00\" }, { offset = 2, replace = \"aa\" } ]\n"))}},
       {}, {}, {"p"}, {"sparse_main_exe@0:guard=00000000:owned=2=aa,"}},
  });
}

// Both overlay rows install a payload whose hash matches and then alter or delete it, and both end
// in the same message; "abd" has the same length as "abc", so only the content can give it away.
// The last three rows share one vanished donor and differ in preview and in the prepare key: only
// a preview of a package with a preparer gets past it.
TEST(ModResolve, BuildingMessagesAndPreview) {
  RegistryReset reset;
  const std::string on = on_feature();
  run_rows({
      {"plugin not registered", {{"p", package("p", on + plugin("ghost"))}}, {},
       {"p/main: trusted plugin is unavailable: ghost"}, {}, {}},
      {"required resource without a path", {{"p", package("p", on + resource("main", "donor", "file", "required = true\n"))}},
       {}, {"p/main: required resource not selected: donor"}, {}, {}},
      {"optional resource without a path", {{"p", package("p", on + resource("main", "donor", "file"))}}, {}, {}, {"p"}, {}},
      {"overlay payload changed after installation",
       {{"p", package("p", on + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"ov.bin\"\n"
                               "sha256 = \"" + kAbcSha + "\"\n", "", game_target(kGame, kDisc))}},
       [](ModsRoot& r) { config_test::write_file(r.root() / "installed/p/1.0.0/ov.bin", "abd"); },
       {"p/main: overlay payload changed after installation"}, {}, {}, false, {{"p/1.0.0/ov.bin", "abc"}}},
      {"overlay payload gone",
       {{"p", package("p", on + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"ov.bin\"\n"
                               "sha256 = \"" + kAbcSha + "\"\n", "", game_target(kGame, kDisc))}},
       [](ModsRoot& r) { fs::remove(r.root() / "installed/p/1.0.0/ov.bin"); },
       {"p/main: overlay payload changed after installation"}, {}, {}, false, {{"p/1.0.0/ov.bin", "abc"}}},
      {"preview leaves a preparer package's media alone",
       {{"p", package("p", on + kPreparedDonor, "prepare = \"prep\"\n")}}, select_vanished_donor, {}, {"p"}, {}, true},
      {"a commit loads it", {{"p", package("p", on + kPreparedDonor, "prepare = \"prep\"\n")}}, select_vanished_donor,
       {"p/main: donor: *"}, {}, {}, false},
      {"preview still loads media of a package without a preparer", {{"p", package("p", on + kPreparedDonor)}},
       select_vanished_donor, {"p/main: donor: *"}, {}, {}, true},
  });
}

// An overlay that follows a feature of another package: that feature counts as
// on only while its package is in force and has it.
TEST(ModResolve, OverlayWhenFeature) {
  // One state of package q against one wish in p's overlay. The overlay is expected exactly when
  // the wish equals whether q/main counts as on.
  struct WhenRow {
    const char* label;
    std::string other;  // manifest of q, or "" for none
    bool when_enabled;
    bool overlay_expected;
  };
  const std::string q_on = package("q", on_feature());
  const std::string q_off = package("q", catalogue_test::feature("main"));
  // In the last row q is in force through its feature "other", yet it has no "main", so the
  // condition counts as off just as if q were absent.
  const std::vector<WhenRow> rows = {
      {"q/main on, wanted on", q_on, true, true},
      {"q/main off, wanted on", q_off, true, false},
      {"q/main off, wanted off", q_off, false, true},
      {"q/main on, wanted off", q_on, false, false},
      {"q not catalogued, wanted on", "", true, false},
      {"q not catalogued, wanted off", "", false, true},
      {"q without that feature, wanted on", package("q", on_feature("other")), true, false},
  };
  for (const WhenRow& row : rows) {
    ModsRoot r;
    std::vector<std::pair<std::string, std::string>> packages = {
        {"p", package("p",
                      on_feature() + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 16\nfile = \"ov.bin\"\n"
                                     "sha256 = \"" + kAbcSha + "\"\nwhen_feature = { package = \"q\", feature = \"main\", enabled = " +
                                     (row.when_enabled ? "true" : "false") + " }\n",
                      "", game_target(kGame, kDisc))}};
    // With no manifest, q is left out of the catalogue and the condition names an unknown package.
    // That is not an error: it reads as off, so an overlay wanted on is dropped and one wanted off
    // is kept.
    if (!row.other.empty()) packages.push_back({"q", row.other});
    // No edit is passed, so the features' defaults alone decide what is on.
    const ModResolution plan = resolve_row(r, {{"p/1.0.0/ov.bin", "abc"}}, packages, nullptr, false);
    // Checked for every row, because an overlay whose condition is not met is dropped without
    // refusing the plan.
    ASSERT_TRUE(plan.ok) << row.label << ": " << testing::PrintToString(plan.errors);
    // An ASSERT, since overlays[0] is read below.
    ASSERT_EQ(plan.overlays.size(), row.overlay_expected ? 1u : 0u) << row.label;
    if (row.overlay_expected) {
      const ModResolution::Overlay& o = plan.overlays[0];
      EXPECT_EQ(o.target, TrelvanV4::MOD_PATCH_DISC_RAW) << row.label;
      EXPECT_EQ(o.address, 16u) << row.label;
      EXPECT_EQ(std::string(o.data.begin(), o.data.end()), "abc") << row.label;
      EXPECT_EQ(o.sha256, kAbcSha) << row.label;
    }
  }
}

// Packages the manifest reader would refuse, built by hand: values a patch
// cannot encode reach the resolver only this way.
TEST(ModResolve, ValuesThatCannotBeEncoded) {
  // One option value and the encoding it is pushed through, either as a replace_from patch or as a
  // sparse field; the two forms report different messages.
  struct EncodeRow {
    const char* label;
    std::string default_value;
    TrelvanV4::ModValueEncoding encoding;
    // Added to the option's value before encoding. With the largest int64 and an addend of 1 the
    // sum does not fit, and the resolver has to report that and not wrap round.
    int64_t addend;
    bool sparse;
    std::string message;  // "" when the value encodes
  };
  // The pairs sit on either side of a limit: 255 fits a u8 and 256 does not, 4294967295 fits a u32
  // and 4294967296 does not. "05" is refused for its spelling, although the number 5 would fit.
  const std::vector<EncodeRow> rows = {
      {"u8 255", "255", TrelvanV4::MOD_ENCODING_U8, 0, false, ""},
      {"u8 256", "256", TrelvanV4::MOD_ENCODING_U8, 0, false, "p/main: could not encode replace_from option n"},
      {"u8 -1", "-1", TrelvanV4::MOD_ENCODING_U8, 0, false, "p/main: could not encode replace_from option n"},
      {"u16le 65536", "65536", TrelvanV4::MOD_ENCODING_U16LE, 0, false, "p/main: could not encode replace_from option n"},
      {"u32le 4294967295", "4294967295", TrelvanV4::MOD_ENCODING_U32LE, 0, false, ""},
      {"u32le 4294967296", "4294967296", TrelvanV4::MOD_ENCODING_U32LE, 0, false,
       "p/main: could not encode replace_from option n"},
      {"not canonical", "05", TrelvanV4::MOD_ENCODING_U8, 0, false, "p/main: could not encode replace_from option n"},
      {"addend overflow", "9223372036854775807", TrelvanV4::MOD_ENCODING_U32LE, 1, false,
       "p/main: could not encode replace_from option n"},
      {"sparse u8 256", "256", TrelvanV4::MOD_ENCODING_U8, 0, true, "p/main: could not encode sparse field option n"},
      {"sparse u8 255", "255", TrelvanV4::MOD_ENCODING_U8, 0, true, ""},
      {"sparse addend overflow", "9223372036854775807", TrelvanV4::MOD_ENCODING_U8, 1, true,
       "p/main: could not encode sparse field option n"},
  };
  for (const EncodeRow& row : rows) {
    ModsRoot r;
    TrelvanV4::ModPackage p;
    p.id = "p";
    p.version = "1.0.0";
    p.targets = {{.game_id = kGame}};
    p.features = {{.id = "main", .name = "Main", .default_enabled = true}};
    // The range spans all of int64, so the numbers pass the option's own limits and it is the
    // encoding that refuses them. No selection is stored, so the default is the value used.
    p.options = {{.feature = "main", .id = "n", .type = TrelvanV4::MOD_OPTION_INTEGER, .default_value = row.default_value,
                  .min = INT64_MIN, .max = INT64_MAX}};
    // Four guard bytes hold the widest encoding in the table. They are zero and the values that
    // encode are not, so no write is dropped for matching its guard.
    TrelvanV4::ModPatch x{.feature = "main", .expected = {0, 0, 0, 0}};
    if (row.sparse) {
      x.fields = {{.offset = 0, .option = "n", .encoding = row.encoding, .addend = row.addend}};
    } else {
      x.replace_from_option = "n";
      x.replace_from_encoding = row.encoding;
      x.replace_from_addend = row.addend;
    }
    p.patches = {x};
    // Put straight into the catalogue without a scan, so the two keys have to agree with p.id and
    // p.version by hand.
    r.manager.packages["p"]["1.0.0"] = p;
    const ModResolution plan = r.manager.resolve(kGame, "", kDisc, false);
    if (row.message.empty()) {
      EXPECT_TRUE(plan.errors.empty()) << row.label << ": " << testing::PrintToString(plan.errors);
      EXPECT_EQ(plan.writes.size(), 1u) << row.label;
    } else {
      // Compares the whole list, so a second message following from the first would also fail the
      // row.
      EXPECT_EQ(plan.errors, std::vector<std::string>{row.message}) << row.label;
    }
    expect_plan_shape(plan, row.label);
  }
}

// The guard is a LUI/ORI pair assembled from fixtures/lui_ori_pair.s; the
// replacement goes back through the cross disassembler.
TEST(ModResolve, MipsReplaceFromReadsBackAsTheValue) {
  const std::string objdump = "/usr/bin/mipsel-linux-gnu-objdump";
  // A missing disassembler fails the test and does not skip it.
  ASSERT_TRUE(fs::exists(objdump)) << "binutils-mipsel-linux-gnu is one of the setup's packages";
  const std::vector<uint8_t> guard =
      config_test::read_bytes(fs::path(test_paths::source_dir()) / "mods" / "fixtures" / "lui_ori_pair.bin");
  // Ties the fixture file to the constant: the manifest below takes its guard from kLuiOri, while
  // the later comparisons use the bytes of the file.
  ASSERT_EQ(TrelvanV4::hex_bytes(guard), kLuiOri);
  ModsRoot r;
  install(r, {{"p", package("p", on_feature() + int_option("main", "n", 0, INT32_MAX, 0) +
                                     exe_patch("0", kLuiOri, "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n"))}});
  // 0xDEADBEEF lies past the int32 range the helper writes, so the stored value is set directly.
  r.manager.selections["p"].features["main"].values["n"] = "3735928559";
  // The manifest capped the option at INT32_MAX, and a stored value above the maximum is refused
  // as invalid, so the limit is raised in the loaded package as well. This has to follow install,
  // which puts that package in place.
  r.manager.packages["p"]["1.0.0"].options[0].max = 4294967295LL;
  const ModResolution plan = r.manager.resolve(kGame, "", kDisc, false);
  ASSERT_TRUE(plan.ok) << testing::PrintToString(plan.errors);
  ASSERT_EQ(plan.writes.size(), 1u);
  const std::vector<uint8_t>& bytes = plan.writes[0].replacement;
  // In little-endian words the immediates are bytes 0-1 and 4-5. Bytes 2-3 and 6-7 hold the
  // opcodes and registers, and the replacement must carry them over from the guard unchanged.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 2, bytes.begin() + 4), std::vector<uint8_t>(guard.begin() + 2, guard.begin() + 4));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 6, bytes.end()), std::vector<uint8_t>(guard.begin() + 6, guard.end()));
  const fs::path bin = r.scratch("replacement.bin");
  config_test::write_bytes(bin, bytes);
  const fs::path listing = r.scratch("listing.txt");
  // The file is raw code without headers, so the machine and the little-endian order have to be
  // given, and -D is needed to disassemble it as code.
  ASSERT_EQ(test_files::run_program({objdump, "-D", "-b", "binary", "-m", "mips:3000", "-EL", bin.string()}, listing), 0);
  const std::string text = test_files::read_text(listing);
  // ORI zero-extends its immediate, so the high half is plainly 0xdead. A pair ending in a
  // sign-extending ADDIU would need 0xdeae here, because 0xbeef has its top bit set.
  EXPECT_NE(text.find("lui\ta0,0xdead"), std::string::npos) << text;
  EXPECT_NE(text.find("ori\ta0,a0,0xbeef"), std::string::npos) << text;
}

// Registers three resolvers, one for each outcome: success with a write, failure without a message
// and failure with one. Rows pick theirs through the manifest's resolver key.
TEST(ModResolve, BuiltinResolverIsCalledWithThePlan) {
  RegistryReset reset;
  std::vector<std::string> seen;
  ASSERT_TRUE(TrelvanV4::mod_register_builtin_resolver(
      "gen", [&](const TrelvanV4::ModPackage& v, const TrelvanV4::ModSelection&,
                 const TrelvanV4::ModBuiltinResolverContext& context, std::vector<ModResolution::Write>& writes,
                 std::vector<std::string>&) {
        // Records what the context lists, not just the package being resolved: q appears here
        // although it has no built-in resolver and comes after g in the order.
        for (const auto& [id, version] : context.packages) seen.push_back(id + "@" + version->version);
        // No target or address is given; the row below shows that the defaults amount to
        // main_exe@0.
        writes.push_back({.expected = {0x00}, .replacement = {0x2a}, .package_id = v.id, .feature_id = "gen"});
        return true;
      }));
  // Returning false is enough to refuse the plan. As no line was added, the caller supplies "f:
  // built-in resolver failed".
  ASSERT_TRUE(TrelvanV4::mod_register_builtin_resolver(
      "fails", [](const TrelvanV4::ModPackage&, const TrelvanV4::ModSelection&,
                  const TrelvanV4::ModBuiltinResolverContext&, std::vector<ModResolution::Write>&,
                  std::vector<std::string>&) { return false; }));
  ASSERT_TRUE(TrelvanV4::mod_register_builtin_resolver(
      "explains", [](const TrelvanV4::ModPackage&, const TrelvanV4::ModSelection&,
                     const TrelvanV4::ModBuiltinResolverContext&, std::vector<ModResolution::Write>&,
                     std::vector<std::string>& errors) {
        // The resolver's own line is kept as written, and the general failure message is not added
        // to it.
        errors.push_back("explains: no table for this disc");
        return false;
      }));
  const std::string on = on_feature();
  // Declarative patches of a built-in package are not read.
  run_rows({
      {"appends its write", {{"g", package("g", on + exe_patch("4", "00", "replace = \"01\"\n"), "resolver = \"builtin:gen\"\n")},
                             {"q", package("q", on)}},
       {}, {}, {"g", "q"}, {"main_exe@0:00>2a"}},
      {"false without a line", {{"f", package("f", on, "resolver = \"builtin:fails\"\n")}}, {},
       {"f: built-in resolver failed"}, {}, {}},
      {"false with its own line", {{"e", package("e", on, "resolver = \"builtin:explains\"\n")}}, {},
       {"explains: no table for this disc"}, {}, {}},
  });
  // Exactly two entries also shows that "gen" ran once for the plan.
  EXPECT_EQ(seen, (std::vector<std::string>{"g@1.0.0", "q@1.0.0"}));
}

TEST(ModResolve, ImplicitFeaturesAndPlanOptionValues) {
  ModsRoot r;
  // b/extra is off by default and nothing selects it; only the requirement of a/main brings it in,
  // which is what makes it implicit.
  install(r, {{"a", package("a", on_feature() + catalogue_test::requirement("main", "b", "extra"))},
              {"b", package("b", catalogue_test::feature("extra") + int_option("extra", "n", 0, 9, 4))}});
  EXPECT_TRUE(r.manager.feature_implicitly_enabled("b", "extra"));
  EXPECT_FALSE(r.manager.feature_implicitly_enabled("a", "main"));  // on by itself
  EXPECT_FALSE(r.manager.feature_implicitly_enabled("b", "ghost"));
  ModResolution plan = r.manager.resolve(kGame, "", kDisc, false);
  ASSERT_TRUE(plan.ok) << testing::PrintToString(plan.errors);
  // The required package stays behind a: unlike a dependency, a feature requirement does not move
  // its target to the front.
  EXPECT_EQ(order_of(plan), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(plan.implicit_features.size(), 1u);
  EXPECT_EQ(plan.implicit_features[0].required_by_package_id, "a");
  // The plan keeps the values it was built with while the stored ones move on.
  plan.selections["b"].features["extra"].values["n"] = "7";
  // The 7 was written to the plan's selections only, so this overload must be reading the plan and
  // not the manager.
  EXPECT_EQ(r.manager.feature_option_value(plan, "b", "extra", "n"), "7");
  // A plan without an entry for b gives the option's default, 4.
  EXPECT_EQ(r.manager.feature_option_value(ModResolution{}, "b", "extra", "n"), "4");
  // An unknown package gives an empty string and no failure.
  EXPECT_EQ(r.manager.feature_option_value(plan, "ghost", "extra", "n"), "");
}

}  // namespace
