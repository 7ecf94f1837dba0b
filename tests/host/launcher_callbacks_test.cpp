// The launcher's host callbacks on files made here: BIOS images of chosen
// sizes, cooked ISO images from genisoimage, memory cards the card device
// formats, and a stand-in conversion script reached through interpreter
// shims on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "devices/memcard.h"
#include "host/launcher_callbacks.h"
#include "support/bios_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/permission_bits.h"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// `n` patterned bytes starting with a BIOS's reset code.
std::string image_of(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + 3) & 0xFF);
  if (n >= 16) test_support::stamp_bios_reset_code(s.data());
  return s;
}

// A 512 KiB text of lines with `words` (little-endian) from word `at` on.
std::string text_with_words(size_t at, std::initializer_list<u32> words) {
  std::string s(524288, 'x');
  for (size_t i = 79; i < s.size(); i += 80) s[i] = '\n';
  for (u32 w : words) {
    for (int b = 0; b < 4; ++b) s[at * 4 + size_t(b)] = char(w >> (8 * b));
    ++at;
  }
  return s;
}

class LauncherCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("APPIMAGE");
    g_launcher_context = HostLauncherContext{};
    g_launcher_context.argv0 = dir_.str("app/bin/skarvel");
  }
  void TearDown() override { g_launcher_context = HostLauncherContext{}; }
  test_support::TempDir dir_{"front-launcher"};
};

TEST_F(LauncherCallbacks, BiosVerifyWithoutBackendsChecksSizeAndQuotesTheCrc) {
  ASSERT_EQ(psx_bios_registry_seeded_count(), 0u) << "this program registers no BIOS backend";
  const std::string full = image_of(524288);
  const u32 crc = u32(crc32(0, reinterpret_cast<const Bytef*>(full.data()), uInt(full.size())));
  write_file(dir_.path() / "full.bin", full);
  write_file(dir_.path() / "short.bin", image_of(524287));
  write_file(dir_.path() / "long.bin", image_of(524289));
  // The right size, but blank (a failed dump, an erased chip): no code.
  write_file(dir_.path() / "zeros.bin", std::string(524288, '\0'));
  write_file(dir_.path() / "erased.bin", std::string(524288, '\xff'));
  // The right size with something in it, but no BIOS: its reset code must
  // set the ROM's bus up through the I/O segment (lui 0x1F80 or a mirror,
  // then sw to 0x1010 off that register) within its first 16 words.
  std::string noise(524288, '\0');
  u32 seed = 12345;
  for (char& c : noise) c = char((seed = seed * 1103515245u + 12345u) >> 24);
  write_file(dir_.path() / "random.bin", noise);
  write_file(dir_.path() / "text.bin", text_with_words(0, {}));
  write_file(dir_.path() / "last.bin", text_with_words(14, {0x3C01BF80u, 0xAC281010u}));  // kseg1, words 14-15
  write_file(dir_.path() / "late.bin", text_with_words(15, {0x3C011F80u, 0xAC281010u}));  // the store is word 16
  write_file(dir_.path() / "other.bin", text_with_words(0, {0x3C011F80u, 0xAC281014u}));  // not the ROM's register
  write_file(dir_.path() / "lost.bin", text_with_words(0, {0x3C011F80u, 0x3C010000u, 0xAC281010u}));  // base replaced
  write_file(dir_.path() / "zero.bin", text_with_words(0, {0x3C001F80u, 0xAC081010u}));  // $zero holds nothing
  // A 512 KiB file nobody may read, and a sparse 8 GiB one (no disk used)
  // that is refused by its size without being read.
  ASSERT_TRUE(test_support::write_unreadable_file(dir_.str("locked.bin"), full));
  write_file(dir_.path() / "huge.bin", "");
  ASSERT_EQ(truncate(dir_.str("huge.bin").c_str(), 8LL << 30), 0);
  char crc_text[160];
  std::snprintf(crc_text, sizeof crc_text, "CRC32 %08X (this build pins no BIOS image).", crc);
  const std::string last = text_with_words(14, {0x3C01BF80u, 0xAC281010u});
  char last_text[160];
  std::snprintf(last_text, sizeof last_text, "CRC32 %08X (this build pins no BIOS image).",
                u32(crc32(0, reinterpret_cast<const Bytef*>(last.data()), uInt(last.size()))));
  const char* kNotBios = "That file is not a BIOS image: it does not begin with a BIOS's start-up code.";
  struct Row {
    std::string path;
    bool openbios;
    int usable, image_read;
    std::string message;
  };
  const Row rows[] = {
      {dir_.str("full.bin"), true, 1, 1, crc_text},
      {dir_.str("short.bin"), true, 0, 0, "BIOS must be exactly 524288 bytes (got 524287)."},
      {dir_.str("long.bin"), true, 0, 0, "BIOS must be exactly 524288 bytes (got 524289)."},
      {dir_.str("huge.bin"), true, 0, 0, "BIOS must be exactly 524288 bytes (got 8589934592)."},
      {dir_.str("zeros.bin"), true, 0, 0, "That file holds no BIOS code: every byte is 0x00."},
      {dir_.str("erased.bin"), true, 0, 0, "That file holds no BIOS code: every byte is 0xFF."},
      {dir_.str("random.bin"), true, 0, 0, kNotBios},
      {dir_.str("text.bin"), true, 0, 0, kNotBios},
      {dir_.str("late.bin"), true, 0, 0, kNotBios},
      {dir_.str("other.bin"), true, 0, 0, kNotBios},
      {dir_.str("lost.bin"), true, 0, 0, kNotBios},
      {dir_.str("zero.bin"), true, 0, 0, kNotBios},
      {dir_.str("last.bin"), true, 1, 1, last_text},
      {dir_.str("missing.bin"), true, 0, 0, "BIOS file not found."},
      {dir_.str("locked.bin"), true, 0, 0,
       "BIOS file cannot be read: \"" + dir_.str("locked.bin") + "\": Permission denied."},
      {"", false, 0, 0, "PlayStation BIOS required."},
      {"", true, 1, 0,
       "OpenBIOS will be emitted on Generate & rebuild (optional: pick a retail BIOS dump instead)."},
  };
  for (const Row& r : rows) {
    g_launcher_context.openbios = r.openbios;
    RiravuLauncherCBiosVerify v;
    std::memset(&v, 0x5A, sizeof v);
    test_support::PermissionBitsEnforced bits;
    ASSERT_TRUE(bits.active());
    EXPECT_EQ(hx_bios_verify(r.path.c_str(), &v), 1) << r.path;
    EXPECT_EQ(v.usable, r.usable) << r.path;
    EXPECT_EQ(v.image_read, r.image_read) << r.path;
    EXPECT_EQ(v.needs_build, 0) << r.path;
    EXPECT_EQ(v.not_required, 0) << r.path;
    EXPECT_EQ(std::string(v.message), r.message) << r.path;
  }
  EXPECT_EQ(hx_bios_verify("x", nullptr), 0);
  RiravuLauncherCBiosVerify v{};
  EXPECT_EQ(hx_bios_verify(nullptr, &v), 1);
  EXPECT_EQ(v.usable, 1);
}

