// Field groups of the unpacked register file, so one command moves between
// the CPU words and a GTEState only the fields it reads or writes. Internal
// to the geometry engine.
#pragma once
#include "core/psx_types.h"
#include "geometry/gte.h"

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
