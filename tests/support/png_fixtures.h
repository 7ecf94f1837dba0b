// PNG files of every colour type, made with ImageMagick, and their pixels as
// an outside decoder reads them: the reference both texture packs' decoders
// are compared with.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace test_files {

constexpr const char* kConvert = "/usr/bin/convert";

struct PngFixture {
  const char* name;
  std::vector<std::string> args;  // before the output name
  bool sixteen_bit;               // compared with ImageMagick's 8-bit output
};

// 37 x 23 pictures, one per colour type, bit depth and interlacing.
inline std::vector<PngFixture> png_fixtures() {
  const std::vector<std::string> base = {"-seed", "7", "-size", "37x23", "plasma:"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> a = base;
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  };
  return {
      {"palette", with({"-colors", "13", "PNG8:"}), false},
      {"grey", {"-size", "37x23", "gradient:white-black", "-define", "png:color-type=0", "-depth", "8"}, false},
      {"grey with alpha",
       {"-size", "37x23", "gradient:white-black", "-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel",
        "-define", "png:color-type=4", "-depth", "8"},
       false},
      {"rgb", with({"PNG24:"}), false},
      {"rgba", with({"-alpha", "set", "-channel", "A", "-fx", "j/h", "+channel", "PNG32:"}), false},
      {"rgb 16-bit", with({"-depth", "16", "PNG48:"}), true},
      {"rgba 16-bit", with({"-alpha", "set", "-channel", "A", "-fx", "j/h", "+channel", "-depth", "16", "PNG64:"}),
       true},
      {"adam7", with({"-interlace", "PNG", "PNG24:"}), false},
  };
}

// Writes the fixture to file (a prefix such as PNG24: belongs to the name).
inline void make_png_fixture(const PngFixture& f, const std::filesystem::path& file,
                             const std::filesystem::path& log) {
  std::vector<std::string> args = f.args;
  std::string prefix;
  if (!args.empty() && args.back().back() == ':' && args.back().rfind("PNG", 0) == 0) {
    prefix = args.back();
    args.pop_back();
  }
  args.push_back(prefix + file.string());
  args.insert(args.begin(), kConvert);
  ASSERT_EQ(run_program(args, log), 0) << f.name;
}

// The file's pixels as RGBA8 bytes: python3-pil's decoding, or ImageMagick's
// reduced to 8 bits for 16-bit files.
inline std::string reference_rgba(const std::filesystem::path& file, bool sixteen_bit,
                                  const std::filesystem::path& scratch) {
  int rc;
  if (sixteen_bit) {
    rc = run_program({kConvert, file.string(), "-depth", "8", "rgba:-"}, scratch);
  } else {
    rc = run_program({SKARVEL_PYTHON3, "-c",
                      "import sys\nfrom PIL import Image\n"
                      "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())",
                      file.string()},
                     scratch);
  }
  EXPECT_EQ(rc, 0) << file;
  return read_text(scratch);
}

// The largest difference between the reference bytes and decoded pixels.
inline int worst_difference(const std::string& expected, const unsigned char* pixels) {
  int worst = 0;
  for (size_t b = 0; b < expected.size(); ++b) {
    const int d = int((unsigned char)expected[b]) - int(pixels[b]);
    worst = std::max(worst, d < 0 ? -d : d);
  }
  return worst;
}

}  // namespace test_files
