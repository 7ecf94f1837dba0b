// Render-pass generations as the frame-blending presenter sees them: the
// back generation built during a guest frame's passes, its promotion to the
// front at the next phase, and presents drawn from the front generation.
#pragma once
#include "core/psx_types.h"
#include "geometry/render_pass_plan.h"

// 1 when the back generation is valid and not yet presentable; its
// flip-shown flag and identity (pass origin, wide flag, capture size) are
// then written through the optional pointers.
int pass_gen_back_pending(int* flip_shown, RenderPassFlipDesc* desc);
// Invalidates the front generation, counting a dropped one when it was valid.
void pass_gen_drop_front(void);
// Invalidates both generations.
void pass_gen_invalidate_both(void);
// The back generation becomes the presentable front one for the phase
// [phase_start, phase_end) (performance-counter ticks).
void pass_gen_promote(double phase_start, double phase_end);
// Presents the front generation's image for time t; 0 when it declines.
int pass_gen_present(u64 t);
