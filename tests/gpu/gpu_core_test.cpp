// GPU core: GP0 packet gathering and streams, GP1 commands, GPUSTAT, GPUREAD,
// the displayed picture and the vertical blank, checked through the ports
// with a recording renderer backend.
#include <gtest/gtest.h>

#include <cstring>

#include "gpu/gpu_core.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_state_section.h"
#include "gpu/gr_wide_book.h"
#include "gpu/recording_backend.h"
#include "gpu/vram_dirty.h"
#include "content/hd_texture_records.h"
#include "core/interrupts.h"

#include <cstdlib>

namespace {

// Drives the GPU through its ports with the recording backend in place. The recording flags are
// set before the backend is chosen, and g_calls is emptied last so that each test starts with no
// calls from the reset.
class GpuCore : public ::testing::Test {
 protected:
  void SetUp() override {
    g_offer_recording_table = true;
    g_rec_wide_slots = true;
    gr_set_backend(GR_BACKEND_OPENGL);
    gpu_init();
    g_calls.clear();
  }
  static void gp0(std::initializer_list<u32> words) {
    for (u32 w : words) gpu_write_gp0(w);
  }
  // Coordinates wrap at 1024 and 512, so callers can pass x + col or y + r past the edge, the way
  // a wrapping transfer writes them.
  static u16 px(int x, int y) { return gpu_get_vram()[(y & 511) * 1024 + (x & 1023)]; }
};

// One inclusive range of command bytes with the packet length they share, counting the command
// word. -1 stands for polylines, whose length isn't known in advance, and 0 for bytes that are no
// command.
struct LengthCase {
  u8 first, last;
  int words;
};

TEST(Gp0PacketLength, MatchesTheCommandTable) {
  const LengthCase cases[] = {
      {0x00, 0x01, 1}, {0x02, 0x02, 3}, {0x03, 0x1F, 1}, {0x20, 0x23, 4}, {0x24, 0x27, 7},
      {0x28, 0x2B, 5}, {0x2C, 0x2F, 9}, {0x30, 0x33, 6}, {0x34, 0x37, 9}, {0x38, 0x3B, 8},
      {0x3C, 0x3F, 12}, {0x40, 0x47, 3}, {0x48, 0x4F, -1}, {0x50, 0x57, 4}, {0x58, 0x5F, -1},
      {0x60, 0x63, 3}, {0x64, 0x67, 4}, {0x68, 0x6B, 2}, {0x6C, 0x6F, 3}, {0x70, 0x73, 2},
      {0x74, 0x77, 3}, {0x78, 0x7B, 2}, {0x7C, 0x7F, 3}, {0x80, 0x9F, 4}, {0xA0, 0xDF, 3},
      {0xE0, 0xEF, 1}, {0xF0, 0xFE, 0}, {0xFF, 0xFF, 1},
  };
  int covered = 0;
  for (const auto& c : cases) {
    // cmd is an int because a u8 would wrap from 0xFF to 0 and the last range would never end.
    for (int cmd = c.first; cmd <= c.last; cmd++, covered++)
      EXPECT_EQ(gp0_command_word_count(static_cast<u8>(cmd)), c.words) << std::hex << cmd;
  }
  // The range sizes must add up to all 256 command bytes, so a range dropped from the table fails
  // here.
  EXPECT_EQ(covered, 256);
}

TEST_F(GpuCore, PacketIsGatheredThenExecutedAndStateReturnsToIdle) {
  gp0({0xE1000000, 0x28FF0000});  // one-word command, then a flat quad header
  EXPECT_EQ(g_gpu.gp0_state, GP0_GATHER);
  EXPECT_EQ(g_gpu.gp0_words_needed, 5u);
  // These bring the packet to four of its five words, the header counted as the first. Nothing may
  // reach the renderer before the fifth arrives.
  gp0({0x00000000, 0x00000010, 0x00100000});
  EXPECT_EQ(g_gpu.gp0_words_collected, 4u);
  EXPECT_TRUE(g_calls.empty());
  gp0({0x00100010});
  EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
  EXPECT_EQ(calls_named("flat_tri").size(), 2u);
}

TEST_F(GpuCore, SourceAddressIsTakenFromTheFirstWordOfAPacket) {
  gpu_set_gp0_source(0x80010000);
  gpu_write_gp0(0x20000000);
  // The source moves on while the packet is still being gathered; the address recorded must stay
  // that of the header word.
  gpu_set_gp0_source(0x80010004);
  gp0({0, 0x00100000, 0x00000010});
  EXPECT_EQ(g_gpu.gp0_cmd_source_addr, 0x80010000u);
}

// Writes a rectangle through GP0(A0h) and returns the pixels as streamed.
std::vector<u16> stream_rect(int x, int y, int w, int h, u16 seed) {
  std::vector<u16> pixels(static_cast<size_t>(w) * h);
  // Steps of 37 make neighbouring pixels differ, so a shifted or swapped pixel is noticed.
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<u16>(seed + i * 37);
  gpu_write_gp0(0xA0000000);
  gpu_write_gp0(static_cast<u32>(x) | static_cast<u32>(y) << 16);
  gpu_write_gp0(static_cast<u32>(w) | static_cast<u32>(h) << 16);
  // Two pixels travel in each word, the first in the low half. With an odd total the last high
  // half is padded with 0.
  for (size_t i = 0; i < pixels.size(); i += 2) {
    const u32 hi = i + 1 < pixels.size() ? pixels[i + 1] : 0;
    gpu_write_gp0(pixels[i] | hi << 16);
  }
  return pixels;
}

std::vector<u16> read_rect(int x, int y, int w, int h) {
  gpu_write_gp0(0xC0000000);
  gpu_write_gp0(static_cast<u32>(x) | static_cast<u32>(y) << 16);
  gpu_write_gp0(static_cast<u32>(w) | static_cast<u32>(h) << 16);
  std::vector<u16> out;
  const size_t n = static_cast<size_t>(w) * h;
  while (out.size() < n) {
    const u32 word = gpu_read_gpuread();
    out.push_back(static_cast<u16>(word));
    // With an odd total the high half of the last word is padding and is left out of the result.
    if (out.size() < n) out.push_back(static_cast<u16>(word >> 16));
  }
  return out;
}

struct RectCase {
  int x, y, w, h;
};

TEST_F(GpuCore, CpuToVramAndBackRoundTripsIncludingWrapAtTheEdges) {
  // The cases cover no wrap, wrap in x, wrap in y and both. With x 1020 and width 8, for example,
  // four pixels land at 1020 to 1023 and four at 0 to 3. The last two have odd totals, 15 and 25.
  const RectCase cases[] = {{16, 8, 4, 3}, {1020, 100, 8, 2}, {40, 510, 3, 5}, {1021, 509, 5, 5}};
  for (const auto& c : cases) {
    const auto written = stream_rect(c.x, c.y, c.w, c.h, static_cast<u16>(c.x + c.y));
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
    for (int r = 0; r < c.h; r++)
      for (int col = 0; col < c.w; col++)
        ASSERT_EQ(px(c.x + col, c.y + r), written[r * c.w + col]) << c.x << "," << c.y;
    // Bit 27 reports data ready to be read from VRAM, and it must be clear until a read is
    // requested.
    EXPECT_EQ(gpu_read_gpustat() >> 27 & 1, 0u);
    const auto back = read_rect(c.x, c.y, c.w, c.h);
    EXPECT_EQ(back, written);
    // The read must end by itself with the word that carries the last pixel.
    EXPECT_EQ(g_gpu.vram_read_active, 0u);
    const auto handed = calls_named("transfer_in");
    ASSERT_FALSE(handed.empty());
    // The renderer is told of the upload as one rectangle with the position and size from the
    // command, not split where it wraps.
    EXPECT_EQ(handed.back().args, (std::vector<long long>{c.x, c.y, c.w, c.h}));
  }
}

TEST_F(GpuCore, OddRectangleCommitsOnItsLastPixelAndDropsTheRest) {
  // Three pixels at (10, 5) need two words, the count being rounded up.
  gp0({0xA0000000, 0x00000000 | 5 << 16 | 10, 3 | 1 << 16});
  EXPECT_EQ(g_gpu.vram_write_remaining, 2u);
  // One word fills two of the three pixels, so the stream is still open.
  gp0({0x22221111});
  EXPECT_EQ(g_gpu.gp0_state, GP0_CPU_TO_VRAM);
  gp0({0x44443333});
  EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
  EXPECT_EQ(px(10, 5), 0x1111);
  EXPECT_EQ(px(11, 5), 0x2222);
  EXPECT_EQ(px(12, 5), 0x3333);
  EXPECT_EQ(px(13, 5), 0x0000);  // upper half of the last word was dropped
  // The next word is a command again.
  gp0({0xE6000001});
  EXPECT_EQ(g_gpu.set_mask_bit, 1u);
}

TEST_F(GpuCore, MaskBitsApplyToTheStream) {
  // Places a pixel with its mask bit set in the path of the upload, written directly so that the
  // mask rules don't apply to it yet.
  gpu_get_vram()[7 * 1024 + 2] = 0x8123;
  gp0({0xE6000003});  // set and check
  stream_rect(0, 7, 4, 1, 0x0100);
  // The set rule adds bit 15 to what is written: 0x0100 becomes 0x8100.
  EXPECT_EQ(px(0, 7), 0x8100);
  EXPECT_EQ(px(1, 7), 0x8100 | static_cast<u16>(0x0100 + 37));
  EXPECT_EQ(px(2, 7), 0x8123);  // masked pixel kept, position still advanced
  EXPECT_EQ(px(3, 7), 0x8000 | static_cast<u16>(0x0100 + 3 * 37));
}

TEST_F(GpuCore, StreamMarksDirtyRowsWhileTracking) {
  // Tracking goes on before the clear and the upload, so the mask holds this upload's rows alone.
  // It is global and is switched off again at the end.
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  stream_rect(0, 510, 2, 3, 1);
  const u64* mask = gpu_vram_dirty_mask();
  EXPECT_EQ(gpu_vram_dirty_row_count(), 3);
  // The rows are 510, 511 and 0 after wrapping. There is one bit per row in 64-bit words, and 510
  // = 7 * 64 + 62, so the first two are the top bits of word 7.
  EXPECT_TRUE(mask[7] >> 62 == 3u && (mask[0] & 1));
  gpu_vram_dirty_set_tracking(0);
}

TEST_F(GpuCore, FlatPolylineTakesTheTerminatorOnlyAfterTwoVertices) {
  // 0x55555555 has the terminator's bit pattern, 0x5 at the top of both halves, but as the first
  // vertex it must be read as a position.
  gp0({0x48000010, 0x55555555});  // the first vertex looks like a terminator
  EXPECT_EQ(g_gpu.gp0_state, GP0_POLYLINE_FLAT);
  EXPECT_TRUE(calls_named("line").empty());
  const u32 minus_300 = 0x7FFu & static_cast<u32>(-300);
  // -300 becomes 0x6D4 in 11 bits. With two vertices in hand, the same 0x55555555 now ends the
  // line.
  gp0({minus_300 | minus_300 << 16, 0x55555555});
  EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
  const auto lines = calls_named("line");
  ASSERT_EQ(lines.size(), 1u);
  // 0x555 sign-extends to 0x555 - 0x800 = -683.
  EXPECT_EQ(lines[0].args, (std::vector<long long>{-683, -683, -300, -300, 2}));
}

TEST_F(GpuCore, FlatPolylineSkipsOverlongSegmentsButKeepsTheVertex) {
  gp0({0xE5000000 | 10 | 20 << 11, 0x4A0000F8});  // offset (10, 20); semi-transparent red
  const u32 minus_1000 = 0x7FFu & static_cast<u32>(-1000);
  // The x values are 0, -1000, 100 and 200, then the terminator. The overlong middle segment isn't
  // drawn, but its end at 100 still becomes the start of the last segment, which lands at 110 to
  // 210 once the offset is added.
  gp0({0x00000000, minus_1000, 100, 200, 0x50005000});
  EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
  const auto lines = calls_named("line");
  ASSERT_EQ(lines.size(), 2u);  // -1000 -> 100 spans 1100 and is skipped
  EXPECT_EQ(lines[0].args, (std::vector<long long>{10, 20, -990, 20, 0x1F}));
  EXPECT_EQ(lines[1].args, (std::vector<long long>{110, 20, 210, 20, 0x1F}));
  const auto semi = calls_named("semi");
  ASSERT_FALSE(semi.empty());
  // Bit 1 of command 0x4A turns semi-transparency on, and the blend mode is still 0.
  EXPECT_EQ(semi.back().args, (std::vector<long long>{1, 0}));
}

TEST_F(GpuCore, ShadedPolylineWordAfterAVertexIsAlwaysAColour) {
  // The third word has the terminator pattern, but one vertex is not yet a line, so it is taken as
  // the second vertex's colour. After the second vertex the same word, sent below, ends the
  // polyline.
  gp0({0x580000FF, 0x00000000, 0x50005000, 0x00100010});
  EXPECT_EQ(g_gpu.gp0_state, GP0_POLYLINE_SHADED);
  gp0({0x50005000});
  EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
  const auto lines = calls_named("shaded_line");
  ASSERT_EQ(lines.size(), 1u);
  // Colour 0x50005000 reduces to red 0, green 0x50 >> 3 = 10, blue 0.
  EXPECT_EQ(lines[0].args, (std::vector<long long>{0, 0, 0x1F, 16, 16, 10 << 5}));
  const auto semi = calls_named("semi");
  ASSERT_FALSE(semi.empty());
}

TEST_F(GpuCore, GpuReadLatchAnswersGp1Queries) {
  // Sets the registers the queries read back: the texture window, both corners of the drawing
  // area, and an offset of (-5, -3).
  gp0({0xE2012345, 0xE3000000 | 17 | 33 << 10, 0xE4000000 | 300 | 240 << 10,
       0xE5000000 | (0x7FF & -5) | (0x7FF & -3) << 11});
  // One query index and the value it must latch. The registers come back without their command
  // byte; the offset is 22 bits, so the sign bits of -3 are cut off above bit 21.
  struct Q {
    u32 index;
    u32 expect;
  } const cases[] = {{2, 0x12345},
                     {3, 17 | 33 << 10},
                     {4, 300 | 240 << 10},
                     {5, (0x7FFu & static_cast<u32>(-5)) | ((static_cast<u32>(-3) << 11) & 0x3FFFFF)},
                     {7, 2},
                     {8, 0}};
  for (const auto& q : cases) {
    gpu_write_gp1(0x10000000 | q.index);
    EXPECT_EQ(gpu_read_gpuread(), q.expect) << q.index;
  }
  // Latches a known value first, so that the unsupported index 15 can be seen to leave it in
  // place.
  gpu_write_gp1(0x10000003);
  gpu_write_gp1(0x1000000F);  // other indices leave the latch alone
  EXPECT_EQ(gpu_read_gpuread(), 17u | 33u << 10);
}

TEST_F(GpuCore, GpustatAfterEachGp1Command) {
  const u32 after_reset = gpu_read_gpustat();
  // 0x14800000 is bits 28 and 26, the ready flags, and bit 23, display off. The line flag in bit
  // 31 is taken from the current state because its value isn't fixed here.
  EXPECT_EQ(after_reset, 0x14800000u | g_gpu.lcf << 31);
  // A GP1 word with the status bits it must set and those it must clear. Bits in neither mask must
  // keep their earlier value, so the steps depend on their order. Mode bits 0 to 5 appear at
  // status bits 17 to 22, bit 6 at 16 and bit 7 at 14.
  struct Step {
    u32 word;
    u32 set_bits, clear_bits;
  } const steps[] = {
      {0x03000000, 0, 1u << 23},                     // display on
      {0x03000001, 1u << 23, 0},                     // display off
      {0x04000002, 1u << 25 | 2u << 29, 0},          // DMA CPU-to-GPU
      {0x04000000, 0, 1u << 25 | 3u << 29},          // DMA off
      {0x08000000 | 0xFF, 1u << 16 | 3u << 17 | 1u << 19 | 1u << 20 | 1u << 21 | 1u << 22 | 1u << 14, 0},
      {0x08000001, 1u << 17, 1u << 16 | 1u << 18 | 1u << 19 | 1u << 20 | 1u << 21 | 1u << 22 | 1u << 14 | 1u << 13},
      {0x02000000, 0, 1u << 24},
      {0x05000000 | 64 | 100 << 10, 0, 0},
      {0x06000000 | 0x260 | 0xC60 << 12, 0, 0},
      {0x07000000 | 0x10 | 0x100 << 10, 0, 0},
  };
  for (const auto& s : steps) {
    const u32 before = gpu_read_gpustat();
    gpu_write_gp1(s.word);
    const u32 now = gpu_read_gpustat();
    EXPECT_EQ(now & s.set_bits, s.set_bits) << std::hex << s.word;
    EXPECT_EQ(now & s.clear_bits, 0u) << std::hex << s.word;
    // Compares the remaining bits with the status read just before, which catches a command that
    // disturbs a field it doesn't own.
    EXPECT_EQ(now & ~(s.set_bits | s.clear_bits), before & ~(s.set_bits | s.clear_bits)) << std::hex << s.word;
    EXPECT_EQ(now & (1u << 26 | 1u << 28), 1u << 26 | 1u << 28);
  }
  gp0({0xE1000FFF, 0xE6000003});
  // 0xFFF gives bits 0 to 10 and moves its bit 11 to bit 15; the mask command adds bits 11 and 12.
  // Together that is 0x7FF + 0x1800 + 0x8000 = 0x9FFF.
  EXPECT_EQ(gpu_read_gpustat() & 0xFFFF, 0x9FFFu);
}

TEST_F(GpuCore, ResetAndCommandBufferReset) {
  gp0({0x28000000, 1});  // half a packet
  // Marks a VRAM pixel to show further down that a full reset doesn't wipe VRAM.
  gpu_get_vram()[5] = 0x1234;
  // The command number is the low six bits of the top byte, and 0x41 & 0x3F = 1.
  gpu_write_gp1(0x41000000);  // acts as GP1(01h)
  EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
  // If the half packet had survived, this word would join it as data. Idle afterwards means that
  // it ran as a one-word command of its own.
  gp0({0xE1000000});
  EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);

