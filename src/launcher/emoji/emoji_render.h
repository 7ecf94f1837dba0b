// Colour emoji as RGBA pictures for the launcher's text sprites: a flag pair
// from the flag sheet when it holds one, otherwise the colour-emoji font
// through FreeType (its largest bitmap strike) and HarfBuzz shaping. The font
// is opened once per process; everything runs on the launcher's UI thread.
#pragma once
#include <cstddef>

#include "core/psx_types.h"
#include "launcher/emoji/emoji_image.h"

// A font the player names, tried before the built-in list of colour fonts.
constexpr const char* kEmojiFontEnv = "RIRAVU_UI_EMOJI_FONT";
// Glyphs composited per sequence at most.
constexpr int kEmojiMaxGlyphs = 16;

// Renders one sequence `pixel_height` pixels high: 1 with the picture, 0 on
// failure (the image is cleared first, so it is empty then).
PSX_EXPORT int riravu_emoji_render(const char* text, size_t length, int pixel_height, EmojiImage* out);
// 1 when the colour-font backend works (found out once, by rendering U+1F600).
PSX_EXPORT int riravu_emoji_backend_available(void);
// "freetype+harfbuzz" when the backend works, else "none".
PSX_EXPORT const char* riravu_emoji_backend_name(void);
// The font backend's name, whether or not it works.
PSX_EXPORT const char* riravu_emoji_freetype_name(void);
// The font backend alone: no flag sheet, no probe.
PSX_EXPORT int riravu_emoji_render_freetype(const char* text, size_t length, int pixel_height, EmojiImage* out);
// The Windows rendering backend's entry: this build has none, so it renders
// nothing (the image is cleared) and returns 0.
PSX_EXPORT int riravu_emoji_render_win32(const char* text, size_t length, int pixel_height, EmojiImage* out);

// One glyph of a sequence: font glyph index and advance in whole pixels (0
// when the glyph's own advance is to be used).
struct EmojiGlyph {
  u32 index;
  s32 advance;
};

// The glyphs the font backend draws for a text (set up on first use): shaped
// by HarfBuzz, or code point by code point when HarfBuzz could not be used.
// At most `capacity` (and kEmojiMaxGlyphs); -1 when the backend is unusable.
int emoji_font_glyphs(const char* text, size_t length, EmojiGlyph* out, int capacity);
// Height in pixels of the strike the backend chose, 0 when it is unusable.
int emoji_font_strike_height(void);
// The code points the unshaped walk looks up in the font: joiners, keycap
// marks, selectors, skin tones and tags are left out. Returns how many it
// found; at most `capacity` are written.
size_t emoji_unshaped_code_points(const char* text, size_t length, u32* out, size_t capacity);
