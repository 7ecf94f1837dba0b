// Cartridge media options of the launcher model on files made here: password
// records read back by python3's struct, battery-save import and clear with
// their ".bak" copies (and the failures that must keep the save), transfer
// paks through a recording probe, the MSU-1 patched ROM built from an IPS
// made by the project's patch writer, the light gun on a NES host, and the
// solar, scaling and HD-pack rows.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_temporaries.h"
#include "launcher/launcher_binds_cart_front.h"
#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_hashes.h"
#include "launcher/launcher_model_media.h"
#include "launcher/launcher_password.h"
#include "launcher/model_options_fixture.h"
#include "launcher/rom_patch_cases.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;
using launcher_test::random_bytes;
using launcher_test::write_file;
using test_files::read_text;

// Shares the launcher options fixture among the tests below. They fill config_, call init() for a
// model, drive it through the launcher_model functions, then check both the model's fields and the
// files on disk. Strings handed to config_ go in as raw pointers, so their owners must outlive the
// model's use of them.
class MediaOptionsTest : public launcher_test::ModelOptionsTest {
 protected:
  // What python3's struct reads at `offset` of the file: the magic, the zero
  // byte, the version and the twelve digits, blank-separated, and the size.
  std::string python_record(const std::string& file, int offset) {
    const fs::path out = path("struct.txt");
    // The "<" format packs without padding: 7 magic bytes, 1 zero byte, 1 version byte and 12
    // digit bytes, 21 in all. Reading through another language keeps the expected layout
    // independent of the C++ code that writes it. unpack_from raises when the file is too short,
    // which shows up as a non-zero exit status.
    const std::string script =
        "import struct,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "r=struct.unpack_from('<7sBB12B',d,int(sys.argv[2]))\n"
        "print(r[0].decode(),*r[1:],len(d))\n";
    // With -c, Python sees "-c" as argv[0], so the file is argv[1] and the offset argv[2].
    EXPECT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c", script, file, std::to_string(offset)}, out), 0);
    return read_text(out);
  }
};

