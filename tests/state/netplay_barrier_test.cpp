// The netplay lockstep barrier against a scripted netplay library: admission,
// the time-outs and their lines, the window's quit, Escape and gamepad events
// on SDL's dummy video driver, the desync notice, the barrier statistics and
// the local pad sample. The linker (--wrap) puts the script's entry points in
// place of the inert library's; time moves only when the barrier waits for
// the network (the SDL layer's tick source and the host clock are the
// script's).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/scheduler.h"
#include "frontend/host_clock.h"
#include "frontend/input/pad_config.h"
#include "frontend/input/pad_sampler.h"
#include "frontend/sdl_video.h"
#include "host/controller_policy.h"
#include "host/session_run.h"
#include "host/startup_settings.h"
#include "state/netplay.h"
#include "state/netplay_glue.h"
#include "state/present_hooks.h"

namespace {

// One record for each call to the pad-trace hook, in the order the hook receives its arguments.
// The device table below shows how to read it: slot is the slot the sample came from, and other is
// 1 when that was not the preferred slot.
struct PadTrace {
  int slot, other, start;
  u16 buttons;
};

// The scripted library: what each entry answers, and what it was told.
struct Script {
  // Stays 1 until the scripted shutdown clears it, so the barrier finds no active session after it
  // has ended one.
  int active = 1;
  int admit_on_poll = 1;       // the poll that admits (1 = the first); 0 = never
  u64 link_after_ms = 0;       // the link comes up this long after entry; 0 = at once
  bool never_links = false;
  int loading = 0;
  int disconnect = 0;
  u32 mismatch_since = 0;
  // Stands still during waits, unlike g_now. A boot mismatch therefore does not age while the
  // barrier runs, and its age is exactly mono_ms minus mismatch_since.
  u64 mono_ms = 100000;
  int load_failed = 0;
  int needs_sample = 0;
  int tip = 0;
  int desync_rounds = 0;       // rounds that report an input desync
  // With 1000 ms a step the number of waits is also the elapsed time in seconds: two waits make
  // run() return 2000, and 90 of them reach a 90-second limit.
  u32 step_ms = 1000;          // how far each wait for the network moves the clock
  int input_player = 0;
  int local_slot = -1;
  const char* stall = "peer";
  std::function<void(int)> on_wait;  // called with the wait's number (1, 2, ...)

  // Counts and records.
  int polls = 0, waits = 0, pumps = 0, touches = 0, lobby_pumps = 0, shutdowns = 0, flushes = 0, holds = 0;
  int refreshes = 0;
  std::vector<PsxNetPad> staged;
  std::vector<PadTrace> traces;
};

// The wrapped entry points are plain C functions without a context argument, so the script has to
// be global. A fixture must replace it before each scenario, or counts from the last one leak in.
Script g_script;
// Moves forward only, even between tests, because code that remembers an earlier tick would
// otherwise see time run backwards.
u32 g_now = 0;
u64 g_entry_ms = 0;
// A clock separate from g_now: waits leave it alone unless a test's on_wait moves it. That lets
// the statistics test choose the exact number of ticks spent inside a barrier and between two of
// them.
u64 g_counter = 0;
int g_timing = 0;
int g_negotiate = 0;

u32 script_ticks() { return g_now; }
u64 script_counter() { return g_counter; }
u64 script_frequency() { return 1000; }

// The delay counts from the last reset(), not from each run(). The bound is inclusive, so a delay
// of 0 is linked at once, and a delay of 5000 is linked when the fifth 1000 ms wait returns.
bool linked() { return !g_script.never_links && g_now - g_entry_ms >= g_script.link_after_ms; }

}  // namespace

