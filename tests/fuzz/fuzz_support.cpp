// Seed writing and the scratch folder of the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/scratch_dir.h"

const std::string& fuzz_scratch_dir() {
  static const std::string dir = [] {
    // Made before the exit hook is registered, so the hook runs first.
    std::string made = scratch_dir::path();
    std::atexit(scratch_dir::leave);
    return made;
  }();
  return dir;
}

std::string fuzz_write_file(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = fuzz_scratch_dir() + "/" + name;
  // A new file each time: truncating one that holds data makes the file
  // system write it out when it is closed, which costs far more than a run.
  std::remove(path.c_str());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  return path;
}

void fuzz_fail(const char* what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* out = std::getenv("SKARVEL_FUZZ_SEEDS");
  if (!out || !*out) return 0;
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  int written = 0;
  for (const FuzzSeed& s : fuzz_seeds()) {
    std::ofstream f(std::filesystem::path(out) / s.name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(s.bytes.data()), std::streamsize(s.bytes.size()));
    written += f.good() ? 1 : 0;
  }
  std::fprintf(stderr, "%d seeds written to %s\n", written, out);
  std::exit(written > 0 ? 0 : 1);
}
