// The XXH3-keyed pack's decode cache and worker thread: real PNGs compared
// with outside decoders, files that must fail, the byte budget, the waiting
// and entry limits with their eviction, leases, and stopping the worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "content/duck_texture_pack.h"
#include "content/texture_pack_test_support.h"
#include "support/png_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_files::kConvert;
using test_files::run_program;
using test_support::TempDir;
using texture_test::make_png;

// A texupload name for entry n (the file's contents decide the picture).
std::string name_of(u32 n) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "texupload-C16-%016X-1x1-0-0-1x1.png", n);
  return buf;
}

// A picture slow enough to decode that the test acts while it does.
void make_large(const fs::path& out) { make_png({"-size", "2048x2048", "xc:", "+noise", "Random"}, out); }

struct Pack : texture_test::DuckPack {
  using DuckPack::DuckPack;
  // The entry id of name n.
  u64 id(u32 n) const {
    const std::string s = name_of(n);
    return pack->by_stem.at(s.substr(0, s.size() - 4)) + 1;
  }
  u32 state(u64 id) {
    std::lock_guard<std::mutex> hold(pack->worker.mutex);
    const auto it = pack->worker.decodes.find(id);
    return it == pack->worker.decodes.end() ? 99 : it->second.state;
  }
  size_t waiting() {
    std::lock_guard<std::mutex> hold(pack->worker.mutex);
    return pack->worker.decode_queue.size();
  }
  void wait_state(u64 id, u32 want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (state(id) != want && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_EQ(state(id), want);
  }
  // Requests and acquires until the entry settles: 1 with *out filled, or -1.
  int wait_decoded(u64 id, HdTexturePixels* out) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      duck_texture_pack_request_decode(pack, id);
      const int r = duck_texture_pack_acquire_decoded(pack, id, out);
      if (r != 0) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }
};

fs::path entry_file(const TempDir& dir, u32 n) { return dir.path() / "replacements" / name_of(n); }

TEST(DuckTextureWorker, EveryPngKindMatchesOutsideDecoders) {
  const std::vector<test_files::PngFixture> formats = test_files::png_fixtures();
  TempDir dir("duck-decode");
  fs::create_directories(dir.path() / "replacements");
  for (size_t i = 0; i < formats.size(); ++i)
    test_files::make_png_fixture(formats[i], entry_file(dir, u32(i + 1)), dir.str("convert.log"));
  Pack p(dir);
  for (size_t i = 0; i < formats.size(); ++i) {
    SCOPED_TRACE(formats[i].name);
    const std::string expected =
        test_files::reference_rgba(entry_file(dir, u32(i + 1)), formats[i].sixteen_bit, dir.path() / "ref.rgba");
    HdTexturePixels px{};
    ASSERT_EQ(p.wait_decoded(p.id(u32(i + 1)), &px), 1);
    EXPECT_EQ(px.width, 37u);
    EXPECT_EQ(px.height, 23u);
    EXPECT_EQ(px.stride, 37u * 4);
    ASSERT_EQ(expected.size(), size_t(px.stride) * px.height);
    EXPECT_LE(test_files::worst_difference(expected, px.pixels), formats[i].sixteen_bit ? 1 : 0);
    EXPECT_EQ(duck_texture_pack_request_decode(p.pack, p.id(u32(i + 1))), 1);
    duck_texture_pixels_release(&px);
    EXPECT_EQ(px.holder, nullptr);
    EXPECT_EQ(px.pixels, nullptr);
    EXPECT_EQ(px.width + px.height + px.stride, 0u);
    duck_texture_pixels_release(&px);  // again: nothing
  }
}

