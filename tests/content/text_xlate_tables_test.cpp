// Translation tables: which elements of the TOML files are taken, the key
// they are filed under, the summary line, and the language rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <filesystem>
#include <string>
#include <vector>

#include "content/text_xlate.h"
#include "content/text_xlate_test_support.h"
#include "frontend/host_osd.h"
#include "support/permission_bits.h"

namespace {

namespace fs = std::filesystem;
using xlate_test::load;
using xlate_test::python_key;
using xlate_test::summary;
using xlate_test::TableRoot;
using xlate_test::view;

class XlateTables : public ::testing::Test {
 protected:
  void SetUp() override {
    text_xlate_reset_for_tests();
    host_osd_reset();
  }
  void TearDown() override {
    text_xlate_reset_for_tests();
    host_osd_reset();
    EXPECT_EQ(root.fixtures_disagree(), "");
  }
  // The notices on screen: the one showing, then those waiting.
  static std::vector<std::string> on_screen() {
    std::vector<std::string> out;
    if (host_osd_message_text(nullptr)[0]) out.push_back(host_osd_message_text(nullptr));
    for (int i = 0; host_osd_waiting_text(i)[0]; ++i) out.push_back(host_osd_waiting_text(i));
    return out;
  }
  std::string dir() const { return root.dir().string(); }
  TableRoot root;
};

// Every fixture below is real TOML to a second parser too, so a case never
// passes because this reader accepts what TOML does not.
TEST_F(XlateTables, FixturesParseWithPythonToo) {
  struct Fixture {
    const char* name;
    const char* text;
    bool valid;
  };
  const Fixture fixtures[] = {
      {"a.toml", "[[entry]]\nsrc_hex = \"4142\"\nen = \"x\"\n", true},
      {"b.toml", "entry = [1, {src_hex = \"4142\", en = \"x\"}]\n", true},
      {"c.toml", "[[vram_patch]]\nx = 1000\ny = 0\nw = 25\nh = 1\nsrc_hex = \"00\"\n", true},
      {"d.toml", "[[glyph_label]]\naddr = 0x80010000\nsrc_hex = \"8341\"\nen = \"A\"\n", true},
      {"e.toml", "[[entry]\nsrc_hex = \"41\"\n", false},
  };
  std::vector<fs::path> files;
  for (const Fixture& f : fixtures) files.push_back(root.write(f.name, f.text, f.valid));
  const std::string verdicts = config_test::tomllib_verdicts(root.dir(), files);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string line = std::string(fixtures[i].valid ? "ok " : "bad ") + files[i].string();
    EXPECT_NE(verdicts.find(line), std::string::npos) << line << "\n" << verdicts;
  }
  // This reader agrees: the broken file is not counted, the rest are.
  const std::string err = load(root.root().c_str(), "en");
  EXPECT_NE(err.find("from 4 file(s)"), std::string::npos) << err;
}

TEST_F(XlateTables, KeysMatchTheReference) {
  const std::vector<std::string> sources = {"41", "414243", "8341834300ff", "ffff", "00"};
  std::string toml;
  for (const std::string& s : sources) toml += "[[entry]]\nsrc_hex = \"" + s + "\"\nen = \"t" + s + "\"\n";
  root.write("keys.toml", toml);
  load(root.root().c_str(), "en");
  const std::vector<u64> keys = xlate_test::python_keys(sources);
  ASSERT_EQ(keys.size(), sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    std::string text;
    EXPECT_TRUE(text_xlate_lookup(keys[i], &text, nullptr)) << sources[i];
    EXPECT_EQ(text, "t" + sources[i]);
  }
  EXPECT_EQ(view().table_entries, sources.size());
}

TEST_F(XlateTables, SourceHexRules) {
  struct Case {
    const char* src_hex;
    const char* key_hex;  // null: the element is dropped
  };
  const Case cases[] = {
      {"41 42", nullptr}, {"0x41", nullptr}, {"", nullptr},     {"4g", nullptr},
      {"414", "41"},      {"aBcD", "abcd"},  {"4142", "4142"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src_hex);
    root.write("t.toml", std::string("[[entry]]\nsrc_hex = \"") + c.src_hex + "\"\nen = \"x\"\n");
    const std::string err = load(root.root().c_str(), "en");
    const bool kept = c.key_hex != nullptr;
    EXPECT_EQ(err, summary(kept ? 1 : 0, 0, 0, 0, 1, dir(), "en", kept));
    if (kept) {
      EXPECT_TRUE(text_xlate_lookup(python_key(c.key_hex), nullptr, nullptr));
    }
  }
}

