// Render-pass transactions on the real OpenGL renderer (Mesa through SDL's
// offscreen driver, frame blending ready) with guest code assembled from
// tests/dyncode/programs/render_pass_draw.s and run by the BIOS-less EXE
// runner: a pass leaves no trace, refusals and statuses, the watchdog and
// the switch-off after faults, the nesting verifier, stereo pairs and their
// shedding. Switches read once (watchdog, verifier, forced refusal) are
// tested in child processes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/bus.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/root_counters.h"
#include "dyncode/dyncode_hooks.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/render_pass_journal.h"
#include "geometry/render_pass_session.h"
#include "geometry/render_pass_store.h"
#include "geometry/render_pass_transaction.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_vram_fixture.h"
#include "render_pass_rig.h"
#include "support/exe_runner.h"

// Test-controlled answers of the rewind menu and presentation fast-forward.
static int s_rewind_open = 0;
static int s_fast_forward = 0;
// The __wrap_ prefix is the one the linker's --wrap option looks for: with it, calls to the plain
// name arrive here and a test steers the answer through the static variable.
extern "C" int __wrap_psx_rewind_is_open(void) { return s_rewind_open; }
extern "C" int __wrap_psx_presentation_fast_forward(void) { return s_fast_forward; }

namespace {

using namespace render_pass_rig;

// Equality is bytewise over the whole object, so it also covers the two padding bytes after values
// and after targets, and a new field is compared without a change to the operator.
struct Timers {
  u16 values[3];
  u32 modes[3];
  u16 targets[3];
  u32 states[3];
  u32 acc[3];
  bool operator==(const Timers& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

Timers timers_now() {
  Timers t{};
  timers_get_snapshot(t.values, t.modes, t.targets, t.states, t.acc);
  return t;
}

// Everything the pass must leave as it found it.
struct GuestCopy {
  CPUState cpu;
  std::vector<u8> ram, scratch, arenas, dma;
  u32 istat, imask;
  Timers timers;
  int shadow_ok[3];
  int shadow_x[3], shadow_y[3];

  // Copies the contents, not pointers, so a copy made before a pass stays valid while the pass
  // changes the live state. The size of the arena and DMA snapshots is asked for first, because
  // the writers fill a buffer the caller provides.
  explicit GuestCopy(const CPUState& c) : cpu(c) {
    ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    scratch.assign(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + 1024);
    arenas.assign(psx_mod_memory_snapshot_bytes(), 0);
    psx_mod_memory_snapshot_write(arenas.data());
    dma.assign(dma_snapshot_bytes(), 0);
    dma_snapshot_write(dma.data());
    istat = i_stat;
    imask = i_mask;
    timers = timers_now();
    for (u32 i = 0; i < 3; ++i) {
      // The coordinates are zeroed before the lookup, so an entry without a precise shadow still
      // has defined values for expect_same to compare.
      shadow_x[i] = shadow_y[i] = 0;
      shadow_ok[i] = pgxp_get_gte_sxy(i, &shadow_x[i], &shadow_y[i]);
    }
  }
};

// The large buffers are compared with == inside EXPECT_TRUE, so a failure names the area and does
// not print buffer elements. The CPU state is compared byte for byte, which takes in every
// register it holds.
void expect_same(const GuestCopy& a, const GuestCopy& b) {
  EXPECT_EQ(std::memcmp(&a.cpu, &b.cpu, sizeof a.cpu), 0) << "CPU state";
  EXPECT_TRUE(a.ram == b.ram) << "RAM";
  EXPECT_TRUE(a.scratch == b.scratch) << "scratchpad";
  EXPECT_TRUE(a.arenas == b.arenas) << "mod arenas";
  EXPECT_TRUE(a.dma == b.dma) << "DMA";
  EXPECT_EQ(a.istat, b.istat);
  EXPECT_EQ(a.imask, b.imask);
  EXPECT_TRUE(a.timers == b.timers) << "root counters";
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(a.shadow_ok[i], b.shadow_ok[i]) << "precision shadow " << i;
    EXPECT_EQ(a.shadow_x[i], b.shadow_x[i]) << "precision shadow " << i;
    EXPECT_EQ(a.shadow_y[i], b.shadow_y[i]) << "precision shadow " << i;
  }
}

// What the callback saw while the pass ran.
struct Draw {
  const Rig* rig;
  u32 start, stop;
  // Handed back as the callback's own return value; the default of 1 reports success to the pass.
  int result = 1;
  int calls = 0;
  // Stays -1 until psx_mod_run_guest_span returns. The watchdog test depends on this to see that
  // the call was abandoned and never came back.
  int span = -1;
  u32 alpha = 0;
  u32 scene_word = 0, scratch_word = 0, arena_word = 0, sxy = 0, sxy_before = 0, ch2 = 0, ch6 = 0, istat = 0;
  // A value of 0 or more makes the callback try a second pass from inside the first; just the sign
  // is looked at.
  int nested_status = -1;
  int nested_result = -1;
  // Added to the call-unit depth before the callback returns. A nonzero value imitates a callback
  // that leaves the host's nesting changed.
  int unbalance = 0;
  int sleep_ms = 0;
  int shadow_inside = -1, cell_inside = -1;
};

// Runs one guest routine and records what it left behind while the pass is still open. The
// readings have to be taken here, since the rollback removes them before psx_mod_render_pass
// returns. One Draw serves both eyes of a stereo pair, so the second call overwrites the first
// call's readings and calls reaches 2.
int draw_callback(CPUState* cpu, void* user, u32 alpha) {
  Draw& d = *static_cast<Draw*>(user);
  ++d.calls;
  d.alpha = alpha;
  d.sxy_before = cpu->gte_data[14];
  // Register 4 is a0, the first argument register of the MIPS calling convention. It must be set
  // before the span starts, as the routine gets the arena's address through it.
  cpu->r[4] = d.rig->arena;
  d.span = psx_mod_run_guest_span(cpu, d.start, d.stop);
  d.scene_word = psx_guest_read_word(d.rig->scene);
  d.scratch_word = psx_guest_read_word(0x1F800040);
  d.arena_word = psx_guest_read_word(d.rig->arena);
  d.sxy = cpu->gte_data[14];
  // These are the base address registers of DMA channels 2 and 6. The no-trace test expects both
  // to hold the scene address here and their old values afterwards.
  d.ch2 = dma_read(0x1F8010A0);
  d.ch6 = dma_read(0x1F8010E0);
  d.istat = i_stat;
  int x = 0, y = 0;
  u16 z = 0;
  // The shadow is looked up by the address of the stored word together with the word itself, so
  // d.sxy has to be read first.
  d.shadow_inside = gte_precision_load_word(d.rig->scene + 4, d.sxy, &x, &y, &z);
  d.cell_inside = gte_geometry_correction_lookup_probe(d.sxy, &x, &y);
  if (d.nested_status >= 0) {
    PSXRenderPassRequest r{16, 0x4000, 0, 0, 320, 240};
    // The user pointer is null and draw_callback dereferences it at once, so the refusal of the
    // nested pass has to come before its callback is called.
    d.nested_result = psx_mod_render_pass(cpu, &r, draw_callback, nullptr);
  }
  g_call_unit_depth += d.unbalance;
  if (d.sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(d.sleep_ms));
  return d.result;
}

RenderStereoStats stereo_stats() {
  RenderStereoStats s{};
  render_stereo_get_stats(&s);
  return s;
}

// The no-trace pass: the guest changes everything the checkpoint holds and
// none of it stays.
void no_trace_pass(Rig& rig) {
  // A failed ASSERT leaves just this helper, not the test that called it.
  ASSERT_TRUE(rig.ok);
  // Both features are switched on before the copy is taken. Without them the two inside-the-pass
  // lookups would have nothing to find.
  pgxp_set_enabled(1);
  gte_geometry_correction_set(1);
  // A pending bit is set so that the guest's acknowledge shows up as 0 inside the pass and its
  // rollback as 4 afterwards. With i_mask at 0 the pending bit is not enabled as an interrupt.
  i_stat = 0x4;
  i_mask = 0;
  const GuestCopy before(rig.cpu());
  // The draw routine makes one timer store. It must be dropped and counted once, while the root
  // counters stay as they were.
  const u64 timer_drops = g_render_pass_dropped_writes[RENDER_PASS_DROP_TIMER];
  Draw d{&rig, rig.draw, rig.draw_end};
  PSXRenderPassRequest r{16, 0x8000, 0, 0, 320, 240};
  ASSERT_EQ(psx_mod_render_pass_status(), 0);
  EXPECT_EQ(planned_pass(&rig.cpu(), &r, draw_callback, &d), 1)
      << (stats().last_failure.reason ? stats().last_failure.reason : "") << " status " << stats().last_failure.status;
  EXPECT_EQ(d.calls, 1);
  EXPECT_EQ(d.alpha, 0x8000u);
  EXPECT_EQ(d.span, 1);
  // Inside the pass the guest's stores landed.
  EXPECT_EQ(d.scene_word, 0x12345678u);
  EXPECT_EQ(d.scratch_word, 0x12345678u);
  EXPECT_EQ(d.arena_word, 0x12345678u);
  // The value from before the span is the reference: a change shows that the guest's GTE work
  // really ran, so the later comparison with the old state means something.
  EXPECT_NE(d.sxy, d.sxy_before);
  EXPECT_EQ(d.ch2, rig.scene);
  EXPECT_EQ(d.ch6, rig.scene);
  EXPECT_EQ(d.istat, 0u);
  EXPECT_EQ(g_render_pass_dropped_writes[RENDER_PASS_DROP_TIMER], timer_drops + 1);
  // Afterwards none of it did.
  expect_same(GuestCopy(rig.cpu()), before);
  // The precise shadow of the stored screen word and the correction cell
  // of its position existed only inside the pass.
  int x = 0, y = 0;
  u16 z = 0;
  EXPECT_EQ(d.shadow_inside, 1);
  EXPECT_EQ(d.cell_inside, 1);
  // The word saved from inside the pass is used as the key again. Looking up the current register
  // would ask about the restored value instead.
  EXPECT_EQ(gte_precision_load_word(rig.scene + 4, d.sxy, &x, &y, &z), 0);
  EXPECT_EQ(gte_geometry_correction_lookup_probe(d.sxy, &x, &y), 0);
  const RenderPassStats s = stats();
  EXPECT_EQ(s.passes, 1u);
  EXPECT_EQ(s.spans, 1u);
  EXPECT_EQ(s.dropped[RENDER_PASS_DROP_TIMER], timer_drops + 1);
  EXPECT_EQ(g_psx_render_pass_active, 0);
  EXPECT_EQ(g_psx_guest_time_frozen, 0);
  // These are process-wide settings, so they are put back for the tests that run after this one.
  pgxp_set_enabled(0);
  gte_geometry_correction_set(0);
  i_stat = 0;
}

TEST(RenderPassTransaction, PassLeavesNoTrace) {
  Rig rig;
  no_trace_pass(rig);
}

TEST(RenderPassTransaction, VerifierConfirmsTheRollback) {
  // The verifier switch is read once per process, so it has to be in the environment before the
  // first pass. The child also gives the final pattern a stderr of its own to match.
  in_child("PSX_RENDER_PASS_VERIFY", "1",
           [] {
             Rig rig;
             no_trace_pass(rig);
             const RenderPassStats s = stats();
             EXPECT_EQ(s.verify_checks, 1u);
             EXPECT_EQ(s.verify_mismatch, 0u);
             // A callback that leaves the call-unit depth changed is
             // reported; a mono pass keeps its result.
             Draw d{&rig, rig.draw, rig.draw_end};
             // The callback returns with the depth one higher than it found it. The pass must put
             // it back, count one mismatch, and still return 1.
             d.unbalance = 1;
             PSXRenderPassRequest r{16, 0x4000, 0, 0, 320, 240};
             const s32 depth = g_call_unit_depth;
             EXPECT_EQ(planned_pass(&rig.cpu(), &r, draw_callback, &d), 1);
             EXPECT_EQ(g_call_unit_depth, depth);
             EXPECT_EQ(stats().verify_mismatch, 1u);
             EXPECT_EQ(stats().verify_checks, 2u);
             // Both eyes of a pair hash the same state.
             PSXStereoRequest sr{16, 4, 0, 0, 320, 240};
             Draw e{&rig, rig.draw, rig.draw_end};
             EXPECT_EQ(psx_mod_render_stereo(&rig.cpu(), &sr, draw_callback, &e), 1);
             const RenderStereoStats st = stereo_stats();
             // Two hashes that were never filled in would both be 0 and compare equal, so the
             // first is checked for a value before the two are compared.
             EXPECT_NE(st.eye_hashes[0], 0u);
             EXPECT_EQ(st.eye_hashes[0], st.eye_hashes[1]);
           },
           "RENDER PASS VERIFY mismatch \\(host nesting not balanced after the pass\\)");
}

TEST(RenderPassTransaction, RefusalsSaveNothing) {
  Rig rig;
  ASSERT_TRUE(rig.ok);
  struct Case {
    const char* what;
    PSXRenderPassRequest request;
  } cases[] = {
      {"struct_size 15", {15, 0x8000, 0, 0, 320, 240}},
      {"w 0", {16, 0x8000, 0, 0, 0, 240}},
      {"h 0", {16, 0x8000, 0, 0, 320, 0}},
      {"alpha 0", {16, 0, 0, 0, 320, 240}},
      {"alpha 0x10000", {16, 0x10000, 0, 0, 320, 240}},
  };
  const GuestCopy before(rig.cpu());
  for (const Case& c : cases) {
    Draw d{&rig, rig.draw, rig.draw_end};
    // The refusal counter adds up over the rows, so each row is checked against its own starting
    // value.
    const RenderPassStats s0 = stats();
    EXPECT_EQ(planned_pass(&rig.cpu(), &c.request, draw_callback, &d), 0) << c.what;
    const RenderPassStats s1 = stats();
    EXPECT_EQ(s1.argument_refused, s0.argument_refused + 1) << c.what;
    EXPECT_STREQ(s1.last_failure.reason, "arguments") << c.what;
    EXPECT_EQ(d.calls, 0) << c.what;
    // The three counters are unsigned, so a sum of 0 means each of them is 0: an argument refusal
    // comes before the renderer's begin and before a checkpoint is taken.
    EXPECT_EQ(s1.begin_refused + s1.checkpoint_refused + s1.passes, 0u) << c.what;
  }
  // The last values accepted on each edge.
  for (const u32 alpha : {1u, 0xFFFFu}) {
    // Alpha is a fraction of 0x10000 with both ends excluded: 0 and 0x10000 are refused above,
    // while 1 and 0xFFFF run a pass.
    Draw d{&rig, rig.draw, rig.draw_end};
    PSXRenderPassRequest r{16, alpha, 0, 0, 320, 240};
    EXPECT_EQ(planned_pass(&rig.cpu(), &r, draw_callback, &d), 1) << alpha;
  }
  Draw d{&rig, rig.draw, rig.draw_end};
  EXPECT_EQ(planned_pass(&rig.cpu(), nullptr, draw_callback, &d), 0);
  EXPECT_EQ(planned_pass(nullptr, &cases[0].request, draw_callback, &d), 0);
  EXPECT_EQ(d.calls, 0);
  // The copy was taken before the two accepted passes as well, so this covers refused and
  // completed passes alike.
  expect_same(GuestCopy(rig.cpu()), before);
}

TEST(RenderPassTransaction, StatusesInTheirOrder) {
  {
    // No OpenGL pipeline at all: the renderer answers 1.
    ExeRunner runner;
    // This runner lives in its own scope, so it is destroyed before the rig boots another one and
    // brings up the renderer.
    runner.boot();
    EXPECT_EQ(psx_mod_render_pass_status(), 1);
    EXPECT_EQ(psx_mod_render_stereo_status(), 1);
  }
  Rig rig;
  ASSERT_TRUE(rig.ok);
  struct Case {
    const char* what;
    // The inputs to the status: the two wrapped answers, the frame blend state (2 when ready) and
    // the frozen flag. Rows set several at once to show which wins: with the first two both on,
    // the status is 4 for the rewind menu, not 5.
    int rewind, fast_forward, blend_state, frozen;
    int status;
  } cases[] = {
      {"ready", 0, 0, 2, 0, 0},
      {"rewind menu before fast-forward", 1, 1, 0, 1, 4},
      {"fast-forward before the renderer", 0, 1, 0, 1, 5},
      {"renderer before busy: no blend capture yet", 0, 0, 0, 1, 6},
      {"time frozen", 0, 0, 2, 1, 6},
  };
  // Each row sets all four inputs, so nothing carries over from the row before. Planning rewrites
  // the blend schedule but not the blend state, so the row's state is still in place when the pass
  // is tried.
  for (const Case& c : cases) {
    s_rewind_open = c.rewind;
    s_fast_forward = c.fast_forward;
    g_gl_blend.state = c.blend_state;
    g_psx_guest_time_frozen = c.frozen;
    EXPECT_EQ(psx_mod_render_pass_status(), c.status) << c.what;
    Draw d{&rig, rig.draw, rig.draw_end};
    PSXRenderPassRequest r{16, 0x8000, 0, 0, 320, 240};
    // Asking for the status is not a refusal; the counter should rise by one for the attempted
    // pass that follows. The baseline is therefore read just before it.
    const u64 refused = stats().status_refused;
    EXPECT_EQ(planned_pass(&rig.cpu(), &r, draw_callback, &d), c.status == 0 ? 1 : 0) << c.what;
    if (c.status != 0) {
      EXPECT_EQ(stats().status_refused, refused + 1) << c.what;
      EXPECT_EQ(stats().last_failure.status, static_cast<u32>(c.status)) << c.what;
      EXPECT_EQ(d.calls, 0) << c.what;
    }
  }
  s_rewind_open = s_fast_forward = 0;
  g_psx_guest_time_frozen = 0;
  g_gl_blend.state = 2;
  // Frame blending off: the renderer has no usable pipeline.
  g_gl_blend.enabled = 0;
  EXPECT_EQ(psx_mod_render_pass_status(), 1);
  g_gl_blend.enabled = 1;
  // A pass begun inside a pass's callback is busy.
  Draw d{&rig, rig.draw, rig.draw_end};
  d.nested_status = 1;
  PSXRenderPassRequest r{16, 0x8000, 0, 0, 320, 240};
  // The outer pass must still succeed: refusing the inner one may not disturb the pass that is
  // already open.
  EXPECT_EQ(planned_pass(&rig.cpu(), &r, draw_callback, &d), 1);
  EXPECT_EQ(d.nested_result, 0);
  // The plan refuses its arguments' edges.
  u32 phases[16];
  EXPECT_EQ(psx_mod_render_pass_plan(0, 0, phases, 16), 0);
  EXPECT_EQ(psx_mod_render_pass_plan(9, 0, phases, 16), 0);
  EXPECT_EQ(psx_mod_render_pass_plan(1, 9, phases, 16), 0);
  EXPECT_EQ(psx_mod_render_pass_plan(1, 0, nullptr, 16), 0);
  EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 0), 0);
}

