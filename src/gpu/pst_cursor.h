// Snapshot cursor: every device section is emitted by one routine run twice,
// a counting pass (null cursor) and a writing pass into a caller buffer, so the
// size and the bytes can never disagree. Values are little-endian, unpadded.
#pragma once
#include "core/psx_types.h"

extern "C" {

struct PstCursor {
  u8* cur;   // next byte to write; null during the counting pass
  u8* end;   // one past the last writable byte; null when there is no buffer
  u64 size;  // bytes counted so far (both passes count)
};

// Each writer returns 1, or 0 (changing nothing) when a buffer is present but
// too short for the field.
PSX_EXPORT int pst_w_u32(PstCursor* c, u32 value);
PSX_EXPORT int pst_w_i32(PstCursor* c, s32 value);
PSX_EXPORT int pst_w_u16(PstCursor* c, u16 value);

// A section's emit routine: calls the writers in its fixed order and returns
// 0 at the first refusal.
typedef int (*PstEmitFn)(PstCursor* c, void* user);

// Counting pass: the section size.
PSX_EXPORT u32 pst_section_size(PstEmitFn emit, void* user);
// Counting pass then writing pass into buf (at least pst_section_size bytes;
// a null buf only counts). Returns the writing pass's result.
PSX_EXPORT int pst_section_write(PstEmitFn emit, void* user, u8* buf);

}  // extern "C"

static_assert(sizeof(PstCursor) == 24);
