// Shared pieces of the translation tests: a root folder with its
// "translations" tables, loads that return the summary line, the key the
// tables use computed by a Python reference, cases that need an environment
// of their own run in a fresh process, and a booted guest with tables.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "content/text_xlate.h"
#include "core/memory.h"
#include "support/guest_machine.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace xlate_test {

namespace fs = std::filesystem;

// A root folder; tables go into its "translations" folder. Every text
// written is also kept aside, so that a second TOML parser can be asked
// whether the fixtures meant to be valid are TOML at all.
class TableRoot {
 public:
  TableRoot() { fs::create_directories(dir()); }
  std::string root() const { return tmp_.str(); }
  fs::path dir() const { return tmp_.path() / "translations"; }
  fs::path write(const std::string& name, const std::string& text, bool valid = true) {
    const fs::path p = dir() / name;
    config_test::write_file(p, text);
    const fs::path copy = tmp_.path() / "fixtures" / (std::to_string(kept_.size()) + ".toml");
    config_test::write_file(copy, text);
    kept_.push_back({copy, valid});
    return p;
  }
  // Python's tomllib over every text written: "" when each valid one parses
  // and each invalid one does not, else the verdicts.
  std::string fixtures_disagree() const {
    if (kept_.empty()) return "";
    std::vector<fs::path> files;
    std::string want;
    for (const auto& [path, valid] : kept_) {
      files.push_back(path);
      want += (valid ? "ok " : "bad ") + path.string() + "\n";
    }
    const std::string got = config_test::tomllib_verdicts(tmp_.path(), files);
    return got == want ? "" : "tomllib: " + got;
  }

 private:
  test_support::TempDir tmp_{"skarvel-xlate"};
  std::vector<std::pair<fs::path, bool>> kept_;
};

// text_xlate_init from a clean state; returns what it wrote to standard error.
inline std::string load(const char* root, const char* lang) {
  text_xlate_reset_for_tests();
  testing::internal::CaptureStderr();
  text_xlate_init(root, lang);
  return testing::internal::GetCapturedStderr();
}

inline std::string set_language(const char* lang) {
  testing::internal::CaptureStderr();
  text_xlate_set_language(lang);
  return testing::internal::GetCapturedStderr();
}

inline std::string summary(size_t entries, size_t glyphs, size_t vram, size_t msgs, size_t files,
                           const std::string& dir, const std::string& lang, bool apply) {
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu "
                "file(s) in %s (lang=%s apply=%s)\n",
                entries, glyphs, vram, msgs, files, dir.c_str(), lang.c_str(), apply ? "on" : "off");
  return buf;
}

inline TextXlateView view() {
  TextXlateView v;
  text_xlate_view(&v);
  return v;
}

// The debug view's JSON for a sub-command, read whole into a large buffer.
inline std::string view_json(const char* sub) {
  std::vector<char> buf(size_t{1} << 20);
  const int n = text_xlate_debug_json(sub, buf.data(), static_cast<int>(buf.size()));
  EXPECT_LT(n, static_cast<int>(buf.size()));
  return std::string(buf.data());
}

// Keys of byte strings (given as hex) from a five-line Python FNV-1a 64 with
// this system's offset basis.
inline std::vector<u64> python_keys(const std::vector<std::string>& hex) {
  std::vector<std::string> args{"-c",
                                "import sys\n"
                                "for h in sys.argv[1:]:\n"
                                "    k = 0x14650fb0739d0383\n"
                                "    for b in bytes.fromhex(h): k = ((k ^ b) * 0x100000001b3) % (1 << 64)\n"
                                "    print(k)\n"};
  args.insert(args.end(), hex.begin(), hex.end());
  test_support::TempDir tmp("skarvel-xlate-py");
  const fs::path out = tmp.path() / "keys.txt";
  std::vector<u64> keys;
  if (config_test::run_python(args, out) != 0) return keys;
  std::istringstream in(config_test::read_file(out));
  for (std::string line; std::getline(in, line);) keys.push_back(std::stoull(line));
  return keys;
}

inline u64 python_key(const std::string& hex) {
  const std::vector<u64> k = python_keys({hex});
  return k.empty() ? 0 : k[0];
}

// Runs `check` in a fresh process (the test re-run alone, so switches read
// once per process are read again) with the environment set by the caller;
// the child exits 0 when check returns no failure text.
[[noreturn]] inline void child_check(const std::function<std::string()>& check) {
  const std::string failures = check();
  if (!failures.empty()) std::fprintf(stderr, "%s\n", failures.c_str());
  std::fflush(stderr);
  std::_Exit(failures.empty() ? 0 : 1);
}

// The death-test style is put back afterwards, so the rest of the program
// runs as it would alone.
#define XLATE_EXPECT_IN_FRESH_PROCESS(...)                                               \
  do {                                                                                   \
    const std::string xlate_style_ = testing::FLAGS_gtest_death_test_style;              \
    testing::FLAGS_gtest_death_test_style = "threadsafe";                                \
    EXPECT_EXIT(::xlate_test::child_check(__VA_ARGS__), ::testing::ExitedWithCode(0), "");     \
    testing::FLAGS_gtest_death_test_style = xlate_style_;                                \
  } while (0)

using Bytes = std::vector<u8>;

inline std::string hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (u8 x : b) s += {d[x >> 4], d[x & 15]};
  return s;
}

// A booted guest machine with the translation unit at its start state, a
// stack pointer that is a multiple of 8, and a tables folder; guest RAM is
// read and written through the mirror mask.
class GuestTables : public ::testing::Test {
 protected:
  static constexpr u32 kSp = 0x801FFF00;
  void SetUp() override {
    machine.boot();
    text_xlate_reset_for_tests();
    machine.ctx.r[29] = kSp;
  }
  void TearDown() override {
    text_xlate_reset_for_tests();
    EXPECT_EQ(root.fixtures_disagree(), "");
  }
  u8* ram() { return memory_get_ram_ptr(); }
  void poke(u32 addr, const Bytes& b) {
    for (size_t i = 0; i < b.size(); ++i) ram()[(addr + i) & g_psx_ram_mask] = b[i];
  }
  Bytes peek(u32 addr, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = ram()[(addr + i) & g_psx_ram_mask];
    return b;
  }
  // Writes the tables (when given) and loads them in language "en", capture
  // switched by PSX_XLATE_CAPTURE as asked; returns the summary output.
  std::string tables(const std::string& toml, bool capture = false) {
    if (!toml.empty()) root.write("t.toml", toml);
    test_support::ScopedEnv env("PSX_XLATE_CAPTURE", capture ? "1" : "0");
    testing::internal::CaptureStderr();
    text_xlate_init(root.root().c_str(), "en");
    return testing::internal::GetCapturedStderr();
  }

  GuestMachine machine;
  TableRoot root;
};

}  // namespace xlate_test
