// The GTE command set on an unpacked register file, with the console's
// fixed-point rules: 44-bit accumulator stages, lm/sf, every saturation flag,
// the unsigned Newton-Raphson divide and the known hardware quirks.
#include "geometry/gte.h"
#include "geometry/gte_arith.h"
#include "geometry/gte_enhancement_state.h"
#include "geometry/gte_groups.h"
#include "geometry/precision_shadow_hooks.h"

#include <algorithm>
#include <array>

namespace {

using Trelvan::GTE::GTEState;
using namespace gte_arith;

// The divide's reciprocal seeds, computed by the compiler: the table exists
// before any thread can ask for it and is never written.
struct UnrTable {
  u8 v[GTE_UNR_TABLE_SIZE];
};
constexpr UnrTable make_unr_table() {
  UnrTable t{};
  for (u32 i = 0; i < 256; ++i) {
    const s32 v = ((0x40000 / static_cast<s32>(i + 0x100)) + 1) / 2 - 0x101;
    t.v[i] = static_cast<u8>(v > 0 ? v : 0);
  }
  t.v[256] = t.v[255];
  return t;
}
constexpr UnrTable kUnrTable = make_unr_table();
static_assert(kUnrTable.v[0] == 0xFF && kUnrTable.v[256] == 0x00);

// The unsigned Newton-Raphson divide (gte_divide's body, inlined into the
// projection so its flag stays in a register).
GTE_INLINE u32 unr_divide(u32 h, u32 sz3, u32* flag) {
  if (h < sz3 * 2) {
    const u8* table = kUnrTable.v;
    // sz3 > 0 here; normalise it to 0x8000..0xFFFF.
    const int z = __builtin_clz(sz3 & 0xFFFF) - 16;
    const u32 n = h << z;
    u32 d = sz3 << z;
    const u32 u = table[((d & 0x7FC0) + 0x40) >> 7] + 0x101u;
    d = (0x2000080u - d * u) >> 8;
    d = (0x80u + d * u) >> 8;
    const u64 q = (u64{n} * d + 0x8000u) >> 16;
    return static_cast<u32>(std::min<u64>(q, 0x1FFFF));
  }
  *flag |= GTE_FLAG_DIV_OVERFLOW;
  return 0x1FFFF;
}

// The depth cue of a projection's last vertex (MAC0, IR0).
template <class State>
GTE_INLINE void depth_cue_last(State* s, u32 q, u32* flag) {
  const s64 dq = s64{s->DQA} * q + s->DQB;
  mac0_check(flag, dq);
  s->MAC0 = static_cast<s32>(dq);
  // IR0 comes from the whole sum, not from the 32 bits kept in MAC0.
  const s64 ir0 = dq >> 12;
  if (ir0 < 0) {
    s->IR0 = 0;
    *flag |= GTE_FLAG_IR0_SAT;
  } else if (ir0 > 0x1000) {
    s->IR0 = 0x1000;
    *flag |= GTE_FLAG_IR0_SAT;
  } else {
    s->IR0 = static_cast<s16>(ir0);
  }
}

// A projection's camera-space results from its sums: MAC1..3, IR1..3
// and the SZ FIFO push; returns SZ3.
template <class State>
GTE_INLINE u16 camera_results(State* s, const s64 sum[3], int shift, bool lm, u32* flag) {
  s->MAC1 = static_cast<s32>(sum[0] >> shift);
  s->MAC2 = static_cast<s32>(sum[1] >> shift);
  s->MAC3 = static_cast<s32>(sum[2] >> shift);
  s->IR1 = sat_ir(flag, 0, static_cast<s32>(sum[0] >> shift), lm);
  s->IR2 = sat_ir(flag, 1, static_cast<s32>(sum[1] >> shift), lm);
  // The IR3 flag looks at the depth (sum >> 12), not at the value saturated.
  u32 ignored = 0;
  s->IR3 = sat_ir(&ignored, 2, static_cast<s32>(sum[2] >> shift), lm);
  const s64 z = sum[2] >> 12;
  if (z < -0x8000 || z > 0x7FFF) *flag |= GTE_FLAG_IR3_SAT;

  s->SZ0 = s->SZ1;
  s->SZ1 = s->SZ2;
  s->SZ2 = s->SZ3;
  const u16 sz3 = sat_u16(flag, z);
  s->SZ3 = sz3;
  return sz3;
}

// The projection's 16.16 screen sums saturated into SX2/SY2 and pushed.
template <class State>
GTE_INLINE void push_screen(State* s, s64 sx, s64 sy, u32* flag) {
  mac0_check(flag, sx);
  mac0_check(flag, sy);
  const s32 sx2 = sat_screen(flag, GTE_FLAG_SX2_SAT, sx >> 16);
  const s32 sy2 = sat_screen(flag, GTE_FLAG_SY2_SAT, sy >> 16);
  s->SXY0 = s->SXY1;
  s->SXY1 = s->SXY2;
  s->SXY2 = (static_cast<u32>(sx2) & 0xFFFF) | (static_cast<u32>(sy2) << 16);
  s->SXYP = s->SXY2;
}

// One perspective transform on a GTEState or on ProjectionFile (the fields
// alone). FLAG bits gather in *flag, a local of the caller: kept in the state
// it would be reloaded after every MAC store.
template <bool kLast, class State>
GTE_INLINE void rtps_vertex(State* s, const short* vector, int shift, bool lm, u32* flag) {
  // Read before any field is written (the vector lies in the state).
  const s64 v[3] = {vector[0], vector[1], vector[2]};
  // Row by row with the row a constant, so each stage's flag bit is one.
  const auto row = [&](int i) __attribute__((always_inline)) {
    s64 a = s64{s->TR[i]} * 0x1000;
    a = mac_stage(flag, i, a + s->RT[i][0] * v[0]);
    a = mac_stage(flag, i, a + s->RT[i][1] * v[1]);
    return mac_stage(flag, i, a + s->RT[i][2] * v[2]);
  };
  const s64 sum[3] = {row(0), row(1), row(2)};
  const u16 sz3 = camera_results(s, sum, shift, lm, flag);

  const u32 q = unr_divide(s->H, sz3, flag);

  const s64 sx = s64{s->IR1} * q + s->OFX;
  const s64 sy = s64{s->IR2} * q + s->OFY;
  push_screen(s, sx, sy, flag);

  if (kLast) depth_cue_last(s, q, flag);
}

// The same transform with the enhancements (field of view, squeeze and dome,
// render pose and view, precise push and the geometry-correction table).
// Taken only while one of them is away from neutral or precision tracking
// runs, so the console's path above stays as it is.
template <bool kLast, class State>
__attribute__((noinline)) void rtps_vertex_enh(State* s, const short* vector, int shift, bool lm, u32* flag,
                                                const GteEnhCommand& ec) {
  const GteEnhancement& e = g_gte_enh;
  const s64 v[3] = {vector[0], vector[1], vector[2]};
  const bool rotate = e.rotation_active;
  s64 sum[3];
  // Unrolled like the console's path: each stage's flag bit is a constant.
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    s64 a = (s64{s->TR[i]} + (rotate ? 0 : s64{e.view[i]})) * 0x1000;
    a = mac_stage(flag, i, a + s->RT[i][0] * v[0]);
    a = mac_stage(flag, i, a + s->RT[i][1] * v[1]);
    if (rotate)
      sum[i] = static_cast<s64>(static_cast<u64>(a + s->RT[i][2] * v[2]) << 20) >> 20;
    else
      sum[i] = mac_stage(flag, i, a + s->RT[i][2] * v[2]);
  }
  if (rotate) {
    // Camera space through the pose's rotation; the last stage's flags are
    // taken on the transformed sums.
    const s32(&m)[3][3] = e.pose.rotation;
    const s64 c[3] = {sum[0], sum[1], sum[2]};
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
      const __int128 t = static_cast<__int128>(c[0]) * m[i][0] + static_cast<__int128>(c[1]) * m[i][1] +
                         static_cast<__int128>(c[2]) * m[i][2];
      sum[i] = mac_stage(flag, i, s64{e.view[i]} * 0x1000 + static_cast<s64>(t >> 12));
    }
  }
  const u16 sz3 = camera_results(s, sum, shift, lm, flag);

  const u32 h = ec.h;
  const u32 q = unr_divide(h, sz3, flag);

  GteProjectedVertex pv;
  pv.override_projection = e.pose.projection_mode != 0 && sz3 != 0;
  pv.scale_kind = 0;
  if (pv.override_projection) {
    const PSXRenderPose& p = e.pose;
    s64 px = s64{s->IR1} * p.viewport_w / sz3;
    s64 py = s64{s->IR2} * p.viewport_h / sz3;
    if (p.reference_h) {
      px = px * h / p.reference_h;
      py = py * h / p.reference_h;
    }
    pv.sx = px + s->OFX + p.offset_x;
    pv.sy = py + s->OFY + p.offset_y;
  } else {
    pv.sx = gte_enh_scale_x(s64{s->IR1} * q, sz3, ec.native_43, &pv.scale_kind) + s->OFX;
    pv.sy = s64{s->IR2} * q + s->OFY;
  }
  push_screen(s, pv.sx, pv.sy, flag);

  pv.sum[0] = sum[0];
  pv.sum[1] = sum[1];
  pv.sum[2] = sum[2];
  pv.mac1 = s->MAC1;
  pv.mac2 = s->MAC2;
  pv.ir1 = s->IR1;
  pv.ir2 = s->IR2;
  pv.ofx = s->OFX;
  pv.ofy = s->OFY;
  pv.h = h;
  pv.sz3 = sz3;
  pv.sxy = s->SXY2;
  pv.shift = shift;
  pv.lm = lm;
  gte_enh_vertex_done(pv);

  if (kLast) depth_cue_last(s, q, flag);
}

