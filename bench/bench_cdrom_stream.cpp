// Instant-mode streaming at rate 4096: host time per sector delivered through
// cdrom_advance (the sector read, the ring copy and the records), from a raw
// BIN in the page cache and from a CHD of it. Goal: at least 4x the instant
// ceiling of 4096 sectors per NTSC frame (about 245,000 sectors per second).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "devices/cdrom.h"
#include "devices/cdrom_driver.h"
#include "devices/disc_fixture.h"

namespace {

namespace fs = std::filesystem;
constexpr u32 kCopies = 200;  // of the fixture data track

struct StreamDisc {
  fs::path dir;
  std::string cue, chd;
  u32 sectors = 0;
  bool ok = false;
  StreamDisc() {
    char tmpl[] = "/tmp/skarvel_bench_cdstream_XXXXXX";
    if (!mkdtemp(tmpl) || disc_fixture::dir().empty()) return;
    dir = tmpl;
    const std::vector<unsigned char> data = disc_fixture::read_bytes(disc_fixture::path("data.bin"));
    std::ofstream out(dir / "s.bin", std::ios::binary);
    for (u32 i = 0; i < kCopies; ++i) out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    out.close();
    sectors = u32(data.size() / 2352 * kCopies);
    cue = (dir / "s.cue").string();
    chd = (dir / "s.chd").string();
    std::ofstream(cue) << "FILE \"s.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    ok = disc_fixture::run_program({"chdman", "createcd", "-f", "-i", cue, "-o", chd}, true, true) == 0;
  }
  ~StreamDisc() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

StreamDisc& disc() {
  static StreamDisc d;
  return d;
}

using cdrom_driver::ack;
using cdrom_driver::command;
using cdrom_driver::start_stream;
using cdrom_driver::step;
using cdrom_driver::until_delivered;

void stream(benchmark::State& state, const std::string& image) {
  if (!disc().ok) return state.SkipWithError("bench disc could not be made");
  cdrom_driver::open_instant_stream(image.c_str());
  for (auto _ : state) {
    const s32 before = cdrom_get_delivered_lba();
    if (before + 1 >= s32(disc().sectors)) {
      state.PauseTiming();
      start_stream();
      state.ResumeTiming();
    }
    until_delivered(cdrom_get_delivered_lba());
  }
  state.SetItemsProcessed(s64(state.iterations()));
  cdrom_init("/nonexistent/none.cue");
}

void BM_InstantStreamBin(benchmark::State& state) { stream(state, disc().cue); }
void BM_InstantStreamChd(benchmark::State& state) { stream(state, disc().chd); }

BENCHMARK(BM_InstantStreamBin)->MinTime(2);
BENCHMARK(BM_InstantStreamChd)->MinTime(2);

}  // namespace
