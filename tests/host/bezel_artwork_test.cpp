// Bezel artwork reading: the file is checked by kind and size before it is
// read whole, the picture's size before it is decoded, and every refusal
// says why and leaves the file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "frontend/png_writer.h"
#include "host/session_run.h"
#include "support/bounded_child.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using TrelvanV4::kBezelMaxFileBytes;
using TrelvanV4::kBezelMaxSide;
using TrelvanV4::session_decode_bezel;

// Fills the pixels by formula, so the bytes start 11, 48, 85 and vary without a stored picture.
// The path comes back so that a table row can write the file and name it at once; EXPECT is used
// because ASSERT needs a function returning void.
std::string png(const test_support::TempDir& dir, const std::string& name, u32 w, u32 h) {
  std::vector<u8> rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = u8(i * 37 + 11);
  EXPECT_EQ(png_save_rgb(dir.str(name).c_str(), rgb.data(), w, h), 1);
  return dir.str(name);
}

// A file of `size` bytes that takes no room (a hole), for the size limit.
std::string sparse(const test_support::TempDir& dir, const std::string& name, uint64_t size) {
  // resize_file needs an existing file, so an empty one is created first; the temporary stream
  // closes at the end of this statement.
  std::ofstream(dir.str(name), std::ios::binary);
  fs::resize_file(dir.str(name), size);
  return dir.str(name);
}

TEST(BezelArtwork, DecodesAPictureAndRefusesEveryOtherInputWithItsReason) {
  test_support::TempDir dir("bezel");
  ASSERT_EQ(mkfifo(dir.str("fifo.png").c_str(), 0600), 0);
  fs::create_directories(dir.path() / "folder.png");
  const std::string limit = std::to_string(kBezelMaxFileBytes);
  const std::string side = std::to_string(kBezelMaxSide);
  const struct Case {
    std::string path;
    int w, h;          // decoded size, 0 when refused
    std::string why;   // exact reason when refused
  } cases[] = {
      {png(dir, "small.png", 3, 2), 3, 2, ""},
      {png(dir, "widest.png", u32(kBezelMaxSide), 1), kBezelMaxSide, 1, ""},
      {png(dir, "too_wide.png", u32(kBezelMaxSide) + 1, 1), 0, 0,
       std::to_string(kBezelMaxSide + 1) + "x1 is larger than " + side + " pixels a side"},
      {png(dir, "too_tall.png", 1, u32(kBezelMaxSide) + 1), 0, 0,
       "1x" + std::to_string(kBezelMaxSide + 1) + " is larger than " + side + " pixels a side"},
      {sparse(dir, "at_limit.png", kBezelMaxFileBytes), 0, 0, "unknown image type"},
      {sparse(dir, "over_limit.png", kBezelMaxFileBytes + 1), 0, 0,
       "\"" + dir.str("over_limit.png") + "\" is larger than " + limit + " bytes"},
      {dir.str("fifo.png"), 0, 0, "\"" + dir.str("fifo.png") + "\" is a pipe (FIFO), not a file"},
      {dir.str("folder.png"), 0, 0, "\"" + dir.str("folder.png") + "\" is a folder, not a file"},
      {dir.str("missing.png"), 0, 0, "\"" + dir.str("missing.png") + "\": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::error_code ec;
    const auto size_before = fs::file_size(c.path, ec);
    // Opening a FIFO that has no writer can block for good. The bounded run turns such a wait into
    // `ended` being false, where a direct call would hang the test program.
    const test_support::BoundedRun r = test_support::run_bounded([&](int out) {
      // The outputs start with leftovers on purpose: a refusal must clear the pixels and set 0x0
      // itself, and a success must empty the reason.
      std::vector<uint8_t> rgba{9};
      int w = -1, h = -1;
      std::string why = "stale";
      const bool ok = session_decode_bezel(c.path, &rgba, &w, &h, &why);
      // Four bytes a pixel: small.png, 3x2, must give 24.
      const bool consistent = ok ? rgba.size() == size_t(w) * size_t(h) * 4 && why.empty()
                                 : rgba.empty() && w == 0 && h == 0;
      // The result leaves the child as one line, "3x2|1|" for small.png, with the reason after the
      // last bar on a refusal.
      test_support::child_say(out, std::to_string(w) + "x" + std::to_string(h) + "|" + std::to_string(consistent) +
                                       "|" + (ok ? std::string() : why));
      return 0;
    });
    ASSERT_TRUE(r.ended) << "the read waited";
    EXPECT_EQ(r.output, std::to_string(c.w) + "x" + std::to_string(c.h) + "|1|" + c.why);
    std::error_code ec_after;
    // When the size cannot be had, as for missing.png, this overload returns the same all-ones
    // value both times, so the comparison still holds.
    EXPECT_EQ(fs::file_size(c.path, ec_after), size_before);
  }
  EXPECT_TRUE(fs::is_fifo(dir.str("fifo.png")));
  EXPECT_TRUE(fs::is_empty(dir.path() / "folder.png"));
}

TEST(BezelArtwork, ThePixelsAreThePicturesInRgbaOrder) {
  test_support::TempDir dir("bezel");
  // Six different values, so that a swapped channel or pixel would show; the alpha of 255 is added
  // by the decoder.
  const u8 rgb[] = {10, 20, 30, 40, 50, 60};
  ASSERT_EQ(png_save_rgb(dir.str("two.png").c_str(), rgb, 2, 1), 1);
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  std::string why;
  ASSERT_TRUE(session_decode_bezel(dir.str("two.png"), &rgba, &w, &h, &why)) << why;
  EXPECT_EQ(rgba, (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));
}

}  // namespace
