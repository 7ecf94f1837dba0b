// Upload tracking of a Hashes.ini texture pack with 1,000 and 4,000 live
// uploads. Goals: an invalidation of a 16 x 16 rectangle under 550 ns (the
// GPU invalidates after every drawn primitive; 10x the console's textured
// polygon rate is about 180,000 a second) and the tracking of a 64 x 64
// upload under 16 us (a thousandth of a frame).
#include <benchmark/benchmark.h>

#include <fstream>
#include <vector>

#include "content/hd_texture_pack.h"
#include "support/temp_dir.h"

namespace {

// The live uploads are 8 x 8 tiles spread over VRAM outside a 256 x 256
// corner, where the benchmarks work.
constexpr u32 kTile = 8;
constexpr u32 kCorner = 256;

struct PackFixture {
  test_support::TempDir dir{"hd-bench"};
  HdTexturePack* pack = nullptr;
  explicit PackFixture(u32 live) {
    std::ofstream(dir.path() / "1-2.png") << "x";
    hd_texture_pack_create(dir.str().c_str(), &pack, nullptr, 0);
    std::vector<u16> pixels(kTile * kTile, 0x4321);
    std::vector<std::pair<u32, u32>> slots;
    for (u32 ty = 0; ty < HD_VRAM_HEIGHT / kTile; ++ty) {
      for (u32 tx = 0; tx < HD_VRAM_WIDTH / kTile; ++tx) {
        if (tx * kTile < kCorner && ty * kTile < kCorner) continue;
        slots.emplace_back(tx * kTile, ty * kTile);
      }
    }
    // Every k-th slot, so the live tiles cover all of VRAM thinly or densely.
    const size_t stride = slots.size() / live;
    for (u32 i = 0; i < live; ++i) {
      const auto [x, y] = slots[(i * stride) % slots.size()];
      hd_texture_pack_track_upload(pack, x, y, kTile, kTile, pixels.data(), pixels.size(), nullptr);
    }
  }
  ~PackFixture() { hd_texture_pack_destroy(pack); }
};

// A draw-sized rectangle over live tiles: after the first pass the holes are
// cut and every further call finds its candidates and their fragments again,
// which is what repeated drawing over the same area costs.
void BM_HdInvalidate16x16(benchmark::State& state) {
  PackFixture f(u32(state.range(0)));
  std::vector<Rect> rects;
  for (u32 i = 0; i < 64; ++i) rects.push_back({kCorner + 4 + (i % 8) * 80, 4 + (i / 8) * 60, 16, 16});
  for (const Rect& r : rects) hd_texture_pack_invalidate(f.pack, r.x, r.y, r.w, r.h);
  size_t i = 0;
  for (auto _ : state) {
    const Rect& r = rects[i++ & 63];
    hd_texture_pack_invalidate(f.pack, r.x, r.y, r.w, r.h);
  }
  state.counters["live_uploads"] = double(hd_texture_pack_tracking_upload_count(f.pack));
}

// A texture uploaded again and again over 16 places of the free corner: each
// upload replaces the one made there before.
void BM_HdTrackUpload64x64(benchmark::State& state) {
  PackFixture f(u32(state.range(0)));
  std::vector<u16> pixels(64 * 64);
  for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = u16(k * 2654435761u >> 7);
  size_t i = 0;
  for (auto _ : state) {
    const u32 slot = u32(i++ & 15);
    hd_texture_pack_track_upload(f.pack, (slot % 4) * 64, (slot / 4) * 64, 64, 64, pixels.data(), pixels.size(),
                                 nullptr);
  }
  state.counters["live_uploads"] = double(hd_texture_pack_tracking_upload_count(f.pack));
}

}  // namespace

BENCHMARK(BM_HdInvalidate16x16)->Arg(1000)->Arg(4000);
BENCHMARK(BM_HdTrackUpload64x64)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
