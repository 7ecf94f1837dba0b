// Opening Hashes.ini texture packs: one table of pack folders built here,
// each with what the pack must count and answer, or the message it must fail
// with; then the root variable, the error buffer and a folder that cannot be
// listed.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content/hd_texture_pack.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

// The same message covers no matching folder and more than one. The tests compare these texts
// whole, so a change of wording in the pack has to be made here too.
constexpr const char* kExactlyOne = "pack root must contain exactly one *-texture-replacements directory";
constexpr const char* kNothing = "no numeric PNGs or Hashes.ini + replacement directory found";
constexpr const char* kNoPngs = "replacement directory has no numeric PNGs";
constexpr const char* kNotDir = "HD asset root is not a directory";

// One entry of a pack folder, relative to the test's temporary folder: a file
// with text, a folder, or a symbolic link to target.
struct Node {
  // kDir ignores the text. A link's relative target is resolved from the link's own folder, so
  // ../elsewhere/real.png in p means elsewhere beside p; it need not exist, which is how the
  // dangling links are made.
  enum Kind { kFile, kDir, kLink } kind;
  const char* path;
  std::string text_or_target = "";
};

struct Lookup {
  u32 texture_crc, clut_crc;
  // 1 is a key with one file, 2 a key with several, 0 an unknown key. For 0 and 2 the record must
  // come back zeroed, so path and ini_value are null in those rows.
  int result;
  const char* path;  // relative to the temporary folder; null when none
  const char* ini_value;
};

struct Case {
  const char* name;
  std::vector<Node> nodes;
  const char* root;     // opened, relative to the temporary folder
  const char* failure;  // null when the pack opens
  // png_files counts files, the next two count keys. Two spellings of abc-1 and one of 5-5 make 3
  // files, 1 replacement and 1 ambiguous key. ini_keys counts keys of Hashes.ini that have a
  // value, with or without a PNG.
  u64 png_files, replacements, ambiguous, ini_keys;
  const char* replacement_dir;
  std::vector<Lookup> lookups;
  std::string notes = "";  // what the player is told about the pack's files
};

void build(const fs::path& base, const std::vector<Node>& nodes) {
  for (const Node& n : nodes) {
    const fs::path p = base / n.path;
    fs::create_directories(p.parent_path());
    if (n.kind == Node::kDir) {
      fs::create_directories(p);
    } else if (n.kind == Node::kLink) {
      fs::create_symlink(n.text_or_target, p);
    } else {
      // Binary mode writes the bytes as given, which the rows with CR LF line ends and those
      // measuring the file to the byte depend on.
      std::ofstream(p, std::ios::binary) << n.text_or_target;
    }
  }
}

