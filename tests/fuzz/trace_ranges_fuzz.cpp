// The debug server's range-list parser: whatever the text, nothing is written
// past the capacity, the result lies in -2..capacity and every stored range
// is physical with hi above lo.
#include <cstring>
#include <string>

#include "debug/trace_tables.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

constexpr int kMaxCapacity = 8;
constexpr u32 kGuard = 0xDEADBEEFu;

}  // namespace

// The first byte picks the capacity (0..8); the rest is the text.
std::vector<FuzzSeed> fuzz_seeds() {
  return {
      {"two", bytes(std::string("\x04") + "0x1000,0x2000; 0x80030000 , 0x80030010")},
      {"over", bytes(std::string("\x02") + "1,2;3,4;5,6")},
      {"octal", bytes(std::string("\x01") + " 010 ,011 ")},
      {"blank", bytes(std::string("\x03") + " \t ")},
      {"trailing", bytes(std::string("\x03") + "0x10,0x20;")},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int capacity = data[0] % (kMaxCapacity + 1);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  PsxTraceRange out[kMaxCapacity + 1];
  for (PsxTraceRange& r : out) r = {kGuard, kGuard};
  const int n = psx_debug_parse_trace_ranges(text.c_str(), out, capacity);
  if (n < -2 || n > capacity) fuzz_fail("result outside -2..capacity");
  if (out[capacity].lo != kGuard || out[capacity].hi != kGuard) fuzz_fail("write past capacity");
  for (int i = 0; i < n; ++i)
    if (out[i].hi <= out[i].lo || out[i].hi > kDebugPhysicalMask) fuzz_fail("stored range not physical with hi > lo");
  return 0;
}
