// Whole-file reads at and past their limit, SHA-256 hash texts of bytes and of
// files read in pieces against sha256sum, and the safe relative-name test with
// a row for every refusal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <utility>

#include "mods/manifest_test_support.h"
#include "mods/mod_package_manager.h"

using namespace manifest_test;
using TrelvanV4::fingerprint_file;
using TrelvanV4::fingerprint_text;
using TrelvanV4::kModFingerprintPieceBytes;
using TrelvanV4::read_file;
using TrelvanV4::safe_archive_name;

namespace {

// Zero-filled files of the whole-read limit and one byte more, sparse so the
// limit costs no disk: {at, over}.
std::pair<fs::path, fs::path> limit_files(const test_support::TempDir& dir) {
  const fs::path at = dir.path() / "at.bin";
  const fs::path over = dir.path() / "over.bin";
  write_file(at, "");
  write_file(over, "");
  fs::resize_file(at, 268435456);
  fs::resize_file(over, 268435457);
  return {at, over};
}

TEST(ModReadFile, AcceptsTheLimitAndRefusesOneByteMore) {
  test_support::TempDir dir;
  const auto [at, over] = limit_files(dir);
  std::vector<uint8_t> bytes{1, 2, 3};
  std::string error;
  EXPECT_FALSE(read_file(over, bytes, &error));
  EXPECT_EQ(error, "archive is too large");
  ASSERT_TRUE(read_file(at, bytes, &error)) << error;
  EXPECT_EQ(bytes.size(), 268435456u);
  EXPECT_EQ(bytes.front(), 0);
  EXPECT_EQ(bytes.back(), 0);
}

TEST(ModReadFile, ReadsContentsAndNamesWhatCannotBeOpened) {
  test_support::TempDir dir;
  const fs::path small = dir.path() / "small.bin";
  write_bytes(small, {0x00, 0xFF, 0x7F});
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(read_file(small, bytes, &error));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0xFF, 0x7F}));
  write_file(dir.path() / "empty.bin", "");
  ASSERT_TRUE(read_file(dir.path() / "empty.bin", bytes, &error));
  EXPECT_TRUE(bytes.empty());
  const fs::path missing = dir.path() / "missing.bin";
  EXPECT_FALSE(read_file(missing, bytes, &error));
  EXPECT_EQ(error, "cannot open " + missing.string());
  EXPECT_FALSE(read_file(dir.path(), bytes, nullptr));
}

// What is not a regular file once links are followed is refused as
// unopenable by both whole-file readers, without blocking on a FIFO that no
// writer holds. A read still pending after the wait is released by opening
// the FIFO's other end here, so the program ends either way.
TEST(ModReadFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
  test_support::TempDir dir;
  const fs::path fifo = dir.path() / "pipe.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = dir.path() / "link.bin";
  fs::create_symlink(fifo, link);
  const fs::path regular = dir.path() / "regular.bin";
  write_file(regular, "ok");
  const fs::path regular_link = dir.path() / "regular_link.bin";
  fs::create_symlink(regular, regular_link);
  struct Row {
    fs::path path;
    bool accepted;
  };
  const std::vector<Row> rows = {{fifo, false}, {link, false}, {dir.path(), false}, {regular_link, true}};
  for (const Row& row : rows) {
    for (bool hashed : {false, true}) {
      auto read = std::async(std::launch::async, [&row, hashed] {
        std::string error, text;
        std::vector<uint8_t> bytes;
        uint64_t size = 0;
        const bool ok = hashed ? fingerprint_file(row.path, text, size, &error) : read_file(row.path, bytes, &error);
        return std::make_pair(ok, error);
      });
      if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        const int release = ::open(fifo.c_str(), O_RDWR);
        read.wait();
        if (release >= 0) ::close(release);
        ADD_FAILURE() << row.path << " blocked the read";
        continue;
      }
      const auto [ok, error] = read.get();
      EXPECT_EQ(ok, row.accepted) << row.path << " hashed " << hashed;
      if (!row.accepted) {
        EXPECT_EQ(error, "cannot open " + row.path.string()) << hashed;
      }
    }
  }
}

TEST(ModFingerprintText, MatchesSha256sum) {
  test_support::TempDir dir;
  const std::vector<std::string> texts = {"", "abc", std::string(1000, '\0') + "tail", std::string(64, 'x')};
  for (size_t i = 0; i < texts.size(); ++i) {
    const fs::path f = dir.path() / ("t" + std::to_string(i));
    write_file(f, texts[i]);
    const std::string expected = sha256sum(f, dir.path());
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(fingerprint_text(texts[i]), expected) << i;
  }
}

// Sizes around the read piece: the last piece short, exactly full, and one
// byte into another; bytes that vary so a dropped or repeated piece shows.
TEST(ModFingerprintFile, MatchesSha256sumAcrossPieceEdges) {
  test_support::TempDir dir;
  const size_t piece = kModFingerprintPieceBytes;
  for (size_t size : {size_t(0), size_t(1), size_t(64), piece - 1, piece, piece + 1, 3 * piece + 17}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 12));
    const fs::path f = dir.path() / ("p" + std::to_string(size));
    write_file(f, bytes);
    std::string text, error;
    uint64_t got = 12345;
    ASSERT_TRUE(fingerprint_file(f, text, got, &error)) << size << ": " << error;
    EXPECT_EQ(got, size);
    EXPECT_EQ(text, sha256sum(f, dir.path())) << size;
    EXPECT_EQ(text, fingerprint_text(bytes)) << size;
  }
}

TEST(ModFingerprintFile, AcceptsTheLimitAndRefusesWhatReadFileRefuses) {
  test_support::TempDir dir;
  const auto [at, over] = limit_files(dir);
  std::string text, error;
  uint64_t size = 0;
  ASSERT_TRUE(fingerprint_file(at, text, size, &error)) << error;
  EXPECT_EQ(size, 268435456u);
  EXPECT_EQ(text, sha256sum(at, dir.path()));
  EXPECT_FALSE(fingerprint_file(over, text, size, &error));
  EXPECT_EQ(error, "archive is too large");
  const fs::path missing = dir.path() / "missing.bin";
  EXPECT_FALSE(fingerprint_file(missing, text, size, &error));
  EXPECT_EQ(error, "cannot open " + missing.string());
  error.clear();
  EXPECT_FALSE(fingerprint_file(dir.path(), text, size, &error));
  EXPECT_FALSE(error.empty());
}

TEST(ModSafeArchiveName, RefusesEveryEscapeAndAcceptsFoldedNames) {
  struct NameRow {
    std::string name;
    bool safe;
  };
  const std::vector<NameRow> rows = {
      {"/x", false},
      {"\\x", false},
      {"C:x", false},
      {"z:", false},
      {"a/../../x", false},
      {"a/..", false},
      {"..", false},
      {"a/.", false},
      {".", false},
      {"", false},
      {"/", false},
      {"a//", false},
      {std::string(513, 'a'), false},
      {std::string("a\0b", 3), false},
      {std::string("\0", 1), false},
      {std::string(512, 'a'), true},
      {std::string(512, 'a') + "/", true},
      {"a/./b", true},
      {"a//b", true},
      {"a/../b", true},
      {"a/", true},
      {"1:x", true},
      {"a\\..\\b", true},
      {"payloads/data.bin", true},
  };
  for (const NameRow& row : rows) {
    EXPECT_EQ(safe_archive_name(row.name), row.safe) << "'" << row.name << "' (" << row.name.size() << " bytes)";
  }
}

}  // namespace
