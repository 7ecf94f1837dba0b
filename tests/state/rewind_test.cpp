// Rewind: the snapshot ring's storage rules and ownership, the settings and
// their environment overrides, snapshots on a running guest and loads that
// resume it, the browser's navigation and slide, and the strip picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <SDL.h>

#include "boot_state_fixture.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "devices/cdrom.h"
#include "frontend/host_events.h"
#include "frontend/input/host_keymap.h"
#include "frontend/sdl_video.h"
#include "state/netplay_hooks.h"
#include "state/rewind.h"
#include "state/savestate_slots.h"
#include "state/savestate_hooks.h"
#include "state/session_state_hooks.h"
#include "state/snap_ring.h"
#include "support/golden_png.h"
#include "support/overlay_text.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

using boot_state_test::kGameWord;
using boot_state_test::Machine;
using test_support::ScopedEnv;

namespace {
// Messages in the order they were pushed, each as "text @milliseconds", so one string comparison
// checks both wording and duration.
std::vector<std::string> s_osd;
// What the GPU wrapper below answers, so a test can switch to 24-bit video without programming the
// display.
bool s_depth24 = false;
// The load call, counted from 1, refused without applying anything (0:
// none); the second of a failed rewind is its way back.
int s_refused_load_call = 0, s_load_calls = 0;
}  // namespace

extern "C" {
// Takes the place of the real push and does not call it: a message is recorded here and goes no
// further. The text must not be null, since a std::string is built from it.
void __wrap_host_osd_push(const char* text, int duration_ms) {
  s_osd.push_back(std::string(text) + " @" + std::to_string(duration_ms));
}
int __wrap_gpu_display_is_depth24(void) { return s_depth24 ? 1 : 0; }
int __real_boot_state_load_buffer(const u8*, size_t, u32, u32, CPUState*);
// Counts before comparing, so the first call is number 1 and a refused number of 0 matches
// nothing. The count runs on from test to test; a test that arms a refusal has to zero
// s_load_calls first. A refused call returns before ctx is touched.
int __wrap_boot_state_load_buffer(const u8* data, size_t length, u32 bios, u32 game, CPUState* ctx) {
  if (++s_load_calls == s_refused_load_call) return 0;
  return __real_boot_state_load_buffer(data, length, bios, game, ctx);
}
}

namespace {

// ---- The ring ---------------------------------------------------------------

u8* blob(u8 fill, size_t n = 8) {
  // Plain malloc, because ownership moves: an accepted blob belongs to the ring, while a refused
  // one stays with the test, which releases it with std::free.
  auto* b = static_cast<u8*>(std::malloc(n));
  std::memset(b, fill, n);
  return b;
}

// Walks one ring of three entries through its storage rules. The steps build on each other: the
// cursor and entry indices checked near the end follow from every store and drop before them.
TEST(SnapRing, StoreReplaceEvictDropAndTicks) {
  // A requested depth of 0 selects the default of 40, and anything above 512 is cut to 512.
  RbeSnapRing* r0 = rbe_snap_ring_create(0);
  RbeSnapRing* rmax = rbe_snap_ring_create(512);
  RbeSnapRing* rbig = rbe_snap_ring_create(1000);
  EXPECT_EQ(rbe_snap_ring_depth(r0), 40u);
  EXPECT_EQ(rbe_snap_ring_depth(rmax), 512u);
  EXPECT_EQ(rbe_snap_ring_depth(rbig), 512u);
  rbe_snap_ring_destroy(r0);
  rbe_snap_ring_destroy(rmax);
  rbe_snap_ring_destroy(rbig);
  // A null ring is accepted by destroy and clear, and reads as depth 0 and count 0.
  rbe_snap_ring_destroy(nullptr);
  rbe_snap_ring_clear(nullptr);
  EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
  EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);

  RbeSnapRing* r = rbe_snap_ring_create(3);
  EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 0u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(r), 0u);
  // Starts at 99 to show that a peek which finds nothing still writes the length, as 0.
  u64 len = 99;
  EXPECT_EQ(rbe_snap_ring_peek(r, 5, &len), nullptr);
  EXPECT_EQ(len, 0u);
  // Tick 5 twice: one entry, the second blob (the first freed: leak check).
  EXPECT_EQ(rbe_snap_ring_store(r, 5, blob(1), 8), 1);
  EXPECT_EQ(rbe_snap_ring_store(r, 5, blob(2, 16), 16), 1);
  EXPECT_EQ(rbe_snap_ring_count(r), 1u);
  const u8* b = rbe_snap_ring_peek(r, 5, &len);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(b[0], 2);
  rbe_snap_ring_clear(r);
  EXPECT_EQ(rbe_snap_ring_count(r), 0u);

  // Refusals keep the blob with the caller.
  u8* mine = blob(3);
  // A zero length, a null ring and null data are each turned down with 0. The free below would be
  // a double free if the ring had kept the blob in one of these calls.
  EXPECT_EQ(rbe_snap_ring_store(r, 1, mine, 0), 0);
  EXPECT_EQ(rbe_snap_ring_store(nullptr, 1, mine, 8), 0);
  EXPECT_EQ(rbe_snap_ring_store(r, 1, nullptr, 8), 0);
  std::free(mine);

  // Depth 3 holding 10, 20, 30: 40 evicts 10.
  for (u32 t : {10u, 20u, 30u}) EXPECT_EQ(rbe_snap_ring_store(r, t, blob(u8(t)), 8), 1);
  // Three stores have brought the cursor round to entry 0, which holds tick 10, so that is the one
  // overwritten.
  EXPECT_EQ(rbe_snap_ring_store(r, 40, blob(40), 8), 1);
  EXPECT_EQ(rbe_snap_ring_count(r), 3u);
  EXPECT_EQ(rbe_snap_ring_has(r, 10), 0);
  EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 20u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(r), 40u);
  // 40 went into entry 0, so the cursor is at entry 1 (tick 20).
  EXPECT_EQ(r->cursor, 1u);
  // Only ticks strictly newer than the given one go: 30 and 40 are dropped, 20 itself stays.
  EXPECT_EQ(rbe_snap_ring_drop_after(r, 20), 2u);
  EXPECT_EQ(rbe_snap_ring_count(r), 1u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(r), 20u);
  // The next store searches from the cursor: entry 1 holds 20, entry 2 is free.
  EXPECT_EQ(rbe_snap_ring_store(r, 50, blob(50), 8), 1);
  EXPECT_EQ(r->entries[2].tick, 50u);
  // Entry 2 was the last of three, so the cursor wraps to 0. That entry lost tick 40 in the drop
  // above and is free, so 60 lands there without evicting 20.
  EXPECT_EQ(r->cursor, 0u);
  EXPECT_EQ(rbe_snap_ring_store(r, 60, blob(60), 8), 1);
  EXPECT_EQ(r->entries[0].tick, 60u);
  // The entries now hold 60, 20 and 50. Dropping 20 a second time finds nothing and returns 0,
  // leaving two.
  EXPECT_EQ(rbe_snap_ring_drop_tick(r, 20), 1);
  EXPECT_EQ(rbe_snap_ring_drop_tick(r, 20), 0);
  EXPECT_EQ(rbe_snap_ring_count(r), 2u);
  EXPECT_EQ(rbe_snap_ring_drop_after(nullptr, 0), 0u);
  rbe_snap_ring_destroy(r);  // the remaining blobs go with it (leak check)
}

