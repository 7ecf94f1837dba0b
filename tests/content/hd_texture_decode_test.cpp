// Decoding a Hashes.ini pack's PNGs on its worker: real PNGs of every colour
// type made by ImageMagick and compared with python3-pil's and ImageMagick's
// own decoding; the byte budget and its eviction, the waiting-key limit, the
// stop on destroy, leases that outlive the cache and the pack, and a small
// file declaring a huge picture.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "content/hd_texture_pack.h"
#include "support/png_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_files::read_text;
using test_files::run_program;
using test_support::TempDir;

using test_files::kConvert;

// Makes an image with ImageMagick: convert <args...> <out>.
void make_png(std::vector<std::string> args, const fs::path& out) {
  args.insert(args.begin(), kConvert);
  args.push_back(out.string());
  ASSERT_EQ(run_program(args, out.string() + ".log"), 0) << out;
}

std::string key_file(u32 texture_crc, u32 clut_crc = 1) {
  char name[40];
  std::snprintf(name, sizeof name, "%x-%x.png", texture_crc, clut_crc);
  return name;
}

HdTexturePack* open_pack(const TempDir& dir) {
  HdTexturePack* pack = nullptr;
  char error[256];
  EXPECT_EQ(hd_texture_pack_create(dir.str("pack").c_str(), &pack, error, sizeof error), 1) << error;
  return pack;
}

// Requests and acquires until the key settles: 1 with *out filled, or -1.
int wait_decoded(HdTexturePack* pack, u32 texture_crc, HdTexturePixels* out, u32 clut_crc = 1) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    hd_texture_pack_request_decode(pack, texture_crc, clut_crc);
    const int r = hd_texture_pack_acquire_decoded(pack, texture_crc, clut_crc, out);
    if (r != 0) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

bool has_item(HdTexturePack* pack, u32 texture_crc, u32 clut_crc = 1) {
  std::lock_guard<std::mutex> hold(pack->decode.lock);
  return pack->decode.items.count((u64(texture_crc) << 32) | clut_crc) != 0;
}

size_t queued(HdTexturePack* pack) {
  std::lock_guard<std::mutex> hold(pack->decode.lock);
  return pack->decode.queue.size();
}

// A picture slow enough to decode that the test acts while it does.
void make_large(const fs::path& out) { make_png({"-size", "2048x2048", "xc:", "+noise", "Random"}, out); }

TEST(HdTextureDecode, EveryPngKindMatchesOutsideDecoders) {
  const std::vector<test_files::PngFixture> formats = test_files::png_fixtures();
  TempDir dir("hd-decode");
  fs::create_directory(dir.path() / "pack");
  for (size_t i = 0; i < formats.size(); ++i)
    test_files::make_png_fixture(formats[i], dir.path() / "pack" / key_file(u32(i + 1)), dir.str("convert.log"));
  HdTexturePack* pack = open_pack(dir);
  ASSERT_NE(pack, nullptr);
  for (size_t i = 0; i < formats.size(); ++i) {
    const test_files::PngFixture& f = formats[i];
    SCOPED_TRACE(f.name);
    const fs::path file = dir.path() / "pack" / key_file(u32(i + 1));
    const std::string expected = test_files::reference_rgba(file, f.sixteen_bit, dir.path() / "ref.rgba");
    HdTexturePixels px{};
    ASSERT_EQ(wait_decoded(pack, u32(i + 1), &px), 1);
    EXPECT_EQ(px.width, 37u);
    EXPECT_EQ(px.height, 23u);
    EXPECT_EQ(px.stride, 37u * 4);
    ASSERT_EQ(expected.size(), size_t(px.stride) * px.height);
    EXPECT_LE(test_files::worst_difference(expected, px.pixels), f.sixteen_bit ? 1 : 0);
    EXPECT_EQ(hd_texture_pack_request_decode(pack, u32(i + 1), 1), 1);
    hd_texture_pixels_release(&px);
  }
  hd_texture_pack_destroy(pack);
}

