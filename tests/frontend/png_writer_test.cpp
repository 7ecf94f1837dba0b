// PNG writer: files judged by outside decoders (pngcheck, Pillow, zlib),
// block boundaries, exact bytes of a tiny file, and refusals.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/png_signature.h"
#include "frontend/png_writer.h"
#include "support/not_a_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using TempFolder = test_support::TempDir;
namespace fs = std::filesystem;

std::vector<u8> test_picture(u32 w, u32 h) {
  std::vector<u8> rgb(static_cast<size_t>(w) * h * 3);
  u32 x = 0x9E3779B9u ^ w ^ (h << 16);
  for (auto& v : rgb) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<u8>(x >> 24);
  }
  return rgb;
}

bool write_png(const fs::path& p, const std::vector<u8>& rgb, u32 w, u32 h) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return false;
  const int ok = png_write_rgb(f, rgb.data(), w, h);
  return std::fclose(f) == 0 && ok == 1;
}

std::vector<u8> read_bytes(const fs::path& p) {
  const std::string s = test_files::read_text(p);
  return std::vector<u8>(s.begin(), s.end());
}

u32 be32(const u8* p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3]; }

TEST(PngWriter, OutsideDecodersReadEverySizeBack) {
  struct Case {
    u32 w, h;
    int blocks;  // stored deflate blocks
  };
  const Case cases[] = {
      {1, 1, 1},
      {28, 771, 1},     // filtered size exactly 65535: one final block
      {85, 256, 2},     // 65536: a full block and a final block of 1 byte
      {640, 480, 15},   // 921,600 + 480 bytes
  };
  TempFolder dir;
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
    std::vector<u8> rgb = test_picture(c.w, c.h);
    if (c.w == 1) rgb = {0xFF, 0x00, 0x00};
    const fs::path png = dir.path() / (name + ".png"), raw = dir.path() / (name + ".rgb");
    ASSERT_TRUE(write_png(png, rgb, c.w, c.h)) << name;
    {
      FILE* f = std::fopen(raw.c_str(), "wb");
      std::fwrite(rgb.data(), 1, rgb.size(), f);
      std::fclose(f);
    }
    const fs::path out = dir.path() / (name + ".txt");
    EXPECT_EQ(test_files::run_program({"/usr/bin/pngcheck", "-v", png.string()}, out), 0)
        << name << "\n" << test_files::read_text(out);
    EXPECT_NE(test_files::read_text(out).find("No errors detected"), std::string::npos) << name;
    EXPECT_EQ(test_files::run_program({SKARVEL_PYTHON3, test_paths::source_dir() + "/frontend/png_check.py",
                                       png.string(), raw.string(), std::to_string(c.w), std::to_string(c.h)},
                                      out),
              0)
        << name << "\n" << test_files::read_text(out);
    EXPECT_EQ(test_files::read_text(out), "ok blocks=" + std::to_string(c.blocks) + "\n") << name;
    // One IDAT holding 2 + blocks + 4 bytes.
    const std::vector<u8> bytes = read_bytes(png);
    const u64 filtered = static_cast<u64>(c.h) * (c.w * 3 + 1);
    EXPECT_EQ(be32(&bytes[33]), 2 + filtered + 5 * c.blocks + 4) << name;
    EXPECT_EQ(bytes.size(), 8 + 25 + 12 + be32(&bytes[33]) + 12) << name;
  }
}

TEST(PngWriter, OnePixelFileBytes) {
  TempFolder dir;
  const fs::path png = dir.path() / "red.png";
  ASSERT_TRUE(write_png(png, {0xFF, 0x00, 0x00}, 1, 1));
  const std::vector<u8> b = read_bytes(png);
  const std::vector<u8> head = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                0,    0,   0,   1,   0,    0,    0,    1,    8, 2, 0, 0,  0};
  ASSERT_GE(b.size(), head.size());
  EXPECT_EQ(std::vector<u8>(b.begin(), b.begin() + head.size()), head);
  // IDAT: 78 01, one final stored block of 4 bytes (filter 0, then FF 00 00),
  // the Adler-32 of those 4 bytes.
  const u32 adler = static_cast<u32>(adler32(adler32(0, nullptr, 0), (const Bytef*)"\x00\xFF\x00\x00", 4));
  const std::vector<u8> idat = {0,    0,    0,    15,   'I',  'D',  'A',  'T',  0x78, 0x01, 0x01,
                                0x04, 0x00, 0xFB, 0xFF, 0x00, 0xFF, 0x00, 0x00, u8(adler >> 24),
                                u8(adler >> 16), u8(adler >> 8), u8(adler)};
  EXPECT_EQ(std::vector<u8>(b.begin() + 33, b.begin() + 33 + idat.size()), idat);
  // CRCs as zlib computes them; IEND's is the well-known AE426082.
  const u32 idat_crc = static_cast<u32>(crc32(0, &b[37], 4 + 15));
  EXPECT_EQ(be32(&b[33 + 8 + 15]), idat_crc);
  const std::vector<u8> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(std::vector<u8>(b.end() - 12, b.end()), iend);
}