TEST(RenderPassTransaction, ForcedRefusalIsTheRenderersTwo) {
  // The switch is read once, so it needs a fresh process. A ready rig is built first, so that the
  // 2 comes from the switch and not from a renderer that is missing.
  in_child("PSX_RENDER_PASS_REFUSE", "1",
           [] {
             Rig rig;
             EXPECT_EQ(psx_mod_render_pass_status(), 2);
             EXPECT_EQ(psx_mod_render_stereo_status(), 2);
           },
           "");
}

// The switch can lower the budget but not raise it. The rows show 1000 and 7999999 taken as given,
// while 999, 8000000 and -5 leave the default of 8000000 cycles and print nothing.
TEST(RenderPassTransaction, WatchdogBudgetSwitch) {
  struct Case {
    const char* value;
    u64 budget;
    bool announced;
  } cases[] = {{"999", 8000000, false},
               {"8000000", 8000000, false},
               {"-5", 8000000, false},
               {"1000", 1000, true},
               {"7999999", 7999999, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The threadsafe style starts the test binary again and runs this test up to the same
    // statement, so the captured row is the child's own copy.
    in_child("PSX_RENDER_PASS_WATCHDOG", c.value,
             [&c] {
               testing::internal::CaptureStderr();
               EXPECT_EQ(render_pass_watchdog_cycles(), c.budget);
               // The second call must return the same budget without printing again; the
               // comparison with a single line below would fail on a repeat.
               EXPECT_EQ(render_pass_watchdog_cycles(), c.budget);
               const std::string err = testing::internal::GetCapturedStderr();
               const std::string line = "trelvan: render pass watchdog lowered to " + std::to_string(c.budget) +
                                        " guest cycles (PSX_RENDER_PASS_WATCHDOG)\n";
               EXPECT_EQ(err, c.announced ? line : "");
             },
             "");
  }
}

TEST(RenderPassTransaction, WatchdogEndsARunawayCallbackAndFaultsSwitchPassesOff) {
  // With 1000 cycles instead of 8000000 the endless routine is stopped quickly, which keeps eight
  // faults in a row cheap.
  in_child(
      "PSX_RENDER_PASS_WATCHDOG", "1000",
      [] {
        Rig rig;
        ASSERT_TRUE(rig.ok);
        const GuestCopy before(rig.cpu());
        for (int i = 1; i <= 8; ++i) {
          Draw d{&rig, rig.spin, rig.spin_end};
          PSXRenderPassRequest r{16, 0x8000, 0, 0, 320, 240};
          EXPECT_EQ(planned_pass(&rig.cpu(), &r, draw_callback, &d), 0) << i;
          // The span call never returned, so the line that stores its result was not reached and
          // the starting value is still there.
          EXPECT_EQ(d.span, -1) << "the guest code was abandoned where it stood";
          const RenderPassStats s = stats();
          EXPECT_EQ(s.watchdog, static_cast<u64>(i));
          EXPECT_EQ(s.aborted, static_cast<u64>(i));
          EXPECT_NE(std::string(s.last_abort_detail), "") << "nesting repaired";
          EXPECT_GE(s.nesting_repairs, 1u);
          // The same copy serves all eight rounds, so a trace left by an early fault would also
          // show in the later ones.
          expect_same(GuestCopy(rig.cpu()), before);
          EXPECT_EQ(g_psx_render_pass_active, 0);
          // The first seven faults leave passes available; the eighth switches them off.
          EXPECT_EQ(s.disabled, i == 8 ? 1u : 0u);
        }
        EXPECT_EQ(psx_mod_render_pass_status(), 3);
        EXPECT_EQ(psx_mod_render_stereo_status(), 3);
        // Disabled comes before every other answer.
        s_rewind_open = s_fast_forward = 1;
        EXPECT_EQ(psx_mod_render_pass_status(), 3);
        s_rewind_open = s_fast_forward = 0;
        u32 phases[16];
        // The plan is refused as well, so a mod that plans first gets no phases while passes are
        // switched off.
        EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 16), 0);
        // The guest resumes exactly: the draw routine still runs in a pass
        // once the session is reset.
        render_pass_reset_session();
        EXPECT_EQ(psx_mod_render_pass_status(), 0);
        Draw d{&rig, rig.draw, rig.draw_end};
        PSXRenderPassRequest r{16, 0x8000, 0, 0, 320, 240};
        // The budget was read once and is still 1000 cycles after the reset, so this also shows
        // that the draw routine finishes within it.
        EXPECT_EQ(planned_pass(&rig.cpu(), &r, draw_callback, &d), 1);
        EXPECT_EQ(d.span, 1);
        expect_same(GuestCopy(rig.cpu()), before);
      },
      // Four watchdog lines, four roll-back lines, one switch-off line.
      "(trelvan: render pass watchdog pc=[^\n]*\n[^\n]*rolled back \\(guest-cycle watchdog; restored skipped exits: "
      "[^\n]*\n){4}trelvan: render passes disabled for this session after 8 faults\n");
}

