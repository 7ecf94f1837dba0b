// Coherence between the three copies of VRAM (CPU copy, high-resolution
// surface, raw surface): the upload queue and the CPU read-back.
#pragma once
#include "core/psx_types.h"

// Empties the upload queue.
void gl_upload_queue_clear(void);
// Queues the inclusive rectangle for upload from the CPU copy.
void up_add(int x0, int y0, int x1, int y1);
// Marks the displayed 24-bit band (movie frames are shown from the CPU copy).
void depth24_mark_scanout_band(void);
void depth24_clear_scanout_band(void);

extern "C" {
// Uploads every queued rectangle into the GL surfaces now.
PSX_EXPORT void gl_renderer_flush_cpu_uploads(void);
// Reads back into the CPU copy whatever GL drew that the CPU copy lacks.
PSX_EXPORT void gl_renderer_sync_cpu(void);
}
