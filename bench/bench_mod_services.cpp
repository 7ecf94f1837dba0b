// Cost of the mod services the GPU and per-instruction hooks call on every
// packet or instruction: the texture-packet bank and precision lookups over
// 16 regions (the packet in the last one, the worst walk), and a counter
// addition with 128 rows in use (the name in the last row, found by text).
// Target: under 30 ns per call, so 4,000 textured packets a frame cost under
// 1.5% of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include "blank_rom.h"

#include <bit>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/memory.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_services.h"

namespace {

u32 s_last_region = 0;

void boot_once() {
  static bool booted = [] {
    psx_ram_reset_size_request();
    bench_memory_init_blank_rom("bench_mod_services_bios.bin");
    psx_cycles_reset_for_boot();
    mod_texture_packet_regions_reset_for_tests();
    for (u32 i = 0; i < kModTexturePacketRegionCapacity; ++i) {
      s_last_region = psx_mod_alloc_texture_packet_memory(80, 4);
    }
    const float values[9] = {1.0f, 0.5f, 0.25f, 10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 60.0f};
    psx_mod_write_word(s_last_region + 36, kModTexturePacketTrailerMagic);
    for (u32 i = 0; i < 9; ++i) psx_mod_write_word(s_last_region + 40 + 4 * i, std::bit_cast<u32>(values[i]));
    return true;
  }();
  (void)booted;
}

void BM_TexturePacketBank(benchmark::State& state) {
  boot_once();
  const u32 words[9] = {0x34000000, 0, 0, 0x05000000, 0, 0, 0x01000000, 0, 0};
  for (auto _ : state) benchmark::DoNotOptimize(mod_texture_packet_bank(s_last_region, words, 9));
}
BENCHMARK(BM_TexturePacketBank);

void BM_TexturePacketPrecision(benchmark::State& state) {
  boot_once();
  float perspective[3], coords[6];
  for (auto _ : state) benchmark::DoNotOptimize(mod_texture_packet_precision(s_last_region, perspective, coords));
}
BENCHMARK(BM_TexturePacketPrecision);

// 128 rows in use, named by texts that live for the program.
const std::vector<std::string>& fill_counters() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (u32 i = 0; i < kModCounterCapacity; ++i) n.push_back("bench.counter." + std::to_string(i));
    return n;
  }();
  mod_counters_reset_for_tests();
  for (const std::string& n : names) psx_mod_counter_add(n.c_str(), 1);
  return names;
}

void BM_CounterAddLastOf128(benchmark::State& state) {
  const std::string same_text = fill_counters().back();  // another pointer: the text decides
  for (auto _ : state) psx_mod_counter_add(same_text.c_str(), 1);
  benchmark::DoNotOptimize(g_mod_counters[kModCounterCapacity - 1].value);
}
BENCHMARK(BM_CounterAddLastOf128);

void BM_CounterAddByPointerLastOf128(benchmark::State& state) {
  const char* last = fill_counters().back().c_str();
  for (auto _ : state) psx_mod_counter_add(last, 1);
  benchmark::DoNotOptimize(g_mod_counters[kModCounterCapacity - 1].value);
}
BENCHMARK(BM_CounterAddByPointerLastOf128);

}  // namespace
