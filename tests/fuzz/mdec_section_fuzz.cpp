// The movie decoder's save-state section: restore it, let the decoder take
// more of a command and give out its output, and check that what it saves
// then is taken by its own restore.
#include "core/cycles.h"
#include "devices/mdec_fixture.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace mdec_test;

void reset() {
  psx_cycle_count = 10'000'000;
  mdec_init();
}

std::vector<uint8_t> save() {
  std::vector<uint8_t> b(mdec_snapshot_bytes());
  mdec_snapshot_write(b.data());
  return b;
}

// Two macroblocks of a 16-bit colour decode.
std::vector<u32> movie() {
  std::vector<u16> hw;
  for (u32 b = 0; b < 12; ++b) {
    const std::vector<u16> blk = block(static_cast<u16>(0x0400 | (b * 13 & 0x3F)), {{0, s16(b * 5 - 12)}, {3, 4}});
    hw.insert(hw.end(), blk.begin(), blk.end());
  }
  if (hw.size() % 2) hw.insert(hw.begin(), kPad);
  std::vector<u32> w{decode_cmd(2, static_cast<u32>(hw.size() / 2))};
  for (u32 v : pack(hw)) w.push_back(v);
  return w;
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  std::vector<FuzzSeed> seeds;
  reset();
  seeds.push_back({"idle", save()});
  write_words(standard_scale_table());
  const std::vector<u32> w = movie();
  const u32 half = static_cast<u32>(w.size() / 2);
  mdec_dma_write_words(w.data(), half);
  seeds.push_back({"collecting", save()});
  // The same with 16-bit scale entries the scale command never makes (bytes
  // 196..323), quantisation 255 (bytes 68..195) and the collected halfwords
  // (from byte 340) a block of saturated terms: the IDCT's sums once
  // overflowed 32 bits on such a restore.
  std::vector<uint8_t> wide = seeds.back().bytes;
  for (u32 i = 68; i < 196; ++i) wide[i] = 0xFF;
  for (u32 i = 196; i < 324; i += 2) wide[i] = 0xFF, wide[i + 1] = 0x7F;
  for (u32 i = 340; i + 1 < wide.size(); i += 2) wide[i] = 0xFF, wide[i + 1] = i == 340 ? 0xFD : 0x01;
  seeds.push_back({"collecting_full_range_scale", wide});
  mdec_dma_write_words(w.data() + half, static_cast<u32>(w.size()) - half);
  seeds.push_back({"output_ready", save()});
  for (int i = 0; i < 40; ++i) mdec_read(MDEC_PORT_DATA);
  seeds.push_back({"output_half_read", save()});
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = (reset(), true);
  (void)once;
  if (!mdec_snapshot_read(data, static_cast<u32>(size))) return 0;
  mdec_read(MDEC_PORT_STATUS);
  for (int i = 0; i < 64 && mdec_dma_read_ready(); ++i) mdec_dma_read_word();
  const std::vector<u32> w = movie();
  for (u32 v : w) {
    if (!mdec_dma_write_ready()) break;
    mdec_dma_write_word(v);
  }
  u32 out[96];
  mdec_dma_read_words(out, 96);
  for (int i = 0; i < 16; ++i) mdec_read(MDEC_PORT_DATA);
  const std::vector<uint8_t> after = save();
  if (!mdec_snapshot_read(after.data(), static_cast<u32>(after.size()))) {
    fuzz_fail("a state the movie decoder reached is refused by its restore");
  }
  reset();
  return 0;
}