TEST(RenderPassTransaction, StereoPairRunsBothEyesOnOneStateAndSheds) {
  Rig rig;
  ASSERT_TRUE(rig.ok);
  const GuestCopy before(rig.cpu());
  PSXStereoRequest r{16, 1, 0, 0, 320, 240};
  Draw d{&rig, rig.draw, rig.draw_end};
  ASSERT_EQ(psx_mod_render_stereo_status(), 0);
  EXPECT_EQ(psx_mod_render_stereo(&rig.cpu(), &r, draw_callback, &d), 1)
      << (stereo_stats().last_failure ? stereo_stats().last_failure : "") << " / "
      << (stats().last_failure.reason ? stats().last_failure.reason : "");
  // One call per eye. Both start from the same checkpoint, which is why their guest cycle counts
  // must match below.
  EXPECT_EQ(d.calls, 2);
  EXPECT_EQ(d.alpha, 1u) << "the right eye ran last";
  RenderStereoStats s = stereo_stats();
  EXPECT_EQ(s.pairs, 1u);
  // With a single attempt, and that one successful, the id of the last pair equals the attempt
  // count.
  EXPECT_EQ(s.last_pair_id, s.attempts);
  EXPECT_NE(s.eye_cycles[0], 0u);
  EXPECT_EQ(s.eye_cycles[0], s.eye_cycles[1]);
  EXPECT_EQ(s.last_failure, nullptr);
  expect_same(GuestCopy(rig.cpu()), before);

  // Arguments at the edges of their ranges.
  struct Case {
    const char* what;
    PSXStereoRequest request;
    int result;
  } cases[] = {
      {"frame_interval 0", {16, 0, 0, 0, 320, 240}, 0},
      {"frame_interval 9", {16, 9, 0, 0, 320, 240}, 0},
      {"struct_size 15", {15, 1, 0, 0, 320, 240}, 0},
      {"x + w 1025", {16, 1, 705, 0, 320, 240}, 0},
      {"y + h 513", {16, 1, 0, 273, 320, 240}, 0},
      {"x + w 1024, y + h 512", {16, 8, 704, 272, 320, 240}, 1},
  };
  // The rectangle may touch the edge of the 1024 by 512 VRAM but not cross it: 705 + 320 = 1025
  // and 273 + 240 = 513 are refused, 704 + 320 = 1024 and 272 + 240 = 512 are accepted.
  for (const Case& c : cases) {
    // A cold first pair may have taken longer than any frame budget: the
    // accepted row must not be shed.
    if (c.result) render_pass_reset_session();
    Draw e{&rig, rig.draw, rig.draw_end};
    const u64 refused = stereo_stats().refused;
    EXPECT_EQ(psx_mod_render_stereo(&rig.cpu(), &c.request, draw_callback, &e), c.result)
        << c.what << ": " << (stereo_stats().last_failure ? stereo_stats().last_failure : "") << " / "
        << (stats().last_failure.reason ? stats().last_failure.reason : "");
    if (c.result == 0) {
      EXPECT_EQ(stereo_stats().refused, refused + 1) << c.what;
      EXPECT_STREQ(stereo_stats().last_failure, "arguments") << c.what;
      EXPECT_EQ(e.calls, 0) << c.what;
    }
  }

  // A pair slower than 80% of its frame time sheds the next 29 calls.
  render_pass_reset_session();
  gl_test::blend_ready(320, 240);
  // The CPU runs 33868.8 cycles per millisecond. A 60 Hz frame of 564480 cycles is 16.67 ms, cut
  // to 16 and raised by 1 to 17. Each eye sleeps that long, so the pair takes at least two frame
  // times and is well over the limit.
  const int frame_ms = static_cast<int>(g_psx_vblank_cycles / 33868.8) + 1;
  Draw slow{&rig, rig.draw, rig.draw_end};
  slow.sleep_ms = frame_ms;
  // The slow pair itself is still delivered; shedding starts with the next call.
  ASSERT_EQ(psx_mod_render_stereo(&rig.cpu(), &r, draw_callback, &slow), 1);
  Draw fast{&rig, rig.draw, rig.draw_end};
  // Shed calls return 0 without running the callback, so fast.calls stays 0 until the 30th call
  // goes through and runs both eyes.
  for (int i = 1; i <= 29; ++i) EXPECT_EQ(psx_mod_render_stereo(&rig.cpu(), &r, draw_callback, &fast), 0) << i;
  EXPECT_EQ(fast.calls, 0);
  EXPECT_EQ(stereo_stats().shed, 29u);
  EXPECT_EQ(psx_mod_render_stereo(&rig.cpu(), &r, draw_callback, &fast), 1);
  EXPECT_EQ(fast.calls, 2);
  EXPECT_EQ(stereo_stats().pairs, 2u);
}

