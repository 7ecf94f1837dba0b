// The movie decoder against a float reference (numpy): random coefficient
// blocks, and a real picture encoded by the reference script and moved
// through DMA channels 0 and 1. A transposed matrix or a wrong zig-zag entry
// shows as errors in the tens; the integer decoder must stay within 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/dma.h"
#include "core/guest_memory_fixture.h"
#include "core/memory.h"
#include "devices/mdec_fixture.h"
#include "support/test_paths.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

using namespace mdec_test;

constexpr int kTolerance = 2;

class MdecReferenceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ok_ = run({SKARVEL_PYTHON3, test_paths::source_dir() + "/devices/mdec_reference.py", dir_->path}) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ok_) << "reference script failed";
    mdec_init();
    write_words(read_words(file("tables.words")));
  }
  static std::string file(const char* name) { return dir_->path + "/" + name; }

  // Every component within the tolerance; prints the first differences.
  static void expect_close(const std::vector<u8>& got, const std::vector<u8>& want) {
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    size_t bad = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const int d = std::abs(int(got[i]) - int(want[i]));
      worst = std::max(worst, d);
      if (d > kTolerance && ++bad <= 8) ADD_FAILURE() << "byte " << i << ": " << int(got[i]) << " vs " << int(want[i]);
    }
    EXPECT_LE(worst, kTolerance) << bad << " components off";
  }

  static TempDir* dir_;
  static bool ok_;
};
TempDir* MdecReferenceTest::dir_ = nullptr;
bool MdecReferenceTest::ok_ = false;

std::vector<u8> decode_through_block_calls(const std::vector<u32>& words) {
  EXPECT_EQ(mdec_dma_write_words(words.data(), static_cast<u32>(words.size())), words.size());
  std::vector<u32> out(state().output_length / 4);
  EXPECT_EQ(mdec_dma_read_words(out.data(), static_cast<u32>(out.size())), out.size());
  EXPECT_FALSE(mdec_dma_read_ready());
  std::vector<u8> bytes(out.size() * 4);
  std::memcpy(bytes.data(), out.data(), bytes.size());
  return bytes;
}

TEST_F(MdecReferenceTest, RandomBlocksMatchTheFloatIdct) {
  const std::vector<u8> got = decode_through_block_calls(read_words(file("random.words")));
  expect_close(got, read_binary(file("random.rgb")));
  EXPECT_EQ(state().result_code, 1u);
  EXPECT_EQ(state().macroblocks, 12u);
}

// The picture goes into guest RAM, through channel 0 into the decoder and
// back through channel 1, as a game's movie player moves it.
std::vector<u8> decode_through_dma(const std::vector<u32>& words, u32 out_bytes) {
  constexpr u32 kIn = 0x10000;
  constexpr u32 kOut = 0x80000;
  constexpr u32 kBlock = 32;
  u8* ram = memory_get_ram_ptr();
  std::memset(ram + kOut, 0, out_bytes);
  std::vector<u32> padded = words;
  padded.resize((words.size() + kBlock - 1) / kBlock * kBlock, 0);  // trailing zero words are no-op commands
  std::memcpy(ram + kIn, padded.data(), padded.size() * 4);
  const u32 base = DMA_REG_BASE;
  dma_write(DMA_REG_DPCR, dma_get_dpcr() | (1u << 3) | (1u << 7));
  dma_write(base + 0, kIn);
  dma_write(base + 4, kBlock | static_cast<u32>(padded.size() / kBlock) << 16);
  dma_write(base + 8, DMA_CHCR_BUSY | (1u << 9) | DMA_CHCR_FROM_RAM);
  dma_write(base + 16, kOut);
  dma_write(base + 20, kBlock | (out_bytes / 4 / kBlock) << 16);
  dma_write(base + 24, DMA_CHCR_BUSY | (1u << 9));
  for (int i = 0; i < 1000 && ((dma_read(base + 8) | dma_read(base + 24)) & DMA_CHCR_BUSY); ++i) dma_advance(4096);
  EXPECT_FALSE(dma_read(base + 8) & DMA_CHCR_BUSY);
  EXPECT_FALSE(dma_read(base + 24) & DMA_CHCR_BUSY);
  return std::vector<u8>(ram + kOut, ram + kOut + out_bytes);
}

// Macroblocks (row by row, 16 x 16 each) to a 64 x 32 picture.
std::vector<u8> to_picture(const std::vector<u8>& mb, int bpp) {
  std::vector<u8> pic(64 * 32 * bpp);
  for (int m = 0; m < 8; ++m)
    for (int r = 0; r < 16; ++r)
      std::memcpy(&pic[((m / 4 * 16 + r) * 64 + m % 4 * 16) * bpp], &mb[(m * 256 + r * 16) * bpp], 16 * bpp);
  return pic;
}

u8 five_bit(u8 v) { return static_cast<u8>(std::min(((v & 0xFC) + 4) >> 3, 31)); }

TEST_F(MdecReferenceTest, PictureThroughDmaInAllDepths) {
  boot_guest_memory();
  dma_init();
  const std::vector<u32> words = read_words(file("rose.words"));
  const std::vector<u8> rgb = decode_through_dma(words, 8 * 768);
  expect_close(rgb, read_binary(file("rose.rgb")));
  EXPECT_EQ(state().macroblocks, 8u);
  EXPECT_EQ(state().result_code, 1u);
  EXPECT_TRUE(stbi_write_png((dir_->path + "/rose_decoded.png").c_str(), 64, 32, 3, to_picture(rgb, 3).data(), 64 * 3));

  // 15-bit: the same stream with depth 3 is the 24-bit output reduced.
  std::vector<u32> w15 = words;
  w15[0] = (w15[0] & ~(3u << 27)) | (3u << 27);
  const std::vector<u8> p15 = decode_through_dma(w15, 8 * 512);
  size_t bad = 0;
  for (size_t i = 0; i < 8 * 256; ++i) {
    const u32 px = p15[2 * i] | p15[2 * i + 1] << 8;
    const u32 want = five_bit(rgb[3 * i]) | five_bit(rgb[3 * i + 1]) << 5 | five_bit(rgb[3 * i + 2]) << 10;
    if (px != want && ++bad <= 8) ADD_FAILURE() << "pixel " << i << ": " << std::hex << px << " vs " << want;
  }
  EXPECT_EQ(bad, 0u);

  const std::vector<u32> mono_words = read_words(file("rose_mono.words"));
  const std::vector<u8> mono = decode_through_dma(mono_words, 32 * 64);
  expect_close(mono, read_binary(file("rose_mono.y")));
  EXPECT_EQ(state().blocks, 32u);

  // 4-bit: the same stream with depth 0 keeps each pixel's upper four bits,
  // two pixels a byte, the first in the low nibble.
  std::vector<u32> w4 = mono_words;
  w4[0] &= ~(3u << 27);
  const std::vector<u8> p4 = decode_through_dma(w4, 32 * 32);
  EXPECT_EQ(state().blocks, 32u);
  bad = 0;
  for (size_t i = 0; i < p4.size(); ++i) {
    const u32 want = (mono[2 * i] >> 4) | (mono[2 * i + 1] & 0xF0);
    if (p4[i] != want && ++bad <= 8) ADD_FAILURE() << "byte " << i << ": " << std::hex << int(p4[i]) << " vs " << want;
  }
  EXPECT_EQ(bad, 0u);
}

}  // namespace
