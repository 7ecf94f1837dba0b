// The software rasteriser of the in-game overlay pictures (the save-state
// menu and the rewind strip): the 8 x 8 bitmap font, text, rectangles and
// the pad-button icons, drawn into an ARGB image and clipped to it pixel by
// pixel. Each picture keeps its own image; this draws into any of them.
#pragma once
#include "core/psx_types.h"
#include "frontend/osd_font.h"

// Glyphs the overlay font covers: ' ' (0x20) to 'Z' (0x5A). They are the
// first glyphs of the on-screen display's table, not a second copy.
constexpr int kFont8First = 0x20;
constexpr int kFont8Glyphs = 59;
static_assert(kFont8First == kOsdFontFirst && kFont8Glyphs <= kOsdFontGlyphs);
inline const u8 (*const FONT8)[8] = g_osd_font;

// An ARGB (0xAARRGGBB) image, row-major with a stride of `width` pixels.
struct OverlayImage {
  u32* pixels;
  int width, height;
};

// The glyph drawn for a character: lower case as upper case, anything
// outside ' '..'Z' as '?'.
const u8* overlay_glyph(char c);

void overlay_fill_rect(const OverlayImage& img, int x, int y, int w, int h, u32 colour);
// One-pixel outline of the w x h rectangle at (x, y).
void overlay_stroke_rect(const OverlayImage& img, int x, int y, int w, int h, u32 colour);
// Text at (x, y): scale 1 draws pixels, any other scale 2 x 2 blocks; each
// character advances 8 x scale. Null or empty text draws nothing.
void overlay_draw_text(const OverlayImage& img, int x, int y, const char* text, u32 colour, int scale);

// Pad-button icon kinds; any other value draws the d-pad.
constexpr char kOverlayButtonCross = 'x';
constexpr char kOverlayButtonCircle = 'o';
constexpr char kOverlayButtonSquare = 's';
constexpr char kOverlayButtonDpad = 'd';
// The icon of `kind` at column x with its rows fixed from `base_row`; the
// circle's centre is cleared to `background`, leaving a ring.
void overlay_draw_psx_button(const OverlayImage& img, int x, int base_row, char kind, u32 background);

// Hands a picture to a presenter: the image's pixels and size and 1, or
// null, 0, 0 and 0 when there is none (`img` null). Outputs may be null.
int overlay_hand_out(const OverlayImage* img, const u32** pixels, int* width, int* height);
