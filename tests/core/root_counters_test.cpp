// Root counters: clock sources, target/wrap rules, one-shot/repeat/toggle,
// exact cycles-to-interrupt, register reads and the snapshot.
#include <gtest/gtest.h>

#include <vector>

#include "core/interrupts.h"
#include "core/root_counters.h"

namespace {

constexpr u32 kMode = 4;
constexpr u32 kTarget = 8;

// Each counter owns a 16-byte block with its value at offset 0, so reg(2, kMode) is the base plus
// 0x24.
u32 reg(u32 counter, u32 offset) { return PSX_TIMERS_BASE + 16 * counter + offset; }

// The counters, the interrupt status and the event counts are process-wide, so SetUp brings them
// to a known state. The table tests also call it by hand before each row, since gtest runs it once
// per test and leftovers from one row would shift the next.
class RootCounters : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hblank clock follows the video timing in force: 2146 cycles per line here, 2157 with PAL
    // selected.
    psx_video_timing_set_pal(0);
    timers_init();
    i_stat = 0;
    for (u64& n : g_timer_irq_fired) n = 0;
  }
  // Mode as stored, without the read-acknowledge of bits 11/12.
  static u32 mode_of(u32 counter) {
    u32 mode = 0;
    // The debug getter accepts null for the fields a caller does not want, and the mode is the one
    // taken here.
    timers_get_debug(counter, nullptr, nullptr, &mode, nullptr);
    return mode;
  }
  static u16 value_of(u32 counter) {
    u16 v = 0;
    timers_get_debug(counter, &v, nullptr, nullptr, nullptr);
    return v;
  }
};

struct ClockCase {
  const char* name;
  u32 counter;
  u32 mode;
  u32 cycles;
  u16 expected_value;
};

TEST_F(RootCounters, EveryClockSourceTicksAtItsRate) {
  // The expected value is the cycle count divided by the clock's divisor, rounded down. 1002
  // dot-clock cycles give 200 ticks with 2 cycles over; 2146 * 7 + 2145 stops one cycle short of
  // the eighth line; 407 cycles at /8 give 50. The source bits are read per counter: bit 8 picks
  // the slower clock on counters 0 and 1, bit 9 on counter 2.
  const ClockCase cases[] = {
      {"counter0 cpu clock", 0, 0, 1000, 1000},
      {"counter0 dot clock /5", 0, PSX_TMODE_CLOCK_SRC0, 1002, 200},
      {"counter0 bit9 alone is still cpu clock", 0, PSX_TMODE_CLOCK_SRC1, 77, 77},
      {"counter1 cpu clock", 1, 0, 5000, 5000},
      {"counter1 hblank", 1, PSX_TMODE_CLOCK_SRC0, 2146 * 7 + 2145, 7},
      {"counter2 cpu clock", 2, 0, 4321, 4321},
      {"counter2 bit8 alone is still cpu clock", 2, PSX_TMODE_CLOCK_SRC0, 99, 99},
      {"counter2 /8", 2, PSX_TMODE_CLOCK_SRC1, 8 * 50 + 7, 50},
  };
  for (const ClockCase& c : cases) {
    SetUp();
    timers_write(reg(c.counter, kMode), c.mode);
    timers_advance(c.cycles);
    EXPECT_EQ(value_of(c.counter), c.expected_value) << c.name;
  }
}

TEST_F(RootCounters, AccumulatorCarriesPartialTicksAcrossSteps) {
  timers_write(reg(2, kMode), PSX_TMODE_CLOCK_SRC1);
  // Seven cycles stay in the accumulator as less than one /8 tick. The eighth completes the tick
  // and leaves the accumulator at zero.
  timers_advance(7);
  EXPECT_EQ(value_of(2), 0);
  timers_advance(1);
  EXPECT_EQ(value_of(2), 1);
  u16 v[3], t[3];
  u32 m[3], s[3], acc[3];
  timers_get_snapshot(v, m, t, s, acc);
  EXPECT_EQ(acc[2], 0u);

  // Counter 1 follows the line period of the timing in force.
  timers_write(reg(1, kMode), PSX_TMODE_CLOCK_SRC0);
  psx_video_timing_set_pal(1);
  timers_advance(2157 * 3);
  EXPECT_EQ(value_of(1), 3);
  // The timing setting outlives the test, so NTSC is put back.
  psx_video_timing_set_pal(0);
}

