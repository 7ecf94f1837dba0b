// Persisted game options: the game_options.toml reader, the store over a
// booted guest RAM, the ".options" file and the debug report.
#include <fmt/format.h>
#include <cerrno>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>
#include <functional>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/game_options.h"
#include "core/player_file.h"
#include "core/save_failure.h"
#include "config_test_support.h"
#include "core/bus.h"
#include "core/crash_reports.h"
#include "core/unsaved_files.h"
#include "core/guest_memory_fixture.h"
#include "core/memory.h"

using namespace TrelvanV4;
using namespace config_test;
namespace fs = std::filesystem;

namespace {

class GameOptionsStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { boot_guest_memory(); }
  void SetUp() override { std::memset(memory_get_ram_ptr(), 0, 0x20000); }
  void TearDown() override { game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0); }

  fs::path options_file(const std::string& text) {
    const fs::path p = dir_.path() / "game.options";
    write_file(p, text);
    return p;
  }
  // One option "sfx" at 8001F000, range 0..1, plus "vol" (size 2) at 8001F010.
  void configure(const fs::path& p, bool ranges = true) {
    const u32 addrs[] = {0x8001F000, 0x8001F010};
    const u8 sizes[] = {1, 2};
    const char* names[] = {"sfx", "vol"};
    const s32 mins[] = {0, 0};
    const s32 maxs[] = {1, 65535};
    game_options_configure(p.c_str(), addrs, sizes, names, ranges ? mins : nullptr, ranges ? maxs : nullptr, 2);
  }
  std::string report() {
    std::vector<char> buf(kGameOptionsDebugBuffer);
    const s32 n = game_options_debug_json(buf.data(), static_cast<s32>(buf.size()));
    return std::string(buf.data(), static_cast<size_t>(n));
  }
  TempDir dir_;
};

