// The interrupt, timer and DMA debug commands through the dispatch: the
// count clamps, frame filters and window edges of the ring listings, the
// sequence check of the DMA trace filled past its capacity, and the
// replies of the register and statistics commands.
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/dma_internal.h"
#include "core/interrupts.h"
#include "core/io_registers.h"
#include "debug/debug_command_reply.h"
#include "debug/debug_server.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_internal.h"
#include "debug/session_debug_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "support/power_on_devices.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using nlohmann::ordered_json;

// Takes the reply by its reported length, so a test can compare the exact bytes, the closing
// newline included, where run gives only the parsed object.
std::string raw(const std::string& line) {
  size_t len = 0;
  const char* text = debug_dispatch_line(line.c_str(), s_commands, &len);
  return std::string(text, len);
}

using debug_test::run;

// Keeps the reply's order, so comparing the result with a wanted list checks which records are
// listed and that they come oldest first.
std::vector<u64> seqs(const ordered_json& entries) {
  std::vector<u64> out;
  for (const auto& e : entries) out.push_back(e["seq"].get<u64>());
  return out;
}

// Both ends are included: range(88, 599) gives 512 values. A lo above hi gives an empty list.
std::vector<u64> range(u64 lo, u64 hi) {
  std::vector<u64> out;
  for (u64 s = lo; s <= hi; ++s) out.push_back(s);
  return out;
}

// The registers, counters and rings are globals that outlive a test, so they are put back to a
// known start on both sides. Tests that count from zero, such as those expecting sequences 0 to 4,
// rely on the two clear calls.
struct IrqTimerDma : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(debug_reply_create());
    power_on_devices();
    i_stat = 0;
    i_mask = 0;
    g_irqctx_seq = 0;
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
  }
  void TearDown() override {
    // The context handed to the server is a local of the test body and is gone by now, so the
    // pointer has to be dropped before another command could read through it.
    debug_server_set_cpu(nullptr);
    g_irqctx_seq = 0;
    i_mask = 0;
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
  }
};

TEST_F(IrqTimerDma, IrqStateReadsTheStatusRegisterOfTheGivenContext) {
  i_stat = 0x0D;
  i_mask = 0x05;
  ordered_json j = run(R"({"cmd":"irq_state","id":3})");
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["id"], 3);
  // Pending is status and mask together: 0x0D & 0x05 leaves 0x05, so the raised but masked bit 3
  // drops out.
  EXPECT_EQ(j["pending"], "0x00000005");
  EXPECT_EQ(j["cop0_sr"], "0x00000000") << "no context given";
  EXPECT_EQ(j["IEc"], 0);
  EXPECT_EQ(j["BEV"], 0);
  CPUState cpu{};
  // Bits 22, 10 and 0 add up to 0x00400401, and the reply breaks the same three out as BEV, IM2
  // and IEc.
  cpu.cop0[PSX_COP0_SR] = (1u << 22) | (1u << 10) | 1u;
  debug_server_set_cpu(&cpu);
  j = run(R"({"cmd":"irq_state","id":4})");
  EXPECT_EQ(j["cop0_sr"], "0x00400401");
  EXPECT_EQ(j["IEc"], 1);
  EXPECT_EQ(j["IM2"], 1);
  EXPECT_EQ(j["BEV"], 1);
  EXPECT_EQ(j["dpcr"], "0x07654321");
}

// With the mask at zero no source can interrupt, and each distance is reported as 4294967295, the
// largest 32-bit value, in place of a cycle count.
TEST_F(IrqTimerDma, NoEnabledSourceMeansNoEventAnywhere) {
  const ordered_json j = run(R"({"cmd":"cycles_to_next_event","id":1})");
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["i_mask"], "0x00000000");
  for (const char* k : {"cycles_to_next_event", "timers", "cdrom", "dma", "sio"})
    EXPECT_EQ(j[k].get<u64>(), 4294967295u) << k;
}

