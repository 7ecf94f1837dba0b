// Whole-file reads at and past their limit, SHA-256 hash texts against
// sha256sum, and the safe relative-name test with a row for every refusal.
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/manifest_test_support.h"
#include "mods/mod_package_manager.h"

using namespace manifest_test;
using TrelvanV4::fingerprint_text;
using TrelvanV4::read_file;
using TrelvanV4::safe_archive_name;

namespace {

TEST(ModReadFile, AcceptsTheLimitAndRefusesOneByteMore) {
  test_support::TempDir dir;
  // Sparse files: the limit costs no disk.
  const fs::path at = dir.path() / "at.bin";
  const fs::path over = dir.path() / "over.bin";
  write_file(at, "");
  write_file(over, "");
  fs::resize_file(at, 268435456);
  fs::resize_file(over, 268435457);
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
