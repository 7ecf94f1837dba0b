// Screenshots of the next presented frame: a tool (through the debug server)
// queues a path, the presenter that shows the next frame takes it, writes the
// picture with the on-screen display over it and reports the result. The
// result and its sequence number may be polled from any thread.
#pragma once
#include "core/psx_types.h"

// Longest path a request may name.
constexpr int kPresentShotPathMax = 511;

extern "C" {

// Queues a shot of the next present, replacing one not yet taken. 0 for a
// null or empty path or one longer than 511 characters (never cut: a cut
// path would name, and overwrite, another file), and while the run is
// headless or a Vulkan presenter is active.
PSX_EXPORT int present_shot_request(const char* path);
// Takes the pending path into buffer (cut to size); 1 when one was pending.
PSX_EXPORT int present_shot_take(char* buffer, int size);
// Stores the result, then advances the sequence number, so a poller that
// sees the new sequence sees its result.
PSX_EXPORT void present_shot_done(int ok);
PSX_EXPORT int present_shot_ok(void);
PSX_EXPORT u32 present_shot_seq(void);

}  // extern "C"
