// Block buffering and padding shared by the 64-byte-block hashes (SHA-1,
// SHA-256): whole blocks are compressed straight from the caller's buffer and
// only a partial block is copied; the final block carries the bit length
// big-endian.
#pragma once
#include <cstring>

#include "core/psx_types.h"

namespace hash_blocks {

template <typename Ctx, typename Compress>
void update(Ctx* ctx, const void* data, size_t length, Compress compress) {
  const u8* p = static_cast<const u8*>(data);
  ctx->total += length;
  if (ctx->buffered) {
    size_t take = 64 - ctx->buffered;
    if (take > length) take = length;
    std::memcpy(ctx->block + ctx->buffered, p, take);
    ctx->buffered += take;
    p += take;
    length -= take;
    if (ctx->buffered < 64) return;
    compress(ctx->state, ctx->block);
    ctx->buffered = 0;
  }
  while (length >= 64) {
    compress(ctx->state, p);
    p += 64;
    length -= 64;
  }
  if (length) std::memcpy(ctx->block, p, length);
  ctx->buffered = length;
}

// Pads, compresses the last block(s) and writes the state words big-endian.
template <size_t Words, typename Ctx, typename Compress>
void finish(Ctx* ctx, u8* digest, Compress compress) {
  const u64 bits = ctx->total * 8;
  size_t n = ctx->buffered;
  ctx->block[n++] = 0x80;
  if (n > 56) {
    std::memset(ctx->block + n, 0, 64 - n);
    compress(ctx->state, ctx->block);
    n = 0;
  }
  std::memset(ctx->block + n, 0, 56 - n);
  for (int i = 0; i < 8; ++i) ctx->block[56 + i] = static_cast<u8>(bits >> (56 - 8 * i));
  compress(ctx->state, ctx->block);
  for (size_t i = 0; i < Words; ++i) {
    digest[4 * i] = static_cast<u8>(ctx->state[i] >> 24);
    digest[4 * i + 1] = static_cast<u8>(ctx->state[i] >> 16);
    digest[4 * i + 2] = static_cast<u8>(ctx->state[i] >> 8);
    digest[4 * i + 3] = static_cast<u8>(ctx->state[i]);
  }
  ctx->buffered = 0;
}

inline u32 load_be32(const u8* p) {
  return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}

}  // namespace hash_blocks