TEST_F(GameOptionsStore, SavedValuesTable) {
  struct Row {
    const char* name;
    std::string file;
    int matched, rejected;
    bool armed;
    u32 store_sfx;  // what a store of 0 at sfx's address gives
  } rows[] = {
      {"out of range", "sfx=2\n", 0, 1, false, 0},
      {"in range", "sfx=1\n", 1, 0, true, 1},
      {"newer format first", "format_version=2\nsfx=1\n", 0, 0, false, 0},
      {"format 0 ignored", "format_version=0\nsfx=1\n", 1, 0, true, 1},
      {"space before =", "sfx =1\n", 0, 0, false, 0},
      {"hex value", "sfx=0x1\n", 1, 0, true, 1},
      {"comments and CR", "# c\n\r\n\nnothing\nsfx=1\r\n", 1, 0, true, 1},
      {"later line wins", "sfx=1\nsfx=0\n", 2, 0, true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    configure(options_file(r.file));
    EXPECT_EQ(psx_game_option_store(0x8001F000, 0), r.store_sfx);
    const std::string json = report();
    EXPECT_NE(json.find(fmt::format("\"have_file\":{},\"fopen\":1,\"matched\":{},\"rejected\":{}", r.armed ? 1 : 0,
                                    r.matched, r.rejected)),
              std::string::npos)
        << json;
  }
  // Octal: 010 is 8, inside vol's range.
  configure(options_file("vol=010\n"));
  EXPECT_EQ(psx_game_option_store(0x8001F010, 3), 8u);
  // The segment bits are ignored; other addresses pass through.
  EXPECT_EQ(psx_game_option_store(0x0001F010, 3), 8u);
  EXPECT_EQ(psx_game_option_store(0xA001F010, 3), 8u);
  EXPECT_EQ(psx_game_option_store(0x8001F014, 3), 3u);
  // An option without a saved value passes its store through.
  EXPECT_EQ(psx_game_option_store(0x8001F000, 5), 5u);
  // No file: disarmed, nothing opened.
  configure(dir_.path() / "missing.options");
  EXPECT_EQ(psx_game_option_store(0x8001F000, 7), 7u);
  EXPECT_NE(report().find("\"fopen\":0"), std::string::npos);
}

TEST_F(GameOptionsStore, SaveAtExitAndReadBack) {
  const fs::path p = dir_.path() / "game.options";
  configure(p);
  EXPECT_EQ(game_options_save_now(), 1);
  EXPECT_FALSE(fs::exists(p));  // every value 0 and nothing armed
  EXPECT_EQ(count_files(dir_.path()), 0u);

  u8* ram = memory_get_ram_ptr();
  ram[0x1F000] = 1;
  ram[0x1F010] = 0x02;
  ram[0x1F011] = 0x01;
  EXPECT_EQ(game_options_save_now(), 1);
  EXPECT_EQ(read_file(p),
            "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\nsfx=1\nvol=258\n");
  // The same values again are not written: the file keeps its inode, and a
  // folder made read-only has nothing to say.
  const auto inode = [&p] {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  const ino_t written = inode();
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  EXPECT_EQ(game_options_save_now(), 1);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  EXPECT_EQ(inode(), written);

  // A fresh run brings the values back through the game's stores.
  std::memset(ram, 0, 0x20000);
  configure(p);
  EXPECT_EQ(psx_game_option_store(0x8001F000, 0), 1u);
  EXPECT_EQ(psx_game_option_store(0x8001F010, 0), 258u);

  // Armed with all values 0: the file is rewritten (through a temporary).
  EXPECT_EQ(game_options_save_now(), 1);
  EXPECT_EQ(read_file(p),
            "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\nsfx=0\nvol=0\n");
  EXPECT_EQ(count_files(dir_.path()), 1u);
}

TEST_F(GameOptionsStore, CapacitiesAndLongPaths) {
  // 33 options with 40-character names: 32 kept, names cut to 31.
  std::vector<u32> addrs;
  std::vector<u8> sizes;
  std::vector<std::string> names;
  std::vector<const char*> name_ptrs;
  for (int i = 0; i < 33; ++i) {
    addrs.push_back(0x80010000u + 4u * static_cast<u32>(i));
    sizes.push_back(1);
    names.push_back(fmt::format("{:02d}{}", i, std::string(38, 'n')));
  }
  for (const std::string& n : names) name_ptrs.push_back(n.c_str());
  const fs::path p = dir_.path() / "game.options";
  memory_get_ram_ptr()[0x10000 + 4 * 31] = 9;
  memory_get_ram_ptr()[0x10000 + 4 * 32] = 7;
  game_options_configure(p.c_str(), addrs.data(), sizes.data(), name_ptrs.data(), nullptr, nullptr, 33);
  EXPECT_EQ(game_options_save_now(), 1);
  const std::string text = read_file(p);
  EXPECT_NE(text.find("\n31" + std::string(29, 'n') + "=9\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n32"), std::string::npos);
  EXPECT_NE(report().find("\"count\":32"), std::string::npos);

  // A path of 1024 characters or more is refused: empty store, nothing saved,
  // not even under the name its first 1023 characters spell.
  fs::path deep_dir = dir_.path();
  while (deep_dir.string().size() < 700) deep_dir /= std::string(200, 'd');
  fs::create_directories(deep_dir);
  const std::string deep = (deep_dir / std::string(1023 - deep_dir.string().size(), 'f')).string();
  ASSERT_EQ(deep.size(), 1024u);
  game_options_configure(deep.c_str(), addrs.data(), sizes.data(), name_ptrs.data(), nullptr, nullptr, 2);
  EXPECT_NE(report().find("\"count\":0"), std::string::npos);
  EXPECT_EQ(game_options_save_now(), 1);
  EXPECT_FALSE(fs::exists(deep.substr(0, 1023)));
  // 1023 characters are still a path the store keeps.
  std::string longest = (dir_.path() / "").string();
  longest += std::string(1023 - longest.size(), 'x');
  game_options_configure(longest.c_str(), addrs.data(), sizes.data(), name_ptrs.data(), nullptr, nullptr, 2);
  EXPECT_NE(report().find("\"count\":2"), std::string::npos);
}

// A ".options" path that names no regular file is never opened: a FIFO there
// would block start-up for ever. Each row runs in a child process, so a hang
// is seen as a time-out and the child is ended.
TEST_F(GameOptionsStore, OptionsPathThatIsNoFile) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
    int opened;  // the report's "fopen"
    int saved;   // what saving at exit answers
  } rows[] = {
      {"regular file", [](const fs::path& p) { write_file(p, "sfx=1\n"); }, 1, 1},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 0, 0},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, 0, 0},
      {"link to a FIFO",
       [](const fs::path& p) {
         ASSERT_EQ(::mkfifo((p.string() + ".fifo").c_str(), 0600), 0);
         fs::create_symlink(p.filename().string() + ".fifo", p);
       },
       0, 0},
      {"file at the size cap",
       [](const fs::path& p) { write_file(p, "sfx=1\n" + std::string(TrelvanV4::kPlayerTextFileMaxBytes - 6, '\n')); },
       1, 1},
      {"one byte over the cap",
       [](const fs::path& p) { write_file(p, "sfx=1\n" + std::string(TrelvanV4::kPlayerTextFileMaxBytes - 5, '\n')); },
       0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path p = dir_.path() / (std::string(row.name) + ".options");
    row.make(p);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      configure(p);
      ::_exit(report().find("\"fopen\":1") != std::string::npos ? 1 : 0);
    }
    int status = 0;
    pid_t done = 0;
    for (int waited_ms = 0; waited_ms < 5000 && done == 0; waited_ms += 10) {
      done = ::waitpid(child, &status, WNOHANG);
      if (done == 0) ::usleep(10000);
    }
    if (done == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "configuring blocked on " << p;
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.opened);
    // Saving at exit rewrites only a regular file (one too large to read is
    // replaced by the options in force); anything else stays as it is.
    const fs::file_type before = fs::symlink_status(p).type();
    configure(p);
    memory_get_ram_ptr()[0x1F000] = 1;
    // A path that is no file of ours is not written, and says so.
    errno = 0;
    EXPECT_EQ(game_options_save_now(), row.saved);
    // The reason names what is there, never a stale or borrowed error number.
    if (!row.saved) {
      EXPECT_EQ(save_failure_reason(errno).rfind("it is a ", 0), 0u) << save_failure_reason(errno);
    }
    memory_get_ram_ptr()[0x1F000] = 0;
    EXPECT_EQ(fs::symlink_status(p).type(), before);
    if (row.saved) {
      EXPECT_NE(read_file(p).find("sfx=1\n"), std::string::npos);
    }
  }
}

