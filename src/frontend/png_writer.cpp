// PNG files of stored deflate blocks.
#include "frontend/png_writer.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "core/checksums.h"
#include "core/diag_file.h"
#include "frontend/png_signature.h"

namespace {

// Longest stored deflate block.
constexpr u64 kStoredBlockMax = 65535;
// PNG sides are 31-bit.
constexpr u32 kPngSideMax = 0x7FFFFFFFu;

void put_be32(u8* p, u32 v) {
  p[0] = static_cast<u8>(v >> 24);
  p[1] = static_cast<u8>(v >> 16);
  p[2] = static_cast<u8>(v >> 8);
  p[3] = static_cast<u8>(v);
}

// One chunk written in pieces: the length goes out first, the CRC (the
// standard CRC-32, inverted on entry and on exit) is carried along.
struct ChunkWriter {
  FILE* file;
  u32 crc;
};

void chunk_begin(ChunkWriter* w, FILE* file, const char* type, u64 length) {
  u8 head[8];
  put_be32(head, static_cast<u32>(length));
  std::memcpy(head + 4, type, 4);
  std::fwrite(head, 1, 8, file);
  *w = ChunkWriter{file, crc32_update(0xFFFFFFFFu, head + 4, 4)};
}

void chunk_append(ChunkWriter* w, const u8* data, size_t length) {
  if (!length) return;
  std::fwrite(data, 1, length, w->file);
  w->crc = crc32_update(w->crc, data, length);
}

void chunk_end(ChunkWriter* w) {
  u8 tail[4];
  put_be32(tail, ~w->crc);
  std::fwrite(tail, 1, 4, w->file);
}

// Walks the filtered image (each row led by filter byte 0, "none") in
// pieces, so no copy of the whole picture is ever made.
struct FilteredRows {
  const u8* rgb;
  u64 row;     // bytes of a picture row
  u64 y = 0;   // current row
  u64 at = 0;  // offset in the current filtered row; 0 is the filter byte

  void take(u8* out, u64 length) {
    while (length > 0) {
      if (at == 0) {
        *out++ = 0;
        --length;
        at = 1;
        continue;
      }
      const u64 left = row + 1 - at;
      const u64 n = left < length ? left : length;
      std::memcpy(out, rgb + y * row + (at - 1), static_cast<size_t>(n));
      out += n;
      length -= n;
      at += n;
      if (at == row + 1) {
        at = 0;
        ++y;
      }
    }
  }
};

}  // namespace

void png_chunk(FILE* file, const char* type, const u8* data, u64 length) {
  if (!file || !type) return;
  ChunkWriter w;
  chunk_begin(&w, file, type, length);
  if (data) chunk_append(&w, data, static_cast<size_t>(length));
  chunk_end(&w);
}

namespace {

// The whole file for 8-bit pixels of `channels` bytes (3 RGB, 4 RGBA) with
// the PNG colour type that says so.
int write_png(FILE* file, const u8* rgb, u32 width, u32 height, u32 channels, u8 colour_type) {
  if (!file || !rgb || width == 0 || height == 0 || width > kPngSideMax || height > kPngSideMax) return 0;
  std::fwrite(kPngSignature, 1, sizeof kPngSignature, file);
  u8 ihdr[13];
  put_be32(ihdr, width);
  put_be32(ihdr + 4, height);
  ihdr[8] = 8;   // bit depth
  ihdr[9] = colour_type;
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering (every row uses "none")
  ihdr[12] = 0;  // no interlace
  png_chunk(file, "IHDR", ihdr, sizeof ihdr);

  const u64 row = static_cast<u64>(width) * channels;
  const u64 filtered_size = static_cast<u64>(height) * (row + 1);
  const u64 blocks = (filtered_size + kStoredBlockMax - 1) / kStoredBlockMax;
  const u64 zlib_size = 2 + filtered_size + 5 * blocks + 4;
  // A chunk length is 31-bit: larger pictures cannot be one IDAT.
  if (zlib_size > kPngSideMax) return 0;
  // One stored block at a time: header and up to 65535 filtered bytes.
  u8* block = static_cast<u8*>(std::malloc(5 + kStoredBlockMax));
  if (!block) return 0;
  ChunkWriter idat;
  chunk_begin(&idat, file, "IDAT", zlib_size);
  const u8 zlib_header[2] = {0x78, 0x01};
  chunk_append(&idat, zlib_header, 2);
  FilteredRows rows{rgb, row};
  uLong adler = adler32(0L, Z_NULL, 0);
  for (u64 left = filtered_size; left > 0;) {
    const u16 len = static_cast<u16>(left > kStoredBlockMax ? kStoredBlockMax : left);
    left -= len;
    block[0] = left == 0 ? 1 : 0;  // BFINAL on the last block; type "stored"
    block[1] = static_cast<u8>(len);
    block[2] = static_cast<u8>(len >> 8);
    block[3] = static_cast<u8>(~len);
    block[4] = static_cast<u8>(static_cast<u16>(~len) >> 8);
    rows.take(block + 5, len);
    adler = adler32(adler, block + 5, len);
    chunk_append(&idat, block, 5u + len);
  }
  u8 adler_be[4];
  put_be32(adler_be, static_cast<u32>(adler));
  chunk_append(&idat, adler_be, 4);
  chunk_end(&idat);
  std::free(block);
  png_chunk(file, "IEND", nullptr, 0);
  // Unflushed bytes could still fail (a full disk): only a flushed stream
  // without error counts as written.
  const bool flushed = std::fflush(file) == 0;
  return flushed && !std::ferror(file) ? 1 : 0;
}

}  // namespace

int png_write_rgb(FILE* file, const u8* rgb, u32 width, u32 height) {
  return write_png(file, rgb, width, height, 3, 2);  // truecolour
}

int png_write_rgba(FILE* file, const u8* rgba, u32 width, u32 height) {
  return write_png(file, rgba, width, height, 4, 6);  // truecolour with alpha
}

int png_save_rgb(const char* path, const u8* rgb, u32 width, u32 height) {
  if (!path || !rgb) return 0;
  // Shots and renderer dumps are diagnostic files: written whole through the
  // checked writer or not at all, never through a link, a hard link or a
  // FIFO at the name (which would hang the presenting thread).
  return diag_write_file_with(path, [&](FILE* f) { return png_write_rgb(f, rgb, width, height) == 1; }) ? 1 : 0;
}