// One vertex, the enhanced form when any enhancement is live (ec set).
template <bool kLast, class State>
GTE_INLINE void project_vertex(State* s, const short* vector, int shift, bool lm, u32* flag,
                               const GteEnhCommand* ec) {
  if (__builtin_expect(ec != nullptr, 0))
    rtps_vertex_enh<kLast>(s, vector, shift, lm, flag, *ec);
  else
    rtps_vertex<kLast>(s, vector, shift, lm, flag);
}

inline bool enhancements_live() { return g_gte_enh.any || g_pgxp_active; }

// The command's shared enhancement values in *storage when live, else null.
inline const GteEnhCommand* enhanced_command(u16 h, GteEnhCommand* storage) {
  if (__builtin_expect(!enhancements_live(), 1)) return nullptr;
  *storage = gte_enh_command(h);
  return storage;
}

// What the projection reads and writes, loaded from the CPU words: a local
// the compiler keeps in registers, where a whole GTEState stays in memory.
struct ProjectionFile {
  s16 RT[3][3];
  s32 TR[3];
  s32 OFX, OFY, DQB;
  u16 H;
  s16 DQA;
  u32 SXY0, SXY1, SXY2, SXYP;
  u16 SZ0, SZ1, SZ2, SZ3;
  s16 IR0, IR1, IR2, IR3;
  s32 MAC0, MAC1, MAC2, MAC3;
};

