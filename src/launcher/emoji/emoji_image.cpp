// The owned pixel buffer of an emoji picture: one allocator with the size
// bound, one release.
#include "launcher/emoji/emoji_image.h"

#include <cstdlib>

void emoji_image_clear(EmojiImage* image) {
  if (!image) return;
  image->width = 0;
  image->height = 0;
  image->pixels = nullptr;
}

bool emoji_image_alloc(EmojiImage* image, s64 width, s64 height) {
  emoji_image_clear(image);
  if (!image || width < 1 || height < 1 || width > kEmojiMaxSide || height > kEmojiMaxSide) return false;
  // Both sides are bounded above, so the product fits comfortably in 64 bits.
  auto* pixels = static_cast<u8*>(std::calloc(size_t(width) * size_t(height), 4));
  if (!pixels) return false;
  image->width = s32(width);
  image->height = s32(height);
  image->pixels = pixels;
  return true;
}

void riravu_emoji_free(EmojiImage* image) {
  if (!image) return;
  std::free(image->pixels);
  emoji_image_clear(image);
}
