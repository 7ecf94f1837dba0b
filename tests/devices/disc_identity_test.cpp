// Disc identity on images made at test time (genisoimage, a raw Mode 2 BIN
// and cue from the fixture script, chdman) and on hand-made files that pin
// the descriptor probes and the boot-serial scan.
#include "devices/cdrom/disc_identity.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/cue_sheet.h"
#include "devices/disc_fixture.h"
#include "devices/iso_reader.h"
#include "devices/program_output.h"

// The CRC pass reads 1 MiB chunks; while s_crc_read_budget is armed (>= 0),
// such a read delivers at most the bytes left in the budget, so the pass meets
// a short read partway through an image that is still whole on disk.
static long long s_crc_read_budget = -1;
extern "C" size_t __real_fread(void* dst, size_t size, size_t count, FILE* f);
extern "C" size_t __wrap_fread(void* dst, size_t size, size_t count, FILE* f) {
  if (s_crc_read_budget < 0 || size * count != 1024 * 1024) return __real_fread(dst, size, count, f);
  const size_t allowed = size_t(std::min<long long>(s_crc_read_budget, (long long)(size * count)));
  const size_t got = allowed == 0 ? 0 : __real_fread(dst, 1, allowed, f);
  s_crc_read_budget -= (long long)got;
  return got / size;
}

namespace fs = std::filesystem;
using TrelvanV4::DiscIdentity;
using TrelvanV4::identify_disc;
using TrelvanV4::NetplayDiscExpect;

namespace {

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

void write_file(const fs::path& p, const std::vector<u8>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void truncate_copy(const fs::path& from, const fs::path& to, size_t size) {
  std::vector<u8> bytes = disc_fixture::read_bytes(from.string());
  bytes.resize(size);
  write_file(to, bytes);
}

// One test disc for the whole program, in a private temporary folder.
struct MadeDisc {
  fs::path dir;
  bool ok = false;
  std::string iso, bin, cue, chd;
  MadeDisc() {
    char tmpl[] = "/tmp/skarvel_identity_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    const fs::path tree = dir / "tree";
    fs::create_directories(tree);
    std::ofstream(tree / "SYSTEM.CNF", std::ios::binary) << "BOOT = cdrom:\\SCUS_913.46;1\r\nTCB = 4\r\n";
    std::ofstream(tree / "SCUS_913.46", std::ios::binary) << std::string(5000, 'x');
    iso = (dir / "id.iso").string();
    bin = (dir / "id.bin").string();
    cue = (dir / "id.cue").string();
    chd = (dir / "id.chd").string();
    if (disc_fixture::run_program({"genisoimage", "-quiet", "-V", "SKARVEL TEST", "-o", iso, tree.string()}) != 0)
      return;
    const std::string wrap = "import sys; sys.path.insert(0, sys.argv[1]); import make_disc_fixtures as m; "
                             "m.wrap_iso(sys.argv[2], sys.argv[3], m.mode2_form1)";
    if (disc_fixture::run_program({"python3", "-c", wrap, disc_fixture::script_path().parent_path().string(), iso,
                                   bin}) != 0)
      return;
    std::ofstream(cue) << "FILE \"id.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    if (disc_fixture::run_program({"chdman", "createcd", "-f", "-i", cue, "-o", chd}, true, true) != 0) return;
    ok = true;
  }
  ~MadeDisc() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

MadeDisc& disc() {
  static MadeDisc d;
  return d;
}

class DiscIdentityImages : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(disc().ok) << "test disc could not be made"; }
  std::string out(const char* name) { return (disc().dir / name).string(); }
};

TEST_F(DiscIdentityImages, CookedRawAndChdAgreeOnSerialVolumeAndFingerprint) {
  const std::string info = out("isoinfo.txt");
  ASSERT_EQ(program_output::run_to_file({"isoinfo", "-d", "-i", disc().iso}, info), 0);
  std::string volume;
  {
    std::ifstream in(info);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("Volume id: ", 0) == 0) volume = trim(line.substr(11));
  }
  ASSERT_EQ(volume, "SKARVEL TEST");

