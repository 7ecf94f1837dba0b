// The GTE side of the precision shadows: precise screen positions pushed into
// the SXY FIFO, projection records, register writes and command ends, the
// MVMVA redone in double precision, the precise projection and its check.
#include "geometry/gte.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/precision_projection.h"
#include "geometry/precision_shadow_state.h"

namespace {

// Keeps double-precision shadows of the GTE's registers in step with its integer results. Incoming
// results first turn the matching shadows plain or drop their records, and a precise value goes
// back only where it agrees with the integer the hardware produced. Screen positions live in
// gte_data, where SXYP is kept as a copy of SXY2, while MVMVA results live as doubles in data_val.
// pgxp_gte_op_end leaves the records that pgxp_gte_mvmva stored.
PGXPValue* data_reg(u32 r) { return &g_pgxp.regs.gte_data[r]; }

// Generation 0 marks the record stale, because the counter skips 0 when it wraps.
void drop_record(PgxpCpuValue* v) { v->generation = 0; }

// The precise value of one 16-bit half of a register shadow, when it is
// current, valid, still describes the integer the command used and passes
// the window rule against it.
bool shadow_half(const PGXPValue* s, bool high, int integer, double* out) {
  if (!pgxp_current(s)) return false;
  if (!(s->flags & (high ? PGXP_Y_VALID : PGXP_X_VALID))) return false;
  // The half is sign-extended before the comparison, so a stored 0xF000 matches the integer -4096.
  if (static_cast<s16>(high ? s->value >> 16 : s->value) != integer) return false;
  const s32 p = high ? s->y : s->x;
  if (!pgxp_window_ok(p, integer, (s->flags & (high ? PGXP_Y_ROUNDED : PGXP_X_ROUNDED)) != 0, integer)) return false;
  *out = p / 65536.0;
  return true;
}

// A full-word value from a value record, or a shadow holding x and y for the
// word (used for IR and translation inputs).
bool record_or_shadow(const PgxpCpuValue* rec, const PGXPValue* s, u32 word, double* out) {
  if (pgxp_value_current(rec, word)) {
    *out = rec->value;
    return true;
  }
  if (pgxp_current(s) && (s->flags & 3) == 3 && s->value == word) {
    *out = s->x / 65536.0;
    return true;
  }
  return false;
}

// Redoes the product with a precise input wherever one is current and the command's integer
// elsewhere, so one precise input is enough. The caller ensures mx is below 3, which keeps the
// kMatrixBase index in range.
void mvmva_precise(const PGXPMvmvaRecord* rec) {
  PgxpRegisterTables& r = g_pgxp.regs;
  constexpr u32 kMatrixBase[3] = {GTE_C_RT11RT12, GTE_C_L11L12, GTE_C_LR1LR2};
  constexpr u32 kTransBase[3] = {GTE_C_TRX, GTE_C_RBK, 0};
  const u32 base = kMatrixBase[rec->mx];
  bool any = false;
  double m[3][3];
  for (u32 e = 0; e < 9; ++e) {
    // Two matrix entries share a control register, the odd one in the high half: entry 5 is the
    // high half of base + 2.
    const u32 reg = base + e / 2;
    const bool high = (e & 1) != 0;
    double v;
    if (shadow_half(&r.gte_ctrl[reg], high, rec->matrix[e / 3][e % 3], &v)) {
      m[e / 3][e % 3] = v;
      any = true;
    } else {
      m[e / 3][e % 3] = rec->matrix[e / 3][e % 3];
    }
  }
  double vec[3];
  for (u32 k = 0; k < 3; ++k) {
    vec[k] = rec->vector[k];
    double v;
    if (rec->v < 3) {
      const u32 reg = rec->v * 2 + (k == 2 ? 1 : 0);
      if (shadow_half(&r.gte_data[reg], k == 1, rec->vector[k], &v)) {
        vec[k] = v;
        any = true;
      }
    } else if (record_or_shadow(&r.data_val[GTE_D_IR1 + k], &r.gte_data[GTE_D_IR1 + k],
                                static_cast<u32>(rec->vector[k]), &v)) {
      vec[k] = v;
      any = true;
    }
  }
  double tr[3];
  for (u32 k = 0; k < 3; ++k) {
    tr[k] = static_cast<double>(rec->translation[k]);
    double v;
    if (rec->cv < 2) {
      const u32 reg = kTransBase[rec->cv] + k;
      // The record holds the translation times 4096, so a register word of 5 arrives as 20480 and
      // is divided back for the match.
      const u32 word = static_cast<u32>(rec->translation[k] / 4096);
      if (record_or_shadow(&r.ctrl_val[reg], &r.gte_ctrl[reg], word, &v)) {
        tr[k] = v * 4096.0;
        any = true;
      }
    }
  }
  if (!any) return;
  const u32 generation = g_pgxp.generation;
  for (u32 i = 0; i < 3; ++i) {
    if (rec->flag & (GTE_FLAG_MAC1_POS >> i) || rec->flag & (GTE_FLAG_MAC1_NEG >> i)) continue;
    // Redoes the sum in integers as a check. If it differs from the MAC the command gave, the
    // inputs don't explain the result and the axis stays plain.
    const s64 integer = (rec->translation[i] + s64{rec->matrix[i][0]} * rec->vector[0] +
                         s64{rec->matrix[i][1]} * rec->vector[1] + s64{rec->matrix[i][2]} * rec->vector[2]) >>
                        rec->shift;
    if (integer != rec->mac[i]) continue;
    double v = tr[i] + m[i][0] * vec[0] + m[i][1] * vec[1] + m[i][2] * vec[2];
    if (rec->shift) v /= 4096.0;
    r.data_val[GTE_D_MAC1 + i] = PgxpCpuValue{v, rec->mac[i], generation};
    // A clamped IR gets no record: with MAC 40000 and IR 32767, the precise value would describe
    // only MAC.
    if (!(rec->flag & (GTE_FLAG_IR1_SAT >> i)) && rec->ir[i] == rec->mac[i])
      r.data_val[GTE_D_IR1 + i] = PgxpCpuValue{v, rec->ir[i], generation};
  }
}

}  // namespace

