// The one record of the precision shadows and the rules every part of them
// shares: finding a word's shadow, validation, plain shadows, the window and
// tolerance rules. Internal to the geometry engine.
#pragma once
#include <cmath>
#include <cstddef>

#include "geometry/precision_shadow_hooks.h"

// Register shadow indices beyond r0..r31.
constexpr u32 PGXP_REG_HI = 32;
constexpr u32 PGXP_REG_LO = 33;
constexpr u32 PGXP_CPU_REGS = 34;
constexpr u32 PGXP_GTE_REGS = 32;
constexpr u32 PGXP_JOURNAL_FIRST_CAPACITY = 0x10000;
// GTE data register numbers the shadows care about.
constexpr u32 PGXP_GTE_SXY0 = 12, PGXP_GTE_SXY2 = 14, PGXP_GTE_SXYP = 15;

// CPU-mode value record: a register's value in double precision, valid while
// its generation is current and integer equals the register.
struct PgxpCpuValue {
  double value;
  s32 integer;
  u32 generation;
};
static_assert(sizeof(PgxpCpuValue) == 16);

struct PgxpJournalEntry {
  u32 index;         // RAM shadow index, or PGXP_RAM_SHADOWS + scratchpad index
  PGXPValue old;
};

struct PgxpRegisterTables {
  PGXPValue cpu[PGXP_CPU_REGS];
  PGXPValue gte_data[PGXP_GTE_REGS];
  PGXPValue gte_ctrl[PGXP_GTE_REGS];
  PgxpCpuValue cpu_val[PGXP_CPU_REGS];
  PgxpCpuValue data_val[PGXP_GTE_REGS];
  PgxpCpuValue ctrl_val[PGXP_GTE_REGS];
};

struct PgxpCheckpoint {
  int depth;
  int overflow;
  u64* bitmap;                 // one bit per RAM shadow, then the scratchpad's
  PgxpJournalEntry* journal;
  u32 journal_len;
  u32 journal_cap;
  PGXPValue* saved_ram;
  PgxpRegisterTables saved_regs;
  u32 saved_generation;
  int saved_suppress_depth;
  int saved_pending;
};

struct PgxpState {
  PGXPValue* ram;              // PGXP_RAM_SHADOWS, allocated at the first enable
  PGXPValue scratch[PGXP_SCRATCH_SHADOWS];
  PgxpRegisterTables regs;
  u32 generation = 1;
  int enabled;
  int cpu_mode;
  int projection_tracking;
  float tolerance = 0.5f;
  int position_fallback = 1;
  int preserve_projection;
  int culling;
  int suppress_depth;
  int pending_invalidate;
  int mod_wanted, mod_cpu_mode, mod_culling;
  u64 stats[PGXP_STAT_COUNT];
  PGXPStoreRecord* store_ring; // PGXP_STORE_RING_LEN, allocated with the RAM shadows
  u64 store_seq;
  u64 word_miss_seq;
  u32 tri_next;
  u32* trace_source2;
  int* trace_source1;
  PgxpCheckpoint checkpoint;
};

extern PgxpState g_pgxp;

inline bool pgxp_current(const PGXPValue* s) { return s->generation == g_pgxp.generation; }
inline bool pgxp_value_current(const PgxpCpuValue* v, u32 integer) {
  return v->generation == g_pgxp.generation && static_cast<u32>(v->integer) == integer;
}
inline void pgxp_plain(PGXPValue* s, u32 value) {
  s->x = 0;
  s->y = 0;
  s->z = 0;
  s->flags = 0;
  s->value = value;
  s->generation = g_pgxp.generation;
}
// Validation against the word's present value: precision of a changed half goes.
// An unchanged word writes nothing: the copy that follows then reads the
// record whole without waiting on narrow stores.
inline void pgxp_validate(PGXPValue* s, u32 v) {
  if (s->value == v || !pgxp_current(s)) return;
  s->flags &= static_cast<u16>(~PGXP_PROJECTION_VALID);
  if (((s->value ^ v) & 0xFFFF) != 0 && (s->flags & PGXP_X_VALID))
    s->flags &= static_cast<u16>(~(PGXP_X_VALID | PGXP_Z_VALID | PGXP_X_ROUNDED));
  if (((s->value ^ v) >> 16) != 0 && (s->flags & PGXP_Y_VALID))
    s->flags &= static_cast<u16>(~(PGXP_Y_VALID | PGXP_Z_VALID | PGXP_Y_ROUNDED));
  s->value = v;
}
// dst = src validated against v when src is current, else plain(v).
inline void pgxp_copy_or_plain(PGXPValue* dst, PGXPValue* src, u32 v) {
  if (src && pgxp_current(src)) {
    pgxp_validate(src, v);
    if (dst != src) *dst = *src;
  } else {
    pgxp_plain(dst, v);
  }
}

// Index of an address's shadow: RAM shadows first, then the scratchpad's;
// -1 when the address has none.
inline s64 pgxp_shadow_index(u32 address, u32 ram_mask) {
  const u32 phys = address & 0x1FFFFFFFu;
  if (phys < 0x00800000u) return ((phys & ram_mask) & 0x7FFFFCu) >> 2;
  if ((phys & 0x1FFFFC00u) == 0x1F800000u) return PGXP_RAM_SHADOWS + ((address >> 2) & 0xFF);
  return -1;
}
// Read access (no journal); null without a shadow or before the first enable.
PGXPValue* pgxp_shadow_read(u32 address);
// Writable access: journals the shadow once inside a checkpoint.
PGXPValue* pgxp_shadow_write(u32 address);

// Window rule of a precise 16.16 value p against integer coordinate i: a
// rounded half may lie in (-1, 2) pixels; with preserve projection an
// interior coordinate allows (-4, 5); otherwise the integer parts match.
// interior is the coordinate the preserve-projection interior test uses.
inline bool pgxp_window_ok(s32 p, int i, bool rounded, int interior) {
  const s64 d = s64{p} - s64{i} * 65536;
  if (rounded) return d >= -0xFFFF && d <= 0x1FFFF;
  if (g_pgxp.preserve_projection && interior >= -1023 && interior <= 1022) return d >= -0x3FFFF && d <= 0x4FFFF;
  return (p >> 16) == i;
}
// Tolerance rule (true: accepted, or the check is off): the distance of an
// exact half from its integer, of a rounded half from [0, 1].
inline bool pgxp_tolerance_ok(s32 p, int i, bool rounded) {
  const float t = g_pgxp.tolerance;
  if (!(t >= 0.0f)) return true;
  const double d = static_cast<double>(s64{p} - s64{i} * 65536) / 65536.0;
  double distance = std::fabs(d);
  if (rounded) distance = d < 0.0 ? -d : (d > 1.0 ? d - 1.0 : 0.0);
  return distance <= t;
}
// Advances the generation (or only marks it pending inside a suppression).
void pgxp_invalidate(void);
void pgxp_update_active(void);
void pgxp_word_miss_note(u32 address, u32 word, const PGXPValue* shadow, u8 reason);
// A store-ring record: the source's flags and currency as they were before the store.
void pgxp_store_ring_note(u8 kind, u32 address, u32 value, u8 source_reg, u16 source_flags, bool source_current,
                          const PGXPValue* result);
