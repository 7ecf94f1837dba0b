// The SPU reverb unit: one 22050 Hz step of reflections, combs and two
// all-pass filters in the work area from mBASE to the end of sound RAM. The
// work area is guest-visible sound RAM, so every access passes the IRQ check.
#include "devices/spu/spu_internal.h"

namespace {

struct ReverbCtx {
  u32 base;  // byte address of the work area
  u32 size;  // bytes from base to the end of sound RAM
  bool write_enable;
};

s32 rreg(SpuReverbReg r) { return s16(g_spu.regs[SPU_R_REVERB_FIRST + r]); }
u32 raddr_reg(SpuReverbReg r) { return g_spu.regs[SPU_R_REVERB_FIRST + r]; }

// Word address of register R plus d bytes, wrapped inside the work area.
u32 rev_address(const ReverbCtx& c, u32 reg_value, s32 d) {
  const s64 rel = s64(g_spu.reverb_current) + s64(reg_value) * 8 + d - s64(c.base);
  const s64 size = c.size;
  s64 m = rel;
  if (m >= size) m -= size;  // the usual cases need at most one wrap
  if (m < 0) m += size;
  if (m < 0 || m >= size) {
    m = rel % size;
    if (m < 0) m += size;
  }
  return (c.base + u32(m)) & ~1u;
}

s32 rev_read(const ReverbCtx& c, u32 reg_value, s32 d = 0) {
  const u32 a = rev_address(c, reg_value, d);
  spu_irq_check(a, a);
  return s16(u16(spu_ram[a] | (spu_ram[a + 1] << 8)));
}

void rev_write(const ReverbCtx& c, u32 reg_value, s32 value) {
  const u32 a = rev_address(c, reg_value, 0);
  spu_irq_check(a, a);
  if (!c.write_enable) return;
  const u16 v = u16(spu_sat16(value));
  spu_ram[a] = u8(v);
  spu_ram[a + 1] = u8(v >> 8);
}

// [X] = [X - 2] + vIIR * (in + vWALL * [D] - [X - 2])
void reflection(const ReverbCtx& c, SpuReverbReg x, SpuReverbReg d, s32 in) {
  const s32 prev = rev_read(c, raddr_reg(x), -2);
  const s32 wall = rreg(REV_vWALL) * rev_read(c, raddr_reg(d)) >> 15;
  rev_write(c, raddr_reg(x), prev + (rreg(REV_vIIR) * (in + wall - prev) >> 15));
}

s32 comb(const ReverbCtx& c, SpuReverbReg m1, SpuReverbReg m2, SpuReverbReg m3, SpuReverbReg m4) {
  return (rreg(REV_vCOMB1) * rev_read(c, raddr_reg(m1)) >> 15) +
         (rreg(REV_vCOMB2) * rev_read(c, raddr_reg(m2)) >> 15) +
         (rreg(REV_vCOMB3) * rev_read(c, raddr_reg(m3)) >> 15) +
         (rreg(REV_vCOMB4) * rev_read(c, raddr_reg(m4)) >> 15);
}

// One all-pass stage; the delayed word is read again after the write because
// the two may be the same word.
s32 all_pass(const ReverbCtx& c, s32 in, SpuReverbReg m, SpuReverbReg delay, SpuReverbReg vol) {
  const s32 back = -s32(raddr_reg(delay)) * 8;
  const s32 v = in - (rreg(vol) * rev_read(c, raddr_reg(m), back) >> 15);
  rev_write(c, raddr_reg(m), v);
  return (rreg(vol) * spu_sat16(v) >> 15) + rev_read(c, raddr_reg(m), back);
}

}  // namespace

void reverb_step(s32 left_in, s32 right_in, bool write_enable, s32 out[2]) {
  ReverbCtx c;
  c.base = (u32(g_spu.regs[SPU_R_MBASE]) << 3) & SPU_ADDR_MASK;
  c.size = SPU_RAM_BYTES - c.base;
  c.write_enable = write_enable;
  const s32 lin = rreg(REV_vLIN) * left_in >> 15;
  const s32 rin = rreg(REV_vRIN) * right_in >> 15;
  reflection(c, REV_mLSAME, REV_dLSAME, lin);
  reflection(c, REV_mRSAME, REV_dRSAME, rin);
  reflection(c, REV_mLDIFF, REV_dRDIFF, lin);
  reflection(c, REV_mRDIFF, REV_dLDIFF, rin);
  const s32 lout = comb(c, REV_mLCOMB1, REV_mLCOMB2, REV_mLCOMB3, REV_mLCOMB4);
  const s32 rout = comb(c, REV_mRCOMB1, REV_mRCOMB2, REV_mRCOMB3, REV_mRCOMB4);
  const s32 l1 = all_pass(c, lout, REV_mLAPF1, REV_dAPF1, REV_vAPF1);
  const s32 r1 = all_pass(c, rout, REV_mRAPF1, REV_dAPF1, REV_vAPF1);
  const s32 lf = all_pass(c, l1, REV_mLAPF2, REV_dAPF2, REV_vAPF2);
  const s32 rf = all_pass(c, r1, REV_mRAPF2, REV_dAPF2, REV_vAPF2);
  out[0] = s32(s16(g_spu.regs[SPU_R_REV_VOL_LEFT])) * spu_sat16(lf) >> 15;
  out[1] = s32(s16(g_spu.regs[SPU_R_REV_VOL_RIGHT])) * spu_sat16(rf) >> 15;
  const u32 next = (g_spu.reverb_current + 2) & 0x7FFFEu;
  g_spu.reverb_current = next < c.base ? c.base : next;
}
