// SHA-1 (FIPS 180-4), streaming like SHA-256 beside it, and like it through
// the x86-64 SHA extensions where the processor has them.
#include <cstring>

#include "core/checksums.h"
#include "core/hash_blocks.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr u32 kRound[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

inline u32 rotl(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

// The round function of each group of twenty rounds.
template <int Group>
inline u32 mix(u32 b, u32 c, u32 d) {
  if constexpr (Group == 0) return d ^ (b & (c ^ d));
  if constexpr (Group == 2) return (b & c) | (d & (b | c));
  return b ^ c ^ d;
}

// Twenty rounds. The schedule is kept as a ring of the last sixteen words
// (W[t-3], W[t-8], W[t-14] and W[t-16] sit at t+13, t+8, t+2 and t modulo 16).
template <int Group>
inline void rounds20(u32 w[16], u32& a, u32& b, u32& c, u32& d, u32& e) {
#pragma GCC unroll 20
  for (int i = 20 * Group; i < 20 * Group + 20; ++i) {
    if (i >= 16) w[i & 15] = rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
    const u32 t = rotl(a, 5) + mix<Group>(b, c, d) + e + kRound[Group] + w[i & 15];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
}

void compress(u32* state, const u8* block) {
  u32 w[16];
  for (int i = 0; i < 16; ++i) w[i] = hash_blocks::load_be32(block + 4 * i);
  u32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  rounds20<0>(w, a, b, c, d, e);
  rounds20<1>(w, a, b, c, d, e);
  rounds20<2>(w, a, b, c, d, e);
  rounds20<3>(w, a, b, c, d, e);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

#if defined(__x86_64__)
// sha1rnds4 takes its round group as an immediate; the switch folds away once
// the round loop is unrolled.
HASH_BLOCKS_SHA_TARGET inline __m128i rounds4(__m128i abcd, __m128i e_msg, int group) {
  switch (group) {
    case 0:
      return _mm_sha1rnds4_epu32(abcd, e_msg, 0);
    case 1:
      return _mm_sha1rnds4_epu32(abcd, e_msg, 1);
    case 2:
      return _mm_sha1rnds4_epu32(abcd, e_msg, 2);
    default:
      return _mm_sha1rnds4_epu32(abcd, e_msg, 3);
  }
}

// A, B, C, D sit in one register with A in the top lane, E alone in the top
// lane of another. Each message quad after the first four is built from the
// four before it (msg1 folds W[t-16] and W[t-14], the XOR adds W[t-8], msg2
// adds W[t-3] and rotates). The E of each quad of rounds is A of four rounds
// earlier rotated by 30, which nexte forms while adding the quad's words.
HASH_BLOCKS_SHA_TARGET void compress_sha_ext(u32* state, const u8* data, size_t blocks) {
  const __m128i kByteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; blocks; --blocks, data += 64) {
    const __m128i abcd_saved = abcd;
    const __m128i e_saved = e;
    __m128i quad[4];
    __m128i before = abcd;  // the state the previous quad of rounds started from
#pragma GCC unroll 20
    for (int i = 0; i < 20; ++i) {
      __m128i& q = quad[i & 3];
      if (i < 4) {
        q = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), kByteSwap);
      } else {
        q = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(q, quad[(i - 3) & 3]), quad[(i - 2) & 3]),
                               quad[(i - 1) & 3]);
      }
      const __m128i e_msg = i == 0 ? _mm_add_epi32(e, q) : _mm_sha1nexte_epu32(before, q);
      before = abcd;
      abcd = rounds4(abcd, e_msg, i / 5);
    }
    e = _mm_sha1nexte_epu32(before, e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<u32>(_mm_extract_epi32(e, 3));
}
constexpr hash_blocks::CompressBlocks kAccelerated = compress_sha_ext;
#else
constexpr hash_blocks::CompressBlocks kAccelerated = nullptr;
#endif

hash_blocks::CompressBlocks compress_blocks() { return hash_blocks::pick(hash_blocks::each_block<compress>, kAccelerated); }

}  // namespace

void psx_sha1_init(PsxSha1Ctx* ctx) {
  static constexpr u32 kInit[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  std::memcpy(ctx->state, kInit, sizeof(kInit));
  ctx->total = 0;
  ctx->buffered = 0;
  std::memset(ctx->block, 0, sizeof(ctx->block));
}

void psx_sha1_update(PsxSha1Ctx* ctx, const void* data, size_t length) {
  hash_blocks::update(ctx, data, length, compress_blocks());
}

void psx_sha1_final(PsxSha1Ctx* ctx, u8 digest[20]) { hash_blocks::finish<5>(ctx, digest, compress_blocks()); }

void psx_sha1_compute(const void* data, size_t length, u8 digest[20]) {
  PsxSha1Ctx ctx;
  psx_sha1_init(&ctx);
  psx_sha1_update(&ctx, data, length);
  psx_sha1_final(&ctx, digest);
}