  gpu_write_gp1(0x08000008);  // PAL
  gpu_write_gp1(0x03000000);
  // Requests a 2 x 1 read and leaves its word unread, so the read is still active when the command
  // buffer is reset.
  gp0({0xC0000000, 0, 0x00010002});
  gpu_write_gp1(0x01000000);
  EXPECT_EQ(g_gpu.vram_read_active, 1u);  // a VRAM-to-CPU read survives GP1(01h)

  // The full reset, unlike the command buffer reset, ends the pending read and also returns the
  // mode and display flag to their defaults.
  gpu_write_gp1(0x00000000);
  EXPECT_EQ(g_gpu.display_disabled, 1u);
  EXPECT_EQ(g_gpu.video_mode, 0u);
  EXPECT_EQ(g_gpu.vram_read_active, 0u);
  EXPECT_EQ(gpu_get_vram()[5], 0x1234);
  // All ones is the value the next source address holds after a reset, before any
  // gpu_set_gp0_source call.
  EXPECT_EQ(g_gpu.gp0_next_source_addr, 0xFFFFFFFFu);
}

// Register values for one display set-up and the geometry they must produce. The expect fields are
// filled by position, so their order must match GpuDisplayInfo.
struct DisplayCase {
  const char* name;
  u32 mode;             // GP1(08h) bits
  u32 x1, x2, y1, y2;   // GP1(06h)/(07h)
  GpuDisplayInfo expect;
};

