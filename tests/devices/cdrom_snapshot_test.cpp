// The CD-ROM controller's save-state section: every field at its offset, a
// restore in the middle of a sector stream continuing exactly as the
// original, the lid left open, and refusals of hostile sections.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "devices/cdrom.h"
#include "devices/cdrom/cdrom_internal.h"
#include "devices/cdrom_harness.h"
#include "devices/disc_fixture.h"

using namespace cdrom_harness;

namespace {

using Bytes = std::vector<u8>;
// The section's size is pinned as a literal and not taken from cdrom_snapshot_bytes(), so a field
// added, dropped or resized fails the test. The last field is the single byte at 4934.
constexpr u32 kBytes = 4935;

// Asks for the size first, because cdrom_snapshot_write() takes no length and relies on the buffer
// being large enough.
Bytes save() {
  Bytes b(cdrom_snapshot_bytes());
  cdrom_snapshot_write(b.data());
  return b;
}

// Reads width bytes, lowest first, without sign extension. A negative field therefore compares as
// its unsigned pattern: -2000 in four bytes is 4294965296.
u64 le(const Bytes& b, u32 at, u32 width) {
  u64 v = 0;
  for (u32 i = 0; i < width; ++i) v |= u64(b[at + i]) << (8 * i);
  return v;
}

// The counterpart of le(). Bytes above width are dropped, so -1 written in four bytes is FF FF FF
// FF.
void put(Bytes& b, u32 at, u32 width, u64 v) {
  for (u32 i = 0; i < width; ++i) b[at + i] = u8(v >> (8 * i));
}

// Starts each test on a freshly reset controller with game.cue. The tests bring it into the middle
// of a stream, save it, change the bytes or the machine, and restore. The path is kept so that a
// test can initialise the controller again on the same disc.
class CdromSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(disc_fixture::dir().empty()) << "disc fixtures could not be made";
    disc_ = disc_fixture::path("game.cue");
    reset(disc_.c_str());
  }
  void TearDown() override { cdrom_init("/nonexistent/none.cue"); }

  // Reads lba on at hardware pace until the first sector is in the ring,
  // acknowledged, with `taken` bytes of it read through the data port.
  void first_sector_partly_read(u32 lba, u32 taken) {
    start_reading(0x80, lba);
    run_to_raise();
    response();
    ack();
    // The data port reads 0 until this bit is set. It stays set on return, so a state saved now
    // has the sector half read with the data FIFO open.
    request(0x80);
    for (u32 i = 0; i < taken; ++i) read_port(2);
  }
  std::string disc_;
};

