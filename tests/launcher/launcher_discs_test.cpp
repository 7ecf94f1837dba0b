// Disc slots of a multi-disc set and the remembered-path files, on files
// made in a temporary folder: numbering, labels, effective paths, sibling
// discs found from a present one, re-identification on the selected slot, and
// the sidecar writer and readers.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "core/save_failure.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/launcher_folders.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;

using launcher_test::write_file;

int g_verify_calls = 0;
std::string g_verified_path;

int verify_counts(const char* path, RiravuLauncherCDiscVerify* out) {
  ++g_verify_calls;
  g_verified_path = path;
  std::snprintf(out->serial, sizeof out->serial, "SLUS-00001");
  out->verdict = 1;
  return 1;
}

// The set's disc a file holds, as its serial names it: the file's text is
// the disc's number.
int verify_by_serial(const char* path, RiravuLauncherCDiscVerify* out) {
  std::ifstream in(path);
  int number = 0;
  in >> number;
  std::snprintf(out->serial, sizeof out->serial, "SLUS-0000%d", number);
  out->set_disc = number;
  out->verdict = 1;
  return 1;
}

class LauncherDiscsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_verify_calls = 0;
    g_verified_path.clear();
    model_ = std::make_unique<LauncherModel>();
    std::memset(&config_, 0, sizeof config_);
    config_.system_name = "PLAYSTATION";
    config_.disc_verify = verify_counts;
  }
  LauncherModel& init(const RiravuLauncherCDisc* discs, int count, const char* media = nullptr) {
    config_.discs = discs;
    config_.disc_count = count;
    launcher_model_init(model_.get(), nullptr, &config_, media);
    return *model_;
  }
  std::string touch(const std::string& rel) {
    write_file(dir_.path() / rel, "disc");
    return dir_.str(rel);
  }

  launcher_test::LauncherFolders folders_{"launcher-discs"};
  const test_support::TempDir& dir_ = folders_.dir();
  std::unique_ptr<LauncherModel> model_;
  RiravuLauncherCConfig config_;
};

TEST_F(LauncherDiscsTest, SlotsAreNumberedLabelledAndCounted) {
  const std::string one = touch("set/one.cue");
  const RiravuLauncherCDisc discs[] = {
      {0, nullptr, one.c_str()}, {0, "", "/nowhere/two.cue"}, {-3, "Bonus", "/nowhere/three.cue"}, {4, nullptr, ""},
      {5, nullptr, "/nowhere/five.cue"}};
  LauncherModel& m = init(discs, 5);
  ASSERT_EQ(launcher_model_disc_count(&m), 3) << "slots end at the first entry without a path";
  EXPECT_EQ(launcher_model_disc_number(&m, 0), 1);
  EXPECT_EQ(launcher_model_disc_number(&m, 1), 2);
  EXPECT_EQ(launcher_model_disc_number(&m, 2), 3);
  EXPECT_STREQ(launcher_model_disc_label(&m, 1), "Disc 2");
  EXPECT_STREQ(launcher_model_disc_label(&m, 2), "Bonus");
  EXPECT_EQ(launcher_model_disc_ready(&m, 0), 1);
  EXPECT_EQ(launcher_model_disc_ready(&m, 1), 0);
  EXPECT_EQ(launcher_model_discs_ready_count(&m), 1);
  for (int bad : {-1, 3}) {
    EXPECT_EQ(launcher_model_disc_number(&m, bad), 0);
    EXPECT_STREQ(launcher_model_disc_label(&m, bad), "");
    EXPECT_STREQ(launcher_model_disc_path(&m, bad), "");
    EXPECT_EQ(launcher_model_disc_ready(&m, bad), 0);
  }
  EXPECT_EQ(launcher_model_disc_count(nullptr), 0);
  EXPECT_EQ(launcher_model_disc_selected(nullptr), -1);

  // A first entry without a path keeps no disc list at all.
  const RiravuLauncherCDisc none[] = {{1, nullptr, nullptr}, {2, nullptr, "/nowhere/b.cue"}};
  LauncherModel& n = init(none, 2);
  EXPECT_EQ(launcher_model_disc_count(&n), 0);
  EXPECT_EQ(launcher_model_disc_selected(&n), -1);
  EXPECT_STREQ(launcher_model_disc_label(&n, 0), "");
}

