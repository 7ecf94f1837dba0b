// Files of the effective disc by ISO 9660 path, checked against what isoinfo
// extracts and lists for the same genisoimage volume, on the cooked image and
// on raw Mode 2 Form 1 and Mode 1 BINs of it, with and without committed
// patches.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "devices/iso_reader.h"
#include "mods/mod_disc_extensions.h"
#include "mods/mod_disc_test_support.h"

namespace {

using namespace TrelvanV4;
using namespace mod_disc_test;

struct IsoEntry {
  uint32_t lba = 0;
  uint32_t size = 0;
};

// Files of `iso` as "isoinfo -l" lists them: "/DIR/NAME;1" -> extent and size.
std::map<std::string, IsoEntry> isoinfo_listing(const std::string& iso) {
  test_support::TempDir dir;
  const std::string out = dir.str("listing.txt");
  EXPECT_EQ(test_files::run_program({"/usr/bin/isoinfo", "-l", "-i", iso}, out), 0);
  std::map<std::string, IsoEntry> files;
  std::istringstream in(test_files::read_text(out));
  std::string line, folder;
  while (std::getline(in, line)) {
    const std::string head = "Directory listing of ";
    if (line.rfind(head, 0) == 0) {
      folder = line.substr(head.size());
      while (!folder.empty() && folder.back() == ' ') folder.pop_back();
      continue;
    }
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    if (line.size() < 10 || line[0] != '-' || open == std::string::npos || close == std::string::npos) continue;
    std::istringstream before(line.substr(0, open)), inside(line.substr(open + 1));
    // Permissions, links, owner, group, then the size.
    std::string skip;
    IsoEntry e;
    before >> skip >> skip >> skip >> skip >> e.size;
    inside >> e.lba;
    std::string name = line.substr(close + 1);
    name.erase(0, name.find_first_not_of(' '));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    files[folder + name] = e;
  }
  return files;
}

std::vector<uint8_t> isoinfo_extract(const std::string& iso, const std::string& path) {
  test_support::TempDir dir;
  const std::string out = dir.str("file.bin");
  EXPECT_EQ(test_files::run_program({"/usr/bin/isoinfo", "-i", iso, "-x", path}, out), 0);
  return read_bytes(out);
}

std::vector<uint8_t> mod_read(const char* path, int* ok) {
  uint32_t size = 0xFFFFFFFF;
  *ok = psx_mod_read_disc_file(path, nullptr, 0, &size);
  if (!*ok) return {};
  std::vector<uint8_t> bytes(size);
  uint32_t got = 0;
  *ok = psx_mod_read_disc_file(path, bytes.data(), size, &got);
  EXPECT_EQ(got, *ok ? size : 0u);
  return bytes;
}

// The three images of one volume: cooked, raw Mode 2 Form 1 and raw Mode 1.
const char* const kImages[] = {"game.iso", "game.cue", "mode1.cue"};

TEST(ModDiscFiles, ReadsAndExtentsMatchIsoinfoForEveryPathSpellingOnEveryImage) {
  const std::map<std::string, IsoEntry> listing = isoinfo_listing(fixture("game.iso"));
  ASSERT_EQ(listing.size(), 7u);
  struct Row {
    const char* path;   // as a plugin spells it
    const char* entry;  // as isoinfo names it
  };
  const Row rows[] = {
      {"SYSTEM.CNF", "/SYSTEM.CNF;1"},
      {"system.cnf", "/SYSTEM.CNF;1"},
      {"/DATA/ONE.BIN", "/DATA/ONE.BIN;1"},
      {"data\\sector.bin", "/DATA/SECTOR.BIN;1"},
      {"//DATA//LEVEL2/SPAN.BIN//", "/DATA/LEVEL2/SPAN.BIN;1"},
      {"\\data/Level2\\level3/deep.txt\\", "/DATA/LEVEL2/LEVEL3/DEEP.TXT;1"},
      {"DATA/BULK.DAT", "/DATA/BULK.DAT;1"},
  };
  for (const char* image : kImages) {
    ModDiscState state(fixture(image));
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(image) + " " + row.path);
      ASSERT_TRUE(listing.count(row.entry));
      const IsoEntry want = listing.at(row.entry);
      uint32_t lba = 0, size = 0;
      ASSERT_EQ(psx_mod_disc_file_extent(row.path, &lba, &size), 1);
      EXPECT_EQ(lba, want.lba);
      EXPECT_EQ(size, want.size);
      int ok = 0;
      const std::vector<uint8_t> bytes = mod_read(row.path, &ok);
      ASSERT_EQ(ok, 1);
      EXPECT_EQ(bytes, isoinfo_extract(fixture("game.iso"), row.entry));

      std::vector<uint8_t> sectors;
      uint32_t at = 0, length = 0;
      std::string error = "untouched";
      ASSERT_TRUE(mod_runtime_read_disc_file_sectors(row.path, 0, sectors, at, length, &error));
      EXPECT_EQ(error, "untouched");
      EXPECT_EQ(at, want.lba);
      EXPECT_EQ(length, want.size);
      ASSERT_EQ(sectors.size(), (want.size + 2047) / 2048 * 2048);
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), sectors.begin()));
      EXPECT_TRUE(std::all_of(sectors.begin() + want.size, sectors.end(), [](uint8_t b) { return b == 0; }));
    }
  }
}