extern "C" {
int __wrap_psx_netplay_active(void) { return g_script.active; }
int __wrap_psx_netplay_is_running(void) { return linked() ? 1 : 0; }
void __wrap_psx_netplay_pump(void) { g_script.pumps += 1; }
void __wrap_psx_netplay_touch_peer_liveness(void) { g_script.touches += 1; }
int __wrap_psx_netplay_peer_disconnected(void) { return g_script.disconnect; }
u32 __wrap_psx_netplay_rb_boot_dig0_mismatch_since_ms(void) { return g_script.mismatch_since; }
u64 __wrap_psx_host_mono_ms(void) { return g_script.mono_ms; }
int __wrap_psx_netplay_consume_load_apply_failed(void) { return g_script.load_failed; }
int __wrap_psx_netplay_in_load_barrier(void) { return g_script.loading; }
// The fixed tick 7 and lead -2 are what the expected log lines show as sim=7 and lead=-2. Only the
// stall text varies, and the test with an empty one expects it printed as "?".
void __wrap_psx_netplay_admit_wait_info(char* text, size_t size, u32* tick, s32* lead) {
  if (text && size) std::snprintf(text, size, "%s", g_script.stall);
  if (tick) *tick = 7;
  if (lead) *lead = -2;
}
void __wrap_psx_lobby_pump(void) { g_script.lobby_pumps += 1; }
// Each call uses up one desync round, so a value of 3 makes three rounds in a row report the
// desync and the fourth run normally. The outputs are written only when 1 is returned.
int __wrap_psx_netplay_input_desync(u32* tick, u32* local, u32* remote) {
  if (g_script.desync_rounds <= 0) return 0;
  g_script.desync_rounds -= 1;
  *tick = 42;
  *local = 0xFFEF;
  *remote = 0xFFFF;
  return 1;
}
int __wrap_psx_netplay_rb_tip_holding(void) { return g_script.tip; }
int __wrap_psx_netplay_needs_local_sample(void) { return g_script.needs_sample; }
// The poll is counted before it is compared, so admit_on_poll = 3 refuses twice and admits on the
// third. Later polls keep admitting, which is why a test that calls run() again and wants the same
// waits must first set polls back to 0.
int __wrap_psx_netplay_poll_admit(void) {
  g_script.polls += 1;
  return g_script.admit_on_poll != 0 && g_script.polls >= g_script.admit_on_poll ? 1 : 0;
}
void __wrap_psx_netplay_rb_flush_resume(void) { g_script.flushes += 1; }
// The clock moves before on_wait is called, so an event pushed from the callback carries the new
// time and is met by the barrier's next round, not the one that is waiting.
void __wrap_psx_netplay_wait_recv(int) {
  g_script.waits += 1;
  g_now += g_script.step_ms;
  if (g_script.on_wait) g_script.on_wait(g_script.waits);
}
void __wrap_psx_netplay_shutdown(void) {
  g_script.shutdowns += 1;
  g_script.active = 0;
}
// Stores a copy, since the pointer need not outlive the call. The size of the vector is then the
// number of samples taken.
void __wrap_psx_netplay_stage_local(const PsxNetPad* pad) { g_script.staged.push_back(*pad); }
void __wrap_psx_netplay_pad_trace_dev(int slot, int other, int start, u16 buttons) {
  g_script.traces.push_back({slot, other, start, buttons});
}
int __wrap_psx_netplay_input_player(void) { return g_script.input_player; }
int __wrap_psx_netplay_local_slot(void) { return g_script.local_slot; }
void __wrap_netplay_hold_last_present_tick(void) { g_script.holds += 1; }
void __wrap_refresh_player_devices(void) { g_script.refreshes += 1; }
int __wrap_netplay_timing_enabled(void) { return g_timing; }
// The game configuration's content negotiation switch (wrapped by its C++
// symbol name).
bool __wrap__ZN9TrelvanV439mod_runtime_netplay_content_negotiationEv() { return g_negotiate != 0; }
}

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Each test sets fields of g_script, calls run() and then checks the script's counts and the
// captured text. The set-up pins everything the barrier reads from outside (clocks, players,
// settings, SDL's queue), so the expected times and lines can be exact.
class NetplayBarrierScripted : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come before SDL_Init, which picks the video driver from the environment. Without it the
    // tests would need a real display.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  void SetUp() override {
    // Saved before reset(), which overwrites both players and takes its starting values from these
    // copies. In the other order the test's own settings would be restored at the end.
    saved_players_[0] = g_players[0];
    saved_players_[1] = g_players[1];
    reset();
  }
  // A fresh script, clock and player set-up (also between a table's rows).
  void reset() {
    g_script = Script{};
    g_now += 1000000;  // every test starts far from the last one's times
    g_entry_ms = g_now;
    g_timing = 0;
    g_negotiate = 0;
    psx_sdl_set_tick_source(script_ticks);
    const PsxHostClock clock = {script_counter, script_frequency, nullptr};
    psx_host_clock_set(&clock);
    g_players[0] = saved_players_[0];
    g_players[1] = saved_players_[1];
    // Kind 0 is a player without a device and mode 1 is analog, as the sample tables below use
    // them. Tests that need a keyboard or a digital pad change these after reset().
    g_players[0].kind = 0;
    g_players[1].kind = 0;
    g_players[0].mode = 1;
    g_startup_settings.headless = 0;
    TrelvanV4::session_set_lobby_mode(true);
    psx_clear_return_to_lobby();
    host_controller_choices_reset();
    // Pumping first moves events still pending in SDL into the queue, so the flush removes them as
    // well. Otherwise a leftover quit or device event could end or disturb the next run.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    psx_sdl_set_tick_source(nullptr);
    psx_host_clock_set(nullptr);
    g_players[0] = saved_players_[0];
    g_players[1] = saved_players_[1];
    g_startup_settings.headless = 0;
    TrelvanV4::session_set_lobby_mode(false);
    psx_clear_return_to_lobby();
    host_controller_choices_reset();
    // A default Script has active = 1, so the next line has to switch it off by hand. The wrapped
    // functions remain linked for the whole program, and other tests would otherwise see a running
    // session.
    g_script = Script{};
    g_script.active = 0;
  }

  // Runs the barrier, capturing both streams; returns how long it waited.
  u64 run(int pad_override = -1) {
    CaptureStdout();
    CaptureStderr();
    // The difference of two u32 ticks stays right even if the counter wraps during the run, and is
    // widened only on return.
    const u32 entry = g_now;
    netplay_barrier_admit(pad_override);
    out_ = GetCapturedStdout();
    err_ = GetCapturedStderr();
    return g_now - entry;
  }
  // Moves on by one character after a hit, so overlapping matches would be counted separately. The
  // needles used here cannot overlap themselves.
  static int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  static void push_event(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }

  std::string out_, err_;
  PlayerInput saved_players_[2];
};

