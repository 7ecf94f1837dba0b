// Patched ROMs before launch on a SUPER NINTENDO host that offers patching: a
// random ROM accepted by its SHA-1 and an IPS from the project's patch writer
// make a cache file named by coreutils' sha1sum of both, holding exactly the
// patched bytes, with python3's zlib CRC-32; then one row per refusal text.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "launcher/launcher_model_rom_patch.h"
#include "launcher/launcher_settings.h"
#include "launcher/model_options_fixture.h"
#include "launcher/rom_patch_cases.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;
using launcher_test::write_file;
using test_files::read_text;

constexpr const char* kPrepared = "Patch prepared and checksum-verified.";

// One generator draw gives one byte, its low eight bits. The output of std::mt19937 is fixed by
// the standard, so a seed names the same bytes on each run; seeds 5 and 6 stand for the accepted
// ROM and for a different one of the same size.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(gen() & 0xFF);
  return s;
}

// The constructor prepares the files, the expected result and the config; a test then calls
// ready() for a model to work on. The config only borrows text: config_.rom_sha1 points at
// accepted_, whose entry points into rom_sha1_, so rom_sha1_ must not be reassigned once the
// constructor has run.
class RomPatchTest : public launcher_test::ModelOptionsTest {
 protected:
  RomPatchTest() {
    fs::create_directories(path("cache"));
    rom_ = random_bytes(65536, 5);
    write_file(rom_path_, rom_);
    // The digest is taken from the file just written, so the ROM has to be on disk before this
    // call.
    rom_sha1_ = first_word({"/usr/bin/sha1sum", rom_path_});
    accepted_[0] = rom_sha1_.c_str();
    // Two records: a data record at 0x100 and a run at the ROM's end that
    // grows it by 16 bytes.
    const std::vector<u8> patch = rom_patch_cases::write_patch(
        R"({"format":"ips","records":[{"offset":256,"data":"c0ffee00"},{"offset":65536,"run":16,"fill":85}]})",
        folders_.dir().path());
    write_file(patch_path_, std::string(patch.begin(), patch.end()));
    // The expected image is built by hand, apart from the patch code: 65536 ROM bytes, four of
    // them replaced at 256, then 16 appended, 65552 in all.
    expected_ = rom_;
    // The explicit length of 4 keeps the last byte, a zero, which would otherwise end the literal
    // after three bytes.
    expected_.replace(256, 4, std::string("\xc0\xff\xee\x00", 4));
    // The fill value 85 in the patch is the character 'U'.
    expected_ += std::string(16, 'U');
    config_.system_name = "SUPER NINTENDO";
    config_.offer_rom_patch = 1;
    config_.rom_sha1 = accepted_;
    config_.rom_sha1_count = 1;
  }
  // A model with the ROM set, the patch chosen and the cache folder given.
  LauncherModel& ready(const char* rom = nullptr) {
    // The cache folder is a borrowed pointer set after init. Choosing the patch also switches
    // patching on, so the tests need no separate toggle before they prepare.
    LauncherModel& m = init(rom ? rom : rom_path_.c_str());
    m.rom_patch_cache_dir = cache_.c_str();
    launcher_model_set_rom_patch(&m, patch_path_.c_str());
    return m;
  }
  // Runs a checking program with its output sent to oracle.txt and returns the text up to the
  // first space or newline, which for sha1sum is the digest without the file name. Output with
  // neither is returned whole.
  std::string first_word(const std::vector<std::string>& argv) {
    const fs::path out = path("oracle.txt");
    EXPECT_EQ(test_files::run_program(argv, out), 0) << argv[0];
    const std::string text = read_text(out);
    return text.substr(0, text.find_first_of(" \n"));
  }
  // Lists the names directly in the cache folder, folders included, in no fixed order; callers
  // therefore count the names or look through them rather than compare a list.
  std::vector<std::string> cache_files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cache_)) names.push_back(e.path().filename().string());
    return names;
  }

  // These initialisers run before the constructor's body, which already writes to both paths and
  // creates the cache folder.
  const std::string rom_path_ = path("roms/Game.sfc"), patch_path_ = path("fix.ips"), cache_ = path("cache");
  std::string rom_, rom_sha1_, expected_;
  const char* accepted_[1] = {nullptr};
};

