// Presenter settings other parts switch while the game runs: the display
// aspect, scanlines, the frame-blend style and a forced re-present. Least
// forms until the presentation paths land: values are kept, nothing drawn.
#pragma once
#include "core/psx_types.h"

extern "C" {

PSX_EXPORT void gl_renderer_set_display_aspect(int w, int h);
PSX_EXPORT void gl_renderer_set_scanlines(int on, float strength);
// 0 linear crossfade, 1 motion-adaptive, 2 hold.
PSX_EXPORT void gl_renderer_set_interpolation_blend(u32 blend);
// The next presents are made even when nothing changed.
PSX_EXPORT void gl_renderer_invalidate_present(void);

}  // extern "C"
