// Opening an XXH3-keyed texture pack from trees the tests build: the scan's
// rules and limits, registration and duplicates, and config.yaml's aliases.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "content/duck_texture_pack.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// The u32 is padded to 16 hexadecimal digits, so key_name(0xAB) carries 00000000000000AB. With ext
// "" the result is the stem that by_stem is looked up by.
std::string key_name(u32 n, const char* ext = ".png") {
  char buf[128];
  std::snprintf(buf, sizeof buf, "texupload-C16-%016X-1x1-0-0-1x1%s", n, ext);
  return buf;
}

// The default text is a single byte, not a PNG. Entries still register from such files, so these
// tests concern names and paths, not pictures.
void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Owns the pack for the length of a test. Keep it a plain local: a copy would destroy the same
// pack a second time.
struct Pack {
  DuckTexturePack* pack = nullptr;
  std::string error;
  int rc = 0;
  explicit Pack(const std::string& root) {
    // Zeroed so that error reads as an empty string when creation writes nothing; CountLimits
    // compares it with "" on success.
    char buf[256] = {};
    rc = duck_texture_pack_create(root.c_str(), &pack, buf, sizeof buf);
    error = buf;
  }
  // Also runs after a failed creation, when pack is still null, as with the regular file in
  // RootRules.
  ~Pack() { duck_texture_pack_destroy(pack); }
  DuckTexturePackInfo info() const {
    DuckTexturePackInfo i;
    duck_texture_pack_get_info(pack, &i);
    return i;
  }
};

// Lowers the scan limits for one test and puts them back.
struct LimitGuard {
  // The test assigns the globals itself; this only restores them. Being a destructor, it also runs
  // when an ASSERT returns early, so lowered limits can't leak into later tests in the process.
  ~LimitGuard() {
    g_duck_scan_entry_limit = DUCK_SCAN_ENTRY_LIMIT;
    g_duck_pack_file_limit = DUCK_PACK_FILE_LIMIT;
    g_duck_pack_entry_limit = DUCK_PACK_ENTRY_LIMIT;
  }
};

