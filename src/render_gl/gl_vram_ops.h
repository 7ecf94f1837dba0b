// The GL side of the backend slots that write VRAM without drawing a
// primitive (fill, copy, single pixel, CPU transfer) and of the mask-bit
// slot, with the stencil rebuild that keeps stencil bit 0 equal to bit 15.
#pragma once
#include "core/psx_types.h"

// 1 when a write must be refused because a render pass is open and cannot
// journal it; writes are always allowed while no pass is open. Names: "fill",
// "copy" (the destination), "poke", "upload". Lives with the pass journal.
int pass_refuse_write(const char* name, int x, int y, int w, int h);
void fill_segment(int x, int y, int w, int h, float r, float g, float b);
void rebuild_target_stencil(unsigned int fbo, int width, int height);
void rebuild_target_stencil_tiled(unsigned int fbo, int width, int height, int x, int y, int w,
                                  int h);

void glb_fill_rect(int x, int y, int w, int h, u16 colour);
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void glb_vram_write(int x, int y, u16 pixel);
void glb_vram_transfer_in(int x, int y, int w, int h, const u16* pixels);
void glb_set_mask_bits(int set, int check);
