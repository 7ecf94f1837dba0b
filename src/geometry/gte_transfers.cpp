// COP2 register transfers (MTC2/MFC2/CTC2/CFC2, LWC2/SWC2) on the CPU context
// and on an unpacked state, the canonical form of the COP2 words, and the
// straight-copy unpack/pack around every command.
#include "geometry/gte.h"
#include "geometry/gte_arith.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/gte_groups.h"
#include "geometry/precision_shadow_hooks.h"

using Trelvan::GTE::GTEState;
using namespace gte_arith;

namespace {

// Both halves pass through u16 so that a negative x cannot spill into y: x = -1 and y = 2 give
// 0x0002FFFF.
inline u32 pack_xy(s16 x, s16 y) { return static_cast<u16>(x) | (static_cast<u32>(static_cast<u16>(y)) << 16); }
inline s16 lo16(u32 v) { return static_cast<s16>(v); }
inline s16 hi16(u32 v) { return static_cast<s16>(v >> 16); }


// The shift needs reg below 32; the callers check the register against GTE_CTRL_REG_COUNT first.
inline bool ctrl_is_signed16(u32 reg) { return (GTE_CTRL_SIGNED16_MASK >> reg) & 1; }

// IRGB and ORGB are two views of IR1 to IR3, so whoever changes one of those words calls this to
// keep the stored pair in step.
inline void data_packed_colour(u32* d) {
  d[GTE_D_IRGB] = d[GTE_D_ORGB] = packed_colour(lo16(d[GTE_D_IR1]), lo16(d[GTE_D_IR2]), lo16(d[GTE_D_IR3]));
}

// Tells the precision shadow about a screen coordinate written by the CPU. Replayed code stays
// silent here, because its first run has already reported the write.
inline void notify_reg_written(u32 reg, u32 value) {
  if (!g_gte_replay_active) pgxp_gte_reg_written(reg, value);
}

// Nine elements fill five words in row-major order, so the second and fourth words straddle two
// rows. The last element has a word to itself and is sign-extended, the form get_matrix_word also
// returns.
inline void pack_matrix(u32* c, u32 base, const s16 m[3][3]) {
  c[base + 0] = pack_xy(m[0][0], m[0][1]);
  c[base + 1] = pack_xy(m[0][2], m[1][0]);
  c[base + 2] = pack_xy(m[1][1], m[1][2]);
  c[base + 3] = pack_xy(m[2][0], m[2][1]);
  c[base + 4] = sext16(static_cast<u16>(m[2][2]));
}

// Matrix element pair of one control word (offset k = 0..4 within the
// matrix): elements 2k and 2k + 1 in row-major order, the fifth word holding
// only the last element.
inline s16& matrix_elem(s16 m[3][3], u32 n) { return m[n / 3][n % 3]; }

// Word k = 1 sets elements 2 and 3, that is m[0][2] and m[1][0]. For k = 4 the upper half of the
// value is dropped, as element 9 does not exist.
inline void set_matrix_word(s16 m[3][3], u32 k, u32 value) {
  matrix_elem(m, 2 * k) = lo16(value);
  if (k < 4) matrix_elem(m, 2 * k + 1) = hi16(value);
}

inline u32 get_matrix_word(s16 m[3][3], u32 k) {
  return k < 4 ? pack_xy(matrix_elem(m, 2 * k), matrix_elem(m, 2 * k + 1)) : sext16(static_cast<u16>(m[2][2]));
}

}  // namespace

void gte_canonicalize_words(CPUState* cpu) { gte_canonical_pass(cpu); }

// Use this instead of the plain word pass when the state was replaced as a whole: it also
// invalidates the precision timeline, which would otherwise still describe the old state.
void gte_canonicalize_cpu_state(CPUState* cpu) {
  gte_canonicalize_words(cpu);
  gte_precision_timeline_invalidate();
}

