// SHA-1 (FIPS 180-4), streaming like SHA-256 beside it.
#include <cstring>

#include "core/checksums.h"
#include "core/hash_blocks.h"

namespace {

inline u32 rotl(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

void compress(u32 state[5], const u8* block) {
  u32 w[80];
  for (int i = 0; i < 16; ++i) w[i] = hash_blocks::load_be32(block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  u32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    u32 f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    const u32 t = rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

void psx_sha1_init(PsxSha1Ctx* ctx) {
  static constexpr u32 kInit[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  std::memcpy(ctx->state, kInit, sizeof(kInit));
  ctx->total = 0;
  ctx->buffered = 0;
  std::memset(ctx->block, 0, sizeof(ctx->block));
}

void psx_sha1_update(PsxSha1Ctx* ctx, const void* data, size_t length) {
  hash_blocks::update(ctx, data, length, compress);
}

void psx_sha1_final(PsxSha1Ctx* ctx, u8 digest[20]) { hash_blocks::finish<5>(ctx, digest, compress); }

void psx_sha1_compute(const void* data, size_t length, u8 digest[20]) {
  PsxSha1Ctx ctx;
  psx_sha1_init(&ctx);
  psx_sha1_update(&ctx, data, length);
  psx_sha1_final(&ctx, digest);
}