TEST_F(LauncherCallbacks, BiosPrepareRefusesNoPathAndCopiesTheBuildReasonCut) {
  char error[8] = "xxxxxxx";
  EXPECT_EQ(hx_bios_prepare("", error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "No BIOS");  // "No BIOS selected." cut to the buffer
  // An image no toolchain can build: the builder's reason, cut; a null
  // progress function is accepted.
  write_file(dir_.path() / "odd.bin", image_of(524288));
  char reason[16];
  std::memset(reason, 'x', sizeof reason);
  EXPECT_EQ(hx_bios_prepare(dir_.str("odd.bin").c_str(), reason, sizeof reason, nullptr, nullptr), 0);
  EXPECT_GT(std::strlen(reason), 0u);
  EXPECT_LE(std::strlen(reason), 15u);
}

std::string make_iso(const fs::path& dir, const std::string& name, const std::string& system_cnf) {
  const fs::path tree = dir / (name + ".tree");
  write_file(tree / "SYSTEM.CNF", system_cnf);
  write_file(tree / "DATA.BIN", std::string(4096, 'd'));
  const std::string iso = (dir / (name + ".iso")).string();
  EXPECT_EQ(test_files::run_program({"/usr/bin/genisoimage", "-quiet", "-o", iso, tree.string()}, dir / "iso.out"), 0);
  return iso;
}

u32 file_crc(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return u32(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

TEST_F(LauncherCallbacks, DiscVerifyIdentifiesSerialRegionAndCrc) {
  const std::string iso = make_iso(dir_.path(), "scus", "BOOT = cdrom:\\SCUS_123.45;1\r\nTCB = 4\r\n");
  // Boots an NTSC-U serial, and names a PAL one elsewhere.
  const std::string mixed = make_iso(dir_.path(), "mixed", "BOOT = cdrom:\\SCUS_123.45;1\r\n# SLES-12345\r\n");
  const std::string zeros = dir_.str("zeros.iso");
  write_file(zeros, std::string(64 * 2048, '\0'));
  // Boots one serial and holds a file named as another of its region.
  const std::string renamed = make_iso(dir_.path(), "renamed", "BOOT = cdrom:\\SCUS_999.99;1\r\nSCUS_123.45\r\n");
  const u32 crc = file_crc(iso);
  // The sector of an image the text first stands in.
  auto sector_of = [](const std::string& image, const std::string& text) {
    const std::string bytes = test_files::read_text(image);
    const size_t at = bytes.find(text);
    return at == std::string::npos ? std::string("?") : std::to_string(at / 2048);
  };
  const std::string mixed_at = sector_of(mixed, "SLES-12345"), renamed_at = sector_of(renamed, "SCUS_123.45");
  char crc_text[80];
  std::snprintf(crc_text, sizeof crc_text, "CRC-32 %08X, expected %08X.", crc, crc + 1);
  // The serial field holds what the disc carries; the expected one travels
  // beside it with the outcome of the comparison. The region is the one read
  // from the disc, else the expected one marked as not read. A warning's
  // reasons are the message; a disc found by a serial it does not boot says
  // what was found and where.
  struct Row {
    std::string path;
    bool has_crc;
    u32 crc;
    const char* expected;  // the game's serial
    int verdict;
    const char* serial;
    int serial_check;
    const char* region;
    int region_check;
    const char* expected_region;
    std::string message = "";
    const char* found_as = "";
    std::string found_sector = "0";
    int unreadable = 0;
  };
  // A sheet naming a track file that is not there, and a folder named like a
  // sheet: the reader's own reason, with no header said to mismatch.
  const std::string lost = dir_.str("lost.cue");
  write_file(lost, "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  const std::string folder = dir_.str("folder.cue");
  fs::create_directories(folder);
  const std::string unopened = "The cue sheet \"lost.cue\" references files that are not next to it: \"lost.bin\".";
  const std::string a_folder = "\"" + folder + "\" is a folder, not a file.";
  const std::string no_header = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
  const std::string nothing_named =
      "Read an ISO 9660 volume booting SCUS-12345; this game names no disc serial or CRC to match it against.";
  // A sheet whose track files are gone, with the data track's image beside
  // it under its name: the disc plays without its CD audio, which the line
  // under the verdict says.
  const std::string fallback = dir_.str("fallback.cue");
  write_file(fallback, "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  fs::copy_file(iso, dir_.str("fallback.img"));
  for (const Row& r :
       {Row{iso, false, 0, "", 1, "SCUS-12345", 0, "NTSC-U", 1, "", nothing_named},
        Row{zeros, false, 0, "", 3, "", 0, "", 0, "", no_header},
        Row{lost, false, 0, "", 3, "", 0, "", 0, "", unopened, "", "0", 1},
        Row{lost, false, 0, "SCUS-12345", 3, "", 2, "", 0, "NTSC-U", unopened, "", "0", 1},
        Row{folder, false, 0, "SCUS-12345", 3, "", 2, "", 0, "NTSC-U", a_folder, "", "0", 1},
        Row{iso, true, crc, "", 1, "SCUS-12345", 0, "NTSC-U", 1, ""},
        Row{iso, true, crc + 1, "", 2, "SCUS-12345", 0, "NTSC-U", 1, "", crc_text},
        Row{iso, false, 0, "SCUS-12345", 1, "SCUS-12345", 1, "NTSC-U", 2, "NTSC-U"},
        Row{fallback, false, 0, "SCUS-12345", 2, "SCUS-12345", 1, "NTSC-U", 2, "NTSC-U",
            "Its cue sheet could not be used: mounted as one track, without CD audio."},
        Row{iso, false, 0, "SLUS-99999", 3, "SCUS-12345", 2, "NTSC-U", 2, "NTSC-U"},
        Row{iso, false, 0, "SLES-99999", 3, "SCUS-12345", 2, "NTSC-U", 3, "PAL"},
        // The expected serial is there, but the disc boots another region's.
        Row{mixed, false, 0, "SLES-12345", 2, "SCUS-12345", 3, "NTSC-U", 3, "PAL",
            "Boots SCUS-12345, SLES-12345 found as SLES-12345 in sector " + mixed_at +
                "; region NTSC-U, expected PAL.",
            "SLES-12345", mixed_at},
        // Boots another serial of the same region: accepted with that warning alone.
        Row{renamed, false, 0, "SCUS-12345", 2, "SCUS-99999", 3, "NTSC-U", 2, "NTSC-U",
            "Boots SCUS-99999, SCUS-12345 found as SCUS_123.45 in sector " + renamed_at + ".", "SCUS_123.45",
            renamed_at},
        Row{zeros, false, 0, "SLUS-99999", 3, "", 2, "NTSC-U", 0, "NTSC-U", no_header}}) {
    SCOPED_TRACE(r.path + " expecting '" + r.expected + "'");
    g_launcher_context.has_disc_crc = r.has_crc;
    g_launcher_context.disc_crc = r.crc;
    g_launcher_context.disc_serial = r.expected;
    RiravuLauncherCDiscVerify v;
    std::memset(&v, 0x5A, sizeof v);
    ASSERT_EQ(hx_disc_verify(r.path.c_str(), &v), 1);
    EXPECT_EQ(v.verdict, r.verdict) << r.crc;
    EXPECT_EQ(v.tracks_ok, 1);
    EXPECT_EQ(v.track_count, 0);
    EXPECT_EQ(v.message, r.message);
    EXPECT_STREQ(v.serial, r.serial);
    EXPECT_STREQ(v.expected_serial, r.expected);
    EXPECT_EQ(v.serial_check, r.serial_check);
    EXPECT_STREQ(v.serial_found_as, r.found_as);
    EXPECT_EQ(std::to_string(v.serial_found_sector), r.found_sector);
    EXPECT_EQ(v.iso_header_ok, r.path == zeros || r.unreadable ? 0 : 1);
    EXPECT_EQ(v.unreadable, r.unreadable);
    EXPECT_STREQ(v.region, r.region);
    EXPECT_EQ(v.region_check, r.region_check);
    EXPECT_STREQ(v.expected_region, r.expected_region);
  }
  g_launcher_context.disc_serial.clear();
  RiravuLauncherCDiscVerify v{};
  EXPECT_EQ(hx_disc_verify("", &v), 0);
  EXPECT_EQ(hx_disc_verify(nullptr, &v), 0);
  EXPECT_EQ(hx_disc_verify(iso.c_str(), nullptr), 0);
}

TEST_F(LauncherCallbacks, MemcardInspectCountsDirectoryFramesInUse) {
  const std::string card = dir_.str("card1.mcd");
  ASSERT_EQ(memcard_format_file(card.c_str()), 0);
  RiravuLauncherCMemcard m;
  std::memset(&m, 0x5A, sizeof m);
  ASSERT_EQ(hx_memcard_inspect(card.c_str(), &m), 1);
  EXPECT_EQ(m.valid, 1);
  EXPECT_EQ(m.used_blocks, 0);
  for (u8 u : m.used) EXPECT_EQ(u, 0);

  // Directory frames 1 and 3 (blocks 1 and 3) marked "first block in use".
  {
    std::fstream f(card, std::ios::in | std::ios::out | std::ios::binary);
    for (int frame : {1, 3}) {
      f.seekp(frame * 128);
      f.put(char(0x51));
    }
  }
  ASSERT_EQ(hx_memcard_inspect(card.c_str(), &m), 1);
  EXPECT_EQ(m.used_blocks, 2);
  for (int b = 0; b < kLauncherMemcardBlocks; ++b) EXPECT_EQ(m.used[b] != 0, b == 0 || b == 2) << b;

  ASSERT_EQ(hx_memcard_inspect(dir_.str("missing.mcd").c_str(), &m), 1);
  EXPECT_EQ(m.valid, 0);
  EXPECT_EQ(m.used_blocks, 0);
  EXPECT_EQ(hx_memcard_inspect("", &m), 0);
  EXPECT_EQ(hx_memcard_inspect(card.c_str(), nullptr), 0);
}

// A stand-in for the conversion script: records its arguments one per line
// (NUL-separated) and writes the cue unless told not to.
constexpr const char* kFakeScript =
    "import os, sys\n"
    "out = sys.argv[sys.argv.index('--out-dir') + 1]\n"
    "open(os.path.join(out, 'args.bin'), 'wb').write(b'\\0'.join(a.encode('utf-8', 'surrogateescape') for a in "
    "sys.argv[1:]))\n"
    "if not os.path.exists(os.path.join(os.path.dirname(__file__), 'no_output')):\n"
    "    open(os.path.join(out, 'Kelmoor Saga (USA).cue'), 'w').write('FILE x BINARY\\n')\n";

class PrepareDisc : public LauncherCallbacks {
 protected:
  void SetUp() override {
    LauncherCallbacks::SetUp();
    // The executable two folders below the project root with the script.
    write_file(dir_.path() / "tools" / "prepare_disc.py", kFakeScript);
    fs::create_directories(dir_.path() / "app" / "bin");
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir_.str("shims").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    LauncherCallbacks::TearDown();
  }
  void shim(const std::string& name, const std::string& body) {
    const fs::path p = dir_.path() / "shims" / name;
    write_file(p, "#!/bin/sh\n" + body + "\n");
    chmod(p.c_str(), 0755);
  }
  int run(const std::string& source, std::string* out, std::string* error) {
    char o[1024] = "x", e[256] = "x";
    const int r = hx_prepare_disc(source.c_str(), o, sizeof o, e, sizeof e);
    *out = o;
    *error = e;
    return r;
  }
  std::string old_path_;
};

TEST_F(PrepareDisc, AHostileNameArrivesAsOneArgumentAndNothingElseRuns) {
  shim("python3", std::string("exec ") + SKARVEL_PYTHON3 + " \"$@\"");
  const std::string name = "dump \"q\" $(touch pwned) `touch pwned2` ;x\nline.iso";
  write_file(dir_.path() / name, "dump");
  std::string out, error;
  ASSERT_EQ(run(dir_.str(name), &out, &error), 1) << error;
  const fs::path folder = dir_.path() / "kelmoor";
  EXPECT_EQ(out, (folder / "Kelmoor Saga (USA).cue").string());
  const std::string args = test_files::read_text(folder / "args.bin");
  const std::string want = dir_.str(name) + std::string(1, '\0') + "--out-dir" + std::string(1, '\0') + folder.string();
  EXPECT_EQ(args, want);
  for (const fs::path& where : {dir_.path(), fs::current_path(), folder})
    for (const char* p : {"pwned", "pwned2"}) EXPECT_FALSE(fs::exists(where / p)) << where / p;
}

TEST_F(PrepareDisc, FailuresAndTheSecondInterpreter) {
  write_file(dir_.path() / "dump.iso", "dump");
  std::string out, error;
  // Both interpreters fail: the second one's status is quoted.
  shim("python3", "exit 2");
  shim("python", "exit 2");
  EXPECT_EQ(run(dir_.str("dump.iso"), &out, &error), 0);
  EXPECT_EQ(error, "prepare_disc.py failed (exit 2). Check the dump is 2448 bytes/sector.");
  EXPECT_EQ(out, "");
  // Only "python" exists: the retry succeeds.
  fs::remove(dir_.path() / "shims" / "python3");
  shim("python", std::string("exec ") + SKARVEL_PYTHON3 + " \"$@\"");
  EXPECT_EQ(run(dir_.str("dump.iso"), &out, &error), 1) << error;
  // The script writes nothing.
  fs::remove(dir_.path() / "kelmoor" / "Kelmoor Saga (USA).cue");
  write_file(dir_.path() / "tools" / "no_output", "");
  EXPECT_EQ(run(dir_.str("dump.iso"), &out, &error), 0);
  EXPECT_EQ(error, "prepare_disc finished but no .cue/.bin was written.");
  // No interpreter at all counts -1.
  fs::remove(dir_.path() / "shims" / "python");
  EXPECT_EQ(run(dir_.str("dump.iso"), &out, &error), 0);
  EXPECT_EQ(error, "prepare_disc.py failed (exit -1). Check the dump is 2448 bytes/sector.");
  // Missing source and missing script.
  EXPECT_EQ(run(dir_.str("nothing.iso"), &out, &error), 0);
  EXPECT_EQ(error, "Source dump not found.");
  fs::remove_all(dir_.path() / "tools");
  EXPECT_EQ(run(dir_.str("dump.iso"), &out, &error), 0);
  EXPECT_EQ(error, "tools/prepare_disc.py not found near the executable.");
  char o[4];
  EXPECT_EQ(hx_prepare_disc("", o, sizeof o, nullptr, 0), 0);
  EXPECT_EQ(hx_prepare_disc(dir_.str("dump.iso").c_str(), o, 0, nullptr, 0), 0);
}

TEST(LauncherDevices, NamesMapToSources) {
  struct Row {
    const char* name;
    int source;
  };
  for (const Row& r : {Row{" Keyboard\n", 1}, Row{"keyboard", 1}, Row{"", 0}, Row{" \t\r\n", 0}, Row{"NONE ", 0},
                       Row{"My Pad", 2}, Row{"keyboards", 2}}) {
    EXPECT_EQ(TrelvanV4::launcher_source_from_device(r.name), r.source) << r.name;
  }
  EXPECT_EQ(trim_copy("\v\f a b \r\n"), "a b");
  EXPECT_EQ(trim_copy("   "), "");
  EXPECT_STREQ(kPsxRendererLabels[1], "OpenGL (Recommended)");
  EXPECT_STREQ(kPsxHostShortcutLabels[3], "Fast-forward toggle");
}

}  // namespace