// The first draw only queues; a later one gets the image.
TEST(HdTextureDecode, FirstAcquireQueuesLaterOneGetsTheImage) {
  TempDir dir("hd-decode");
  fs::create_directory(dir.path() / "pack");
  make_large(dir.path() / "pack" / key_file(5));
  HdTexturePack* pack = open_pack(dir);
  HdTexturePixels px{};
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack, 5, 1, &px), 0);  // nothing asked for yet
  EXPECT_EQ(hd_texture_pack_request_decode(pack, 5, 1), 0);
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack, 5, 1, &px), 0);
  EXPECT_EQ(px.holder, nullptr);
  ASSERT_EQ(wait_decoded(pack, 5, &px), 1);
  EXPECT_EQ(hd_texture_pack_request_decode(pack, 5, 1), 1);
  EXPECT_EQ(px.width, 2048u);
  hd_texture_pixels_release(&px);
  // Keys the table cannot serve.
  EXPECT_EQ(hd_texture_pack_request_decode(pack, 6, 1), -1);
  EXPECT_EQ(hd_texture_pack_request_decode(nullptr, 5, 1), -1);
  EXPECT_EQ(hd_texture_pack_acquire_decoded(nullptr, 5, 1, &px), -1);
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack, 5, 1, nullptr), -1);
  hd_texture_pack_destroy(pack);
}

// Files that give no image end failed and stay so; a pipe put in a file's
// place does not hold the worker; files up to 64 MiB are read.
TEST(HdTextureDecode, UnreadableFilesFail) {
  TempDir dir("hd-decode");
  fs::create_directory(dir.path() / "pack");
  std::ofstream(dir.path() / "pack" / key_file(1));                      // empty
  std::ofstream(dir.path() / "pack" / key_file(2)) << "x";               // one byte
  std::ofstream(dir.path() / "pack" / key_file(3)) << "\x89PNG\r\n\x1a\n garbage";
  std::ofstream(dir.path() / "pack" / key_file(4)) << "x";               // becomes a pipe
  std::ofstream(dir.path() / "pack" / key_file(5)) << "x";               // removed
  make_png({"-size", "3x2", "xc:red"}, dir.path() / "pack" / key_file(6));
  // The same picture padded after its end to the largest file read, and one
  // byte past it.
  fs::copy_file(dir.path() / "pack" / key_file(6), dir.path() / "pack" / key_file(7));
  fs::resize_file(dir.path() / "pack" / key_file(7), HD_DECODE_FILE_MAX);
  fs::copy_file(dir.path() / "pack" / key_file(6), dir.path() / "pack" / key_file(8));
  fs::resize_file(dir.path() / "pack" / key_file(8), HD_DECODE_FILE_MAX + 1);
  // Another format stb_image reads, under a PNG name: refused by its signature.
  ASSERT_EQ(run_program({kConvert, "-size", "3x2", "xc:red", "BMP3:" + dir.str("pack/" + key_file(9))},
                        dir.str("bmp.log")),
            0);
  HdTexturePack* pack = open_pack(dir);
  fs::remove(dir.path() / "pack" / key_file(4));
  ASSERT_EQ(mkfifo((dir.path() / "pack" / key_file(4)).c_str(), 0600), 0);
  fs::remove(dir.path() / "pack" / key_file(5));
  for (u32 key : {1u, 2u, 3u, 4u, 5u, 8u, 9u}) {
    SCOPED_TRACE(key);
    HdTexturePixels px{};
    EXPECT_EQ(wait_decoded(pack, key, &px), -1);
    EXPECT_EQ(px.holder, nullptr);
    EXPECT_EQ(hd_texture_pack_request_decode(pack, key, 1), -1);
  }
  for (u32 key : {6u, 7u}) {
    HdTexturePixels px{};
    ASSERT_EQ(wait_decoded(pack, key, &px), 1);
    EXPECT_EQ(px.width, 3u);
    EXPECT_EQ(px.pixels[0], 255);
    EXPECT_EQ(px.pixels[1], 0);
    EXPECT_EQ(px.pixels[3], 255);
    hd_texture_pixels_release(&px);
  }
  hd_texture_pack_destroy(pack);
}