// Tables are read in the order of their names, whatever order the folder
// lists them in: the later name wins a clash.
TEST_F(XlateTables, LaterFileInNameOrderWins) {
  root.write("two.toml", "[[entry]]\nsrc_hex = \"4142\"\nen = \"from two\"\n");
  root.write("one.toml", "[[entry]]\nsrc_hex = \"4142\"\nen = \"from one\"\n");
  const std::string err = load(root.root().c_str(), "en");
  EXPECT_EQ(err, summary(2, 0, 0, 0, 2, dir(), "en", true));
  std::string text;
  ASSERT_TRUE(text_xlate_lookup(python_key("4142"), &text, nullptr));
  EXPECT_EQ(text, "from two");
  EXPECT_EQ(view().table_entries, 1u);
}

// A whole script in four tables of 1,000 entries: every entry loads, the
// tables in name order (a line all four hold takes the last name's text),
// and a table the load leaves out is said on screen and in the debug view.
TEST_F(XlateTables, FourTablesOfAThousandEntriesLoadWholeInNameOrder) {
  const char* names[] = {"d-epilogue.toml", "a-prologue.toml", "c-chapter2.toml", "b-chapter1.toml"};
  for (const char* name : names) {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
      char src[32];
      std::snprintf(src, sizeof src, "82a0%02x%04x", name[0], i);
      text += "[[entry]]\nsrc_hex = \"" + std::string(src) + "\"\nen = \"Line " + std::to_string(i) + " of " + name +
              "\"\nterm = \"ffff\"\n";
    }
    text += "[[entry]]\nsrc_hex = \"8341\"\nen = \"" + std::string(name) + "\"\n";
    root.write(name, text);
  }
  const std::string err = load(root.root().c_str(), "fr");
  EXPECT_EQ(err, summary(4004, 0, 0, 0, 4, dir(), "fr", true));
  EXPECT_EQ(view().table_entries, 4001u);
  std::string text;
  ASSERT_TRUE(text_xlate_lookup(python_key("82a06303e7"), &text, nullptr));
  EXPECT_EQ(text, "Line 999 of c-chapter2.toml");
  ASSERT_TRUE(text_xlate_lookup(python_key("8341"), &text, nullptr));
  EXPECT_EQ(text, "d-epilogue.toml");
  EXPECT_TRUE(on_screen().empty());

  // A fifth table past what all tables may hold: the four before it by name
  // load, it is said where the player looks.
  root.write("e-extra.toml", "[[entry]]\nsrc_hex = \"41\"\nen = \"x\"\n# " +
                                 std::string(kTextXlateTableLimits.max_bytes, 'c') + "\n");
  const std::string refused = load(root.root().c_str(), "fr");
  EXPECT_NE(refused.find("[xlate] table left unread: " + (root.dir() / "e-extra.toml").string() + ": "),
            std::string::npos)
      << refused;
  EXPECT_EQ(view().table_entries, 4001u);
  EXPECT_EQ(on_screen(), std::vector<std::string>{"Translation: e-extra.toml left unread: the tables are too large"});
  EXPECT_NE(xlate_test::view_json("stats").find("\"notes\":[\"table left unread: "), std::string::npos);
}

