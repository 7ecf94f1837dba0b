// The diagnostic rings: capacities, wrap, arming, freezing and the latency
// JSON writers. Each test resets the rings it feeds.
#include "core/bus.h"
#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/generated_code.h"
#include "debug/debug_rings.h"
#include "debug/debug_server_hooks.h"
#include "debug/session_debug_hooks.h"
#include "frontend/frontend_hooks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Guest memory the parity reader sees: word 0x108 points to the current
// TCB pointer, which names the running thread.
std::map<u32, u32> g_words;
// An address no test has set reads as 0, so a test fills in only the words on the path it checks,
// and a missing link in the pointer chain shows up as thread 0.
u32 read_word(CPUState*, u32 address) {
  auto it = g_words.find(address);
  return it == g_words.end() ? 0 : it->second;
}

// The parity rings, their filter and the armed switch are shared by the whole process, so each
// test starts from an empty, armed ring with no filter, trigger or watched word, and TearDown
// disarms it again for the tests that follow.
struct ParityFixture : ::testing::Test {
  void SetUp() override {
    g_words.clear();
    g_words[0x108] = 0x200;
    // The reader follows 0x108 to 0x200 and 0x200 to 0x1000, so records carry thread 0x1000 until
    // a test changes the word at 0x200.
    g_words[0x200] = 0x1000;  // current TCB
    parity_trace_reset();
    parity_trace_config(0, 0, 136, 0, nullptr, 0);
    parity_trace_arm(1);
  }
  void TearDown() override {
    parity_trace_arm(0);
    parity_trace_config(0, 0, 0, 0, nullptr, 0);
    parity_trace_reset();
  }
};

TEST_F(ParityFixture, TriggerRecordsKindSixAndFreezes) {
  // The second argument is the trigger address. The first record misses it and stays a plain
  // dispatch; the second meets it, is stored with the trigger kind in place of the dispatch kind,
  // and freezes the ring.
  parity_trace_config(0, 0x80012340, 136, 0, nullptr, 0);
  parity_trace_record(PARITY_DISPATCH, 0x80010000, 1, 2, 0x80010000, read_word, nullptr);
  parity_trace_record(PARITY_DISPATCH, 0x80012340, 1, 2, 0x80012340, read_word, nullptr);
  EXPECT_EQ(parity_trace_is_frozen(), 1u);
  // The ring is frozen by now, so this record must vanish: the total stays at 2. Only the reset at
  // the end lifts the freeze.
  parity_trace_record(PARITY_YIELD, 0x80010000, 1, 2, 0x80010000, read_word, nullptr);
  ASSERT_EQ(parity_trace_total(), 2u);
  ParityTraceRecord out[4];
  ASSERT_EQ(parity_trace_get(out, 4), 2);
  EXPECT_EQ(out[0].kind, static_cast<u32>(PARITY_DISPATCH));
  EXPECT_EQ(out[1].kind, static_cast<u32>(PARITY_TRIGGER));
  EXPECT_STREQ(parity_kind_str(out[1].kind), "trigger");
  EXPECT_EQ(out[1].tcb, 0x1000u);
  parity_trace_reset();
  EXPECT_EQ(parity_trace_is_frozen(), 0u);
}

TEST_F(ParityFixture, TcbFilterSkipsOtherThreads) {
  // The third config argument, 136, is an offset from the thread's TCB: the word stored there is
  // what a record reports as epc_word.
  g_words[0x2000 + 136] = 0xABCD;
  parity_trace_config(0x2000, 0, 136, 0, nullptr, 0);
  parity_trace_record(PARITY_DISPATCH, 1, 2, 3, 4, read_word, nullptr);
  EXPECT_EQ(parity_trace_total(), 0u);
  // Making 0x2000 the current thread lets the same call through the filter. Its sequence number is
  // 0, so the skipped record used none up.
  g_words[0x200] = 0x2000;
  parity_trace_record(PARITY_DISPATCH, 1, 2, 3, 4, read_word, nullptr);
  ParityTraceRecord out[1];
  ASSERT_EQ(parity_trace_get(out, 1), 1);
  EXPECT_EQ(out[0].seq, 0u);
  EXPECT_EQ(out[0].epc_word, 0xABCDu);
}