// Clients may read the replies by position, so the member order is part of what is checked. It
// works only because ordered_json keeps the order of the text; the plain json type would sort the
// keys.
TEST_F(IrqTimerDma, RepliesKeepTheirMembersInOrder) {
  struct Case {
    const char* line;
    const char* keys;
  };
  const Case cases[] = {
      {R"({"cmd":"vblank_rate","id":1})",
       "id,ok,cycle_paced_raise,delivered,pollhack_raise,doff_min,doff_max,doff_cnt,video_standard,vblank_cycles,"
       "hblank_cycles,lines_per_frame,video_standard_changes,"},
      {R"({"cmd":"timers_state","id":1})", "id,ok,timers,"},
      {R"({"cmd":"irq_exc_stats","id":1})", "id,ok,cycle,frame,deliveries,exits,exc_cycles,src,"},
      {R"({"cmd":"dma_state","id":1})", "id,ok,dpcr,dicr,channels,gpu_ot,gpu_ot_chcr,gpu_ot_cancels,"},
      {R"({"cmd":"dma_hold_stats","id":1})",
       "id,ok,frame,count,held_cycles,host_us,words,steps,exc_count,exc_held_cycles,exc_host_us,"},
      {R"({"cmd":"dma_hold_ring","id":1})", "id,ok,total,entries,emitted,"},
      {R"({"cmd":"sp_ring","id":1})", "id,ok,total,entries,"},
      {R"({"cmd":"d44_ring","id":1})", "id,ok,total,entries,"},
      {R"({"cmd":"dma_trace_clear","id":1})", "id,ok,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ordered_json j = run(c.line);
    ASSERT_FALSE(j.is_discarded());
    std::string keys;
    // Joins the names with a comma after each one, the last included, which is why the wanted
    // strings end in a comma.
    for (auto& [k, v] : j.items()) keys += k + ",";
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(j["ok"], true);
  }
  const ordered_json timers = run(R"({"cmd":"timers_state","id":1})")["timers"];
  ASSERT_EQ(timers.size(), 3u);
  EXPECT_EQ(timers[2]["ch"], 2);
  const ordered_json src = run(R"({"cmd":"irq_exc_stats","id":1})")["src"];
  EXPECT_EQ(src.size(), 12u);
  EXPECT_TRUE(src.contains("lightpen") && src.contains("sw"));
  const ordered_json dma = run(R"({"cmd":"dma_state","id":1})");
  // One entry for each of the seven DMA channels of the PlayStation.
  EXPECT_EQ(dma["channels"].size(), 7u);
  EXPECT_EQ(dma["gpu_ot_cancels"].size(), 0u) << "no cancel recorded";
}

TEST_F(IrqTimerDma, IrqContextRingFiltersAndClamps) {
  EXPECT_EQ(raw(R"({"cmd":"irqctx_ring","id":2})"), R"({"id":2,"ok":true,"total":0,"entries":[],"emitted":0})" "\n");
  // Plants the records directly in the ring, with frame 100 + sequence, so that a frame filter can
  // be turned into the wanted sequences by subtracting 100.
  for (u64 s = 0; s < 10; ++s) {
    g_irqctx_ring[s % PSX_IRQCTX_RING_LEN] = PsxIrqContextRecord{};
    g_irqctx_ring[s].seq = s;
    g_irqctx_ring[s].frame = u32(100 + s);
  }
  // The counter holds the next sequence to be given out, so 10 makes records 0 to 9 the valid
  // ones.
  g_irqctx_seq = 10;
  struct Case {
    const char* args;
    std::vector<u64> want;
  };
  // A count of zero or below is raised to one and lists the newest record, and one that is too
  // large is cut to the ten present. Frames 102 to 104 are sequences 2 to 4. A lower frame above
  // the upper one lists nothing and is no error.
  const Case cases[] = {
      {R"("frame_lo":100,"frame_hi":99)", {}},
      {R"("count":3)", {7, 8, 9}},
      {R"("count":0)", {9}},
      {R"("count":-4)", {9}},
      {R"("count":99999)", range(0, 9)},
      {R"("frame_lo":102,"frame_hi":104)", {2, 3, 4}},
      {R"("count":4,"frame_lo":108)", {8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ordered_json j = run(std::string(R"({"cmd":"irqctx_ring","id":1,)") + c.args + "}");
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["total"], 10);
    EXPECT_EQ(seqs(j["entries"]), c.want);
    // The emitted number counts what passed the filter, while total stays at ten whatever is
    // asked.
    EXPECT_EQ(j["emitted"], c.want.size());
  }
}

TEST_F(IrqTimerDma, ImaskTraceWindowAndLines) {
  // Nothing recorded yet in this process.
  int head = 0, total = 0;
  memory_get_imask_trace(&head, &total);
  // SetUp does not clear this trace, so the empty reply can be checked only when no earlier test
  // in the process has written the mask.
  if (total == 0) {
    const ordered_json j = run(R"({"cmd":"imask_trace","id":1})");
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["total"], 0);
    EXPECT_EQ(j["count"], 0);
    EXPECT_TRUE(j["entries"].empty());
  }
  // Set bit 7, clear it, then three plain writes.
  interrupt_write_mask_masked(0x80, 0xFFFFFFFF, 32);
  // Of the five writes this is the one that takes bit 7 from set to clear, so it alone passes
  // only_b7c; its width of 16 identifies it in the reply.
  interrupt_write_mask_masked(0x00, 0xFFFFFFFF, 16);
  for (u32 v : {0x01u, 0x02u, 0x03u}) interrupt_write_mask_masked(v, 0xFFFFFFFF, 8);
  const std::string text = raw(R"({"cmd":"imask_trace","id":1,"count":5,"only_b7c":1})");
  const ordered_json j = ordered_json::parse(text, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << text;
  EXPECT_EQ(j["count"], 5) << "the window, not the listed records";
  ASSERT_EQ(j["entries"].size(), 1u);
  EXPECT_EQ(j["entries"][0]["old"], "0x080");
  EXPECT_EQ(j["entries"][0]["w"], 16);
  EXPECT_EQ(text.substr(text.size() - 4), "]}\n\n");
  // The window is the last three writes, oldest first, so index 2 holds the final value 3 with its
  // width of 8.
  const ordered_json all = run(R"({"cmd":"imask_trace","id":1,"count":3})");
  ASSERT_EQ(all["entries"].size(), 3u);
  EXPECT_EQ(all["entries"][2]["new"], "0x003");
  EXPECT_EQ(all["entries"][2]["w"], 8);
}

TEST_F(IrqTimerDma, WatchedWordRingListsTheNewestThirtyTwo) {
  // The counter runs on across tests, so the expected sequences are taken relative to its value
  // here.
  const u64 before = g_d44_seq;
  for (u32 k = 0; k < 40; ++k) psx_write_word(0x80079D44, k);
  ASSERT_EQ(g_d44_seq, before + 40);
  const ordered_json j = run(R"({"cmd":"d44_ring","id":1})");
  ASSERT_FALSE(j.is_discarded());
  // Forty writes less the 32 listed leaves out the first eight, hence before + 8. The last write
  // stored 39, which is 0x27, over 38, which is 0x26.
  EXPECT_EQ(seqs(j["entries"]), range(before + 8, before + 39));
  EXPECT_EQ(j["entries"][31]["new"], "0x00000027");
  EXPECT_EQ(j["entries"][31]["old"], "0x00000026");
}

TEST_F(IrqTimerDma, DmaTraceCountEdgesAndClear) {
  for (u32 k = 0; k < 5; ++k) dma_write(DMA_REG_DICR, 0);
  struct Case {
    const char* args;
    std::vector<u64> want;
  };
  // Zero and negative counts again mean one record, the newest. The last case names no count and
  // gets the default, which covers the five writes.
  const Case cases[] = {{R"("count":0)", {4}}, {R"("count":-5)", {4}}, {R"("count":2)", {3, 4}}, {"", range(0, 4)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ordered_json j = run(std::string(R"({"cmd":"dma_trace_dump","id":1,)") + c.args + "}");
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(seqs(j["entries"]), c.want);
    EXPECT_EQ(j["entries"].back()["kind"], "write");
  }
  // Clearing also starts the sequence over: total and oldest are both zero afterwards.
  run(R"({"cmd":"dma_trace_clear","id":1})");
  EXPECT_EQ(raw(R"({"cmd":"dma_trace_dump","id":7})"),
            R"({"id":7,"ok":true,"total":0,"oldest":0,"entries":[],"emitted":0})" "\n");
}

TEST_F(IrqTimerDma, DmaTraceFilledPastCapacityListsOnlyItsOwnSlots) {
  // A thousand writes more than the ring has slots, so sequences 0 to 999 are overwritten and the
  // oldest one still held is 1000.
  const u64 writes = DMA_TRACE_CAPACITY + 1000;
  for (u64 k = 0; k < writes; ++k) dma_write(DMA_REG_DICR, 0);
  for (int count : {16384, 100}) {
    SCOPED_TRACE(count);
    const ordered_json j = run(R"({"cmd":"dma_trace_dump","id":1,"count":)" + std::to_string(count) + "}");
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["total"], writes);
    EXPECT_EQ(j["oldest"], 1000);
    EXPECT_EQ(seqs(j["entries"]), range(writes - u64(count), writes - 1));
  }
  // A slot whose sequence is not the expected one is left out.
  const PsxDmaTraceEntry* ring = nullptr;
  dma_debug_get_trace(&ring);
  // Damages the second newest slot through the const pointer. The listing then has two records for
  // a count of three: the window is fixed first, and the skipped slot is not made up for with an
  // older one.
  const_cast<PsxDmaTraceEntry*>(ring)[(writes - 2) % DMA_TRACE_CAPACITY].seq = 3;
  EXPECT_EQ(seqs(run(R"({"cmd":"dma_trace_dump","id":1,"count":3})")["entries"]),
            (std::vector<u64>{writes - 3, writes - 1}));
}

TEST_F(IrqTimerDma, CdromHistoryOldestOrNewest) {
  for (u32 t = 0; t < 10; ++t) {
    dma_cd_history_begin();
    // Each word tells its transfer and place: word 19 of transfer 9 is 919, or 0x397.
    for (u32 w = 0; w < 20; ++w) dma_cd_history_word(t * 100 + w);
    dma_cd_history_finish(1);
  }
  struct Case {
    const char* args;
    std::vector<u64> want;
  };
  // Without newest the count is taken from the oldest end, the reverse of the other listings, so a
  // count of zero gives record 0 here. Either way the entries run from old to new.
  const Case cases[] = {
      {R"("count":2)", {0, 1}},
      {R"("count":2,"newest":1)", {8, 9}},
      {R"("count":10,"newest":1)", range(0, 9)},
      {R"("count":0)", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ordered_json j = run(std::string(R"({"cmd":"dma_cdrom_history","id":1,)") + c.args + "}");
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["total"], 10);
    EXPECT_EQ(seqs(j["entries"]), c.want);
  }
  const ordered_json e = run(R"({"cmd":"dma_cdrom_history","id":1,"count":1,"newest":1})")["entries"][0];
  // Only the first 16 of the 20 words are kept as first_words, starting at 900, or 0x384; the end
  // of the transfer is seen through last_words.
  ASSERT_EQ(e["first_words"].size(), 16u);
  EXPECT_EQ(e["first_words"][0], "0x00000384");
  EXPECT_EQ(e["last_words"].back(), "0x00000397");
}

}  // namespace

namespace {

TEST_F(IrqTimerDma, StackRingCountClampsToRecordsAndCapacity) {
  // The fixture does not reset this counter, so the test puts it back itself.
  const u64 saved = g_spdom_seq;
  struct Case {
    u64 total;
    const char* args;
    std::vector<u64> want;
  };
  // From 600 records the newest 512 remain, so the oldest is 600 - 512 = 88. With no record at all
  // the list is empty, even though a count is raised to at least one.
  const Case cases[] = {
      {600, R"("count":600)", range(88, 599)}, {600, R"("count":0)", {599}}, {600, R"("count":-2)", {599}},
      {600, R"("count":2)", {598, 599}},       {3, R"("count":64)", range(0, 2)}, {0, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    for (u64 s = 0; s < c.total; ++s) {
      g_spdom_ring[s % PSX_SPDOM_RING_CAPACITY] = PsxSpDomRecord{};
      g_spdom_ring[s % PSX_SPDOM_RING_CAPACITY].seq = s;
    }
    // Set after the slots are filled, since the listing works back from this number and expects
    // each slot to carry its own sequence.
    g_spdom_seq = c.total;
    const ordered_json j = run(std::string(R"({"cmd":"sp_ring","id":1,)") + c.args + "}");
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["total"], c.total);
    EXPECT_EQ(seqs(j["entries"]), c.want);
  }
  g_spdom_seq = saved;
}

}  // namespace