// Reads return the architectural value whatever form the stored words are in: narrow registers are
// extended or masked here, and SXYP, IRGB, ORGB and LZCR are derived from their source registers
// rather than from their own words.
u32 gte_read_data(CPUState* cpu, u32 reg) {
  const u32* d = cpu->gte_data;
  switch (reg) {
    case GTE_D_VZ0: case GTE_D_VZ1: case GTE_D_VZ2:
    case GTE_D_IR0: case GTE_D_IR1: case GTE_D_IR2: case GTE_D_IR3:
      return sext16(d[reg]);
    case GTE_D_OTZ: case GTE_D_SZ0: case GTE_D_SZ1: case GTE_D_SZ2: case GTE_D_SZ3:
      return d[reg] & 0xFFFF;
    case GTE_D_SXYP:
      return d[GTE_D_SXY2];
    case GTE_D_IRGB: case GTE_D_ORGB:
      return packed_colour(lo16(d[GTE_D_IR1]), lo16(d[GTE_D_IR2]), lo16(d[GTE_D_IR3]));
    case GTE_D_LZCR:
      return leading_sign_bits(d[GTE_D_LZCS]);
    default:
      // The remaining registers use all 32 bits and need no conversion. An index outside the file
      // reads as 0.
      return reg < GTE_DATA_REG_COUNT ? d[reg] : 0;
  }
}

u32 gte_read_ctrl(CPUState* cpu, u32 reg) {
  if (reg >= GTE_CTRL_REG_COUNT) return 0;
  const u32 v = cpu->gte_ctrl[reg];
  return ctrl_is_signed16(reg) ? sext16(v) : v;
}

// Stores a value in canonical form and updates each register that mirrors or derives from it. The
// whole state is made canonical first, so after a write no word is left in another form.
// Out-of-range registers are ignored before anything is touched.
void gte_write_data(CPUState* cpu, u32 reg, u32 value) {
  if (reg >= GTE_DATA_REG_COUNT) return;
  gte_canonical_pass(cpu);
  u32* d = cpu->gte_data;
  switch (reg) {
    case GTE_D_VZ0: case GTE_D_VZ1: case GTE_D_VZ2: case GTE_D_IR0:
      d[reg] = sext16(value);
      break;
    // These three feed the packed colour, so it is rebuilt on each write; IR0 has no part in it
    // and is handled above.
    case GTE_D_IR1: case GTE_D_IR2: case GTE_D_IR3:
      d[reg] = sext16(value);
      data_packed_colour(d);
      break;
    case GTE_D_OTZ: case GTE_D_SZ0: case GTE_D_SZ1: case GTE_D_SZ2: case GTE_D_SZ3:
      d[reg] = value & 0xFFFF;
      break;
    case GTE_D_SXY0: case GTE_D_SXY1:
      d[reg] = value;
      notify_reg_written(reg, value);
      break;
    // SXYP mirrors the newest entry, so both words change together. The older two entries stay
    // put, unlike a write through SXYP.
    case GTE_D_SXY2:
      d[GTE_D_SXY2] = d[GTE_D_SXYP] = value;
      notify_reg_written(reg, value);
      break;
    case GTE_D_SXYP:
      // Writing SXYP pushes onto the three-entry screen queue. The copies must run oldest first:
      // with entries A, B, C and value D the queue becomes B, C, D, while the reverse order would
      // overwrite entries before they moved.
      d[GTE_D_SXY0] = d[GTE_D_SXY1];
      d[GTE_D_SXY1] = d[GTE_D_SXY2];
      d[GTE_D_SXY2] = d[GTE_D_SXYP] = value;
      notify_reg_written(reg, value);
      break;
    case GTE_D_IRGB:
      // Each 5-bit channel is scaled by 128 into its IR register: 31 becomes 3968 and 1 becomes
      // 128. Bit 15 and above of the value are ignored.
      d[GTE_D_IR1] = (value & 0x1F) << 7;
      d[GTE_D_IR2] = ((value >> 5) & 0x1F) << 7;
      d[GTE_D_IR3] = ((value >> 10) & 0x1F) << 7;
      d[GTE_D_IRGB] = d[GTE_D_ORGB] = value & 0x7FFF;
      break;
    case GTE_D_ORGB:
      data_packed_colour(d);  // read-only: the written value is dropped
      break;
    case GTE_D_LZCS:
      d[GTE_D_LZCS] = value;
      // The count is stored next to its source so the raw word agrees with what gte_read_data
      // derives.
      d[GTE_D_LZCR] = leading_sign_bits(value);
      break;
    case GTE_D_LZCR:
      d[GTE_D_LZCR] = leading_sign_bits(d[GTE_D_LZCS]);  // read-only
      break;
    default:
      d[reg] = value;
      break;
  }
}

