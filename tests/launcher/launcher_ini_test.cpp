// The single-key INI writer: a table of files before and after, each result
// also read by configparser; refused texts with line breaks; a write that
// runs out of space leaves the old file whole; read_whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/save_failure.h"
#include "launcher/launcher_ini.h"
#include "launcher/ini_check.h"
#include "launcher/launcher_folders.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using TrelvanV4::launcher_ini_kv_write;
using TrelvanV4::read_whole;

using launcher_test::write_file;

// The name also becomes the stem of the row's file names, so it must be unique in the table and
// hold no slash. The after text is compared byte for byte.
struct KvRow {
  const char* name;
  std::optional<std::string> before;  // none: no file
  const char* section;
  const char* key;
  // Null stands for an empty value, so the line becomes "Reset = " with its trailing blank.
  const char* value;
  std::string after;
  bool parse_check;  // configparser keeps the last of duplicate keys, so that row is skipped
};

// Together the rows show that section and key names match in full and without regard to case, that
// a replaced line takes the caller's spelling of the key while the header keeps the file's, and
// that line endings come back as LF. So "\tPause \t= P" written with key pause becomes "pause =
// F6", with its indent gone.
const std::vector<KvRow> kRows = {
    {"commented_reset_enabled_in_place", "[KeyMap]\nFullscreen = Alt+Return\n# Reset = Ctrl+R\nPause = Shift+P\n",
     "KeyMap", "Reset", "Ctrl+T", "[KeyMap]\nFullscreen = Alt+Return\nReset = Ctrl+T\nPause = Shift+P\n", true},
    {"commented_without_blank", "[KeyMap]\n#Reset=Ctrl+R\n", "KeyMap", "Reset", "F2", "[KeyMap]\nReset = F2\n", true},
    {"live_line_wins_over_earlier_comment", "[KeyMap]\n# Pause = P\nPause = F3\n", "KeyMap", "Pause", "F4",
     "[KeyMap]\n# Pause = P\nPause = F4\n", true},
    {"lower_case_header_found", "[keymap]\nTurbo = Tab\n", "KeyMap", "Rewind", "F8",
     "[keymap]\nTurbo = Tab\nRewind = F8\n", true},
    {"missing_section_after_one_empty_line", "[Graphics]\nVSync = 1\n", "KeyMap", "Pause", "P",
     "[Graphics]\nVSync = 1\n\n[KeyMap]\nPause = P\n", true},
    {"missing_section_after_existing_empty_line", "[Graphics]\nVSync = 1\n\n", "KeyMap", "Pause", "P",
     "[Graphics]\nVSync = 1\n\n[KeyMap]\nPause = P\n", true},
    {"longer_section_name_is_another_section", "[KeyMapExtra]\nPause = P\n", "KeyMap", "Pause", "F1",
     "[KeyMapExtra]\nPause = P\n\n[KeyMap]\nPause = F1\n", true},
    {"first_of_two_replaced", "[KeyMap]\nTurbo = Tab\nTurbo = F1\n", "KeyMap", "Turbo", "F2",
     "[KeyMap]\nTurbo = F2\nTurbo = F1\n", false},
    {"longer_key_not_matched", "[KeyMap]\nTurboToggle = F9\n", "KeyMap", "Turbo", "Tab",
     "[KeyMap]\nTurboToggle = F9\nTurbo = Tab\n", true},
    {"crlf_comes_back_lf", "[Sound]\r\nVolume = 50\r\n[KeyMap]\r\nPause = P\r\n", "KeyMap", "Pause", "F2",
     "[Sound]\nVolume = 50\n[KeyMap]\nPause = F2\n", true},
    // An editor's byte-order mark: the section is found, not written twice.
    {"byte_order_mark_read_past", "\xEF\xBB\xBF[KeyMap]\r\nPause = P\r\n", "KeyMap", "Pause", "F2",
     "[KeyMap]\nPause = F2\n", false},
    {"lone_cr_ends_a_line", "[KeyMap]\rPause = P\rReset = R", "KeyMap", "Pause", "F2",
     "[KeyMap]\nPause = F2\nReset = R\n", true},
    {"last_line_without_newline_kept", "[KeyMap]\nPause = P", "KeyMap", "Turbo", "Tab",
     "[KeyMap]\nPause = P\nTurbo = Tab\n", true},
    {"missing_file_created", std::nullopt, "KeyMap", "Fullscreen", "Alt+Return", "[KeyMap]\nFullscreen = Alt+Return\n",
     true},
    {"empty_file", "", "Sound", "Volume", "80", "[Sound]\nVolume = 80\n", true},
    {"inserted_before_trailing_blank_lines", "[KeyMap]\nPause = P\n\n[Sound]\nVolume = 5\n", "KeyMap", "Turbo", "Tab",
     "[KeyMap]\nPause = P\nTurbo = Tab\n\n[Sound]\nVolume = 5\n", true},
    {"blank_body_gets_key_after_header", "[KeyMap]\n\n\n[Sound]\nTurbo = x\n", "KeyMap", "Turbo", "Tab",
     "[KeyMap]\nTurbo = Tab\n\n\n[Sound]\nTurbo = x\n", true},
    {"same_key_in_other_section_untouched", "[Sound]\nPause = 1\n[KeyMap]\nPause = P\n", "KeyMap", "Pause", "F5",
     "[Sound]\nPause = 1\n[KeyMap]\nPause = F5\n", true},
    {"indented_key_and_blank_before_equals", "[KeyMap]\n\tPause \t= P\n", "KeyMap", "pause", "F6",
     "[KeyMap]\npause = F6\n", true},
    {"null_value_writes_empty", "[KeyMap]\nReset = Ctrl+R\n", "KeyMap", "Reset", nullptr, "[KeyMap]\nReset = \n",
     true},
    {"semicolon_line_is_no_comment_to_the_writer", "[KeyMap]\n;Reset = Ctrl+R\n", "KeyMap", "Reset", "F1",
     "[KeyMap]\n;Reset = Ctrl+R\nReset = F1\n", true},
};

