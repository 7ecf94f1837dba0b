// The on-screen display's built-in 8x8 bitmap font for the printable ASCII
// codes; no font file or library is needed to show a host message.
#pragma once
#include "core/psx_types.h"

constexpr int kOsdFontFirst = 0x20;
constexpr int kOsdFontLast = 0x7E;
constexpr int kOsdFontGlyphs = kOsdFontLast - kOsdFontFirst + 1;
// Eight bytes per glyph, top row first; bit 0 of a byte is the leftmost pixel.
extern const u8 g_osd_font[kOsdFontGlyphs][8];

// The glyph of a character code; codes without a glyph show as '?'.
inline const u8* osd_font_glyph(u8 code) {
  const int c = (code >= kOsdFontFirst && code <= kOsdFontLast) ? code : '?';
  return g_osd_font[c - kOsdFontFirst];
}
