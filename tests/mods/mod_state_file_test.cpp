// state.toml: the exact text save_state writes, a second TOML reader
// (Python's tomllib) agreeing with it, values with control bytes surviving
// the round trip, every refusal of load_state, and where the write goes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "config/toml_file.h"
#include "mods/catalogue_test_support.h"
#include "mods/mod_manifest.h"

using namespace catalogue_test;
using TrelvanV4::ModFeatureSelection;
using TrelvanV4::ModPackageManager;
using TrelvanV4::ModSelection;
using TrelvanV4::ModSelections;
using TrelvanV4::quote_toml;
using TrelvanV4::kModStateLimits;
using TrelvanV4::toml_text_layout;
using TrelvanV4::TomlLayout;

namespace {

// repeated("1,", 3) gives "1,1,1,", trailing comma included, which a TOML array accepts; zero
// times gives an empty string.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Reads the file with tomllib, checks that every stored value is a string
// (and every switch a boolean), and prints it as JSON with sorted keys.
std::string tomllib_json(const fs::path& file, const fs::path& scratch) {
  const fs::path out = scratch / "tomllib.json";
  // A failed assert or a parse error ends Python with a non-zero code. Sorted keys and ASCII-only
  // output make the JSON one fixed text, with control bytes shown as escapes, so callers can
  // compare it whole.
  const int rc = config_test::run_python(
      {"-c",
       "import json, sys, tomllib\n"
       "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
       "assert type(d['format_version']) is int\n"
       "def strings(m):\n"
       "    assert all(type(k) is str and type(v) is str for k, v in m.items()), m\n"
       "strings(d.get('sources', {}))\n"
       "for p in d.get('package', []):\n"
       "    assert type(p['id']) is str and type(p.get('version', '')) is str\n"
       "    assert type(p.get('enabled', False)) is bool\n"
       "    strings(p.get('values', {}))\n"
       "for f in d.get('feature', []):\n"
       "    assert type(f['package_id']) is str and type(f['id']) is str and type(f['enabled']) is bool\n"
       "    strings(f.get('values', {}))\n"
       "    strings(f.get('resources', {}))\n"
       "print(json.dumps(d, sort_keys=True, ensure_ascii=True))\n",
       file.string()},
      out);
  // A sentence instead of an empty string, so the caller's failed comparison says what went wrong.
  if (rc != 0) return "tomllib refused the file or a value was not a string";
  return read_file(out);
}

// The catalogue of the hand-written state: a legacy package, a feature-style
// package and nothing for the dormant selection.
void put_golden_catalogue(const ModsRoot& mods) {
  mods.put_installed("classic", "1.0.0",
                     bool_option("legacy", "fast", "false") + choice_option("legacy", "mode", {"a", "a\\u0007b"}));
  // Both features are on by default, and vol runs from 0 to 9 with 5 as its default. The golden
  // choices depart from this with hud off and vol at 3.
  mods.put_installed("modern", "2.0.0",
                     feature("hud", true) + feature("sound", true) + int_option("sound", "vol", 0, 9, 5) +
                         resource("sound", "art", "folder"));
}

// One selection for each case the writer tells apart: classic keeps its switch and values on the
// package, gone has no installed package, and modern keeps its choices in features.
ModSelections golden_selections() {
  ModSelections s;
  s["classic"].enabled = true;
  // The literal is split because a hex escape swallows every hex digit after it: "\x07b" would be
  // the single character 0x7b.
  s["classic"].values = {{"fast", "true"}, {"mode", "a\x07" "b"}};
  s["gone"].version = "3.0.0";
  s["gone"].features["extra"] = ModFeatureSelection{.enabled = true, .enabled_explicit = true};
  s["modern"].version = "2.0.0";
  // enabled_explicit marks a switch the player set, so off is stored here against a manifest
  // default of on.
  s["modern"].features["hud"] = ModFeatureSelection{.enabled = false, .enabled_explicit = true};
  // Left at its default: stored off, but written with the manifest default.
  s["modern"].features["sound"] = ModFeatureSelection{
      .values = {{"vol", "3"}}, .resources = {{"art", std::string("/p/a\x01\x7f\tz\n\"q\"\\")}}};
  return s;
}

const std::string kGoldenState =
    "format_version = 2\n"
    "\n"
    "[sources]\n"
    "\"disc\" = \"/media/game \\u001B.bin\"\n"
    "\n"
    "[[package]]\n"
    "id = \"classic\"\n"
    "enabled = true\n"
    "[package.values]\n"
    "\"fast\" = \"true\"\n"
    "\"mode\" = \"a\\u0007b\"\n"
    "\n"
    "[[package]]\n"
    "id = \"gone\"\n"
    "version = \"3.0.0\"\n"
    "\n"
    "[[package]]\n"
    "id = \"modern\"\n"
    "version = \"2.0.0\"\n"
    "\n"
    "[[feature]]\n"
    "package_id = \"gone\"\n"
    "id = \"extra\"\n"
    "enabled = true\n"
    "\n"
    "[[feature]]\n"
    "package_id = \"modern\"\n"
    "id = \"hud\"\n"
    "enabled = false\n"
    "\n"
    "[[feature]]\n"
    "package_id = \"modern\"\n"
    "id = \"sound\"\n"
    "enabled = true\n"
    "[feature.values]\n"
    "\"vol\" = \"3\"\n"
    "[feature.resources]\n"
    "\"art\" = \"/p/a\\u0001\\u007F\tz\\n\\\"q\\\"\\\\\"\n";

// The golden catalogue scanned with the golden choices made.
void make_golden_choices(ModsRoot& mods) {
  // The order matters: set_option needs the scanned manifest to judge the choice, and it must run
  // after the selections are assigned or they would overwrite its edit. The function returns void
  // because ASSERT_TRUE needs that; a failure leaves this function but not the calling test.
  put_golden_catalogue(mods);
  mods.scan_clean();
  mods.manager.selections = golden_selections();
  mods.manager.shared_sources["disc"] = std::string("/media/game \x1b.bin");
  std::string error;
  // The bell byte is a legal choice value of the manifest, so the edit takes it.
  ASSERT_TRUE(mods.manager.set_option("classic", "mode", "a\x07" "b", &error)) << error;
}

// Goes through four steps on one file: the exact text, a second save that must not touch it, an
// independent reader, and a reload into a fresh manager.
TEST(ModStateFile, SaveWritesTheExactTextAndItReadsBack) {
  ModsRoot mods;
  make_golden_choices(mods);
  std::string error;
  ASSERT_TRUE(mods.manager.save_state(&error)) << error;
  const fs::path state = mods.root() / "state.toml";
  EXPECT_EQ(read_file(state), kGoldenState);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(mods.root()), fs::directory_iterator()).size(), 2u)
      << "only the installed folder and state.toml: no temporary left behind";
  // Nothing new is nothing written: the file keeps its time and its inode.
  const fs::file_time_type an_hour_ago = fs::last_write_time(state) - std::chrono::hours(1);
  // Moved an hour back so that a rewrite shows even where file times are coarse. The inode is
  // compared as well, since replacing the file by a rename would give it a new one.
  fs::last_write_time(state, an_hour_ago);
  struct stat before {};
  ASSERT_EQ(::stat(state.c_str(), &before), 0);
  ASSERT_TRUE(mods.manager.save_state(&error)) << error;
  struct stat after {};
  ASSERT_EQ(::stat(state.c_str(), &after), 0);
  EXPECT_EQ(fs::last_write_time(state), an_hour_ago);
  EXPECT_EQ(after.st_ino, before.st_ino);

  EXPECT_EQ(tomllib_json(state, mods.scratch("")),
            "{\"feature\": [{\"enabled\": true, \"id\": \"extra\", \"package_id\": \"gone\"}, "
            "{\"enabled\": false, \"id\": \"hud\", \"package_id\": \"modern\"}, "
            "{\"enabled\": true, \"id\": \"sound\", \"package_id\": \"modern\", "
            "\"resources\": {\"art\": \"/p/a\\u0001\\u007f\\tz\\n\\\"q\\\"\\\\\"}, \"values\": {\"vol\": \"3\"}}], "
            "\"format_version\": 2, "
            "\"package\": [{\"enabled\": true, \"id\": \"classic\", \"values\": {\"fast\": \"true\", \"mode\": "
            "\"a\\u0007b\"}}, {\"id\": \"gone\", \"version\": \"3.0.0\"}, {\"id\": \"modern\", \"version\": "
            "\"2.0.0\"}], "
            "\"sources\": {\"disc\": \"/media/game \\u001b.bin\"}}\n");

  ModPackageManager loaded(mods.root());
  // Stale entries are planted first to show that load_state replaces what the manager held and
  // does not merge into it.
  loaded.selections["stale"].enabled = true;
  loaded.shared_sources["stale"] = "/old";
  ASSERT_TRUE(loaded.load_state(&error)) << error;
  ModSelections expected = golden_selections();
  // The one place where the round trip is not an identity: sound went in as off and not explicit,
  // was written as the manifest's default of on, and so comes back as on and explicit.
  expected["modern"].features["sound"].enabled = true;  // the default it was written with
  expected["modern"].features["sound"].enabled_explicit = true;
  EXPECT_EQ(dump(loaded.selections), dump(expected));
  ASSERT_EQ(loaded.shared_sources.size(), 1u);
  EXPECT_EQ(loaded.shared_sources.at("disc").string(), "/media/game \x1b.bin");
}

