// The CPU side of the precision shadows: after every load, store, ALU,
// multiply/divide and COP2 transfer the destination's shadow is moved,
// updated or dropped, so a precise GTE position survives its trip through
// registers and RAM and is dropped as soon as the guest changes its value.
// In CPU mode double-precision value records also follow integer arithmetic.
// Anything a rule does not cover gives a plain shadow: precision is never
// guessed.
#include <cmath>
#include <utility>

#include "core/mips_fields.h"
#include "geometry/gte.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/precision_shadow_state.h"

namespace {

enum : u32 {
  kOpSpecial = 0x00, kOpAddi = 0x08, kOpAddiu = 0x09, kOpAndi = 0x0C, kOpOri = 0x0D, kOpXori = 0x0E,
  kOpLui = 0x0F, kOpCop2 = 0x12, kOpLb = 0x20, kOpLh = 0x21, kOpLwl = 0x22, kOpLw = 0x23, kOpLbu = 0x24,
  kOpLhu = 0x25, kOpLwr = 0x26, kOpSb = 0x28, kOpSh = 0x29, kOpSwl = 0x2A, kOpSw = 0x2B, kOpSwr = 0x2E,
  kOpLwc2 = 0x32, kOpSwc2 = 0x3A,
};
enum : u32 {
  kFnSll = 0x00, kFnSrl = 0x02, kFnSra = 0x03, kFnSllv = 0x04, kFnSrlv = 0x06, kFnSrav = 0x07,
  kFnMfhi = 0x10, kFnMthi = 0x11, kFnMflo = 0x12, kFnMtlo = 0x13,
  kFnAdd = 0x20, kFnAddu = 0x21, kFnSub = 0x22, kFnSubu = 0x23, kFnAnd = 0x24, kFnOr = 0x25, kFnXor = 0x26,
  kFnNor = 0x27, kFnMult = 0x18, kFnMultu = 0x19, kFnDiv = 0x1A, kFnDivu = 0x1B,
};

inline s32 lo16s(u32 v) { return static_cast<s16>(v); }
inline s32 hi_fixed(u32 v) { return static_cast<s32>(v & 0xFFFF0000u); }

inline PGXPValue* reg(u32 r) { return &g_pgxp.regs.cpu[r]; }
inline PgxpCpuValue* val(u32 r) { return &g_pgxp.regs.cpu_val[r]; }
inline void drop(PgxpCpuValue* v) { v->generation = 0; }
inline void set_val(PgxpCpuValue* v, double value, u32 integer) {
  *v = PgxpCpuValue{value, static_cast<s32>(integer), g_pgxp.generation};
}
inline bool whole_word(u32 op, u32 address, u32 full, u32 left, u32 right) {
  return op == full || (op == left && (address & 3) == 3) || (op == right && (address & 3) == 0);
}

// The usable precise half of an operand: its shadow is current, the half is
// valid and the shadow's half still equals the operand's.
// Inlined: a returned record of mixed widths goes through the stack and
// stalls on store forwarding at every call.
struct Half {
  bool usable;
  s32 p;
  bool rounded;
};
[[gnu::always_inline]] inline Half half_of(const PGXPValue* s, u32 value, bool high) {
  if (!pgxp_current(s)) return Half{false, 0, false};
  const u16 valid = high ? PGXP_Y_VALID : PGXP_X_VALID;
  const bool match = high ? ((s->value ^ value) >> 16) == 0 : ((s->value ^ value) & 0xFFFF) == 0;
  if (!(s->flags & valid) || !match) return Half{false, 0, false};
  return Half{true, high ? s->y : s->x, (s->flags & (high ? PGXP_Y_ROUNDED : PGXP_X_ROUNDED)) != 0};
}
inline bool has_depth(const PGXPValue* s) { return pgxp_current(s) && (s->flags & PGXP_Z_VALID) && s->z != 0; }

// A register's precise value: its value record, or a 16-bit value whose
// shadow carries the precise low half.
bool precise_of(u32 r, u32 value, double* out) {
  *out = static_cast<s32>(value);
  if (r == 0) return false;
  if (pgxp_value_current(val(r), value)) {
    *out = val(r)->value;
    return true;
  }
  const PGXPValue* s = reg(r);
  if (!pgxp_current(s) || (s->flags & 3) != 3 || s->value != value || s->y != hi_fixed(value)) return false;
  const s32 sv = static_cast<s32>(value);
  const bool sign_extended = sv >= -32768 && sv <= 32767;
  if (!sign_extended && value > 0xFFFF) return false;
  *out = s->x / 65536.0 + ((!sign_extended && (value & 0x8000)) ? 65536.0 : 0.0);
  return true;
}

// ---- ALU: the 16.16 shadow --------------------------------------------------------------
// The precise forms run only in CPU mode: each rule's guard is inline so the
// hooks' common plain results take no call.
[[gnu::noinline]] void alu_addi_precise(PGXPValue* d, u32 rs, u32 a, s32 imm, u32 result) {
  const PGXPValue* s = reg(rs);
  const Half hx = half_of(s, a, false), hy = half_of(s, a, true);
  if (!hx.usable && !hy.usable) return pgxp_plain(d, result);
  const s32 x = static_cast<s32>(static_cast<u32>(hx.usable ? hx.p : lo16s(a) << 16) + (static_cast<u32>(imm) << 16));
  const s32 y = hy.usable ? hy.p : hi_fixed(result);
  u16 flags = static_cast<u16>(0x3 | (hx.usable && hx.rounded ? PGXP_X_ROUNDED : 0) |
                               (hy.usable && hy.rounded ? PGXP_Y_ROUNDED : 0));
  u16 z = 0;
  if (hx.usable && hy.usable && has_depth(s)) {
    z = s->z;
    flags |= PGXP_Z_VALID;
  }
  pgxp_put(d, x, y, z, flags, result);
}
inline void alu_addi(PGXPValue* d, u32 rs, u32 a, s32 imm, u32 result) {
  if (!g_pgxp.cpu_mode || (result & 0xFFFF0000u) != (a & 0xFFFF0000u) || !pgxp_current(reg(rs)))
    return pgxp_plain(d, result);
  alu_addi_precise(d, rs, a, imm, result);
}

[[gnu::noinline]] void alu_addsub_precise(PGXPValue* d, u32 rs, u32 rt, u32 a, u32 b, u32 result, bool sub) {
  const PGXPValue *s = reg(rs), *t = reg(rt);
  const Half sx = half_of(s, a, false), sy = half_of(s, a, true), tx = half_of(t, b, false), ty = half_of(t, b, true);
  if (!sx.usable && !sy.usable && !tx.usable && !ty.usable) return pgxp_plain(d, result);
  const s32 ax = sx.usable ? sx.p : lo16s(a) << 16, ay = sy.usable ? sy.p : hi_fixed(a);
  const s32 bx = tx.usable ? tx.p : lo16s(b) << 16, by = ty.usable ? ty.p : hi_fixed(b);
  const s32 x = static_cast<s32>(sub ? static_cast<u32>(ax) - static_cast<u32>(bx) : static_cast<u32>(ax) + static_cast<u32>(bx));
  const s32 y = static_cast<s32>(sub ? static_cast<u32>(ay) - static_cast<u32>(by) : static_cast<u32>(ay) + static_cast<u32>(by));
  u16 flags = 0x3;
  if ((sx.usable && sx.rounded) || (tx.usable && tx.rounded)) flags |= PGXP_X_ROUNDED;
  if ((sy.usable && sy.rounded) || (ty.usable && ty.rounded)) flags |= PGXP_Y_ROUNDED;
  const bool s_full = sx.usable && sy.usable && s->value == a && has_depth(s);
  const bool t_full = tx.usable && ty.usable && t->value == b && has_depth(t);
  u16 z = 0;
  if (s_full && !has_depth(t)) z = s->z;
  else if (t_full && !has_depth(s)) z = t->z;
  if (z) flags |= PGXP_Z_VALID;
  pgxp_put(d, x, y, z, flags, result);
}
inline void alu_addsub(PGXPValue* d, u32 rs, u32 rt, u32 a, u32 b, u32 result, bool sub) {
  const u32 expect = sub ? a - b : a + b;
  const u32 hi = sub ? ((a >> 16) - (b >> 16)) & 0xFFFF : ((a >> 16) + (b >> 16)) & 0xFFFF;
  if (!g_pgxp.cpu_mode || expect != result || hi != (result >> 16)) return pgxp_plain(d, result);
  alu_addsub_precise(d, rs, rt, a, b, result, sub);
}

// AND, OR, XOR, NOR and their immediate forms: a half keeps an operand's
// precision when the operation changed it only above its 11-bit coordinate.
// kPair: two register operands; else rs and the immediate.
template <bool kPair>
[[gnu::noinline]] void alu_bitwise(PGXPValue* d, u32 rs, u32 a, u32 rt, u32 b, u32 result, bool ori, u32 imm) {
  const PGXPValue* ops[2] = {reg(rs), kPair ? reg(rt) : nullptr};
  u32 vals[2] = {a, b};
  bool depth[2] = {has_depth(ops[0]), kPair && has_depth(ops[1])};
  if (kPair && depth[1] && !depth[0]) {
    std::swap(ops[0], ops[1]);
    std::swap(vals[0], vals[1]);
    std::swap(depth[0], depth[1]);
  }
  // One half of the result: its precise value, flags and the operand it came
  // from (-1: none). Returned by value so both halves stay in registers.
  struct Out {
    s32 p;
    u16 flags;
    int from;
  };
  const auto half = [&](bool high) __attribute__((always_inline)) {
    const s32 rhalf = static_cast<s16>(high ? result >> 16 : result);
    for (int k = 0; k < (kPair ? 2 : 1); ++k) {
      const Half hv = half_of(ops[k], vals[k], high);
      if (!hv.usable) continue;
      const s32 ohalf = static_cast<s16>(high ? vals[k] >> 16 : vals[k]);
      if (!pgxp_window_ok(hv.p, ohalf, hv.rounded, ohalf)) continue;
      if (((rhalf ^ ohalf) & 0x7FF) != 0) continue;
      return Out{static_cast<s32>(static_cast<u32>(hv.p) + (static_cast<u32>(rhalf - ohalf) << 16)),
                 static_cast<u16>((high ? PGXP_Y_VALID : PGXP_X_VALID) |
                                  (hv.rounded ? (high ? PGXP_Y_ROUNDED : PGXP_X_ROUNDED) : 0)),
                 k};
    }
    return Out{0, static_cast<u16>(rhalf == 0 ? (high ? PGXP_Y_VALID : PGXP_X_VALID) : 0), -1};
  };
  const Out lo = half(false), hi = half(true);
  s32 x = lo.p;
  u16 flags = lo.flags | hi.flags;
  if (ori && !(flags & PGXP_X_VALID) && (a & 0xFFFF) == 0) {
    x = static_cast<s32>(imm << 16);
    flags |= PGXP_X_VALID;
  }
  u16 z = 0;
  if (lo.from >= 0 && lo.from == hi.from && depth[lo.from] && !(kPair && depth[1 - lo.from])) {
    z = ops[lo.from]->z;
    flags |= PGXP_Z_VALID;
  }
  pgxp_put(d, x, hi.p, z, flags, result);
}

// A shift by 16 moves a precise half to the other half.
void alu_shift(PGXPValue* d, u32 rt, u32 a, u32 amount, bool left, u32 result) {
  const PGXPValue* s = reg(rt);
  // A register shifted onto itself is read as the plain value it becomes.
  const bool own = s == d;
  if (!g_pgxp.cpu_mode || amount != 16 || (!own && !pgxp_current(s))) return pgxp_plain(d, result);
  const Half h = own ? Half{false, 0, false} : half_of(s, a, !left);
  if (!left) {
    if (h.usable) pgxp_put(d, h.p, hi_fixed(result), 0, static_cast<u16>(0x3 | (h.rounded ? PGXP_X_ROUNDED : 0)), result);
    else pgxp_put(d, 0, hi_fixed(result), 0, PGXP_Y_VALID, result);
  } else {
    if (h.usable) pgxp_put(d, 0, h.p, 0, static_cast<u16>(0x3 | (h.rounded ? PGXP_Y_ROUNDED : 0)), result);
    else pgxp_put(d, 0, 0, 0, PGXP_X_VALID, result);
  }
}

// ---- ALU: the value records (CPU mode) ---------------------------------------------------
[[gnu::noinline]] void alu_records(u32 w, u32 dst, u32 result, u32 a, u32 b) {
  PgxpCpuValue* d = val(dst);
  const u32 op = op_of(w), fn = funct_of(w), rs = rs_of(w), rt = rt_of(w);
  double pa, pb;
  if (op == kOpSpecial) {
    switch (fn) {
      case kFnAdd: case kFnAddu: case kFnSub: case kFnSubu: {
        const bool sub = fn >= kFnSub;
        if ((sub ? a - b : a + b) != result) return;
        const bool ka = precise_of(rs, a, &pa), kb = precise_of(rt, b, &pb);
        if (ka || kb) set_val(d, sub ? pa - pb : pa + pb, result);
        return;
      }
      case kFnOr:
        if (rs == 0 && precise_of(rt, b, &pb)) set_val(d, pb, result);
        else if (rt == 0 && precise_of(rs, a, &pa)) set_val(d, pa, result);
        return;
      case kFnSll: case kFnSrl: case kFnSra: case kFnSllv: case kFnSrlv: case kFnSrav: {
        const u32 amount = b & 31;
        if (!precise_of(rt, a, &pa)) return;
        const bool left = fn == kFnSll || fn == kFnSllv;
        if (left && (s64{static_cast<s32>(a)} << amount) != s64{static_cast<s32>(result)}) return;
        if ((fn == kFnSrl || fn == kFnSrlv) && pa < 0.0) return;
        set_val(d, std::ldexp(pa, left ? static_cast<int>(amount) : -static_cast<int>(amount)), result);
        return;
      }
      case kFnMfhi: case kFnMflo: {
        const PgxpCpuValue* src = val(fn == kFnMfhi ? PGXP_REG_HI : PGXP_REG_LO);
        if (pgxp_value_current(src, result)) *d = *src;
        return;
      }
      case kFnMthi: case kFnMtlo:
        if (precise_of(rs, a, &pa)) set_val(d, pa, result);
        return;
      default: return;
    }
  }
  if ((op == kOpAddi || op == kOpAddiu) && a + b == result && precise_of(rs, a, &pa))
    set_val(d, pa + static_cast<s32>(b), result);
}

// ---- Stores --------------------------------------------------------------------------------
// A stored half loses its precision and the word its depth.
u16 half_cleared_flags(u16 flags, bool high) { return flags & (high ? 0xFFD1 : 0xFFE2); }

void store_half(PGXPValue* s, u32 address, u32 stored, u32 rt) {
  const bool high = (address & 2) != 0;
  const u32 h = stored & 0xFFFF;
  const u32 shift = high ? 16 : 0;
  if (!pgxp_current(s)) {
    pgxp_plain(s, h << shift);
  }
  const u32 value = (s->value & ~(0xFFFFu << shift)) | (h << shift);
  u16 flags = half_cleared_flags(s->flags, high);
  s32 half = high ? s->y : s->x;
  const int hs = static_cast<s16>(h);
  const u16 valid = high ? PGXP_Y_VALID : PGXP_X_VALID;
  const u16 rounded_bit = high ? PGXP_Y_ROUNDED : PGXP_X_ROUNDED;
  const PgxpCpuValue* rv = val(rt);
  const PGXPValue* src = reg(rt);
  if (g_pgxp.cpu_mode && rt != 0 && rv->generation == g_pgxp.generation &&
      (static_cast<u32>(rv->integer) & 0xFFFF) == h && rv->value - hs > -1.0 && rv->value - hs < 2.0) {
    half = static_cast<s32>(std::floor(rv->value * 65536.0));
    flags |= valid;
    if (static_cast<int>(std::floor(rv->value)) != hs) flags |= rounded_bit;
  } else if (rt != 0 && pgxp_current(src) && (src->flags & PGXP_X_VALID) && (src->value & 0xFFFF) == h) {
    half = src->x;
    flags |= valid;
    if (src->flags & PGXP_X_ROUNDED) flags |= rounded_bit;
  }
  pgxp_put_head(s, high ? pgxp_head_low(s->x, half) : pgxp_head_low(half, s->y), pgxp_head_high(0, flags, value));
}

void store_word(PGXPValue* s, u32 stored, u32 rt) {
  pgxp_copy_or_plain(s, reg(rt), stored);
  const PgxpCpuValue* rv = val(rt);
  const s32 c = static_cast<s32>(stored);
  if (g_pgxp.cpu_mode && rt != 0 && pgxp_value_current(rv, stored) && c >= -32768 && c <= 32767 &&
      rv->value - c > -1.0 && rv->value - c < 2.0) {
    const double f = std::floor(rv->value);
    pgxp_put(s, static_cast<s32>(std::floor(rv->value * 65536.0)), hi_fixed(stored), 0,
             static_cast<u16>(0x3 | (static_cast<s32>(f) != c ? PGXP_X_ROUNDED : 0)), stored);
  }
}

// SXYP and SXY2 name one shadow after a transfer into either.
void sync_sxy(u32 written) {
  PGXPValue* d = g_pgxp.regs.gte_data;
  if (written == PGXP_GTE_SXYP) d[PGXP_GTE_SXY2] = d[PGXP_GTE_SXYP];
  else if (written == PGXP_GTE_SXY2) d[PGXP_GTE_SXYP] = d[PGXP_GTE_SXY2];
}

}  // namespace

