// Movie decoder save-state section: round trips in the middle of a command
// and of the output, every refusal (with nothing changed), the parameter
// capacity check that keeps later DMA words inside the buffer, the age of
// the last colour decode in both versions, and restored scale tables beyond
// what the scale command makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "devices/mdec_fixture.h"

namespace {

using namespace mdec_test;

void put32(std::vector<u8>& b, u32 off, u32 v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<u8>(v >> (8 * i));
}

std::vector<u8> save() {
  std::vector<u8> b(mdec_snapshot_bytes());
  mdec_snapshot_write(b.data());
  return b;
}

// A stream of n macroblocks with a few AC terms each.
std::vector<u32> movie(u32 n) {
  std::vector<u16> hw;
  for (u32 m = 0; m < n; ++m)
    for (u32 b = 0; b < 6; ++b) {
      const std::vector<u16> blk = block(static_cast<u16>(0x0400 | ((m * 7 + b * 13) & 0x3F)),
                                         {{0, static_cast<s16>(b * 5 - 12)}, {3, static_cast<s16>(m % 9)}});
      hw.insert(hw.end(), blk.begin(), blk.end());
    }
  if (hw.size() % 2) hw.insert(hw.begin(), kPad);
  std::vector<u32> w{decode_cmd(2, static_cast<u32>(hw.size() / 2))};
  for (u32 v : pack(hw)) w.push_back(v);
  return w;
}

class MdecSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycle_count = 10'000'000;
    mdec_init();
    write_words(standard_scale_table());
  }
  // Something else entirely, so a restore has to overwrite it all.
  static void disturb() {
    mdec_init();
    write_words({decode_cmd(3, 2), 0x12345678});
  }
};

TEST_F(MdecSnapshotTest, RoundTripWhileCollectingParameters) {
  const std::vector<u32> w = movie(5);
  const u32 half = static_cast<u32>(w.size() / 2);
  ASSERT_EQ(mdec_dma_write_words(w.data(), half), half);
  const std::vector<u8> section = save();
  ASSERT_EQ(mdec_dma_write_words(w.data() + half, static_cast<u32>(w.size()) - half), w.size() - half);
  const std::vector<u8> want = drain();

  disturb();
  ASSERT_EQ(mdec_snapshot_validate(section.data(), static_cast<u32>(section.size())), 1);
  ASSERT_EQ(mdec_snapshot_read(section.data(), static_cast<u32>(section.size())), 1);
  EXPECT_EQ(save(), section);
  ASSERT_EQ(mdec_dma_write_words(w.data() + half, static_cast<u32>(w.size()) - half), w.size() - half);
  EXPECT_EQ(drain(), want);
  EXPECT_EQ(state().macroblocks, 5u);
}

TEST_F(MdecSnapshotTest, RoundTripWithOutputHalfRead) {
  write_words(movie(3));
  u32 first[288];
  ASSERT_EQ(mdec_dma_read_words(first, 288), 288u);
  const std::vector<u8> section = save();
  const std::vector<u8> want = drain();
  disturb();
  ASSERT_EQ(mdec_snapshot_read(section.data(), static_cast<u32>(section.size())), 1);
  EXPECT_EQ(drain(), want);
}

