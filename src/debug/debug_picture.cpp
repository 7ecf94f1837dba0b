// Pixel conversions and the read-back-to-PNG step of the picture commands.
#include "debug/debug_picture.h"

#include "debug/debug_server.h"

#include <cstdlib>

void debug_argb_to_rgb(const u32* argb, size_t count, u8* rgb) {
  for (size_t i = 0; i < count; ++i) {
    // Each cast keeps only the low byte of the shifted word, so 0x80FF4020 becomes FF, 40, 20.
    rgb[i * 3] = static_cast<u8>(argb[i] >> 16);
    rgb[i * 3 + 1] = static_cast<u8>(argb[i] >> 8);
    rgb[i * 3 + 2] = static_cast<u8>(argb[i]);
  }
}

void debug_rgb15_to_rgb(const u16* pixels, size_t count, u8* rgb) {
  for (size_t i = 0; i < count; ++i) {
    const u16 p = pixels[i];
    // Red sits in the lowest five bits and bit 15 is ignored; 0x7FFF gives 248 for each channel,
    // not 255.
    rgb[i * 3] = static_cast<u8>((p & 31) * 8);
    rgb[i * 3 + 1] = static_cast<u8>(((p >> 5) & 31) * 8);
    rgb[i * 3 + 2] = static_cast<u8>(((p >> 10) & 31) * 8);
  }
}

const char* debug_png_error_text(int result) {
  if (result == DEBUG_PNG_OK) return nullptr;
  // A path refused by debug_path_allowed and a failed file write share the first text; any other
  // failure code reads as an encode failure.
  return result == DEBUG_PNG_CANNOT_OPEN ? "cannot open file" : "png encode failed";
}

const char* debug_write_png_argb(const char* path, const u32* argb, u32 width, u32 height) {
  // Widened before the multiplication, so a 64-bit size_t holds products that would wrap in u32.
  const size_t count = static_cast<size_t>(width) * height;
  u8* rgb = static_cast<u8*>(std::malloc(count * 3));
  if (!rgb) return "alloc failed";
  debug_argb_to_rgb(argb, count, rgb);
  const int written = debug_write_png_rgb(path, rgb, width, height);
  std::free(rgb);
  return debug_png_error_text(written);
}