TEST(ModDiscFiles, TheLookupWalksNestedFoldersAndNamesTheRootWithAnEmptyPath) {
  ModDiscState state(fixture("game.cue"));
  PS1::ISOReader reader;
  ASSERT_TRUE(reader.Open(fixture("game.cue")));
  const std::map<std::string, IsoEntry> listing = isoinfo_listing(fixture("game.iso"));
  struct Row {
    const char* path;
    bool found;
    bool directory;
  };
  const Row rows[] = {
      {"", true, true},          {"/", true, true},           {"DATA", true, true},
      {"data/level2/", true, true}, {"DATA/LEVEL2/LEVEL3/DEEP.TXT", true, false},
      {"DATA/NOPE", false, false},  {"SYSTEM.CNF/INNER", false, false},  // a file is no folder
      {"DATA/LEVEL2/SPAN", false, false},                                 // the stem alone is no name
      {"EMPTYDIR/ANY", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    uint32_t lba = 7, size = 7;
    bool directory = false;
    ASSERT_EQ(find_effective_file(reader, row.path, lba, size, directory), row.found);
    if (!row.found) continue;
    EXPECT_EQ(directory, row.directory);
    if (!row.directory) {
      EXPECT_EQ(lba, listing.at("/DATA/LEVEL2/LEVEL3/DEEP.TXT;1").lba);
    }
  }
  uint32_t root_lba = 0, root_size = 0;
  bool directory = false;
  ASSERT_TRUE(find_effective_file(reader, "", root_lba, root_size, directory));
  EXPECT_EQ(root_lba, reader.GetRootDirectory().lba);
  EXPECT_EQ(root_size, reader.GetRootDirectory().size);
}

TEST(ModDiscFiles, RefusesWhatIsNoFileOrCannotBeHandedOut) {
  ModDiscState state(fixture("game.cue"));
  uint32_t lba = 9, size = 9;
  struct Row {
    const char* path;
    const char* message;  // of the whole-sector read
  };
  const Row rows[] = {
      {"DATA", "not found on the disc"},           // a folder
      {"DATA/MISSING.BIN", "not found on the disc"},
      {"DATA/EMPTY.DAT", "unsupported size 0"},    // below the first size taken
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(psx_mod_disc_file_extent(row.path, &lba, &size), 0);
    EXPECT_EQ(lba, 0u);
    EXPECT_EQ(size, 0u);
    uint32_t file_size = 9;
    EXPECT_EQ(psx_mod_read_disc_file(row.path, nullptr, 0, &file_size), 0);
    EXPECT_EQ(file_size, 0u);
    std::vector<uint8_t> bytes(5, 1);
    std::string error;
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors(row.path, 0, bytes, lba, size, &error));
    EXPECT_EQ(error, std::string(row.path) + ": " + row.message);
    EXPECT_TRUE(bytes.empty());
  }
  // Null and empty arguments.
  EXPECT_EQ(psx_mod_disc_file_extent(nullptr, &lba, &size), 0);
  EXPECT_EQ(psx_mod_disc_file_extent("", &lba, &size), 0);
  EXPECT_EQ(psx_mod_disc_file_extent("SYSTEM.CNF", nullptr, &size), 0);
  EXPECT_EQ(psx_mod_disc_file_extent("SYSTEM.CNF", &lba, nullptr), 0);
  uint32_t file_size = 9;
  EXPECT_EQ(psx_mod_read_disc_file(nullptr, nullptr, 0, &file_size), 0);
  EXPECT_EQ(psx_mod_read_disc_file("", nullptr, 0, &file_size), 0);
  EXPECT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", nullptr, 0, nullptr), 0);

  // A null buffer with length 0 asks for the size; with any length it is refused.
  EXPECT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", nullptr, 0, &file_size), 1);
  EXPECT_EQ(file_size, 38u);
  EXPECT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", nullptr, 16, &file_size), 0);
  EXPECT_EQ(file_size, 0u);
  // The buffer must hold the whole file: one byte short is refused, the exact size taken.
  std::vector<uint8_t> buffer(38, 0xEE);
  EXPECT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", buffer.data(), 37, &file_size), 0);
  EXPECT_EQ(file_size, 0u);
  EXPECT_EQ(buffer, std::vector<uint8_t>(38, 0xEE));
  EXPECT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", buffer.data(), 38, &file_size), 1);
  EXPECT_EQ(file_size, 38u);
  EXPECT_EQ(std::memcmp(buffer.data(), "BOOT = cdrom:", 13), 0);
}

