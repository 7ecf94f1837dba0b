// The serial port's save-state section: restore it, let the port run whole
// pad and card exchanges, and check that what it saves then is taken by its
// own restore.
#include <cstring>

#include "core/interrupts.h"
#include "devices/sio.h"
#include "fuzz/fuzz_support.h"

namespace {

// i_stat is cleared separately because it is a global outside the port, and a pending interrupt
// would otherwise carry into the next input.
void reset() {
  sio_init();
  sio_connect_pad(0);
  sio_connect_pad(1);
  i_stat = 0;
}

std::vector<uint8_t> save() {
  std::vector<uint8_t> b(sio_snapshot_bytes());
  sio_snapshot_write(b.data());
  return b;
}

// Lets one byte's transfer time and the acknowledge delay pass before reading status and data, so
// each exchange ends before the next starts.
void send(u8 b) {
  sio_write(SIO_BASE + SIO_REG_DATA, b);
  sio_advance(SIO_BYTE_CYCLES + SIO_ACK_DELAY_CYCLES);
  sio_read(SIO_BASE + SIO_REG_STAT);
  sio_read(SIO_BASE + SIO_REG_DATA);
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  std::vector<FuzzSeed> seeds;
  reset();
  seeds.push_back({"idle", save()});
  sio_write(SIO_BASE + SIO_REG_CTRL, SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ_ENABLE);
  send(0x01);
  // Written without send, so the snapshot comes 500 cycles after the write, with no reads in
  // between.
  sio_write(SIO_BASE + SIO_REG_DATA, 0x42);
  sio_advance(500);
  seeds.push_back({"pad_mid_byte", save()});
  reset();
  sio_write(SIO_BASE + SIO_REG_CTRL, SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ_ENABLE);
  for (u8 b : {u8(0x81), u8('R'), u8(0), u8(0), u8(0), u8(5), u8(0), u8(0), u8(0), u8(0), u8(0)}) send(b);
  std::vector<uint8_t> old = save();
  seeds.push_back({"card_read", old});
  // The card_read seed already holds its own full copy, so this resize changes only the
  // older_layout seed.
  old.resize(541);
  seeds.push_back({"older_layout", old});
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs on the first input only; later inputs that pass the restore leave a fresh port through
  // the reset at the end.
  static const bool once = (reset(), true);
  (void)once;
  if (!sio_snapshot_read(data, static_cast<u32>(size))) return 0;
  sio_cycles_to_irq(0xFFFFFFFFu);
  sio_advance(1);
  for (u8 b : {u8(0x42), u8(0x00), u8(0x81), u8('R'), u8(0), u8(0x04), u8(0x00), u8(0x01)}) send(b);
  // 140 bytes are enough to clock out a card sector's 128 data bytes with some to spare.
  for (int i = 0; i < 140; ++i) send(u8(i));
  sio_tick(64);
  for (int i = 0; i < 300; ++i) sio_tick(0);
  sio_write(SIO_BASE + SIO_REG_CTRL, 0);
  const std::vector<uint8_t> after = save();
  if (!sio_snapshot_read(after.data(), static_cast<u32>(after.size()))) {
    fuzz_fail("a state the serial port reached is refused by its restore");
  }
  reset();
  return 0;
}