TEST(DuckTextureWorker, FilesThatFail) {
  TempDir dir("duck-decode");
  fs::create_directories(dir.path() / "replacements");
  struct Row {
    const char* name;
    int want;
  };
  const Row rows[] = {
      {"8192 x 1", 1},    {"8193 x 1", -1},          {"empty", -1},         {"jpeg named png", -1},
      {"64 MiB", 1},      {"64 MiB and a byte", -1}, {"65 MiB sparse", -1}, {"signature only", -1},
  };
  make_png({"-size", "8192x1", "xc:blue"}, entry_file(dir, 1));
  make_png({"-size", "8193x1", "xc:blue"}, entry_file(dir, 2));
  std::ofstream(entry_file(dir, 3)).close();
  ASSERT_EQ(run_program({kConvert, "-size", "4x4", "xc:red", "JPEG:" + entry_file(dir, 4).string()},
                        dir.path() / "jpeg.log"),
            0);
  // A small PNG padded after its end (the decoder stops at IEND).
  make_png({"-size", "3x2", "xc:red"}, entry_file(dir, 5));
  fs::copy_file(entry_file(dir, 5), entry_file(dir, 6));
  fs::resize_file(entry_file(dir, 5), DUCK_DECODE_FILE_MAX);
  fs::resize_file(entry_file(dir, 6), DUCK_DECODE_FILE_MAX + 1);
  std::ofstream(entry_file(dir, 7)).close();
  ASSERT_EQ(run_program({"/usr/bin/truncate", "-s", "65M", entry_file(dir, 7).string()}, dir.path() / "t.log"), 0);
  std::ofstream(entry_file(dir, 8), std::ios::binary) << "\x89PNG\r\n\x1a\n";
  {
    std::ifstream jpeg(entry_file(dir, 4), std::ios::binary);
    ASSERT_EQ(jpeg.get(), 0xFF);  // really a JPEG
  }
  Pack p(dir);
  for (u32 i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    HdTexturePixels px{};
    EXPECT_EQ(p.wait_decoded(p.id(i + 1), &px), rows[i].want);
    EXPECT_EQ(duck_texture_pack_request_decode(p.pack, p.id(i + 1)), rows[i].want);
    EXPECT_EQ(duck_texture_pack_acquire_decoded(p.pack, p.id(i + 1), &px), rows[i].want);
    duck_texture_pixels_release(&px);
  }
}

TEST(DuckTextureWorker, BadIdsDoNotStartTheWorker) {
  TempDir dir("duck-decode");
  make_png({"-size", "2x2", "xc:red"}, entry_file(dir, 1));
  fs::create_directories(dir.path() / "replacements" / "again");
  fs::copy_file(entry_file(dir, 1), dir.path() / "replacements" / "again" / name_of(2));
  fs::copy_file(entry_file(dir, 1), dir.path() / "replacements" / name_of(2));  // ambiguous
  Pack p(dir);
  ASSERT_EQ(p.pack->entries.size(), 2u);
  HdTexturePixels px{};
  for (u64 id : {u64(0), u64(3), p.id(2)}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(duck_texture_pack_request_decode(p.pack, id), -1);
    EXPECT_EQ(duck_texture_pack_acquire_decoded(p.pack, id, &px), 0);  // nothing cached for it
  }
  EXPECT_EQ(duck_texture_pack_request_decode(nullptr, 1), -1);
  EXPECT_EQ(duck_texture_pack_acquire_decoded(nullptr, 1, &px), -1);
  EXPECT_EQ(duck_texture_pack_acquire_decoded(p.pack, 1, nullptr), -1);
  EXPECT_FALSE(p.pack->worker.thread.joinable());
  EXPECT_EQ(duck_texture_pack_acquire_decoded(p.pack, p.id(1), &px), 0);  // acquire never queues
  EXPECT_FALSE(p.pack->worker.thread.joinable());
  EXPECT_EQ(duck_texture_pack_request_decode(p.pack, p.id(1)), 0);
  EXPECT_TRUE(p.pack->worker.thread.joinable());
}