// What the two callbacks below saw, reached through the ops' user pointer. The result field is the
// exception: it is an input, the value save_cb returns.
struct Calls {
  int saves = 0, loads = 0;
  u32 tick = 0;
  u64 length = 0;
  u8 first = 0;
  int result = 1;
};

// Hands the ring a malloc'd blob of 12 bytes. The ring takes it over on success, so the test never
// frees it.
int save_cb(void* user, u32 tick, u8** out, u64* length) {
  auto* c = static_cast<Calls*>(user);
  ++c->saves;
  c->tick = tick;
  *out = blob(0x77, 12);
  *length = 12;
  return c->result;
}
// Returns 7 rather than 1 so the test can tell that the ring passes on the callback's own result.
// Reading data[0] needs at least one byte, which holds because the ring refuses empty blobs.
int load_cb(void* user, u32 tick, const u8* data, u64 length) {
  auto* c = static_cast<Calls*>(user);
  ++c->loads;
  c->tick = tick;
  c->length = length;
  c->first = data[0];
  return 7;
}

// Checks that save and load reach the callbacks with the right tick, length and data, and that
// every refused call returns 0 without running one. The counters are compared again at the end, so
// a callback run by mistake would show.
TEST(SnapRing, CallbacksRunOnceWithTheirArguments) {
  RbeSnapRing* r = rbe_snap_ring_create(4);
  Calls c;
  const RbeSnapOps ops{&c, save_cb, load_cb};
  EXPECT_EQ(rbe_snap_ring_save(r, 9, &ops), 1);
  EXPECT_EQ(c.saves, 1);
  EXPECT_EQ(c.tick, 9u);
  EXPECT_EQ(rbe_snap_ring_load(r, 9, &ops), 7);
  EXPECT_EQ(c.loads, 1);
  EXPECT_EQ(c.length, 12u);
  EXPECT_EQ(c.first, 0x77);
  // Tick 8 was never stored, so the load fails before the callback and the count stays at 1.
  EXPECT_EQ(rbe_snap_ring_load(r, 8, &ops), 0);
  EXPECT_EQ(c.loads, 1);
  // Tick 9 is still in the ring, so the 0 from its load comes from the missing callback and not
  // from a missing snapshot.
  const RbeSnapOps none{&c, nullptr, nullptr};
  EXPECT_EQ(rbe_snap_ring_save(r, 1, &none), 0);
  EXPECT_EQ(rbe_snap_ring_load(r, 9, &none), 0);
  EXPECT_EQ(rbe_snap_ring_save(nullptr, 1, &ops), 0);
  EXPECT_EQ(rbe_snap_ring_save(r, 1, nullptr), 0);
  EXPECT_EQ(rbe_snap_ring_load(nullptr, 9, &ops), 0);
  EXPECT_EQ(c.saves, 1);
  EXPECT_EQ(c.loads, 1);
  rbe_snap_ring_destroy(r);
}

// ---- Settings ---------------------------------------------------------------

class RewindSettings : public testing::Test {
 protected:
  // The settings live in global state, so they are reset on both sides of a test. The environment
  // members are constructed before SetUp and destroyed after TearDown, so both resets run with
  // them in force.
  void SetUp() override { rewind_reset_for_tests(); }
  void TearDown() override { rewind_reset_for_tests(); }
  // A null value means the variable is not set, which keeps the settings of whoever runs the tests
  // from changing the results.
  ScopedEnv on_{"PSX_REWIND", nullptr};
  ScopedEnv interval_{"PSX_REWIND_INTERVAL", nullptr};
  ScopedEnv fmv_{"PSX_REWIND_FMV_INTERVAL", nullptr};
  ScopedEnv depth_{"PSX_REWIND_DEPTH", nullptr};
};

