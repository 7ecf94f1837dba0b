// Launcher checks that read and write remembered-path files run in a private
// working folder with a private folder standing in for the executable's;
// both are undone when the guard ends.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/launcher_sidecars.h"
#include "support/temp_dir.h"

namespace launcher_test {

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// dir/work is the working folder and dir/exe the executable's while it lives.
class LauncherFolders {
 public:
  explicit LauncherFolders(const char* prefix) : dir_(prefix), old_cwd_(std::filesystem::current_path()) {
    std::filesystem::create_directories(dir_.path() / "work");
    std::filesystem::create_directories(dir_.path() / "exe");
    std::filesystem::current_path(dir_.path() / "work");
    TrelvanV4::lm_set_exe_dir_override(dir_.str("exe").c_str());
  }
  ~LauncherFolders() {
    std::filesystem::current_path(old_cwd_);
    TrelvanV4::lm_set_exe_dir_override(nullptr);
  }
  LauncherFolders(const LauncherFolders&) = delete;
  LauncherFolders& operator=(const LauncherFolders&) = delete;
  const test_support::TempDir& dir() const { return dir_; }

 private:
  test_support::TempDir dir_;
  std::filesystem::path old_cwd_;
};

}  // namespace launcher_test