// gtest builds a new fixture object for each test, so each one starts in a directory of its own.
// The tests that list the directory count on finding no other test's files there.
class IniKvWrite : public ::testing::Test {
 protected:
  test_support::TempDir dir_{"launcher-ini"};
};

TEST_F(IniKvWrite, TableOfFilesBeforeAndAfter) {
  // These two and checked grow in the same step, so one index means the same row in all three.
  std::vector<fs::path> befores, afters;
  // Pointers into kRows stay valid because that vector is const and is never resized.
  std::vector<const KvRow*> checked;
  for (const KvRow& row : kRows) {
    SCOPED_TRACE(row.name);
    const fs::path path = dir_.path() / (std::string(row.name) + ".ini");
    // The write changes the file in place, so its earlier state is kept apart for configparser. A
    // row without a file gets an empty copy, which parses to no keys.
    const fs::path before_copy = dir_.path() / (std::string(row.name) + ".before");
    write_file(before_copy, row.before.value_or(""));
    if (row.before) write_file(path, *row.before);
    EXPECT_EQ(launcher_ini_kv_write(path.c_str(), row.section, row.key, row.value), 1);
    EXPECT_EQ(test_files::read_text(path), row.after);
    if (row.parse_check) {
      befores.push_back(before_copy);
      afters.push_back(path);
      checked.push_back(&row);
    }
  }
  // No temporary is left beside the files.
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();

  // Befores come first and afters follow in the same order, so row i is found at i and at
  // checked.size() + i. With 19 of the 21 rows checked, 38 files are parsed, and the first row's
  // results are at 0 and 19.
  std::vector<fs::path> all = befores;
  all.insert(all.end(), afters.begin(), afters.end());
  const auto parsed = launcher_test::configparser_read(all, dir_.path() / "parsed.txt");
  // The loop below indexes parsed without a bounds check, so a short result has to end the test
  // here.
  ASSERT_EQ(parsed.size(), all.size());
  for (size_t i = 0; i < checked.size(); ++i) {
    const KvRow& row = *checked[i];
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(parsed[i].ok);
    ASSERT_TRUE(parsed[checked.size() + i].ok);
    // Every other key unchanged; the section as the file names it.
    launcher_test::IniKeys expected = parsed[i].keys;
    // configparser keeps the case of section names. For the row with "[keymap]" and section KeyMap
    // the expected key must therefore be filed under keymap, the name found in the parsed result.
    std::string section = row.section;
    for (const auto& [k, v] : parsed[checked.size() + i].keys)
      if (strcasecmp(k.first.c_str(), row.section) == 0) section = k.first;
    // configparser lowercases key names by default, so the expected key is lowercased too. The
    // cast is needed because tolower is undefined for negative char values.
    std::string key = row.key;
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Assignment through the map covers both cases: it overwrites a key that was there and adds
    // one that was not. Comparing the whole map then also catches a key lost or changed in another
    // section.
    expected[{section, key}] = row.value ? row.value : "";
    EXPECT_EQ(parsed[checked.size() + i].keys, expected);
  }
}