void pgxp_gte_push_sxy(s32 x, s32 y, u16 z, u32 sxy) { pgxp_gte_push_sxy_inline(x, y, z, sxy); }

void pgxp_gte_set_projection(const PGXPProjection* record) {
  // Call this after the push of the same vertex, since it marks whatever SXY2 holds and the next
  // push moves that on to SXY1.
  if (!g_pgxp_active || !g_pgxp.projection_tracking || !record) return;
  PGXPValue* s2 = data_reg(PGXP_GTE_SXY2);
  s2->projection = *record;
  s2->flags |= PGXP_PROJECTION_VALID;
  *data_reg(PGXP_GTE_SXYP) = *s2;
}

void pgxp_gte_reg_written(u32 reg, u32 value) {
  if (!g_pgxp_active || reg >= PGXP_GTE_REGS) return;
  // Writing SXYP pushes the FIFO, whereas writing SXY2 replaces the newest entry without moving
  // the others.
  if (reg == PGXP_GTE_SXYP) {
    pgxp_push_fifo();
    pgxp_plain(data_reg(PGXP_GTE_SXY2), value);
    *data_reg(PGXP_GTE_SXYP) = *data_reg(PGXP_GTE_SXY2);
    return;
  }
  pgxp_plain(data_reg(reg), value);
  if (reg == PGXP_GTE_SXY2) *data_reg(PGXP_GTE_SXYP) = *data_reg(PGXP_GTE_SXY2);
}

void pgxp_store_gte_reg(u32 address, u32 reg) {
  if (!g_pgxp_active || reg < PGXP_GTE_SXY0 || reg > PGXP_GTE_SXYP) return;
  const PGXPValue* s = data_reg(reg);
  if (!pgxp_current(s)) return;
  PGXPValue* word = pgxp_shadow_write(address);
  if (!word) return;
  *word = *s;
  ++g_pgxp.stats[PGXP_STAT_SWC2_COPIES];
}

void pgxp_gte_op_end(u32 function_code) {
  if (!g_pgxp_active) return;
  PgxpCpuValue* v = g_pgxp.regs.data_val;
  drop_record(&v[GTE_D_MAC0]);
  // NCLIP and the AVSZ commands leave IR and MAC1 to MAC3 alone, so their records still hold.
  if (function_code == GTE_OP_NCLIP || function_code == GTE_OP_MVMVA || function_code == GTE_OP_AVSZ3 ||
      function_code == GTE_OP_AVSZ4)
    return;
  for (u32 r = GTE_D_IR0; r <= GTE_D_IR3; ++r) drop_record(&v[r]);
  for (u32 r = GTE_D_MAC1; r <= GTE_D_MAC3; ++r) drop_record(&v[r]);
}

void pgxp_gte_mvmva(const PGXPMvmvaRecord* record) {
  if (!g_pgxp_active || !record) return;
  PgxpRegisterTables& r = g_pgxp.regs;
  for (u32 i = 0; i < 3; ++i) {
    pgxp_plain(&r.gte_data[GTE_D_IR1 + i], static_cast<u32>(record->ir[i]));
    pgxp_plain(&r.gte_data[GTE_D_MAC1 + i], static_cast<u32>(record->mac[i]));
    drop_record(&r.data_val[GTE_D_IR1 + i]);
    drop_record(&r.data_val[GTE_D_MAC1 + i]);
  }
  // The plain results above stand for mx 3, which names no real matrix, and for cv 2, where the
  // hardware's far-colour sum is irregular.
  if (g_pgxp.cpu_mode && record->mx < 3 && record->cv != 2) mvmva_precise(record);
}

int pgxp_project_precise(s64 mac1, s64 mac2, s64 mac3, int shift, s32 ir1, s32 ir2, s32 sz3, u32 h, s32 ofx,
                         s32 ofy, s32 num, s32 den, s32* x, s32* y) {
  // With mac1 409600, mac3 2097152, h 256, a 1:1 squeeze and no offset, x becomes 3276800, which
  // is 50.0 in 16.16.
  return pgxp_project_precise_inline(mac1, mac2, mac3, shift, ir1, ir2, sz3, h, ofx, ofy, num, den, x, y);
}

int pgxp_ppp_accept(s32 x, s32 y, u32 sxy) { return pgxp_ppp_accept_inline(x, y, sxy); }
