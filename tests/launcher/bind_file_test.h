// A binding store's file in a private temporary folder, with SDL started on
// its dummy video driver so that key and pad names are SDL2's own.
#pragma once
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace launcher_test {

class BindFileTest : public ::testing::Test {
 protected:
  explicit BindFileTest(const char* file_name) : path_(dir_.str(file_name)) {}
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  void TearDown() override { SDL_Quit(); }
  const char* path() const { return path_.c_str(); }
  void write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }
  std::string text() const { return test_files::read_text(path_); }

  test_support::TempDir dir_{"skarvel-bind-file"};
  std::string path_;
};

}  // namespace launcher_test
