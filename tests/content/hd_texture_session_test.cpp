// The HD texture session over real packs of both formats and the OpenGL
// renderer's real entry points (its pipeline inactive): configuring, the
// folders a pack-less root gets, tracking kept across a reconfigure, the
// texture window, leased images of both packs, dumping and its stop, and the
// lines it prints.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "content/hd_texture_session.h"
#include "content/texture_pack_test_support.h"
#include "frontend/host_osd.h"
#include "render_gl/gl_diagnostics.h"
#include "support/png_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vram_pattern.h"

namespace {

namespace fs = std::filesystem;
using test_files::run_program;
using test_support::TempDir;

std::vector<u16> make_vram() { return test_support::pseudo_random_vram(5); }

void make_png(const fs::path& out, const char* colour = "xc:red", const char* size = "4x4") {
  texture_test::make_png({"-size", size, colour}, out, "PNG32:");
}

void touch(const fs::path& p, const std::string& text = "") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

int configure(const std::string& root, int replacements, int dump, std::string* error = nullptr) {
  // The buffer starts with text, so a success has to empty it: the Configure test compares the
  // returned error with an empty string.
  char buf[512] = "untouched";
  const int r = gpu_hd_textures_configure(root.c_str(), replacements, dump, buf, sizeof buf);
  if (error) *error = buf;
  return r;
}

GpuHdTexturesDiag diag() {
  // The record is not cleared here, so the call itself has to fill each field, also when there is
  // no session.
  GpuHdTexturesDiag d;
  gpu_hd_textures_get_diag(&d);
  return d;
}

class HdTextureSessionTest : public testing::Test {
 protected:
  // Lives as long as the fixture. TearDown ends the session and then takes the pointer back, and
  // the vector is destroyed after that, so no session is left with a pointer into freed memory.
  std::vector<u16> vram = make_vram();
  void SetUp() override { gpu_hd_textures_set_vram(vram.data()); }
  void TearDown() override {
    testing::internal::CaptureStdout();
    gpu_hd_textures_shutdown();
    testing::internal::GetCapturedStdout();
    gpu_hd_textures_set_vram(nullptr);
  }
  // Configures quietly: the summary lines are checked in their own test.
  int quiet(const std::string& root, int replacements, int dump, std::string* error = nullptr) {
    // Google Test allows one capture of each stream at a time, so this must not be called while
    // the test itself is capturing. What is printed is discarded.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int r = configure(root, replacements, dump, error);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return r;
  }
};

// In these rows a root with numeric PNGs or a Hashes.ini gets format 1, and an existing folder
// without them format 2, unless its name ends in -texture-replacements: then it is refused. The
// folders pulled and usb/pack are not created, which is what their rows rely on.
TEST_F(HdTextureSessionTest, Configure) {
  TempDir dir("hd-session");
  make_png(dir.path() / "good-texture-replacements" / "1-2.png");
  fs::create_directories(dir.path() / "broken-texture-replacements");
  make_png(dir.path() / "ini" / "a-texture-replacements" / "3-4.png");
  touch(dir.path() / "ini" / "Hashes.ini", "3-4 = note\n");
  make_png(dir.path() / "parent" / "5-6.png");
  touch(dir.path() / "Hashes.ini-holder" / "Hashes.ini");
  make_png(dir.path() / "Hashes.ini-holder" / "child" / "7-8.png");
  for (const char* folder : {"P/replacements", "Q/replacements", "R", "usb", "Q2", "plain"})
    fs::create_directories(dir.path() / folder);
  struct Row {
    const char* name;
    std::string root;
    int replacements, dump;
    int want;
    std::string error;
    u32 format;
    std::function<void()> check;
  };
  const Row rows[] = {
      {"no root, both off", "", 0, 0, 1, "", 0, [] { EXPECT_EQ(g_hd_session, nullptr); }},
      {"no root, replacements on", "", 1, 0, 0, "Select an external texture-pack directory.", 0, nullptr},
      {"no root, dump on", "", 0, 1, 0, "Select an external texture-pack directory.", 0, nullptr},
      {"a -texture-replacements folder", dir.str("good-texture-replacements"), 1, 0, 1, "", 1, nullptr},
      {"a broken one", dir.str("broken-texture-replacements"), 1, 0, 0,
       "no numeric PNGs or Hashes.ini + replacement directory found", 0,
       [&] { EXPECT_TRUE(fs::is_empty(dir.path() / "broken-texture-replacements")); }},
      {"Hashes.ini in the root", dir.str("ini"), 1, 1, 1, "", 1, nullptr},
      {"Hashes.ini in the parent", dir.str("Hashes.ini-holder/child"), 0, 1, 1, "", 1, nullptr},
      {"numeric PNGs, quietly", dir.str("parent"), 1, 0, 1, "", 1,
       [&] { EXPECT_FALSE(fs::exists(dir.path() / "parent" / "dumps")); }},
      // Nothing is made in a pack folder: the replacements are the player's
      // to put there, and the dumps folder comes with the first dump.
      {"P/replacements", dir.str("P/replacements"), 1, 0, 1, "", 2,
       [&] {
         EXPECT_FALSE(fs::exists(dir.path() / "P" / "dumps"));
         EXPECT_TRUE(fs::is_empty(dir.path() / "P" / "replacements"));
       }},
      // With a trailing separator the session and the pack see one layout:
      // the folders it reads and dumps into are the ones beside it.
      {"Q/replacements/", dir.str("Q/replacements") + "/", 1, 1, 1, "", 2,
       [&] {
         EXPECT_FALSE(fs::exists(dir.path() / "Q" / "dumps"));
         EXPECT_TRUE(fs::is_empty(dir.path() / "Q" / "replacements"));
         // The root is itself the replacements folder here, so dumps belongs beside it in Q and
         // not inside it. For the root R both folders are inside.
         EXPECT_EQ(g_hd_session->duck_pack->replacements_dir, dir.path() / "Q" / "replacements");
         EXPECT_EQ(g_hd_session->duck_pack->dumps_dir, dir.path() / "Q" / "dumps");
       }},
      {"R/", dir.str("R") + "/", 1, 1, 1, "", 2,
       [&] {
         EXPECT_TRUE(fs::is_empty(dir.path() / "R"));
         EXPECT_EQ(g_hd_session->duck_pack->replacements_dir, dir.path() / "R" / "replacements");
         EXPECT_EQ(g_hd_session->duck_pack->dumps_dir, dir.path() / "R" / "dumps");
       }},
      // A pack whose parent is gone (a medium pulled) is said, not made.
      {"a folder whose parent is gone", dir.str("pulled/pack"), 1, 1, 0,
       "Texture pack folder is gone: " + dir.str("pulled/pack"), 0,
       [&] { EXPECT_FALSE(fs::exists(dir.path() / "pulled")); }},
      // The pack on a medium that is not mounted: its bare mount point is
      // there, the pack folder is not. Nothing is made under the mount point.
      {"a bare mount point", dir.str("usb/pack"), 1, 1, 0, "Texture pack folder is gone: " + dir.str("usb/pack"), 0,
       [&] { EXPECT_TRUE(fs::is_empty(dir.path() / "usb")); }},
      {"Q/replacements missing inside Q", dir.str("Q2/replacements"), 1, 0, 0,
       "Texture pack folder is gone: " + dir.str("Q2/replacements"), 0,
       [&] { EXPECT_TRUE(fs::is_empty(dir.path() / "Q2")); }},
      {"a plain folder, both off", dir.str("plain"), 0, 0, 1, "", 2,
       [&] {
         EXPECT_TRUE(fs::is_empty(dir.path() / "plain"));
         // The session exists with format 2, but with both switches off it counts as inactive.
         EXPECT_EQ(gpu_hd_textures_active(), 0);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    gpu_hd_textures_shutdown();
    // Read after the shutdown, so that the difference is what configure alone does: plus one for a
    // new session and for the empty root with both switches off, unchanged for a refusal.
    const u64 generation = g_hd_generation;
    std::string error;
    EXPECT_EQ(quiet(r.root, r.replacements, r.dump, &error), r.want);
    EXPECT_EQ(error, r.want ? "" : r.error);
    const GpuHdTexturesDiag d = diag();
    EXPECT_EQ(d.format, r.format);
    if (r.want && r.format) {
      // The root is reported as the caller wrote it, trailing separator included, although the
      // folders are the same as without it.
      EXPECT_EQ(std::string(d.pack_root), r.root);
      EXPECT_EQ(g_hd_generation, generation + 1);
      EXPECT_EQ(gl_renderer_hd_texture_mode(), r.replacements || r.dump ? 1 : 0);
      EXPECT_EQ(gpu_hd_textures_active(), r.replacements || r.dump ? 1 : 0);
      EXPECT_EQ(gpu_hd_textures_replacements_enabled(), r.replacements);
      EXPECT_EQ(gpu_hd_textures_dump_enabled(), r.dump);
    } else if (r.want) {
      EXPECT_EQ(g_hd_generation, generation + 1);  // the shutdown
    } else {
      EXPECT_EQ(g_hd_generation, generation);
    }
    if (r.check) r.check();
  }
}

TEST_F(HdTextureSessionTest, FailedConfigureKeepsTheSessionAndReloadKeepsTracking) {
  TempDir dir("hd-session");
  make_png(dir.path() / "a" / "x-texture-replacements" / "1-2.png");
  touch(dir.path() / "a" / "Hashes.ini");
  fs::create_directories(dir.path() / "bad-texture-replacements");
  ASSERT_EQ(quiet(dir.str("a"), 1, 0), 1);
  // Reads the global session at each call and keeps no pointer, because a configure or reload
  // between two calls may replace it. The session holds a pack of each format even for a
  // Hashes.ini root, and both track uploads.
  auto counts = [] {
    return std::make_pair(hd_texture_pack_tracking_upload_count(g_hd_session->hashes_pack),
                          g_hd_session->duck_pack->uploads.size());
  };
  gpu_hd_textures_track_upload(100, 100, 16, 16, vram.data());
  gpu_hd_textures_track_upload(1020, 510, 8, 4, vram.data());  // wraps: the XXH3 pack does not track it
  EXPECT_EQ(counts(), std::make_pair(size_t(2), size_t(1)));

  std::string error;
  EXPECT_EQ(quiet(dir.str("bad-texture-replacements"), 1, 0, &error), 0);
  EXPECT_EQ(std::string(diag().pack_root), dir.str("a"));
  EXPECT_EQ(counts(), std::make_pair(size_t(2), size_t(1)));

  testing::internal::CaptureStdout();
  EXPECT_EQ(gpu_hd_textures_reload(nullptr, 0), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(counts(), std::make_pair(size_t(2), size_t(1)));
  EXPECT_EQ(quiet(dir.str("a"), 0, 1), 1);  // same root, other switches
  EXPECT_EQ(counts(), std::make_pair(size_t(2), size_t(1)));
  // Tracking is carried over by root text, not by folder: with a separator added it names the same
  // folder, yet both counts start again at 0.
  EXPECT_EQ(quiet(dir.str("a") + "/", 0, 1), 1);  // another root text
  EXPECT_EQ(counts(), std::make_pair(size_t(0), size_t(0)));

  // The pack in use removed: a reload says so and makes nothing again, and
  // the session it had stays.
  fs::create_directories(dir.path() / "plain");
  ASSERT_EQ(quiet(dir.str("plain"), 1, 1), 1);
  ASSERT_TRUE(fs::is_empty(dir.path() / "plain"));
  fs::remove_all(dir.path() / "plain");
  char gone[256];
  testing::internal::CaptureStdout();
  EXPECT_EQ(gpu_hd_textures_reload(gone, sizeof gone), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(gone), "Texture pack folder is gone: " + dir.str("plain"));
  EXPECT_EQ(quiet(dir.str("plain"), 1, 1, &error), 0);
  EXPECT_EQ(error, "Texture pack folder is gone: " + dir.str("plain"));
  EXPECT_FALSE(fs::exists(dir.path() / "plain"));
  EXPECT_EQ(std::string(diag().pack_root), dir.str("plain"));

  gpu_hd_textures_shutdown();
  char buf[64];
  EXPECT_EQ(gpu_hd_textures_reload(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "No texture-pack session is active.");
}

TEST_F(HdTextureSessionTest, TrackingEdges) {
  TempDir dir("hd-session");
  make_png(dir.path() / "a" / "x-texture-replacements" / "1-2.png");
  touch(dir.path() / "a" / "Hashes.ini");
  ASSERT_EQ(quiet(dir.str("a"), 1, 0), 1);
  auto counts = [] {
    return std::make_pair(hd_texture_pack_tracking_upload_count(g_hd_session->hashes_pack),
                          g_hd_session->duck_pack->uploads.size());
  };
  // First the Hashes.ini pack's count, then the XXH3 pack's.
  const std::pair<size_t, size_t> none{0, 0}, one{1, 1};
  struct Row {
    const char* name;
    std::function<void()> act;
    std::pair<size_t, size_t> want;
  };
  // Each row starts from one upload at 8, 8 of 16 by 16. The 1024 x 511 upload covers it whole and
  // takes its place, so the count stays 1; one more line is all of VRAM and resets the tracking. A
  // width of 1025 is ignored as an upload but drops everything as an invalidation. The wrapped
  // invalidation from -4 reaches columns and rows 0 to 11, which cuts the corner 8 to 11 out of
  // the upload.
  const Row rows[] = {
      {"1024 x 511 is tracked", [&] { gpu_hd_textures_track_upload(0, 0, 1024, 511, vram.data()); }, one},
      {"1024 x 512 resets", [&] { gpu_hd_textures_track_upload(0, 0, 1024, 512, vram.data()); }, none},
      {"1025 wide is ignored", [&] { gpu_hd_textures_track_upload(0, 0, 1025, 1, vram.data()); }, one},
      {"no pixels", [&] { gpu_hd_textures_track_upload(0, 0, 8, 8, nullptr); }, one},
      {"invalidate elsewhere", [] { gpu_hd_textures_invalidate(800, 300, 8, 8); }, one},
      {"invalidate 0 wide", [] { gpu_hd_textures_invalidate(10, 10, 0, 8); }, one},
      {"invalidate 1025 wide", [] { gpu_hd_textures_invalidate(800, 300, 1025, 1); }, none},
      // The Hashes.ini pack keeps what is left of the upload; the XXH3 pack
      // forgets an upload that was written into at all.
      {"invalidate the upload, wrapped", [] { gpu_hd_textures_invalidate(-4, -4, 16, 16); }, {1, 0}},
      {"reset", [] { gpu_hd_textures_reset_tracking(); }, none},
      {"new VRAM", [&] { gpu_hd_textures_set_vram(vram.data()); }, none},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    gpu_hd_textures_reset_tracking();
    gpu_hd_textures_track_upload(8, 8, 16, 16, vram.data());
    ASSERT_EQ(counts(), one);
    r.act();
    EXPECT_EQ(counts(), r.want);
  }
}

TEST_F(HdTextureSessionTest, TextureWindow) {
  HdTextureDrawQuery q;
  struct Row {
    int u0, u1;
    u32 window;
    u8 want0, want1;
  };
  // The mask sits in bits 0 to 4 and the offset in bits 10 to 14, in steps of 8 texels; shifted by
  // 5 the same value serves V. Mask 1 with offset 1 sets bit 3 of a coordinate: 0 becomes 8, 7
  // becomes 15, 10 has it already, 20 becomes 28.
  const u32 mask1_offset1 = 1 | (1 << 10);
  const Row rows[] = {
      {0, 7, 0, 0, 7}, {0, 7, mask1_offset1, 8, 15}, {10, 20, mask1_offset1, 10, 28}, {0, 255, 0, 0, 255},
  };
  for (const Row& r : rows) {
    // Here a rectangle is u, v, u, v, unlike the texpage form of the match, which takes both U
    // ends first. U and V get the same values, so one wanted pair serves both.
    const int rect[4] = {r.u0, r.u0, r.u1, r.u1};
    // The texpage has page number 15, so x is 15 * 64 = 960; bit 4 gives y 256 and bit 7 depth 1.
    ASSERT_TRUE(hd_session_query(0x1F | 0x80, 16, 480, rect, r.window | r.window << 5, &q));
    EXPECT_EQ(q.u_min, r.want0);
    EXPECT_EQ(q.u_max, r.want1);
    EXPECT_EQ(q.v_min, r.want0);
    EXPECT_EQ(q.v_max, r.want1);
    EXPECT_EQ(q.page_x, 960);
    EXPECT_EQ(q.page_y, 256);
    EXPECT_EQ(q.depth, 1);
  }
  // A negative edge, an edge above 255 or a first edge past the last is refused. The wrapped
  // ranges that the pack's own match accepts do not come through here.
  const int refused[][4] = {{-1, 0, 5, 5}, {0, -1, 5, 5}, {0, 0, 256, 5}, {0, 0, 5, 256}, {6, 0, 5, 5}, {0, 6, 5, 5}};
  for (const auto& rect : refused) EXPECT_FALSE(hd_session_query(0, 0, 0, rect, 0, &q));
  const int fine[4] = {0, 0, 5, 5};
  EXPECT_FALSE(hd_session_query(0x180, 0, 0, fine, 0, &q));  // depth 3
  EXPECT_FALSE(hd_session_query(0, 0, 0, nullptr, 0, &q));
  gpu_hd_textures_set_vram(nullptr);
  EXPECT_FALSE(hd_session_query(0, 0, 0, fine, 0, &q));
}

// Waits for the pack's worker: acquires until an image is lent.
int acquire(u32 texpage, u16 clut_x, u16 clut_y, const int rect[4], int semi, GpuHdImage* image) {
  // Images are decoded on a worker thread, so a first call may find nothing ready. Each try is
  // counted as a draw query, which is why the test below asks for at least one. A steady clock
  // keeps the limit from moving with the system time; a return of 0 means it ran out.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (gpu_hd_textures_acquire_draw(u16(texpage), clut_x, clut_y, rect, 0, semi, image)) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

// A 4-bit draw of u 6..9 samples halfwords 1..2 of the page at x 64; the
// upload at x 62 holds them from its halfword 3 on.
TEST_F(HdTextureSessionTest, HashesImagePlacement) {
  TempDir dir("hd-session");
  std::vector<u16> upload(8 * 16);
  for (u32 row = 0; row < 16; ++row)
    for (u32 col = 0; col < 8; ++col) upload[row * 8 + col] = vram[row * 1024 + 62 + col];
  const u32 crc = hd_texture_crc32_words_le(upload.data(), upload.size());
  const u32 clut = hd_texture_hash_clut(vram.data(), vram.size(), 16, 480, 0);
  char name[32];
  std::snprintf(name, sizeof name, "%08x-%08x.png", crc, clut);
  make_png(dir.path() / "p-texture-replacements" / name, "xc:blue", "32x16");
  ASSERT_EQ(quiet(dir.str("p-texture-replacements"), 1, 0), 1);
  gpu_hd_textures_track_upload(62, 0, 8, 16, vram.data());
  // U 6 lies in halfword 6 / 4 = 1 and u 9 in halfword 2 of the page. The upload begins two
  // halfwords before the page, so these are its halfwords 3 and 4.
  const int rect[4] = {6, 2, 9, 5};
  GpuHdImage image;
  ASSERT_EQ(acquire(1, 16, 480, rect, 0, &image), 1);
  EXPECT_EQ(image.mode, 1);
  // The whole image is placed, not just the drawn part, in texels from the page's left edge. The
  // upload starts at 62, two halfwords before 64, and two halfwords are 8 texels, so it starts at
  // -8.
  EXPECT_EQ(image.src_x, -8);
  EXPECT_EQ(image.src_w, 32);
  EXPECT_EQ(image.src_y, 0);
  EXPECT_EQ(image.src_h, 16);
  EXPECT_EQ(image.width, 32);
  EXPECT_EQ(image.row_bytes, 32 * 4);
  EXPECT_EQ(image.key0, u64(crc) << 32 | clut);
  // The generation changes with each new session, so the same file opened again gets a different
  // key pair.
  EXPECT_EQ(image.key1, g_hd_generation);
  EXPECT_EQ(image.pixels[2], 255);  // blue
  gpu_hd_textures_note_applied();
  gpu_hd_textures_release_image(&image);
  EXPECT_EQ(image.lease, nullptr);
  EXPECT_EQ(image.pixels, nullptr);
  gpu_hd_textures_release_image(nullptr);
  const GpuHdTexturesDiag d = diag();
  EXPECT_GE(d.draw_queries, 1u);
  // Tries made while the image was still being decoded count as matched too; just the one that got
  // it counts as ready.
  EXPECT_EQ(d.matched_draws, d.draw_queries);
  EXPECT_EQ(d.ready_draws, 1u);
  EXPECT_EQ(d.applied_draws, 1u);
  EXPECT_EQ(d.replacement_count, 1u);

  // Replacements off: nothing lent, nothing matched.
  ASSERT_EQ(quiet(dir.str("p-texture-replacements"), 0, 0), 1);
  EXPECT_EQ(gpu_hd_textures_acquire_draw(1, 16, 480, rect, 0, 0, &image), 0);
  // The counters began again with the configure above. The draw is counted, but with replacements
  // off it gives no match.
  EXPECT_EQ(diag().matched_draws, 0u);
  EXPECT_EQ(diag().draw_queries, 1u);
}

TEST_F(HdTextureSessionTest, DumpStop) {
  TempDir dir("hd-session");
  fs::create_directories(dir.path() / "pack");
  ASSERT_EQ(quiet(dir.str("pack"), 0, 1), 1);
  const int rect[4] = {0, 0, 7, 7};
  gpu_hd_textures_observe_draw(0x100, 0, 0, rect, 0, 0);  // 15-bit page at x 0
  EXPECT_EQ(diag().dumped_textures, 1u);
  EXPECT_EQ(diag().draw_queries, 1u);
  // The pack's session limit reached: its reason stops dumping.
  for (size_t i = g_hd_session->duck_pack->dumped.size(); i < DUCK_DUMP_SESSION_LIMIT; ++i)
    g_hd_session->duck_pack->dumped.insert("filler " + std::to_string(i));
  // Other texels than the first draw's, so the pack has something new to dump and meets the limit.
  // The one real dump and 8191 fillers make 8192.
  const int other[4] = {8, 0, 15, 7};
  host_osd_reset();
  testing::internal::CaptureStderr();
  gpu_hd_textures_observe_draw(0x100, 0, 0, other, 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[texture-pack] dump session limit (8192) reached; reset dump tracking to continue\n"
            "trelvan: Texture dump stopped: texture dump session limit (8192) reached\n");
  EXPECT_STREQ(host_osd_message_text(nullptr), "Texture dump stopped: texture dump session limit (8192) reached")
      << "said on screen as a card's failure is";
  host_osd_reset();
  EXPECT_EQ(diag().dump, 0u);
  // The switch stays on while the diagnostics show dumping as stopped: the two differ until the
  // switch is turned off and on.
  EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
  const u64 queries = diag().draw_queries;
  testing::internal::CaptureStderr();
  gpu_hd_textures_observe_draw(0x100, 0, 0, other, 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // With replacements off and dumping stopped nothing is left to do for a draw, so it is not even
  // counted.
  EXPECT_EQ(diag().draw_queries, queries);
  // Switching the dump off and on again clears the stop (the pack still
  // refuses until its session is reset, and says so once more).
  gpu_hd_textures_set_dump_enabled(0);
  EXPECT_EQ(gl_renderer_hd_texture_mode(), 0);
  gpu_hd_textures_set_dump_enabled(1);
  EXPECT_EQ(diag().dump, 1u);
  // Lets the pack dump again after the fillers. The count of dumped textures is not cleared with
  // it and goes from 1 to 2.
  duck_texture_pack_reset_dump(g_hd_session->duck_pack);
  gpu_hd_textures_observe_draw(0x100, 0, 0, other, 0, 0);
  EXPECT_EQ(diag().dumped_textures, 2u);

  // A dump the worker thread could not write (its record of the reason is
  // tested with the pack) is said on screen by the next draw, on the
  // drawing thread, once.
  DuckTexturePack::Worker& worker = g_hd_session->duck_pack->worker;
  {
    // The worker thread uses this field too, hence the mutex. The block ends before the draw:
    // std::mutex cannot be locked twice by one thread, so a draw that takes it would hang.
    std::lock_guard<std::mutex> hold(worker.mutex);
    worker.dump_error_unsaid = "No space left on device";
  }
  host_osd_reset();
  const int third[4] = {16, 0, 23, 7};
  gpu_hd_textures_observe_draw(0x100, 0, 0, third, 0, 0);
  EXPECT_STREQ(host_osd_message_text(nullptr), "Texture dump failed: No space left on device");
  host_osd_reset();
  gpu_hd_textures_observe_draw(0x100, 0, 0, other, 0, 0);
  EXPECT_STREQ(host_osd_message_text(nullptr), "");
}

// A dump the worker could not write (its folder blocked, a medium full) is
// not counted as dumped, and the texture is dumped again at a draw some
// seconds of frames later, so a dump lost while the medium was full comes
// once it has room.
TEST_F(HdTextureSessionTest, DumpThatFailedIsTriedAgainLater) {
  TempDir dir("hd-session");
  const fs::path pack = dir.path() / "pack";
  // A plain file where the dumps folder should be makes the worker's write fail without needing a
  // full disk.
  touch(pack / "dumps", "in the way");
  ASSERT_EQ(quiet(pack.string(), 0, 1), 1);
  // The frame counter is global. The test moves it by hand and puts it back at the end, so later
  // tests see it unchanged.
  const u64 frame = g_hd_texture_frame.load();
  const int rect[4] = {0, 0, 7, 7};
  auto draw = [&] {
    testing::internal::CaptureStderr();
    gpu_hd_textures_observe_draw(0x100, 0, 0, rect, 0, 0);
    testing::internal::GetCapturedStderr();
  };
  auto failures = [&] {
    std::lock_guard<std::mutex> hold(g_hd_session->duck_pack->worker.mutex);
    return g_hd_session->duck_pack->worker.dump_failures;
  };
  auto wait_until = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  draw();
  // The dump is counted before the worker's result is in. The failure is known only later, so the
  // next draw takes the count back to 0.
  EXPECT_EQ(diag().dumped_textures, 1u);
  ASSERT_TRUE(wait_until([&] { return failures() == 1; }));
  host_osd_reset();
  draw();
  EXPECT_EQ(diag().dumped_textures, 0u) << "a dump not written is not counted";
  // rfind from position 0 gives 0 exactly when the text starts with this prefix; the reason after
  // it depends on the system.
  EXPECT_EQ(std::string(host_osd_message_text(nullptr)).rfind("Texture dump failed: ", 0), 0u);
  // One frame short of the wait: the draw here must not try again, and the single step further
  // down completes the wait.
  g_hd_texture_frame += DUCK_DUMP_RETRY_FRAMES - 1;
  draw();
  EXPECT_EQ(diag().dumped_textures, 0u) << "not tried again at once";
  fs::remove(pack / "dumps");  // room again
  ++g_hd_texture_frame;
  draw();
  EXPECT_EQ(diag().dumped_textures, 1u);
  auto published = [&] {
    std::error_code ec;
    // With the error code, a dumps folder that is not there yet gives an empty loop and not an
    // exception. Names starting with a dot do not count as finished dumps.
    for (const fs::directory_entry& e : fs::directory_iterator(pack / "dumps", ec))
      if (e.path().filename().string()[0] != '.' && e.path().extension() == ".png") return true;
    return false;
  };
  ASSERT_TRUE(wait_until(published));
  draw();
  EXPECT_EQ(diag().dumped_textures, 1u);
  EXPECT_EQ(failures(), 1u);
  g_hd_texture_frame = frame;
}

// A session's packs decode within the budget the machine's memory allows,
// and what their workers could not do is said on screen at the next frame
// the GPU shows, once.
TEST_F(HdTextureSessionTest, DecodeBudgetAndItsNotesOnScreen) {
  TempDir dir("hd-session");
  make_png(dir.path() / "ini" / "a-texture-replacements" / "3-4.png");
  touch(dir.path() / "ini" / "Hashes.ini", "3-4 = note\n");
  ASSERT_EQ(quiet(dir.str("ini"), 1, 0), 1);
  ASSERT_NE(g_hd_session->hashes_pack, nullptr);
  EXPECT_EQ(g_hd_session->duck_pack->worker.budget, hd_texture_decode_budget_for_memory());
  EXPECT_EQ(g_hd_session->hashes_pack->decode.budget, hd_texture_decode_budget_for_memory());
  {
    // Leaves a note the way a worker would, under the worker's lock, which is free again before
    // the frame call.
    std::lock_guard<std::mutex> hold(g_hd_session->duck_pack->worker.mutex);
    g_hd_session->duck_pack->worker.decode_unsaid.push_back("big.png: 16384x16384, larger");
  }
  const u64 frame = g_hd_texture_frame.load();
  host_osd_reset();
  testing::internal::CaptureStderr();
  gpu_hd_textures_frame_shown();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "trelvan: HD textures: big.png: 16384x16384, larger\n");
  EXPECT_STREQ(host_osd_message_text(nullptr), "HD textures: big.png: 16384x16384, larger");
  EXPECT_EQ(g_hd_texture_frame.load(), frame + 1);
  host_osd_reset();
  gpu_hd_textures_frame_shown();
  EXPECT_STREQ(host_osd_message_text(nullptr), "");
  // Back to the start value, so that the call without a session is seen to add one by itself.
  g_hd_texture_frame = frame;
  gpu_hd_textures_shutdown();
  gpu_hd_textures_frame_shown();  // without a session: the count alone
  EXPECT_EQ(g_hd_texture_frame.load(), frame + 1);
  g_hd_texture_frame = frame;
}

TEST_F(HdTextureSessionTest, LinesAndEmptyDiagnostics) {
  const GpuHdTexturesDiag none = diag();
  EXPECT_STREQ(none.pack_root, "");
  EXPECT_EQ(none.active + none.replacements + none.dump + none.format, 0u);
  EXPECT_EQ(none.draw_queries + none.matched_draws + none.ready_draws + none.applied_draws + none.dumped_textures +
                none.replacement_count,
            0u);
  gpu_hd_textures_get_diag(nullptr);
  TempDir dir("hd-session");
  touch(dir.path() / "duck" / "replacements" / "texpage-bad.png");
  touch(dir.path() / "duck" / "replacements" / "texupload-C16-0000000000000001-1x1-0-0-1x1.png");
  // The same file name in a second folder under replacements names the same texture again, which
  // makes it ambiguous.
  touch(dir.path() / "duck" / "replacements" / "again" / "texupload-C16-0000000000000001-1x1-0-0-1x1.png");
  make_png(dir.path() / "ini-texture-replacements" / "1-2.png");
  // Leading zeros do not count, so 01-2 and 1-2 are one key with two files.
  make_png(dir.path() / "ini-texture-replacements" / "01-2.png");
  make_png(dir.path() / "ini-texture-replacements" / "3-4.png");
  // The first line is 10 bytes, so with HD_PACK_TEXT_SIZE_LIMIT - 9 more the file is one byte over
  // the limit.
  touch(dir.path() / "big" / "Hashes.ini", "1-2 = Big\n" + std::string(HD_PACK_TEXT_SIZE_LIMIT - 9, '#'));
  make_png(dir.path() / "big" / "a-texture-replacements" / "1-2.png");
  struct Row {
    std::string root;
    std::string out, err;
    std::string screen;  // a texture with two files is said where the player looks
  };
  const std::string two = "HD textures: 1 texture has two files, so neither is drawn: ";
  const Row rows[] = {
      {dir.str("duck"), "trelvan: texture pack '" + dir.str("duck") + "': 1 replacements, 1 ambiguous, 1 ignored\n",
       "trelvan: texture pack: invalid or unsupported replacement filename\n",
       two + "texupload-C16-0000000000000001-1x1-0-0-1x1.png"},
      {dir.str("ini-texture-replacements"),
       "trelvan: texture pack '" + dir.str("ini-texture-replacements") + "': 1 replacements, 1 ambiguous, 0 ignored\n",
       "", two + "01-2.png"},
      // A Hashes.ini past the size read is not silently dropped.
      {dir.str("big"), "trelvan: texture pack '" + dir.str("big") + "': 1 replacements, 0 ambiguous, 0 ignored\n",
       "trelvan: texture pack: Hashes.ini exceeds 1 MiB\n", ""},
  };
  for (const Row& r : rows) {
    host_osd_reset();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(configure(r.root, 1, 0), 1);
    // The pack's own complaints come first, then the line that is also put on screen, with the
    // program's name before it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err + (r.screen.empty() ? "" : "trelvan: " + r.screen + "\n"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out);
    // The screen text is cut to kOsdTextMax characters, while stderr carries it whole.
    EXPECT_EQ(host_osd_message_text(nullptr), r.screen.substr(0, kOsdTextMax));
  }
  host_osd_reset();
}

}  // namespace
