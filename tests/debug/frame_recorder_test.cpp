// The frame recorder over the real core, GPU and serial port: what a recorded
// frame holds, the history window, snapshot reads, the read recorder, the
// fingerprint reset on load and the freeze-dump section.
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/guest_memory_fixture.h"
#include "core/interrupts.h"
#include "debug/debug_server.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_internal.h"
#include "debug/frame_recorder.h"
#include "debug/freeze_section_capture.h"
#include "debug/frame_recorder_fixture.h"
#include "debug/session_debug_hooks.h"
#include "devices/sio.h"
#include "frontend/frontend_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_diagnostics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Captures the history section in memory; n is the largest number of frames it may write.
std::string dump_history(u32 n) { return freeze_section_text(debug_server_freeze_dump_frame_history_json, n); }

// Sets CPU, interrupt, display and pad state, records one frame, and checks the same values first
// in the record and then in the freeze-dump text.
TEST_F(FrameRecorderFixture, RecordsMachineState) {
  cpu.r[4] = 0x1234;
  cpu.cop0[12] = 0x40000401;
  cpu.cop0[14] = 0x80010000;
  i_stat = 0x5;
  i_mask = 0x7F;
  // For GP1 command 3, bit 0 clear turns the display on, which is why disp_off is expected to be
  // 0.
  gpu_write_gp1(0x03000000);              // display on
  // GP1 command 5 takes x in the low ten bits and y from bit 10 up, so 100 << 10 | 64 must come
  // back as disp_x 64 and disp_y 100.
  gpu_write_gp1(0x05000000 | (100 << 10) | 64);  // display start x 64, y 100
  sio_set_pad_connected(0, 1);
  // Pad bits are active low: 0xBFFF has only bit 14 clear, one button held.
  sio_set_pad_state(0xBFFF);
  debug_server_record_frame();
  EXPECT_EQ(s_frame_count, 1u);
  const FrameRecord* r = frame_history_get(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->gpr[4], 0x1234u);
  EXPECT_EQ(r->sr, 0x40000401u);
  EXPECT_EQ(r->epc, 0x80010000u);
  EXPECT_EQ(r->i_stat, 0x5u);
  EXPECT_EQ(r->i_mask, 0x7Fu);
  EXPECT_EQ(r->disp_x, 64u);
  EXPECT_EQ(r->disp_y, 100u);
  EXPECT_EQ(r->disp_off, 0u);
  EXPECT_EQ(r->pad_buttons, static_cast<u16>(sio_get_pad_buttons()));
  EXPECT_EQ(r->verify, -1);
  EXPECT_STREQ(r->last_func, "(no tracking)");
  // These are globals that the fixture's TearDown does not restore, so they are cleared here to
  // keep a pending interrupt from reaching later tests.
  i_stat = 0;
  i_mask = 0;

  // The ordered parser keeps the keys as written; the plain json type would sort them and hide a
  // change of order.
  auto j = nlohmann::ordered_json::parse(dump_history(10));
  ASSERT_EQ(j.size(), 1u);
  std::string keys;
  for (auto& [k, v] : j[0].items()) keys += k + ",";
  EXPECT_EQ(keys,
            "frame,verify,sr,cause,epc,i_stat,i_mask,pad,sio_stat,sio_ctrl,dispatch_count,total_dispatches,disp,"
            "last_func,");
  EXPECT_EQ(j[0]["i_stat"], "0x00000005");
  EXPECT_EQ(j[0]["disp"]["x"], 64);
  // A cap of 0 must still give a valid empty array, since the section is parsed as JSON.
  EXPECT_EQ(dump_history(0), "[]");
  // There is no result to check: the call passes by returning without touching the null stream.
  debug_server_freeze_dump_frame_history_json(nullptr, 10);
}

