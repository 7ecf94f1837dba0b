// The UI pre-pass over a linked list before a GPU DMA transfer starts: a
// typical frame's list (2,000 nodes, 300 items at the top rank) and the
// bounded worst case (8,192 nodes, 2,048 items), and one packet-tag lookup.
// Goal: the typical list within 1/50 of an NTSC frame (0.33 ms); the worst
// case is reported.
#include <benchmark/benchmark.h>

#include <cstring>

#include "blank_rom.h"

#include "core/memory.h"
#include "frontend/frontend_hooks.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"

namespace {

constexpr u32 kOt = 0x10000, kPackets = 0x40000;

void put(u32 phys, u32 value) { std::memcpy(memory_get_ram_ptr() + phys, &value, 4); }
u32 vertex(int x, int y) { return (static_cast<u32>(y) & 0x7FF) << 16 | (static_cast<u32>(x) & 0x7FF); }

void setup(int mode) {
  static const bool booted = [] {
    bench_memory_init_blank_rom("bench_ws_prepass_bios.bin");
    return true;
  }();
  (void)booted;
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  for (u32 cmd : {0x08000001u, 0x06C60260u, 0x07040010u, 0x03000000u}) gpu_write_gp1(cmd);
  g_ws = ws_model_initial();
  s_frame_count = 5000;
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, mode);
  gpu_ws_set_auto_ui_squash(1);
}

// An ordering table of `empty` entries, the first entry sent first, with
// `sprites` 8 x 8 sprites linked after the last entry (the top rank).
u32 build_list(u32 empty, u32 sprites) {
  u32 at = kPackets;
  u32 first_sprite = 0xFFFFFF;
  for (u32 i = sprites; i-- > 0;) {
    put(at, 3u << 24 | first_sprite);
    put(at + 4, 0x74808080);
    put(at + 8, vertex(static_cast<int>(i * 12 % 300), static_cast<int>(i * 12 / 300 * 10 % 200)));
    put(at + 12, (i & 15) << 16);
    first_sprite = at;
    at += 16;
  }
  for (u32 e = 0; e < empty; e++) {
    const u32 next = e + 1 < empty ? kOt + 4 * (e + 1) : first_sprite;
    put(kOt + 4 * e, next & 0xFFFFFF);
  }
  return kOt;
}

void BM_Prepass(benchmark::State& state) {
  setup(1);
  const u32 nodes = static_cast<u32>(state.range(0)), items = static_cast<u32>(state.range(1));
  const u32 start = build_list(nodes - items, items);
  for (auto _ : state) gpu_ws_prepass_linked_list(start);
  if (ws_ui_prepass.group_count != items) state.SkipWithError("unexpected item count");
  state.counters["groups"] = ws_ui_prepass.group_count;
  g_ws = ws_model_initial();
  ws_ui_prepass_drop();
}
BENCHMARK(BM_Prepass)->Args({2000, 300})->Args({8192, 2048})->ArgNames({"nodes", "items"})->Unit(benchmark::kMicrosecond);

void BM_TagLookup(benchmark::State& state) {
  setup(2);
  const u32 words[5] = {0x28102030, vertex(10, 10), vertex(60, 10), vertex(10, 40), vertex(60, 40)};
  for (u32 i = 0; i < 5; i++) put(0x1004 + 4 * i, words[i]);
  put(0x1000, 5u << 24 | 0xFFFFFF);
  gpu_ws_tag_hud_prim(0x80001000, 1);
  int anchor = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, 0x1004, words, 5, &anchor));
  if (anchor != 1) state.SkipWithError("tag not found");
  g_ws = ws_model_initial();
}
BENCHMARK(BM_TagLookup)->Unit(benchmark::kNanosecond);

}  // namespace