void gte_write_ctrl(CPUState* cpu, u32 reg, s32 value) {
  if (reg >= GTE_CTRL_REG_COUNT) return;
  gte_canonical_pass(cpu);
  const u32 v = static_cast<u32>(value);
  // FLAG goes through its own canonical form; for the other registers only the 16-bit ones are
  // altered, by sign extension. Writing 0x00008000 to such a register stores 0xFFFF8000.
  if (reg == GTE_C_FLAG)
    cpu->gte_ctrl[reg] = flag_canonical(v);
  else
    cpu->gte_ctrl[reg] = ctrl_is_signed16(reg) ? sext16(v) : v;
}

// Copies only the chosen register groups into the unpacked state; fields of other groups keep
// whatever they held. FLAG, LZCS, LZCR and RES1 belong to no group here, so a caller needing them
// uses gte_unpack or sets them itself.
void gte_unpack_groups(const CPUState* cpu, GTEState* s, u32 groups) {
  const u32* d = cpu->gte_data;
  const u32* c = cpu->gte_ctrl;
  if (groups & GTE_GROUP_VECTORS) {
    s->V0[0] = lo16(d[0]), s->V0[1] = hi16(d[0]), s->V0[2] = lo16(d[1]);
    s->V1[0] = lo16(d[2]), s->V1[1] = hi16(d[2]), s->V1[2] = lo16(d[3]);
    s->V2[0] = lo16(d[4]), s->V2[1] = hi16(d[4]), s->V2[2] = lo16(d[5]);
  }
  if (groups & GTE_GROUP_SCREEN) {
    s->SXY0 = d[GTE_D_SXY0];
    s->SXY1 = d[GTE_D_SXY1];
    s->SXY2 = d[GTE_D_SXY2];
    // Taken from SXY2 rather than from its own word, so the two fields agree even if the stored
    // mirror is stale.
    s->SXYP = d[GTE_D_SXY2];
    s->SZ0 = static_cast<u16>(d[GTE_D_SZ0]);
    s->SZ1 = static_cast<u16>(d[GTE_D_SZ1]);
    s->SZ2 = static_cast<u16>(d[GTE_D_SZ2]);
    s->SZ3 = static_cast<u16>(d[GTE_D_SZ3]);
  }
  if (groups & GTE_GROUP_COLOUR) {
    s->RGBC = d[GTE_D_RGBC];
    s->RGB0 = d[GTE_D_RGB0];
    s->RGB1 = d[GTE_D_RGB1];
    s->RGB2 = d[GTE_D_RGB2];
  }
  if (groups & GTE_GROUP_ROTATION) {
    gte_unpack_matrix(c, GTE_C_RT11RT12, s->RT);
    s->TR[0] = static_cast<s32>(c[GTE_C_TRX]);
    s->TR[1] = static_cast<s32>(c[GTE_C_TRY]);
    s->TR[2] = static_cast<s32>(c[GTE_C_TRZ]);
  }
  // The light group carries both matrices, LL and LR, along with the two colour vectors BK and FC.
  if (groups & GTE_GROUP_LIGHT) {
    gte_unpack_matrix(c, GTE_C_L11L12, s->LL);
    s->BK[0] = static_cast<s32>(c[GTE_C_RBK]);
    s->BK[1] = static_cast<s32>(c[GTE_C_GBK]);
    s->BK[2] = static_cast<s32>(c[GTE_C_BBK]);
    gte_unpack_matrix(c, GTE_C_LR1LR2, s->LR);
    s->FC[0] = static_cast<s32>(c[GTE_C_RFC]);
    s->FC[1] = static_cast<s32>(c[GTE_C_GFC]);
    s->FC[2] = static_cast<s32>(c[GTE_C_BFC]);
  }
  if (groups & GTE_GROUP_PROJECTION) {
    s->OFX = static_cast<s32>(c[GTE_C_OFX]);
    s->OFY = static_cast<s32>(c[GTE_C_OFY]);
    // H is taken as unsigned, although its stored word is sign-extended: 0xFFFF8000 unpacks to
    // 32768.
    s->H = static_cast<u16>(c[GTE_C_H]);
    s->DQA = lo16(c[GTE_C_DQA]);
    s->DQB = static_cast<s32>(c[GTE_C_DQB]);
  }
  // OTZ is a data register but travels with the two averaging factors, which are control
  // registers.
  if (groups & GTE_GROUP_AVERAGE) {
    s->ZSF3 = lo16(c[GTE_C_ZSF3]);
    s->ZSF4 = lo16(c[GTE_C_ZSF4]);
    s->OTZ = static_cast<u16>(d[GTE_D_OTZ]);
  }
  if (groups & GTE_GROUP_IR) {
    s->IR0 = lo16(d[GTE_D_IR0]);
    s->IR1 = lo16(d[GTE_D_IR1]);
    s->IR2 = lo16(d[GTE_D_IR2]);
    s->IR3 = lo16(d[GTE_D_IR3]);
  }
  if (groups & GTE_GROUP_MAC) {
    s->MAC0 = static_cast<s32>(d[GTE_D_MAC0]);
    s->MAC1 = static_cast<s32>(d[GTE_D_MAC1]);
    s->MAC2 = static_cast<s32>(d[GTE_D_MAC2]);
    s->MAC3 = static_cast<s32>(d[GTE_D_MAC3]);
  }
}

