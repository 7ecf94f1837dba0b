// The idle-loop skip: a polling loop with a steady cost per iteration is
// recognised on its fourth identical sighting and the time to the next
// interrupt-visible event is charged at once. The switch is read once per
// process, so each scenario runs in a re-executed child with it on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cycles.h"
#include "fake_devices.h"
#include "guest_memory_fixture.h"

namespace {

constexpr u32 kLoopPc = 0x80010000;

CPUState fresh_ctx() {
  CPUState ctx;
  std::memset(&ctx, 0, sizeof(ctx));
  ctx.pending_load_reg = PSX_LOAD_REG_NONE;
  return ctx;
}

// One loop iteration per check: optional count-down and store, 100 cycles.
void run_iterations(CPUState& ctx, int n, bool count_down, bool store) {
  for (int i = 0; i < n; ++i) {
    psx_idle_note_check(&ctx, kLoopPc);
    if (count_down) ctx.r[5] -= 1;
    if (store) psx_write_word(0x80001000, static_cast<u32>(i));
    psx_cyc_charge(100);
  }
}

template <typename Body>
void with_idle_skip(Body body) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        setenv("PSX_IDLE_SKIP", "1", 1);
        boot_guest_memory();
        psx_devices_set_timing_table(kFakeTable, 3);
        psx_cycles_reset_for_boot();
        const char* why = body();
        if (why) std::fprintf(stderr, "%s\n", why);
        std::exit(why ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(IdleSkip, CountDownLoopSkipsWithoutPassingItsCount) {
  with_idle_skip([]() -> const char* {
    CPUState ctx = fresh_ctx();
    ctx.r[5] = 1000;
    if (psx_idle_skip_is_enabled() != 1) return "switch not on";
    const u32 t = psx_idle_cycles_to_next_observable_event();
    if (t <= 99500) return "next event too close for this scenario";
    run_iterations(ctx, 4, true, false);
    if (g_idle_skip_count != 0) return "skipped before four identical sightings";
    const u64 before = psx_get_cycle_count();
    psx_idle_note_check(&ctx, kLoopPc);  // fifth check: fourth identical quantum
    if (g_idle_skip_count != 1) return "no skip";
    if (ctx.r[5] != 1) return "count-down register not lowered to 1";
    if (g_idle_skip_cycles != 99500 || psx_get_cycle_count() - before != 99500) return "wrong skip length";
    if (g_idle_skip_last_pc != kLoopPc || g_idle_skip_last_quantum != 100) return "wrong record";
    return nullptr;
  });
}

TEST(IdleSkip, LoopWithoutProgressRegisterSkipsToTheNextEvent) {
  with_idle_skip([]() -> const char* {
    CPUState ctx = fresh_ctx();
    const u32 t = psx_idle_cycles_to_next_observable_event();
    const u64 expect = (t + 99ull) / 100 * 100;
    run_iterations(ctx, 4, false, false);
    const u64 before = psx_get_cycle_count();
    psx_idle_note_check(&ctx, kLoopPc);
    if (expect > 1200000) return g_idle_skip_count == 0 ? nullptr : "skip above the cap";
    if (g_idle_skip_count != 1 || psx_get_cycle_count() - before != expect) return "wrong skip";
    return nullptr;
  });
}

TEST(IdleSkip, StoresAndChangingStateAreNeverIdle) {
  with_idle_skip([]() -> const char* {
    CPUState ctx = fresh_ctx();
    run_iterations(ctx, 12, false, true);
    if (g_idle_skip_count != 0) return "skipped a loop that stores";
    ctx.r[5] = 1000;
    for (int i = 0; i < 12; ++i) {
      psx_idle_note_check(&ctx, kLoopPc);
      ctx.r[5] -= 1;
      ctx.r[6] += 3;  // a second register moves: not a polling loop
      psx_cyc_charge(100);
    }
    if (g_idle_skip_count != 0) return "skipped a loop with unknown progress";
    g_idle_note_suppress = 1;
    run_iterations(ctx, 12, false, false);
    if (g_idle_skip_count != 0) return "skipped while suppressed";
    return nullptr;
  });
}

// Start-up, the self-check and the debug server store the switch directly; a
// stored value wins over the environment that seeded it.
TEST(IdleSkip, StoredSwitchOverridesTheEnvironment) {
  with_idle_skip([]() -> const char* {
    if (g_idle_skip_enabled != -1) return "switch consulted before first use";
    if (psx_idle_skip_is_enabled() != 1 || g_idle_skip_enabled != 1) return "environment not read into the switch";
    g_idle_skip_enabled = 0;
    if (psx_idle_skip_is_enabled() != 0) return "stored 0 ignored";
    CPUState ctx = fresh_ctx();
    run_iterations(ctx, 8, false, false);
    if (g_idle_skip_count != 0) return "skipped while switched off";
    g_idle_skip_enabled = 1;
    ctx.r[5] = 1000;
    if (psx_idle_cycles_to_next_observable_event() <= 100) return "next event too close for this scenario";
    run_iterations(ctx, 5, true, false);
    if (g_idle_skip_count != 1) return "no skip once switched on again";
    return nullptr;
  });
}

}  // namespace