TEST_F(MediaOptionsTest, PasswordRecordIsWrittenAtTheHostOffsetAndReadBack) {
  struct Row {
    const char* what;
    // Goes into config_.password_file_size as it stands; 0 and negative values stand for 2048.
    int file_size;
    int offset;
    std::string before;  // empty: no file
    // Where the record must land, which differs from offset only when offset is negative.
    int record_at;
    size_t size_after;
  };
  // The size is a minimum, neither a cap nor an exact length. At offset 2040 the file ends at
  // 2062, so a record takes 22 bytes and grows the file past 2048. The 3000-byte file is not cut
  // down to 2048.
  const Row rows[] = {
      {"new file, default size", 0, 100, "", 100, 2048},
      {"size below 1 means 2048", -5, 0, "", 0, 2048},
      {"negative offset is 0", 0, -9, "", 0, 2048},
      {"host size 4096", 4096, 16, "", 16, 4096},
      {"record past the size", 0, 2040, "", 2040, 2062},
      {"larger file keeps its size", 0, 8, std::string(3000, 'z'), 8, 3000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string save = path("pass.sav");
    // Each row starts without a save, so a record left by the previous row cannot satisfy this
    // one.
    fs::remove(save);
    if (!r.before.empty()) write_file(save, r.before);
    // config_ keeps only the pointer; save lives until the end of the loop body, which covers both
    // init() calls.
    config_.password_save_path = save.c_str();
    config_.password_file_size = r.file_size;
    config_.password_offset = r.offset;
    LauncherModel& m = init();
    // The mixed separators, one hyphen and one blank, check that the text is normalised: the model
    // ends up showing hyphens between groups of four.
    launcher_model_password_commit(&m, "1234-5678 1234");
    EXPECT_EQ(python_record(save, r.record_at),
              "QRVPASS 0 1 1 2 3 4 5 6 7 8 1 2 3 4 " + std::to_string(r.size_after) + "\n");
    EXPECT_STREQ(m.password, "1234-5678-1234");
    const std::string after = read_text(save);
    if (!r.before.empty()) {
      // For the 3000-byte row this compares the 8 bytes ahead of the record, then everything
      // behind it.
      EXPECT_EQ(after.substr(0, size_t(r.record_at)), r.before.substr(0, size_t(r.record_at)));
      EXPECT_EQ(after.substr(size_t(r.record_at) + kPasswordRecordBytes),
                r.before.substr(size_t(r.record_at) + kPasswordRecordBytes))
          << "bytes around the record are kept";
    }
    // A freshly made launcher reads the same password.
    LauncherModel& again = init();
    EXPECT_STREQ(again.password, "1234-5678-1234");
  }
}

TEST_F(MediaOptionsTest, PasswordThatIsNotTwelveDigitsOneToEightWritesNothing) {
  const std::string save = path("pass.sav"), text_file = path("pass.txt");
  const std::string before = random_bytes(2048, 7);
  config_.password_save_path = save.c_str();
  // A text path is configured as well, so that a wrong fall-back to it would leave a file behind.
  config_.password_text_path = text_file.c_str();
  // In order: a digit above 8, a digit below 1, eleven digits, thirteen digits, a letter, a
  // separator that is not accepted, empty text and null.
  const char* refused[] = {"1234-5678-1239", "1234-5678-1230", "1234-5678-123", "1234-5678-12341",
                           "1234-5678-123a", "1234_5678_1234", "",               nullptr};
  for (const char* text : refused) {
    SCOPED_TRACE(text ? text : "(null)");
    // Restored for each text, so damage done by one refused password cannot carry over into the
    // next check.
    write_file(save, before);
    LauncherModel& m = init();
    launcher_model_password_commit(&m, text);
    EXPECT_EQ(read_text(save), before);
    EXPECT_FALSE(fs::exists(path("pass.txt"))) << "the text file is not the save's fallback";
  }
  // Blanks, tabs and line breaks between the digits are accepted.
  LauncherModel& m = init();
  // The blanks are dropped and the twelve remaining digits regrouped in fours. The save path is
  // still configured, so this goes through the digit check too.
  launcher_model_password_commit(&m, " 8888\t7777\r\n6666 \n");
  EXPECT_STREQ(m.password, "8888-7777-6666");
}

TEST_F(MediaOptionsTest, PasswordWithoutASaveFileReplacesTheTextFile) {
  const std::string text_file = path("pass.txt");
  write_file(text_file, "OLD PASSWORD\nsecond line\n");
  // With password_save_path left unset, the text file is the store, and the twelve-digit rule does
  // not apply: "9ABC-0000" is taken as typed.
  config_.password_text_path = text_file.c_str();
  LauncherModel& m = init();
  // Only the first line of the file is the password; the second line is not shown.
  ASSERT_STREQ(m.password, "OLD PASSWORD");
  launcher_model_password_commit(&m, "9ABC-0000");
  // The file is replaced as a whole, so the old second line is gone and one line break ends the
  // new text.
  EXPECT_EQ(read_text(text_file), "9ABC-0000\n");
  EXPECT_STREQ(m.password, "9ABC-0000");
}

TEST_F(MediaOptionsTest, ImportAndClearKeepABackupOfTheSave) {
  const std::string save = path("game.srm"), bak = save + ".bak", fresh = path("import.srm");
  config_.sram_path = save.c_str();
  // Chunk edges of the copy: one byte short of, exactly at and past a chunk.
  const size_t sizes[] = {0, 8191, 8192, 8193, 100000};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    // Different seeds and lengths keep the two contents distinct even at size 0, where the old
    // save is empty and the new one has 3 bytes.
    const std::string old_bytes = random_bytes(size, 1), new_bytes = random_bytes(size + 3, 2);
    write_file(save, old_bytes);
    write_file(fresh, new_bytes);
    LauncherModel& m = init();
    launcher_model_import_sram(&m, fresh.c_str());
    // From the second size on, a .bak from the previous round already exists, so this also checks
    // that an older backup is overwritten.
    EXPECT_EQ(read_text(bak), old_bytes);
    EXPECT_EQ(read_text(save), new_bytes);
    launcher_model_clear_sram(&m);
    EXPECT_FALSE(fs::exists(save));
    // Clearing backs up again, so the .bak now holds the imported bytes and the save from before
    // the import is no longer kept.
    EXPECT_EQ(read_text(bak), new_bytes);
  }
  // Without a save there is nothing to back up: the import just copies.
  fs::remove(bak);
  // The last clear in the loop already removed the save, so with the .bak deleted neither file
  // exists here.
  LauncherModel& m = init();
  launcher_model_import_sram(&m, fresh.c_str());
  EXPECT_EQ(read_text(save), read_text(fresh));
  EXPECT_FALSE(fs::exists(bak));
  launcher_model_clear_sram(&m);
  // The clear above made a fresh .bak; it has to go so that the next clear can be shown to create
  // none.
  fs::remove(bak);
  launcher_model_clear_sram(&m);  // no save: nothing happens
  EXPECT_FALSE(fs::exists(bak));
}

