// Field writers of the snapshot cursor and the two-pass section driver.
#include "gpu/pst_cursor.h"

namespace {

// With a buffer, room for the whole field is checked first, so a refusal moves neither cur nor
// size.
int pst_write(PstCursor* c, u32 value, unsigned width) {
  if (c->cur) {
    if (!c->end || c->end - c->cur < static_cast<long>(width)) return 0;
    // Shifting writes the low byte first on a host of either byte order: 0x1234 with width 2
    // becomes 34 12.
    for (unsigned i = 0; i < width; ++i) c->cur[i] = static_cast<u8>(value >> (8 * i));
    c->cur += width;
  }
  c->size += width;
  return 1;
}

}  // namespace

int pst_w_u32(PstCursor* c, u32 value) { return pst_write(c, value, 4); }
int pst_w_i32(PstCursor* c, s32 value) { return pst_write(c, static_cast<u32>(value), 4); }
int pst_w_u16(PstCursor* c, u16 value) { return pst_write(c, value, 2); }
int pst_w_u8(PstCursor* c, u8 value) { return pst_write(c, value, 1); }

int pst_w_u64(PstCursor* c, u64 value) {
  // Testing all 8 bytes first keeps the field whole: with 6 left, the low half would fit and the
  // high half be refused.
  if (c->cur && (!c->end || c->end - c->cur < 8)) return 0;
  return pst_write(c, static_cast<u32>(value), 4) && pst_write(c, static_cast<u32>(value >> 32), 4);
}

int pst_w_bytes(PstCursor* c, const u8* bytes, u32 count) {
  if (c->cur) {
    if (!c->end || static_cast<u64>(c->end - c->cur) < count) return 0;
    for (u32 i = 0; i < count; ++i) c->cur[i] = bytes[i];
    c->cur += count;
  }
  c->size += count;
  return 1;
}

u32 pst_section_size(PstEmitFn emit, void* user) {
  PstCursor c{nullptr, nullptr, 0};
  emit(&c, user);
  return static_cast<u32>(c.size);
}

int pst_section_write(PstEmitFn emit, void* user, u8* buf) {
  u32 size = pst_section_size(emit, user);
  // A null buf leaves cur null, so this pass counts again.
  PstCursor c{buf, buf ? buf + size : nullptr, 0};
  return emit(&c, user);
}