TEST_F(RomPatchTest, PreparedCacheFileHoldsThePatchedBytesUnderTheContentName) {
  LauncherModel& m = ready();
  // Checked before preparing, so a ROM that was not accepted fails here and not later as an
  // unexplained refusal.
  ASSERT_EQ(launcher_model_rom_verified(&m), 1);
  ASSERT_EQ(m.settings.rom_patch_enabled, 1);
  EXPECT_EQ(launcher_model_prepare_rom_patch(&m), 1);
  EXPECT_STREQ(m.rom_patch_status, kPrepared);

  // The name is the ROM's 40 hex digits, a dash, the patch's 40 and the ROM's own extension, so
  // another ROM or another patch gets another file.
  const std::string name = cache_ + "/" + rom_sha1_ + "-" + first_word({"/usr/bin/sha1sum", patch_path_}) + ".sfc";
  EXPECT_STREQ(m.patched_rom_path, name.c_str());
  EXPECT_STREQ(launcher_model_effective_rom_path(&m), name.c_str());
  EXPECT_EQ(read_text(name), expected_);
  EXPECT_EQ(cache_files().size(), 1u) << "no temporary is left";
  const std::string patched_sha1 = first_word({"/usr/bin/sha1sum", name});
  EXPECT_STREQ(m.patched_rom_sha1, patched_sha1.c_str());
  EXPECT_STREQ(m.settings.rom_patch_sha1, patched_sha1.c_str());
  EXPECT_STREQ(m.settings.rom_patch_source, rom_path_.c_str());
  // '%08x' pads to eight lower-case digits; a checksum with leading zeros would differ in text
  // without the padding.
  EXPECT_EQ(m.settings.rom_patch_crc32,
            first_word({SKARVEL_PYTHON3, "-c", "import sys,zlib;print('%08x'%zlib.crc32(open(sys.argv[1],'rb').read()))",
                        name}));

  // The expected patched SHA-1, in either letter case, lets it through; a
  // cache folder ending in a slash gets none added; a second run replaces
  // the file in place.
  std::string upper = patched_sha1;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  // The model keeps the pointer, so upper has to live until the prepare below is done; the same
  // goes for slashed.
  m.rom_patch_expected_sha1 = upper.c_str();
  const std::string slashed = cache_ + "/";
  m.rom_patch_cache_dir = slashed.c_str();
  EXPECT_EQ(launcher_model_prepare_rom_patch(&m), 1);
  EXPECT_STREQ(m.patched_rom_path, name.c_str());
  EXPECT_EQ(cache_files().size(), 1u);
}

// The extension limit is 12 characters counting the dot. In the last row the only dot belongs to
// the folder v1.0, so the file has no extension and gets .rom.
TEST_F(RomPatchTest, CacheExtensionIsTheRomsWhenShort) {
  struct Row {
    const char* rom;
    const char* ext;
  };
  const Row rows[] = {{"Game.sfc", ".sfc"},
                      {"Game.twelve_char", ".twelve_char"},  // 12 with the dot: kept
                      {"Game.thirteen_chr", ".rom"},         // 13: too long
                      {"Game.verylongextension", ".rom"},
                      {"Game", ".rom"},
                      {"v1.0/Game", ".rom"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rom);
    const std::string rom = path(std::string("roms/") + r.rom);
    // Each row writes the same ROM bytes, so the accepted SHA-1 still fits and the rows differ in
    // the file name alone.
    write_file(rom, rom_);
    LauncherModel& m = ready(rom.c_str());
    ASSERT_EQ(launcher_model_prepare_rom_patch(&m), 1) << m.rom_patch_status;
    const std::string name = m.patched_rom_path;
    EXPECT_EQ(name.substr(name.size() - std::string(r.ext).size()), r.ext);
    EXPECT_EQ(read_text(name), expected_);
  }
}

