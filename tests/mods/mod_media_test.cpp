// Donor media loading on images made at test time: a cooked ISO from
// genisoimage, its raw Mode 2 and Mode 1 forms with cue sheets, a CHD from
// chdman, an image with an audio track from sox; N64 ROMs in the three byte
// orders made by dd and objcopy; and copies damaged byte by byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/disc_fixture.h"
#include "devices/program_output.h"
#include "mods/mod_package_manager.h"
#include "support/not_a_file.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using TrelvanV4::kModMediaMaxBytes;
using TrelvanV4::kModN64RomMaxBytes;
using TrelvanV4::kModN64RomMinBytes;
using TrelvanV4::load_mod_media;

namespace {

using Bytes = std::vector<uint8_t>;
using Media = std::shared_ptr<const std::vector<uint8_t>>;

// A CD data sector carries 2048 bytes of user data inside a raw sector of 2352 bytes. Audio uses
// the full 2352, so one second, 75 sectors, is 176400 bytes.
constexpr size_t kSector = 2048;
constexpr size_t kRaw = 2352;

void write_bytes(const fs::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes read_bytes(const fs::path& p) { return disc_fixture::read_bytes(p.string()); }

// The first word of a tool's report, or empty when the tool failed.
std::string tool_word(const std::vector<std::string>& args, const fs::path& out) {
  // The report goes through a file and is read up to the first blank. sha256sum prints the digest
  // first and the file name after it, so the word is the digest alone.
  if (program_output::run_to_file(args, out.string()) != 0) return {};
  std::ifstream in(out);
  std::string word;
  in >> word;
  return word;
}

// Expected hashes come from this tool and not from the loader's own code, so a mistake in the
// loader's hashing cannot confirm itself. A failed run gives an empty string, which the donor's
// check for 64 digits catches.
std::string sha256sum(const fs::path& file, const fs::path& scratch) {
  return tool_word({"sha256sum", file.string()}, scratch / "sha256sum.txt");
}

// The volume size isoinfo reports, in sectors; 0 when it reports none.
uint32_t isoinfo_volume_sectors(const fs::path& iso, const fs::path& scratch) {
  const fs::path out = scratch / "isoinfo.txt";
  if (program_output::run_to_file({"isoinfo", "-d", "-i", iso.string()}, out.string()) != 0) return 0;
  std::ifstream in(out);
  std::string line;
  const std::string key = "Volume size is: ";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return uint32_t(std::stoul(line.substr(key.size())));
  }
  return 0;
}

// Runs wrap_iso of the make_disc_fixtures Python module, which is found because the script's
// folder is put at the front of sys.path. The maker text is pasted into the program as an
// attribute of that module, so it must be a name defined there, such as mode2_form1 or mode1.
bool wrap_iso(const fs::path& iso, const fs::path& bin, const char* maker) {
  const std::string wrap = std::string("import sys; sys.path.insert(0, sys.argv[1]); import make_disc_fixtures as m; "
                                       "m.wrap_iso(sys.argv[2], sys.argv[3], m.") +
                           maker + ")";
  return disc_fixture::run_program({"python3", "-c", wrap, disc_fixture::script_path().parent_path().string(),
                                    iso.string(), bin.string()}) == 0;
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// "mm:ss:ff" of a sector count.
std::string msf(uint32_t sectors) {
  // There are 75 sectors in a second and 4500 in a minute. For 4576 sectors this gives 4576 / 4500
  // = 1 minute, 61 % 60 = 1 second and 4576 % 75 = 1 frame, so 01:01:01.
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", sectors / 4500, (sectors / 75) % 60, sectors % 75);
  return text;
}

// One donor disc for the whole program, in all its forms.
struct DonorDisc {
  test_support::TempDir dir{"skarvel-donor"};
  // Stays false when the constructor returns early because a tool failed. ModMediaDisc asserts it
  // in SetUp, and a fatal failure there makes GoogleTest skip the test body, so a half-made donor
  // with empty paths is not used.
  bool ok = false;
  uint32_t sectors = 0;  // the volume size isoinfo reports
  std::string sha256;    // sha256sum of the cooked ISO
  Bytes iso_bytes;
  fs::path iso, mode2_bin, mode2_cue, mode1_bin, mode1_cue, chd, audio_cue;

  DonorDisc() {
    const fs::path tree = dir.path() / "tree";
    fs::create_directories(tree / "DATA");
    write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n");
    Bytes big(70000);
    // The low byte of i * 131 repeats after 256 bytes; mixing in i >> 7 changes the pattern from
    // one 128-byte block to the next. Neighbouring sectors therefore differ, and swapping them
    // shows up in the comparison. The 70000 bytes take 35 sectors.
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t((i * 131) ^ (i >> 7));
    write_bytes(tree / "DATA" / "BIG.DAT", big);
    iso = dir.path() / "donor.iso";
    if (disc_fixture::run_program({"genisoimage", "-quiet", "-V", "DONOR", "-o", iso.string(), tree.string()}) != 0)
      return;
    sectors = isoinfo_volume_sectors(iso, dir.path());
    sha256 = sha256sum(iso, dir.path());
    iso_bytes = read_bytes(iso);
    mode2_bin = dir.path() / "mode2.bin";
    mode1_bin = dir.path() / "mode1.bin";
    if (!wrap_iso(iso, mode2_bin, "mode2_form1") || !wrap_iso(iso, mode1_bin, "mode1")) return;
    mode2_cue = dir.path() / "mode2.cue";
    mode1_cue = dir.path() / "mode1.cue";
    // The cue sheets name their BIN without a folder, so both files must stay side by side. The
    // Mode 2 sheet has to exist before chdman runs, which takes it as input.
    write_text(mode2_cue, "FILE \"mode2.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    write_text(mode1_cue, "FILE \"mode1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    chd = dir.path() / "mode2.chd";
    if (disc_fixture::run_program({"chdman", "createcd", "-f", "-i", mode2_cue.string(), "-o", chd.string()}, true,
                                  true) != 0)
      return;
    // A second track of CD audio whose one-second pregap is stored in its file.
    const fs::path tone = dir.path() / "tone.raw";
    if (disc_fixture::run_program({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-t",
                                   "raw", tone.string(), "synth", "1", "sine", "440"}) != 0)
      return;
    // The 75 sectors of zeros are the pregap under INDEX 00; the tone starts at INDEX 01 00:01:00.
    // One second of 16-bit stereo at 44100 Hz is 176400 bytes, again 75 sectors. A trailing part
    // of a sector is cut off so that the file stays a whole number of sectors.
    Bytes audio(75 * kRaw, 0);
    const Bytes samples = read_bytes(tone);
    audio.insert(audio.end(), samples.begin(), samples.begin() + long(samples.size() / kRaw * kRaw));
    write_bytes(dir.path() / "audio.bin", audio);
    audio_cue = dir.path() / "audio.cue";
    write_text(audio_cue,
               "FILE \"mode2.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:01:00\n");
    // More than 17 sectors are needed because the volume descriptor is sector 16 and a later test
    // cuts the track at 17. The ISO must be exactly as long as its descriptor says; otherwise the
    // hash of the whole file would not be the hash of the data track.
    ok = sectors > 17 && sha256.size() == 64 && iso_bytes.size() == size_t(sectors) * kSector;
  }
};

DonorDisc& donor() {
  // Built on first use and then shared, so tests must work on copies and leave these files
  // unchanged.
  static DonorDisc d;
  return d;
}

class ModMediaDisc : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(donor().ok) << "the donor disc could not be made"; }
  // copy_file without options throws when the target exists, so the name must still be free in
  // scratch.
  fs::path copy(const fs::path& from, const std::string& name) {
    const fs::path to = scratch.path() / name;
    fs::copy_file(from, to);
    return to;
  }
  // Copies a form of the donor under a cue sheet that names the copy.
  fs::path patched_bin(size_t offset, const Bytes& bytes) {
    // The offset counts bytes of the raw image, 2352 per sector. The new bytes overwrite old ones
    // and do not extend the image, so offset plus length must stay within it.
    Bytes image = read_bytes(donor().mode2_bin);
    std::copy(bytes.begin(), bytes.end(), image.begin() + long(offset));
    write_bytes(scratch.path() / "mode2.bin", image);
    write_text(scratch.path() / "mode2.cue", "FILE \"mode2.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return scratch.path() / "mode2.cue";
  }
  // Here the offset counts cooked bytes, 2048 per sector, so the descriptor at sector 16 starts at
  // 32768. The patch is made on a copy in memory and the donor's own bytes stay as they are.
  fs::path patched_iso(size_t offset, const Bytes& bytes) {
    Bytes image = donor().iso_bytes;
    std::copy(bytes.begin(), bytes.end(), image.begin() + long(offset));
    write_bytes(scratch.path() / "patched.iso", image);
    return scratch.path() / "patched.iso";
  }
  test_support::TempDir scratch{"skarvel-donor-case"};
};

// The five forms hold the same data track, so they must yield the same bytes, size and hash as the
// cooked ISO. For the raw and CHD forms this means the hash is taken over the user data, not over
// the image file with its 2352-byte sectors.
TEST_F(ModMediaDisc, EveryFormLoadsTheDataTrackUserBytesAndProvesTheirHash) {
  const DonorDisc& d = donor();
  const int64_t size = int64_t(d.sectors) * int64_t(kSector);
  struct Form {
    const char* label;
    fs::path image;
  };
  const std::vector<Form> forms = {
      {"cooked ISO", d.iso},
      {"raw Mode 2 cue/BIN", d.mode2_cue},
      {"raw Mode 1 cue/BIN", d.mode1_cue},
      {"CHD of the Mode 2 cue/BIN", d.chd},
      // The data track ends where track 2's pregap begins, not at the image's end.
      {"Mode 2 data track followed by an audio track", d.audio_cue},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.label);
    Media data;
    // Starting from "stale" shows that a successful load clears the error text.
    std::string error = "stale";
    ASSERT_TRUE(load_mod_media(form.image, "psx-disc", size, d.sha256, data, &error)) << error;
    EXPECT_EQ(error, "");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->size(), size_t(size));
    EXPECT_TRUE(*data == d.iso_bytes);
  }
}