const std::vector<Case>& cases() {
  // In the row on Hashes.ini values, the empty 1A-2B line does not erase Sky, because a line
  // without a value is skipped and replaces nothing; Sea again does replace Sea. The three keys
  // counted are 1a-2b, 3-4 and c-d. In the size rows the text 1-2 = Big with its line end is 10
  // bytes, so 1048576 - 10 filler characters give exactly 1048576 bytes.
  static const std::vector<Case> table = {
      {"numeric png alone in the root", {{Node::kFile, "p/1-2.png", "x"}}, "p", nullptr, 1, 1, 0, 0, "p",
       {{1, 2, 1, "p/1-2.png", ""}, {2, 1, 0, nullptr, nullptr}}},
      {"two replacement folders differing in case",
       {{Node::kFile, "p/Hashes.ini", ""},
        {Node::kDir, "p/a-texture-replacements"},
        {Node::kFile, "p/a-texture-replacements/1-2.png"},
        {Node::kDir, "p/B-TEXTURE-REPLACEMENTS"}},
       "p", kExactlyOne, 0, 0, 0, 0, nullptr, {}},
      {"one key spelt two ways is ambiguous",
       {{Node::kFile, "p/00000abc-1.png"}, {Node::kFile, "p/ABC-00000001.png"}, {Node::kFile, "p/5-5.png"}},
       "p", nullptr, 3, 1, 1, 0, "p",
       {{0xABC, 1, 2, nullptr, nullptr}, {5, 5, 1, "p/5-5.png", ""}}},
      {"names that are not keys are not counted",
       {{Node::kFile, "p/abc-1-2.png"},
        {Node::kFile, "p/-1.png"},
        {Node::kFile, "p/123456789-1.png"},
        {Node::kFile, "p/abc-1.jpg"},
        {Node::kFile, "p/abc- 1.png"},
        {Node::kDir, "p/7-7.png"},
        {Node::kFile, "p/ffffffff-FFFFFFFF.PNG"}},
       "p", nullptr, 1, 1, 0, 0, "p", {{0xFFFFFFFF, 0xFFFFFFFF, 1, "p/ffffffff-FFFFFFFF.PNG", ""}}},
      {"Hashes.ini values: last line wins, empty values and comments skipped",
       {{Node::kFile, "p/Hashes.ini",
         "# 1-1 = Hidden\n[1-1 = Bracket]\n  1a-2b = Sky  \r\n1A-2B=\nno equals here\nzz-1 = Bad\n"
         "3-4 = Sea\r\n3-4 = Sea again\nc-d = Cloud\n\t\n"},
        {Node::kFile, "p/1a-2b.png"},
        {Node::kFile, "p/3-4.png"},
        {Node::kFile, "p/1-1.png"}},
       "p", nullptr, 3, 3, 0, 3, "p",
       {{0x1A, 0x2B, 1, "p/1a-2b.png", "Sky"},
        {3, 4, 1, "p/3-4.png", "Sea again"},
        {1, 1, 1, "p/1-1.png", ""},
        {0xC, 0xD, 0, nullptr, nullptr}}},
      {"a link to a png counts, a dangling one does not",
       {{Node::kFile, "elsewhere/real.png", "x"},
        {Node::kLink, "p/2-2.png", "../elsewhere/real.png"},
        {Node::kLink, "p/3-3.png", "../elsewhere/missing.png"},
        {Node::kFile, "p/1-1.png"}},
       "p", nullptr, 2, 2, 0, 0, "p", {{2, 2, 1, "p/2-2.png", ""}, {3, 3, 0, nullptr, nullptr}}},
      {"a link alone to a png makes the root the replacement folder",
       {{Node::kFile, "elsewhere/real.png", "x"}, {Node::kLink, "p/9-9.png", "../elsewhere/real.png"}},
       "p", nullptr, 1, 1, 0, 0, "p", {}},
      {"a dangling link alone is no png", {{Node::kLink, "p/9-9.png", "../elsewhere/missing.png"}}, "p", kNothing,
       0, 0, 0, 0, nullptr, {}},
      {"Hashes.ini beside the root folder",
       {{Node::kFile, "Hashes.ini", "1-2 = Parent\n"}, {Node::kFile, "p/1-2.png"}}, "p", nullptr, 1, 1, 0, 1,
       "p", {{1, 2, 1, "p/1-2.png", "Parent"}}},
      {"Hashes.ini in the root wins over the one beside it",
       {{Node::kFile, "Hashes.ini", "1-2 = Parent\n"},
        {Node::kFile, "p/Hashes.ini", "1-2 = Own\n"},
        {Node::kFile, "p/1-2.png"}},
       "p", nullptr, 1, 1, 0, 1, "p", {{1, 2, 1, "p/1-2.png", "Own"}}},
      {"root with Hashes.ini and one replacement folder",
       {{Node::kFile, "p/Hashes.ini", "1-2 = Inner\n"},
        {Node::kFile, "p/other-texture-replacements", "a file, not a folder"},
        {Node::kFile, "p/Pack-Texture-Replacements/1-2.png"},
        {Node::kDir, "p/Pack-Texture-Replacements/3-4.png"},
        {Node::kFile, "p/Pack-Texture-Replacements/sub/5-6.png"}},
       "p/", nullptr, 1, 1, 0, 1, "p/Pack-Texture-Replacements",
       {{1, 2, 1, "p/Pack-Texture-Replacements/1-2.png", "Inner"}, {5, 6, 0, nullptr, nullptr}}},
      {"a replacement folder named just the suffix",
       {{Node::kFile, "p/Hashes.ini"}, {Node::kFile, "p/-texture-replacements/1-2.png"}}, "p", nullptr, 1, 1, 0, 0,
       "p/-texture-replacements", {}},
      {"no replacement folder", {{Node::kFile, "p/Hashes.ini"}, {Node::kDir, "p/textures"}}, "p", kExactlyOne, 0, 0, 0,
       0, nullptr, {}},
      {"empty root", {{Node::kDir, "p"}}, "p", kNothing, 0, 0, 0, 0, nullptr, {}},
      {"Hashes.ini that is a folder", {{Node::kDir, "p/Hashes.ini"}, {Node::kDir, "p/a-texture-replacements"}}, "p",
       kNothing, 0, 0, 0, 0, nullptr, {}},
      {"replacement folder without numeric pngs",
       {{Node::kFile, "p/Hashes.ini", "1-2 = Sky\n"}, {Node::kFile, "p/a-texture-replacements/readme.txt"}}, "p",
       kNoPngs, 0, 0, 0, 0, nullptr, {}},
      {"root that is a file", {{Node::kFile, "p", "x"}}, "p", kNotDir, 0, 0, 0, 0, nullptr, {}},
      // Hashes.ini is read only up to 1 MiB; a larger one gives no values.
      {"Hashes.ini of exactly 1 MiB",
       {{Node::kFile, "p/Hashes.ini", "1-2 = Big\n" + std::string(1048576 - 10, '#')}, {Node::kFile, "p/1-2.png"}},
       "p", nullptr, 1, 1, 0, 1, "p", {{1, 2, 1, "p/1-2.png", "Big"}}},
      {"Hashes.ini one byte over 1 MiB",
       {{Node::kFile, "p/Hashes.ini", "1-2 = Big\n" + std::string(1048577 - 10, '#')}, {Node::kFile, "p/1-2.png"}},
       "p", nullptr, 1, 1, 0, 0, "p", {{1, 2, 1, "p/1-2.png", ""}}, "Hashes.ini exceeds 1 MiB"},
      {"missing root", {}, "missing", kNotDir, 0, 0, 0, 0, nullptr, {}},
  };
  return table;
}