// A comment, or the same choices spelt another way, is no change: nothing is
// written (a read-only folder has nothing to tell at every Play). A real
// change keeps each comment line above the line it stood over, and one whose
// line is gone at the end.
TEST(ModStateFile, APlayersCommentIsNoChangeAndIsKeptWhenTheFileIsWritten) {
  ModsRoot mods;
  make_golden_choices(mods);
  std::string error;
  const fs::path state = mods.root() / "state.toml";
  // Replaces the first match. Text that is not found is reported and handed back unchanged, so a
  // later comparison fails too instead of the call throwing.
  auto edit = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // The whole block is used as the search text because [[feature]] occurs three times, and a
  // shorter piece could hit the wrong feature.
  const std::string hud = "[[feature]]\npackage_id = \"modern\"\nid = \"hud\"\nenabled = false\n";
  std::string commented = "# my mods\n" + kGoldenState + "# a note at the end\n";
  commented = edit(commented, hud, "  # the HUD stays off\n" + hud);
  // Integers in a values table load as their decimal text, so vol = 3 and "vol" = "3" are the same
  // choice.
  commented = edit(commented, "\"vol\" = \"3\"", "# loud enough\nvol = 3");  // an integer, unquoted key
  write_file(state, commented);
  const fs::file_time_type an_hour_ago = fs::last_write_time(state) - std::chrono::hours(1);
  fs::last_write_time(state, an_hour_ago);
  // The manager still holds the golden choices while the file now differs in bytes, so this passes
  // if the save compares meaning and not text.
  ASSERT_TRUE(mods.manager.save_state(&error)) << error;
  EXPECT_EQ(fs::last_write_time(state), an_hour_ago);
  EXPECT_EQ(read_file(state), commented);

  // The HUD turned on and the dormant package forgotten: written, notes kept.
  ASSERT_TRUE(mods.manager.set_feature_enabled("modern", "hud", true, &error)) << error;
  // The selection owns its features, so erasing it takes out both the package block and the
  // feature block of gone, as the two edits below expect.
  mods.manager.selections.erase("gone");
  ASSERT_TRUE(mods.manager.save_state(&error)) << error;
  std::string expected = "# my mods\n" + kGoldenState;
  expected = edit(expected, "[[package]]\nid = \"gone\"\nversion = \"3.0.0\"\n\n", "");
  expected = edit(expected, "[[feature]]\npackage_id = \"gone\"\nid = \"extra\"\nenabled = true\n\n", "");
  // The note has to follow the HUD's own [[feature]] line, which reads the same as the header of
  // the other feature blocks, even though a block above it has gone and a line below it has
  // changed.
  expected = edit(expected, hud, "  # the HUD stays off\n" + edit(hud, "false", "true"));
  // The rewritten line returns to the quoted spelling, yet the note above it stays, so a note's
  // place cannot depend on its line keeping the same bytes.
  expected = edit(expected, "\"vol\" = \"3\"", "# loud enough\n\"vol\" = \"3\"");
  EXPECT_EQ(read_file(state), expected + "# a note at the end\n");
  // Read back as written.
  ModPackageManager loaded(mods.root());
  ASSERT_TRUE(loaded.load_state(&error)) << error;
  EXPECT_TRUE(loaded.selections.at("modern").features.at("hud").enabled);
}

