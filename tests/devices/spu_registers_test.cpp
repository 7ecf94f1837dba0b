// SPU registers, transfer port, DMA side, IRQ address check, debug getters
// and the voice event ring.
#include <gtest/gtest.h>

#include <cstring>

#include "core/interrupts.h"
#include "spu_test_support.h"

using namespace spu_test;

namespace {

constexpr u32 kIrq9 = 1u << 9;

class SpuRegisters : public ::testing::Test {
 protected:
  void SetUp() override {
    spu_init();
    psx_irq_reset_registers();
    w(kMBase, 0xF000);  // reverb work area far from the capture buffers
  }
  SpuEvent last_event() {
    SpuEvent e{};
    spu_event_get(&e, 1);
    return e;
  }
};

TEST_F(SpuRegisters, CaptureHitRaisesOnceUntilAcknowledged) {
  // Voice 1's capture buffer at 0x800; the 9th frame writes 0x810.
  w(kIrqAddr, 0x810 >> 3);
  w(kSpuCnt, 0x8040);
  render(8);
  EXPECT_EQ(i_stat & kIrq9, 0u);
  render(1);
  EXPECT_EQ(i_stat & kIrq9, kIrq9);
  EXPECT_EQ(r(kSpuStat) & 0x40, 0x40);
  EXPECT_EQ(last_event().kind, SPU_EVENT_IRQ);
  EXPECT_EQ(last_event().voice, 0xFF);
  EXPECT_EQ(last_event().address, 0x810u);
  const u64 events = spu_event_total();
  i_stat = 0;
  render(512);  // the position comes round again: no second raise
  EXPECT_EQ(i_stat & kIrq9, 0u);
  EXPECT_EQ(spu_event_total(), events);
  w(kSpuCnt, 0x8000);  // bit 6 clear acknowledges
  EXPECT_EQ(r(kSpuStat) & 0x40, 0);
  w(kSpuCnt, 0x8040);
  render(512);
  EXPECT_EQ(i_stat & kIrq9, kIrq9);
}

TEST_F(SpuRegisters, TransferAddressEqualToIrqAddressRaisesAtOnce) {
  struct Case {
    u16 spucnt;
    u16 transfer;
    bool raises;
  };
  const Case cases[] = {{0x0040, 0x1234, true}, {0x0000, 0x1234, false}, {0x0040, 0x1235, false}};
  for (const Case& c : cases) {
    SetUp();
    w(kIrqAddr, 0x1234);
    w(kSpuCnt, c.spucnt);
    w(kTransferAddr, c.transfer);
    EXPECT_EQ((i_stat & kIrq9) != 0, c.raises) << std::hex << c.spucnt << " " << c.transfer;
    if (c.raises) {
      EXPECT_EQ(last_event().address, 0x1234u << 3);
    }
  }
}

TEST_F(SpuRegisters, VolumeReadsFollowFixedAndSweepModes) {
  wv(0, SPU_V_VOL_LEFT, 0x3FFF);
  EXPECT_EQ(spu_read(0x1F801E00), 0x7FFE);
  EXPECT_EQ(r(0x00), 0x3FFF);
  // Sweep mode: reads return the moving level, not the written value.
  wv(0, SPU_V_VOL_RIGHT, 0x3FFF);
  wv(0, SPU_V_VOL_RIGHT, 0x8000 | 0x007F);  // rate 127 holds the level
  EXPECT_EQ(r(0x02), 0x7FFE);
  EXPECT_EQ(spu_read(0x1F801E02), 0x7FFE);
  // The last voice's current volume and the end of the window.
  wv(23, SPU_V_VOL_RIGHT, 0x0100);
  EXPECT_EQ(spu_read(0x1F801E5E), 0x0200);
  EXPECT_EQ(spu_read(0x1F801E60), 0);
  w(kMainVolL, 0x2000);
  EXPECT_EQ(r(kCurMainL), 0x4000);
}

TEST_F(SpuRegisters, MainVolumeBit14ActsAsTheSign) {
  struct Case {
    u16 main;
    s16 want;
  };
  // CD input 1000 at CD volume 0x7FFF mixes as 999.
  const Case cases[] = {{0x3FFF, 998}, {0x4000, -999}, {0x0000, 0}, {0x7FFF, -1}};
  for (const Case& c : cases) {
    SetUp();
    w(kSpuCnt, 0x8001);
    w(kCdVolL, 0x7FFF);
    w(kMainVolL, c.main);
    const s16 frame[2] = {1000, 1000};
    spu_cd_audio_push(frame, 1);
    EXPECT_EQ(render(1)[0], c.want) << std::hex << c.main;
  }
}

TEST_F(SpuRegisters, FifoAndDmaAtTheEndOfSoundRam) {
  w(kTransferAddr, 0x7FFF8 >> 3);
  for (u16 v : {0x1111, 0x2222, 0x3333}) w(kFifo, v);
  EXPECT_EQ(g_spu.transfer_address, 0x7FFFEu);
  w(kFifo, 0xBEEF);  // stores both bytes, wraps to 0
  EXPECT_EQ(spu_ram[0x7FFFE], 0xEF);
  EXPECT_EQ(spu_ram[0x7FFFF], 0xBE);
  EXPECT_EQ(g_spu.transfer_address, 0u);
  w(kFifo, 0x4444);
  EXPECT_EQ(spu_ram[0], 0x44);

  // A DMA word that would cross the end is neither stored nor read.
  w(kTransferAddr, 0x7FFF8 >> 3);
  spu_dma_write(0xAABBCCDD);  // last word that fits: 0x7FFF8..0x7FFFB
  spu_dma_write(0x11223344);  // 0x7FFFC..0x7FFFF
  EXPECT_EQ(spu_ram[0x7FFF8], 0xDD);
  EXPECT_EQ(spu_ram[0x7FFFF], 0x11);
  EXPECT_EQ(g_spu.transfer_address, 0u);
  w(kTransferAddr, 0x7FFF8 >> 3);
  for (u16 v : {0, 0, 0}) w(kFifo, v);
  spu_dma_write(0xDEADBEEF);
  EXPECT_EQ(spu_ram[0x7FFFE], 0x22) << "unchanged";
  EXPECT_EQ(spu_ram[0], 0x44) << "nothing wrapped round";
  EXPECT_EQ(g_spu.transfer_address, 2u);
  w(kTransferAddr, 0x7FFF8 >> 3);
  for (u16 v : {0, 0, 0}) w(kFifo, v);
  spu_ram[0x7FFFE] = 0x55;
  EXPECT_EQ(spu_dma_read(), 0u);
  w(kTransferAddr, 0);
  EXPECT_EQ(spu_dma_read(), 0x4444u);
  EXPECT_EQ(spu_dma_ready(), 1);
}

TEST_F(SpuRegisters, DmaWordsTouchTheIrqAddress) {
  w(kIrqAddr, 0x100);
  w(kSpuCnt, 0x0040);
  w(kTransferAddr, 0xFF);
  spu_dma_write(0);  // 0x7F8..0x7FB
  spu_dma_write(0);
  EXPECT_EQ(i_stat & kIrq9, 0u);
  spu_dma_write(0);  // 0x800
  EXPECT_EQ(i_stat & kIrq9, kIrq9);
}

TEST_F(SpuRegisters, StatusRegisterAndEndFlags) {
  w(kSpuCnt, 0x003F);
  EXPECT_EQ(r(kSpuStat), 0x003F | 0x0080);
  g_spu.capture_pos = 0x200;
  EXPECT_EQ(r(kSpuStat) & 0x0800, 0x0800);
  g_spu.endx = 0xABCDEF;
  EXPECT_EQ(r(0x19C), 0xCDEF);
  EXPECT_EQ(r(0x19E), 0x00AB);
  w(0x19C, 0x1234);  // stored only; reads keep showing ENDX
  EXPECT_EQ(r(0x19C), 0xCDEF);
  EXPECT_EQ(spu_read(0x1F801BFE), 0);
  EXPECT_EQ(spu_ctrl_read(), 0x003F);
}

TEST_F(SpuRegisters, WritesAreTracedAndOutsideAddressesIgnored) {
  const u64 before = audio_trace_events_total();
  w(0x1C0, 0x1234);
  spu_write(0x1F801E00, 0x5555);  // current-volume window: ignored
  spu_write(0x1F801BFE, 0x5555);
  EXPECT_EQ(audio_trace_events_total(), before + 1);
  AudioTraceEvent e{};
  audio_trace_events_get(&e, 1);
  EXPECT_EQ(e.kind, 1);
  EXPECT_EQ(e.value, 0x1F801DC0u);
  EXPECT_EQ(e.level, 0x1234u);
}

TEST_F(SpuRegisters, EventRingCopiesOldestFirst) {
  w(kSpuCnt, 0x8000);
  wv(2, SPU_V_PITCH, 0x1234);
  w(kKonLo, 0x0005);  // voices 0 and 2
  w(kKoffLo, 0x0004);
  SpuEvent ev[10] = {};
  ASSERT_EQ(spu_event_get(ev, 10), 3u);
  EXPECT_EQ(ev[0].kind, SPU_EVENT_KEY_ON);
  EXPECT_EQ(ev[0].voice, 0);
  EXPECT_EQ(ev[1].voice, 2);
  EXPECT_EQ(ev[1].pitch, 0x1234);
  EXPECT_EQ(ev[2].kind, SPU_EVENT_KEY_OFF);
  EXPECT_EQ(ev[2].seq, 2u);
  EXPECT_EQ(spu_event_get(nullptr, 10), 0u);
  EXPECT_EQ(spu_event_get(ev, 0), 0u);
  spu_event_reset();
  EXPECT_EQ(spu_event_total(), 0u);
}

// A reset after a few events and after the ring has wrapped: the ring reads
// as empty, and the next event lands as the first, alone.
TEST_F(SpuRegisters, EventResetEmptiesTheRing) {
  for (const u64 recorded : {u64(3), u64(SPU_EVENT_CAPACITY) - 1, u64(SPU_EVENT_CAPACITY) + 5}) {
    SCOPED_TRACE(recorded);
    for (u64 i = 0; i < recorded; ++i) spu_event_record(SPU_EVENT_KEY_ON, u8(i % SPU_VOICE_COUNT), u32(i));
    ASSERT_EQ(spu_event_total(), recorded);
    spu_event_reset();
    SpuEvent ev[4] = {};
    EXPECT_EQ(spu_event_total(), 0u);
    EXPECT_EQ(spu_event_get(ev, 4), 0u);
    spu_event_record(SPU_EVENT_IRQ, 0xFF, 0x7FFF8);
    ASSERT_EQ(spu_event_get(ev, 4), 1u);
    EXPECT_EQ(ev[0].seq, 0u);
    EXPECT_EQ(ev[0].kind, SPU_EVENT_IRQ);
    EXPECT_EQ(ev[0].address, 0x7FFF8u);
    spu_event_reset();
  }
}

TEST_F(SpuRegisters, DebugGettersToleratePoorArguments) {
  w(kKonHi, 0x00FF);  // voices 16..23
  SpuVoiceDebug v;
  for (int voice : {-1, 24}) {
    std::memset(&v, 0xAB, sizeof v);
    spu_get_voice_state(voice, &v);
    EXPECT_EQ(v.state, 0u);
    EXPECT_EQ(v.current_address, 0u);
  }
  spu_get_voice_state(23, &v);
  EXPECT_EQ(v.state, 1u);
  EXPECT_EQ(v.sample_index, 28);
  spu_get_voice_state(0, nullptr);
  spu_debug_info(nullptr);
  spu_get_global_state(nullptr);
  SpuGlobalDebug g;
  spu_get_global_state(&g);
  EXPECT_EQ(g.last_kon, 0xFF0000u);
  EXPECT_EQ(g.playing_mask, 0xFF0000u);
  SpuDebugInfo d;
  spu_debug_info(&d);
  EXPECT_EQ(d.key_on_count, 8u);
  u8 buf[16];
  EXPECT_EQ(spu_ram_peek(0x7FFFF, buf, 16), 1u);
  EXPECT_EQ(spu_ram_peek(0x80000, buf, 16), 0u);
  EXPECT_EQ(spu_ram_peek(0, nullptr, 16), 0u);
  EXPECT_EQ(spu_ram_peek(0x10, buf, 16), 16u);
}

}  // namespace
