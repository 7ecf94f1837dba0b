// The diagnostic rings: capacities, wrap, arming, freezing and the latency
// JSON writers. Each test resets the rings it feeds.
#include "core/cycles.h"
#include "debug/debug_rings.h"
#include "debug/debug_server_hooks.h"
#include "debug/session_debug_hooks.h"
#include "frontend/frontend_hooks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace {

// Guest memory the parity reader sees: word 0x108 points to the current
// TCB pointer, which names the running thread.
std::map<u32, u32> g_words;
u32 read_word(CPUState*, u32 address) {
  auto it = g_words.find(address);
  return it == g_words.end() ? 0 : it->second;
}

struct ParityFixture : ::testing::Test {
  void SetUp() override {
    g_words.clear();
    g_words[0x108] = 0x200;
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
  parity_trace_config(0, 0x80012340, 136, 0, nullptr, 0);
  parity_trace_record(PARITY_DISPATCH, 0x80010000, 1, 2, 0x80010000, read_word, nullptr);
  parity_trace_record(PARITY_DISPATCH, 0x80012340, 1, 2, 0x80012340, read_word, nullptr);
  EXPECT_EQ(parity_trace_is_frozen(), 1u);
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
  g_words[0x2000 + 136] = 0xABCD;
  parity_trace_config(0x2000, 0, 136, 0, nullptr, 0);
  parity_trace_record(PARITY_DISPATCH, 1, 2, 3, 4, read_word, nullptr);
  EXPECT_EQ(parity_trace_total(), 0u);
  g_words[0x200] = 0x2000;
  parity_trace_record(PARITY_DISPATCH, 1, 2, 3, 4, read_word, nullptr);
  ParityTraceRecord out[1];
  ASSERT_EQ(parity_trace_get(out, 1), 1);
  EXPECT_EQ(out[0].seq, 0u);
  EXPECT_EQ(out[0].epc_word, 0xABCDu);
}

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
  u32 pc = 0x100;
  for (const Row& row : rows) {
    parity_trace_config(0, 0, 136, 0, watch, 1);
    parity_trace_note_write(row.address, row.size, ++pc);
    parity_trace_record(PARITY_DISPATCH, 0, 0, 0, 0, read_word, nullptr);
    ParityTraceRecord out[1];
    ASSERT_EQ(parity_trace_get(out, 1), 1);
    EXPECT_EQ(out[0].last_pc[0], row.updates ? pc : 0u) << std::hex << row.address;
  }
  // Not armed: no note.
  parity_trace_config(0, 0, 136, 0, watch, 1);
  parity_trace_arm(0);
  parity_trace_note_write(0x80001000, 4, 0x999);
  parity_trace_arm(1);
  parity_trace_record(PARITY_DISPATCH, 0, 0, 0, 0, read_word, nullptr);
  ParityTraceRecord out[1];
  parity_trace_get(out, 1);
  EXPECT_EQ(out[0].last_pc[0], 0u);
}

TEST_F(ParityFixture, ReadRingAndWatchCountClamp) {
  const u32 watch[8] = {0x80001000, 0x80002000, 3, 4, 5, 6, 0x80007000, 0x80008000};
  parity_trace_config(0, 0, 136, 0, watch, 8);
  parity_trace_note_read(0x80008000, 0x1234, 7);  // eighth word: clamped away
  EXPECT_EQ(parity_trace_reads_total(), 0u);
  parity_trace_note_read(0x00002002, 0x1234, 7);
  ParityTraceRecord r[2];
  ASSERT_EQ(parity_trace_reads_get(r, 2), 1);
  EXPECT_EQ(r[0].pc, 7u);
  EXPECT_EQ(r[0].epc_word, 0x2002u);
  EXPECT_EQ(r[0].target, 0x1234u);
  EXPECT_EQ(r[0].watch_val[1], 0x1234u);
  EXPECT_EQ(r[0].watch_val[0], 0u);
  EXPECT_EQ(parity_trace_get(nullptr, 5), 0);
  EXPECT_EQ(parity_trace_reads_get(r, 0), 0);
}

