// The manifest sections that change the game: patches with literal, computed
// and sparse bytes and their span limits, overlays with payloads hashed by
// sha256sum, plugins and derived discs. One table per section, each row a small
// manifest and the one message it must give. The MIPS guard words were
// assembled from fixtures/lui_ori_*.s.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "support/test_paths.h"
#include "mods/manifest_test_support.h"
#include "mods/mod_package_manager.h"

using namespace manifest_test;

namespace {

// Two lowercase digits per byte with no separators, so byte n starts at character 2n. The substr
// calls in the replace_from tests count on that, and the result can go straight into a TOML
// `expected` string.
std::string hex_of(const std::vector<uint8_t>& bytes) {
  std::string out;
  // Room for two digits and the terminating NUL that snprintf writes.
  char buf[3];
  for (uint8_t b : bytes) {
    // Zero padding keeps the width fixed: 0x04 gives "04". Without it a byte below 0x10 would add
    // one digit and shift all the text after it.
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

std::string fixture_hex(const char* name) {
  return hex_of(config_test::read_bytes(fs::path(test_paths::source_dir()) / "mods" / "fixtures" / name));
}

// The ranges are chosen for the edges tested below. Option n spans 0..255 and fills u8 exactly, m
// starts at -1 and needs an addend of 1 to fit, s can take 0, 3, 6 or 9 although its max is 10,
// and b is there to be refused where an integer option is required. Changing a bound changes which
// rows pass.
const std::string kOptions =
    "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 0\n"
    "[[option]]\nfeature = \"main\"\nid = \"m\"\nlabel = \"M\"\ntype = \"integer\"\nmin = -1\nmax = 10\ndefault = 0\n"
    "[[option]]\nfeature = \"main\"\nid = \"s\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 3\n"
    "default = 0\n"
    "[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\n";

// Including kFeature makes the package feature-style; tests of legacy packages build their text
// without it. The sections under test go last, after the feature and options they refer to.
std::string styled(int fv, const std::string& sections) { return head(fv) + kTarget + kFeature + kOptions + sections; }

// The [[patch]] table stays open at the end, so text appended to the result adds keys to the same
// patch until another table header starts.
std::string patch(const std::string& body) { return "[[patch]]\nfeature = \"main\"\n" + body; }
// The address is pasted in unquoted, so a row can pass "-1" or "0xFFFFFFFF" and have TOML parse it
// as an integer. The replacement form and any condition must come in `rest`.
std::string exe_patch(const std::string& address, const std::string& expected, const std::string& rest) {
  // The guard sits in a basic TOML string, where escapes are decoded by the TOML parser. A C++
  // "\\t" therefore reaches the hex reader as a real tab.
  return patch("target = \"main_exe\"\naddress = " + address + "\nexpected = \"" + expected + "\"\n" + rest);
}
// A TOML inline table, so the entries must be comma-separated and stay on one line.
std::string from(const std::string& table) { return "replace_from = { " + table + " }\n"; }

// Several rows also fix which rule wins when a manifest breaks more than one. The rom patch has no
// offset or expected bytes but must get the target message, and the disc_user patch at -1 has no
// replacement form but must get the offset message. Reordering checks in the reader can change
// these results.
TEST(ModManifestPatches, LiteralPatchesTargetsAndSpans) {
  // Limits are tested on both sides. In a 2048-byte disc_user sector, 2046 + 2 ends exactly at the
  // boundary and passes, while 2047 + 2 crosses it; disc_raw does the same at 2352. For main_exe,
  // 0xFFFFFFFF plus one byte ends at 2^32 and passes, but two bytes do not. Offset 8796093020160
  // is 2048 * 4294967295, the last sector whose index fits 32 bits; the next sector is refused.
  run_rows({
      {"unknown feature", styled(1, "[[patch]]\nfeature = \"x\"\ntarget = \"main_exe\"\n"),
       "patch references unknown feature"},
      {"legacy patch names another feature",
       head(1) + kTarget + "[[patch]]\nfeature = \"x\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                           "replace = \"01\"\n",
       ""},
      {"target rom", styled(1, patch("target = \"rom\"\n")), "patch target must be main_exe, disc_raw, or disc_user"},
      {"target disc", styled(1, patch("target = \"disc\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\"\n")), ""},
      {"negative address", styled(1, exe_patch("-1", "00", "replace = \"01\"\n")),
       "patch address is negative"},
      {"negative offset", styled(1, patch("target = \"disc_user\"\noffset = -1\nexpected = \"00\"\n")),
       "patch offset is negative"},
      {"empty expected", styled(1, exe_patch("0", "", "replace = \"\"\n")), "patch expected must be non-empty hex"},
      {"odd expected", styled(1, exe_patch("0", "0_0 1", "replace = \"01\"\n")), "patch expected must be non-empty hex"},
      {"non-hex expected", styled(1, exe_patch("0", "0g", "replace = \"01\"\n")),
       "patch expected must be non-empty hex"},
      {"separators and case", styled(1, exe_patch("0", "aB_cD\\t\\r\\n eF", "replace = \"00 11 22\"\n")), ""},
      {"no form", styled(1, exe_patch("0", "00", "")), "patch requires exactly one of replace, replace_from, or fields"},
      {"two forms", styled(2, exe_patch("0", "00", "replace = \"01\"\n" + from("option = \"n\", encoding = \"u8\""))),
       "patch requires exactly one of replace, replace_from, or fields"},
      {"replace length", styled(1, exe_patch("0", "0000", "replace = \"01\"\n")),
       "patch expected/replace must be equal-length non-empty hex"},
      {"disc_user at 2046 with 2 bytes",
       styled(1, patch("target = \"disc_user\"\noffset = 2046\nexpected = \"0000\"\nreplace = \"0101\"\n")), ""},
      {"disc_user at 2047 with 2 bytes",
       styled(1, patch("target = \"disc_user\"\noffset = 2047\nexpected = \"0000\"\nreplace = \"0101\"\n")),
       "disc patch may not cross a sector boundary"},
      {"disc_raw at 2350 with 2 bytes",
       styled(1, patch("target = \"disc_raw\"\noffset = 2350\nexpected = \"0000\"\nreplace = \"0101\"\n")), ""},
      {"disc_raw at 2351 with 2 bytes",
       styled(1, patch("target = \"disc_raw\"\noffset = 2351\nexpected = \"0000\"\nreplace = \"0101\"\n")),
       "disc patch may not cross a sector boundary"},
      {"main_exe at 0xFFFFFFFF with 1 byte", styled(1, exe_patch("0xFFFFFFFF", "00", "replace = \"01\"\n")), ""},
      {"main_exe at 0xFFFFFFFF with 2 bytes", styled(1, exe_patch("0xFFFFFFFF", "0000", "replace = \"0101\"\n")),
       "main_exe patch exceeds 32-bit guest address space"},
      {"main_exe at 0x100000000", styled(1, exe_patch("0x100000000", "00", "replace = \"01\"\n")),
       "main_exe patch exceeds 32-bit guest address space"},
      {"last disc_user sector",
       styled(1, patch("target = \"disc_user\"\noffset = 8796093020160\nexpected = \"00\"\nreplace = \"01\"\n")), ""},
      {"disc_user sector past 32 bits",
       styled(1, patch("target = \"disc_user\"\noffset = 8796093022208\nexpected = \"00\"\nreplace = \"01\"\n")),
       "disc patch LBA exceeds runtime index range"},
      {"condition without value", styled(1, exe_patch("0", "00", "replace = \"01\"\nwhen_option = \"b\"\n")),
       "patch condition requires both when_option and when_value"},
      {"condition on an unknown option", styled(1, exe_patch("0", "00", "replace = \"01\"\nwhen = { q = \"1\" }\n")),
       "patch references unknown option"},
  });
}

// Covers what a successful read stores, which the message tables can't show. The three patches
// differ in target, in order and in whether they carry a condition.
TEST(ModManifestPatches, RecordsPositionsOrderAndFirstCondition) {
  test_support::TempDir dir;
  // The first patch writes s before b on purpose, and the middle patch alone sets an order, so the
  // checks below can tell written order from key order and a default from a given value.
  const ReadOutcome r = read_text(
      dir.path(), "a",
      styled(1, exe_patch("16", "00", "replace = \"01\"\nwhen = { s = \"3\", b = \"true\" }\n") +
                    patch("target = \"disc\"\noffset = 4\nexpected = \"00 ff\"\nreplace = \"0102\"\norder = -5\n") +
                    exe_patch("20", "00", "replace = \"01\"\n")));
  // Stops here with the reader's own message; the checks after it would index an empty or partial
  // list.
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.package.patches.size(), 3u);
  const auto& p = r.package.patches;
  EXPECT_EQ(p[0].position, 16);
  // Without an `order` key a patch takes its index in the manifest, 0 for the first.
  EXPECT_EQ(p[0].order, 0);
  // The single when_option field gets the smallest key, not the first one written: b sorts before
  // s.
  EXPECT_EQ(p[0].when_option, "b");
  EXPECT_EQ(p[0].when_value, "true");
  // Both conditions are kept in the full list, so when_option and when_value alone do not describe
  // when this patch applies.
  EXPECT_EQ(p[0].conditions.size(), 2u);
  // The manifest says "disc", which is accepted as another spelling of disc_raw.
  EXPECT_EQ(p[1].target, TrelvanV4::MOD_PATCH_DISC_RAW);
  EXPECT_EQ(p[1].expected, (std::vector<uint8_t>{0x00, 0xFF}));
  // A negative order is kept as given, and the patch still stays at index 1: reading does not sort
  // the list.
  EXPECT_EQ(p[1].order, -5);
  // The default counts patches that set their own order too, so the third patch gets 2 and not 1.
  EXPECT_EQ(p[2].order, 2);
}

// Computed replacements are checked against the option's whole range when the manifest is read, so
// a value that could not be encoded is refused before a player can pick it.
TEST(ModManifestPatches, ReplaceFromRulesAndGuards) {
  const std::string pair = fixture_hex("lui_ori_pair.bin");
  const std::string broken = fixture_hex("lui_ori_broken.bin");
  // Words are little-endian: bytes 34 12 04 3c are 0x3c041234, with the immediate 0x1234 in the
  // first two bytes. The assert ties the fixture to the layout that the slices below assume.
  ASSERT_EQ(pair, "3412043c78568434");  // lui a0,0x1234 ; ori a0,a0,0x5678
  // 24 digits are 12 bytes, or three instructions: one ORI, then an LUI and ORI pair. The slices
  // below cut at these word boundaries.
  ASSERT_EQ(broken.size(), 24u);
  // Keeps the good LUI and swaps in an ORI with another destination. The guard is still eight
  // bytes, so size and alignment pass and the register link is what fails.
  const std::string ori_a1 = pair.substr(0, 8) + broken.substr(0, 8);  // lui a0 ; ori a1,a0
  // Here the two registers agree, but register zero discards writes, so the pair could never hold
  // a value. The reader must refuse it even though the link itself matches.
  const std::string lui_zero = broken.substr(8, 16);  // lui zero ; ori zero,zero
  const std::string mips = "option = \"n\", encoding = \"mips_lui_ori_u32\"";
  // An encoding must hold both ends of the range after the addend. Option n with addend 1 gives
  // 1..256, too large for u8; m with addend 1 gives 0..11 and fits, while without it -1 does not.
  // With addend 9223372036854775807 the sum for 255 overflows int64 and must be refused, not
  // wrapped. Unknown keys are reported in byte order, so "Zz" comes before "zz". The MIPS form
  // needs a guard of exactly eight bytes at a multiple of four.
  run_rows({
      {"at 1", styled(1, exe_patch("0", "00", from("option = \"n\", encoding = \"u8\""))),
       "replace_from requires format_version 2"},
      {"u8 over 0..255 at 2", styled(2, exe_patch("0", "00", from("option = \"n\", encoding = \"u8\""))), ""},
      {"unknown keys: smallest by bytes first",
       styled(2, exe_patch("0", "00", from("option = \"n\", encoding = \"u8\", zz = 1, Zz = 2"))),
       "replace_from has unknown field: Zz"},
      {"not a table", styled(2, exe_patch("0", "00", "replace_from = \"n\"\n")), kTomlError},
      {"negative offset", styled(2, exe_patch("0", "00", from("option = \"n\", encoding = \"u8\", offset = -1"))),
       "replace_from offset must not be negative"},
      {"encoding u64", styled(2, exe_patch("0", "00", from("option = \"n\", encoding = \"u64\""))),
       "replace_from encoding is unsupported"},
      {"MIPS at 2", styled(2, exe_patch("0", pair, from(mips))),
       "typed MIPS encodings and omit_when_default require format_version 3"},
      {"omit_when_default at 2",
       styled(2, exe_patch("0", "00", from("option = \"n\", encoding = \"u8\", omit_when_default = true"))),
       "typed MIPS encodings and omit_when_default require format_version 3"},
      {"omit_when_default at 3",
       styled(3, exe_patch("0", "00", from("option = \"n\", encoding = \"u8\", omit_when_default = true"))), ""},
      {"boolean option", styled(2, exe_patch("0", "00", from("option = \"b\", encoding = \"u8\""))),
       "replace_from must reference a same-feature integer option"},
      {"offset past the guard", styled(2, exe_patch("0", "00", from("option = \"n\", encoding = \"u8\", offset = 1"))),
       "replace_from value exceeds expected byte range"},
      {"u16le on 1 byte", styled(2, exe_patch("0", "00", from("option = \"n\", encoding = \"u16le\""))),
       "replace_from value exceeds expected byte range"},
      {"u8 over 0..255 with addend 1",
       styled(2, exe_patch("0", "00", from("option = \"n\", encoding = \"u8\", addend = 1"))),
       "replace_from option range/addend does not fit encoding"},
      {"u8 over -1..10 with addend 1",
       styled(2, exe_patch("0", "00", from("option = \"m\", encoding = \"u8\", addend = 1"))), ""},
      {"u8 over -1..10 without addend", styled(2, exe_patch("0", "00", from("option = \"m\", encoding = \"u8\""))),
       "replace_from option range/addend does not fit encoding"},
      {"addend overflowing int64",
       styled(2, exe_patch("0", "00", from("option = \"n\", encoding = \"u8\", addend = 9223372036854775807"))),
       "replace_from option range/addend does not fit encoding"},
      {"MIPS pair at an aligned address", styled(3, exe_patch("0x80010000", pair, from(mips))), ""},
      {"MIPS pair at address + 2", styled(3, exe_patch("0x80010002", pair, from(mips))),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without "
       "an addend"},
      {"MIPS pair with addend 1", styled(3, exe_patch("0x80010000", pair, from(mips + ", addend = 1"))),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without "
       "an addend"},
      {"MIPS pair on a disc",
       styled(3, patch("target = \"disc_user\"\noffset = 0\nexpected = \"" + pair + "\"\n" + from(mips))),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without "
       "an addend"},
      {"MIPS on 12 bytes", styled(3, exe_patch("0", pair + "00000000", from(mips))),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without "
       "an addend"},
      {"ORI writing another register", styled(3, exe_patch("0x80010000", ori_a1, from(mips))),
       "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
      {"LUI targeting zero", styled(3, exe_patch("0x80010000", lui_zero, from(mips))),
       "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
  });
}

// Entries are inline tables separated by commas; an empty string gives an empty array, which has
// its own message.
std::string fields(const std::string& entries) { return "fields = [ " + entries + " ]\n"; }

// Sparse fields replace parts of the guard and leave the other bytes alone. Unlike `replace`, a
// field may be shorter than `expected`, but it must lie inside it and must not share a byte with
// another field.
TEST(ModManifestPatches, SparseFieldRules) {
  const std::string pair = fixture_hex("lui_ori_pair.bin");
  // Shared by the rows that vary the address, the guard or a neighbouring field while the MIPS
  // field itself stays valid.
  const std::string mips_field = "{ offset = 0, option = \"n\", encoding = \"mips_lui_ori_u32\" }";
  // A MIPS field at 0 writes only the two immediates, bytes 0-1 and 4-5. A u16le at 2 touches the
  // upper half of the LUI and is accepted, while a u8 at 4 hits the ORI immediate and overlaps.
  // Alignment is judged on address plus offset, so offset 4 from 0x80010000 passes. A missing
  // offset means 0. A lone addend counts as an attempt at a dynamic field, so it gets the option
  // and encoding message instead of the "exactly one" message.
  run_rows({
      {"at 3", styled(3, exe_patch("0", "00", fields("{ replace = \"01\" }"))),
       "sparse patch fields require format_version 4"},
      {"literal at 4 without offset", styled(4, exe_patch("0", "0000", fields("{ replace = \"01\" }"))), ""},
      {"empty", styled(4, exe_patch("0", "00", fields(""))), "sparse patch fields must not be empty"},
      {"unknown keys: smallest by bytes first",
       styled(4, exe_patch("0", "00", fields("{ replace = \"01\", when = 1, What = 2 }"))),
       "sparse patch field has unknown field: What"},
      {"negative offset", styled(4, exe_patch("0", "00", fields("{ offset = -1, replace = \"01\" }"))),
       "sparse patch field offset must not be negative"},
      {"literal and dynamic", styled(4, exe_patch("0", "00", fields("{ replace = \"01\", option = \"n\" }"))),
       "sparse patch field requires exactly one of literal replace or option encoding"},
      {"neither", styled(4, exe_patch("0", "00", fields("{ offset = 0 }"))),
       "sparse patch field requires exactly one of literal replace or option encoding"},
      {"only addend", styled(4, exe_patch("0", "00", fields("{ addend = 1 }"))),
       "sparse dynamic field requires option and encoding"},
      {"empty literal", styled(4, exe_patch("0", "00", fields("{ replace = \"\" }"))),
       "sparse patch literal field must be non-empty hex"},
      {"bad encoding", styled(4, exe_patch("0", "00", fields("{ option = \"n\", encoding = \"u24\" }"))),
       "sparse dynamic field encoding is unsupported"},
      {"boolean option", styled(4, exe_patch("0", "00", fields("{ option = \"b\", encoding = \"u8\" }"))),
       "sparse dynamic field must reference a same-feature integer option"},
      {"does not fit", styled(4, exe_patch("0", "00", fields("{ option = \"n\", encoding = \"u8\", addend = 1 }"))),
       "sparse dynamic field option range/addend does not fit encoding"},
      {"MIPS with addend",
       styled(4, exe_patch("0", pair, fields("{ option = \"n\", encoding = \"mips_lui_ori_u32\", addend = 1 }"))),
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
      {"MIPS unaligned", styled(4, exe_patch("2", pair, fields(mips_field))),
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
      {"MIPS on 4 bytes", styled(4, exe_patch("0", pair.substr(0, 8), fields(mips_field))),
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
      {"MIPS over a broken guard", styled(4, exe_patch("0", std::string(16, '0'), fields(mips_field))),
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
      {"MIPS at offset 4 of an aligned address",
       styled(4, exe_patch("0x80010000", "00000000" + pair,
                           fields("{ offset = 4, option = \"n\", encoding = \"mips_lui_ori_u32\" }"))),
       ""},
      {"exceeds the guard", styled(4, exe_patch("0", "0000", fields("{ offset = 1, option = \"n\", encoding = \"u16le\" }"))),
       "sparse patch field exceeds expected guard"},
      {"literal exceeds the guard", styled(4, exe_patch("0", "00", fields("{ replace = \"0101\" }"))),
       "sparse patch field exceeds expected guard"},
      {"u16le at 0 beside u8 at 1",
       styled(4, exe_patch("0", "0000", fields("{ option = \"n\", encoding = \"u16le\" }, { offset = 1, option = "
                                                "\"n\", encoding = \"u8\" }"))),
       "sparse patch fields overlap"},
      {"MIPS at 0 beside u16le at 2",
       styled(4, exe_patch("0", pair, fields(mips_field + ", { offset = 2, option = \"n\", encoding = \"u16le\" }"))),
       ""},
      {"MIPS at 0 beside u8 at 4",
       styled(4, exe_patch("0", pair, fields(mips_field + ", { offset = 4, option = \"n\", encoding = \"u8\" }"))),
       "sparse patch fields overlap"},
  });
}

std::string when_integer(const std::string& table) {
  // The rest of the patch is a valid one-byte literal, so the condition is the part that decides
  // the result.
  return exe_patch("0", "00", "replace = \"01\"\nwhen_integer = { " + table + " }\n");
}

// Ordering comparisons and equality follow different rules, because a threshold between two steps
// still divides the choices and an equality there does not.
TEST(ModManifestPatches, WhenIntegerRules) {
  // Option s can be 0, 3, 6 or 9. "lt 4" separates 0 and 3 from 6 and 9, so it is allowed, but "eq
  // 4" could never hold and "ne 4" would always hold, so both are refused. Bounds use the declared
  // 0..10 and not the highest step: "ge 10" passes although 9 is the largest choice, while 11 and
  // -1 are refused.
  run_rows({
      {"at 3", styled(3, when_integer("option = \"s\", op = \"lt\", value = 4")),
       "when_integer requires format_version 4"},
      {"lt between two steps", styled(4, when_integer("option = \"s\", op = \"lt\", value = 4")), ""},
      {"eq between two steps", styled(4, when_integer("option = \"s\", op = \"eq\", value = 4")),
       "when_integer equality value is not selectable"},
      {"ne between two steps", styled(4, when_integer("option = \"s\", op = \"ne\", value = 4")),
       "when_integer equality value is not selectable"},
      {"eq on a step", styled(4, when_integer("option = \"s\", op = \"eq\", value = 3")), ""},
      {"unknown key", styled(4, when_integer("option = \"s\", op = \"eq\", value = 3, extra = 1")),
       "when_integer has unknown field: extra"},
      {"op", styled(4, when_integer("option = \"s\", op = \"lte\", value = 3")),
       "when_integer op must be eq, ne, lt, le, gt, or ge"},
      {"boolean option", styled(4, when_integer("option = \"b\", op = \"eq\", value = 0")),
       "when_integer must reference a same-feature integer option"},
      {"value at max", styled(4, when_integer("option = \"s\", op = \"ge\", value = 10")), ""},
      {"value above max", styled(4, when_integer("option = \"s\", op = \"ge\", value = 11")),
       "when_integer value is outside option bounds"},
      {"value below min", styled(4, when_integer("option = \"s\", op = \"gt\", value = -1")),
       "when_integer value is outside option bounds"},
  });
}

// These 22 bytes are written both to the file that gets hashed and to the packages, so the hash in
// a manifest matches its payload.
const std::string kPayload = "overlay payload bytes\n";
// Carries a disc_sha256, which a feature-style package must have on all its targets before it may
// use overlays.
const std::string kDiscTarget = "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + std::string(64, 'b') + "\"\n";

// The target can be replaced so that one row can add a second target with no disc hash; the other
// callers keep the default.
std::string overlay_manifest(int fv, const std::string& body, const std::string& target = kDiscTarget) {
  return head(fv) + target + kFeature + kOptions + "[[overlay]]\nfeature = \"main\"\n" + body;
}

TEST(ModManifestOverlays, EachRuleGivesItsMessage) {
  // Holds the files to be hashed. The packages get their own copies through the second argument of
  // run_rows.
  test_support::TempDir hashes;
  write_file(hashes.path() / "payload.bin", kPayload);
  write_file(hashes.path() / "empty.bin", "");
  const std::string sha = sha256sum(hashes.path() / "payload.bin", hashes.path());
  // Serves two rows. It is the right hash for the empty payload, so emptiness alone is refused
  // there, and a well-formed but wrong hash for the full payload in the checksum row.
  const std::string empty_sha = sha256sum(hashes.path() / "empty.bin", hashes.path());
  // A failed hash command would otherwise show up as many rows with the wrong message.
  ASSERT_EQ(sha.size(), 64u);
  // Same digest and same length with its letters raised, so the lowercase rule is the one it
  // breaks.
  std::string upper = sha;
  // toupper is undefined for negative values other than EOF, and plain char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Fixes the offset at 0; rows about the offset write out their keys by hand. Optional keys go in
  // `rest`.
  auto body = [](const std::string& target, const std::string& file, const std::string& hash,
                 const std::string& rest = "") {
    return "target = \"" + target + "\"\noffset = 0\nfile = \"" + file + "\"\nsha256 = \"" + hash + "\"\n" + rest;
  };
  // Rows with a malformed hash name missing.bin and still expect the hash message, so hash format
  // is checked before the file is opened. The missing payload row uses a wildcard because the full
  // path depends on the temporary folder. Offset 9223372036854775807 is accepted, although adding
  // the 22-byte size to it would overflow int64. Of the two unknown keys, "Mode" is named because
  // upper case sorts before lower case.
  run_rows(
      {
          {"legacy package",
           head(4) + kDiscTarget + "[[overlay]]\nfeature = \"main\"\n" + body("disc_raw", "data/payload.bin", sha),
           "disc overlays require explicit [[feature]] ownership"},
          {"valid", overlay_manifest(1, body("disc_raw", "data/payload.bin", sha)), ""},
          {"unknown feature",
           head(1) + kDiscTarget + kFeature + "[[overlay]]\nfeature = \"x\"\n" + body("disc_raw", "p", sha),
           "overlay references unknown feature"},
          {"target disc", overlay_manifest(1, body("disc", "data/payload.bin", sha)),
           "overlay target must be disc_raw or disc_user"},
          {"negative offset",
           overlay_manifest(1, "target = \"disc_user\"\noffset = -1\nfile = \"data/payload.bin\"\nsha256 = \"" + sha + "\"\n"),
           "overlay offset is negative"},
          {"climbing file", overlay_manifest(1, body("disc_raw", "../payload.bin", sha)), "overlay file path is unsafe"},
          {"absolute file", overlay_manifest(1, body("disc_raw", "/etc/hostname", sha)), "overlay file path is unsafe"},
          {"upper-case hash, refused before the payload is read",
           overlay_manifest(1, body("disc_raw", "missing.bin", upper)), "overlay hashes must be lowercase SHA-256"},
          {"bad expected hash",
           overlay_manifest(1, body("disc_raw", "missing.bin", sha, "expected_sha256 = \"abc\"\n")),
           "overlay hashes must be lowercase SHA-256"},
          {"good expected hash",
           overlay_manifest(1, body("disc_raw", "data/payload.bin", sha, "expected_sha256 = \"" + sha + "\"\n")), ""},
          {"missing payload", overlay_manifest(1, body("disc_raw", "missing.bin", sha)), "cannot open *"},
          {"empty payload", overlay_manifest(1, body("disc_raw", "data/empty.bin", empty_sha)),
           "overlay payload is empty"},
          {"checksum", overlay_manifest(1, body("disc_raw", "data/payload.bin", empty_sha)),
           "overlay payload checksum failed"},
          {"largest offset", overlay_manifest(1, "target = \"disc_raw\"\noffset = 9223372036854775807\nfile = "
                                                 "\"data/payload.bin\"\nsha256 = \"" + sha + "\"\n"),
           ""},
          {"condition", overlay_manifest(1, body("disc_raw", "data/payload.bin", sha, "when = { b = \"maybe\" }\n")),
           "overlay condition has invalid option value"},
          {"when_feature at 3",
           overlay_manifest(3, body("disc_raw", "data/payload.bin", sha,
                                    "when_feature = { package = \"base\", feature = \"core\", enabled = true }\n")),
           "overlay when_feature requires format_version 4"},
          {"when_feature at 4",
           overlay_manifest(4, body("disc_raw", "data/payload.bin", sha,
                                    "when_feature = { package = \"base\", feature = \"core\", enabled = false }\n")),
           ""},
          {"when_feature unknown keys",
           overlay_manifest(4, body("disc_raw", "data/payload.bin", sha,
                                    "when_feature = { package = \"base\", feature = \"core\", enabled = true, "
                                    "state = 1, Mode = 2 }\n")),
           "overlay when_feature has unknown field: Mode"},
          {"when_feature invalid id",
           overlay_manifest(4, body("disc_raw", "data/payload.bin", sha,
                                    "when_feature = { package = \"Base\", feature = \"core\", enabled = true }\n")),
           "overlay when_feature references an invalid id"},
          {"a target without disc hash",
           overlay_manifest(1, body("disc_raw", "data/payload.bin", sha), kDiscTarget + kTarget),
           "feature disc overlays require an exact disc_sha256 on every [[target]]"},
      },
      {{"data/payload.bin", kPayload}, {"data/empty.bin", ""}});
}

// Reads one manifest twice, before and after its payload exists, and checks the full path in the
// error that the table above can match only with a wildcard.
TEST(ModManifestOverlays, MissingPayloadIsTheReadersMessageAndSizeIsKept) {
  test_support::TempDir dir;
  // Sits beside the package folder and not in it, so it can be hashed while the first read still
  // finds no payload.
  write_file(dir.path() / "p.bin", kPayload);
  const std::string sha = sha256sum(dir.path() / "p.bin", dir.path());
  ReadOutcome r = read_text(dir.path(), "a",
                            overlay_manifest(1, "target = \"disc_user\"\noffset = 4096\nfile = \"p.bin\"\nsha256 = \"" +
                                                    sha + "\"\norder = 7\n"));
  // The path is built from the folder that holds the manifest, not from the working directory.
  EXPECT_EQ(r.message, "cannot open " + (dir.path() / "a" / "p.bin").string());
  write_file(dir.path() / "a" / "p.bin", kPayload);
  // read_text left the manifest in folder a, so the same text is read again and only the payload
  // has changed.
  r = read_manifest_at(dir.path() / "a" / "manifest.toml");
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.package.overlays.size(), 1u);
  // The manifest has no size key; the value comes from the payload itself, 22 bytes here.
  EXPECT_EQ(r.package.overlays[0].size, static_cast<int64_t>(kPayload.size()));
  // Stored as the full path, although the manifest says just "p.bin".
  EXPECT_EQ(r.package.overlays[0].file, dir.path() / "a" / "p.bin");
  EXPECT_EQ(r.package.overlays[0].target, TrelvanV4::MOD_PATCH_DISC_USER);
  EXPECT_EQ(r.package.overlays[0].order, 7);
}

TEST(ModManifestPlugins, EachRuleGivesItsMessage) {
  // Ends inside the [[plugin]] table, so the condition row can append when_value to it.
  auto plugin = [](const std::string& feature, const std::string& id) {
    return "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\n";
  };
  // The package at version 4 with no [[feature]] breaks two rules, and the ownership message must
  // win over the version gate. The condition row gives when_value without when_option, the reverse
  // of the half condition in the patch table. The id "P" differs from the accepted "p" only in
  // case.
  run_rows({
      {"legacy package", head(5) + kTarget + plugin("main", "p"), "plugins require explicit [[feature]] ownership"},
      {"ownership before the gate", head(4) + kTarget + plugin("main", "p"),
       "plugins require explicit [[feature]] ownership"},
      {"at 4", styled(4, plugin("main", "p")), "plugins require format_version 5"},
      {"at 5", styled(5, plugin("main", "p")), ""},
      {"unknown feature", styled(5, plugin("x", "p")), "plugin references unknown feature"},
      {"invalid id", styled(5, plugin("main", "P")), "invalid plugin id"},
      {"condition", styled(5, plugin("main", "p") + "when_value = \"true\"\n"),
       "plugin condition requires both when_option and when_value"},
  });
}

// The parameter hides the patch() helper inside this function; here it is the path of the patch
// file.
std::string derived(const std::string& patch, const std::string& rest = "") {
  // Has the form of a lowercase SHA-256 but does not match the "VCD" file used in the tests.
  // Accepted rows therefore show that reading checks the form of the hash and the presence of the
  // file, not its contents.
  const std::string sha(64, 'c');
  return "[[derived_disc]]\npatch = \"" + patch + "\"\npatch_sha256 = \"" + sha + "\"\noutput_size = 1\noutput_sha256 = \"" +
         sha + "\"\n" + rest;
}

// A derived disc of `output_size` bytes, its patch at patches/d.vcdiff.
std::string sized(int64_t output_size) {
  const std::string sha(64, 'c');
  // The size is written as a plain decimal TOML integer, which can hold the whole int64 range up
  // to INT64_MAX.
  return "[[derived_disc]]\npatch = \"patches/d.vcdiff\"\npatch_sha256 = \"" + sha + "\"\noutput_size = " +
         std::to_string(output_size) + "\noutput_sha256 = \"" + sha + "\"\n";
}

TEST(ModManifestDerivedDiscs, EachRuleGivesItsMessage) {
  // No [[feature]] table, and the option names no feature, because derived discs are refused in
  // feature-style packages. Option b is there for the condition rows.
  const std::string legacy_head = head(1) + kTarget +
                                  "[[option]]\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\n";
  // The size limit is inclusive: 1101600000 passes and 1101600001 does not. The number is also
  // spelled out in the expected message, so changing the constant means changing these rows. A
  // missing patch is named without tidying the "./" in its path. In the last row the escape byte
  // becomes a space, and the name is cut to 120 characters, four for " [2J" and 116 p's, before
  // the dots.
  run_rows(
      {
          {"feature-style package", styled(1, derived("patches/d.vcdiff")),
           "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
          {"valid", legacy_head + derived("patches/d.vcdiff", "when_option = \"b\"\nwhen_value = \"true\"\n"), ""},
          {"kind", legacy_head + derived("patches/d.vcdiff", "kind = \"bsdiff\"\n"), "derived_disc kind must be vcdiff"},
          {"unsafe patch", legacy_head + derived("../d.vcdiff"), "derived_disc patch path is unsafe"},
          {"hash", legacy_head + "[[derived_disc]]\npatch = \"patches/d.vcdiff\"\npatch_sha256 = \"x\"\noutput_size = "
                                 "1\noutput_sha256 = \"" + std::string(64, 'c') + "\"\n",
           "derived_disc hashes must be lowercase SHA-256"},
          {"output size 0", legacy_head + sized(0), "derived_disc output_size must be positive"},
          {"output size of the largest disc image", legacy_head + sized(TrelvanV4::kModDerivedDiscMaxBytes), ""},
          {"output size one byte larger", legacy_head + sized(TrelvanV4::kModDerivedDiscMaxBytes + 1),
           "derived_disc output_size is larger than any disc image (1101600000 bytes)"},
          {"output size past any file", legacy_head + sized(INT64_MAX),
           "derived_disc output_size is larger than any disc image (1101600000 bytes)"},
          {"condition on a missing option", legacy_head + derived("patches/d.vcdiff", "when = { q = \"1\" }\n"),
           "derived_disc references unknown option"},
          {"missing patch named as written", legacy_head + derived("patches/./gone.vcdiff"),
           "derived_disc patch asset is missing: patches/./gone.vcdiff"},
          {"a folder is not a patch", legacy_head + derived("patches"), "derived_disc patch asset is missing: patches"},
          // The name as written, but cut and with its escape byte blanked.
          {"missing patch with a long name and a terminal escape",
           legacy_head + derived("\\u001b[2J" + std::string(300, 'p')),
           "derived_disc patch asset is missing:  [2J" + std::string(116, 'p') + "..."},
      },
      {{"patches/d.vcdiff", "VCD"}});
}

TEST(ModManifestDerivedDiscs, RecordsTheResolvedPatchAndFirstCondition) {
  test_support::TempDir dir;
  // Must exist before read_text runs, since a missing patch file makes the read fail.
  write_file(dir.path() / "a" / "d.vcdiff", "VCD");
  const ReadOutcome r = read_text(dir.path(), "a",
                                  head(1) + kTarget + "[[option]]\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\n" +
                                      derived("d.vcdiff", "when = { b = \"true\" }\n"));
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.package.derived_discs.size(), 1u);
  // The stored path is resolved against the package folder, while error messages quote the name as
  // the manifest wrote it.
  EXPECT_EQ(r.package.derived_discs[0].patch, dir.path() / "a" / "d.vcdiff");
  // derived() writes no `kind`, so this is the default.
  EXPECT_EQ(r.package.derived_discs[0].kind, "vcdiff");
  // A one-entry `when` table fills the same two fields as the separate when_option and when_value
  // keys.
  EXPECT_EQ(r.package.derived_discs[0].when_option, "b");
  EXPECT_EQ(r.package.derived_discs[0].when_value, "true");
}

}  // namespace
