// The HD texture session's cost per textured triangle: acquiring and
// releasing an image with no session, with a session that matches nothing,
// and with a ready image of each pack format. Goal: under 550 ns with an
// image (ten times the console's textured-polygon rate), a few ns without a
// session. Also the GPU's report of an upload.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "content/hd_texture_session.h"
#include "frontend/png_writer.h"
#include "support/temp_dir.h"
#include "support/vram_pattern.h"

namespace {

namespace fs = std::filesystem;

std::vector<u16> make_vram() { return test_support::pseudo_random_vram(0xBEEF); }

void write_png(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::vector<u8> rgba(16 * 16 * 4, 200);
  FILE* f = std::fopen(path.c_str(), "wb");
  png_write_rgba(f, rgba.data(), 16, 16);
  std::fclose(f);
}

// The upload at (640, 0), 4 x 16 halfwords, drawn as a 4-bit texture with
// its CLUT at (0, 480).
constexpr u32 kTexpage = 640 / 64;
const int kRect[4] = {0, 0, 15, 15};

struct Scene {
  std::vector<u16> vram = make_vram();
  test_support::TempDir dir{"skarvel-bench"};
  bool ok = true;
  // format 0: no session; 1: Hashes.ini image; 2: XXH3-keyed image; 3: a
  // session whose pack holds nothing for the draw.
  explicit Scene(int format) {
    gpu_hd_textures_set_vram(vram.data());
    if (format == 0) return;
    std::string root = dir.str("pack");
    if (format == 1) {
      std::vector<u16> words(4 * 16);
      for (u32 r = 0; r < 16; ++r)
        for (u32 c = 0; c < 4; ++c) words[r * 4 + c] = vram[r * 1024 + 640 + c];
      char name[32];
      std::snprintf(name, sizeof name, "%08x-%08x.png", hd_texture_crc32_words_le(words.data(), words.size()),
                    hd_texture_hash_clut(vram.data(), vram.size(), 0, 480, 0));
      root = dir.str("b-texture-replacements");
      write_png(fs::path(root) / name);
    } else if (format == 2) {
      DuckTextureKey key{};
      key.kind = DUCK_KIND_TEXUPLOAD;
      key.format = DUCK_FORMAT_P4;
      key.texture_hash = duck_texture_hash_rect(vram.data(), vram.size(), 640, 0, 4, 16);
      HdTextureDrawQuery q{640, 0, 0, 0, 15, 0, 15, 0, 480, vram.data(), vram.size()};
      bool fine = false;
      key.palette_hash = palette_hash(q, 0, 15, &fine);
      key.source_width = 4;
      key.source_height = 16;
      key.width = key.height = 16;
      key.palette_last = 15;
      write_png(fs::path(root) / "replacements" / (stem(key) + ".png"));
    }
    char error[256];
    // The summary line would land among the benchmark's table.
    std::fflush(stdout);
    const int saved = dup(1), null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    ok = gpu_hd_textures_configure(root.c_str(), 1, 0, error, sizeof error) == 1;
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null_fd);
    gpu_hd_textures_track_upload(640, 0, 4, 16, vram.data());
    if (format == 3) return;
    // Wait for the worker's decode.
    GpuHdImage image;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!gpu_hd_textures_acquire_draw(kTexpage, 0, 480, kRect, 0, 0, &image)) {
      if (std::chrono::steady_clock::now() > until) {
        ok = false;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    gpu_hd_textures_release_image(&image);
  }
  ~Scene() {
    gpu_hd_textures_shutdown();
    gpu_hd_textures_set_vram(nullptr);
  }
};

void BM_AcquireRelease(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  if (!scene.ok) {
    state.SkipWithError("scene not ready");
    return;
  }
  const int want = state.range(0) == 1 || state.range(0) == 2 ? 1 : 0;
  GpuHdImage image;
  int got = 0;
  for (auto _ : state) {
    got = gpu_hd_textures_acquire_draw(kTexpage, 0, 480, kRect, 0, 0, &image);
    gpu_hd_textures_release_image(&image);
  }
  if (got != want) state.SkipWithError("unexpected answer");
}

BENCHMARK(BM_AcquireRelease)->Arg(0)->Arg(3)->Arg(1)->Arg(2)->ArgName("scene");

// The GPU's report of a 64 x 64 upload with a Hashes.ini session: both packs
// track it, over 16 places so each replaces the one made there before. Goal:
// under 16 us (a thousandth of a frame).
void BM_TrackUploadHook64x64(benchmark::State& state) {
  Scene scene(1);
  if (!scene.ok) {
    state.SkipWithError("scene not ready");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    const int slot = int(i++ & 15);
    gpu_hd_textures_track_upload(128 + (slot % 4) * 64, 128 + (slot / 4) * 64, 64, 64, scene.vram.data());
  }
}

BENCHMARK(BM_TrackUploadHook64x64)->Unit(benchmark::kMicrosecond);

}  // namespace