TEST_F(MediaOptionsTest, AFailedBackupOrCopyKeepsTheSave) {
  const std::string save = path("game.srm"), bak = save + ".bak";
  const std::string old_bytes = random_bytes(5000, 3);
  config_.sram_path = save.c_str();
  struct Row {
    const char* what;
    // True blocks the backup step itself; false lets the backup name stay free, so the failure
    // comes from the source.
    bool bak_is_folder;
    std::string source;
  };
  const Row rows[] = {
      {"the .bak name is a folder (import)", true, path("import.srm")},
      {"the import source vanished", false, path("gone.srm")},
      {"the import source is a folder", false, path("folder")},
  };
  write_file(path("import.srm"), "new save");
  fs::create_directories(path("folder"));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The save is written anew for each row, so a loss in one row is not mistaken for a loss in
    // the next.
    write_file(save, old_bytes);
    fs::remove_all(bak);
    // The inner folder "x" makes the .bak folder non-empty, so a plain remove cannot free the
    // name; only a recursive delete could.
    if (r.bak_is_folder) fs::create_directories(fs::path(bak) / "x");
    LauncherModel& m = init();
    launcher_model_import_sram(&m, r.source.c_str());
    // The rule under test: whichever step fails, the save still holds its full old content,
    // neither truncated nor half replaced.
    EXPECT_EQ(read_text(save), old_bytes);
  }
  // Clear with the .bak name taken by a folder: the save is not deleted.
  write_file(save, old_bytes);
  fs::remove_all(bak);
  // Clear may delete the save only after its backup has succeeded, and here the backup cannot.
  fs::create_directories(fs::path(bak) / "x");
  LauncherModel& m = init();
  launcher_model_clear_sram(&m);
  EXPECT_EQ(read_text(save), old_bytes);
  // No temporary is left beside the save.
  for (const auto& e : fs::directory_iterator(path("")))
    EXPECT_FALSE(temp_name_is_ours(e.path().filename().c_str(), "")) << e.path();

  // Nothing happens without a save path or an import path.
  config_.sram_path = nullptr;
  // Takes away the blocking folder, so that a .bak found further down could only come from the
  // calls that follow.
  fs::remove_all(bak);
  // The save file still exists on disk, but the model no longer has a path to it, so neither call
  // may touch it.
  LauncherModel& none = init();
  launcher_model_import_sram(&none, path("import.srm").c_str());
  launcher_model_clear_sram(&none);
  EXPECT_EQ(read_text(save), old_bytes);
  EXPECT_FALSE(fs::exists(bak));
  config_.sram_path = save.c_str();
  LauncherModel& with = init();
  // An empty and a null import path are refused before the existing save is changed.
  launcher_model_import_sram(&with, "");
  launcher_model_import_sram(&with, nullptr);
  EXPECT_EQ(read_text(save), old_bytes);
}

TEST_F(MediaOptionsTest, CopyFileRefusals) {
  const std::string target = path("target.bin");
  write_file(target, "kept");
  // lm_copy_file returns 1 on success and 0 on failure. A missing source must fail without
  // emptying the target, which the "kept" check below covers for these calls together.
  EXPECT_EQ(lm_copy_file(path("missing").c_str(), target.c_str()), 0);
  EXPECT_EQ(lm_copy_file(nullptr, target.c_str()), 0);
  EXPECT_EQ(lm_copy_file("", target.c_str()), 0);
  EXPECT_EQ(lm_copy_file(target.c_str(), nullptr), 0);
  EXPECT_EQ(read_text(target), "kept");
  // A link to the file stays a link; its target gets the bytes.
  write_file(path("src.bin"), "copied");
  fs::create_symlink(target, path("link.bin"));
  // Renaming a finished temporary over the link's own name would turn the link into a regular
  // file, so the copy has to write to the path the link points at.
  EXPECT_EQ(lm_copy_file(path("src.bin").c_str(), path("link.bin").c_str()), 1);
  EXPECT_TRUE(fs::is_symlink(path("link.bin")));
  EXPECT_EQ(read_text(target), "copied");
}

