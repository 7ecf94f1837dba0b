// RTPT through gte_execute while a projection capture records a frame and
// while a replay substitutes the blended transforms of a frame, against the
// plain command. A frame is 4,000 RTPT from 100 call sites with distinct
// vertices. Goal: replaying a frame of 4,000 projections within a tenth of
// an NTSC frame (1.67 ms).
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/cycles.h"
#include "geometry/gte.h"
#include "geometry/projection_capture.h"
#include "geometry/render_pass_store.h"

namespace {

constexpr u32 kRtpt = 0x0280030;
constexpr u32 kFrameCommands = 4000;

CPUState scene_cpu(s32 translation_x) {
  CPUState c;
  std::memset(&c, 0, sizeof c);
  const u32 ctrl[8] = {0x0FB00123, 0x0100FF80, 0x0F800200, 0x02000050, 0x0F90,
                       static_cast<u32>(translation_x), static_cast<u32>(-0x80), 0x2000};
  for (u32 r = 0; r < 8; ++r) gte_write_ctrl(&c, r, static_cast<s32>(ctrl[r]));
  gte_write_ctrl(&c, 24, 160 << 16);
  gte_write_ctrl(&c, 25, 120 << 16);
  gte_write_ctrl(&c, 26, 0x200);
  return c;
}

// One frame: command i from call site i % 100 with its own vertices.
void frame(CPUState* c) {
  for (u32 i = 0; i < kFrameCommands; ++i) {
    c->r[31] = 0x80020000 + 8 * (i % 100);
    gte_write_data(c, GTE_D_VXY0, (i & 0x3FF) | ((i >> 2) << 16));
    gte_write_data(c, GTE_D_VZ0, 0x100 + (i & 0xFF));
    gte_write_data(c, GTE_D_VXY1, 0x00400040 + i);
    gte_write_data(c, GTE_D_VZ1, 0x180);
    gte_write_data(c, GTE_D_VXY2, 0xFFC00020 + i);
    gte_write_data(c, GTE_D_VZ2, 0x200);
    gte_execute(c, kRtpt);
    // A replay puts the game's own transform back after each command.
  }
}

void BM_FramePlain(benchmark::State& state) {
  psx_cycles_reset_for_boot();
  CPUState c = scene_cpu(0x100);
  for (auto _ : state) frame(&c);
  benchmark::DoNotOptimize(c.gte_data[GTE_D_SXY2]);
}
BENCHMARK(BM_FramePlain)->Unit(benchmark::kMicrosecond);

void BM_FrameCapture(benchmark::State& state) {
  psx_cycles_reset_for_boot();
  PSXProjectionCapture* cap = psx_projection_create(kFrameCommands);
  CPUState c = scene_cpu(0x100);
  s32 x = 0x100;
  for (auto _ : state) {
    c = scene_cpu(x++);
    psx_projection_capture_begin(cap);
    frame(&c);
    psx_projection_capture_end(cap, 1, 64.0);
  }
  psx_projection_destroy(cap);
}
BENCHMARK(BM_FrameCapture)->Unit(benchmark::kMicrosecond);

void BM_FrameReplay(benchmark::State& state) {
  psx_cycles_reset_for_boot();
  PSXProjectionCapture* cap = psx_projection_create(kFrameCommands);
  for (const s32 x : {0x100, 0x110}) {
    CPUState c = scene_cpu(x);
    psx_projection_capture_begin(cap);
    frame(&c);
    psx_projection_capture_end(cap, 1, 64.0);
  }
  PSXProjectionStats s{};
  psx_projection_stats(cap, &s);
  if (s.paired != kFrameCommands) state.SkipWithError("the frames did not pair");
  g_psx_render_pass_active = 1;
  for (auto _ : state) {
    CPUState c = scene_cpu(0x110);
    psx_projection_replay_begin(cap, 0x8000);
    frame(&c);
    psx_projection_replay_end(cap);
  }
  psx_projection_stats(cap, &s);
  g_psx_render_pass_active = 0;
  if (s.replayed != kFrameCommands) state.SkipWithError("the replay substituted too few");
  psx_projection_destroy(cap);
}
BENCHMARK(BM_FrameReplay)->Unit(benchmark::kMicrosecond);

}  // namespace
