// Capture mark: one moment held for inspection. A mark writes the native-wide
// picture of the current frame and freezes the picture-related rings (the
// presented-image ring, the GPU timeline, the GP0 ring and the display ring)
// until it is released.
#pragma once
#include "core/psx_types.h"
#include "debug/client_path.h"

// The mark's picture is named like a client's path, so it stays within the same limit.
constexpr size_t PSX_CAPTURE_PATH_MAX = kDebugClientPathMax + 1;
struct CaptureMarkState {
  u8 frozen;
  u64 mark_frame;
  u64 count;
  char wide_path[PSX_CAPTURE_PATH_MAX];
  int wide_ok;  // 1 when the wide picture was written
};
const CaptureMarkState* debug_capture_mark_state(void);

// Marks (does nothing while a mark holds); the "mark" operation of the
// "capture_mark" command.
PSX_EXPORT void debug_server_capture_mark(void);
// Releases a mark: the rings take records again.
void debug_capture_release(void);

// Renders the current frame's native-wide picture into a PNG file at path
// (inside the working directory). Null on success, filling the non-null
// width and height; else the error text.
PSX_EXPORT const char* write_wide_png(const char* path, int* width, int* height);