TEST(ModDiscFiles, WholeSectorReadsNameTheirReasonAfterThePath) {
  std::vector<uint8_t> bytes;
  uint32_t lba = 0, size = 0;
  std::string error;
  {
    ModDiscState state("");
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SYSTEM.CNF", 0, bytes, lba, size, &error));
    EXPECT_EQ(error, "SYSTEM.CNF: no disc mounted");
    EXPECT_EQ(psx_mod_disc_file_extent("SYSTEM.CNF", &lba, &size), 0);
  }
  {
    ModDiscState state(fixtures().str("missing.cue"));
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SYSTEM.CNF", 0, bytes, lba, size, &error));
    EXPECT_EQ(error, "SYSTEM.CNF: cannot open disc");
  }
  ModDiscState state(fixture("game.cue"));
  // The size limit: the file's own size is taken, one byte less refuses it.
  EXPECT_TRUE(mod_runtime_read_disc_file_sectors("DATA/LEVEL2/SPAN.BIN", 2049, bytes, lba, size, nullptr));
  EXPECT_EQ(size, 2049u);
  EXPECT_EQ(bytes.size(), 4096u);
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("DATA/LEVEL2/SPAN.BIN", 2048, bytes, lba, size, &error));
  EXPECT_EQ(error, "DATA/LEVEL2/SPAN.BIN: unsupported size 2049");
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(lba, 0u);
  EXPECT_EQ(size, 0u);
  // The derived disc, when the plan built one, is what is read.
  mod_runtime_state().effective_disc_path = fixtures().str("missing.bin");
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SYSTEM.CNF", 0, bytes, lba, size, &error));
  EXPECT_EQ(error, "SYSTEM.CNF: cannot open disc");
  mod_runtime_state().effective_disc_path = fixture("mode1.cue");
  EXPECT_TRUE(mod_runtime_read_disc_file_sectors("SYSTEM.CNF", 0, bytes, lba, size, &error));
}

