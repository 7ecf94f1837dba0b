// Disc resolution and checks on images made at test time (the disc-image
// fixture script's cooked ISO and multi-file cue sheet), the remembered-path
// files, and the per-disc expectation lookups.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/save_failure.h"
#include "devices/disc_fixture.h"
#include "host/disc_resolution.h"
#include "host/player_notice.h"
#include "host/startup_disc_maps.h"
#include "host/startup_settings.h"
#include "state/netplay_disc_expect.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each entry is the box's kind and title joined by a space, in the order shown, as in "1 Disc
// Image Warning". It outlives a test, so the fixture empties it in SetUp.
std::vector<std::string> g_boxes;
// Stands in for the real message box so that no test waits for a user. The text is checked for
// line length but not stored; tests that need the wording read standard error.
int record_box(int kind, const char* title, const char* text) {
  // Every box fits the screen: its lines are wrapped.
  EXPECT_LE(psx_sdl_box_longest_line(text), kPsxSdlBoxLineChars) << text;
  g_boxes.push_back(std::to_string(kind) + " " + title);
  return 0;
}

// The code under test keeps its settings, box hook and disc maps in globals, so they are reset
// before each test. The hook and maps are cleared again afterwards to keep them out of other
// suites in the same program.
class DiscResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty folder name means there are no fixture images. A fatal failure in SetUp makes
    // googletest skip the test body, so no check runs against a bad path.
    ASSERT_FALSE(disc_fixture::dir().empty());
    host_startup_settings_reset();
    host_player_notice_set_box(record_box);
    g_boxes.clear();
    // Assigning an empty value clears the serial map, the expectation map and the default
    // expectation in one step.
    TrelvanV4::g_startup_disc_maps = {};
  }
  void TearDown() override {
    host_player_notice_set_box(nullptr);
    TrelvanV4::g_startup_disc_maps = {};
  }
  // The launch check with what it wrote to standard error.
  static std::string launch(const std::string& path, const std::string& serial, bool* ok) {
    // googletest allows one standard-error capture at a time, and GetCapturedStderr ends it. The
    // two calls must therefore stay paired around the check.
    testing::internal::CaptureStderr();
    *ok = validate_disc_for_launch(path, serial);
    return testing::internal::GetCapturedStderr();
  }
};

// An array, not a pointer, so that sizeof gives its length. That length counts the closing NUL,
// which is why the comparison below subtracts one.
const char kWarningTail[] = "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.\n";