// The reverse of gte_unpack_groups, writing canonical words. Pack only groups that were unpacked
// or fully computed, since a chosen group is written whole and stale fields would overwrite good
// registers.
void gte_pack_groups(CPUState* cpu, const GTEState* s, u32 groups) {
  u32* d = cpu->gte_data;
  u32* c = cpu->gte_ctrl;
  if (groups & GTE_GROUP_VECTORS) {
    d[0] = pack_xy(s->V0[0], s->V0[1]), d[1] = sext16(static_cast<u16>(s->V0[2]));
    d[2] = pack_xy(s->V1[0], s->V1[1]), d[3] = sext16(static_cast<u16>(s->V1[2]));
    d[4] = pack_xy(s->V2[0], s->V2[1]), d[5] = sext16(static_cast<u16>(s->V2[2]));
  }
  if (groups & GTE_GROUP_SCREEN) {
    d[GTE_D_SXY0] = s->SXY0;
    d[GTE_D_SXY1] = s->SXY1;
    d[GTE_D_SXY2] = s->SXY2;
    // SXYP is written from SXY2, so the state's own SXYP field has no influence on the registers.
    d[GTE_D_SXYP] = s->SXY2;
    d[GTE_D_SZ0] = s->SZ0;
    d[GTE_D_SZ1] = s->SZ1;
    d[GTE_D_SZ2] = s->SZ2;
    d[GTE_D_SZ3] = s->SZ3;
  }
  if (groups & GTE_GROUP_COLOUR) {
    d[GTE_D_RGBC] = s->RGBC;
    d[GTE_D_RGB0] = s->RGB0;
    d[GTE_D_RGB1] = s->RGB1;
    d[GTE_D_RGB2] = s->RGB2;
  }
  if (groups & GTE_GROUP_ROTATION) {
    pack_matrix(c, GTE_C_RT11RT12, s->RT);
    c[GTE_C_TRX] = static_cast<u32>(s->TR[0]);
    c[GTE_C_TRY] = static_cast<u32>(s->TR[1]);
    c[GTE_C_TRZ] = static_cast<u32>(s->TR[2]);
  }
  if (groups & GTE_GROUP_LIGHT) {
    pack_matrix(c, GTE_C_L11L12, s->LL);
    c[GTE_C_RBK] = static_cast<u32>(s->BK[0]);
    c[GTE_C_GBK] = static_cast<u32>(s->BK[1]);
    c[GTE_C_BBK] = static_cast<u32>(s->BK[2]);
    pack_matrix(c, GTE_C_LR1LR2, s->LR);
    c[GTE_C_RFC] = static_cast<u32>(s->FC[0]);
    c[GTE_C_GFC] = static_cast<u32>(s->FC[1]);
    c[GTE_C_BFC] = static_cast<u32>(s->FC[2]);
  }
  if (groups & GTE_GROUP_PROJECTION) {
    c[GTE_C_OFX] = static_cast<u32>(s->OFX);
    c[GTE_C_OFY] = static_cast<u32>(s->OFY);
    // Sign-extended even though the field is unsigned, so that the word matches the form
    // gte_write_ctrl stores for a 16-bit control register.
    c[GTE_C_H] = sext16(s->H);
    c[GTE_C_DQA] = sext16(static_cast<u16>(s->DQA));
    c[GTE_C_DQB] = static_cast<u32>(s->DQB);
  }
  if (groups & GTE_GROUP_AVERAGE) {
    c[GTE_C_ZSF3] = sext16(static_cast<u16>(s->ZSF3));
    c[GTE_C_ZSF4] = sext16(static_cast<u16>(s->ZSF4));
    d[GTE_D_OTZ] = s->OTZ;
  }
  if (groups & GTE_GROUP_IR) {
    d[GTE_D_IR0] = sext16(static_cast<u16>(s->IR0));
    d[GTE_D_IR1] = sext16(static_cast<u16>(s->IR1));
    d[GTE_D_IR2] = sext16(static_cast<u16>(s->IR2));
    d[GTE_D_IR3] = sext16(static_cast<u16>(s->IR3));
    // The colour pair depends on IR1 to IR3, so it has to be refreshed whenever this group is
    // written.
    d[GTE_D_IRGB] = d[GTE_D_ORGB] = packed_colour(s->IR1, s->IR2, s->IR3);
  }
  if (groups & GTE_GROUP_MAC) {
    d[GTE_D_MAC0] = static_cast<u32>(s->MAC0);
    d[GTE_D_MAC1] = static_cast<u32>(s->MAC1);
    d[GTE_D_MAC2] = static_cast<u32>(s->MAC2);
    d[GTE_D_MAC3] = static_cast<u32>(s->MAC3);
  }
  // FLAG is written whatever groups were asked for, so s->FLAG must hold a proper value on every
  // call; gte_unpack_groups does not fill it.
  c[GTE_C_FLAG] = flag_canonical(s->FLAG);
}