struct EventCase {
  const char* name;
  u32 mode;
  u16 target;
  u16 start_value;
  u32 cycles;
  u16 expected_value;
  // Counts events, while i_stat is a sticky bit: ten target hits in one run give 10 here but still
  // a plain 0x10 in the status.
  u64 expected_events;
  u32 expected_istat;
  u32 expected_mode;  // full mode word after the run
};

TEST_F(RootCounters, TargetWrapResetAndInterruptRules) {
  // The rows expect this bit set at the end even where an interrupt was raised: without toggle
  // mode the line reads high again after the pulse.
  constexpr u32 kLine = PSX_TMODE_IRQ_LINE;
  constexpr u32 kT = PSX_TMODE_REACHED_TARGET;
  constexpr u32 kW = PSX_TMODE_REACHED_WRAP;
  constexpr u32 kRst = PSX_TMODE_RESET_AT_TARGET;
  constexpr u32 kIrqT = PSX_TMODE_IRQ_AT_TARGET;
  constexpr u32 kIrqW = PSX_TMODE_IRQ_AT_WRAP;
  constexpr u32 kRep = PSX_TMODE_REPEAT;
  // A reset at target makes the period equal to the target: 1010 cycles with target 100 give ten
  // events and leave 10. A wrap passes from 0xFFFF to 0, so 0xFFF0 + 0x20 leaves 0x10. With target
  // 0 that same tick is both a wrap and a target hit, which counts as two events in repeat mode
  // and one in one-shot mode, because the first event disarms the second.
  const EventCase cases[] = {
      {"target reached, no irq, no reset", 0, 100, 0, 150, 150, 0, 0, kLine | kT},
      {"reset at target", kRst, 100, 0, 150, 50, 0, 0, kLine | kT | kRst},
      {"irq at target repeat with reset", kRst | kIrqT | kRep, 100, 0, 1010, 10, 10, 0x10,
       kLine | kT | kRst | kIrqT | kRep},
      {"one-shot pulse fires once and clears bits 4-6", kRst | kIrqT, 10, 0, 1000, 0, 1, 0x10,
       kLine | kT | kRst},
      {"wrap past 0xFFFF with irq", kIrqW | kRep, 0x8000, 0xFFF0, 0x20, 0x10, 1, 0x10,
       kLine | kW | kIrqW | kRep},
      {"wrap without irq sets only the flag", 0, 0x8000, 0xFFF0, 0x20, 0x10, 0, 0, kLine | kW},
      {"target 0, no reset: both events, target first, repeat", kIrqT | kIrqW | kRep, 0, 0xFFFF, 1, 0, 2, 0x10,
       kLine | kT | kW | kIrqT | kIrqW | kRep},
      {"target 0, one-shot: only the target event", kIrqT | kIrqW, 0, 0xFFFF, 1, 0, 1, 0x10, kLine | kT | kW},
      {"target equal to value is 0x10000 ticks away", kIrqT | kRep, 5, 5, 0xFFFF, 4, 0, 0,
       kLine | kW | kIrqT | kRep},
      {"... and reached at the 0x10000th tick", kIrqT | kRep, 5, 5, 0x10000, 5, 1, 0x10,
       kLine | kT | kW | kIrqT | kRep},
  };
  for (const EventCase& c : cases) {
    SetUp();
    // The mode goes first because writing it clears the count; a start value written earlier would
    // be lost.
    timers_write(reg(0, kMode), c.mode);
    timers_write(reg(0, kTarget), c.target);
    timers_write(reg(0, 0), c.start_value);
    timers_advance(c.cycles);
    EXPECT_EQ(value_of(0), c.expected_value) << c.name;
    EXPECT_EQ(g_timer_irq_fired[0], c.expected_events) << c.name;
    EXPECT_EQ(i_stat, c.expected_istat) << c.name;
    EXPECT_EQ(mode_of(0), c.expected_mode) << c.name;
  }
}