TEST_F(RewindSettings, SnappingTakesTheNearestAndTheSmallerOnATie) {
  // Depths land on 50, 100, 150 or 200 and intervals on 1, 4, 8 or 15. For example, 75 is 25 away
  // from both 50 and 100 and takes 50, while 76 takes 100; interval 6 lies between 4 and 8 and
  // takes 4. The value u32(-5) is huge when unsigned, so it takes the top of both lists.
  const struct {
    u32 in, depth, interval;
  } rows[] = {{75, 50, 15}, {76, 100, 15}, {10, 50, 8}, {14, 50, 15}, {6, 50, 4}, {2, 50, 1},
              {u32(-5), 200, 15}, {175, 150, 15}, {176, 200, 15}};
  for (const auto& r : rows) {
    EXPECT_EQ(rewind_snap_depth(r.in), r.depth) << r.in;
    EXPECT_EQ(rewind_snap_interval(r.in), r.interval) << r.in;
  }
}

TEST_F(RewindSettings, EnvironmentOverridesAndTheOnLine) {
  // The first four fields are the environment (null: not set), settings_on is the player's switch,
  // and the rest is what configuration must arrive at.
  struct Row {
    const char *on, *interval, *fmv, *depth;
    int settings_on;
    int enabled;
    u32 want_interval, want_fmv, want_depth;
  };
  // Interval and depth go through the snapping above, so "60" gives 15 and "500" gives 200. The
  // FMV interval is clamped to 1..16 instead: "0" gives 1, "17" gives 16. A negative number ends
  // at the upper limit. An empty string counts as not set, so the row with "" falls back to the
  // settings switch, which is off.
  const Row rows[] = {
      {nullptr, "60", nullptr, nullptr, 1, 1, 15, 4, 50},  {nullptr, "0", nullptr, nullptr, 1, 1, 1, 4, 50},
      {nullptr, "-3", nullptr, nullptr, 1, 1, 15, 4, 50},  {nullptr, nullptr, nullptr, "3", 1, 1, 15, 4, 50},
      {nullptr, nullptr, nullptr, "500", 1, 1, 15, 4, 200}, {nullptr, nullptr, "0", nullptr, 1, 1, 15, 1, 50},
      {nullptr, nullptr, "-1", nullptr, 1, 1, 15, 16, 50},  {nullptr, nullptr, "16", nullptr, 1, 1, 15, 16, 50},
      {nullptr, nullptr, "17", nullptr, 1, 1, 15, 16, 50},  {"0", nullptr, nullptr, nullptr, 1, 0, 15, 4, 50},
      {"1", nullptr, nullptr, nullptr, 0, 1, 15, 4, 50},    {"", nullptr, nullptr, nullptr, 0, 0, 15, 4, 50},
      {nullptr, "", nullptr, "", 1, 1, 15, 4, 50},
  };
  for (const Row& r : rows) {
    // Configuration keeps what it decided from the environment, so each row starts from a reset
    // and sets its variables before configuring.
    rewind_reset_for_tests();
    ScopedEnv on("PSX_REWIND", r.on);
    ScopedEnv interval("PSX_REWIND_INTERVAL", r.interval);
    ScopedEnv fmv("PSX_REWIND_FMV_INTERVAL", r.fmv);
    ScopedEnv depth("PSX_REWIND_DEPTH", r.depth);
    psx_rewind_set_enabled(r.settings_on);
    // Configuring prints one line when rewind is on and nothing when it is off; both are compared
    // below.
    testing::internal::CaptureStderr();
    psx_rewind_configure(1, 2);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_rewind_enabled(), r.enabled) << (r.on ? r.on : "-");
    EXPECT_EQ(rewind_effective_interval(), r.want_interval) << (r.interval ? r.interval : "-");
    EXPECT_EQ(rewind_fmv_interval(), r.want_fmv) << (r.fmv ? r.fmv : "-");
    EXPECT_EQ(rewind_effective_depth(), r.want_depth) << (r.depth ? r.depth : "-");
    if (r.enabled) {
      char line[160];
      // The seconds are depth times interval in frames, at 60 frames a second: 50 * 15 / 60.0 is
      // 12.5. Dividing by a double keeps the fraction.
      std::snprintf(line, sizeof line, "trelvan: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — F8 / View / L3\n",
                    r.want_interval, r.want_fmv, r.want_depth, r.want_depth * r.want_interval / 60.0);
      EXPECT_EQ(said, line);
    } else {
      EXPECT_EQ(said, "");
    }
    // With PSX_REWIND set the settings switch is ignored once decided.
    psx_rewind_set_enabled(r.enabled ? 0 : 1);
    // An empty PSX_REWIND is left out here because it counts as not set, and then the settings
    // switch does take effect.
    if (r.on && *r.on) {
      EXPECT_EQ(psx_rewind_enabled(), r.enabled);
    }
  }
  // With the row variables gone, the fixture's unset ones apply again. The line is spelled out in
  // full here, so its format is also checked without building it from the same numbers.
  rewind_reset_for_tests();
  psx_rewind_set_enabled(1);
  testing::internal::CaptureStderr();
  psx_rewind_configure(1, 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "trelvan: rewind on (interval=15 fmv=4 depth=50 ~12.5s) — F8 / View / L3\n");
  psx_rewind_set_enabled(0);  // no environment switch: the settings decide
  EXPECT_EQ(psx_rewind_enabled(), 0);
}

// ---- On a running guest -----------------------------------------------------

constexpr u32 kFrames = 0xBFC05000;
// The address the frame loop hands to the interrupt check as the place to go on after a load. A
// block of its own is registered there, so a resume can be told apart from the loop simply running
// on.
constexpr u32 kResume = 0xBFC05100;
constexpr u32 kFrameWord = 0x2000;  // RAM word the guest's frame loop writes

int s_frames_to_run = 0;
// Lives on the host and is not part of a snapshot: a load brings the RAM word back to an older
// number, but this counter keeps rising.
u32 s_guest_frame = 0;
// Stays 0 until resume_target runs, so 0 means that no load has resumed the guest.
u32 s_resumed_at = 0;
u32 s_ram_seen = 0;

