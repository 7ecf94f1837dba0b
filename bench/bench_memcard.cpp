// Memory-card sector writes through the serial port and the card protocol,
// each including the crash-safe write-back of the whole card file, on a card
// folder in a temporary directory (page cache). BM_CardSectorWrite reports
// time per sector; BM_CardBlockSave a one-block save (64 sector writes),
// whose goal is well under one frame (16.7 ms) so the guest never stalls.
#include <benchmark/benchmark.h>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "devices/sio.h"
#include "support/temp_dir.h"

namespace {

struct CardFolder {
  CardFolder() {
    memcard_init(dir.str().c_str());
    sio_init();
  }
  ~CardFolder() { memcard_init_slots(nullptr, nullptr); }
  test_support::TempDir dir{"skarvel-bench-card"};
};

void send(u8 b) {
  sio_write(SIO_BASE + SIO_REG_DATA, b);
  sio_advance(SIO_BYTE_CYCLES + SIO_ACK_DELAY_CYCLES);
  sio_read(SIO_BASE + SIO_REG_DATA);
}

// One complete write transaction of sector s; returns the end code.
u8 write_sector(u16 s, u8 fill) {
  const u32 ctrl = SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT;
  sio_write(SIO_BASE + SIO_REG_CTRL, ctrl);
  u8 chk = u8((s >> 8) ^ (s & 0xFF));
  for (u8 b : {u8(0x81), u8('W'), u8(0), u8(0), u8(s >> 8), u8(s)}) send(b);
  for (u32 i = 0; i < MEMCARD_SECTOR_BYTES; ++i) {
    const u8 v = u8(fill + i);
    chk ^= v;
    send(v);
  }
  send(chk);
  send(0);
  send(0);
  send(0);
  const u8 end = u8(sio_peek_rx_data());
  sio_write(SIO_BASE + SIO_REG_CTRL, 0);
  return end;
}

void BM_CardSectorWrite(benchmark::State& state) {
  CardFolder folder;
  u16 s = 64;
  for (auto _ : state) {
    if (write_sector(s, u8(s)) != 'G') state.SkipWithError("write refused");
    s = u16(64 + (s + 1) % 64);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CardSectorWrite)->Unit(benchmark::kMicrosecond);

void BM_CardBlockSave(benchmark::State& state) {
  CardFolder folder;
  for (auto _ : state) {
    for (u16 s = 64; s < 128; ++s) {
      if (write_sector(s, u8(s)) != 'G') state.SkipWithError("write refused");
    }
  }
}
BENCHMARK(BM_CardBlockSave)->Unit(benchmark::kMillisecond);

}  // namespace