TEST_F(RootCounters, OneShotPulseStaysSilentUntilModeIsWrittenAgain) {
  timers_write(reg(1, kTarget), 50);
  timers_write(reg(1, kMode), PSX_TMODE_IRQ_AT_TARGET);
  timers_advance(50);
  EXPECT_EQ(i_stat, 1u << PSX_IRQ_TIMER1);
  // Bits 4 to 6 hold the interrupt enables and the repeat flag. The pulse clears them, which is
  // what keeps a one-shot counter silent.
  EXPECT_EQ(timers_read(reg(1, kMode)) & 0x70u, 0u);
  i_stat = 0;
  // 0x20000 ticks go twice round the 16-bit range and so pass the target twice more, yet nothing
  // is raised and the event count stays at 1.
  timers_advance(0x20000);
  EXPECT_EQ(i_stat, 0u);
  EXPECT_EQ(g_timer_irq_fired[1], 1u);
  // Writing the mode re-enables the interrupt and restarts the count at 0, so the target is again
  // exactly 50 cycles away.
  timers_write(reg(1, kMode), PSX_TMODE_IRQ_AT_TARGET);
  timers_advance(50);
  EXPECT_EQ(i_stat, 1u << PSX_IRQ_TIMER1);
}

TEST_F(RootCounters, ToggleModeInterruptsOnEverySecondEvent) {
  timers_write(reg(2, kTarget), 10);
  timers_write(reg(2, kMode),
               PSX_TMODE_RESET_AT_TARGET | PSX_TMODE_IRQ_AT_TARGET | PSX_TMODE_REPEAT | PSX_TMODE_TOGGLE);
  std::vector<int> raised;
  std::vector<u32> line;
  for (int event = 1; event <= 5; event++) {
    i_stat = 0;
    // Each step must hold exactly one event. The first 10 cycles end on the target and reset the
    // count; every later step of 11 passes the target once and leaves the count one higher, ending
    // at 4.
    timers_advance(event == 1 ? 10 : 11);
    raised.push_back(i_stat ? 1 : 0);
    line.push_back((mode_of(2) >> 10) & 1u);
  }
  // Toggle mode flips bit 10 on each event and raises the interrupt when the line falls from 1 to
  // 0, hence events 1, 3 and 5. The event counter still counts all five.
  EXPECT_EQ(raised, (std::vector<int>{1, 0, 1, 0, 1}));
  EXPECT_EQ(line, (std::vector<u32>{0, 1, 0, 1, 0}));
  EXPECT_EQ(g_timer_irq_fired[2], 5u);
}

TEST_F(RootCounters, ModeReadAcknowledgesReachedFlags) {
  timers_write(reg(0, kTarget), 3);
  timers_write(reg(0, kMode), 0);
  // From 0 with target 3 and no reset, 0x10000 ticks pass the target and wrap once, which sets
  // both flags.
  timers_advance(0x10000);
  // The first register read returns the flags and then clears them, so it has to be kept for the
  // comparison with the second.
  const u32 first = timers_read(reg(0, kMode));
  EXPECT_EQ(first & (PSX_TMODE_REACHED_TARGET | PSX_TMODE_REACHED_WRAP),
            PSX_TMODE_REACHED_TARGET | PSX_TMODE_REACHED_WRAP);
  EXPECT_EQ(timers_read(reg(0, kMode)), first & ~(PSX_TMODE_REACHED_TARGET | PSX_TMODE_REACHED_WRAP));
}