// Checks the edges of a 128-byte snapshot window, then the two ways a frame can be missing:
// counted but quiet, and not reached yet.
TEST_F(FrameRecorderFixture, SnapshotReadsAndQuietFrames) {
  const u32 a = 0x80010000;
  for (u32 i = 0; i < 128; ++i) psx_write_byte(a + i, i);
  ASSERT_TRUE(frame_snapshot_set(0, a));
  // Slots run from 0 to 3, so one past each end is refused.
  EXPECT_FALSE(frame_snapshot_set(4, a));
  EXPECT_FALSE(frame_snapshot_set(-1, a));
  debug_server_record_frame();  // frame 0
  u8 out[128] = {};
  // The length is cut to 128 before the window check: 500 bytes from the start become 128 and fit,
  // while 2 bytes from offset 127 run past the end. The cut also keeps the copy inside out, which
  // has 128 bytes.
  struct Row {
    u32 addr;
    int len;
    const char* error;
  } rows[] = {
      {a + 127, 1, nullptr},
      {a + 127, 2, "address not in any snapshot region for this frame"},
      {a, 128, nullptr},
      {a, 500, nullptr},  // clamped to 128
      {a - 1, 1, "address not in any snapshot region for this frame"},
  };
  for (const Row& row : rows) {
    const char* err = frame_read_ram(0, row.addr, row.len, out);
    if (row.error)
      EXPECT_STREQ(err, row.error) << std::hex << row.addr;
    else
      EXPECT_EQ(err, nullptr) << std::hex << row.addr;
  }
  // Read again because the loop reused out; byte 127 of the window was written as 127.
  ASSERT_EQ(frame_read_ram(0, a + 127, 1, out), nullptr);
  EXPECT_EQ(out[0], 127);
  // A quiet frame advances the counters without recording: frame 1 is inside
  // the window but its slot was never written.
  debug_server_set_fmv_quiet(1);
  debug_server_record_frame();
  debug_server_set_fmv_quiet(0);
  EXPECT_EQ(frame_history_counter(), 2u);
  EXPECT_EQ(frame_history_get(1), nullptr);
  EXPECT_STREQ(frame_read_ram(1, a, 1, out), "frame not in buffer");
  // Frame 2 equals the counter, so it lies just past the newest frame.
  EXPECT_STREQ(frame_read_ram(2, a, 1, out), "frame not in buffer");
}

TEST_F(FrameRecorderFixture, HistoryWindowDropsOldestFrame) {
  for (u32 i = 0; i < PSX_FRAME_HISTORY_CAP + 1; ++i) debug_server_record_frame();
  EXPECT_EQ(frame_history_counter(), PSX_FRAME_HISTORY_CAP + 1);
  EXPECT_EQ(frame_history_get(0), nullptr);
  ASSERT_NE(frame_history_get(1), nullptr);
  ASSERT_NE(frame_history_get(PSX_FRAME_HISTORY_CAP), nullptr);
  // A cap of 3 keeps the newest three frames, written oldest first: 35998, 35999, 36000.
  auto j = nlohmann::json::parse(dump_history(3));
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[2]["frame"], PSX_FRAME_HISTORY_CAP);
}

TEST_F(FrameRecorderFixture, DisplayRingCopiesDisplayedArea) {
  frame_display_ring_set_enabled(1);
  u16* vram = gpu_get_vram();
  ASSERT_NE(vram, nullptr);
  // Multiplying by 7 and keeping 16 bits repeats only after 65536 pixels, which is 64 rows, so a
  // copy taken from a slightly wrong position does not match.
  for (u32 i = 0; i < 1024 * 512; ++i) vram[i] = static_cast<u16>(i * 7);
  gpu_write_gp1(0x03000000);
  gpu_write_gp1(0x05000000 | (20 << 10) | 16);
  debug_server_record_frame();
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  const DisplayRingSlot* slot = frame_display_ring_get(0);
  ASSERT_NE(slot, nullptr);
  ASSERT_GT(slot->width, 0);
  ASSERT_GT(slot->height, 0);
  // The slot holds at most 640 by 256 pixels, so a larger display is cropped to that.
  EXPECT_EQ(slot->width, std::min(info.width, 640));
  EXPECT_EQ(slot->height, std::min(info.height, 256));
  // Samples a coarse grid. The slot's rows are packed at its own width, not at the 1024 of VRAM,
  // and pixel (0, 0) is the display start at x 16, y 20.
  for (int r = 0; r < slot->height; r += 17)
    for (int c = 0; c < slot->width; c += 13)
      ASSERT_EQ(slot->pixels[r * slot->width + c], gpu_vram_peek(16 + c, 20 + r)) << r << "," << c;
  // Index 5000 is row 4, column 904, above the displayed area that starts at row 20, so this
  // checks the slot's separate VRAM copy.
  EXPECT_EQ(slot->vram[5000], vram[5000]);
  // Frozen by a capture mark: the next frame gets no slot.
  frame_display_ring_set_frozen(1);
  debug_server_record_frame();
  frame_display_ring_set_frozen(0);
  EXPECT_EQ(frame_display_ring_get(1), nullptr);
  // Freezing stops new slots but leaves those already filled readable.
  EXPECT_NE(frame_display_ring_get(0), nullptr);
  // A disabled display leaves the slot invalid.
  gpu_write_gp1(0x03000001);
  debug_server_record_frame();
  EXPECT_EQ(frame_display_ring_get(2), nullptr);
}