// What the probe saw; reset by each check that uses it.
struct ProbeLog {
  int calls = 0;
  std::string rom;
  std::string save;
  // Kept apart from save because a null and an empty string would both be stored there as "".
  bool save_null = false;
  // What the probe returns: 1 accepts the cartridge, 0 refuses it.
  int answer = 1;
};
// Global because the probe is a plain function without a context argument, so it has no other way
// to reach the running test.
ProbeLog g_probe;

int recording_probe(const char* rom, const char* save, char* desc) {
  ++g_probe.calls;
  g_probe.rom = rom ? rom : "";
  g_probe.save_null = save == nullptr;
  g_probe.save = save ? save : "";
  // The text is written even when the answer is 0, which lets a test show that the model drops the
  // description of a refused cartridge.
  std::snprintf(desc, kLauncherPakDescBytes, "Pak for %s", g_probe.rom.c_str());
  return g_probe.answer;
}

TEST_F(MediaOptionsTest, TransferPaksAreDescribedByTheHostProbe) {
  g_probe = ProbeLog{};
  config_.system_name = "NINTENDO 64";
  config_.players = 4;
  config_.pak_probe = recording_probe;
  // A one-character ROM path on port 1 alone; init() must therefore call the probe exactly once.
  settings_->tpak_rom_path[1][0] = 'x';  // probed at start
  LauncherModel& m = init();
  EXPECT_EQ(g_probe.calls, 1);
  EXPECT_EQ(m.pak_described[1], 1);
  EXPECT_STREQ(m.pak_desc[1], "Pak for x");
  ASSERT_EQ(launcher_model_pak_ports(&m), 4) << "the N64's paks follow its players";

  // Resetting the log clears the call made during init() and puts answer back to 1.
  g_probe = ProbeLog{};
  // Setting a ROM does three things at once: it stores the path, switches the port's state to 1
  // and asks the probe for a description.
  launcher_model_set_tpak_rom(&m, 0, "/roms/red.gb");
  EXPECT_EQ(g_probe.calls, 1);
  EXPECT_EQ(g_probe.rom, "/roms/red.gb");
  EXPECT_TRUE(g_probe.save_null) << "no save: null";
  EXPECT_EQ(m.settings.tpak_state[0], 1);
  EXPECT_EQ(m.pak_described[0], 1);
  EXPECT_STREQ(m.pak_desc[0], "Pak for /roms/red.gb");

  // A new save path probes the port again, this time with both the ROM and the save.
  launcher_model_set_tpak_save(&m, 0, "/saves/red.sav");
  EXPECT_EQ(g_probe.calls, 2);
  EXPECT_FALSE(g_probe.save_null);
  EXPECT_EQ(g_probe.save, "/saves/red.sav");

  g_probe.answer = 0;
  launcher_model_set_tpak_save(&m, 0, "/saves/other.sav");
  // The earlier "Pak for /roms/red.gb" must vanish as well; a stale text would describe a
  // cartridge the probe has just refused.
  EXPECT_EQ(m.pak_described[0], 0);
  EXPECT_STREQ(m.pak_desc[0], "") << "a refused description is not kept";

  // Without a ROM the save alone is not probed.
  g_probe = ProbeLog{};
  launcher_model_set_tpak_save(&m, 2, "/saves/x.sav");
  EXPECT_EQ(g_probe.calls, 0);
  EXPECT_EQ(m.settings.tpak_state[2], 0);

  // Clearing empties both paths and returns the state to 0, the value of a port nobody has set.
  launcher_model_clear_tpak(&m, 0);
  EXPECT_STREQ(m.settings.tpak_rom_path[0], "");
  EXPECT_STREQ(m.settings.tpak_save_path[0], "");
  EXPECT_EQ(m.settings.tpak_state[0], 0);

  // Ports outside the visible ones are ignored.
  launcher_model_set_tpak_rom(&m, 4, "/roms/no.gb");
  launcher_model_set_tpak_rom(&m, -1, "/roms/no.gb");
  // The log was last reset before the save on port 2, so the zero covers that call, the clear and
  // both ports out of range. With four ports, 0 to 3 are valid.
  EXPECT_EQ(g_probe.calls, 0);
  EXPECT_EQ(launcher_model_tpak_enabled(&m, 4), 0);
}

