// The VRAM journal of an open render pass on the renderer's side: which
// writes outside the pass rectangle go ahead after saving what they overwrite
// (CPU copy, high-resolution and raw surfaces), which are refused and counted
// as leaks, and the rollback that puts the saved areas back.
#pragma once
#include <cstddef>

#include "core/psx_types.h"
#include "geometry/render_pass_journal.h"

// A colour backup surface: texture, optional depth-24/stencil-8 renderbuffer
// and framebuffer; width and height 0 while none exists.
struct GlPassBackup {
  unsigned int tex, depth_stencil, fbo;
  int w, h;
};

// What the last transaction begin did and saw, rebuilt at every begin: the
// failure reason and the GL step that failed ("" when none), the refusal
// code, the surface calls' framebuffer status and GL errors, and the context.
// Packed to 4 bytes: two pointers and 21 words make exactly 100 bytes.
#pragma pack(push, 4)
struct GlPassBeginDiag {
  const char* reason;
  const char* gl_step;
  u32 refusal_code;
  u32 fbo_status;
  u32 gl_error_before, gl_error_after;
  u32 already_open;
  u32 capture_requested;
  u32 back_set;
  u32 back_valid, back_presentable;
  u32 full_scale, scale;
  u32 source_is_wide;  // the blend source is the native-wide surface
  u32 wide_capture;
  u32 capture_w, capture_h;
  u32 blend_w, blend_h;
  s32 back_x, back_y, back_w, back_h;
};
#pragma pack(pop)
static_assert(sizeof(GlPassBeginDiag) == 100, "begin diagnostics layout");
static_assert(offsetof(GlPassBeginDiag, refusal_code) == 16, "begin diagnostics layout");
static_assert(offsetof(GlPassBeginDiag, back_x) == 84, "begin diagnostics layout");

// The live record (the transaction and the surface calls write into it).
GlPassBeginDiag* gl_pass_begin_diag(void);
// GL objects made for passes so far (a pass that made some ran cold).
u64 gl_pass_objects_created(void);
void gl_pass_note_object_created(void);

// Makes (or keeps, when the size is unchanged) a backup surface; 1 or 0. An
// incomplete framebuffer prints its status, forgets the size and fails. The
// GL errors before and after and the status go to the begin diagnostics.
int pass_make_color_fbo(GlPassBackup* b, int w, int h, int internal_format, unsigned int format,
                        unsigned int type, int with_depth_stencil);

// Deletes a backup surface's GL objects (when a context exists) and forgets it.
void pass_delete_backup(GlPassBackup* b, int have_context);

// Opens the journal of a pass over the rectangle (both journals emptied).
void gl_pass_journal_open(int x, int y, int w, int h);
// Puts every journalled area back, newest first (GL backups, then the CPU
// journal into the CPU copy), and closes the pass.
void gl_pass_journal_rollback(void);
int gl_pass_journal_is_open(void);
// The open pass's rectangle (zeros when none is open).
void gl_pass_journal_rect(int* x, int* y, int* w, int* h);
// Releases the GL backups (when a context exists) and the CPU journal's buffers.
void gl_pass_journal_release(int have_context);
// The CPU-side journal the pass fills (entry i pairs with GL backup i).
RenderPassJournal* gl_pass_cpu_journal(void);

extern "C" {
// Writes refused during passes (leaks) and writes journalled.
PSX_EXPORT u32 gl_renderer_pass_leaks(void);
PSX_EXPORT u64 gl_renderer_pass_journaled(void);
}