TEST_F(ModMediaDisc, SizeAndHashOtherThanTheDataTrackAreRefused) {
  const DonorDisc& d = donor();
  const int64_t size = int64_t(d.sectors) * int64_t(kSector);
  std::string other_hash = d.sha256;
  // Changing one digit to another valid digit keeps the hash well formed, so the refusal must come
  // from comparing hashes and not from the shape check.
  other_hash[0] = other_hash[0] == '0' ? '1' : '0';
  struct Row {
    const char* label;
    fs::path image;
    int64_t size;
    std::string sha256;
    const char* error;
  };
  // The size to give is that of the data track. The audio row asks for 75 pregap sectors and 75
  // tone sectors more, which is the length of the whole image, and is refused.
  const std::vector<Row> rows = {
      {"two bytes past the data track", d.iso, size + 2, d.sha256, "donor data-track size does not match"},
      {"one sector short", d.iso, size - int64_t(kSector), d.sha256, "donor data-track size does not match"},
      {"the whole image with its audio track", d.audio_cue,
       int64_t(d.sectors + 75 + 75) * int64_t(kSector), d.sha256, "donor data-track size does not match"},
      {"another hash", d.mode2_cue, size, other_hash, "donor SHA-256 does not match"},
      {"an image that does not exist", scratch.path() / "absent.cue", size, d.sha256, "cannot open donor disc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // A non-null value beforehand shows that a failed load resets data.
    Media data = std::make_shared<const Bytes>(Bytes{1});
    std::string error;
    EXPECT_FALSE(load_mod_media(row.image, "psx-disc", row.size, row.sha256, data, &error));
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(data, nullptr);
  }
}

TEST_F(ModMediaDisc, DamagedDonorsNameWhatIsWrong) {
  const DonorDisc& d = donor();
  const int64_t size = int64_t(d.sectors) * int64_t(kSector);
  const size_t pvd = 16 * kSector;
  // ISO9660 stores this 32-bit number twice, low byte first and then high byte first. For
  // 0x00000123 the result is 23 01 00 00 00 00 01 23.
  auto le_be = [](uint32_t v) {
    return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24),
                 uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  };
  struct Row {
    const char* label;
    // Held as a function so that the image is made when its row runs. Several rows write the same
    // file name, and making them along with the table would leave just the last version on disk.
    std::function<fs::path()> make;
    const char* error;
  };
  // In a raw sector 12 sync bytes and 3 address bytes come before the mode byte, hence + 15. In
  // the descriptor the type is at 0, the last character of CD001 at 5, the version at 6, the
  // volume size at 80, with its high-byte-first half at 84, and the block size at 128. The bytes
  // 30 09 09 30 are 2352 in both byte orders. Patched images no longer match d.sha256, so these
  // messages show that structure is checked before the hash.
  const std::vector<Row> rows = {
      {"raw sector 5 with mode byte 0", [&] { return patched_bin(5 * kRaw + 15, {0}); },
       "donor volume contains a non-data sector"},
      {"raw sector 5 with mode byte 3", [&] { return patched_bin(5 * kRaw + 15, {3}); },
       "donor volume contains a non-data sector"},
      {"descriptor block size 2352", [&] { return patched_iso(pvd + 128, {0x30, 0x09, 0x09, 0x30}); },
       "donor disc is not a 2048-byte ISO9660 volume"},
      {"descriptor type 2", [&] { return patched_iso(pvd, {2}); }, "donor disc is not a 2048-byte ISO9660 volume"},
      {"standard id CD002", [&] { return patched_iso(pvd + 5, {'2'}); },
       "donor disc is not a 2048-byte ISO9660 volume"},
      {"descriptor version 2", [&] { return patched_iso(pvd + 6, {2}); },
       "donor disc is not a 2048-byte ISO9660 volume"},
      {"volume-size halves that disagree",
       [&] { return patched_iso(pvd + 84, {uint8_t(d.sectors >> 24), uint8_t(d.sectors >> 16),
                                           uint8_t(d.sectors >> 8), uint8_t(d.sectors + 1)}); },
       "donor data-track size does not match"},
      {"a volume one sector smaller than the track", [&] { return patched_iso(pvd + 80, le_be(d.sectors - 1)); },
       "donor data-track size does not match"},
      {"an image that ends before the volume descriptor",
       [&] {
         Bytes head(donor().iso_bytes.begin(), donor().iso_bytes.begin() + long(16 * kSector));
         write_bytes(scratch.path() / "short.iso", head);
         return scratch.path() / "short.iso";
       },
       "cannot read donor volume sector"},
      {"a first track marked audio",
       [&] {
         copy(d.mode2_bin, "mode2.bin");
         write_text(scratch.path() / "audio1.cue",
                    "FILE \"mode2.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
         return scratch.path() / "audio1.cue";
       },
       "donor data-track size does not match"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::error_code ec;
    // Clears the files of the previous row; copy() would throw on a mode2.bin left by
    // patched_bin().
    for (const auto& e : fs::directory_iterator(scratch.path())) fs::remove_all(e.path(), ec);
    const fs::path image = row.make();
    Media data;
    std::string error;
    EXPECT_FALSE(load_mod_media(image, "psx-disc", size, d.sha256, data, &error));
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(data, nullptr);
  }
  // A pipe or a folder named like an image is refused without waiting.
  for (const test_support::NotAFile& c : test_support::not_a_file_cases()) {
    for (const char* name : {"pipe.cue", "pipe.iso", "pipe.chd"}) {
      SCOPED_TRACE(std::string(c.kind) + " " + name);
      const fs::path p = scratch.path() / name;
      ASSERT_TRUE(c.make(p.string()));
      Media data;
      std::string error;
      EXPECT_FALSE(load_mod_media(p, "psx-disc", size, d.sha256, data, &error));
      EXPECT_EQ(error, "cannot open donor disc");
      EXPECT_TRUE(c.unchanged(p.string()));
      fs::remove(p);
    }
  }
  // The volume may be larger than the data track; a larger volume still loads.
  Media data;
  std::string error;
  // Raising the volume size in the descriptor changes bytes of the image, so its hash is taken
  // again. The requested size remains that of the track.
  const fs::path larger = patched_iso(pvd + 80, le_be(d.sectors + 1));
  std::string larger_hash = sha256sum(larger, scratch.path());
  EXPECT_TRUE(load_mod_media(larger, "psx-disc", size, larger_hash, data, &error)) << error;
}

// The data track must hold the volume descriptor: 17 sectors are the least a
// donor may have. Track 2 starts inside the one Mode 2 file.
TEST_F(ModMediaDisc, ShortestDataTrackIsSeventeenSectors) {
  const DonorDisc& d = donor();
  copy(d.mode2_bin, "mode2.bin");
  const fs::path seventeen = copy(d.iso, "first17.iso");
  fs::resize_file(seventeen, 17 * kSector);
  const std::string hash17 = sha256sum(seventeen, scratch.path());
  // Sectors 0 to 16 make 17, the last being the descriptor. With n = 16 the descriptor lies
  // outside the track, and the size message must come although hash17 does not fit that length
  // either.
  for (uint32_t n : {16u, 17u}) {
    SCOPED_TRACE(n);
    const fs::path cue = scratch.path() / ("n" + std::to_string(n) + ".cue");
    // INDEX 00 of track 2 at sector n ends the data track there, so track 1 has n sectors while
    // the file and the volume size in its descriptor stay larger. For n = 17 the two indexes are
    // 00:00:17 and 00:00:19.
    write_text(cue, "FILE \"mode2.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                    "  TRACK 02 AUDIO\n    INDEX 00 " + msf(n) + "\n    INDEX 01 " + msf(n + 2) + "\n");
    Media data;
    std::string error;
    const bool loaded = load_mod_media(cue, "psx-disc", int64_t(n) * int64_t(kSector), hash17, data, &error);
    if (n == 17) {
      EXPECT_TRUE(loaded) << error;
      ASSERT_NE(data, nullptr);
      EXPECT_TRUE(*data == read_bytes(seventeen));
    } else {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(error, "donor data-track size does not match");
    }
  }
}

class ModMediaFile : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, const Bytes& bytes) {
    write_bytes(dir.path() / name, bytes);
    return dir.path() / name;
  }
  std::string hash(const fs::path& file) { return sha256sum(file, dir.path()); }
  test_support::TempDir dir{"skarvel-donor-file"};
};

TEST_F(ModMediaFile, IdentityRulesRefuseBeforeAnyFileIsTouched) {
  const std::string good(64, 'a');
  // Nothing exists at this path: every refusal below comes before it is opened.
  const fs::path absent = dir.path() / "absent";
  struct Row {
    const char* label;
    std::string format;
    int64_t size;
    std::string sha256;
    const char* error;
  };
  // The rows fix the order of refusal: size and hash first, then the format, then the ROM size,
  // and last the file. Size 66 is above the 64-byte minimum and fails on alignment alone, while
  // the ROM maximum plus 4 is still a multiple of 4 and fails on the upper bound alone.
  const std::vector<Row> rows = {
      {"size 0", "file", 0, good, "invalid donor size or SHA-256"},
      {"a negative size", "file", -1, good, "invalid donor size or SHA-256"},
      {"past 512 MiB", "file", kModMediaMaxBytes + 1, good, "invalid donor size or SHA-256"},
      {"an upper-case hash", "file", 10, std::string(63, 'a') + "A", "invalid donor size or SHA-256"},
      {"a 63-digit hash", "file", 10, std::string(63, 'a'), "invalid donor size or SHA-256"},
      {"a 65-digit hash", "file", 10, std::string(65, 'a'), "invalid donor size or SHA-256"},
      {"a non-hex digit", "file", 10, std::string(63, 'a') + "g", "invalid donor size or SHA-256"},
      {"a bad identity beats a bad format", "folder", 0, good, "invalid donor size or SHA-256"},
      {"a bad identity of a disc", "psx-disc", 0, good, "invalid donor size or SHA-256"},
      // The last accepted identity goes on to the file, which is missing.
      {"exactly 512 MiB", "file", kModMediaMaxBytes, good, "donor file size does not match"},
      {"an unknown format", "folder", 10, good, "unsupported donor media format"},
      {"63-byte ROM", "n64-rom", kModN64RomMinBytes - 1, good, "invalid N64 ROM size"},
      {"ROM size not a multiple of 4", "n64-rom", 66, good, "invalid N64 ROM size"},
      {"ROM past 64 MiB", "n64-rom", kModN64RomMaxBytes + 4, good, "invalid N64 ROM size"},
      {"smallest ROM size", "n64-rom", kModN64RomMinBytes, good, "donor file size does not match"},
      {"largest ROM size", "n64-rom", kModN64RomMaxBytes, good, "donor file size does not match"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Media data = std::make_shared<const Bytes>(Bytes{1});
    std::string error = "stale";
    EXPECT_FALSE(load_mod_media(absent, row.format, row.size, row.sha256, data, &error));
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(data, nullptr);
  }
  EXPECT_FALSE(fs::exists(absent));
}

TEST_F(ModMediaFile, FilesLoadAsTheyAreAtExactlyTheirSize) {
  Bytes bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
  const fs::path file = put("donor.dat", bytes);
  const std::string sha = hash(file);
  Media data;
  std::string error = "stale";
  ASSERT_TRUE(load_mod_media(file, "file", 1000, sha, data, &error)) << error;
  EXPECT_EQ(error, "");
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(*data == bytes);

  // The smallest media: one byte.
  const fs::path one = put("one.dat", {0x5A});
  EXPECT_TRUE(load_mod_media(one, "file", 1, hash(one), data, &error)) << error;

  Bytes longer = bytes;
  // The first 1000 bytes equal the good file, so a loader that read just the requested size would
  // find a matching hash. The extra byte has to be noticed.
  longer.push_back(0);
  const fs::path longer_file = put("longer.dat", longer);
  struct Row {
    const char* label;
    fs::path path;
    int64_t size;
    std::string sha256;
    const char* error;
  };
  std::string other = sha;
  other[63] = other[63] == '0' ? '1' : '0';
  const std::vector<Row> rows = {
      {"one byte longer than size", longer_file, 1000, sha, "donor file size does not match"},
      {"one byte shorter than size", file, 1001, sha, "donor file size does not match"},
      {"a missing file", dir.path() / "absent", 1000, sha, "donor file size does not match"},
      {"another hash", file, 1000, other, "donor SHA-256 does not match"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_FALSE(load_mod_media(row.path, "file", row.size, row.sha256, data, &error));
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(data, nullptr);
  }
  // A pipe is refused without waiting for a writer; a folder is no file.
  for (const test_support::NotAFile& c : test_support::not_a_file_cases()) {
    SCOPED_TRACE(c.kind);
    const fs::path p = dir.path() / "not-a-file";
    ASSERT_TRUE(c.make(p.string()));
    EXPECT_FALSE(load_mod_media(p, "file", 1000, sha, data, &error));
    EXPECT_EQ(error, "donor file size does not match");
    EXPECT_TRUE(c.unchanged(p.string()));
    fs::remove(p);
  }
  // No error text asked for: the result alone.
  EXPECT_FALSE(load_mod_media(file, "file", 1001, sha, data, nullptr));
  EXPECT_EQ(data, nullptr);
}

TEST_F(ModMediaFile, RomsInEveryByteOrderLoadBigEndian) {
  Bytes rom(4096);
  const uint8_t head[4] = {0x80, 0x37, 0x12, 0x40};
  // Within a group of four these bytes differ from each other, so data left in a wrong byte order
  // cannot equal the original.
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = i < 4 ? head[i] : uint8_t((i * 37) ^ (i >> 5));
  const fs::path big = put("rom.z64", rom);
  const std::string sha = hash(big);
  const fs::path swapped = dir.path() / "rom.v64";
  const fs::path little = dir.path() / "rom.n64";
  ASSERT_EQ(disc_fixture::run_program({"dd", "if=" + big.string(), "of=" + swapped.string(), "conv=swab"}, true, true),
            0);
  ASSERT_EQ(disc_fixture::run_program({"objcopy", "-I", "binary", "-O", "binary", "--reverse-bytes=4", big.string(),
                                       little.string()}),
            0);
  // Confirms that the tools reordered the bytes: swapping pairs turns 80 37 12 40 into 37 80 40
  // 12, and reversing groups of four gives 40 12 37 80.
  EXPECT_EQ(read_bytes(swapped)[0], 0x37);
  EXPECT_EQ(read_bytes(little)[0], 0x40);
  for (const fs::path& p : {big, swapped, little}) {
    SCOPED_TRACE(p.filename().string());
    Media data;
    std::string error;
    // The hash of the big-endian file is given for all three, so the loader has to put the bytes
    // in order before it hashes them.
    ASSERT_TRUE(load_mod_media(p, "n64-rom", int64_t(rom.size()), sha, data, &error)) << error;
    EXPECT_TRUE(*data == rom);
  }

  Bytes zero_head = rom;
  // A zeroed header fits none of the three orders. That must be reported ahead of the hash, which
  // would not match either.
  std::fill(zero_head.begin(), zero_head.begin() + 4, 0);
  Bytes longer = rom;
  longer.push_back(0);
  Bytes smallest(64, 0);
  std::copy(head, head + 4, smallest.begin());
  const fs::path smallest_file = put("smallest.z64", smallest);
  struct Row {
    const char* label;
    fs::path path;
    int64_t size;
    std::string sha256;
    const char* error;  // empty: loads
  };
  const std::vector<Row> rows = {
      {"a ROM starting 00 00 00 00", put("zero.z64", zero_head), 4096, sha, "unrecognized N64 ROM byte order"},
      {"a ROM one byte longer than size", put("longer.z64", longer), 4096, sha, "donor file size does not match"},
      {"a 63-byte ROM", put("short.z64", Bytes(smallest.begin(), smallest.end() - 1)), 63, sha,
       "invalid N64 ROM size"},
      {"the smallest ROM", smallest_file, 64, hash(smallest_file), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Media data;
    std::string error;
    // An empty expected error stands for success, so one column decides both the result and the
    // text.
    EXPECT_EQ(load_mod_media(row.path, "n64-rom", row.size, row.sha256, data, &error), *row.error == '\0');
    EXPECT_EQ(error, row.error);
  }
}

// The largest ROM loads; its bytes after the header are a hole the system
// reads as zeros.
TEST_F(ModMediaFile, LargestRomLoads) {
  // The header bytes are needed even here: a file of zeros alone would be refused for its byte
  // order before its size could be shown to load.
  const fs::path p = put("largest.z64", {0x80, 0x37, 0x12, 0x40});
  fs::resize_file(p, uint64_t(kModN64RomMaxBytes));
  Media data;
  std::string error;
  ASSERT_TRUE(load_mod_media(p, "n64-rom", kModN64RomMaxBytes, hash(p), data, &error)) << error;
  EXPECT_EQ(data->size(), size_t(kModN64RomMaxBytes));
}

}  // namespace
