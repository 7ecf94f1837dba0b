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
PSX_EXPORT int pst_w_u64(PstCursor* c, u64 value);
PSX_EXPORT int pst_w_u8(PstCursor* c, u8 value);
PSX_EXPORT int pst_w_bytes(PstCursor* c, const u8* bytes, u32 count);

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

// Little-endian reader over a section whose length the caller has checked.
struct PstReader {
  const u8* p;
  u8 r8() { return *p++; }
  u16 r16() {
    const u16 v = u16(p[0] | (p[1] << 8));
    p += 2;
    return v;
  }
  u32 r32() {
    const u32 v = u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
    p += 4;
    return v;
  }
  s32 rs32() { return s32(r32()); }
  u64 r64() {
    const u64 lo = r32();
    return lo | (u64(r32()) << 32);
  }
  void bytes(u8* out, u32 n) {
    for (u32 i = 0; i < n; ++i) out[i] = p[i];
    p += n;
  }
};