inline u32 summarised(u32 flag) { return (flag & GTE_FLAG_ERROR_MASK) ? flag | GTE_FLAG_ERROR : flag; }

// Colour bytes of RGBC.
inline s32 col_r(const GTEState* s) { return static_cast<s32>(s->RGBC & 0xFF); }
inline s32 col_g(const GTEState* s) { return static_cast<s32>((s->RGBC >> 8) & 0xFF); }
inline s32 col_b(const GTEState* s) { return static_cast<s32>((s->RGBC >> 16) & 0xFF); }

inline void set_mac_ir(GTEState* s, const s32 mac[3], bool lm) {
  s->MAC1 = mac[0];
  s->MAC2 = mac[1];
  s->MAC3 = mac[2];
  s->IR1 = sat_ir(&s->FLAG, 0, mac[0], lm);
  s->IR2 = sat_ir(&s->FLAG, 1, mac[1], lm);
  s->IR3 = sat_ir(&s->FLAG, 2, mac[2], lm);
}

// Colour FIFO push from MAC1..MAC3 (each / 16), code byte from RGBC.
inline void push_colour(GTEState* s) {
  const u32 r = sat_colour(&s->FLAG, 0, s->MAC1 >> 4);
  const u32 g = sat_colour(&s->FLAG, 1, s->MAC2 >> 4);
  const u32 b = sat_colour(&s->FLAG, 2, s->MAC3 >> 4);
  s->RGB0 = s->RGB1;
  s->RGB1 = s->RGB2;
  s->RGB2 = r | (g << 8) | (b << 16) | (s->RGBC & 0xFF000000u);
}

