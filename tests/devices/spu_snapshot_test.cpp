// The SPU save-state section: a restore mid-song continues bit for bit, the
// part digests move independently, and damaged sections are refused whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/checksums.h"
#include "spu_test_support.h"

using namespace spu_test;

namespace {

// A looping two-tone sample at 0x1000, eight voices (sweeps, noise, reverb
// sends), sweeping main volume and a running reverb.
void start_song() {
  spu_init();
  // 1120 samples make 40 full blocks and hold 32 periods of one tone and 140 of the other, so the
  // loop point is seamless.
  std::vector<s16> pcm(28 * 40);
  for (size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = s16(9000 * std::sin(2 * M_PI * double(i) / 35.0) + 5000 * std::sin(2 * M_PI * double(i) / 8.0));
  }
  upload(0x1000, encode_adpcm(pcm, SPU_FLAG_LOOP_START, SPU_FLAG_LOOP_END | SPU_FLAG_REPEAT));
  const u16 reverb[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0,
                          0x5280, 0x4EC0, 0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616,
                          0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305, 0x0462, 0x02B7,
                          0x042F, 0x0265, 0x03B1, 0x0261, 0x01A3, 0x0141, 0x8000, 0x8000};
  for (u32 k = 0; k < 32; ++k) w(kReverbRegs + 2 * k, reverb[k]);
  // The register counts in units of 8 bytes: 0xC000 x 8 = 0x60000. The work area is thus the top
  // 0x20000 bytes of RAM, well clear of the sample at 0x1000.
  w(kMBase, 0xC000);
  w(kRevVolL, 0x3000);
  w(kRevVolR, 0x3000);
  w(kMainVolL, 0x3FFF);
  w(kMainVolR, 0x8000 | 0x0020);  // main right sweeps up linearly
  for (int v = 0; v < 8; ++v) {
    wv(v, SPU_V_VOL_LEFT, v % 2 ? 0x2000 : u16(0x8000 | 0x0010 | v));  // even voices sweep
    wv(v, SPU_V_VOL_RIGHT, v % 3 ? 0x1800 : u16(0xA000 | 0x0030 | v));
    wv(v, SPU_V_PITCH, u16(0x0800 + v * 0x0310));
    wv(v, SPU_V_START, 0x1000 >> 3);
    wv(v, SPU_V_ADSR1, u16(0x0A00 + v * 0x0100 + 0x0080 + v));
    // The last term stays inside its five bits, as v * 3 reaches 21 at most. Release rates differ
    // by voice, and odd voices also set bit 5, so the saved envelopes are not all alike.
    wv(v, SPU_V_ADSR2, u16(0x4000 | (0x40 << 6) | ((v & 1) << 5) | (v * 3)));  // slow sustain fall
  }
  w(kNonLo, 0x0020);  // voice 5 plays noise
  w(kEonLo, 0x000F);
  w(kPmonLo, 0x0004);  // voice 2 follows voice 1
  w(kSpuCnt, kSpuOn | 0x0080 | (0x5 << 10) | (0x2 << 8));
  // Key-on comes last, so the eight voices start with their registers, the sample and the control
  // word already set.
  w(kKonLo, 0x00FF);
}

std::vector<u8> section() {
  std::vector<u8> s(SPU_SNAPSHOT_BYTES);
  spu_snapshot_write(s.data());
  return s;
}

TEST(SpuSnapshot, RestoreMidSongContinuesBitForBit) {
  start_song();
  render(3000);
  w(kKoffLo, 0x0003);  // two voices releasing at the cut
  render(2001);        // odd: reverb holds a half-frame
  const std::vector<u8> saved = section();
  // Sound RAM is not part of the section, so it is saved and put back separately. Without it the
  // resumed voices and the reverb would read other data.
  const std::vector<u8> ram(spu_ram, spu_ram + SPU_RAM_BYTES);
  SpuGlobalDebug g;
  spu_get_global_state(&g);
  // Mask 0xFC covers voices 2 to 7. Voices 0 and 1 were keyed off and may have ended, so they are
  // not required to play.
  EXPECT_EQ(g.playing_mask & 0xFC, 0xFCu) << "voices are playing at the cut";
  EXPECT_NE(g.main_sweep_bits, 0u);
  EXPECT_NE(std::count(ram.begin() + 0x60000, ram.end(), 0), 0x20000) << "the reverb has written its work area";
  const std::vector<s16> reference = render(10000);
  const std::vector<u8> end_state = section();
  ASSERT_NE(saved, end_state);

  // Wipes the state left by the reference run, so that whatever continues correctly afterwards
  // must have come from the section and the copied RAM.
  spu_init();
  std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
  ASSERT_EQ(spu_snapshot_read(saved.data(), int(saved.size())), 1);
  // Writing straight after reading must give the same bytes, which catches a field lost or altered
  // on the way in before any rendering hides it.
  EXPECT_EQ(section(), saved);
  const std::vector<s16> resumed = render(10000);
  // Keeps only the index of the first differing sample, so a failure reports one position rather
  // than two vectors of 20000 values. Its frame is the index / 2.
  int first_difference = -1;
  for (size_t i = 0; i < resumed.size() && first_difference < 0; ++i) {
    if (resumed[i] != reference[i]) first_difference = int(i);
  }
  EXPECT_EQ(first_difference, -1);
  EXPECT_EQ(section(), end_state);
  EXPECT_NE(std::count(reference.begin(), reference.end(), 0), long(reference.size())) << "the song is audible";
}

TEST(SpuSnapshot, PartDigestsMoveIndependently) {
  spu_init();
  w(kSpuCnt, 0x8000);
  wv(0, SPU_V_PITCH, 0x1000);
  w(kKonLo, 1);
  struct Step {
    const char* what;
    void (*act)();
    bool changes[3];
  };
  // The steps build on one another: the second needs the voice keyed on above, and the fourth
  // needs it silenced by the third. The checks work both ways, so a part that moves when it should
  // not fails too.
  const Step steps[] = {
      {"reverb input volume write", [] { w(0x1FC, 0x1234); }, {true, false, false}},
      {"frame with a playing voice", [] { render(1); }, {false, true, true}},
      {"voice silenced by hand", [] { g_spu.voices[0].state = 0; }, {false, true, false}},
      {"frame without voices", [] { render(1); }, {false, false, true}},
  };
  u32 before[3];
  spu_snapshot_part_digests(before);
  for (const Step& s : steps) {
    s.act();
    u32 after[3];
    spu_snapshot_part_digests(after);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(after[k] != before[k], s.changes[k]) << s.what << ", part " << k;
    // The new digests become the base for the next step. After the loop they still describe the
    // current state, which the CRC check below relies on.
    std::memcpy(before, after, sizeof before);
  }
  // The first part is the CRC-32 of the register file.
  const std::vector<u8> s = section();
  EXPECT_EQ(before[0], crc32_compute(s.data(), 512));
  spu_snapshot_part_digests(nullptr);
}

TEST(SpuSnapshot, DamagedSectionsAreRefusedWhole) {
  struct Case {
    const char* what;
    u32 offset;
    u32 size;
    s64 value;
    bool accepted;
  };
  // The section starts with 512 bytes of registers, then 24 voice records of 106 bytes, with the
  // sample index at byte 74 of a record. The records end at 512 + 24 x 106 = 3056, where the
  // transfer address lies.
  const u32 voice0_index = 512 + 74, voice23_index = 512 + 23 * 106 + 74;
  const Case cases[] = {
      {"sample index 28", voice0_index, 4, 28, true},
      {"sample index 29", voice0_index, 4, 29, false},
      {"sample index -1", voice0_index, 4, -1, false},
      {"last voice's sample index 29", voice23_index, 4, 29, false},
      {"transfer address 0x7FFFE", 3056, 4, 0x7FFFE, true},
      {"transfer address 0x7FFFF", 3056, 4, 0x7FFFF, false},
      {"transfer address 0x80000", 3056, 4, 0x80000, false},
      {"odd transfer address", 3056, 4, 0x101, false},
      {"capture position 0x3FE", 3104, 4, 0x3FE, true},
      {"capture position 0x3FF", 3104, 4, 0x3FF, false},
      {"capture position 0x400", 3104, 4, 0x400, false},
      {"odd capture position", 3104, 4, 0x101, false},
      {"noise timer 0", 3079, 4, 0, true},
      {"noise timer 0x1FFFF", 3079, 4, 0x1FFFF, true},
      {"noise timer 0x20000", 3079, 4, 0x20000, false},
      {"noise timer -1", 3079, 4, -1, false},
      {"noise timer most negative", 3079, 4, INT32_MIN, false},
      {"reverb held left 819200", 3088, 4, 819200, true},
      {"reverb held left 819201", 3088, 4, 819201, false},
      {"reverb held right -819200", 3092, 4, -819200, true},
      {"reverb held right -819201", 3092, 4, -819201, false},
      {"reverb held right largest", 3092, 4, INT32_MAX, false},
      {"reverb output left 32768", 3096, 4, 32768, true},
      {"reverb output left 32769", 3096, 4, 32769, false},
      {"reverb output right -32768", 3100, 4, -32768, true},
      {"reverb output right -32769", 3100, 4, -32769, false},
  };
  start_song();
  render(500);
  const std::vector<u8> good = section();
  for (const Case& c : cases) {
    std::vector<u8> bad = good;
    // Stores the value as little-endian two's complement: 819201 becomes 01 80 0C 00, and -1
    // becomes four FF bytes. Only this field differs from the good section, so the verdict depends
    // on it alone.
    for (u32 k = 0; k < c.size; ++k) bad[c.offset + k] = u8(u64(c.value) >> (8 * k));
    // Renders 700 frames where the good section had 500, so the live state differs from the one
    // being read. A refused read that had already copied some fields would show up in the
    // comparison.
    start_song();
    render(700);
    const std::vector<u8> current = section();
    EXPECT_EQ(spu_snapshot_read(bad.data(), int(bad.size())), c.accepted ? 1 : 0) << c.what;
    EXPECT_EQ(section(), c.accepted ? bad : current) << c.what;
  }
  const std::vector<u8> current = section();
  std::vector<u8> longer = good;
  longer.push_back(0);
  // The size must match exactly: one byte too few, one too many and a null pointer are all
  // refused, and the live state stays as it was.
  EXPECT_EQ(spu_snapshot_read(good.data(), int(SPU_SNAPSHOT_BYTES - 1)), 0);
  EXPECT_EQ(spu_snapshot_read(longer.data(), int(longer.size())), 0);
  EXPECT_EQ(spu_snapshot_read(nullptr, int(SPU_SNAPSHOT_BYTES)), 0);
  EXPECT_EQ(section(), current);
  EXPECT_EQ(spu_snapshot_write(nullptr), nullptr);
  EXPECT_EQ(spu_snapshot_bytes(), 3120u);
  EXPECT_EQ(spu_get_ram_bytes(), 0x80000u);
  EXPECT_EQ(spu_get_ram(), spu_get_ram_ptr());
}

}  // namespace
