// Render-pass transactions on the real driver (Mesa llvmpipe under SDL's
// offscreen driver): begin plus end over a 320 x 240 rectangle at scale 2,
// with backups made fresh every time and with backups reused. Goals: a
// reused transaction within 1/8 of an NTSC frame (2.1 ms) and at least four
// times cheaper than a fresh one.
#include <benchmark/benchmark.h>

#include "gl_bench_session.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_pass_transaction.h"
#include "render_gl/gl_render_pass.h"

namespace {

// Blending as it stands after its first captures of a 320 x 240 area.
void blend_ready() {
  g_gl_blend.enabled = 1;
  g_gl_blend.flip_aware = 1;
  g_gl_blend.guest_hz = 59.94;
  g_gl_blend.state = 2;
  g_gl_blend.cap_w = 320 * g_gl.full_scale;
  g_gl_blend.cap_h = 240 * g_gl.full_scale;
}

// range(0): 0 allocates fresh backups for every transaction, 1 fills the
// kept backup surfaces again (the caller could not claim reuse), 2 reuses
// them (nothing changed between transactions). GL work is finished inside
// the timing.
void BM_PassTransaction(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  GlBench b(2);
  if (!b.ok) {
    state.SkipWithError("no GL context");
    return;
  }
  blend_ready();
  if (!gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0)) {
    state.SkipWithError("begin refused");
    return;
  }
  gl_renderer_pass_end(0, 0);
  for (auto _ : state) {
    if (mode == 0) gl_pass_transaction_release(1);
    if (!gl_renderer_pass_begin(0, 0, 320, 240, 0, 1, mode == 2)) {
      state.SkipWithError("begin refused");
      break;
    }
    gl_renderer_pass_end(0, 0);
    glFinish();
  }
  g_gl_blend = GlFrameBlend{};
}
BENCHMARK(BM_PassTransaction)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