TEST_F(RootCounters, ModeWriteRestartsCounterWithLineHigh) {
  timers_write(reg(0, kMode), PSX_TMODE_CLOCK_SRC0);
  timers_advance(13);  // 2 ticks, 3 cycles accumulated
  timers_write(reg(0, kMode), 0xFFFF);
  EXPECT_EQ(value_of(0), 0);
  // Of the 16 bits written, the low ten are stored. The line bit is set by the write itself, and
  // the reached flags in bits 11 and 12 do not come from the written value.
  EXPECT_EQ(mode_of(0), 0x3FFu | PSX_TMODE_IRQ_LINE);
  u16 v[3], t[3];
  u32 m[3], s[3], acc[3];
  timers_get_snapshot(v, m, t, s, acc);
  // Three cycles left in the accumulator would make the first tick of the new mode come early.
  EXPECT_EQ(acc[0], 0u);
  EXPECT_EQ(s[0], 0u);
}

TEST_F(RootCounters, RegisterWindowDecode) {
  // Registers are 16 bits wide, so 0x12345 keeps 0x2345. Offset 0xC of a block and the block after
  // counter 2 read as zero and ignore writes.
  timers_write(reg(2, 0), 0x12345);
  timers_write(reg(2, kTarget), 0xABCDE);
  EXPECT_EQ(timers_read(reg(2, 0)), 0x2345u);
  EXPECT_EQ(timers_read(reg(2, kTarget)), 0xBCDEu);
  EXPECT_EQ(timers_read(reg(2, 0xC)), 0u);
  EXPECT_EQ(timers_read(PSX_TIMERS_BASE + 0x30), 0u);
  timers_write(PSX_TIMERS_BASE + 0x30, 7);  // outside: ignored
  timers_write(reg(1, 0xC), 7);
  EXPECT_EQ(timers_read(reg(1, 0)), 0u);
}

struct DistanceCase {
  const char* name;
  u32 counter;
  u32 mode;
  u16 target;
  u16 value;
  u32 pre_cycles;  // elapsed cycles before the query (fills the accumulator)
};

TEST_F(RootCounters, CyclesToIrqIsExact) {
  constexpr u32 kIrqT = PSX_TMODE_IRQ_AT_TARGET | PSX_TMODE_REPEAT;
  constexpr u32 kIrqW = PSX_TMODE_IRQ_AT_WRAP | PSX_TMODE_REPEAT;
  // The distance is the ticks left times the divisor, less the cycles already accumulated. The
  // dot-clock row gives 20 * 5 - 3 = 97 cycles, the hblank row 3 * 2146 - 2000 = 4438 and the /8
  // row 8 * 8 - 5 = 59. A value equal to its target needs a full 0x10000 ticks.
  const DistanceCase cases[] = {
      {"cpu clock to target", 0, kIrqT, 1000, 10, 0},
      {"cpu clock to wrap", 0, kIrqW, 1000, 0xFF00, 0},
      {"target and wrap: wrap nearer", 1, kIrqT | kIrqW, 0x100, 0xFFF0, 0},
      {"target equal to value", 0, kIrqT, 42, 42, 0},
      {"dot clock with partial accumulator", 0, kIrqT | PSX_TMODE_CLOCK_SRC0, 20, 0, 3},
      {"hblank clock with partial accumulator", 1, kIrqT | PSX_TMODE_CLOCK_SRC0, 3, 0, 2000},
      {"cpu/8 clock", 2, kIrqT | PSX_TMODE_CLOCK_SRC1, 9, 1, 5},
  };
  for (const DistanceCase& c : cases) {
    SetUp();
    timers_write(reg(c.counter, kMode), c.mode);
    timers_write(reg(c.counter, kTarget), c.target);
    timers_write(reg(c.counter, 0), c.value);
    timers_advance(c.pre_cycles);
    i_stat = 0;
    const u32 bit = 1u << (PSX_IRQ_TIMER0 + c.counter);
    const u32 d = timers_cycles_to_irq(0xFFFFFFFF);
    ASSERT_GT(d, 1u) << c.name;
    EXPECT_EQ(timers_cycles_to_irq(bit), d) << c.name;
    // The argument is a mask of interrupt bits to consider. With this counter masked out there is
    // no deadline, which is reported as 0xFFFFFFFF.
    EXPECT_EQ(timers_cycles_to_irq(~bit), 0xFFFFFFFFu) << c.name;
    // Stopping one cycle short and then taking that cycle catches an answer that is wrong by one
    // in either direction. A caller may thus skip d - 1 cycles without missing the interrupt.
    timers_advance(d - 1);
    EXPECT_EQ(i_stat, 0u) << c.name << " fired early";
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 1u) << c.name;
    timers_advance(1);
    EXPECT_EQ(i_stat, bit) << c.name << " did not fire on time";
  }
}

