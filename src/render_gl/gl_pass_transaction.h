// A render-pass transaction on the renderer's side: at begin, everything a
// pass over a VRAM rectangle may change (the rectangle in the high-resolution
// and raw surfaces and the CPU copy, plus the coherence bookkeeping) is backed
// up; writes outside it are journalled; at the end all of it is put back.
// Backups are kept between transactions and reused while nothing changed.
#pragma once
#include "core/psx_types.h"

// Opens a transaction over the rectangle after `refusal_code` (the caller's
// availability answer) is 0; 1, or 0 with the reason left for
// gl_pass_transaction_reason. reuse: nothing changed since the last restore.
int gl_pass_transaction_begin(int x, int y, int w, int h, int reuse, int refusal_code);
// Puts everything back and closes the transaction (nothing when none is open).
void gl_pass_transaction_restore(void);
// The last begin failure ("gl_status", "gl_active", "rect_range", "backup_hr",
// "backup_raw", "backup_cpu"), or "" after a successful begin.
const char* gl_pass_transaction_reason(void);
// Test seam: the verification switch is read again at the next begin.
void gl_pass_verify_forget(void);
// Releases the backups.
void gl_pass_transaction_release(int have_context);

extern "C" {
PSX_EXPORT u64 gl_renderer_pass_backups_reused(void);
// With PSX_RENDER_PASS_VERIFY on: 1 when the last restore gave back the
// rectangle byte for byte in both surfaces, else 0 (1 before any check).
PSX_EXPORT int gl_renderer_pass_verify_vram(void);
}
