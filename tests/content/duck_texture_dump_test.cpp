// Texture dumps of the XXH3-keyed pack: the key each draw is named by, the
// texel conversion as outside tools read the files, the once-per-session and
// queue limits, failures of the dump folder, and an artist's round trip.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "content/duck_texture_pack.h"
#include "content/texture_pack_test_support.h"
#include "core/file_temporaries.h"
#include "support/png_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vram_pattern.h"

namespace {

namespace fs = std::filesystem;
using test_files::read_text;
using test_files::run_program;
using test_support::TempDir;

struct Pack : texture_test::DuckPack {
  using DuckPack::DuckPack;
  int dump(const HdTextureDrawQuery& q, int semi, std::string* message = nullptr) {
    char buf[256] = "untouched";
    const int r = duck_texture_pack_dump_draw(pack, &q, semi, buf, sizeof buf);
    if (message) *message = buf;
    return r;
  }
  std::string dump_error() {
    std::lock_guard<std::mutex> hold(pack->worker.mutex);
    return pack->worker.dump_error;
  }
  u64 dump_failures() {
    std::lock_guard<std::mutex> hold(pack->worker.mutex);
    return pack->worker.dump_failures;
  }
};

// Another process's sweep that takes a writer's fresh temporary before the
// writer's lock: the next lock asked for finds its file gone.
std::atomic<bool> s_sweep_first{false};
int swept_before_claim(int fd, int op) {
  if (s_sweep_first.exchange(false)) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      ::unlink(path);
    }
    errno = EWOULDBLOCK;
    return -1;
  }
  return ::flock(fd, op);
}

HdTextureDrawQuery query(const std::vector<u16>& vram, u16 page_x, u16 page_y, u8 depth, u8 u0, u8 u1, u8 v0, u8 v1,
                         u16 clut_x = 0, u16 clut_y = 480) {
  return HdTextureDrawQuery{page_x, page_y, depth, u0, u1, v0, v1, clut_x, clut_y, vram.data(), vram.size()};
}

std::vector<u16> make_vram() { return test_support::pseudo_random_vram(99); }