TEST_F(GpuCore, DisplayInfoForStandardModes) {
  // The width is the horizontal range over the clocks per pixel: 2560 / 8 = 320, and 0xC70 - 0x260
  // = 2576 over 7 gives 368. Results are held between 4 and 640, so 2688 / 4 = 672 becomes 640,
  // and a reversed range falls back to the mode's width. In 24-bit NTSC, lines count from 16: a
  // range starting at 0x28 = 40 leaves 24 blank above, and one starting at 8 has 8 cut off.
  const DisplayCase cases[] = {
      // name, mode, x1, x2, y1, y2: display_x, display_y, width, height, frame, top, cut, centre, d24, disabled
      {"256 NTSC", 0x00, 0x260, 0xC60, 0x10, 0x100, {64, 8, 256, 240, 240, 0, 0, 0, 0, 0}},
      {"320 NTSC", 0x01, 0x260, 0xC60, 0x10, 0x100, {64, 8, 320, 240, 240, 0, 0, 0, 0, 0}},
      {"368 NTSC", 0x40, 0x260, 0xC70, 0x10, 0x100, {64, 8, 368, 240, 240, 0, 0, 0, 0, 0}},
      {"512 NTSC", 0x02, 0x260, 0xC60, 0x10, 0x100, {64, 8, 512, 240, 240, 0, 0, 0, 0, 0}},
      {"640 NTSC", 0x03, 0x260, 0xC60, 0x10, 0x100, {64, 8, 640, 240, 240, 0, 0, 0, 0, 0}},
      {"640x480 interlaced", 0x27, 0x260, 0xC60, 0x10, 0x100, {64, 8, 640, 480, 480, 0, 0, 0, 0, 0}},
      {"320 PAL", 0x09, 0x260, 0xC60, 0x23, 0x133, {64, 8, 320, 272, 272, 0, 0, 8, 0, 0}},
      {"320 PAL full range", 0x09, 0x260, 0xC60, 0x14, 0x134, {64, 8, 320, 288, 288, 0, 0, 1, 0, 0}},
      {"320 24-bit NTSC", 0x11, 0x260, 0xC60, 0x10, 0x100, {64, 8, 320, 240, 240, 0, 0, 0, 1, 0}},
      {"320 24-bit short range", 0x11, 0x260, 0xC60, 0x28, 0xE8, {64, 8, 320, 192, 240, 24, 0, 0, 1, 0}},
      {"24-bit range above line 16", 0x11, 0x260, 0xC60, 0x08, 0x100, {64, 8, 320, 240, 240, 0, 8, 0, 1, 0}},
      {"empty range 480", 0x05, 0x260, 0xC60, 0x100, 0x100, {64, 8, 320, 480, 480, 0, 0, 0, 0, 0}},
      {"no horizontal range", 0x01, 0x500, 0x400, 0x10, 0x100, {64, 8, 320, 240, 240, 0, 0, 0, 0, 0}},
      {"range wider than 640", 0x03, 0x200, 0xC80, 0x10, 0x100, {64, 8, 640, 240, 240, 0, 0, 0, 0, 0}},
      {"range under four pixels", 0x01, 0x260, 0x261, 0x10, 0x100, {64, 8, 4, 240, 240, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x05000000 | 64 | 8 << 10);
    gpu_write_gp1(0x08000000 | c.mode);
    gpu_write_gp1(0x06000000 | c.x1 | c.x2 << 12);
    gpu_write_gp1(0x07000000 | c.y1 | c.y2 << 10);
    GpuDisplayInfo got;
    // Fills the struct with junk so that a field the call doesn't write can't pass as 0.
    std::memset(&got, 0xAB, sizeof got);
    EXPECT_EQ(gpu_get_display_info(&got), &got);
    const GpuDisplayInfo& e = c.expect;
    EXPECT_EQ(got.display_x, e.display_x) << c.name;
    EXPECT_EQ(got.display_y, e.display_y) << c.name;
    EXPECT_EQ(got.width, e.width) << c.name;
    EXPECT_EQ(gpu_display_width(), e.width) << c.name;
    EXPECT_EQ(got.height, e.height) << c.name;
    EXPECT_EQ(got.frame_height, e.frame_height) << c.name;
    EXPECT_EQ(got.top_offset, e.top_offset) << c.name;
    EXPECT_EQ(got.top_cut, e.top_cut) << c.name;
    EXPECT_EQ(got.screen_offset_y, e.screen_offset_y) << c.name;
    EXPECT_EQ(got.depth24, e.depth24) << c.name;
    EXPECT_EQ(got.disabled, e.disabled) << c.name;
  }
}

TEST_F(GpuCore, VblankTogglesLineFlagRaisesInterruptAndRunsTheHostFrame) {
  // The callback is a plain function without captures, so the count has to be static. It is zeroed
  // on the next line in case the test runs more than once in a process.
  static int frames = 0;
  frames = 0;
  gpu_set_vblank_callback([] { frames++; });
  const u32 lcf = gpu_read_gpustat() >> 31;
  const u64 hd_frame = g_hd_texture_frame.load();
  gpu_vblank_tick();
  // The line flag flips on each tick, so it is compared with the value read before rather than a
  // fixed one.
  EXPECT_EQ(gpu_read_gpustat() >> 31, lcf ^ 1);
  EXPECT_EQ(frames, 1);
  // The texture packs count the frame: their images in use keep their place.
  EXPECT_EQ(g_hd_texture_frame.load(), hd_frame + 1);
  // Arming leaves a present pending, and the flush runs the host callback once more and clears the
  // pending mark.
  gpu_vblank_arm_deferred_present();
  EXPECT_EQ(gpu_vblank_present_pending(), 1);
  gpu_vblank_flush_present();
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(gpu_vblank_present_pending(), 0);
  // The callback is global; later tests tick the vertical blank too and must not run it.
  gpu_set_vblank_callback(nullptr);
}

TEST_F(GpuCore, SplitScreenDetectorNeedsBothHalvesAndAgesOut) {
  gpu_write_gp1(0x03000000);
  gpu_write_gp1(0x08000001);  // 320 x 240 at (0, 0)
  gpu_write_gp1(0x06000000 | 0x260 | 0xC60 << 12);
  // Plays one frame: a drawing area over the left half (x 0 to 159), the right half (160 to 319),
  // both or neither, then the vertical blank that closes the frame.
  auto frame = [](bool left, bool right) {
    if (left) gp0({0xE3000000, 0xE4000000 | 159 | 239 << 10});
    if (right) gp0({0xE3000000 | 160, 0xE4000000 | 319 | 239 << 10});
    gpu_vblank_tick();
  };
  frame(true, false);
  EXPECT_EQ(gpu_split_screen_active(), 0);
  frame(true, true);
  EXPECT_EQ(gpu_split_screen_active(), 1);
  // Each half stays valid for eight frames after it was last seen, so the split holds through
  // these eight and ends on the ninth.
  for (int i = 0; i < 8; i++) frame(false, false);
  EXPECT_EQ(gpu_split_screen_active(), 1);  // both halves 8 frames old
  frame(false, false);
  EXPECT_EQ(gpu_split_screen_active(), 0);
  gpu_write_gp1(0x08000000 | 0x11);  // a 24-bit display is never a split screen
  frame(true, true);
  EXPECT_EQ(gpu_split_screen_active(), 0);
}

TEST(GpuPollHack, ThousandGpustatReadsForceAVerticalBlankOnlyWhenAsked) {
  // Of the three values, 1 alone turns the feature on; \"yes\" counts as off.
  for (const char* value : {"1", "0", "yes"}) {
    const bool on = value[0] == '1';
    // The body runs in a child process and reports through its exit code, so the variable and the
    // read count don't reach other tests. The reads add up to 1000: one for the line flag, 997 in
    // the loop, one that must still see no change, and the thousandth itself.
    EXPECT_EXIT(
        {
          setenv("PSX_POLLHACK_VBLANK", value, 1);
          gr_set_backend(GR_BACKEND_SOFTWARE);
          gpu_init();
          i_stat = 0;
          const u32 lcf = gpu_read_gpustat() >> 31;
          for (int i = 0; i < 997; i++) gpu_read_gpustat();
          bool ok = (gpu_read_gpustat() >> 31) == lcf && i_stat == 0;
          const u32 thousandth = gpu_read_gpustat();
          ok = ok && (thousandth >> 31) == (on ? lcf ^ 1 : lcf) && (i_stat & 1) == (on ? 1u : 0u);
          ok = ok && g_pollhack_vblank_count == (on ? 1u : 0u);
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << value;
  }
}

TEST_F(GpuCore, Depth24UploadEdgeAndPresentHold) {
  gpu_write_gp1(0x07000000 | 0x10 | 0x100 << 10);
  gpu_write_gp1(0x08000011);  // 24-bit
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 0);  // nothing uploaded yet
  gpu_write_gp1(0x07000000 | 0x10 | 0xC8 << 10);  // the range changes size
  // A change of the display range in 24-bit mode holds the picture for three presents; the fourth
  // tick reports that the hold is over.
  for (int expect : {1, 1, 1, 0}) EXPECT_EQ(gpu_depth24_present_hold_tick(), expect);
  stream_rect(0, 0, 480, 1, 0);
  EXPECT_EQ(g_gpu.depth24_upload_edge, 480);
  // The upload reaches halfword 480, and 480 * 2 / 3 = 320 whole pixels, fewer than the 400 asked
  // for.
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 400), 320);
  // 1324 wraps to 300, leaving 180 halfwords, or 360 bytes, which is 120 pixels.
  EXPECT_EQ(gpu_depth24_rgb_limit(1024 + 300, 400), 120);  // x wraps
  EXPECT_EQ(gpu_depth24_rgb_limit(480, 400), 0);
  EXPECT_EQ(gpu_depth24_rgb_limit(479, 400), 0);  // 2 bytes left: not a whole pixel
  gpu_depth24_upload_span_reset();
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 400), 0);
  gpu_write_gp1(0x08000001);  // 15-bit: no limit
  // Outside 24-bit mode the asked width comes back unchanged, whatever has been uploaded.
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 400), 400);
  EXPECT_EQ(g_gpu.depth24_upload_edge, 0);  // leaving 24-bit mode drops the edge
}