inline void finish(GTEState* s) { s->FLAG = summarised(s->FLAG); }

// The three-row loops below are unrolled (clang reads the GCC pragma too), so
// each stage's flag bit is a constant: measured ~25 % off the lighting commands.

// MAC = LL x vector, IR saturated with lm.
void light_transform(GTEState* s, const short* v, int shift, bool lm) {
  s32 mac[3];
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    s64 a = mac_stage(&s->FLAG, i, s64{s->LL[i][0]} * v[0]);
    a = mac_stage(&s->FLAG, i, a + s64{s->LL[i][1]} * v[1]);
    a = mac_stage(&s->FLAG, i, a + s64{s->LL[i][2]} * v[2]);
    mac[i] = static_cast<s32>(a >> shift);
  }
  set_mac_ir(s, mac, lm);
}

// MAC = BK*0x1000 + LR x IR, IR saturated with lm.
void light_color(GTEState* s, int shift, bool lm) {
  const s64 ir[3] = {s->IR1, s->IR2, s->IR3};
  s32 mac[3];
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    s64 a = s64{s->BK[i]} * 0x1000;
    a = mac_stage(&s->FLAG, i, a + s->LR[i][0] * ir[0]);
    a = mac_stage(&s->FLAG, i, a + s->LR[i][1] * ir[1]);
    a = mac_stage(&s->FLAG, i, a + s->LR[i][2] * ir[2]);
    mac[i] = static_cast<s32>(a >> shift);
  }
  set_mac_ir(s, mac, lm);
}

// The colour x IR products every colour-output and depth-cue path starts from.
inline void colour_products(const GTEState* s, s64 m[3]) {
  m[0] = (s64{col_r(s)} * s->IR1) << 4;
  m[1] = (s64{col_g(s)} * s->IR2) << 4;
  m[2] = (s64{col_b(s)} * s->IR3) << 4;
}

// MAC = (colour * IR) << 4, IR saturated with lm, colour FIFO.
void color_output(GTEState* s, int shift, bool lm) {
  s64 m[3];
  colour_products(s, m);
  s32 mac[3];
  for (int i = 0; i < 3; ++i) mac[i] = static_cast<s32>(mac_stage(&s->FLAG, i, m[i]) >> shift);
  set_mac_ir(s, mac, lm);
  push_colour(s);
}

// Interpolation of (M1, M2, M3) towards the far colour by IR0, colour FIFO.
void depth_cue_from_mac(GTEState* s, const s64 m[3], int shift, bool lm) {
  s32 t[3];
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    const s64 d = mac_stage(&s->FLAG, i, s64{s->FC[i]} * 0x1000 - m[i]);
    // The difference passes through the 32-bit MAC register before it is
    // saturated; with sf = 0 the upper bits are lost there.
    t[i] = sat_ir(&s->FLAG, i, static_cast<s32>(d >> shift), false);
  }
  s32 mac[3];
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    const s64 a = mac_stage(&s->FLAG, i, m[i] + s64{s->IR0} * t[i]);
    mac[i] = static_cast<s32>(a >> shift);
  }
  set_mac_ir(s, mac, lm);
  push_colour(s);
}

inline void depth_cue_colour_products(GTEState* s, int shift, bool lm) {
  s64 m[3];
  colour_products(s, m);
  depth_cue_from_mac(s, m, shift, lm);
}

}  // namespace

const u8* gte_unr_table() { return kUnrTable.v; }

u32 gte_divide(u32 h, u32 sz3, u32* flag) { return unr_divide(h, sz3, flag); }