TEST(DuckTextureWorker, Budget) {
  TempDir dir("duck-decode");
  make_png({"-size", "16x16", "xc:red"}, entry_file(dir, 1));
  make_png({"-size", "15x16", "xc:lime"}, entry_file(dir, 2));
  make_png({"-size", "8x8", "xc:#102030"}, entry_file(dir, 3));
  Pack p(dir);
  duck_texture_pack_set_decode_budget(p.pack, 1000);
  HdTexturePixels px{};
  EXPECT_EQ(p.wait_decoded(p.id(1), &px), -1);  // 1024 bytes
  ASSERT_EQ(p.wait_decoded(p.id(2), &px), 1);   // 960 bytes
  EXPECT_EQ(p.pack->worker.decoded_bytes, 960u);
  duck_texture_pixels_release(&px);

  duck_texture_pack_set_decode_budget(p.pack, DUCK_DECODE_BUDGET_DEFAULT);
  HdTexturePixels lease{};
  ASSERT_EQ(p.wait_decoded(p.id(3), &lease), 1);
  duck_texture_pack_set_decode_budget(p.pack, 0);
  EXPECT_EQ(p.state(p.id(2)), 99u);
  EXPECT_EQ(p.state(p.id(3)), 99u);
  EXPECT_EQ(p.state(p.id(1)), u32(DuckTexturePack::kFailed));  // only ready ones go
  EXPECT_EQ(p.pack->worker.decoded_bytes, 0u);
  EXPECT_EQ(lease.pixels[0], 0x10);  // the lease still reads
  EXPECT_EQ(lease.pixels[63 * 4 + 2], 0x30);
  EXPECT_EQ(duck_texture_pack_request_decode(p.pack, p.id(3)), -1);
  EXPECT_EQ(p.state(p.id(3)), 99u);
  duck_texture_pack_destroy(p.pack);
  p.pack = nullptr;
  EXPECT_EQ(lease.pixels[5], 0x20);  // and outlives the pack
  duck_texture_pixels_release(&lease);
  duck_texture_pack_set_decode_budget(nullptr, 5);
}

