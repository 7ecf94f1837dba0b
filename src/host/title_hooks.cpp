// Least form of the title's direct-track hooks (see title_hooks.h).
#include "host/title_hooks.h"

namespace {
DirectTrackBoot s_direct_track = {0, 2, 0, 1, 0};
}  // namespace

int psx_skarvel_parse_direct_track_arg(const char*) { return 0; }

DirectTrackBoot* psx_skarvel_get_direct_track(void) { return &s_direct_track; }

void psx_skarvel_set_direct_track(const DirectTrackBoot* boot) {
  if (boot) s_direct_track = *boot;
}