// A loaded state and a render-pass checkpoint both hand the renderer the
// restored drawing rules, so what is drawn next follows the state's own E2,
// E3/E4, E5 and E6 values rather than whatever was set last.
TEST_F(GpuCore, RestoresResendTheDrawingRulesToTheRenderer) {
  // The values are chosen to be told apart: area corners (10, 19) and (319, 479), since 0x4C0A =
  // 19 << 10 | 10, and an offset of (-1, 8), where 0x7FF is -1 in 11 bits.
  gp0({0xE20ABCDE, 0xE3004C0A, 0xE4077D3F, 0xE50047FF, 0xE6000003});
  std::vector<u8> saved(gpu_snapshot_bytes());
  ASSERT_EQ(gpu_snapshot_write(saved.data()), 1);
  const std::vector<RecordedCall> want = {
      {"texture_window", {0x0ABCDE}},
      {"draw_area", {10, 19, 319, 479}},
      {"draw_offset", {-1, 8}},
      {"mask", {1, 1}},
  };
  struct Case {
    const char* name;
    bool checkpoint;
  } cases[] = {{"state load", false}, {"checkpoint restore", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.checkpoint) {
      ASSERT_EQ(gpu_snapshot_read(saved.data(), static_cast<u32>(saved.size())), 1);
      // The saved state is loaded first so that the checkpoint is taken with the same rules, and
      // one expected list serves both cases.
      ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    }
    gp0({0xE2000000, 0xE3000000, 0xE407FFFF, 0xE5000000, 0xE6000000});  // other rules since
    // Dropping the calls made by the other rules means that what is left comes from the restore
    // alone.
    g_calls.clear();
    if (c.checkpoint) {
      gpu_pass_checkpoint_restore();
    } else {
      ASSERT_EQ(gpu_snapshot_read(saved.data(), static_cast<u32>(saved.size())), 1);
    }
    std::vector<RecordedCall> got;
    // A restore may make other renderer calls as well, so just the four rule setters are kept.
    // Their order is compared too.
    for (const RecordedCall& call : g_calls) {
      if (call.op == "texture_window" || call.op == "draw_area" || call.op == "draw_offset" || call.op == "mask")
        got.push_back(call);
    }
    EXPECT_EQ(got, want);
  }
}

