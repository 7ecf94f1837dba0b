// A stand-in fuzz target for checking run_all itself, never run with the
// real targets: it takes SKARVEL_STANDIN_MS milliseconds over its seed
// ("SKARVEL_STANDIN_SLOW=seed") or over every other input ("=mutation"), and
// no time otherwise, so a check can make one unit as slow as it needs. The
// empty input libFuzzer tries once before its seeds is never slow: it is not
// a mutation, and the run could end before any mutation were tried.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "fuzz/fuzz_support.h"

namespace {

constexpr char kSeed[] = "seed";

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() { return {{"seed", std::vector<uint8_t>(kSeed, kSeed + std::strlen(kSeed))}}; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const long ms = [] {
    const char* v = std::getenv("SKARVEL_STANDIN_MS");
    return v ? std::strtol(v, nullptr, 10) : 0L;
  }();
  static const char* const slow = std::getenv("SKARVEL_STANDIN_SLOW");
  if (ms <= 0 || !slow || size == 0) return 0;
  const bool seed = size == std::strlen(kSeed) && std::memcmp(data, kSeed, size) == 0;
  if (seed == (std::strcmp(slow, "seed") == 0)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}