// Addresses are compared without their segment bits, as byte ranges against the watched word's
// physical bytes 0x1000 to 0x1003. The straddling row covers 0xFFE to 0x1001 and so touches two of
// them; the size 0 row covers 0xFFF alone and misses.
TEST_F(ParityFixture, WriteOverlapOfWatchedWord) {
  const u32 watch[1] = {0x80001000};
  parity_trace_config(0, 0, 136, 0, watch, 1);
  struct Row {
    u32 address, size;
    bool updates;
  } rows[] = {
      {0x80001002, 2, true},   // inside, through the cached segment
      {0x00001003, 1, true},   // last byte, physical address
      {0xA0000FFE, 4, true},   // straddles the start
      {0x80001004, 4, false},  // first byte after
      {0x80000FFC, 4, false},  // ends just before
      {0x80000FFF, 0, false},  // size 0 counts as one byte
  };
  // Each row gets its own program counter, so a value left over from an earlier row cannot pass
  // for the right one.
  u32 pc = 0x100;
  for (const Row& row : rows) {
    // Configuring again clears the noted program counter. Without that, the rows that miss would
    // still show the one from the last hit instead of 0.
    parity_trace_config(0, 0, 136, 0, watch, 1);
    parity_trace_note_write(row.address, row.size, ++pc);
    parity_trace_record(PARITY_DISPATCH, 0, 0, 0, 0, read_word, nullptr);
    ParityTraceRecord out[1];
    ASSERT_EQ(parity_trace_get(out, 1), 1);
    EXPECT_EQ(out[0].last_pc[0], row.updates ? pc : 0u) << std::hex << row.address;
  }
  // Not armed: no note.
  parity_trace_config(0, 0, 136, 0, watch, 1);
  // Only the note is made while disarmed. The ring is armed again before the record, so the 0
  // found there speaks for the note alone.
  parity_trace_arm(0);
  parity_trace_note_write(0x80001000, 4, 0x999);
  parity_trace_arm(1);
  parity_trace_record(PARITY_DISPATCH, 0, 0, 0, 0, read_word, nullptr);
  ParityTraceRecord out[1];
  parity_trace_get(out, 1);
  EXPECT_EQ(out[0].last_pc[0], 0u);
}

// Goes through a real bus store instead of calling the note function. The watch bit in
// g_ram_store_watch is what links the two: it is set only while the trace is armed and has a
// watched word, so being armed by SetUp is not enough.
TEST_F(ParityFixture, BusStoresReachTheWriteHook) {
  const u32 watch[1] = {0x80001000};
  EXPECT_EQ(g_ram_store_watch & PSX_STORE_WATCH_PARITY, 0u);  // no watched word yet
  parity_trace_config(0, 0, 136, 0, watch, 1);
  EXPECT_NE(g_ram_store_watch & PSX_STORE_WATCH_PARITY, 0u);
  const u32 saved_pc = g_debug_last_store_pc;
  // The store itself carries no program counter; the hook takes it from this global, which is put
  // back right after the store so that other tests see it unchanged.
  g_debug_last_store_pc = 0x80031234;
  psx_write_half(0xA0001002, 0x55);  // uncached mirror, upper half of the word
  g_debug_last_store_pc = saved_pc;
  parity_trace_record(PARITY_DISPATCH, 0, 0, 0, 0, read_word, nullptr);
  ParityTraceRecord out[1];
  ASSERT_EQ(parity_trace_get(out, 1), 1);
  EXPECT_EQ(out[0].last_pc[0], 0x80031234u);
  parity_trace_arm(0);
  EXPECT_EQ(g_ram_store_watch & PSX_STORE_WATCH_PARITY, 0u);
}