// The budget scaled down from 64 MiB to 64 x 64 x 4 bytes.
TEST(HdTextureDecode, BudgetEvictsLeastRecentlyUsed) {
  TempDir dir("hd-decode");
  fs::create_directory(dir.path() / "pack");
  const u64 budget = 64 * 64 * 4;
  make_png({"-size", "32x32", "xc:blue"}, dir.path() / "pack" / key_file(1));
  make_png({"-size", "32x32", "xc:green"}, dir.path() / "pack" / key_file(2));
  make_png({"-size", "32x32", "xc:white"}, dir.path() / "pack" / key_file(3));
  make_png({"-size", "64x64", "xc:red"}, dir.path() / "pack" / key_file(4));   // the budget exactly
  make_png({"-size", "65x64", "xc:red"}, dir.path() / "pack" / key_file(5));   // one column more
  HdTexturePack* pack = open_pack(dir);
  hd_texture_pack_set_decode_budget(pack, budget);
  HdTexturePixels px{};
  ASSERT_EQ(wait_decoded(pack, 1, &px), 1);
  ASSERT_EQ(wait_decoded(pack, 2, &px), 1);
  hd_texture_pixels_release(&px);
  // Key 1 used last: the third image evicts key 2.
  ASSERT_EQ(hd_texture_pack_acquire_decoded(pack, 1, 1, &px), 1);
  hd_texture_pixels_release(&px);
  hd_texture_pack_set_decode_budget(pack, 2 * 32 * 32 * 4);
  ASSERT_EQ(wait_decoded(pack, 3, &px), 1);
  EXPECT_TRUE(has_item(pack, 1));
  EXPECT_FALSE(has_item(pack, 2));
  hd_texture_pack_set_decode_budget(pack, budget);
  // The image of exactly the budget evicts every other and succeeds.
  ASSERT_EQ(wait_decoded(pack, 4, &px), 1);
  EXPECT_EQ(px.width, 64u);
  EXPECT_FALSE(has_item(pack, 1));
  EXPECT_FALSE(has_item(pack, 3));
  {
    std::lock_guard<std::mutex> hold(pack->decode.lock);
    EXPECT_EQ(pack->decode.used, budget);
  }
  // One column more fails, stays failed and leaves the ready image alone.
  EXPECT_EQ(wait_decoded(pack, 5, &px), -1);
  EXPECT_EQ(hd_texture_pack_request_decode(pack, 5, 1), -1);
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack, 5, 1, &px), -1);
  EXPECT_EQ(hd_texture_pack_request_decode(pack, 4, 1), 1);
  // An evicted key is asked for again from scratch.
  EXPECT_EQ(hd_texture_pack_request_decode(pack, 1, 1), 0);
  ASSERT_EQ(wait_decoded(pack, 1, &px), 1);
  EXPECT_FALSE(has_item(pack, 4));
  hd_texture_pixels_release(&px);
  // A budget of 0 drops every ready image and queues nothing.
  hd_texture_pack_set_decode_budget(pack, 0);
  EXPECT_FALSE(has_item(pack, 1));
  EXPECT_EQ(hd_texture_pack_request_decode(pack, 2, 1), -1);
  EXPECT_FALSE(has_item(pack, 2));
  hd_texture_pack_set_decode_budget(nullptr, 0);
  hd_texture_pack_destroy(pack);
}

