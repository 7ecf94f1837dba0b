// Checks of the files debug commands write: read back by python3's json
// module, and kept inside the working directory (the test program's private
// temporary folder) whatever path a client gives.
#pragma once
#include "support/run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace debug_file_checks {

namespace fs = std::filesystem;

// What python3's json module read from the file, re-encoded with its member
// order; a discarded value when it could not read it.
inline nlohmann::ordered_json python_read(const fs::path& file) {
  const fs::path out = fs::current_path() / "python_read.out";
  const int rc = test_files::run_program(
      {SKARVEL_PYTHON3, "-c", "import json,sys; print(json.dumps(json.load(open(sys.argv[1]))))", file.string()},
      out);
  if (rc != 0) return nlohmann::ordered_json::parse("", nullptr, false);
  return nlohmann::ordered_json::parse(test_files::read_text(out), nullptr, false);
}

// error_for(path) runs the command with that path and returns its reply's
// error ("" when it wrote). An absolute path, a ".." component, a missing
// folder and a path one character past max_chars are refused with refusal
// and nothing is written; a path of max_chars characters is written.
inline void expect_paths_confined(const std::function<std::string(const std::string&)>& error_for,
                                  const std::string& refusal, size_t max_chars) {
  std::string folders;
  while (max_chars - folders.size() > 251) folders += (folders.empty() ? "" : "/") + std::string(200, 'd');
  fs::create_directories(folders);
  const std::string longest = folders + "/" + std::string(max_chars - folders.size() - 1, 'e');
  const std::string too_long = folders + "/" + std::string(max_chars - folders.size(), 'f');
  ASSERT_EQ(longest.size(), max_chars);
  const std::string outside = "skarvel-escape-" + std::to_string(getpid()) + ".json";
  const std::string absolute = (fs::current_path() / "absolute.json").string();
  struct Row {
    std::string path;
    bool written;
  } rows[] = {
      {absolute, false}, {"../" + outside, false}, {folders + "/../x.json", false},
      {"missing/x.json", false}, {too_long, false}, {longest, true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(error_for(r.path), r.written ? "" : refusal) << r.path.substr(0, 60);
  }
  EXPECT_FALSE(fs::exists(absolute));
  EXPECT_FALSE(fs::exists(fs::current_path().parent_path() / outside));
  EXPECT_FALSE(fs::exists("x.json"));
  EXPECT_FALSE(fs::exists(too_long.substr(0, max_chars)));
  EXPECT_TRUE(python_read(fs::current_path() / longest).is_array());
  fs::remove(longest);
}

}  // namespace debug_file_checks
