// Software renderer of the runtime menu: paints the model into a 32-bit ARGB
// buffer with the launcher's drawing primitives and its 5 x 7 bitmap font,
// for hosts that present a plain framebuffer. Allocates nothing.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frontend/runtime_ui_draw.h"

using TrelvanV4::LauncherTheme;
using TrelvanV4::ThemeColor;

namespace {

constexpr int kUnitRows = 224;  // one size unit per 224 rows of the buffer
constexpr int kAdvance = 6;     // units per character of the bitmap font
constexpr int kToastLines = 8;  // title and body lines shown at most
constexpr int kValueChars = 64;
constexpr const char* kDefaultHint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";

u32 rgb(const ThemeColor& c) {
  const auto channel = [](float v) { return u32(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

// The characters the bitmap font draws (it skips bytes of 0x80 and above).
int drawn_chars(const char* s) {
  int n = 0;
  for (; *s; ++s) n += static_cast<unsigned char>(*s) < 0x80;
  return n;
}

struct Colours {
  u32 panel, border, text, dim, accent, selection;
};

struct Canvas {
  u32* px;
  int w, h, stride, u;

  void fill(int x, int y, int fw, int fh, u32 colour, int alpha) {
    TrelvanV4::rect(px, w, h, stride, x, y, fw, fh, colour, alpha);
  }
  void frame(int x, int y, int fw, int fh, int thickness, u32 colour) {
    TrelvanV4::outline(px, w, h, stride, x, y, fw, fh, thickness, colour);
  }
  void text(int x, int y, u32 colour, const char* s, int right) {
    TrelvanV4::draw_text(px, w, h, stride, x, y, u, colour, s, right);
  }
  // Drawn so that the text's advance ends at the right edge, starting no
  // further left than min_x; returns its x.
  int text_right(int right, int y, u32 colour, const char* s, int min_x = INT_MIN) {
    const int x = std::max(min_x, right - drawn_chars(s) * kAdvance * u);
    text(x, y, colour, s, right);
    return x;
  }
};

void draw_toast(Canvas& c, const RiravuRuntimeUi* ui, const Colours& k) {
  if (!riravu_runtime_ui_toast_visible(ui)) return;
  const int u = c.u;
  // Lines as copies: the font draws terminated text.
  char lines[kToastLines][kRiravuToastBodyChars];
  bool is_title[kToastLines] = {};
  int count = 0, longest = 0;
  if (ui->toast_title[0]) {
    std::snprintf(lines[0], sizeof lines[0], "%s", ui->toast_title);
    is_title[count++] = true;
  }
  for (const char* p = ui->toast_body[0] ? ui->toast_body : nullptr; p && count < kToastLines;) {
    const char* next = nullptr;
    const size_t n = size_t(runtime_ui_toast_line(p, &next) - p);
    std::memcpy(lines[count], p, n);
    lines[count++][n] = '\0';
    p = next;
  }
  for (int i = 0; i < count; ++i) longest = std::max(longest, drawn_chars(lines[i]));
  const int box_w = std::min(longest * kAdvance * u + 8 * u, c.w - 2 * u);
  const int box_x = (c.w - box_w) / 2, box_y = 4 * u, box_h = 6 * u + 9 * u * count;
  c.fill(box_x, box_y, box_w, box_h, k.panel, int(std::lround(ui->panel_opacity * 230.0f)));
  c.frame(box_x, box_y, box_w, box_h, u < 3 ? 1 : u / 2, k.accent);
  for (int i = 0; i < count; ++i)
    c.text(box_x + 4 * u, (i == 0 ? 8 : 17 + 9 * (i - 1)) * u, is_title[i] ? k.accent : k.text, lines[i],
           box_x + box_w);
}

// The right-hand text of an item's row: ">" for actions, "?" for a value that
// cannot be read or has no option label.
void item_value(RiravuRuntimeUi* ui, const RiravuRuntimeUiItem& item, char* out, size_t size) {
  std::snprintf(out, size, "?");
  if (item.kind == RIRAVU_UI_ACTION) {
    std::snprintf(out, size, ">");
    return;
  }
  if (item.kind == RIRAVU_UI_TEXT) {
    riravu_runtime_ui_current_text(ui, &item, out, size);
    if (!out[0]) std::snprintf(out, size, "?");
    return;
  }
  int value = 0;
  if (!riravu_runtime_ui_current_value(ui, &item, &value)) return;
  if (item.kind == RIRAVU_UI_TOGGLE) {
    std::snprintf(out, size, "%s", value ? "On" : "Off");
  } else if (item.kind == RIRAVU_UI_RANGE) {
    std::snprintf(out, size, "%d", value);
  } else if (item.kind == RIRAVU_UI_CHOICE) {
    if (const char* label = runtime_ui_option_label(item, value)) std::snprintf(out, size, "%s", label);
  }
}

}  // namespace

void riravu_runtime_ui_render_argb8888(RiravuRuntimeUi* ui, u32* pixels, int width, int height, int stride) {
  // Rows are read as 32-bit words, so a stride must keep them aligned.
  if (!ui || !pixels || width < 1 || height < 1 || stride / 4 < width || stride % 4 != 0) return;
  const int u = height < kUnitRows ? 1 : height / kUnitRows;
  Canvas c{pixels, width, height, stride, u};
  const LauncherTheme theme = runtime_ui_theme(ui);
  const Colours k{rgb(theme.panel), rgb(theme.border), rgb(theme.text), rgb(theme.text_dim), rgb(theme.accent),
                  rgb(theme.control_hover)};
  if (!ui->open) {
    draw_toast(c, ui, k);
    return;
  }

  // Backdrop: the default dim darkens by 130 of 255; only 255 is opaque black.
  const int strength = int(std::min(255L, std::lround(ui->backdrop_dim * 130.0f * 255.0f / 150.0f)));
  c.fill(0, 0, width, height, 0x000000, strength);

  const int panel_w = std::min(244 * u, width - 12 * u);
  const int panel_x = (width - panel_w) / 2, panel_y = 6 * u, panel_h = height - 12 * u;
  const int left = panel_x + 8 * u, right = panel_x + panel_w - 8 * u, bottom = panel_y + panel_h;
  c.fill(panel_x, panel_y, panel_w, panel_h, k.panel, int(std::lround(ui->panel_opacity * 238.0f)));
  c.frame(panel_x, panel_y, panel_w, panel_h, u, k.accent);

  const char* title = runtime_ui_title(ui);
  c.text(left, 14 * u, k.accent, title, right);
  int drop = 0;
  if (const char* subtitle = ui->config.subtitle; subtitle && subtitle[0]) {
    if ((drawn_chars(title) + drawn_chars(subtitle)) * kAdvance * u > panel_w - 16 * u) drop = 10 * u;
    c.text_right(right, 14 * u + drop, k.dim, subtitle, left);
  }
  c.fill(left, 30 * u + drop, right - left, u, k.border, 255);

  // Rows: the list scrolls so that the current row stays the last visible one.
  const int rows_top = 38 * u + drop, pitch = 15 * u, rows_end = bottom - 28 * u;
  const int visible = std::max(1, (rows_end - rows_top) / pitch);
  const bool inside = ui->in_section != 0;
  const u64 count = inside ? riravu_runtime_ui_section_item_count(ui, ui->section) : ui->section_count;
  const u64 current = inside ? ui->row : ui->section;
  const u64 first = current >= u64(visible) ? current - u64(visible) + 1 : 0;
  char value[kValueChars];
  for (u64 i = first; i < count && i < first + u64(visible); ++i) {
    const int y = rows_top + int(i - first) * pitch;
    const bool is_current = i == current;
    if (is_current) c.fill(panel_x + 4 * u, y - 3 * u, panel_w - 8 * u, 13 * u, k.selection, 255);
    if (!inside) {
      c.text(left, y, is_current ? k.text : k.dim, ui->sections[i], right);
      c.text_right(right, y, is_current ? k.accent : k.dim, ">");
      continue;
    }
    const RiravuRuntimeUiItem* item = riravu_runtime_ui_section_item(ui, ui->section, i);
    const bool lit = is_current && riravu_runtime_ui_item_enabled(ui, item);
    c.text(left, y, lit ? k.text : k.dim, item->label ? item->label : "", right);
    item_value(ui, *item, value, sizeof value);
    c.text_right(right, y, lit ? k.accent : k.dim, value);
  }

  // Footer: the current item's help, or the key hint; the status on the right.
  const RiravuRuntimeUiItem* item = inside ? riravu_runtime_ui_section_item(ui, ui->section, ui->row) : nullptr;
  const char* hint = item && item->help && item->help[0] ? item->help : kDefaultHint;
  const int footer_y = bottom - 18 * u;
  int hint_right = right;
  if (const char* status = runtime_ui_take_status_frame(ui))
    hint_right = c.text_right(right, footer_y, k.accent, status) - kAdvance * u;
  c.text(left, footer_y, k.dim, hint, hint_right);

  draw_toast(c, ui, k);
}
