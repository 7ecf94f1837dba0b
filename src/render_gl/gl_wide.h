// Native-wide surfaces: per displayed frame buffer one RGBA8 surface with a
// depth-stencil buffer, (wide width·S) x (512·S), in which the 4:3 picture
// sits between two margins. Primitives that reach beyond the 4:3 area (or
// belong to a stretched backdrop) are drawn into it a second time; the 4:3
// centre is copied in from the high-resolution surface when it is shown.
// Surface column X (1x units) shows VRAM column X + key - margin - shift, the
// key being the display x the surface was made for (a display start shaken
// near it is presented from the same surface, moved by the difference).
#pragma once
#include "core/psx_types.h"
#include "render_gl/gl_shaders.h"

// Backend slots. With the pipeline not live each forwards to its software
// twin.
void glb_wide_configure(int width, int margin);
void glb_wide_set_view(int enabled, int shift, int left_extent, int right_extent);
void glb_wide_set_target(int display_x);
void glb_wide_disable_target(void);
// Colour bit 15 sets alpha 1 and stencil 1.
void glb_wide_clear(int display_x, int y, int h, u16 colour);
// flags: 1 left margin, 2 right margin.
void glb_wide_clear_margins(int display_x, int y, int h, u16 colour, int flags);
// Rows y..y+h of the surface as 0xFFRRGGBB words, rows `stride` bytes apart
// and at most stride / 4 pixels each. Pixels written; 0 without a surface, a
// destination or room for one pixel per row.
int glb_render_wide_display(u32* dst, int stride, int display_x, int y, int h);
// The whole surface (or as many whole rows as `capacity` pixels hold),
// contiguous. Pixels written; 0 for a null destination or a capacity below
// one row.
int glb_wide_dump_full(u32* dst, int capacity, int* width_out, int* height_out, int display_x);

// The surface of the buffer shown at a display x, made (or a surface out of
// use taken again) on first use; 0 when native-wide is off, the surface
// exceeds the GPU limit, every slot is in use or the framebuffer is
// incomplete.
GLuint wide_fbo_for(int display_x);
// The slot of the buffer shown at a display x without making one; -1 when
// none.
int wide_slot_of(int display_x);
void wide_free_all(void);
// Binds the current target for drawing with the program whose uniforms are
// given: viewport, scissor (view extents, draw-area rows, open pass rows),
// u_xoff = x_offset, u_xhalf = wide width / 2.
void wide_target_begin(int x_offset, const GlGeometryUniforms& u);
// Back to the high-resolution surface's uniforms and framebuffer.
void wide_target_end(const GlGeometryUniforms& u);

// Set while a flat rectangle that clears the background draws its own
// triangles: they must not be mirrored (the margins get one quad instead).
extern u8 g_gl_wide_suppress_mirror;

// Whether a batch just drawn into the high-resolution surface must also be
// drawn into the native-wide target: floats_per_vertex apart, x first; flat
// for the flat batch and immediate flat primitives; cls the backdrop class.
int wide_mirror_wanted(const float* verts, int count, int floats_per_vertex, int flat, int cls);
// Horizontal stretch of a backdrop class: scale 1 and centre 0 when none.
// A negative scale stretches only what lies outside the middle half-span.
void wide_stretch_for(int cls, float* scale, float* centre);
// Sets up the target and stretch for a mirrored draw of `prims` triangles
// or lines; 0 when the draw is to be left out (the draw must still be
// followed by wide_mirror_end).
int wide_mirror_begin(const GlGeometryUniforms& u, int cls, int prims);
void wide_mirror_end(const GlGeometryUniforms& u);
// Mirrors one drawn batch of `prims` primitives: `draw` issues the same draw
// calls again.
template <typename F>
void wide_mirror(const GlGeometryUniforms& u, int cls, int prims, F draw) {
  if (wide_mirror_begin(u, cls, prims)) draw();
  wide_mirror_end(u);
}

// Whether the presenter copies the 4:3 centre into a surface before showing
// it (batches inside the 4:3 area were drawn only once, into the
// high-resolution surface); when not, every batch was mirrored.
int wide_center_copy_applies(void);

// Rebuilds stencil bit 0 from alpha in every existing surface.
void wide_rebuild_stencils(void);

// Counters and times of the native-wide work.
struct GlWideStats {
  u32 configures, set_targets, creations, clears;
  double configure_ms, set_target_ms, clear_ms;
  u64 stretched_draws;
};
extern GlWideStats g_gl_wide_stats;

// The native-wide target a draw of `prims` primitives of backdrop class `cls`
// is mirrored into: its framebuffer (0 none), the x offset from VRAM columns
// to surface columns and the stretch scale and centre (1 and 0 when none
// applies). A stretched draw is counted with its primitives.
unsigned int wide_mirror_target(int cls, int prims, int* xoff, float* xscale, float* xcenter);
