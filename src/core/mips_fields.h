// The fields of an R3000 instruction word, for the code that reads guest
// instructions (the interpreter, its widescreen analysis, the site hooks and
// precision tracking).
#pragma once
#include "core/psx_types.h"

constexpr u32 op_of(u32 w) { return w >> 26; }
constexpr u32 rs_of(u32 w) { return (w >> 21) & 31; }
constexpr u32 rt_of(u32 w) { return (w >> 16) & 31; }
constexpr u32 rd_of(u32 w) { return (w >> 11) & 31; }
constexpr u32 sa_of(u32 w) { return (w >> 6) & 31; }
constexpr u32 funct_of(u32 w) { return w & 63; }
constexpr u32 imm16_of(u32 w) { return w & 0xFFFF; }
// The 16-bit immediate sign-extended.
constexpr s32 simm16_of(u32 w) { return static_cast<s16>(w & 0xFFFF); }
// The same as a word, for address sums that wrap.
constexpr u32 simm16_word_of(u32 w) { return static_cast<u32>(simm16_of(w)); }