TEST_F(CdromSnapshot, EveryFieldAtItsOffset) {
  EXPECT_EQ(cdrom_snapshot_bytes(), kBytes);
  cdrom_snapshot_write(nullptr);  // counting only
  // The ten bytes read here are what the slot position row at 2405 expects.
  first_sector_partly_read(20, 10);
  CdromState& c = g_cd;
  // One saved field: where it lies, how many bytes it takes, the value expected there, and how to
  // put that value into the live state. Rows with an empty setter check what the read above left
  // behind.
  struct Row {
    u32 offset, width;
    u64 value;
    std::function<void(u64)> set;
  };
  // Many values echo their own offset, such as 0x4840 at 4840, so that two swapped fields show up.
  // Deadlines are kept in the state as absolute cycles but saved as the cycles still to go: now()
  // + 0x1234 is written as 0x1234.
  const std::vector<Row> rows = {
      {0, 1, 2, [&](u64 v) { c.index = u8(v); }},
      {1, 1, 0x22, [&](u64 v) { c.status = u8(v); }},
      {2, 1, 0x84, [&](u64 v) { c.request = u8(v); }},
      {3, 1, 0x1A, [&](u64 v) { c.irq_enable = u8(v); }},
      {4, 1, 0x03, [&](u64 v) { c.irq_flags = u8(v); }},
      {5, 4, 0x11000005, [&](u64 v) { c.raised = s32(v); }},
      {9, 4, 0x11000009, [&](u64 v) { c.response_seq = s32(v); }},
      {13, 4, 0x1100000D, [&](u64 v) { c.raised_seq = s32(v); }},
      {17, 4, 0x1234, [&](u64 v) { c.present_deadline = now() + v; }},
      {21, 1, 0x31, [&](u64 v) { c.params[0] = u8(v); }},
      {36, 1, 0x3F, [&](u64 v) { c.params[15] = u8(v); }},
      {37, 4, 7, [&](u64 v) { c.param_count = s32(v); }},
      {41, 1, 0x41, [&](u64 v) { c.response[0] = u8(v); }},
      {56, 1, 0x4F, [&](u64 v) { c.response[15] = u8(v); }},
      {57, 4, 3, [&](u64 v) { c.response_pos = s32(v); }},
      {61, 4, 9, [&](u64 v) { c.response_len = s32(v); }},
      {2405, 4, 10, [](u64) {}},    // read position in the slot
      {2409, 4, 1, [](u64) {}},     // unread bytes left
      {2413, 4, 2048, [](u64) {}},  // slot size
      {4757, 4, 0x0100004A, [&](u64 v) { c.delivered_lba = s32(v); }},
      {4761, 4, 2048, [&](u64 v) { c.last_delivered_len = s32(v); }},
      {4765, 4, 0, [](u64) {}},
      {4773, 4, 0, [](u64) {}},
      {4777, 4, 0, [](u64) {}},
      {4781, 4, 0, [](u64) {}},
      {4785, 1, 0x51, [&](u64 v) { c.last_mode_at = u8(v); }},
      {4786, 1, 0x01, [&](u64 v) { c.last_raw_flag = u8(v); }},
      {4787, 1, 0x02, [&](u64 v) { c.last_hdr_mode = u8(v); }},
      {4788, 1, 0x54, [&](u64 v) { c.last_file = u8(v); }},
      {4789, 1, 0x55, [&](u64 v) { c.last_channel = u8(v); }},
      {4790, 1, 0x56, [&](u64 v) { c.last_submode = u8(v); }},
      {4791, 1, 0x57, [&](u64 v) { c.last_coding = u8(v); }},
      {4792, 1, 0x61, [&](u64 v) { c.setloc_m = u8(v); }},
      {4793, 1, 0x62, [&](u64 v) { c.setloc_s = u8(v); }},
      {4794, 1, 0x63, [&](u64 v) { c.setloc_f = u8(v); }},
      {4795, 4, 0x01004795, [&](u64 v) { c.setloc_lba = s32(v); }},
      {4799, 4, 0x21004799, [&](u64 v) { c.far_seek = s32(v); }},
      {4803, 4, 1, [&](u64 v) { c.reading = s32(v); }},
      {4807, 4, 0xF807, [&](u64 v) { c.read_m = s32(v); }},
      {4811, 4, 0xB1, [&](u64 v) { c.read_s = s32(v); }},
      {4815, 4, 0xB5, [&](u64 v) { c.read_f = s32(v); }},
      {4819, 1, 0xA0, [&](u64 v) { c.mode = u8(v); }},
      {4820, 1, 0x1B, [&](u64 v) { c.read_command = u8(v); }},
      {4821, 4, 0x5678, [&](u64 v) { c.sector_countdown = s32(v); }},
      {4825, 1, 0x71, [&](u64 v) { c.filter_file = u8(v); }},
      {4826, 1, 0x72, [&](u64 v) { c.filter_channel = u8(v); }},
      {4827, 1, 0x01, [&](u64 v) { c.mute = u8(v); }},
      {4828, 4, 0x21004828, [&](u64 v) { c.cdda_playing = s32(v); }},
      {4832, 4, 0x42, [&](u64 v) { c.cdda_track = s32(v); }},
      {4836, 4, 0x01004836, [&](u64 v) { c.cdda_lba = s32(v); }},
      {4840, 4, 0x4840, [&](u64 v) { c.cdda_countdown = s32(v); }},
      {4844, 4, 0x21004844, [&](u64 v) { c.cdda_end_pending = s32(v); }},
      {4848, 4, 0x21004848, [&](u64 v) { c.data_end_pending = s32(v); }},
      {4852, 8, 0x0102030405060708ull, [&](u64 v) { c.cdda_sectors = v; }},
      {4860, 4, 1000, [&](u64 v) { c.xa_hist[0] = s32(v); }},
      {4864, 4, u32(-2000), [&](u64 v) { c.xa_hist[1] = s32(u32(v)); }},
      {4868, 4, 3000, [&](u64 v) { c.xa_hist[2] = s32(v); }},
      {4872, 4, u32(-32768), [&](u64 v) { c.xa_hist[3] = s32(u32(v)); }},
      {4876, 1, 0x81, [&](u64 v) { c.xa_file = u8(v); }},
      {4877, 1, 0x82, [&](u64 v) { c.xa_channel = u8(v); }},
      {4878, 1, 0x83, [&](u64 v) { c.xa_coding = u8(v); }},
      {4879, 4, 0x21004879, [&](u64 v) { c.xa_active = s32(v); }},
      {4883, 4, 0x21004883, [&](u64 v) { c.speed_divisor = s32(v); }},
      {4887, 4, 0x21004887, [&](u64 v) { c.game_speed_divisor = s32(v); }},
      {4891, 4, 77, [&](u64 v) { c.instant_rate = s32(v); }},
      {4895, 1, 0x19, [&](u64 v) { c.command = u8(v); }},
      {4896, 4, 1, [&](u64 v) { c.second_pending = s32(v); }},
      {4900, 4, 0x2345, [&](u64 v) { c.second_deadline = now() + v; }},
      {4904, 4, 0x21004904, [&](u64 v) { c.second_marker = s32(v); }},
      {4908, 1, 0x91, [&](u64 v) { c.queued_command = u8(v); }},
      {4909, 1, 0x92, [&](u64 v) { c.queued_params[0] = u8(v); }},
      {4924, 1, 0x93, [&](u64 v) { c.queued_params[15] = u8(v); }},
      {4925, 4, 5, [&](u64 v) { c.queued_count = s32(v); }},
      {4929, 4, 0x21004929, [&](u64 v) { c.command_queued = s32(v); }},
      {4933, 1, 1, [&](u64 v) { c.data_ready_pending = u8(v); }},
      {4934, 1, 0xB4, [&](u64 v) { c.data_ready_status = u8(v); }},
  };
  // The fields are set together before a single save, so a field that overlaps its neighbour
  // spoils a value that is checked.
  for (const Row& r : rows) r.set(r.value);
  const Bytes b = save();
  ASSERT_EQ(b.size(), kBytes);
  for (const Row& r : rows) EXPECT_EQ(le(b, r.offset, r.width), r.value) << "offset " << r.offset;
  // The slot the guest reads and the last-sector copy hold the sector.
  const CdSlot& slot = cd_current_slot();
  // The slot's data follows the response length directly, at 61 + 4 = 65.
  EXPECT_EQ(std::memcmp(&b[65], slot.data, CD_SLOT_BYTES), 0);
  // Only the user bytes are compared, as this sector was delivered with 2048 bytes.
  EXPECT_EQ(std::memcmp(&b[2417], slot.data, CD_USER_BYTES), 0);

  // Read back, the same machine writes the same bytes.
  ASSERT_EQ(cdrom_snapshot_read(b.data(), u32(b.size())), 1);
  EXPECT_EQ(save(), b);
}

