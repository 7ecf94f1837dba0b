// What the machine core reads of the host frontend. Until that subsystem lands
// this is its inert form: no frame has been presented.
#pragma once
#include "core/psx_types.h"

extern "C" {
// Count of presented host frames; the core only reads it.
extern __attribute__((visibility("default"))) u64 s_frame_count;
}
extern "C" {
// Slow presents, and whether presentation stopped relying on vertical sync
// (owned by the present paths).
extern __attribute__((visibility("default"))) u32 g_present_slow_count;
extern __attribute__((visibility("default"))) int g_present_vsync_disabled;
}
