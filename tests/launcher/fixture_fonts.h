// System fonts for a launcher check: small faces written by
// cjk_font_fixture.py into a folder that becomes fontconfig's only one while
// the object lives, so the characters a check draws come from a face known to
// have them (and nothing else found there has them). The configuration the
// process had is put back at the end.
#pragma once
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/test_paths.h"

namespace launcher_test {

class FixtureFonts {
 public:
  explicit FixtureFonts(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_ / "fonts");
  }
  ~FixtureFonts() {
    if (!before_) return;
    FcConfigSetCurrent(before_);
    FcConfigDestroy(before_);
  }
  FixtureFonts(const FixtureFonts&) = delete;
  FixtureFonts& operator=(const FixtureFonts&) = delete;

  // A face `file` in the folder holding a square for each code point (hex).
  bool add(const std::string& file, const std::vector<std::string>& points) {
    std::vector<std::string> argv = {SKARVEL_PYTHON3, test_paths::source_dir() + "/launcher/cjk_font_fixture.py",
                                     (dir_ / "fonts" / file).string()};
    argv.insert(argv.end(), points.begin(), points.end());
    const bool made = test_files::run_program(argv, dir_ / "fixture.out") == 0;
    EXPECT_TRUE(made) << test_files::read_text(dir_ / "fixture.out");
    return made;
  }
  // The folder made fontconfig's current configuration.
  bool use() {
    const std::string conf = (dir_ / "fonts.conf").string();
    std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << (dir_ / "fonts").string()
                        << "</dir><cachedir>" << (dir_ / "fc-cache").string() << "</cachedir></fontconfig>\n";
    if (!before_) {
      before_ = FcConfigGetCurrent();
      FcConfigReference(before_);
    }
    FcConfig* fixture = FcConfigCreate();
    const bool ok = FcConfigParseAndLoad(fixture, reinterpret_cast<const FcChar8*>(conf.c_str()), FcTrue) &&
                    FcConfigBuildFonts(fixture) && FcConfigSetCurrent(fixture);
    FcConfigDestroy(fixture);  // held as the current one
    return ok;
  }

 private:
  std::filesystem::path dir_;
  FcConfig* before_ = nullptr;
};

}  // namespace launcher_test
