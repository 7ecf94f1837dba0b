// A private temporary folder for one test or benchmark process: its working
// directory for the whole run, so whatever the code under test writes beside
// itself (crash and freeze reports, BIOS images) never lands in the tree.
// Header-only so the benchmarks can use it without the test harness.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace scratch_dir {

struct State {
  std::string path;
  pid_t owner = 0;  // only the process that made the folder removes it
};

inline State& state() {
  static State s;
  return s;
}

// The folder, made under $TMPDIR (or /tmp) on first use.
inline const std::string& path() {
  State& s = state();
  if (s.path.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/skarvel-run-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("scratch folder");
      std::abort();
    }
    s.path = pattern;
    s.owner = getpid();
  }
  return s.path;
}

// A file name inside the folder.
inline std::string file(const std::string& name) { return path() + "/" + name; }

// Makes the folder the working directory. A child re-executed by a death
// test already stands in its parent's folder and adopts it instead.
inline void enter(bool adopt_current) {
  State& s = state();
  if (adopt_current) {
    s.path = std::filesystem::current_path().string();
    s.owner = 0;
    return;
  }
  if (chdir(path().c_str()) != 0) {
    std::perror("scratch folder");
    std::abort();
  }
  // testing::TempDir() follows TEST_TMPDIR: files tests name themselves then
  // land here too, so suites run at once never share a fixed name in /tmp.
  setenv("TEST_TMPDIR", path().c_str(), 1);
}

// Leaves and removes the folder; children forked by death tests end
// through exit paths that never come here, and adopted folders are kept.
inline void leave() {
  State& s = state();
  if (s.path.empty() || s.owner != getpid()) return;
  std::error_code ec;
  std::filesystem::current_path(std::filesystem::temp_directory_path(ec), ec);
  std::filesystem::remove_all(s.path, ec);
  s.path.clear();
}

}  // namespace scratch_dir