TEST_F(MediaOptionsTest, TransferPakPortsFollowTheHostCountOnOtherProfiles) {
  config_.system_name = "SEGA GENESIS";
  config_.players = 4;
  // Differs from players on purpose: the port count must come from pak_ports, giving 2 and not 4.
  config_.pak_ports = 2;
  LauncherModel& m = init();
  ASSERT_EQ(launcher_model_pak_ports(&m), 2);
  launcher_model_set_tpak_rom(&m, 1, "/roms/last.gb");
  EXPECT_STREQ(m.settings.tpak_rom_path[1], "/roms/last.gb");
  // Port 2 is the first one past the end, since two ports are numbered 0 and 1.
  launcher_model_set_tpak_rom(&m, 2, "/roms/first-refused.gb");
  EXPECT_STREQ(m.settings.tpak_rom_path[2], "");
  const std::string long_path(600, 'r');
  launcher_model_set_tpak_rom(&m, 0, long_path.c_str());
  // Overlong paths are cut rather than refused: of 600 characters 511 stay, followed by the
  // terminating zero.
  EXPECT_EQ(std::string(m.settings.tpak_rom_path[0]), long_path.substr(0, 511));
  launcher_model_set_tpak_rom(&m, 0, nullptr);
  EXPECT_STREQ(m.settings.tpak_rom_path[0], "");

  struct Row {
    int state;
    const char* rom;
    int enabled;
    int after_toggle;
  };
  // State 0 means undecided, and the port then counts as enabled only if it has a ROM; -1 is off
  // even with a ROM, while 1 and the stray 5 are on even without one. A toggle stores the opposite
  // of the effective value as 1 or -1, so {0, "/r.gb"} reads as on and becomes -1.
  const Row rows[] = {{1, "", 1, -1}, {0, "/r.gb", 1, -1}, {0, "", 0, 1}, {-1, "/r.gb", 0, 1}, {5, "", 1, -1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.state) + " " + r.rom);
    // Written straight into the settings because launcher_model_set_tpak_rom would set the state
    // to 1 by itself.
    m.settings.tpak_state[1] = r.state;
    copy_str(m.settings.tpak_rom_path[1], kLauncherPathMax, r.rom);
    EXPECT_EQ(launcher_model_tpak_enabled(&m, 1), r.enabled);
    launcher_model_toggle_tpak(&m, 1);
    EXPECT_EQ(m.settings.tpak_state[1], r.after_toggle);
  }
}

// Adds a ROM, a matching patch and the expected result. make() must run before init(), because it
// fills the config_ fields from which the offer is decided.
class Msu1Test : public MediaOptionsTest {
 protected:
  // A ROM whose CRC-32 the host expects, and an IPS patch that writes "MSU1"
  // at 0x10 and grows the ROM by a run of 0x7F at its end.
  void make(const std::string& rom_path) {
    rom_ = random_bytes(4096, 11);
    write_file(rom_path, rom_);
    rom_path_ = rom_path;
    // Offset 16 is 0x10 and the hex data spells "MSU1". The second record starts at 4096, the end
    // of the ROM, and appends 8 bytes of 127 (0x7F), so the patched ROM has 4104 bytes.
    const std::vector<u8> patch = rom_patch_cases::write_patch(
        R"({"format":"ips","records":[{"offset":16,"data":"4d535531"},{"offset":4096,"run":8,"fill":127}]})",
        folders_.dir().path());
    // Fatal assertions need a function returning void, which is why make() hands its results over
    // through members.
    ASSERT_FALSE(patch.empty());
    good_patch_.assign(patch.begin(), patch.end());
    write_file(patch_path_, good_patch_);
    // The expected bytes are put together by hand, so a mistake in the patch code cannot repeat
    // itself here.
    expected_ = rom_;
    expected_.replace(16, 4, "MSU1");
    expected_ += std::string(8, '\x7F');
    config_.system_name = "SUPER NINTENDO";
    config_.offer_msu1 = 1;
    config_.msu1_patch_path = patch_path_.c_str();
    // Computed over the unpatched ROM, the file the offer is meant for.
    config_.rom_crc32 = zevidivo_crc32_compute(rom_.data(), rom_.size());
    config_.rom_crc32_set = 1;
  }
  std::string rom_, rom_path_, expected_, good_patch_;
  // Initialised while the fixture is being constructed; path() can be used because the base class
  // is complete by then. As a member it also outlives the pointer given to config_.
  const std::string patch_path_ = path("msu1.ips");
};