TEST(DuckTexturePack, RootRules) {
  TempDir dir;
  touch(dir.path() / "replacements" / key_name(1));
  touch(dir.path() / "replacements" / "replacements" / key_name(2));
  // The capitals show that the folder name is matched in any case: opening Other/REPLACEMENTS
  // gives Other as the root. Key 3 lies outside the top replacements folder, so the first rows
  // count 2 entries, not 3.
  touch(dir.path() / "Other" / "REPLACEMENTS" / key_name(3));
  struct Case { std::string root; std::string want_root; u64 entries; };
  const Case cases[] = {
      {dir.str(), dir.str(), 2},
      {dir.str("replacements"), dir.str(), 2},  // scans itself, incl. the nested folder
      // A trailing separator names the same folder: one layout either way.
      {dir.str("replacements") + "/", dir.str(), 2},
      {dir.str() + "/", dir.str(), 2},
      {dir.str("replacements") + "//", dir.str(), 2},
      {dir.str("Other/REPLACEMENTS"), dir.str("Other"), 1},
      {dir.str("missing"), dir.str("missing"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    Pack p(c.root);
    ASSERT_EQ(p.rc, 1) << p.error;
    const DuckTexturePackInfo i = p.info();
    // root is a C string, so it is wrapped in std::string to compare text rather than addresses.
    EXPECT_EQ(std::string(i.root), c.want_root);
    EXPECT_EQ(i.replacements, c.entries);
    EXPECT_EQ(i.ignored, 0u);
    EXPECT_STREQ(i.notes, "");
    // The dumps folder follows the resolved root, not the path given: opening dir/replacements
    // puts it at dir/dumps.
    EXPECT_EQ(p.pack->dumps_dir, fs::path(c.want_root) / "dumps");
  }
  // A root that exists but is a regular file is an error, while the missing folder above opens as
  // an empty pack with rc 1.
  touch(dir.path() / "file");
  Pack file(dir.str("file"));
  EXPECT_EQ(file.rc, 0);
  EXPECT_EQ(file.pack, nullptr);
  EXPECT_EQ(file.error, "texture pack root is not a directory");
  Pack unset("");
  EXPECT_EQ(unset.error, "texture pack root is unset");
  EXPECT_EQ(duck_texture_pack_create(dir.str().c_str(), nullptr, nullptr, 0), 0);
  DuckTexturePackInfo i;
  // Preset to a nonzero value so the check below proves that get_info clears the struct for a null
  // pack instead of leaving it alone.
  i.replacements = 5;
  duck_texture_pack_get_info(nullptr, &i);
  EXPECT_EQ(i.replacements, 0u);
  EXPECT_EQ(i.root, nullptr);
}

TEST(DuckTexturePack, ScanSkipsAndNotes) {
  TempDir dir;
  const fs::path r = dir.path() / "replacements";
  touch(r / key_name(1));
  touch(r / "readme.txt");
  // substr(10) drops the ten characters of "texupload-", leaving the rest of the name valid so
  // that only the capitals differ.
  touch(r / ("TEXUPLOAD-" + key_name(2).substr(10)));  // capitals: skipped silently
  touch(r / key_name(3, ".bmp"));
  touch(r / "vram-write-0000.png");
  touch(r / "texpage-nonsense.png");
  fs::create_symlink(r / "gone.png", r / key_name(4));  // dangling
  fs::create_directories(r / "loop");
  // The link points back to its own parent. Following it would descend until the nesting limit and
  // add a nesting note, which the expected notes rule out.
  fs::create_directory_symlink(r / "loop", r / "loop" / "again");
  Pack p(dir.str());
  ASSERT_EQ(p.rc, 1) << p.error;
  const DuckTexturePackInfo i = p.info();
  EXPECT_EQ(i.replacements, 1u);
  EXPECT_EQ(i.ignored, 3u);
  EXPECT_EQ(std::string(i.notes),
            "replacement format outside PNG subset; invalid or unsupported replacement filename; "
            "invalid or unsupported replacement filename");
}

TEST(DuckTexturePack, DuplicatesKeepTheFirstInPathOrder) {
  TempDir dir;
  const fs::path r = dir.path() / "replacements";
  // Created in the order b, a, c, so that neither creation order nor luck in directory order
  // stands in for path order.
  touch(r / "b" / key_name(0xAB));
  touch(r / "a" / key_name(0xAB));
  touch(r / "c" / key_name(0xAB));
  // A folder's files come before a sibling's whose name begins the same way,
  // though '-' is a lower byte than the separator.
  touch(r / "a-b" / key_name(0xAB));
  // Case of hexadecimal digits makes no other key.
  touch(r / "texupload-C16-00000000000000cd-1x1-0-0-1x1.png");
  touch(r / "texupload-C16-00000000000000CD-1x1-0-0-1x1.png");
  touch(r / key_name(7));
  Pack p(dir.str());
  ASSERT_EQ(p.rc, 1) << p.error;
  EXPECT_EQ(p.info().replacements, 3u);
  // Counts keys, not files: 0xAB has four files and 0xCD two, which makes two ambiguous keys.
  // Together with key 7 they are the three replacements.
  EXPECT_EQ(p.info().ambiguous, 2u);
  EXPECT_EQ(p.info().ignored, 0u);
  const DuckTexturePack::Entry& first = p.pack->entries[p.pack->by_stem.at(key_name(0xAB, ""))];
  EXPECT_EQ(first.path, (r / "a" / key_name(0xAB)).string());
  EXPECT_TRUE(first.ambiguous);
  EXPECT_FALSE(p.pack->entries[p.pack->by_stem.at(key_name(7, ""))].ambiguous);
  // The later duplicates are left out of the hash index too, so a lookup by hash finds one entry,
  // not four.
  EXPECT_EQ(p.pack->upload_index[DUCK_FORMAT_C16].at(0xAB).size(), 1u);
}

TEST(DuckTexturePack, PageEntriesShareGroups) {
  TempDir dir;
  const fs::path r = dir.path() / "replacements";
  const std::string tail = "-1111111111111111-64x256-4-8-16x16-P0-15.png";
  touch(r / ("texpage-P4-00000000000000A1" + tail));
  touch(r / ("texpage-P4-00000000000000A2" + tail));
  // Only the height differs, 12 instead of 16, which is enough for a second group.
  touch(r / ("texpage-P4-00000000000000A3-1111111111111111-64x256-4-8-16x12-P0-15.png"));
  Pack p(dir.str());
  ASSERT_EQ(p.rc, 1) << p.error;
  EXPECT_EQ(p.pack->page_index[DUCK_FORMAT_P4].size(), 2u);
  // The group key packs x offset, y offset, width and height into 16 bits each, from the top down:
  // 4, 8, 16 and 16 give 0x0004000800100010. The A1 and A2 files share it and are told apart by
  // by_hash.
  const DuckTexturePack::PageGroup& g =
      p.pack->page_index[DUCK_FORMAT_P4].at(u64(4) << 48 | u64(8) << 32 | u64(16) << 16 | 16);
  EXPECT_EQ(g.offset_x, 4u);
  EXPECT_EQ(g.width, 16u);
  EXPECT_EQ(g.by_hash.size(), 2u);
}

TEST(DuckTexturePack, NestingDepth) {
  TempDir dir;
  fs::path d = dir.path() / "replacements";
  // The replacements folder itself is depth 0, so sixteen steps reach the deepest level whose
  // files still register.
  for (int i = 0; i < 16; ++i) d /= "d";
  touch(d / key_name(16));             // depth 16: registered, one note
  touch(d / "d" / key_name(17));       // depth 17: never visited
  Pack p(dir.str());
  ASSERT_EQ(p.rc, 1) << p.error;
  EXPECT_EQ(p.info().replacements, 1u);
  // ignored counts notes, not lost files: the depth-16 file is both registered and noted.
  EXPECT_EQ(p.info().ignored, 2u);  // the depth-16 file and the depth-16 folder
  EXPECT_EQ(std::string(p.info().notes),
            "replacement nesting exceeds 16 levels; replacement nesting exceeds 16 levels");
  EXPECT_EQ(p.pack->by_stem.count(key_name(17, "")), 0u);
}

TEST(DuckTexturePack, CountLimits) {
  LimitGuard guard;
  TempDir dir;
  const fs::path r = dir.path() / "replacements";
  for (u32 n = 0; n < 3; ++n) touch(r / key_name(n));
  // Makes a fourth directory entry that is no PNG. It uses up the scan limit but not the file
  // limit, so the two can be tested apart.
  touch(r / "other.txt");
  struct Case { u64 scan, files, entries; const char* error; };
  // Limits are inclusive: 4 scanned, 3 files and 3 entries just fit, and each later row lowers one
  // of them by one. The messages say 262144 even when the limit in force is 2.
  const Case cases[] = {
      {4, 3, 3, nullptr},
      {3, 3, 3, "texture replacement directory scan limit exceeded"},
      {4, 2, 3, "texture replacement file limit (262144) exceeded"},
      {4, 3, 2, "texture replacement entry limit (262144) exceeded"},
  };
  for (const Case& c : cases) {
    // The limits must be set before Pack is constructed, because its constructor runs the scan.
    g_duck_scan_entry_limit = c.scan;
    g_duck_pack_file_limit = c.files;
    g_duck_pack_entry_limit = c.entries;
    Pack p(dir.str());
    EXPECT_EQ(p.rc, c.error ? 0 : 1);
    EXPECT_EQ(p.error, c.error ? c.error : "");
  }
}

TEST(DuckTexturePack, NotesStopGrowingAtTheCap) {
  DuckTexturePack pack;
  const std::string text(100, 'n');
  // The cap is tested before a note is added, so the note that passes it is kept whole and later
  // ones add no text. They are still counted, hence 40 above 21 stored.
  for (int i = 0; i < 40; ++i) note(&pack, text);
  EXPECT_EQ(pack.ignored_count, 40u);
  // 20 notes make 20 * 100 + 19 * 2 = 2038 characters, the 21st passes 2048.
  EXPECT_EQ(pack.notes.size(), 21u * 100 + 20 * 2);
}

struct ConfigCase {
  const char* name;
  std::string yaml;
  std::string notes;
  std::vector<u32> aliased;  // keys registered by alias
};

TEST(DuckTexturePack, ConfigYaml) {
  // Key 5 has no file of its own and can only come from an alias. Key 6 always has one, and k6
  // keeps its ".png" because it also names that file.
  const std::string k5 = key_name(5, "");
  const std::string k6 = key_name(6);
  // The last two length rows subtract the 2-space indent, the 42-character key, ": ", "sub/" and
  // ".png". At 4096 that leaves 4042 letters, and the line is parsed and fails only for its
  // missing target; one letter more and the line itself is refused. The newline isn't counted.
  const ConfigCase cases[] = {
      {"plain", "Aliases:\n  " + k5 + ": sub/a.png\n", "", {5}},
      {"comment after Aliases", "Aliases: # the aliases\n  " + k5 + ": sub/a.png # comment\n", "", {5}},
      {"quoted keeps hash", "Aliases:\n  " + k5 + ": 'sub/x #y.png'\n", "", {5}},
      {"unquoted cut at hash", "Aliases:\n  " + k5 + ": sub/x #y.png\n", "unsupported alias path", {}},
      {"block 4", "Aliases:\n  " + k5 + ": |\n    sub/a.png\n", "", {5}},
      {"block 2", "Aliases:\n  " + k5 + ": >-\n  sub/a.png\n", "unsupported alias block", {}},
      {"block at end", "Aliases:\n  " + k5 + ": |", "unsupported alias block", {}},
      {"lower case", "aliases:\n  " + k5 + ": sub/a.png\n", "config.yaml option not applied: aliases", {}},
      {"other key", "Option: 1\n  " + k5 + ": sub/a.png\nBare:\n", "config.yaml option not applied: Option; "
                                                                  "config.yaml option not applied: Bare", {}},
      {"dotdot", "Aliases:\n  " + k5 + ": ../outside.png\n", "unsupported alias path", {}},
      {"absolute", "Aliases:\n  " + k5 + ": /etc/a.png\n", "unsupported alias path", {}},
      {"extension", "Aliases:\n  " + k5 + ": sub/a.txt\n", "unsupported alias path", {}},
      {"missing", "Aliases:\n  " + k5 + ": sub/none.png\n", "alias target missing", {}},
      {"bad key", "Aliases:\n  texupload-x: sub/a.png\n", "invalid alias key", {}},
      {"syntax", "Aliases\n", "unsupported config.yaml syntax", {}},
      {"long line", "Aliases:\n  " + k5 + ": sub/" + std::string(4097 - 2 - k5.size() - 2 - 4 - 4, 'a') + ".png\n",
       "oversized config.yaml line", {}},
      {"line at limit",
       "Aliases:\n  " + k5 + ": sub/" + std::string(4096 - 2 - k5.size() - 2 - 4 - 4, 'a') + ".png\n",
       "alias target missing", {}},
      {"scanned wins", "Aliases:\n  " + k6 + ": sub/a.png\n", "", {}},
      {"comments and blanks", "# top\n\nAliases:\n   \n  # inner\n  '" + k5 + "': \"sub/a.png\"\n", "", {5}},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path r = dir.path() / "replacements";
    touch(r / k6);
    touch(r / "sub" / "a.png");
    // Exists so that the quoted row resolves, and so that the unquoted row fails because its value
    // is cut to "sub/x", not because a file is absent.
    touch(r / "sub" / "x #y.png");
    // A real file, so the "../outside.png" row is refused for its path and not as a missing
    // target.
    touch(dir.path() / "outside.png");
    touch(dir.path() / "config.yaml", c.yaml);
    // Opened through the replacements folder, which shows that config.yaml is read from the
    // resolved root beside it.
    Pack p(dir.str("replacements"));
    ASSERT_EQ(p.rc, 1) << p.error;
    EXPECT_EQ(std::string(p.info().notes), c.notes);
    EXPECT_EQ(p.info().replacements, 1 + c.aliased.size());
    for (u32 n : c.aliased) EXPECT_EQ(p.pack->by_stem.count(key_name(n, "")), 1u);
    EXPECT_EQ(p.pack->entries[p.pack->by_stem.at(key_name(6, ""))].path, (r / k6).string());
  }
}

// config.yaml is read only as a regular file of at most 1 MiB; anything else
// is refused with a note that says why.
TEST(DuckTexturePack, ConfigThatIsNotRead) {
  enum Kind { kFile, kFolder, kFifo };
  struct Case {
    const char* name;
    Kind kind;
    size_t size;
    const char* notes;
  };
  for (const Case& c : {Case{"exactly 1 MiB", kFile, 1048576, ""},
                        Case{"one byte over", kFile, 1048577, "config.yaml exceeds 1 MiB"},
                        Case{"a folder", kFolder, 0, "config.yaml is not a regular file"},
                        Case{"a FIFO", kFifo, 0, "config.yaml is not a regular file"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path config = dir.path() / "config.yaml";
    if (c.kind == kFile) {
      std::string yaml = "Aliases:\n";
      // Pads to the exact size with one comment line of 1048567 characters at 1 MiB. No note is
      // expected there, so the 4096 limit on lines doesn't apply to comments.
      yaml += std::string(c.size - yaml.size(), '#');
      touch(config, yaml);
    } else if (c.kind == kFolder) {
      fs::create_directories(config);
    } else {
      // Nothing ever writes to this FIFO. A plain blocking open for reading would wait forever, so
      // a regression here shows as a hang.
      ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
    }
    Pack p(dir.str());
    // A refused config.yaml costs only the aliases; the pack still opens.
    ASSERT_EQ(p.rc, 1);
    EXPECT_EQ(std::string(p.info().notes), c.notes);
  }
}

// For plain and quoted aliases the map read here equals a YAML reader's.
TEST(DuckTexturePack, AliasesMatchPyYaml) {
  TempDir dir;
  const fs::path r = dir.path() / "replacements";
  std::string yaml = "# pack\nAliases:\n";
  std::map<std::string, std::string> ours;
  const char* values[] = {"sub/a.png", "'sub/q #1.png'", "\"sub/d.png\"", "sub/c.png # note", "  sub/e.png  "};
  u32 n = 20;
  for (const char* v : values) {
    yaml += "  " + key_name(n, "") + ": " + v + "\n";
    ++n;
  }
  yaml += "Other: 3\n";
  // The targets must exist, since an alias to a missing file isn't registered. Their names are no
  // texture keys, so every entry in the pack comes from an alias.
  for (const char* f : {"a.png", "q #1.png", "d.png", "c.png", "e.png"}) touch(r / "sub" / f);
  touch(dir.path() / "config.yaml", yaml);
  Pack p(dir.str());
  ASSERT_EQ(p.rc, 1) << p.error;
  for (const DuckTexturePack::Entry& e : p.pack->entries)
    ours[stem(e.key)] = fs::path(e.path).lexically_relative(r).string();
  const fs::path script = dir.path() / "read.py";
  touch(script,
        "import sys, yaml\n"
        "d = yaml.safe_load(open(sys.argv[1]))['Aliases']\n"
        "for k in sorted(d): print(k + '\\t' + d[k])\n");
  const fs::path out = dir.path() / "out.txt";
  // The interpreter needs the yaml module; without it the script exits nonzero and the test stops
  // here.
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, script.string(), (dir.path() / "config.yaml").string()}, out), 0);
  std::map<std::string, std::string> theirs;
  std::istringstream in(test_files::read_text(out));
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    theirs[line.substr(0, tab)] = line.substr(tab + 1);
  }
  EXPECT_EQ(ours, theirs);
  // Guards against both maps being empty, which would also compare equal.
  EXPECT_EQ(ours.size(), 5u);
}

}  // namespace
