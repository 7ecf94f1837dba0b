// The precision-shadow record: tables, switches, the generation and its wrap,
// suppressions, journalled checkpoints, statistics and debug rings.
// Invalidation is one generation increment; tables are cleared only when the
// 32-bit generation wraps.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/precision_shadow_state.h"

// Holds the shared shadow state and decides when its entries count. An entry is current only under
// the present generation, so invalidating means advancing that counter, or noting a pending
// request while suppression is open. A checkpoint copies registers and counters at its start,
// pgxp_journal saves each table slot before its first change, and rollback puts them back. This
// flag is derived from enabled and suppress_depth, so code that changes either must call
// pgxp_update_active afterwards.
s32 g_pgxp_active = 0;
// Constant-initialised, so start-up code in other files never sees it unset.
constinit PgxpState g_pgxp{};

namespace {

PGXPTriangleRecord s_tri_ring[PGXP_TRI_RING_LEN];
PGXPWordMissRecord s_word_miss_ring[PGXP_WORD_MISS_RING_LEN];

// One bit per slot. The division drops a remainder, so the two counts must add up to a multiple of
// 64.
constexpr u32 kBitmapWords = (PGXP_RAM_SHADOWS + PGXP_SCRATCH_SHADOWS) / 64;

void zero_tables() {
  PgxpState& g = g_pgxp;
  if (g.ram) std::memset(g.ram, 0, sizeof(PGXPValue) * PGXP_RAM_SHADOWS);
  std::memset(g.scratch, 0, sizeof(g.scratch));
  std::memset(&g.regs, 0, sizeof(g.regs));
}

void advance_generation() {
  PgxpState& g = g_pgxp;
  // After a wrap, old stamps could match the counter again, so the tables are zeroed first.
  // Counting restarts at 1 because 0 means stale.
  if (g.generation == 0xFFFFFFFFu) {
    zero_tables();
    g.generation = 1;
    // Zeroing bypasses the journal, so an open checkpoint can no longer restore the slots exactly.
    if (g.checkpoint.depth > 0) g.checkpoint.overflow = 1;
  } else {
    ++g.generation;
  }
}

PGXPValue* slot_of(u32 index) {
  // Journal indexes run through RAM first and then the scratchpad, so index PGXP_RAM_SHADOWS is
  // scratch[0].
  return index < PGXP_RAM_SHADOWS ? &g_pgxp.ram[index] : &g_pgxp.scratch[index - PGXP_RAM_SHADOWS];
}

}  // namespace

// Must run before the slot is overwritten, as it copies the present contents. Only the first
// change since the checkpoint began is kept, since that copy is what rollback needs.
void pgxp_journal(u32 index) {
  PgxpCheckpoint& c = g_pgxp.checkpoint;
  if (c.overflow) return;
  // Indexes refer to the table seen at the checkpoint's start. If RAM shadows were allocated since
  // then, journalling stops.
  if (!c.bitmap || c.saved_ram != g_pgxp.ram) {
    c.overflow = 1;
    return;
  }
  // Index 130 falls in word 2, bit 2.
  u64& bits = c.bitmap[index >> 6];
  const u64 bit = u64{1} << (index & 63);
  if (bits & bit) return;
  if (c.journal_len == c.journal_cap) {
    const u32 cap = c.journal_cap ? c.journal_cap * 2 : PGXP_JOURNAL_FIRST_CAPACITY;
    // Doubling that wraps around counts as a failed allocation. After a failed realloc the old
    // journal is still owned and rollback can replay it.
    void* grown = cap > c.journal_cap ? std::realloc(c.journal, sizeof(PgxpJournalEntry) * cap) : nullptr;
    if (!grown) {
      c.overflow = 1;
      return;
    }
    c.journal = static_cast<PgxpJournalEntry*>(grown);
    c.journal_cap = cap;
  }
  c.journal[c.journal_len++] = PgxpJournalEntry{index, *slot_of(index)};
  // The bit is set only once the entry is stored, so rollback can clear the bitmap by walking the
  // journal.
  bits |= bit;
}

void pgxp_update_active(void) { g_pgxp_active = (g_pgxp.enabled && g_pgxp.suppress_depth == 0) ? 1 : 0; }

void pgxp_invalidate(void) {
  // Requests made under suppression merge into one, which the outermost pgxp_suppress_end carries
  // out.
  if (g_pgxp.suppress_depth > 0) {
    g_pgxp.pending_invalidate = 1;
    return;
  }
  advance_generation();
}

