// CRC-32 (reflected, polynomial 0xEDB88320; the zlib/PNG checksum).
//
// Two paths compute the same function:
//  * Portable: slicing-by-8, eight table lookups per 8 input bytes. It also
//    handles short inputs and the last few bytes of long ones.
//  * Accelerated, for long inputs, picked once at run time:
//      - x86-64 with PCLMULQDQ: carry-less-multiply folding, as in Intel's
//        published "Fast CRC Computation for Generic Polynomials Using
//        PCLMULQDQ Instruction". Four 128-bit accumulators each absorb 16 bytes
//        per 64-byte step, so the multiplies of different lanes overlap.
//      - aarch64 with the CRC32 extension: the CRC32X/CRC32B instructions,
//        which use this same polynomial and the same (non-inverting) state.
#include <cstdint>
#include <cstring>

#include "core/checksums.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__aarch64__)
#include <arm_acle.h>
#if defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif
#endif

namespace {

constexpr u32 kCrcPolynomial = 0xEDB88320u;
constexpr int kSliceCount = 8;

// ---------------------------------------------------------------------------
// Portable path: slicing-by-8.

struct CrcTables {
  u32 t[kSliceCount][256];
};

CrcTables build_tables() {
  CrcTables tables{};
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
    tables.t[0][i] = c;
  }
  for (u32 i = 0; i < 256; ++i) {
    for (int s = 1; s < kSliceCount; ++s) {
      u32 prev = tables.t[s - 1][i];
      tables.t[s][i] = (prev >> 8) ^ tables.t[0][prev & 0xFF];
    }
  }
  return tables;
}

// The tables are built once; a function-local static makes concurrent first
// calls safe and guarantees the tables are complete before any lookup.
const CrcTables& crc_tables() {
  static const CrcTables tables = build_tables();
  return tables;
}

inline u32 load_le32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

