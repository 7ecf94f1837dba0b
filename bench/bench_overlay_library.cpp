// Registering one overlay library: open it, check its exports, parse its
// manifest and register 500 functions whose code covers 256 KiB of RAM (each
// CRC-32 and delay-slot check over live bytes that match). Lazy loads run on
// the emulation thread inside a dispatch, so the goal is one NTSC frame
// period: under 16.7 ms per load.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "blank_rom.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_registry.h"

namespace {

constexpr int kFunctions = 500;
constexpr u32 kSpacing = 0x200;          // the fixture exports every 0x100 from 0x80100000
constexpr u32 kLength = 0x40000 / 500 & ~3u;  // 524 bytes: 500 of them cover 256 KiB

std::string prepare(const std::string& dir) {
  u8* ram = memory_get_ram_ptr();
  for (u32 i = 0; i < kFunctions * kSpacing + kLength; i += 4) {
    const u32 w = 0x24420000u | (i & 0xFFFF);  // addiu v0, v0, i
    std::memcpy(ram + 0x100000 + i, &w, 4);
  }
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/lib.so";
  std::filesystem::copy_file(std::string(SKARVEL_OVERLAY_FIXTURE_DIR) + "/overlay_lib_no_pair.so", path,
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream man(dir + "/lib.ranges");
  for (int f = 0; f < kFunctions; ++f) {
    const u32 entry = 0x80100000u + u32(f) * kSpacing;
    const u32 crc = u32(crc32(crc32(0, nullptr, 0), ram + (entry & 0x1FFFFFFF), kLength));
    char line[64];
    std::snprintf(line, sizeof line, "F %08X %08X\nR %08X %X\n", entry, crc, entry, kLength);
    man << line;
  }
  return path;
}

void BM_OverlayLibraryLoad(benchmark::State& state) {
  bench_memory_init_blank_rom("bench_overlay_library_bios.bin");
  const std::string path = prepare((std::filesystem::current_path() / "overlay-library").string());
  int registered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    overlay_loaded_reset();
    state.ResumeTiming();
    registered = load_one_dll(path.c_str(), nullptr);
  }
  state.counters["registered"] = registered;
  overlay_loaded_reset();
}
BENCHMARK(BM_OverlayLibraryLoad)->Unit(benchmark::kMillisecond);

}  // namespace