// Bytes through the data port and DMA and the cycles of the next interrupts,
// measured from the start.
struct Continuation {
  Bytes data;
  std::vector<u64> raises;
};

// Plays the same driver steps on the original and on the restored machine: first_rest bytes of the
// current sector through the port, then three sectors by DMA. The outcome is comparable between
// machines because it holds cycle differences and not absolute times.
Continuation continue_stream(u32 first_rest) {
  Continuation out;
  const u64 start = now();
  for (u32 i = 0; i < first_rest; ++i) out.data.push_back(read_port(2));
  request(0x00);
  for (int s = 0; s < 3; ++s) {
    out.raises.push_back(run_to_raise() - start);
    // The interrupt flags and response bytes go into the same stream as the sector data, so a
    // difference in any of them fails the comparison.
    out.data.push_back(flags());
    for (u8 r : response()) out.data.push_back(r);
    ack();
    request(0x80);
    const u32 words = cdrom_dma_sector_word_count();
    for (u32 w = 0; w < words; ++w) {
      const u32 v = cdrom_dma_read();
      for (int k = 0; k < 4; ++k) out.data.push_back(u8(v >> (8 * k)));
    }
    // The bit is cleared so that the next round's request starts at the beginning of the new
    // sector.
    request(0x00);
  }
  return out;
}

TEST_F(CdromSnapshot, MidStreamRestoreContinuesLikeTheOriginal) {
  first_sector_partly_read(20, 100);
  run_for(100000);  // part way to the next sector
  const Bytes saved = save();
  // 100 of the 2048 bytes were read before the save, which leaves 1948.
  const Continuation original = continue_stream(1948);
  ASSERT_EQ(original.raises.size(), 3u);
  // A double-speed sector takes 225792 cycles and 100000 have passed, so 125792 remain.
  EXPECT_EQ(original.raises[0], 225792u - 100000u);  // double speed

  // Another machine: a later clock, the controller reset on the same disc.
  psx_cycle_count += 7777777;
  cdrom_init(disc_.c_str());
  // cdrom_init alone is used here, so the speed is set as reset() sets it.
  cdrom_set_speed(1);
  ASSERT_EQ(cdrom_snapshot_read(saved.data(), u32(saved.size())), 1);
  // Setting the bit again must not rewind the restored sector: the port has to go on at byte 100
  // for the data to match.
  request(0x80);
  const Continuation restored = continue_stream(1948);
  EXPECT_EQ(restored.raises, original.raises);
  EXPECT_EQ(restored.data, original.data);
}

