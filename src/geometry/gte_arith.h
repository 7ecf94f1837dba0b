// Fixed-point building blocks shared by the GTE command set and its register
// transfers: accumulator stages, saturations with their FLAG bits, the packed
// colour and leading-bit count. Internal to the geometry engine.
#pragma once
#include "core/psx_types.h"
#include "geometry/gte.h"

// Forces the per-vertex steps into their command (the compiler's growth
// limits otherwise leave them as calls).
#define GTE_INLINE inline __attribute__((always_inline))

namespace gte_arith {

constexpr s64 kMac44Max = 0x7FFFFFFFFFFll;
constexpr s64 kMac44Min = -0x80000000000ll;

inline int cmd_shift(u32 command) { return (command & (1u << 19)) ? 12 : 0; }
inline bool cmd_lm(u32 command) { return (command & (1u << 10)) != 0; }

// One addition stage of MAC1..MAC3 (i = 0..2): flag a result outside 44 bits,
// then wrap it to 44 bits for the next stage.
inline s64 mac_stage(u32* flag, int i, s64 v) {
  if (v > kMac44Max)
    *flag |= GTE_FLAG_MAC1_POS >> i;
  else if (v < kMac44Min)
    *flag |= GTE_FLAG_MAC1_NEG >> i;
  return static_cast<s64>(static_cast<u64>(v) << 20) >> 20;
}

inline void mac0_check(u32* flag, s64 v) {
  if (v > 0x7FFFFFFFll)
    *flag |= GTE_FLAG_MAC0_POS;
  else if (v < -0x80000000ll)
    *flag |= GTE_FLAG_MAC0_NEG;
}

// The winding of the screen triangle SXY0..SXY2 (NCLIP), in 64 bits.
inline s64 nclip_sum(u32 sxy0, u32 sxy1, u32 sxy2) {
  const s64 x0 = static_cast<s16>(sxy0), y0 = static_cast<s16>(sxy0 >> 16);
  const s64 x1 = static_cast<s16>(sxy1), y1 = static_cast<s16>(sxy1 >> 16);
  const s64 x2 = static_cast<s16>(sxy2), y2 = static_cast<s16>(sxy2 >> 16);
  return x0 * y1 + x1 * y2 + x2 * y0 - x0 * y2 - x1 * y0 - x2 * y1;
}

// IR1..IR3 (i = 0..2) saturation: lower limit 0 with lm, else -0x8000.
inline s16 sat_ir(u32* flag, int i, s32 v, bool lm) {
  const s32 lo = lm ? 0 : -0x8000;
  if (v < lo) {
    *flag |= GTE_FLAG_IR1_SAT >> i;
    return static_cast<s16>(lo);
  }
  if (v > 0x7FFF) {
    *flag |= GTE_FLAG_IR1_SAT >> i;
    return 0x7FFF;
  }
  return static_cast<s16>(v);
}

// Colour FIFO channel (i = 0 R, 1 G, 2 B) saturated to 0..255.
inline u32 sat_colour(u32* flag, int i, s32 v) {
  if (v < 0) {
    *flag |= GTE_FLAG_R_SAT >> i;
    return 0;
  }
  if (v > 0xFF) {
    *flag |= GTE_FLAG_R_SAT >> i;
    return 0xFF;
  }
  return static_cast<u32>(v);
}

// SZ3 and OTZ saturation to 0..0xFFFF.
inline u16 sat_u16(u32* flag, s64 v) {
  if (v < 0) {
    *flag |= GTE_FLAG_SZ_OTZ_SAT;
    return 0;
  }
  if (v > 0xFFFF) {
    *flag |= GTE_FLAG_SZ_OTZ_SAT;
    return 0xFFFF;
  }
  return static_cast<u16>(v);
}

// SX2 / SY2 saturation to -0x400..0x3FF.
inline s32 sat_screen(u32* flag, u32 bit, s64 v) {
  if (v < -0x400) {
    *flag |= bit;
    return -0x400;
  }
  if (v > 0x3FF) {
    *flag |= bit;
    return 0x3FF;
  }
  return static_cast<s32>(v);
}

// The 15-bit colour of IRGB/ORGB from IR1..IR3: each IR / 0x80 clamped to
// 0..0x1F.
inline u32 packed_colour(s16 ir1, s16 ir2, s16 ir3) {
  auto c = [](s16 ir) -> u32 {
    const s32 v = ir >> 7;
    return v < 0 ? 0u : v > 0x1F ? 0x1Fu : static_cast<u32>(v);
  };
  return c(ir1) | (c(ir2) << 5) | (c(ir3) << 10);
}

// Count of leading bits equal to the sign bit, 1..32.
inline u32 leading_sign_bits(u32 v) {
  const u32 x = (v & 0x80000000u) ? ~v : v;
  return x == 0 ? 32u : static_cast<u32>(__builtin_clz(x));
}

// FLAG as stored: bits 12..30 as given, bit 31 the error summary.
inline u32 flag_canonical(u32 v) {
  const u32 f = v & GTE_FLAG_WRITABLE;
  return (f & GTE_FLAG_ERROR_MASK) ? f | GTE_FLAG_ERROR : f;
}

inline u32 sext16(u32 v) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(v))); }

}  // namespace gte_arith