// The words must be canonical (gte_canonical_pass): then the words left are
// those of gte_unpack, gte_rtps/gte_rtpt and gte_pack.
void gte_project_words(CPUState* cpu, unsigned command, bool three) {
  u32* d = cpu->gte_data;
  const u32* c = cpu->gte_ctrl;
  ProjectionFile p;
  gte_unpack_matrix(c, GTE_C_RT11RT12, p.RT);
  p.TR[0] = static_cast<s32>(c[GTE_C_TRX]);
  p.TR[1] = static_cast<s32>(c[GTE_C_TRY]);
  p.TR[2] = static_cast<s32>(c[GTE_C_TRZ]);
  p.OFX = static_cast<s32>(c[GTE_C_OFX]);
  p.OFY = static_cast<s32>(c[GTE_C_OFY]);
  p.H = static_cast<u16>(c[GTE_C_H]);
  p.DQA = static_cast<s16>(c[GTE_C_DQA]);
  p.DQB = static_cast<s32>(c[GTE_C_DQB]);
  p.SXY0 = d[GTE_D_SXY0];
  p.SXY1 = d[GTE_D_SXY1];
  p.SXY2 = d[GTE_D_SXY2];
  p.SZ0 = static_cast<u16>(d[GTE_D_SZ0]);
  p.SZ1 = static_cast<u16>(d[GTE_D_SZ1]);
  p.SZ2 = static_cast<u16>(d[GTE_D_SZ2]);
  p.SZ3 = static_cast<u16>(d[GTE_D_SZ3]);
  p.IR0 = static_cast<s16>(d[GTE_D_IR0]);
  p.MAC0 = static_cast<s32>(d[GTE_D_MAC0]);
  const auto vertex = [d](u32 i) {
    return std::array<short, 3>{static_cast<short>(d[2 * i]), static_cast<short>(d[2 * i] >> 16),
                                static_cast<short>(d[2 * i + 1])};
  };
  const int shift = cmd_shift(command);
  const bool lm = cmd_lm(command);
  u32 flag = 0;
  GteEnhCommand ec_storage;
  const GteEnhCommand* enhanced = enhanced_command(p.H, &ec_storage);
  if (three) {
    project_vertex<false>(&p, vertex(0).data(), shift, lm, &flag, enhanced);
    project_vertex<false>(&p, vertex(1).data(), shift, lm, &flag, enhanced);
    project_vertex<true>(&p, vertex(2).data(), shift, lm, &flag, enhanced);
  } else {
    project_vertex<true>(&p, vertex(0).data(), shift, lm, &flag, enhanced);
  }
  d[GTE_D_SXY0] = p.SXY0;
  d[GTE_D_SXY1] = p.SXY1;
  d[GTE_D_SXY2] = p.SXY2;
  d[GTE_D_SXYP] = p.SXY2;
  d[GTE_D_SZ0] = p.SZ0;
  d[GTE_D_SZ1] = p.SZ1;
  d[GTE_D_SZ2] = p.SZ2;
  d[GTE_D_SZ3] = p.SZ3;
  d[GTE_D_IR0] = sext16(static_cast<u16>(p.IR0));
  d[GTE_D_IR1] = sext16(static_cast<u16>(p.IR1));
  d[GTE_D_IR2] = sext16(static_cast<u16>(p.IR2));
  d[GTE_D_IR3] = sext16(static_cast<u16>(p.IR3));
  d[GTE_D_IRGB] = d[GTE_D_ORGB] = packed_colour(p.IR1, p.IR2, p.IR3);
  d[GTE_D_MAC0] = static_cast<u32>(p.MAC0);
  d[GTE_D_MAC1] = static_cast<u32>(p.MAC1);
  d[GTE_D_MAC2] = static_cast<u32>(p.MAC2);
  d[GTE_D_MAC3] = static_cast<u32>(p.MAC3);
  cpu->gte_ctrl[GTE_C_FLAG] = flag_canonical(flag);
}