// Fills the complete state: all the groups plus the registers outside them.
void gte_unpack(const CPUState* cpu, GTEState* s) {
  const u32* d = cpu->gte_data;
  gte_unpack_groups(cpu, s, GTE_GROUP_ALL);
  s->RES1 = d[GTE_D_RES1];
  s->LZCS = static_cast<s32>(d[GTE_D_LZCS]);
  // Counted afresh from LZCS instead of copied, so a stale LZCR word cannot enter the state.
  s->LZCR = leading_sign_bits(d[GTE_D_LZCS]);
  s->FLAG = cpu->gte_ctrl[GTE_C_FLAG] & GTE_FLAG_WRITABLE;
}

// Writes the complete state back. FLAG is already covered by gte_pack_groups, leaving only the
// registers that belong to no group.
void gte_pack(CPUState* cpu, const GTEState* s) {
  u32* d = cpu->gte_data;
  gte_pack_groups(cpu, s, GTE_GROUP_ALL);
  d[GTE_D_RES1] = s->RES1;
  d[GTE_D_LZCS] = static_cast<u32>(s->LZCS);
  // The state's LZCR field is ignored; the count comes from LZCS, so setting LZCS alone is enough.
  d[GTE_D_LZCR] = leading_sign_bits(static_cast<u32>(s->LZCS));
}

