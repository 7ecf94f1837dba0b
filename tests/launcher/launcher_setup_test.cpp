// The setup flow on a disc host with a BIOS: the Play and finish gates one
// condition at a time, the regeneration blocker's order, the BIOS switch as
// a sequence of states, and the remembered setup files in the working,
// executable and rebuilt-executable folders, read back by start-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/save_failure.h"
#include "host/disc_resolution.h"
#include "host/launcher_callbacks.h"
#include "host/session_settings.h"
#include "host/startup_disc_maps.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/setup_fixture.h"
#include "support/bios_fixtures.h"
#include "support/permission_bits.h"

namespace {

using namespace setup_test;

class LauncherSetupTest : public SetupFixture {
 protected:
  // A link in the links folder to a file of the test folder; its path.
  std::string link_to(const char* target, const char* name) {
    fs::create_directories(dir_.path() / "links");
    fs::create_symlink(dir_.path() / target, dir_.path() / "links" / name);
    return dir_.str("links") + "/" + name;
  }
  // What coreutils' realpath prints for the path, without its newline.
  std::string realpath_of(const std::string& path) {
    const fs::path out = dir_.path() / "realpath.txt";
    EXPECT_EQ(test_files::run_program({"/usr/bin/realpath", path}, out), 0);
    std::string text = read_file(out);
    text.erase(text.find_last_not_of('\n') + 1);
    return text;
  }
};

TEST_F(LauncherSetupTest, PlayAndFinishGatesOneConditionPerRow) {
  struct Row {
    const char* what;
    std::function<void(LauncherModel&)> change;
    int launch, finish;
  };
  const Row rows[] = {
      {"everything in place", [](LauncherModel&) {}, 1, 1},
      {"no media", [](LauncherModel& m) { launcher_model_set_rom(&m, nullptr); }, 0, 0},
      {"unknown size", [](LauncherModel& m) { copy_str(m.media_size, sizeof m.media_size, "--"); }, 0, 1},
      {"job running", [](LauncherModel& m) { m.job_busy = 1; }, 0, 0},
      {"BIOS not ok", [](LauncherModel& m) { m.bios_ok = 0; }, 0, 0},
      {"BIOS not ok, host without BIOS", [](LauncherModel& m) { m.bios_ok = 0, m.uses_bios = 0; }, 1, 1},
      {"verdict 2, last accepted", [](LauncherModel& m) { m.disc.verdict = 2; }, 1, 1},
      {"verdict 3, first refused", [](LauncherModel& m) { m.disc.verdict = 3; }, 0, 0},
      {"verdict 0", [](LauncherModel& m) { m.disc.verdict = 0; }, 0, 0},
      {"generation required, nothing built", [](LauncherModel& m) { m.generate_required = 1; }, 1, 0},
      {"generation required, built", [](LauncherModel& m) { m.generate_required = m.build_done = 1; }, 1, 1},
      {"netplay, tracks refused", [](LauncherModel& m) { m.netplay_available = 1, m.disc.tracks_ok = 0; }, 1, 0},
      {"patch enabled without a patch",
       [](LauncherModel& m) { m.offer_rom_patch = 1, m.settings.rom_patch_enabled = 1; }, 0, 1},
      {"cartridge with a failed CRC",
       [](LauncherModel& m) { m.profile = &kSystemProfileSnes, m.rom_crc32_set = 1, m.crc_match = 0; }, 0, 1},
      {"cartridge with a matching CRC",
       [](LauncherModel& m) { m.profile = &kSystemProfileSnes, m.rom_crc32_set = 1, m.crc_match = 1; }, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    LauncherModel& m = init(dir_.str("game.cue").c_str());
    ASSERT_EQ(m.bios_ok, 1);
    r.change(m);
    EXPECT_EQ(launcher_model_can_launch(&m), r.launch);
    EXPECT_EQ(launcher_model_can_finish_setup(&m), r.finish);
  }
  EXPECT_EQ(launcher_model_can_launch(nullptr), 0);
  EXPECT_EQ(launcher_model_can_finish_setup(nullptr), 0);
}

TEST_F(LauncherSetupTest, FinishNeedsEveryDiscOfASetAndWritesTheSetup) {
  const std::string disc2 = dir_.str("game2.cue");
  const RiravuLauncherCDisc discs[] = {{1, nullptr, nullptr}, {2, nullptr, nullptr}};
  std::string disc1 = dir_.str("game.cue");
  RiravuLauncherCDisc set[2] = {discs[0], discs[1]};
  set[0].path = disc1.c_str();
  set[1].path = disc2.c_str();
  config_.discs = set;
  config_.disc_count = 2;
  LauncherModel& m = init(disc1.c_str());
  m.setup_wizard_open = 1;
  copy_str(m.job_error, sizeof m.job_error, "old error");
  EXPECT_EQ(launcher_model_can_finish_setup(&m), 0);
  EXPECT_EQ(launcher_model_finish_setup(&m), 0);
  EXPECT_EQ(m.setup_wizard_open, 1);
  EXPECT_FALSE(work_has("disc.cfg"));

  launcher_test::write_file(disc2, "cue2");
  // A working folder the player cannot write: the wizard stays open and
  // names each file not written with its reason; nothing is taken as
  // remembered.
  m.uses_bios = 1;
  m.bios_ok = 1;
  copy_str(m.settings.bios_path, sizeof m.settings.bios_path, "/bios/scph1001.bin");
  ASSERT_EQ(chmod(dir_.str("work").c_str(), 0555), 0);
  {
    test_support::PermissionBitsEnforced bits;
    ASSERT_TRUE(bits.active());
    EXPECT_EQ(launcher_model_finish_setup(&m), 0);
  }
  ASSERT_EQ(chmod(dir_.str("work").c_str(), 0755), 0);
  EXPECT_EQ(m.setup_wizard_open, 1);
  const std::string work = dir_.str("work");
  EXPECT_EQ(std::string(m.file_notice), "Your change could not be saved:\n" + work + "/rom.cfg: Permission denied\n" +
                                            work + "/disc.cfg: Permission denied\n" + work +
                                            "/bios.cfg: Permission denied");
  EXPECT_FALSE(work_has("disc.cfg"));
  EXPECT_EQ(launcher_model_finish_setup(&m), 1);
  EXPECT_STREQ(m.file_notice, "");
  EXPECT_EQ(m.setup_wizard_open, 0);
  EXPECT_STREQ(m.job_error, "");
  EXPECT_EQ(work_file("disc.cfg"), disc1 + "\n" + disc2 + "\n");
  EXPECT_EQ(work_file("bios.cfg"), "/bios/scph1001.bin\n");

  // A disc located in the wizard is kept at once: a quit half-way, before
  // any Continue, finds it there at the next start.
  const std::string moved = dir_.str("elsewhere/second.cue");
  launcher_test::write_file(moved, "cue2");
  m.setup_wizard_open = 1;
  launcher_model_set_disc_path(&m, 1, moved.c_str());
  EXPECT_EQ(work_file("disc.cfg"), disc1 + "\n" + moved + "\n");
  std::remove(disc2.c_str());
  LauncherModel& again = init(nullptr);
  EXPECT_STREQ(launcher_model_disc_path(&again, 1), moved.c_str());
  EXPECT_EQ(launcher_model_discs_ready_count(&again), 2);
}

// Generate reads every disc of a set: each must pass its check, and the
// refusal names the first that does not and why. Each disc is checked once
// per path.
int g_set_checks = 0;
int disc_by_name(const char* path, RiravuLauncherCDiscVerify* out) {
  ++g_set_checks;
  const std::string name = path;
  std::snprintf(out->expected_serial, sizeof out->expected_serial, "%s", "SLUS-00002");
  // Each disc of the set boots its own serial: one disc in two slots is refused.
  std::snprintf(out->serial, sizeof out->serial, "%s",
                name.find("other") != std::string::npos ? "SLUS-99999"
                : name.find("one") != std::string::npos ? "SLUS-00001"
                                                        : "SLUS-00002");
  out->serial_check = name.find("other") != std::string::npos ? 2 : 1;
  out->iso_header_ok = 1;
  out->tracks_ok = 1;
  out->verdict = name.find("other") != std::string::npos ? 3 : name.find("odd") != std::string::npos ? 0
                 : name.find("warn") != std::string::npos ? 2 : 1;
  return 1;
}

TEST_F(LauncherSetupTest, GenerateNeedsEveryDiscOfASetVerified) {
  for (const char* name : {"one.cue", "two.cue", "other.cue", "odd.cue", "warn.cue"})
    launcher_test::write_file(dir_.path() / name, "cue");
  const std::string one = dir_.str("one.cue"), two = dir_.str("two.cue");
  RiravuLauncherCDisc set[2] = {{1, nullptr, one.c_str()}, {2, nullptr, two.c_str()}};
  config_.discs = set;
  config_.disc_count = 2;
  config_.codegen_host = 1;
  config_.disc_verify = disc_by_name;
  config_.generate = [](const char*, char*, int, char*, int, RiravuLauncherProgressFn, void*) { return 1; };
  g_set_checks = 0;
  LauncherModel& m = init(one.c_str());
  EXPECT_EQ(g_set_checks, 2) << "the media's check, then the other disc's";
  struct Step {
    const char* what;
    int slot;
    const char* file;  // placed in the slot
    const char* blocker;
  };
  const Step steps[] = {
      {"both verified", 1, "two.cue", nullptr},
      {"the second is another game's disc", 1, "other.cue",
       "Disc 2 is not verified (it boots SLUS-99999, expected SLUS-00002): select the right image for it"},
      {"the second not recognised", 1, "odd.cue",
       "Disc 2 is not verified (not recognised): select the right image for it"},
      {"the second verified with warnings, last accepted", 1, "warn.cue", nullptr},
      {"the selected first is another game's", 0, "other.cue",
       "Disc 1 is not verified (it boots SLUS-99999, expected SLUS-00002): select the right image for it"},
      {"both verified again", 0, "one.cue", nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    launcher_model_set_disc_path(&m, s.slot, dir_.str(s.file).c_str());
    const char* got = launcher_model_generate_blocker(&m);
    if (s.blocker)
      EXPECT_STREQ(got, s.blocker);
    else
      EXPECT_EQ(got, nullptr);
    EXPECT_EQ(launcher_model_disc_refused(&m, s.slot), s.blocker ? 1 : 0);
  }
  // The unchanged second disc is not read again when the media changes.
  const int before = g_set_checks;
  launcher_model_set_rom(&m, one.c_str());
  EXPECT_EQ(g_set_checks, before + 1) << "only the media";
  // A disc that appears after its slot was filled is held back until the
  // next look (the wizard's frame, a start) checks it.
  const std::string late = dir_.str("late-other.cue");
  launcher_model_set_disc_path(&m, 1, late.c_str());
  EXPECT_STREQ(launcher_model_generate_blocker(&m), "Locate every disc of the set first");
  launcher_test::write_file(late, "cue");
  EXPECT_STREQ(launcher_model_generate_blocker(&m), "Every disc of the set must be verified first");
  lm_check_disc_set(&m);
  EXPECT_STREQ(launcher_model_generate_blocker(&m),
               "Disc 2 is not verified (it boots SLUS-99999, expected SLUS-00002): select the right image for it");
  // A host without generate does not hold the set back.
  config_.generate = nullptr;
  LauncherModel& plain = init(one.c_str());
  launcher_model_set_disc_path(&plain, 1, dir_.str("other.cue").c_str());
  EXPECT_EQ(launcher_model_disc_set_problem(&plain), nullptr);
}

// The host's own check at the Generate gate of a real set. With the set's
// serials listed, every disc is checked against all of them whatever its
// file is called, and slot N holds only the disc booting the N-th one;
// without them, disc 1 boots the game's own serial and a later disc booting
// another serial of the game's family is shown with a warning that names
// it and generated only once the player confirms it. The generator boots
// the set's first disc whichever slot is selected.
std::string g_generated;
TEST_F(LauncherSetupTest, GenerateChecksEachDiscOfASetAgainstTheSetsSerials) {
  const fs::path images = dir_.path() / "images";
  auto make_iso = [&](const std::string& name, const std::string& boot) {
    const fs::path tree = images / (name + ".tree");
    launcher_test::write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\" + boot + ";1\r\n");
    launcher_test::write_file(tree / "DATA.BIN", std::string(4096, 'd'));
    const fs::path iso = images / (name + ".iso");
    EXPECT_EQ(test_files::run_program({"/usr/bin/genisoimage", "-quiet", "-o", iso.string(), tree.string()},
                                      images / "iso.out"),
              0);
    return iso;
  };
  const fs::path disc1 = make_iso("disc1", "SLUS_000.01"), disc2 = make_iso("disc2", "SLUS_000.02");
  const fs::path disc3 = make_iso("disc3", "SLUS_000.03");
  const fs::path other = make_iso("other", "SLUS_999.99"), pal = make_iso("pal", "SLES_000.01");
  const fs::path noise = images / "noise.bin";
  launcher_test::write_file(noise, std::string(64 * 2048, '\x5A'));
  StartupDiscMaps& maps = g_startup_disc_maps;
  std::vector<std::string>& roster = g_session_paths.roster;
  config_.codegen_host = 1;
  config_.generate_uses_media = 1;
  config_.disc_verify = hx_disc_verify;
  config_.generate = [](const char* input, char*, int, char*, int, RiravuLauncherProgressFn, void*) {
    g_generated = input;
    return 1;
  };
  g_launcher_context.disc_serial = "SLUS-00001";
  constexpr const char* kListed = "boots %s, none of this game's discs (SLUS-00001, SLUS-00002)";
  auto listed = [&](const char* label, const char* serial) {
    char reason[160];
    std::snprintf(reason, sizeof reason, kListed, serial);
    return std::string(label) + " is not verified (" + reason + "): select the right image for it";
  };
  auto elsewhere = [](const char* label, const char* serial, const char* home) {
    return std::string(label) + " is not verified (it boots " + serial + ", the disc that belongs in the " + home +
           " slot): select the right image for it";
  };
  // The reader's own reason for an image it found no volume in.
  const std::string no_data =
      "(no ISO9660 CD001 header was found at the standard PS1 disc locations): select the right image for it";
  struct Row {
    const char* what;
    bool serials_listed;
    fs::path first, second;  // the images in the slots
    const char* first_name;  // the file names they are given
    const char* second_name;
    std::string blocker;  // "" none
    int second_verdict;
    bool asks = false;  // Generate asks the player to confirm a later disc
    fs::path third = {};  // a third slot's image, when the set has three discs
    fs::path replaced_second = {};  // copied over the second disc after its check, before Generate
    std::string replaced_blocker = {};
    // What each of the first two slots says of the disc it holds when that
    // is another slot's: said beside the refusal, the files kept in place.
    std::string holds[2] = {};
  } const rows[] = {
      {"the set under other names", true, disc1, disc2, "one.iso", "two.iso", "", 1},
      {"the set, then another game's disc copied over disc 2 before Generate", true, disc1, disc2, "one.iso",
       "two.iso", "", 1, false, {}, other, listed("Disc 2", "SLUS-99999")},
      {"the set, then disc 1 copied over the selected disc 2 before Generate", true, disc1, disc2, "one.iso",
       "two.iso", "", 1, false, {}, disc1, elsewhere("Disc 2", "SLUS-00001", "Disc 1")},
      {"the discs named after each other", true, disc1, disc2, "Game (Disc 2).iso", "Game (Disc 1).iso", "", 1},
      {"swapped discs", true, disc2, disc1, "one.iso", "two.iso", elsewhere("Disc 1", "SLUS-00002", "Disc 2"), 3,
       false, {}, {}, {}, {"Disc 2 (SLUS-00002)", "Disc 1 (SLUS-00001)"}},
      {"the same disc twice", true, disc1, disc1, "one.iso", "two.iso", elsewhere("Disc 2", "SLUS-00001", "Disc 1"),
       3, false, {}, {}, {}, {"", "Disc 1 (SLUS-00001)"}},
      {"a genuine set of three in order", true, disc1, disc2, "one.iso", "two.iso", "", 1, false, disc3},
      {"disc 3 in every slot", true, disc3, disc3, "one.iso", "two.iso", elsewhere("Disc 1", "SLUS-00003", "Disc 3"),
       3, false, disc3, {}, {}, {"Disc 3 (SLUS-00003)", "Disc 3 (SLUS-00003)"}},
      {"another game's disc named as disc 2", true, disc1, other, "one.iso", "Game (Disc 2).iso",
       listed("Disc 2", "SLUS-99999"), 3},
      {"another game's disc under its own name", true, disc1, other, "one.iso", "other.iso",
       listed("Disc 2", "SLUS-99999"), 3},
      {"a PAL disc named as disc 1", true, pal, disc2, "Game (Disc 1).iso", "two.iso", listed("Disc 1", "SLES-00001"),
       1},
      {"a PAL disc under its own name", true, pal, disc2, "pal.iso", "two.iso", listed("Disc 1", "SLES-00001"), 1},
      {"random bytes named as disc 2", true, disc1, noise, "one.iso", "Game (Disc 2).iso",
       "Disc 2 is not verified " + no_data, 3},
      {"random bytes as disc 1", true, noise, disc2, "noise.bin", "two.iso", "Disc 1 is not verified " + no_data, 1},
      {"unlisted: the genuine disc 2", false, disc1, disc2, "one.iso", "two.iso", "", 2, true},
      {"unlisted: another game of the prefix as disc 2", false, disc1, other, "one.iso", "other.iso", "", 2, true},
      {"unlisted: another game of the prefix as disc 1", false, other, disc2, "other.iso", "two.iso",
       "Disc 1 is not verified (it boots SLUS-99999, expected SLUS-00001): select the right image for it", 2},
      {"unlisted: a PAL disc", false, disc1, pal, "one.iso", "pal.iso",
       "Disc 2 is not verified (it boots SLES-00001, expected SLUS-00001): select the right image for it", 3},
      {"unlisted: random bytes", false, disc1, noise, "one.iso", "noise.bin", "Disc 2 is not verified " + no_data, 3},
      {"unlisted: disc 1 in slots 1 and 2", false, disc1, disc1, "one.iso", "two.iso",
       elsewhere("Disc 2", "SLUS-00001", "Disc 1"), 3, false, disc3, {}, {}, {"", "Disc 1 (SLUS-00001)"}},
      {"unlisted: disc 2 in slots 2 and 3", false, disc1, disc2, "one.iso", "two.iso",
       "Disc 3 is not verified (it boots SLUS-00002, the same disc as in the Disc 2 slot): select the right image "
       "for it",
       2, false, disc2},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const bool three = !r.third.empty();
    maps = StartupDiscMaps{};
    roster = {"Game (Disc 1).iso", "Game (Disc 2).iso"};
    if (three) roster.push_back("Game (Disc 3).iso");
    if (r.serials_listed) {
      maps.set_serials = {"SLUS-00001", "SLUS-00002"};
      maps.serial_by_stem = {{"GAME (DISC 1)", "SLUS-00001"}, {"GAME (DISC 2)", "SLUS-00002"}};
      if (three) {
        maps.set_serials.push_back("SLUS-00003");
        maps.serial_by_stem["GAME (DISC 3)"] = "SLUS-00003";
      }
    }
    const fs::path folder = dir_.path() / ("row" + std::to_string(n++));
    fs::create_directories(folder);
    const std::string first = (folder / r.first_name).string(), second = (folder / r.second_name).string();
    const std::string third = (folder / "three.iso").string();
    fs::copy_file(r.first, first);
    fs::copy_file(r.second, second);
    if (three) fs::copy_file(r.third, third);
    RiravuLauncherCDisc set[3] = {{1, nullptr, first.c_str()}, {2, nullptr, second.c_str()},
                                  {3, nullptr, third.c_str()}};
    config_.discs = set;
    config_.disc_count = three ? 3 : 2;
    LauncherModel& m = init(first.c_str());
    const char* got = launcher_model_generate_blocker(&m);
    EXPECT_EQ(got ? std::string(got) : std::string(), r.blocker);
    EXPECT_EQ(m.disc_slot_verdict[1], r.second_verdict);
    for (int slot : {0, 1}) {
      EXPECT_EQ(launcher_model_disc_slot_holds(&m, slot), r.holds[slot]) << "slot " << slot;
      EXPECT_EQ(launcher_model_disc_path(&m, slot), slot ? second : first) << "the file stays in its slot";
    }
    if (!r.blocker.empty()) continue;
    // Generate from the second slot selected: the generator boots disc 1,
    // after the player's yes when a later disc boots another serial.
    launcher_model_select_disc(&m, 1);
    g_generated.clear();
    if (!r.replaced_second.empty()) {
      // Replaced at the same path after its check: read again at Generate,
      // refused with its reason, and the generator never starts.
      fs::copy_file(r.replaced_second, second, fs::copy_options::overwrite_existing);
      launcher_model_start_prepare_disc(&m, m.media_path);
      EXPECT_EQ(m.job_busy, 0);
      EXPECT_EQ(std::string(m.job_error), r.replaced_blocker);
      prep_wait_finished();
      EXPECT_EQ(g_generated, "");
      continue;
    }
    launcher_model_start_prepare_disc(&m, m.media_path);
    EXPECT_EQ(m.disc_set_confirm, r.asks ? 1 : 0);
    EXPECT_EQ(m.job_busy, r.asks ? 0 : 1);
    if (r.asks) {
      const char* question = launcher_model_disc_set_question(&m);
      ASSERT_NE(question, nullptr);
      EXPECT_EQ(std::string(question).find("Disc 2: Boots "), 0u) << question;
      launcher_model_disc_set_confirm_answer(&m, 1);
      EXPECT_EQ(m.disc_slot_confirm[1], 2);
    }
    prep_wait_finished();
    launcher_model_poll_prepare_disc(&m);
    EXPECT_EQ(g_generated, first);
  }
  // The genuine disc 2 without listed serials: its warning names the serial it boots.
  RiravuLauncherCDiscVerify v{};
  ASSERT_EQ(hx_disc_verify(disc2.c_str(), &v), 1);
  EXPECT_EQ(v.verdict, 2);
  EXPECT_EQ(v.later_disc_only, 1);
  EXPECT_STREQ(v.message, "Boots SLUS-00002, not SLUS-00001: another disc of this game only if you confirm it.");
  // A game of one disc has no other discs: another serial of its family is refused.
  roster = {"Game.iso"};
  ASSERT_EQ(hx_disc_verify(disc2.c_str(), &v), 1);
  EXPECT_EQ(v.verdict, 3);
  maps = StartupDiscMaps{};
  roster.clear();
  g_launcher_context.disc_serial.clear();
  config_.discs = nullptr;
  config_.disc_count = 0;
  config_.generate_uses_media = 0;
}

TEST_F(LauncherSetupTest, RegenerationBlockersInTheirOrder) {
  settings_->bios_path[0] = '\0';
  config_.codegen_host = 1;
  LauncherModel& m = init(nullptr);
  copy_str(m.settings.bios_path, sizeof m.settings.bios_path, dir_.str("new.bin").c_str());
  m.bios_needs_build = 1;
  m.job_busy = 1;
  m.bios_prepare = [](const char*, char*, int, RiravuLauncherProgressFn, void*) { return 1; };
  const std::string disc2 = dir_.str("game2.cue");
  RiravuLauncherCDisc set[2] = {{1, nullptr, "/nowhere/a.cue"}, {2, nullptr, "/nowhere/b.cue"}};
  struct Step {
    const char* what;
    std::function<void(LauncherModel&)> change;
    const char* blocker;
  };
  const Step steps[] = {
      {"a job runs", [](LauncherModel&) {}, "Wait for the current job to finish"},
      {"a BIOS prepare needs no disc", [](LauncherModel& mm) { mm.job_busy = 0; }, nullptr},
      {"nothing can generate", [](LauncherModel& mm) { mm.bios_prepare = nullptr; },
       "Generate is unavailable (project/SDK not found)"},
      {"no media", [](LauncherModel& mm) { mm.prepare_disc = [](const char*, char*, int, char*, int) { return 1; }; },
       "Select a disc image first"},
      {"a disc of the set missing",
       [&](LauncherModel& mm) {
         mm.discs = set;
         mm.disc_slots = 2;
         launcher_model_set_rom(&mm, dir_.str("game.cue").c_str());
         mm.disc.verdict = 3;
       },
       "Locate every disc of the set first"},
      {"disc refused, verdict 3",
       [&](LauncherModel&) {
         set[1].path = disc2.c_str();
         launcher_test::write_file(disc2, "cue2");
       },
       "Disc not verified: select a verified disc image"},
      {"disc refused, verdict 0", [](LauncherModel& mm) { mm.disc.verdict = 0; },
       "Disc not verified: select a verified disc image"},
      {"disc accepted with warnings", [](LauncherModel& mm) { mm.disc.verdict = 2; }, nullptr},
      {"no build needed", [](LauncherModel& mm) { mm.bios_needs_build = 0; }, nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change(m);
    const char* got = launcher_model_setup_bios_regen_blocker(&m);
    if (s.blocker)
      EXPECT_STREQ(got, s.blocker);
    else
      EXPECT_EQ(got, nullptr);
    EXPECT_EQ(launcher_model_can_start_bios_regen(&m),
              (!s.blocker && launcher_model_setup_needs_bios_regen(&m)) ? 1 : 0);
  }
  EXPECT_EQ(launcher_model_setup_bios_regen_blocker(nullptr), nullptr);
}

TEST_F(LauncherSetupTest, SmallGatesAndPrepareTexts) {
  config_.codegen_host = 1;
  LauncherModel& m = init(dir_.str("game.cue").c_str());
  EXPECT_EQ(launcher_model_setup_media_confirm_only(&m), 0);
  m.prepare_disc = [](const char*, char*, int, char*, int) { return 1; };
  EXPECT_EQ(launcher_model_setup_media_confirm_only(&m), 1);
  m.generate_required = 1;
  EXPECT_EQ(launcher_model_setup_media_confirm_only(&m), 0);
  EXPECT_EQ(launcher_model_setup_offers_last_build(&m), 0);
  // Setup opened over a Generate that did not finish, the game built before
  // it still there: the generate step stays, and so does the way on.
  m.setup_required = 1;
  m.generate_required = 0;
  EXPECT_EQ(launcher_model_setup_media_confirm_only(&m), 0);
  EXPECT_EQ(launcher_model_setup_offers_last_build(&m), 1);
  EXPECT_EQ(launcher_model_can_finish_setup(&m), 1);
  m.setup_required = 0;

  EXPECT_EQ(launcher_model_netplay_disc_ok(&m), 0);
  m.netplay_available = 1;
  EXPECT_EQ(launcher_model_netplay_disc_ok(&m), 0);  // no tag
  copy_str(m.disc.netplay_tag, sizeof m.disc.netplay_tag, "tag");
  EXPECT_EQ(launcher_model_netplay_disc_ok(&m), 1);
  m.disc.verdict = 2;
  EXPECT_EQ(launcher_model_netplay_disc_ok(&m), 0);

  m.disc.verdict = 1;
  EXPECT_EQ(launcher_model_bios_blocks_play(&m), 0);  // OpenBIOS
  copy_str(m.settings.bios_path, sizeof m.settings.bios_path, dir_.str("new.bin").c_str());
  m.bios_ok = 0;
  EXPECT_EQ(launcher_model_bios_blocks_play(&m), 1);
  m.bios_noun = "firmware";
  EXPECT_EQ(launcher_model_bios_blocks_play(&m), 0);
  m.bios_needs_build = 1;
  EXPECT_EQ(launcher_model_bios_blocks_play(&m), 1);
  m.job_busy = 1;
  EXPECT_EQ(launcher_model_bios_blocks_play(&m), 0);

  EXPECT_EQ(launcher_model_bios_prepare_available(&m), 0);
  EXPECT_STREQ(launcher_model_bios_prepare_title(&m), "Prepare this BIOS");
  EXPECT_STREQ(launcher_model_bios_prepare_button(&m), "Prepare BIOS");
  EXPECT_EQ(std::string(launcher_model_bios_prepare_note(&m)).rfind("This BIOS is not part of the build yet.", 0), 0u);
  m.bios_prepare = [](const char*, char*, int, RiravuLauncherProgressFn, void*) { return 1; };
  m.bios_prepare_title = "Host title";
  EXPECT_EQ(launcher_model_bios_prepare_available(&m), 1);
  EXPECT_STREQ(launcher_model_bios_prepare_title(&m), "Host title");
  EXPECT_EQ(launcher_model_bios_prepare_title(nullptr), nullptr);
}

TEST_F(LauncherSetupTest, BiosSwitchStates) {
  const std::string old_bios = fs::canonical(dir_.path() / "old.bin").string();
  const std::string new_bios = fs::canonical(dir_.path() / "new.bin").string();
  copy_str(settings_->bios_path, sizeof settings_->bios_path, old_bios.c_str());
  LauncherModel& m = init(dir_.str("game.cue").c_str());
  ASSERT_EQ(m.bios_ok, 1);

  // The BIOS already set, chosen again after its file changed: looked at
  // again, and nothing is written for a choice that did not change.
  launcher_test::write_file(old_bios, "changed");
  g_host.bios_calls = 0;
  launcher_model_request_bios_path(&m, old_bios.c_str());
  EXPECT_EQ(g_host.bios_calls, 1);
  EXPECT_EQ(m.settings.bios_path, old_bios);
  EXPECT_FALSE(work_has("bios.cfg"));

  // A refused file keeps the BIOS.
  g_host.bios_answer = RiravuLauncherCBiosVerify{0, 1, "", 0, 0};
  launcher_model_request_bios_path(&m, new_bios.c_str());
  EXPECT_EQ(m.bios_rejected, 1);
  EXPECT_STREQ(m.bios_status_text,
               "Not used: new.bin \xE2\x80\x94 That file is not a usable BIOS. Still using old.bin.");
  EXPECT_EQ(m.settings.bios_path, old_bios);

  // A failing check outside the wizard: pending, and "Switch BIOS?".
  g_host.bios_result = 0;
  launcher_model_request_bios_path(&m, new_bios.c_str());
  EXPECT_EQ(m.bios_switch_confirm, 1);
  EXPECT_EQ(m.bios_pending_path, new_bios);
  EXPECT_STREQ(m.bios_status_text, "BIOS verification failed.");
  EXPECT_EQ(m.settings.bios_path, old_bios);
  EXPECT_EQ(m.bios_previous_saved, 0);

  // Cancelled from the wizard's regeneration step: the wizard reopens.
  m.return_to_wizard = 1;
  launcher_model_bios_confirm_cancel(&m);
  EXPECT_EQ(m.bios_switch_confirm, 0);
  EXPECT_STREQ(m.bios_pending_path, "");
  EXPECT_EQ(m.setup_wizard_open, 1);
  EXPECT_EQ(m.return_to_wizard, 0);

  // Inside the wizard the switch is made at once, uncommitted, not remembered.
  g_host.bios_result = 1;
  g_host.bios_answer = RiravuLauncherCBiosVerify{0, 1, "", 1, 0};
  launcher_model_request_bios_path(&m, new_bios.c_str());
  EXPECT_EQ(m.settings.bios_path, new_bios);
  EXPECT_EQ(m.bios_previous_saved, 1);
  EXPECT_EQ(m.bios_previous_path, old_bios);
  EXPECT_EQ(m.bios_needs_build, 1);
  EXPECT_EQ(std::string(m.bios_status_text).rfind("This retail BIOS is not compiled", 0), 0u);
  EXPECT_FALSE(work_has("bios.cfg"));

  // A kick with nothing to build (no codegen host) reverts and remembers.
  lm_bios_kick_generate(&m);
  EXPECT_EQ(m.settings.bios_path, old_bios);
  EXPECT_EQ(m.bios_previous_saved, 0);
  EXPECT_EQ(work_file("bios.cfg"), old_bios + "\n");

  // With the codegen host but no way to build: reverted, wizard at the disc step.
  m.codegen_host = 1;
  launcher_model_request_bios_path(&m, new_bios.c_str());
  ASSERT_EQ(m.bios_previous_saved, 1);
  m.setup_wizard_open = 0;
  lm_bios_kick_generate(&m);
  EXPECT_EQ(m.settings.bios_path, old_bios);
  EXPECT_EQ(m.setup_wizard_open, 1);
  EXPECT_EQ(m.toolchain_step_done, 1);

  // A usable one is taken and remembered, and an earlier refusal is over;
  // the empty path clears it.
  m.bios_rejected = 1;
  g_host.bios_answer = RiravuLauncherCBiosVerify{1, 1, "", 0, 0};
  launcher_model_request_bios_path(&m, new_bios.c_str());
  EXPECT_EQ(m.settings.bios_path, new_bios);
  EXPECT_EQ(m.bios_rejected, 0);
  EXPECT_EQ(work_file("bios.cfg"), new_bios + "\n");
  EXPECT_EQ(exe_file("bios.cfg"), new_bios + "\n");
  launcher_model_bios_play_prompt(&m);
  launcher_model_bios_play_use_openbios(&m);
  EXPECT_EQ(m.bios_play_prompt, 0);
  EXPECT_STREQ(m.settings.bios_path, "");
  EXPECT_FALSE(work_has("bios.cfg"));
}

// The BIOS as the host's own check reads the files: a chosen image
// moved away blocks Generate by name until the player chooses again, with
// nothing started and nothing remembered over it; a blank image is refused
// naming the file, and a later good choice ends the refusal.
TEST_F(LauncherSetupTest, AChosenBiosThatIsGoneBlocksGenerateByName) {
  std::string image(512 * 1024, '\0');
  test_support::stamp_bios_reset_code(image.data());
  launcher_test::write_file(dir_.path() / "mine.bin", image);
  launcher_test::write_file(dir_.path() / "zeros.bin", std::string(512 * 1024, '\0'));
  const std::string mine = fs::canonical(dir_.path() / "mine.bin").string();
  config_.bios_verify = hx_bios_verify;
  config_.codegen_host = 1;
  config_.generate_uses_media = 1;
  config_.persist_setup = persist_setup_records;
  config_.generate = [](const char*, char*, int, char*, int, RiravuLauncherProgressFn, void*) { return 1; };
  LauncherModel& m = init(dir_.str("game.cue").c_str());
  launcher_model_request_bios_path(&m, mine.c_str());
  ASSERT_EQ(m.settings.bios_path, mine);
  ASSERT_EQ(m.bios_ok, 1);

  // In a project any BIOS will do, but a file of the size that is none (a
  // blank one, text) is refused, and the choice stays.
  std::string text(512 * 1024, 'a');
  text[1] = '\n';
  launcher_test::write_file(dir_.path() / "notes.bin", text);
  const struct {
    const char* file;
    const char* said;
  } refused[] = {
      {"zeros.bin",
       "Not used: zeros.bin \xE2\x80\x94 That file holds no BIOS code: every byte is 0x00. Still using mine.bin."},
      {"notes.bin",
       "Not used: notes.bin \xE2\x80\x94 That file is not a BIOS image: it does not begin with a BIOS's start-up "
       "code. Still using mine.bin."},
  };
  for (const auto& r : refused) {
    launcher_model_request_bios_path(&m, dir_.str(r.file).c_str());
    EXPECT_EQ(m.bios_rejected, 1) << r.file;
    EXPECT_STREQ(m.bios_status_text, r.said);
    EXPECT_EQ(m.settings.bios_path, mine);
    EXPECT_EQ(launcher_model_generate_blocker(&m), nullptr);
  }

  fs::rename(mine, mine + ".moved");
  const int persisted = g_host.persist_setup_calls;
  launcher_model_start_prepare_disc(&m, m.media_path);
  const std::string said = "The chosen BIOS cannot be used: " + mine +
                           " \xE2\x80\x94 BIOS file not found. Choose it again, or choose OpenBIOS.";
  EXPECT_EQ(m.job_busy, 0) << "nothing generated";
  EXPECT_EQ(m.job_error, said);
  EXPECT_EQ(m.settings.bios_path, mine) << "the choice stays the player's";
  EXPECT_EQ(g_host.persist_setup_calls, persisted) << "nothing remembered over it";
  EXPECT_EQ(m.bios_rejected, 0);
  EXPECT_STREQ(launcher_model_generate_blocker(&m), said.c_str());

  // Put back and chosen again at the same path, it is looked at again:
  // Generate may go.
  fs::rename(mine + ".moved", mine);
  launcher_model_request_bios_path(&m, mine.c_str());
  EXPECT_EQ(m.settings.bios_path, mine);
  EXPECT_EQ(m.bios_ok, 1);
  EXPECT_EQ(launcher_model_generate_blocker(&m), nullptr);
  launcher_model_start_prepare_disc(&m, m.media_path);
  EXPECT_STREQ(m.job_error, "");
  EXPECT_EQ(m.job_busy, 1);
  prep_wait_finished();
  launcher_model_poll_prepare_disc(&m);

  // Gone again, and the same path chosen while it is gone: still held back.
  fs::rename(mine, mine + ".moved");
  launcher_model_request_bios_path(&m, mine.c_str());
  EXPECT_STREQ(launcher_model_generate_blocker(&m), said.c_str());
  // OpenBIOS: Generate may go.
  launcher_model_request_bios_path(&m, "");
  EXPECT_EQ(launcher_model_generate_blocker(&m), nullptr);
  EXPECT_EQ(g_host.persisted_bios, "");
}

TEST_F(LauncherSetupTest, BiosThroughASymbolicLinkIsStoredResolved) {
  link_to("new.bin", "bios.bin");
  const std::string link = dir_.str("links") + "/../links/bios.bin";
  std::string want;
  ASSERT_NO_FATAL_FAILURE(want = realpath_of(link));
  LauncherModel& m = init(dir_.str("game.cue").c_str());
  launcher_model_request_bios_path(&m, link.c_str());
  EXPECT_EQ(m.settings.bios_path, want);
  EXPECT_EQ(work_file("bios.cfg"), want + "\n");
}

// The direct BIOS choice skips the confirmation even for a BIOS the host
// says needs a build, forgets a pending switch, asks the host again and
// rewrites bios.cfg; an empty path returns to the built-in BIOS.
TEST_F(LauncherSetupTest, SetBiosPathStoresTheResolvedPathAndForgetsAPendingSwitch) {
  const std::string link = link_to("old.bin", "retail.bin");
  std::string want;
  ASSERT_NO_FATAL_FAILURE(want = realpath_of(link));
  LauncherModel& m = init(dir_.str("game.cue").c_str());
  g_host.bios_answer = RiravuLauncherCBiosVerify{0, 1, "", 1, 0};
  launcher_model_request_bios_path(&m, dir_.str("new.bin").c_str());
  ASSERT_EQ(m.bios_switch_confirm, 1);
  ASSERT_NE(m.bios_pending_path[0], '\0');
  g_host.bios_answer = RiravuLauncherCBiosVerify{1, 1, "", 0, 0};
  const int calls_before = g_host.bios_calls;
  launcher_model_set_bios_path(&m, link.c_str());
  EXPECT_EQ(m.settings.bios_path, want);
  EXPECT_EQ(m.bios_switch_confirm, 0);
  EXPECT_EQ(m.bios_pending_path[0], '\0');
  EXPECT_EQ(m.bios_previous_saved, 0);
  EXPECT_GT(g_host.bios_calls, calls_before);
  EXPECT_EQ(m.bios_ok, 1);
  EXPECT_EQ(work_file("bios.cfg"), want + "\n");
  EXPECT_EQ(exe_file("bios.cfg"), want + "\n");

  launcher_model_set_bios_path(&m, "");
  EXPECT_STREQ(m.settings.bios_path, "");
  EXPECT_FALSE(work_has("bios.cfg"));
  launcher_model_set_bios_path(&m, link.c_str());
  launcher_model_set_bios_path(&m, nullptr);
  EXPECT_STREQ(m.settings.bios_path, "");
  // A path that does not resolve is kept as given.
  const std::string missing = dir_.str("links") + "/absent.bin";
  launcher_model_set_bios_path(&m, missing.c_str());
  EXPECT_EQ(m.settings.bios_path, missing);
  launcher_model_set_bios_path(nullptr, link.c_str());
}

TEST_F(LauncherSetupTest, DiscSetSidecarsJoinSlotsWhenOneOpens) {
  const std::string disc1 = dir_.str("game.cue");
  const std::string disc2 = dir_.str("game2.cue");  // never created
  RiravuLauncherCDisc set[2] = {{1, nullptr, disc1.c_str()}, {2, nullptr, disc2.c_str()}};
  config_.discs = set;
  config_.disc_count = 2;
  LauncherModel& m = init(disc1.c_str());
  EXPECT_EQ(lm_persist_setup_sidecars(&m), 1);
  EXPECT_EQ(work_file("disc.cfg"), disc1 + "\n" + disc2 + "\n");
  EXPECT_EQ(exe_file("disc.cfg"), disc1 + "\n" + disc2 + "\n");
  EXPECT_EQ(work_file("rom.cfg"), disc1 + "\n");
  EXPECT_FALSE(work_has("bios.cfg"));  // OpenBIOS

  // No slot file opens: the media path alone.
  const std::string gone = dir_.str("gone.cue");
  launcher_model_set_disc_path(&m, 0, gone.c_str());
  launcher_model_set_rom(&m, gone.c_str());
  EXPECT_EQ(lm_persist_setup_sidecars(&m), 1);
  EXPECT_EQ(work_file("disc.cfg"), gone + "\n");
}

TEST_F(LauncherSetupTest, SidecarsGoToEveryFolderAndEmptyValuesDelete) {
  const std::string disc = dir_.str("game.cue");
  const std::string bios = fs::canonical(dir_.path() / "new.bin").string();
  copy_str(settings_->bios_path, sizeof settings_->bios_path, bios.c_str());
  LauncherModel& m = init(disc.c_str());
  fs::create_directories(dir_.path() / "rebuilt");
  copy_str(m.rebuilt_exe_path, sizeof m.rebuilt_exe_path, dir_.str("rebuilt/skarvel").c_str());
  // Links planted in the working folder (wherever the program was started)
  // are replaced, never written through; a link the player keeps beside the
  // program is written through, as for every player file.
  for (const char* name : {"rom.cfg", "disc.cfg", "bios.cfg"}) {
    launcher_test::write_file(dir_.path() / (std::string("outside-") + name), "outside file\n");
    fs::create_symlink(dir_.path() / (std::string("outside-") + name), dir_.path() / "work" / name);
  }
  launcher_test::write_file(dir_.path() / "kept-rom.cfg", "old\n");
  fs::create_symlink(dir_.path() / "kept-rom.cfg", dir_.path() / "exe" / "rom.cfg");
  EXPECT_EQ(lm_persist_setup_sidecars(&m), 1);
  for (const char* name : {"rom.cfg", "disc.cfg", "bios.cfg"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(dir_.path() / (std::string("outside-") + name)), "outside file\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_.path() / "work" / name)));
  }
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "exe" / "rom.cfg"));
  EXPECT_EQ(read_file(dir_.path() / "kept-rom.cfg"), disc + "\n");
  for (const char* folder : {"work", "exe", "rebuilt"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(read_file(dir_.path() / folder / "rom.cfg"), disc + "\n");
    EXPECT_EQ(read_file(dir_.path() / folder / "disc.cfg"), disc + "\n");
    EXPECT_EQ(read_file(dir_.path() / folder / "bios.cfg"), bios + "\n");
  }
  // Start-up reads back what the launcher wrote beside the executable.
  const std::string argv0 = dir_.str("exe/skarvel");
  EXPECT_EQ(read_cached_path(argv0.c_str(), "bios.cfg").string(), bios);
  EXPECT_EQ(read_cached_path(argv0.c_str(), "disc.cfg").string(), disc);

  // Empty values delete every copy that is a file of ours; the player's link
  // stays and says no value through an empty file.
  m.settings.bios_path[0] = '\0';
  launcher_model_set_rom(&m, nullptr);
  EXPECT_EQ(lm_persist_setup_sidecars(&m), 1);
  for (const char* folder : {"work", "exe", "rebuilt"})
    for (const char* name : {"rom.cfg", "disc.cfg", "bios.cfg"}) {
      if (std::string(folder) == "exe" && std::string(name) == "rom.cfg") continue;
      EXPECT_FALSE(fs::exists(dir_.path() / folder / name)) << folder << "/" << name;
    }
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "exe" / "rom.cfg"));
  EXPECT_EQ(read_file(dir_.path() / "kept-rom.cfg"), "");
}

TEST_F(LauncherSetupTest, AFolderThatIsAFileFailsSilentlyLeavingTheOtherCopies) {
  const std::string disc = dir_.str("game.cue");
  LauncherModel& m = init(disc.c_str());
  launcher_test::write_file(dir_.path() / "plain", "not a folder");
  struct Row {
    const char* what;
    std::string rebuilt;
  };
  const Row rows[] = {
      {"folder is a file", dir_.str("plain") + "/skarvel"},
      {"no folder part", "skarvel"},
      {"folder of 1024 characters, first refused", "/" + std::string(1023, 'a') + "/skarvel"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove(dir_.path() / "work" / "rom.cfg");
    fs::remove(dir_.path() / "exe" / "rom.cfg");
    copy_str(m.rebuilt_exe_path, sizeof m.rebuilt_exe_path, r.rebuilt.c_str());
    EXPECT_EQ(lm_persist_setup_sidecars(&m), 1);
    EXPECT_EQ(work_file("rom.cfg"), disc + "\n");
    EXPECT_EQ(exe_file("rom.cfg"), disc + "\n");
    EXPECT_EQ(read_file(dir_.path() / "plain"), "not a folder");
  }
}

// Started in the program's own folder, however its name reaches it, the
// working folder is that named folder: written once, a link the player keeps
// there written through, and each file that could not be written named once.
// bios.cfg, with no BIOS chosen and none there, needs no write at all.
TEST_F(LauncherSetupTest, StartedInTheProgramsFolderItIsWrittenOnceAsTheNamedFolder) {
  const fs::path work = dir_.path() / "work";
  fs::create_directory_symlink(work, dir_.path() / "to-work");
  const std::string disc = dir_.str("game.cue");
  launcher_test::write_file(dir_.path() / "other.cue", "cue");
  const std::string other = dir_.str("other.cue");
  struct Row {
    const char* how;
    std::string exe_dir;
  } rows[] = {{"by its own name", work.string()}, {"through a link", dir_.str("to-work")},
              {"with a dot", work.string() + "/."}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.how);
    for (const char* name : {"rom.cfg", "disc.cfg", "bios.cfg"}) fs::remove(work / name);
    launcher_test::write_file(dir_.path() / "kept-rom.cfg", "old\n");
    fs::create_symlink(dir_.path() / "kept-rom.cfg", work / "rom.cfg");
    lm_set_exe_dir_override(r.exe_dir.c_str());
    LauncherModel& m = init(disc.c_str());
    EXPECT_EQ(lm_persist_setup_sidecars(&m), 1);
    EXPECT_TRUE(fs::is_symlink(work / "rom.cfg"));
    EXPECT_EQ(read_file(dir_.path() / "kept-rom.cfg"), disc + "\n");
    EXPECT_EQ(work_file("disc.cfg"), disc + "\n");
    EXPECT_FALSE(work_has("bios.cfg"));

    launcher_model_set_rom(&m, other.c_str());
    ASSERT_TRUE(test_support::run_in_folder(true, work.string(), [&] { EXPECT_EQ(lm_persist_setup_sidecars(&m), 0); }));
    EXPECT_STREQ(m.file_notice, ("Your change could not be saved: " + player_path_shown(r.exe_dir + "/disc.cfg") +
                                 ": Permission denied")
                                    .c_str());
    EXPECT_EQ(read_file(dir_.path() / "kept-rom.cfg"), other + "\n");
    EXPECT_EQ(work_file("disc.cfg"), disc + "\n");
  }
  lm_set_exe_dir_override(dir_.str("exe").c_str());
}

// A disc chosen with Browse and played is the disc the working folder's
// rom.cfg and disc.cfg remember, and rom.cfg beside the program (whose
// disc.cfg and bios.cfg the host writes at Play). A host with its own record
// keeps the working folder out of it.
TEST_F(LauncherSetupTest, PlayRemembersTheDiscPlayedInTheWorkingFolder) {
  const std::string disc = dir_.str("game.cue");
  launcher_test::write_file(dir_.path() / "other.cue", "cue");
  const std::string other = dir_.str("other.cue");
  config_.codegen_host = 1;
  for (const bool host_record : {false, true}) {
    SCOPED_TRACE(host_record ? "the host keeps a record" : "no record of the host's");
    config_.persist_setup = host_record ? persist_setup_records : nullptr;
    for (const char* folder : {"work", "exe"})
      for (const char* name : {"rom.cfg", "disc.cfg", "bios.cfg"}) fs::remove(dir_.path() / folder / name);
    LauncherModel& m = init(disc.c_str());
    EXPECT_EQ(lm_persist_setup_sidecars(&m), 1);
    launcher_model_set_rom(&m, other.c_str());
    EXPECT_EQ(lm_remember_played_media(&m), 1);
    EXPECT_EQ(work_file("rom.cfg"), host_record ? "" : other + "\n");
    EXPECT_EQ(work_file("disc.cfg"), host_record ? "" : other + "\n");
    EXPECT_EQ(exe_file("rom.cfg"), host_record ? disc + "\n" : other + "\n");
    EXPECT_EQ(exe_file("disc.cfg"), disc + "\n");
    EXPECT_STREQ(m.file_notice, "");
  }
}

// A host with its own record of the setup knows the game's folder: the
// working folder, which may be any other, gets no copy; beside the program
// still does.
TEST_F(LauncherSetupTest, AHostThatRecordsTheSetupLeavesTheWorkingFolderAlone) {
  const std::string disc = dir_.str("game.cue");
  config_.persist_setup = persist_setup_records;
  LauncherModel& m = init(disc.c_str());
  EXPECT_EQ(lm_persist_setup_sidecars(&m), 1);
  EXPECT_EQ(g_host.persist_setup_calls, 1);
  EXPECT_EQ(exe_file("rom.cfg"), disc + "\n");
  for (const char* name : {"rom.cfg", "disc.cfg", "bios.cfg"}) EXPECT_FALSE(work_has(name)) << name;
}

TEST_F(LauncherSetupTest, HostKeptSetupWritesNoFileButCallsTheHost) {
  const std::string disc1 = dir_.str("game.cue");
  const std::string disc2 = dir_.str("game2.cue");
  const std::string bios = fs::canonical(dir_.path() / "new.bin").string();
  copy_str(settings_->bios_path, sizeof settings_->bios_path, bios.c_str());
  config_.host_persists_setup = 1;
  config_.persist_setup = persist_setup_records;
  config_.persist_discs = persist_discs_records;

  LauncherModel& single = init(disc1.c_str());
  EXPECT_EQ(lm_persist_setup_sidecars(&single), 1);
  EXPECT_EQ(g_host.persist_setup_calls, 1);
  EXPECT_EQ(g_host.persist_discs_calls, 0);
  EXPECT_EQ(g_host.persisted_media, disc1);
  EXPECT_EQ(g_host.persisted_bios, bios);

  g_host = HostScript{};
  RiravuLauncherCDisc set[2] = {{1, nullptr, disc1.c_str()}, {2, nullptr, disc2.c_str()}};
  config_.discs = set;
  config_.disc_count = 2;
  LauncherModel& two = init(disc1.c_str());
  EXPECT_EQ(lm_persist_setup_sidecars(&two), 1);
  EXPECT_EQ(g_host.persist_setup_calls, 0);
  EXPECT_EQ(g_host.persist_discs_calls, 1);
  EXPECT_EQ(g_host.persisted_discs, (std::vector<std::string>{disc1, disc2}));
  EXPECT_EQ(g_host.persisted_bios, bios);

  for (const char* folder : {"work", "exe"})
    for (const char* name : {"rom.cfg", "disc.cfg", "bios.cfg"})
      EXPECT_FALSE(fs::exists(dir_.path() / folder / name)) << folder << "/" << name;
}

// The host's record failing is the setup not kept: the player reads it in
// the window with the host's reason, for the single disc and the set alike.
TEST_F(LauncherSetupTest, AHostRecordThatFailsIsToldAndNotCalledKept) {
  const std::string disc1 = dir_.str("game.cue");
  const std::string disc2 = dir_.str("game2.cue");
  config_.host_persists_setup = 1;
  config_.persist_setup = persist_setup_records;
  config_.persist_discs = persist_discs_records;
  RiravuLauncherCDisc set[2] = {{1, nullptr, disc1.c_str()}, {2, nullptr, disc2.c_str()}};
  const std::string bios = fs::canonical(dir_.path() / "new.bin").string();
  const struct {
    const char* what;
    int disc_count;
    int err;
    bool bios_chosen = false;  // else bios.cfg needs no write and is not named
  } rows[] = {{"single disc, written", 0, 0},
              {"single disc, read-only folder", 0, EROFS},
              {"single disc and a BIOS, read-only folder", 0, EROFS, true},
              {"disc set, written", 2, 0},
              {"disc set, disk full", 2, ENOSPC},
              {"disc set and a BIOS, disk full", 2, ENOSPC, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    g_host = HostScript{};
    g_host.persist_errno = r.err;
    config_.discs = r.disc_count ? set : nullptr;
    config_.disc_count = r.disc_count;
    copy_str(settings_->bios_path, sizeof settings_->bios_path, r.bios_chosen ? bios.c_str() : "");
    LauncherModel& m = init(disc1.c_str());
    EXPECT_EQ(lm_persist_setup_sidecars(&m), r.err ? 0 : 1);
    EXPECT_EQ(g_host.persist_setup_calls + g_host.persist_discs_calls, 1);
    if (!r.err) {
      EXPECT_STREQ(m.file_notice, "");
      continue;
    }
    const std::string shown = m.file_notice;
    EXPECT_NE(shown.find("could not be saved"), std::string::npos) << shown;
    EXPECT_NE(shown.find("disc.cfg"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("bios.cfg") != std::string::npos, r.bios_chosen) << shown;
    EXPECT_NE(shown.find(std::strerror(r.err)), std::string::npos) << shown;
  }
}

}  // namespace