// ---- Switches -------------------------------------------------------------------------
void pgxp_set_enabled(int on) {
  PgxpState& g = g_pgxp;
  bool allocated = false;
  if (on && !g.ram) {
    g.ram = static_cast<PGXPValue*>(std::calloc(PGXP_RAM_SHADOWS, sizeof(PGXPValue)));
    // The enabled flag has not been touched yet, so a failed allocation leaves the switch as it
    // was.
    if (!g.ram) return;  // tracking stays off
    // This ring may be null without stopping tracking; pgxp_store_ring then reports size 0.
    g.store_ring = static_cast<PGXPStoreRecord*>(std::calloc(PGXP_STORE_RING_LEN, sizeof(PGXPStoreRecord)));
    allocated = true;
  }
  const int want = on ? 1 : 0;
  // A fresh table goes on to the invalidation even if the flag already matches. The table is kept
  // when tracking is switched off.
  if (want == g.enabled && !allocated) return;
  g.enabled = want;
  pgxp_invalidate();
  pgxp_update_active();
}
int pgxp_enabled(void) { return g_pgxp.enabled; }
int pgxp_active(void) { return g_pgxp_active; }
void pgxp_set_cpu_mode(int on) { g_pgxp.cpu_mode = on ? 1 : 0; }
int pgxp_cpu_mode(void) { return g_pgxp.cpu_mode; }
void pgxp_set_projection_tracking(int on) {
  const int want = on ? 1 : 0;
  // Repeating the present setting must not invalidate, or a caller that sets it regularly would
  // keep discarding shadows.
  if (want == g_pgxp.projection_tracking) return;
  g_pgxp.projection_tracking = want;
  pgxp_invalidate();
}
int pgxp_projection_tracking(void) { return g_pgxp.projection_tracking; }
void pgxp_set_tolerance(float pixels) { g_pgxp.tolerance = pixels; }
float pgxp_tolerance(void) { return g_pgxp.tolerance; }
void pgxp_set_position_fallback(int on) { g_pgxp.position_fallback = on ? 1 : 0; }
int pgxp_position_fallback(void) { return g_pgxp.position_fallback; }
void pgxp_set_preserve_projection(int on) { g_pgxp.preserve_projection = on ? 1 : 0; }
int pgxp_preserve_projection(void) { return g_pgxp.preserve_projection; }
void pgxp_set_culling(int on) { g_pgxp.culling = on ? 1 : 0; }
int pgxp_culling(void) { return g_pgxp.culling; }

// ---- Timeline -------------------------------------------------------------------------
void pgxp_invalidate_all(void) { pgxp_invalidate(); }

void pgxp_suppress_begin(void) {
  ++g_pgxp.suppress_depth;
  pgxp_update_active();
}

void pgxp_suppress_end(void) {
  PgxpState& g = g_pgxp;
  // A surplus end is ignored, so the depth cannot go negative here.
  if (g.suppress_depth <= 0) return;
  if (--g.suppress_depth == 0 && g.pending_invalidate) {
    g.pending_invalidate = 0;
    advance_generation();
  }
  pgxp_update_active();
}

void pgxp_checkpoint_begin(void) {
  PgxpState& g = g_pgxp;
  PgxpCheckpoint& c = g.checkpoint;
  // Inner checkpoints only count; the outermost one owns the saved state.
  if (c.depth++ > 0) return;
  c.overflow = 0;
  if (!c.bitmap) {
    c.bitmap = static_cast<u64*>(std::calloc(kBitmapWords, sizeof(u64)));
    if (!c.bitmap) c.overflow = 1;
  }
  c.saved_ram = g.ram;
  c.journal_len = 0;
  // Registers are copied whole, so only table slots need journalling. Switches, statistics and
  // debug rings are not saved and keep their changes through a rollback.
  c.saved_regs = g.regs;
  c.saved_generation = g.generation;
  c.saved_suppress_depth = g.suppress_depth;
  c.saved_pending = g.pending_invalidate;
}

void pgxp_checkpoint_rollback(void) {
  PgxpState& g = g_pgxp;
  PgxpCheckpoint& c = g.checkpoint;
  if (c.depth <= 0) return;
  if (--c.depth > 0) return;
  const bool table_changed = c.saved_ram != g.ram;
  for (u32 k = c.journal_len; k-- > 0;) {
    const PgxpJournalEntry& e = c.journal[k];
    // With a different table, the old entries are not written back, but their bits must still be
    // cleared for the next checkpoint.
    if (!table_changed) *slot_of(e.index) = e.old;
    if (c.bitmap) c.bitmap[e.index >> 6] &= ~(u64{1} << (e.index & 63));
  }
  c.journal_len = 0;
  g.regs = c.saved_regs;
  g.generation = c.saved_generation;
  g.suppress_depth = c.saved_suppress_depth;
  g.pending_invalidate = c.saved_pending;
  // The active flag is not saved, so it is worked out again from the restored depth.
  pgxp_update_active();
  if (c.overflow || table_changed) {
    c.overflow = 0;
    // Runs after the counters are restored, so it advances the saved generation, or stays pending
    // if suppression was open at the checkpoint.
    pgxp_invalidate();
  }
}

