// Software rasteriser throughput at scale 1: triangles per second by kind,
// fill and copy pixels per second, and a 320 x 240 frame of typical content
// (target: well under a millisecond per frame on one core).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gpu/sw_renderer.h"

namespace {

u16 s_vram[1024 * 512];

void setup() {
  sw_renderer_set_scale(1);
  sw_wide_configure(0, 0);
  sw_renderer_init(s_vram);
  // A clear display area (textured benchmarks mark pixels with their texels'
  // bit 15, which a later mask-checked run would skip), and texture data and
  // CLUTs right of it.
  for (int y = 0; y < 512; ++y) {
    for (int x = 0; x < 512; ++x) s_vram[y * 1024 + x] = 0;
    for (int x = 512; x < 1024; ++x) s_vram[y * 1024 + x] = (u16)((x * 37 + y * 101) | 1);
  }
  // CLUT entry 0 transparent, as in most games' palettes, so some texels of
  // the 4- and 8-bit textures are skipped and the rest are drawn.
  s_vram[300 * 1024 + 512] = 0;
}

// Triangles of about 200 pixels spread over a 320 x 240 display.
struct Tri {
  int x[3], y[3];
};

std::vector<Tri> make_tris(int n) {
  std::vector<Tri> t;
  unsigned seed = 12345;
  auto rnd = [&seed](int m) {
    seed = seed * 1103515245u + 12345u;
    return (int)((seed >> 16) % (unsigned)m);
  };
  for (int i = 0; i < n; ++i) {
    const int cx = rnd(300), cy = rnd(220);
    t.push_back(Tri{{cx, cx + 20, cx + rnd(20)}, {cy, cy + rnd(6), cy + 20}});
  }
  return t;
}

constexpr int kTris = 1024;
constexpr u16 kPage4 = 8, kPage8 = 8 | (1 << 7), kPage15 = 8 | (2 << 7);

void BM_FlatTriangles(benchmark::State& state) {
  setup();
  const auto tris = make_tris(kTris);
  for (auto _ : state) {
    for (const Tri& t : tris)
      sw_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], 0x1234);
  }
  state.SetItemsProcessed(state.iterations() * kTris);
  benchmark::DoNotOptimize(s_vram[0]);
}

void BM_GouraudTriangles(benchmark::State& state) {
  setup();
  const auto tris = make_tris(kTris);
  for (auto _ : state) {
    for (const Tri& t : tris)
      sw_draw_gouraud_triangle(t.x[0], t.y[0], 0x001F, t.x[1], t.y[1], 0x03E0, t.x[2], t.y[2],
                               0x7C00);
  }
  state.SetItemsProcessed(state.iterations() * kTris);
}

void BM_TexturedTriangles(benchmark::State& state) {
  setup();
  const u16 page = (u16)state.range(0);
  const auto tris = make_tris(kTris);
  sw_set_color_modulation(128, 100, 200, 0);
  for (auto _ : state) {
    for (const Tri& t : tris)
      sw_draw_textured_triangle(t.x[0], t.y[0], 0, 0, t.x[1], t.y[1], 40, 0, t.x[2], t.y[2], 0,
                                40, 512, 300, page);
  }
  state.SetItemsProcessed(state.iterations() * kTris);
}

void BM_ShadedTexturedTriangles(benchmark::State& state) {
  setup();
  const auto tris = make_tris(kTris);
  for (auto _ : state) {
    for (const Tri& t : tris)
      sw_draw_shaded_textured_triangle(t.x[0], t.y[0], 0, 0, 0x808080, t.x[1], t.y[1], 40, 0,
                                       0xFF8040, t.x[2], t.y[2], 0, 40, 0x4080FF, 512, 300,
                                       kPage4, 0);
  }
  state.SetItemsProcessed(state.iterations() * kTris);
}