// The game's font shows ASCII and its full-width forms only: the rest of a
// translation is drawn as full-width spaces, as the tables are written for,
// and the load says so per table, on screen and in the debug view, naming
// the first entries by their source. Full-width Latin letters and the
// ideographic space are shown; an emoji is one character however many
// bytes it takes.
TEST_F(XlateTables, ScriptTheGameCannotShowIsSaidNamingItsEntries) {
  root.write("fr.toml",
             "[[entry]]\nsrc_hex = \"8250\"\nen = \"\u041f\u0440\u0438\u0432\u0435\u0442\"\n"  // Cyrillic
             "[[entry]]\nsrc_hex = \"8260\"\nen = \"Plain\"\n"
             "[[entry]]\nsrc_hex = \"82a0\"\nen = \"\u304b\u306a\"\n"  // kana
             "[[entry]]\nsrc_hex = \"8270\"\nen = \"\uff26\uff55\u3000ok\"\n"
             "[[entry]]\nsrc_hex = \"8280\"\nen = \"caf\u00e9 \U0001F600\"\n");
  root.write("good.toml", "[[entry]]\nsrc_hex = \"8290\"\nen = \"Fine\"\n");
  const std::string err = load(root.root().c_str(), "en");
  const std::string line = (root.dir() / "fr.toml").string() +
                           ": 3 entries with 10 character(s) the game cannot show, drawn as spaces: 8250, 82a0, 8280";
  EXPECT_EQ(err, "[xlate] " + line + "\n" + summary(6, 0, 0, 0, 2, dir(), "en", true));
  EXPECT_EQ(on_screen(), std::vector<std::string>{"Translation: fr.toml: 3 unshowable: 8250, 82a0, 8280"});
  EXPECT_NE(xlate_test::view_json("stats").find("\"notes\":[\"" + line + "\"]"), std::string::npos);
  // The rule is kept: the entries load and are written as they were.
  std::string text;
  ASSERT_TRUE(text_xlate_lookup(python_key("8250"), &text, nullptr));
  EXPECT_EQ(text, "\u041f\u0440\u0438\u0432\u0435\u0442");
  // In the game's own language nothing of the tables is shown: nothing is said.
  host_osd_reset();
  EXPECT_EQ(load(root.root().c_str(), "jp"), summary(6, 0, 0, 0, 2, dir(), "jp", false));
  EXPECT_TRUE(on_screen().empty());
  // A load without them says nothing again.
  fs::remove(root.dir() / "fr.toml");
  host_osd_reset();
  EXPECT_EQ(load(root.root().c_str(), "en"), summary(1, 0, 0, 0, 1, dir(), "en", true));
  EXPECT_TRUE(on_screen().empty());
  EXPECT_EQ(xlate_test::view_json("stats").find("notes"), std::string::npos);
}

// Native languages read entries (and their in-place messages) only.
TEST_F(XlateTables, NativeLanguagesReadEntriesOnly) {
  root.write("all.toml",
             "[[entry]]\nsrc_hex = \"4142\"\nen = \"x\"\nram_addr = 0x80010000\n"
             "[[glyph_label]]\naddr = 0x80020000\nsrc_hex = \"8341\"\nen = \"A\"\n"
             "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0200\"\n"
             "[[msg_sep]]\naddr = 0x80030000\n");
  for (const char* lang : {"jp", "off", ""}) {
    SCOPED_TRACE(std::string("lang '") + lang + "'");
    load(root.root().c_str(), "en");
    const std::string err = xlate_test::set_language(lang);
    EXPECT_EQ(err, summary(1, 0, 0, 1, 1, dir(), lang, false));
    const TextXlateView v = view();
    EXPECT_FALSE(v.apply);
    EXPECT_EQ(v.table_entries, 1u);
    ASSERT_EQ(v.msgs.size(), 1u);
    EXPECT_EQ(v.msgs[0].addr, 0x80010000u);
    EXPECT_TRUE(v.glyphs.empty() && v.vpatches.empty() && v.seps.empty());
    EXPECT_EQ(v.msg_pending, 1);
  }
  const std::string err = load(root.root().c_str(), "en");
  EXPECT_EQ(err, summary(1, 1, 1, 1, 1, dir(), "en", true));
  const TextXlateView v = view();
  EXPECT_EQ(v.seps, std::vector<u32>{0x80030000u});
  EXPECT_EQ(v.glyph_pending, 1);
  EXPECT_EQ(v.sep_pending, 1);
  EXPECT_EQ(v.vpatch_count, 1);
}

TEST_F(XlateTables, FolderStates) {
  // No "translations" folder: nothing printed, nothing applied.
  test_support::TempDir bare("skarvel-xlate-bare");
  EXPECT_EQ(load(bare.str().c_str(), "en"), "");
  EXPECT_FALSE(view().apply);
  // No root at all: the same.
  EXPECT_EQ(load(nullptr, "en"), "");
  EXPECT_EQ(load("", "en"), "");
  // An empty folder, and one holding only files that are not tables.
  EXPECT_EQ(load(root.root().c_str(), "en"), summary(0, 0, 0, 0, 0, dir(), "en", false));
  root.write("notes.txt", "[[entry]]\nsrc_hex = \"41\"\nen = \"x\"\n");
  fs::create_directories(root.dir() / "folder.toml");
  EXPECT_EQ(load(root.root().c_str(), "en"), summary(0, 0, 0, 0, 0, dir(), "en", false));
  // A table's name is taken in any case, as the pickers take names.
  root.write("upper.TOML", "[[entry]]\nsrc_hex = \"41\"\nen = \"x\"\n");
  EXPECT_EQ(load(root.root().c_str(), "en"), summary(1, 0, 0, 0, 1, dir(), "en", true));
  EXPECT_TRUE(text_xlate_table_name("FR.TOML") && text_xlate_table_name("fr.Toml"));
  EXPECT_FALSE(text_xlate_table_name(".toml") || text_xlate_table_name("fr.toml.txt") || text_xlate_table_name("tomL"));
  // A link to a table is followed.
  const fs::path target = root.dir().parent_path() / "elsewhere.toml";
  config_test::write_file(target, "[[entry]]\nsrc_hex = \"42\"\nen = \"x\"\n");
  fs::create_symlink(target, root.dir() / "link.toml");
  EXPECT_EQ(load(root.root().c_str(), "en"), summary(2, 0, 0, 0, 2, dir(), "en", true));
}

