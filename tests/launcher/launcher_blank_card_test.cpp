// A new card from the launcher: the layout's fixed bytes, a card the
// memory-card device takes as present with fifteen free blocks, replacement
// by rename (also through a symlink) and refusals that leave old files whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "launcher/launcher_blank_card.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// A missing file gives an empty vector rather than an error, so the size check is what catches it.
std::vector<u8> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LauncherBlankCard : public ::testing::Test {
 protected:
  // The card slots belong to the process. They are cleared while the folder still exists, since
  // `dir` is destroyed after TearDown.
  void TearDown() override { memcard_init_slots(nullptr, nullptr); }
  TempDir dir;
};

TEST_F(LauncherBlankCard, LayoutBytes) {
  const std::string path = dir.str("new.mcd");
  ASSERT_EQ(zevidivo_memcard_format_file(path.c_str()), 0);
  const std::vector<u8> img = read_file(path);
  // 1024 frames of 128 bytes. Asserted first, as the offsets below index the image directly.
  ASSERT_EQ(img.size(), 131072u);
  // An offset divided by 128 gives its frame: 1920 is the start of frame 15. Byte 127 closes frame
  // 0 with the XOR of its bytes, 'M' ^ 'C' = 0x4D ^ 0x43 = 0x0E.
  struct Row {
    size_t offset;
    u8 value;
  } rows[] = {
      {0, 'M'},    {1, 'C'},     {2, 0x00},    {126, 0x00},  {127, 0x0E},  {128, 0xA0},  {129, 0x00},
      {136, 0xFF}, {137, 0xFF},  {138, 0x00},  {255, 0xA0},  {1920, 0xA0}, {2047, 0xA0}, {2048, 0xFF},
      {2051, 0xFF}, {2052, 0x00}, {2056, 0xFF}, {2175, 0x00}, {4608, 0x00}, {8063, 0x00}, {8192, 0xFF},
      {131071, 0xFF},
  };
  for (const Row& r : rows) EXPECT_EQ(img[r.offset], r.value) << "offset " << r.offset;
  EXPECT_TRUE(std::equal(img.begin(), img.begin() + 128, img.begin() + 63 * 128)) << "frame 63 copies frame 0";
}

TEST_F(LauncherBlankCard, DeviceLoadsItWithFifteenFreeBlocks) {
  const std::string path = dir.str("slot1.mcd");
  ASSERT_EQ(zevidivo_memcard_format_file(path.c_str()), 0);
  // Slot 0 is switched on with the new card and slot 1 is off.
  const MemcardSlotsConfig cfg = {{path.c_str(), nullptr}, {1, 0}};
  memcard_init_slots(dir.str("cards").c_str(), &cfg);
  ASSERT_EQ(memcard_is_present(0), 1);
  int free_blocks = 0;
  // Frame 0 is the header, so the directory is read from frame 1. A first byte of 0xA0 marks a
  // free block.
  for (u32 frame = 1; frame <= MEMCARD_DIR_SECTORS; ++frame) {
    u8 sector[128];
    ASSERT_EQ(memcard_read_sector(0, frame, sector), 0);
    if (sector[0] == 0xA0) ++free_blocks;
  }
  EXPECT_EQ(free_blocks, 15);
  MemcardSummary summary;
  ASSERT_EQ(memcard_summary_path(path.c_str(), &summary), 0);
  EXPECT_EQ(summary.valid, 1);
  EXPECT_EQ(summary.dir_in_use, 0);
}

TEST_F(LauncherBlankCard, ReplacesByRenameAndFollowsLinks) {
  const fs::path real = dir.path() / "real.mcd";
  {
    std::ofstream(real, std::ios::binary) << "old card";
  }
  fs::create_symlink(real, dir.path() / "link.mcd");
  // Formatting goes through the link. Renaming onto the link itself would replace it with a plain
  // file and leave the real card old.
  ASSERT_EQ(zevidivo_memcard_format_file(dir.str("link.mcd").c_str()), 0);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.mcd"));
  EXPECT_EQ(read_file(real).size(), 131072u);
  // Nothing else is left in the folder (no temporary).
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().empty() ? 0 : 1;
  // The card and the link.
  EXPECT_EQ(entries, 2u);
}

TEST_F(LauncherBlankCard, RefusalsLeaveNothingBehind) {
  EXPECT_EQ(zevidivo_memcard_format_file(nullptr), -1);
  EXPECT_EQ(zevidivo_memcard_format_file(""), -1);
  EXPECT_EQ(zevidivo_memcard_format_file(dir.str("missing/folder/card.mcd").c_str()), -1);
  // A missing parent folder is a failure and is not created.
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

}  // namespace
