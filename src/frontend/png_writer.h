// The one PNG writer of the program: 8-bit RGB or RGBA, no filtering, and a zlib
// stream of stored deflate blocks only, so writing costs a copy of the
// picture and needs no compressor. Screenshots, renderer captures and
// texture dumps all go through it.
#pragma once
#include <cstdio>

#include "core/psx_types.h"

extern "C" {

// Writes a whole PNG file of a tightly packed RGB picture (3 bytes a pixel,
// rows top to bottom) to a stream opened for binary writing; the caller
// opens and closes it. 1 when everything reached the stream without error
// (the stream is flushed before it is checked), 0 for a null stream or
// picture, a side of 0 or above 2^31 - 1, an allocation failure (after the
// signature and header went out) or a stream error.
PSX_EXPORT int png_write_rgb(FILE* file, const u8* rgb, u32 width, u32 height);
// The same for RGBA pixels (4 bytes a pixel, colour type 6).
PSX_EXPORT int png_write_rgba(FILE* file, const u8* rgba, u32 width, u32 height);
// Writes the picture to path through the diagnostic files' writer
// (core/diag_file.h): 1 only when the whole file was written and renamed into
// place. A relative path stays beneath the working directory; a path naming
// a FIFO, a device, a folder, a symbolic link or a file with another name
// elsewhere gives 0 and is left as it is (a FIFO is never waited on).
PSX_EXPORT int png_save_rgb(const char* path, const u8* rgb, u32 width, u32 height);
// Writes one chunk: length, type, data, CRC-32 of type and data (big-endian).
PSX_EXPORT void png_chunk(FILE* file, const char* type, const u8* data, u64 length);

}  // extern "C"
