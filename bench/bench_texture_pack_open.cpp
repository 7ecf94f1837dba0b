// Opening a texture pack of many files, as a mod that sets a pack does on the
// calling thread: 100,000 PNG names beside a Hashes.ini, and the other pack
// format's 100,000 names in one folder and its 262,144-file cap in a deep
// tree (each file in its own chain of folders, the shape whose sort by path
// components cost most). Goal: the worst shape within the caps near the
// flat folders, each well under a second and a half. Files are empty: only
// their names and the folders are read at open.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "content/duck_texture_pack.h"
#include "content/hd_texture_pack.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

std::string duck_name(size_t i) {
  char name[96];
  std::snprintf(name, sizeof name, "texupload-C16-%016zx-16x16-0-0-16x16.png", i + 1);
  return name;
}

struct HashesPack {
  test_support::TempDir dir{"skarvel-bench-hd-open"};
  HashesPack() {
    const fs::path folder = dir.path() / "game-texture-replacements";
    fs::create_directories(folder);
    std::string ini;
    for (size_t i = 0; i < 100000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%08zx-%08zx", i * 2654435761u & 0xFFFFFFFFu, i);
      touch(folder / (std::string(name) + ".png"));
      if (i % 2 == 0) ini += std::string(name) + " = " + name + ".png\n";
    }
    FILE* f = std::fopen((dir.path() / "Hashes.ini").c_str(), "wb");
    if (f) {
      std::fwrite(ini.data(), 1, ini.size(), f);
      std::fclose(f);
    }
  }
};

// `deep`: the files 64 to a folder at the end of a chain of eight (the
// deepest component sort); else all in one folder.
struct DuckPack {
  test_support::TempDir dir{"skarvel-bench-duck-open"};
  DuckPack(size_t files, bool deep) {
    const fs::path root = dir.path() / "replacements";
    fs::create_directories(root);
    fs::path folder = root;
    for (size_t i = 0; i < files; ++i) {
      if (deep && i % 64 == 0) {
        const size_t leaf = i / 64;
        folder = root / "deep" / "er";
        for (int level = 0; level < 6; ++level) folder /= "d" + std::to_string((leaf >> (level * 2)) & 3);
        fs::create_directories(folder);
      }
      touch(folder / duck_name(i));
    }
  }
};

// Each format's pack opened and closed again.
template <typename Pack>
void open_pack(benchmark::State& state, const fs::path& root, int (*create)(const char*, Pack**, char*, size_t),
               void (*destroy)(Pack*)) {
  for (auto _ : state) {
    Pack* p = nullptr;
    char error[256];
    if (!create(root.c_str(), &p, error, sizeof error)) state.SkipWithError(error);
    destroy(p);
  }
}

void BM_HashesPack100000Pngs(benchmark::State& state) {
  static HashesPack pack;
  open_pack(state, pack.dir.path(), hd_texture_pack_create, hd_texture_pack_destroy);
}
BENCHMARK(BM_HashesPack100000Pngs)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DuckPack100000NamesInOneFolder(benchmark::State& state) {
  static DuckPack pack(100000, false);
  open_pack(state, pack.dir.path(), duck_texture_pack_create, duck_texture_pack_destroy);
}
BENCHMARK(BM_DuckPack100000NamesInOneFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DuckPackAtItsFileCapInADeepTree(benchmark::State& state) {
  static DuckPack pack(262144, true);
  open_pack(state, pack.dir.path(), duck_texture_pack_create, duck_texture_pack_destroy);
}
BENCHMARK(BM_DuckPackAtItsFileCapInADeepTree)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