TEST_F(LauncherDiscsTest, SuggestedNamesTakeTheLastSeparatorOfEitherKind) {
  const RiravuLauncherCDisc discs[] = {
      {1, nullptr, "D:\\games\\disc2.cue"}, {2, nullptr, "/a/b\\c.cue"}, {3, nullptr, "plain.cue"}};
  LauncherModel& m = init(discs, 3);
  EXPECT_STREQ(launcher_model_disc_suggested_name(&m, 0), "disc2.cue");
  EXPECT_STREQ(launcher_model_disc_suggested_name(&m, 1), "c.cue");
  EXPECT_STREQ(launcher_model_disc_suggested_name(&m, 2), "plain.cue");
  EXPECT_STREQ(launcher_model_disc_suggested_name(&m, 3), "");
}

TEST_F(LauncherDiscsTest, AutofillFindsSiblingDiscs) {
  struct Row {
    const char* what;
    std::string source;     // slot 1's file, made present
    std::string sibling;    // a file made beside it
    std::string want;       // slot 2's path after autofill
    int filled;
  };
  const Row rows[] = {
      {"folder and file", "games/Title (Disc 1)/Title (Disc 1).cue", "games/Title (Disc 2)/Title (Disc 2).cue",
       "games/Title (Disc 2)/Title (Disc 2).cue", 1},
      {"cd without a blank keeps the capitals", "g/Game_CD1.cue", "g/Game_CD2.cue", "g/Game_CD2.cue", 1},
      {"disc 10 is not disc 1", "h/Disc 10.cue", "h/Disc 20.cue", "", 0},
      {"lower-case word", "k/game disc1.cue", "k/game disc2.cue", "k/game disc2.cue", 1},
      {"no sibling file", "n/Game (Disc 1).cue", "n/Other.cue", "", 0},
      {"named as the game's list names it", "l/mine.cue", "l/second.cue", "l/second.cue", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string source = touch(r.source);
    touch(r.sibling);
    // The list names slot 2's file "second.cue", in a folder that is not there.
    const std::string missing = dir_.str("absent/second.cue");
    const RiravuLauncherCDisc discs[] = {{1, nullptr, source.c_str()}, {2, nullptr, missing.c_str()}};
    LauncherModel& m = init(discs, 2, source.c_str());
    EXPECT_EQ(launcher_model_autofill_sibling_discs(&m), r.filled);
    EXPECT_EQ(std::string(launcher_model_disc_path(&m, 1)), r.want.empty() ? missing : dir_.str(r.want));
    EXPECT_EQ(launcher_model_discs_ready_count(&m), 1 + r.filled);
    EXPECT_STREQ(m.media_path, source.c_str()) << "slot 1 stays the media";
  }
}

TEST_F(LauncherDiscsTest, AutofillNeedsTwoSlotsAndAPresentSource) {
  const std::string one = touch("x/Game (Disc 1).cue");
  touch("x/Game (Disc 2).cue");
  const RiravuLauncherCDisc single[] = {{1, nullptr, one.c_str()}};
  EXPECT_EQ(launcher_model_autofill_sibling_discs(&init(single, 1)), 0);
  const RiravuLauncherCDisc absent[] = {{1, nullptr, "/nowhere/Game (Disc 1).cue"},
                                        {2, nullptr, "/nowhere/Game (Disc 2).cue"}};
  EXPECT_EQ(launcher_model_autofill_sibling_discs(&init(absent, 2)), 0);
  // Two slots with the same number are never filled from each other.
  const RiravuLauncherCDisc same[] = {{1, nullptr, one.c_str()}, {1, nullptr, "/nowhere/b.cue"}};
  EXPECT_EQ(launcher_model_autofill_sibling_discs(&init(same, 2)), 0);
}

TEST_F(LauncherDiscsTest, SettingAPathReidentifiesOnlyTheSelectedSlot) {
  const std::string a = touch("s/a.cue");
  const std::string b = touch("s/b.cue");
  const std::string c = touch("s/c.cue");
  const RiravuLauncherCDisc discs[] = {{1, nullptr, a.c_str()}, {2, nullptr, "/nowhere/b.cue"}};
  LauncherModel& m = init(discs, 2, a.c_str());
  EXPECT_EQ(launcher_model_disc_selected(&m), 0);
  EXPECT_EQ(m.settings.selected_disc, 1);
  const int after_init = g_verify_calls;

  launcher_model_set_disc_path(&m, 1, b.c_str());
  EXPECT_EQ(g_verify_calls, after_init) << "another slot: no media change";
  EXPECT_STREQ(m.media_path, a.c_str());
  EXPECT_STREQ(launcher_model_disc_path(&m, 1), b.c_str());

  launcher_model_set_disc_path(&m, 0, c.c_str());
  EXPECT_EQ(g_verify_calls, after_init + 1) << "the selected slot: verified again";
  EXPECT_EQ(g_verified_path, c);
  EXPECT_STREQ(m.media_path, c.c_str());

  launcher_model_select_disc(&m, 1);
  EXPECT_EQ(launcher_model_disc_selected(&m), 1);
  EXPECT_EQ(m.settings.selected_disc, 2);
  EXPECT_STREQ(m.media_path, b.c_str());
  EXPECT_EQ(g_verify_calls, after_init + 2);
  launcher_model_select_disc(&m, 2);  // no such slot
  EXPECT_EQ(g_verify_calls, after_init + 2);
  launcher_model_select_disc(&m, 1);  // already selected: chosen again, read again
  EXPECT_EQ(g_verify_calls, after_init + 3);
  EXPECT_EQ(launcher_model_disc_selected(&m), 1);

  // An empty override falls back to the host's default path.
  launcher_model_set_disc_path(&m, 1, nullptr);
  EXPECT_STREQ(launcher_model_disc_path(&m, 1), "/nowhere/b.cue");
  EXPECT_STREQ(m.media_path, "/nowhere/b.cue");

  // A long override is cut to 511 characters.
  const std::string long_path(600, 'p');
  launcher_model_set_disc_path(&m, 0, long_path.c_str());
  EXPECT_EQ(std::strlen(launcher_model_disc_path(&m, 0)), 511u);
}

TEST_F(LauncherDiscsTest, MediaPicksTheSlotByPathOrName) {
  const std::string a = touch("p/Game (Disc 1).cue");
  const std::string b = touch("p/Game (Disc 2).cue");
  const std::string moved = touch("elsewhere/GAME (DISC 2).bin");
  const std::string other = touch("elsewhere/unrelated.cue");
  const RiravuLauncherCDisc discs[] = {{1, nullptr, a.c_str()}, {7, nullptr, b.c_str()}};
  LauncherModel& m = init(discs, 2, a.c_str());
  launcher_model_set_rom(&m, moved.c_str());
  EXPECT_EQ(launcher_model_disc_selected(&m), 1) << "same name without extension, any case";
  EXPECT_EQ(m.settings.selected_disc, 7);
  EXPECT_STREQ(launcher_model_disc_path(&m, 1), b.c_str()) << "a name match keeps the slot's path";
  launcher_model_set_rom(&m, other.c_str());
  EXPECT_EQ(launcher_model_disc_selected(&m), 1);
  EXPECT_STREQ(launcher_model_disc_path(&m, 1), other.c_str()) << "no match: the current slot takes the path";
}

// A disc whose serial names a disc of the set is that disc, whatever its
// file is called: browsed with another slot selected, it goes into its own
// slot, which is selected, and the player is told; put into a slot by the
// wizard's own request, it stays there for the set's check to refuse.
TEST_F(LauncherDiscsTest, ADiscIsPlacedByItsSerial) {
  config_.disc_verify = verify_by_serial;
  write_file(dir_.path() / "away" / "Skarvel (Disc 2).cue", "2");
  write_file(dir_.path() / "away" / "one.cue", "1");
  const std::string two = dir_.str("away/Skarvel (Disc 2).cue"), one = dir_.str("away/one.cue");
  const RiravuLauncherCDisc discs[] = {
      {1, nullptr, "/nowhere/disc1.cue"}, {2, nullptr, "/nowhere/disc2.cue"}, {3, nullptr, "/nowhere/disc3.cue"}};
  LauncherModel& m = init(discs, 3, one.c_str());
  EXPECT_EQ(launcher_model_disc_selected(&m), 0);
  EXPECT_STREQ(launcher_model_disc_path(&m, 0), one.c_str()) << "disc 1 goes into slot 1";
  EXPECT_EQ(m.job_status[0], '\0') << "nothing moved, nothing said";
  launcher_model_set_rom(&m, two.c_str());
  EXPECT_EQ(launcher_model_disc_selected(&m), 1);
  EXPECT_EQ(m.settings.selected_disc, 2);
  EXPECT_STREQ(launcher_model_disc_path(&m, 1), two.c_str());
  EXPECT_STREQ(launcher_model_disc_path(&m, 0), one.c_str()) << "disc 1's slot keeps disc 1";
  EXPECT_STREQ(m.job_status, "Skarvel (Disc 2).cue is Disc 2: it was put in that slot.");

  LauncherModel& w = init(discs, 3, one.c_str());
  launcher_model_set_disc_path(&w, 0, two.c_str());
  EXPECT_EQ(launcher_model_disc_selected(&w), 0);
  EXPECT_STREQ(launcher_model_disc_path(&w, 0), two.c_str());
  EXPECT_STREQ(launcher_model_disc_slot_holds(&w, 0), "Disc 2 (SLUS-00002)") << "said, the file kept";
  EXPECT_STREQ(launcher_model_disc_slot_holds(&w, 1), "") << "nothing known of an absent disc";
}

// A slot the host listed that already holds another slot's disc (disc 2
// under disc 1's file name, or a remembered set in the wrong order) stays as
// it is and says which disc it holds; a disc in its own slot, or naming no
// disc of the set, says nothing.
TEST_F(LauncherDiscsTest, ASlotHoldingAnotherSlotsDiscSaysSo) {
  config_.disc_verify = verify_by_serial;
  write_file(dir_.path() / "set" / "disc1.cue", "2");  // disc 2's image under disc 1's name
  write_file(dir_.path() / "set" / "disc2.cue", "2");
  write_file(dir_.path() / "set" / "disc3.cue", "0");  // no disc of the set
  write_file(dir_.path() / "set" / "disc4.cue", "9");  // a disc the set has no slot for
  const std::string d1 = dir_.str("set/disc1.cue"), d2 = dir_.str("set/disc2.cue");
  const std::string d3 = dir_.str("set/disc3.cue"), d4 = dir_.str("set/disc4.cue");
  const RiravuLauncherCDisc discs[] = {{1, nullptr, d1.c_str()}, {2, nullptr, d2.c_str()}, {3, "Bonus", d3.c_str()}};
  LauncherModel& m = init(discs, 3, d1.c_str());
  EXPECT_EQ(launcher_model_disc_selected(&m), 0) << "the listed slot keeps its file";
  EXPECT_STREQ(launcher_model_disc_path(&m, 0), d1.c_str());
  EXPECT_STREQ(launcher_model_disc_path(&m, 1), d2.c_str()) << "nothing moved";
  EXPECT_EQ(m.job_status[0], '\0');
  EXPECT_STREQ(launcher_model_disc_slot_holds(&m, 0), "Disc 2 (SLUS-00002)");
  EXPECT_EQ(launcher_model_disc_refused(&m, 0), 0) << "the set is not checked here: only said";

  launcher_model_select_disc(&m, 1);
  EXPECT_STREQ(launcher_model_disc_slot_holds(&m, 1), "") << "disc 2 in its own slot";
  launcher_model_select_disc(&m, 2);
  EXPECT_STREQ(launcher_model_disc_slot_holds(&m, 2), "") << "a serial the set does not list";
  launcher_model_set_disc_path(&m, 2, d4.c_str());
  EXPECT_STREQ(launcher_model_disc_slot_holds(&m, 2), "Disc 9 (SLUS-00009)") << "a disc with no slot here";
  for (int bad : {-1, 3}) EXPECT_STREQ(launcher_model_disc_slot_holds(&m, bad), "");
  EXPECT_STREQ(launcher_model_disc_slot_holds(nullptr, 0), "");

  // The remembered set in the wrong order: the selected slot says it.
  write_file(dir_.path() / "exe" / "disc.cfg", d2 + "\n" + d1 + "\n" + d3 + "\n");
  const RiravuLauncherCDisc away[] = {
      {1, nullptr, "/nowhere/disc1.cue"}, {2, "Second", "/nowhere/disc2.cue"}, {3, nullptr, "/nowhere/disc3.cue"}};
  LauncherModel& r = init(away, 3);
  EXPECT_STREQ(launcher_model_disc_path(&r, 0), d2.c_str());
  EXPECT_STREQ(launcher_model_disc_slot_holds(&r, 0), "Second (SLUS-00002)") << "named as its slot is";
}

// The set disc.cfg remembers is read back slot by slot where the host's
// listed discs are not there: a set located in full is the media at once,
// its selected slot's disc, and setup can finish.
TEST_F(LauncherDiscsTest, TheRememberedSetFillsTheSlotsItsListLacks) {
  const std::string a = touch("away/a.cue"), b = touch("exe/b.cue"), c = touch("away/c.cue"), kept = touch("k.cue");
  const RiravuLauncherCDisc discs[] = {
      {1, nullptr, "/nowhere/disc1.cue"}, {2, nullptr, "/nowhere/disc2.cue"}, {3, nullptr, kept.c_str()}};
  // Relative in the program's folder: against that folder.
  write_file(dir_.path() / "exe" / "disc.cfg", a + "\nb.cue\n" + c + "\n");
  LauncherModel& m = init(discs, 3);
  EXPECT_STREQ(launcher_model_disc_path(&m, 0), a.c_str());
  EXPECT_STREQ(launcher_model_disc_path(&m, 1), b.c_str());
  EXPECT_STREQ(launcher_model_disc_path(&m, 2), kept.c_str()) << "a listed disc that is there stays";
  EXPECT_EQ(launcher_model_discs_ready_count(&m), 3);
  EXPECT_STREQ(m.media_path, a.c_str()) << "the selected slot's disc";
  EXPECT_EQ(launcher_model_can_finish_setup(&m), 1);
  // Disc 2 selected: its disc, not disc.cfg's first line.
  auto settings = std::make_unique<RiravuLauncherCSettings>();
  std::memset(settings.get(), 0, sizeof *settings);
  settings->selected_disc = 2;
  launcher_model_init(model_.get(), settings.get(), &config_, nullptr);
  EXPECT_EQ(launcher_model_disc_selected(model_.get()), 1);
  EXPECT_STREQ(model_->media_path, b.c_str());

  struct Row {
    const char* what;
    std::string text;
    std::string second;  // slot 2's disc after
  } const rows[] = {
      {"one line is the disc played, not a set", b + "\n", "/nowhere/disc2.cue"},
      {"more lines than slots are another set's", c + "\n" + c + "\n" + c + "\n" + c + "\n", "/nowhere/disc2.cue"},
      {"a line too long for the launcher names nothing", std::string(1100, 'x') + "\nb.cue\n", b},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    write_file(dir_.path() / "exe" / "disc.cfg", r.text);
    LauncherModel& n = init(discs, 3);
    EXPECT_STREQ(launcher_model_disc_path(&n, 1), r.second.c_str());
  }
}

TEST_F(LauncherDiscsTest, StoredSelectionPicksTheStartSlot) {
  const std::string a = touch("q/a.cue");
  const std::string b = touch("q/b.cue");
  const RiravuLauncherCDisc discs[] = {{1, nullptr, a.c_str()}, {2, nullptr, b.c_str()}};
  auto settings = std::make_unique<RiravuLauncherCSettings>();
  for (int stored : {0, 2, 9}) {
    SCOPED_TRACE(stored);
    std::memset(settings.get(), 0, sizeof *settings);
    settings->selected_disc = stored;
    config_.discs = discs;
    config_.disc_count = 2;
    launcher_model_init(model_.get(), settings.get(), &config_, nullptr);
    EXPECT_EQ(launcher_model_disc_selected(model_.get()), stored >= 2 ? 1 : 0);
  }
}

TEST(LauncherSidecars, CaseInsensitiveEquality) {
  struct Row {
    const char* a;
    const char* b;
    int want;
  };
  const Row rows[] = {
      {"ROM.CFG", "rom.cfg", 1}, {"", "", 1},          {"rom.cfg", "rom.cf", 0},     {"rom.cf", "rom.cfg", 0},
      {nullptr, "a", 0},         {"a", nullptr, 0},    {nullptr, nullptr, 0},        {"\xC4", "\xE4", 0},
      {"[", "{", 0},             {"@", "`", 0},
  };
  for (const Row& r : rows) EXPECT_EQ(lps_streq_ci(r.a, r.b), r.want) << (r.a ? r.a : "null") << " " << (r.b ? r.b : "null");
}

TEST(LauncherSidecars, CandidatePaths) {
  struct Row {
    const char* folder;
    const char* name;
    int size;
    int want;
    const char* out;
  };
  const Row rows[] = {
      {"dir", "a.cfg", 64, 1, "dir/a.cfg"},  {"dir", "x/a.cfg", 64, 1, "x/a.cfg"},
      {"dir", "x\\a.cfg", 64, 1, "x\\a.cfg"}, {"", "a.cfg", 64, 1, "a.cfg"},
      {nullptr, "a.cfg", 64, 1, "a.cfg"},    {"dir", "", 64, 0, nullptr},
      {"dir", nullptr, 64, 0, nullptr},      {"dir", "a.cfg", 10, 1, "dir/a.cfg"},
      {"dir", "a.cfg", 9, 0, nullptr},
  };
  for (const Row& r : rows) {
    char out[64] = "";
    EXPECT_EQ(lm_cache_candidate_path(r.folder, r.name, out, r.size), r.want) << (r.name ? r.name : "null") << r.size;
    if (r.out) {
      EXPECT_STREQ(out, r.out);
    }
  }
}

TEST(LauncherSidecars, RunningExecutableFolder) {
  char dir[1024];
  ASSERT_EQ(lm_running_exe_dir(dir), 1);
  EXPECT_TRUE(fs::exists(fs::path(dir) / program_invocation_short_name)) << dir;
  test_support::TempDir tmp{"launcher-exe"};
  lm_set_exe_dir_override(tmp.str().c_str());
  ASSERT_EQ(lm_running_exe_dir(dir), 1);
  EXPECT_EQ(std::string(dir), tmp.str());
  lm_set_exe_dir_override(nullptr);
}

TEST(LauncherSidecars, WriterReplacesDeletesAndBoundsThePath) {
  test_support::TempDir tmp{"launcher-sidecar"};
  const fs::path target = tmp.path() / "real.cfg";
  write_file(target, "old\n");
  fs::create_symlink(target, tmp.path() / "rom.cfg");
  ASSERT_EQ(lm_write_sidecar_in_dir(tmp.str().c_str(), "rom.cfg", "/games/a.cue"), 1);
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "rom.cfg")) << "a linked sidecar stays a link";
  EXPECT_EQ(test_files::read_text(target), "/games/a.cue\n");
  ASSERT_EQ(lm_write_sidecar_in_dir((tmp.str() + "/").c_str(), "disc.cfg", "x"), 1);
  EXPECT_EQ(test_files::read_text(tmp.path() / "disc.cfg"), "x\n");
  // A value with a line break would read back cut at it: refused, the old
  // line kept.
  for (const char* value : {"/games/new\nline/a.cue", "/games/a.cue\r", "\n"}) {
    SCOPED_TRACE(value);
    errno = 0;
    EXPECT_EQ(lm_write_sidecar_in_dir(tmp.str().c_str(), "disc.cfg", value), 0);
    EXPECT_EQ(errno, kSaveRefusedLineBreak);
    EXPECT_EQ(test_files::read_text(tmp.path() / "disc.cfg"), "x\n");
  }
  // A disc set keeps one path a line: a break inside one of them is refused
  // as a lone value's is, and a set without one is written whole.
  errno = 0;
  EXPECT_EQ(lm_write_sidecar_lines_in_dir(tmp.str().c_str(), "disc.cfg", {"/games/a.cue", "/games/new\nline/b.cue"}), 0);
  EXPECT_EQ(errno, kSaveRefusedLineBreak);
  EXPECT_EQ(test_files::read_text(tmp.path() / "disc.cfg"), "x\n");
  ASSERT_EQ(lm_write_sidecar_lines_in_dir(tmp.str().c_str(), "disc.cfg", {"/games/a.cue", "/games/b.cue"}), 1);
  EXPECT_EQ(test_files::read_text(tmp.path() / "disc.cfg"), "/games/a.cue\n/games/b.cue\n");
  ASSERT_EQ(lm_write_sidecar_in_dir(tmp.str().c_str(), "disc.cfg", "x"), 1);
  for (const fs::directory_entry& e : fs::directory_iterator(tmp.path()))
    EXPECT_TRUE(e.path().filename() == "real.cfg" || e.path().filename() == "rom.cfg" ||
                e.path().filename() == "disc.cfg")
        << "no temporary left behind: " << e.path();
  EXPECT_EQ(lm_write_sidecar_in_dir(tmp.str().c_str(), "disc.cfg", ""), 1);
  EXPECT_FALSE(fs::exists(tmp.path() / "disc.cfg"));
  EXPECT_EQ(lm_write_sidecar_in_dir(tmp.str().c_str(), "disc.cfg", nullptr), 1) << "deleting nothing is fine";
  // No value removes only a regular file: a link says it through an empty
  // target, and a FIFO or a folder under the name stays, said by its kind.
  struct NoValue {
    const char* name;
    std::function<void(const fs::path&)> make;
    int written;
    fs::file_type after;
    std::string why;  // save_failure_reason of the refusal
  } no_value[] = {
      {"regular file", [](const fs::path& p) { write_file(p, "x\n"); }, 1, fs::file_type::not_found, ""},
      {"link to a file",
       [&](const fs::path& p) {
         write_file(tmp.path() / "kept.cfg", "/bios/a.bin\n");
         fs::create_symlink("kept.cfg", p);
       },
       1, fs::file_type::symlink, ""},
      {"link to nothing", [](const fs::path& p) { fs::create_symlink("gone.cfg", p); }, 1, fs::file_type::symlink, ""},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 0, fs::file_type::fifo,
       "it is a pipe (FIFO), not a file"},
      {"link to a FIFO",
       [&](const fs::path& p) {
         ASSERT_EQ(::mkfifo((tmp.path() / "pipe").c_str(), 0600), 0);
         fs::create_symlink("pipe", p);
       },
       0, fs::file_type::symlink, "it is a pipe (FIFO), not a file"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, 0, fs::file_type::directory,
       "it is a folder, not a file"},
  };
  for (const NoValue& r : no_value) {
    SCOPED_TRACE(r.name);
    const fs::path cfg = tmp.path() / "bios.cfg";
    r.make(cfg);
    errno = 0;
    EXPECT_EQ(lm_write_sidecar_in_dir(tmp.str().c_str(), "bios.cfg", ""), r.written);
    if (!r.written) {
      EXPECT_EQ(save_failure_reason(errno), r.why);
    }
    EXPECT_EQ(fs::symlink_status(cfg).type(), r.after);
    if (fs::is_symlink(cfg) && fs::is_regular_file(cfg)) {
      EXPECT_EQ(test_files::read_text(cfg), "");
    }
    fs::remove_all(cfg);
    fs::remove(tmp.path() / "kept.cfg");
    fs::remove(tmp.path() / "pipe");
  }

  // Paths of 1100 bytes or more are skipped; 1099 is written.
  fs::path deep = tmp.path();
  while (deep.string().size() < 900) deep /= std::string(150, 'd');
  fs::create_directories(deep);
  const size_t name_len = 1099 - deep.string().size() - 1;
  ASSERT_LT(name_len, 256u);
  const std::string fits(name_len, 'n');
  EXPECT_EQ(lm_write_sidecar_in_dir(deep.c_str(), fits.c_str(), "v"), 1);
  EXPECT_EQ(test_files::read_text(deep / fits), "v\n");
  const std::string too_long(name_len + 1, 'n');
  EXPECT_EQ(lm_write_sidecar_in_dir(deep.c_str(), too_long.c_str(), "v"), 0);
  EXPECT_FALSE(fs::exists(deep / too_long));
}