// Frames counted: three images drawn in every frame where two fit. The two
// that settled first stay HD in every frame and the third stays the game's
// own, not decoded again, the cut said once; drawn alone, it gets their room.
// A picture larger than the budget is said, naming its file.
TEST(HdTextureDecode, ImagesInUseKeepTheirPlace) {
  TempDir dir("hd-decode");
  fs::create_directory(dir.path() / "pack");
  for (u32 key : {1u, 2u, 3u}) make_png({"-size", "32x32", "xc:blue"}, dir.path() / "pack" / key_file(key));
  make_png({"-size", "64x64", "xc:red"}, dir.path() / "pack" / key_file(4));
  HdTexturePack* pack = open_pack(dir);
  const u64 budget = 2 * 32 * 32 * 4;
  hd_texture_pack_set_decode_budget(pack, budget);
  const u64 frame_before = g_hd_texture_frame.load();
  g_hd_texture_frame = 1;
  auto frame = [&](const std::vector<u32>& keys) {
    std::vector<u32> hd;
    for (u32 key : keys) {
      HdTexturePixels px{};
      hd_texture_pack_request_decode(pack, key, 1);
      if (hd_texture_pack_acquire_decoded(pack, key, 1, &px) == 1) hd.push_back(key);
      hd_texture_pixels_release(&px);
    }
    ++g_hd_texture_frame;
    return hd;
  };
  auto settled = [&] {
    std::lock_guard<std::mutex> hold(pack->decode.lock);
    if (pack->decode.items.size() != 3) return false;
    for (const auto& [key, item] : pack->decode.items)
      if (item.state != kDecodeReady && item.state != kDecodeFailed) return false;
    return true;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!settled() && std::chrono::steady_clock::now() < until) frame({1, 2, 3});
  ASSERT_TRUE(settled());
  const u64 begun = g_hd_texture_decodes_begun.load();
  const std::vector<u32> first = frame({1, 2, 3});
  ASSERT_EQ(first.size(), 2u);
  for (int f = 0; f < 20; ++f) ASSERT_EQ(frame({1, 2, 3}), first) << f;
  EXPECT_EQ(g_hd_texture_decodes_begun.load(), begun) << "nothing is decoded again";
  EXPECT_EQ(hd_texture_pack_take_notes(pack), std::vector<std::string>{hd_texture_budget_cut_note(budget)});
  u32 left = 6 - first[0] - first[1];
  std::vector<u32> shown;
  const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (shown.empty() && std::chrono::steady_clock::now() < again) shown = frame({left});
  EXPECT_EQ(shown, std::vector<u32>{left});
  HdTexturePixels px{};
  EXPECT_EQ(wait_decoded(pack, 4, &px), -1);
  EXPECT_EQ(hd_texture_pack_take_notes(pack),
            std::vector<std::string>{key_file(4) + ": 64x64, larger than the 8 KiB all replacements may take; the "
                                                   "game's own is drawn"});
  g_hd_texture_frame = frame_before;
  hd_texture_pack_destroy(pack);
}

// 32 keys waiting: a further request stores nothing until the queue drains.
TEST(HdTextureDecode, WaitingKeysAreBounded) {
  TempDir dir("hd-decode");
  fs::create_directory(dir.path() / "pack");
  make_large(dir.path() / "pack" / key_file(1000));
  make_png({"-size", "4x4", "xc:red"}, dir.path() / "small.png");
  for (u32 key = 1; key <= HD_DECODE_QUEUE_MAX + 1; ++key) {
    fs::copy_file(dir.path() / "small.png", dir.path() / "pack" / key_file(key));
  }
  HdTexturePack* pack = open_pack(dir);
  const u64 begun = g_hd_texture_decodes_begun.load();
  ASSERT_EQ(hd_texture_pack_request_decode(pack, 1000, 1), 0);
  while (g_hd_texture_decodes_begun.load() == begun) std::this_thread::yield();
  for (u32 key = 1; key <= HD_DECODE_QUEUE_MAX; ++key) ASSERT_EQ(hd_texture_pack_request_decode(pack, key, 1), 0);
  const u32 last = HD_DECODE_QUEUE_MAX + 1;
  EXPECT_EQ(queued(pack), HD_DECODE_QUEUE_MAX);
  EXPECT_EQ(hd_texture_pack_request_decode(pack, last, 1), 0);
  EXPECT_FALSE(has_item(pack, last));
  HdTexturePixels px{};
  for (u32 key = 1; key <= HD_DECODE_QUEUE_MAX; ++key) ASSERT_EQ(wait_decoded(pack, key, &px), 1);
  EXPECT_EQ(queued(pack), 0u);
  EXPECT_EQ(hd_texture_pack_request_decode(pack, last, 1), 0);
  EXPECT_TRUE(has_item(pack, last));
  EXPECT_EQ(wait_decoded(pack, last, &px), 1);
  hd_texture_pixels_release(&px);
  hd_texture_pack_destroy(pack);
}