TEST_F(XlateTables, BrokenFilesAreSkippedUncounted) {
  root.write("good.toml", "[[entry]]\nsrc_hex = \"4142\"\nen = \"x\"\n");
  root.write("syntax.toml", "[[entry]\nsrc_hex = \"41\"\n", false);
  root.write("binary.toml", std::string("[[entry]]\nsrc_hex = \"41\"\nen = \"\xff\"\n"), false);
  // Valid TOML, but 3,000 entries crowded onto one line once cost the
  // library seconds.
  std::string crowded = "entry = [";
  for (int i = 0; i < 3000; ++i) crowded += "{src_hex = \"4142\", en = \"y\"},";
  root.write("crowded.toml", crowded + "]\n");
  // Each is named in a short note before the summary.
  const std::string out = load(root.root().c_str(), "en");
  const std::string loaded = summary(1, 0, 0, 0, 1, dir(), "en", true);
  ASSERT_GE(out.size(), loaded.size());
  EXPECT_EQ(out.substr(out.size() - loaded.size()), loaded);
  for (const char* name : {"syntax.toml", "binary.toml", "crowded.toml"}) {
    EXPECT_NE(out.find("[xlate] table left unread: " + (root.dir() / name).string() + ": "), std::string::npos) << out;
  }
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
}

// All tables of the folder together stay within one table's limits, and at
// most kTextXlateMaxFiles are looked at: the library's time at start-up is
// bounded whatever the folder holds. The edges: the last file that fits and
// the first past, in bytes, values and files.
TEST_F(XlateTables, TablesTogetherStayWithinOneTablesLimits) {
  const TrelvanV4::TomlLimits& limits = kTextXlateTableLimits;
  // An entry then a comment padding the file to `bytes`.
  auto padded = [](size_t bytes) {
    std::string text = "[[entry]]\nsrc_hex = \"41\"\nen = \"x\"\n#";
    text.resize(bytes - 1, 'c');
    return text + "\n";
  };
  // An entry then `values` - 4 more values: the entry costs four.
  auto with_values = [](size_t values) {
    std::string text = "[[entry]]\nsrc_hex = \"41\"\nen = \"x\"\n[pad]\n";
    for (size_t i = 4; i + 1 < values; ++i) text += "k" + std::to_string(i) + " = 1\n";
    return text;
  };
  ASSERT_EQ(TrelvanV4::toml_text_layout(with_values(100)).values, 100u);
  struct Case {
    const char* name;
    std::vector<std::string> tables;
    size_t loaded;
    // The table listed last cannot be opened: past what is left, it is
    // refused by its size and never opened.
    bool last_unreadable = false;
  } cases[] = {
      {"bytes: two files filling the limit", {padded(limits.max_bytes / 2), padded(limits.max_bytes / 2)}, 2},
      {"bytes: one byte past", {padded(limits.max_bytes / 2), padded(limits.max_bytes / 2 + 1)}, 1},
      {"bytes: past, never opened", {padded(limits.max_bytes / 2 + 1), padded(limits.max_bytes / 2 + 1)}, 1, true},
      {"values: two files filling the limit", {with_values(limits.max_values / 2), with_values(limits.max_values / 2)}, 2},
      {"values: one past", {with_values(limits.max_values / 2), with_values(limits.max_values / 2 + 1)}, 1},
      {"files: the most looked at", std::vector<std::string>(kTextXlateMaxFiles, padded(64)), kTextXlateMaxFiles},
      {"files: one more", std::vector<std::string>(kTextXlateMaxFiles + 1, padded(64)), kTextXlateMaxFiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root.dir());
    fs::create_directories(root.dir());
    for (size_t i = 0; i < c.tables.size(); ++i) config_test::write_file(root.dir() / ("t" + std::to_string(i) + ".toml"), c.tables[i]);
    test_support::PermissionBitsEnforced enforced;
    if (c.last_unreadable) {
      fs::path last;
      for (const fs::directory_entry& e : fs::directory_iterator(root.dir())) last = e.path();
      ASSERT_TRUE(enforced.active());
      ASSERT_EQ(::chmod(last.c_str(), 0), 0);
    }
    const std::string out = load(root.root().c_str(), "en");
    if (c.last_unreadable) {
      EXPECT_NE(out.find("the tables read before it leave"), std::string::npos) << out;
      EXPECT_EQ(out.find("cannot be opened"), std::string::npos) << out;
    }
    const std::string loaded = summary(c.loaded, 0, 0, 0, c.loaded, dir(), "en", true);
    ASSERT_GE(out.size(), loaded.size()) << out;
    EXPECT_EQ(out.substr(out.size() - loaded.size()), loaded) << out;
    const size_t notes = static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) - 1;
    EXPECT_EQ(notes, c.tables.size() == c.loaded ? 0u : 1u) << out;
  }
}

