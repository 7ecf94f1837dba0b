// Inert end of the HD texture session: no session exists to end. Apart from
// the other hooks so programs that supply their own session hooks still link
// against the mod runtime, which ends the session at every game session start.
#include "content/content_hooks.h"

void gpu_hd_textures_shutdown(void) {}
