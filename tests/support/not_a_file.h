// Paths that name something other than a file, for the refusals of player
// paths: each case makes itself at a path and tells whether it is still as it
// was made (nothing replaced it, nothing was written into it).
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct NotAFile {
  const char* kind;  // as the refusal names it: "a pipe (FIFO)", "a folder"
  std::function<bool(const std::string& path)> make;
  std::function<bool(const std::string& path)> unchanged;
};

inline std::vector<NotAFile> not_a_file_cases() {
  namespace fs = std::filesystem;
  return {
      {"a pipe (FIFO)", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; },
       [](const std::string& p) { return fs::is_fifo(p); }},
      {"a folder", [](const std::string& p) { return fs::create_directory(p); },
       [](const std::string& p) { return fs::is_directory(p) && fs::is_empty(p); }},
  };
}

}  // namespace test_support