TEST_F(DiscResolution, LaunchChecks) {
  const std::string iso = disc_fixture::path("game.iso");
  bool ok = false;
  // The right serial, in either spelling and case.
  for (const char* serial : {"SLUS-12345", "slus-12345", ""}) {
    // Empty output means that nothing was warned about. The empty serial stands for "no
    // expectation" and passes as well.
    EXPECT_EQ(launch(iso, serial, &ok), "") << serial;
    EXPECT_TRUE(ok);
    // The launch result alone cannot tell a match from a warning, since a wrong serial also
    // returns true. The separate findings are therefore checked too.
    const DiscImageCheck c = validate_disc_image(iso, serial);
    EXPECT_TRUE(c.opened && c.iso9660 && c.serial_ok) << serial;
  }
  EXPECT_EQ(launch(disc_fixture::path("game.cue"), "SLUS-12345", &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(g_boxes.empty());

  // A wrong serial warns, naming it upper-cased, and still passes.
  EXPECT_EQ(launch(iso, "sces-99999", &ok),
            std::string("Disc Image Warning: The disc header is readable, but it does not contain the expected game "
                        "ID SCES-99999 in the early disc metadata.") +
                kWarningTail);
  EXPECT_TRUE(ok);

  // A file of zeros opens but holds no file system: a warning.
  test_support::TempDir dir;
  const std::string zeros = dir.str("zeros.iso");
  // 40 sectors of 2,048 bytes make 81,920 bytes, which reaches past sector 16, where ISO 9660 puts
  // its first volume descriptor. The file is thus long enough and merely lacks the descriptor. The
  // unnamed stream closes at the end of the statement, so the bytes are on disk before the check.
  std::ofstream(zeros, std::ios::binary) << std::string(40 * 2048, '\0');
  const DiscImageCheck z = validate_disc_image(zeros, "SLUS-12345");
  EXPECT_TRUE(z.opened);
  EXPECT_FALSE(z.iso9660);
  const std::string zerr = launch(zeros, "SLUS-12345", &ok);
  // rfind with position 0 can match at the start alone, which makes this a "starts with" test. The
  // wording between the prefix and the tail is left open.
  EXPECT_EQ(zerr.rfind("Disc Image Warning: ", 0), 0u) << zerr;
  EXPECT_EQ(zerr.substr(zerr.size() - (sizeof kWarningTail - 1)), kWarningTail);
  EXPECT_TRUE(ok);

  // A missing image is refused, naming the path as given.
  const std::string missing = dir.str("missing.cue");
  const DiscImageCheck m = validate_disc_image(missing, "");
  EXPECT_FALSE(m.opened);
  // The expected text is built from the message that validate_disc_image gave, so this pins how
  // the launch check frames the message without fixing its words.
  EXPECT_EQ(launch(missing, "", &ok), "Disc Image Not Found: " + m.message + "\n\nSelected path:\n" + missing + "\n");
  EXPECT_FALSE(ok);
  // Three boxes from three launches: the wrong serial, the zeros and the missing file. The
  // matching discs added none, and the refusal has the same kind, 1, as the warnings.
  EXPECT_EQ(g_boxes, (std::vector<std::string>{"1 Disc Image Warning", "1 Disc Image Warning",
                                               "1 Disc Image Not Found"}));
  // Headless: the same lines, no box.
  g_boxes.clear();
  g_startup_settings.headless = 1;
  launch(missing, "", &ok);
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(DiscResolution, PerDiscSerialsComeFromTheMap) {
  const std::string iso = disc_fixture::path("game.iso");
  // The fixture disc carries SLUS-12345, so this entry is wrong for it on purpose. Keys are
  // upper-case stems, and game.iso has to be folded to GAME to find it.
  TrelvanV4::g_startup_disc_maps.serial_by_stem["GAME"] = "SCES-99999";
  // Holds the disc's real serial under another stem. If the lookup went by anything but the file's
  // own stem, the check below could pass.
  TrelvanV4::g_startup_disc_maps.serial_by_stem["OTHER"] = "SLUS-12345";
  const DiscImageCheck c = validate_disc_image(iso, "SLUS-12345");  // the fallback no longer counts
  EXPECT_FALSE(c.serial_ok);
  EXPECT_NE(c.message.find("SCES-99999"), std::string::npos);

  // These paths are not created by the test, so the answer has to come from the file name: folder,
  // extension and case do not count.
  EXPECT_EQ(expected_serial_for_disc("/x/game.iso", "FALLBACK"), "SCES-99999");
  EXPECT_EQ(expected_serial_for_disc("/x/Game.cue", "FALLBACK"), "SCES-99999");
  // Once the map has entries, a disc that is not listed has no expected serial. The fallback
  // counts only while the map is empty, as the next lines show.
  EXPECT_EQ(expected_serial_for_disc("/x/unlisted.cue", "FALLBACK"), "");
  TrelvanV4::g_startup_disc_maps.serial_by_stem.clear();
  EXPECT_EQ(expected_serial_for_disc("/x/unlisted.cue", "FALLBACK"), "FALLBACK");
  TrelvanV4::g_startup_disc_maps.serial_by_stem["SLUS_123.45"] = "SLUS-12345";
  // Just the last extension comes off. Cutting at the first dot would leave SLUS_123 and miss the
  // entry SLUS_123.45.
  EXPECT_EQ(expected_serial_for_disc("/x/slus_123.45.bin", ""), "SLUS-12345");

  TrelvanV4::NetplayDiscExpect def;
  def.require_cue = true;
  def.required_tracks = 3;
  def.required_disc_fp = "default-fp";
  TrelvanV4::NetplayDiscExpect listed;
  listed.required_tracks = 9;  // only the fingerprint is taken from the entry
  listed.required_disc_fp = "disc2-fp";
  TrelvanV4::g_startup_disc_maps.default_expect = def;
  TrelvanV4::g_startup_disc_maps.expect_by_stem["DISC2"] = listed;
  // The result is a mix: the cue rule and the 3 tracks come from the default, and the fingerprint
  // from the DISC2 entry. The entry's own 9 tracks must not show through.
  const TrelvanV4::NetplayDiscExpect got = netplay_expect_for_disc("a/disc2.cue");
  EXPECT_TRUE(got.require_cue);
  EXPECT_EQ(got.required_tracks, 3);
  EXPECT_EQ(got.required_disc_fp, "disc2-fp");
  EXPECT_EQ(netplay_expect_for_disc("a/disc1.cue").required_disc_fp, "default-fp");
}

TEST_F(DiscResolution, MountPathsRosterAndRegions) {
  const fs::path cue = fs::path(disc_fixture::path("game.cue"));
  // A track file that only one cue lists mounts that cue.
  EXPECT_EQ(normalize_disc_path_for_launch(disc_fixture::path("audio3.bin")), cue);
  EXPECT_EQ(normalize_disc_path_for_launch(cue), cue);
  EXPECT_EQ(normalize_disc_path_for_launch(""), fs::path());
  // A remembered bare name is looked up in the folder passed with it, and a track file found there
  // leads to its cue sheet just as above.
  EXPECT_EQ(resolve_persisted_disc_path("audio3.bin", disc_fixture::dir()), cue);
  EXPECT_EQ(resolve_persisted_disc_path("", disc_fixture::dir()), fs::path());
  // The launcher checks the start's disc by the start's resolution (its
  // search is not made again), any other disc by its own.
  TrelvanV4::DiscPathResolution start = resolve_persisted_disc("audio3.bin", disc_fixture::dir());
  // A marker that no search would produce. Seeing it again proves that the start's result was
  // handed back and not worked out anew.
  start.notice = "the start's";
  // Both spellings of the start's disc must be recognised: the track file that was asked for and
  // the cue sheet that it resolved to.
  for (const std::string& asked : {start.requested_path, start.mount_path})
    EXPECT_EQ(resolve_disc_for_check(asked, start).notice, "the start's") << asked;
  const TrelvanV4::DiscPathResolution other = resolve_disc_for_check(disc_fixture::path("game.iso"), start);
  EXPECT_EQ(other.mount_path, disc_fixture::path("game.iso"));
  EXPECT_EQ(other.notice, "");
  // With an empty start nothing can be reused, so the track file goes through its own search and
  // still finds the cue sheet.
  EXPECT_EQ(resolve_disc_for_check(disc_fixture::path("audio3.bin"), {}).mount_path, cue);

  // Entries differ from the queries in folder, case and extension, none of which count. The two
  // stems part only after the dot, so a stem cut there would make both SLUS_123 and return 0 for
  // the second disc.
  const std::vector<std::string> roster = {"discs/SLUS_123.45.cue", "/other/Slus_123.46.CUE"};
  EXPECT_EQ(roster_index_for_disc(roster, "x/slus_123.45.bin"), 0);
  EXPECT_EQ(roster_index_for_disc(roster, "SLUS_123.46.cue"), 1);
  EXPECT_EQ(roster_index_for_disc(roster, "slus_123.47.cue"), -1);
  EXPECT_EQ(roster_index_for_disc(roster, ""), -1);
  EXPECT_EQ(roster_index_for_disc({}, "slus_123.45.cue"), -1);

  // The leading letters decide and case is ignored; "sces" needs no digits, and the three-letter
  // "lsp" counts as well. "SL" is too short to settle a region, and an unlisted prefix such as
  // PAPX gives an empty label.
  const struct {
    const char* serial;
    const char* label;
  } regions[] = {
      {"lsp-12345", "(USA)"}, {"SLUS-12345", "(USA)"},  {"scus_944.00", "(USA)"}, {"SLES-01234", "(Europe)"},
      {"sces", "(Europe)"},   {"SLPM-86000", "(Japan)"}, {"scps", "(Japan)"},     {"slps-1", "(Japan)"},
      {"PAPX-90001", ""},     {"SL", ""},               {"LSP", "(USA)"},        {"", ""},
  };
  for (const auto& r : regions) EXPECT_EQ(region_label_from_serial(r.serial), r.label) << r.serial;
}

// Gives each test its own program folder with the remembered-path files beside an executable name.
// No program file is made, as the functions need just the path in argv0_.
class RememberedPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // fs::path equality goes by spelling, not by the file reached. Links in the temporary folder's
    // path are resolved once here, and the expected paths are built from the result.
    root_ = fs::canonical(dir_.path());
    fs::create_directories(root_ / "inst");
    argv0_ = (root_ / "inst" / "skarvel").string();
  }
  // Replaces the whole file. Binary mode keeps CR and LF as given, and a std::string argument can
  // carry a NUL.
  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ / "inst" / name, std::ios::binary) << bytes;
  }
  std::string file(const std::string& name) { return test_files::read_text(root_ / "inst" / name); }
  test_support::TempDir dir_;
  fs::path root_;
  std::string argv0_;
};