// Copies four bytes in host order, just as the frame loop writes them, so the number comes back
// unchanged on a host of either byte order.
u32 ram_word(u32 at) {
  u32 v;
  std::memcpy(&v, memory_get_ram_ptr() + at, 4);
  return v;
}

// The guest's frame loop: its frame number into RAM, a presented frame, an
// interrupt check resuming at kResume.
void frames(CPUState* ctx) {
  // The number goes into RAM before the frame is noted and polled, so a snapshot of tick 31
  // contains 31. Written afterwards, each snapshot would hold the number of the frame before.
  for (int i = 0; i < s_frames_to_run; ++i) {
    ++s_guest_frame;
    std::memcpy(memory_get_ram_ptr() + kFrameWord, &s_guest_frame, 4);
    psx_rewind_note_frame();
    psx_rewind_poll(ctx, kResume);
  }
  // Both guest blocks finish with pc at 0, which lets psx_scheduler_run return to run_frames.
  ctx->pc = 0;
}
// Reads RAM at the moment the guest goes on, which shows that the loaded state was in place before
// any guest code ran.
void resume_target(CPUState* ctx) {
  s_resumed_at = kResume;
  s_ram_seen = ram_word(kFrameWord);
  ctx->pc = 0;
}

// Runs rewind against a booted machine whose guest code is the two host functions above. Tests
// drive it with configure and then run_frames, and read the result from the strip, the ring and
// the recorded messages. SetUp and TearDown can be called again by hand when a test needs a fresh
// machine for its next row.
class RewindGuest : public testing::Test {
 protected:
  void SetUp() override {
    rewind_reset_for_tests();
    s_osd.clear();
    s_depth24 = false;
    s_guest_frame = 0;
    s_resumed_at = 0;
    machine.boot();
    TestBackend& b = TestBackend::create("REWIND");
    // Blocks are registered by physical address, so the top three bits are masked off: 0xBFC05000
    // becomes 0x1FC05000. The machine's ROM is needed for the identity, so booting comes first.
    b.rom_identity(machine.m.rom).entry(kFrames & 0x1FFFFFFF, frames).entry(kResume & 0x1FFFFFFF, resume_target);
    b.build();
    ASSERT_EQ(b.activate(), 1);
    // A resume left pending by an earlier test would otherwise send this guest somewhere else on
    // its first run.
    psx_irq_clear_resume_latches();
    psx_scheduler_top_level_resume_clear();
    host_keymap_load(nullptr);
  }
  void TearDown() override {
    rewind_reset_for_tests();
    psx_irq_clear_resume_latches();
    s_depth24 = false;
    machine.boot();
  }
  // The switch and the depth are set first because configuring is what applies them. The line it
  // prints to stderr is captured and dropped to keep the test output quiet.
  void configure(int depth = 50) {
    psx_rewind_set_enabled(1);
    psx_rewind_set_depth(depth);
    testing::internal::CaptureStderr();
    psx_rewind_configure(machine.bios(), kGameWord);
    testing::internal::GetCapturedStderr();
  }
  // Starts the loop afresh each time, but the frame number and rewind's own tick go on from the
  // last call: 46 frames and then 12 end at tick 58.
  void run_frames(int n) {
    s_frames_to_run = n;
    ctx().pc = kFrames;
    psx_scheduler_run(&ctx());
  }
  CPUState& ctx() { return machine.m.ctx; }
  // Ticks in the browser, oldest first, read by walking the selection.
  std::vector<u32> strip_ticks() {
    std::vector<u32> t;
    // A closed browser is opened for the walk and closed again. If it was open already it stays
    // open, with the selection left on the newest entry.
    const bool was_open = psx_rewind_is_open();
    if (!was_open) psx_rewind_toggle();
    // Moves stop at the ends of the strip, so a step far larger than the depth of 200 lands on the
    // oldest entry.
    psx_rewind_move(-1000);
    for (u32 i = 0; i < rewind_snapshot_count(); ++i) {
      t.push_back(rewind_selected_tick());
      psx_rewind_move(1);
    }
    // Cancelling closes without asking for a load, so looking at the strip does not change what
    // the guest does next.
    if (!was_open) psx_rewind_cancel();
    return t;
  }
  ScopedEnv on_{"PSX_REWIND", nullptr};
  ScopedEnv interval_{"PSX_REWIND_INTERVAL", nullptr};
  ScopedEnv fmv_{"PSX_REWIND_FMV_INTERVAL", nullptr};
  ScopedEnv depth_{"PSX_REWIND_DEPTH", nullptr};
  Machine machine;
};

// The first frame is snapshotted at once and then every fifteenth: 1, 16, 31, 46. In 24-bit mode
// the gap is the FMV interval of 4, counted from the last snapshot, so 50, 54 and 58 follow within
// 12 frames.
TEST_F(RewindGuest, SnapshotsEveryIntervalAndMoreOftenIn24Bit) {
  configure();
  run_frames(46);
  EXPECT_EQ(strip_ticks(), (std::vector<u32>{1, 16, 31, 46}));
  s_depth24 = true;
  run_frames(12);
  EXPECT_EQ(strip_ticks(), (std::vector<u32>{1, 16, 31, 46, 50, 54, 58}));
  EXPECT_EQ(rbe_snap_ring_count(rewind_ring()), 7u);
  // Nothing counts while the browser is open.
  psx_rewind_toggle();
  // At an interval of 4 these 30 frames would add seven snapshots if they counted.
  run_frames(30);
  psx_rewind_cancel();
  EXPECT_EQ(rewind_snapshot_count(), 7u);
}