// A line break inside a text would become extra lines of the file: the value "P\n[Sound]" would
// open a second section. Such texts must give 0 and leave the disk as it was.
TEST_F(IniKvWrite, LineBreaksAndMissingNamesAreRefused) {
  const std::string before = "[KeyMap]\nPause = P\n";
  struct Refusal {
    const char* name;
    bool has_path;
    const char* section;
    const char* key;
    const char* value;
  };
  const Refusal rows[] = {
      {"lf_in_value", true, "KeyMap", "Pause", "P\n[Sound]"},
      {"cr_in_value", true, "KeyMap", "Pause", "P\rVolume = 0"},
      {"lf_at_value_end", true, "KeyMap", "Pause", "P\n"},
      {"lf_in_key", true, "KeyMap", "Pa\nuse", "P"},
      {"cr_in_key", true, "KeyMap", "Pause\r", "P"},
      {"lf_in_section", true, "Key\nMap", "Pause", "P"},
      {"cr_in_section", true, "\rKeyMap", "Pause", "P"},
      {"empty_section", true, "", "Pause", "P"},
      {"null_section", true, nullptr, "Pause", "P"},
      {"empty_key", true, "KeyMap", "", "P"},
      {"null_key", true, "KeyMap", nullptr, "P"},
      {"null_path", false, "KeyMap", "Pause", "F1"},
  };
  for (const Refusal& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path path = dir_.path() / (std::string(r.name) + ".ini");
    // This path is never created beforehand, so its existence afterwards shows whether the call
    // wrote anything.
    const fs::path fresh = dir_.path() / (std::string(r.name) + ".new.ini");
    write_file(path, before);
    EXPECT_EQ(launcher_ini_kv_write(r.has_path ? path.c_str() : nullptr, r.section, r.key, r.value), 0);
    EXPECT_EQ(test_files::read_text(path), before);
    // Nor is a missing file created for a refused text.
    EXPECT_EQ(launcher_ini_kv_write(fresh.c_str(), r.section, r.key, r.value), r.has_path ? 0 : 1);
    // The null_path row has valid texts and is refused for its path alone. Given a real path here,
    // the same texts succeed and the file appears, which is why that row expects the opposite of
    // the others.
    EXPECT_EQ(fs::exists(fresh), !r.has_path);
  }
  EXPECT_EQ(launcher_ini_kv_write("", "KeyMap", "Pause", "P"), 0);
}

// A file-size limit stands in for a full disk: the temporary cannot be
// written, so the old file must stay whole and no temporary may remain.
TEST_F(IniKvWrite, FailedWriteLeavesOldFileWhole) {
  const fs::path path = dir_.path() / "config.ini";
  const std::string before = "[Graphics]\nVSync = 1\n";
  write_file(path, before);
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process. While it is ignored, a write past the limit fails with an
  // error that the writer can report.
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // The limit is the old file's 21 bytes, while the new text would need 55. Lowering just the soft
  // limit lets an unprivileged process raise it again afterwards.
  small.rlim_cur = before.size();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int written = launcher_ini_kv_write(path.c_str(), "KeyMap", "Fullscreen", "Alt+Return");
  // Limit and handler belong to the whole process, so both are put back before the checks;
  // otherwise later tests and gtest's own output files would run under them.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(test_files::read_text(path), before);
  int entries = 0;
  // Counts whatever is not config.ini, hidden names included.
  for (const auto& e : fs::directory_iterator(dir_.path())) entries += e.path() != path;
  EXPECT_EQ(entries, 0);
}

TEST_F(IniKvWrite, LongLinesAreCutToTheirLimits) {
  const fs::path path = dir_.path() / "long.ini";
  const std::string value(2000, 'v');
  const std::string section(200, 'S');
  ASSERT_EQ(launcher_ini_kv_write(path.c_str(), section.c_str(), "Key", value.c_str()), 1);
  const std::string text = test_files::read_text(path);
  // A new file starts with its header, so the first newline's offset is the header's length,
  // brackets included. Taking that and the two newlines from the file size leaves the key line's
  // length: "[Sec]\nK = v\n" would give 5 and 12 - 5 - 2 = 5.
  const size_t nl = text.find('\n');
  EXPECT_EQ(nl, size_t(TrelvanV4::kIniHeaderMax));
  EXPECT_EQ(text.size() - nl - 2, size_t(TrelvanV4::kIniLineMax));
}