namespace Trelvan::GTE {

// The counterpart of gte_write_data for an unpacked state. It keeps the same register rules but
// does not notify the precision shadow, so it has no effect outside s.
void gte_mtc2(GTEState* s, unsigned char reg, unsigned value) {
  switch (reg) {
    case GTE_D_VXY0: s->V0[0] = lo16(value), s->V0[1] = hi16(value); break;
    case GTE_D_VZ0: s->V0[2] = lo16(value); break;
    case GTE_D_VXY1: s->V1[0] = lo16(value), s->V1[1] = hi16(value); break;
    case GTE_D_VZ1: s->V1[2] = lo16(value); break;
    case GTE_D_VXY2: s->V2[0] = lo16(value), s->V2[1] = hi16(value); break;
    case GTE_D_VZ2: s->V2[2] = lo16(value); break;
    case GTE_D_RGBC: s->RGBC = value; break;
    case GTE_D_OTZ: s->OTZ = static_cast<u16>(value); break;
    case GTE_D_IR0: s->IR0 = lo16(value); break;
    case GTE_D_IR1: s->IR1 = lo16(value); break;
    case GTE_D_IR2: s->IR2 = lo16(value); break;
    case GTE_D_IR3: s->IR3 = lo16(value); break;
    case GTE_D_SXY0: s->SXY0 = value; break;
    case GTE_D_SXY1: s->SXY1 = value; break;
    case GTE_D_SXY2: s->SXY2 = s->SXYP = value; break;
    case GTE_D_SXYP:
      // The same queue push as in gte_write_data, again moving the oldest entry first.
      s->SXY0 = s->SXY1;
      s->SXY1 = s->SXY2;
      s->SXY2 = s->SXYP = value;
      break;
    case GTE_D_SZ0: s->SZ0 = static_cast<u16>(value); break;
    case GTE_D_SZ1: s->SZ1 = static_cast<u16>(value); break;
    case GTE_D_SZ2: s->SZ2 = static_cast<u16>(value); break;
    case GTE_D_SZ3: s->SZ3 = static_cast<u16>(value); break;
    case GTE_D_RGB0: s->RGB0 = value; break;
    case GTE_D_RGB1: s->RGB1 = value; break;
    case GTE_D_RGB2: s->RGB2 = value; break;
    case GTE_D_RES1: s->RES1 = value; break;
    case GTE_D_MAC0: s->MAC0 = static_cast<s32>(value); break;
    case GTE_D_MAC1: s->MAC1 = static_cast<s32>(value); break;
    case GTE_D_MAC2: s->MAC2 = static_cast<s32>(value); break;
    case GTE_D_MAC3: s->MAC3 = static_cast<s32>(value); break;
    // Only the IR registers change, because the state keeps no packed colour: gte_mfc2 builds it
    // from them on each read.
    case GTE_D_IRGB:
      s->IR1 = static_cast<s16>((value & 0x1F) << 7);
      s->IR2 = static_cast<s16>(((value >> 5) & 0x1F) << 7);
      s->IR3 = static_cast<s16>(((value >> 10) & 0x1F) << 7);
      break;
    case GTE_D_LZCS:
      s->LZCS = static_cast<s32>(value);
      s->LZCR = leading_sign_bits(value);
      break;
    default:  // ORGB and LZCR are read-only; indexes past 31 do not exist
      break;
  }
}

// Returns the same 32-bit forms as gte_read_data: signed 16-bit fields are sign-extended, while
// OTZ and the SZ values are zero-extended by their unsigned type.
unsigned gte_mfc2(GTEState* s, unsigned char reg) {
  switch (reg) {
    case GTE_D_VXY0: return pack_xy(s->V0[0], s->V0[1]);
    case GTE_D_VZ0: return sext16(static_cast<u16>(s->V0[2]));
    case GTE_D_VXY1: return pack_xy(s->V1[0], s->V1[1]);
    case GTE_D_VZ1: return sext16(static_cast<u16>(s->V1[2]));
    case GTE_D_VXY2: return pack_xy(s->V2[0], s->V2[1]);
    case GTE_D_VZ2: return sext16(static_cast<u16>(s->V2[2]));
    case GTE_D_RGBC: return s->RGBC;
    case GTE_D_OTZ: return s->OTZ;
    case GTE_D_IR0: return sext16(static_cast<u16>(s->IR0));
    case GTE_D_IR1: return sext16(static_cast<u16>(s->IR1));
    case GTE_D_IR2: return sext16(static_cast<u16>(s->IR2));
    case GTE_D_IR3: return sext16(static_cast<u16>(s->IR3));
    case GTE_D_SXY0: return s->SXY0;
    case GTE_D_SXY1: return s->SXY1;
    case GTE_D_SXY2: return s->SXY2;
    case GTE_D_SXYP: return s->SXYP;
    case GTE_D_SZ0: return s->SZ0;
    case GTE_D_SZ1: return s->SZ1;
    case GTE_D_SZ2: return s->SZ2;
    case GTE_D_SZ3: return s->SZ3;
    case GTE_D_RGB0: return s->RGB0;
    case GTE_D_RGB1: return s->RGB1;
    case GTE_D_RGB2: return s->RGB2;
    case GTE_D_RES1: return s->RES1;
    case GTE_D_MAC0: return static_cast<u32>(s->MAC0);
    case GTE_D_MAC1: return static_cast<u32>(s->MAC1);
    case GTE_D_MAC2: return static_cast<u32>(s->MAC2);
    case GTE_D_MAC3: return static_cast<u32>(s->MAC3);
    case GTE_D_IRGB: case GTE_D_ORGB: return packed_colour(s->IR1, s->IR2, s->IR3);
    case GTE_D_LZCS: return static_cast<u32>(s->LZCS);
    // Counted from LZCS on every read, as on the CPU side, so a state whose
    // LZCS was set directly never reads a stale count.
    case GTE_D_LZCR: return leading_sign_bits(static_cast<u32>(s->LZCS));
    default: return 0;
  }
}

// The range tests climb through the register numbers, so each branch relies on the earlier ones
// having failed; reordering them would send registers to the wrong array. Subtracting the first
// register of a block gives the index: GTE_C_TRY lands on TR[1].
void gte_ctc2(GTEState* s, unsigned char reg, unsigned value) {
  if (reg <= GTE_C_RT33) {
    set_matrix_word(s->RT, reg - GTE_C_RT11RT12, value);
  } else if (reg <= GTE_C_TRZ) {
    s->TR[reg - GTE_C_TRX] = static_cast<s32>(value);
  } else if (reg <= GTE_C_L33) {
    set_matrix_word(s->LL, reg - GTE_C_L11L12, value);
  } else if (reg <= GTE_C_BBK) {
    s->BK[reg - GTE_C_RBK] = static_cast<s32>(value);
  } else if (reg <= GTE_C_LB3) {
    set_matrix_word(s->LR, reg - GTE_C_LR1LR2, value);
  } else if (reg <= GTE_C_BFC) {
    s->FC[reg - GTE_C_RFC] = static_cast<s32>(value);
  } else {
    switch (reg) {
      case GTE_C_OFX: s->OFX = static_cast<s32>(value); break;
      case GTE_C_OFY: s->OFY = static_cast<s32>(value); break;
      case GTE_C_H: s->H = static_cast<u16>(value); break;
      case GTE_C_DQA: s->DQA = lo16(value); break;
      case GTE_C_DQB: s->DQB = static_cast<s32>(value); break;
      case GTE_C_ZSF3: s->ZSF3 = lo16(value); break;
      case GTE_C_ZSF4: s->ZSF4 = lo16(value); break;
      // Made canonical on entry, which lets gte_cfc2 return the field unchanged.
      case GTE_C_FLAG: s->FLAG = flag_canonical(value); break;
      default: break;
    }
  }
}

// Follows the same ladder as gte_ctc2, and the two must change together.
unsigned gte_cfc2(GTEState* s, unsigned char reg) {
  if (reg <= GTE_C_RT33) return get_matrix_word(s->RT, reg - GTE_C_RT11RT12);
  if (reg <= GTE_C_TRZ) return static_cast<u32>(s->TR[reg - GTE_C_TRX]);
  if (reg <= GTE_C_L33) return get_matrix_word(s->LL, reg - GTE_C_L11L12);
  if (reg <= GTE_C_BBK) return static_cast<u32>(s->BK[reg - GTE_C_RBK]);
  if (reg <= GTE_C_LB3) return get_matrix_word(s->LR, reg - GTE_C_LR1LR2);
  if (reg <= GTE_C_BFC) return static_cast<u32>(s->FC[reg - GTE_C_RFC]);
  switch (reg) {
    case GTE_C_OFX: return static_cast<u32>(s->OFX);
    case GTE_C_OFY: return static_cast<u32>(s->OFY);
    // H reads back sign-extended although it is used as unsigned: a stored 0x8000 returns
    // 0xFFFF8000.
    case GTE_C_H: return sext16(s->H);
    case GTE_C_DQA: return sext16(static_cast<u16>(s->DQA));
    case GTE_C_DQB: return static_cast<u32>(s->DQB);
    case GTE_C_ZSF3: return sext16(static_cast<u16>(s->ZSF3));
    case GTE_C_ZSF4: return sext16(static_cast<u16>(s->ZSF4));
    case GTE_C_FLAG: return s->FLAG;
    default: return 0;
  }
}

}  // namespace Trelvan::GTE
