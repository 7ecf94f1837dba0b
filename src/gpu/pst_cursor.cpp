// Field writers of the snapshot cursor and the two-pass section driver.
#include "gpu/pst_cursor.h"

namespace {

int pst_write(PstCursor* c, u32 value, unsigned width) {
  if (c->cur) {
    if (!c->end || c->end - c->cur < static_cast<long>(width)) return 0;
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

u32 pst_section_size(PstEmitFn emit, void* user) {
  PstCursor c{nullptr, nullptr, 0};
  emit(&c, user);
  return static_cast<u32>(c.size);
}

int pst_section_write(PstEmitFn emit, void* user, u8* buf) {
  u32 size = pst_section_size(emit, user);
  PstCursor c{buf, buf ? buf + size : nullptr, 0};
  return emit(&c, user);
}
