// Main-thread cost of one replaced draw of a Hashes.ini texture pack: match,
// request, acquire and release, with 1,000 live uploads and the image ready;
// then the same while the pack's worker decodes 2048 x 2048 PNGs one after
// another. Goal: under 550 ns a draw (10x the console's textured-polygon
// rate of about 180,000 a second) and no single draw over 50 us while the
// worker runs (counter slow_draws: draws over 50 us; on a busy machine the
// scheduler alone makes a few, so compare it with the run without decoding).
#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "content/hd_texture_pack.h"
#include "support/temp_dir.h"

namespace {

constexpr u32 kTile = 8;
constexpr u32 kLive = 1000;
constexpr u32 kBigSide = 2048;
constexpr u32 kBigFiles = 24;

struct Scene {
  test_support::TempDir dir{"hd-match-bench"};
  HdTexturePack* pack = nullptr;
  std::vector<u16> vram = std::vector<u16>(HD_VRAM_HALFWORDS);
  HdTextureDrawQuery query{};
  u32 crc = 0;

  Scene() {
    // The drawn texture: 64 x 64 at (64, 0), 15-bit, and a tiny PNG for it.
    std::vector<u16> texture(64 * 64);
    for (size_t i = 0; i < texture.size(); ++i) texture[i] = u16(i * 3);
    crc = hd_texture_crc32_words_le(texture.data(), texture.size());
    const std::vector<u8> rgba(16 * 16 * 4, 0x80);
    char name[64];
    std::snprintf(name, sizeof name, "%08x-00000000.png", crc);
    stbi_write_png(dir.str(name).c_str(), 16, 16, 4, rgba.data(), 16 * 4);
    // Noise that does not compress, so each big file costs a full decode.
    std::mt19937 random(1);
    std::vector<u8> big(size_t(kBigSide) * kBigSide * 3);
    for (u8& b : big) b = u8(random());
    const std::string big_png = dir.str("big.bin");
    stbi_write_png(big_png.c_str(), kBigSide, kBigSide, 3, big.data(), kBigSide * 3);
    for (u32 i = 0; i < kBigFiles; ++i) {
      std::snprintf(name, sizeof name, "%x-1.png", i + 1);
      std::filesystem::copy_file(big_png, dir.str(name));
    }
    hd_texture_pack_create(dir.str().c_str(), &pack, nullptr, 0);
    // 1,000 live 8 x 8 uploads spread over VRAM away from the drawn page.
    std::vector<u16> tile(kTile * kTile, 0x1111);
    u32 placed = 0;
    for (u32 ty = 0; ty < HD_VRAM_HEIGHT / kTile && placed < kLive; ++ty) {
      for (u32 tx = 0; tx < HD_VRAM_WIDTH / kTile && placed < kLive; tx += 2) {
        const u32 x = tx * kTile, y = ty * kTile;
        if (x >= 32 && x < 160 && y < 96) continue;
        hd_texture_pack_track_upload(pack, x, y, kTile, kTile, tile.data(), tile.size(), nullptr);
        ++placed;
      }
    }
    hd_texture_pack_track_upload(pack, 64, 0, 64, 64, texture.data(), texture.size(), nullptr);
    query.page_x = 64;
    query.depth = 2;
    query.u_max = 63;
    query.v_max = 63;
    query.vram = vram.data();
    query.vram_halfwords = HD_VRAM_HALFWORDS;
    // The image ready before timing starts.
    HdTexturePixels px{};
    while (hd_texture_pack_request_decode(pack, crc, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    hd_texture_pack_acquire_decoded(pack, crc, 0, &px);
    hd_texture_pixels_release(&px);
  }
  ~Scene() { hd_texture_pack_destroy(pack); }

  // One replaced draw as the session makes it.
  bool draw() {
    HdTextureMatch m;
    if (hd_texture_pack_match(pack, &query, &m) != 1) return false;
    hd_texture_pack_request_decode(pack, m.texture_crc, m.clut_crc);
    HdTexturePixels px{};
    const bool ok = hd_texture_pack_acquire_decoded(pack, m.texture_crc, m.clut_crc, &px) == 1;
    hd_texture_pixels_release(&px);
    return ok;
  }
};

void run(benchmark::State& state, bool decoding) {
  Scene scene;
  if (decoding) {
    for (u32 i = 0; i < kBigFiles; ++i) hd_texture_pack_request_decode(scene.pack, i + 1, 1);
  }
  constexpr u64 kStallNs = 50000;
  u64 worst = 0, failed = 0, slow = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    failed += !scene.draw();
    const u64 ns = u64(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                           .count());
    worst = std::max(worst, ns);
    slow += ns > kStallNs;
  }
  state.counters["max_ns"] = double(worst);
  state.counters["failed"] = double(failed);
  state.counters["slow_draws"] = double(slow);
  state.counters["decodes"] = double(g_hd_texture_decodes_done.load());
}

void BM_HdMatchedDraw(benchmark::State& state) { run(state, false); }
void BM_HdMatchedDrawWhileDecoding(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_HdMatchedDraw)->MinTime(0.5);
BENCHMARK(BM_HdMatchedDrawWhileDecoding)->MinTime(1.0);

}  // namespace