TEST_F(GpuCore, DisplayStartListKeepsFourDistinctValues) {
  // The list outlives GPU resets; fill it with other values first.
  for (int x : {900, 901, 902, 903, 0, 320, 0, 640, 64, 128}) gpu_write_gp1(0x05000000 | static_cast<u32>(x));
  EXPECT_EQ(g_display_start_count, 4);
  const int want[4] = {640, 64, 128, 320};
  for (int x : want) EXPECT_EQ(gpu_display_start_known(x), 1) << x;
  // 0 was written twice, but the second write found it already listed and didn't make it newer. It
  // was therefore still the oldest when a fifth value arrived, and gave way.
  EXPECT_EQ(gpu_display_start_known(0), 0);
  // A screen shake about 64 (up to the shake span away) is that buffer
  // shaken: it adds nothing and pushes no buffer out; one step past it does.
  for (int x : {66, 70, 64 + kGrWideShakeSpan, 64 - kGrWideShakeSpan, 64})
    gpu_write_gp1(0x05000000 | static_cast<u32>(x));
  // All five writes were within the span of 64, so the list is unchanged and 320 is still its
  // oldest entry.
  EXPECT_EQ(g_display_start_count, 4);
  for (int x : want) EXPECT_EQ(gpu_display_start_known(x), 1) << x;
  // A start is known by the buffer it falls in, as far as the shake span.
  const struct {
    int x, known;
  } near[] = {{70, 1},
              {640 + kGrWideShakeSpan, 1},
              {640 - kGrWideShakeSpan, 1},
              {640 + kGrWideShakeSpan + 1, 0},
              {640 - kGrWideShakeSpan - 1, 0}};
  for (const auto& n : near) EXPECT_EQ(gpu_display_start_known(n.x), n.known) << n.x;
  // One step past the span of 128 counts as a new buffer; the list is full, so it pushes 320 out.
  gpu_write_gp1(0x05000000 | static_cast<u32>(128 + kGrWideShakeSpan + 1));
  EXPECT_EQ(gpu_display_start_known(128 + kGrWideShakeSpan + 1), 1);
  EXPECT_EQ(gpu_display_start_known(320), 0) << "the oldest start gives way";
  // The buffer given way comes back shaken: it is noted at its own start.
  gpu_write_gp1(0x05000000 | 324);
  // 324 is four away from the 320 pushed out just before, and the newest entry is that earlier
  // start, not the shaken value. The span is then measured from 320.
  EXPECT_EQ(g_display_start_x[g_display_start_count - 1], 320);
  EXPECT_EQ(gpu_display_start_known(320 - kGrWideShakeSpan), 1);
}

