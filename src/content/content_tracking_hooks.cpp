// The renderer re-uploaded the whole of VRAM (it left its HD-texture mode, or
// a save state restored VRAM): both packs forget what they tracked. Apart
// from the other hooks so programs that supply their own session hooks still
// link against the renderer.
#include "content/hd_texture_session.h"

void gpu_hd_textures_reset_tracking(void) {
  if (g_hd_session) hd_session_reset_tracking(g_hd_session);
}