TEST_F(ParityFixture, ReadRingAndWatchCountClamp) {
  const u32 watch[8] = {0x80001000, 0x80002000, 3, 4, 5, 6, 0x80007000, 0x80008000};
  parity_trace_config(0, 0, 136, 0, watch, 8);
  parity_trace_note_read(0x80008000, 0x1234, 7);  // eighth word: clamped away
  EXPECT_EQ(parity_trace_reads_total(), 0u);
  // Physical 0x2002 lies inside the second watched word, 0x80002000, so the read is kept and its
  // value lands in watch_val[1]; the slots of other words stay 0.
  parity_trace_note_read(0x00002002, 0x1234, 7);
  ParityTraceRecord r[2];
  ASSERT_EQ(parity_trace_reads_get(r, 2), 1);
  EXPECT_EQ(r[0].pc, 7u);
  // Read records reuse the dispatch layout: epc_word holds the physical address that was read and
  // target holds the value.
  EXPECT_EQ(r[0].epc_word, 0x2002u);
  EXPECT_EQ(r[0].target, 0x1234u);
  EXPECT_EQ(r[0].watch_val[1], 0x1234u);
  EXPECT_EQ(r[0].watch_val[0], 0u);
  EXPECT_EQ(parity_trace_get(nullptr, 5), 0);
  // The read ring holds one record here, so this 0 comes from the zero capacity.
  EXPECT_EQ(parity_trace_reads_get(r, 0), 0);
}

TEST(DeviceTrace, WrapKeepsNewestFromSequenceOne) {
  device_trace_reset();
  device_trace_note(DEVSRC_GPU, 5);
  EXPECT_EQ(device_trace_total(), 0u);  // not armed
  device_trace_arm(1);
  // One note more than the ring holds: sequence 0 is overwritten, and 1 up to the capacity remain.
  // The unarmed note above took no number, otherwise everything would be shifted by one.
  for (u32 i = 0; i < PSX_DEVICE_RING_CAP + 1; ++i) device_trace_note(i % 12, i);
  // The buffer has ten places to spare, so the count returned is limited by the ring and not by
  // the caller.
  std::vector<DeviceTraceRecord> out(PSX_DEVICE_RING_CAP + 10);
  ASSERT_EQ(device_trace_get(out.data(), static_cast<int>(out.size())), static_cast<int>(PSX_DEVICE_RING_CAP));
  EXPECT_EQ(out[0].seq, 1u);
  EXPECT_EQ(out[0].detail, 1u);
  EXPECT_EQ(out[PSX_DEVICE_RING_CAP - 1].seq, PSX_DEVICE_RING_CAP);
  EXPECT_STREQ(device_source_str(10), "pio");
  EXPECT_STREQ(device_source_str(11), "?");
  device_trace_arm(0);
  device_trace_reset();
}

TEST(DeviceTrace, StampsGuestCycleAndFrame) {
  device_trace_reset();
  device_trace_arm(1);
  // Both counters are live globals of the machine; they are saved here and restored below so that
  // later tests do not run on invented time.
  u64 saved_cycles = psx_cycle_count, saved_frame = s_frame_count;
  psx_cycle_count = 123456;
  s_frame_count = 77;
  device_trace_note(DEVSRC_VBLANK, 0);
  DeviceTraceRecord r;
  ASSERT_EQ(device_trace_get(&r, 1), 1);
  // Only a lower bound is checked for the cycle stamp, while the frame number must match exactly.
  EXPECT_GE(r.cycle, 123456u);
  EXPECT_EQ(r.frame, 77u);
  psx_cycle_count = saved_cycles;
  s_frame_count = saved_frame;
  device_trace_arm(0);
  device_trace_reset();
}