  const DiscIdentity cooked = identify_disc(disc().iso, "", 0, false, true, nullptr);
  const DiscIdentity raw = identify_disc(disc().cue, "", 0, false, true, nullptr);
  const DiscIdentity chd = identify_disc(disc().chd, "", 0, false, true, nullptr);
  for (const DiscIdentity* id : {&cooked, &raw, &chd}) {
    EXPECT_TRUE(id->opened);
    EXPECT_TRUE(id->iso9660);
    EXPECT_TRUE(id->toc_opened);
    EXPECT_EQ(id->boot_serial, "SCUS-91346");
    EXPECT_EQ(id->region, "NTSC-U");
    EXPECT_EQ(id->volume_id, volume);
    EXPECT_EQ(id->track_count, 1);
    EXPECT_TRUE(id->crc_computed);
    EXPECT_TRUE(id->netplay_ok);
    EXPECT_EQ(id->error, "");
  }
  EXPECT_TRUE(raw.via_cue);
  // An expected serial found in the data, not booted: the same sector of
  // every image kind (the volume descriptor's, 16), and the text found.
  for (const std::string& image : {disc().iso, disc().cue, disc().chd}) {
    SCOPED_TRACE(image);
    const DiscIdentity found = identify_disc(image, "SKARVEL TEST", 0, false, false, nullptr);
    EXPECT_TRUE(found.serial_found);
    EXPECT_EQ(found.serial_found_as, "SKARVEL TEST");
    EXPECT_EQ(found.serial_found_sector, 16);
    // The boot serial in either spelling is found as booted.
    for (const char* booted : {"scus-91346", "SCUS_913.46"}) {
      const DiscIdentity boots = identify_disc(image, booted, 0, false, false, nullptr);
      EXPECT_TRUE(boots.serial_found) << booted;
      EXPECT_EQ(boots.serial_found_as, "") << booted;
      EXPECT_EQ(boots.serial_found_sector, -1) << booted;
    }
  }
  EXPECT_EQ(chd.toc_fingerprint, raw.toc_fingerprint);
  EXPECT_EQ(chd.leadout_lba, raw.leadout_lba);
  EXPECT_EQ(chd.crc32, raw.crc32);  // one data track: the BIN's CRC

  // The fingerprint is the SHA-256 of the table-of-contents text.
  const std::string toc = out("toc.txt");
  std::ofstream(toc, std::ios::binary) << "trelvan-toc-v1\ntracks=1\nleadout=" << raw.leadout_lba
                                       << "\nt=1,a=0,start=0,pregap=0\n";
  const std::string sum = out("sha.txt");
  ASSERT_EQ(program_output::run_to_file({"sha256sum", toc}, sum), 0);
  EXPECT_EQ(raw.toc_fingerprint, disc_fixture::read_text(sum).substr(0, 64));

  // The CRC is zlib's CRC-32 of the data file.
  for (const auto& [id, file] : {std::pair{&cooked, disc().iso}, std::pair{&raw, disc().bin}}) {
    const std::string crc_out = out("crc.txt");
    ASSERT_EQ(program_output::run_to_file({"python3", "-c", "import sys,zlib; print(zlib.crc32(open(sys.argv[1],'rb').read()))", file},
                          crc_out),
              0);
    EXPECT_EQ(id->crc32, u32(std::stoul(trim(disc_fixture::read_text(crc_out))))) << file;
  }
  // An expected CRC is compared; not computing leaves it unset.
  const DiscIdentity match = identify_disc(disc().iso, "", cooked.crc32, true, true, nullptr);
  EXPECT_TRUE(match.crc_requested && match.crc_matches);
  const DiscIdentity miss = identify_disc(disc().iso, "", cooked.crc32 ^ 1, true, true, nullptr);
  EXPECT_FALSE(miss.crc_matches);
  const DiscIdentity none = identify_disc(disc().iso, "", 0, false, false, nullptr);
  EXPECT_FALSE(none.crc_computed);
  EXPECT_EQ(none.crc32, 0u);
}

// A CRC pass that comes up short is a failure with a message, as an
// undecodable CHD sector is; the whole file read is the fingerprint.
TEST_F(DiscIdentityImages, ShortReadDuringTheCrcPassIsAFailure) {
  const DiscIdentity whole = identify_disc(disc().iso, "", 0, false, true, nullptr);
  ASSERT_TRUE(whole.crc_computed);
  const long long size = (long long)fs::file_size(disc().iso);
  struct Row {
    long long budget;
    bool computed;
  } rows[] = {
      {size, true},       // the last budget that reads the whole image
      {size - 1, false},  // the first that stops one byte short
      {size / 2, false},
      {0, false},
  };
  for (const Row& r : rows) {
    s_crc_read_budget = r.budget;
    const DiscIdentity id = identify_disc(disc().iso, "", whole.crc32, true, true, nullptr);
    s_crc_read_budget = -1;
    EXPECT_EQ(id.crc_computed, r.computed) << r.budget;
    EXPECT_EQ(id.crc_matches, r.computed) << r.budget;
    EXPECT_EQ(id.error, r.computed ? "" : "The disc image opened, but it could not be read to its end.") << r.budget;
    EXPECT_TRUE(id.iso9660) << r.budget;
    EXPECT_EQ(id.boot_serial, "SCUS-91346") << r.budget;
  }
}