// Finds the directory record of `name` in the user sector `lba` of the cooked
// image: its byte position in user space.
uint64_t record_address(const std::vector<uint8_t>& iso, uint32_t lba, const std::string& name) {
  const uint8_t* sector = iso.data() + size_t(lba) * 2048;
  for (uint32_t off = 0; off < 2048 && sector[off] != 0; off += sector[off]) {
    if (sector[off + 32] == name.size() && std::memcmp(sector + off + 33, name.data(), name.size()) == 0)
      return uint64_t(lba) * 2048 + off;
  }
  ADD_FAILURE() << name << " not found";
  return 0;
}

std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

TEST(ModDiscFiles, FileSizesAtTheLimitOfWhatIsHandedOut) {
  // A committed disc_user write on the directory record gives SPAN.BIN the
  // size under test; the lookup sees the patched record.
  const std::vector<uint8_t> iso = read_bytes(fixture("game.iso"));
  PS1::ISOReader probe;
  ASSERT_TRUE(probe.Open(fixture("game.iso")));
  PS1::ISOFileEntry level2;
  ASSERT_TRUE(probe.FindFile("DATA/LEVEL2", &level2));
  const uint64_t size_field = record_address(iso, level2.lba, "SPAN.BIN;1") + 10;
  struct Row {
    uint32_t size;
    int taken;
  };
  // The largest size handed out, and the first refused.
  const Row rows[] = {{737280000, 1}, {737280001, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    ModDiscState state(fixture("game.iso"));
    commit_disc_plan({disc_write(MOD_PATCH_DISC_USER, size_field, le32(2049), le32(row.size))});
    uint32_t lba = 0, size = 0;
    EXPECT_EQ(psx_mod_disc_file_extent("DATA/LEVEL2/SPAN.BIN", &lba, &size), row.taken);
    EXPECT_EQ(size, row.taken ? row.size : 0u);
    EXPECT_EQ(psx_mod_read_disc_file("DATA/LEVEL2/SPAN.BIN", nullptr, 0, &size), row.taken);
    EXPECT_EQ(size, row.taken ? row.size : 0u);
    if (row.taken) continue;  // reading it whole would only find the disc's end
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("DATA/LEVEL2/SPAN.BIN", 0, bytes, lba, size, &error));
    EXPECT_EQ(error, "DATA/LEVEL2/SPAN.BIN: unsupported size 737280001");
  }
}

TEST(ModDiscFiles, CommittedPatchesInsideAFileShowInItsBytesOnEveryImage) {
  const std::map<std::string, IsoEntry> listing = isoinfo_listing(fixture("game.iso"));
  const IsoEntry deep = listing.at("/DATA/LEVEL2/LEVEL3/DEEP.TXT;1");
  const std::vector<uint8_t> stock = isoinfo_extract(fixture("game.iso"), "/DATA/LEVEL2/LEVEL3/DEEP.TXT;1");
  // A user write inside the file's second sector, and an overlay that spans
  // the file's first two sectors.
  const uint64_t base = uint64_t(deep.lba) * 2048;
  const std::vector<uint8_t> guard(stock.begin() + 2050, stock.begin() + 2054);
  for (const char* image : kImages) {
    SCOPED_TRACE(image);
    ModDiscState state(fixture(image));
    commit_disc_plan({disc_write(MOD_PATCH_DISC_USER, base + 2050, guard, {'M', 'O', 'D', '!'})},
                     {disc_overlay(MOD_PATCH_DISC_USER, base + 2040, {'o', 'v', 'e', 'r', 'l', 'a', 'y', '-', '-', 'x'})});
    std::vector<uint8_t> want = stock;
    std::memcpy(want.data() + 2040, "overlay--x", 10);
    std::memcpy(want.data() + 2050, "MOD!", 4);
    int ok = 0;
    // File access sees the plan before the disc reader is let see it.
    ASSERT_FALSE(mod_runtime_state().disc_patches_enabled);
    EXPECT_EQ(mod_read("DATA/LEVEL2/LEVEL3/DEEP.TXT", &ok), want);
    EXPECT_EQ(ok, 1);
  }
  // On the raw BIN a disc_raw write reaches the same bytes through raw space.
  ModDiscState state(fixture("game.cue"));
  commit_disc_plan({disc_write(MOD_PATCH_DISC_RAW, uint64_t(deep.lba) * 2352 + 24 + 5, {stock[5]}, {'#'})});
  std::vector<uint8_t> want = stock;
  want[5] = '#';
  int ok = 0;
  EXPECT_EQ(mod_read("DATA/LEVEL2/LEVEL3/DEEP.TXT", &ok), want);
}