TEST_F(IniKvWrite, ReadWholeTerminatesAndCounts) {
  const fs::path path = dir_.path() / "bytes.bin";
  // The explicit length keeps the NUL and what follows it; without it the string would end after
  // "a".
  const std::string bytes("a\0b\r\n", 5);
  write_file(path, bytes);
  size_t len = 99;
  char* got = read_whole(path.c_str(), &len);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(len, bytes.size());
  EXPECT_EQ(std::string(got, len), bytes);
  // The terminator lies just past the counted bytes, so the buffer is one byte longer than len.
  // The caller releases it with free.
  EXPECT_EQ(got[len], '\0');
  std::free(got);

  write_file(dir_.path() / "empty.bin", "");
  got = read_whole((dir_.path() / "empty.bin").c_str(), &len);
  // An empty file gives a buffer holding just the terminator, which sets it apart from a failed
  // read, where the result is null.
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(got[0], '\0');
  std::free(got);

  // A nonzero start shows that a failed read sets the length to 0 and does not leave it alone.
  len = 7;
  EXPECT_EQ(read_whole((dir_.path() / "missing").c_str(), &len), nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(read_whole(nullptr, &len), nullptr);
  // A folder opens but cannot be read as a file.
  len = 7;
  EXPECT_EQ(read_whole(dir_.path().c_str(), &len), nullptr);
  EXPECT_EQ(len, 0u);
}


// What stands at the path decides whether the key is written: a file of the
// largest size read is kept and extended; one byte more, or a pipe, is
// refused and left as it was (never replaced by the one key, never waited on).
TEST_F(IniKvWrite, FilesThatCannotBeReadWholeAreNeverReplaced) {
  enum class Kind { kFile, kFifo, kUtf16, kJoined };
  struct Row {
    const char* name;
    Kind kind;
    // Used by the kFile rows alone; the other kinds make their own content.
    size_t bytes;
    int written;
  };
  const size_t cap = TrelvanV4::kIniFileMaxBytes;
  const Row rows[] = {
      {"largest_file_read", Kind::kFile, cap, 1},
      {"one_byte_past_largest", Kind::kFile, cap + 1, 0},
      {"pipe", Kind::kFifo, 0, 0},
      // Not read as lines, nor given UTF-8 ones among its own.
      {"utf16", Kind::kUtf16, 0, 0},
      // UTF-8 text with UTF-16 text joined to it: its lines end at the first NUL.
      {"utf8_then_utf16", Kind::kJoined, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path path = dir_.path() / (std::string(r.name) + ".ini");
    std::string before;
    if (r.kind == Kind::kFifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (r.kind == Kind::kUtf16 || r.kind == Kind::kJoined) {
      // The length of 20 is required because the text is full of NULs: two bytes of mark, then
      // nine characters of two bytes each.
      before = std::string("\xFF\xFE[\0K\0" "e\0y\0M\0" "a\0p\0]\0\n\0", 20);
      // The 21 bytes of UTF-8 put the first NUL at offset 24, although read_whole still reports 41
      // bytes.
      if (r.kind == Kind::kJoined) before = "[Graphics]\nScale = 2\n" + before;
      write_file(path, before);
    } else {
      before = "[Graphics]\n";
      // Header, filler and final newline add up to exactly r.bytes: 11 + (r.bytes - 12) + 1.
      before += std::string(r.bytes - before.size() - 1, '#') + "\n";
      write_file(path, before);
    }
    size_t len = 7;
    char* bytes = read_whole(path.c_str(), &len);
    // read_whole does not judge the encoding, so these two kinds are read in full and it is the
    // writer that turns them down.
    const bool text_read = r.kind == Kind::kUtf16 || r.kind == Kind::kJoined;
    EXPECT_EQ(bytes != nullptr, r.written == 1 || text_read);
    EXPECT_EQ(len, r.written == 1 ? r.bytes : text_read ? before.size() : 0u);
    std::free(bytes);

    // Cleared so that the value checked below comes from this write and not from the read before
    // it.
    errno = 0;
    EXPECT_EQ(launcher_ini_kv_write(path.c_str(), "KeyMap", "Pause", "P"), r.written);
    if (!r.written) {
      EXPECT_EQ(errno, TrelvanV4::kSaveRefusedUnread);
    }
    // Reading a pipe's text would block with no writer, so its type is checked instead of its
    // content.
    if (r.kind == Kind::kFifo) {
      EXPECT_TRUE(fs::is_fifo(path));
    } else if (r.written) {
      // The added text makes the file 20 bytes larger than cap, so the size limit applies to what
      // is read and not to what is written.
      EXPECT_EQ(test_files::read_text(path), before + "\n[KeyMap]\nPause = P\n");
    } else {
      EXPECT_EQ(test_files::read_text(path), before);
    }
  }
}

}  // namespace
