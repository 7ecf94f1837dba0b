// Instruction-cache timing model: 4 KiB direct-mapped with 16-byte lines and
// one tag per word. A fetch that misses fills the rest of its line and costs
// the fill; uncached code (KSEG1) always pays 4 cycles. Stores made with the
// cache isolated rewrite tags, which is how the BIOS flushes the cache.
#include "core/icache.h"

#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/cycles_internal.h"
#include "dyncode/dyncode_hooks.h"

u32 g_psx_icache_tv[PSX_ICACHE_WORDS];
s32 g_psx_icache_active = -1;

static constexpr u32 kInvalidTag = 1;  // never equals a word address
static constexpr u32 kUncachedBase = 0xA0000000u;

// Shadow copies for lockstep replay: 0 idle, 1 recorded, 2 replaying.
static u32 s_shadow_entry[PSX_ICACHE_WORDS];
static u32 s_shadow_live[PSX_ICACHE_WORDS];
static int s_shadow_state = 0;

int psx_icache_enabled(void) {
  if (g_psx_icache_active < 0) psx_icache_reset();
  return g_psx_icache_active;
}

void psx_icache_reset(void) {
  const char* v = getenv("PSX_ICACHE");
  g_psx_icache_active = (v && v[0] == '0') ? 0 : 1;
  for (u32& t : g_psx_icache_tv) t = kInvalidTag;
}

void psx_icache_fetch(CPUState* ctx, u32 pc) {
  if (g_ls_replay_active && s_shadow_state != 2) return;
  if (!psx_icache_enabled()) return;
  const u32 idx = (pc & 0xFFCu) >> 2;
  if (g_psx_icache_tv[idx] == pc) return;
  cyc_scoreboard_drop_pending(ctx);
  if (pc >= kUncachedBase) {
    psx_cyc_charge(4);
    return;
  }
  const u32 line = idx & ~3u;
  const u32 base = pc & ~0xFu;
  const u32 word = idx & 3u;
  for (u32 i = 0; i < 4; ++i) g_psx_icache_tv[line + i] = base + 4 * i + 2;
  for (u32 i = word; i < 4; ++i) g_psx_icache_tv[line + i] = base + 4 * i;
  psx_cyc_charge(7 - word);
}

void psx_icache_fetch_fn(CPUState* ctx, u32 pc) { psx_icache_fetch(ctx, pc); }
void psx_icache_fetch_miss(CPUState* ctx, u32 pc) { psx_icache_fetch(ctx, pc); }

void psx_icache_isc_store(u32 cache_control, u32 address, u32 value) {
  if (!psx_icache_enabled() || (cache_control & 7u) == 0 || !(cache_control & 0x800u)) return;
  const u32 d = (cache_control & 4u) ? value << (8 * (address & 3u)) : 0;
  const u32 line = (address & 0xFF0u) >> 2;
  const u32 base = address & ~0xFu;
  for (u32 i = 0; i < 4; ++i) {
    const bool valid = i == 0 ? (d & 1u) != 0 : (d & 2u) != 0;
    g_psx_icache_tv[line + i] = base + 4 * i + (valid ? 0 : 2);
  }
}

int psx_icache_shadow_record_begin(void) {
  if (s_shadow_state != 0) return 0;
  std::memcpy(s_shadow_entry, g_psx_icache_tv, sizeof(s_shadow_entry));
  s_shadow_state = 1;
  return 1;
}

int psx_icache_shadow_replay_begin(void) {
  if (s_shadow_state != 1) return 0;
  std::memcpy(s_shadow_live, g_psx_icache_tv, sizeof(s_shadow_live));
  std::memcpy(g_psx_icache_tv, s_shadow_entry, sizeof(s_shadow_entry));
  s_shadow_state = 2;
  return 1;
}

int psx_icache_shadow_replay_end(void) {
  if (s_shadow_state != 2) return 0;
  std::memcpy(g_psx_icache_tv, s_shadow_live, sizeof(s_shadow_live));
  s_shadow_state = 0;
  return 1;
}

int psx_icache_shadow_abort(void) {
  const bool replaying = s_shadow_state == 2;
  if (replaying) std::memcpy(g_psx_icache_tv, s_shadow_live, sizeof(s_shadow_live));
  s_shadow_state = 0;
  return replaying ? 1 : 0;
}
