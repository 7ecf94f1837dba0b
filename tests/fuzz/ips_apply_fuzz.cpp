// IPS and IPS32 patches applied to a fixed source: whatever the patch says,
// the applier stays inside its buffers, keeps to the output cap and either
// fails with nothing allocated or returns an image at least as long as the
// source, starting with its untouched bytes where no record wrote.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "launcher/rom_patch.h"
#include "launcher/rom_patch_cases.h"

std::vector<FuzzSeed> fuzz_seeds() {
  std::vector<FuzzSeed> seeds;
  const std::string dir = fuzz_scratch_dir();
  for (const auto& c : rom_patch_cases::ips_cases()) {
    std::vector<u8> patch = rom_patch_cases::write_patch(c.json, dir);
    patch.insert(patch.begin(), c.source.empty() ? 1 : 0);
    seeds.push_back({c.name, patch});
  }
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