TEST_F(MdecSnapshotTest, RefusalsChangeNothing) {
  write_words(movie(2));
  u32 w[10];
  mdec_dma_read_words(w, 10);
  write_words({});
  const std::vector<u8> good = save();  // count 0, output 1536 bytes, read at 40
  const u32 out_len = 1536;
  const struct {
    const char* name;
    std::function<void(std::vector<u8>&)> change;
    bool accepted;
  } rows[] = {
      {"as written", [](std::vector<u8>&) {}, true},
      {"version 1", [](std::vector<u8>& b) { put32(b, 0, 1); }, true},
      {"version 3", [](std::vector<u8>& b) { put32(b, 0, 3); }, false},
      {"shorter than the fixed part", [](std::vector<u8>& b) { b.resize(339); }, false},
      {"tail one byte short", [](std::vector<u8>& b) { b.pop_back(); }, false},
      {"count needs a tail", [](std::vector<u8>& b) { put32(b, 8, 2); put32(b, 324, 2); }, false},
      {"count above 0x400000", [](std::vector<u8>& b) { put32(b, 8, 0x400001); put32(b, 324, 0x400001); }, false},
      {"length at the read position", [](std::vector<u8>& b) { put32(b, 48, out_len); }, true},
      {"length below the read position", [](std::vector<u8>& b) { put32(b, 48, out_len + 1); }, false},
      {"length above 0x800000", [](std::vector<u8>& b) { put32(b, 328, 0x800001); }, false},
      {"capacity 0x1FFFE", [](std::vector<u8>& b) { put32(b, 8, 0x1FFFE); b[64] = 1; }, true},
      {"capacity 0x1FFFF", [](std::vector<u8>& b) { put32(b, 8, 0x1FFFF); b[64] = 1; }, false},
      {"count above the capacity", [](std::vector<u8>& b) {
         put32(b, 8, 0); put32(b, 324, 1); b.insert(b.begin() + 340, {0, 0}); }, false},
      {"depth 3", [](std::vector<u8>& b) { b[62] = 3; }, true},
      {"depth 4", [](std::vector<u8>& b) { b[62] = 4; }, false},
      {"block 7", [](std::vector<u8>& b) { b[63] = 7; }, true},
      {"block 8", [](std::vector<u8>& b) { b[63] = 8; }, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<u8> b = good;
    r.change(b);
    EXPECT_EQ(mdec_snapshot_validate(b.data(), static_cast<u32>(b.size())), r.accepted ? 1 : 0);
    if (r.accepted) continue;
    EXPECT_EQ(mdec_snapshot_read(b.data(), static_cast<u32>(b.size())), 0);
    EXPECT_EQ(save(), good);
  }
  EXPECT_EQ(mdec_snapshot_validate(nullptr, 4096), 0);
  EXPECT_EQ(mdec_snapshot_read(nullptr, 4096), 0);
  EXPECT_EQ(save(), good);
}

// A busy section whose capacity is larger than its count: the restored
// buffer must hold every word the guest may still send.
TEST_F(MdecSnapshotTest, RestoredCapacityCoversLaterDmaWords) {
  std::vector<u8> b = save();
  put32(b, 4, decode_cmd(2, 0xFFFF));
  put32(b, 8, 0x1FFFE);
  b[64] = 1;  // busy
  b[62] = 2;  // 24-bit
  ASSERT_EQ(mdec_snapshot_read(b.data(), static_cast<u32>(b.size())), 1);
  std::vector<u32> words(0xFFFF, 0xFE00FE00u);
  const std::vector<u32> mb = movie(1);
  std::copy(mb.begin() + 1, mb.end(), words.begin());
  EXPECT_EQ(mdec_dma_write_words(words.data(), 0xFFFF), 0xFFFFu);
  EXPECT_EQ(state().busy, 0u);
  EXPECT_EQ(state().macroblocks, 1u);
  EXPECT_EQ(state().halfwords_supplied, 0x1FFFEu);
}

TEST_F(MdecSnapshotTest, PartialWordAtTheEndOfTheOutput) {
  std::vector<u8> b = save();
  put32(b, 328, 6);
  const u8 bytes[6] = {1, 2, 3, 4, 5, 6};
  b.insert(b.end(), bytes, bytes + 6);
  ASSERT_EQ(mdec_snapshot_read(b.data(), static_cast<u32>(b.size())), 1);
  EXPECT_EQ(mdec_read(MDEC_PORT_DATA), 0x04030201u);
  EXPECT_EQ(mdec_read(MDEC_PORT_DATA), 0x00000605u);
  EXPECT_FALSE(mdec_dma_read_ready());
  EXPECT_EQ(state().output_length, 0u);
  EXPECT_EQ(state().reads_past_end, 0u);
}

TEST_F(MdecSnapshotTest, AgeOfTheLastColourDecode) {
  write_words(movie(1));
  drain();
  psx_cycle_count += 1234;
  const std::vector<u8> section = save();
  const struct { u32 version; u64 age; u64 now; s64 last; } rows[] = {
      {2, 1234, 20'000'000, 20'000'000 - 1234},
      {2, 1000, 20'000'000, 20'000'000 - 1000},
      {1, 1000, 20'000'000, MDEC_NO_COLOR_DECODE},
      {1, 999, 20'000'000, 20'000'000 - 999},
      {2, ~0ull, 20'000'000, MDEC_NO_COLOR_DECODE},
      {2, 20'000'000, 20'000'000, 0},
      {2, 20'000'001, 20'000'000, MDEC_NO_COLOR_DECODE},
  };
  EXPECT_EQ(section[332] | section[333] << 8, 1234);
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.version << " " << r.age);
    std::vector<u8> b = section;
    put32(b, 0, r.version);
    put32(b, 332, static_cast<u32>(r.age));
    put32(b, 336, static_cast<u32>(r.age >> 32));
    psx_cycle_count = r.now;
    ASSERT_EQ(mdec_snapshot_read(b.data(), static_cast<u32>(b.size())), 1);
    EXPECT_EQ(mdec_last_color_decode_cycle, r.last);
  }
}

