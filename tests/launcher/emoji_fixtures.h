// Fixtures of the colour-emoji checks, made at test time by
// emoji_fixtures.py: flag sheets drawn with Pillow, a colour font cut down
// with fontTools, and the font's own facts (its tallest strike, a glyph's
// placement and embedded PNG) as the outside reference.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace emoji_fixtures {

namespace fs = std::filesystem;

constexpr const char* kNotoFont = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
constexpr const char* kPlainFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Runs emoji_fixtures.py with the arguments; its standard output lands in
// `out`. True when it succeeded.
inline bool run(std::vector<std::string> args, const fs::path& out) {
  args.insert(args.begin(), {SKARVEL_PYTHON3, test_paths::source_dir() + "/launcher/emoji_fixtures.py"});
  return test_files::run_program(args, out) == 0;
}

struct Rect {
  int x0, y0, x1, y1;  // x1, y1 exclusive
  int r, g, b, a;
};

// A transparent width x height picture with the rectangles filled, in the
// format of the file's extension.
inline bool write_sheet(const fs::path& file, int width, int height, const std::vector<Rect>& rects) {
  std::vector<std::string> args = {"sheet", file.string(), std::to_string(width), std::to_string(height)};
  for (const Rect& r : rects) {
    std::ostringstream op;
    op << "rect:" << r.x0 << ':' << r.y0 << ':' << r.x1 << ':' << r.y1 << ':' << r.r << ':' << r.g << ':' << r.b
       << ':' << r.a;
    args.push_back(op.str());
  }
  return run(args, file.string() + ".log");
}

// The font's tallest strike and one glyph's placement and picture there.
struct GlyphFacts {
  int strike_height = 0;
  int strike_index = -1;
  int ascender = 0;
  int width = 0, height = 0;
  int bearing_x = 0, bearing_y = 0;
  std::vector<uint8_t> rgba;  // straight, rows top to bottom
};

inline bool glyph_facts(const std::string& font, uint32_t code_point, const fs::path& dir, GlyphFacts* facts) {
  std::ostringstream hex;
  hex << std::hex << code_point;
  const fs::path out = dir / "facts.txt", rgba = dir / "glyph.rgba";
  if (!run({"facts", font, hex.str(), rgba.string()}, out)) return false;
  std::istringstream in(test_files::read_text(out));
  std::string word;
  in >> word >> facts->strike_height >> facts->strike_index >> facts->ascender;
  if (word != "tallest") return false;
  in >> word >> facts->width >> facts->height >> facts->bearing_x >> facts->bearing_y;
  if (word != "glyph") return false;
  const std::string bytes = test_files::read_text(rgba);
  facts->rgba.assign(bytes.begin(), bytes.end());
  return facts->rgba.size() == size_t(facts->width) * size_t(facts->height) * 4;
}

// A copy of the font holding only the code point's glyph, every advance set
// to `advance_units` (negative: kept).
inline bool subset_font(const std::string& font, const fs::path& out, uint32_t code_point, int advance_units) {
  std::ostringstream hex;
  hex << std::hex << code_point;
  return run({"subset", font, out.string(), hex.str(), advance_units < 0 ? "-" : std::to_string(advance_units)},
             out.string() + ".log");
}

// Checks that depend on the process-wide emoji state (the font chosen once,
// the flag sheet before its first load) each need a process of their own.
constexpr const char* kCaseProcessEnv = "SKARVEL_EMOJI_CASE_PROCESS";

// True in a process started for one case. Otherwise runs the current case
// in a new process of this program and checks that it passed there.
inline bool in_case_process() {
  if (std::getenv(kCaseProcessEnv)) return true;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  test_support::TempDir dir("skarvel-emoji-case");
  const test_support::ScopedEnv marker(kCaseProcessEnv, "1");
  const int rc = test_files::run_program({"/proc/self/exe", "--gtest_filter=" + name}, dir.path() / "out.txt");
  const std::string out = test_files::read_text(dir.path() / "out.txt");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  return false;
}

}  // namespace emoji_fixtures
