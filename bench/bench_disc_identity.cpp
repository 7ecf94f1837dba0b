// Disc identity with the CRC over a CD-sized raw BIN (the fixture disc padded
// to 650 MiB, left in the page cache by the first pass) beside zlib's crc32()
// over the same file in the same chunks, and over a CHD of it beside
// `chdman verify`. The images are made once into a temporary folder.
// SKARVEL_BENCH_DISC_MIB sets another size.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/cdrom/disc_identity.h"
#include "devices/disc_fixture.h"

namespace {

namespace fs = std::filesystem;

struct BenchDisc {
  fs::path dir;
  std::string bin, cue, chd;
  u64 bytes = 0;
  bool ok = false;
  BenchDisc() {
    const char* env = std::getenv("SKARVEL_BENCH_DISC_MIB");
    const u64 mib = env && std::atoi(env) > 0 ? u64(std::atoi(env)) : 650;
    char tmpl[] = "/tmp/skarvel_bench_identity_XXXXXX";
    if (!mkdtemp(tmpl) || disc_fixture::dir().empty()) return;
    dir = tmpl;
    bin = (dir / "big.bin").string();
    cue = (dir / "big.cue").string();
    chd = (dir / "big.chd").string();
    std::vector<unsigned char> data = disc_fixture::read_bytes(disc_fixture::path("data.bin"));
    const u64 target = mib * 1024 * 1024 / 2352 * 2352;
    std::ofstream out(bin, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    std::vector<char> pad(2352 * 256);
    for (size_t i = 0; i < pad.size(); ++i) pad[i] = char((i * 2654435761u) >> 13);
    for (u64 n = data.size(); n < target; n += pad.size())
      out.write(pad.data(), std::streamsize(std::min<u64>(pad.size(), target - n)));
    out.close();
    bytes = fs::file_size(bin);
    std::ofstream(cue) << "FILE \"big.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    ok = disc_fixture::run_program({"chdman", "createcd", "-f", "-i", cue, "-o", chd}, true, true) == 0;
  }
  ~BenchDisc() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

BenchDisc& disc() {
  static BenchDisc d;
  return d;
}

void BM_IdentifyBinWithCrc(benchmark::State& state) {
  if (!disc().ok) return state.SkipWithError("bench disc could not be made");
  for (auto _ : state) {
    TrelvanV4::DiscIdentity id = TrelvanV4::identify_disc(disc().cue, "", 0, false, true, nullptr);
    benchmark::DoNotOptimize(id.crc32);
  }
  state.SetBytesProcessed(s64(state.iterations()) * s64(disc().bytes));
}

void BM_ZlibCrc32SameFile(benchmark::State& state) {
  if (!disc().ok) return state.SkipWithError("bench disc could not be made");
  std::vector<unsigned char> chunk(1024 * 1024);
  for (auto _ : state) {
    std::FILE* f = std::fopen(disc().bin.c_str(), "rb");
    uLong crc = crc32(0, nullptr, 0);
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) crc = crc32(crc, chunk.data(), uInt(n));
    std::fclose(f);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(s64(state.iterations()) * s64(disc().bytes));
}

void BM_IdentifyChdWithCrc(benchmark::State& state) {
  if (!disc().ok) return state.SkipWithError("bench disc could not be made");
  for (auto _ : state) {
    TrelvanV4::DiscIdentity id = TrelvanV4::identify_disc(disc().chd, "", 0, false, true, nullptr);
    benchmark::DoNotOptimize(id.crc32);
  }
  state.SetBytesProcessed(s64(state.iterations()) * s64(disc().bytes));
}

void BM_ChdmanVerify(benchmark::State& state) {
  if (!disc().ok) return state.SkipWithError("bench disc could not be made");
  for (auto _ : state) benchmark::DoNotOptimize(disc_fixture::run_program({"chdman", "verify", "-i", disc().chd}, true, true));
  state.SetBytesProcessed(s64(state.iterations()) * s64(disc().bytes));
}

// Several passes, so the file is in the page cache and the scan buffer reused.
BENCHMARK(BM_IdentifyBinWithCrc)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ZlibCrc32SameFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_IdentifyChdWithCrc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ChdmanVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