void psx_pgxp_load(CPUState*, u32 insn, u32 address, u32 loaded) {
  if (!g_pgxp_active) return;
  const u32 rt = rt_of(insn);
  if (rt == 0) return;
  drop(val(rt));
  PGXPValue* d = reg(rt);
  const u32 op = op_of(insn);
  if (whole_word(op, address, kOpLw, kOpLwl, kOpLwr)) {
    pgxp_copy_or_plain(d, pgxp_shadow_write(address), loaded);
    return;
  }
  if (op == kOpLh || op == kOpLhu) {
    s32 x = 0;
    u16 flags = PGXP_Y_VALID;
    const PGXPValue* s = pgxp_shadow_read(address);
    const bool high = (address & 2) != 0;
    if (s && pgxp_current(s)) {
      const Half hv = half_of(s, high ? (loaded & 0xFFFF) << 16 : loaded & 0xFFFF, high);
      if (hv.usable) {
        x = hv.p;
        flags = static_cast<u16>(0x3 | (hv.rounded ? PGXP_X_ROUNDED : 0));
      }
    }
    pgxp_put(d, x, hi_fixed(loaded), 0, flags, loaded);
    return;
  }
  pgxp_plain(d, loaded);
}

void psx_pgxp_store(CPUState*, u32 insn, u32 address, u32 stored) {
  if (!g_pgxp_active) return;
  PGXPValue* s = pgxp_shadow_write(address);
  if (!s) return;
  const u32 op = op_of(insn), rt = rt_of(insn);
  if (op == kOpSb) {
    if (!pgxp_current(s)) return;
    const u32 shift = (address & 3) * 8;
    const u32 value = (s->value & ~(0xFFu << shift)) | ((stored & 0xFF) << shift);
    pgxp_put_head(s, pgxp_head_low(s->x, s->y), pgxp_head_high(0, half_cleared_flags(s->flags, (address & 2) != 0), value));
    return;
  }
  const u16 source_flags = reg(rt)->flags;
  const bool source_current = pgxp_current(reg(rt));
  if (op == kOpSh) {
    store_half(s, address, stored, rt);
    pgxp_store_ring_note(kOpSh, address, stored, static_cast<u8>(rt), source_flags, source_current, s);
    return;
  }
  if (whole_word(op, address, kOpSw, kOpSwl, kOpSwr)) {
    store_word(s, stored, rt);
    pgxp_store_ring_note(kOpSw, address, stored, static_cast<u8>(rt), source_flags, source_current, s);
    return;
  }
  s->generation = 0;
}