// What the writer puts first is what the readers check for: eight bytes
// exactly, each one of them.
TEST(PngWriter, SignatureCheck) {
  TempFolder dir;
  const fs::path png = dir.path() / "one.png";
  ASSERT_TRUE(write_png(png, {1, 2, 3}, 1, 1));
  const std::vector<u8> written = read_bytes(png);
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    size_t size;  // bytes offered, at most bytes.size()
    bool png;
  };
  std::vector<u8> last_differs(written.begin(), written.begin() + 8);
  last_differs[7] ^= 1;
  std::vector<u8> first_differs(written.begin(), written.begin() + 8);
  first_differs[0] = 'P';
  const std::vector<Case> cases = {
      {"a written file", written, written.size(), true},
      {"the eight bytes alone", written, 8, true},
      {"seven of them", written, 7, false},
      {"nothing", written, 0, false},
      {"last byte differs", last_differs, 8, false},
      {"first byte differs", first_differs, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(png_has_signature(c.bytes.data(), c.size), c.png);
  }
  EXPECT_FALSE(png_has_signature(nullptr, 8));
}

TEST(PngWriter, RefusalsAndStreamFailures) {
  const u8 px[3] = {1, 2, 3};
  struct Case {
    const char* name;
    const u8* rgb;
    u32 w, h;
    long bytes_written;  // what reached the stream
  };
  const Case cases[] = {
      {"null pixels", nullptr, 1, 1, 0},
      {"width 0", px, 0, 1, 0},
      {"height 0", px, 1, 0, 0},
      {"width 2^31", px, 0x80000000u, 1, 0},
      {"height 2^31", px, 1, 0x80000000u, 0},
      // The largest side is accepted, but its picture cannot be one IDAT:
      // refused after the signature and header.
      {"width 2^31 - 1", px, 0x7FFFFFFFu, 1, 33},
  };
  for (const Case& c : cases) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(png_write_rgb(f, c.rgb, c.w, c.h), 0) << c.name;
    std::fclose(f);
    EXPECT_EQ(static_cast<long>(size), c.bytes_written) << c.name;
    std::free(buf);
  }
  EXPECT_EQ(png_write_rgb(nullptr, px, 1, 1), 0);
  png_chunk(nullptr, "IEND", nullptr, 0);

  // A full disk: the stream's buffer hides the failure until it is flushed.
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  const std::vector<u8> rgb = test_picture(4, 4);
  EXPECT_EQ(png_write_rgb(full, rgb.data(), 4, 4), 0);
  std::fclose(full);
}

// What a saved picture's path may name: a new or an old regular file is
// written whole; anything else is refused and left as it was, a FIFO
// without waiting for a reader.
TEST(PngWriter, SaveWritesOnlyRegularFiles) {
  const std::vector<u8> rgb = test_picture(3, 2);
  TempFolder dir;
  const fs::path fresh = dir.path() / "fresh.png";
  ASSERT_EQ(png_save_rgb(fresh.c_str(), rgb.data(), 3, 2), 1);
  const std::vector<u8> whole = read_bytes(fresh);
  // An old, longer file is cut to the new picture.
  const fs::path old = dir.path() / "old.png";
  std::FILE* f = std::fopen(old.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::vector<u8> filler(4096, 0xAB);
  std::fwrite(filler.data(), 1, filler.size(), f);
  std::fclose(f);
  EXPECT_EQ(png_save_rgb(old.c_str(), rgb.data(), 3, 2), 1);
  EXPECT_EQ(read_bytes(old), whole);

  for (const test_support::NotAFile& c : test_support::not_a_file_cases()) {
    const fs::path p = dir.path() / "not_a_file";
    ASSERT_TRUE(c.make(p.string())) << c.kind;
    EXPECT_EQ(png_save_rgb(p.c_str(), rgb.data(), 3, 2), 0) << c.kind;
    EXPECT_TRUE(c.unchanged(p.string())) << c.kind;
    fs::remove_all(p);
  }
  // A link in the last component is not followed: its target keeps its bytes.
  const fs::path target = dir.path() / "target.txt";
  f = std::fopen(target.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("keep", f);
  std::fclose(f);
  const fs::path link = dir.path() / "link.png";
  fs::create_symlink(target, link);
  EXPECT_EQ(png_save_rgb(link.c_str(), rgb.data(), 3, 2), 0);
  EXPECT_EQ(test_files::read_text(target), "keep");
  EXPECT_EQ(png_save_rgb((dir.path() / "missing" / "x.png").c_str(), rgb.data(), 3, 2), 0);
}

}  // namespace
