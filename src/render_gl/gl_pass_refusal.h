// The debugging switch that makes the renderer refuse render passes and
// stereo eyes: PSX_RENDER_PASS_REFUSE (read once, on when set, non-empty and
// not beginning with "0") or gl_renderer_pass_force_refuse.
#pragma once
#include "core/psx_types.h"

// 1 when refusal is forced; the first read of the variable reports it.
int gl_pass_refusal_forced(void);
// Test seam: the variable is read again at the next check.
SKARVEL_TEST_SEAM void gl_pass_refusal_forget(void);

extern "C" {
// Sets the switch to 0 or 1; the variable is then never read.
PSX_EXPORT void gl_renderer_pass_force_refuse(int flag);
}
