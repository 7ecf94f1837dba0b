// Resident memory of the devices' diagnostic rings. The serial port's rings
// (about 100 MiB) and the CD-ROM's (about 6 MiB) are static and written modulo
// their capacity, so a session that exchanged a few bytes must not pay for
// the whole rings: after 100,000 pad and card bytes and 10,000 CD sectors the
// resident pages of the rings should be little more than the records written.
// Counters: resident_bytes (ring pages in memory), written_bytes (records
// written), and their ratio (goal: close to 1, well under the ring sizes).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "devices/cdrom.h"
#include "devices/cdrom_driver.h"
#include "devices/disc_fixture.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "resident_pages.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using cdrom_driver::ack;
using cdrom_driver::command;
using cdrom_driver::start_stream;
using cdrom_driver::step;
using cdrom_driver::until_delivered;

u64 rings_resident() {
  SioTraceRecord* trace = nullptr;
  SioIrqRecord* irq = nullptr;
  SioTxnRecord* txn = nullptr;
  sio_get_trace(&trace, nullptr);
  sio_get_irq_ring(&irq, nullptr);
  sio_get_card_txns(&txn, nullptr, nullptr);
  PsxCdTraceRecord* cd_trace = nullptr;
  PsxCdCommandRecord* cd_cmd = nullptr;
  PsxCdSectorRecord* cd_sector = nullptr;
  cdrom_debug_get_trace(&cd_trace);
  cdrom_debug_get_command_history(&cd_cmd);
  cdrom_debug_get_sector_history(&cd_sector);
  return bench_resident_bytes(trace, u64(SIO_TRACE_CAP) * sizeof *trace) +
         bench_resident_bytes(irq, u64(SIO_IRQ_RING_CAP) * sizeof *irq) +
         bench_resident_bytes(txn, u64(SIO_TXN_CAP) * sizeof *txn) +
         bench_resident_bytes(cd_trace, u64(CDROM_TRACE_RECORDS) * sizeof *cd_trace) +
         bench_resident_bytes(cd_cmd, u64(CDROM_COMMAND_RECORDS) * sizeof *cd_cmd) +
         bench_resident_bytes(cd_sector, u64(CDROM_SECTOR_RECORDS) * sizeof *cd_sector);
}

u64 rings_written() {
  int live = 0;
  const u64 bytes = sio_get_trace(nullptr, nullptr);
  return bytes * sizeof(SioTraceRecord) + u64(sio_get_irq_ring(nullptr, nullptr)) * sizeof(SioIrqRecord) +
         u64(sio_get_card_txns(nullptr, nullptr, &live)) * sizeof(SioTxnRecord) +
         cdrom_debug_get_trace(nullptr) * sizeof(PsxCdTraceRecord) +
         cdrom_debug_get_command_history(nullptr) * sizeof(PsxCdCommandRecord) +
         cdrom_debug_get_sector_history(nullptr) * sizeof(PsxCdSectorRecord);
}

void sio_byte(u8 b) {
  sio_write(SIO_BASE + SIO_REG_DATA, b);
  sio_advance(SIO_BYTE_CYCLES + SIO_ACK_DELAY_CYCLES);
  sio_read(SIO_BASE + SIO_REG_DATA);
  sio_write(SIO_BASE + SIO_REG_CTRL, 0x1013);
}

// Pad polls and card reads until `bytes` bytes were exchanged.
void exchange_sio_bytes(u32 bytes) {
  u32 sent = 0;
  u16 sector = 0;
  while (sent < bytes) {
    sio_write(SIO_BASE + SIO_REG_CTRL, 0x1003);
    for (u8 b : {0x01, 0x42, 0x00, 0x00, 0x00}) sio_byte(b);
    sent += 5;
    sio_write(SIO_BASE + SIO_REG_CTRL, 0);
    sio_write(SIO_BASE + SIO_REG_CTRL, 0x1003);
    const u8 head[] = {0x81, 'R', 0x00, 0x00, u8(sector >> 8), u8(sector)};
    for (u8 b : head) sio_byte(b);
    for (int i = 0; i < 4 + 128 + 2; i++) sio_byte(0);
    sent += 140;
    sio_write(SIO_BASE + SIO_REG_CTRL, 0);
    sector = u16((sector + 1) % MEMCARD_SECTORS);
  }
  i_stat = 0;
}

// Reads `count` sectors at the instant rate, restarting at the disc's end.
bool read_cd_sectors(const fs::path& dir, u32 count) {
  if (disc_fixture::dir().empty()) return false;
  const std::vector<unsigned char> data = disc_fixture::read_bytes(disc_fixture::path("data.bin"));
  if (data.size() < 2352 * 8) return false;
  std::ofstream(dir / "s.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  const std::string cue = (dir / "s.cue").string();
  std::ofstream(cue) << "FILE \"s.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  const s32 sectors = s32(data.size() / 2352);
  cdrom_driver::open_instant_stream(cue.c_str());
  for (u32 i = 0; i < count; i++) {
    if (cdrom_get_delivered_lba() + 1 >= sectors) start_stream();
    until_delivered(cdrom_get_delivered_lba());
  }
  cdrom_init("/nonexistent/none.cue");
  return true;
}

void BM_DiagRingsResident(benchmark::State& state) {
  test_support::TempDir dir{"skarvel-bench-rings"};
  memcard_init(dir.str().c_str());
  sio_init();
  sio_connect_pad(0);
  const u64 resident_before = rings_resident();
  const u64 written_before = rings_written();
  bool cd = false;
  for (auto _ : state) {
    exchange_sio_bytes(100000);
    cd = read_cd_sectors(dir.path(), 10000);
  }
  const double grown = double(rings_resident() - resident_before);
  const double written = double(rings_written() - written_before);
  state.counters["resident_bytes"] = grown;
  state.counters["written_bytes"] = written;
  state.counters["resident_per_written"] = written > 0 ? grown / written : 0;
  if (!cd) state.SetLabel("no disc fixture: serial port only");
  memcard_init_slots(nullptr, nullptr);
}

BENCHMARK(BM_DiagRingsResident)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