namespace {

// The CPU-mode ALU rules that compute a shadow from precise halves (the
// additions and shifts by 16), then the value records. Out of line: the
// hook's plain results and copies take no frame.
[[gnu::noinline]] void alu_precise(PGXPValue* d, u32 dst, u32 insn, u32 result, u32 a, u32 b) {
  const u32 op = op_of(insn), fn = funct_of(insn), rs = rs_of(insn), rt = rt_of(insn);
  if (op == kOpSpecial) {
    switch (fn) {
      case kFnAdd: case kFnAddu: alu_addsub(d, rs, rt, a, b, result, false); break;
      case kFnSub: case kFnSubu: alu_addsub(d, rs, rt, a, b, result, true); break;
      case kFnSll: case kFnSllv: alu_shift(d, rt, a, b & 31, true, result); break;
      default: alu_shift(d, rt, a, b & 31, false, result); break;  // SRL, SRLV, SRA, SRAV
    }
  } else {
    alu_addi(d, rs, a, static_cast<s32>(b), result);
  }
  alu_records(insn, dst, result, a, b);
}

}  // namespace

void psx_pgxp_alu(CPUState*, u32 insn, u32 result, u32 a, u32 b) {
  if (!g_pgxp_active) return;
  const u32 op = op_of(insn), fn = funct_of(insn), rs = rs_of(insn), rt = rt_of(insn);
  u32 dst = op == kOpSpecial ? rd_of(insn) : rt;
  if (op == kOpSpecial && (fn == kFnMthi || fn == kFnMtlo)) dst = fn == kFnMthi ? PGXP_REG_HI : PGXP_REG_LO;
  if (dst == 0) return;
  PGXPValue* d = reg(dst);
  drop(val(dst));
  if (op == kOpLui) return pgxp_put(d, 0, hi_fixed(result), 0, 0x3, result);
  const bool cpu_mode = g_pgxp.cpu_mode != 0;
  // The shadow is a copy of src, or plain when src is null.
  PGXPValue* src = nullptr;
  if (op == kOpSpecial) {
    switch (fn) {
      case kFnAdd: case kFnAddu: case kFnOr:
        if (rs == 0 || rt == 0) src = reg(rs == 0 ? rt : rs);
        // The bitwise rules leave no value record (none applies to them).
        else if (fn == kFnOr) return alu_bitwise<true>(d, rs, a, rt, b, result, false, 0);
        else if (cpu_mode) return alu_precise(d, dst, insn, result, a, b);
        break;
      case kFnSub: case kFnSubu:
        if (rt == 0) src = reg(rs);
        else if (rs != 0 && cpu_mode) return alu_precise(d, dst, insn, result, a, b);
        break;
      case kFnAnd: case kFnXor: case kFnNor: return alu_bitwise<true>(d, rs, a, rt, b, result, false, 0);
      case kFnSll: case kFnSllv: case kFnSrl: case kFnSrlv: case kFnSra: case kFnSrav:
        if (cpu_mode && (b & 31) == 16) return alu_precise(d, dst, insn, result, a, b);
        break;
      case kFnMfhi: case kFnMflo:
        if (cpu_mode) src = reg(fn == kFnMfhi ? PGXP_REG_HI : PGXP_REG_LO);
        break;
      case kFnMthi: case kFnMtlo:
        if (cpu_mode) src = reg(rs);
        break;
      default: break;
    }
  } else {
    switch (op) {
      case kOpAddi: case kOpAddiu:
        if (b == 0) src = reg(rs);
        else if (cpu_mode) return alu_precise(d, dst, insn, result, a, b);
        break;
      case kOpAndi: case kOpOri: case kOpXori:
        return alu_bitwise<false>(d, rs, a, 0, 0, result, op == kOpOri, insn & 0xFFFF);
      default: break;
    }
  }
  pgxp_copy_or_plain(d, src, result);
  if (cpu_mode) alu_records(insn, dst, result, a, b);
}

