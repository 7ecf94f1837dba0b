// The one record of the precision shadows and the rules every part of them
// shares: finding a word's shadow, validation, plain shadows, the window and
// tolerance rules. Internal to the geometry engine.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/memory.h"
#include "geometry/precision_shadow_hooks.h"

// Register shadow indices beyond r0..r31.
constexpr u32 PGXP_REG_HI = 32;
constexpr u32 PGXP_REG_LO = 33;
constexpr u32 PGXP_CPU_REGS = 34;
constexpr u32 PGXP_GTE_REGS = 32;
constexpr u32 PGXP_JOURNAL_FIRST_CAPACITY = 0x10000;
// Store-ring records ahead of the one written whose line is fetched early.
constexpr u32 PGXP_STORE_RING_PREFETCH = 16;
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
  float tolerance = kPgxpDefaultTolerance;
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
  u64 tri_total;  // triangle records ever written
  u32* trace_source2;
  int* trace_source1;
  PgxpCheckpoint checkpoint;
};

extern PgxpState g_pgxp;

inline bool pgxp_current(const PGXPValue* s) { return s->generation == g_pgxp.generation; }
inline bool pgxp_value_current(const PgxpCpuValue* v, u32 integer) {
  return v->generation == g_pgxp.generation && static_cast<u32>(v->integer) == integer;
}

// A shadow is written as two 16-byte words (head: x, y, z, flags, value;
// then generation and the projection's first three fields) and its last 4
// bytes. Copies read it the same way; a wide load over several narrower
// stores still in flight cannot be forwarded and waits for them to retire,
// a stall of a dozen cycles on every hook that moves a shadow just written.
typedef u64 PgxpWide __attribute__((vector_size(16)));
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "shadow heads are packed little-endian");
static_assert(offsetof(PGXPValue, generation) == sizeof(PgxpWide) &&
              offsetof(PGXPValue, projection) + offsetof(PGXPProjection, near) == 2 * sizeof(PgxpWide));
inline u64 pgxp_head_low(s32 x, s32 y) { return static_cast<u32>(x) | (u64{static_cast<u32>(y)} << 32); }
inline u64 pgxp_head_high(u16 z, u16 flags, u32 value) { return z | (u64{flags} << 16) | (u64{value} << 32); }
inline void pgxp_put_head(PGXPValue* s, u64 low, u64 high) {
  const PgxpWide head = {low, high};
  std::memcpy(s, &head, sizeof head);
}
// A whole current shadow without a projection.
inline void pgxp_put(PGXPValue* s, s32 x, s32 y, u16 z, u16 flags, u32 value) {
  pgxp_put_head(s, pgxp_head_low(x, y), pgxp_head_high(z, flags, value));
  const PgxpWide rest = {g_pgxp.generation, 0};
  std::memcpy(reinterpret_cast<char*>(s) + sizeof(PgxpWide), &rest, sizeof rest);
  s->projection.near = 0.0f;
}
inline void pgxp_plain(PGXPValue* s, u32 value) { pgxp_put(s, 0, 0, 0, 0, value); }
// Flags of a current shadow validated against the word's present value v:
// precision of a changed half goes.
inline u16 pgxp_validated_flags(u16 flags, u32 old, u32 v) {
  flags &= static_cast<u16>(~PGXP_PROJECTION_VALID);
  if (((old ^ v) & 0xFFFF) != 0 && (flags & PGXP_X_VALID))
    flags &= static_cast<u16>(~(PGXP_X_VALID | PGXP_Z_VALID | PGXP_X_ROUNDED));
  if (((old ^ v) >> 16) != 0 && (flags & PGXP_Y_VALID))
    flags &= static_cast<u16>(~(PGXP_Y_VALID | PGXP_Z_VALID | PGXP_Y_ROUNDED));
  return flags;
}
// dst = src validated against v when src is current (src is validated in
// place too), else plain(v). An unchanged word writes nothing to src.
inline void pgxp_copy_or_plain(PGXPValue* dst, PGXPValue* src, u32 v) {
  if (!src || !pgxp_current(src)) return pgxp_plain(dst, v);
  PgxpWide head;
  std::memcpy(&head, src, sizeof head);
  const u64 high = head[1];
  const u32 old = static_cast<u32>(high >> 32);
  if (old != v) {
    const u16 flags = pgxp_validated_flags(static_cast<u16>(high >> 16), old, v);
    head = PgxpWide{head[0], pgxp_head_high(static_cast<u16>(high), flags, v)};
    std::memcpy(src, &head, sizeof head);
  }
  if (dst == src) return;
  std::memcpy(dst, &head, sizeof head);
  PgxpWide rest;
  std::memcpy(&rest, reinterpret_cast<const char*>(src) + sizeof(PgxpWide), sizeof rest);
  std::memcpy(reinterpret_cast<char*>(dst) + sizeof(PgxpWide), &rest, sizeof rest);
  dst->projection.near = src->projection.near;
}

// Index of an address's shadow: RAM shadows first, then the scratchpad's;
// -1 when the address has none.
inline s64 pgxp_shadow_index(u32 address, u32 ram_mask) {
  const u32 phys = address & 0x1FFFFFFFu;
  if (phys < 0x00800000u) return ((phys & ram_mask) & 0x7FFFFCu) >> 2;
  if ((phys & 0x1FFFFC00u) == 0x1F800000u) return PGXP_RAM_SHADOWS + ((address >> 2) & 0xFF);
  return -1;
}
// Records shadow index i's present contents in the open checkpoint's journal
// (once per checkpoint).
void pgxp_journal(u32 index);
// Read access (no journal); null without a shadow or before the first enable.
// Inline: every load and store hook asks.
inline PGXPValue* pgxp_shadow_read(u32 address) {
  const s64 i = pgxp_shadow_index(address, g_psx_ram_mask);
  if (i < 0) return nullptr;
  if (i >= PGXP_RAM_SHADOWS) return &g_pgxp.scratch[i - PGXP_RAM_SHADOWS];
  return g_pgxp.ram ? &g_pgxp.ram[i] : nullptr;
}
// Writable access: journals the shadow once inside a checkpoint.
inline PGXPValue* pgxp_shadow_write(u32 address) {
  PGXPValue* s = pgxp_shadow_read(address);
  if (s && g_pgxp.checkpoint.depth > 0) pgxp_journal(static_cast<u32>(pgxp_shadow_index(address, g_psx_ram_mask)));
  return s;
}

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
// Inline, built whole: every shadowed store writes one.
inline void pgxp_store_ring_note(u8 kind, u32 address, u32 value, u8 source_reg, u16 source_flags,
                                 bool source_current, const PGXPValue* result) {
  PgxpState& g = g_pgxp;
  if (!g.store_ring) return;
  const u64 seq = g.store_seq++;
  PGXPStoreRecord r;
  r.sequence = seq;
  r.source1 = g.trace_source1 ? static_cast<u32>(*g.trace_source1) : 0;
  r.source2 = g.trace_source2 ? *g.trace_source2 : 0;
  r.address = address;
  r.value = value;
  r.kind = kind;
  r.source_reg = source_reg;
  r.source_current = source_current ? 1 : 0;
  r.pad = 0;
  r.source_flags = source_flags;
  r.flags = result->flags;
  r.x = result->x;
  r.y = result->y;
  g.store_ring[seq % PGXP_STORE_RING_LEN] = r;
  // The ring is far larger than the caches: ask for a line a few records on,
  // so a later store does not wait for it.
  __builtin_prefetch(&g.store_ring[(seq + PGXP_STORE_RING_PREFETCH) % PGXP_STORE_RING_LEN], 1, 0);
}