TEST_F(NetplayBarrierScripted, AdmitsOnTheScriptedPoll) {
  g_script.admit_on_poll = 3;
  // Three rounds with a wait after each of the first two give 2 x 1000 ms. Pumps follow the rounds
  // (3), while flushes match the rounds that were not admitted (2).
  EXPECT_EQ(run(), 2000u);
  EXPECT_EQ(g_script.polls, 3);
  EXPECT_EQ(g_script.waits, 2);
  EXPECT_EQ(g_script.pumps, 3);
  EXPECT_EQ(g_script.touches, 1);  // the first round only
  EXPECT_EQ(g_script.lobby_pumps, 3);
  EXPECT_EQ(g_script.flushes, 2);
  EXPECT_EQ(g_script.shutdowns, 0);
  EXPECT_EQ(psx_return_to_lobby_requested(), 0u);
  EXPECT_EQ(out_, "");
  // Linked at once: the wait counts from entry, without ", linking".
  EXPECT_EQ(err_, "trelvan: netplay admit waiting sim=7 stall=peer lead=-2 (2000ms)\n");
}

TEST_F(NetplayBarrierScripted, StatisticsOnlyWhileTimingIsOn) {
  // The totals run on for the life of the process, so the test compares differences from this
  // reading and does not depend on which tests ran earlier.
  u64 base[3];
  netplay_timing_barrier_totals(&base[0], &base[1], &base[2]);
  // Off: nothing counted.
  g_counter = 500;
  g_script.on_wait = [](int) { g_counter += 7; };
  g_script.admit_on_poll = 2;
  run();
  u64 t[3];
  netplay_timing_barrier_totals(&t[0], &t[1], &t[2]);
  EXPECT_EQ(t[0], base[0]);
  EXPECT_EQ(t[1], base[1]);
  EXPECT_EQ(t[2], base[2]);

  // On: the first barrier has no exit before it, so no time between.
  g_timing = 1;
  g_counter = 1000;
  // Polls stands at 2 from the run before. Left there, the next barrier would admit on its first
  // poll, never wait, and add 0 ticks where 7 are expected.
  g_script.polls = 0;
  run();  // inside: 7 ticks (one wait)
  netplay_timing_barrier_totals(&t[0], &t[1], &t[2]);
  EXPECT_EQ(t[0], base[0] + 1);
  EXPECT_EQ(t[1], base[1] + 7);
  EXPECT_EQ(t[2], base[2]);
  g_counter += 100;  // the guest frame between two barriers
  g_script.polls = 0;
  run();
  netplay_timing_barrier_totals(&t[0], &t[1], &t[2]);
  EXPECT_EQ(t[0], base[0] + 2);
  EXPECT_EQ(t[1], base[1] + 14);
  EXPECT_EQ(t[2], base[2] + 100);
}

