// SHA-256 (FIPS 180-4), streaming: whole blocks are compressed straight from
// the caller's buffer; only a partial block is copied. On x86-64 processors
// with the SHA extensions the blocks go through them (several times the
// portable speed, which matters for the mod payloads verified at every scan).
#include <cstring>

#include "core/checksums.h"
#include "core/hash_blocks.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr u32 kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

void compress(u32* state, const u8* block) {
  u32 w[64];
  for (int i = 0; i < 16; ++i) w[i] = hash_blocks::load_be32(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    u32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    u32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  u32 a = state[0], b = state[1], c = state[2], d = state[3];
  u32 e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    u32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

#if defined(__x86_64__)
// The state is kept as the two halves the instructions take (ABEF, CDGH).
// Four rounds per step: each message quad after the first four is built from
// the four before it (msg1 adds sigma0 and W[t-16], the alignr supplies
// W[t-7], msg2 adds sigma1 of the quad just made).
HASH_BLOCKS_SHA_TARGET void compress_sha_ext(u32* state, const u8* data, size_t blocks) {
  const __m128i kByteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);  // CDAB
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);  // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);                                                    // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);                                                         // CDGH
  for (; blocks; --blocks, data += 64) {
    const __m128i abef = state0;
    const __m128i cdgh = state1;
    __m128i quad[4];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      __m128i& q = quad[i & 3];
      if (i < 4) {
        q = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), kByteSwap);
      } else {
        const __m128i& prev = quad[(i - 1) & 3];
        const __m128i w7 = _mm_alignr_epi8(prev, quad[(i - 2) & 3], 4);
        q = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(q, quad[(i - 3) & 3]), w7), prev);
      }
      __m128i msg = _mm_add_epi32(q, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * i])));
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}
constexpr hash_blocks::CompressBlocks kAccelerated = compress_sha_ext;
#else
constexpr hash_blocks::CompressBlocks kAccelerated = nullptr;
#endif

hash_blocks::CompressBlocks compress_blocks() { return hash_blocks::pick(hash_blocks::each_block<compress>, kAccelerated); }

}  // namespace

void psx_sha256_init(PsxSha256Ctx* ctx) {
  static constexpr u32 kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(ctx->state, kInit, sizeof(kInit));
  ctx->total = 0;
  ctx->buffered = 0;
  std::memset(ctx->block, 0, sizeof(ctx->block));
}

void psx_sha256_update(PsxSha256Ctx* ctx, const void* data, size_t length) {
  hash_blocks::update(ctx, data, length, compress_blocks());
}

void psx_sha256_final(PsxSha256Ctx* ctx, u8 digest[32]) { hash_blocks::finish<8>(ctx, digest, compress_blocks()); }

void psx_sha256_compute(const void* data, size_t length, u8 digest[32]) {
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  psx_sha256_update(&ctx, data, length);
  psx_sha256_final(&ctx, digest);
}
