// The DMA save-state section: restore it, let the controller run, and check
// that what it saves then is taken by its own restore.
#include <cstring>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr u32 madr(int n) { return DMA_REG_BASE + 16 * n; }
constexpr u32 bcr(int n) { return DMA_REG_BASE + 16 * n + 4; }
constexpr u32 chcr(int n) { return DMA_REG_BASE + 16 * n + 8; }
constexpr u32 kStart = DMA_CHCR_BUSY | DMA_CHCR_TRIGGER;
constexpr u32 kSyncBlock = 1u << 9;

void reset() {
  dma_init();
  i_stat = 0;
  std::memset(memory_get_ram_ptr(), 0, g_psx_ram_size);
}

std::vector<uint8_t> save() {
  std::vector<uint8_t> b(dma_snapshot_bytes());
  dma_snapshot_write(b.data());
  return b;
}

void put32(std::vector<uint8_t>& b, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  std::vector<FuzzSeed> seeds;
  reset();
  seeds.push_back({"idle", save()});
  dma_write(DMA_REG_DPCR, 0x0FFFFFFF);
  dma_write(DMA_REG_DICR, 0x00FF0000u);
  dma_write(madr(DMA_CH_SPU), 0x4000);
  dma_write(bcr(DMA_CH_SPU), 0x00010010);
  dma_write(chcr(DMA_CH_SPU), kStart | kSyncBlock | DMA_CHCR_FROM_RAM);
  dma_write(madr(DMA_CH_MDEC_IN), 0x8000);
  dma_write(bcr(DMA_CH_MDEC_IN), 0x00040020);
  dma_write(chcr(DMA_CH_MDEC_IN), kStart | kSyncBlock | DMA_CHCR_FROM_RAM);
  dma_write(madr(DMA_CH_CDROM), 0x10000);
  dma_write(bcr(DMA_CH_CDROM), 0x00010200);
  dma_write(chcr(DMA_CH_CDROM), kStart);
  dma_advance(100);
  std::vector<uint8_t> busy = save();
  seeds.push_back({"busy", busy});
  // A walker in the middle of a node's payload (section offsets: walker
  // bytes at 146, node words at 162, words done at 166, node limit at 178).
  busy[146] = 1;
  busy[147] = 3;
  put32(busy, 162, 4);
  put32(busy, 166, 1);
  put32(busy, 178, 0x40000);
  seeds.push_back({"walker", busy});
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = (reset(), true);
  (void)once;
  if (!dma_snapshot_read(data, static_cast<u32>(size))) return 0;
  dma_cycles_to_irq(0xFFFFFFFFu);
  dma_cycles_to_internal_event();
  dma_advance(1);
  dma_advance(5000);
  const std::vector<uint8_t> after = save();
  if (!dma_snapshot_read(after.data(), static_cast<u32>(after.size()))) {
    fuzz_fail("a state the controller reached is refused by its restore");
  }
  reset();
  return 0;
}
