// One character the UI fonts cannot hold (16-bit ImGui reaches U+FFFF only:
// a path's mathematical letter, a CJK extension-B ideograph) drawn as a
// picture from a system font that has it, found through fontconfig and
// rendered by FreeType. Main thread only.
#pragma once
#include "core/psx_types.h"
#include "launcher/emoji/emoji_image.h"

// Faces the renderer keeps open at most; a character of a further font is
// not drawn (it stays the replacement glyph).
constexpr int kEmojiGlyphFacesMax = 4;

// Renders `code_point` `pixel_height` pixels high, white with the glyph's
// coverage as alpha (the text colour tints it as it does any glyph), its
// baseline where the UI font's lies: true with the picture, false (image
// cleared) when no font has it or it cannot be drawn.
bool emoji_glyph_render(u32 code_point, int pixel_height, EmojiImage* out);