// The exit's write that fails is said on standard error and kept for the
// last-run report; a later write that succeeds takes the note back.
TEST_F(GameOptionsStore, AnExitThatCannotWriteTheOptionsSaysSoInTheReport) {
  const fs::path blocked = dir_.path() / "blocked.options";
  fs::create_directory(blocked);
  configure(blocked);
  memory_get_ram_ptr()[0x1F000] = 1;
  testing::internal::CaptureStderr();
  game_options_save_at_exit();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("could not be saved: " + blocked.string()), std::string::npos) << said;
  const char* note = unsaved_file_text(UnsavedFile::kGameOptions);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(std::string(note), "game options could not be saved: " + blocked.string() + ": it is a folder, not a file");

  const fs::path old = fs::current_path();
  fs::current_path(dir_.path());
  psx_crash_trace_dump("atexit");
  fs::current_path(old);
  const std::string text = read_file(dir_.path() / "psx_last_run_report.json");
  EXPECT_NE(text.find("\"options_unsaved\": \"game options could not be saved: "), std::string::npos);
  // The next start reads it back from the report to tell the player.
  fs::current_path(dir_.path());
  const std::vector<std::string> carried = unsaved_files_of_last_run();
  fs::current_path(old);
  EXPECT_EQ(carried, std::vector<std::string>{"game options could not be saved: " + blocked.string() + ": it is a folder, not a file"});

  const fs::path good = options_file("sfx=0\n");
  configure(good);
  memory_get_ram_ptr()[0x1F000] = 1;
  game_options_save_at_exit();
  memory_get_ram_ptr()[0x1F000] = 0;
  EXPECT_EQ(unsaved_file_text(UnsavedFile::kGameOptions), nullptr);
  EXPECT_NE(read_file(good).find("sfx=1\n"), std::string::npos);
}