// Without a CPU context the call returns before counting, unlike a quiet frame, which advances
// both counters.
TEST_F(FrameRecorderFixture, NoCpuRecordsNothing) {
  debug_server_set_cpu(nullptr);
  debug_server_record_frame();
  EXPECT_EQ(s_frame_count, 0u);
  EXPECT_EQ(frame_history_counter(), 0u);
}

TEST_F(FrameRecorderFixture, ReadRecorderFoldsMirrors) {
  g_debug_switches.read_watch_lo = 0x1000;
  // The upper bound is exclusive: the word read at 0x1100 below is not recorded.
  g_debug_switches.read_watch_hi = 0x1100;
  g_ram_read_watch_active = 1;
  // Armed ahead of time: the recorder waits until two frames are done and frame 2 is the current
  // one.
  frame_read_recorder_arm(2);
  psx_write_word(0x80001004, 0xCAFEF00D);
  psx_read_word(0x80001004);  // frame 0: not recorded
  debug_server_record_frame();
  debug_server_record_frame();
  ASSERT_EQ(s_frame_count, 2u);
  psx_read_word(0x80001004);
  // Physical 0x201004 less 0x200000 is 0x1004, so both reads must be stored under that one folded
  // address.
  psx_read_word(0xA0201004);  // uncached mirror of the 2 MiB RAM
  psx_read_word(0x80001100);  // outside the range
  ASSERT_EQ(frame_read_recorder_count(), 2u);
  for (u32 i = 0; i < 2; ++i) {
    const RecordedEvent* e = frame_read_recorder_event(i);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(frame_event_kind_str(e->kind), "ramr");
    EXPECT_EQ(e->address, 0x1004u);
    EXPECT_EQ(e->value, 0xCAFEF00Du);
    EXPECT_EQ(e->pc, 0u);
  }
  // Two events sit at indexes 0 and 1; asking for one past the end gives null.
  EXPECT_EQ(frame_read_recorder_event(2), nullptr);
  debug_server_record_frame();
  psx_read_word(0x80001004);  // frame 3: not the armed frame
  // The recording outlives its frame, so it can still be dumped later, and reads in frame 3 add
  // nothing.
  EXPECT_EQ(frame_read_recorder_count(), 2u);
}

// A savestate load clears the fingerprints only after a reset has been requested; without one the
// total is kept. After the reset, counting starts again from 1.
TEST_F(FrameRecorderFixture, FingerprintResetOnLoad) {
  debug_server_record_frame();
  debug_server_record_frame();
  const u64 total = frame_fingerprint_total();
  EXPECT_GE(total, 2u);
  debug_server_note_savestate_loaded();  // not requested: kept
  EXPECT_EQ(frame_fingerprint_total(), total);
  frame_fingerprint_request_reset_on_load();
  debug_server_note_savestate_loaded();
  EXPECT_EQ(frame_fingerprint_total(), 0u);
  debug_server_record_frame();
  EXPECT_EQ(frame_fingerprint_total(), 1u);
}

}  // namespace
