// Display read-out and screen colour tables: pixels are read out, written as
// PNG, decoded again and compared with the colours each screen kind defines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "gpu/display_colors.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"

namespace {

// Components are ints so that decoded bytes compare directly with brace literals, and the
// defaulted comparison lets whole vectors of colours go into one EXPECT_EQ.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Round trip of 0xFFRRGGBB pixels through a PNG in memory.
std::vector<Rgb> through_png(const std::vector<u32>& argb, int w, int h) {
  std::vector<u8> rgba;
  for (u32 p : argb) {
    // The bytes go out as R, G, B, A, the order stb expects for four channels, so the top byte of
    // the ARGB word is pushed last.
    rgba.push_back(static_cast<u8>(p >> 16));
    rgba.push_back(static_cast<u8>(p >> 8));
    rgba.push_back(static_cast<u8>(p));
    rgba.push_back(static_cast<u8>(p >> 24));
  }
  std::vector<u8> png;
  const int ok = stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        auto* out = static_cast<std::vector<u8>*>(ctx);
        // Appending keeps the image whole however many chunks the writer hands over.
        out->insert(out->end(), static_cast<u8*>(data), static_cast<u8*>(data) + size);
      },
      &png, w, h, 4, rgba.data(), w * 4);
  EXPECT_NE(ok, 0);
  int dw = 0, dh = 0, channels = 0;
  u8* decoded = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &dw, &dh, &channels, 4);
  EXPECT_NE(decoded, nullptr);
  EXPECT_EQ(dw, w);
  EXPECT_EQ(dh, h);
  std::vector<Rgb> out;
  // The EXPECT checks above don't stop the function, so a null result is caught here and gives an
  // empty vector.
  for (int i = 0; decoded && i < w * h; i++) {
    // Alpha is checked here because Rgb drops it; a pixel left at 0 in the caller's buffer fails
    // as not opaque.
    EXPECT_EQ(decoded[i * 4 + 3], 255) << "pixel " << i << " not opaque";
    out.push_back({decoded[i * 4], decoded[i * 4 + 1], decoded[i * 4 + 2]});
  }
  stbi_image_free(decoded);
  return out;
}

// Red sits in the low five bits, then green, then blue: 0x001F is red and 0x0210 is red 16, green
// 16. 0x8000 is black with the mask bit set.
constexpr u16 kTestPixels[] = {0x7FFF, 0x0000, 0x001F, 0x8000, 0x03E0, 0x7C00, 0x0210};
constexpr int kCount = static_cast<int>(std::size(kTestPixels));

class DisplayReadout : public ::testing::Test {
 protected:
  void SetUp() override {
    // A variable left over from the shell would override the screen kind chosen below.
    unsetenv("PSX_SCREEN");
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    gpu_set_screen_kind(SCREEN_RAW);
    // Display start (1020, 300): the test row wraps at the right edge.
    gpu_write_gp1(0x05000000 | 1020 | 300 << 10);
    gpu_write_gp1(0x03000000);
    // Columns 1020 to 1023 take the first four pixels and the mask sends the other three to
    // columns 0 to 2 of the same row.
    for (int i = 0; i < kCount; i++) gpu_get_vram()[300 * 1024 + ((1020 + i) & 1023)] = kTestPixels[i];
  }
  static std::vector<Rgb> display_row() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    std::vector<u32> argb;
    for (int x = 0; x < kCount; x++) argb.push_back(gpu_display_pixel_argb(&info, x, 0));
    return through_png(argb, kCount, 1);
  }
};

TEST_F(DisplayReadout, BackendReadOutWidensByBitReplicationAndWraps) {
  std::vector<u32> argb(kCount * 2, 0);
  // The second argument is the row pitch in bytes and the result is a pixel count, 7 x 2 = 14. The
  // second row's colours aren't compared, but it must still come out opaque.
  EXPECT_EQ(gr_render_display(argb.data(), kCount * 4, 1020, 300, kCount, 2), kCount * 2);
  const auto got = through_png(argb, kCount, 2);
  const std::vector<Rgb> row = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 0, 0},
                                {0, 255, 0},     {0, 0, 255}, {132, 132, 0}};
  for (int i = 0; i < kCount; i++) EXPECT_EQ(got[i], row[i]) << "pixel " << i;
  EXPECT_EQ(gr_render_display(argb.data(), 4, 0, 0, 0, 5), 0);
}

// Each 5-bit value is shifted left by three with no low bits filled in, so 31 gives 248 and 16
// gives 128, where the backend read-out gives 255 and 132.
TEST_F(DisplayReadout, RawScreenUsesPlainShift) {
  const auto got = display_row();
  const std::vector<Rgb> want = {{248, 248, 248}, {0, 0, 0}, {248, 0, 0}, {0, 0, 0},
                                 {0, 248, 0},     {0, 0, 248}, {128, 128, 0}};
  EXPECT_EQ(got, want);
}

struct KindCase {
  const char* name;
  int kind;
  Rgb white, black, red;
};