// Each command ends the process with status 1 and a message, so it runs in a child process.
// Command 0x1F has a packet length of one word and still halts, with a different message from
// 0xF5, which has none.
TEST(GpuCoreDeath, UnknownAndUnimplementedCommandsHaltWithTheirMessage) {
  gr_set_backend(GR_BACKEND_OPENGL);
  gpu_init();
  EXPECT_EXIT(gpu_write_gp0(0xF5000000), ::testing::ExitedWithCode(1),
              "GPU GP0 unknown command 0xF5 \\(word 0xF5000000\\)");
  EXPECT_EXIT(gpu_write_gp0(0x1F123456), ::testing::ExitedWithCode(1),
              "GPU GP0 unimplemented command 0x1F \\(word 0x1F123456\\)");
  EXPECT_EXIT(gpu_write_gp1(0x09000000), ::testing::ExitedWithCode(1),
              "GPU GP1 unknown command 0x09 \\(word 0x09000000\\)");
  // The message names the command after masking to six bits, 0xE0 & 0x3F = 0x20, but shows the
  // word as it was written.
  EXPECT_EXIT(gpu_write_gp1(0xE0000001), ::testing::ExitedWithCode(1),
              "GPU GP1 unknown command 0x20 \\(word 0xE0000001\\)");
}

}  // namespace
