/*
 * Keeps the latest direct-boot request and a running count; out-of-range values get defaults, so
 * course 7 becomes 2.
 */
#include "host/session_hooks.h"

namespace {
DirectBootRequest s_direct_boot{};
}

int psx_direct_boot_race_track(u32 course, u32 track, u32 skater) {
  ++s_direct_boot.count;
  s_direct_boot.course = course < 4 ? course : 2;
  s_direct_boot.track = track < 4 ? track : 0;
  s_direct_boot.skater = skater < 16 ? skater : 0;
  return 1;
}

DirectBootRequest psx_direct_boot_last_request(void) { return s_direct_boot; }
