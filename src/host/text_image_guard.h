// The text image guard: the game's executable text as it was compiled, found
// at start-up and registered with the dirty-RAM tracker as the reference that
// decides whether guest code in RAM may still run in its compiled form.
#pragma once
#include "core/psx_types.h"

// Registers the bytes after the 2048-byte header of the local executable, or
// else of the disc file with the local executable's name, or else of the
// disc's SYSTEM.CNF boot file; the load address is given as the game sees it
// and registered at its physical address. Says on standard output what was
// armed, or that nothing was. Every failure falls through to the next source.
void arm_text_image_guard(const char* local_exe, u32 load_address, const char* disc_path);

// The image registered last (null when none), with its physical address and
// size in bytes. It lives until the process ends.
const u8* text_image_guard_image(u32* physical, u32* size);