TEST_F(RootCounters, NoInterruptSourceMeansNoDeadline) {
  // The counter keeps reaching its target and resetting, but with neither interrupt enable set it
  // has no deadline to report.
  timers_write(reg(0, kMode), PSX_TMODE_RESET_AT_TARGET);
  timers_write(reg(0, kTarget), 5);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);
}

TEST_F(RootCounters, LargeStepCostsSpansNotTicks) {
  // Many repeats inside one step still raise once per event and end exactly.
  timers_write(reg(0, kTarget), 1000);
  timers_write(reg(0, kMode), PSX_TMODE_RESET_AT_TARGET | PSX_TMODE_IRQ_AT_TARGET | PSX_TMODE_REPEAT);
  timers_advance(1000 * 5000 + 7);
  EXPECT_EQ(g_timer_irq_fired[0], 5000u);
  EXPECT_EQ(value_of(0), 7);
}

TEST_F(RootCounters, TickEntryStepsCycleClocksAndHblankFrame) {
  timers_write(reg(0, kMode), PSX_TMODE_CLOCK_SRC0);  // dot clock: not stepped by tick
  timers_write(reg(1, kMode), PSX_TMODE_CLOCK_SRC0);  // hblank: one frame of lines
  timers_write(reg(2, kMode), PSX_TMODE_CLOCK_SRC1);  // /8
  timers_tick(80);
  EXPECT_EQ(value_of(0), 0);
  // The hblank counter gains a whole frame of lines per call, whatever cycle count is passed.
  EXPECT_EQ(value_of(1), PSX_NTSC_LINES_PER_FRAME);
  EXPECT_EQ(value_of(2), 10);
  timers_write(reg(2, kMode), 0);
  timers_tick(80);
  EXPECT_EQ(value_of(2), 80);
}

TEST_F(RootCounters, SnapshotRoundTripsAndRefusesBadStateWholly) {
  timers_write(reg(0, kTarget), 77);
  timers_write(reg(0, kMode), PSX_TMODE_CLOCK_SRC0 | PSX_TMODE_TOGGLE | PSX_TMODE_IRQ_AT_TARGET | PSX_TMODE_REPEAT);
  timers_write(reg(2, kMode), PSX_TMODE_CLOCK_SRC1);
  // 388 cycles are 77 dot-clock ticks and 3 cycles over. The 77th tick hits the target, so the
  // snapshot holds a toggle state of 1 and a non-empty accumulator.
  timers_advance(5 * 77 + 3);
  u16 v[3], t[3];
  u32 m[3], s[3], acc[3];
  timers_get_snapshot(v, m, t, s, acc);
  EXPECT_EQ(s[0], 1u);
  EXPECT_EQ(acc[0], 3u);

  // Clearing the counters first proves that the values compared below come from the snapshot.
  timers_init();
  ASSERT_EQ(timers_set_snapshot(v, m, t, s, acc), 1);
  u16 v2[3], t2[3];
  u32 m2[3], s2[3], acc2[3];
  timers_get_snapshot(v2, m2, t2, s2, acc2);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(v2[i], v[i]);
    EXPECT_EQ(m2[i], m[i]);
    EXPECT_EQ(t2[i], t[i]);
    EXPECT_EQ(s2[i], s[i]);
    EXPECT_EQ(acc2[i], acc[i]);
  }

  struct Bad {
    const char* name;
    u32 mode2;
    u32 state1;
  } bad[] = {{"mode with bit 13", 0x2000, 0}, {"toggle state 2", 0, 2}};
  for (const Bad& b : bad) {
    u16 bv[3] = {1, 2, 3}, bt[3] = {4, 5, 6};
    u32 bm[3] = {0, 0, b.mode2}, bs[3] = {0, b.state1, 0}, bacc[3] = {0, 0, 0};
    // Counter 0 is valid in these arrays, so a restore that wrote as it checked would have changed
    // it before meeting the bad entry. The whole snapshot must be checked before the first write.
    EXPECT_EQ(timers_set_snapshot(bv, bm, bt, bs, bacc), 0) << b.name;
    timers_get_snapshot(v2, m2, t2, s2, acc2);
    EXPECT_EQ(v2[0], v[0]) << b.name << ": refused snapshot changed state";
    EXPECT_EQ(m2[2], m[2]) << b.name;
  }
  EXPECT_EQ(timers_set_snapshot(nullptr, m, t, s, acc), 0);
}