TEST_F(Msu1Test, AcceptedOfferWritesThePatchedRomBesideTheOriginalAndSwitchesToIt) {
  struct Row {
    const char* rom;
    const char* target;
  };
  // ".msu1" goes in front of the last extension of the file name, or at its end if there is none.
  // "ro.ms/Game" checks that a dot in a folder name is not taken for an extension, and
  // "Game.v1.smc" that only the last dot counts.
  const Row rows[] = {{"roms/Game.sfc", "roms/Game.msu1.sfc"},
                      {"roms/Game", "roms/Game.msu1"},
                      {"ro.ms/Game", "ro.ms/Game.msu1"},
                      {"roms/Game.v1.smc", "roms/Game.v1.msu1.smc"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rom);
    make(path(r.rom));
    LauncherModel& m = init(rom_path_.c_str());
    ASSERT_EQ(m.msu1_offer_pending, 1);
    testing::internal::CaptureStderr();
    launcher_model_apply_msu1_patch(&m);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string target = path(r.target);
    EXPECT_EQ(err, "launcher: wrote MSU-1 patched ROM: " + target + "\n");
    EXPECT_EQ(read_text(target), expected_);
    EXPECT_EQ(read_text(rom_path_), rom_) << "the original stays";
    // The model now points at the patched copy, so that is the ROM in use from here on.
    EXPECT_STREQ(m.media_path, target.c_str());
    EXPECT_EQ(m.msu1_offer_pending, 0);
    EXPECT_EQ(m.msu1_offer_settled, 1);
  }
}

TEST_F(Msu1Test, FailuresKeepTheOfferPending) {
  make(path("roms/Game.sfc"));
  // The same model goes through all the failures in turn; that works only because a failed attempt
  // leaves the offer pending and media_path unchanged.
  LauncherModel& m = init(rom_path_.c_str());
  ASSERT_EQ(m.msu1_offer_pending, 1);

  // A patch that is no IPS.
  write_file(patch_path_, "BPS1 is not accepted here");
  testing::internal::CaptureStderr();
  launcher_model_apply_msu1_patch(&m);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher: IPS patch failed (" + patch_path_ + ")\n");
  EXPECT_EQ(m.msu1_offer_pending, 1);
  EXPECT_STREQ(m.media_path, rom_path_.c_str());

  // The target name is held by a folder.
  write_file(patch_path_, good_patch_);
  // A non-empty folder under the target name makes the write fail, while the restored patch is
  // valid, so the message must concern the target and not the patch.
  fs::create_directories(path("roms/Game.msu1.sfc/inside"));
  testing::internal::CaptureStderr();
  launcher_model_apply_msu1_patch(&m);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher: cannot write " + path("roms/Game.msu1.sfc") + "\n");
  EXPECT_EQ(m.msu1_offer_pending, 1);
  EXPECT_STREQ(m.media_path, rom_path_.c_str());

  // An unreadable patch ends silently.
  fs::remove(patch_path_);
  testing::internal::CaptureStderr();
  launcher_model_apply_msu1_patch(&m);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(m.msu1_offer_pending, 1);

  // Skipping settles the offer just as accepting does, but writes no file.
  launcher_model_skip_msu1_patch(&m);
  EXPECT_EQ(m.msu1_offer_pending, 0);
  EXPECT_EQ(m.msu1_offer_settled, 1);
  // Settled: nothing more happens.
  write_file(patch_path_, good_patch_);
  fs::remove_all(path("roms/Game.msu1.sfc"));
  // The patch is valid and the target name is free again, so only the settled offer can keep the
  // file from being written.
  launcher_model_apply_msu1_patch(&m);
  EXPECT_FALSE(fs::exists(path("roms/Game.msu1.sfc")));
}

