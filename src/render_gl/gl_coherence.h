// Coherence between the three copies of VRAM: the CPU copy (the GPU core's
// own VRAM), the high-resolution surface every GL primitive is drawn into
// (mask bit in alpha and stencil bit 0) and the raw surface of VRAM words
// that textured drawing samples. CPU-side writes are queued and uploaded
// before the GL surfaces are next used; what GL drew is read back into the
// CPU copy only when somebody needs it.
#pragma once
#include "core/psx_types.h"
#include "render_gl/gl_state.h"

// Coherence-ring record kinds.
enum GlCohKind : int {
  kGlCohFlush = 1,     // queued upload rectangle flushed
  kGlCohFill = 2,      // VRAM fill
  kGlCohCopySrc = 3,   // source side of a VRAM copy
  kGlCohCopy = 4,      // destination side of a VRAM copy
  kGlCohDraw = 5,      // primitive drawn
  kGlCohPack = 6,      // high-resolution surface packed into the raw surface
  kGlCohEnsure = 7,    // readback into the CPU copy
  kGlCohPresent = 8,   // VRAM present
  kGlCohUpload = 9,    // CPU-to-VRAM transfer received
  kGlCohPeek = 10,     // debug peek of the raw surface
  kGlCohDiff = 11,     // debug comparison of raw surface and CPU copy
};
void gl_coh_append(int kind, int x0, int y0, int x1, int y1);

// Grows an inclusive rectangle to hold another (an invalid one becomes it).
void gl_rect_add(GlRect* r, int x0, int y0, int x1, int y1);
// Sets the present dirty tiles an inclusive rectangle touches (clipped to
// VRAM). The caller counts the marking operation (g_gl_draw_stats.dirty_marks).
void gl_mark_dirty_tiles(int x0, int y0, int x1, int y1);
// GL surfaces hold the truth: live and none of dual-raster, HD-texture and
// 24-bit display.
bool gl_surfaces_authoritative(void);
// What GL drew over an inclusive rectangle: pack and (when authoritative)
// stale rectangles, the CPU-stale flag.
void gl_note_gl_write(int x0, int y0, int x1, int y1);

// Whether a requested rectangle lies inside VRAM (w, h at least 1); compared
// without adding, so a far-out corner cannot wrap back inside.
bool gl_vram_rect_inside(int x, int y, int w, int h);

// Upload queue.
void gl_upload_queue_clear(void);
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload(void);
// Raw surface brought up to date over the pack rectangle.
void pack_flush(void);
// CPU copy brought up to date over the stale rectangle.
void ensure_cpu(void);
// 24-bit display: entering moves authority to the CPU copy, leaving blacks
// out the movie band everywhere.
void depth24_upload_policy(void);
void depth24_mark_scanout_band(void);
void depth24_clear_scanout_band(void);
// Queues and uploads the whole CPU copy again (after a state load, or when
// the CPU copy was authoritative), keeping the 24-bit band when the display
// is 24-bit.
void gl_restage_whole_vram(void);
// The VRAM rectangle at scale S as 0xFFRRGGBB rows; pixels read or 0.
int gl_read_display_argb(int x, int y, int w, int h, u32* dst, int stride_bytes, s64 capacity,
                         int* out_w, int* out_h);

extern "C" {
PSX_EXPORT void gl_renderer_flush_cpu_uploads(void);
PSX_EXPORT void gl_renderer_sync_cpu(void);
PSX_EXPORT int gl_renderer_capture_display_hires(u32* dst, int stride_bytes, int x, int y, int w,
                                                 int h);
PSX_EXPORT int gl_renderer_fbo_peek(int x, int y, int w, int h, u16* dst);
// count, box (min x, min y, max x, max y), up to 8 (x, y) positions and 8
// (GL, CPU) word pairs; any pointer may be null. 0 refused, else 1 + samples.
PSX_EXPORT int gl_renderer_vram_diff(u32* count, s32* box, s32* positions, u16* values);
// Upload statistics: flush calls, rectangles, pixels, conversion ticks,
// texture upload ticks, upscale ticks.
PSX_EXPORT void gl_renderer_runtime_diag(u64* out);
}