TEST(DeviceTrace, WrapKeepsNewestFromSequenceOne) {
  device_trace_reset();
  device_trace_note(DEVSRC_GPU, 5);
  EXPECT_EQ(device_trace_total(), 0u);  // not armed
  device_trace_arm(1);
  for (u32 i = 0; i < PSX_DEVICE_RING_CAP + 1; ++i) device_trace_note(i % 12, i);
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
  u64 saved_cycles = psx_cycle_count, saved_frame = s_frame_count;
  psx_cycle_count = 123456;
  s_frame_count = 77;
  device_trace_note(DEVSRC_VBLANK, 0);
  DeviceTraceRecord r;
  ASSERT_EQ(device_trace_get(&r, 1), 1);
  EXPECT_GE(r.cycle, 123456u);
  EXPECT_EQ(r.frame, 77u);
  psx_cycle_count = saved_cycles;
  s_frame_count = saved_frame;
  device_trace_arm(0);
  device_trace_reset();
}

TEST(GpuTimeline, WindowAndFreeze) {
  u64 before = gpu_timeline_total();
  for (u32 i = 0; i < PSX_GPU_TIMELINE_CAP + 5; ++i) gpu_timeline_note(GPUTL_FILL, i, 0);
  u64 total = gpu_timeline_total();
  ASSERT_EQ(total, before + PSX_GPU_TIMELINE_CAP + 5);
  GpuTimelineRecord r;
  EXPECT_EQ(gpu_timeline_get(total - 32769, &r), 0);
  ASSERT_EQ(gpu_timeline_get(total - 32768, &r), 1);
  EXPECT_EQ(r.a, 5u);
  EXPECT_EQ(r.kind, GPUTL_FILL);
  EXPECT_EQ(gpu_timeline_get(total, &r), 0);
  EXPECT_EQ(gpu_timeline_get(total - 1, nullptr), 0);
  gpu_timeline_set_frozen(1);
  gpu_timeline_note(GPUTL_VBLANK, 0, 0);
  EXPECT_EQ(gpu_timeline_total(), total);
  gpu_timeline_set_frozen(0);
  EXPECT_STREQ(gpu_timeline_kind_name(9), "fill");
  EXPECT_STREQ(gpu_timeline_kind_name(0), "?");
  EXPECT_STREQ(gpu_timeline_kind_name(10), "?");
}

TEST(UnknownDispatch, TallyFullKeepsRingRecord) {
  // Each test program is its own process: the tally starts empty here.
  ASSERT_EQ(crash_trace_unknown_unique(), 0);
  for (u32 i = 0; i < PSX_UNKNOWN_TALLY_CAP; ++i) psx_unknown_dispatch_record(0x80000000 | (i * 4 + 4), i * 4 + 4, 0, 0, 0);
  psx_unknown_dispatch_record(0x80000004, 4, 0, 0, 0);
  EXPECT_EQ(crash_trace_unknown_tally_count(4), 2u);
  EXPECT_EQ(crash_trace_unknown_unique(), 1024);
  u64 seq = crash_trace_unknown_seq_get();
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

u64 g_fake_ns = 0;
u64 fake_clock() { return g_fake_ns; }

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
  latency_ring_set_backend(nullptr);
  latency_ring_set_present_mode(1);
  for (int f = 0; f < 3; ++f) {
    g_fake_ns = 1000000ull + f * 1000000ull;  // 1000 us apart
    latency_ring_frame_begin();
    g_fake_ns += 200000;
    latency_ring_mark(LAT_MARK_PACED);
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
  int len = latency_ring_dump_json(small, sizeof small, 0);
  EXPECT_LT(len, static_cast<int>(sizeof small));
}

}  // namespace
