// Launcher theme presets and the software primitives: preset selection by
// platform id, clipping and blending of rect, outline bands and the 5 x 7 text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_theme.h"

using namespace TrelvanV4;

namespace {

struct Canvas {
  int w, h;
  std::vector<u32> px;
  Canvas(int w_, int h_, u32 fill = 0) : w(w_), h(h_), px(size_t(w_) * size_t(h_), fill) {}
  u32& at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
  int stride() const { return w * 4; }
  // The rows of dots as '#' and '.', cell by cell of the given size.
  std::string dots(int x0, int y0, int cols, int rows) {
    std::string s;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) s += at(x0 + x, y0 + y) ? '#' : '.';
      s += '\n';
    }
    return s;
  }
};

bool same(const LauncherTheme& a, const LauncherTheme& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(LauncherTheme, PresetSelection) {
  const LauncherTheme def = launcher_theme_by_name(nullptr);
  const LauncherTheme psx = launcher_theme_by_name("psx");
  EXPECT_FLOAT_EQ(def.accent.r, 0.604f);  // purple
  EXPECT_EQ(def.scanlines, 1);
  EXPECT_FLOAT_EQ(psx.accent.b, 1.0f);  // blue
  EXPECT_FLOAT_EQ(psx.accent.r, 0.18f);
  EXPECT_EQ(psx.scanlines, 0);
  EXPECT_FLOAT_EQ(psx.row_height, 44.0f);
  EXPECT_FLOAT_EQ(psx.focus_width, 2.5f);
  EXPECT_FLOAT_EQ(psx.scanline.a, 0.18f);
  EXPECT_FLOAT_EQ(psx.ok.g, 0.89f);
  struct Row {
    const char* id;
    LauncherTheme want;
  };
  const LauncherTheme gba = launcher_theme_by_name("gba"), nds = launcher_theme_by_name("nds");
  const Row rows[] = {
      {"", def},         {"snes", def},   {"xyz", def},      {"n6", def},     {"Fsx", def},
      {"qs", def},       {"PSX", psx},    {"psx", psx},      {"ps", psx},     {"pS", psx},
      {"N64", launcher_theme_n64()},      {"n64", launcher_theme_n64()},      {"n6X", def},
      {"NES", launcher_theme_nes()},      {"gbc", launcher_theme_gbc()},      {"GB", launcher_theme_gb()},
      {"gbx", launcher_theme_gb()},       {"genesis", launcher_theme_genesis()}, {"GBA", gba},
      {"nDs", nds},      {"g", def},      {"p", def},
  };
  for (const Row& row : rows) EXPECT_TRUE(same(launcher_theme_by_name(row.id), row.want)) << row.id;
  EXPECT_FLOAT_EQ(gba.accent.r, 0.463f);
  EXPECT_FLOAT_EQ(nds.on_accent.r, 0.02f);
  EXPECT_FALSE(same(gba, nds));
}

TEST(LauncherTheme, RectClipsAndBlends) {
  Canvas c(8, 4, 0x00102030);
  rect(c.px.data(), c.w, c.h, c.stride(), -5, 0, 10, 1, 0xABCDEF, 255);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(c.at(x, 0), x <= 4 ? 0xFFABCDEFu : 0x00102030u) << x;
  // Alpha 0 keeps the colours but makes every pixel opaque.
  rect(c.px.data(), c.w, c.h, c.stride(), 0, 1, 8, 1, 0xFFFFFF, 0);
  EXPECT_EQ(c.at(7, 1), 0xFF102030u);
  // (a x src + (255 - a) x dst) / 255, truncated.
  rect(c.px.data(), c.w, c.h, c.stride(), 6, 2, 5, 9, 0xFF0000, 128);
  EXPECT_EQ(c.at(6, 2), 0xFF000000u | ((128 * 255 + 127 * 0x10) / 255) << 16 | ((127 * 0x20) / 255) << 8 |
                            (127 * 0x30) / 255);
  EXPECT_EQ(c.at(7, 3), c.at(6, 2));
  EXPECT_EQ(c.at(5, 2), 0x00102030u);
  // Nothing left after clipping: nothing drawn.
  const std::vector<u32> before = c.px;
  rect(c.px.data(), c.w, c.h, c.stride(), 8, 0, 5, 5, 0x1, 255);
  rect(c.px.data(), c.w, c.h, c.stride(), -3, 0, 3, 5, 0x1, 255);
  rect(c.px.data(), c.w, c.h, c.stride(), 0, 4, 5, 5, 0x1, 255);
  rect(c.px.data(), c.w, c.h, c.stride(), 0, 0, 0, 5, 0x1, 255);
  EXPECT_EQ(c.px, before);
  // A stride wider than the row leaves the padding alone.
  std::vector<u32> padded(4 * 3, 7);
  rect(padded.data(), 3, 4, 12 + 4 - 4, 0, 0, 9, 9, 0x2, 255);
  EXPECT_EQ(padded[3], 0xFF000002u);
}

// Every alpha against every destination channel value, for source colours at
// both ends and in the middle: the blend truncates exactly as the formula says.
TEST(LauncherTheme, RectBlendMatchesFormula) {
  for (const u32 colour : {0x000000u, 0xFFFFFFu, 0x12FF80u, 0x7F0001u}) {
    for (int alpha = 0; alpha <= 255; ++alpha) {
      Canvas c(256, 256);
      for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) c.at(x, y) = u32(x) << 16 | u32(y) << 8 | u32(255 - x);
      rect(c.px.data(), c.w, c.h, c.stride(), 0, 0, 256, 256, colour, alpha);
      int wrong = 0;
      for (int y = 0; y < 256 && wrong < 3; ++y)
        for (int x = 0; x < 256 && wrong < 3; ++x) {
          u32 want = 0xFF000000u;
          const u32 dst = u32(x) << 16 | u32(y) << 8 | u32(255 - x);
          for (int shift = 0; shift <= 16; shift += 8) {
            const u32 s = (colour >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
            want |= ((u32(alpha) * s + (255 - u32(alpha)) * d) / 255) << shift;
          }
          if (c.at(x, y) != want) {
            ++wrong;
            ADD_FAILURE() << std::hex << "colour " << colour << " alpha " << std::dec << alpha << " at " << x << ","
                          << y << ": " << std::hex << c.at(x, y) << " want " << want;
          }
        }
    }
  }
}

TEST(LauncherTheme, OutlineBands) {
  Canvas c(8, 6);
  outline(c.px.data(), c.w, c.h, c.stride(), 1, 1, 6, 4, 1, 0x10);
  EXPECT_EQ(c.dots(0, 0, 8, 6),
            "........\n"
            ".######.\n"
            ".#....#.\n"
            ".#....#.\n"
            ".######.\n"
            "........\n");
  Canvas full(6, 6);
  outline(full.px.data(), full.w, full.h, full.stride(), 0, 0, 6, 5, 3, 0x10);  // thicker than half the height
  EXPECT_EQ(full.dots(0, 0, 6, 6), "######\n######\n######\n######\n######\n......\n");
  EXPECT_EQ(full.at(0, 0), 0xFF000010u);
  Canvas edge(4, 4);
  outline(edge.px.data(), edge.w, edge.h, edge.stride(), -1, -1, 6, 6, 2, 0x10);  // clipped on all sides
  EXPECT_EQ(edge.dots(0, 0, 4, 4), "####\n#..#\n#..#\n####\n");
}

TEST(LauncherTheme, DrawTextFont) {
  Canvas a(40, 8), b(40, 8);
  draw_text(a.px.data(), a.w, a.h, a.stride(), 0, 0, 1, 0xFFFFFF, "ab", 40);
  draw_text(b.px.data(), b.w, b.h, b.stride(), 0, 0, 1, 0xFFFFFF, "AB", 40);
  EXPECT_EQ(a.px, b.px);
  // 'A': top row ".###.", the bar on the fourth row (row 3).
  EXPECT_EQ(a.dots(0, 0, 5, 1), ".###.\n");
  EXPECT_EQ(a.dots(0, 3, 5, 1), "#####\n");
  EXPECT_EQ(a.at(0, 0), 0u);
  EXPECT_EQ(a.at(1, 0), 0xFFFFFFFFu);
  // Right limit: a glyph whose right edge would pass the limit is not drawn.
  struct Row {
    int limit;
    int glyphs;
  };
  for (const Row& row : {Row{10, 1}, Row{11, 2}, Row{16, 2}, Row{17, 3}, Row{4, 0}}) {
    Canvas t(40, 8);
    draw_text(t.px.data(), t.w, t.h, t.stride(), 0, 0, 1, 0xFFFFFF, "III", row.limit);
    int drawn = 0;
    for (int g = 0; g < 3; ++g) drawn += t.at(g * 6 + 2, 3) != 0;  // the I's stem
    EXPECT_EQ(drawn, row.glyphs) << row.limit;
  }
  // A UTF-8 letter is skipped without a gap; unknown codes show one shared shape.
  Canvas u(40, 8), v(40, 8), q(40, 8), r(40, 8);
  draw_text(u.px.data(), u.w, u.h, u.stride(), 0, 0, 1, 0x1, "A\xC3\xA9" "B", 40);
  draw_text(v.px.data(), v.w, v.h, v.stride(), 0, 0, 1, 0x1, "AB", 40);
  EXPECT_EQ(u.px, v.px);
  // '"' has no design of its own: it shares the unknown-code shape.
  draw_text(q.px.data(), q.w, q.h, q.stride(), 0, 0, 1, 0x1, "\"{\x01", 40);
  EXPECT_EQ(q.dots(0, 0, 5, 7), q.dots(6, 0, 5, 7));
  EXPECT_EQ(q.dots(0, 0, 5, 7), q.dots(12, 0, 5, 7));
  // Scale 2 doubles every dot; clipped at the buffer's edge.
  draw_text(r.px.data(), r.w, r.h, r.stride(), 0, -4, 2, 0x1, "-", 40);
  EXPECT_EQ(r.dots(0, 2, 10, 2), "##########\n##########\n");
  EXPECT_EQ(r.at(0, 4), 0u);
}

}  // namespace