TEST_F(CdromSnapshot, SavedLidStatusReopensTheLid) {
  // The saved status byte alone decides the lid. With a disc, 0x11 reopens it and sets the latch,
  // 0x10 sets just the latch, and 0x02 does neither; without a disc 0x11 is ignored.
  struct Case {
    u8 status;
    bool disc;
    u8 lid_open, shell_latch;
  } cases[] = {
      {0x11, true, 1, 1},
      {0x10, true, 0, 1},
      {0x02, true, 0, 0},
      {0x11, false, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.status) * 2 + k.disc);
    reset(k.disc ? disc_.c_str() : "/nonexistent/none.cue");
    Bytes b = save();
    // Offset 1 is the status byte.
    b[1] = k.status;
    ASSERT_EQ(cdrom_snapshot_read(b.data(), kBytes), 1);
    EXPECT_EQ(g_cd.lid_open, k.lid_open);
    EXPECT_EQ(g_cd.shell_latch, k.shell_latch);
    EXPECT_EQ(g_cd.lid_irq_pending, 0);
    if (!k.lid_open) continue;
    const u64 t = now();
    // The restored lid gets the full open time, counted from the restore: one cycle before its end
    // it is still open, and at the end it is closed.
    run_to(t + CD_LID_OPEN_CYCLES - 1);
    EXPECT_EQ(g_cd.lid_open, 1);
    run_to(t + CD_LID_OPEN_CYCLES);
    EXPECT_EQ(g_cd.lid_open, 0);
    // After closing, 0x10 is still set while 0x01 has gone.
    EXPECT_EQ(snapshot().status & 0x13, 0x12);
    // reset() emptied the list, so this shows that the restored lid closes without raising an
    // interrupt.
    EXPECT_TRUE(raises().empty());
  }
}

