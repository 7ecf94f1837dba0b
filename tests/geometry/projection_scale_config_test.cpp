// game.toml's field-of-view scale: taken in (0, 8], 1.0 for anything else,
// with the reason on standard error.
#include "geometry/projection_scale_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// Each row writes its own file, loads the scale from it and checks both the number and the text on
// standard error. The rows sit on both sides of the limits: 8.0 is accepted and 8.001 is not,
// 0.001 is accepted and 0 is not.
TEST(ProjectionScaleConfig, ValuesAndRefusals) {
  test_support::TempDir dir("fov-scale");
  // Reasons that stop at the opening bracket leave the rest of the message free; those that end in
  // a newline fix the complete line.
  struct Case {
    const char* name;
    const char* text;  // null: no file
    double scale;
    const char* reason;  // "" when nothing is reported
  } cases[] = {
      {"no file", nullptr, 1.0, "trelvan: [video] fov_scale ignored ("},
      {"no video table", "[game]\nname = \"x\"\n", 1.0, ""},
      {"no key", "[video]\nvsync = 1\n", 1.0, ""},
      {"integer", "[video]\nfov_scale = 2\n", 2.0, ""},
      {"largest", "[video]\nfov_scale = 8.0\n", 8.0, ""},
      {"smallest step", "[video]\nfov_scale = 0.001\n", 0.001, ""},
      {"above 8", "[video]\nfov_scale = 8.001\n", 1.0,
       "trelvan: [video] fov_scale ignored (must be > 0 and <= 8); using 1.0 (faithful)\n"},
      {"zero", "[video]\nfov_scale = 0\n", 1.0,
       "trelvan: [video] fov_scale ignored (must be > 0 and <= 8); using 1.0 (faithful)\n"},
      {"negative", "[video]\nfov_scale = -1.5\n", 1.0,
       "trelvan: [video] fov_scale ignored (must be > 0 and <= 8); using 1.0 (faithful)\n"},
      {"nine", "[video]\nfov_scale = 9\n", 1.0,
       "trelvan: [video] fov_scale ignored (must be > 0 and <= 8); using 1.0 (faithful)\n"},
      {"infinite", "[video]\nfov_scale = inf\n", 1.0,
       "trelvan: [video] fov_scale ignored (must be > 0 and <= 8); using 1.0 (faithful)\n"},
      {"not a number", "[video]\nfov_scale = nan\n", 1.0,
       "trelvan: [video] fov_scale ignored (must be > 0 and <= 8); using 1.0 (faithful)\n"},
      {"text", "[video]\nfov_scale = \"2\"\n", 1.0,
       "trelvan: [video] fov_scale ignored (must be a number); using 1.0 (faithful)\n"},
      {"video not a table", "video = 3\n", 1.0, "trelvan: [video] fov_scale ignored ("},
      {"broken file", "[video\nfov_scale = 2\n", 1.0, "trelvan: [video] fov_scale ignored ("},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives every row a fresh name, so the row without a file cannot find one left by
    // another row.
    const std::string path = dir.str("game" + std::to_string(n++) + ".toml");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it.
    if (c.text) std::ofstream(path, std::ios::binary) << c.text;
    testing::internal::CaptureStderr();
    EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(path.c_str()), c.scale);
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 can only match at the start, so this is a prefix test.
    if (*c.reason) { EXPECT_EQ(err.rfind(c.reason, 0), 0u) << err; }
    else EXPECT_EQ(err, "");
    // Every fixture except the broken one is TOML another parser accepts too.
    if (c.text && std::string(c.name) != "broken file") {
      const std::string log = dir.str("tomllib" + std::to_string(n) + ".txt");
      // tomllib raises on invalid TOML and Python then exits with a non-zero code. This shows that
      // the refused values, inf and nan included, are turned down for their meaning and not for
      // their syntax.
      EXPECT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                         "import sys, tomllib\nwith open(sys.argv[1], 'rb') as f: tomllib.load(f)\n",
                                         path},
                                        log),
                0)
          << test_files::read_text(log);
    }
  }
}

}  // namespace