TEST_F(MediaOptionsTest, MsuSolarScalingAndHdPackOnlyWhenOffered) {
  // None of the offers is set yet. The values passed below are mostly acceptable ones, such as
  // step 3 and full sun 500, so it is the absent offer that leaves the fields at zero.
  LauncherModel& off = init();
  launcher_model_toggle_msu1(&off);
  launcher_model_set_solar_zip(&off, "12345");
  launcher_model_set_solar_source(&off, 1);
  launcher_model_set_solar_manual_step(&off, 3);
  launcher_model_set_solar_full_sun(&off, 500);
  launcher_model_toggle_integer_scale(&off);
  launcher_model_toggle_hdpack(&off);
  EXPECT_EQ(off.settings.msu1_enabled, 0);
  EXPECT_STREQ(off.settings.solar_zip, "");
  EXPECT_EQ(off.settings.solar_source, 0);
  EXPECT_EQ(off.settings.solar_manual_step, 0);
  EXPECT_EQ(off.settings.solar_full_sun, 0);
  EXPECT_EQ(off.settings.integer_scale, 0);
  EXPECT_EQ(off.settings.hd_pack, 0);
  // The folders are stored either way.
  launcher_model_set_msu1_dir(&off, "/msu");
  launcher_model_set_hdpack_dir(&off, "/hd");
  EXPECT_STREQ(off.settings.msu1_dir, "/msu");
  EXPECT_STREQ(off.settings.hd_pack_dir, "/hd");
  launcher_model_set_hdpack_dir(&off, nullptr);
  EXPECT_STREQ(off.settings.hd_pack_dir, "");

  // The offers are changed in config_, so a new init() is needed before a model sees them.
  config_.offer_msu1 = config_.offer_solar = config_.offer_integer_scale = config_.offer_hdpack = 1;
  LauncherModel& m = init();
  launcher_model_toggle_msu1(&m);
  launcher_model_toggle_integer_scale(&m);
  launcher_model_toggle_hdpack(&m);
  EXPECT_EQ(m.settings.msu1_enabled, 1);
  EXPECT_EQ(m.settings.integer_scale, 1);
  EXPECT_EQ(m.settings.hd_pack, 1);
  launcher_model_toggle_hdpack(&m);
  EXPECT_EQ(m.settings.hd_pack, 0);

  struct Text {
    const char* in;
    const char* zip;
    const char* country;
  };
  // Blanks and tabs are trimmed at both ends but kept inside. Then the zip is cut to 15 characters
  // and the country to 7. Trimming has to come first: cutting the ten characters of the first row
  // to 7 beforehand would leave "9021" as the country.
  const Text texts[] = {{" \t 90210\t ", "90210", "90210"},
                        {"123456789012345678", "123456789012345", "1234567"},
                        {"  A B  ", "A B", "A B"},
                        {" \t ", "", ""},
                        {nullptr, "", ""}};
  for (const Text& t : texts) {
    launcher_model_set_solar_zip(&m, t.in);
    launcher_model_set_solar_country(&m, t.in);
    EXPECT_STREQ(m.settings.solar_zip, t.zip) << (t.in ? t.in : "(null)");
    EXPECT_STREQ(m.settings.solar_country, t.country) << (t.in ? t.in : "(null)");
  }
  // The source is a two-way choice: 0 stays 0 and the other values tried, negative ones included,
  // become 1.
  const int sources[][2] = {{0, 0}, {1, 1}, {-4, 1}, {7, 1}};
  for (const auto& r : sources) {
    launcher_model_set_solar_source(&m, r[0]);
    EXPECT_EQ(m.settings.solar_source, r[1]) << r[0];
  }
  // Clamped to 0 to 8, so 9 gives 8 and -1 gives 0.
  const int steps[][2] = {{0, 0}, {8, 8}, {9, 8}, {-1, 0}};
  for (const auto& r : steps) {
    launcher_model_set_solar_manual_step(&m, r[0]);
    EXPECT_EQ(m.settings.solar_manual_step, r[1]) << r[0];
  }
  // Clamped to 300 to 1200. The 0 seen in the model without the offer lies outside this range and
  // means the value was not set.
  const int suns[][2] = {{300, 300}, {299, 300}, {1200, 1200}, {1201, 1200}};
  for (const auto& r : suns) {
    launcher_model_set_solar_full_sun(&m, r[0]);
    EXPECT_EQ(m.settings.solar_full_sun, r[1]) << r[0];
  }
}

