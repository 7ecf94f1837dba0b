// Memory-card sector writes through the serial port and the card protocol,
// each including the crash-safe write-back of the whole card file, on a card
// folder in a temporary directory on this machine's disk. BM_CardSectorWrite
// reports time per sector; BM_CardBlockSave a one-block save (64 sector
// writes), whose goal is well under one frame (16.7 ms) so the guest never
// stalls. The worst-write pair measures the longest single write of a save,
// which must stay inside a frame: as the protocol does it (the card written
// to its temporary on the emulation thread, synced and renamed by the card
// writer thread), and with the sync and rename on the emulation thread too.
// The crowded-folder form puts the card among 20,000 other files (a downloads
// folder picked with Browse): a write must not cost a listing of its folder.
// BM_CardSaveWorstFrameFailingMedium plays a game saving one sector a frame
// on a medium whose syncs fail after the given milliseconds (0: a healthy
// medium), retrying a refused sector three times before its save fails and
// saving again; worst_frame_ms is the longest any frame spent in card
// writes, which must stay within one frame of the healthy medium's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdio>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio/card_file.h"
#include "support/temp_dir.h"

namespace {

// Other files beside the cards in the crowded-folder form.
constexpr int kCrowdedFolderFiles = 20000;

struct CardFolder {
  explicit CardFolder(int other_files = 0) {
    for (int i = 0; i < other_files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "download-%05d.bin", i);
      const int fd = ::open(dir.str(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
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

// Every sector write of one-block saves timed alone; the counters give the
// worst and the median write in milliseconds. synced_on_thread: each write
// also waits for the card file to be synced and renamed.
void worst_write_of_a_save(benchmark::State& state, bool synced_on_thread, int other_files = 0) {
  CardFolder folder(other_files);
  std::vector<double> ms;
  for (auto _ : state) {
    for (u16 s = 64; s < 128; ++s) {
      const auto t0 = std::chrono::steady_clock::now();
      if (write_sector(s, u8(s + ms.size())) != 'G') state.SkipWithError("write refused");
      if (synced_on_thread && memcard_flush(0) != 0) state.SkipWithError("flush failed");
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.PauseTiming();
    memcard_write_back_settle();  // the save's last card reaches the disk before the next save
    state.ResumeTiming();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["worst_write_ms"] = ms.empty() ? 0.0 : ms.back();
  state.counters["median_write_ms"] = ms.empty() ? 0.0 : ms[ms.size() / 2];
  state.counters["writes"] = double(ms.size());
}

void BM_CardBlockSaveWorstWrite(benchmark::State& state) { worst_write_of_a_save(state, false); }
BENCHMARK(BM_CardBlockSaveWorstWrite)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CardBlockSaveWorstWriteSyncedOnThread(benchmark::State& state) { worst_write_of_a_save(state, true); }
BENCHMARK(BM_CardBlockSaveWorstWriteSyncedOnThread)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CardBlockSaveWorstWriteCrowdedFolder(benchmark::State& state) {
  worst_write_of_a_save(state, false, kCrowdedFolderFiles);
}
BENCHMARK(BM_CardBlockSaveWorstWriteCrowdedFolder)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CardSaveWorstFrameFailingMedium(benchmark::State& state) {
  constexpr auto kFrame = std::chrono::microseconds(16667);
  constexpr int kFramesPerRun = 180;  // three seconds of play
  constexpr int kTriesPerSector = 4;
  constexpr int kSaveSectors = 64;
  const int fail_after_ms = int(state.range(0));
  CardFolder folder;
  if (fail_after_ms > 0) {
    card_file_set_commit_errno(EIO);
    card_file_set_commit_delay_ms(fail_after_ms);
  }
  std::vector<double> ms;
  int saves_failed = 0, sectors_good = 0, run = 0;
  for (auto _ : state) {
    ++run;  // each run saves other bytes, so every write changes the card
    auto frame_start = std::chrono::steady_clock::now();
    u16 sector = 64;
    int tries = 0;
    for (int f = 0; f < kFramesPerRun; ++f) {
      const auto t0 = std::chrono::steady_clock::now();
      memcard_poll_write_back();  // the frame hook
      const u8 end = write_sector(sector, u8(sector + 3 * run));
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (end == 'G') {
        ++sectors_good;
        tries = 0;
        sector = u16(sector + 1 < 64 + kSaveSectors ? sector + 1 : 64);
      } else if (++tries == kTriesPerSector) {
        ++saves_failed;  // the game's own save error, then the player saves again
        tries = 0;
        sector = 64;
      }
      frame_start += kFrame;
      std::this_thread::sleep_until(frame_start);
    }
  }
  card_file_set_commit_errno(0);
  card_file_set_commit_delay_ms(0);
  memcard_write_back_settle();
  std::sort(ms.begin(), ms.end());
  state.counters["worst_frame_ms"] = ms.empty() ? 0.0 : ms.back();
  state.counters["median_frame_ms"] = ms.empty() ? 0.0 : ms[ms.size() / 2];
  state.counters["p99_frame_ms"] = ms.empty() ? 0.0 : ms[ms.size() * 99 / 100];
  state.counters["saves_failed"] = saves_failed;
  state.counters["sectors_good"] = sectors_good;
}
BENCHMARK(BM_CardSaveWorstFrameFailingMedium)->Arg(0)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
