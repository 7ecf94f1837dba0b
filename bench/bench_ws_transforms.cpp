// Widescreen primitive transforms on GP0 execution: a fixed frame of 320
// primitives (triangles, quads, sprites and rectangles), a tenth of them
// auto-UI items of a pre-pass result, run through gp0_execute_command on the
// software renderer at scale 1, in projection widening (mode 1) at 16:9
// against widescreen off (mode 0). Goal: mode 1 at most 1.2 x mode 0's time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "blank_rom.h"

#include "core/memory.h"
#include "frontend/frontend_hooks.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_state.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"

namespace {

constexpr u32 kPackets = 0x40000;
constexpr int kPrimitives = 320;

u32 vertex(int x, int y) { return (static_cast<u32>(y) & 0x7FF) << 16 | (static_cast<u32>(x) & 0x7FF); }

struct Packet {
  u32 source;
  std::vector<u32> words;
};

std::vector<Packet> build_frame() {
  std::vector<Packet> frame;
  u32 at = kPackets;
  for (int i = 0; i < kPrimitives; i++) {
    const int x = i * 37 % 280, y = i * 53 % 200;
    std::vector<u32> w;
    switch (i % 4) {
      case 0: w = {0x20404040, vertex(x, y), vertex(x + 30, y + 4), vertex(x + 6, y + 28)}; break;
      case 1: w = {0x2C808080, vertex(x, y), 0x00000000, vertex(x + 16, y), 0x01080010, vertex(x, y + 16), 0x1000,
                   vertex(x + 16, y + 16), 0x1010};
        break;
      case 2: w = {0x7C808080, vertex(x, y), 0x00000000}; break;
      default: w = {0x60203040, vertex(x, y), 12u << 16 | 24u}; break;
    }
    std::memcpy(memory_get_ram_ptr() + at, w.data(), 4 * w.size());
    frame.push_back({at, w});
    at += 4 * static_cast<u32>(w.size()) + 4;
  }
  return frame;
}

void setup(int mode, const std::vector<Packet>& frame) {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  sw_renderer_set_scale(1);
  for (u32 cmd : {0x08000001u, 0x06C60260u, 0x07040010u, 0x05000000u, 0x03000000u}) gpu_write_gp1(cmd);
  // Textures come from a solid 15-bit page at x 512, away from the drawing
  // area, so every frame samples the same texels in both modes.
  for (u32 w : {0x02808080u, 512u, 256u << 16 | 256u, 0xE1000108u}) gpu_write_gp0(w);
  for (u32 w : {0xE3000000u, 0xE4000000u | 319u | 239u << 10, 0xE5000000u}) gpu_write_gp0(w);
  g_ws = ws_model_initial();
  s_frame_count = 5000;
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, mode);
  gpu_ws_set_auto_ui_squash(1);
  // Every tenth primitive is a pre-pass item anchored at the left edge.
  WsPrepassState& p = ws_ui_prepass;
  p.group_count = p.node_count = 0;
  for (size_t i = 0; i < frame.size(); i += 10) {
    WsPrepassItem& it = p.items[p.group_count++];
    it = WsPrepassItem{};
    it.source = frame[i].source & g_psx_ram_mask & 0x7FFFFC;
    it.word_count = frame[i].words.size();
    it.hash = ws_packet_hash(frame[i].words.data(), static_cast<u32>(frame[i].words.size()));
    it.anchor = 0;
  }
  p.node_count = p.group_count;
}

void run_frame(const std::vector<Packet>& frame) {
  for (const Packet& pk : frame) {
    std::memcpy(g_gpu.gp0_cmd_buf, pk.words.data(), 4 * pk.words.size());
    g_gpu.gp0_words_collected = g_gpu.gp0_words_needed = static_cast<u32>(pk.words.size());
    g_gpu.gp0_cmd_source_addr = pk.source;
    gp0_execute_command();
  }
}

void BM_GpuFrameTransforms(benchmark::State& state) {
  static const bool booted = [] {
    bench_memory_init_blank_rom("bench_ws_transforms_bios.bin");
    return true;
  }();
  (void)booted;
  const std::vector<Packet> frame = build_frame();
  setup(static_cast<int>(state.range(0)), frame);
  for (auto _ : state) run_frame(frame);
  state.SetItemsProcessed(state.iterations() * kPrimitives);
  g_ws = ws_model_initial();
  ws_ui_prepass_drop();
}
BENCHMARK(BM_GpuFrameTransforms)->Arg(0)->Arg(1)->ArgName("mode")->Unit(benchmark::kMicrosecond);

}  // namespace