TEST(GpuTimeline, WindowAndFreeze) {
  // The timeline is not reset here, so every index is taken relative to the total found at the
  // start.
  u64 before = gpu_timeline_total();
  for (u32 i = 0; i < PSX_GPU_TIMELINE_CAP + 5; ++i) gpu_timeline_note(GPUTL_FILL, i, 0);
  u64 total = gpu_timeline_total();
  ASSERT_EQ(total, before + PSX_GPU_TIMELINE_CAP + 5);
  GpuTimelineRecord r;
  // With 32768 places, total - 32768 is the oldest record still held and was written with i = 5,
  // as i = 0 to 4 were overwritten. One index further back is gone, and total itself is not
  // written yet.
  EXPECT_EQ(gpu_timeline_get(total - 32769, &r), 0);
  ASSERT_EQ(gpu_timeline_get(total - 32768, &r), 1);
  EXPECT_EQ(r.a, 5u);
  EXPECT_EQ(r.kind, GPUTL_FILL);
  EXPECT_EQ(gpu_timeline_get(total, &r), 0);
  EXPECT_EQ(gpu_timeline_get(total - 1, nullptr), 0);
  gpu_timeline_set_frozen(1);
  gpu_timeline_note(GPUTL_VBLANK, 0, 0);
  EXPECT_EQ(gpu_timeline_total(), total);
  // The freeze is shared by the process, so leaving it on would silence the timeline for whatever
  // runs next.
  gpu_timeline_set_frozen(0);
  EXPECT_STREQ(gpu_timeline_kind_name(9), "fill");
  EXPECT_STREQ(gpu_timeline_kind_name(0), "?");
  EXPECT_STREQ(gpu_timeline_kind_name(10), "?");
}

TEST(UnknownDispatch, PhysicalZeroKeepsRingRecordButIsNotTallied) {
  // Both figures are taken as baselines, because the ring must advance by two here while the
  // number of distinct addresses stays put.
  const int unique = crash_trace_unknown_unique();
  const u64 seq = crash_trace_unknown_seq_get();
  psx_unknown_dispatch_record(0x80000000, 0, 0x11, 0, 0);
  psx_unknown_dispatch_record(0x80000000, 0, 0x11, 0, 0);
  EXPECT_EQ(crash_trace_unknown_seq_get(), seq + 2);
  EXPECT_EQ(crash_trace_unknown_get(seq + 1).ra, 0x11u);
  EXPECT_EQ(crash_trace_unknown_unique(), unique);
  EXPECT_EQ(crash_trace_unknown_tally_count(0), 0u);
}

TEST(UnknownDispatch, TallyFullKeepsRingRecord) {
  // Each test program is its own process: the tally starts empty here.
  ASSERT_EQ(crash_trace_unknown_unique(), 0);
  for (u32 i = 0; i < PSX_UNKNOWN_TALLY_CAP; ++i) psx_unknown_dispatch_record(0x80000000 | (i * 4 + 4), i * 4 + 4, 0, 0, 0);
  // Address 4 is already in the full tally, so its count still rises to 2: being full refuses new
  // addresses only. The fill starts at 4 because physical 0 is never tallied.
  psx_unknown_dispatch_record(0x80000004, 4, 0, 0, 0);
  EXPECT_EQ(crash_trace_unknown_tally_count(4), 2u);
  EXPECT_EQ(crash_trace_unknown_unique(), 1024);
  u64 seq = crash_trace_unknown_seq_get();
  // The fill ended at 0x1000, so 0x100000 is a new address. It finds no room in the tally, yet its
  // full record can be read back under the sequence number taken just before.
  psx_unknown_dispatch_record(0x80100000, 0x100000, 0x11, 0x22, 0x33);
  EXPECT_EQ(crash_trace_unknown_unique(), 1024);
  EXPECT_EQ(crash_trace_unknown_tally_count(0x100000), 0u);
  PsxUnknownDispatchRecord r = crash_trace_unknown_get(seq);
  EXPECT_EQ(r.seq, seq);
  EXPECT_EQ(r.phys, 0x100000u);
  EXPECT_EQ(r.a1, 0x33u);
  EXPECT_EQ(r.reserved, 0u);
  EXPECT_EQ(crash_trace_dispatch_ring_get(0), 0u);
  EXPECT_EQ(crash_trace_dispatch_seq_get(), 0u);
}