TEST(HdTexturePack, CatalogueOfPackFolders) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir("hd-pack");
    ASSERT_FALSE(dir.path().empty());
    build(dir.path(), c.nodes);
    HdTexturePack* pack = reinterpret_cast<HdTexturePack*>(&dir);  // must be overwritten
    // The stale text shows that a successful call empties the buffer and does not just leave it
    // alone.
    char error[256] = "stale";
    const int ok = hd_texture_pack_create(dir.str(c.root).c_str(), &pack, error, sizeof error);
    if (c.failure) {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(pack, nullptr);
      EXPECT_STREQ(error, c.failure);
      continue;
    }
    ASSERT_EQ(ok, 1) << error;
    ASSERT_NE(pack, nullptr);
    EXPECT_STREQ(error, "");
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack, &info);
    EXPECT_EQ(info.png_files, c.png_files);
    EXPECT_EQ(info.replacements, c.replacements);
    EXPECT_EQ(info.ambiguous, c.ambiguous);
    EXPECT_EQ(info.ini_keys, c.ini_keys);
    EXPECT_EQ(pack->notes, c.notes);
    // Normalising p/ keeps the final separator, which leaves an empty file name; the parent path
    // then drops it. So the pack must report p for both p and p/.
    const fs::path root = fs::path(dir.str(c.root)).lexically_normal();
    EXPECT_EQ(info.root, (root.filename().empty() ? root.parent_path() : root).string());
    EXPECT_EQ(info.replacement_dir, dir.str(c.replacement_dir));
    for (const Lookup& l : c.lookups) {
      SCOPED_TRACE(l.texture_crc);
      HdTextureLookup found;
      // Junk first, so the byte compare with an empty record proves that a lookup without a single
      // file clears it.
      std::memset(&found, 0xAB, sizeof found);
      EXPECT_EQ(hd_texture_pack_lookup(pack, l.texture_crc, l.clut_crc, &found), l.result);
      if (l.result == 1) {
        EXPECT_EQ(found.texture_crc, l.texture_crc);
        EXPECT_EQ(found.clut_crc, l.clut_crc);
        EXPECT_EQ(found.path, dir.str(l.path));
        EXPECT_STREQ(found.ini_value, l.ini_value);
      } else {
        const HdTextureLookup empty{};
        EXPECT_EQ(std::memcmp(&found, &empty, sizeof found), 0);
      }
      EXPECT_EQ(hd_texture_pack_lookup(pack, l.texture_crc, l.clut_crc, nullptr), l.result);
    }
    hd_texture_pack_destroy(pack);
  }
}

