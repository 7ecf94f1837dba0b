// Named counters plugins keep for the debug server. A linear walk of at most
// 128 rows is cheap enough for a per-instruction hook: the pointer comparison
// finds a plugin's literal name without touching its text.
#include <cstring>

#include "mods/mod_runtime_state.h"
#include "mods/mod_services.h"

ModCounter g_mod_counters[kModCounterCapacity];
u64 mod_counter_count = 0;
u64 mod_counter_overflow = 0;

void psx_mod_counter_add(const char* name, u32 amount) {
  if (!name || name[0] == '\0') return;
  const u64 rows = mod_counter_count;
  for (u64 i = 0; i < rows; ++i) {
    ModCounter& row = g_mod_counters[i];
    if (row.name == name || std::strcmp(row.name, name) == 0) {
      row.value += amount;
      row.frame = TrelvanV4::mod_runtime_vblank_frames();
      return;
    }
  }
  if (rows >= kModCounterCapacity) {
    mod_counter_overflow += amount;
    return;
  }
  g_mod_counters[rows] = ModCounter{name, amount, TrelvanV4::mod_runtime_vblank_frames()};
  mod_counter_count = rows + 1;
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
  mod_counter_count = 0;
  mod_counter_overflow = 0;
}
