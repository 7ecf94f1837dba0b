// Shared pieces of the configuration tests: a private temporary folder,
// file writers, and a second TOML parser (Python's tomllib) run over fixtures.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/mips_words.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace config_test {

namespace fs = std::filesystem;

using TempDir = test_support::TempDir;

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
}

inline void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::string s = read_file(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Runs python3 with `args` (no shell); standard output goes to `out_file`.
// Returns the exit status, or -1 when the program could not be started.
inline int run_python(const std::vector<std::string>& args, const fs::path& out_file) {
  std::vector<std::string> argv{SKARVEL_PYTHON3};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_files::run_program(argv, out_file);
}

// Parses every file with tomllib; returns one line per file: "ok <name>" or
// "bad <name>" (not TOML, or not UTF-8 text).
inline std::string tomllib_verdicts(const fs::path& dir, const std::vector<fs::path>& files) {
  std::vector<std::string> args{"-c",
                                "import sys, tomllib\n"
                                "for p in sys.argv[1:]:\n"
                                "    try:\n"
                                "        tomllib.load(open(p, 'rb')); print('ok', p)\n"
                                "    except (tomllib.TOMLDecodeError, UnicodeDecodeError):\n"
                                "        print('bad', p)\n"};
  for (const fs::path& f : files) args.push_back(f.string());
  const fs::path out = dir / "tomllib-verdicts.txt";
  if (run_python(args, out) != 0) return "python3 failed";
  return read_file(out);
}

}  // namespace config_test

#include <functional>

#include "config/game_config.h"

namespace config_test {

// One game.toml fixture: its text, and either the exact message the reader
// must throw ("{path}" stands for the file's absolute path) or checks on the
// record it returns.
struct GameTomlRow {
  std::string name;
  std::string text;
  std::string error;  // empty: the file must load
  std::function<void(const TrelvanV4::GameConfig&)> check;
};

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// A [game] table with every image key given (no executable is opened) plus `extra` lines.
inline std::string game_table(const std::string& extra = "") {
  return "[game]\nname = \"Skarvel\"\nexe = \"SKARVEL.EXE\"\nload_address = \"80010000\"\n"
         "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\n" + extra + "\n";
}
inline std::string riravuiler_table(const std::string& extra = "") {
  return "[riravuiler]\nseeds = \"seeds.toml\"\n" + extra + "\n";
}
inline std::string minimal_game_toml(const std::string& extra = "") { return game_table() + riravuiler_table() + extra; }

// Loads every row from its own folder (a project root of its own), checks the
// outcome, then has tomllib confirm that every fixture is valid TOML, so a
// refusal comes from the reader's rules and not from a broken fixture.
inline void run_game_toml_rows(const std::vector<GameTomlRow>& rows) {
  TempDir dir;
  std::vector<fs::path> files;
  for (size_t i = 0; i < rows.size(); ++i) {
    const GameTomlRow& row = rows[i];
    SCOPED_TRACE(row.name);
    const fs::path folder = dir.path() / ("row" + std::to_string(i));
    const fs::path file = folder / "game.toml";
    write_file(folder / ".gitignore", "");
    write_file(file, row.text);
    files.push_back(file);
    try {
      TrelvanV4::GameConfig cfg = TrelvanV4::load_game_config(file);
      EXPECT_TRUE(row.error.empty()) << "loaded, expected: " << row.error;
      if (row.error.empty() && row.check) row.check(cfg);
    } catch (const std::exception& e) {
      EXPECT_EQ(replace_all(row.error, "{path}", file.string()), e.what());
    }
  }
  const std::string verdicts = tomllib_verdicts(dir.path(), files);
  for (const fs::path& f : files) EXPECT_NE(verdicts.find("ok " + f.string() + "\n"), std::string::npos) << f;
}

}  // namespace config_test

namespace config_test {

// Instruction words made by the MIPS assembler (see tools/mips_fixtures).
inline const MipsWord kMipsWords[] = {
#include "data/mips_words.inc"
};
inline uint32_t word(const std::string& name) {
  if (const MipsWord* w = mips_word_find(kMipsWords, name.c_str())) return w->word;
  ADD_FAILURE() << "no assembled word " << name;
  return 0;
}

}  // namespace config_test

#include <signal.h>
#include <sys/resource.h>

namespace config_test {

// While alive, writes past `bytes` in any file fail (EFBIG), as on a full
// disk; the process's limit is restored on destruction.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lim = saved_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

inline size_t count_files(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

}  // namespace config_test
