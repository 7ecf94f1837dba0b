/*
 * Builds PS-X EXE images in memory and checks what the parser accepts, refuses and reports. A
 * layout struct sets the header fields, make_image turns it into header and payload bytes, and
 * parse_buffer or parse_file yields an optional image beside an error string. The optional decides
 * success, because an accepted image can still leave a warning in the string. Other tests go on to
 * the analysis helpers, which decode a guard count from the header or cut a parsed image to a
 * configured size.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/psx_exe.h"
#include "support/psx_exe_image.h"

using Trelvan::PS1ExeParser;

namespace {

using ImageLayout = psx_exe_image::Layout;
using psx_exe_image::put32;

// The payload length is passed apart from the header's text size, so a test can build an image
// whose header disagrees with its bytes.
std::vector<uint8_t> make_image(const ImageLayout& s, size_t payload_bytes) { return psx_exe_image::make(s, payload_bytes); }
std::vector<uint8_t> make_image(const ImageLayout& s) { return psx_exe_image::make(s); }

}  // namespace

TEST(PsxExe, ValidImageParses) {
  ImageLayout s;
  s.entry = 0x80010010;
  std::string error;
  auto exe = PS1ExeParser::parse_buffer(make_image(s), error);
  ASSERT_TRUE(exe.has_value()) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(exe->header.entry_point(), 0x80010010u);
  EXPECT_EQ(exe->header.load_address(), 0x80010000u);
  EXPECT_EQ(exe->header.text_size(), 0x800u);
  EXPECT_EQ(exe->payload.size(), 0x800u);
  EXPECT_EQ(exe->payload[1], 8);
  EXPECT_EQ(exe->analysis_guard_bytes, 0u);
}

TEST(PsxExe, SmallestImageAndTooSmallBuffer) {
  ImageLayout s;
  // One instruction word is the least payload: 2048 + 4 = 2052 bytes. The 2051 zero bytes below
  // also lack the magic, yet the length is what gets reported.
  s.text_size = 4;
  std::string error;
  EXPECT_TRUE(PS1ExeParser::parse_buffer(make_image(s), error).has_value()) << error;
  std::vector<uint8_t> short_buf(2051, 0);
  EXPECT_FALSE(PS1ExeParser::parse_buffer(short_buf, error).has_value());
  EXPECT_EQ(error, "Buffer too small: 2051 bytes (minimum 2052 bytes)");
}

TEST(PsxExe, MalformedHeadersGiveExactMessages) {
  struct Case {
    const char* what;
    ImageLayout layout;
    long payload;  // -1: text size
    const char* message;
  };
  auto layout = [](auto f) {
    ImageLayout s;
    f(s);
    return s;
  };
  // Some rows break more than one rule and so pin the order of the checks. The two oversized rows
  // carry 4 payload bytes, yet they report the 8 MiB limit and the RAM overflow (0x80010000 +
  // 0x7F0004 = 0x80800004), not a length mismatch.
  const Case cases[] = {
      {"bad magic", layout([](ImageLayout& s) { s.magic = "PS-Y EXE"; }), -1,
       "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-Y EXE'"},
      {"load outside RAM", layout([](ImageLayout& s) { s.load = 0x80800000; }), -1,
       "Invalid load address 0x80800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
       "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
      {"load in KSEG2", layout([](ImageLayout& s) { s.load = 0xC0000000; }), 0x800,
       "Invalid load address 0xC0000000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
       "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
      {"zero size", layout([](ImageLayout& s) { s.text_size = 0; }), 4, "Invalid file size: 0 bytes"},
      {"huge size", layout([](ImageLayout& s) { s.text_size = 0x800004; }), 4,
       "Suspicious file size: 8388612 bytes (> 8 MiB main-RAM window)"},
      {"overflow by a word", layout([](ImageLayout& s) { s.text_size = 0x7F0004; }), 4,
       "Load region overflows RAM: 0x80010000-0x80800004 (beyond 0x80800000)"},
      {"entry outside RAM", layout([](ImageLayout& s) { s.entry = 0x1F000000; }), -1,
       "Invalid entry point 0x1F000000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
      {"segments differ", layout([](ImageLayout& s) { s.load = 0x00010000; }), -1,
       "Entry point 0x80010000 (KSEG0) and load address 0x00010000 (KUSEG) are in different segments; an "
       "image has one link segment"},
      {"size mismatch", ImageLayout{}, 0x7FC,
       "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 4092"},
      {"bss before code", layout([](ImageLayout& s) { s.bss_start = 0x80000000; s.bss_size = 0x10; }), -1,
       "BSS section [0x80000000, 0x80000010) begins before code [0x80010000, 0x80010800)"},
      {"bss over data", layout([](ImageLayout& s) { s.bss_start = 0x80010400; s.bss_size = 0x1000; }), -1,
       "BSS section [0x80010400, 0x80011400) overlaps non-zero code/data [0x80010000, 0x80010800)"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto image = make_image(c.layout, c.payload < 0 ? c.layout.text_size : static_cast<size_t>(c.payload));
    EXPECT_FALSE(PS1ExeParser::parse_buffer(image, error).has_value()) << c.what;
    EXPECT_EQ(error, c.message) << c.what;
  }
}

TEST(PsxExe, SizeMismatchMessageCountsHeader) {
  ImageLayout s;
  std::string error;
  // 0x804 is 2052 bytes, so the file totals 4100. Surplus bytes are refused just like missing
  // ones.
  EXPECT_FALSE(PS1ExeParser::parse_buffer(make_image(s, 0x804), error).has_value());
  EXPECT_EQ(error, "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 4100");
}

TEST(PsxExe, LoadRegionFitsExactly) {
  ImageLayout s;
  // 0x80010000 + 0x7F0000 is 0x80800000. The end is exclusive, so this is the largest size that
  // fits at this load address.
  s.text_size = 0x7F0000;
  std::string error;
  EXPECT_TRUE(PS1ExeParser::parse_buffer(make_image(s), error).has_value()) << error;
}

TEST(PsxExe, EntryOutsideRangeWarns) {
  ImageLayout s;
  s.entry = 0x80020000;
  std::string error;
  EXPECT_TRUE(PS1ExeParser::parse_buffer(make_image(s), error).has_value());
  EXPECT_EQ(error,
            "Warning: Entry point 0x80020000 is outside loaded range [0x80010000, 0x80010800). This may "
            "indicate overlay-based loading.");
}

// The same BSS range is refused in the table above. It covers the last 0x400 loaded bytes, so
// clearing BSS would destroy data there unless those bytes are already zero.
TEST(PsxExe, BssOverTrailingZerosAccepted) {
  ImageLayout s;
  s.bss_start = 0x80010400;
  s.bss_size = 0x1000;
  auto image = make_image(s);
  // File offset 2048 + 0x400 corresponds to address 0x80010400, where the BSS begins.
  std::fill(image.begin() + 2048 + 0x400, image.end(), 0);
  std::string error;
  EXPECT_TRUE(PS1ExeParser::parse_buffer(image, error).has_value()) << error;
}

TEST(PsxExe, AnalysisGuardDecoding) {
  struct Case {
    uint32_t count;
    uint32_t payload;
    uint32_t expected;
  };
  // A count is accepted when it is a non-zero multiple of 4, at most 4096, and smaller than the
  // payload; otherwise the result is 0. So 4096 passes with 4100 payload bytes but fails with
  // 4096, and 4100 fails on the cap alone.
  const Case cases[] = {{4096, 4100, 4096}, {4097, 8192, 0}, {4100, 8192, 0}, {0, 4100, 0},
                        {4096, 4096, 0},    {8, 12, 8},      {6, 100, 0}};
  for (const auto& c : cases) {
    Trelvan::PS1ExeHeader h{};
    std::memcpy(h.bytes + 0x7E0, "TRLVGRD1", 8);
    h.set_word(0x7E8, c.count);
    EXPECT_EQ(Trelvan::decode_analysis_guard_bytes(h, c.payload), c.expected) << c.count << "/" << c.payload;
  }
  Trelvan::PS1ExeHeader no_magic{};
  no_magic.set_word(0x7E8, 8);
  EXPECT_EQ(Trelvan::decode_analysis_guard_bytes(no_magic, 100), 0u);
}

TEST(PsxExe, StaticAnalysisBound) {
  ImageLayout s;
  s.text_size = 0x1234;
  std::string error;
  auto exe = PS1ExeParser::parse_buffer(make_image(s), error);
  ASSERT_TRUE(exe.has_value());
  // These calls build on one another. A bound equal to the payload changes nothing; 0x2000 is
  // 0x1234 rounded up to 4 KiB and is accepted without growing the payload; 0x1000 then cuts the
  // payload and the header's text size together.
  EXPECT_TRUE(Trelvan::apply_static_analysis_bound(*exe, 0x1234, error));
  EXPECT_TRUE(Trelvan::apply_static_analysis_bound(*exe, 0x2000, error));
  EXPECT_EQ(exe->payload.size(), 0x1234u);
  EXPECT_TRUE(Trelvan::apply_static_analysis_bound(*exe, 0x1000, error));
  EXPECT_EQ(exe->payload.size(), 0x1000u);
  EXPECT_EQ(exe->header.text_size(), 0x1000u);

  struct Refusal {
    uint32_t text_size;
    const char* message;
  };
  // The rows rely on the image having been cut to 0x1000 above. 0x7F0004 is larger than the image
  // as well, so its message shows that the RAM limit is tested before the page-rounding rule.
  const Refusal refusals[] = {
      {0, "game.text_size must be nonzero"},
      {0x1002, "game.text_size 0x1002 is not instruction-aligned"},
      {0x7F0004, "game.text_size 0x7F0004 extends past PS1 RAM"},
      {0x1800, "game.text_size 0x1800 exceeds PS-X EXE size 0x1000 and is not its canonical page-rounded "
               "reservation"},
      {0x800, "truncated game.text_size 0x800 must be 4 KiB page-aligned"},
  };
  for (const auto& r : refusals) {
    auto copy = *exe;
    EXPECT_FALSE(Trelvan::apply_static_analysis_bound(copy, r.text_size, error)) << r.text_size;
    EXPECT_EQ(error, r.message);
  }
  auto late_entry = *exe;
  // Header word 0x10 holds the entry point. 0x80010FFC is the last word inside [0x80010000,
  // 0x80011000); the next one is the exclusive end and is refused.
  late_entry.header.set_word(0x10, 0x80010FFC);
  EXPECT_TRUE(Trelvan::apply_static_analysis_bound(late_entry, 0x1000, error));
  late_entry.header.set_word(0x10, 0x80011000);
  EXPECT_FALSE(Trelvan::apply_static_analysis_bound(late_entry, 0x1000, error));
  EXPECT_EQ(error, "game.text_size 0x1000 excludes entry_pc 0x80011000");
}

TEST(PsxExe, FileLargerThanTheRamWindowIsRefusedBeforeItIsRead) {
  // An image can hold at most the header and the whole 8 MiB window.
  ImageLayout s;
  s.load = 0x80000000;
  s.entry = 0x80000000;
  s.text_size = 0x800000;
  struct Case {
    const char* name;
    uint64_t file_bytes;
    const char* error;  // null: accepted
  } cases[] = {
      {"header plus the whole window", 2048 + 0x800000, nullptr},
      {"one byte more", 2048 + 0x800000 + 1,
       "File size mismatch: header specifies 8390656 bytes total (2048 + 8388608), got 8390657"},
  };
  const std::string path = testing::TempDir() + "psx_exe_oversize.exe";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::vector<uint8_t> image = make_image(s, 0);
      image.resize(static_cast<size_t>(c.file_bytes), 0);
      // The stream has a block of its own so that the file is flushed and closed before parse_file
      // opens it.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    std::string error;
    const auto exe = PS1ExeParser::parse_file(path, error);
    EXPECT_EQ(exe.has_value(), c.error == nullptr) << error;
    if (c.error) {
      EXPECT_EQ(error, c.error);
    }
  }
  std::remove(path.c_str());
}

TEST(PsxExe, ParseFileMessages) {
  std::string error;
  EXPECT_FALSE(PS1ExeParser::parse_file("/nonexistent/dir/game.exe", error).has_value());
  EXPECT_EQ(error, "Failed to open file: /nonexistent/dir/game.exe");

  const std::string path = testing::TempDir() + "psx_exe_small.exe";
  {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> z(2051, 0);
    out.write(z.data(), z.size());
  }
  EXPECT_FALSE(PS1ExeParser::parse_file(path, error).has_value());
  EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");

  ImageLayout s;
  auto image = make_image(s);
  {
    // Truncation replaces the 2051-byte file left at this path by the previous check.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), image.size());
  }
  auto exe = PS1ExeParser::parse_file(path, error);
  ASSERT_TRUE(exe.has_value()) << error;
  EXPECT_EQ(exe->payload.size(), 0x800u);
  std::remove(path.c_str());
}
