// The SPU's save-state section: restore it, let the SPU run (samples, DMA,
// register reads and writes, key on and off), and check that what it saves
// then is taken by its own restore.
#include <cmath>
#include <cstring>

#include "devices/spu_test_support.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace spu_test;

std::vector<uint8_t> save() {
  std::vector<uint8_t> b(spu_snapshot_bytes());
  spu_snapshot_write(b.data());
  return b;
}

// A looping sample, four voices (a sweep, noise, reverb sends) and reverb.
void start_song() {
  spu_init();
  std::vector<s16> pcm(28 * 8);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = s16(9000 * std::sin(2 * M_PI * double(i) / 35.0));
  upload(0x1000, encode_adpcm(pcm, SPU_FLAG_LOOP_START, SPU_FLAG_LOOP_END | SPU_FLAG_REPEAT));
  w(kMBase, 0xC000);
  w(kRevVolL, 0x3000);
  w(kMainVolL, 0x3FFF);
  w(kMainVolR, 0x8000 | 0x0020);
  for (int v = 0; v < 4; ++v) {
    wv(v, SPU_V_VOL_LEFT, v % 2 ? 0x2000 : u16(0x8000 | 0x0010 | v));
    wv(v, SPU_V_VOL_RIGHT, 0x1800);
    wv(v, SPU_V_PITCH, u16(0x0800 + v * 0x0310));
    wv(v, SPU_V_START, 0x1000 >> 3);
    wv(v, SPU_V_ADSR1, u16(0x0A80 + v));
    wv(v, SPU_V_ADSR2, u16(0x4000 | (0x40 << 6) | (v * 3)));
  }
  w(kNonLo, 0x0004);
  w(kEonLo, 0x0003);
  w(kSpuCnt, 0x8000 | 0x0080 | (0x5 << 10) | (0x2 << 8));
  w(kKonLo, 0x000F);
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  std::vector<FuzzSeed> seeds;
  spu_init();
  seeds.push_back({"idle", save()});
  start_song();
  render(100);
  seeds.push_back({"playing", save()});
  w(kKoffLo, 0x0003);
  render(301);
  seeds.push_back({"releasing", save()});
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = (spu_init(), true);
  (void)once;
  if (!spu_snapshot_read(data, static_cast<int>(size))) return 0;
  render(64);
  for (u32 reg = 0; reg < 0x200; reg += 2) r(reg);
  for (int i = 0; i < 16 && spu_dma_ready(); ++i) spu_dma_write(0x12345678u * u32(i + 1));
  for (int i = 0; i < 16 && spu_dma_ready(); ++i) spu_dma_read();
  w(kKonLo, 0x00F0);
  render(97);
  w(kKoffLo, 0x000F);
  render(33);
  const std::vector<uint8_t> after = save();
  if (!spu_snapshot_read(after.data(), static_cast<int>(after.size()))) {
    fuzz_fail("a state the SPU reached is refused by its restore");
  }
  spu_init();
  return 0;
}
