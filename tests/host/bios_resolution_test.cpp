// BIOS resolution: model tokens and the same-model search in temporary
// trees, identification by size and CRC-32 of synthetic 512 KiB images
// forged to chosen CRCs, and the launch check's three outcomes (activate,
// build on first use with its notice, refuse with its text).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/bios_module.h"
#include "host/bios_resolution.h"
#include "host/host_paths.h"
#include "host/player_notice.h"
#include "host/startup_settings.h"
#include "support/bios_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"
#include "support/permission_bits.h"

namespace {

namespace fs = std::filesystem;
using test_support::forged_image;
using test_support::write_bytes;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

std::vector<std::string> g_boxes;  // "kind title" of every box shown
int record_box(int kind, const char* title, const char* text) {
  // Every box fits the screen: its lines are wrapped.
  EXPECT_LE(psx_sdl_box_longest_line(text), kPsxSdlBoxLineChars) << text;
  g_boxes.push_back(std::to_string(kind) + " " + title);
  return 0;
}

class BiosResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    root_ = fs::canonical(dir_.path());
    fs::current_path(root_);
    host_startup_settings_reset();
    host_player_notice_set_box(record_box);
    g_boxes.clear();
    bios_set_toolchain_root("");
    unsetenv("FAKE_BIOS_BUILD_MODE");
    setenv("FAKE_BIOS_MODULE_SOURCE", test_support::fake_bios_module_source().c_str(), 1);
  }
  void TearDown() override {
    host_player_notice_set_box(nullptr);
    bios_set_toolchain_root("");
    fs::current_path(old_cwd_);
  }
  std::string bios(u32 crc, const std::string& name) {
    const std::string p = (root_ / name).string();
    write_bytes(p, forged_image(crc));
    return p;
  }
  // Runs the launch check and returns what it wrote to standard error.
  std::string launch(const std::string& path, bool* ok) {
    testing::internal::CaptureStderr();
    *ok = validate_bios_for_launch(path);
    return testing::internal::GetCapturedStderr();
  }
  static void SetUpTestSuite() {
    // The module builder needs the built-in backend registered.
    static TestBackend& builtin = TestBackend::create("TESTBUILTIN", 1);
    builtin.build();
    ASSERT_EQ(psx_bios_register(builtin.backend()), 1);
  }
  test_support::TempDir dir_;
  fs::path root_;
  fs::path old_cwd_;
};

TEST_F(BiosResolution, ModelTokensAndNameMatches) {
  const struct {
    const char* name;
    const char* token;
  } tokens[] = {
      {"scph1001.bin", "SCPH1001"}, {"openbios-scph5501.rom", "SCPH5501"}, {"scph-1001.bin", "1001"},
      {"SCPH1001", "SCPH1001"},     {"dir.x/bios-.bin", ""},                {"a.b.scph1001.bin", "A.B.SCPH1001"},
  };
  for (const auto& t : tokens) EXPECT_EQ(TrelvanV4::bios_model_token(t.name), t.token) << t.name;

  const struct {
    const char* name;
    const char* token;
    bool match;
  } matches[] = {
      {"SCPH1001.ROM", "SCPH1001", true},      {"openbios-scph1001.bin", "SCPH1001", true},
      {"scph1001.BiN", "SCPH1001", true},      {"scph1001.img", "SCPH1001", false},
      {"scph1001", "SCPH1001", false},         {"scph5501.bin", "SCPH1001", false},
      {"scph1001.bin", "scph1001", false},     {"-.bin", "", false},
  };
  for (const auto& m : matches) EXPECT_EQ(TrelvanV4::bios_name_matches(m.name, m.token), m.match) << m.name;
}

TEST_F(BiosResolution, SameModelSearchBesideThePathThenInItsBiosFolder) {
  touch(root_ / "a" / "SCPH1001.ROM");
  touch(root_ / "a" / "other.bin");
  EXPECT_EQ(TrelvanV4::resolve_bios_rom(root_ / "a" / "scph1001.bin"), root_ / "a" / "SCPH1001.ROM");
  // A folder of that name and a wrong extension are passed over; the
  // sibling "bios" folder is searched next.
  fs::create_directories(root_ / "b" / "scph1001.bin");
  touch(root_ / "b" / "scph1001.img");
  touch(root_ / "b" / "bios" / "openbios-SCPH1001.bin");
  EXPECT_EQ(TrelvanV4::resolve_bios_rom(root_ / "b" / "missing-scph1001.bin"),
            root_ / "b" / "bios" / "openbios-SCPH1001.bin");
  // An existing file is kept; nothing found keeps the path.
  EXPECT_EQ(TrelvanV4::resolve_bios_rom(root_ / "a" / "other.bin"), root_ / "a" / "other.bin");
  EXPECT_EQ(TrelvanV4::resolve_bios_rom(root_ / "c" / "scph5501.bin"), root_ / "c" / "scph5501.bin");
  EXPECT_EQ(TrelvanV4::resolve_bios_rom(""), fs::path());
}