TEST_F(CdromSnapshot, HostileSectionsAreRefusedAndChangeNothing) {
  first_sector_partly_read(20, 10);
  const Bytes base = save();
  struct Patch {
    u32 offset;
    // Wide enough for the values in the table with their sign; put() then writes the low four
    // bytes.
    s64 value;
  };
  // Limits are tested in pairs, the last accepted value and the first refused one. The largest LBA
  // comes from the largest read position: (65535 * 60 + 255) * 75 + 255 - 150 = 294926730. The
  // sector countdown may reach 903168, twice the 451584 cycles of a single-speed sector.
  struct Case {
    const char* what;
    std::vector<Patch> patches;
    bool accepted;
  } cases[] = {
      {"parameter count 16", {{37, 16}}, true},
      {"parameter count 17", {{37, 17}}, false},
      {"parameter count -1", {{37, -1}}, false},
      {"response 16 of 16", {{57, 16}, {61, 16}}, true},
      {"response length 17", {{61, 17}}, false},
      {"response position 17", {{57, 17}, {61, 16}}, false},
      {"response position past the length", {{57, 5}, {61, 4}}, false},
      {"response position -1", {{57, -1}}, false},
      {"queued parameters 16", {{4925, 16}}, true},
      {"queued parameters 17", {{4925, 17}}, false},
      {"queued parameters -1", {{4925, -1}}, false},
      {"instant rate 1", {{4891, 1}}, true},
      {"instant rate 4096", {{4891, 4096}}, true},
      {"instant rate 0", {{4891, 0}}, false},
      {"instant rate 4097", {{4891, 4097}}, false},
      {"last length 2340", {{4761, 2340}}, true},
      {"last length 2341", {{4761, 2341}}, false},
      {"last length -1", {{4761, -1}}, false},
      {"XA history 32767", {{4860, 32767}}, true},
      {"XA history 32768", {{4864, 32768}}, false},
      {"XA history -32768", {{4868, -32768}}, true},
      {"XA history -32769", {{4872, -32769}}, false},
      {"read minute 65535", {{4807, 65535}}, true},
      {"read minute 65536", {{4807, 65536}}, false},
      {"read minute -1", {{4807, -1}}, false},
      {"read second 255", {{4811, 255}}, true},
      {"read second 256", {{4811, 256}}, false},
      {"read frame 255", {{4815, 255}}, true},
      {"read frame -1", {{4815, -1}}, false},
      {"setloc LBA -150", {{4795, -150}}, true},
      {"setloc LBA -151", {{4795, -151}}, false},
      {"delivered LBA at the last position", {{4757, 294926730}}, true},
      {"delivered LBA past the last position", {{4757, 294926731}}, false},
      {"audio LBA past the last position", {{4836, 294926731}}, false},
      {"sector countdown 0", {{4821, 0}}, true},
      {"sector countdown of a first single-speed sector", {{4821, 903168}}, true},
      {"sector countdown one past it", {{4821, 903169}}, false},
      {"sector countdown -1", {{4821, -1}}, false},
      {"sector countdown -2^31", {{4821, -2147483648LL}}, false},
      {"audio countdown 0", {{4840, 0}}, true},
      {"audio countdown of a single-speed sector", {{4840, 451584}}, true},
      {"audio countdown one past it", {{4840, 451585}}, false},
      {"audio countdown -1", {{4840, -1}}, false},
      {"audio countdown -2^31", {{4840, -2147483648LL}}, false},
      {"audio track 99", {{4832, 99}}, true},
      {"audio track 100", {{4832, 100}}, false},
      {"audio track -1", {{4832, -1}}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // An accepted case changes the machine, so each one starts again from the base state.
    ASSERT_EQ(cdrom_snapshot_read(base.data(), kBytes), 1);
    Bytes b = base;
    for (const Patch& p : k.patches) put(b, p.offset, 4, u64(p.value));
    EXPECT_EQ(cdrom_snapshot_read(b.data(), kBytes), k.accepted ? 1 : 0);
    // An accepted section is written back byte for byte. A refused one must leave the machine
    // exactly at base, so the checks have to finish before anything is stored.
    EXPECT_EQ(save(), k.accepted ? b : base);
  }
  // The index register: 3 is the last bank.
  for (u8 index : {u8(3), u8(4), u8(0xFF)}) {
    Bytes b = base;
    b[0] = index;
    EXPECT_EQ(cdrom_snapshot_read(b.data(), kBytes), index <= 3 ? 1 : 0) << int(index);
    // Undoes the accepted index 3 and keeps the state at base for the checks that follow.
    ASSERT_EQ(cdrom_snapshot_read(base.data(), kBytes), 1);
  }
  Bytes longer = base;
  // The spare byte keeps the read of kBytes + 1 inside the buffer; the length must match exactly,
  // in both directions.
  longer.push_back(0);
  for (u32 n : {kBytes - 1, kBytes + 1}) EXPECT_EQ(cdrom_snapshot_read(longer.data(), n), 0) << n;
  EXPECT_EQ(cdrom_snapshot_read(nullptr, kBytes), 0);
  EXPECT_EQ(save(), base);
}

// The slot's own size and position are clamped, as the drive would never
// hold more than one sector or read past it.
TEST_F(CdromSnapshot, SlotSizeAndPositionAreClamped) {
  first_sector_partly_read(20, 10);
  const Bytes base = save();
  // A size outside 0 to 2340 empties the slot and zeroes the position with it. A position below 0
  // or past the size goes back to 0 while the size is kept. A position equal to the size is valid:
  // the sector has been read to its end.
  struct Case {
    s32 pos, size;
    s32 want_pos, want_size;
  } cases[] = {
      {2340, 2340, 2340, 2340}, {10, 2341, 0, 0}, {10, -1, 0, 0}, {2049, 2048, 0, 2048}, {-1, 2048, 0, 2048},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.size * 10000 + k.pos);
    Bytes b = base;
    put(b, 2405, 4, u32(k.pos));
    put(b, 2413, 4, u32(k.size));
    // Unlike the fields in the refusal table, these two are corrected and the section is still
    // accepted.
    ASSERT_EQ(cdrom_snapshot_read(b.data(), kBytes), 1);
    EXPECT_EQ(cd_current_slot().pos, k.want_pos);
    EXPECT_EQ(cd_current_slot().size, k.want_size);
  }
}

TEST_F(CdromSnapshot, ResponseCountFromAStateWrapsAround) {
  // The count is only compared for equality; a state may carry the largest.
  first_sector_partly_read(20, 10);
  Bytes b = save();
  // Offset 9 is response_seq, set here to the largest signed value.
  put(b, 9, 4, 0x7FFFFFFF);
  ASSERT_EQ(cdrom_snapshot_read(b.data(), kBytes), 1);
  // The next sector's data-ready counts as a response and steps the count from 2147483647 to
  // INT32_MIN. raised_seq must wrap to the same value, since the two are matched by equality.
  ASSERT_NE(run_to_raise(), 0u);
  EXPECT_EQ(g_cd.response_seq, INT32_MIN);
  EXPECT_EQ(g_cd.raised_seq, INT32_MIN);
}

}  // namespace