// The pixels of a block whose 64 coefficients all equal c, from the exact
// sums: T[u][l] = (sum_k c S[u][k] + 0x4000) >> 15 kept to 16 bits, the same
// for every l; out[r][x] = m((sum_k T[r][k] S[x][k] + 0x4000) >> 15) with m
// the low 9 bits as signed, clamped to a byte.
std::vector<u8> uniform_block_reference(s64 c, const std::vector<s16>& scale, s64* widest) {
  auto low16 = [](s64 v) { return static_cast<s64>(static_cast<s16>(static_cast<u16>(static_cast<u64>(v) & 0xFFFF))); };
  auto m = [](s64 v) {
    s64 low = static_cast<s64>(static_cast<u64>(v) & 0x1FF);
    if (low >= 256) low -= 512;
    return std::clamp<s64>(low, -128, 127);
  };
  s64 t[8];
  for (int u = 0; u < 8; ++u) {
    s64 sum = 0;
    for (int k = 0; k < 8; ++k) sum += c * scale[u * 8 + k];
    *widest = std::max(*widest, std::abs(sum));
    t[u] = low16((sum + 0x4000) >> 15);
  }
  std::vector<u8> out(64);
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 8; ++x) {
      s64 sum = 0;
      for (int k = 0; k < 8; ++k) sum += t[r] * scale[x * 8 + k];
      *widest = std::max(*widest, std::abs(sum));
      out[r * 8 + x] = static_cast<u8>(static_cast<s8>(m((sum + 0x4000) >> 15)));
    }
  return out;
}

// Scale entries the scale command never makes (it keeps 13 bits) come with a
// restored section. With 16-bit entries and saturated coefficients a pass
// sums past 32 bits; the decoder must give the pixels of the exact sums.
TEST_F(MdecSnapshotTest, FullRangeScaleTablesDecodeAsTheExactSums) {
  const std::vector<u8> base = save();  // the table games upload, as stored
  std::vector<s16> loaded(64);
  for (int i = 0; i < 64; ++i) loaded[i] = static_cast<s16>(base[196 + 2 * i] | base[197 + 2 * i] << 8);
  const struct {
    const char* name;
    std::function<s16(int u, int k)> entry;  // null: the uploaded table
    bool past_32_bits;
  } rows[] = {
      {"as the scale command makes it", nullptr, false},
      {"every entry 0x7FFF", [](int, int) { return s16(0x7FFF); }, true},
      {"every entry -0x8000", [](int, int) { return s16(-0x8000); }, true},
      {"signs alternating along k", [](int, int k) { return s16(k & 1 ? -0x8000 : 0x7FFF); }, false},
      {"rows of one sign, columns of another",
       [](int u, int k) { return s16(u < 4 ? 0x7FFF - 97 * k : -0x8000 + 211 * k); }, true},
  };
  // Quantisation 255 and scale 63 saturate every coefficient: 511 gives
  // 0x3FFF and -511 gives -0x4000 (-512 would make the DC the padding
  // halfword). A block is a DC and 63 terms, no padding.
  const struct { s16 v; s64 coefficient; } blocks[] = {{511, 0x3FFF}, {-511, -0x4000}};
  std::vector<u16> hw;
  for (const auto& blk : blocks)
    for (int i = 0; i < 64; ++i) hw.push_back(static_cast<u16>((i == 0 ? 63u << 10 : 0u) | (static_cast<u16>(blk.v) & 0x3FF)));
  std::vector<u32> words{decode_cmd(1, static_cast<u32>(hw.size() / 2), true)};
  for (u32 w : pack(hw)) words.push_back(w);

  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<u8> b = base;
    std::vector<s16> scale = loaded;
    for (int u = 0; u < 8 && r.entry; ++u)
      for (int k = 0; k < 8; ++k) scale[u * 8 + k] = r.entry(u, k);
    for (int i = 0; i < 64; ++i) {
      b[196 + 2 * i] = static_cast<u8>(scale[i]);
      b[197 + 2 * i] = static_cast<u8>(static_cast<u16>(scale[i]) >> 8);
    }
    for (u32 at : {68u, 132u}) std::fill(b.begin() + at, b.begin() + at + 64, u8(255));
    ASSERT_EQ(mdec_snapshot_read(b.data(), static_cast<u32>(b.size())), 1);
    ASSERT_EQ(mdec_dma_write_words(words.data(), static_cast<u32>(words.size())), words.size());
    std::vector<u8> want;
    s64 widest = 0;
    for (const auto& blk : blocks) {
      const std::vector<u8> px = uniform_block_reference(blk.coefficient, scale, &widest);
      want.insert(want.end(), px.begin(), px.end());
    }
    EXPECT_EQ(widest > 0x7FFFFFFF, r.past_32_bits) << widest;
    EXPECT_EQ(drain(), want);
    EXPECT_EQ(state().result_code, 1u);
  }
}

}  // namespace
