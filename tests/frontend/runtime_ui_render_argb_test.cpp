// The runtime menu's software renderer, probed at the places its layout
// fixes: size unit, backdrop, panel and outline, divider, row pitch and
// scrolling, value texts, the toast and the refused buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frontend/runtime_ui.h"
#include "launcher/launcher_theme.h"
#include "runtime_ui_test_host.h"

namespace {

using namespace runtime_ui_test;
using TrelvanV4::ThemeColor;

constexpr u32 kPicture = 0xFFC8C8C8u;  // every channel 200

u32 rgb(const ThemeColor& c) {
  const auto ch = [](float v) { return u32(std::lround(v * 255.0f)); };
  return 0xFF000000u | ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b);
}

// The 5 x 7 cell of one character at (x, y) drawn at scale u in a colour, as
// the font's 35-bit pattern (bit 5r + 4 - column).
struct Canvas {
  int w, h;
  std::vector<u32> px;
  Canvas(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * size_t(h_), kPicture) {}
  u32 at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
  u64 cell(int x, int y, int u, u32 colour) const {
    u64 bits = 0;
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 5; ++c)
        if (at(x + c * u, y + r * u) == colour) bits |= u64(1) << (5 * r + 4 - c);
    return bits;
  }
  void render(RiravuRuntimeUi* ui) { riravu_runtime_ui_render_argb8888(ui, px.data(), w, h, w * 4); }
};

// Where the layout puts things for a buffer.
struct Layout {
  int u, panel_x, panel_w, left, right, bottom;
  Layout(int w, int h) {
    u = h < 224 ? 1 : h / 224;
    panel_w = std::min(244 * u, w - 12 * u);
    panel_x = (w - panel_w) / 2;
    left = panel_x + 8 * u;
    right = panel_x + panel_w - 8 * u;
    bottom = 6 * u + h - 12 * u;
  }
};

constexpr u64 kGlyphQuestion = 0x10041062E, kGlyphGreater = 0x208208888, kGlyphT = 0x10842109F,
              kGlyphI = 0x38842108E, kGlyphO = 0x3A318C62E, kGlyphS = 0x78217420F,
              kGlyphD = 0x7A318C63E, kGlyph6 = 0x3A31F420E, kGlyph7 = 0x21082083F, kGlyphL = 0x7E1084210;

struct Fixture : HostedMenu {
  const TrelvanV4::LauncherTheme theme = TrelvanV4::launcher_theme_by_name("psx");
  void create(const char* subtitle = nullptr) { ASSERT_NE(HostedMenu::create("MENU", subtitle), nullptr); }
};

TEST(RuntimeUiRenderArgb, UnitFollowsHeight) {
  struct Row {
    int height, unit;
  };
  for (const Row& row : {Row{223, 1}, Row{224, 1}, Row{447, 1}, Row{448, 2}, Row{1080, 4}}) {
    Fixture f;
    f.items = {item("a", "S", "A", RIRAVU_UI_TOGGLE)};
    f.create();
    riravu_runtime_ui_open(f.ui);
    Canvas c(640, row.height);
    c.render(f.ui);
    const Layout l(640, row.height);
    ASSERT_EQ(l.u, row.unit);
    const u32 accent = rgb(f.theme.accent);
    // The outline's top band is one unit thick at 6 units.
    const int mid = l.panel_x + l.panel_w / 2;
    EXPECT_NE(c.at(mid, 6 * row.unit - 1), accent) << row.height;
    EXPECT_EQ(c.at(mid, 6 * row.unit), accent) << row.height;
    EXPECT_EQ(c.at(mid, 7 * row.unit - 1), accent) << row.height;
    EXPECT_NE(c.at(mid, 7 * row.unit), accent) << row.height;
    // ... and so is its left band.
    EXPECT_EQ(c.at(l.panel_x + row.unit - 1, row.height / 2), accent) << row.height;
    EXPECT_NE(c.at(l.panel_x + row.unit, row.height / 2), accent) << row.height;
  }
}

TEST(RuntimeUiRenderArgb, BackdropAndPanel) {
  struct Row {
    float dim;
    u32 outside;  // a picture pixel of 200 outside the panel
  };
  // The default dim darkens by 130 of 255; a dim of 1.0 by 221.
  const Row rows[] = {{-1.0f, 0xFF626262u}, {0.0f, kPicture}, {1.0f, 0xFF1A1A1Au}};
  for (const Row& row : rows) {
    Fixture f;
    f.items = {item("a", "S", "A", RIRAVU_UI_TOGGLE)};
    f.create();
    if (row.dim >= 0) riravu_runtime_ui_set_backdrop(f.ui, row.dim, 1.0f);
    riravu_runtime_ui_open(f.ui);
    Canvas c(640, 448);
    c.render(f.ui);
    const Layout l(640, 448);
    EXPECT_EQ(c.at(0, 0), row.outside) << row.dim;
    EXPECT_EQ(c.at(l.panel_x - 1, 200), row.outside) << row.dim;
    // The panel fill: the panel colour at alpha 238 over the darkened picture.
    const u32 panel = rgb(f.theme.panel);
    u32 want = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8)
      want |= ((238 * ((panel >> shift) & 0xFF) + 17 * ((row.outside >> shift) & 0xFF)) / 255) << shift;
    EXPECT_EQ(c.at(l.panel_x + 2 * l.u, l.bottom - 3 * l.u), want) << row.dim;
  }
}