// The width follows from scaling the picture to 120 rows: 640 * 120 / 480 = 160. For 1 x 1000 that
// falls below one and is raised to 1, for 100000 x 10 it is cut to 720, and a size of zero or less
// gives 0.
TEST(PresentImageRing, ThumbWidths) {
  struct Row {
    int w, h, tw;
  } rows[] = {{640, 480, 160}, {320, 240, 160}, {1, 1000, 1}, {100000, 10, 720}, {0, 10, 0}, {10, 0, 0}, {-1, 5, 0}};
  for (const Row& r : rows) EXPECT_EQ(present_image_ring_thumb_w(r.w, r.h), r.tw) << r.w << "x" << r.h;
}

TEST(PresentImageRing, WrapFreezeAndReadBack) {
  ASSERT_EQ(present_image_ring_accepting(), 1);
  std::vector<u8> rgba(2 * 4 * PSX_PRESENT_THUMB_ROWS, 0);
  // Row 0 red, row 119 blue (4 bytes per pixel, width 2).
  rgba[0] = 0xFF;
  // Byte 119 * 8 + 2 = 954 is the blue of the first pixel in the last row, since a row takes 8
  // bytes.
  rgba[119 * 8 + 2] = 0xFF;
  // Refusals leave the ring untouched.
  present_image_ring_push(1, nullptr, 2, 8, 0);
  present_image_ring_push(1, rgba.data(), 0, 8, 0);
  present_image_ring_push(1, rgba.data(), 721, 8, 0);
  // Starting from 9 proves that the call writes its results even for an empty ring.
  u32 lo = 9, hi = 9, count = 9;
  present_image_ring_span(&lo, &hi, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(lo, 0u);
  // Push number f carries frame f * 10, so sequence and frame numbers cannot be confused. Push 601
  // overwrites the first of the 600 slots, which drops frame 10, and it alone is passed as
  // bottom-up.
  for (u32 f = 1; f <= PSX_PRESENT_IMAGE_SLOTS + 1; ++f) present_image_ring_push(f * 10, rgba.data(), 2, 8, f == 601);
  u32 so = 0, sn = 0;
  present_image_ring_sequence_span(&so, &sn);
  EXPECT_EQ(so, 2u);
  EXPECT_EQ(sn, 601u);
  present_image_ring_span(&lo, &hi, &count);
  EXPECT_EQ(count, 600u);
  EXPECT_EQ(lo, 20u);
  EXPECT_EQ(hi, 6010u);
  u8* rgb = nullptr;
  u32 w = 0, h = 0, frame = 0;
  EXPECT_EQ(present_image_ring_get_rgb(10, &rgb, &w, &h), 0);
  ASSERT_EQ(present_image_ring_get_rgb(20, &rgb, &w, &h), 1);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 120u);
  EXPECT_EQ(rgb[0], 0xF8);  // red kept in 5 bits
  // The picture is handed over in memory the caller must release with free, after each successful
  // read.
  std::free(rgb);
  // The bottom-up push stored row 119 (blue) first.
  ASSERT_EQ(present_image_ring_get_sequence_rgb(601, &rgb, &w, &h, &frame), 1);
  EXPECT_EQ(frame, 6010u);
  EXPECT_EQ(rgb[0], 0);
  EXPECT_EQ(rgb[2], 0xF8);
  std::free(rgb);
  // Frame 20 is still held, so the refusal is due to the null output pointer.
  EXPECT_EQ(present_image_ring_get_rgb(20, nullptr, &w, &h), 0);
  present_image_ring_set_frozen(1);
  EXPECT_EQ(present_image_ring_accepting(), 0);
  present_image_ring_push(99999, rgba.data(), 2, 8, 0);
  present_image_ring_sequence_span(&so, &sn);
  EXPECT_EQ(sn, 601u);
  present_image_ring_set_frozen(0);
  // A scaled push: 4 x 240 grey picture gives a 2-wide thumbnail.
  std::vector<u32> argb(4 * 240, 0xFF808080u);
  present_image_ring_push_argb(7, argb.data(), 4, 240, 4);
  ASSERT_EQ(present_image_ring_get_rgb(7, &rgb, &w, &h), 1);
  EXPECT_EQ(w, 2u);
  // 0x80 has its low bits clear and so survives the reduced colour depth unchanged, unlike 0xFF,
  // which came back as 0xF8.
  EXPECT_EQ(rgb[0], 0x80);
  EXPECT_EQ(rgb[1], 0x80);
  EXPECT_EQ(rgb[2], 0x80);
  std::free(rgb);
}