// An element that is not a table is passed over alone: the rest of the file
// still loads and the file counts.
TEST_F(XlateTables, ElementThatIsNotATableIsPassedOver) {
  root.write("mixed.toml",
             "entry = [1, {src_hex = \"4142\", en = \"x\"}]\n"
             "glyph_label = [\"a\", {addr = 0x80010000, src_hex = \"41\", en = \"A\"}]\n"
             "vram_patch = [[1], {x = 0, y = 0, w = 1, h = 1, src_hex = \"0100\", en_hex = \"0200\"}]\n"
             "msg_sep = [true, {addr = 0x80020000}]\n");
  root.write("scalar.toml", "entry = 5\nmsg_sep = \"x\"\n");
  // The label's room of one byte holds no full-width character: it is said.
  EXPECT_EQ(load(root.root().c_str(), "en"),
            "[xlate] " + (root.dir() / "mixed.toml").string() +
                ": 1 entry longer than their room in the game, cut by 1 character(s): 41\n" +
                summary(1, 1, 1, 0, 2, dir(), "en", true));
  EXPECT_TRUE(text_xlate_lookup(python_key("4142"), nullptr, nullptr));
  EXPECT_EQ(view().seps.size(), 1u);
}

TEST_F(XlateTables, EntryRules) {
  struct Case {
    const char* body;  // the element's keys
    bool kept;
    int term;
    const char* text;
    const char* said = "";  // in the load's output
  };
  // A copy holds 512 bytes, two a character; a line break takes two before
  // 0xFFFF only.
  auto entry = [](size_t chars, const char* tail, const char* term) {
    return "src_hex = \"41\"\nen = \"" + std::string(chars, 'x') + tail + "\"\nterm = \"" + term + "\"";
  };
  const std::string longest = entry(256, "", "nul"), too_long = entry(257, "", "nul");
  const std::string longest_ffff = entry(255, "\\n", "ffff"), too_long_ffff = entry(256, "\\n", "ffff");
  // A NUL entry is written before a 0xFFFF-ended string with that end too:
  // measured there at load, and said when it fits only before a NUL.
  const std::string break_at_nul = entry(256, "\\n", "nul"), fits_both = entry(255, "\\n", "nul");
  const char* kLeftOut = "[xlate] entry left out: ";
  const Case cases[] = {
      {longest.c_str(), true, 1, nullptr},
      {too_long.c_str(), false, 0, nullptr, "the replacement of 41 is 514 bytes, more than the 512 a copy holds\n"},
      {longest_ffff.c_str(), true, 2, nullptr},
      {too_long_ffff.c_str(), false, 0, nullptr, "is 514 bytes"},
      {break_at_nul.c_str(), true, 1, nullptr,
       "the replacement of 41 is 514 bytes before a 0xFFFF end (its line breaks take two bytes each there), more "
       "than the 512 a copy holds\n"},
      {fits_both.c_str(), true, 1, nullptr},
      {"src_hex = \"41\"\nen = \"x\"", true, 1, "x"},
      {"src_hex = \"41\"\nen = \"x\"\nterm = \"none\"", true, 0, "x"},
      {"src_hex = \"41\"\nen = \"x\"\nterm = \"NONE\"", true, 1, "x"},
      {"src_hex = \"41\"\nen = \"x\"\nterm = \"ffff\"", true, 2, "x"},
      {"src_hex = \"41\"\nen = \"x\"\nterm = \"FFFF\"", true, 2, "x"},
      {"src_hex = \"41\"\nen = \"x\"\nterm = \"Ffff\"", true, 1, "x"},
      {"src_hex = \"41\"\nen = \"x\"\nterm = 2", true, 1, "x"},
      {"src_hex = \"41\"\nen = \"x\"\nfr = \"y\"", true, 1, "y"},
      {"src_hex = \"41\"\nfr = \"y\"", true, 1, "y"},
      {"src_hex = \"41\"\nen = \"x\"\nfr = 3", false, 0, ""},
      {"src_hex = \"41\"\nen = \"\"", false, 0, ""},
      {"src_hex = \"41\"\nen = 7", false, 0, ""},
      {"src_hex = 41\nen = \"x\"", false, 0, ""},
      {"en = \"x\"", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    root.write("t.toml", std::string("[[entry]]\n") + c.body + "\n");
    const std::string out = load(root.root().c_str(), "fr");
    EXPECT_EQ(out.find(kLeftOut) != std::string::npos, c.said[0] != 0 && !c.kept) << out;
    EXPECT_EQ(out.find("used for NUL-ended strings only") != std::string::npos, c.said[0] != 0 && c.kept) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    if (c.said[0] && !c.kept) EXPECT_NE(out.find("[xlate] loaded 0 entries"), std::string::npos) << "not counted: " << out;
    std::string text;
    int term = -1;
    EXPECT_EQ(text_xlate_lookup(python_key("41"), &text, &term), c.kept);
    if (!c.kept) continue;
    EXPECT_EQ(term, c.term);
    if (c.text) EXPECT_EQ(text, c.text);
  }
}

TEST_F(XlateTables, InPlaceMessagesTakeTheLowWordOfTheAddress) {
  root.write("m.toml",
             "[[entry]]\nsrc_hex = \"4142\"\nen = \"x\"\nterm = \"ffff\"\nram_addr = 0x180010000\n"
             "[[entry]]\nsrc_hex = \"4344\"\nen = \"y\"\nram_addr = 0\n"
             "[[entry]]\nsrc_hex = \"4546\"\nen = \"z\"\nram_addr = -1\n"
             "[[entry]]\nsrc_hex = \"41424344\"\nen = \"A much longer line than the room\"\n");
  EXPECT_EQ(load(root.root().c_str(), "en"), summary(4, 0, 0, 2, 1, dir(), "en", true));
  // An in-place message is cut to its source's length: one that does not
  // fit is said, naming it.
  root.write("cut.toml", "[[entry]]\nsrc_hex = \"41424344\"\nen = \"A much longer line than the room\"\n"
                         "ram_addr = 0x80020000\n[[entry]]\nsrc_hex = \"4142434445\"\nen = \"Ok\"\nram_addr = 0x80030000\n");
  EXPECT_EQ(load(root.root().c_str(), "en"),
            "[xlate] " + (root.dir() / "cut.toml").string() +
                ": 1 entry longer than their room in the game, cut by 30 character(s): 41424344\n" +
                summary(6, 0, 0, 4, 2, dir(), "en", true));
  fs::remove(root.dir() / "cut.toml");
  load(root.root().c_str(), "en");
  const TextXlateView v = view();
  ASSERT_EQ(v.msgs.size(), 2u);
  EXPECT_EQ(v.msgs[0].addr, 0x80010000u);
  EXPECT_EQ(v.msgs[0].src, (std::vector<u8>{0x41, 0x42}));
  EXPECT_EQ(v.msgs[0].text, "x");
  EXPECT_EQ(v.msgs[0].term, 2);
  EXPECT_EQ(v.msgs[1].addr, 0xFFFFFFFFu);
  EXPECT_EQ(v.table_entries, 4u);
}

TEST_F(XlateTables, GlyphLabelRules) {
  struct Case {
    const char* body;
    int width;  // -1: dropped
    const char* text = "A";
    int cut = 0;  // characters the label's room leaves out, said at the load
  };
  const Case cases[] = {
      {"addr = 0x80010000\nsrc_hex = \"834183\"\nen = \"Inventory\"\nwidth = 8", 8, "Inventory", 5},
      {"addr = 0x80010000\nsrc_hex = \"834183\"\nen = \"Inve\"\nwidth = 9", 9, "Inve", 0},
      {"addr = 0x80010000\nsrc_hex = \"834183\"\nen = \"Inven\"\nwidth = 9", 9, "Inven", 1},
      {"addr = 0x80010000\nsrc_hex = \"834183\"\nen = \"A\"", 3},
      {"addr = 0x80010000\nsrc_hex = \"834183\"\nen = \"A\"\nwidth = 3", 3},
      {"addr = 0x80010000\nsrc_hex = \"834183\"\nen = \"A\"\nwidth = 9", 9},
      {"addr = 0x80010000\nsrc_hex = \"834183\"\nen = \"A\"\nwidth = 2", -1},
      {"addr = 0x80010000\nsrc_hex = \"834183\"\nen = \"A\"\nwidth = 0", -1},
      {"addr = 0x80010000\nsrc_hex = \"834183\"\nen = \"A\"\nwidth = 0x100000000", -1},
      {"addr = 0x80010000\nsrc_hex = \"834183\"\nen = \"A\"\nwidth = \"9\"", 3},
      {"addr = 0\nsrc_hex = \"834183\"\nen = \"A\"", -1},
      {"src_hex = \"834183\"\nen = \"A\"", -1},
      {"addr = 0x80010000\nsrc_hex = \"8 41\"\nen = \"A\"", -1},
      {"addr = 0x80010000\nsrc_hex = \"834183\"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    root.write("g.toml", std::string("[[glyph_label]]\n") + c.body + "\n");
    const std::string err = load(root.root().c_str(), "en");
    const TextXlateView v = view();
    if (c.width < 0) {
      EXPECT_TRUE(v.glyphs.empty());
      EXPECT_EQ(err, summary(0, 0, 0, 0, 1, dir(), "en", false));
      continue;
    }
    ASSERT_EQ(v.glyphs.size(), 1u);
    EXPECT_EQ(v.glyphs[0].addr, 0x80010000u);
    EXPECT_EQ(v.glyphs[0].width, u32(c.width));
    EXPECT_EQ(v.glyphs[0].src, (std::vector<u8>{0x83, 0x41, 0x83}));
    EXPECT_EQ(v.glyphs[0].text, c.text);
    const std::string said = c.cut ? "[xlate] " + (root.dir() / "g.toml").string() +
                                         ": 1 entry longer than their room in the game, cut by " +
                                         std::to_string(c.cut) + " character(s): 834183\n"
                                   : "";
    EXPECT_EQ(err, said + summary(0, 1, 0, 0, 1, dir(), "en", true));
  }
}

TEST_F(XlateTables, VramPatchRules) {
  struct Case {
    const char* body;
    bool kept;
  };
  const std::string px25(100, '1');  // 25 pixels of 0x1111
  const std::string row25 = "src_hex = \"" + px25 + "\"\nen_hex = \"" + px25 + "\"\nh = 1\ny = 0";
  const std::string col2 = "src_hex = \"01000200\"\nen_hex = \"03000400\"\nw = 1\nx = 0";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"x = 999\nw = 25\n" + row25, true},
      {"x = 1000\nw = 25\n" + row25, false},
      {"x = -1\nw = 25\n" + row25, false},
      {"x = 0x100000000\nw = 25\n" + row25, true},
      {"x = 0x7fffffff\nw = 0x7fffffff\n" + row25, false},
      {"w = 25\n" + row25, false},
      {"y = 510\nh = 2\n" + col2, true},
      {"y = 511\nh = 2\n" + col2, false},
      {"y = 0\nh = 0\n" + col2, false},
      {"y = 0\nh = 2\nx = 0\nw = 1\nsrc_hex = \"010002\"\nen_hex = \"03000400\"", false},
      {"y = 0\nh = 2\nx = 0\nw = 1\nsrc_hex = \"01000200\"\nen_hex = \"030004\"", false},
      {"y = 0\nh = 2\nx = 0\nw = 1\nsrc_hex = \"010002000300\"\nen_hex = \"03000400\"", false},
      {"y = 0\nh = 2\nx = 0\nw = 1\nsrc_hex = \"01000200\"", false},
      {"y = 0\nh = 2\nx = 0\nw = 1\nen_hex = \"01000200\"", false},
  };
  for (const auto& [body, kept] : cases) {
    SCOPED_TRACE(body);
    root.write("v.toml", "[[vram_patch]]\n" + body + "\n");
    load(root.root().c_str(), "en");
    EXPECT_EQ(view().vpatches.size(), kept ? 1u : 0u);
  }
  // The language's own pixels win over "en_hex"; pixels are low byte first.
  root.write("v.toml", "[[vram_patch]]\nx = 4\ny = 5\nw = 1\nh = 2\nsrc_hex = \"01020304\"\n"
                       "en_hex = \"0a0b0c0d\"\nfr_hex = \"11121314\"\n");
  load(root.root().c_str(), "fr");
  TextXlateView v = view();
  ASSERT_EQ(v.vpatches.size(), 1u);
  EXPECT_EQ(v.vpatches[0].x, 4);
  EXPECT_EQ(v.vpatches[0].y, 5);
  EXPECT_EQ(v.vpatches[0].expect, (std::vector<u16>{0x0201, 0x0403}));
  EXPECT_EQ(v.vpatches[0].repl, (std::vector<u16>{0x1211, 0x1413}));
  load(root.root().c_str(), "de");
  v = view();
  ASSERT_EQ(v.vpatches.size(), 1u);
  EXPECT_EQ(v.vpatches[0].repl, (std::vector<u16>{0x0b0a, 0x0d0c}));
}