// An accumulator at or past its divisor would turn into a flood of ticks at
// the next advance; each clock's last accepted value and first refused one.
TEST_F(RootCounters, SnapshotAccumulatorStaysBelowTheSelectedDivisor) {
  struct Row {
    const char* name;
    u32 counter;
    u32 mode;
    u32 accumulator;
    // The accepted range is 0 to divisor - 1. The CPU clock has a divisor of 1, which leaves 0 as
    // its one legal value.
    int accepted;
  } rows[] = {
      {"CPU clock, empty", 0, 0, 0, 1},
      {"CPU clock, one cycle", 0, 0, 1, 0},
      {"dot clock, last", 0, PSX_TMODE_CLOCK_SRC0, PSX_TIMER_DOT_DIVISOR - 1, 1},
      {"dot clock, divisor", 0, PSX_TMODE_CLOCK_SRC0, PSX_TIMER_DOT_DIVISOR, 0},
      {"hblank clock, last", 1, PSX_TMODE_CLOCK_SRC0, g_psx_hblank_cycles - 1, 1},
      {"hblank clock, divisor", 1, PSX_TMODE_CLOCK_SRC0, g_psx_hblank_cycles, 0},
      {"clock / 8, last", 2, PSX_TMODE_CLOCK_SRC1, PSX_TIMER2_DIVISOR - 1, 1},
      {"clock / 8, huge", 2, PSX_TMODE_CLOCK_SRC1, 0xFFFFFFFFu, 0},
      {"counter 2 source bit 8 is the CPU clock", 2, PSX_TMODE_CLOCK_SRC0, 1, 0},
  };
  ASSERT_GT(g_psx_hblank_cycles, 1u);
  for (const Row& r : rows) {
    timers_init();
    u16 v[3] = {1, 2, 3}, t[3] = {4, 5, 6};
    u32 m[3] = {0, 0, 0}, st[3] = {0, 0, 0}, acc[3] = {0, 0, 0};
    m[r.counter] = r.mode;
    acc[r.counter] = r.accumulator;
    EXPECT_EQ(timers_set_snapshot(v, m, t, st, acc), r.accepted) << r.name;
    u16 v2[3], t2[3];
    u32 m2[3], s2[3], acc2[3];
    timers_get_snapshot(v2, m2, t2, s2, acc2);
    // After a refusal the counters still hold the zeros from timers_init.
    EXPECT_EQ(acc2[r.counter], r.accepted ? r.accumulator : 0u) << r.name;
    EXPECT_EQ(v2[0], r.accepted ? 1 : 0) << r.name << ": a refusal changed the counters";
  }
}

}  // namespace
