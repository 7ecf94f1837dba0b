// A booted guest program on a ready OpenGL renderer for render-pass tests:
// the EXE runner runs the program's set-up to its exit, the renderer is
// made ready (frame blending after its first captures), and the routines a
// pass runs come from the program's entry table at 0x80010008 (two
// start/stop pairs). Also plans, statistics and child processes for the
// switches read once.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "core/memory.h"
#include "geometry/render_pass_session.h"
#include "geometry/render_pass_transaction.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_vram_fixture.h"
#include "support/exe_runner.h"

namespace render_pass_rig {

constexpr u32 kEntryTable = 0x80010008;

// The booted program with a ready renderer; the draw routine's addresses
// come from the program's entry table.
class Rig {
 public:
  explicit Rig(const char* program = "render_pass_draw") {
    runner.boot();
    std::string error;
    const std::string exe = std::string(SKARVEL_EXE_PROGRAM_DIR) + "/" + program + ".exe";
    EXPECT_TRUE(runner.load(exe, error)) << error;
    runner.run();
    EXPECT_TRUE(runner.exited());
    vram = std::make_unique<gl_test::VramSession>(1);
    ok = vram->ok && runner.exited();
    gl_test::scene(*vram, 3);
    gl_test::blend_ready(320, 240);
    render_pass_reset_session();
    draw = psx_guest_read_word(kEntryTable);
    draw_end = psx_guest_read_word(kEntryTable + 4);
    spin = psx_guest_read_word(kEntryTable + 8);
    spin_end = psx_guest_read_word(kEntryTable + 12);
    // draw starts with lui t0, %hi(data); addiu t0, t0, %lo(data).
    const u32 lui = psx_guest_read_word(draw), addiu = psx_guest_read_word(draw + 4);
    scene = (lui << 16) + static_cast<u32>(static_cast<s32>(static_cast<s16>(addiu & 0xFFFF)));
    arena = psx_mod_memory_alloc(64, 4);
  }
  ~Rig() {
    render_pass_reset_session();
  }
  CPUState& cpu() { return runner.m.ctx; }

  ExeRunner runner;
  std::unique_ptr<gl_test::VramSession> vram;
  bool ok = false;
  u32 draw = 0, draw_end = 0, spin = 0, spin_end = 0, scene = 0, arena = 0;
};

// A plan as a frame-interpolation present interval makes it: the first pass
// after it starts the renderer's new generation.
void prime_schedule() {
  const double frame = static_cast<double>(gl_renderer_perf_frequency()) / 60.0;
  FrameInterpolationSchedule& s = g_gl_blend.schedule;
  s = FrameInterpolationSchedule{};
  s.phase_start = 1000.0 * frame;
  s.phase_end = s.next_phase_start = 1001.0 * frame;
  s.present_interval = frame / 4.0;
  s.next_present = s.next_phase_start + frame / 5.0;
  g_gl_blend.phases_begun = 1;
}

int plan() {
  prime_schedule();
  u32 phases[RENDER_PASS_MAX_PHASES];
  return psx_mod_render_pass_plan(1, 0, phases, RENDER_PASS_MAX_PHASES);
}

// A planned mono pass.
int planned_pass(CPUState* cpu, const PSXRenderPassRequest* r, PSXRenderPassCallback cb, void* user) {
  plan();
  return psx_mod_render_pass(cpu, r, cb, user);
}

RenderPassStats stats() {
  RenderPassStats s{};
  render_pass_get_stats(&s);
  return s;
}

// Runs body in a fresh process with the variable set (the switches are
// read once); the child exits 0 when every check held.
void in_child(const char* name, const char* value, const std::function<void()>& body, const char* stderr_regex) {
  const std::string style = testing::FLAGS_gtest_death_test_style;
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        setenv(name, value, 1);
        body();
        std::fflush(stdout);
        if (::testing::Test::HasFailure()) std::fputs("child checks failed\n", stderr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), stderr_regex);
  testing::FLAGS_gtest_death_test_style = style;
}

}  // namespace render_pass_rig