// Destroying while a large file decodes waits for it; keys behind it are
// never decoded.
TEST(HdTextureDecode, DestroyWaitsForTheDecodeAndDropsTheRest) {
  TempDir dir("hd-decode");
  fs::create_directory(dir.path() / "pack");
  make_large(dir.path() / "pack" / key_file(1000));
  for (u32 key = 1; key <= 3; ++key) make_png({"-size", "4x4", "xc:red"}, dir.path() / "pack" / key_file(key));
  HdTexturePack* pack = open_pack(dir);
  const u64 begun = g_hd_texture_decodes_begun.load();
  const u64 done = g_hd_texture_decodes_done.load();
  ASSERT_EQ(hd_texture_pack_request_decode(pack, 1000, 1), 0);
  while (g_hd_texture_decodes_begun.load() == begun) std::this_thread::yield();
  for (u32 key = 1; key <= 3; ++key) ASSERT_EQ(hd_texture_pack_request_decode(pack, key, 1), 0);
  hd_texture_pack_destroy(pack);
  EXPECT_EQ(g_hd_texture_decodes_begun.load(), begun + 1);
  EXPECT_EQ(g_hd_texture_decodes_done.load(), done + 1);
  // A pack whose worker never started goes as quietly.
  hd_texture_pack_destroy(open_pack(dir));
  hd_texture_pack_destroy(nullptr);
}

// A lent record keeps its pixels after eviction and after the pack is gone.
TEST(HdTextureDecode, LeasesOutliveCacheAndPack) {
  TempDir dir("hd-decode");
  fs::create_directory(dir.path() / "pack");
  make_png({"-size", "8x8", "xc:#102030"}, dir.path() / "pack" / key_file(1));
  HdTexturePack* pack = open_pack(dir);
  HdTexturePixels px{}, second{};
  ASSERT_EQ(wait_decoded(pack, 1, &px), 1);
  ASSERT_EQ(hd_texture_pack_acquire_decoded(pack, 1, 1, &second), 1);
  EXPECT_EQ(second.pixels, px.pixels);
  hd_texture_pack_set_decode_budget(pack, 0);
  EXPECT_FALSE(has_item(pack, 1));
  EXPECT_EQ(px.pixels[0], 0x10);
  hd_texture_pack_destroy(pack);
  EXPECT_EQ(px.pixels[63 * 4 + 2], 0x30);
  hd_texture_pixels_release(&second);
  EXPECT_EQ(px.pixels[1], 0x20);
  hd_texture_pixels_release(&px);
  const HdTexturePixels zero{};
  EXPECT_EQ(std::memcmp(&px, &zero, sizeof px), 0);
  hd_texture_pixels_release(&px);  // twice: nothing
  EXPECT_EQ(std::memcmp(&px, &zero, sizeof px), 0);
  hd_texture_pixels_release(nullptr);
}

// A few hundred KiB declaring 8192 x 8192 pixels under a 1 MiB budget fails
// from its header: nothing near its 256 MiB of pixels is allocated.
TEST(HdTextureDecode, HugeDeclaredPictureFailsBeforeDecoding) {
  TempDir dir("hd-decode");
  fs::create_directory(dir.path() / "pack");
  const fs::path file = dir.path() / "pack" / key_file(1);
  const char* script =
      "import struct, sys, zlib\n"
      "def chunk(t, d):\n"
      "    c = t + d\n"
      "    return struct.pack('>I', len(d)) + c + struct.pack('>I', zlib.crc32(c))\n"
      "n = 8192\n"
      "raw = zlib.compress(bytes(n * (n + 1)), 9)\n"
      "ihdr = struct.pack('>IIBBBBB', n, n, 8, 0, 0, 0, 0)\n"
      "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', raw) +"
      " chunk(b'IEND', b''))\n";
  ASSERT_EQ(run_program({SKARVEL_PYTHON3, "-c", script}, file), 0);
  ASSERT_LT(fs::file_size(file), 1u << 20);
  HdTexturePack* pack = open_pack(dir);
  hd_texture_pack_set_decode_budget(pack, 1u << 20);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  HdTexturePixels px{};
  EXPECT_EQ(wait_decoded(pack, 1, &px), -1);
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // KiB
  hd_texture_pack_destroy(pack);
}

}  // namespace