TEST_F(RewindGuest, AcceptingResumesAtTheSnapshotAndForgetsNewerOnes) {
  configure();
  run_frames(61);  // ticks 1, 16, 31, 46, 61
  // Opening selects the newest snapshot, 61; two steps back pass 46 and reach 31.
  ASSERT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(rewind_selected_tick(), 61u);
  psx_rewind_move(-2);
  EXPECT_EQ(rewind_selected_tick(), 31u);
  // Accepting closes the browser and only asks for the load. The state changes at the next
  // interrupt check.
  ASSERT_EQ(psx_rewind_accept(), 1);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  s_osd.clear();
  run_frames(1);  // the next interrupt check loads and resumes
  EXPECT_EQ(s_resumed_at, kResume);
  EXPECT_EQ(s_ram_seen, 31u);
  EXPECT_EQ(s_osd, (std::vector<std::string>{"Rewind loaded @1200"}));
  // Snapshots 46 and 61 belong to a course of play that the load has undone, so they leave both
  // the strip and the ring.
  EXPECT_EQ(strip_ticks(), (std::vector<u32>{1, 16, 31}));
  EXPECT_EQ(rbe_snap_ring_count(rewind_ring()), 3u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(rewind_ring()), 31u);
  // The tick went back to 31 with the load, so 15 frames reach 46 again, although the guest's own
  // counter is far beyond that.
  run_frames(15);
  EXPECT_EQ(strip_ticks(), (std::vector<u32>{1, 16, 31, 46}));
}

