// A render-pass transaction on the renderer's side: at begin, everything a
// pass over a VRAM rectangle may change (the rectangle in the high-resolution
// and raw surfaces, the rows of a native-wide surface serving it, the CPU
// copy, plus the coherence bookkeeping) is backed up; writes outside it are
// journalled; at the end all of it is put back. Backups are kept between
// transactions and reused while nothing changed.
#pragma once
#include "core/psx_types.h"
#include "render_gl/gl_pass_journal.h"

// Where the pass's picture would be captured from, decided at begin.
struct GlPassCapture {
  int wide;               // from the native-wide surface serving column x
  unsigned int wide_fbo;  // that surface, 0 when none serves it
  int w, h;               // capture size in pixels
};

// A caller's step inside begin, after the flush and before the backups: 1
// to go on, 0 to refuse (after gl_pass_transaction_fail).
using GlPassBeginStep = int (*)(int x, int y, int w, int h, const GlPassCapture& capture, void* user);

// Opens a transaction over the rectangle after `refusal_code` (the caller's
// availability answer) is 0; 1, or 0 with the reason in the begin
// diagnostics (and gl_pass_transaction_reason). reuse: nothing changed since
// the last restore. `context`, when given, starts the begin diagnostics (the
// caller's own fields); `step` runs as described above.
int gl_pass_transaction_begin(int x, int y, int w, int h, int reuse, int refusal_code,
                              const GlPassBeginDiag* context = nullptr, GlPassBeginStep step = nullptr,
                              void* user = nullptr);
// Names a begin failure (and the GL step that failed, may be null).
void gl_pass_transaction_fail(const char* reason, const char* gl_step);
// The open (or last) transaction's capture geometry.
const GlPassCapture& gl_pass_transaction_capture(void);
// The native-wide surface serving column x, or 0 (none, or no source on it).
unsigned int gl_pass_wide_surface_for(int x);
// Puts everything back and closes the transaction (nothing when none is open).
void gl_pass_transaction_restore(void);
int gl_pass_transaction_is_open(void);
// The last begin failure ("gl_status", "gl_active", "rect_range",
// "capture_size", "generation_reserve", "generation_state", "backup_hr",
// "backup_raw", "backup_wide", "backup_cpu"), or "" after a successful begin.
const char* gl_pass_transaction_reason(void);
// Test seam: the verification switch is read again at the next begin.
SKARVEL_TEST_SEAM void gl_pass_verify_forget(void);
// Releases the backups.
void gl_pass_transaction_release(int have_context);

extern "C" {
PSX_EXPORT u64 gl_renderer_pass_backups_reused(void);
// With PSX_RENDER_PASS_VERIFY on: 1 when the last restore gave back the
// rectangle byte for byte in both surfaces, else 0 (1 before any check).
PSX_EXPORT int gl_renderer_pass_verify_vram(void);
}
