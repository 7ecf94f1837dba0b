// Movie decoder registers and command path: the status word, the control
// reset, output reading, run-length details, output depths, cut-off data and
// the video-detection window.
#include <gtest/gtest.h>

#include "devices/mdec_fixture.h"

namespace {

using namespace mdec_test;

std::vector<u16> join(std::initializer_list<std::vector<u16>> parts) {
  std::vector<u16> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  if (out.size() % 2) out.insert(out.begin(), kPad);  // padding before the first DC
  return out;
}

// Sends a decode command with the halfwords as its parameters.
void decode(u32 depth, const std::vector<u16>& hw, bool is_signed = false, bool bit15 = false) {
  std::vector<u32> w{decode_cmd(depth, static_cast<u32>((hw.size() + 1) / 2), is_signed, bit15)};
  for (u32 v : pack(hw)) w.push_back(v);
  write_words(w);
}

std::vector<u16> grey_macroblock() {
  return join({block(0), block(0), block(0), block(0), block(0), block(0)});
}

class MdecDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycle_count = 5'000'000;
    mdec_init();
    write_words(standard_scale_table());
  }
};

TEST_F(MdecDeviceTest, StatusWordFollowsTheCommandPath) {
  mdec_init();
  EXPECT_EQ(mdec_read(MDEC_PORT_STATUS), 0x8604FFFFu);  // empty, depth 3, block 4
  mdec_write(MDEC_PORT_STATUS, 0x60000000);             // both request enables
  EXPECT_EQ(mdec_read(MDEC_PORT_STATUS), 0x9604FFFFu);

  // Command 1 of 10 words, 24-bit, signed: 20 halfwords expected.
  write_words({decode_cmd(2, 10, true)});
  EXPECT_EQ(state().param_capacity, 20u);
  const struct { u32 words_sent; u32 low; } rows[] = {{0, 9}, {3, 6}, {9, 0}};
  u32 sent = 0;
  for (const auto& r : rows) {
    for (; sent < r.words_sent; ++sent) write_words({0xFE00FE00});
    const u32 st = mdec_read(MDEC_PORT_STATUS);
    EXPECT_EQ(st, 0xB0000000u | (2u << 25) | (1u << 24) | (4u << 16) | r.low) << r.words_sent;
    EXPECT_EQ(state().last_status, st);
    EXPECT_TRUE(mdec_dma_write_ready());
  }
  write_words({0xFE00FE00});  // the last word runs the command
  const u32 st = mdec_read(MDEC_PORT_STATUS);
  EXPECT_FALSE(st & (1u << 29));
  EXPECT_EQ(st & 0xFFFFu, 0xFFFFu);

  // Output pending: input full, data-out request, no data-in request.
  decode(2, grey_macroblock());
  EXPECT_EQ(mdec_read(MDEC_PORT_STATUS) & 0xF8000000u, 0x48000000u);
  EXPECT_FALSE(mdec_dma_write_ready());
  EXPECT_TRUE(mdec_dma_read_ready());
}

TEST_F(MdecDeviceTest, ZeroWordDecodeIsNoOperation) {
  const u32 count = mdec_get_decode_count();
  write_words({decode_cmd(2, 0)});
  EXPECT_EQ(state().busy, 0u);
  EXPECT_EQ(mdec_get_decode_count(), count);
  EXPECT_EQ(mdec_last_color_decode_cycle, MDEC_NO_COLOR_DECODE);
  // The next word is a command again; unknown commands end at once too.
  write_words({0x00000000, 0xE0000000, 0x80000000});
  EXPECT_EQ(state().busy, 0u);
  decode(2, grey_macroblock());
  EXPECT_EQ(mdec_get_decode_count(), count + 1);
}

