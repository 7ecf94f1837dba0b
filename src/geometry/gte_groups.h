// Field groups of the unpacked register file, so one command moves between
// the CPU words and a GTEState only the fields it reads or writes. Internal
// to the geometry engine.
#pragma once
#include <cstring>

#include "core/psx_types.h"
#include "geometry/gte.h"
#include "geometry/gte_arith.h"

enum : u32 {
  GTE_GROUP_VECTORS = 1u << 0,     // V0..V2
  GTE_GROUP_SCREEN = 1u << 1,      // SXY and SZ FIFOs
  GTE_GROUP_COLOUR = 1u << 2,      // RGBC and the colour FIFO
  GTE_GROUP_ROTATION = 1u << 3,    // RT, TR
  GTE_GROUP_LIGHT = 1u << 4,       // LL, BK, LR, FC
  GTE_GROUP_PROJECTION = 1u << 5,  // OFX, OFY, H, DQA, DQB
  GTE_GROUP_AVERAGE = 1u << 6,     // ZSF3, ZSF4, OTZ
  GTE_GROUP_IR = 1u << 7,          // IR0..IR3 (with IRGB/ORGB on the CPU side)
  GTE_GROUP_MAC = 1u << 8,         // MAC0..MAC3
  GTE_GROUP_ALL = (1u << 9) - 1,
};

// Copies the fields of the given groups. RES1, LZCS and LZCR belong to no
// group (no command touches them); FLAG is always packed, never unpacked
// (every command starts it at 0).
void gte_unpack_groups(const CPUState* cpu, Trelvan::GTE::GTEState* s, u32 groups);
void gte_pack_groups(CPUState* cpu, const Trelvan::GTE::GTEState* s, u32 groups);

// A 3x3 matrix of 16-bit values packed two per control word from `base`.
GTE_INLINE void gte_unpack_matrix(const u32* c, u32 base, s16 m[3][3]) {
  // Unrolled: constant row, column and half instead of a divide per entry.
#pragma GCC unroll 9
  for (u32 i = 0; i < 9; ++i) m[i / 3][i % 3] = static_cast<s16>(c[base + i / 2] >> (i % 2 * 16));
}

// RTPS (one vertex) or RTPT (three) directly on canonical CPU words: reads the
// words the projection needs, writes back only those it produces and FLAG.
void gte_project_words(CPUState* cpu, unsigned command, bool three);

// The canonical form of every COP2 word, in place (gte_canonicalize_words;
// every register write and command starts with it). Four-word runs of
// 16-bit fields go through one vector each: fewer stores than word by word.
GTE_INLINE void gte_canonical_pass(CPUState* cpu) {
  typedef s32 Lanes __attribute__((vector_size(16)));
  static_assert(GTE_D_IR3 == GTE_D_IR0 + 3 && GTE_D_SZ3 == GTE_D_SZ0 + 3);
  u32* d = cpu->gte_data;
  u32* c = cpu->gte_ctrl;
  using gte_arith::sext16;
  d[GTE_D_VZ0] = sext16(d[GTE_D_VZ0]);
  d[GTE_D_VZ1] = sext16(d[GTE_D_VZ1]);
  d[GTE_D_VZ2] = sext16(d[GTE_D_VZ2]);
  d[GTE_D_OTZ] &= 0xFFFF;
  const u32 colour = gte_arith::packed_colour(static_cast<s16>(d[GTE_D_IR1]), static_cast<s16>(d[GTE_D_IR2]),
                                              static_cast<s16>(d[GTE_D_IR3]));
  Lanes ir, sz;
  std::memcpy(&ir, d + GTE_D_IR0, sizeof ir);
  std::memcpy(&sz, d + GTE_D_SZ0, sizeof sz);
  ir = (ir << 16) >> 16;
  sz &= 0xFFFF;
  std::memcpy(d + GTE_D_IR0, &ir, sizeof ir);
  std::memcpy(d + GTE_D_SZ0, &sz, sizeof sz);
  d[GTE_D_SXYP] = d[GTE_D_SXY2];
  d[GTE_D_IRGB] = colour;
  d[GTE_D_ORGB] = colour;
  d[GTE_D_LZCR] = gte_arith::leading_sign_bits(d[GTE_D_LZCS]);
  c[GTE_C_RT33] = sext16(c[GTE_C_RT33]);
  c[GTE_C_L33] = sext16(c[GTE_C_L33]);
  c[GTE_C_LB3] = sext16(c[GTE_C_LB3]);
  c[GTE_C_H] = sext16(c[GTE_C_H]);
  c[GTE_C_DQA] = sext16(c[GTE_C_DQA]);
  c[GTE_C_ZSF3] = sext16(c[GTE_C_ZSF3]);
  c[GTE_C_ZSF4] = sext16(c[GTE_C_ZSF4]);
  c[GTE_C_FLAG] = gte_arith::flag_canonical(c[GTE_C_FLAG]);
}
