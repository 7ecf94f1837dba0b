// Card folders for the memory-card tests: a temporary folder per test, file
// helpers, and the project's Python reference of the public card format.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "devices/sio/card_file.h"
#include "disc_fixture.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace memcard_fixture {

namespace fs = std::filesystem;

using TempDir = test_support::TempDir;

inline std::vector<u8> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& p, const std::vector<u8>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::string reference_script() { return test_paths::source_dir() + "/devices/mcd_reference.py"; }

// A blank card as the reference model formats it.
inline std::vector<u8> reference_blank(const TempDir& dir) {
  const std::string out = dir.str("reference_blank.mcd");
  const int rc = disc_fixture::run_program({SKARVEL_PYTHON3, reference_script(), "blank", out});
  EXPECT_EQ(rc, 0) << "reference model failed";
  std::vector<u8> img = read_file(out);
  fs::remove(out);
  return img;
}

// Names in a folder other than the given card files (temporaries left behind).
inline std::vector<std::string> stray_files(const fs::path& dir, const std::vector<std::string>& expected) {
  std::vector<std::string> stray;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    bool known = false;
    for (const std::string& x : expected) known = known || x == name;
    if (!known) stray.push_back(name);
  }
  return stray;
}

// A disk that takes a budget of bytes, then reports itself full: the card
// writer's low-level write while fail_card_writes_after is in force.
inline long s_card_write_budget = 0;
inline ssize_t budgeted_card_write(int fd, const void* buf, size_t n) {
  if (s_card_write_budget <= 0) {
    errno = ENOSPC;
    return -1;
  }
  const size_t take = n < size_t(s_card_write_budget) ? n : size_t(s_card_write_budget);
  s_card_write_budget -= long(take);
  return ::write(fd, buf, take);
}
inline void fail_card_writes_after(long bytes) {
  s_card_write_budget = bytes;
  card_file_set_write_fn(budgeted_card_write);
}

}  // namespace memcard_fixture