TEST_F(NetplayBarrierScripted, QuitQueuedBeforeEntryIsDropped) {
  push_event(SDL_QUIT);
  // Three polls make the barrier go through two waits, which gives a quit that survived entry the
  // chance to end the session. All three being reached shows that it did not.
  g_script.admit_on_poll = 3;
  run();
  EXPECT_EQ(g_script.polls, 3);
  EXPECT_EQ(psx_return_to_lobby_requested(), 0u);
  EXPECT_EQ(g_script.shutdowns, 0);
}

TEST_F(NetplayBarrierScripted, QuitWhileWaitingClosesTheSession) {
  g_script.admit_on_poll = 0;
  g_script.on_wait = [](int n) {
    if (n == 2) push_event(SDL_QUIT);
  };
  run();
  // The quit pushed in the second wait is handled before a third one starts, so closing the window
  // takes effect within one round.
  EXPECT_EQ(g_script.waits, 2);
  EXPECT_EQ(g_script.shutdowns, 1);
  EXPECT_NE(psx_return_to_lobby_requested(), 0u);
  EXPECT_EQ(out_, "trelvan: netplay ended (sdl_window_close) — returning to lobby\n");
}

TEST_F(NetplayBarrierScripted, EscapeEndsTheSessionOtherKeysDoNot) {
  g_script.admit_on_poll = 0;
  g_script.on_wait = [](int n) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    // The first wait sends an ordinary key and the second Escape. If any key ended the session,
    // the count of waits would be 1 instead of 2.
    e.key.keysym.sym = n == 1 ? SDLK_a : SDLK_ESCAPE;
    SDL_PushEvent(&e);
  };
  run();
  EXPECT_EQ(g_script.waits, 2);
  EXPECT_EQ(out_, "trelvan: netplay ended (netplay_barrier_escape) — returning to lobby\n");
  EXPECT_NE(psx_return_to_lobby_requested(), 0u);
}

TEST_F(NetplayBarrierScripted, VirtualGamepadRefreshesThePlayersDevices) {
  int device = -1;
  // Leaves three waits: the pad is attached in the first, removed in the second, and a further
  // round follows the removal so that its event is handled before admission.
  g_script.admit_on_poll = 4;
  g_script.on_wait = [&device](int n) {
    if (n == 1) {
      SDL_VirtualJoystickDesc desc{};
      desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
      desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
      desc.naxes = SDL_CONTROLLER_AXIS_MAX;
      desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
      // One bit for each button, from bit 0 up, and the same for the axes below: with 6 axes the
      // mask is (1 << 6) - 1 = 0x3F.
      desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
      desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
      desc.name = "barrier test pad";
      device = SDL_JoystickAttachVirtualEx(&desc);
    } else if (n == 2 && device >= 0) {
      // Opened as a game controller so that its removal is announced too.
      SDL_GameController* pad = SDL_GameControllerOpen(device);
      SDL_JoystickDetachVirtual(device);
      // Pumped while the controller is still open, so that the removal is queued before the handle
      // is closed.
      SDL_PumpEvents();
      if (pad) SDL_GameControllerClose(pad);
    }
  };
  run();
  // Can only be checked after the run, because the attach happens inside the callback. If it
  // failed, device stays negative and the second wait skips the removal.
  ASSERT_GE(device, 0) << SDL_GetError();
  EXPECT_EQ(g_script.refreshes, 2);  // added, removed
  EXPECT_EQ(psx_return_to_lobby_requested(), 0u);
}