TEST_F(MdecDeviceTest, PaddingBeforeTheDcIsIgnored) {
  const std::vector<u16> plain = block(0x0414, {{0, 30}, {2, -17}, {5, 9}});
  std::vector<u16> padded{kPad, kPad, kPad};
  padded.insert(padded.end(), plain.begin(), plain.end());
  decode(1, plain.size() % 2 ? std::vector<u16>(plain.begin(), plain.end() - 1) : plain);
  const std::vector<u8> a = drain();
  decode(1, padded.size() % 2 ? std::vector<u16>(padded.begin(), padded.end() - 1) : padded);
  const std::vector<u8> b = drain();
  ASSERT_EQ(a.size(), 64u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a[0], a[7]);  // the AC terms took part
}

// Depth 1: a byte a pixel. Depth 0: the upper four bits of each of those
// bytes, two pixels a byte, the first pixel in the low nibble.
std::vector<u8> packed_four_bit(const std::vector<u8>& eight) {
  std::vector<u8> out(eight.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<u8>((eight[2 * i] >> 4) | (eight[2 * i + 1] & 0xF0));
  return out;
}

TEST_F(MdecDeviceTest, MonochromeDepthsAndTheirPacking) {
  // Four luminance blocks: grey, a DC with one AC term, a dark DC, and every
  // term at alternating signs, so neighbouring pixels differ in their upper
  // bits.
  std::vector<std::pair<u16, s16>> busy;
  for (int k = 1; k < 63; ++k) busy.push_back({0, static_cast<s16>(k % 2 ? 60 : -60)});
  const std::vector<u16> four = join({block(0), block(0x0420, {{1, 12}}), block(0x07E0), block(0x0414, busy)});
  for (const bool is_signed : {false, true}) {
    SCOPED_TRACE(is_signed ? "signed" : "unsigned");
    decode(1, four, is_signed);
    const std::vector<u8> eight = drain();
    ASSERT_EQ(eight.size(), 256u);
    EXPECT_EQ(state().blocks, 4u);
    decode(0, four, is_signed);
    const std::vector<u8> nibbles = drain();
    ASSERT_EQ(nibbles.size(), 128u) << "32 bytes a block";
    EXPECT_EQ(state().blocks, 4u);
    EXPECT_EQ(state().result_code, 1u);
    EXPECT_EQ(nibbles, packed_four_bit(eight));
    // The grey block: 0x80 unsigned (nibbles 8, 8), 0 signed.
    for (size_t i = 0; i < 32; ++i) ASSERT_EQ(nibbles[i], is_signed ? 0x00 : 0x88) << i;
    size_t uneven = 0;
    for (u8 v : nibbles) uneven += (v & 0xF) != (v >> 4);
    EXPECT_GT(uneven, 0u) << "some bytes tell the nibble order apart";
  }
  // Signed output leaves the values as they are (no XOR 0x80).
  decode(1, four);
  const std::vector<u8> u = drain();
  decode(1, four, true);
  const std::vector<u8> s = drain();
  for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(s[i] ^ 0x80, u[i]) << i;
  // Monochrome is not colour video.
  EXPECT_EQ(mdec_last_color_decode_cycle, MDEC_NO_COLOR_DECODE);
}

// Command 2 with bit 0 set carries the luminance table, then the
// chrominance table: Cr and Cb dequantise with the second, Y1..Y4 with the
// first. Each macroblock below has AC terms in one kind of block only, so its
// picture depends on that kind's table alone.
TEST_F(MdecDeviceTest, ChromaBlocksUseTheirOwnTable) {
  auto upload = [](u8 luma, u8 chroma, bool two_tables) {
    std::vector<u16> hw;
    for (int i = 0; i < 32; ++i) hw.push_back(static_cast<u16>(luma | luma << 8));
    if (two_tables)
      for (int i = 0; i < 32; ++i) hw.push_back(static_cast<u16>(chroma | chroma << 8));
    std::vector<u32> w{kQuantCmd | (two_tables ? 1u : 0u)};
    for (u32 v : pack(hw)) w.push_back(v);
    write_words(w);
  };
  const std::vector<u16> ac = block(0x0404, {{0, 40}, {1, -25}, {3, 18}});
  const std::vector<u16> colour_terms = join({ac, ac, block(0), block(0), block(0), block(0)});
  const std::vector<u16> luma_terms = join({block(0), block(0), ac, ac, ac, ac});
  auto picture = [](const std::vector<u16>& mb) {
    decode(2, mb);
    return drain();
  };
  struct Case {
    const char* name;
    const std::vector<u16>* macroblock;
    u8 luma, chroma;  // the two tables uploaded
    u8 same_as;       // one table for both that gives the same picture
  };
  const Case cases[] = {
      {"colour terms follow the chroma table", &colour_terms, 2, 5, 5},
      {"colour terms ignore the luma table", &colour_terms, 5, 2, 2},
      {"luma terms follow the luma table", &luma_terms, 2, 5, 2},
      {"luma terms ignore the chroma table", &luma_terms, 5, 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    upload(c.same_as, 0, false);
    const std::vector<u8> want = picture(*c.macroblock);
    upload(c.luma, c.chroma, true);
    const std::vector<u8> got = picture(*c.macroblock);
    ASSERT_EQ(got.size(), 768u);
    EXPECT_EQ(got, want);
    const u8 other = c.same_as == c.luma ? c.chroma : c.luma;
    upload(other, 0, false);
    EXPECT_NE(picture(*c.macroblock), want) << "the table matters to this macroblock";
  }
}

TEST_F(MdecDeviceTest, GreyPixelInEveryOutputForm) {
  const struct { u32 depth; bool is_signed, bit15; u32 pixel; } rows[] = {
      {3, false, false, 0x4210}, {3, true, false, 0x0000}, {3, false, true, 0xC210},
      {3, true, true, 0x8000},   {2, false, false, 0x808080}, {2, true, false, 0x000000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.depth << r.is_signed << r.bit15);
    decode(r.depth, grey_macroblock(), r.is_signed, r.bit15);
    const std::vector<u8> out = drain();
    const u32 bpp = r.depth == 2 ? 3 : 2;
    ASSERT_EQ(out.size(), 256u * bpp);
    for (u32 i = 0; i < 256; ++i) {
      u32 px = 0;
      for (u32 b = 0; b < bpp; ++b) px |= static_cast<u32>(out[i * bpp + b]) << (r.depth == 2 ? 8 * (2 - b) : 8 * b);
      ASSERT_EQ(px, r.pixel) << i;
    }
  }
}

TEST_F(MdecDeviceTest, DataCutInsideAMacroblockKeepsTheOutputMade) {
  // A whole macroblock, then a second cut after n of its blocks (n >= 1: a
  // halfword that remains always starts the Cr block).
  for (u32 n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    std::vector<u16> hw = grey_macroblock();
    for (u32 i = 0; i < n; ++i) hw.push_back(0), hw.push_back(kPad);
    decode(2, hw);
    const MdecDebugState st = state();
    EXPECT_EQ(st.result_code, 2 + n);
    EXPECT_EQ(st.macroblocks, 1u);
    EXPECT_EQ(st.blocks, 6 + n);
    EXPECT_EQ(st.halfwords_consumed, st.halfwords_supplied);
    EXPECT_EQ(mdec_last_color_decode_cycle, static_cast<s64>(psx_cycle_count));
    EXPECT_EQ(drain().size(), 768u);
  }
  decode(2, grey_macroblock());
  EXPECT_EQ(state().result_code, 1u);
}

TEST_F(MdecDeviceTest, OutputReadingAndReadsPastTheEnd) {
  decode(3, grey_macroblock());
  u32 buf[200] = {};
  EXPECT_EQ(mdec_dma_read_words(buf, 100), 100u);
  EXPECT_EQ(state().output_pos, 400u);
  EXPECT_EQ(mdec_read(MDEC_PORT_DATA), 0x42104210u);
  EXPECT_EQ(mdec_dma_read_words(buf, 200), 27u);  // stops when drained
  EXPECT_EQ(state().output_length, 0u);
  EXPECT_EQ(state().output_pos, 0u);
  EXPECT_EQ(state().output_words_read, 128u);
  EXPECT_EQ(mdec_dma_read_word(), 0u);
  EXPECT_EQ(state().reads_past_end, 1u);
  EXPECT_EQ(state().output_words_read, 129u);
}

TEST_F(MdecDeviceTest, BlockTransferStopsAtPendingOutput) {
  std::vector<u32> w{decode_cmd(2, 6)};
  for (u32 v : pack(grey_macroblock())) w.push_back(v);
  w.push_back(decode_cmd(2, 6));  // must wait for the output to be read
  EXPECT_EQ(mdec_dma_write_words(w.data(), static_cast<u32>(w.size())), 7u);
  EXPECT_EQ(mdec_dma_write_words(w.data() + 7, 1), 0u);
  EXPECT_EQ(state().output_length, 768u);
  drain();
  EXPECT_EQ(mdec_dma_write_words(w.data() + 7, 1), 1u);
  EXPECT_EQ(state().busy, 1u);
  EXPECT_EQ(state().param_capacity, 12u);
  mdec_debug_dma_in_end(0, 8);
  EXPECT_EQ(state().dma_in_words, 8u);
}

TEST_F(MdecDeviceTest, ControlResetKeepsTablesAndDecodeCount) {
  decode(2, grey_macroblock());
  const std::vector<u8> before = drain();
  decode(2, grey_macroblock());
  write_words({decode_cmd(2, 4)});  // left half-collected
  const u32 count = mdec_get_decode_count();
  mdec_write(MDEC_PORT_STATUS, 0x80000000u | 0x40000000u);
  const MdecDebugState st = state();
  EXPECT_EQ(st.busy, 0u);
  EXPECT_EQ(st.output_length, 0u);
  EXPECT_EQ(st.depth, 3u);
  EXPECT_EQ(st.in_request_enable, 1u);
  EXPECT_EQ(st.out_request_enable, 0u);
  EXPECT_EQ(mdec_get_decode_count(), count);
  decode(2, grey_macroblock());  // the scale table survived
  EXPECT_EQ(drain(), before);
  // mdec_init keeps the decode count too.
  mdec_init();
  EXPECT_EQ(mdec_get_decode_count(), count + 1);
}

TEST_F(MdecDeviceTest, RecentlyActiveWindow) {
  EXPECT_FALSE(mdec_recently_active(100));
  EXPECT_EQ(mdec_color_age_cycles(), -1);
  decode(2, grey_macroblock());
  const u64 t0 = psx_cycle_count;
  const struct { u32 n; u64 after; bool active; } rows[] = {
      {0, 0, true}, {0, MDEC_CYCLES_5MS, true}, {0, MDEC_CYCLES_5MS + 1, false},
      {2, 2 * MDEC_CYCLES_10MS + MDEC_CYCLES_5MS, true}, {2, 2 * MDEC_CYCLES_10MS + MDEC_CYCLES_5MS + 1, false},
  };
  for (const auto& r : rows) {
    psx_cycle_count = t0 + r.after;
    EXPECT_EQ(mdec_recently_active(r.n), r.active) << r.n << " " << r.after;
    EXPECT_EQ(mdec_color_age_cycles(), static_cast<s64>(r.after));
  }
  psx_cycle_count = t0 - 1;  // the clock behind the decode
  EXPECT_EQ(mdec_color_age_cycles(), -1);
}

TEST_F(MdecDeviceTest, DebugRecordAndEmptyEventRing) {
  decode(2, grey_macroblock());
  mdec_debug_get_state(nullptr);
  const MdecDebugState st = state();
  EXPECT_EQ(st.command, decode_cmd(2, 6));
  EXPECT_EQ(st.output_length, 768u);
  EXPECT_EQ(st.halfwords_supplied, 12u);
  EXPECT_EQ(st.blocks, 6u);
  EXPECT_EQ(mdec_debug_get_event_total(), 0u);
  EXPECT_EQ(mdec_debug_copy_events(0, 10, nullptr, 4), 0u);
}

}  // namespace