u32 update_sliced(u32 crc, const u8* p, size_t length) {
  const CrcTables& tb = crc_tables();
  const u32(*t)[256] = tb.t;
  while (length >= 8) {
    u32 lo = load_le32(p) ^ crc;
    u32 hi = load_le32(p + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    length -= 8;
  }
  while (length--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

using UpdateFn = u32 (*)(u32 crc, const u8* p, size_t length);

// ---------------------------------------------------------------------------
// x86-64 path: carry-less-multiply folding.
#if defined(__x86_64__)

// Folding works on the message as a polynomial over GF(2). A 128-bit block A
// followed by D more bits of message contributes A(x) * x^D to the CRC, and
// that may be replaced by anything congruent to it modulo P(x). So a block can
// be multiplied forward by (x^D mod P) -- a 32-bit value -- and XORed into the
// block D bits later, leaving the CRC unchanged while shrinking the data.
//
// In the reflected bit order the low 64 bits of a 128-bit register hold the
// high-degree half of the block. Carry-less multiplying a 64-bit reflected
// value by a 33-bit reflected constant yields a product whose reflected 128-bit
// image carries an extra factor x^32, which the exponents below absorb:
//   low half  (degree 64..127): multiply by x^(D+32) mod P
//   high half (degree  0..63):  multiply by x^(D-32) mod P
// Each constant is stored as the 32-bit remainder in reflected order, shifted
// left by one (the 33-bit reflected image with a zero top coefficient).
constexpr u64 fold_constant(unsigned exponent) {
  u32 r = 0x80000000u;  // x^0 in reflected order (bit i holds x^(31-i))
  for (unsigned i = 0; i < exponent; ++i) r = (r & 1) ? (r >> 1) ^ kCrcPolynomial : r >> 1;
  return static_cast<u64>(r) << 1;
}

constexpr size_t kLaneBytes = 16;                       // one 128-bit register
constexpr size_t kLaneCount = 4;                        // independent accumulators
constexpr size_t kStrideBytes = kLaneBytes * kLaneCount;  // 64 bytes folded per step
constexpr unsigned kStrideBits = kStrideBytes * 8;
constexpr unsigned kLaneBits = kLaneBytes * 8;

// Fold a lane forward across the whole 4-lane stride (512 bits).
constexpr u64 kFoldStrideLow = fold_constant(kStrideBits + 32);
constexpr u64 kFoldStrideHigh = fold_constant(kStrideBits - 32);
// Fold a lane forward by one lane (128 bits).
constexpr u64 kFoldLaneLow = fold_constant(kLaneBits + 32);
constexpr u64 kFoldLaneHigh = fold_constant(kLaneBits - 32);

// Cross-check against the values in Intel's paper for this polynomial.
static_assert(kFoldStrideLow == 0x154442bd4u && kFoldStrideHigh == 0x1c6e41596u);
static_assert(kFoldLaneLow == 0x1751997d0u && kFoldLaneHigh == 0x0ccaa009eu);

// Below one full stride there is nothing to fold in parallel; the tables win.
constexpr size_t kClmulMinBytes = kStrideBytes;

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i acc, __m128i constants,
                                                              __m128i next) {
  __m128i low = _mm_clmulepi64_si128(acc, constants, 0x00);   // acc.lo * constants.lo
  __m128i high = _mm_clmulepi64_si128(acc, constants, 0x11);  // acc.hi * constants.hi
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse4.1"))) u32 update_clmul(u32 crc, const u8* p, size_t length) {
  if (length < kClmulMinBytes) return update_sliced(crc, p, length);

  auto load = [](const u8* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };

  // The running CRC is XORed into the first four message bytes; from then on
  // the accumulators alone carry the state.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += kStrideBytes;
  length -= kStrideBytes;

  const __m128i stride_k = _mm_set_epi64x(static_cast<long long>(kFoldStrideHigh),
                                          static_cast<long long>(kFoldStrideLow));
  while (length >= kStrideBytes) {
    x0 = fold(x0, stride_k, load(p));
    x1 = fold(x1, stride_k, load(p + 16));
    x2 = fold(x2, stride_k, load(p + 32));
    x3 = fold(x3, stride_k, load(p + 48));
    p += kStrideBytes;
    length -= kStrideBytes;
  }

  // Merge the four lanes into one, then absorb any remaining whole lanes.
  const __m128i lane_k = _mm_set_epi64x(static_cast<long long>(kFoldLaneHigh),
                                        static_cast<long long>(kFoldLaneLow));
  __m128i acc = fold(x0, lane_k, x1);
  acc = fold(acc, lane_k, x2);
  acc = fold(acc, lane_k, x3);
  while (length >= kLaneBytes) {
    acc = fold(acc, lane_k, load(p));
    p += kLaneBytes;
    length -= kLaneBytes;
  }

  // The accumulator is now 16 message bytes whose CRC from a zero state equals
  // the CRC of everything consumed so far; let the tables reduce it exactly,
  // then continue over the sub-lane tail.
  alignas(16) u8 folded[kLaneBytes];
  _mm_store_si128(reinterpret_cast<__m128i*>(folded), acc);
  crc = update_sliced(0, folded, kLaneBytes);
  return update_sliced(crc, p, length);
}

UpdateFn choose_update() {
  // Every CPU with PCLMULQDQ also has SSE4.1; both are checked to be explicit.
  if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1")) return update_clmul;
  return update_sliced;
}

// ---------------------------------------------------------------------------
// aarch64 path: the CRC32 instructions.
#elif defined(__aarch64__)

#if defined(__clang__)
#define PSX_CRC_TARGET __attribute__((target("crc")))
// Older clang headers declare __crc32b/__crc32d only when the whole build
// targets +crc; the builtins behind them work inside a target("crc") function.
#define PSX_CRC32B __builtin_arm_crc32b
#define PSX_CRC32D __builtin_arm_crc32d
#else
#define PSX_CRC_TARGET __attribute__((target("+crc")))
#define PSX_CRC32B __crc32b
#define PSX_CRC32D __crc32d
#endif

PSX_CRC_TARGET u32 update_armv8(u32 crc, const u8* p, size_t length) {
  // CRC32X consumes 8 bytes per instruction; byte-wise instructions finish the
  // unaligned head and the tail so the bulk loads are aligned.
  while (length && (reinterpret_cast<uintptr_t>(p) & 7)) {
    crc = PSX_CRC32B(crc, *p++);
    --length;
  }
  while (length >= 8) {
    u64 word;
    std::memcpy(&word, p, sizeof word);
    crc = PSX_CRC32D(crc, word);
    p += 8;
    length -= 8;
  }
  while (length--) crc = PSX_CRC32B(crc, *p++);
  return crc;
}

#undef PSX_CRC_TARGET
#undef PSX_CRC32B
#undef PSX_CRC32D

UpdateFn choose_update() {
#if defined(__ARM_FEATURE_CRC32) || defined(__APPLE__)
  return update_armv8;  // guaranteed by the build target / every Apple arm64 CPU
#elif defined(__linux__) && defined(HWCAP_CRC32)
  if (getauxval(AT_HWCAP) & HWCAP_CRC32) return update_armv8;
  return update_sliced;
#else
  return update_sliced;
#endif
}

#else

UpdateFn choose_update() { return update_sliced; }

#endif

// Decided once; the function-local static makes the first use thread-safe.
UpdateFn selected_update() {
  static const UpdateFn fn = choose_update();
  return fn;
}

}  // namespace

u32 crc32_update(u32 crc, const void* data, size_t length) {
  return selected_update()(crc, static_cast<const u8*>(data), length);
}

u32 crc32_update_portable(u32 crc, const void* data, size_t length) {
  return update_sliced(crc, static_cast<const u8*>(data), length);
}

u32 crc32_compute(const void* data, size_t length) {
  return ~crc32_update(0xFFFFFFFFu, data, length);
}