TEST_F(XlateTables, SeparatorRules) {
  root.write("s.toml", "[[msg_sep]]\naddr = 0x80010000\n[[msg_sep]]\naddr = 0\n[[msg_sep]]\n"
                       "[[msg_sep]]\naddr = \"0x80010000\"\n");
  // Separators alone turn apply on; the summary line does not count them.
  EXPECT_EQ(load(root.root().c_str(), "en"), summary(0, 0, 0, 0, 1, dir(), "en", true));
  EXPECT_EQ(view().seps, std::vector<u32>{0x80010000u});
}

// Each environment case runs in a process of its own.
TEST_F(XlateTables, LanguageRulesWithoutOverride) {
  root.write("t.toml", "[[entry]]\nsrc_hex = \"41\"\nen = \"x\"\n");
  const std::string r = root.root();
  const std::string d = dir();
  test_support::ScopedEnv no_lang("PSX_LANG", nullptr);
  XLATE_EXPECT_IN_FRESH_PROCESS([&]() -> std::string {
    std::string f;
    // A null or empty language keeps the current one ("en" at first).
    if (load(r.c_str(), nullptr) != summary(1, 0, 0, 0, 1, d, "en", true)) f += "init null\n";
    testing::internal::CaptureStderr();
    text_xlate_init(r.c_str(), "");
    if (testing::internal::GetCapturedStderr() != summary(1, 0, 0, 0, 1, d, "en", true)) f += "init empty\n";
    testing::internal::CaptureStderr();
    text_xlate_init(r.c_str(), "fr");
    if (testing::internal::GetCapturedStderr() != summary(1, 0, 0, 0, 1, d, "fr", true)) f += "init fr\n";
    // The same language again: no reload, no message.
    if (!xlate_test::set_language("fr").empty()) f += "set same\n";
    // Null or empty sets the game's own language: apply off.
    if (xlate_test::set_language(nullptr) != summary(1, 0, 0, 0, 1, d, "", false)) f += "set null\n";
    if (!xlate_test::set_language("").empty()) f += "set empty again\n";
    if (view().lang != "") f += "lang\n";
    return f;
  });
}