TEST(ModDiscFiles, AFailedDiscGuardEndsFileAccessForTheSession) {
  ModDiscState state(fixture("game.cue"));
  const std::map<std::string, IsoEntry> listing = isoinfo_listing(fixture("game.iso"));
  const uint32_t one = listing.at("/DATA/ONE.BIN;1").lba;
  commit_disc_plan({disc_write(MOD_PATCH_DISC_USER, uint64_t(one) * 2048, {0x00}, {0x11})});
  testing::internal::CaptureStderr();
  uint32_t size = 0;
  EXPECT_EQ(psx_mod_read_disc_file("DATA/ONE.BIN", nullptr, 0, &size), 1);  // the lookup never reads that sector
  uint8_t byte = 0;
  EXPECT_EQ(psx_mod_read_disc_file("DATA/ONE.BIN", &byte, 1, &size), 0);
  EXPECT_EQ(size, 0u);
  // Every later file read fails, the lookup of the volume included.
  uint32_t lba = 0;
  EXPECT_EQ(psx_mod_disc_file_extent("SYSTEM.CNF", &lba, &size), 0);
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SYSTEM.CNF", 0, bytes, lba, size, &error));
  EXPECT_EQ(error, "SYSTEM.CNF: not found on the disc");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("trelvan: disc mod plan ") + kFingerprint + " rejected at LBA " + std::to_string(one) +
                "+0 (expected-byte guard failed; disc overlay disabled)\n");
}

TEST(ModDiscFiles, SectorsThatHoldNoUserDataAreUnreadable) {
  // A copy of the raw BIN whose sector of SPAN.BIN's tail is Form 2, and one
  // whose sector is mode 0.
  const std::map<std::string, IsoEntry> listing = isoinfo_listing(fixture("game.iso"));
  const uint32_t tail = listing.at("/DATA/LEVEL2/SPAN.BIN;1").lba + 1;
  test_support::TempDir dir;
  struct Row {
    size_t offset;
    uint8_t value;
  };
  const Row rows[] = {{18, 0x28}, {15, 0x00}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.offset);
    std::vector<uint8_t> bin = read_bytes(fixture("game.bin"));
    bin[size_t(tail) * 2352 + row.offset] = row.value;
    const std::string path = dir.str("changed.bin");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bin.data()), std::streamsize(bin.size()));
    ModDiscState state(path);
    std::vector<uint8_t> bytes;
    uint32_t lba = 0, size = 0;
    std::string error;
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("DATA/LEVEL2/SPAN.BIN", 0, bytes, lba, size, &error));
    EXPECT_EQ(error, "DATA/LEVEL2/SPAN.BIN: unreadable sector " + std::to_string(tail));
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(path));
    uint8_t user[2048];
    EXPECT_FALSE(read_effective_user_sector(reader, tail, user));
    EXPECT_TRUE(read_effective_user_sector(reader, tail - 1, user));
  }
}

}  // namespace