TEST_F(NetplayBarrierScripted, LinkStallAtNinetySeconds) {
  g_script.admit_on_poll = 0;
  g_script.never_links = true;
  EXPECT_EQ(run(), 90000u);
  EXPECT_NE(err_.find("trelvan: netplay link stall timeout sim=7 stall=peer lead=-2 — returning to lobby\n"),
            std::string::npos)
      << err_;
  EXPECT_EQ(out_, "trelvan: netplay ended (netplay_link_stall) — returning to lobby\n");
  EXPECT_STREQ(netplay_exit_text(), "The match ended: could not connect to the other player in time.");
  // A waiting line every 2 s up to the time-out, while linking.
  EXPECT_EQ(count(err_, "trelvan: netplay admit waiting "), 44);
  EXPECT_NE(err_.find("trelvan: netplay admit waiting sim=7 stall=peer lead=-2 (2000ms, linking)\n"),
            std::string::npos);
  EXPECT_NE(err_.find("(88000ms, linking)\n"), std::string::npos);
  EXPECT_EQ(err_.find("(89000ms"), std::string::npos);
}

TEST_F(NetplayBarrierScripted, AdmitStallTwentySecondsAfterTheLink) {
  g_script.admit_on_poll = 0;
  g_script.link_after_ms = 5000;
  g_script.stall = "";
  // 5000 ms until the link plus 20000 ms after it. The lines keep their 2-second rhythm from
  // entry, so the one at 6000 ms reads 1000ms and the one at 24000 ms reads 19000ms.
  EXPECT_EQ(run(), 25000u);
  EXPECT_NE(err_.find("trelvan: netplay admit stall timeout sim=7 stall=? lead=-2 — returning to lobby\n"),
            std::string::npos)
      << err_;
  EXPECT_EQ(out_, "trelvan: netplay ended (netplay_admit_stall) — returning to lobby\n");
  // Before the link the wait counts from entry, after it from the link.
  EXPECT_NE(err_.find("(4000ms, linking)\n"), std::string::npos);
  EXPECT_NE(err_.find("(1000ms)\n"), std::string::npos);
  EXPECT_NE(err_.find("(19000ms)\n"), std::string::npos);
}

TEST_F(NetplayBarrierScripted, StateBarrierStallAtNinetySeconds) {
  g_script.admit_on_poll = 0;
  g_script.loading = 1;
  // The link is up from the start here, so the 20-second admit limit would apply if loading did
  // not replace it. The single "timeout" below shows that only the longer limit fired.
  EXPECT_EQ(run(), 90000u);
  EXPECT_NE(err_.find("trelvan: netplay state barrier timeout sim=7 stall=peer lead=-2 — returning to lobby\n"),
            std::string::npos)
      << err_;
  EXPECT_EQ(count(err_, "timeout"), 1);
  EXPECT_EQ(out_, "trelvan: netplay ended (netplay_load_stall) — returning to lobby\n");
}

TEST_F(NetplayBarrierScripted, DesyncNoticeOncePerEpisode) {
  g_script.desync_rounds = 3;
  g_script.admit_on_poll = 1;
  run();
  // The whole output is compared, so three desync rounds must give exactly one line. The 16-bit
  // pad words are printed as eight hex digits.
  EXPECT_EQ(out_, "trelvan: netplay INPUT desync tick=42 local=0000ffef remote=0000ffff — stalled\n");
  EXPECT_EQ(g_script.polls, 1);  // no admit poll in a desync round
  EXPECT_EQ(g_script.touches, 1);
  // The admitted frame ends the episode: the next desync is told again.
  g_script.desync_rounds = 1;
  g_script.polls = 0;
  run();
  EXPECT_EQ(count(out_, "INPUT desync"), 1);
}

