// Netplay permission of render passes (off until a mod asks).
#include "geometry/render_pass_netplay.h"

static int s_netplay_allowed = 0;

int psx_mod_set_render_pass_netplay(int allow) {
  s_netplay_allowed = allow != 0 ? 1 : 0;
  return 1;
}

int render_pass_netplay_enabled(void) { return s_netplay_allowed; }