TEST_F(DisplayReadout, ScreenKindsGiveTheirColourTables) {
  const KindCase cases[] = {
      {"crt", SCREEN_CRT, {246, 246, 246}, {13, 13, 13}, {239, 39, 13}},
      {"trinitron", SCREEN_TRINITRON, {0, 0, 0}, {7, 7, 7}, {255, 44, 12}},
  };
  for (const auto& c : cases) {
    gpu_set_screen_kind(c.kind);
    const auto got = display_row();
    // A white of {0, 0, 0} in the table marks a kind whose white isn't compared, as for trinitron.
    if (c.white.r != 0) {
      EXPECT_EQ(got[0], c.white) << c.name;
    }
    EXPECT_EQ(got[1], c.black) << c.name;
    EXPECT_EQ(got[2], c.red) << c.name;
    EXPECT_EQ(got[3], c.black) << c.name << ": the mask bit is ignored";
  }
}

TEST_F(DisplayReadout, ScreenVariableOverridesTheConfiguredKindAtRebuild) {
  setenv("PSX_SCREEN", "trinitron", 1);
  gpu_set_screen_kind(SCREEN_CRT);
  EXPECT_EQ(display_row()[2], (Rgb{255, 44, 12}));
  setenv("PSX_SCREEN", "Trinitron", 1);  // not a kind name: the configured kind holds
  // The configured kind is already SCREEN_CRT, so passing through SCREEN_RAW makes the next call a
  // real change of kind.
  gpu_set_screen_kind(SCREEN_RAW);
  gpu_set_screen_kind(SCREEN_CRT);
  EXPECT_EQ(display_row()[2], (Rgb{239, 39, 13}));
  unsetenv("PSX_SCREEN");
}

TEST(ColorLut, ProfilesAndNames) {
  ColorLut* raw = color_lut_create(nullptr);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(color_lut_is_passthrough(raw), 1);
  u8 r, g, b;
  color_lut_map555(raw, 0x8010, &r, &g, &b);  // bit 15 ignored; 16 widens to 132
  EXPECT_EQ((Rgb{r, g, b}), (Rgb{132, 0, 0}));
  color_lut_destroy(raw);

  const ColorLutProfile composite = {SCREEN_COMPOSITE, -1.0, 0};
  ColorLut* lut = color_lut_create(&composite);
  ASSERT_NE(lut, nullptr);
  EXPECT_EQ(color_lut_is_passthrough(lut), 0);
  color_lut_map555(lut, 0x7FFF, &r, &g, &b);
  // Composite white stays neutral but falls short of full brightness.
  EXPECT_TRUE(r == g && g == b && r < 255) << int(r);
  color_lut_destroy(lut);
  EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);

  const struct {
    const char* name;
    int ok, kind;
  } names[] = {{"raw", 1, 0}, {"crt", 1, 1}, {"composite", 1, 2}, {"trinitron", 1, 3},
               {"CRT", 0, -7}, {"", 0, -7}, {"crt ", 0, -7}};
  for (const auto& n : names) {
    // -7 is no screen kind, so finding it afterwards shows that a rejected name leaves the output
    // alone. Names must match exactly: upper case and a trailing space both fail.
    int kind = -7;
    EXPECT_EQ(screen_kind_from_name(n.name, &kind), n.ok) << n.name;
    EXPECT_EQ(kind, n.kind) << n.name;
  }
  int kind = -7;
  EXPECT_EQ(screen_kind_from_name(nullptr, &kind), 0);
  EXPECT_EQ(kind, -7);
}

TEST_F(DisplayReadout, Depth24ReadsThreeBytesPerPixelAndBlacksOutPastTheRow) {
  gpu_write_gp1(0x08000011);  // 320 wide, 24-bit
  gpu_write_gp1(0x05000000 | 0 | 20 << 10);
  u8* row = reinterpret_cast<u8*>(gpu_get_vram() + 20 * 1024);
  // The row's 1024 halfwords are filled as 2048 bytes, byte i holding i * 7 modulo 256, so a read
  // at a wrong byte offset shows up as a wrong colour.
  for (int i = 0; i < 2048; i++) row[i] = static_cast<u8>(i * 7);
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  // Pixel 1 starts at byte 3 and takes red, green and blue from bytes 3, 4 and 5: 21, 28 and 35.
  EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFF000000u | u32(u8(3 * 7)) << 16 | u32(u8(4 * 7)) << 8 | u8(5 * 7));
  EXPECT_EQ(gpu_display_pixel_argb(&info, 682, 0), 0xFF000000u);  // bytes 2046..2048 leave the row
  EXPECT_EQ(gpu_display_pixel_argb(&info, -1, 0), 0xFF000000u);
  std::vector<u32> out(700, 0);
  gpu_depth24_present_row(&info, 0, out.data(), 700);
  // Pixel 681 uses bytes 2043 to 2045 and is the last that fits whole in the row; from 682 on the
  // output is opaque black.
  EXPECT_EQ(out[681], 0xFF000000u | u32(u8(2043 * 7)) << 16 | u32(u8(2044 * 7)) << 8 | u8(2045 * 7));
  EXPECT_EQ(out[682], 0xFF000000u);
  EXPECT_EQ(out[699], 0xFF000000u);
}

}  // namespace
