/*
 * Draws text, rectangles and pad-button icons into a caller's ARGB image. Every pixel goes through
 * one clipped write, so shapes may lie partly or wholly outside the image. Colours overwrite what
 * is there, without blending, so later drawing covers earlier drawing.
 */
#include "state/overlay_raster.h"

namespace {

constexpr u32 kCrossColour = 0xFF5FA8FF;
constexpr u32 kCircleColour = 0xFFFF6B6B;
constexpr u32 kSquareColour = 0xFFFF7EB6;
constexpr u32 kDpadColour = 0xFFD7DCE6;

inline void put(const OverlayImage& img, int x, int y, u32 colour) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
  img.pixels[size_t(y) * size_t(img.width) + size_t(x)] = colour;
}

}  // namespace

const u8* overlay_glyph(char c) {
  int code = static_cast<unsigned char>(c);
  if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
  // Bytes from 0x80 up also end here, since the code was read as unsigned. 'a' becomes 65 and
  // takes glyph 33; '[' is 91, one past the last glyph, and becomes '?'.
  if (code < kFont8First || code >= kFont8First + kFont8Glyphs) code = '?';
  return FONT8[code - kFont8First];
}

void overlay_fill_rect(const OverlayImage& img, int x, int y, int w, int h, u32 colour) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) put(img, x + c, y + r, colour);
}

void overlay_stroke_rect(const OverlayImage& img, int x, int y, int w, int h, u32 colour) {
  // Without this, a height of 0 would still draw a line at y and another at y - 1.
  if (w < 1 || h < 1) return;
  for (int c = 0; c < w; ++c) {
    put(img, x + c, y, colour);
    put(img, x + c, y + h - 1, colour);
  }
  for (int r = 0; r < h; ++r) {
    put(img, x, y + r, colour);
    put(img, x + w - 1, y + r, colour);
  }
}

void overlay_draw_text(const OverlayImage& img, int x, int y, const char* text, u32 colour, int scale) {
  if (!text) return;
  const int s = scale == 1 ? 1 : 2;
  for (; *text; ++text, x += 8 * s) {
    // Text starting left of the image is not cut short, because later characters may still reach
    // it.
    if (x >= img.width) break;  // nothing further right can show
    const u8* g = overlay_glyph(*text);
    // Bit 0 of a glyph row is its leftmost column.
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        if (g[r] & (1u << c)) overlay_fill_rect(img, x + c * s, y + r * s, s, s, colour);
  }
}

void overlay_draw_psx_button(const OverlayImage& img, int x, int base_row, char kind, u32 background) {
  const int b = base_row;
  switch (kind) {
    case kOverlayButtonCross:
      // The two diagonals of 2 x 2 blocks cross at k = 5, where both start at column x + 8.
      for (int k = 0; k <= 10; ++k) {
        overlay_fill_rect(img, x + 3 + k, b + 1 + k, 2, 2, kCrossColour);
        overlay_fill_rect(img, x + 13 - k, b + 1 + k, 2, 2, kCrossColour);
      }
      break;
    case kOverlayButtonCircle:
      // Centre between columns x + 8 and x + 9 on row b + 7: distances are
      // measured in half pixels so the disc is symmetric about that seam.
      for (int r = -8; r <= 8; ++r)
        for (int c = 1; c <= 16; ++c) {
          // Columns 8 and 9 give -1 and 1, columns 1 and 16 give -15 and 15.
          const int dx2 = 2 * c - 17;  // twice the horizontal distance
          const int d = dx2 * dx2 + 4 * r * r;
          // Radii 8 and 5, squared and scaled by 4; the extra 1 admits the two middle columns at r
          // = ±8 (1 + 256 = 257). The ring therefore reaches row b - 1, one above base_row.
          if (d <= 4 * 64 + 1) put(img, x + c, b + 7 + r, d <= 4 * 25 + 1 ? background : kCircleColour);
        }
      break;
    case kOverlayButtonSquare:
      // Two nested outlines make a border two pixels thick and leave the inside untouched.
      overlay_stroke_rect(img, x + 3, b + 1, 13, 13, kSquareColour);
      overlay_stroke_rect(img, x + 4, b + 2, 11, 11, kSquareColour);
      break;
    default:
      overlay_fill_rect(img, x + 7, b, 5, 15, kDpadColour);
      overlay_fill_rect(img, x + 2, b + 5, 15, 5, kDpadColour);
      break;
  }
}

int overlay_hand_out(const OverlayImage* img, const u32** pixels, int* width, int* height) {
  // The presenter gets the image's own pixels, not a copy, so they must outlive its use.
  if (pixels) *pixels = img ? img->pixels : nullptr;
  if (width) *width = img ? img->width : 0;
  if (height) *height = img ? img->height : 0;
  return img ? 1 : 0;
}