namespace Trelvan::GTE {

void gte_rtps_internal(GTEState* s, short* v, bool last, unsigned command) {
  u32 flag = s->FLAG;
  GteEnhCommand ec_storage;
  const GteEnhCommand* enhanced = enhanced_command(s->H, &ec_storage);
  if (last)
    project_vertex<true>(s, v, cmd_shift(command), cmd_lm(command), &flag, enhanced);
  else
    project_vertex<false>(s, v, cmd_shift(command), cmd_lm(command), &flag, enhanced);
  s->FLAG = flag;
}

void gte_rtps(GTEState* s, unsigned command) {
  u32 flag = 0;
  GteEnhCommand ec_storage;
  project_vertex<true>(s, s->V0, cmd_shift(command), cmd_lm(command), &flag, enhanced_command(s->H, &ec_storage));
  s->FLAG = summarised(flag);
}

void gte_rtpt(GTEState* s, unsigned command) {
  const int shift = cmd_shift(command);
  const bool lm = cmd_lm(command);
  u32 flag = 0;
  GteEnhCommand ec_storage;
  const GteEnhCommand* enhanced = enhanced_command(s->H, &ec_storage);
  project_vertex<false>(s, s->V0, shift, lm, &flag, enhanced);
  project_vertex<false>(s, s->V1, shift, lm, &flag, enhanced);
  project_vertex<true>(s, s->V2, shift, lm, &flag, enhanced);
  s->FLAG = summarised(flag);
}

void gte_nclip(GTEState* s, unsigned) {
  s->FLAG = 0;
  const s64 v = nclip_sum(s->SXY0, s->SXY1, s->SXY2);
  mac0_check(&s->FLAG, v);
  const u32 sxy[3] = {s->SXY0, s->SXY1, s->SXY2};
  const u32 sz[3] = {s->SZ1, s->SZ2, s->SZ3};
  s->MAC0 = gte_enh_nclip(sxy, sz, gte_enh_scaled_h(s->H), static_cast<s32>(v));
  finish(s);
}

void gte_op(GTEState* s, unsigned command) {
  s->FLAG = 0;
  const int shift = cmd_shift(command);
  const s64 d1 = s->RT[0][0], d2 = s->RT[1][1], d3 = s->RT[2][2];
  const s64 ir1 = s->IR1, ir2 = s->IR2, ir3 = s->IR3;
  const s64 p[3][2] = {{ir3 * d2, ir2 * d3}, {ir1 * d3, ir3 * d1}, {ir2 * d1, ir1 * d2}};
  s32 mac[3];
  for (int i = 0; i < 3; ++i) {
    s64 a = mac_stage(&s->FLAG, i, p[i][0]);
    a = mac_stage(&s->FLAG, i, a - p[i][1]);
    mac[i] = static_cast<s32>(a >> shift);
  }
  set_mac_ir(s, mac, cmd_lm(command));
  finish(s);
}

void gte_dpcs(GTEState* s, unsigned command) {
  s->FLAG = 0;
  const s64 m[3] = {s64{col_r(s)} << 16, s64{col_g(s)} << 16, s64{col_b(s)} << 16};
  depth_cue_from_mac(s, m, cmd_shift(command), cmd_lm(command));
  finish(s);
}

void gte_intpl(GTEState* s, unsigned command) {
  s->FLAG = 0;
  const s64 m[3] = {s64{s->IR1} << 12, s64{s->IR2} << 12, s64{s->IR3} << 12};
  depth_cue_from_mac(s, m, cmd_shift(command), cmd_lm(command));
  finish(s);
}

void gte_mvmva(GTEState* s, unsigned command) {
  s->FLAG = 0;
  const int shift = cmd_shift(command);
  const bool lm = cmd_lm(command);
  const u32 mx = (command >> 17) & 3;
  const u32 vs = (command >> 15) & 3;
  const u32 cv = (command >> 13) & 3;

  s32 m[3][3];
  if (mx == 3) {
    // No fourth matrix exists; the hardware reads this mixture instead.
    const s32 r4 = col_r(s) << 4;
    const s32 rows[3][3] = {{-r4, r4, s->IR0},
                            {s->RT[0][2], s->RT[0][2], s->RT[0][2]},
                            {s->RT[1][1], s->RT[1][1], s->RT[1][1]}};
    std::copy(&rows[0][0], &rows[0][0] + 9, &m[0][0]);
  } else {
    const s16(*src)[3] = mx == 0 ? s->RT : mx == 1 ? s->LL : s->LR;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] = src[i][j];
  }

  s32 v[3];
  switch (vs) {
    case 0: v[0] = s->V0[0], v[1] = s->V0[1], v[2] = s->V0[2]; break;
    case 1: v[0] = s->V1[0], v[1] = s->V1[1], v[2] = s->V1[2]; break;
    case 2: v[0] = s->V2[0], v[1] = s->V2[1], v[2] = s->V2[2]; break;
    default: v[0] = s->IR1, v[1] = s->IR2, v[2] = s->IR3; break;
  }

