// Draw matching and invalidation of the XXH3-keyed texture pack. Goals: a memo
// hit, a match through the tracked uploads and a small invalidation each under
// 550 ns (ten times the console's textured-polygon rate); the page-budget
// worst case bounded by hashing 4 MiB.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "content/duck_texture_pack.h"
#include "support/temp_dir.h"
#include "support/vram_pattern.h"

namespace {

namespace fs = std::filesystem;

std::vector<u16> make_vram() { return test_support::pseudo_random_vram(0x2468ACE); }

// The one-byte body is no real PNG: the key travels in the file name alone, so the fields set by a
// caller must be final before this call.
void add_file(const fs::path& dir, const DuckTextureKey& key) {
  char name[DUCK_TEXTURE_NAME_MAX];
  duck_texture_format_name(&key, name, sizeof name);
  fs::create_directories(dir / "replacements");
  std::ofstream(dir / "replacements" / (std::string(name) + ".png")) << "x";
}

DuckTexturePack* open_pack(const test_support::TempDir& dir) {
  DuckTexturePack* pack = nullptr;
  char error[256];
  duck_texture_pack_create(dir.str().c_str(), &pack, error, sizeof error);
  return pack;
}

// The query carries a pointer into v, so the vector must outlive it and must not be resized in the
// meantime.
HdTextureDrawQuery query(const std::vector<u16>& v, u16 page_x, u8 depth, u8 u0, u8 u1, u8 v0, u8 v1) {
  return HdTextureDrawQuery{page_x, 0, depth, u0, u1, v0, v1, 0, 480, v.data(), v.size()};
}

// One 64 x 64 4-bit upload at (64, 0) with its entry, and 8191 small uploads
// from row 100 down that match nothing.
struct UploadScene {
  // Members are built in this order and destroyed in reverse after the destructor body, so the
  // pack is gone before its folder and the VRAM are.
  std::vector<u16> vram = make_vram();
  test_support::TempDir dir{"skarvel-bench"};
  DuckTexturePack* pack = nullptr;
  UploadScene() {
    const HdTextureDrawQuery q = query(vram, 64, DUCK_FORMAT_P4, 0, 0, 0, 0);
    bool ok;
    DuckTextureKey k{};
    k.kind = DUCK_KIND_TEXUPLOAD;
    k.format = DUCK_FORMAT_P4;
    k.texture_hash = duck_texture_hash_rect(vram.data(), vram.size(), 64, 0, 64, 64);
    // The range 0 to 15 covers the 16 colours of a 4-bit palette and has to agree with
    // palette_last below.
    k.palette_hash = palette_hash(q, 0, 15, &ok);
    k.source_width = k.source_height = 64;
    // A halfword holds four 4-bit texels, so 64 halfwords make 64 * 4 = 256 texels across, while
    // the height stays 64.
    k.width = 256;
    k.height = 64;
    k.palette_last = 15;
    add_file(dir.path(), k);
    pack = open_pack(dir);
    duck_texture_pack_track_upload(pack, 64, 0, 64, 64, vram.data(), vram.size());
    // Starting at 1 leaves one slot for the upload above. The blocks form a grid without overlap:
    // i = 300 lands at x = 44 * 4 = 176, y = 100 + 4 = 104, clear of the texture in rows 0 to 63.
    for (u32 i = 1; i < DUCK_UPLOAD_CAPACITY; ++i)
      duck_texture_pack_track_upload(pack, (i % 256) * 4, 100 + i / 256 * 4, 4, 4, vram.data(), vram.size());
  }
  ~UploadScene() { duck_texture_pack_destroy(pack); }
};

void BM_MatchMemoHit(benchmark::State& state) {
  UploadScene s;
  std::vector<HdTextureDrawQuery> qs;
  for (u32 i = 0; i < DUCK_MEMO_CAPACITY; ++i) qs.push_back(query(s.vram, 64, DUCK_FORMAT_P4, u8(i), 255, 0, 63));
  DuckTextureMatch m;
  // An untimed pass matches each query once, so the timed loop repeats a draw already seen.
  for (const auto& q : qs) duck_texture_pack_match_draw(s.pack, &q, 0, &m);
  const HdTextureDrawQuery last = qs.back();  // the last memo scanned
  for (auto _ : state) benchmark::DoNotOptimize(duck_texture_pack_match_draw(s.pack, &last, 0, &m));
}

void BM_MatchThroughUploads(benchmark::State& state) {
  UploadScene s;
  // More distinct draws than memos, taken round-robin: every call misses.
  std::vector<HdTextureDrawQuery> qs;
  // The pair i % 128 and i / 128 differs for every i, which keeps the draws distinct: i = 130
  // gives u 2 to 158 and v 1 to 63.
  for (u32 i = 0; i < 2 * DUCK_MEMO_CAPACITY; ++i)
    qs.push_back(query(s.vram, 64, DUCK_FORMAT_P4, u8(i % 128), u8(128 + i % 100), u8(i / 128), 63));
  DuckTextureMatch m;
  size_t i = 0;
  int result = 0;
  for (auto _ : state) {
    result = duck_texture_pack_match_draw(s.pack, &qs[i], 0, &m);
    benchmark::DoNotOptimize(result);
    i = (i + 1) % qs.size();
  }
  if (result != 1) state.SkipWithError("no match");
}

void BM_MatchPageBudgetWorstCase(benchmark::State& state) {
  std::vector<u16> vram = make_vram();
  test_support::TempDir dir("skarvel-bench");
  // 4096 geometries of the 16-bit format around texel (128, 128).
  u32 n = 0;
  // Sizes up to 12 x 12 with all their offsets would give 78 * 78 = 6084 geometries, so each loop
  // also tests the limit. As dx < w and dy < h, every rectangle contains the texel: w = 3, dx = 2
  // spans 126 to 128.
  for (u16 w = 1; w <= 12 && n < DUCK_PAGE_CANDIDATE_LIMIT; ++w)
    for (u16 h = 1; h <= 12 && n < DUCK_PAGE_CANDIDATE_LIMIT; ++h)
      for (u16 dx = 0; dx < w && n < DUCK_PAGE_CANDIDATE_LIMIT; ++dx)
        for (u16 dy = 0; dy < h && n < DUCK_PAGE_CANDIDATE_LIMIT; ++dy, ++n) {
          DuckTextureKey k{};
          k.kind = DUCK_KIND_TEXPAGE;
          k.format = DUCK_FORMAT_C16;
          // Distinct placeholder hashes, not computed from VRAM, so a match is not expected to end
          // the search early.
          k.texture_hash = n + 1;
          k.source_width = k.source_height = 256;
          k.offset_x = u16(128 - dx);
          k.offset_y = u16(128 - dy);
          k.width = w;
          k.height = h;
          add_file(dir.path(), k);
        }
  DuckTexturePack* pack = open_pack(dir);
  const HdTextureDrawQuery q = query(vram, 256, DUCK_FORMAT_C16, 128, 128, 128, 128);
  DuckTextureMatch m;
  for (auto _ : state) {
    // Nothing cached: every geometry is hashed anew.
    duck_texture_pack_reset_tracking(pack);
    benchmark::DoNotOptimize(duck_texture_pack_match_draw(pack, &q, 0, &m));
  }
  duck_texture_pack_destroy(pack);
}

void BM_Invalidate16x16(benchmark::State& state) {
  UploadScene s;
  // Columns 512 to 527 and rows 40 to 55 touch no tracked upload, so each pass meets the same full
  // list; the size check afterwards confirms it.
  for (auto _ : state) duck_texture_pack_invalidate(s.pack, 512, 40, 16, 16);
  if (s.pack->uploads.size() != DUCK_UPLOAD_CAPACITY) state.SkipWithError("uploads lost");
}

BENCHMARK(BM_MatchMemoHit);
BENCHMARK(BM_MatchThroughUploads);
BENCHMARK(BM_MatchPageBudgetWorstCase)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Invalidate16x16);

}  // namespace