void psx_pgxp_muldiv(CPUState*, u32 insn, u32 hi, u32 lo, u32 rs, u32 rt) {
  if (!g_pgxp_active) return;
  pgxp_plain(reg(PGXP_REG_HI), hi);
  pgxp_plain(reg(PGXP_REG_LO), lo);
  drop(val(PGXP_REG_HI));
  drop(val(PGXP_REG_LO));
  if (!g_pgxp.cpu_mode) return;
  const u32 fn = funct_of(insn);
  const bool is_unsigned = fn == kFnMultu || fn == kFnDivu;
  if (is_unsigned && (static_cast<s32>(rs) < 0 || static_cast<s32>(rt) < 0)) return;
  double pa, pb;
  const bool ka = precise_of(rs_of(insn), rs, &pa), kb = precise_of(rt_of(insn), rt, &pb);
  if (!ka && !kb) return;
  if (fn == kFnDiv || fn == kFnDivu) {
    if (rt == 0 || pb == 0.0 || (rs == 0x80000000u && rt == 0xFFFFFFFFu)) return;
    set_val(val(PGXP_REG_LO), pa / pb, lo);
  } else if (fn == kFnMult || fn == kFnMultu) {
    const bool fits = fn == kFnMult ? s64{static_cast<s32>(rs)} * static_cast<s32>(rt) == s64{static_cast<s32>(lo)}
                                    : u64{rs} * rt == u64{lo};
    if (fits) set_val(val(PGXP_REG_LO), pa * pb, lo);
  }
}