TEST_F(BiosResolution, PlayerArgument) {
  const fs::path exe = root_ / "inst" / "bin" / "skarvel";
  touch(exe);
  const std::string argv0 = exe.string();
  touch(root_ / "inst" / "bin" / "SCPH1001.BIN");
  EXPECT_EQ(resolve_bios_path(nullptr, argv0.c_str()), fs::path());
  EXPECT_EQ(resolve_bios_path("", argv0.c_str()), fs::path());
  // Beside the executable (found upward from its folder).
  EXPECT_EQ(resolve_bios_path("SCPH1001.BIN", argv0.c_str()), root_ / "inst" / "bin" / "SCPH1001.BIN");
  // The working folder's file wins.
  touch(root_ / "SCPH1001.BIN");
  EXPECT_EQ(resolve_bios_path("SCPH1001.BIN", argv0.c_str()), root_ / "SCPH1001.BIN");
  // A same-model dump in the "bios" folder of a folder above the executable.
  touch(root_ / "inst" / "bios" / "scph5501.rom");
  EXPECT_EQ(resolve_bios_path("SCPH5501.BIN", argv0.c_str()), root_ / "inst" / "bios" / "scph5501.rom");
  // The project tree's copy.
  touch(root_ / "trelvan-v4" / "roms" / "dump.bin");
  EXPECT_EQ(resolve_bios_path("roms/dump.bin", argv0.c_str()), root_ / "trelvan-v4" / "roms" / "dump.bin");
  // Nothing found: unchanged.
  EXPECT_EQ(resolve_bios_path("nowhere.bin", argv0.c_str()), fs::path("nowhere.bin"));
  EXPECT_EQ(resolve_bios_path("/abs/nowhere.bin", argv0.c_str()), fs::path("/abs/nowhere.bin"));
}

TEST_F(BiosResolution, IdentifiesByImageAndTakesTheFirstRegisteredBackend) {
  TestBackend& first = TestBackend::create("FIRST");
  first.image.rom_size = 0x80000;
  first.image.rom_crc32 = 0x11223344u;
  first.build();
  TestBackend& second = TestBackend::create("SECOND");
  second.image = first.image;
  second.image.name = "SECOND";
  second.build();
  ASSERT_EQ(psx_bios_register(first.backend()), 1);
  ASSERT_EQ(psx_bios_register(second.backend()), 1);

  const std::string p = bios(0x11223344u, "mine.bin");
  u32 crc = 0;
  u64 size = 0;
  EXPECT_EQ(bios_backend_for_file(p, &crc, &size), first.backend());
  EXPECT_EQ(crc, 0x11223344u);
  EXPECT_EQ(size, 0x80000u);
  // An outside CRC-32 agrees with the forged value.
  const std::string out = (root_ / "crc.txt").string();
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                     "import sys,zlib;print('%08x'%zlib.crc32(open(sys.argv[1],'rb').read()))", p},
                                    out),
            0);
  EXPECT_EQ(test_files::read_text(out), "11223344\n");

  crc = 7;
  size = 7;
  EXPECT_EQ(bios_backend_for_file(root_ / "missing.bin", &crc, &size), nullptr);
  EXPECT_EQ(crc, 7u);
  EXPECT_EQ(size, 7u);
  write_bytes((root_ / "empty.bin").string(), {});
  EXPECT_EQ(bios_backend_for_file(root_ / "empty.bin", &crc, &size), nullptr);
  EXPECT_EQ(crc, 7u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(bios_backend_for_file(p, nullptr, nullptr), first.backend());
  // An image this build registers is its BIOS whatever its first words.
  const std::string plain = (root_ / "plain.bin").string();
  write_bytes(plain, test_support::forge_crc32(std::vector<u8>(0x80000 - 4, 'b'), 0x11223344u));
  u32 plain_crc = 0;
  EXPECT_EQ(bios_backend_for_file(plain, &plain_crc, nullptr), first.backend());
  EXPECT_EQ(plain_crc, 0x11223344u);
  // A file of another size is refused by the open file's size: it is not
  // read, so no CRC comes out.
  const std::string big = (root_ / "big.bin").string();
  write_bytes(big, forged_image(0xCAFEF00Du, 3 * 0x80000 + 5));
  EXPECT_EQ(bios_backend_for_file(big, &crc, &size), nullptr);
  EXPECT_EQ(crc, 7u);
  EXPECT_EQ(size, 3u * 0x80000 + 5);
}

TEST_F(BiosResolution, UnknownImagesAreRefusedWithTheirIdentity) {
  bool ok = true;
  const std::string p = bios(0x1234ABCDu, "unknown.bin");
  const std::string err = launch(p, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err.rfind("BIOS Mismatch: That BIOS (524288 bytes, CRC32 1234ABCD) is not an image this build was "
                      "compiled from.\n\nThis build accepts: ",
                      0),
            0u)
      << err;
  EXPECT_NE(err.find("\n\nThe compiled-in code would execute against mismatched data and crash.\n"),
            std::string::npos);
  EXPECT_EQ(g_boxes, std::vector<std::string>{"1 BIOS Mismatch"});

}

