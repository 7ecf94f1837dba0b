// Start-up and session services the host frontend calls. Until start-up
// itself lands these are their least forms.
#pragma once
#include "core/psx_types.h"
#include "host/frontend_control.h"

// The orderly runtime stop before the process exits on a window close.
PSX_EXPORT void shutdown_runtime(void);
// A direct boot into a race: course 0..3, track 0..3, skater 0..15 (values
// out of range become course 2, track 0, skater 0). The least form records
// the request; the title hook that acts on it is start-up's. Returns 1.
PSX_EXPORT int psx_direct_boot_race_track(u32 course, u32 track, u32 skater);
struct DirectBootRequest {
  u32 count;  // requests so far
  u32 course, track, skater;
};
// The last request recorded by the least form.
PSX_EXPORT DirectBootRequest psx_direct_boot_last_request(void);