// The tally key is the table together with the function number: 0x3F under 0xA0 and under 0xB0
// counts as two entries, with 2 calls and 1 call.
TEST(BiosCalls, TallyAndRing) {
  psx_bioscall_record(0xA0, 0x3F, 0x80001000, 1, 2, 3, 4, 0x80002000);
  psx_bioscall_record(0xA0, 0x3F, 0x80001000, 1, 2, 3, 4, 0x80002000);
  psx_bioscall_record(0xB0, 0x3F, 0x80001000, 5, 6, 7, 8, 0x80003000);
  EXPECT_EQ(psx_bioscall_total(), 3u);
  EXPECT_EQ(psx_bioscall_unique(), 2);
  EXPECT_EQ(psx_bioscall_tally_count(0xA0, 0x3F), 2u);
  EXPECT_EQ(psx_bioscall_tally_count(0xB0, 0x3F), 1u);
  EXPECT_EQ(psx_bioscall_tally_count(0xC0, 0x3F), 0u);
  BiosCallRecord r[2];
  // Three calls are recorded but there is room for two, so the newest two come back, oldest first:
  // sequence 1, then 2.
  ASSERT_EQ(psx_bioscall_get(r, 2), 2);
  EXPECT_EQ(r[1].seq, 2u);
  EXPECT_EQ(r[1].table, 0xB0u);
  EXPECT_EQ(r[1].a[3], 8u);
  // Fill the tally: the 2049th distinct key is recorded but not tallied.
  for (u32 i = 0; i < PSX_BIOSCALL_TALLY_CAP - 2; ++i) psx_bioscall_record(0xC0, 0x1000 + i, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(psx_bioscall_unique(), 2048);
  u64 total = psx_bioscall_total();
  psx_bioscall_record(0xC0, 0x9999, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(psx_bioscall_unique(), 2048);
  EXPECT_EQ(psx_bioscall_total(), total + 1);
  EXPECT_EQ(psx_bioscall_tally_count(0xC0, 0x9999), 0u);
  // Overflow leaves the entries already in the tally untouched.
  EXPECT_EQ(psx_bioscall_tally_count(0xA0, 0x3F), 2u);
}

u64 g_fake_ns = 0;
u64 fake_clock() { return g_fake_ns; }

// Replaces the ring's clock with g_fake_ns, so each duration in the tests is exact; TearDown takes
// the fake clock out again.
struct LatencyFixture : ::testing::Test {
  void SetUp() override { latency_ring_set_clock(fake_clock); }
  void TearDown() override { latency_ring_set_clock(nullptr); }
};

TEST_F(LatencyFixture, SummaryAndDump) {
  // Marks before any frame change nothing (this runs first in its process).
  char buf[4096];
  g_fake_ns = 5;
  latency_ring_mark(LAT_MARK_PACED);
  latency_ring_restamp_input(0);
  ASSERT_GT(latency_ring_dump_json(buf, sizeof buf, 0), 0);
  EXPECT_STREQ(buf, "[]");
  latency_ring_set_backend("opengl");
  // A null name is ignored: the summary below must still report opengl.
  latency_ring_set_backend(nullptr);
  latency_ring_set_present_mode(1);
  for (int f = 0; f < 3; ++f) {
    // Frames begin at 1, 2 and 3 million ns. Each is paced 200 us after its start, begins its swap
    // at 300 us and ends it at 350 us, which gives all the averages checked below.
    g_fake_ns = 1000000ull + f * 1000000ull;  // 1000 us apart
    latency_ring_frame_begin();
    g_fake_ns += 200000;
    latency_ring_mark(LAT_MARK_PACED);
    // Marks 0 and 4 must leave the stamps alone. If mark 0 moved the input stamp to this moment,
    // input_to_paced would come out as 0 instead of 200.
    latency_ring_mark(0);
    latency_ring_mark(4);
    g_fake_ns += 100000;
    latency_ring_mark(LAT_MARK_SWAP_BEGIN);
    g_fake_ns += 50000;
    latency_ring_mark(LAT_MARK_SWAP_END);
  }
  int n = latency_ring_summary_json(buf, sizeof buf, 0);
  ASSERT_EQ(n, static_cast<int>(std::string(buf).size()));
  auto j = nlohmann::ordered_json::parse(buf);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"backend", "present_mode", "frames", "frame_period", "input_to_swap",
                                            "swap_block", "input_to_paced"}));
  EXPECT_EQ(j["backend"], "opengl");
  EXPECT_EQ(j["frames"], 3);
  // A period needs a frame before it, so three frames yield two periods.
  EXPECT_EQ(j["frame_period"]["n"], 2);
  EXPECT_DOUBLE_EQ(j["frame_period"]["mean_us"].get<double>(), 1000.0);
  EXPECT_DOUBLE_EQ(j["input_to_paced"]["mean_us"].get<double>(), 200.0);
  EXPECT_DOUBLE_EQ(j["input_to_swap"]["p95_us"].get<double>(), 300.0);
  EXPECT_DOUBLE_EQ(j["swap_block"]["max_us"].get<double>(), 50.0);
  EXPECT_EQ(j["swap_block"]["n"], 3);

  // A window of one frame still measures its period against the frame before.
  latency_ring_summary_json(buf, sizeof buf, 1);
  auto one = nlohmann::json::parse(buf);
  EXPECT_EQ(one["frame_period"]["n"], 1);
  EXPECT_EQ(one["swap_block"]["n"], 1);

  ASSERT_GT(latency_ring_dump_json(buf, sizeof buf, 2), 0);
  auto d = nlohmann::ordered_json::parse(buf);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0]["f"], 1);
  // Times in the dump count from the input of the first frame listed. The second frame starts 1000
  // us later and ends its swap 350 us after that, at 1350.
  EXPECT_EQ(d[0]["input"], 0.0);
  EXPECT_DOUBLE_EQ(d[1]["input"].get<double>(), 1000.0);
  EXPECT_DOUBLE_EQ(d[1]["swap_end"].get<double>(), 1350.0);

  // A frame begun but never presented prints -1.0 for its missing stamps.
  g_fake_ns = 9000000;
  latency_ring_frame_begin();
  latency_ring_dump_json(buf, sizeof buf, 1);
  auto last = nlohmann::json::parse(buf);
  EXPECT_EQ(last[0]["paced"], -1.0);
  // A small buffer stops the array early but still bounded.
  char small[130];
  // A count of 0 asks for all frames, too many for 130 bytes. The returned length stays below the
  // buffer size, unlike snprintf, which would return the length it wanted.
  int len = latency_ring_dump_json(small, sizeof small, 0);
  EXPECT_LT(len, static_cast<int>(sizeof small));
}

}  // namespace
