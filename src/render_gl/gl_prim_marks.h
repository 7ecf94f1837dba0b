// What a GL primitive may change, recorded before it is queued, and the 3D
// clipping of projected triangles for the native-wide projection correction.
#pragma once
#include "core/psx_types.h"

// Records the bounding box of n (2: line, 3: triangle) VRAM vertices, clipped
// to the draw area and VRAM: pack, stencil-dirty and stale rectangles, the
// CPU-stale flag, a kind-5 coherence record and the present dirty tiles.
void mark_prim_dirty(const s32* xs, const s32* ys, int n);

// One projected vertex: homogeneous position (screen position X/W, Y/W in
// VRAM pixels), texel coordinates, modulation (0.5 neutral).
struct GlProjectedVertex {
  double x, y, w, u, v, r, g, b;
};
static_assert(sizeof(GlProjectedVertex) == 64);

// At most this many vertices leave the five-plane clip.
constexpr int kGlClipMaxVertices = 8;

// Clips a triangle against W >= 1 and the inclusive screen bounds
// [left, right] x [top, bottom] (Sutherland-Hodgman, planes in that order).
// Returns the polygon's vertex count (0 when fewer than three remain).
int gl_clip_projected_triangle(const GlProjectedVertex in[3], double left, double right,
                               double top, double bottom, GlProjectedVertex out[kGlClipMaxVertices]);