TEST(RuntimeUiRenderArgb, DividerRowsAndValues) {
  Fixture f;
  f.items = {item("on", "S", "I", RIRAVU_UI_TOGGLE), item("gone", "S", "I", RIRAVU_UI_TOGGLE),
             item("act", "S", "I", RIRAVU_UI_ACTION)};
  f.host.values["on"] = 1;  // "gone" cannot be read
  for (const bool long_subtitle : {false, true}) {
    SCOPED_TRACE(long_subtitle);
    f.create(long_subtitle ? "A SUBTITLE FAR TOO LONG TO SHARE THE LINE WITH THE TITLE" : "V1");
    riravu_runtime_ui_open(f.ui);
    riravu_runtime_ui_enter_section(f.ui, 0);
    Canvas c(640, 448);
    c.render(f.ui);
    const Layout l(640, 448);
    const int u = l.u, drop = long_subtitle ? 10 * u : 0;
    const u32 border = rgb(f.theme.border), selection = rgb(f.theme.control_hover);
    const u32 text = rgb(f.theme.text), dim = rgb(f.theme.text_dim), accent = rgb(f.theme.accent);
    // The divider, one unit thick, 30 units down.
    EXPECT_NE(c.at(l.left + 40, 30 * u + drop - 1), border);
    EXPECT_EQ(c.at(l.left + 40, 30 * u + drop), border);
    EXPECT_EQ(c.at(l.left + 40, 31 * u + drop - 1), border);
    EXPECT_NE(c.at(l.left + 40, 31 * u + drop), border);
    // Rows from 38 units, 15 apart; the current one on a bar from 3 units above.
    for (int i = 0; i < 3; ++i) {
      const int y = 38 * u + drop + 15 * u * i;
      EXPECT_EQ(c.cell(l.left, y, u, i == 0 ? text : dim), kGlyphI) << i;
    }
    EXPECT_EQ(c.at(l.left + 40, 35 * u + drop), selection);
    EXPECT_NE(c.at(l.left + 40, 35 * u + drop - 1), selection);
    // Values right-aligned: "On" lit on the current row, "?" unreadable, ">" for the action.
    EXPECT_EQ(c.cell(l.right - 12 * u, 38 * u + drop, u, accent), kGlyphO);
    EXPECT_EQ(c.cell(l.right - 6 * u, 53 * u + drop, u, dim), kGlyphQuestion);
    EXPECT_EQ(c.cell(l.right - 6 * u, 68 * u + drop, u, dim), kGlyphGreater);
  }
}

TEST(RuntimeUiRenderArgb, SectionListAndScrolling) {
  static const char* kLabels[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F",
                                  "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T"};
  Fixture f;
  for (const char* label : kLabels) f.items.push_back(item(label, "S", label, RIRAVU_UI_TOGGLE));
  f.items.push_back(item("x", "LAST", "X", RIRAVU_UI_TOGGLE));
  f.create();
  riravu_runtime_ui_open(f.ui);
  const u32 text = rgb(f.theme.text), dim = rgb(f.theme.text_dim), accent = rgb(f.theme.accent);
  // 224 rows at unit 1: rows from 38 to 190 hold ten rows.
  Canvas list(640, 224);
  list.render(f.ui);
  const Layout l(640, 224);
  EXPECT_EQ(list.cell(l.left, 38, 1, text), kGlyphS);
  EXPECT_EQ(list.cell(l.right - 6, 38, 1, accent), kGlyphGreater);
  EXPECT_EQ(list.cell(l.right - 6, 53, 1, dim), kGlyphGreater);
  EXPECT_EQ(list.cell(l.left, 53, 1, dim), kGlyphL);  // "LAST", dimmed
  // Row 29 current: the list scrolls so that it is the tenth visible row.
  riravu_runtime_ui_enter_section(f.ui, 0);
  f.ui->row = 29;
  Canvas c(640, 224);
  c.render(f.ui);
  EXPECT_EQ(c.cell(l.left, 38 + 9 * 15, 1, text), kGlyphT);
  EXPECT_EQ(c.at(l.left, 38 + 9 * 15 - 3), rgb(f.theme.control_hover));
  // Row 9 current needs no scrolling.
  f.ui->row = 9;
  Canvas d(640, 224);
  d.render(f.ui);
  EXPECT_EQ(d.cell(l.left, 38 + 9 * 15, 1, text), 0x38217C62Eu);  // '9'
}

