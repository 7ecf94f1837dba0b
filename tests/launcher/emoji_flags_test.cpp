// The flag sprite sheet: what it loads and refuses (an earlier sheet stays),
// which cells hold a flag, the flag-pair code of a text, and drawing a cell
// at a height with alpha-weighted colour and plain-average alpha. Sheets are
// drawn with Pillow at test time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/emoji/emoji_flags.h"
#include "launcher/emoji_fixtures.h"
#include "support/temp_dir.h"

namespace {

using emoji_fixtures::Rect;
using emoji_fixtures::write_sheet;

// The standard sheet of these checks: 520 x 390, cells of 20 x 15.
constexpr int kCellW = 20, kCellH = 15;

Rect cell(int row, int column, int r, int g, int b, int a) {
  return {column * kCellW, row * kCellH, (column + 1) * kCellW, (row + 1) * kCellH, r, g, b, a};
}

struct Pixel {
  int r, g, b, a;
  bool operator==(const Pixel&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Pixel& p) {
  return o << '(' << p.r << ',' << p.g << ',' << p.b << ',' << p.a << ')';
}
Pixel at(const EmojiImage& img, int x, int y) {
  const u8* p = img.pixels + (size_t(y) * size_t(img.width) + size_t(x)) * 4;
  return {p[0], p[1], p[2], p[3]};
}

class EmojiFlags : public ::testing::Test {
 protected:
  test_support::TempDir dir_{"skarvel-flags"};