  s64 tr[3] = {0, 0, 0};
  const s32* tsrc = cv == 0 ? s->TR : cv == 1 ? s->BK : cv == 2 ? s->FC : nullptr;
  if (tsrc)
    for (int i = 0; i < 3; ++i) tr[i] = s64{tsrc[i]} * 0x1000;

  s32 mac[3];
  for (int i = 0; i < 3; ++i) {
    s64 a;
    if (cv == 2) {
      // Far-colour translation is broken in hardware: the first stage only
      // raises flags and its result is dropped.
      const s64 first = mac_stage(&s->FLAG, i, tr[i] + s64{m[i][0]} * v[0]);
      sat_ir(&s->FLAG, i, static_cast<s32>(first >> shift), false);
      a = mac_stage(&s->FLAG, i, s64{m[i][1]} * v[1]);
      a = mac_stage(&s->FLAG, i, a + s64{m[i][2]} * v[2]);
    } else {
      a = mac_stage(&s->FLAG, i, tr[i] + s64{m[i][0]} * v[0]);
      a = mac_stage(&s->FLAG, i, a + s64{m[i][1]} * v[1]);
      a = mac_stage(&s->FLAG, i, a + s64{m[i][2]} * v[2]);
    }
    mac[i] = static_cast<s32>(a >> shift);
  }
  set_mac_ir(s, mac, lm);
  finish(s);

  if (!g_gte_replay_active) {
    PGXPMvmvaRecord rec{};
    rec.mx = mx;
    rec.v = vs;
    rec.cv = cv;
    rec.shift = static_cast<u32>(shift);
    std::copy(&m[0][0], &m[0][0] + 9, &rec.matrix[0][0]);
    std::copy(v, v + 3, rec.vector);
    std::copy(tr, tr + 3, rec.translation);
    std::copy(mac, mac + 3, rec.mac);
    rec.ir[0] = s->IR1;
    rec.ir[1] = s->IR2;
    rec.ir[2] = s->IR3;
    rec.flag = s->FLAG;
    pgxp_gte_mvmva(&rec);
  }
}

void gte_ncds_internal(GTEState* s, short* v, unsigned command) {
  const int shift = cmd_shift(command);
  const bool lm = cmd_lm(command);
  light_transform(s, v, shift, lm);
  light_color(s, shift, lm);
  depth_cue_colour_products(s, shift, lm);
}

void gte_nccs_internal(GTEState* s, short* v, unsigned command) {
  const int shift = cmd_shift(command);
  const bool lm = cmd_lm(command);
  light_transform(s, v, shift, lm);
  light_color(s, shift, lm);
  color_output(s, shift, lm);
}

void gte_ncs_internal(GTEState* s, short* v, unsigned command) {
  const int shift = cmd_shift(command);
  const bool lm = cmd_lm(command);
  light_transform(s, v, shift, lm);
  light_color(s, shift, lm);
  push_colour(s);
}

void gte_ncds(GTEState* s, unsigned command) {
  s->FLAG = 0;
  gte_ncds_internal(s, s->V0, command);
  finish(s);
}

void gte_ncdt(GTEState* s, unsigned command) {
  s->FLAG = 0;
  gte_ncds_internal(s, s->V0, command);
  gte_ncds_internal(s, s->V1, command);
  gte_ncds_internal(s, s->V2, command);
  finish(s);
}

void gte_nccs(GTEState* s, unsigned command) {
  s->FLAG = 0;
  gte_nccs_internal(s, s->V0, command);
  finish(s);
}

void gte_ncct(GTEState* s, unsigned command) {
  s->FLAG = 0;
  gte_nccs_internal(s, s->V0, command);
  gte_nccs_internal(s, s->V1, command);
  gte_nccs_internal(s, s->V2, command);
  finish(s);
}

void gte_ncs(GTEState* s, unsigned command) {
  s->FLAG = 0;
  gte_ncs_internal(s, s->V0, command);
  finish(s);
}

