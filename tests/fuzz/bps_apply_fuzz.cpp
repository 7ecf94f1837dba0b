// BPS patches applied to a fixed source. The patch's own CRC and the source's
// CRC in the footer are set to match before each run (unless the first byte
// says not to), so the fuzzer reaches the numbers and actions behind them.
#include <cstdlib>
#include <cstring>

#include "core/checksums.h"
#include "fuzz/fuzz_support.h"
#include "launcher/rom_patch.h"
#include "launcher/rom_patch_cases.h"

std::vector<FuzzSeed> fuzz_seeds() {
  std::vector<FuzzSeed> seeds;
  const std::string dir = fuzz_scratch_dir();
  for (const auto& c : rom_patch_cases::bps_cases()) {
    std::vector<u8> patch = rom_patch_cases::write_patch(c.json, dir);
    patch.insert(patch.begin(), 0);
    seeds.push_back({c.name, patch});
  }
  // A patch of a few bytes whose target is near the largest output allowed:
  // the costliest input for its size (the whole output is allocated and
  // written), found by the fuzzer; run_all's limit for this target is set
  // from it.
  seeds.push_back({"near_largest_target", {0x00, 0x42, 0x50, 0x53, 0x31, 0xc0, 0x01, 0x7f, 0x7c, 0x7e, 0x80, 0x80,
                                           0xf0, 0xec, 0xd9, 0xcb, 0xf0, 0xec, 0xd9, 0xcb, 0x1e, 0x8b, 0xa2, 0xbe}});
  return seeds;
}

namespace {

void store_le32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = u8(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<u8> source = rom_patch_cases::pattern(rom_patch_cases::kBpsSource);
  if (size == 0) return 0;
  const bool keep_crcs = data[0] & 1;
  std::vector<u8> patch(data + 1, data + size);
  if (!keep_crcs && patch.size() > 18) {
    store_le32(patch.data() + patch.size() - 12, crc32_compute(source.data(), source.size()));
    store_le32(patch.data() + patch.size() - 4, crc32_compute(patch.data(), patch.size() - 4));
  }
  u8* out = nullptr;
  size_t out_size = 0;
  const int ok = bps_apply(source.data(), source.size(), patch.data(), patch.size(), &out, &out_size);
  if (!ok && out) fuzz_fail("refused patch left an output");
  if (ok) {
    if (!out || out_size > ROM_PATCH_OUTPUT_MAX) fuzz_fail("patched image outside its bounds");
    const u32 footer_crc = u32(patch[patch.size() - 8]) | u32(patch[patch.size() - 7]) << 8 |
                           u32(patch[patch.size() - 6]) << 16 | u32(patch[patch.size() - 5]) << 24;
    if ((out_size ? crc32_compute(out, out_size) : 0) != footer_crc) fuzz_fail("target CRC not checked");
  }
  std::free(out);
  return 0;
}