TEST_F(XlateTables, LanguageRulesWithOverride) {
  root.write("t.toml", "[[entry]]\nsrc_hex = \"41\"\nen = \"x\"\n");
  const std::string r = root.root();
  const std::string d = dir();
  test_support::ScopedEnv lang("PSX_LANG", "de");
  XLATE_EXPECT_IN_FRESH_PROCESS([&]() -> std::string {
    std::string f;
    if (load(r.c_str(), "fr") != summary(1, 0, 0, 0, 1, d, "de", true)) f += "init fr\n";
    if (!xlate_test::set_language("fr").empty()) f += "set fr\n";
    if (!xlate_test::set_language(nullptr).empty()) f += "set null\n";
    if (view().lang != "de") f += "lang\n";
    return f;
  });
}

TEST_F(XlateTables, EmptyOverrideCountsAsUnset) {
  const std::string r = root.root();
  test_support::ScopedEnv lang("PSX_LANG", "");
  XLATE_EXPECT_IN_FRESH_PROCESS([&]() -> std::string {
    load(r.c_str(), "fr");
    return view().lang == "fr" ? "" : "lang " + view().lang;
  });
}

TEST_F(XlateTables, CaptureSwitchIsReadAtEveryInit) {
  struct Case {
    const char* value;  // null: unset
    bool before, after;
  };
  const Case cases[] = {
      {"1", false, true}, {"10", false, true}, {"0", true, false},
      {"x", true, true},  {"x", false, false}, {nullptr, true, true}, {"", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    text_xlate_reset_for_tests();
    if (c.before) {
      test_support::ScopedEnv on("PSX_XLATE_CAPTURE", "1");
      text_xlate_init(nullptr, nullptr);
    }
    test_support::ScopedEnv env("PSX_XLATE_CAPTURE", c.value);
    text_xlate_init(nullptr, nullptr);
    EXPECT_EQ(view().capture, c.after);
  }
}

}  // namespace