TEST(RuntimeUiRenderArgb, StatusCountsDownWhileOpen) {
  Fixture f;
  f.items = {item("a", "S", "A", RIRAVU_UI_TOGGLE)};
  f.create();
  riravu_runtime_ui_set_status(f.ui, "SAVED");
  Canvas c(640, 224);
  c.render(f.ui);  // closed: no count-down
  EXPECT_EQ(f.ui->status_frames, 180u);
  riravu_runtime_ui_open(f.ui);
  for (int i = 0; i < 3; ++i) c.render(f.ui);
  EXPECT_EQ(f.ui->status_frames, 177u);
  // Drawn right-aligned on the footer line in the accent colour.
  const Layout l(640, 224);
  EXPECT_EQ(c.cell(l.right - 6, l.bottom - 18, 1, rgb(f.theme.accent)), kGlyphD);
  f.ui->status_frames = 1;
  c.render(f.ui);
  c.render(f.ui);
  EXPECT_EQ(f.ui->status_frames, 0u);
}

TEST(RuntimeUiRenderArgb, ClosedModelDrawsOnlyTheToast) {
  Fixture f;
  f.items = {item("a", "S", "A", RIRAVU_UI_TOGGLE)};
  f.create();
  Canvas c(640, 448);
  c.render(f.ui);
  EXPECT_EQ(c.px, Canvas(640, 448).px);
  riravu_runtime_ui_set_toast(f.ui, "HI", nullptr);
  c.render(f.ui);
  // One line: 2 characters x 6 units + 8 units wide, 15 units high, at 4 units.
  const int u = 2, box_w = 2 * 6 * u + 8 * u, box_x = (640 - box_w) / 2;
  const u32 accent = rgb(f.theme.accent);
  for (int y = 0; y < 448; ++y)
    for (int x = 0; x < 640; ++x) {
      const bool in_box = x >= box_x && x < box_x + box_w && y >= 4 * u && y < 4 * u + 15 * u;
      if (!in_box) {
        ASSERT_EQ(c.at(x, y), kPicture) << x << "," << y;
      }
    }
  EXPECT_EQ(c.at(box_x, 4 * u), accent);
  EXPECT_EQ(c.at(box_x + box_w - 1, 4 * u + 15 * u - 1), accent);
  EXPECT_EQ(c.cell(box_x + 4 * u, 8 * u, u, accent), 0x4631FC631u);  // 'H'
}

TEST(RuntimeUiRenderArgb, ToastKeepsEightLines) {
  const char* body = "L0\nL1\nL2\nL3\nL4\nL5\nL6\nL7\nL8\nL9";
  struct Row {
    const char* title;
    u64 last_digit;  // the digit of the eighth line
  };
  for (const Row& row : {Row{"TITLE", kGlyph6}, Row{nullptr, kGlyph7}}) {
    Fixture f;
    f.items = {item("a", "S", "A", RIRAVU_UI_TOGGLE)};
    f.create();
    riravu_runtime_ui_set_toast(f.ui, row.title, body);
    Canvas c(640, 224);
    c.render(f.ui);
    const int box_w = (row.title ? 5 : 2) * 6 + 8, box_x = (640 - box_w) / 2;
    const u32 accent = rgb(f.theme.accent), text = rgb(f.theme.text);
    // Eight lines: 6 + 8 x 9 units high.
    EXPECT_EQ(c.at(box_x + box_w / 2, 4 + 78 - 1), accent) << row.title;
    EXPECT_EQ(c.at(box_x + box_w / 2, 4 + 78), kPicture) << row.title;
    EXPECT_EQ(c.cell(box_x + 4 + 6, 17 + 9 * 6, 1, text), row.last_digit) << row.title;
  }
}

TEST(RuntimeUiRenderArgb, RefusedBuffersStayUntouched) {
  Fixture f;
  f.items = {item("a", "S", "A", RIRAVU_UI_TOGGLE)};
  f.create();
  riravu_runtime_ui_open(f.ui);
  struct Row {
    const char* name;
    bool model, pixels;
    int width, height, stride;
    bool drawn;
  };
  const Row rows[] = {
      {"drawn", true, true, 64, 32, 256, true},
      {"wider stride", true, true, 64, 32, 260, true},
      {"null model", false, true, 64, 32, 256, false},
      {"null pixels", true, false, 64, 32, 256, false},
      {"width 0", true, true, 0, 32, 256, false},
      {"height 0", true, true, 64, 0, 256, false},
      {"stride below 4 x width", true, true, 64, 32, 252, false},
      {"stride not whole pixels", true, true, 64, 32, 258, false},
  };
  for (const Row& row : rows) {
    std::vector<u32> px(80 * 40, kPicture);
    const std::vector<u32> before = px;
    riravu_runtime_ui_render_argb8888(row.model ? f.ui : nullptr, row.pixels ? px.data() : nullptr, row.width,
                                      row.height, row.stride);
    EXPECT_EQ(px != before, row.drawn) << row.name;
  }
}

}  // namespace