// What the program writes for a player with 200 mods, each with three
// features, their options and a chosen resource, stays inside the state
// file's limits (which count every table the library builds) and reads back
// whole.
TEST(ModStateFile, ManyModsStayWithinTheLimits) {
  ModsRoot mods;
  ModSelections many;
  for (int m = 0; m < 200; ++m) {
    ModSelection& s = many["mod" + std::to_string(m)];
    s.version = "1.0." + std::to_string(m);
    for (const char* f : {"main", "extra", "hud"}) {
      ModFeatureSelection& feature = s.features[f];
      feature.enabled = true;
      feature.enabled_explicit = true;
      feature.values = {{"mode", "fast"}, {"level", "3"}};
      feature.resources = {{"pack", "/home/player/packs/mod" + std::to_string(m)}};
    }
  }
  // Nothing is scanned, so these selections are all dormant and are written exactly as they stand,
  // with no manifest defaults mixed in.
  mods.manager.selections = many;
  std::string error;
  ASSERT_TRUE(mods.manager.save_state(&error)) << error;
  const std::string text = read_file(mods.root() / "state.toml");
  // By a plain count of keys and tables a feature here comes to 9 and a package to 3, so a mod is
  // about 30: some 6,000 for 200 mods, under the limit of 8192, and some 12,000 for the 400 used
  // further down.
  const TomlLayout layout = toml_text_layout(text);
  EXPECT_LT(layout.values, kModStateLimits.max_values);
  // Crowding concerns many values on long lines; the writer puts one value on a line, so it has to
  // stay at zero however many mods there are.
  EXPECT_EQ(layout.crowding, 0u);
  EXPECT_LT(text.size(), kModStateLimits.max_bytes);
  ModPackageManager loaded(mods.root());
  ASSERT_TRUE(loaded.load_state(&error)) << error;
  EXPECT_EQ(dump(loaded.selections), dump(many));

  // A state the next start would refuse (too many values, or one chosen
  // value so long the file passes the reader's size): the save says why and
  // the state on disk stays the one that reads back. A file of exactly the
  // reader's size is written and reads back.
  ModSelections twice = many;
  // Copies mod0 under new names, giving 400 mods, which passes the value limit.
  for (int m = 200; m < 400; ++m) twice["mod" + std::to_string(m)] = many["mod0"];
  // An x needs no escape and takes one byte in the file, so the file grows by exactly the length
  // asked for.
  const auto one_long_value = [](size_t length) {
    ModSelections one;
    ModFeatureSelection& f = one["longmod"].features["main"];
    f.enabled = f.enabled_explicit = true;
    f.values = {{"text", std::string(length, 'x')}};
    return one;
  };
  // Saved with an empty value to measure the bytes around it. If that file had 100 bytes, room
  // would be 262144 - 100 = 262044, and a value of that length would fill the file to the last
  // permitted byte.
  mods.manager.selections = one_long_value(0);
  ASSERT_TRUE(mods.manager.save_state(&error)) << error;
  const size_t room = kModStateLimits.max_bytes - read_file(mods.root() / "state.toml").size();
  // Puts the full state back on disk, so the two refused rows have a good file to leave alone. The
  // row that succeeds comes last because it replaces that file.
  mods.manager.selections = many;
  ASSERT_TRUE(mods.manager.save_state(&error)) << error;
  struct Row {
    const char* what;
    ModSelections selections;
    const char* reason;  // "" when it is saved
  } rows[] = {
      {"twice as many mods", twice, "more than 8192 values"},
      {"one value one byte past the size", one_long_value(room + 1), "larger than the 262144 bytes"},
      {"one value filling the size exactly", one_long_value(room), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Taken again for each row, so a refused save is compared with what was on disk just before
    // it.
    const std::string before = read_file(mods.root() / "state.toml");
    mods.manager.selections = row.selections;
    // The string is shared between rows, so an old message could otherwise satisfy the searches
    // below.
    error.clear();
    const bool saved = mods.manager.save_state(&error);
    EXPECT_EQ(saved, row.reason[0] == '\0') << error;
    if (!saved) {
      EXPECT_NE(error.find("not saved"), std::string::npos) << error;
      EXPECT_NE(error.find(row.reason), std::string::npos) << error;
      EXPECT_EQ(read_file(mods.root() / "state.toml"), before);
      continue;
    }
    // Checks that the value really reached the limit; a smaller file would make the row prove
    // nothing about the boundary.
    EXPECT_EQ(read_file(mods.root() / "state.toml").size(), kModStateLimits.max_bytes);
    ModPackageManager reread(mods.root());
    ASSERT_TRUE(reread.load_state(&error)) << error;
    EXPECT_EQ(dump(reread.selections), dump(row.selections));
  }
}

// The catalogue is scanned here because the outcome depends on it: the same switch and values are
// dropped for modern, which is installed and feature-style, but kept for gone, which is not
// installed.
TEST(ModStateFile, WhatIsNotPersisted) {
  ModsRoot mods;
  put_golden_catalogue(mods);
  mods.scan_clean();
  // Package switch and values of a feature-style package. Those of a
  // dormant selection and of a legacy package whose chosen version is
  // missing stay for when it is installed again; a switched-off one with no
  // values has nothing to keep.
  mods.manager.selections["modern"] = ModSelection{.enabled = true, .values = {{"x", "1"}}};
  mods.manager.selections["gone"] = ModSelection{.enabled = true, .values = {{"x", "1"}}};
  mods.manager.selections["off"] = ModSelection{.enabled = false};
  // Version 9.0.0 is not installed, only 1.0.0 is, yet version, switch and value are all expected
  // in the file.
  mods.manager.selections["classic"] = ModSelection{.enabled = true, .version = "9.0.0", .values = {{"fast", "true"}}};
  std::string error;
  ASSERT_TRUE(mods.manager.save_state(&error)) << error;
  EXPECT_EQ(read_file(mods.root() / "state.toml"),
            "format_version = 2\n\n[[package]]\nid = \"classic\"\nversion = \"9.0.0\"\nenabled = true\n"
            "[package.values]\n\"fast\" = \"true\"\n\n[[package]]\n"
            "id = \"gone\"\nenabled = true\n[package.values]\n\"x\" = \"1\"\n\n[[package]]\nid = \"modern\"\n\n"
            "[[package]]\nid = \"off\"\n");
  // With a file already there, clearing the choices writes a bare header and does not delete the
  // file.
  mods.manager.selections.clear();
  ASSERT_TRUE(mods.manager.save_state(&error)) << error;
  EXPECT_EQ(read_file(mods.root() / "state.toml"), "format_version = 2\n");
}

TEST(ModStateFile, QuoteEscapesWhatABasicStringCannotHoldRaw) {
  // std::string and not a char pointer, so that the row holding a single NUL keeps its length of
  // one.
  const struct {
    std::string text;
    std::string quoted;
  } rows[] = {
      {"", "\"\""},
      {std::string(1, '\0'), "\"\\u0000\""},
      {"\x08", "\"\\u0008\""},
      {"\t", "\"\t\""},  // the one control byte TOML allows raw
      {"\n", "\"\\n\""},
      {"\x0b", "\"\\u000B\""},
      {"\x0c", "\"\\u000C\""},
      {"\r", "\"\\r\""},
      {"\x1f", "\"\\u001F\""},
      {" ~", "\" ~\""},
      {"\x7f", "\"\\u007F\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},  // UTF-8 passes as it is
      {"\"", "\"\\\"\""},
      {"\\", "\"\\\\\""},
  };
  // The quoted form serves as the message because the raw text may be a control byte that does not
  // show.
  for (const auto& row : rows) EXPECT_EQ(quote_toml(row.text), row.quoted) << row.quoted;
}

TEST(ModStateFile, EveryControlByteSurvivesTheRoundTrip) {
  ModsRoot mods;
  std::string all;
  // Collects 33 bytes: 0x00 to 0x1f, and 0x7f after the loop.
  for (int c = 0; c < 0x20; ++c) all += static_cast<char>(c);
  all += '\x7f';
  // The bytes go through each place that takes free text: a source path, a feature value, a
  // resource path and, below, a value's key. The package is not installed, so no manifest has a
  // say in them.
  mods.manager.shared_sources["src"] = all;
  mods.manager.selections["gone"].features["f"].values["v"] = all;
  mods.manager.selections["gone"].features["f"].resources["r"] = all;
  mods.manager.selections["gone"].features["f"].values[all] = "key";
  std::string error;
  ASSERT_TRUE(mods.manager.save_state(&error)) << error;
  const std::string json = tomllib_json(mods.root() / "state.toml", mods.scratch(""));
  EXPECT_NE(json.find("\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e"),
            std::string::npos)
      << json;
  ModPackageManager loaded(mods.root());
  ASSERT_TRUE(loaded.load_state(&error)) << error;
  EXPECT_EQ(loaded.shared_sources.at("src").string(), all);
  const ModFeatureSelection& f = loaded.selections.at("gone").features.at("f");
  EXPECT_EQ(f.values.at("v"), all);
  EXPECT_EQ(f.resources.at("r"), all);
  EXPECT_EQ(f.values.at(all), "key");
}

TEST(ModStateLoad, EachRuleAndItsMessage) {
  // The longest id accepted; the row that appends one more letter is the first length refused.
  const std::string id96(96, 'a');
  // The last two fields describe what the manager holds afterwards, for refused rows as well. Left
  // at their defaults, they require it to be empty.
  struct Row {
    const char* label;
    std::string text;
    std::string message;  // "" loads; "*" the TOML reader's own words
    std::string selections = "";
    std::string sources = "";
  };
  // The long rows aim at one limit each: 100,000 times "1," is about 200,000 bytes, under the size
  // limit of 262144, so it is the value count that refuses it. The short strings give the quoted
  // line length: 9 bytes of "extra = [", 200 times 4, and the closing bracket make 810.
  const std::vector<Row> rows = {
      {"format 2, empty", "format_version = 2\n", "", ""},
      {"format 0", "format_version = 0\n", "unsupported state format_version"},
      {"format 3", "format_version = 3\n[[package]]\nid = \"a\"\n", "unsupported state format_version"},
      {"format missing", "[[package]]\nid = \"a\"\n", "*"},
      {"format as text", "format_version = \"2\"\n", "*"},
      {"syntax", "format_version = 2\n[[package]\n", "*"},
      {"format 1 ignores feature blocks",
       "format_version = 1\n[[package]]\nid = \"a\"\nenabled = true\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n"
       "enabled = true\n[[feature]]\npackage_id = \"b\"\nid = \"Bad\"\n",
       "", "a enabled=1 version=\n"},
      {"id upper case", "format_version = 2\n[[package]]\nid = \"Bad\"\n", "invalid state package id"},
      {"id leading stop", "format_version = 2\n[[package]]\nid = \".x\"\n", "invalid state package id"},
      {"id of 96", "format_version = 2\n[[package]]\nid = \"" + id96 + "\"\n", "", id96 + " enabled=0 version=\n"},
      {"id of 97", "format_version = 2\n[[package]]\nid = \"" + id96 + "a\"\n", "invalid state package id"},
      {"id missing", "format_version = 2\n[[package]]\nversion = \"1.0.0\"\n", "*"},
      {"package not an array", "format_version = 2\npackage = 5\n", "*"},
      {"values scalars", "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nn = 42\nm = -7\nb = true\ns = \"x\"\n",
       "", "a enabled=0 version=\n  value b=true\n  value m=-7\n  value n=42\n  value s=x\n"},
      {"value array", "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nn = [1]\n",
       "state option values must be scalar"},
      {"value float", "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nn = 1.5\n",
       "state option values must be scalar"},
      {"values not a table", "format_version = 2\n[[package]]\nid = \"a\"\nvalues = 5\n",
       "state option values must be scalar"},
      {"lenient switch and version", "format_version = 2\n[[package]]\nid = \"a\"\nenabled = \"yes\"\nversion = 3\n",
       "", "a enabled=0 version=\n"},
      {"a later package replaces an earlier one",
       "format_version = 2\n[[package]]\nid = \"a\"\nversion = \"1.0.0\"\n[[package]]\nid = \"a\"\nenabled = true\n",
       "", "a enabled=1 version=\n"},
      {"feature without enabled", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n", "*"},
      {"feature enabled as text", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = \"true\"\n",
       "*"},
      {"feature id", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"F\"\nenabled = true\n",
       "invalid state feature identity"},
      {"feature package id", "format_version = 2\n[[feature]]\npackage_id = \"a.\"\nid = \"f\"\nenabled = true\n",
       "invalid state feature identity"},
      {"feature creates its package",
       "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = false\n[feature.values]\nn = 3\n"
       "[feature.resources]\nr = \"/x\"\n",
       "", "a enabled=0 version=\n  feature f enabled=0 explicit=1\n    value n=3\n    resource r=/x\n"},
      {"feature value table", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n"
       "[feature.values]\nn = { x = 1 }\n",
       "state feature option values must be scalar"},
      {"resource id", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n"
       "[feature.resources]\nR = \"/x\"\n",
       "invalid state feature resource id"},
      {"resource path integer", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n"
       "[feature.resources]\nr = 5\n",
       "state feature resource paths must be strings"},
      {"sources", "format_version = 2\n[sources]\ndisc = \"/d.bin\"\n", "", "", "disc=/d.bin\n"},
      {"source id", "format_version = 2\n[sources]\nDisc = \"/d.bin\"\n", "invalid shared source binding"},
      {"source path integer", "format_version = 2\n[sources]\ndisc = 1\n", "invalid shared source binding"},
      {"sources not a table", "format_version = 2\nsources = 5\n", "*"},
      {"what was read before an error stays",
       "format_version = 2\n[sources]\nd = \"/d\"\n[[package]]\nid = \"a\"\n[[package]]\nid = \"B\"\n",
       "invalid state package id", "a enabled=0 version=\n", "d=/d\n"},
      {"other keys ignored", "format_version = 2\nextra = [1, 2]\n[other]\nx = 1\n", ""},
      {"100,000 integers on one line", "format_version = 2\nextra = [" + repeated("1,", 100000) + "]\n",
       "more than " + std::to_string(kModStateLimits.max_values) + " values, more than any such file holds"},
      {"200 short strings on one line", "format_version = 2\nextra = [" + repeated("\"a\",", 200) + "]\n",
       "too many values on long lines (line 2 holds 202 values in 810 bytes); put fewer on a line"},
      {"a value of the wrong kind on a 200 KB line", "format_version = \"" + repeated("2", 200000) + "\"\n", "*"},
  };
  test_support::TempDir dir;
  std::vector<fs::path> files;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.label);
    // A folder for each row, so no state file or note from an earlier row can influence a later
    // one.
    const fs::path root = dir.path() / ("r" + std::to_string(i));
    const fs::path state = root / "state.toml";
    write_file(state, row.text);
    // Rows marked "*" are left out of the Python check because some of them are broken TOML on
    // purpose.
    if (row.message != "*") files.push_back(state);
    ModPackageManager m(root);
    std::string error;
    const bool ok = m.load_state(&error);
    EXPECT_EQ(ok, row.message.empty()) << error;
    if (row.message == "*") {
      // rfind with position 0 can match only at the start, so this tests for a prefix: the message
      // must open with the file's path.
      EXPECT_EQ(error.rfind(state.string() + ": ", 0), 0u) << error;
      // The 2 stands for the colon and blank after the path, so some text has to follow them.
      EXPECT_GT(error.size(), state.string().size() + 2);
      EXPECT_LT(error.size(), 2048u) << "the library's words, cut short";
    } else if (!row.message.empty()) {
      EXPECT_EQ(error, state.string() + ": " + row.message);
    }
    // Checked after refusals too, because load_state keeps what it read before the error: in the
    // row with packages a and B, the source d and package a remain while B is refused.
    EXPECT_EQ(dump(m.selections), row.selections);
    std::string sources;
    for (const auto& [k, v] : m.shared_sources) sources += k + "=" + v.string() + "\n";
    EXPECT_EQ(sources, row.sources);
  }
  // Every refusal comes from the state rules, not from a broken fixture.
  const std::string verdicts = config_test::tomllib_verdicts(dir.path(), files);
  // Confirms that the texts behind our own messages are valid TOML, so a typing slip in a row
  // cannot pass for the rule it is meant to test.
  for (const fs::path& f : files) EXPECT_NE(verdicts.find("ok " + f.string() + "\n"), std::string::npos) << f;
}

TEST(ModStateLoad, MissingFileLoadsEmptyAndBrokenTextIsRefused) {
  ModsRoot mods;
  // Filled beforehand, so that the empty maps below show a missing file clears old choices and
  // still counts as success.
  mods.manager.selections["a"].enabled = true;
  mods.manager.shared_sources["s"] = "/x";
  std::string error;
  EXPECT_TRUE(mods.manager.load_state(&error)) << error;
  EXPECT_TRUE(mods.manager.selections.empty());
  EXPECT_TRUE(mods.manager.shared_sources.empty());
  const fs::path state = mods.root() / "state.toml";
  // The byte 0xff cannot occur in UTF-8, which TOML requires, so the text is refused before any
  // state rule applies.
  write_file(state, "format_version = 2\n[sources]\nd = \"\xff\"\n");
  EXPECT_FALSE(mods.manager.load_state(&error));
  EXPECT_EQ(error.rfind(state.string() + ": ", 0), 0u) << error;
  // The file has to go first, since a folder cannot be created under a name a file holds. A folder
  // in the state's place is an error, unlike a missing file.
  fs::remove(state);
  fs::create_directories(state);
  EXPECT_FALSE(mods.manager.load_state(&error));
  EXPECT_EQ(error.rfind(state.string() + ": ", 0), 0u) << error;
}

TEST(ModStateSave, ReplacesALinkedFileWhereItLivesAndReportsFailures) {
  ModsRoot mods;
  const fs::path elsewhere = mods.scratch("kept") / "state.toml";
  // This is not valid TOML, so the save below also shows that an unreadable old text does not stop
  // a new one from being written.
  write_file(elsewhere, "old");
  fs::create_directories(mods.root());
  fs::create_symlink(elsewhere, mods.root() / "state.toml");
  // Naming the key is enough: operator[] adds a default selection, which is written as a block
  // with nothing but its id.
  mods.manager.selections["a"];
  std::string error;
  ASSERT_TRUE(mods.manager.save_state(&error)) << error;
  // The link must survive and its target must change. Renaming a new file over the link itself
  // would leave the old text in the target and cut the connection.
  EXPECT_TRUE(fs::is_symlink(mods.root() / "state.toml"));
  EXPECT_EQ(read_file(elsewhere), "format_version = 2\n\n[[package]]\nid = \"a\"\n");
  // Counted in the target's folder, where a temporary left by the write would show up.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(elsewhere.parent_path()), fs::directory_iterator()).size(),
            1u);

  // No choice made and no file yet: none is made, not even the folder.
  ModsRoot fresh;
  EXPECT_TRUE(fresh.manager.save_state(&error)) << error;
  EXPECT_FALSE(fs::exists(fresh.root()));

  ModsRoot blocked;
  // The root path is now a regular file, so nothing can be created beneath it and the system
  // answers with ENOTDIR.
  write_file(blocked.root(), "a file where the mods folder belongs");
  EXPECT_TRUE(blocked.manager.save_state(&error)) << "no choice to keep: nothing to write, nothing failed";
  // One choice is enough to turn the silent success above into a write that has to fail.
  blocked.manager.selections["a"];
  EXPECT_FALSE(blocked.manager.save_state(&error));
  // The file named with the system's reason, as the launcher shows it.
  EXPECT_EQ(error, "could not be saved: " + (blocked.root() / "state.toml").string() + ": " + std::strerror(ENOTDIR));

  ModsRoot occupied;
  // The state's own path becomes a folder with something in it, so the last check can show that
  // its content was left alone.
  write_file(occupied.root() / "state.toml" / "inside", "a folder where the state belongs");
  // Refused although no choice was made, unlike the blocked root above: here something already
  // stands at the state file's path.
  EXPECT_FALSE(occupied.manager.save_state(&error));
  // A folder is refused in the readers' words.
  EXPECT_EQ(error, "could not be saved: " + (occupied.root() / "state.toml").string() + ": it is a folder, not a file");
  EXPECT_EQ(read_file(occupied.root() / "state.toml" / "inside"), "a folder where the state belongs");
}

}  // namespace