TEST_F(NetplayBarrierScripted, PeerLeavingWhileBootDigestsDisagreeIsABootMismatch) {
  g_script.disconnect = 1;
  // 100000 - 99000 = 1000 ms, below the 3000 ms at which a mismatch ends the session alone. The
  // disconnect ends it here, and the pending mismatch only decides which reason is given.
  g_script.mismatch_since = 99000;  // 1000 ms before now: not yet final
  run();
  EXPECT_EQ(out_, "trelvan: netplay ended (netplay_boot_mismatch) — returning to lobby\n");
  EXPECT_STREQ(netplay_exit_text(),
               "The match ended: the players' consoles started differently (different BIOS image or boot settings).");
  EXPECT_EQ(g_script.polls, 0);

  // Held for 3000 ms the mismatch ends the session on its own.
  reset();
  // 100000 - 97000 is exactly 3000 ms, so this also pins the limit as inclusive. It is reached in
  // the first round, and no waiting line appears in the output.
  g_script.mismatch_since = 97000;
  run();
  EXPECT_EQ(err_, "trelvan: netplay boot digest mismatch held 3000 ms — returning to lobby\n");
  EXPECT_EQ(out_, "trelvan: netplay ended (netplay_boot_mismatch) — returning to lobby\n");

  reset();
  g_script.load_failed = 1;
  run();
  EXPECT_EQ(out_, "trelvan: netplay ended (netplay_load_failed) — returning to lobby\n");
}

TEST_F(NetplayBarrierScripted, HeldTipRepresentsAndSamples) {
  g_script.tip = 1;
  g_script.admit_on_poll = 3;
  run();
  // Three rounds, of which the two that were not admitted present the last picture again. A sample
  // is staged in all three although needs_sample is 0, so the held tip alone asks for it.
  EXPECT_EQ(g_script.holds, 2);
  EXPECT_EQ(g_script.staged.size(), 3u);
}

u32 s_policy_answer = 0;
u32 s_policy_calls = 0;
// Registered for player index 0, but the query names player 1, as does the message for an invalid
// answer. The expected buttons are those of the table's policy rows, which all hold up; a policy
// row with other buttons would fail here.
u32 scripted_policy(const DURAroControllerPolicyQuery* q) {
  s_policy_calls += 1;
  EXPECT_EQ(q->struct_size, 48u);
  EXPECT_EQ(q->player, 1u);
  EXPECT_EQ(q->dpad_active, 1u);
  EXPECT_EQ(q->buttons, 0xFFEFu);
  return s_policy_answer;
}

