// Store routing of a render pass.
#include "geometry/render_pass_store.h"

s32 g_psx_render_pass_active = 0;

static bool in(u32 a, u32 lo, u32 hi) { return a >= lo && a <= hi; }

// The I/O stores a redraw needs: GP0 words, GP1 DMA-direction and info
// requests, the interrupt registers, DPCR/DICR and DMA channels 2 and 6.
static bool mmio_allowed(u32 phys, u32 value, u32 size) {
  // A byte or halfword store to GP0 fails here and is then classed as a GPU drop.
  if (phys == 0x1F801810u) return size == 4;
  // GP1 carries its command in the top byte: 0x04000002 passes, while 0x03000000 (display enable)
  // is dropped as GPU.
  if (phys == 0x1F801814u) {
    const u32 cmd = value >> 24;
    return size == 4 && (cmd == 0x04u || cmd == 0x10u);
  }
  return in(phys, 0x1F801070u, 0x1F801077u) || in(phys, 0x1F8010F0u, 0x1F8010F7u) ||
         in(phys, 0x1F8010A0u, 0x1F8010AFu) || in(phys, 0x1F8010E0u, 0x1F8010EFu);
}

// Channels 2 and 6 and DPCR also fall in the DMA range, so the result means a drop only once
// mmio_allowed has refused the store.
static int drop_class(u32 phys) {
  if (in(phys, 0x1F801080u, 0x1F8010FFu)) return RENDER_PASS_DROP_DMA;
  if (in(phys, 0x1F801C00u, 0x1F801FFFu)) return RENDER_PASS_DROP_SPU;
  if (in(phys, 0x1F801800u, 0x1F801803u)) return RENDER_PASS_DROP_CD;
  if (in(phys, 0x1F801100u, 0x1F80112Fu)) return RENDER_PASS_DROP_TIMER;
  if (phys == 0x1F801810u || phys == 0x1F801814u) return RENDER_PASS_DROP_GPU;
  return RENDER_PASS_DROP_OTHER;
}

int render_pass_mmio_class(u32 physical, u32 value, u32 size) {
  if (mmio_allowed(physical, value, size)) return -1;
  return drop_class(physical);
}

static void write_le(u8* p, u32 value, u32 n) {
  for (u32 i = 0; i < n; ++i) p[i] = static_cast<u8>(value >> (8 * i));
}

int render_pass_store_to(const RenderPassStoreTarget* t, u32 address, u32 value, u32 size) {
  if (address >= 0xC0000000u) return RENDER_PASS_DROP_OTHER;
  if (t->isolated) return -1;
  // Relies on ram_size being a power of two. With 2 MB, 0x80200010 folds onto its mirror at 0x10,
  // while 0x9F800004 skips the folding and just loses its segment bits, giving 0x1F800004.
  const u32 phys = ((address & 0x1F800000u) ? address : address & ((t->ram_size - 1) | 0x800000u)) & 0x1FFFFFFFu;
  if (phys < t->ram_size) {
    write_le(t->ram + phys, value, size);
    return -1;
  }
  if (phys < 0x1F800000u) return RENDER_PASS_DROP_OTHER;
  if (phys < 0x1F800000u + t->scratchpad_len) {
    const u32 off = phys - 0x1F800000u;
    const u32 room = t->scratchpad_len - off;
    // Cut at the end of the scratchpad: with 1024 bytes, a word at offset 1022 writes two bytes.
    write_le(t->scratchpad + off, value, size < room ? size : room);
    return -1;
  }
  if (phys < 0x1F801000u || phys > 0x1F803FFFu) return RENDER_PASS_DROP_OTHER;
  if (mmio_allowed(phys, value, size)) {
    if (t->mmio_write) t->mmio_write(phys, value, size);
    return -1;
  }
  return drop_class(phys);
}
