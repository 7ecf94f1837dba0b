// One reverb step worked out by hand: every tap reads its own word, so a
// swapped address, volume or all-pass sign moves an output or a written word.
#include <gtest/gtest.h>

#include <cstring>

#include "spu_test_support.h"

using namespace spu_test;

namespace {

struct Word {
  u32 address;
  s16 value;
};

s16 ram_word(u32 address) { return s16(u16(spu_ram[address] | (spu_ram[address + 1] << 8))); }

class SpuReverbStep : public ::testing::Test {
 protected:
  void SetUp() override {
    spu_init();
    w(kMBase, 0xE000);  // work area 0x70000..0x7FFFF; the current address starts there
    const u16 regs[REV_COUNT] = {
        0x000C, 0x0008,                  // dAPF1, dAPF2 (8-byte units)
        0x6000,                          // vIIR
        0x5000, 0xD000, 0x2800, 0xE800,  // vCOMB1..4
        0x4800,                          // vWALL
        0x5800, 0xBC00,                  // vAPF1, vAPF2 (the second negative)
        0x0100, 0x0110,                  // mLSAME, mRSAME
        0x0120, 0x0130, 0x0140, 0x0150,  // mLCOMB1, mRCOMB1, mLCOMB2, mRCOMB2
        0x0160, 0x0170,                  // dLSAME, dRSAME
        0x0180, 0x0190,                  // mLDIFF, mRDIFF
        0x01A0, 0x01B0, 0x01C0, 0x01D0,  // mLCOMB3, mRCOMB3, mLCOMB4, mRCOMB4
        0x01E0, 0x01F0,                  // dLDIFF, dRDIFF
        0x0200, 0x0220, 0x0240, 0x0260,  // mLAPF1, mRAPF1, mLAPF2, mRAPF2
        0x7000, 0x5000,                  // vLIN, vRIN
    };
    for (u32 k = 0; k < REV_COUNT; ++k) w(kReverbRegs + 2 * k, regs[k]);
    w(kRevVolL, 0x6000);
    w(kRevVolR, 0x2000);  // the two sides differ on purpose
    // The words the step reads: base + register x 8 (+ offset).
    const Word reads[] = {
        {0x707FE, -3000},  // mLSAME - 2
        {0x70B00, 7000},   // dLSAME
        {0x7087E, 2500},   // mRSAME - 2
        {0x70B80, -6000},  // dRSAME
        {0x70BFE, -1200},  // mLDIFF - 2
        {0x70F80, 9000},   // dRDIFF
        {0x70C7E, 4100},   // mRDIFF - 2
        {0x70F00, -8000},  // dLDIFF
        {0x70900, 10000},  // mLCOMB1
        {0x70A00, -7000},  // mLCOMB2
        {0x70D00, 5000},   // mLCOMB3
        {0x70E00, 3000},   // mLCOMB4
        {0x70980, -9000},  // mRCOMB1
        {0x70A80, 6000},   // mRCOMB2
        {0x70D80, -4000},  // mRCOMB3
        {0x70E80, 2000},   // mRCOMB4
        {0x70FA0, 4000},   // mLAPF1 - dAPF1 x 8
        {0x710A0, -5000},  // mRAPF1 - dAPF1 x 8
        {0x711C0, -3500},  // mLAPF2 - dAPF2 x 8
        {0x712C0, 6500},   // mRAPF2 - dAPF2 x 8
    };
    for (const Word& r : reads) {
      spu_ram[r.address] = u8(u16(r.value));
      spu_ram[r.address + 1] = u8(u16(r.value) >> 8);
    }
  }
};

// Inputs 12000 / -9000:
//   Lin = 0x7000 x 12000 >> 15 = 10500, Rin = 0x5000 x -9000 >> 15 = -5625.
//   [mLSAME] = -3000 + (0x6000 x (10500 + (0x4800 x 7000 >> 15) + 3000) >> 15) = 10077, and likewise
//   [mRSAME] = -6125, [mLDIFF] (wall from dRDIFF) = 11371, [mRDIFF] (wall from dLDIFF) = -6569.
//   Combs, each product shifted on its own: Lout = 6250 + 2625 + 1562 - 563 = 9874, Rout = -9500.
//   All-pass 1: [mLAPF1] = 9874 - (0x5800 x 4000 >> 15) = 7124; L1 = (0x5800 x 7124 >> 15) + 4000 = 8897;
//     [mRAPF1] = -6062, R1 = -9168.
//   All-pass 2 (vAPF2 negative): [mLAPF2] = 8897 - (-0x4400 x -3500 >> 15) = 7038;
//     Lf = (-0x4400 x 7038 >> 15) - 3500 = -7239; [mRAPF2] = -5714, Rf = 9535.
//   Output: 0x6000 x -7239 >> 15 = -5430, 0x2000 x 9535 >> 15 = 2383.
TEST_F(SpuReverbStep, OneStepMatchesTheHandComputation) {
  s32 out[2] = {};
  reverb_step(12000, -9000, true, out);
  EXPECT_EQ(out[0], -5430);
  EXPECT_EQ(out[1], 2383);
  const Word written[] = {
      {0x70800, 10077},  // mLSAME
      {0x70880, -6125},  // mRSAME
      {0x70C00, 11371},  // mLDIFF
      {0x70C80, -6569},  // mRDIFF
      {0x71000, 7124},   // mLAPF1
      {0x71100, -6062},  // mRAPF1
      {0x71200, 7038},   // mLAPF2
      {0x71300, -5714},  // mRAPF2
  };
  for (const Word& x : written) EXPECT_EQ(ram_word(x.address), x.value) << std::hex << x.address;
  SpuGlobalDebug g;
  spu_get_global_state(&g);
  EXPECT_EQ(g.reverb_current, 0x70002u);
}

}  // namespace