TEST(RenderPassTransaction, VramWritesTheRendererCannotContainFailThePass) {
  Rig rig;
  ASSERT_TRUE(rig.ok);
  const GuestCopy before(rig.cpu());
  // More writes outside the pass rectangle than the VRAM journal holds.
  auto leak = [](CPUState*, void*, u32) -> int {
    // The fills form a grid 16 wide, starting at (400, 300) with steps of 8: i = 17 gives (408,
    // 308). None of them touches the 320 by 240 pass rectangle, and there are twice as many as the
    // journal has entries.
    for (int i = 0; i < 2 * RENDER_PASS_JOURNAL_ENTRIES; ++i) {
      gl_test::fill_both(400 + (i % 16) * 8, 300 + (i / 16) * 8, 4, 4, 0x001F);
    }
    // The callback reports success, so the failure of the pass can come from the writes alone.
    return 1;
  };
  const PSXRenderPassRequest r{16, 0x8000, 0, 0, 320, 240};
  testing::internal::CaptureStderr();
  EXPECT_EQ(planned_pass(&rig.cpu(), &r, leak, nullptr), 0);
  // Capturing ends before the checks, so their own failure messages are not swallowed.
  const std::string err = testing::internal::GetCapturedStderr();
  const RenderPassStats s = stats();
  EXPECT_GT(s.vram_leaks, 0u);
  EXPECT_EQ(s.aborted, 1u);
  EXPECT_EQ(s.passes, 0u);
  EXPECT_EQ(s.watchdog, 0u);
  EXPECT_NE(err.find("trelvan: render pass rolled back (VRAM write outside the pass rect)\n"), std::string::npos) << err;
  expect_same(GuestCopy(rig.cpu()), before);
}

