// What the save-state blob's files share among themselves: the VRAM mirror's
// hand-over to the writer and the loader.
#pragma once
#include "core/psx_types.h"
#include "state/boot_state_blob.h"

// Brings the mirror up to date from the CPU copy of VRAM (row by row when
// dirty tracking allows) and clears the dirty mask.
void sync_vram_mirror_for_save(void);
// The mirror's 1 MiB of pixels, rows of 2048 bytes, top row first.
const u8* boot_state_vram_mirror_bytes(void);
// A save read the whole VRAM past the mirror: 512 rows, not incremental.
void boot_state_vram_note_full_read(void);
// Puts a loaded VRAM section into VRAM through the renderer. With dirty
// tracking on the mirror then holds it and is valid; otherwise it is invalid.
void boot_state_vram_apply(const u8* pixels);

// The layout cookie a blob taken now carries: the mod-arena layout, folded
// with the RAM size while 8 MiB is active.
u32 boot_state_layout_cookie_now(void);
// The header words of a blob of at least BOOT_STATE_HEADER_BYTES bytes.
BootStateHeader boot_state_read_header(const u8* data);