TEST_F(DiscIdentityImages, DescriptorProbesNeedTheWholeSector) {
  struct Row {
    bool raw;
    size_t size;
    bool found;
  } rows[] = {{true, 39703, false}, {true, 39704, true}, {false, 34815, false}, {false, 34816, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.size);
    const std::string cut = out(r.raw ? "cut.bin" : "cut.iso");
    truncate_copy(r.raw ? disc().bin : disc().iso, cut, r.size);
    const DiscIdentity id = identify_disc(cut, "", 0, false, false, nullptr);
    EXPECT_TRUE(id.opened);
    EXPECT_EQ(id.iso9660, r.found);
    EXPECT_EQ(id.volume_id, r.found ? "SKARVEL TEST" : "");
    if (!r.found) {
      EXPECT_EQ(id.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
    }
  }
}

// A PS1 volume at the front of an image larger than any CD (a DVD's worth)
// is refused before the fingerprint reads it; the last size a CD can hold
// is read as usual.
TEST_F(DiscIdentityImages, ImagesLargerThanAnyCdAreRefusedUnread) {
  struct Row {
    bool raw;
    u64 sectors;
    bool refused;
    u64 audio_sectors = 0;  // a cue sheet's second file (CD audio), within `sectors`
  } rows[] = {{true, PS1::kMaxCdSectors, false},
              {true, PS1::kMaxCdSectors + 1, true},
              {false, PS1::kMaxCdSectors, false},
              {false, PS1::kMaxCdSectors + 1, true},
              {false, 4700000000ull / 2048, true},
              // Each file fits a CD, together they do not: refused as a
              // whole before the data file is read through.
              {true, PS1::kMaxCdSectors, false, 300000},
              {true, PS1::kMaxCdSectors + 1, true, 300000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.sectors) + (r.raw ? " raw" : " cooked") +
                 (r.audio_sectors ? " in a cue of two files" : ""));
    const std::string big = out(r.raw ? "big.bin" : "big.iso");
    fs::copy_file(r.raw ? disc().bin : disc().iso, big, fs::copy_options::overwrite_existing);
    // Sparse past the volume.
    fs::resize_file(big, (r.sectors - r.audio_sectors) * (r.raw ? 2352 : 2048));
    std::string chosen = big;
    if (r.audio_sectors) {
      std::ofstream(out("big-audio.bin")).close();
      fs::resize_file(out("big-audio.bin"), r.audio_sectors * 2352);
      chosen = out("big.cue");
      std::ofstream(chosen) << "FILE \"big.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                               "FILE \"big-audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    }
    // The fingerprint is asked for only where it must not run: over a CD's
    // worth of sectors it would cost seconds here.
    const DiscIdentity id = identify_disc(chosen, "SCUS-91346", 0x12345678u, r.refused, r.refused, nullptr);
    EXPECT_TRUE(id.iso9660);
    EXPECT_EQ(id.serial_found, !r.refused);
    EXPECT_FALSE(id.crc_computed);
    EXPECT_EQ(id.toc_opened, !r.refused) << "the reader keeps the same cap";
    const std::string holds = r.audio_sectors ? "The disc image's 2 track files hold " + std::to_string(r.sectors) +
                                                    " sectors together, more than a CD can address (450000)."
                                              : "The disc image holds " + std::to_string(r.sectors) +
                                                    " sectors, more than a CD can address (450000).";
    EXPECT_EQ(id.error, r.refused ? holds : "");
    fs::remove(big);
  }
}

TEST_F(DiscIdentityImages, MissingImagesAndChdNetplayChecks) {
  const DiscIdentity gone = identify_disc(out("nothing.bin"), "", 0, false, false, nullptr);
  EXPECT_FALSE(gone.opened);
  EXPECT_FALSE(gone.toc_opened);
  EXPECT_FALSE(gone.netplay_ok);
  EXPECT_FALSE(gone.error.empty());

  fs::path junk = out("junk.chd");
  std::ofstream(junk) << "not a chd";
  const DiscIdentity bad = identify_disc(junk.string(), "", 0, false, false, nullptr);
  EXPECT_FALSE(bad.opened);
  EXPECT_EQ(bad.error, "Could not open or decode the CHD disc image.");

  // A sheet over its byte cap is refused unread, and the player is told so.
  fs::path huge = out("huge.cue");
  std::ofstream(huge) << std::string(TrelvanV4::kMaxCueSheetBytes + 1, '\n');
  const DiscIdentity over = identify_disc(huge.string(), "", 0, false, false, nullptr);
  EXPECT_FALSE(over.opened);
  EXPECT_EQ(over.error,
            "The cue sheet \"huge.cue\" is larger than 64 KiB, more than a sheet of a disc's 99 tracks needs.");

  // A CHD meets the expectation like any image; it is not mounted through a cue.
  NetplayDiscExpect cue;
  cue.require_cue = true;
  const DiscIdentity chd = identify_disc(disc().chd, "", 0, false, false, &cue);
  EXPECT_FALSE(chd.netplay_ok);
  NetplayDiscExpect tracks;
  tracks.required_tracks = 2;
  EXPECT_EQ(identify_disc(disc().chd, "", 0, false, false, &tracks).netplay_error,
            "Disc has 1 track(s); netplay requires 2 (use the supported multi-track .cue dump).");
  EXPECT_TRUE(identify_disc(disc().cue, "", 0, false, false, &cue).netplay_ok);
}

// A cooked image of 64 sectors: a descriptor at sector 16 and text at 40960.
std::vector<u8> cooked_with_text(const std::string& text) {
  std::vector<u8> img(64 * 2048, 0);
  u8* pvd = &img[16 * 2048];
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  std::memset(pvd + 40, ' ', 32);
  std::memcpy(pvd + 40, "HAND MADE\t", 10);
  std::memcpy(&img[40960], text.data(), text.size());
  return img;
}

TEST_F(DiscIdentityImages, BootSerialScan) {
  const std::string dir21(21, 'D'), dir22(22, 'D');
  struct Row {
    std::string text;
    const char* serial;
  } rows[] = {
      {"BOOT = cdrom:\\SCUS_913.46;1\r\n", "SCUS-91346"},
      {"BOOT = cdrom:SCUS_913.46;1\r\n", "SCUS-91346"},
      {"BOOT = CDROM:/sles_123.45;1", "SLES-12345"},
      {"BOOT = cdrom0:\\SCUS_913.46;1\r\n", ""},
      {"BOOT = cdrom:\\" + dir21 + "\\SCUS_913.46;1", "SCUS-91346"},  // 33 bytes collected
      {"BOOT = cdrom:\\" + dir22 + "\\SCUS_913.46;1", ""},            // 34: the cut loses digits
      {"cdrom:\\X.EXE cdrom:\\SLPS_001.23", "SLPS-00123"},            // the search goes on
      {"BOOT = cdrom:\\SCU_9134.6;1", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const std::string path = out("scan.iso");
    write_file(path, cooked_with_text(r.text));
    const DiscIdentity id = identify_disc(path, "", 0, false, false, nullptr);
    ASSERT_TRUE(id.iso9660);
    EXPECT_EQ(id.volume_id, "HAND MADE");
    EXPECT_EQ(id.boot_serial, r.serial);
  }
  // A boot line cut short by the end of the file.
  std::vector<u8> tail = cooked_with_text("");
  const std::string end = "cdrom:\\SCES_000.01";
  std::memcpy(&tail[tail.size() - end.size()], end.data(), end.size());
  write_file(out("tail.iso"), tail);
  EXPECT_EQ(identify_disc(out("tail.iso"), "", 0, false, false, nullptr).boot_serial, "SCES-00001");
}

// The region is read from the disc's boot serial when it names a known one;
// otherwise the expected serial's region stands in, marked as not read.
TEST_F(DiscIdentityImages, ExpectedSerialAndRegion) {
  struct Row {
    std::string text;
    const char* expected;
    bool found;
    const char* region;
    bool read;
    const char* expected_region;
    const char* found_as = "";  // the text found when the boot serial is not the expected one
  } rows[] = {
      {"BOOT = cdrom:\\SCUS_913.46;1", "scus-91346", true, "NTSC-U", true, "NTSC-U"},
      {"file SLUS_000.01 listed", "SLUS-00001", true, "NTSC-U", false, "NTSC-U", "SLUS_000.01"},
      {"plain SLUS-00002 text", "slus-00002", true, "NTSC-U", false, "NTSC-U", "SLUS-00002"},
      // Boots another serial but holds the expected one's file: found, and where.
      {"BOOT = cdrom:\\SLUS_999.99;1 SLUS_123.45", "SLUS-12345", true, "NTSC-U", true, "NTSC-U", "SLUS_123.45"},
      // Another region's disc: its own region, never the expected one.
      {"BOOT = cdrom:\\SLES_123.45;1", "SLUS-00001", false, "PAL", true, "NTSC-U"},
      {"BOOT = cdrom:\\SLES_123.45;1", "", false, "PAL", true, ""},
      // A boot serial of no known region reads as none.
      {"BOOT = cdrom:\\ABCD_123.45;1", "SLUS-00001", false, "NTSC-U", false, "NTSC-U"},
      {"nothing here", "SCES-00003", false, "PAL", false, "PAL"},
      {"nothing here", "sles-1", false, "PAL", false, "PAL"},
      {"nothing here", "SCED", false, "PAL", false, "PAL"},
      {"nothing here", "SLED-00004", false, "PAL", false, "PAL"},
      {"nothing here", "LSP9-00005", false, "NTSC-U", false, "NTSC-U"},
      {"nothing here", "SCPS-00006", false, "NTSC-J", false, "NTSC-J"},
      {"nothing here", "SLPS-00007", false, "NTSC-J", false, "NTSC-J"},
      {"nothing here", "SLPM-00008", false, "NTSC-J", false, "NTSC-J"},
      {"nothing here", "SCPM-00009", false, "NTSC-J", false, "NTSC-J"},
      {"nothing here", "ESPM-00010", false, "NTSC-J", false, "NTSC-J"},
      {"nothing here", "ABCD-00011", false, "", false, ""},
      {"nothing here", "SCU", false, "", false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text + " / " + r.expected);
    const std::string path = out("serial.iso");
    write_file(path, cooked_with_text(r.text));
    const DiscIdentity id = identify_disc(path, r.expected, 0, false, false, nullptr);
    EXPECT_EQ(id.serial_requested, r.expected[0] != '\0');
    EXPECT_EQ(id.serial_found, r.found);
    EXPECT_EQ(id.region, r.region);
    EXPECT_EQ(id.region_read, r.read);
    EXPECT_EQ(id.expected_region, r.expected_region);
    EXPECT_EQ(id.serial_found_as, r.found_as);
    EXPECT_EQ(id.serial_found_sector, r.found_as[0] ? 20 : -1);  // the text stands in sector 20
  }
}

TEST(DiscIdentityNetplay, TextsInCheckOrder) {
  DiscIdentity base;
  base.toc_opened = true;
  base.via_cue = true;
  base.track_count = 3;
  base.leadout_lba = 1234;
  base.toc_fingerprint = "ab";
  struct Row {
    const char* what;
    void (*change)(DiscIdentity&, NetplayDiscExpect&);
    const char* error;
  } rows[] = {
      {"all met", [](DiscIdentity&, NetplayDiscExpect&) {}, ""},
      {"no toc", [](DiscIdentity& i, NetplayDiscExpect&) { i.toc_opened = false; i.via_cue = false; },
       "Disc TOC could not be opened for netplay."},
      {"fell back", [](DiscIdentity& i, NetplayDiscExpect&) { i.fell_back = true; i.track_count = 1; },
       "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
      {"bare bin", [](DiscIdentity& i, NetplayDiscExpect&) { i.via_cue = false; },
       "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
      {"tracks", [](DiscIdentity& i, NetplayDiscExpect&) { i.track_count = 2; i.leadout_lba = 1; },
       "Disc has 2 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
      {"any tracks", [](DiscIdentity& i, NetplayDiscExpect& e) { i.track_count = 2; e.required_tracks = 0; }, ""},
      {"leadout", [](DiscIdentity& i, NetplayDiscExpect&) { i.leadout_lba = 4294967295u; i.toc_fingerprint = "x"; },
       "Disc lead-out LBA 4294967295 != required 1234."},
      {"leadout unchecked", [](DiscIdentity& i, NetplayDiscExpect& e) { i.leadout_lba = 1; e.has_required_leadout = false; },
       ""},
      {"fingerprint", [](DiscIdentity& i, NetplayDiscExpect&) { i.toc_fingerprint = "AB"; },
       "Disc TOC fingerprint does not match this build's required dump."},
      {"any fingerprint", [](DiscIdentity& i, NetplayDiscExpect& e) { i.toc_fingerprint = "x"; e.required_disc_fp = ""; },
       ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    DiscIdentity id = base;
    id.netplay_ok = false;
    id.netplay_error = "stale";
    NetplayDiscExpect e;
    e.require_cue = true;
    e.required_tracks = 3;
    e.has_required_leadout = true;
    e.required_leadout_lba = 1234;
    e.required_disc_fp = "ab";
    r.change(id, e);
    TrelvanV4::apply_netplay_disc_expect(id, e);
    EXPECT_EQ(id.netplay_error, r.error);
    EXPECT_EQ(id.netplay_ok, std::string(r.error).empty());
  }
}

}  // namespace
