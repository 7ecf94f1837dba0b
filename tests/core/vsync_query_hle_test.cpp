// VSync-query HLE: refusals with their own counters, the straight path's
// register and stack effects, the horizon bounds, the site lists and the
// stats members.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cstring>
#include <string>
#include <vector>
#include "core/cycles.h"
#include "core/memory.h"
#include "core/vsync_query_hle.h"
#include "core/bus.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "devices/cdrom.h"
#include "devices/cdrom_driver.h"
#include "devices/disc_fixture.h"
#include "dyncode/dyncode_hooks.h"
#include "support/guest_machine.h"

extern char** environ;

namespace {

constexpr u32 kEntry = 0x80040000;
constexpr u32 kGpuStatPtr = 0x80100000;
constexpr u32 kTimerPtr = 0x80100004;
constexpr u32 kCounter = 0x80100008;
constexpr u32 kCounter2 = 0x8010000C;
constexpr u32 kSp = 0x801FFF00;
constexpr u32 kCaller = 0x80050124;

std::string stats() {
  char buf[1024];
  const int n = psx_vsync_query_hle_stats_json(buf, sizeof buf);
  EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
  return buf;
}

unsigned long long stat(const char* key) {
  const std::string s = stats();
  const std::string k = std::string("\"") + key + "\":";
  const size_t at = s.find(k);
  if (at == std::string::npos) return ~0ull;
  return std::stoull(s.substr(at + k.size()));
}

// The routine's configuration, switches, site lists and counters live for the
// whole program: each test starts from them as the program starts and leaves
// them that way.
class VsyncQueryState : public ::testing::Test {
 protected:
  void SetUp() override { psx_vsync_query_hle_reset(); }
  void TearDown() override { psx_vsync_query_hle_reset(); }
};

class VsyncQueryHle : public VsyncQueryState {
 protected:
  void SetUp() override {
    VsyncQueryState::SetUp();
    m.boot();
    psx_host_write_word(kGpuStatPtr, 0x1F801814);
    psx_host_write_word(kTimerPtr, 0x1F801110);
    psx_host_write_word(kCounter, 1234);
    psx_host_write_word(kCounter2, 77);
    psx_vsync_query_hle_configure(kEntry, kCounter, kGpuStatPtr, kTimerPtr, kCounter2);
    m.ctx.r[4] = 0xFFFFFFFF;
    m.ctx.r[16] = 0x1616;
    m.ctx.r[17] = 0x1717;
    m.ctx.r[29] = kSp;
    m.ctx.r[31] = kCaller;
  }
  GuestMachine m;
};

TEST_F(VsyncQueryHle, HandledCallRunsTheStraightPath) {
  psx_cyc_batch_flush();
  const u64 before = psx_get_cycle_count();
  EXPECT_EQ(psx_vsync_query_hle_try(&m.ctx, kEntry + 4), 0u) << "not the entry";
  EXPECT_EQ(stat("calls"), 0u);
  ASSERT_EQ(psx_vsync_query_hle_try(&m.ctx, kEntry), 1u);
  EXPECT_EQ(m.ctx.r[2], 1234u);
  EXPECT_EQ(m.ctx.r[3], 77u);
  EXPECT_EQ(m.ctx.r[16], 0x1616u);
  EXPECT_EQ(m.ctx.r[17], 0x1717u);
  EXPECT_EQ(m.ctx.r[29], kSp);
  EXPECT_EQ(m.ctx.r[31], kCaller);
  EXPECT_EQ(m.ctx.pc, kCaller);
  EXPECT_EQ(psx_guest_read_word(kSp - 32 + 24), kCaller);
  EXPECT_EQ(psx_guest_read_word(kSp - 32 + 20), 0x1717u);
  EXPECT_EQ(psx_guest_read_word(kSp - 32 + 16), 0x1616u);
  psx_cyc_batch_flush();
  EXPECT_GT(psx_get_cycle_count(), before) << "the path charges its instructions";
  EXPECT_EQ(stat("calls"), 1u);
  EXPECT_EQ(stat("handled"), 1u);
}

TEST_F(VsyncQueryHle, EachRefusalCountsItsOwnFallback) {
  struct Case {
    const char* name;
    u32 enabled, a0;
    s32 precise;
    u32 gpustat_word, timer_word;
    const char* counter;
  } cases[] = {
      {"switched off", 0, 0xFFFFFFFF, 0, 0x1F801814, 0x1F801110, "fallback_mode"},
      {"a0 is not -1", 1, 0xFFFFFFFE, 0, 0x1F801814, 0x1F801110, "fallback_mode"},
      {"mode before diagnostic", 1, 0, 1, 0x1F801814, 0x1F801110, "fallback_mode"},
      {"precise slice active", 1, 0xFFFFFFFF, 1, 0x1F801814, 0x1F801110, "fallback_diagnostic"},
      {"diagnostic before layout", 1, 0xFFFFFFFF, 1, 0, 0, "fallback_diagnostic"},
      {"GPUSTAT pointer wrong", 1, 0xFFFFFFFF, 0, 0x1F801810, 0x1F801110, "fallback_layout"},
      {"timer pointer wrong", 1, 0xFFFFFFFF, 0, 0x1F801814, 0x1F801100, "fallback_layout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned long long counted = stat(c.counter);
    const unsigned long long calls = stat("calls");
    const unsigned long long handled = stat("handled");
    psx_vsync_query_hle_set_enabled(c.enabled);
    g_precise_mode = c.precise;
    psx_host_write_word(kGpuStatPtr, c.gpustat_word);
    psx_host_write_word(kTimerPtr, c.timer_word);
    m.ctx.r[4] = c.a0;
    m.ctx.pc = 0x99;
    EXPECT_EQ(psx_vsync_query_hle_try(&m.ctx, kEntry), 0u);
    EXPECT_EQ(m.ctx.pc, 0x99u);
    EXPECT_EQ(m.ctx.r[29], kSp);
    EXPECT_EQ(stat(c.counter), counted + 1);
    EXPECT_EQ(stat("calls"), calls + 1);
    EXPECT_EQ(stat("handled"), handled);
  }
  g_precise_mode = 0;
  psx_vsync_query_hle_set_enabled(1);
}

TEST(VsyncQueryHorizon, SkipsStayWithinBounds) {
  struct Case {
    u32 next_event, cdrom_event, skip;
  } cases[] = {
      {64, 0xFFFFFFFF, 0},          // too close, drive idle
      {65, 0xFFFFFFFF, 65},         // shortest skip
      {1200000, 100, 1200000},      // longest skip; the drive only matters when close
      {1200001, 100, 0},            // first refused
      {0xFFFFFFFF, 100, 0},         // no event at all
      {64, 65, 65},                 // close event: the drive's instead
      {0, 1200000, 1200000},
      {10, 64, 0},                  // the drive's event too close as well
      {10, 1200001, 0},             // the drive's event too far
      {10, 0xFFFFFFFF, 0},          // drive idle
  };
  for (const Case& c : cases) {
    EXPECT_EQ(psx_vsync_query_hle_horizon_cycles(c.next_event, c.cdrom_event), c.skip)
        << c.next_event << " " << c.cdrom_event;
  }
}

TEST_F(VsyncQueryHle, NoHorizonSkipWithoutADiscRead) {
  psx_vsync_query_hle_set_horizon_any(1);
  psx_vsync_query_hle_add_event_horizon_site(kCaller);
  ASSERT_EQ(psx_vsync_query_hle_try(&m.ctx, kEntry), 1u);
  u64 hits = 1, cycles = 1;
  psx_vsync_query_hle_horizon_totals(&hits, &cycles);
  EXPECT_EQ(hits, 0u);
  EXPECT_EQ(cycles, 0u);
  psx_vsync_query_hle_horizon_totals(nullptr, nullptr);
}

TEST_F(VsyncQueryState, SiteListsIgnoreDuplicatesZeroAndThe49th) {
  psx_vsync_query_hle_add_event_horizon_site(0x80010000);
  psx_vsync_query_hle_add_event_horizon_site(0x80010000);
  psx_vsync_query_hle_add_event_horizon_site(0);
  EXPECT_EQ(stat("horizon_sites"), 1u);
  for (u32 i = 1; i < PSX_VSYNC_QUERY_SITE_CAPACITY; ++i) psx_vsync_query_hle_add_event_horizon_site(0x80010000 + 4 * i);
  EXPECT_EQ(stat("horizon_sites"), 48u) << "the 48th is accepted";
  psx_vsync_query_hle_add_event_horizon_site(0x80020000);
  EXPECT_EQ(stat("horizon_sites"), 48u) << "the 49th is ignored";
  for (u32 i = 0; i <= PSX_VSYNC_QUERY_SITE_CAPACITY; ++i) psx_vsync_query_hle_add_extra_event_horizon_site(0x80030000 + 4 * i);
  EXPECT_EQ(stat("extra_horizon_sites"), 48u);
}

TEST_F(VsyncQueryState, StatsMembersParseAsJsonInOrder) {
  char small[8];
  const int n = psx_vsync_query_hle_stats_json(small, sizeof small);
  EXPECT_GT(n, 100) << "the full length, as snprintf reports it";
  const std::string doc = "{" + stats() + "}";
  const std::string code =
      "import json, sys\n"
      "keys = list(json.loads(sys.argv[1]).keys())\n"
      "want = ['enabled','horizon_enabled','extra_horizon_enabled','horizon_any','calls','handled',"
      "'fallback_mode','fallback_diagnostic','fallback_layout','horizon_sites','horizon_hits','horizon_cycles',"
      "'extra_horizon_sites','extra_horizon_hits','extra_horizon_cycles']\n"
      "sys.exit(0 if keys == want else 1)\n";
  const char* argv[] = {SKARVEL_PYTHON3, "-c", code.c_str(), doc.c_str(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, SKARVEL_PYTHON3, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << doc;
  EXPECT_EQ(stat("enabled"), 1u);
  EXPECT_EQ(stat("horizon_enabled"), 1u);
  EXPECT_EQ(stat("extra_horizon_enabled"), 1u);
  EXPECT_EQ(stat("horizon_any"), 0u);
}

TEST_F(VsyncQueryHle, ResetReturnsEverythingToHowTheProgramStarts) {
  const std::string at_start = stats();
  ASSERT_EQ(psx_vsync_query_hle_try(&m.ctx, kEntry), 1u);
  psx_vsync_query_hle_set_enabled(0);
  psx_vsync_query_hle_set_horizon_enabled(0);
  psx_vsync_query_hle_set_extra_horizon_enabled(0);
  psx_vsync_query_hle_set_horizon_any(1);
  psx_vsync_query_hle_add_event_horizon_site(kCaller);
  psx_vsync_query_hle_add_extra_event_horizon_site(kCaller);
  EXPECT_EQ(psx_vsync_query_hle_try(&m.ctx, kEntry), 0u);
  ASSERT_NE(stats(), at_start);

  psx_vsync_query_hle_reset();
  EXPECT_EQ(stats(), at_start);
  m.ctx.r[4] = 0xFFFFFFFF;
  EXPECT_EQ(psx_vsync_query_hle_try(&m.ctx, kEntry), 0u) << "no routine is configured any more";
  EXPECT_EQ(stat("calls"), 0u);
}

// ---- Where the path checks interrupts, the skip under a disc read, charges --

// Vertical blanks serve as the probe: the scheduler only counts the blank's
// cycles, a check services it, and the audio pump the blank runs notes where
// that check was and re-arms the blank for the next check.
std::vector<u32> g_check_pcs;
void count_blank_cycles(u32 n) { interrupts_set_cycles_since_vblank(interrupts_get_cycles_since_vblank() + n); }
void note_check() {
  g_check_pcs.push_back(psx_last_irq_check_pc());
  interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - 1);
}

TEST_F(VsyncQueryHle, InterruptChecksRunAtPlus64Plus304AndTheReturnAddress) {
  const PsxDeviceTiming blank_only[] = {{"vblank", interrupts_cycles_to_vblank, count_blank_cycles, nullptr}};
  ASSERT_EQ(psx_devices_set_timing_table(blank_only, 1), 1);
  const PsxAudioPumpFn old_pump = psx_get_midframe_audio_pump();
  psx_set_midframe_audio_pump(note_check);
  // A software interrupt pending with interrupts off: every check takes the
  // servicing path and delivers nothing.
  m.ctx.cop0[PSX_COP0_CAUSE] |= 0x100;
  m.ctx.cop0[PSX_COP0_SR] = (m.ctx.cop0[PSX_COP0_SR] | 0x100) & ~1u;
  g_check_pcs.clear();
  interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - 1);
  const u32 handled = psx_vsync_query_hle_try(&m.ctx, kEntry);
  psx_set_midframe_audio_pump(old_pump);
  psx_devices_set_timing_table(nullptr, 0);
  m.ctx.cop0[PSX_COP0_CAUSE] &= ~0x100u;
  ASSERT_EQ(handled, 1u);
  EXPECT_EQ(g_check_pcs, (std::vector<u32>{kEntry + 64, kEntry + 304, kCaller}));
}

// A real read in progress on a mounted image: the skip goes to the next
// event under I_MASK (65 is the shortest), and to the drive's own event when
// that one is too close.
TEST_F(VsyncQueryHle, HorizonSkipDuringADiscReadGoesToTheNextEvent) {
  ASSERT_FALSE(disc_fixture::dir().empty()) << "disc fixtures could not be made";
  cdrom_init(disc_fixture::path("game.cue").c_str());
  cdrom_set_speed(1);
  psx_write_word(0x1F801074, 0);  // I_MASK: nothing while the drive answers
  cdrom_driver::command(0x02, {0x00, 0x02, 0x20});  // Setloc
  psx_advance_cycles(20000);
  cdrom_driver::ack();
  cdrom_driver::command(0x06);  // ReadN
  psx_advance_cycles(20000);
  cdrom_driver::ack();
  ASSERT_EQ(cdrom_data_read_active(), 1);
  psx_vsync_query_hle_add_event_horizon_site(kCaller);
  psx_write_word(0x1F801074, 1u << PSX_IRQ_VBLANK);
  struct Case {
    u32 blank_in;
    bool drive;  // the skip goes to the drive's event
  } cases[] = {{1000, false}, {65, false}, {64, true}, {1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blank_in);
    interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - c.blank_in);
    const u32 drive = cdrom_cycles_to_irq(0xFFFFFFFFu);
    ASSERT_GT(drive, 64u);
    ASSERT_LT(drive, PSX_VSYNC_HORIZON_MAX);
    u64 hits = 0, cycles = 0, hits_after = 0, cycles_after = 0;
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    m.ctx.r[29] = kSp;
    m.ctx.r[31] = kCaller;
    ASSERT_EQ(psx_vsync_query_hle_try(&m.ctx, kEntry), 1u);
    psx_vsync_query_hle_horizon_totals(&hits_after, &cycles_after);
    EXPECT_EQ(hits_after, hits + 1);
    EXPECT_EQ(cycles_after - cycles, c.drive ? drive : c.blank_in);
  }
  psx_write_word(0x1F801074, 0);
  cdrom_init("/nonexistent/none.cue");
}

// The straight path charges exactly its listed operations: the same
// operations replayed one by one from the same booted machine cost the same.
TEST_F(VsyncQueryHle, StraightPathChargesExactlyItsListedOperations) {
  psx_cyc_batch_flush();
  const u64 start = psx_get_cycle_count();
  ASSERT_EQ(psx_vsync_query_hle_try(&m.ctx, kEntry), 1u);
  psx_cyc_batch_flush();
  const u64 path = psx_get_cycle_count() - start;

  SetUp();
  CPUState* ctx = &m.ctx;
  psx_cyc_batch_flush();
  const u64 again = psx_get_cycle_count();
  const u32 o = kEntry;
  enum : u32 { v0 = 2, v1 = 3, s0 = 16, s1 = 17, sp = 29, ra = 31 };
  auto R = [](u32 r) { return 1u << r; };
  auto load = [&](u32 reg, u32 address, u32 mask) {
    psx_cyc_step(ctx, mask);
    ctx->r[reg] = psx_cyc_load_word(ctx, address, reg, mask);
  };
  auto check = [&](u32 pc) {
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, pc);
  };
  psx_icache_fetch(ctx, o);                      // lw v0, gpustat_ptr; lw v1, timer_ptr
  load(v0, kGpuStatPtr, R(v0));
  load(v1, kTimerPtr, R(v1));
  psx_icache_fetch(ctx, o + 16);                 // addiu sp, -32; sw ra, s1, s0
  psx_cyc_step(ctx, R(sp));
  ctx->r[sp] -= 32;
  for (u32 reg : {ra, s1, s0}) {
    psx_cyc_step(ctx, R(sp) | R(reg));
    ctx->write_word(ctx->r[sp] + (reg == ra ? 24 : reg == s1 ? 20 : 16), ctx->r[reg]);
  }
  psx_icache_fetch(ctx, o + 32);                 // the two register reads, both cleared, lw v1, counter2
  psx_cyc_step(ctx, R(v0));
  psx_cyc_load_word_timing_only(ctx, 0x1F801814, s0, R(v0));
  psx_cyc_step(ctx, R(v1));
  psx_cyc_load_word_timing_only(ctx, 0x1F801110, v0, R(v1));
  psx_cyc_step(ctx, 0);
  psx_cyc_step(ctx, 0);
  load(v1, kCounter2, R(v1));
  psx_icache_fetch(ctx, o + 48);                 // subu, andi
  psx_cyc_step(ctx, R(v0) | R(v1));
  psx_cyc_step(ctx, R(v0));
  check(o + 64);
  psx_icache_fetch(ctx, o + 64);                 // lw v0, counter
  load(v0, kCounter, R(v0));
  check(o + 304);
  psx_icache_fetch(ctx, o + 304);                // restore ra, s1, s0; addiu sp, 32
  load(ra, ctx->r[sp] + 24, R(sp));
  load(s1, ctx->r[sp] + 20, R(sp));
  load(s0, ctx->r[sp] + 16, R(sp));
  psx_cyc_step(ctx, R(sp));
  psx_icache_fetch(ctx, o + 320);
  check(kCaller);
  psx_cyc_batch_flush();
  const u64 replay = psx_get_cycle_count() - again;
  EXPECT_EQ(path, replay) << path;
  EXPECT_GT(path, 28u) << "at least one cycle per listed instruction";
}

}  // namespace