void BM_FillPixels(benchmark::State& state) {
  setup();
  for (auto _ : state) sw_fill_rect(0, 0, 320, 240, 0x1234);
  state.SetItemsProcessed(state.iterations() * 320 * 240);
}

void BM_CopyPixels(benchmark::State& state) {
  setup();
  sw_set_mask_bits((int)state.range(0), (int)state.range(0));
  for (auto _ : state) sw_copy_rect(0, 0, 320, 256, 320, 240);
  state.SetItemsProcessed(state.iterations() * 320 * 240);
}

// The checked write path: mask test on and additive blending, for each
// primitive kind (0 flat, 1 Gouraud, 2 textured 4-bit, 3 textured sprites).
// Flat and Gouraud pixels never set the mask bit, so every one passes the
// test and blends; textured pixels whose texel has bit 15 blend and mark
// their pixel, as on the console, so later texels there are refused.
void BM_MaskedBlendedWrites(benchmark::State& state) {
  setup();
  const auto tris = make_tris(kTris);
  const int kind = (int)state.range(0);
  sw_set_mask_bits(0, 1);
  sw_set_semi_transparency(1, 1);
  sw_set_color_modulation(128, 100, 200, 0);
  for (auto _ : state) {
    for (const Tri& t : tris) {
      switch (kind) {
        case 0:
          sw_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], 0x1234);
          break;
        case 1:
          sw_draw_gouraud_triangle(t.x[0], t.y[0], 0x001F, t.x[1], t.y[1], 0x03E0, t.x[2],
                                   t.y[2], 0x7C00);
          break;
        case 2:
          sw_draw_textured_triangle(t.x[0], t.y[0], 0, 0, t.x[1], t.y[1], 40, 0, t.x[2], t.y[2],
                                    0, 40, 512, 300, kPage4);
          break;
        default:
          sw_draw_textured_rect(t.x[0], t.y[0], 16, 16, 0, 0, 512, 300, kPage4);
          break;
      }
    }
  }
  sw_set_mask_bits(0, 0);
  sw_set_semi_transparency(0, 0);
  state.SetItemsProcessed(state.iterations() * kTris);
}

// A typical frame: clear, a few hundred textured and shaded polygons, some
// sprites and a semi-transparent overlay.
void BM_TypicalFrame(benchmark::State& state) {
  setup();
  const auto tris = make_tris(600);
  for (auto _ : state) {
    sw_fill_rect(0, 0, 320, 240, 0);
    sw_set_semi_transparency(0, 0);
    sw_set_color_modulation(128, 128, 128, 0);
    for (size_t i = 0; i < tris.size(); ++i) {
      const Tri& t = tris[i];
      if (i % 3 == 0) {
        sw_draw_gouraud_triangle(t.x[0], t.y[0], 0x001F, t.x[1], t.y[1], 0x03E0, t.x[2], t.y[2],
                                 0x7C00);
      } else {
        sw_draw_textured_triangle(t.x[0], t.y[0], 0, 0, t.x[1], t.y[1], 40, 0, t.x[2], t.y[2], 0,
                                  40, 512, 300, i % 3 == 1 ? kPage4 : kPage8);
      }
    }
    for (int k = 0; k < 40; ++k) sw_draw_textured_rect(k * 8, 200, 16, 16, 0, 0, 512, 300, kPage4);
    sw_set_semi_transparency(1, 0);
    sw_draw_flat_rect(0, 180, 320, 60, 0x0421);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_FlatTriangles);
BENCHMARK(BM_GouraudTriangles);
BENCHMARK(BM_TexturedTriangles)->Arg(kPage4)->Arg(kPage8)->Arg(kPage15);
BENCHMARK(BM_ShadedTexturedTriangles);
BENCHMARK(BM_MaskedBlendedWrites)->Arg(0)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(BM_FillPixels);
BENCHMARK(BM_CopyPixels)->Arg(0)->Arg(1);
BENCHMARK(BM_TypicalFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
