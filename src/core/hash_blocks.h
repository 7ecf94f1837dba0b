// Block buffering and padding shared by the 64-byte-block hashes (SHA-1,
// SHA-256): whole blocks are compressed straight from the caller's buffer and
// only a partial block is copied; the final block carries the bit length
// big-endian.
//
// Each hash has a portable block compression and, on x86-64, one through the
// processor's SHA instructions. Which one runs is decided here, in one place,
// so tests can pin the portable code and hold both to the same digests.
#pragma once
#include <cstring>

#include "core/psx_types.h"

#if defined(__x86_64__)
// The accelerated compressions alone are compiled for these instructions; the
// rest of the program keeps the baseline target.
#define HASH_BLOCKS_SHA_TARGET __attribute__((target("sha,sse4.1")))
#endif

namespace hash_blocks {

// Compresses `blocks` consecutive 64-byte blocks into the state words.
using CompressBlocks = void (*)(u32* state, const u8* data, size_t blocks);

// True when the processor has the SHA instructions (and the SSE4.1 the
// accelerated code also uses); always false off x86-64.
bool sha_extensions_present();

// While pinned, every SHA hash runs its portable compression even where the
// SHA instructions are present. Only tests pin it; a stream may cross a change
// since both compressions compute the same function.
SKARVEL_TEST_SEAM void pin_portable(bool pinned);

// The compression to run: `accelerated` (null where a build has none) when
// the processor has the SHA instructions and the portable code is not pinned.
CompressBlocks pick(CompressBlocks portable, CompressBlocks accelerated);

// A one-block compression run over each block in turn.
template <void (*Compress)(u32* state, const u8* block)>
void each_block(u32* state, const u8* data, size_t blocks) {
  for (; blocks; --blocks, data += 64) Compress(state, data);
}

template <typename Ctx>
void update(Ctx* ctx, const void* data, size_t length, CompressBlocks compress) {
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
    compress(ctx->state, ctx->block, 1);
    ctx->buffered = 0;
  }
  const size_t blocks = length / 64;
  if (blocks) compress(ctx->state, p, blocks);
  p += blocks * 64;
  length -= blocks * 64;
  if (length) std::memcpy(ctx->block, p, length);
  ctx->buffered = length;
}

// Pads, compresses the last block(s) and writes the state words big-endian.
template <size_t Words, typename Ctx>
void finish(Ctx* ctx, u8* digest, CompressBlocks compress) {
  const u64 bits = ctx->total * 8;
  size_t n = ctx->buffered;
  ctx->block[n++] = 0x80;
  if (n > 56) {
    std::memset(ctx->block + n, 0, 64 - n);
    compress(ctx->state, ctx->block, 1);
    n = 0;
  }
  std::memset(ctx->block + n, 0, 56 - n);
  for (int i = 0; i < 8; ++i) ctx->block[56 + i] = static_cast<u8>(bits >> (56 - 8 * i));
  compress(ctx->state, ctx->block, 1);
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
