// Main-thread costs of the XXH3-keyed pack's worker: queuing the dump of a
// new 256 x 256 8-bit draw (key, conversion and queue; the file is written on
// the worker) and asking for a ready image. Goals: the dump under a twentieth
// of an NTSC frame (0.83 ms); request plus acquire under 200 ns.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "content/duck_texture_pack.h"
#include "support/temp_dir.h"
#include "support/vram_pattern.h"

namespace {

namespace fs = std::filesystem;

std::vector<u16> make_vram() { return test_support::pseudo_random_vram(0x13579BD); }

DuckTexturePack* open_pack(const test_support::TempDir& dir) {
  DuckTexturePack* pack = nullptr;
  char error[256];
  duck_texture_pack_create(dir.str().c_str(), &pack, error, sizeof error);
  return pack;
}

void BM_DumpNewDraw(benchmark::State& state) {
  std::vector<u16> vram = make_vram();
  test_support::TempDir dir("skarvel-bench");
  DuckTexturePack* pack = open_pack(dir);
  // A full 8-bit page, 256 x 256 texels; each iteration changes one texel
  // so the key, and the name, are new.
  HdTextureDrawQuery q{0, 0, DUCK_FORMAT_P8, 0, 255, 0, 255, 0, 480, vram.data(), vram.size()};
  u32 n = 0;
  for (auto _ : state) {
    const u32 x = ++n % 128;
    vram[x] ^= 1;
    duck_texture_pack_invalidate(pack, x, 0, 1, 1);
    const int r = duck_texture_pack_dump_draw(pack, &q, 0, nullptr, 0);
    state.PauseTiming();
    if (r != 1) {
      state.SkipWithError("not queued");
      break;
    }
    // Let the worker write it, so the queue never fills; names may repeat.
    for (;;) {
      std::lock_guard<std::mutex> hold(pack->worker.mutex);
      if (pack->worker.dump_queue.empty()) break;
    }
    duck_texture_pack_reset_dump(pack);
    state.ResumeTiming();
  }
  duck_texture_pack_destroy(pack);
}

void BM_RequestAcquireReady(benchmark::State& state) {
  test_support::TempDir dir("skarvel-bench");
  fs::create_directories(dir.path() / "replacements");
  // A 1 x 1 PNG written by the dump path itself: dump, then move it in.
  std::vector<u16> vram = make_vram();
  {
    DuckTexturePack* pack = open_pack(dir);
    HdTextureDrawQuery q{0, 0, DUCK_FORMAT_C16, 0, 0, 0, 0, 0, 0, vram.data(), vram.size()};
    duck_texture_pack_dump_draw(pack, &q, 0, nullptr, 0);
    duck_texture_pack_destroy(pack);
  }
  for (const auto& e : fs::directory_iterator(dir.path() / "dumps"))
    fs::rename(e.path(), dir.path() / "replacements" / e.path().filename());
  DuckTexturePack* pack = open_pack(dir);
  HdTexturePixels px{};
  while (duck_texture_pack_request_decode(pack, 1) != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (auto _ : state) {
    duck_texture_pack_request_decode(pack, 1);
    benchmark::DoNotOptimize(duck_texture_pack_acquire_decoded(pack, 1, &px));
    duck_texture_pixels_release(&px);
  }
  duck_texture_pack_destroy(pack);
}

BENCHMARK(BM_DumpNewDraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestAcquireReady);

}  // namespace
