// Native-wide slots of the GL backend table.
#pragma once
#include "core/psx_types.h"

void glb_wide_configure(int width, int margin);
void glb_wide_set_view(int enabled, int shift, int left_extent, int right_extent);
void glb_wide_set_target(int display_x);
void glb_wide_disable_target(void);
void glb_wide_clear(int display_x, int y, int h, u16 colour);
void glb_wide_clear_margins(int display_x, int y, int h, u16 colour, int flags);
int glb_render_wide_display(u32* dst, int stride, int display_x, int y, int h);
int glb_wide_dump_full(u32* dst, int capacity, int* width_out, int* height_out, int display_x);

// The native-wide target a primitive of backdrop class `cls` is mirrored
// into: its framebuffer (0 none), the x offset from VRAM columns to surface
// columns and the stretch scale and centre (1 and 0 when none applies).
unsigned int wide_mirror_target(int cls, int* xoff, float* xscale, float* xcenter);
