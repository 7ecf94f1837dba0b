// The HD texture pack's saved upload tracking: check and load must agree on
// every input, a refused blob must leave the pack as it was, and a blob that
// loads must save back to the same bytes.
#include <cstdlib>
#include <cstring>
#include <random>

#include "content/hd_texture_pack.h"
#include "fuzz/fuzz_support.h"

namespace {

// The caller owns the pack: fuzz_seeds() destroys its own, while the fuzz target keeps one for the
// life of the process. The file has to be written first, since the pack opens on the folder that
// holds it. Its single zero byte is no PNG image, so creating the pack must succeed without one it
// can decode.
HdTexturePack* make_pack() {
  const uint8_t byte = 0;
  fuzz_write_file("1-2.png", &byte, 1);
  HdTexturePack* pack = nullptr;
  if (!hd_texture_pack_create(fuzz_scratch_dir().c_str(), &pack, nullptr, 0)) fuzz_fail("the pack did not open");
  return pack;
}

// The library hands over a malloc'd buffer, so the bytes are copied out before it goes back
// through free(). Returning a vector lets the callers compare two states with a plain !=.
std::vector<uint8_t> save(const HdTexturePack* pack) {
  void* data = nullptr;
  size_t size = 0;
  if (!hd_texture_pack_tracking_state_save(pack, &data, &size)) fuzz_fail("tracking the pack holds cannot be saved");
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  std::free(data);
  return bytes;
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  std::vector<FuzzSeed> seeds;
  HdTexturePack* pack = make_pack();
  seeds.push_back({"empty", save(pack)});
  // The fixed seed gives the same run of numbers every time, so writing the seeds again with the
  // same build repeats the same uploads.
  std::mt19937 rng(7);
  // Widths and heights below run from 1 to 64, so 4096 pixels cover the largest upload.
  std::vector<u16> pixels(64 * 64, 0x1234);
  for (int i = 0; i < 40; ++i) {
    const u32 w = rng() % 64 + 1, h = rng() % 64 + 1;
    // x reaches 1099 and y 559, beyond the 1024 by 512 area the invalidations start in, so some
    // uploads begin outside it.
    hd_texture_pack_track_upload(pack, rng() % 1100, rng() % 560, w, h, pixels.data(), pixels.size(), nullptr);
    if (i % 3 == 0) hd_texture_pack_invalidate(pack, rng() % 1024, rng() % 512, rng() % 40 + 1, rng() % 40 + 1);
    // True for i = 9, 19, 29 and 39: four seeds, each with ten more uploads behind it than the
    // last.
    if (i % 10 == 9) seeds.push_back({"tracked_" + std::to_string(i), save(pack)});
  }
  hd_texture_pack_destroy(pack);
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The pack outlives the input, so each run starts from whatever tracking the previous one left.
  // That is why the state to compare against is saved anew before every load.
  static HdTexturePack* pack = make_pack();
  const std::vector<uint8_t> before = save(pack);
  const int valid = hd_texture_pack_tracking_state_check(data, size);
  // The two results are compared as ints, so they must be the same number, not merely both
  // nonzero.
  if (hd_texture_pack_tracking_state_load(pack, data, size) != valid) fuzz_fail("check and load disagree");
  if (!valid) {
    if (save(pack) != before) fuzz_fail("a refused blob changed the pack");
    return 0;
  }
  const std::vector<uint8_t> saved = save(pack);
  if (saved.size() != size || std::memcmp(saved.data(), data, size) != 0) {
    fuzz_fail("a loaded blob does not save back to its own bytes");
  }
  // Tracking goes on from the loaded state.
  const u16 pixels[4] = {1, 2, 3, 4};
  // Bytes of the blob itself choose the place: x is 0 to 1020 in steps of 4 and y 0 to 510 in
  // steps of 2. At the far end the 9 by 9 area crosses the edges, as 1020 + 9 is 1029.
  hd_texture_pack_invalidate(pack, data[size - 1] * 4u, data[size / 2] * 2u, 9, 9);
  // Columns 1022 and 1023 are the last two of VRAM, and the second row, 512, lies just below its
  // bottom edge.
  hd_texture_pack_track_upload(pack, 1022, 511, 2, 2, pixels, 4, nullptr);
  const std::vector<uint8_t> after = save(pack);
  if (!hd_texture_pack_tracking_state_check(after.data(), after.size())) fuzz_fail("saved tracking fails its check");
  return 0;
}
