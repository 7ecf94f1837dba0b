// Save-state blobs of a 2 MiB-RAM machine. Rewind takes a raw blob every 4
// to 15 frames, so a raw save with the VRAM mirror refreshed row by row must
// stay within a tenth of a 60 Hz frame (1.67 ms). Slot files are compressed
// at zlib level 1: a compressed save should cost at most 1.5x a plain level-1
// deflate of the same section bytes (BM_Level1DeflateOfSectionBytes), which
// is what `gzip -1` does to them. The compressed size is reported as a
// counter; loads are measured for both forms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "blank_rom.h"
#include "core/cycles.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/spu.h"
#include "gpu/gpu_core.h"
#include "gpu/vram_dirty.h"
#include "state/boot_state_blob.h"
#include "support/power_on_devices.h"

namespace {

CPUState g_ctx;

// A machine whose memory compresses like a game's: runs of zeros, repeated
// tables and a share of noise.
void boot_once() {
  static const bool booted = [] {
    bench_power_on_machine(&g_ctx, "bench_boot_state_bios.bin");
    u32 seed = 12345;
    auto noise = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    u8* ram = memory_get_ram_ptr();
    for (u32 i = 0; i < memory_get_ram_bytes(); ++i) {
      const u32 region = i >> 16;
      ram[i] = region % 4 == 0 ? u8(noise() >> 24) : region % 4 == 1 ? u8(i & 0x3F) : 0;
    }
    u16* vram = gpu_get_vram();
    for (u32 i = 0; i < 1024 * 512; ++i) vram[i] = (i / 1024) % 3 == 0 ? u16(noise() >> 17) : u16(i & 0x1F);
    u8* spu_ram = spu_get_ram_ptr();
    for (u32 i = 0; i < spu_get_ram_bytes(); ++i) spu_ram[i] = i % 7 == 0 ? u8(noise() >> 24) : 0;
    psx_devices_service_to_now();
    return true;
  }();
  (void)booted;
}

u32 bios() { return memory_get_bios_checksum(); }

// Keeps the loader's timing line out of the benchmark's report.
struct QuietStderr {
  int saved = dup(2);
  QuietStderr() {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    close(null_fd);
  }
  ~QuietStderr() {
    dup2(saved, 2);
    close(saved);
  }
};

void BM_SaveRawIncremental(benchmark::State& state) {
  boot_once();
  gpu_vram_dirty_set_tracking(1);
  boot_state_vram_mirror_reset();
  u8* data = nullptr;
  size_t length = 0;
  boot_state_save_buffer_raw(&g_ctx, bios(), 0, &data, &length);
  std::free(data);
  for (auto _ : state) {
    gpu_vram_dirty_mark_rows(200, 16);  // a few rows drawn between rewind points
    boot_state_save_buffer_raw(&g_ctx, bios(), 0, &data, &length);
    std::free(data);
  }
  state.counters["blob_bytes"] = double(length);
  state.counters["rows"] = double(boot_state_last_vram_dirty_rows());
  gpu_vram_dirty_set_tracking(0);
}
BENCHMARK(BM_SaveRawIncremental)->Unit(benchmark::kMicrosecond);

void BM_SaveRawFullMirror(benchmark::State& state) {
  boot_once();
  gpu_vram_dirty_set_tracking(1);
  u8* data = nullptr;
  size_t length = 0;
  for (auto _ : state) {
    gpu_vram_dirty_mark_all();
    boot_state_save_buffer_raw(&g_ctx, bios(), 0, &data, &length);
    std::free(data);
  }
  state.counters["blob_bytes"] = double(length);
  gpu_vram_dirty_set_tracking(0);
}
BENCHMARK(BM_SaveRawFullMirror)->Unit(benchmark::kMicrosecond);

void BM_SaveCompressed(benchmark::State& state) {
  boot_once();
  u8* data = nullptr;
  size_t length = 0;
  for (auto _ : state) {
    boot_state_save_buffer(&g_ctx, bios(), 0, &data, &length);
    std::free(data);
  }
  state.counters["compressed_bytes"] = double(length);
}
BENCHMARK(BM_SaveCompressed)->Unit(benchmark::kMillisecond);

// The yardstick of the compressed save: level-1 deflate of every section's
// bytes as a raw blob holds them, nothing else.
void BM_Level1DeflateOfSectionBytes(benchmark::State& state) {
  boot_once();
  u8* raw = nullptr;
  size_t raw_length = 0;
  boot_state_save_buffer_raw(&g_ctx, bios(), 0, &raw, &raw_length);
  std::vector<std::pair<size_t, size_t>> sections;  // offset and length of each payload
  for (size_t at = BOOT_STATE_HEADER_BYTES; at + 16 <= raw_length;) {
    u64 n = 0;
    std::memcpy(&n, raw + at + 8, 8);
    sections.push_back({at + 16, size_t(n)});
    at += 16 + n;
  }
  std::vector<u8> out(compressBound(uLong(raw_length)));
  size_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (const auto& [offset, n] : sections) {
      uLongf packed = out.size();
      compress2(out.data(), &packed, raw + offset, uLong(n), 1);
      total += packed;
    }
  }
  state.counters["compressed_bytes"] = double(total);
  std::free(raw);
}
BENCHMARK(BM_Level1DeflateOfSectionBytes)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state, bool raw) {
  boot_once();
  u8* data = nullptr;
  size_t length = 0;
  raw ? boot_state_save_buffer_raw(&g_ctx, bios(), 0, &data, &length)
      : boot_state_save_buffer(&g_ctx, bios(), 0, &data, &length);
  int loaded = 1;
  {
    QuietStderr quiet;
    for (auto _ : state) loaded &= boot_state_load_buffer(data, length, bios(), 0, &g_ctx);
  }
  if (!loaded) state.SkipWithError("the blob was refused");
  state.counters["blob_bytes"] = double(length);
  std::free(data);
}
BENCHMARK_CAPTURE(BM_Load, raw, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Load, compressed, false)->Unit(benchmark::kMillisecond);

}  // namespace