// What the launch check says of a file it cannot use: a file that is there
// but cannot be read (mode 000, with root's override of it lowered) is not
// called missing nor a 0-byte image; a file of any size but 512 KiB is
// refused by the open file's size, before anything is read (no CRC in the
// text), even a sparse 8 GiB one.
TEST_F(BiosResolution, TheLaunchCheckSaysWhyAFileCannotBeUsed) {
  const std::string locked = (root_ / "locked.bin").string();
  ASSERT_TRUE(test_support::write_unreadable_file(locked, std::string(0x80000, 'b')));
  const std::string huge = (root_ / "huge.bin").string();
  write_bytes(huge, {});
  ASSERT_EQ(truncate(huge.c_str(), 8LL << 30), 0);
  write_bytes((root_ / "empty.bin").string(), {});
  write_bytes((root_ / "short.bin").string(), forged_image(0x1234ABCDu, 0x80000 - 1));
  write_bytes((root_ / "long.bin").string(), forged_image(0x1234ABCDu, 0x80000 + 1));
  write_bytes((root_ / "zeros.bin").string(), std::vector<u8>(0x80000, 0));
  std::vector<u8> text(0x80000, 'b');
  text[100] = '\n';
  write_bytes((root_ / "text.bin").string(), text);
  struct Row {
    const char* name;
    std::string starts;
  };
  const Row rows[] = {
      {"locked.bin", "BIOS Not Readable: That BIOS file cannot be read: \"" + locked + "\": Permission denied.\n\n"},
      {"missing.bin", "BIOS Not Found: That BIOS file was not found: \"" + (root_ / "missing.bin").string() +
                          "\": No such file or directory.\n\n"},
      {"huge.bin", "BIOS Mismatch: That BIOS (8589934592 bytes) is not an image this build was compiled from."},
      {"empty.bin", "BIOS Mismatch: That BIOS (0 bytes) is not an image this build was compiled from."},
      {"short.bin", "BIOS Mismatch: That BIOS (524287 bytes) is not an image this build was compiled from."},
      {"long.bin", "BIOS Mismatch: That BIOS (524289 bytes) is not an image this build was compiled from."},
      {"zeros.bin", "BIOS Not Usable: " + (root_ / "zeros.bin").string() +
                        ": That file holds no BIOS code: every byte is 0x00.\n\n"},
      {"text.bin", "BIOS Not Usable: " + (root_ / "text.bin").string() +
                       ": That file is not a BIOS image: it does not begin with a BIOS's start-up code.\n\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool ok = true;
    test_support::PermissionBitsEnforced bits;
    ASSERT_TRUE(bits.active());
    const std::string err = launch((root_ / row.name).string(), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err.rfind(row.starts, 0), 0u) << err;
  }
}

TEST_F(BiosResolution, KnownImagesAreBuiltOnFirstUseWithANotice) {
  test_support::lay_out_fake_bios_toolchain(root_.string());
  bios_set_toolchain_root(root_.string());
  const std::string p = bios(0xD786F0B9u, "scph5552.bin");

  // A failing build: refused with the builder's reason.
  setenv("FAKE_BIOS_BUILD_MODE", "exit3", 1);
  bool ok = true;
  std::string err = launch(p, &ok);
  EXPECT_FALSE(ok);
  const std::string prefix = "BIOS Not Prepared: Could not build a backend for this BIOS: ";
  const size_t at = err.find(prefix);
  ASSERT_NE(at, std::string::npos) << err;
  const std::string suffix =
      "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled OpenBIOS.\n";
  ASSERT_GE(err.size(), at + prefix.size() + suffix.size());
  EXPECT_EQ(err.substr(err.size() - suffix.size()), suffix);
  EXPECT_GT(err.size(), at + prefix.size() + suffix.size()) << "the reason is missing";
  EXPECT_EQ(g_boxes, (std::vector<std::string>{"0 Preparing your BIOS", "1 BIOS Not Prepared"}));
  unsetenv("FAKE_BIOS_BUILD_MODE");

  // Built in a child (it caches the module there); this process then finds
  // it cached and activates it without the notice.
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    testing::internal::CaptureStderr();
    const bool built = validate_bios_for_launch(p);
    const std::string child_err = testing::internal::GetCapturedStderr();
    const bool noticed = child_err.rfind(
                             "Preparing your BIOS: SCPH-5552 is not part of this build, so it will be compiled from "
                             "your own image now. This happens once and can take a minute; the game starts when it "
                             "finishes.\n",
                             0) == 0;
    _exit(built && noticed && psx_bios_active && std::string(psx_bios_active->image->name) == "TESTBIOS" ? 0 : 3);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  g_boxes.clear();
  ASSERT_EQ(psx_bios_module_is_cached(p.c_str(), root_.c_str()), 1);
  err = launch(p, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(err.find("Preparing your BIOS"), std::string::npos) << err;
  EXPECT_TRUE(g_boxes.empty());
  ASSERT_NE(psx_bios_active, nullptr);
  EXPECT_STREQ(psx_bios_active->image->name, "TESTBIOS");
}

// This build pins no BIOS image: no name is made up.
TEST_F(BiosResolution, ExpectedFileName) { EXPECT_STREQ(bios_expected_file_name(), ""); }

}  // namespace
