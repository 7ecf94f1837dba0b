// COP2 register transfers and the canonical form of the COP2 words, on the
// CPU context and on an unpacked state.
#include <gtest/gtest.h>

#include <cstring>

#include "geometry/gte.h"
#include "gte_state_compare.h"

namespace {

using namespace Trelvan::GTE;

// Checks COP2 register moves along two routes: the gte_read and gte_write calls on a CPUState,
// which holds raw words, and the gte_mtc2, gte_mfc2, gte_ctc2 and gte_cfc2 calls on a GTEState,
// which holds typed fields. Most tests start from a zeroed state, write a register and check what
// is read back or stored. The tests of canonical form start from a deliberately bad register file
// and check the result against rules worked out here in the test. The replay test changes a global
// flag, so it has to leave the section closed.
CPUState zero_cpu() {
  CPUState c;
  std::memset(&c, 0, sizeof c);
  return c;
}

TEST(GteTransfers, ReadsExtendEachRegisterClass) {
  CPUState c = zero_cpu();
  // The low half identifies the register and has bit 15 set, while 0x9234 on top shows whether the
  // upper half was kept, dropped or sign-filled. Register 8 holds 0x9234F0F8 and reads as
  // 0xFFFFF0F8. The words are assigned directly because gte_write_data would canonicalize them.
  for (u32 r = 0; r < 32; ++r) c.gte_data[r] = 0x9234F0F0u + r;  // raw, not canonical
  // These replace the raw pattern so that the colour read meets one lane above the clamp, one
  // negative and one in range: 0x1F | 0 << 5 | 9 << 10 = 0x241F.
  c.gte_data[GTE_D_IR1] = 0x00000FFF, c.gte_data[GTE_D_IR2] = 0xFFFFF000, c.gte_data[GTE_D_IR3] = 0x00000480;
  c.gte_data[GTE_D_LZCS] = 0x00012345;
  const struct { u32 reg, want; } rows[] = {
      {GTE_D_VXY0, 0x9234F0F0}, {GTE_D_VZ0, 0xFFFFF0F1}, {GTE_D_VZ2, 0xFFFFF0F5}, {GTE_D_RGBC, 0x9234F0F6},
      {GTE_D_OTZ, 0xF0F7}, {GTE_D_IR0, 0xFFFFF0F8}, {GTE_D_IR2, 0xFFFFF000}, {GTE_D_SXY2, 0x9234F0FE},
      {GTE_D_SXYP, 0x9234F0FE},  // reads SXY2
      {GTE_D_SZ0, 0xF100}, {GTE_D_SZ3, 0xF103}, {GTE_D_RES1, 0x9234F107}, {GTE_D_MAC3, 0x9234F10B},
      {GTE_D_IRGB, 0x241F},  // IR1 0xFFF -> 0x1F, IR2 negative -> 0, IR3 0x480 -> 9
      {GTE_D_ORGB, 0x241F}, {GTE_D_LZCS, 0x00012345}, {GTE_D_LZCR, 15},
      {32, 0}, {0xFFFFFFFF, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(gte_read_data(&c, r.reg), r.want) << "data " << r.reg;
}

TEST(GteTransfers, ColourPackingClampsEachIrToFiveBits) {
  // Each IR is shifted right by 7 and clamped to 0..0x1F.
  const struct {
    u32 ir;
    u32 field;
  } rows[] = {
      {0x00000F7F, 0x1E}, {0x00000F80, 0x1F},  // last value below the clamp, first at it
      {0x00001000, 0x1F}, {0x00007FFF, 0x1F},  // clamped from above
      {0x00000000, 0x00}, {0xFFFFFFFF, 0x00}, {0xFFFF8000, 0x00},  // zero and negatives
  };
  for (const auto& r : rows) {
    for (u32 lane = 0; lane < 3; ++lane) {
      CPUState c = zero_cpu();
      gte_write_data(&c, GTE_D_IR1 + lane, r.ir);
      // The other two IRs are zero, so only this lane's field may appear: 0x0F80 in IR3 gives 0x1F
      // << 10 = 0x7C00.
      const u32 want = r.field << (5 * lane);
      EXPECT_EQ(gte_read_data(&c, GTE_D_IRGB), want) << std::hex << "IR" << lane + 1 << " = " << r.ir;
      EXPECT_EQ(gte_read_data(&c, GTE_D_ORGB), want) << std::hex << "IR" << lane + 1 << " = " << r.ir;
    }
  }
}

TEST(GteTransfers, LeadingBitCount) {
  // The count covers the leading bits equal to the sign bit, the sign bit included. So 0x80000000
  // gives 1, 0xFFF00000 gives 12, and a word of all equal bits gives 32.
  const struct { u32 lzcs, lzcr; } rows[] = {
      {0, 32}, {0xFFFFFFFF, 32}, {1, 31}, {0x80000000, 1}, {0x7FFFFFFF, 1}, {0x00F00000, 8}, {0xFFF00000, 12},
  };
  for (const auto& r : rows) {
    CPUState c = zero_cpu();
    gte_write_data(&c, GTE_D_LZCS, r.lzcs);
    EXPECT_EQ(gte_read_data(&c, GTE_D_LZCR), r.lzcr) << std::hex << r.lzcs;
    // The stored word is checked as well as the read, because writing LZCS has to refresh LZCR in
    // the file itself.
    EXPECT_EQ(c.gte_data[GTE_D_LZCR], r.lzcr) << std::hex << r.lzcs;
    GTEState s{};
    gte_mtc2(&s, GTE_D_LZCS, r.lzcs);
    EXPECT_EQ(gte_mfc2(&s, GTE_D_LZCR), r.lzcr) << std::hex << r.lzcs;
    // A state filled field by field (LZCR left stale) reads the same count.
    GTEState direct{};
    direct.LZCS = static_cast<s32>(r.lzcs);
    // No count can be this large, so returning the stored field instead of deriving it from LZCS
    // fails on every row.
    direct.LZCR = 0xDEAD;
    EXPECT_EQ(gte_mfc2(&direct, GTE_D_LZCR), r.lzcr) << std::hex << r.lzcs;
  }
}

TEST(GteTransfers, DataWritesStoreCanonicalWords) {
  const struct { u32 reg, value, stored; } rows[] = {
      {GTE_D_VXY1, 0x80017FFF, 0x80017FFF}, {GTE_D_VZ1, 0x12348000, 0xFFFF8000}, {GTE_D_OTZ, 0xFFFF1234, 0x1234},
      {GTE_D_IR0, 0x00017FFF, 0x7FFF},      {GTE_D_SZ2, 0x8000FFFF, 0xFFFF},     {GTE_D_RES1, 0xCAFEF00D, 0xCAFEF00D},
      {GTE_D_MAC0, 0x80000000, 0x80000000},
  };
  for (const auto& r : rows) {
    CPUState c = zero_cpu();
    gte_write_data(&c, r.reg, r.value);
    // Looks at the stored word rather than gte_read_data, since a read extends the value itself
    // and would hide a raw store.
    EXPECT_EQ(c.gte_data[r.reg], r.stored) << "data " << r.reg;
  }
}

TEST(GteTransfers, ColourRegistersFollowIr) {
  CPUState c = zero_cpu();
  // Bits 15 and up are ignored. Each five-bit field is shifted left by 7 into its IR, so 0x1F
  // becomes 0xF80.
  gte_write_data(&c, GTE_D_IRGB, 0xFFFF7FFF);
  EXPECT_EQ(gte_read_data(&c, GTE_D_IR1), 0xF80u);
  EXPECT_EQ(gte_read_data(&c, GTE_D_IR2), 0xF80u);
  EXPECT_EQ(gte_read_data(&c, GTE_D_IR3), 0xF80u);
  EXPECT_EQ(gte_read_data(&c, GTE_D_IRGB), 0x7FFFu);
  EXPECT_EQ(gte_read_data(&c, GTE_D_ORGB), 0x7FFFu);

  gte_write_data(&c, GTE_D_ORGB, 0);  // read-only
  EXPECT_EQ(gte_read_data(&c, GTE_D_IR1), 0xF80u);
  EXPECT_EQ(c.gte_data[GTE_D_ORGB], 0x7FFFu);

  // 0x0100 >> 7 is 2, so the packed colour becomes 0x1F | 2 << 5 | 0x1F << 10 = 0x7C5F.
  gte_write_data(&c, GTE_D_IR2, 0x0100);  // IR writes refresh both colour words
  EXPECT_EQ(c.gte_data[GTE_D_IRGB], 0x7C5Fu);
  EXPECT_EQ(c.gte_data[GTE_D_ORGB], 0x7C5Fu);

  GTEState s{};
  gte_mtc2(&s, GTE_D_IRGB, 0x7FFF);
  EXPECT_EQ(s.IR1, 0xF80);
  EXPECT_EQ(s.IR3, 0xF80);
  gte_mtc2(&s, GTE_D_ORGB, 0);
  EXPECT_EQ(gte_mfc2(&s, GTE_D_ORGB), 0x7FFFu);
  EXPECT_EQ(gte_mfc2(&s, GTE_D_IRGB), 0x7FFFu);
}

TEST(GteTransfers, ScreenFifoWrites) {
  CPUState c = zero_cpu();
  gte_write_data(&c, GTE_D_SXY0, 0x10);
  gte_write_data(&c, GTE_D_SXY1, 0x11);
  gte_write_data(&c, GTE_D_SXY2, 0x12);  // no push
  EXPECT_EQ(c.gte_data[GTE_D_SXY0], 0x10u);
  EXPECT_EQ(c.gte_data[GTE_D_SXY1], 0x11u);
  // SXYP mirrors SXY2, so a plain SXY2 write has to update both words.
  EXPECT_EQ(c.gte_data[GTE_D_SXYP], 0x12u);
  // The push drops the oldest entry: 0x10, 0x11, 0x12 becomes 0x11, 0x12, 0x13.
  gte_write_data(&c, GTE_D_SXYP, 0x13);  // push
  EXPECT_EQ(c.gte_data[GTE_D_SXY0], 0x11u);
  EXPECT_EQ(c.gte_data[GTE_D_SXY1], 0x12u);
  EXPECT_EQ(c.gte_data[GTE_D_SXY2], 0x13u);
  EXPECT_EQ(gte_read_data(&c, GTE_D_SXYP), 0x13u);

  GTEState s{};
  gte_mtc2(&s, GTE_D_SXY0, 0x10), gte_mtc2(&s, GTE_D_SXY1, 0x11), gte_mtc2(&s, GTE_D_SXY2, 0x12);
  EXPECT_EQ(s.SXYP, 0x12u);
  gte_mtc2(&s, GTE_D_SXYP, 0x13);
  EXPECT_EQ(s.SXY0, 0x11u);
  EXPECT_EQ(s.SXY1, 0x12u);
  EXPECT_EQ(s.SXY2, 0x13u);
  EXPECT_EQ(gte_mfc2(&s, GTE_D_SXYP), 0x13u);
}

TEST(GteTransfers, ControlWritesAndReads) {
  // Stops before register 31, the flag word, which has its own masking rule and its own test.
  for (u32 r = 0; r < 31; ++r) {
    CPUState c = zero_cpu();
    gte_write_ctrl(&c, r, 0x12348000);
    // Registers in the mask keep only a sign-extended low half, so 0x12348000 reads as 0xFFFF8000;
    // the others return the full word.
    const bool narrow = (GTE_CTRL_SIGNED16_MASK >> r) & 1;
    EXPECT_EQ(gte_read_ctrl(&c, r), narrow ? 0xFFFF8000u : 0x12348000u) << "ctrl " << r;
    GTEState s{};
    gte_ctc2(&s, static_cast<unsigned char>(r), 0x12348000);
    EXPECT_EQ(gte_cfc2(&s, static_cast<unsigned char>(r)), narrow ? 0xFFFF8000u : 0x12348000u) << "ctrl " << r;
  }
  CPUState c = zero_cpu();
  gte_write_ctrl(&c, GTE_C_H, 0x0000FFFF);
  EXPECT_EQ(gte_read_ctrl(&c, GTE_C_H), 0xFFFFFFFFu);
  gte_write_ctrl(&c, 32, 5);
  EXPECT_EQ(gte_read_ctrl(&c, 32), 0u);
}

TEST(GteTransfers, FlagWritesKeepBits12To30AndSummarise) {
  // Bits 0 to 11 are dropped, and bit 31 is derived rather than stored. Bits 13 and 18 raise it,
  // bits 12, 19 and 22 do not, and writing bit 31 alone leaves zero.
  const struct { u32 value, want; } rows[] = {
      {0x00001FFF, 0x00001000}, {0x00002000, 0x80002000}, {0x00040000, 0x80040000}, {0x00400000, 0x00400000},
      {0x00080000, 0x00080000}, {0x7FFFFFFF, 0xFFFFF000}, {0x80000000, 0x00000000},
  };
  for (const auto& r : rows) {
    CPUState c = zero_cpu();
    gte_write_ctrl(&c, GTE_C_FLAG, static_cast<s32>(r.value));
    EXPECT_EQ(gte_read_ctrl(&c, GTE_C_FLAG), r.want) << std::hex << r.value;
    GTEState s{};
    gte_ctc2(&s, GTE_C_FLAG, r.value);
    EXPECT_EQ(gte_cfc2(&s, GTE_C_FLAG), r.want) << std::hex << r.value;
  }
}

TEST(GteTransfers, UnpackedMatrixAndVectorLayout) {
  GTEState s{};
  // The low half holds the earlier element. The halves run row by row and cross row ends, so
  // 0x00040003 puts 3 in RT[0][2] and 4 in RT[1][0].
  gte_ctc2(&s, GTE_C_RT11RT12, 0x00020001);
  gte_ctc2(&s, GTE_C_RT13RT21, 0x00040003);
  gte_ctc2(&s, GTE_C_RT22RT23, 0x00060005);
  gte_ctc2(&s, GTE_C_RT31RT32, 0x00080007);
  // RT33 has a word to itself; the upper half 0x7FFF must be discarded, and the read below returns
  // 9.
  gte_ctc2(&s, GTE_C_RT33, 0x7FFF0009);
  gte_ctc2(&s, GTE_C_LB3, 0xFFFF);
  gte_ctc2(&s, GTE_C_BFC, 0x80000000);
  gte_mtc2(&s, GTE_D_VXY2, 0x8000FFFF);
  gte_mtc2(&s, GTE_D_VZ2, 0x12345678);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(s.RT[i / 3][i % 3], i + 1);
  EXPECT_EQ(s.LR[2][2], -1);
  EXPECT_EQ(s.FC[2], INT32_MIN);
  EXPECT_EQ(s.V2[0], -1);
  EXPECT_EQ(s.V2[1], -0x8000);
  EXPECT_EQ(s.V2[2], 0x5678);
  EXPECT_EQ(gte_cfc2(&s, GTE_C_RT33), 9u);
  EXPECT_EQ(gte_mfc2(&s, GTE_D_VXY2), 0x8000FFFFu);
  EXPECT_EQ(gte_mfc2(&s, 32), 0u);
  gte_mtc2(&s, 40, 1);  // ignored
}

// A CPU context whose COP2 words break every canonical rule.
CPUState non_canonical_cpu() {
  CPUState c = zero_cpu();
  // The XOR touches only the low byte, so registers differ from each other while bit 15 stays set
  // under an upper half that is neither sign nor zero extension. Mirrored pairs such as 14 and 15
  // therefore disagree too.
  for (u32 r = 0; r < 32; ++r) c.gte_data[r] = 0xA5A58000u ^ (r << 3);
  for (u32 r = 0; r < 32; ++r) c.gte_ctrl[r] = 0x5A5A8000u ^ (r << 3);
  // Sets the low bits that must be cleared, plus error bit 18 without its summary bit 31.
  c.gte_ctrl[GTE_C_FLAG] = 0x00040FFF;
  return c;
}

// Recomputes the derived words instead of calling the engine's own helpers, so an error there
// cannot cancel out. Registers 1, 3, 5 and 8 to 11 are sign-extended halves; 7 and 16 to 19 are
// zero-extended.
void expect_canonical(const CPUState& c) {
  const u32* d = c.gte_data;
  for (u32 r : {1u, 3u, 5u, 8u, 9u, 10u, 11u}) EXPECT_EQ(d[r], static_cast<u32>(static_cast<s16>(d[r]))) << "data " << r;
  for (u32 r : {7u, 16u, 17u, 18u, 19u}) EXPECT_EQ(d[r] >> 16, 0u) << "data " << r;
  EXPECT_EQ(d[15], d[14]);
  EXPECT_EQ(d[28], d[29]);
  const auto col = [](u32 ir) { const s32 v = static_cast<s16>(ir) >> 7; return v < 0 ? 0u : v > 31 ? 31u : static_cast<u32>(v); };
  EXPECT_EQ(d[28], col(d[9]) | (col(d[10]) << 5) | (col(d[11]) << 10));
  // The first comparison is the sign bit with itself, so the count is at least 1. The bound of 32
  // is tested first, which keeps the shift from going negative.
  u32 lead = 0;
  while (lead < 32 && ((d[30] >> (31 - lead)) & 1) == (d[30] >> 31)) ++lead;
  EXPECT_EQ(d[31], lead);
  for (u32 r = 0; r < 31; ++r) {
    if ((GTE_CTRL_SIGNED16_MASK >> r) & 1) {
      EXPECT_EQ(c.gte_ctrl[r], static_cast<u32>(static_cast<s16>(c.gte_ctrl[r]))) << "ctrl " << r;
    }
  }
  EXPECT_EQ(c.gte_ctrl[31] & 0xFFFu, 0u);
  // Bit 31 must be set exactly when some bit in the error mask is set.
  EXPECT_EQ((c.gte_ctrl[31] >> 31) != 0, (c.gte_ctrl[31] & GTE_FLAG_ERROR_MASK) != 0);
}

TEST(GteTransfers, CanonicalizeFixesEveryWord) {
  CPUState c = non_canonical_cpu();
  const CPUState before = c;
  gte_canonicalize_cpu_state(&c);
  expect_canonical(c);
  EXPECT_EQ(c.gte_ctrl[GTE_C_FLAG], 0x80040000u);
  EXPECT_EQ(c.gte_data[GTE_D_VXY0], before.gte_data[GTE_D_VXY0]);  // full words untouched
  EXPECT_EQ(c.gte_ctrl[GTE_C_TRX], before.gte_ctrl[GTE_C_TRX]);
}

TEST(GteTransfers, EveryWriteCanonicalizesTheWholeArea) {
  CPUState c = non_canonical_cpu();
  gte_write_data(&c, GTE_D_RES1, 7);
  expect_canonical(c);
  // Starts from a bad file again, because the previous write has already repaired this one.
  c = non_canonical_cpu();
  gte_write_ctrl(&c, GTE_C_TRX, 7);
  expect_canonical(c);
  // The reference stays non-canonical, so even a canonicalizing pass without a store would show up
  // in the comparison.
  const CPUState ref = non_canonical_cpu();
  c = ref;
  gte_write_data(&c, 32, 7);  // an index past the file changes nothing at all
  gte_write_ctrl(&c, 32, 7);
  EXPECT_EQ(std::memcmp(c.gte_data, ref.gte_data, sizeof c.gte_data), 0);
  EXPECT_EQ(std::memcmp(c.gte_ctrl, ref.gte_ctrl, sizeof c.gte_ctrl), 0);
}

TEST(GteTransfers, UnpackPackRoundTripsACanonicalState) {
  CPUState c = non_canonical_cpu();
  gte_canonicalize_cpu_state(&c);
  GTEState s;
  gte_unpack(&c, &s);
  // H unpacks as unsigned although its control word is kept sign-extended.
  EXPECT_EQ(s.H, static_cast<u16>(c.gte_ctrl[GTE_C_H]));
  EXPECT_EQ(s.FLAG, c.gte_ctrl[GTE_C_FLAG] & GTE_FLAG_WRITABLE);
  CPUState back = zero_cpu();
  gte_pack(&back, &s);
  // Copying the flag word leaves the loops below to check the other 63 words of the round trip.
  back.gte_ctrl[GTE_C_FLAG] = c.gte_ctrl[GTE_C_FLAG];
  for (u32 r = 0; r < 32; ++r) EXPECT_EQ(back.gte_data[r], c.gte_data[r]) << "data " << r;
  for (u32 r = 0; r < 32; ++r) EXPECT_EQ(back.gte_ctrl[r], c.gte_ctrl[r]) << "ctrl " << r;
}

TEST(GteReplay, SectionsDoNotNest) {
  EXPECT_EQ(g_gte_replay_active, 0);
  EXPECT_EQ(gte_replay_side_effects_begin(), 1);
  EXPECT_EQ(g_gte_replay_active, 1);
  // A refused begin returns 0 and opens nothing, yet the next end still closes the outer section.
  // Callers should therefore call end only after a begin that returned 1.
  EXPECT_EQ(gte_replay_side_effects_begin(), 0);
  gte_replay_side_effects_end();
  EXPECT_EQ(g_gte_replay_active, 0);
  gte_replay_side_effects_end();  // closing a closed section is harmless
  EXPECT_EQ(g_gte_replay_active, 0);
  EXPECT_EQ(gte_replay_side_effects_begin(), 1);
  gte_replay_side_effects_end();
}

TEST(GteDebug, EntriesReportNothing) {
  EXPECT_EQ(gte_get_exec_count(), 0u);
  EXPECT_EQ(gte_rtp_ring_total(), 0u);
  EXPECT_EQ(gte_latch_total(), 0u);
  EXPECT_EQ(gte_intpl_ring_total(), 0u);
  // The x bytes are sentinels: a dump with room writes just an empty string, one given size 0 must
  // leave the buffer untouched, and a null buffer returns 0 even with a nonzero size.
  char buf[4] = {'x', 'x', 'x', 'x'};
  for (auto fn : {gte_intpl_ring_dump_json, gte_fstat_dump_json, gte_latch_dump_json, gte_rtp_ring_dump_json}) {
    buf[0] = 'x';
    EXPECT_EQ(fn(buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '\0');
    buf[0] = 'x';
    EXPECT_EQ(fn(buf, 0), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(fn(nullptr, 8), 0);
  }
}

}  // namespace