  std::string sheet(const std::string& name, int w, int h, const std::vector<Rect>& rects) {
    const std::string path = dir_.str(name);
    EXPECT_TRUE(write_sheet(path, w, h, rects)) << name;
    return path;
  }
  // A sheet holding one green flag at "JP", loaded.
  void load_marker_sheet() {
    ASSERT_EQ(riravu_emoji_flags_load(sheet("marker.png", 520, 390, {cell(9, 15, 0, 200, 0, 255)}).c_str()), 1);
  }
  void expect_marker_sheet(const std::string& what) {
    EXPECT_EQ(riravu_emoji_flags_available(), 1) << what;
    EXPECT_EQ(riravu_emoji_flags_has('J', 'P'), 1) << what;
    EmojiImage img{};
    ASSERT_EQ(riravu_emoji_flags_render('J', 'P', kCellH, &img), 1) << what;
    EXPECT_EQ(img.width, kCellW) << what;
    EXPECT_EQ(at(img, 0, 0), (Pixel{0, 200, 0, 255})) << what;
    riravu_emoji_free(&img);
  }
};

TEST_F(EmojiFlags, LoadsSheetOfCellsAndAddressesRowThenColumn) {
  ASSERT_EQ(riravu_emoji_flags_load(
                sheet("sheet.png", 520, 390, {cell(9, 15, 255, 0, 0, 255), cell(0, 0, 0, 0, 255, 255)}).c_str()),
            1);
  EXPECT_EQ(riravu_emoji_flags_available(), 1);
  // The first letter picks the row, the second the column, either case.
  for (const auto& [f, s] : {std::pair{'J', 'P'}, {'j', 'p'}, {'j', 'P'}, {'J', 'p'}}) {
    EXPECT_EQ(riravu_emoji_flags_has(f, s), 1) << f << s;
    EmojiImage img{};
    ASSERT_EQ(riravu_emoji_flags_render(f, s, kCellH, &img), 1) << f << s;
    EXPECT_EQ(at(img, 3, 4), (Pixel{255, 0, 0, 255})) << f << s;
    riravu_emoji_free(&img);
  }
  EXPECT_EQ(riravu_emoji_flags_has('P', 'J'), 0);
  EXPECT_EQ(riravu_emoji_flags_has('A', 'A'), 1);
  EXPECT_EQ(riravu_emoji_flags_has('Z', 'Z'), 0);
  // Letters only: the neighbours of A..Z and a..z are refused.
  for (char c : {'@', '[', '`', '{', '0', '\0', char(0xC1)}) {
    EXPECT_EQ(riravu_emoji_flags_has(c, 'A'), 0) << int(c);
    EXPECT_EQ(riravu_emoji_flags_has('A', c), 0) << int(c);
    EmojiImage img{};
    EXPECT_EQ(riravu_emoji_flags_render(c, 'A', kCellH, &img), 0) << int(c);
  }
}

TEST_F(EmojiFlags, OnePixelOfAlphaOneMakesACellPresent) {
  ASSERT_EQ(riravu_emoji_flags_load(sheet("faint.png", 520, 390,
                                          {// the last pixel of cell BC, alpha 1
                                           {3 * kCellW - 1, 2 * kCellH - 1, 3 * kCellW, 2 * kCellH, 9, 9, 9, 1},
                                           // a coloured but fully transparent cell
                                           cell(4, 4, 255, 255, 255, 0)})
                                        .c_str()),
            1);
  EXPECT_EQ(riravu_emoji_flags_has('B', 'C'), 1);
  EXPECT_EQ(riravu_emoji_flags_has('E', 'E'), 0);
  EmojiImage img{};
  EXPECT_EQ(riravu_emoji_flags_render('E', 'E', kCellH, &img), 0);
  EXPECT_EQ(img.pixels, nullptr);
}

TEST_F(EmojiFlags, RefusedSheetsKeepTheEarlierOne) {
  load_marker_sheet();
  const std::string folder = dir_.str("folder.png");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string fifo = dir_.str("fifo.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string text = dir_.str("text.png");
  std::ofstream(text) << "not a picture";
  const std::string good = sheet("good.png", 26, 26, {{0, 0, 1, 1, 1, 2, 3, 255}});
  const std::string cut = dir_.str("cut.png");
  {
    const std::string bytes = test_files::read_text(good);
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 20);
  }
  const std::string wide_max = sheet("wide_max.png", int(kEmojiFlagSheetMaxSide) + 26, 26, {});
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"500 is not a multiple of 26", sheet("500x390.png", 500, 390, {cell(0, 0, 1, 1, 1, 255)})},
      {"25 is not a multiple of 26", sheet("26x25.png", 26, 25, {{0, 0, 26, 25, 1, 1, 1, 255}})},
      {"27 is not a multiple of 26", sheet("27x26.png", 27, 26, {{0, 0, 27, 26, 1, 1, 1, 255}})},
      {"wider than the largest sheet", wide_max},
      {"a sheet of the right size that is no PNG", sheet("sheet.bmp", 520, 390, {cell(9, 15, 1, 1, 1, 255)})},
      {"a cut PNG", cut},
      {"not a picture", text},
      {"a folder", folder},
      {"a FIFO (no writer: must not wait)", fifo},
      {"missing", dir_.str("missing.png")},
      {"empty path", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(riravu_emoji_flags_load(c.path.c_str()), 0) << c.what;
    expect_marker_sheet(c.what);
  }
  EXPECT_EQ(riravu_emoji_flags_load(nullptr), 0);
  expect_marker_sheet("null path");
  // The smallest sheet and the widest one are taken.
  EXPECT_EQ(riravu_emoji_flags_load(good.c_str()), 1);
  EXPECT_EQ(riravu_emoji_flags_has('A', 'A'), 1);
  EXPECT_EQ(riravu_emoji_flags_has('J', 'P'), 0);
  EXPECT_EQ(riravu_emoji_flags_load(
                sheet("widest.png", int(kEmojiFlagSheetMaxSide), 26, {{0, 0, 1, 1, 1, 1, 1, 255}}).c_str()),
            1);
}

TEST_F(EmojiFlags, SixteenBitSheetLoadsAsEightBits) {
  const std::string eight = sheet("eight.png", 520, 390, {cell(9, 15, 12, 200, 77, 255), cell(0, 1, 90, 20, 240, 128)});
  const std::string sixteen = dir_.str("sixteen.png");
  ASSERT_EQ(test_files::run_program({"/usr/bin/convert", eight, "PNG64:" + sixteen}, dir_.path() / "convert.txt"), 0);
  // The fixture really is 16 bits a channel (IHDR bit depth).
  const std::string bytes = test_files::read_text(sixteen);
  ASSERT_GT(bytes.size(), 25u);
  ASSERT_EQ(u8(bytes[24]), 16);
  ASSERT_EQ(riravu_emoji_flags_load(sixteen.c_str()), 1);
  EmojiImage img{};
  ASSERT_EQ(riravu_emoji_flags_render('J', 'P', kCellH, &img), 1);
  EXPECT_EQ(at(img, 7, 7), (Pixel{12, 200, 77, 255}));
  riravu_emoji_free(&img);
  ASSERT_EQ(riravu_emoji_flags_render('A', 'B', kCellH, &img), 1);
  EXPECT_EQ(at(img, 0, 0), (Pixel{90, 20, 240, 128}));
  riravu_emoji_free(&img);
}

TEST_F(EmojiFlags, WidthFollowsTheCellAspect) {
  load_marker_sheet();
  struct Case {
    int height, width;
  };
  // 20 x 15 cells: width = trunc(height x 20 / 15 + 0.5); the widest picture
  // allowed is 4096.
  const Case cases[] = {{30, 40}, {15, 20}, {1, 1}, {2, 3}, {18, 24}, {3072, 4096}};
  for (const Case& c : cases) {
    EmojiImage img{};
    ASSERT_EQ(riravu_emoji_flags_render('J', 'P', c.height, &img), 1) << c.height;
    EXPECT_EQ(img.width, c.width) << c.height;
    EXPECT_EQ(img.height, c.height) << c.height;
    riravu_emoji_free(&img);
  }
  for (int height : {3073, 4097, INT_MAX, 0, -1, INT_MIN}) {
    EmojiImage img{5, 5, reinterpret_cast<u8*>(&img)};  // cleared, never freed
    EXPECT_EQ(riravu_emoji_flags_render('J', 'P', height, &img), 0) << height;
    EXPECT_EQ(img.pixels, nullptr) << height;
    EXPECT_EQ(img.width, 0) << height;
    EXPECT_EQ(img.height, 0) << height;
  }
  EXPECT_EQ(riravu_emoji_flags_render('J', 'P', 15, nullptr), 0);
}

TEST_F(EmojiFlags, ScalesByAlphaWeightedColourAndPlainAlpha) {
  ASSERT_EQ(riravu_emoji_flags_load(sheet("scale.png", 520, 390,
                                          {cell(0, 0, 30, 60, 90, 200),
                                           // opaque red beside transparent blue
                                           {0, kCellH, kCellW / 2, 2 * kCellH, 255, 0, 0, 255},
                                           {kCellW / 2, kCellH, kCellW, 2 * kCellH, 0, 0, 255, 0},
                                           // transparent blue with one opaque pixel in the corner
                                           cell(2, 0, 0, 0, 255, 0),
                                           {0, 2 * kCellH, 1, 2 * kCellH + 1, 255, 255, 255, 255}})
                                        .c_str()),
            1);
  // A uniform cell keeps its colour at any height.
  for (int height : {1, 7, 15, 16, 45}) {
    EmojiImage img{};
    ASSERT_EQ(riravu_emoji_flags_render('A', 'A', height, &img), 1);
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) ASSERT_EQ(at(img, x, y), (Pixel{30, 60, 90, 200})) << height;
    riravu_emoji_free(&img);
  }
  // One output pixel over the whole cell: the colour is red alone, the alpha
  // the plain average of 255 and 0.
  EmojiImage img{};
  ASSERT_EQ(riravu_emoji_flags_render('B', 'A', 1, &img), 1);
  ASSERT_EQ(img.width, 1);
  EXPECT_EQ(at(img, 0, 0), (Pixel{255, 0, 0, 128}));
  riravu_emoji_free(&img);
  // At the cell's own size every box is one pixel: the picture is the cell,
  // and a transparent pixel is (0, 0, 0, 0), not its transparent colour.
  ASSERT_EQ(riravu_emoji_flags_render('C', 'A', kCellH, &img), 1);
  EXPECT_EQ(at(img, 0, 0), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(at(img, 1, 0), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(at(img, kCellW - 1, kCellH - 1), (Pixel{0, 0, 0, 0}));
  riravu_emoji_free(&img);
  // Downscaled, the boxes away from the corner hold only transparency.
  ASSERT_EQ(riravu_emoji_flags_render('C', 'A', 5, &img), 1);
  EXPECT_NE(at(img, 0, 0).a, 0);
  EXPECT_EQ(at(img, img.width - 1, img.height - 1), (Pixel{0, 0, 0, 0}));
  riravu_emoji_free(&img);
}

TEST(EmojiFlagCode, AcceptsExactlyOneIndicatorPair) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    char first, second;
  };
  const std::string jp = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";
  const Case cases[] = {
      {"JP", jp, true, 'J', 'P'},
      {"first and last letters", "\xF0\x9F\x87\xA6\xF0\x9F\x87\xBF", true, 'A', 'Z'},
      {"a ninth byte", jp + "x", false, 0, 0},
      {"seven bytes", jp.substr(0, 7), false, 0, 0},
      {"index byte below A6", "\xF0\x9F\x87\xA5\xF0\x9F\x87\xB5", false, 0, 0},
      {"index byte above BF", "\xF0\x9F\x87\xAF\xF0\x9F\x87\xC0", false, 0, 0},
      {"other prefix", "\xF0\x9F\x88\xAF\xF0\x9F\x87\xB5", false, 0, 0},
      {"letters", "JPJPJPJP", false, 0, 0},
  };
  for (const Case& c : cases) {
    char first = '?', second = '?';
    EXPECT_EQ(riravu_emoji_flags_code(c.text.data(), c.text.size(), &first, &second), c.ok ? 1 : 0) << c.what;
    EXPECT_EQ(first, c.ok ? c.first : '?') << c.what;
    EXPECT_EQ(second, c.ok ? c.second : '?') << c.what;
  }
  EXPECT_EQ(riravu_emoji_flags_code(jp.data(), jp.size(), nullptr, nullptr), 1);
  EXPECT_EQ(riravu_emoji_flags_code(nullptr, 8, nullptr, nullptr), 0);
}

}  // namespace