// Five 2048 x 2048 replacements drawn in every frame, as the lease path asks
// for them (request, then acquire). With the budget a session runs with on a
// machine of 8 GiB all five are HD in every frame once decoded. With 64 MiB
// (four fit) the same four are HD in every frame and the fifth stays the
// game's own, never decoded again while they are in use, the cut said once;
// once they are no longer drawn, the fifth gets their room. A picture larger
// than the budget, or past the largest side, is said.
TEST(DuckTextureWorker, ImagesDrawnTogetherStayWithoutTakingTurns) {
  TempDir dir("duck-decode");
  const char* colours[] = {"xc:red", "xc:lime", "xc:blue", "xc:white", "xc:black"};
  for (u32 n = 1; n <= 5; ++n) make_png({"-size", "2048x2048", colours[n - 1]}, entry_file(dir, n));
  make_png({"-size", "1024x512", "xc:red"}, entry_file(dir, 6));
  make_png({"-size", "8193x1", "xc:red"}, entry_file(dir, 7));
  const u64 frame_before = g_hd_texture_frame.load();
  g_hd_texture_frame = 1;
  struct Row {
    const char* name;
    u64 budget;
    size_t hd;  // images HD in every frame once settled
  };
  for (const Row& row : {Row{"a session's budget on 8 GiB", hd_texture_decode_budget_for_memory(u64{8} << 30), 5},
                         Row{"64 MiB", u64{64} << 20, 4}}) {
    SCOPED_TRACE(row.name);
    Pack p(dir);
    duck_texture_pack_set_decode_budget(p.pack, row.budget);
    // One frame of the lease path over `ids`: which were HD.
    auto frame = [&](const std::vector<u32>& ids) {
      std::vector<u32> hd;
      for (u32 n : ids) {
        HdTexturePixels px{};
        duck_texture_pack_request_decode(p.pack, p.id(n));
        if (duck_texture_pack_acquire_decoded(p.pack, p.id(n), &px) == 1) hd.push_back(n);
        duck_texture_pixels_release(&px);
      }
      ++g_hd_texture_frame;
      return hd;
    };
    const std::vector<u32> all = {1, 2, 3, 4, 5};
    auto settled = [&] {
      for (u32 n : all)
        if (p.state(p.id(n)) != DuckTexturePack::kReady && p.state(p.id(n)) != DuckTexturePack::kFailed) return false;
      return true;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!settled() && std::chrono::steady_clock::now() < until) {
      frame(all);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(settled());
    const std::vector<u32> first = frame(all);
    EXPECT_EQ(first.size(), row.hd);
    for (int f = 0; f < 30; ++f) {
      ASSERT_EQ(frame(all), first) << "frame " << f;
      ASSERT_EQ(p.waiting(), 0u) << "nothing is decoded again";
    }
    const std::vector<std::string> notes = duck_texture_worker_take_notes(&p.pack->worker);
    if (row.hd == 5) {
      EXPECT_TRUE(notes.empty());
      continue;
    }
    EXPECT_EQ(notes, std::vector<std::string>{hd_texture_budget_cut_note(row.budget)});
    u32 left = 0;
    for (u32 n : all)
      if (std::find(first.begin(), first.end(), n) == first.end()) left = n;
    // The scene changes: only the one left out is drawn, and it gets the
    // room of those no longer in use.
    std::vector<u32> shown;
    const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (shown.empty() && std::chrono::steady_clock::now() < again) {
      shown = frame({left});
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(shown, std::vector<u32>{left});
    EXPECT_TRUE(duck_texture_worker_take_notes(&p.pack->worker).empty()) << "the cut is said once";

    // Pictures no budget takes are said, naming the file.
    duck_texture_pack_set_decode_budget(p.pack, u64{1} << 20);
    HdTexturePixels px{};
    EXPECT_EQ(p.wait_decoded(p.id(6), &px), -1);
    EXPECT_EQ(p.wait_decoded(p.id(7), &px), -1);
    EXPECT_EQ(duck_texture_worker_take_notes(&p.pack->worker),
              (std::vector<std::string>{
                  name_of(6) + ": 1024x512, larger than the 1 MiB all replacements may take; the game's own is drawn",
                  name_of(7) + ": 8193x1, larger than the 8192x8192 a replacement may be; the game's own is drawn"}));
  }
  g_hd_texture_frame = frame_before;
}

// The budget a session runs with: an eighth of the machine's memory, at
// least 64 MiB and at most 1 GiB.
TEST(DuckTextureWorker, BudgetForMemory) {
  const std::pair<u64, u64> rows[] = {{0, 64},         {u64{512} << 20, 64}, {u64{1} << 30, 128},
                                      {u64{2} << 30, 256}, {u64{8} << 30, 1024}, {u64{64} << 30, 1024}};
  for (const auto& [memory, mib] : rows) EXPECT_EQ(hd_texture_decode_budget_for_memory(memory), mib << 20) << memory;
  const u64 here = hd_texture_decode_budget_for_memory();
  EXPECT_TRUE(here >= HD_DECODE_BUDGET_FLOOR && here <= HD_DECODE_BUDGET_CEILING) << here;
}

// 32 decodes waiting: a further request stores nothing until the queue drains.
TEST(DuckTextureWorker, WaitingDecodesAreBounded) {
  TempDir dir("duck-decode");
  make_large(entry_file(dir, 1000));
  make_png({"-size", "4x4", "xc:red"}, dir.path() / "small.png");
  for (u32 n = 1; n <= DUCK_DECODE_QUEUE_LIMIT + 1; ++n) fs::copy_file(dir.path() / "small.png", entry_file(dir, n));
  Pack p(dir);
  ASSERT_EQ(duck_texture_pack_request_decode(p.pack, p.id(1000)), 0);
  p.wait_state(p.id(1000), DuckTexturePack::kDecoding);
  for (u32 n = 1; n <= DUCK_DECODE_QUEUE_LIMIT; ++n) ASSERT_EQ(duck_texture_pack_request_decode(p.pack, p.id(n)), 0);
  const u64 last = p.id(DUCK_DECODE_QUEUE_LIMIT + 1);
  EXPECT_EQ(p.waiting(), DUCK_DECODE_QUEUE_LIMIT);
  EXPECT_EQ(duck_texture_pack_request_decode(p.pack, last), 0);
  EXPECT_EQ(p.state(last), 99u);
  HdTexturePixels px{};
  for (u32 n = 1; n <= DUCK_DECODE_QUEUE_LIMIT; ++n) ASSERT_EQ(p.wait_decoded(p.id(n), &px), 1);
  EXPECT_EQ(duck_texture_pack_request_decode(p.pack, last), 0);
  EXPECT_NE(p.state(last), 99u);
  EXPECT_EQ(p.wait_decoded(last, &px), 1);
  duck_texture_pixels_release(&px);
}

// At 512 entries a request evicts the least recently used settled one; when
// none is settled it waits.
TEST(DuckTextureWorker, EntryLimitEvictsLeastRecentlyUsed) {
  TempDir dir("duck-decode");
  make_png({"-size", "2x2", "xc:red"}, dir.path() / "small.png");
  const u32 n = DUCK_DECODE_ENTRY_LIMIT + 1;
  fs::create_directories(dir.path() / "replacements");
  for (u32 i = 1; i <= n; ++i) fs::copy_file(dir.path() / "small.png", entry_file(dir, i));
  Pack p(dir);
  HdTexturePixels px{};
  for (u32 i = 1; i < n; ++i) ASSERT_EQ(p.wait_decoded(p.id(i), &px), 1) << i;
  duck_texture_pixels_release(&px);
  ASSERT_EQ(p.pack->worker.decodes.size(), DUCK_DECODE_ENTRY_LIMIT);
  EXPECT_EQ(duck_texture_pack_request_decode(p.pack, p.id(1)), 1);  // 1 used again: 2 is the oldest
  EXPECT_EQ(duck_texture_pack_request_decode(p.pack, p.id(n)), 0);
  EXPECT_EQ(p.state(p.id(2)), 99u);
  EXPECT_EQ(p.state(p.id(1)), u32(DuckTexturePack::kReady));
  EXPECT_EQ(p.pack->worker.decodes.size(), DUCK_DECODE_ENTRY_LIMIT);
  ASSERT_EQ(p.wait_decoded(p.id(n), &px), 1);
  duck_texture_pixels_release(&px);
  {
    // Every entry unfinished: nothing is evicted and nothing queued.
    std::lock_guard<std::mutex> hold(p.pack->worker.mutex);
    for (auto& item : p.pack->worker.decodes) item.second.state = DuckTexturePack::kDecoding;
    p.pack->worker.decoded_bytes = 0;
  }
  EXPECT_EQ(duck_texture_pack_request_decode(p.pack, p.id(2)), 0);
  EXPECT_EQ(p.state(p.id(2)), 99u);
}

// Stopping waits for the decode in progress and drops the waiting ones.
TEST(DuckTextureWorker, StopFinishesTheCurrentDecodeOnly) {
  TempDir dir("duck-decode");
  make_large(entry_file(dir, 1000));
  for (u32 n = 1; n <= 3; ++n) make_png({"-size", "4x4", "xc:red"}, entry_file(dir, n));
  Pack p(dir);
  ASSERT_EQ(duck_texture_pack_request_decode(p.pack, p.id(1000)), 0);
  p.wait_state(p.id(1000), DuckTexturePack::kDecoding);
  for (u32 n = 1; n <= 3; ++n) ASSERT_EQ(duck_texture_pack_request_decode(p.pack, p.id(n)), 0);
  duck_texture_worker_stop(&p.pack->worker);
  EXPECT_FALSE(p.pack->worker.thread.joinable());
  EXPECT_EQ(p.state(p.id(1000)), u32(DuckTexturePack::kReady));
  for (u32 n = 1; n <= 3; ++n) EXPECT_EQ(p.state(p.id(n)), u32(DuckTexturePack::kQueued));
}

}  // namespace