// Each row starts from a state that would prepare successfully and breaks one thing, so the status
// names that one cause.
TEST_F(RomPatchTest, EachRefusalHasItsStatusAndStopsTheLaunch) {
  const std::string other_rom = path("roms/Other.sfc");
  write_file(other_rom, random_bytes(65536, 6));
  write_file(path("wrong.bps"), "BPS1 with a broken body that fails its checksums");
  fs::create_directories(path("folder.ips"));
  const std::string plain_file = path("plain");
  write_file(plain_file, "not a folder");
  // Two components of 200 characters make the path long while each stays under the 255 bytes Linux
  // file systems commonly allow for one name.
  const std::string long_cache = cache_ + "/" + std::string(200, 'c') + "/" + std::string(200, 'c');
  struct Row {
    const char* what;
    std::function<void(LauncherModel&)> setup;
    const char* status;
  };
  const Row rows[] = {
      {"unverified ROM", [&](LauncherModel& m) { launcher_model_set_rom(&m, other_rom.c_str()); },
       "The source ROM must verify before applying a patch."},
      {"no ROM", [&](LauncherModel& m) { launcher_model_set_rom(&m, nullptr); },
       "The source ROM must verify before applying a patch."},
      {"no patch path", [&](LauncherModel& m) { m.settings.rom_patch_path[0] = '\0'; },
       "Patch file or cache directory is unavailable."},
      {"no cache folder", [&](LauncherModel& m) { m.rom_patch_cache_dir = nullptr; },
       "Patch file or cache directory is unavailable."},
      {"empty cache folder", [&](LauncherModel& m) { m.rom_patch_cache_dir = ""; },
       "Patch file or cache directory is unavailable."},
      {"patch file missing",
       [&](LauncherModel& m) { copy_str(m.settings.rom_patch_path, kLauncherPathMax, path("gone.ips").c_str()); },
       "Could not read the source ROM or patch file."},
      {"patch is a folder",
       [&](LauncherModel& m) { copy_str(m.settings.rom_patch_path, kLauncherPathMax, path("folder.ips").c_str()); },
       "Could not read the source ROM or patch file."},
      {"ROM gone since it was verified", [&](LauncherModel&) { fs::rename(rom_path_, rom_path_ + ".away"); },
       "Could not read the source ROM or patch file."},
      {"rejected patch",
       [&](LauncherModel& m) { copy_str(m.settings.rom_patch_path, kLauncherPathMax, path("wrong.bps").c_str()); },
       "Patch rejected: wrong source, invalid data, or checksum failure."},
      {"other expected SHA-1",
       [&](LauncherModel& m) { m.rom_patch_expected_sha1 = "0000000000000000000000000000000000000000"; },
       "This executable was built for a different patch release."},
      {"name does not fit 512 bytes", [&](LauncherModel& m) { m.rom_patch_cache_dir = long_cache.c_str(); },
       "The patched-ROM cache path is too long."},
      {"cache folder is a file",
       [&](LauncherModel& m) { m.rom_patch_cache_dir = plain_file.c_str(); },
       "Could not write the patched-ROM cache."},
      {"final name held by a folder",
       [&](LauncherModel& m) {
         // A first successful run reveals the final name. The file there is then swapped for a
         // folder that is not empty, which a file cannot be renamed over. The row also shows that
         // the failing second run drops the path the first one stored.
         ASSERT_EQ(launcher_model_prepare_rom_patch(&m), 1);
         const std::string name = m.patched_rom_path;
         fs::remove(name);
         fs::create_directories(fs::path(name) / "inside");
       },
       "Could not publish the patched-ROM cache."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh cache for each row: the last row leaves a folder under the final name, and earlier
    // files would blur the search for temporaries.
    fs::remove_all(cache_);
    fs::create_directories(cache_);
    LauncherModel& m = ready();
    r.setup(m);
    // Read after the setup, so the comparison below covers what preparing does to the switch and
    // nothing the setup did.
    const s32 enabled = m.settings.rom_patch_enabled;
    EXPECT_EQ(launcher_model_prepare_rom_patch(&m), 0);
    EXPECT_STREQ(m.rom_patch_status, r.status);
    EXPECT_STREQ(m.patched_rom_path, "") << "nothing prepared is launched";
    EXPECT_STREQ(launcher_model_effective_rom_path(&m), m.media_path);
    EXPECT_EQ(m.settings.rom_patch_enabled, enabled) << "the switch stays as it was";
    for (const std::string& f : cache_files())
      EXPECT_EQ(f.find(".tmp"), std::string::npos) << "a temporary was left: " << f;
    // Puts the ROM back after the row that moved it away; the rows that follow need it in order to
    // verify.
    if (fs::exists(rom_path_ + ".away")) fs::rename(rom_path_ + ".away", rom_path_);
  }
  // 511 characters fit with ".tmp"; the cache name is the folder, a slash,
  // 40 + 1 + 40 characters and ".sfc".
  const size_t fixed = 1 + 40 + 1 + 40 + 4 + 4;
  for (size_t total : {size_t(kLauncherPathMax - 1), size_t(kLauncherPathMax)}) {
    std::string folder = cache_ + "/";
    folder += std::string(200, 'f');
    // The g's fill what is left after the fixed part, the text so far and the slash added here.
    // With a limit of 512 the folder comes to 421 characters for a total of 511, and to 422 for
    // 512.
    folder += "/" + std::string(total - fixed - folder.size() - 1, 'g');
    ASSERT_EQ(folder.size() + fixed, total);
    fs::create_directories(folder);
    LauncherModel& m = ready();
    m.rom_patch_cache_dir = folder.c_str();
    EXPECT_EQ(launcher_model_prepare_rom_patch(&m), total < size_t(kLauncherPathMax) ? 1 : 0) << total;
  }
}

// One model is taken through off, on, unset and cleared, so each step also checks that values left
// by the one before are gone. Switching off keeps the chosen path, which is why the next toggle
// can switch on again.
TEST_F(RomPatchTest, SetClearAndToggle) {
  LauncherModel& m = ready();
  ASSERT_EQ(launcher_model_prepare_rom_patch(&m), 1);
  launcher_model_toggle_rom_patch(&m);
  EXPECT_EQ(m.settings.rom_patch_enabled, 0);
  EXPECT_STREQ(m.patched_rom_path, "");
  EXPECT_STREQ(m.patched_rom_sha1, "");
  // Switched off, the launch goes on with the plain ROM.
  EXPECT_EQ(launcher_model_prepare_rom_patch(&m), 1);
  EXPECT_STREQ(launcher_model_effective_rom_path(&m), rom_path_.c_str());
  EXPECT_STREQ(m.settings.rom_patch_source, rom_path_.c_str());
  EXPECT_STREQ(m.settings.rom_patch_sha1, "");
  EXPECT_STREQ(m.settings.rom_patch_crc32, "");
  launcher_model_toggle_rom_patch(&m);
  EXPECT_EQ(m.settings.rom_patch_enabled, 1);

  ASSERT_EQ(launcher_model_prepare_rom_patch(&m), 1);
  launcher_model_set_rom_patch(&m, nullptr);
  EXPECT_EQ(m.settings.rom_patch_enabled, 0);
  EXPECT_STREQ(m.settings.rom_patch_path, "");
  EXPECT_STREQ(m.patched_rom_path, "");
  EXPECT_STREQ(m.rom_patch_status, "");
  launcher_model_toggle_rom_patch(&m);
  EXPECT_EQ(m.settings.rom_patch_enabled, 0);
  EXPECT_STREQ(m.rom_patch_status, "Select a patch file first.");

  launcher_model_set_rom_patch(&m, patch_path_.c_str());
  ASSERT_EQ(launcher_model_prepare_rom_patch(&m), 1);
  launcher_model_clear_rom_patch(&m);
  EXPECT_EQ(m.settings.rom_patch_enabled, 0);
  EXPECT_STREQ(m.settings.rom_patch_path, "");
  EXPECT_STREQ(m.settings.rom_patch_source, "");
  EXPECT_STREQ(m.settings.rom_patch_sha1, "");
  EXPECT_STREQ(m.settings.rom_patch_crc32, "");
  EXPECT_STREQ(m.patched_rom_path, "");
  EXPECT_STREQ(m.rom_patch_status, "");

  // Without the offer only the clear acts.
  config_.offer_rom_patch = 0;
  LauncherModel& off = init(rom_path_.c_str());
  launcher_model_set_rom_patch(&off, patch_path_.c_str());
  EXPECT_STREQ(off.settings.rom_patch_path, "");
  // Set by hand, since the setter above did nothing. A switch left on in stored settings must
  // neither react to the toggle nor patch the launch.
  off.settings.rom_patch_enabled = 1;
  copy_str(off.settings.rom_patch_path, kLauncherPathMax, patch_path_.c_str());
  launcher_model_toggle_rom_patch(&off);
  EXPECT_EQ(off.settings.rom_patch_enabled, 1);
  EXPECT_EQ(launcher_model_prepare_rom_patch(&off), 1) << "not offered: the launch goes on unpatched";
  EXPECT_STREQ(launcher_model_effective_rom_path(&off), rom_path_.c_str());
  launcher_model_clear_rom_patch(&off);
  EXPECT_EQ(off.settings.rom_patch_enabled, 0);
  // With no model there is nothing to patch, and the answer is the one that lets the launch go on.
  EXPECT_EQ(launcher_model_prepare_rom_patch(nullptr), 1);
}

}  // namespace