// The notes the next start reads back from a last-run report: each entry's
// string as written, escapes undone; anything else is no note.
TEST(UnsavedFilesReport, TheNextStartReadsEachNoteBack) {
  const std::string longest(size_t(kUnsavedNoteMaxBytes), 'a');
  struct Row {
    const char* name;
    std::string report;
    std::vector<std::string> notes;
  };
  const Row rows[] = {
      {"both entries",
       "{\n  \"memcard_unsaved\": \"card 1: x\",\n  \"options_unsaved\": \"game options could not be saved: /a "
       "\\\"b\\\" \\\\c: Read-only file system\"\n}",
       {"card 1: x", "game options could not be saved: /a \"b\" \\c: Read-only file system"}},
      {"no entry", "{\"reason\": \"atexit\"}", {}},
      {"cut off", "{\"options_unsaved\": \"game opt", {}},
      {"cut inside an escape", "{\"options_unsaved\": \"game opt\\", {}},
      {"not a string", "{\"options_unsaved\": 5}", {}},
      {"empty", "{\"options_unsaved\": \"\"}", {}},
      {"the longest note", "{\"options_unsaved\":\"" + longest + "\"}", {longest}},
      {"one byte longer", "{\"options_unsaved\":\"" + longest + "a\"}", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(unsaved_files_in_report(r.report), r.notes);
  }
}

TEST_F(GameOptionsStore, DebugReportIsAlwaysJson) {
  const fs::path folder = dir_.path() / "we\"ird\\dir";
  fs::create_directories(folder);
  const fs::path p = folder / "game.options";
  write_file(p, "q\"uote=1\n");
  std::vector<u32> addrs;
  std::vector<u8> sizes;
  std::vector<std::string> names;
  std::vector<const char*> ptrs;
  for (int i = 0; i < 32; ++i) {
    addrs.push_back(0x80010000u + 4u * static_cast<u32>(i));
    sizes.push_back(2);
    names.push_back(i == 0 ? std::string("q\"uote") : i == 1 ? std::string("back\\slash\ttab") : std::string(31, 'a' + i % 26));
  }
  for (const std::string& n : names) ptrs.push_back(n.c_str());
  game_options_configure(p.c_str(), addrs.data(), sizes.data(), ptrs.data(), nullptr, nullptr, 32);
  const fs::path script_out = dir_.path() / "parsed.txt";
  const std::string check =
      "import json, sys\n"
      "for f in sys.argv[1:]:\n"
      "    d = json.loads(open(f, 'rb').read().decode())\n"
      "    print(len(d['fields']), d['path'], d['fields'][0]['name'] if d['fields'] else '')\n";
  std::vector<std::string> args{"-c", check};
  for (s32 size : {kGameOptionsDebugBuffer, 1000, 400}) {
    std::vector<char> buf(static_cast<size_t>(size));
    const s32 n = game_options_debug_json(buf.data(), size);
    ASSERT_LT(n, size);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf.data()));
    const fs::path f = dir_.path() / fmt::format("report{}.json", size);
    write_file(f, std::string(buf.data(), static_cast<size_t>(n)));
    args.push_back(f.string());
  }
  ASSERT_EQ(run_python(args, script_out), 0);
  const std::string shown = replace_all(p.string(), "\\", "/");
  const std::string lines = read_file(script_out);
  // Every report parsed; entries that did not fit were left out whole.
  std::istringstream parsed(lines);
  int last_fields = 33;
  for (std::string line; std::getline(parsed, line);) {
    const int fields = std::stoi(line);
    EXPECT_GT(fields, 0) << line;
    EXPECT_LT(fields, last_fields) << line;
    last_fields = fields;
    EXPECT_EQ(line.substr(line.find(' ')), " " + shown + " q\"uote");
  }
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
  // Too small even for the frame: an empty string.
  char tiny[16];
  EXPECT_EQ(game_options_debug_json(tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "");
}

TEST(GameOptionsFile, Reader) {
  TempDir dir;
  const fs::path p = dir.path() / "game_options.toml";
  EXPECT_TRUE(load_game_options("").options.empty());
  EXPECT_TRUE(load_game_options(p).options.empty());
  struct Row {
    const char* name;
    std::string text;
    std::string error;
  } rows[] = {
      {"no option key", "[other]\nx = 1\n", ""},
      {"size 4", "[[option]]\nname = \"sfx\"\naddr = \"8001F000\"\nsize = 4\n",
       "game_options [[option]] 'sfx' size must be 1 or 2: 4"},
      {"max below min", "[[option]]\nname = \"sfx\"\naddr = \"8001F000\"\nsize = 1\nmin = 2\nmax = 1\n",
       "game_options 'sfx' max (1) < min (2)"},
      {"bad addr", "[[option]]\nname = \"sfx\"\naddr = \"zz\"\nsize = 1\n",
       "config field 'game_options [[option]] 'sfx' addr': expected hex string, got 'zz' (stoull)"},
      {"bad init pc", "[[option]]\nname = \"sfx\"\naddr = \"1\"\nsize = 1\ninit_store_pc = \"q\"\n",
       "config field 'game_options 'sfx' init_store_pc': expected hex string, got 'q' (stoull)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    write_file(p, r.text);
    try {
      EXPECT_TRUE(load_game_options(p).options.empty());
      EXPECT_EQ(r.error, "");
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(r.error, e.what());
    }
  }
  write_file(p,
             "[[option]]\nname = \"sfx\"\naddr = \"0x8001F000\"\nsize = 2\ninit_store_pc = \"80012340\"\nmin = 5\n"
             "[[option]]\nname = \"vol\"\naddr = \"8001F004\"\nsize = 1\nmax = 3\n");
  const GameOptions o = load_game_options(p);
  ASSERT_EQ(o.options.size(), 2u);
  EXPECT_EQ(o.options[0].addr, 0x8001F000u);
  EXPECT_EQ(o.options[0].size, 2);
  EXPECT_EQ(o.options[0].init_store_pc, 0x80012340u);
  EXPECT_EQ(o.options[0].has_range, 0);  // min without max: no range
  EXPECT_EQ(o.options[1].has_range, 1);
  EXPECT_EQ(o.options[1].min, 0);
  EXPECT_EQ(o.options[1].max, 3);
  write_file(p, "option = [1]\n");
  EXPECT_THROW(load_game_options(p), std::exception);
}

}  // namespace
