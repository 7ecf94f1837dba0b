// The per-event cost of the mod hooks as the machine core pays it: an entry
// or instruction hook call that finds nothing among 1,000 rows (goal: under
// 30 ns, one 33.87 MHz guest cycle is 29.5 ns), and the caller's test of the
// published count when no plugin hooks anything (goal: under 1 ns).
#include <benchmark/benchmark.h>

#include "core/cpu_state.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_session.h"

namespace {

using namespace TrelvanV4;

constexpr u32 kRows = 1000;
constexpr char kPlugin[] = "bench.hooks";

void on_entry(CPUState*, u32) {}

// One plan plugin with 1,000 entry hooks and 1,000 instruction hooks on every
// other word, activated the way a session starts.
void activate_rows() {
  static const bool registered = [] {
    mod_register_activation_plugin(kPlugin, [] {});
    for (u32 i = 0; i < kRows; ++i) {
      mod_register_function_entry_plugin(kPlugin, 0x80010000 + i * 8, on_entry);
      mod_register_instruction_plugin(kPlugin, 0x80010000 + i * 8, 0, on_entry);
    }
    return true;
  }();
  (void)registered;
  ModResolution plan;
  plan.ok = true;
  plan.plugins.push_back({kPlugin, "bench", "main"});
  RuntimeMods& mods = mod_runtime_state();
  mods.initialized = true;
  mod_runtime_install_plan(mods, std::move(plan));
  mod_runtime_activate_plugins();
}

// Addresses between the hooked words: every search runs to a miss.
u32 miss_address(u32 i) { return 0x80010004 + (i % kRows) * 8; }

void BM_FunctionEntryMissAmongRows(benchmark::State& state) {
  activate_rows();
  if (g_psx_mod_function_entry_hooks != kRows) state.SkipWithError("tables not built");
  CPUState cpu{};
  u32 i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(psx_mod_function_entry(&cpu, miss_address(i++)));
}
BENCHMARK(BM_FunctionEntryMissAmongRows);

void BM_InstructionMissAmongRows(benchmark::State& state) {
  activate_rows();
  if (g_psx_mod_instruction_hooks != kRows) state.SkipWithError("tables not built");
  CPUState cpu{};
  u32 i = 0;
  for (auto _ : state) {
    psx_mod_instruction(&cpu, miss_address(i++), 0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_InstructionMissAmongRows);

// The callers' form: the count is read from memory on every event.
void BM_CallerCountTestWithNoHooks(benchmark::State& state) {
  clear_function_entry_hooks();
  CPUState cpu{};
  u32 i = 0;
  for (auto _ : state) {
    benchmark::ClobberMemory();
    const int ended = g_psx_mod_function_entry_hooks && psx_mod_function_entry(&cpu, i++);
    benchmark::DoNotOptimize(ended);
  }
}
BENCHMARK(BM_CallerCountTestWithNoHooks);

}  // namespace
