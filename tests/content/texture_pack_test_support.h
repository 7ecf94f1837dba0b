// What the texture pack tests share: an XXH3-keyed pack opened over a test's
// folder for the test's length, and PNG files made by an outside converter.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "content/duck_texture_pack.h"
#include "support/png_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace texture_test {

// Tests that read the pack's inner state extend this with their readers.
struct DuckPack {
  DuckTexturePack* pack = nullptr;
  explicit DuckPack(const std::string& root) {
    char error[256] = {};
    EXPECT_EQ(duck_texture_pack_create(root.c_str(), &pack, error, sizeof error), 1) << error;
  }
  explicit DuckPack(const test_support::TempDir& dir) : DuckPack(dir.str()) {}
  DuckPack(const DuckPack&) = delete;
  DuckPack& operator=(const DuckPack&) = delete;
  ~DuckPack() { close(); }
  // Destroying writes the queued dumps first.
  void close() {
    duck_texture_pack_destroy(pack);
    pack = nullptr;
  }
};

// Keys and match records compared field by field: a copy of either leaves
// whatever its padding bytes held, so comparing their bytes fails at random.
inline bool same_key(const DuckTextureKey& a, const DuckTextureKey& b) {
  return a.texture_hash == b.texture_hash && a.palette_hash == b.palette_hash &&
         a.source_width == b.source_width && a.source_height == b.source_height && a.offset_x == b.offset_x &&
         a.offset_y == b.offset_y && a.width == b.width && a.height == b.height && a.kind == b.kind &&
         a.format == b.format && a.semi_transparent == b.semi_transparent && a.palette_first == b.palette_first &&
         a.palette_last == b.palette_last;
}
inline bool same_match(const DuckTextureMatch& a, const DuckTextureMatch& b) {
  return same_key(a.key, b.key) && a.id == b.id && a.path == b.path && a.origin_u == b.origin_u &&
         a.origin_v == b.origin_v && a.extent_u == b.extent_u && a.extent_v == b.extent_v;
}

// Runs the converter with `args`, writing `type` + out (a "PNG32:" type
// forces 8-bit RGBA); the converter's output goes to out.log.
inline void make_png(std::vector<std::string> args, const std::filesystem::path& out, const std::string& type = "") {
  std::filesystem::create_directories(out.parent_path());
  args.insert(args.begin(), test_files::kConvert);
  args.push_back(type + out.string());
  ASSERT_EQ(test_files::run_program(args, out.string() + ".log"), 0) << out;
}

}  // namespace texture_test