// ---- Statistics and debug ---------------------------------------------------------------
void pgxp_get_stats(u64 out[PGXP_STAT_COUNT]) {
  if (out) std::memcpy(out, g_pgxp.stats, sizeof(g_pgxp.stats));
}
void pgxp_note_rect_bypass(int precise) { ++g_pgxp.stats[precise ? PGXP_STAT_RECTS_PRECISE : PGXP_STAT_RECTS_PLAIN]; }
void pgxp_note_nclip(int disagreed, int overridden) {
  if (disagreed) ++g_pgxp.stats[PGXP_STAT_NCLIP_DISAGREEMENTS];
  if (overridden) ++g_pgxp.stats[PGXP_STAT_NCLIP_OVERRIDES];
}
void pgxp_note_triangle(int precise_vertices) {
  const u32 k = precise_vertices >= 3   ? PGXP_STAT_TRIANGLES_PRECISE3
                : precise_vertices >= 1 ? PGXP_STAT_TRIANGLES_PRECISE12
                                        : PGXP_STAT_TRIANGLES_PRECISE0;
  ++g_pgxp.stats[k];
}
void pgxp_note_triangle_detail(const PGXPTriangleRecord* record) {
  if (!record) return;
  PGXPTriangleRecord* r = &s_tri_ring[g_pgxp.tri_total % PGXP_TRI_RING_LEN];
  *r = *record;
  // Set after the copy, so the ring's own numbering replaces whatever sequence the caller passed.
  r->sequence = g_pgxp.tri_total++;
  r->pass = g_pgxp.checkpoint.depth > 0 ? 1 : 0;
}
u32 pgxp_tri_ring(PGXPTriangleRecord** ring, u32* size) {
  if (ring) *ring = s_tri_ring;
  if (size) *size = PGXP_TRI_RING_LEN;
  // This is the slot the next record will take, which is also the oldest one once the ring is
  // full.
  return static_cast<u32>(g_pgxp.tri_total % PGXP_TRI_RING_LEN);
}
u64 pgxp_tri_ring_total(void) { return g_pgxp.tri_total; }
u64 pgxp_store_ring(PGXPStoreRecord** ring, u32* size) {
  if (ring) *ring = g_pgxp.store_ring;
  if (size) *size = g_pgxp.store_ring ? PGXP_STORE_RING_LEN : 0;
  return g_pgxp.store_ring ? g_pgxp.store_seq : 0;
}
u64 pgxp_word_miss_ring(PGXPWordMissRecord** ring, u32* size) {
  if (ring) *ring = s_word_miss_ring;
  if (size) *size = PGXP_WORD_MISS_RING_LEN;
  return g_pgxp.word_miss_seq;
}
void pgxp_word_miss_note(u32 address, u32 word, const PGXPValue* s, u8 reason) {
  PGXPWordMissRecord& r = s_word_miss_ring[g_pgxp.word_miss_seq % PGXP_WORD_MISS_RING_LEN];
  r.sequence = g_pgxp.word_miss_seq++;
  r.address = address;
  r.word = word;
  r.shadow_value = s ? s->value : 0;
  r.shadow_flags = s ? static_cast<u8>(s->flags) : 0;
  r.shadow_current = s && pgxp_current(s) ? 1 : 0;
  r.reason = reason;
  r.pad = 0;
}
void pgxp_set_trace_sources(u32* source2, int* source1) {
  g_pgxp.trace_source2 = source2;
  g_pgxp.trace_source1 = source1;
}

int pgxp_debug_shadow(int kind, u32 key, int* current, int* value, int* flags, int* x, int* y, u16* z) {
  const PGXPValue* s = nullptr;
  if (kind == 0) s = pgxp_shadow_read(key);
  else if (kind == 1 && key < PGXP_CPU_REGS) s = &g_pgxp.regs.cpu[key];
  else if (kind == 2 && key < PGXP_GTE_REGS) s = &g_pgxp.regs.gte_data[key];
  // Returns 0 with the outputs untouched for an unknown kind, a key out of range or an address
  // without a shadow. Stale shadows are still reported, with current set to 0.
  if (!s) return 0;
  if (current) *current = pgxp_current(s) ? 1 : 0;
  if (value) *value = static_cast<int>(s->value);
  if (flags) *flags = s->flags;
  if (x) *x = s->x;
  if (y) *y = s->y;
  if (z) *z = s->z;
  return 1;
}

// ---- Test accessors -----------------------------------------------------------------------
void pgxp_test_seed_gte_sxy(u32 i, u32 word, s32 x, s32 y, u16 z, int current) {
  if (i > 3) return;
  PGXPValue& s = g_pgxp.regs.gte_data[PGXP_GTE_SXY0 + i];
  s.x = x;
  s.y = y;
  s.z = z;
  s.flags = z ? 7 : 3;
  s.value = word;
  // Generation 0 seeds a stale entry, provided the test has not set the counter itself to 0.
  s.generation = current ? g_pgxp.generation : 0;
}
int pgxp_test_get_gte_sxy(u32 i, PGXPValue* out) {
  if (i > 3 || !out) return 0;
  *out = g_pgxp.regs.gte_data[PGXP_GTE_SXY0 + i];
  return pgxp_current(out) ? 1 : 0;
}
u32 pgxp_test_generation(void) { return g_pgxp.generation; }
void pgxp_test_set_generation(u32 generation) { g_pgxp.generation = generation; }
int pgxp_test_suppress_depth(void) { return g_pgxp.suppress_depth; }
int pgxp_test_active(void) { return g_pgxp_active; }
u32 pgxp_test_journal_length(void) { return g_pgxp.checkpoint.journal_len; }