TEST_F(RememberedPaths, ReadFirstLineAgainstTheExecutableFolder) {
  const fs::path want = root_ / "inst" / "bios" / "scph1001.bin";
  const struct {
    const char* bytes;
    fs::path expect;
  } cases[] = {
      {"bios/scph1001.bin\r\n", want},
      {"bios/scph1001.bin", want},
      {"bios/scph1001.bin\nother/line.bin\n", want},
      {"/abs/disc.cue\n", "/abs/disc.cue"},
      {"\nbios/scph1001.bin\n", ""},
      {"\r\n", ""},
      {"", ""},
  };
  // The rows cover both line ends and none, a second line that is ignored, and an absolute path
  // kept as it is. An empty first line means no path, even when a good one follows it.
  for (const auto& c : cases) {
    put("bios.cfg", c.bytes);
    EXPECT_EQ(read_cached_path(argv0_.c_str(), "bios.cfg"), c.expect) << c.bytes;
  }
  // A NUL names no file: the line is refused, not cut at it.
  put("bios.cfg", std::string("bios/scph1001.bin\0/../x\n", 24));
  // The explicit length 24 is 17 for the path, 1 for the NUL, 5 for "/../x" and 1 for the line
  // end. Without it the string would stop at the NUL, and the file would hold an ordinary path.
  EXPECT_EQ(read_cached_path(argv0_.c_str(), "bios.cfg"), fs::path());
  // No disc.cfg has been written yet, and a missing file reads as an empty path, not as an error.
  EXPECT_EQ(read_cached_path(argv0_.c_str(), "disc.cfg"), fs::path());
  // A first line longer than any path is not a remembered path.
  put("disc.cfg", std::string(16384, 'a') + "\n");
  // The limit counts the line without its line end: 16,384 bytes are accepted and one more is
  // refused.
  EXPECT_EQ(read_cached_path(argv0_.c_str(), "disc.cfg"), root_ / "inst" / std::string(16384, 'a'));
  put("disc.cfg", std::string(16385, 'a') + "\n");
  EXPECT_EQ(read_cached_path(argv0_.c_str(), "disc.cfg"), fs::path());
  EXPECT_EQ(sidecar_cfg_path(argv0_.c_str(), "disc.cfg"), root_ / "inst" / "disc.cfg");
}

