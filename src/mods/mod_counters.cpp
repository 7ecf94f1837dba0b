// Named counters plugins keep for the debug server. Rows are found by the
// name pointer or by its text, in row order; since a row is only appended
// when no row has the text, at most one row ever matches, so a small cache
// from name pointers to rows answers a per-instruction hook's call without
// walking 128 rows. A cached row is confirmed before use (a pointer freed
// and reused for another name must not find the old row).
#include <cstdint>
#include <cstring>

#include "mods/mod_runtime_state.h"
#include "mods/mod_services.h"

ModCounter g_mod_counters[kModCounterCapacity];
u64 mod_counter_count = 0;
u64 mod_counter_overflow = 0;

namespace {
constexpr u32 kCacheSlots = 256;
struct CacheSlot {
  const char* name;
  u32 row;
};
CacheSlot s_cache[kCacheSlots];

u32 slot_of(const char* name) {
  const uint64_t key = reinterpret_cast<uintptr_t>(name);
  return static_cast<u32>((key * 0x9E3779B97F4A7C15ull) >> 56);
}

bool row_has(const ModCounter& row, const char* name) {
  return row.name == name || std::strcmp(row.name, name) == 0;
}

void add_to(u32 row, u32 amount) {
  g_mod_counters[row].value += amount;
  g_mod_counters[row].frame = TrelvanV4::mod_runtime_vblank_frames();
}
}  // namespace

void psx_mod_counter_add(const char* name, u32 amount) {
  if (!name || name[0] == '\0') return;
  CacheSlot& slot = s_cache[slot_of(name)];
  if (slot.name == name && row_has(g_mod_counters[slot.row], name)) {
    add_to(slot.row, amount);
    return;
  }
  const u64 rows = mod_counter_count;
  for (u64 i = 0; i < rows; ++i) {
    if (row_has(g_mod_counters[i], name)) {
      add_to(static_cast<u32>(i), amount);
      slot = CacheSlot{name, static_cast<u32>(i)};
      return;
    }
  }
  if (rows >= kModCounterCapacity) {
    mod_counter_overflow += amount;
    return;
  }
  g_mod_counters[rows] = ModCounter{name, amount, TrelvanV4::mod_runtime_vblank_frames()};
  mod_counter_count = rows + 1;
  slot = CacheSlot{name, static_cast<u32>(rows)};
}

int psx_mod_counters_snapshot(const char** names, u64* values, u64* frames, int max, u64* overflow) {
  const u64 rows = mod_counter_count;
  const u64 copied = max <= 0 ? 0 : (rows < static_cast<u64>(max) ? rows : static_cast<u64>(max));
  for (u64 i = 0; i < copied; ++i) {
    if (names) names[i] = g_mod_counters[i].name;
    if (values) values[i] = g_mod_counters[i].value;
    if (frames) frames[i] = g_mod_counters[i].frame;
  }
  if (overflow) *overflow = mod_counter_overflow;
  return static_cast<int>(rows);
}

void mod_counters_reset_for_tests() {
  std::memset(g_mod_counters, 0, sizeof(g_mod_counters));
  std::memset(s_cache, 0, sizeof(s_cache));
  mod_counter_count = 0;
  mod_counter_overflow = 0;
}
