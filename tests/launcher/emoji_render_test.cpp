// Colour emoji drawn from the real colour font (Noto Color Emoji from its
// Debian package, found through the built-in list), checked against outside
// readings of the same font: the strike fontTools finds tallest, the glyphs
// hb-shape gives, and the glyph's own PNG from the CBDT table decoded by
// Pillow.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/emoji/emoji_flags.h"
#include "launcher/emoji/emoji_render.h"
#include "launcher/emoji_fixtures.h"
#include "launcher/emoji_text.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using emoji_fixtures::kNotoFont;
using emoji_text::utf8;

const std::string kGrinning = utf8({0x1F600});
const std::string kFamily = utf8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});
const std::string kThumbTone = utf8({0x1F44D, 0x1F3FD});
const std::string kKeycap = utf8({'#', 0xFE0F, 0x20E3});
const std::string kFlagJP = utf8({0x1F1EF, 0x1F1F5});

// The backend is set up once per process from the built-in font list: a font
// named in the environment would change what these checks read.
class EmojiRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { env_ = new test_support::ScopedEnv(kEmojiFontEnv, nullptr); }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  static test_support::ScopedEnv* env_;
  test_support::TempDir dir_{"skarvel-emoji"};
};
test_support::ScopedEnv* EmojiRender::env_ = nullptr;

// The glyph ids hb-shape gives for the text on the same font.
std::vector<u32> hb_shape_glyphs(const std::string& text, const std::filesystem::path& dir) {
  const std::filesystem::path out = dir / "hb.txt";
  std::vector<u32> ids;
  if (test_files::run_program({"/usr/bin/hb-shape", "--no-glyph-names", "--no-positions", "--no-clusters",
                               "--direction=ltr", "--script=Zyyy", "--language=en", kNotoFont, text},
                              out) != 0)
    return ids;
  // "[883]" or "[2104|17]"
  std::string line = test_files::read_text(out);
  for (char& c : line)
    if (c == '[' || c == ']' || c == '|') c = ' ';
  std::istringstream in(line);
  for (u32 id; in >> id;)
    if (id != 0) ids.push_back(id);
  return ids;
}

std::vector<u32> our_glyphs(const std::string& text) {
  EmojiGlyph glyphs[kEmojiMaxGlyphs];
  const int n = emoji_font_glyphs(text.data(), text.size(), glyphs, kEmojiMaxGlyphs);
  std::vector<u32> ids;
  for (int i = 0; i < n; ++i) ids.push_back(glyphs[i].index);
  return ids;
}

