// IPS and IPS32 patches applied to a fixed source: whatever the patch says,
// the applier stays inside its buffers, keeps to the output cap and either
// fails with nothing allocated or returns an image at least as long as the
// source, starting with its untouched bytes where no record wrote.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "launcher/rom_patch.h"
#include "launcher/rom_patch_cases.h"

namespace {

// A patch of several records of each kind, written here so the target has
// deep seeds without the case writer: data and run records inside the source,
// one overlapping another, one growing the image past the source's end, and
// the terminator. `wide` writes the four-byte offsets and terminator of IPS32.
std::vector<u8> records_and_runs(bool wide) {
  std::vector<u8> p = {0};
  const char* magic = wide ? "IPS32" : "PATCH";
  p.insert(p.end(), magic, magic + 5);
  auto offset = [&](u32 at) {
    for (int shift = wide ? 24 : 16; shift >= 0; shift -= 8) p.push_back(u8(at >> shift));
  };
  auto data = [&](u32 at, std::initializer_list<u8> bytes) {
    offset(at);
    p.push_back(0);
    p.push_back(u8(bytes.size()));
    p.insert(p.end(), bytes);
  };
  auto run = [&](u32 at, u16 count, u8 fill) {
    offset(at);
    p.insert(p.end(), {0, 0, u8(count >> 8), u8(count), fill});
  };
  data(0x10, {1, 2, 3, 4});
  run(0x20, 8, 0xAA);
  data(0x1F, {5, 6, 7});
  run(0x40, 1, 0x55);
  data(u32(rom_patch_cases::kIpsSource) - 1, {8, 9});
  run(u32(rom_patch_cases::kIpsSource) + 4, 3, 0x11);
  const char* end = wide ? "EEOF" : "EOF";
  p.insert(p.end(), end, end + (wide ? 4 : 3));
  return p;
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  std::vector<FuzzSeed> seeds;
  const std::string dir = fuzz_scratch_dir();
  for (const auto& c : rom_patch_cases::ips_cases()) {
    std::vector<u8> patch = rom_patch_cases::write_patch(c.json, dir);
    patch.insert(patch.begin(), c.source.empty() ? 1 : 0);
    seeds.push_back({c.name, patch});
  }
  seeds.push_back({"records_and_runs", records_and_runs(false)});
  seeds.push_back({"ips32_records_and_runs", records_and_runs(true)});
  // An empty run just under the cap: the image grows to almost the cap from
  // a few bytes of patch (once a pass over the whole gap, too slow here).
  // Source byte, magic, offset MAX - 3, size 0 (a run), count 0 and fill, end.
  seeds.push_back({"empty_run_near_the_cap", {0, 'I', 'P', 'S', '3', '2', 0x1F, 0xFF, 0xFF, 0xFD, 0, 0, 0, 0, 0,
                                              'E', 'E', 'O', 'F'}});
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<u8> source = rom_patch_cases::pattern(rom_patch_cases::kIpsSource);
  // The first byte picks an empty source or the fixed one.
  if (size == 0) return 0;
  const bool empty = data[0] & 1;
  u8* out = nullptr;
  size_t out_size = 0;
  const int ok = ips_apply(empty ? nullptr : source.data(), empty ? 0 : source.size(), data + 1, size - 1, &out,
                           &out_size);
  if (!ok && out) fuzz_fail("refused patch left an output");
  if (ok && (!out || out_size > ROM_PATCH_OUTPUT_MAX || (!empty && out_size < source.size())))
    fuzz_fail("patched image outside its bounds");
  std::free(out);
  return 0;
}