// Remembered media is read at start-up, so only regular files count: a pipe
// (as the remembered path, or as the record itself) would hold the launcher
// waiting for a writer, and a folder is no media. A pipe chosen as the game
// gets no size and is never read.
TEST_F(LauncherDiscsTest, RememberedMediaMustBeARegularFile) {
  const std::string disc = touch("r/game.cue");
  const std::string pipe = dir_.str("r/pipe.cue");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string folder = dir_.str("r/folder.cue");
  fs::create_directories(folder);
  const fs::path record = dir_.path() / "work" / "rom.cfg";
  struct Row {
    const char* name;
    std::string remembered;  // empty: the record is a pipe
    int found;
  };
  const Row rows[] = {
      {"regular_file", disc, 1},
      {"pipe", pipe, 0},
      {"folder", folder, 0},
      {"record_is_a_pipe", "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove(record);
    if (r.remembered.empty())
      ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
    else
      write_file(record, r.remembered + "\n");
    char out[1024] = "";
    EXPECT_EQ(lm_try_cached_rom_name("rom.cfg", out), r.found);
    EXPECT_EQ(lm_file_opens(r.remembered.c_str()), r.found);
  }
  fs::remove(record);

  LauncherModel& m = init(nullptr, 0);
  launcher_model_set_rom(&m, pipe.c_str());
  EXPECT_EQ(m.media_set, 1);
  EXPECT_STREQ(m.media_size, "--");
}

TEST_F(LauncherDiscsTest, RememberedMediaIsFoundInTheWorkingThenTheExecutableFolder) {
  const std::string disc = touch("r/game.cue");
  char out[1024];
  EXPECT_EQ(lm_try_cached_rom_name("rom.cfg", out), 0);
  write_file(dir_.path() / "exe" / "rom.cfg", disc + "\r\n");
  ASSERT_EQ(lm_try_cached_rom_name("rom.cfg", out), 1);
  EXPECT_EQ(std::string(out), disc);
  write_file(dir_.path() / "work" / "rom.cfg", "/nowhere/missing.cue\n");
  ASSERT_EQ(lm_try_cached_rom_name("rom.cfg", out), 1);
  EXPECT_EQ(std::string(out), disc) << "a line naming a missing file does not count";
  write_file(dir_.path() / "work" / "rom.cfg", "\n");
  ASSERT_EQ(lm_try_cached_rom_name("rom.cfg", out), 1);
  fs::remove(dir_.path() / "exe" / "rom.cfg");
  EXPECT_EQ(lm_try_cached_rom_name("rom.cfg", out), 0);

  // At start: the config's name, then rom.cfg, then disc.cfg.
  const std::string second = touch("r/second.cue");
  write_file(dir_.path() / "work" / "disc.cfg", second + "\n");
  config_.sidecar_name = "custom.cfg";
  EXPECT_STREQ(init(nullptr, 0).media_path, second.c_str());
  write_file(dir_.path() / "work" / "rom.cfg", disc + "\n");
  EXPECT_STREQ(init(nullptr, 0).media_path, disc.c_str());
  write_file(dir_.path() / "work" / "custom.cfg", second + "\n");
  fs::remove(dir_.path() / "work" / "disc.cfg");
  EXPECT_STREQ(init(nullptr, 0).media_path, second.c_str());
  // A given media path that opens wins over every remembered one.
  EXPECT_STREQ(init(nullptr, 0, disc.c_str()).media_path, disc.c_str());
}

}  // namespace
