// A new memory card for the player: the memory-card device's blank image,
// written through its crash-safe writer, so the launcher and the running game
// agree on one card layout.
#pragma once
#include "core/psx_types.h"

// 0 after a blank 131072-byte card was written to path (a temporary beside it
// renamed over it); -1 for a null or empty path or a failed write, which
// leaves any old file whole.
PSX_EXPORT int zevidivo_memcard_format_file(const char* path);
