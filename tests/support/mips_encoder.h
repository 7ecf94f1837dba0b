// A tiny MIPS R3000 instruction encoder for words the tests place in guest
// RAM or ROM (call gates, jump stubs, exception vectors).
#pragma once
#include "core/psx_types.h"

namespace mips {

// Unscoped, so names convert to the encoders' u32 parameters; registers without a name here can be
// passed as plain numbers.
enum Reg : u32 {
  zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7,
  t0 = 8, t1 = 9, t2 = 10, t3 = 11, s0 = 16, s1 = 17, s2 = 18, s3 = 19,
  t9 = 25, k0 = 26, k1 = 27, gp = 28, sp = 29, fp = 30, ra = 31,
};

// Only imm is masked, so a negative offset keeps its low 16 bits, while an op or register out of
// range would spill into neighbouring fields.
constexpr u32 i_type(u32 op, u32 rs, u32 rt, u32 imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
// The primary opcode stays 0, so funct selects the operation.
constexpr u32 r_type(u32 rs, u32 rt, u32 rd, u32 shamt, u32 funct) {
  return rs << 21 | rt << 16 | rd << 11 | shamt << 6 | funct;
}

constexpr u32 nop() { return 0; }
// imm is the upper half itself: 0x1F80 loads 0x1F800000.
constexpr u32 lui(u32 rt, u32 imm) { return i_type(0x0F, 0, rt, imm); }
constexpr u32 addiu(u32 rt, u32 rs, u32 imm) { return i_type(0x09, rs, rt, imm); }
constexpr u32 addi(u32 rt, u32 rs, u32 imm) { return i_type(0x08, rs, rt, imm); }
constexpr u32 ori(u32 rt, u32 rs, u32 imm) { return i_type(0x0D, rs, rt, imm); }
constexpr u32 lw(u32 rt, u32 base, u32 off) { return i_type(0x23, base, rt, off); }
constexpr u32 lb(u32 rt, u32 base, u32 off) { return i_type(0x20, base, rt, off); }
constexpr u32 lbu(u32 rt, u32 base, u32 off) { return i_type(0x24, base, rt, off); }
constexpr u32 sw(u32 rt, u32 base, u32 off) { return i_type(0x2B, base, rt, off); }
// Drops the target's top four bits, which the CPU takes from the delay slot's address: 0xBFC01000
// gives 0x0BF00400, which reaches it only from the same 256 MB region.
constexpr u32 j(u32 target) { return 0x02u << 26 | ((target >> 2) & 0x03FFFFFF); }
constexpr u32 jal(u32 target) { return 0x03u << 26 | ((target >> 2) & 0x03FFFFFF); }
constexpr u32 jr(u32 rs) { return r_type(rs, 0, 0, 0, 0x08); }
constexpr u32 sll(u32 rd, u32 rt, u32 sa) { return r_type(0, rt, rd, sa, 0x00); }
constexpr u32 addu(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x21); }
constexpr u32 jalr(u32 rd, u32 rs) { return r_type(rs, 0, rd, 0, 0x09); }
// Branch offsets count instructions from the delay slot.
constexpr u32 beq(u32 rs, u32 rt, s32 offset) { return i_type(0x04, rs, rt, static_cast<u32>(offset)); }
// A loop from 0x310 back to 0x308 counts from 0x314, so offset is -3, encoded as 0xFFFD.
constexpr u32 bne(u32 rs, u32 rt, s32 offset) { return i_type(0x05, rs, rt, static_cast<u32>(offset)); }
constexpr u32 syscall() { return 0x0000000C; }
// The 20-bit code sits above funct, so brk(1) is 0x4D.
constexpr u32 brk(u32 code) { return (code & 0xFFFFF) << 6 | 0x0D; }
constexpr u32 mfc0(u32 rt, u32 rd) { return 0x10u << 26 | rt << 16 | rd << 11; }
// rt is the general register and the source here, although it comes first as in mfc0; the 4 in the
// rs field sets the direction.
constexpr u32 mtc0(u32 rt, u32 rd) { return 0x10u << 26 | 4u << 21 | rt << 16 | rd << 11; }
constexpr u32 rfe() { return 0x42000010; }

}  // namespace mips

// Checked at compile time wherever the header is included.
static_assert(mips::lui(mips::t0, 0) == 0x3C080000);
static_assert(mips::addiu(mips::t0, mips::t0, 0x05C0) == 0x250805C0);
static_assert(mips::jr(mips::t0) == 0x01000008);
static_assert(mips::addiu(mips::t0, mips::zero, 0xB0) == 0x240800B0);
