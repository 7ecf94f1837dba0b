// MDEC commands: quantisation and scale tables, and the macroblock decode
// (run-length blocks, the two-pass integer IDCT, YUV to RGB and the output
// depths). Integer rounding here is the console's: movies must decode to the
// same pixels the game was mastered against.
#include <cstring>

#include "core/cycles.h"
#include "devices/mdec.h"
#include "devices/mdec_internal.h"

namespace {

// Coefficient position for each run-length index: the usual zig-zag order with
// rows and columns exchanged, because the IDCT below works on the transpose.
constexpr u8 kZigzagToLinear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

constexpr u16 kPadding = 0xFE00;
constexpr int kBlocksPerMacroblock = 6;  // Cr, Cb, Y1..Y4

inline s32 sign_extend10(u32 h) { return static_cast<s32>((h & 0x3FFu) ^ 0x200u) - 0x200; }

// The console's dequantiser rounds towards zero by 8 after the shift.
inline s32 rounding_term(s32 v) { return v == 0 ? 0 : (v < 0 ? 8 : -8); }

inline s32 limit_coefficient(s32 v) { return v < -0x4000 ? -0x4000 : (v > 0x3FFF ? 0x3FFF : v); }

// Low 9 bits taken as signed, then clamped to a byte: out-of-range IDCT
// results wrap before they saturate, as the hardware's narrow adders do.
inline s32 wrap9_clamp(s32 x) {
  s32 v = static_cast<s32>((static_cast<u32>(x) & 0x1FFu) ^ 0x100u) - 0x100;
  return v < -128 ? -128 : (v > 127 ? 127 : v);
}

struct Block {
  s32 coef[64];       // F[l][k] at l * 8 + k
  bool row_nonzero[8];
};

// One block at *pos; false when no halfword is left to start it.
bool decode_rle_block(const u8* q, u32* pos, Block* b) {
  MdecState& s = g_mdec;
  std::memset(b, 0, sizeof *b);
  const u16* p = s.params;
  const u32 end = s.param_count;
  u32 i = *pos;
  if (i >= end) return false;
  ++s.blocks;
  while (p[i] == kPadding && i + 1 < end) ++i;
  const u32 dc = p[i++];
  const u32 scale = dc >> 10;
  s32 v = sign_extend10(dc);
  s32 c = q[0] == 0 ? v * 32 : v * q[0] * 16 + rounding_term(v);
  b->coef[0] = limit_coefficient(c);
  b->row_nonzero[0] = b->coef[0] != 0;
  u32 k = 0;
  while (i < end) {
    const u32 h = p[i++];
    if (h == kPadding) break;
    k += (h >> 10) + 1;
    if (k > 63) break;
    v = sign_extend10(h);
    const s32 f = static_cast<s32>(q[k] * scale);
    c = f == 0 ? v * 32 : ((v * f) >> 3) * 16 + rounding_term(v);
    const u32 at = kZigzagToLinear[k];
    b->coef[at] = limit_coefficient(c);
    if (b->coef[at]) b->row_nonzero[at >> 3] = true;
    if (k == 63) break;
  }
  *pos = i;
  return true;
}

// The scale table transposed, widened once per decode command for the inner
// loops: st[k][u] = S[u][k].
struct ScaleColumns {
  s32 st[8][8];
};

void load_scale_columns(ScaleColumns* sc) {
  for (int u = 0; u < 8; ++u)
    for (int k = 0; k < 8; ++k) sc->st[k][u] = g_mdec.scale[u * 8 + k];
}

// First pass T[u][l] = (sum_k F[l][k] S[u][k] + 0x4000) >> 15 as 16 bits;
// second out[r][x] = m((sum_k T[r][k] S[x][k] + 0x4000) >> 15). All-zero rows
// of F give all-zero columns of T and are skipped (a DC-only block runs one
// row of each pass).
// Each product fits 32 bits (a 15-bit coefficient or 16-bit T times a 16-bit
// entry), but a restored scale table may hold entries the scale command never
// makes, and eight such products pass 2^31. The sums wrap in 32 bits, as the
// hardware's narrow adders do: only bits 15..30 of a sum reach T and bits
// 15..23 reach m, so the results are those of the exact sums, and the loops
// keep their 32-bit lanes.
inline s32 idct_first(u32 sum) { return static_cast<s16>(static_cast<u16>((sum + 0x4000u) >> 15)); }
inline s32 idct_second(u32 sum) { return wrap9_clamp(static_cast<s32>(((sum + 0x4000u) >> 15) & 0x1FFu)); }

void idct(const Block& b, const ScaleColumns& sc, s8 out[64]) {
  s32 tt[8][8];  // tt[l][u] = T[u][l]
  for (int l = 0; l < 8; ++l) {
    if (!b.row_nonzero[l]) continue;
    u32 acc[8] = {};
    for (int k = 0; k < 8; ++k) {
      const s32 f = b.coef[l * 8 + k];
      for (int u = 0; u < 8; ++u) acc[u] += static_cast<u32>(f * sc.st[k][u]);
    }
    for (int u = 0; u < 8; ++u) tt[l][u] = idct_first(acc[u]);
  }
  for (int r = 0; r < 8; ++r) {
    u32 acc[8] = {};
    for (int k = 0; k < 8; ++k) {
      if (!b.row_nonzero[k]) continue;
      const s32 t = tt[k][r];
      for (int x = 0; x < 8; ++x) acc[x] += static_cast<u32>(t * sc.st[k][x]);
    }
    for (int x = 0; x < 8; ++x) out[r * 8 + x] = static_cast<s8>(idct_second(acc[x]));
  }
}

inline u32 five_bits(u32 v) {
  const u32 c = ((v & 0xFCu) + 4) >> 3;
  return c > 31 ? 31 : c;
}

// 16 x 16 pixels from Cr, Cb and Y1..Y4, appended in row-major order.
void emit_macroblock(const s8 blk[kBlocksPerMacroblock][64], u8* dst) {
  const MdecState& s = g_mdec;
  const s8* cr = blk[0];
  const s8* cb = blk[1];
  const u32 flip24 = s.signed_out ? 0x80u : 0u;
  const u32 flip15 = s.signed_out ? 0x4210u : 0u;
  const u32 bit15 = s.bit15 ? 0x8000u : 0u;
  for (int r = 0; r < 16; ++r) {
    for (int x = 0; x < 16; ++x) {
      const s8* yb = blk[2 + (r >= 8 ? 2 : 0) + (x >= 8 ? 1 : 0)];
      const s32 y = yb[(r & 7) * 8 + (x & 7)];
      const s32 vr = cr[(r >> 1) * 8 + (x >> 1)];
      const s32 vb = cb[(r >> 1) * 8 + (x >> 1)];
      const u32 red = static_cast<u32>(wrap9_clamp(y + ((359 * vr + 128) >> 8))) ^ 0x80u;
      const u32 green =
          static_cast<u32>(wrap9_clamp(y + ((static_cast<s32>(static_cast<u32>(-88 * vb) & ~0x1Fu) - 183 * vr + 128) >> 8))) ^
          0x80u;
      const u32 blue = static_cast<u32>(wrap9_clamp(y + ((454 * vb + 128) >> 8))) ^ 0x80u;
      if (s.depth == 2) {
        u8* px = dst + (r * 16 + x) * 3;
        px[0] = static_cast<u8>((red & 0xFF) ^ flip24);
        px[1] = static_cast<u8>((green & 0xFF) ^ flip24);
        px[2] = static_cast<u8>((blue & 0xFF) ^ flip24);
      } else {
        const u32 p = ((five_bits(red & 0xFF) | five_bits(green & 0xFF) << 5 | five_bits(blue & 0xFF) << 10) ^ flip15) | bit15;
        u8* px = dst + (r * 16 + x) * 2;
        px[0] = static_cast<u8>(p);
        px[1] = static_cast<u8>(p >> 8);
      }
    }
  }
}

// Room for n more output bytes; false (the data is dropped) when growth fails.
bool reserve_output(u32 n) {
  const u64 want = static_cast<u64>(g_mdec.output_length) + n;
  return want <= 0xFFFFFFFFull && mdec_ensure_output_capacity(static_cast<u32>(want));
}

// Depth 1 gives a byte a pixel; depth 0 keeps each byte's upper four bits
// and packs two pixels a byte, the first in the low nibble.
void decode_monochrome() {
  MdecState& s = g_mdec;
  ScaleColumns sc;
  load_scale_columns(&sc);
  const bool four_bit = s.depth == 0;
  const u32 bytes = four_bit ? 32 : 64;
  u32 pos = 0;
  Block b;
  while (pos < s.param_count) {
    if (!decode_rle_block(s.quant_luma, &pos, &b)) break;
    s8 pixels[64];
    idct(b, sc, pixels);
    if (!reserve_output(bytes)) continue;
    u8* dst = s.output + s.output_length;
    const u8 flip = s.signed_out ? 0 : 0x80;
    if (four_bit) {
      for (int i = 0; i < 64; i += 2) {
        const u8 first = static_cast<u8>(pixels[i]) ^ flip, second = static_cast<u8>(pixels[i + 1]) ^ flip;
        dst[i / 2] = static_cast<u8>((first >> 4) | (second & 0xF0));
      }
    } else {
      for (int i = 0; i < 64; ++i) dst[i] = static_cast<u8>(pixels[i]) ^ flip;
    }
    s.output_length += bytes;
  }
  s.halfwords_consumed = pos;
  s.result_code = pos < s.param_count ? 4 : 1;
}

void decode_colour() {
  MdecState& s = g_mdec;
  ScaleColumns sc;
  load_scale_columns(&sc);
  const u32 bytes = s.depth == 2 ? 768 : 512;
  u32 pos = 0;
  Block b;
  s8 blk[kBlocksPerMacroblock][64];
  while (pos < s.param_count && s.result_code == 0) {
    for (int i = 0; i < kBlocksPerMacroblock; ++i) {
      if (!decode_rle_block(i < 2 ? s.quant_chroma : s.quant_luma, &pos, &b)) {
        s.result_code = 2 + i;
        break;
      }
      idct(b, sc, blk[i]);
    }
    if (s.result_code) break;
    ++s.macroblocks;
    if (!reserve_output(bytes)) continue;
    emit_macroblock(blk, s.output + s.output_length);
    s.output_length += bytes;
  }
  if (s.result_code == 0 && pos >= s.param_count) s.result_code = 1;
  s.halfwords_consumed = pos;
  mdec_last_color_decode_cycle = static_cast<s64>(psx_cycle_count);
}

}  // namespace

