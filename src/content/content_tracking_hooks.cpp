// Inert VRAM-tracking reset of the HD texture session: no session exists.
// Apart from the other hooks so programs that supply their own session hooks
// still link against the renderer.
#include "content/content_hooks.h"

void gpu_hd_textures_reset_tracking(void) {}