// Width of the canvas for a text: the sum of its glyphs' advances.
int advance_sum(const std::string& text) {
  EmojiGlyph glyphs[kEmojiMaxGlyphs];
  const int n = emoji_font_glyphs(text.data(), text.size(), glyphs, kEmojiMaxGlyphs);
  int sum = 0;
  for (int i = 0; i < n; ++i) sum += glyphs[i].advance;
  return sum;
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST_F(EmojiRender, BackendWorksWithTheTallestStrike) {
  EXPECT_STREQ(riravu_emoji_backend_name(), "freetype+harfbuzz");
  EXPECT_EQ(riravu_emoji_backend_available(), 1);
  EXPECT_STREQ(riravu_emoji_freetype_name(), "freetype+harfbuzz");
  emoji_fixtures::GlyphFacts facts;
  ASSERT_TRUE(emoji_fixtures::glyph_facts(kNotoFont, 0x1F600, dir_.path(), &facts));
  EXPECT_EQ(emoji_font_strike_height(), facts.strike_height);
}

TEST_F(EmojiRender, GlyphsAreThoseHbShapeGives) {
  for (const std::string& text : {kGrinning, kFamily, kThumbTone, kKeycap}) {
    const std::vector<u32> want = hb_shape_glyphs(text, dir_.path());
    ASSERT_FALSE(want.empty()) << text;
    EXPECT_EQ(our_glyphs(text), want) << text;
  }
  // A ZWJ sequence shapes to a single glyph.
  EXPECT_EQ(our_glyphs(kFamily).size(), 1u);
}

TEST_F(EmojiRender, ProbeSizeIsSixteenHigh) {
  EmojiImage img{};
  ASSERT_EQ(riravu_emoji_render(kGrinning.data(), kGrinning.size(), 16, &img), 1);
  EXPECT_EQ(img.height, 16);
  EXPECT_GE(img.width, 1);
  ASSERT_NE(img.pixels, nullptr);
  riravu_emoji_free(&img);
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(img.width, 0);
  EXPECT_EQ(img.height, 0);
  riravu_emoji_free(&img);     // twice is harmless
  riravu_emoji_free(nullptr);  // so is nothing
}

// At the strike's own height each output pixel is one canvas pixel: the
// glyph's PNG lies with its top at the ascender minus its bearing and its
// left at its bearing, alpha exact and colour exact where opaque (elsewhere
// FreeType's premultiplied pixels round the colour, so it is compared
// premultiplied).
TEST_F(EmojiRender, ScaleOneIsTheGlyphPicture) {
  emoji_fixtures::GlyphFacts facts;
  ASSERT_TRUE(emoji_fixtures::glyph_facts(kNotoFont, 0x1F600, dir_.path(), &facts));
  EmojiImage img{};
  ASSERT_EQ(riravu_emoji_render(kGrinning.data(), kGrinning.size(), facts.strike_height, &img), 1);
  ASSERT_EQ(img.height, facts.strike_height);
  ASSERT_EQ(img.width, advance_sum(kGrinning));
  const int top = std::max(0, facts.ascender - facts.bearing_y);
  const int left = facts.bearing_x;
  int mismatches = 0, opaque = 0;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const u8* got = img.pixels + (size_t(y) * img.width + x) * 4;
      const int gx = x - left, gy = y - top;
      u8 want[4] = {0, 0, 0, 0};
      if (gx >= 0 && gy >= 0 && gx < facts.width && gy < facts.height) {
        const u8* p = facts.rgba.data() + (size_t(gy) * facts.width + gx) * 4;
        for (int k = 0; k < 4; ++k) want[k] = p[k];
        if (want[3] == 0) want[0] = want[1] = want[2] = 0;
      }
      bool ok = got[3] == want[3];
      for (int k = 0; k < 3 && ok; ++k) {
        if (want[3] == 255)
          ok = got[k] == want[k];
        else
          ok = std::abs(got[k] * want[3] / 255 - want[k] * want[3] / 255) <= 2;
      }
      opaque += want[3] == 255;
      if (!ok && ++mismatches <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(got[0]) << "," << int(got[1]) << ","
                      << int(got[2]) << "," << int(got[3]) << " not " << int(want[0]) << "," << int(want[1]) << ","
                      << int(want[2]) << "," << int(want[3]);
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(opaque, 0);
  riravu_emoji_free(&img);
}

TEST_F(EmojiRender, SequencesDraw) {
  for (const std::string& text : {kFamily, kThumbTone, kKeycap, kFlagJP, utf8({0x2764, 0xFE0F})}) {
    EmojiImage img{};
    ASSERT_EQ(riravu_emoji_render(text.data(), text.size(), 18, &img), 1) << text;
    EXPECT_EQ(img.height, 18) << text;
    int visible = 0;
    for (int i = 0; i < img.width * img.height; ++i) visible += img.pixels[size_t(i) * 4 + 3] != 0;
    EXPECT_GT(visible, img.width * img.height / 4) << text;
    riravu_emoji_free(&img);
  }
}

TEST_F(EmojiRender, AtMostSixteenGlyphs) {
  const int one = advance_sum(kGrinning);
  const int strike = emoji_font_strike_height();
  ASSERT_GT(one, 0);
  for (const auto& [count, glyphs] : {std::pair{15, 15}, {16, 16}, {17, 16}, {40, 16}}) {
    const std::string text = repeat(kGrinning, count);
    EmojiImage img{};
    ASSERT_EQ(riravu_emoji_render_freetype(text.data(), text.size(), strike, &img), 1) << count;
    EXPECT_EQ(img.width, glyphs * one) << count;
    riravu_emoji_free(&img);
  }
}

TEST_F(EmojiRender, FailuresLeaveAnEmptyImage) {
  u8 scratch[4];
  struct Case {
    const char* what;
    const char* text;
    size_t length;
    int height;
  };
  const Case cases[] = {
      {"null text", nullptr, 4, 16},
      {"length 0", kGrinning.data(), 0, 16},
      {"height 0", kGrinning.data(), kGrinning.size(), 0},
      {"height -1", kGrinning.data(), kGrinning.size(), -1},
      {"height over the largest picture", kGrinning.data(), kGrinning.size(), int(kEmojiMaxSide) + 1},
      {"largest height", kGrinning.data(), kGrinning.size(), INT_MAX},
      {"no glyph in the font", "a", 1, 16},
  };
  for (const Case& c : cases) {
    for (auto render : {riravu_emoji_render, riravu_emoji_render_freetype, riravu_emoji_render_win32}) {
      EmojiImage img{7, 7, scratch};
      EXPECT_EQ(render(c.text, c.length, c.height, &img), 0) << c.what;
      EXPECT_EQ(img.pixels, nullptr) << c.what;
      EXPECT_EQ(img.width, 0) << c.what;
      EXPECT_EQ(img.height, 0) << c.what;
    }
  }
  for (auto render : {riravu_emoji_render, riravu_emoji_render_freetype, riravu_emoji_render_win32})
    EXPECT_EQ(render(kGrinning.data(), kGrinning.size(), 16, nullptr), 0);
}

// The output is at most 4096 pixels wide: the last height whose width fits
// is drawn, the next is refused.
TEST_F(EmojiRender, OutputWidthIsBounded) {
  const int canvas_w = advance_sum(kGrinning), canvas_h = emoji_font_strike_height();
  auto width_at = [&](int h) { return long(float(canvas_w) * (float(h) / float(canvas_h)) + 0.5f); };
  int last = 1;
  while (width_at(last + 1) <= kEmojiMaxSide) ++last;
  ASSERT_LT(last, kEmojiMaxSide);  // this font's glyph is wider than high
  EmojiImage img{};
  ASSERT_EQ(riravu_emoji_render(kGrinning.data(), kGrinning.size(), last, &img), 1);
  EXPECT_EQ(img.width, width_at(last));
  EXPECT_LE(img.width, kEmojiMaxSide);
  riravu_emoji_free(&img);
  EXPECT_EQ(riravu_emoji_render(kGrinning.data(), kGrinning.size(), last + 1, &img), 0);
  EXPECT_EQ(img.pixels, nullptr);
}

// A flag pair comes from the font until the sheet holds it, then from the
// sheet; a pair the sheet lacks still comes from the font.
TEST_F(EmojiRender, FlagPairsPreferTheSheet) {
  EmojiImage img{};
  ASSERT_EQ(riravu_emoji_render(kFlagJP.data(), kFlagJP.size(), 16, &img), 1);
  const int font_width = img.width;
  riravu_emoji_free(&img);
  const std::string sheet = dir_.str("flags.png");
  ASSERT_TRUE(emoji_fixtures::write_sheet(sheet, 26 * 8, 26 * 4, {{15 * 8, 9 * 4, 16 * 8, 10 * 4, 1, 2, 3, 255}}));
  ASSERT_EQ(riravu_emoji_flags_load(sheet.c_str()), 1);
  ASSERT_EQ(riravu_emoji_render(kFlagJP.data(), kFlagJP.size(), 16, &img), 1);
  EXPECT_EQ(img.width, 32);  // the 8 x 4 cell's aspect
  EXPECT_NE(img.width, font_width);
  EXPECT_EQ(img.pixels[0], 1);
  EXPECT_EQ(img.pixels[1], 2);
  EXPECT_EQ(img.pixels[2], 3);
  riravu_emoji_free(&img);
  const std::string us = utf8({0x1F1FA, 0x1F1F8});
  ASSERT_EQ(riravu_emoji_render(us.data(), us.size(), 16, &img), 1);
  EXPECT_EQ(img.width, font_width);
  riravu_emoji_free(&img);
  // The pair with anything after it is no flag code: the font draws it.
  const std::string jp_and_more = kFlagJP + kGrinning;
  ASSERT_EQ(riravu_emoji_render(jp_and_more.data(), jp_and_more.size(), 16, &img), 1);
  EXPECT_NE(img.width, 32);
  riravu_emoji_free(&img);
}

TEST(EmojiUnshaped, WalkSkipsJoinersMarksTonesAndTags) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<u32> code_points;
  };
  const Case cases[] = {
      {"family", kFamily, {0x1F468, 0x1F469, 0x1F467}},
      {"keycap", kKeycap, {'#'}},
      {"tone", kThumbTone, {0x1F44D}},
      {"tag flag", utf8({0x1F3F4, 0xE0067, 0xE0062, 0xE0020, 0xE007E, 0xE007F}), {0x1F3F4}},
      {"just outside the skipped ranges", utf8({0x1F3FA, 0x1F400, 0xE001F, 0xE0080, 0x200C, 0xFE0E}),
       {0x1F3FA, 0x1F400, 0xE001F, 0xE0080, 0x200C, 0xFE0E}},
      {"lead byte cut by the end", "\xF0\x9F", {0xFFFD, 0xFFFD}},
      {"continuation bytes not checked", "\xC3\x41", {0xC1}},
      {"stray continuation and F8", "\x80\xF8", {0xFFFD, 0xFFFD}},
  };
  for (const Case& c : cases) {
    u32 out[16] = {};
    const size_t n = emoji_unshaped_code_points(c.text.data(), c.text.size(), out, 16);
    EXPECT_EQ(std::vector<u32>(out, out + std::min<size_t>(n, 16)), c.code_points) << c.what;
  }
}

}  // namespace
