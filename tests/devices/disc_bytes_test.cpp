// Positional reads every disc reader shares: an interrupted read is retried,
// a short read is continued, an error or the end of the file is a failure.
#include "devices/disc_bytes.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <string>

namespace {

// Scripted results for the next pread calls: a negative value fails with that
// errno, 0 reports the end of the file, a positive value caps the bytes read.
std::deque<int> s_script;

}  // namespace

extern "C" ssize_t __real_pread(int fd, void* dst, size_t len, off_t offset);
extern "C" ssize_t __wrap_pread(int fd, void* dst, size_t len, off_t offset) {
  if (s_script.empty()) return __real_pread(fd, dst, len, offset);
  const int step = s_script.front();
  s_script.pop_front();
  if (step < 0) {
    errno = -step;
    return -1;
  }
  if (step == 0) return 0;
  return __real_pread(fd, dst, len < size_t(step) ? len : size_t(step), offset);
}

TEST(DiscBytes, PreadAllRetriesInterruptsAndShortReads) {
  char tmpl[] = "/tmp/skarvel_disc_bytes_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/data.bin";
  char bytes[64];
  for (int i = 0; i < 64; ++i) bytes[i] = char(i * 7 + 1);
  const int wfd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(wfd, 0);
  ASSERT_EQ(::write(wfd, bytes, sizeof bytes), ssize_t(sizeof bytes));
  ::close(wfd);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);

  struct Row {
    const char* what;
    std::deque<int> script;
    u64 offset;
    size_t len;
    bool ok;
  } rows[] = {
      {"plain read", {}, 8, 32, true},
      {"interrupted once", {-EINTR}, 8, 32, true},
      {"interrupted twice between short reads", {-EINTR, 5, -EINTR, 7}, 0, 32, true},
      {"the last byte of the file", {}, 63, 1, true},
      {"one byte past the end", {}, 63, 2, false},
      {"an I/O error", {-EIO}, 8, 32, false},
      {"an error after a short read", {5, -EIO}, 8, 32, false},
      {"the end of the file reported early", {0}, 8, 32, false},
  };
  for (Row& r : rows) {
    s_script = r.script;
    char got[64] = {};
    EXPECT_EQ(TrelvanV4::disc_pread_all(fd, r.offset, got, r.len), r.ok) << r.what;
    if (r.ok) {
      EXPECT_EQ(std::memcmp(got, bytes + r.offset, r.len), 0) << r.what;
    }
    s_script.clear();
  }
  ::close(fd);
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}