TEST(HdTexturePack, RootVariableAndErrorBuffer) {
  TempDir dir("hd-pack-env");
  ASSERT_FALSE(dir.path().empty());
  build(dir.path(), {{Node::kFile, "p/1-2.png"}});
  char error[128];
  // Every failure must null the out-pointer, whatever it held.
  int marker = 0;
  // An address that is not null and not a pack. It is set again before a later failure because the
  // previous one has already nulled pack.
  HdTexturePack* const stale = reinterpret_cast<HdTexturePack*>(&marker);
  HdTexturePack* pack = stale;
  EXPECT_EQ(hd_texture_pack_create(dir.str("p").c_str(), nullptr, error, sizeof error), 0);
  EXPECT_STREQ(error, "out_pack is null");
  {
    ScopedEnv unset("TRELVAN_HD_TEXTURE_ROOT", nullptr);
    EXPECT_EQ(hd_texture_pack_create(nullptr, &pack, error, sizeof error), 0);
    EXPECT_EQ(pack, nullptr);
    EXPECT_STREQ(error, "HD asset root is unset (TRELVAN_HD_TEXTURE_ROOT)");
  }
  {
    // An empty variable counts as unset, and an empty root counts as no root; together they give
    // the same message as null with no variable.
    ScopedEnv empty("TRELVAN_HD_TEXTURE_ROOT", "");
    pack = stale;
    EXPECT_EQ(hd_texture_pack_create("", &pack, error, sizeof error), 0);
    EXPECT_EQ(pack, nullptr);
    EXPECT_STREQ(error, "HD asset root is unset (TRELVAN_HD_TEXTURE_ROOT)");
  }
  {
    ScopedEnv set("TRELVAN_HD_TEXTURE_ROOT", dir.str("p").c_str());
    // Null and an empty string both fall back to the variable. The cast gives both list elements
    // the type const char*, without which the list's type could not be deduced.
    for (const char* root : {static_cast<const char*>(nullptr), ""}) {
      ASSERT_EQ(hd_texture_pack_create(root, &pack, error, sizeof error), 1) << error;
      HdTexturePackInfo info;
      hd_texture_pack_get_info(pack, &info);
      EXPECT_EQ(info.root, dir.str("p"));
      hd_texture_pack_destroy(pack);
    }
    // A root given wins over the variable.
    EXPECT_EQ(hd_texture_pack_create(dir.str("none").c_str(), &pack, error, sizeof error), 0);
    EXPECT_STREQ(error, kNotDir);
  }
  // A short buffer gets the start of the message; a null one or size 0 none.
  char small[6] = "xxxxx";
  // Six bytes hold five characters and the terminator, so the message is cut to "HD as".
  EXPECT_EQ(hd_texture_pack_create(dir.str("none").c_str(), &pack, small, sizeof small), 0);
  EXPECT_STREQ(small, "HD as");
  small[0] = 'y';
  // With size 0 not even a terminator may be written: the y must survive.
  EXPECT_EQ(hd_texture_pack_create(dir.str("none").c_str(), &pack, small, 0), 0);
  EXPECT_EQ(small[0], 'y');
  EXPECT_EQ(hd_texture_pack_create(dir.str("none").c_str(), &pack, nullptr, 64), 0);
  EXPECT_EQ(pack, nullptr);
  // Null packs and records.
  HdTexturePackInfo info;
  std::memset(&info, 0xAB, sizeof info);
  hd_texture_pack_get_info(nullptr, &info);
  const HdTexturePackInfo zero{};
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
  hd_texture_pack_get_info(nullptr, nullptr);
  // A null pack gives -1, which keeps it apart from 0 for a key the pack does not have.
  EXPECT_EQ(hd_texture_pack_lookup(nullptr, 1, 2, nullptr), -1);
  hd_texture_pack_destroy(nullptr);
}

// Drops the capabilities that let root list any folder; false when they
// cannot be dropped.
bool drop_folder_override() {
  // Version 3 of this interface passes the capability bits in two 32-bit records, hence the array
  // of two. Pid 0 means the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  // The present sets are read first so that the write back changes just the two bits cleared
  // below.
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // Both numbers are below 32, so they lie in the first record. The effective set is the one the
  // kernel checks, so clearing the bits there is enough for this process.
  for (int bit : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective &= ~(1u << bit);
  return syscall(SYS_capset, &header, data) == 0;
}

TEST(HdTexturePack, ReplacementFolderThatCannotBeListed) {
  TempDir dir("hd-pack-perm");
  ASSERT_FALSE(dir.path().empty());
  build(dir.path(), {{Node::kFile, "p/Hashes.ini"}, {Node::kFile, "p/a-texture-replacements/1-2.png"}});
  const std::string folder = dir.str("p/a-texture-replacements");
  // Mode 0 still lets the folder be found through its parent, so the pack reaches the scan of its
  // contents and fails there.
  ASSERT_EQ(chmod(folder.c_str(), 0), 0);
  // In a child, so the test program keeps its own rights.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit code 2 means the test could not be set up, 1 a wrong answer and 0 the expected one.
    // _exit leaves without running destructors or exit handlers, so the child does not clean up
    // the temporary folder the parent still uses.
    if (!drop_folder_override()) _exit(2);
    HdTexturePack* pack = nullptr;
    char error[128];
    const int ok = hd_texture_pack_create(dir.str("p").c_str(), &pack, error, sizeof error);
    _exit(ok == 0 && pack == nullptr && std::strcmp(error, "failed to scan replacement directory") == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Rights are given back before the exit status is checked, so the folder can be listed and
  // removed even when a check ends the test.
  chmod(folder.c_str(), 0755);
  // The exit code has a meaning only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