std::vector<fs::path> files_under(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

std::vector<fs::path> dumps(const TempDir& dir) {
  std::vector<fs::path> out;
  for (const fs::path& p : files_under(dir.path() / "dumps"))
    if (p.extension() == ".png") out.push_back(p);
  return out;
}

void expect_no_partial_files(const TempDir& dir) {
  for (const fs::path& p : files_under(dir.path()))
    EXPECT_FALSE(temp_name_is_ours(p.filename().c_str(), "")) << p;
}

DuckTextureKey parsed(const fs::path& file) {
  DuckTextureKey key{};
  EXPECT_EQ(duck_texture_parse_name(file.filename().c_str(), &key), 1) << file;
  return key;
}

// round(v * 255 / 31), the way a reader of the file expects it.
u8 channel(u32 v) { return u8(std::lround(v * 255.0 / 31.0)); }

std::string rgba(std::initializer_list<std::array<u8, 4>> pixels) {
  std::string s;
  for (const auto& p : pixels) s.append(reinterpret_cast<const char*>(p.data()), 4);
  return s;
}

// What the dump of a 4-bit draw over rows/halfwords r holds, computed here.
std::string expected_p4(const std::vector<u16>& v, const Rect& r, u16 clut_x, u16 clut_y) {
  std::string s;
  for (u32 row = 0; row < r.h; ++row)
    for (u32 col = 0; col < r.w * 4; ++col) {
      const u16 h = v[(r.y + row) * 1024 + r.x + col / 4];
      const u16 c = v[clut_y * 1024 + clut_x + ((h >> (col % 4 * 4)) & 15)];
      const u8 px[4] = {channel(c & 31), channel((c >> 5) & 31), channel((c >> 10) & 31),
                        u8(c == 0 ? 0 : 255)};
      s.append(reinterpret_cast<const char*>(px), 4);
    }
  return s;
}

void expect_valid_png(const fs::path& file, const std::string& want_rgba, const TempDir& scratch) {
  EXPECT_EQ(run_program({"/usr/bin/pngcheck", "-v", file.string()}, scratch.path() / "pngcheck.log"), 0)
      << read_text(scratch.path() / "pngcheck.log");
  EXPECT_EQ(test_files::reference_rgba(file, false, scratch.path() / "ref.rgba"), want_rgba);
}

TEST(DuckTextureDump, TexelConversion) {
  std::vector<u16> v = make_vram();
  const u16 c16[] = {0x0000, 0x8000, 0x7FFF, 24, 0x801F};
  for (u32 i = 0; i < 5; ++i) v[512 + i] = c16[i];
  // 8-bit texels 0, 1, 5 and 255 against a CLUT at column 784: 255 lies past
  // column 1023.
  v[256 * 1024 + 0] = 0x0100;
  v[256 * 1024 + 1] = 0xFF05;
  v[500 * 1024 + 784] = 0x7FFF;
  v[500 * 1024 + 785] = 24;
  v[500 * 1024 + 789] = 0x001F;
  struct Row {
    const char* name;
    HdTextureDrawQuery q;
    int semi;
    std::string want;
  };
  const Row rows[] = {
      {"15-bit opaque", query(v, 512, 0, DUCK_FORMAT_C16, 0, 4, 0, 0), 0,
       rgba({{0, 0, 0, 0}, {0, 0, 0, 255}, {255, 255, 255, 255}, {197, 0, 0, 255}, {255, 0, 0, 255}})},
      {"15-bit semi-transparent", query(v, 512, 0, DUCK_FORMAT_C16, 0, 4, 0, 0), 1,
       rgba({{0, 0, 0, 0}, {0, 0, 0, 128}, {255, 255, 255, 255}, {197, 0, 0, 255}, {255, 0, 0, 128}})},
      {"8-bit past the last column", query(v, 0, 256, DUCK_FORMAT_P8, 0, 3, 0, 0, 784, 500), 0,
       rgba({{255, 255, 255, 255}, {197, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 0, 0}})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir("duck-dump");
    Pack p(dir);
    ASSERT_EQ(p.dump(r.q, r.semi), 1);
    p.close();
    const std::vector<fs::path> files = dumps(dir);
    ASSERT_EQ(files.size(), 1u);
    expect_valid_png(files[0], r.want, dir);
    const DuckTextureKey key = parsed(files[0]);
    EXPECT_EQ(key.semi_transparent, r.semi);
    EXPECT_EQ(key.format, r.q.depth);
    EXPECT_EQ(key.kind, DUCK_KIND_TEXPAGE);
    expect_no_partial_files(dir);
  }
}

// A 4-bit draw of u 3..9, v 10..12: halfwords 0..2, 12 texels wide from the
// page's left edge; as a texture page and inside a 16 x 16 upload.
TEST(DuckTextureDump, KeysOfPageAndUpload) {
  const std::vector<u16> v = make_vram();
  const HdTextureDrawQuery q = query(v, 0, 0, DUCK_FORMAT_P4, 3, 9, 10, 12, 16, 480);
  const Rect r{0, 10, 3, 3};
  bool ok = false;
  DuckTextureKey page{};
  page.kind = DUCK_KIND_TEXPAGE;
  page.format = DUCK_FORMAT_P4;
  page.texture_hash = duck_texture_hash_rect(v.data(), v.size(), 0, 10, 3, 3);
  page.palette_hash = palette_hash(q, 0, 15, &ok);
  ASSERT_TRUE(ok);
  page.source_width = 64;
  page.source_height = 256;
  page.offset_x = 0;
  page.offset_y = 10;
  page.width = 12;
  page.height = 3;
  page.palette_last = 15;
  DuckTextureKey upload = page;
  upload.kind = DUCK_KIND_TEXUPLOAD;
  upload.texture_hash = duck_texture_hash_rect(v.data(), v.size(), 0, 0, 16, 16);
  upload.source_width = upload.source_height = 16;
  for (const bool tracked : {false, true}) {
    SCOPED_TRACE(tracked ? "texupload" : "texpage");
    TempDir dir("duck-dump");
    Pack p(dir);
    if (tracked) {
      ASSERT_EQ(duck_texture_pack_track_upload(p.pack, 0, 0, 16, 16, v.data(), v.size()), 1);
    }
    ASSERT_EQ(p.dump(q, 0), 1);
    p.close();
    const std::vector<fs::path> files = dumps(dir);
    ASSERT_EQ(files.size(), 1u);
    const DuckTextureKey key = parsed(files[0]);
    const DuckTextureKey& want = tracked ? upload : page;
    EXPECT_TRUE(texture_test::same_key(key, want)) << files[0];
    expect_valid_png(files[0], expected_p4(v, r, 16, 480), dir);
    EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(DuckTextureDump, OncePerSessionAndNeverOverwritten) {
  const std::vector<u16> v = make_vram();
  const HdTextureDrawQuery q = query(v, 64, 0, DUCK_FORMAT_C16, 0, 7, 0, 7);
  TempDir dir("duck-dump");
  {
    Pack p(dir);
    ASSERT_EQ(p.dump(q, 0), 1);
    EXPECT_EQ(p.dump(q, 0), 0);
    EXPECT_EQ(p.dump(q, 1), 1);  // another name
    HdTextureDrawQuery refused = q;
    refused.page_y = 128;
    EXPECT_EQ(p.dump(refused, 0), 0);
    EXPECT_EQ(duck_texture_pack_dump_draw(nullptr, &q, 0, nullptr, 0), -1);
    EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, nullptr, 0, nullptr, 0), -1);
  }
  std::vector<fs::path> files = dumps(dir);
  ASSERT_EQ(files.size(), 2u);
  for (const fs::path& f : files) std::ofstream(f, std::ios::binary | std::ios::trunc) << "edited by hand";
  {
    Pack p(dir);
    ASSERT_EQ(p.dump(q, 0), 1);  // a new session
    EXPECT_EQ(p.dump(q, 0), 0);
    duck_texture_pack_reset_dump(p.pack);
    EXPECT_EQ(p.dump(q, 0), 1);
    p.close();
  }
  EXPECT_EQ(dumps(dir).size(), 2u);
  for (const fs::path& f : files) EXPECT_EQ(read_text(f), "edited by hand");
  expect_no_partial_files(dir);
  duck_texture_pack_reset_dump(nullptr);
}

// Eight dumps waiting: a ninth gives 0 and its name stays free. Destroying the
// pack writes all eight.
TEST(DuckTextureDump, QueueOfEight) {
  const std::vector<u16> v = make_vram();
  TempDir dir("duck-dump");
  // Large pictures to decode keep the worker busy: it takes decodes first.
  const char* names[] = {"texupload-C16-0000000000000001-1x1-0-0-1x1.png",
                         "texupload-C16-0000000000000002-1x1-0-0-1x1.png",
                         "texupload-C16-0000000000000003-1x1-0-0-1x1.png"};
  fs::create_directories(dir.path() / "replacements");
  ASSERT_EQ(run_program({test_files::kConvert, "-size", "2048x2048", "xc:", "+noise", "Random",
                         (dir.path() / "replacements" / names[0]).string()},
                        dir.path() / "convert.log"),
            0);
  for (const char* n : {names[1], names[2]}) fs::copy_file(dir.path() / "replacements" / names[0], dir.path() / "replacements" / n);
  Pack p(dir);
  for (u64 id = 1; id <= 3; ++id) ASSERT_EQ(duck_texture_pack_request_decode(p.pack, id), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::lock_guard<std::mutex> hold(p.pack->worker.mutex);
    if (p.pack->worker.decodes.at(1).state != DuckTexturePack::kQueued) break;
    ASSERT_LT(std::chrono::steady_clock::now(), until);
  }
  for (u8 i = 0; i < DUCK_DUMP_QUEUE_LIMIT; ++i) ASSERT_EQ(p.dump(query(v, 0, 0, DUCK_FORMAT_C16, i, i, 0, 0), 0), 1);
  EXPECT_EQ(p.dump(query(v, 0, 0, DUCK_FORMAT_C16, 100, 100, 0, 0), 0), 0);
  EXPECT_EQ(p.pack->dumped.size(), DUCK_DUMP_QUEUE_LIMIT);
  p.close();
  EXPECT_EQ(dumps(dir).size(), DUCK_DUMP_QUEUE_LIMIT);
  expect_no_partial_files(dir);
}

TEST(DuckTextureDump, SessionLimit) {
  const std::vector<u16> v = make_vram();
  TempDir dir("duck-dump");
  Pack p(dir);
  for (size_t i = 0; i + 1 < DUCK_DUMP_SESSION_LIMIT; ++i) p.pack->dumped.insert("name " + std::to_string(i));
  const std::string line = "[texture-pack] dump session limit (8192) reached; reset dump tracking to continue\n";
  testing::internal::CaptureStderr();
  std::string message;
  EXPECT_EQ(p.dump(query(v, 0, 0, DUCK_FORMAT_C16, 0, 0, 0, 0), 0, &message), 1);  // the 8192nd
  EXPECT_EQ(message, "untouched");
  EXPECT_EQ(p.dump(query(v, 0, 0, DUCK_FORMAT_C16, 1, 1, 0, 0), 0, &message), -1);
  EXPECT_EQ(message, "texture dump session limit (8192) reached");
  EXPECT_EQ(p.dump(query(v, 0, 0, DUCK_FORMAT_C16, 2, 2, 0, 0), 0, &message), -1);
  EXPECT_EQ(message, "texture dump session limit (8192) reached");
  EXPECT_EQ(p.dump(query(v, 0, 0, DUCK_FORMAT_C16, 0, 0, 0, 0), 0), 0);  // already dumped
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
  EXPECT_EQ(p.pack->notes, "dump session limit (8192) reached; reset dump tracking to continue");
  EXPECT_EQ(p.pack->ignored_count, 1u);
  duck_texture_pack_reset_dump(p.pack);
  EXPECT_FALSE(p.pack->dump_limit_warned);
  EXPECT_EQ(p.dump(query(v, 0, 0, DUCK_FORMAT_C16, 1, 1, 0, 0), 0), 1);
}

// A regular file where the dumps folder belongs (refused even to root).
// A dump folder that cannot be made, or that the pack ships as a link to a
// folder elsewhere, is said once; nothing is written through the link, and
// dumping goes on once the folder is mended.
TEST(DuckTextureDump, DumpFolderCannotBeUsed) {
  const std::vector<u16> v = make_vram();
  struct Row {
    const char* name;
    std::function<std::string(const TempDir& dir)> prepare;  // gives the expected message
    bool pack_pulled = false;  // the pack's folder goes after the pack opened
  };
  const Row rows[] = {
      {"a file where the folder goes",
       [](const TempDir& dir) {
         std::ofstream(dir.path() / "dumps") << "not a folder";
         std::error_code ec;
         fs::create_directories(dir.path() / "dumps", ec);
         EXPECT_TRUE(ec);
         return "cannot create texture dump directory: " + ec.message();
       }},
      {"a link to a folder outside the pack",
       [](const TempDir& dir) {
         fs::create_directories(dir.path() / "outside");
         fs::create_directory_symlink(dir.path() / "outside", dir.path() / "dumps");
         return std::string("texture dump directory is a symbolic link; nothing is written through it");
       }},
      // Removed, or its medium pulled: the pack folder is not made again.
      {"the pack folder gone", [](const TempDir& dir) { return "texture pack folder is gone: " + dir.str(); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir("duck-dump");
    const std::string why = row.prepare(dir);
    Pack p(dir);
    if (row.pack_pulled) fs::remove_all(dir.path());
    testing::internal::CaptureStderr();
    ASSERT_EQ(p.dump(query(v, 0, 0, DUCK_FORMAT_C16, 0, 0, 0, 0), 0), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (p.dump_error().empty() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[texture-pack] dump failed: " + why + "\n");
    // The drawing thread takes the reason once, to say it on screen.
    EXPECT_EQ(duck_texture_worker_take_unsaid(&p.pack->worker), why);
    EXPECT_EQ(duck_texture_worker_take_unsaid(&p.pack->worker), "");
    // Said once, and dumping goes on: the next texture is tried, and failing
    // the same way it is not said again.
    testing::internal::CaptureStderr();
    std::string message;
    EXPECT_EQ(p.dump(query(v, 0, 0, DUCK_FORMAT_C16, 1, 1, 0, 0), 0, &message), 1);
    EXPECT_EQ(message, "untouched");
    while (p.dump_failures() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(p.dump_failures(), 2u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(duck_texture_worker_take_unsaid(&p.pack->worker), "");
    expect_no_partial_files(dir);
    EXPECT_TRUE(files_under(dir.path() / "outside").empty());
    EXPECT_EQ(fs::exists(dir.path()), !row.pack_pulled);
    // The folder mended (or the pack's medium back), the next texture is
    // dumped in the same session.
    if (row.pack_pulled)
      fs::create_directories(dir.path());
    else
      fs::remove(dir.path() / "dumps");
    EXPECT_EQ(p.dump(query(v, 0, 0, DUCK_FORMAT_C16, 2, 2, 0, 0), 0, &message), 1);
    while (dumps(dir).empty() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(dumps(dir).size(), 1u);
    EXPECT_EQ(p.dump_failures(), 2u);
    duck_texture_pack_reset_dump(p.pack);
    EXPECT_EQ(p.dump_error(), "");
  }
}

// A write killed between publishing its dump and removing its temporary
// leaves the temporary as the dump's second name. The folder's first dump of
// the next run removes such a name when its one other name is the dump it
// carries; a temporary-shaped name sharing a file with anything else (a third
// name, another file, the dump replaced since) is not ours to remove.
TEST(DuckTextureDump, ATemporaryLeftAsTheDumpsSecondNameGoesAtTheFirstDump) {
  const std::string dump = "0123456789abcdef.png";
  struct Row {
    const char* what;
    std::function<void(const fs::path& dir, const std::string& temp)> plant;
    bool removed;
  } rows[] = {
      {"the published dump's second name",
       [&](const fs::path& dir, const std::string& temp) {
         std::ofstream(dir / dump) << "dump";
         fs::create_hard_link(dir / dump, dir / temp);
       },
       true},
      {"a third name beside the dump",
       [&](const fs::path& dir, const std::string& temp) {
         std::ofstream(dir / dump) << "dump";
         fs::create_hard_link(dir / dump, dir / temp);
         fs::create_hard_link(dir / dump, dir / "artist-copy.png");
       },
       false},
      {"another file's second name",
       [&](const fs::path& dir, const std::string& temp) {
         std::ofstream(dir / dump) << "dump";
         std::ofstream(dir / "other.png") << "other";
         fs::create_hard_link(dir / "other.png", dir / temp);
       },
       false},
      {"nothing planted; another process's sweep takes the fresh temporary before its lock: the next name is used",
       [&](const fs::path&, const std::string&) {
         s_sweep_first = true;
         temp_file_set_flock(swept_before_claim);
       },
       true},
      {"the dump replaced since, the old picture kept under another name",
       [&](const fs::path& dir, const std::string& temp) {
         std::ofstream(dir / dump) << "dump";
         fs::create_hard_link(dir / dump, dir / temp);
         fs::rename(dir / dump, dir / "old-picture.png");
         std::ofstream(dir / dump) << "replaced";
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    temp_folders_forget();  // a fresh run: its first dump into the folder cleans it
    TempDir tmp("duck-dump");
    const fs::path dir = tmp.path() / "dumps";
    fs::create_directories(dir);
    char name[kTempNameBytes];
    ASSERT_TRUE(temp_name_make(name, sizeof name, dump.c_str()));
    const std::string temp = name;
    row.plant(dir, temp);
    const std::string before = read_text(dir / dump);
    auto image = std::make_shared<DuckTexturePack::Image>();
    image->width = image->height = 1;
    image->pixels = {1, 2, 3, 255};
    std::string why;
    const bool written = duck_texture_write_dump({dir / "feedfacefeedface.png", image}, &why);
    temp_file_set_flock(nullptr);
    ASSERT_TRUE(written) << why;
    EXPECT_FALSE(s_sweep_first);
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / temp)), !row.removed);
    EXPECT_EQ(read_text(dir / dump), before);
    EXPECT_TRUE(fs::is_regular_file(dir / "feedfacefeedface.png"));
  }
}

// The artist's way: the dump moved into replacements/ replaces the texture
// it was made from, pixel for pixel.
TEST(DuckTextureDump, RoundTrip) {
  const std::vector<u16> v = make_vram();
  const HdTextureDrawQuery q = query(v, 128, 256, DUCK_FORMAT_P4, 3, 9, 10, 12, 16, 480);
  TempDir dir("duck-dump");
  {
    Pack p(dir);
    ASSERT_EQ(p.dump(q, 0), 1);
  }
  std::vector<fs::path> files = dumps(dir);
  ASSERT_EQ(files.size(), 1u);
  fs::create_directories(dir.path() / "replacements");
  fs::rename(files[0], dir.path() / "replacements" / files[0].filename());
  Pack p(dir);
  DuckTextureMatch m;
  ASSERT_EQ(duck_texture_pack_match_draw(p.pack, &q, 0, &m), 1);
  EXPECT_EQ(m.origin_u, 0);
  EXPECT_EQ(m.origin_v, 10);
  EXPECT_EQ(m.extent_u, 12);
  HdTexturePixels px{};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int r = 0;
  while (r == 0 && std::chrono::steady_clock::now() < until) {
    duck_texture_pack_request_decode(p.pack, m.id);
    r = duck_texture_pack_acquire_decoded(p.pack, m.id, &px);
  }
  ASSERT_EQ(r, 1);
  const std::string want = expected_p4(v, Rect{128, 266, 3, 3}, 16, 480);
  ASSERT_EQ(size_t(px.stride) * px.height, want.size());
  EXPECT_EQ(std::memcmp(px.pixels, want.data(), want.size()), 0);
  duck_texture_pixels_release(&px);
}

}  // namespace