TEST(RenderPassTransaction, ModFacingSettersAndPoseChecks) {
  EXPECT_EQ(psx_mod_set_render_pass_flip(2), 0);
  EXPECT_EQ(psx_mod_set_render_pass_flip(1), 1);
  EXPECT_EQ(psx_mod_set_render_pass_flip(0), 1);
  EXPECT_EQ(psx_mod_set_stereo_presentation(2), 0);
  // Outside a pass the view and pose are refused, and so is a guest span.
  PSXRenderPose pose{};
  pose.struct_size = sizeof pose;
  // In the GTE's fixed point 4096 stands for 1.0, so this is the identity rotation. The pose is
  // valid in itself, as the first row below confirms, and its refusal here is due to there being
  // no open pass.
  pose.rotation[0][0] = pose.rotation[1][1] = pose.rotation[2][2] = 4096;
  EXPECT_EQ(psx_mod_render_view_offset(1, 2, 3), 0);
  EXPECT_EQ(psx_mod_render_view(&pose), 0);
  CPUState cpu{};
  EXPECT_EQ(psx_mod_run_guest_span(&cpu, 0x80010000, 0x80010004), 0);

  struct Case {
    const char* what;
    void (*change)(PSXRenderPose&);
    int valid;
  } cases[] = {
      {"identity", [](PSXRenderPose&) {}, 1},
      {"struct_size 75", [](PSXRenderPose& p) { p.struct_size = 75; }, 0},
      {"rotation 4096", [](PSXRenderPose& p) { p.rotation[2][1] = 4096; }, 1},
      {"rotation -4097", [](PSXRenderPose& p) { p.rotation[0][2] = -4097; }, 0},
      {"translation 65536", [](PSXRenderPose& p) { p.translation[2] = 65536; }, 1},
      {"translation -65537", [](PSXRenderPose& p) { p.translation[1] = -65537; }, 0},
      {"projection mode 2", [](PSXRenderPose& p) { p.projection_mode = 2; }, 0},
      {"reference H 0xFFFF", [](PSXRenderPose& p) { p.reference_h = 0xFFFF; }, 1},
      {"reference H 0x10000", [](PSXRenderPose& p) { p.reference_h = 0x10000; }, 0},
      {"mode 1 with a viewport",
       [](PSXRenderPose& p) {
         p.projection_mode = 1;
         p.viewport_w = 1;
         p.viewport_h = 1;
       },
       1},
      {"mode 1, height 0",
       [](PSXRenderPose& p) {
         p.projection_mode = 1;
         p.viewport_w = 1;
       },
       0},
      {"screen offsets as they are",
       [](PSXRenderPose& p) {
         p.offset_x = -0x7FFFFFFF;
         p.offset_y = 0x7FFFFFFF;
       },
       1},
  };
  // Each row changes a fresh copy of the valid pose, so its own change alone decides the result.
  // Limits are tested on both sides, such as a translation of 65536 accepted and -65537 refused.
  for (const Case& c : cases) {
    PSXRenderPose p = pose;
    c.change(p);
    EXPECT_EQ(render_pose_valid(&p), c.valid) << c.what;
  }
  EXPECT_EQ(render_pose_valid(nullptr), 0);
}

