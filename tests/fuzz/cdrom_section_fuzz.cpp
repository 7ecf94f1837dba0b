// The CD-ROM controller's save-state section: restore it, let the drive run
// (its events, port reads, DMA, commands), and check that what it saves then
// is taken by its own restore.
#include "core/cycles.h"
#include "core/interrupts.h"
#include "devices/cdrom.h"
#include "devices/cdrom_driver.h"
#include "fuzz/fuzz_support.h"

namespace {

using cdrom_driver::ack;
using cdrom_driver::command;
using cdrom_driver::kPort;

void reset() {
  psx_cycle_count = 1000;
  i_stat = 0;
  cdrom_init(nullptr);
  cdrom_set_speed(0);
}

std::vector<uint8_t> save() {
  std::vector<uint8_t> b(cdrom_snapshot_bytes());
  cdrom_snapshot_write(b.data());
  return b;
}

// A bounded run: at most `steps` events, each at most one frame away.
void run(int steps) {
  for (int i = 0; i < steps; ++i) {
    u32 e = cdrom_cycles_to_irq(0xFFFFFFFFu);
    if (e == 0 || e > 564480) e = e == 0 ? 1 : 564480;
    psx_cycle_count += e;
    cdrom_advance(e);
    for (int k = 0; k < 4; ++k) cdrom_read(kPort + u32(k));
    cdrom_write(kPort, 0);
    cdrom_write(kPort + 3, 0x80);
    for (u32 w = cdrom_dma_sector_word_count(); w > 0 && cdrom_dma_ready(); --w) cdrom_dma_read();
    ack();
  }
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  std::vector<FuzzSeed> seeds;
  reset();
  seeds.push_back({"idle", save()});
  command(0x0E, {0x80});
  run(2);
  command(0x02, {0x00, 0x02, 0x20});
  run(2);
  command(0x06, {});
  seeds.push_back({"read_pending", save()});
  run(3);
  seeds.push_back({"reading", save()});
  command(0x19, {0x20});
  seeds.push_back({"test_command", save()});
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = (reset(), true);
  (void)once;
  if (!cdrom_snapshot_read(data, static_cast<u32>(size))) return 0;
  run(8);
  command(0x01, {});
  command(0x0E, {0x20});
  command(0x06, {});
  run(8);
  command(0x09, {});
  run(4);
  const std::vector<uint8_t> after = save();
  if (!cdrom_snapshot_read(after.data(), static_cast<u32>(after.size()))) {
    fuzz_fail("a state the CD-ROM controller reached is refused by its restore");
  }
  reset();
  return 0;
}
