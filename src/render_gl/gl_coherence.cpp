// Upload queue and read-back. Uploads and read-back are not built yet: the
// queue records nothing and the CPU copy is taken as current.
#include "render_gl/gl_coherence.h"

void gl_upload_queue_clear(void) {}
void up_add(int, int, int, int) {}
void depth24_mark_scanout_band(void) {}
void depth24_clear_scanout_band(void) {}
void gl_renderer_flush_cpu_uploads(void) {}
void gl_renderer_sync_cpu(void) {}