// disc.cfg as a set, slot by slot, for a game of three discs.
TEST_F(RememberedPaths, ReadTheDiscSetSlotBySlot) {
  const fs::path in = root_ / "inst";
  using Set = std::vector<fs::path>;
  // Nine bytes: six of name, the NUL, the x and the line end. The count keeps what follows the
  // NUL.
  const std::string nul("d1.cue\0x\n", 9);
  // The bytes are std::string because a row may hold a NUL. In the BOM row the literal is split in
  // two: d and 1 are hex digits and would otherwise be read as part of \xBF.
  const struct {
    const char* what;
    std::string bytes;
    Set expect;
  } cases[] = {
      {"three lines", "d1.cue\n/away/d2.cue\nd3.cue\n", {in / "d1.cue", "/away/d2.cue", in / "d3.cue"}},
      {"CR LF, a BOM and no last line end", "\xEF\xBB\xBF" "d1.cue\r\nd2.cue", {in / "d1.cue", in / "d2.cue"}},
      {"an empty slot", "d1.cue\n\nd3.cue\n", {in / "d1.cue", "", in / "d3.cue"}},
      {"one line is the disc played, no set", "d2.cue\n", {}},
      {"more lines than slots are another set's", "a\nb\nc\nd\n", {}},
      {"a NUL names nothing in its slot", nul + "d2.cue\n", {"", in / "d2.cue"}},
      {"a line longer than any path names nothing",
       std::string(16385, 'a') + "\nd2.cue\n", {"", in / "d2.cue"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("disc.cfg", c.bytes);
    // The 3 is the number of slots. An empty or refused line still takes its place, so d2.cue
    // stays at index 1, and two lines give two entries without padding. One line or four give no
    // set at all.
    EXPECT_EQ(read_cached_disc_set(argv0_.c_str(), 3), c.expect);
  }
  fs::remove(in / "disc.cfg");
  EXPECT_EQ(read_cached_disc_set(argv0_.c_str(), 3), Set());
  // Written back as read: inside the program's folder relative to it.
  ASSERT_TRUE(write_cached_disc_set(argv0_.c_str(), {in / "d1.cue", "/away/d2.cue", ""}));
  // The empty third slot is kept as an empty line, so the number of lines still tells the number
  // of slots.
  EXPECT_EQ(file("disc.cfg"), "d1.cue\n/away/d2.cue\n\n");
  // One bad slot refuses the whole set, although the first path is fine, and the file on disk must
  // not have been touched by then.
  EXPECT_FALSE(write_cached_disc_set(argv0_.c_str(), {in / "d1.cue", "/away/new\nline.cue"}));
  EXPECT_EQ(file("disc.cfg"), "d1.cue\n/away/d2.cue\n\n") << "a path that would read back cut keeps the set";
}

TEST_F(RememberedPaths, WriteRelativeInsideAbsoluteOutside) {
  EXPECT_TRUE(write_cached_path(argv0_.c_str(), "disc.cfg", root_ / "inst" / "discs" / "game.cue"));
  EXPECT_EQ(file("disc.cfg"), "discs/game.cue\n");
  EXPECT_EQ(read_cached_path(argv0_.c_str(), "disc.cfg"), root_ / "inst" / "discs" / "game.cue");
  // This folder lies beside the program's folder, not in it, so the path is stored absolute and
  // not with a leading "..".
  EXPECT_TRUE(write_cached_path(argv0_.c_str(), "disc.cfg", root_ / "elsewhere" / "game.cue"));
  EXPECT_EQ(file("disc.cfg"), (root_ / "elsewhere" / "game.cue").string() + "\n");
  // An empty path is a valid choice, meaning none. It is written as a bare line end, which reads
  // back as an empty path.
  EXPECT_TRUE(write_cached_path(argv0_.c_str(), "bios.cfg", ""));
  EXPECT_EQ(file("bios.cfg"), "\n");
  EXPECT_EQ(read_cached_path(argv0_.c_str(), "bios.cfg"), fs::path());
  // A folder name with a line break would read back cut at it: refused, said,
  // and the old choice kept. A name with other unusual bytes reads back whole.
  for (const char* folder : {"new\nline", "carriage\r", "\nlead"}) {
    SCOPED_TRACE(folder);
    // Cleared first, so that the reason read below belongs to this call and not to an earlier
    // failure.
    errno = 0;
    EXPECT_FALSE(write_cached_path(argv0_.c_str(), "disc.cfg", root_ / "elsewhere" / folder / "game.cue"));
    EXPECT_EQ(TrelvanV4::save_failure_reason(errno), "the path holds a line break, which the file's one line cannot keep");
    EXPECT_EQ(file("disc.cfg"), (root_ / "elsewhere" / "game.cue").string() + "\n");
  }
  // Tab, space, #, = and ; have no meaning in the file. The path is the whole line, so they come
  // back unchanged.
  EXPECT_TRUE(write_cached_path(argv0_.c_str(), "disc.cfg", root_ / "elsewhere" / "tab\there #=;" / "game.cue"));
  EXPECT_EQ(read_cached_path(argv0_.c_str(), "disc.cfg"), root_ / "elsewhere" / "tab\there #=;" / "game.cue");
  // No temporary file is left beside it.
  int entries = 0;
  // Two files are expected, disc.cfg and bios.cfg. The writes above, refused ones included, must
  // add no third.
  for (const auto& e : fs::directory_iterator(root_ / "inst")) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 2);
}

TEST_F(RememberedPaths, AFailedWriteKeepsTheOldChoice) {
  put("disc.cfg", "discs/old.cue\n");
  // Empties the buffer before the fork. Otherwise waiting text would be copied into the child and
  // could be printed twice.
  std::fflush(stdout);
  // The file size limit holds for a whole process and cannot be raised again, so it is set in a
  // child and the parent stays free to write.
  const pid_t pid = fork();
  if (pid == 0) {
    // Writes beyond 8 bytes fail in this child.
    signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
    // process. The new line would be 29 bytes, well over 8.
    struct rlimit limit = {8, 8};
    // Status 2 marks a limit that could not be set, so the parent fails the test and does not
    // judge a write made without it.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    EXPECT_TRUE(write_cached_path(argv0_.c_str(), "disc.cfg", root_ / "inst" / "discs" / "a-much-longer-name.cue"));
    _exit(0);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  // The exit status has a meaning only if the child ended by itself, so a death by signal is ruled
  // out first.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(file("disc.cfg"), "discs/old.cue\n");
  int entries = 0;
  // Just disc.cfg may be left; a temporary file in the same folder would raise the count.
  for (const auto& e : fs::directory_iterator(root_ / "inst")) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1);
}

}  // namespace