void psx_pgxp_cop2(CPUState*, u32 insn, u32 value, u32 address) {
  if (!g_pgxp_active) return;
  PgxpRegisterTables& r = g_pgxp.regs;
  const u32 op = op_of(insn), rt = rt_of(insn), rd = rd_of(insn);
  const bool cpu_mode = g_pgxp.cpu_mode != 0;
  if (op == kOpCop2) {
    switch (rs_of(insn)) {
      case 0:    // MFC2
      case 2: {  // CFC2
        if (rt == 0) return;
        const bool data = rs_of(insn) == 0;
        PgxpCpuValue* src_val = data ? &r.data_val[rd] : &r.ctrl_val[rd];
        drop(val(rt));
        if (data || cpu_mode) pgxp_copy_or_plain(reg(rt), data ? &r.gte_data[rd] : &r.gte_ctrl[rd], value);
        else pgxp_plain(reg(rt), value);
        if (cpu_mode && pgxp_value_current(src_val, value)) *val(rt) = *src_val;
        return;
      }
      case 4: {  // MTC2
        pgxp_copy_or_plain(&r.gte_data[rd], rt ? reg(rt) : nullptr, value);
        drop(&r.data_val[rd]);
        const s32 v = static_cast<s32>(value);
        if (cpu_mode && rd >= GTE_D_IR0 && rd <= GTE_D_IR3 && rt != 0 && pgxp_value_current(val(rt), value) &&
            v >= -32768 && v <= 32767)
          r.data_val[rd] = *val(rt);
        sync_sxy(rd);
        return;
      }
      case 6:  // CTC2
        drop(&r.ctrl_val[rd]);
        if (cpu_mode) {
          pgxp_copy_or_plain(&r.gte_ctrl[rd], rt ? reg(rt) : nullptr, value);
          if (rt != 0 && pgxp_value_current(val(rt), value)) r.ctrl_val[rd] = *val(rt);
        } else {
          pgxp_plain(&r.gte_ctrl[rd], value);
        }
        return;
      default: return;
    }
  }
  if (op == kOpLwc2) {
    pgxp_copy_or_plain(&r.gte_data[rt], pgxp_shadow_write(address), value);
    drop(&r.data_val[rt]);
    sync_sxy(rt);
  } else if (op == kOpSwc2) {
    PGXPValue* s = pgxp_shadow_write(address);
    if (!s) return;
    const u16 source_flags = r.gte_data[rt].flags;
    const bool source_current = pgxp_current(&r.gte_data[rt]);
    pgxp_copy_or_plain(s, &r.gte_data[rt], value);
    pgxp_store_ring_note(kOpSwc2, address, value, static_cast<u8>(rt), source_flags, source_current, s);
  }
}