// The [zapper] lines of a NES keybinds.ini, in file order.
std::string zapper_lines(const std::string& text) {
  // The line break is part of the search text, so the header has to fill its line to the end.
  const size_t at = text.find("[zapper]\n");
  if (at == std::string::npos) return "(no [zapper] section)";
  std::string out;
  // 9 is the length of "[zapper]" plus its line break, which puts pos at the start of the first
  // line in the section.
  size_t pos = at + 9;
  // pos is at the start of a line on each pass, so a "[" here opens the next section; one inside a
  // value does not end the loop.
  while (pos < text.size() && text[pos] != '[') {
    const size_t end = text.find('\n', pos);
    // On a last line without a line break end is npos, and the oversized count makes substr take
    // the rest of the text.
    const std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line[0] != '#') out += line + "\n";
    pos = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// Runs the light gun tests on a NES host with a key-binding file in the test's own folder. SDL has
// to be up for the whole of each test, as key names come from it.
class LightGunTest : public MediaOptionsTest {
 protected:
  void SetUp() override {
    // The NES file names keys with SDL's key names.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    config_.system_name = "NINTENDO ENTERTAINMENT SYSTEM";
    config_.offer_zapper = 1;
    // This global outlives the fixture, while the string it points into does not, so TearDown sets
    // it back to null.
    g_launcher_keybinds_path = keybinds_.c_str();
  }
  void TearDown() override {
    g_launcher_keybinds_path = nullptr;
    SDL_Quit();
  }
  const std::string keybinds_ = path("keybinds.ini");
};

TEST_F(LightGunTest, WithoutAssistBindingsBothFlagsGoToTheNesFile) {
  LauncherModel& m = init();
  // Loading is a separate step after init(). No key-binding file exists yet, so both flags take
  // their default of on.
  launcher_binds_load_nes_light_gun(&m);
  ASSERT_EQ(m.zapper_mouse, 1) << "on by default";
  ASSERT_EQ(m.zapper_crosshair, 1);
  launcher_model_toggle_zapper_mouse(&m);
  EXPECT_EQ(m.zapper_mouse, 0);
  // Toggling one flag writes both, so the untouched crosshair appears in the file with its current
  // value.
  EXPECT_EQ(zapper_lines(read_text(keybinds_)), "mouse = false\ncrosshair = true\n");
  launcher_model_toggle_zapper_crosshair(&m);
  EXPECT_EQ(zapper_lines(read_text(keybinds_)), "mouse = false\ncrosshair = false\n");
  launcher_model_toggle_zapper_mouse(&m);
  EXPECT_EQ(zapper_lines(read_text(keybinds_)), "mouse = true\ncrosshair = false\n");
  EXPECT_EQ(m.settings.zapper_mouse, 0) << "the settings are not the store here";
  EXPECT_EQ(m.settings.zapper_crosshair, 0);
  // A new launcher run reads the flags back.
  LauncherModel& again = init();
  // The values differ from the defaults in one flag, crosshair, which shows they come from the
  // file.
  launcher_binds_load_nes_light_gun(&again);
  EXPECT_EQ(again.zapper_mouse, 1);
  EXPECT_EQ(again.zapper_crosshair, 0);
}

TEST_F(LightGunTest, WithAssistBindingsTheSettingsHoldOneOrMinusOne) {
  // This offer moves the store from the key-binding file to the settings.
  config_.offer_assist_bindings = 1;
  LauncherModel& m = init();
  launcher_binds_load_nes_light_gun(&m);
  ASSERT_EQ(m.zapper_mouse, 1);
  launcher_model_toggle_zapper_mouse(&m);
  // Off is stored as -1, not 0, which keeps a chosen "off" distinct from a setting never made. The
  // first toggle also stores the untouched crosshair, as 1.
  EXPECT_EQ(m.settings.zapper_mouse, -1);
  EXPECT_EQ(m.settings.zapper_crosshair, 1);
  launcher_model_toggle_zapper_mouse(&m);
  EXPECT_EQ(m.settings.zapper_mouse, 1);
  launcher_model_toggle_zapper_crosshair(&m);
  EXPECT_EQ(m.settings.zapper_crosshair, -1);
  EXPECT_FALSE(fs::exists(keybinds_)) << "no key-binding file is written";

  // Not offered: nothing changes.
  config_.offer_zapper = 0;
  LauncherModel& off = init();
  launcher_binds_load_nes_light_gun(&off);
  // Starts from a non-zero value, so a toggle that got through would visibly turn it into
  // something else.
  off.settings.zapper_mouse = 1;
  launcher_model_toggle_zapper_mouse(&off);
  launcher_model_toggle_zapper_crosshair(&off);
  EXPECT_EQ(off.zapper_mouse, 1);
  EXPECT_EQ(off.settings.zapper_mouse, 1);
}

}  // namespace