TEST_F(NetplayBarrierScripted, LocalSampleTable) {
  struct Row {
    const char* name;
    int override_word;
    int headless, negotiate, kind, mode;
    u32 policy;  // 0: none
    PsxNetPad pad;
    const char* err;
  };
  // Button words are active low: 0xFFEF has bit 4 clear (up), 0xFF9F bits 5 and 6 (right, down),
  // 0xFF7F bit 7 (left). In analog mode the direction also moves the first stick, x then y, with
  // 0x80 as centre: right and down give FF FF. A policy answer of 1 means analog and 2 digital; 7
  // is reported and the configured mode kept.
  const Row rows[] = {
      {"up held, analog", 0xFFEF, 0, 0, 1, 1, 0, {0xFFEF, {0x80, 0x00, 0x80, 0x80}, 1, 1}, ""},
      {"right and down, analog", 0xFF9F, 0, 0, 1, 1, 0, {0xFF9F, {0xFF, 0xFF, 0x80, 0x80}, 1, 1}, ""},
      {"left held, analog", 0xFF7F, 0, 0, 1, 1, 0, {0xFF7F, {0x00, 0x80, 0x80, 0x80}, 1, 1}, ""},
      {"up held, digital", 0xFFEF, 0, 0, 1, 2, 0, {0xFFEF, {0x80, 0x80, 0x80, 0x80}, 0, 1}, ""},
      {"no device, configured digital", 0xFFEF, 0, 0, 0, 2, 0, {0xFFEF, {0x80, 0x80, 0x80, 0x80}, 0, 1}, ""},
      {"policy says digital", 0xFFEF, 0, 0, 1, 1, 2, {0xFFEF, {0x80, 0x80, 0x80, 0x80}, 0, 1}, ""},
      {"policy says analog", 0xFFEF, 0, 0, 1, 2, 1, {0xFFEF, {0x80, 0x00, 0x80, 0x80}, 1, 1}, ""},
      {"policy answers nonsense", 0xFFEF, 0, 0, 1, 1, 7, {0xFFEF, {0x80, 0x00, 0x80, 0x80}, 1, 1},
       "trelvan: mod controller policy returned invalid mode 7 (player 1)\n"},
      {"headless, neutral", -1, 1, 0, 1, 2, 0, {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1}, ""},
      {"headless negotiating", -1, 1, 1, 1, 2, 0, {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1}, ""},
      {"headless negotiating beats the override", 0xFFEF, 1, 1, 1, 1, 0, {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1},
       ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Comes before the row's values are set, because it replaces the script and restores the
    // players, headless and negotiate.
    reset();
    g_script.needs_sample = 1;
    g_startup_settings.headless = r.headless;
    g_negotiate = r.negotiate;
    g_players[0].kind = r.kind;
    g_players[0].mode = r.mode;
    s_policy_answer = r.policy;
    s_policy_calls = 0;
    if (r.policy) {
      ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, scripted_policy, 1, 0), 1);
    }
    run(r.override_word);
    // Stops the row here if nothing was staged, since the next line reads the first element.
    ASSERT_EQ(g_script.staged.size(), 1u);
    const PsxNetPad& p = g_script.staged[0];
    EXPECT_EQ(p.buttons, r.pad.buttons);
    EXPECT_EQ(std::memcmp(p.sticks, r.pad.sticks, 4), 0)
        << std::hex << int(p.sticks[0]) << " " << int(p.sticks[1]) << " " << int(p.sticks[2]) << " "
        << int(p.sticks[3]);
    EXPECT_EQ(p.analog, r.pad.analog);
    EXPECT_EQ(p.valid, 1);
    EXPECT_EQ(s_policy_calls, r.policy ? 1u : 0u);
    EXPECT_EQ(err_, r.err);
    EXPECT_TRUE(g_script.traces.empty());  // generated samples are not traced
  }
}

TEST_F(NetplayBarrierScripted, DeviceSampleFallsBackToTheOtherSlotThenNeutral) {
  struct Row {
    const char* name;
    int input_player, kind0, kind1;
    PadTrace trace;
  };
  // Trace columns are slot, other, start and buttons. In the second row slot 0 has no device, so
  // slot 1 is read and other is 1. Nothing is pressed, so the buttons are 0xFFFF throughout and
  // only the choice of slot differs.
  const Row rows[] = {
      {"preferred slot has a keyboard", 0, 1, 0, {0, 0, 0, 0xFFFF}},
      {"other slot has one", 0, 0, 1, {1, 1, 0, 0xFFFF}},
      {"input player 1 prefers slot 1", 1, 1, 1, {1, 0, 0, 0xFFFF}},
      {"input player out of range counts as 0", 5, 0, 1, {1, 1, 0, 0xFFFF}},
      {"no device: neutral from the preferred slot", 1, 0, 0, {1, 0, 0, 0xFFFF}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    reset();
    g_script.needs_sample = 1;
    g_script.input_player = r.input_player;
    g_players[0].kind = r.kind0;
    g_players[1].kind = r.kind1;
    // Leaves the keyboard as the only possible source, even if the saved players held an open
    // gamepad.
    g_players[0].gamepad = g_players[1].gamepad = nullptr;
    run();
    ASSERT_EQ(g_script.traces.size(), 1u);
    const PadTrace& t = g_script.traces[0];
    EXPECT_EQ(t.slot, r.trace.slot);
    EXPECT_EQ(t.other, r.trace.other);
    EXPECT_EQ(t.start, r.trace.start);
    EXPECT_EQ(t.buttons, r.trace.buttons);
    ASSERT_EQ(g_script.staged.size(), 1u);
    // Holds for the row without any device too: a neutral sample is still staged as a valid one.
    EXPECT_EQ(g_script.staged[0].valid, 1);
  }
}

}  // namespace
