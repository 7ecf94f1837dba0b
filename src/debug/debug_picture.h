// Pixel conversions of the picture commands and the one step that turns a
// read-back into a PNG file. Every picture goes through debug_write_png_rgb,
// so it is checked against the working directory and written whole.
#pragma once
#include "core/psx_types.h"

#include <cstddef>

// 0xAARRGGBB read-backs to RGB bytes: the top byte is dropped.
void debug_argb_to_rgb(const u32* argb, size_t count, u8* rgb);
// 15-bit VRAM pixels to RGB bytes: each channel times 8, no rounding up.
void debug_rgb15_to_rgb(const u16* pixels, size_t count, u8* rgb);
// The reply text of a debug_write_png_rgb result; null for success.
const char* debug_png_error_text(int result);
// Converts count = width x height read-back pixels and writes them as a PNG
// at path. Null on success, else "alloc failed", "cannot open file" or
// "png encode failed".
const char* debug_write_png_argb(const char* path, const u32* argb, u32 width, u32 height);