TEST(RenderPassTransaction, PoseAndViewInsideAPassAreRolledBack) {
  Rig rig;
  ASSERT_TRUE(rig.ok);
  // Value-initialised like the pose read after the pass, so that the final bytewise comparison
  // starts from equal objects.
  PSXRenderPose outside{};
  gte_render_pose_get(&outside);
  struct Pose {
    int view, pose;
    s32 seen[3];
  } p{};
  // Runs no guest code; it sets the pose first and the view offset second, then reads the view
  // back. The checks wait until after the pass, through the user pointer.
  auto cb = [](CPUState*, void* user, u32) -> int {
    Pose& q = *static_cast<Pose*>(user);
    PSXRenderPose pose{};
    pose.struct_size = sizeof pose;
    pose.rotation[0][0] = pose.rotation[1][1] = pose.rotation[2][2] = 4096;
    pose.translation[0] = 7;
    q.pose = psx_mod_render_view(&pose);
    q.view = psx_mod_render_view_offset(10, 20, 30);
    gte_render_view_get(q.seen);
    return 1;
  };
  PSXRenderPassRequest r{16, 0x8000, 0, 0, 320, 240};
  EXPECT_EQ(planned_pass(&rig.cpu(), &r, cb, &p), 1);
  EXPECT_EQ(p.pose, 1);
  EXPECT_EQ(p.view, 1);
  // The pose's translation was 7 and the later offset is 10. Reading back 10, not 17, shows that
  // the offset is not added to the pose's translation.
  EXPECT_EQ(p.seen[0], 10);
  EXPECT_EQ(p.seen[2], 30);
  PSXRenderPose after{};
  gte_render_pose_get(&after);
  EXPECT_EQ(std::memcmp(&after, &outside, sizeof after), 0);
}

}  // namespace