void gte_nct(GTEState* s, unsigned command) {
  s->FLAG = 0;
  gte_ncs_internal(s, s->V0, command);
  gte_ncs_internal(s, s->V1, command);
  gte_ncs_internal(s, s->V2, command);
  finish(s);
}

void gte_cdp(GTEState* s, unsigned command) {
  s->FLAG = 0;
  const int shift = cmd_shift(command);
  const bool lm = cmd_lm(command);
  light_color(s, shift, lm);
  depth_cue_colour_products(s, shift, lm);
  finish(s);
}

void gte_cc(GTEState* s, unsigned command) {
  s->FLAG = 0;
  const int shift = cmd_shift(command);
  const bool lm = cmd_lm(command);
  light_color(s, shift, lm);
  color_output(s, shift, lm);
  finish(s);
}

void gte_dpcl(GTEState* s, unsigned command) {
  s->FLAG = 0;
  depth_cue_colour_products(s, cmd_shift(command), cmd_lm(command));
  finish(s);
}

void gte_dpct(GTEState* s, unsigned command) {
  s->FLAG = 0;
  const int shift = cmd_shift(command);
  const bool lm = cmd_lm(command);
  // Each pass consumes the oldest FIFO entry, so the three entries are
  // processed in turn.
  for (int n = 0; n < 3; ++n) {
    const u32 c = s->RGB0;
    const s64 m[3] = {s64{c & 0xFF} << 16, s64{(c >> 8) & 0xFF} << 16, s64{(c >> 16) & 0xFF} << 16};
    depth_cue_from_mac(s, m, shift, lm);
  }
  finish(s);
}

void gte_sqr(GTEState* s, unsigned command) {
  s->FLAG = 0;
  const int shift = cmd_shift(command);
  const s64 ir[3] = {s->IR1, s->IR2, s->IR3};
  s32 mac[3];
  for (int i = 0; i < 3; ++i) {
    const u64 sq = static_cast<u64>(ir[i] * ir[i]);
    mac[i] = static_cast<s32>(sq >> shift);
  }
  set_mac_ir(s, mac, cmd_lm(command));
  finish(s);
}

void gte_avsz3(GTEState* s, unsigned) {
  s->FLAG = 0;
  const s64 p = s64{s->ZSF3} * (s64{s->SZ1} + s->SZ2 + s->SZ3);
  mac0_check(&s->FLAG, p);
  s->MAC0 = static_cast<s32>(p);
  // OTZ comes from the whole product, not from the 32 bits kept in MAC0.
  s->OTZ = sat_u16(&s->FLAG, p >> 12);
  finish(s);
}

void gte_avsz4(GTEState* s, unsigned) {
  s->FLAG = 0;
  const s64 p = s64{s->ZSF4} * (s64{s->SZ0} + s->SZ1 + s->SZ2 + s->SZ3);
  mac0_check(&s->FLAG, p);
  s->MAC0 = static_cast<s32>(p);
  s->OTZ = sat_u16(&s->FLAG, p >> 12);
  finish(s);
}

void gte_gpf(GTEState* s, unsigned command) {
  s->FLAG = 0;
  const int shift = cmd_shift(command);
  const s64 ir[3] = {s->IR1, s->IR2, s->IR3};
  s32 mac[3];
  for (int i = 0; i < 3; ++i) mac[i] = static_cast<s32>(mac_stage(&s->FLAG, i, s->IR0 * ir[i]) >> shift);
  set_mac_ir(s, mac, cmd_lm(command));
  push_colour(s);
  finish(s);
}

void gte_gpl(GTEState* s, unsigned command) {
  s->FLAG = 0;
  const int shift = cmd_shift(command);
  const s64 ir[3] = {s->IR1, s->IR2, s->IR3};
  const s64 old[3] = {s->MAC1, s->MAC2, s->MAC3};
  s32 mac[3];
  // No accumulator flags here: the console raises none for GPL. Only the
  // low 32 bits survive the shift back, so no wrap is needed either.
  for (int i = 0; i < 3; ++i)
    mac[i] = static_cast<s32>((old[i] * (s64{1} << shift) + s->IR0 * ir[i]) >> shift);
  set_mac_ir(s, mac, cmd_lm(command));
  push_colour(s);
  finish(s);
}

}  // namespace Trelvan::GTE