void mdec_execute_command(void) {
  MdecState& s = g_mdec;
  const u16* p = s.params;
  switch (s.command >> 29) {
    case 1:
      ++g_mdec_decode_count;
      s.output_length = 0;
      s.output_pos = 0;
      s.macroblocks = s.blocks = s.result_code = s.halfwords_consumed = 0;
      s.output_words_read = s.reads_past_end = 0;
      s.halfwords_supplied = s.param_count;
      if (s.depth < 2) {
        decode_monochrome();
      } else {
        decode_colour();
      }
      break;
    case 2:
      for (int i = 0; i < 64; ++i) s.quant_luma[i] = static_cast<u8>(p[i >> 1] >> (8 * (i & 1)));
      if (s.command & 1u) {
        for (int i = 0; i < 64; ++i) s.quant_chroma[i] = static_cast<u8>(p[32 + (i >> 1)] >> (8 * (i & 1)));
      } else {
        std::memcpy(s.quant_chroma, s.quant_luma, sizeof s.quant_chroma);
      }
      break;
    case 3:
      // Stored transposed and scaled down by 8 so the passes fit in 32 bits.
      for (int i = 0; i < 64; ++i) s.scale[(i & 7) * 8 + (i >> 3)] = static_cast<s16>(static_cast<s16>(p[i]) >> 3);
      break;
    default: break;
  }
}