TEST_F(RewindGuest, AFailedLoadLeavesTheMachineAsItWas) {
  struct Row {
    const char* name;
    bool way_back_fails;  // the state before the load cannot be restored either
    const char* said;
  } rows[] = {
      {"put back", false, "Rewind not loaded: the game goes on from here @1800"},
      {"no way back", true,
       "Rewind failed, the game not put back: load a state or restart @1800"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The fixture has already prepared the first row; later rows need a fresh machine because the
    // row before damaged a snapshot.
    if (&r != rows) {
      TearDown();
      SetUp();
    }
    configure();
    run_frames(16);
    ASSERT_EQ(psx_rewind_toggle(), 1);
    psx_rewind_move(-1);
    // The blob of tick 1 is corrupted in the ring: its load must not stick.
    u64 len = 0;
    // Peek gives a read-only view of the ring's own storage, so casting away const damages the
    // very bytes the load will read. The length stays the same.
    u8* data = const_cast<u8*>(rbe_snap_ring_peek(rewind_ring(), 1, &len));
    ASSERT_NE(data, nullptr);
    data[len / 2] ^= 0xFF;
    data[len - 5] ^= 0xFF;
    ASSERT_EQ(psx_rewind_accept(), 1);
    const u32 before = ram_word(kFrameWord);
    s_osd.clear();
    // The first load call is the damaged snapshot and the second puts the old state back, so
    // refusing number 2 takes away the way back. The count has to start from 0 just before the
    // poll for these numbers to hold.
    s_load_calls = 0;
    s_refused_load_call = r.way_back_fails ? 2 : 0;
    testing::internal::CaptureStderr();
    psx_rewind_poll(&ctx(), kResume);
    const std::string err = testing::internal::GetCapturedStderr();
    // Disarmed straight away so that no later load is refused.
    s_refused_load_call = 0;
    EXPECT_EQ(err.find("could not be restored") != std::string::npos, r.way_back_fails) << err;
    // RAM and strip are compared only where the old state was put back. Both snapshots are still
    // there: dropping newer ones is part of a successful load, so 16 survives the failed load of
    // 1.
    if (!r.way_back_fails) {
      EXPECT_EQ(ram_word(kFrameWord), before);
      EXPECT_EQ(strip_ticks(), (std::vector<u32>{1, 16}));
    }
    // The player is told on screen, never "Rewind loaded".
    ASSERT_FALSE(s_osd.empty());
    EXPECT_EQ(s_osd.front(), r.said);
    for (const std::string& line : s_osd) EXPECT_NE(line, "Rewind loaded @1200");
  }
}

// A swap of the disc drops every snapshot taken before it: none is offered
// that would bring back the old disc's time with the new disc in the drive,
// a load already asked for is refused ("Rewind loaded" is never said), and
// the next frame takes a snapshot on the disc now in the drive. A swap whose
// mount failed drops them too.
TEST_F(RewindGuest, ADiscSwapDropsTheSnapshotsTakenBeforeIt) {
  test_support::TempDir dir{"skarvel-rewind-swap"};
  const std::string one = dir.str("one.iso"), two = dir.str("two.iso"), gone = dir.str("gone.iso");
  // Two small images of 32 sectors of 2048 zero bytes. The third path is never written, so
  // mounting it fails.
  for (const std::string& path : {one, two}) std::ofstream(path, std::ios::binary) << std::string(2048 * 32, '\0');
  for (const bool mounts : {true, false}) {
    SCOPED_TRACE(mounts ? "mounted" : "mount failed");
    if (!mounts) {
      TearDown();
      SetUp();
    }
    // Discs are selected by number from 1, so selecting 2 takes the second path: a real image in
    // the first pass, the absent file in the second.
    const char* paths[2] = {one.c_str(), mounts ? two.c_str() : gone.c_str()};
    cdrom_disc_roster_set(paths, 2, 1);
    configure();
    run_frames(31);
    ASSERT_EQ(strip_ticks(), (std::vector<u32>{1, 16, 31}));
    ASSERT_EQ(psx_rewind_toggle(), 1);
    psx_rewind_move(-1);
    ASSERT_EQ(psx_rewind_accept(), 1);  // asked for before the swap, loaded after it
    EXPECT_EQ(cdrom_disc_select(2), mounts ? 1 : 0);
    s_osd.clear();
    // This is the check at which the accepted load would have been applied.
    psx_rewind_poll(&ctx(), kResume);
    for (const std::string& line : s_osd) EXPECT_NE(line, "Rewind loaded @1200");
    EXPECT_EQ(s_resumed_at, 0u);
    // The browser's list and the ring are separate counts, and both must be empty.
    EXPECT_EQ(rewind_snapshot_count(), 0u);
    EXPECT_EQ(rbe_snap_ring_count(rewind_ring()), 0u);
    // The tick runs on across the swap, from 31 to 32, but the new snapshot comes at once rather
    // than at 46, where the interval would have put it.
    run_frames(1);
    EXPECT_EQ(strip_ticks(), (std::vector<u32>{32}));
    // The select that empties the drive needs a roster whose second path fails, so the roster is
    // cleared only after it.
    const char* none[2] = {gone.c_str(), gone.c_str()};
    cdrom_disc_roster_set(none, 2, 1);
    cdrom_disc_select(2);  // the drive left empty, as the machine started
    cdrom_disc_roster_set(nullptr, 0, 0);
    savestate_set_disc_scope(0);
  }
}

TEST_F(RewindGuest, DepthBoundsTheStripAndTheRingEvenAfterARaise) {
  configure(50);
  psx_rewind_set_depth(200);  // applies at the next configuration only
  ScopedEnv every("PSX_REWIND_INTERVAL", "1");
  // The interval variable is read when configuring, so it takes a reset and a second configuration
  // before every frame is snapshotted.
  rewind_reset_for_tests();
  configure(50);
  psx_rewind_set_depth(200);
  // One frame more than the depth: ticks 1 to 51 with room for 50, so tick 1 is evicted. The raise
  // to 200 above has no effect on the ring in use.
  run_frames(51);
  const std::vector<u32> ticks = strip_ticks();
  ASSERT_EQ(ticks.size(), 50u);
  EXPECT_EQ(ticks.front(), 2u);
  EXPECT_EQ(ticks.back(), 51u);
  EXPECT_EQ(rbe_snap_ring_count(rewind_ring()), 50u);
  EXPECT_EQ(rbe_snap_ring_oldest_tick(rewind_ring()), 2u);
  run_frames(10);
  EXPECT_EQ(rewind_snapshot_count(), 50u);
}

// ---- Browser ----------------------------------------------------------------

constexpr int kW = 640;
constexpr int kH = 176;

// Asks for the current picture and copies it, so a test can go on to change the display and still
// compare against what was drawn.
std::vector<u32> strip() {
  const u32* px = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  return px ? std::vector<u32>(px, px + size_t(kW) * kH) : std::vector<u32>();
}

TEST_F(RewindGuest, BrowserWithoutSnapshotsHeldKeysAndTheSlide) {
  // Not configured yet, so rewind is off: the browser does not open and the player is told why.
  EXPECT_EQ(psx_rewind_toggle(), 0);
  EXPECT_EQ(s_osd, (std::vector<std::string>{"Rewind is off: enable it in Settings @1800"}));
  configure();
  ASSERT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(s_osd.back(), "Rewind (no snaps yet) @1200");
  // The first tick after opening only starts the clock. The slide takes 180 ms and slows towards
  // its end: at 90 ms t is 0.5 and the position 1 - 0.5 * 0.5 = 0.75.
  psx_rewind_present_tick(1000);
  psx_rewind_present_tick(1090);
  EXPECT_NEAR(psx_rewind_slide(), 0.75f, 1e-5);
  psx_rewind_present_tick(1180);
  EXPECT_EQ(psx_rewind_slide(), 1.0f);
  std::vector<u32> img = strip();
  EXPECT_TRUE(overlay_text::has_text(img, kW, kH, 12, 8, "REWIND", 0xFFFFD24D));
  EXPECT_TRUE(overlay_text::has_text(img, kW, kH, 120, 8, "NO SNAPSHOTS YET", 0xFF888888));
  EXPECT_TRUE(overlay_text::has_text(img, kW, kH, 512, 159, "F8 MENU", 0xFFAAAAAA));
  EXPECT_EQ(psx_rewind_accept(), 0);
  // Keys count only after they have been seen released, so this call with none held comes first.
  // The first two flags seek left and right, the fourth closes, and the last argument is the time
  // in milliseconds. With no snapshots, seeking leaves the selection at 0.
  psx_rewind_nav_held(0, 0, 0, 0, 0);
  psx_rewind_nav_held(1, 0, 0, 0, 10);
  psx_rewind_nav_held(0, 1, 1, 0, 20);
  EXPECT_EQ(psx_rewind_is_open(), 1);
  EXPECT_EQ(rewind_selection(), 0u);
  // Closing: shown while it slides out, hidden once below 0.01.
  psx_rewind_nav_held(0, 0, 0, 1, 30);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(psx_rewind_needs_present(), 1);
  // The closing slide also starts its clock at its first tick, so the times below count from 2000.
  psx_rewind_present_tick(2000);
  psx_rewind_present_tick(2160);  // t = 0.889: 1 - eased = 0.0123
  // Null outputs are allowed and ask only whether there is a picture to show.
  EXPECT_EQ(psx_rewind_overlay_image(nullptr, nullptr, nullptr), 1);
  psx_rewind_present_tick(2165);  // t = 0.917: 0.0069
  EXPECT_EQ(psx_rewind_overlay_image(nullptr, nullptr, nullptr), 0);
  // At the full 180 ms the slide is exactly 0 and no more presents are needed. Until then they
  // still are, even though the picture is already hidden.
  psx_rewind_present_tick(2180);
  EXPECT_EQ(psx_rewind_slide(), 0.0f);
  EXPECT_EQ(psx_rewind_needs_present(), 0);
}

TEST_F(RewindGuest, HeldRightRepeatsAfter280ThenEvery70) {
  ScopedEnv every("PSX_REWIND_INTERVAL", "1");
  configure();
  run_frames(10);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  // Ten snapshots give selections 0 to 9; starting from 0 leaves room for every step to the right.
  psx_rewind_move(-100);
  // Keys still held from opening do nothing until released.
  psx_rewind_nav_held(0, 1, 0, 0, 0);
  EXPECT_EQ(rewind_selection(), 0u);
  psx_rewind_nav_held(0, 0, 0, 0, 0);
  // The press at 1000 steps at once. The first repeat is due at 1280 and the next ones at 1350 and
  // 1420, so 1279, 1349 and 1489 each fall just short of a step.
  const struct {
    u32 at;
    u32 selection;
  } steps[] = {{1000, 1}, {1100, 1}, {1279, 1}, {1280, 2}, {1300, 2}, {1349, 2}, {1350, 3}, {1420, 4}, {1489, 4}};
  for (const auto& s : steps) {
    psx_rewind_nav_held(0, 1, 0, 0, s.at);
    EXPECT_EQ(rewind_selection(), s.selection) << s.at;
  }
  // Releasing ends the repeat, so a new press steps straight away, from 4 to 3.
  psx_rewind_nav_held(0, 0, 0, 0, 1500);
  psx_rewind_nav_held(1, 0, 0, 0, 1510);
  EXPECT_EQ(rewind_selection(), 3u);
}

// Keys in the browser through its own pause loop: a digit, on the main row
// or the keypad, picks the entry its number shows, as it picks a slot in the
// save-state menu; a digit the player made the rewind key closes the browser
// and picks nothing. The rewind key ends each row; the loop's clock closes
// the browser should a row not.
u32 s_loop_now = 0, s_loop_deadline = 0;
TEST_F(RewindGuest, DigitKeysPickTheEntryTheirNumberShows) {
  ScopedEnv every("PSX_REWIND_INTERVAL", "1");
  // The dummy driver gives SDL a video system and an event queue on a host without a display.
  ScopedEnv video("SDL_VIDEODRIVER", "dummy");
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  test_support::TempDir dir("rewind-keys");
  configure();
  // Twelve snapshots leave the selection on index 11 when the browser opens. No digit reaches that
  // far, so 11 in a row below means that nothing was picked.
  run_frames(12);
  ASSERT_EQ(rewind_snapshot_count(), 12u);
  struct Row {
    const char* name;
    const char* keymap;  // config.ini's [KeyMap]; null: the defaults
    SDL_Keycode sym;
    SDL_Scancode sc;
    // Counted from 0, while the digits count from 1: key 3 gives 2, and key 0 stands for the tenth
    // and gives 9.
    u32 selection;
    u16 mod = KMOD_NONE;
  } rows[] = {
      {"keypad 3: the third", nullptr, SDLK_KP_3, SDL_SCANCODE_KP_3, 2},
      {"main row 3: the third", nullptr, SDLK_3, SDL_SCANCODE_3, 2},
      {"keypad 1: the oldest", nullptr, SDLK_KP_1, SDL_SCANCODE_KP_1, 0},
      {"keypad 0: the tenth", nullptr, SDLK_KP_0, SDL_SCANCODE_KP_0, 9},
      {"Shift+3: the third", nullptr, SDLK_3, SDL_SCANCODE_3, 2, KMOD_LSHIFT},
      {"Ctrl+3: another shortcut, no pick", nullptr, SDLK_3, SDL_SCANCODE_3, 11, KMOD_LCTRL},
      {"Alt+keypad 3: no pick", nullptr, SDLK_KP_3, SDL_SCANCODE_KP_3, 11, KMOD_LALT},
      {"keypad 5 as the rewind key: closes only", "[KeyMap]\nRewind = Keypad 5\n", SDLK_KP_5, SDL_SCANCODE_KP_5,
       11},
  };
  // Time moves 4 ms per reading and only when the loop asks for it, so the test does not depend on
  // the speed of the host.
  psx_sdl_set_tick_source([] {
    s_loop_now += 4;
    if (s_loop_now > s_loop_deadline && psx_rewind_is_open()) psx_rewind_cancel();
    return s_loop_now;
  });
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string keymap = dir.str("config.ini");
    if (r.keymap) std::ofstream(keymap) << r.keymap;
    host_keymap_load(r.keymap ? keymap.c_str() : nullptr);
    ASSERT_EQ(psx_rewind_toggle(), 1);
    ASSERT_EQ(rewind_selection(), 11u);
    // The pause loop does not return until the browser closes, so the key and the closing F8 are
    // queued beforehand. In the last row Keypad 5 is the rewind key and closes the browser itself.
    for (SDL_Keycode sym : {r.sym, SDL_Keycode(SDLK_F8)}) {
      SDL_Event e{};
      e.type = SDL_KEYDOWN;
      e.key.state = SDL_PRESSED;
      e.key.keysym.sym = sym;
      e.key.keysym.scancode = sym == SDLK_F8 ? SDL_SCANCODE_F8 : r.sc;
      e.key.keysym.mod = sym == SDLK_F8 ? u16(KMOD_NONE) : r.mod;
      SDL_PushEvent(&e);
    }
    // A key must close the loop within 100 ms of fake time, about 25 readings. Closing by the
    // deadline would take over 2000 and fail the check.
    const u32 t0 = s_loop_now;
    s_loop_deadline = t0 + 2000;
    rewind_host_pause_loop();
    EXPECT_LT(s_loop_now - t0, 100u) << "closed by a key";
    EXPECT_EQ(rewind_selection(), r.selection);
    EXPECT_EQ(rewind_snapshot_count(), 12u) << "no rewind was loaded";
    // Events the loop did not consume must not reach the next row.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  psx_sdl_set_tick_source(nullptr);
  host_keymap_load(nullptr);
  SDL_Quit();
}

// A 320 x 240 display whose every pixel tells its position, shifted by `salt`.
void paint_display(u32 salt) {
  gpu_write_gp1(0x08000001);
  gpu_write_gp1(0x05000000);
  // The two ends of the range, 16 and 16 + 240, sit ten bits apart in the word and span the 240
  // rows painted below.
  gpu_write_gp1(0x07000000 | 16 | (16 + 240) << 10);
  gpu_write_gp1(0x03000000);
  // A VRAM row is 1024 pixels of 16 bits, however wide the display is. Each colour field is masked
  // to five bits so that none spills into its neighbour: the column plus salt, then the row, then
  // three times the salt.
  u16* vram = gpu_get_vram();
  for (u32 y = 0; y < 240; ++y)
    for (u32 x = 0; x < 320; ++x) vram[y * 1024 + x] = u16(((x + salt) & 31) | (y & 31) << 5 | ((salt * 3) & 31) << 10);
}

TEST_F(RewindGuest, StripCardsThumbnailsAndGoldenPicture) {
  ScopedEnv every("PSX_REWIND_INTERVAL", "1");
  configure();
  for (u32 i = 0; i < 6; ++i) {
    // The thumbnail is made from the display when the snapshot is taken, so the picture must be in
    // VRAM before the frame runs. Snapshot index 3 is painted with salt 15.
    paint_display(i * 5);
    run_frames(1);
  }
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_move(-2);  // selection 3 of 6 (index 3)
  ASSERT_EQ(rewind_selection(), 3u);
  psx_rewind_present_tick(1);
  // Well past the 180 ms slide, so the strip is drawn at its final place and the fixed coordinates
  // below hold.
  psx_rewind_present_tick(400);
  const std::vector<u32> img = strip();
  auto at = [&](int x, int y) { return img[size_t(y) * kW + size_t(x)]; };
  EXPECT_TRUE(overlay_text::has_text(img, kW, kH, 120, 8, "4 / 6   F4", 0xFFE8E8E8));
  // Cards 2, 3 (selected) and 4 at x 154, 260 and 390; frames outside them.
  EXPECT_EQ(at(153, 27), 0xFF3A3A3Au);
  // The side cards are 96 x 72 from row 28 with a frame one pixel wide. The selected card is 120 x
  // 90 from row 20 with a frame three pixels wide, which is why 257 and 259 are both in its
  // colour.
  EXPECT_EQ(at(154 + 96, 28 + 72), 0xFF3A3A3Au);
  EXPECT_EQ(at(257, 17), 0xFFFFD24Du);
  EXPECT_EQ(at(259, 19), 0xFFFFD24Du);
  EXPECT_EQ(at(260 + 120 + 2, 20 + 90 + 2), 0xFFFFD24Du);
  EXPECT_EQ(at(389, 27), 0xFF3A3A3Au);
  // A point clear of cards and text shows the strip's own background, which is partly transparent.
  EXPECT_EQ(at(0, 130), 0xE0101218u);
  // The selected card is its thumbnail (the display at snapshot 4) sampled
  // nearest into 120 x 90, as stored.
  paint_display(3 * 5);
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  for (int r = 0; r < 90; ++r)
    for (int c = 0; c < 120; ++c) {
      // Two scalings, each rounding down: card to stored thumbnail of 128 x 96, then thumbnail to
      // display. They cannot be merged: column 7 gives 7 * 128 / 120 = 7 and then 7 * 320 / 128 =
      // 17, whereas 7 * 320 / 120 is 18.
      const int tc = c * 128 / 120, tr = r * 96 / 90;
      const u32 want = gpu_display_pixel_argb(&info, tc * 320 / 128, tr * 240 / 96) | 0xFF000000u;
      ASSERT_EQ(at(260 + c, 20 + r), want) << c << "," << r;
    }
  // Footer: icons on base row 156 and their labels.
  EXPECT_TRUE(overlay_text::has_text(img, kW, kH, 36, 159, "SEEK", 0xFFE2E5EB));
  EXPECT_TRUE(overlay_text::has_text(img, kW, kH, 140, 159, "LOAD", 0xFFE2E5EB));
  EXPECT_TRUE(overlay_text::has_text(img, kW, kH, 240, 159, "CLOSE", 0xFFE2E5EB));
  // Each icon starts 24 pixels to the left of its label, at 12, 116 and 216.
  EXPECT_EQ(at(12 + 7, 156), 0xFFD7DCE6u);
  EXPECT_EQ(at(116 + 3, 157), 0xFF5FA8FFu);
  EXPECT_EQ(at(216 + 8, 163), 0xE0101218u);  // the circle's cleared centre
  // The whole picture is compared last, after the checks above that can say which part is wrong.
  golden_png::expect_matches(img, kW, kH, "state/golden/rewind_strip.png");

  test_support::TempDir out("rewind-strip-png");
  const std::vector<u8> rgb = golden_png::rgb_of(img);
  const std::string png = out.str("strip.png");
  // Three bytes a pixel without alpha, so a row is kW * 3 bytes. The written file must then pass
  // an independent checker.
  ASSERT_NE(stbi_write_png(png.c_str(), kW, kH, 3, rgb.data(), kW * 3), 0);
  EXPECT_EQ(test_files::run_program({"/usr/bin/pngcheck", "-q", png}, out.str("pngcheck.txt")), 0);
}

}  // namespace
