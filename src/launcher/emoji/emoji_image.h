// The RGBA picture the emoji and flag renderers hand to the launcher's text
// routine, which copies it into its sprite cache and frees it here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/psx_types.h"

// width x height pixels of 4 bytes (red, green, blue, alpha; straight alpha),
// rows top to bottom. Null pixels and zero size hold nothing.
struct EmojiImage {
  s32 width;
  s32 height;
  u8* pixels;
};
static_assert(sizeof(EmojiImage) == 16);
static_assert(offsetof(EmojiImage, width) == 0);
static_assert(offsetof(EmojiImage, height) == 4);
static_assert(offsetof(EmojiImage, pixels) == 8);

// No picture the renderers make, nor any canvas they compose one on, is wider
// or taller than this. Real emoji fonts and flag sheets stay far below it; the
// sizes come from a font the player can name and from the caller's pixel
// height, so the bound is what keeps a size product from wrapping.
constexpr s64 kEmojiMaxSide = 4096;

// Frees the pixels and zeroes the record (null is allowed).
PSX_EXPORT void riravu_emoji_free(EmojiImage* image);

// Zeroes the record without freeing: the renderers' "cleared first".
void emoji_image_clear(EmojiImage* image);
// Gives the record width x height zeroed pixels. False (record cleared) when
// a side is below 1 or above kEmojiMaxSide, or memory runs out.
bool emoji_image_alloc(EmojiImage* image, s64 width, s64 height);
