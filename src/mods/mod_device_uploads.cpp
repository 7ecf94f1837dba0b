// Uploads from guest RAM to the SPU and to VRAM, fed word by word through the
// devices' own ports so they behave exactly like the game's transfers.
#include "devices/spu.h"
#include "gpu/gpu_core.h"
#include "mods/mod_guest_ranges.h"
#include "mods/mod_services.h"

namespace {
constexpr u32 kSpuRamBytes = 0x80000;
constexpr u32 kSpuTransferAddress = 0x1F801DA6;
constexpr u32 kSpuControl = 0x1F801DAA;
constexpr u16 kSpuTransferModeMask = 0x30;
constexpr u16 kSpuTransferDmaWrite = 0x20;

// Short loads go out by CPU writes alone; longer ones leave the port set for
// DMA the way the game's own library does.
constexpr u32 kImageDmaThresholdPixels = 30;
}  // namespace

int psx_mod_spu_upload(u32 spu_address, u32 guest_address, u32 length, int restore) {
  if ((spu_address & 7u) != 0 || spu_address >= kSpuRamBytes) return 0;
  if ((guest_address & 3u) != 0 || (length & 3u) != 0 || length > kSpuRamBytes) return 0;
  if (!mod_guest_range_in_ram(guest_address, length)) return 0;
  spu_write(kSpuTransferAddress, static_cast<u16>(spu_address / 8));
  const u16 control = static_cast<u16>(spu_ctrl_read() & ~kSpuTransferModeMask);
  spu_write(kSpuControl, static_cast<u16>(control | kSpuTransferDmaWrite));
  for (u32 offset = 0; offset < length; offset += 4) spu_dma_write(psx_mod_read_word(guest_address + offset));
  if (restore) spu_write(kSpuControl, control);
  return 1;
}

int psx_mod_psyq_load_image(u32 x, u32 y, u32 width, u32 height, u32 guest_address) {
  if ((guest_address & 3u) != 0 || guest_address >= kModFirstUnmappedSegment) return 0;
  if (x >= u32(kVramWidth) || width == 0 || width > u32(kVramWidth)) return 0;
  if (y >= u32(kVramHeight) || height == 0 || height > u32(kVramHeight)) return 0;
  const u32 words = (width * height + 1) / 2;
  if (!mod_guest_range_in_ram(guest_address, words * 4)) return 0;
  gpu_set_gp0_source(guest_address);
  gpu_write_gp1(0x04000000);
  gpu_write_gp0(0x01000000);
  gpu_write_gp0(0xA0000000);
  gpu_write_gp0(x | y << 16);
  gpu_write_gp0(width + (height << 16));
  for (u32 i = 0; i < words; ++i) {
    const u32 address = guest_address + 4 * i;
    gpu_set_gp0_source(address);
    gpu_write_gp0(psx_mod_read_word(address));
  }
  if (width * height > kImageDmaThresholdPixels) gpu_write_gp1(0x04000002);
  return 1;
}
