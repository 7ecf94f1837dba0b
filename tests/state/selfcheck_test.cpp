// The determinism self-check: its settings and their clamps (each armed in a
// child process, as settings are fixed at arming), the mashing generator
// against a python3 model, and windows on a running guest whose frame loop
// folds the pad word and a counter into RAM: the opening rules, a PASS, an
// injected fault, a guest that keeps the host clock in RAM, mashing replayed
// through the serial port, and a save request that aborts a recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "boot_state_fixture.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "frontend/frontend_hooks.h"
#include "state/netplay_hooks.h"
#include "state/savestate_hooks.h"
#include "state/savestate_slots.h"
#include "state/selfcheck.h"
#include "state/session_state_hooks.h"
#include "support/bounded_child.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"
#include "support/test_paths.h"

using boot_state_test::kGameWord;
using boot_state_test::Machine;
using test_support::ScopedEnv;

namespace {
// Lets one settings row pretend the HLE scheduler is off. While true, the wrap below passes on the
// real answer, so it can turn the scheduler off but not force it on.
bool s_hle_on = true;
}

extern "C" {
// The pair follows the linker's symbol wrapping: calls to the query land in the wrap, which
// reaches the real function by this name.
int __real_psx_hle_scheduler_enabled(void);
int __wrap_psx_hle_scheduler_enabled(void) { return s_hle_on ? __real_psx_hle_scheduler_enabled() : 0; }
}

namespace {

// CleanEnv picks these by position, so a name added here needs a member there too. The main switch
// is among them, so a test has to set it again after its CleanEnv is built.
const char* const kVars[] = {"PSX_RB_SELFCHECK",        "PSX_RB_SELFCHECK_INTERVAL", "PSX_RB_SELFCHECK_SPAN",
                             "PSX_RB_SELFCHECK_FAULT",  "PSX_RB_SELFCHECK_PRIME",    "PSX_RB_SELFCHECK_MASH",
                             "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED", "PSX_IDLE_SKIP"};

// Every self-check variable unset for the scope of a test.
struct CleanEnv {
  // A null value unsets the variable. Members go in reverse order at the scope's end, and a
  // ScopedEnv made later in the same scope is undone before these.
  ScopedEnv e0{kVars[0], nullptr}, e1{kVars[1], nullptr}, e2{kVars[2], nullptr}, e3{kVars[3], nullptr},
      e4{kVars[4], nullptr}, e5{kVars[5], nullptr}, e6{kVars[6], nullptr}, e7{kVars[7], nullptr},
      e8{kVars[8], nullptr};
};

// Builds the line arming prints, with the values as they stand after clamping. With seven numbers
// at their widest the text still fits the 200 bytes, so nothing is cut off.
std::string enabled_line(u32 interval, u32 span, int fault, u32 prime, int mash, u32 rate, u32 seed) {
  char line[200];
  std::snprintf(line, sizeof line,
                "trelvan: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                interval, span, fault, prime, mash, rate, seed);
  return line;
}

// ---- Settings -----------------------------------------------------------------

TEST(SelfcheckSettings, ClampsDefaultsAndSwitchesEachArmedInAChild) {
  // A row sets one variable and gives the whole text expected, so an extra warning fails it as
  // well as a wrong number. The rows sit on both sides of a limit: a span of 3 becomes 4 and 4
  // stays, 120 stays and 121 becomes 120.
  struct Row {
    const char* var;
    const char* value;
    std::string want;  // everything arming writes to standard error
  };
  // With nothing set but the main switch: interval 600, span 32, no fault, one priming pass, no
  // mashing, rate 75. A row that expects this line shows that its value leaves the setting as it
  // was.
  const std::string defaults = enabled_line(600, 32, 0, 1, 0, 75, 12648430);
  // Out-of-range values stop at the nearer limit rather than wrapping: a span of -7 gives 4, and a
  // seed of 4294967296, one past the 32-bit range, gives 4294967295 and not 0. A seed of 0 becomes
  // 1, since the mashing generator cannot run from zero.
  const Row rows[] = {
      {"PSX_RB_SELFCHECK_SPAN", "3", enabled_line(600, 4, 0, 1, 0, 75, 12648430)},
      {"PSX_RB_SELFCHECK_SPAN", "4", enabled_line(600, 4, 0, 1, 0, 75, 12648430)},
      {"PSX_RB_SELFCHECK_SPAN", "120", enabled_line(600, 120, 0, 1, 0, 75, 12648430)},
      {"PSX_RB_SELFCHECK_SPAN", "121", enabled_line(600, 120, 0, 1, 0, 75, 12648430)},
      {"PSX_RB_SELFCHECK_SPAN", "500", enabled_line(600, 120, 0, 1, 0, 75, 12648430)},
      {"PSX_RB_SELFCHECK_SPAN", "-7", enabled_line(600, 4, 0, 1, 0, 75, 12648430)},
      {"PSX_RB_SELFCHECK_SPAN", "", defaults},
      {"PSX_RB_SELFCHECK_INTERVAL", "50", enabled_line(120, 32, 0, 1, 0, 75, 12648430)},
      {"PSX_RB_SELFCHECK_INTERVAL", "119", enabled_line(120, 32, 0, 1, 0, 75, 12648430)},
      {"PSX_RB_SELFCHECK_INTERVAL", "120", enabled_line(120, 32, 0, 1, 0, 75, 12648430)},
      {"PSX_RB_SELFCHECK_INTERVAL", "1000000", enabled_line(1000000, 32, 0, 1, 0, 75, 12648430)},
      {"PSX_RB_SELFCHECK_INTERVAL", "1000001", enabled_line(1000000, 32, 0, 1, 0, 75, 12648430)},
      {"PSX_RB_SELFCHECK_INTERVAL", "", defaults},
      {"PSX_RB_SELFCHECK_PRIME", "9", enabled_line(600, 32, 0, 4, 0, 75, 12648430)},
      {"PSX_RB_SELFCHECK_PRIME", "4", enabled_line(600, 32, 0, 4, 0, 75, 12648430)},
      {"PSX_RB_SELFCHECK_PRIME", "5", enabled_line(600, 32, 0, 4, 0, 75, 12648430)},
      {"PSX_RB_SELFCHECK_PRIME", "0", enabled_line(600, 32, 0, 0, 0, 75, 12648430)},
      {"PSX_RB_SELFCHECK_PRIME", "", defaults},
      {"PSX_RB_SELFCHECK_MASH_RATE", "0", enabled_line(600, 32, 0, 1, 0, 1, 12648430)},
      {"PSX_RB_SELFCHECK_MASH_RATE", "1", enabled_line(600, 32, 0, 1, 0, 1, 12648430)},
      {"PSX_RB_SELFCHECK_MASH_RATE", "100", enabled_line(600, 32, 0, 1, 0, 100, 12648430)},
      {"PSX_RB_SELFCHECK_MASH_RATE", "101", enabled_line(600, 32, 0, 1, 0, 100, 12648430)},
      {"PSX_RB_SELFCHECK_MASH_RATE", "", defaults},
      {"PSX_RB_SELFCHECK_MASH_SEED", "0", enabled_line(600, 32, 0, 1, 0, 75, 1)},
      {"PSX_RB_SELFCHECK_MASH_SEED", "1", enabled_line(600, 32, 0, 1, 0, 75, 1)},
      {"PSX_RB_SELFCHECK_MASH_SEED", "4294967295", enabled_line(600, 32, 0, 1, 0, 75, 4294967295u)},
      {"PSX_RB_SELFCHECK_MASH_SEED", "4294967296", enabled_line(600, 32, 0, 1, 0, 75, 4294967295u)},
      {"PSX_RB_SELFCHECK_MASH_SEED", "", defaults},
      {"PSX_RB_SELFCHECK_FAULT", "1", enabled_line(600, 32, 1, 1, 0, 75, 12648430)},
      {"PSX_RB_SELFCHECK_FAULT", "0", defaults},
      {"PSX_RB_SELFCHECK_FAULT", "", defaults},
      {"PSX_RB_SELFCHECK_MASH", "2", enabled_line(600, 32, 0, 1, 1, 75, 12648430)},
      {"PSX_RB_SELFCHECK_MASH", "", defaults},
      {"PSX_IDLE_SKIP", "1", "trelvan: selfcheck — idle_skip forced off\n" + defaults},
      {"PSX_HLE_SCHEDULER", "0", "trelvan: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n"},
  };
  for (const Row& r : rows) {
    // The body runs in the child, where a failed EXPECT would not reach this process. It therefore
    // gives its verdict as the exit status, and what arming printed comes back through fd.
    const test_support::BoundedRun run = test_support::run_bounded([&](int fd) {
      CleanEnv clean;
      ScopedEnv on("PSX_RB_SELFCHECK", "1");
      ScopedEnv v(r.var, r.value);
      // The scheduler row works through the wrap, not only through its environment variable. It is
      // set again for each row, so the answer does not depend on the rows before.
      s_hle_on = std::string(r.var) != "PSX_HLE_SCHEDULER";
      // Set to -1 so that the 0 looked for below can only have come from arming.
      g_idle_skip_enabled = -1;
      selfcheck_reset_for_tests();
      // Standard error is redirected only after the reset, just before arming, so the captured
      // text is what arming itself says.
      dup2(fd, 2);
      CPUState cpu{};
      psx_selfcheck_init(&cpu, 1, 2);
      std::fflush(stderr);
      // With the scheduler off, arming must leave the check disabled even though its main switch
      // is on.
      const bool on_as_wanted = psx_selfcheck_enabled() == (s_hle_on ? 1 : 0);
      const bool idle_off = std::string(r.var) != "PSX_IDLE_SKIP" || g_idle_skip_enabled == 0;
      return on_as_wanted && idle_off ? 0 : 1;
    });
    // A child stopped at its time bound has no meaningful status or full output, so that is
    // settled before either is compared.
    ASSERT_TRUE(run.ended) << r.var;
    EXPECT_EQ(run.status, 0) << r.var << "=" << r.value;
    EXPECT_EQ(run.output, r.want) << r.var << "=" << r.value;
  }
}

TEST(SelfcheckSettings, TheMainSwitchAndTheInertQueries) {
  struct Row {
    const char* value;
    int armed;
  };
  // The value is not read as a number: "yes" would then be 0 and off, yet it arms, while "0yes"
  // does not.
  const Row rows[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"0yes", 0}, {"1", 1}, {"yes", 1}};
  for (const Row& r : rows) {
    const test_support::BoundedRun run = test_support::run_bounded([&](int fd) {
      CleanEnv clean;
      ScopedEnv on("PSX_RB_SELFCHECK", r.value);
      selfcheck_reset_for_tests();
      dup2(fd, 2);
      CPUState cpu{};
      psx_selfcheck_init(&cpu, 1, 2);
      std::fflush(stderr);
      // Armed: no phase that locks input or re-simulates yet.
      const bool quiet = !psx_selfcheck_input_locked() && !psx_selfcheck_resim_active() &&
                         !psx_selfcheck_replay_input() && !psx_selfcheck_defer_present();
      return psx_selfcheck_enabled() == r.armed && quiet ? 0 : 1;
    });
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0) << (r.value ? r.value : "(unset)");
    // Arming has to print something and staying off has to print nothing, so the output is empty
    // exactly when the row is not armed.
    EXPECT_EQ(run.output.empty(), r.armed == 0) << (r.value ? r.value : "(unset)");
  }
}

// ---- Mashing ------------------------------------------------------------------

class SelfcheckMash : public testing::Test {
 protected:
  void SetUp() override { selfcheck_reset_for_tests(); }
  void TearDown() override {
    selfcheck_reset_for_tests();
    // Arming changes this global, which outlives the fixture. Without this the next test would
    // start with idle skip already decided.
    g_idle_skip_enabled = -1;
  }
  // Reads the environment as it is at the call, so a test sets its variables first. The armed line
  // is swallowed here because the settings tests already check it.
  void arm() {
    testing::internal::CaptureStderr();
    psx_selfcheck_init(&cpu, 1, 2);
    testing::internal::GetCapturedStderr();
  }
  CleanEnv clean;
  CPUState cpu{};
};

// The draw is also the new state. By hand: 1 xor 1 shifted left 13 is 8193, a right shift by 17
// adds nothing to it, and 8193 xor 8193 shifted left 5 is 270369.
TEST_F(SelfcheckMash, FromStateOneTheFirstDrawIs270369) {
  u32 state = 1;
  EXPECT_EQ(selfcheck_mash_next(&state), 270369u);
  EXPECT_EQ(state, 270369u);
  // A state the shifts take to zero is replaced.
  state = 0;
  // Shifts and xors turn zero into zero, so without a replacement the generator would give zero
  // for good.
  EXPECT_EQ(selfcheck_mash_next(&state), 0xA5A5A5A5u);
}

// The model gets the default seed and rate, so a change of either default has to be made in the
// script's arguments too. Twenty frames stay far below the 900 a window needs, so no recording or
// replay gets in the way.
TEST_F(SelfcheckMash, TwentyFramesMatchThePythonModel) {
  ScopedEnv on("PSX_RB_SELFCHECK", "1");
  ScopedEnv mash("PSX_RB_SELFCHECK_MASH", "1");
  arm();
  std::string words;
  for (int frame = 0; frame < 20; ++frame) {
    // Both words start from the same value that is not a decision, so equal results mean the
    // second call repeated the first one's word. Only the frame end below moves on to a new draw.
    u16 w = 0x1234, again = 0x1234;
    ASSERT_EQ(psx_selfcheck_mash_override(&w), 1);
    ASSERT_EQ(psx_selfcheck_mash_override(&again), 1);  // one decision per frame
    EXPECT_EQ(again, w);
    char line[8];
    std::snprintf(line, sizeof line, "%04x\n", w);
    words += line;
    psx_selfcheck_finish_frame(1);
  }
  test_support::TempDir dir("selfcheck-mash");
  const std::string out = dir.str("words.txt");
  const std::string script = test_paths::source_dir() + "/state/selfcheck_mash.py";
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, script, "12648430", "75", "20"}, out), 0);
  EXPECT_EQ(words, test_files::read_text(out));
  // A pad word has a bit set for a released button. Without this check a generator and a model
  // that both press nothing would agree and pass.
  std::string released;
  for (int frame = 0; frame < 20; ++frame) released += "ffff\n";
  EXPECT_NE(words, released);  // something was pressed
}

TEST_F(SelfcheckMash, NoWordWithoutMashingWhenOffOrForANullPointer) {
  u16 w = 0x1234;
  EXPECT_EQ(psx_selfcheck_mash_override(&w), 0);  // off
  {
    // The switch is unset again when this block ends, but the check stays armed, as its settings
    // were taken at arming.
    ScopedEnv on("PSX_RB_SELFCHECK", "1");
    arm();
  }
  EXPECT_EQ(psx_selfcheck_mash_override(&w), 0);  // armed without mashing
  // Neither refusal wrote to the word, so a caller can pass the pad it already holds and ignore
  // the result, as test_vblank does.
  EXPECT_EQ(w, 0x1234);
  // Needed before arming again with mashing, as settings already taken would otherwise stay.
  selfcheck_reset_for_tests();
  ScopedEnv on("PSX_RB_SELFCHECK", "1");
  ScopedEnv mash("PSX_RB_SELFCHECK_MASH", "1");
  arm();
  EXPECT_EQ(psx_selfcheck_mash_override(nullptr), 0);
  EXPECT_EQ(psx_selfcheck_mash_override(&w), 1);
}

// ---- On a running guest ---------------------------------------------------------

constexpr u32 kLoop = 0xBFC05000;
// Three neighbouring words of guest RAM, given as offsets from its start. The first two are part
// of what a snapshot restores, so a replay counts and folds again from the same values.
constexpr u32 kCounterWord = 0x2000;
constexpr u32 kFoldWord = 0x2004;
constexpr u32 kClockWord = 0x2008;

// Steps the loop may still take. It lives outside the guest, so a reload does not give steps back
// and replayed frames use it up like the others.
int s_frames_left = 0;
u32 s_host_steps = 0;     // never restored: the host's own clock
bool s_clock_in_ram = false;
bool s_no_snapshot_point = false;  // the check point offers no resume pc
bool s_no_vblank_reload = false;   // the vertical-blank path skips the reload
// All bits set means no button is pressed.
u16 s_held = 0xFFFF;      // what the player holds when not mashing

// One frame end: the phase the self-check was in before it, and the pad on port 0 after it. The
// mashing test sorts recorded frames from replayed ones by this.
struct PadSeen {
  int state;
  u16 pad;
};
std::vector<PadSeen> s_pads;

// Copies bytes so that no pointer cast is needed. The offset is not checked and has to leave four
// bytes inside RAM.
u32 ram_word(u32 at) {
  u32 v;
  std::memcpy(&v, memory_get_ram_ptr() + at, 4);
  return v;
}
void set_ram_word(u32 at, u32 v) { std::memcpy(memory_get_ram_ptr() + at, &v, 4); }

// The host frame as far as the self-check sees it: the frame counter, the
// input stage (held or mashed pads into port 0 unless replaying), the frame
// end, then the reload the vertical-blank path performs.
void test_vblank() {
  ++s_frame_count;
  // In a replay the host's pads are kept out, so what the guest reads from port 0 is what the
  // self-check put there. Writing s_held here would hide a replay that brings no pads.
  if (!psx_selfcheck_replay_input()) {
    u16 word = s_held;
    // The result is ignored on purpose: without mashing the word stays what the player holds.
    psx_selfcheck_mash_override(&word);
    sio_set_pad_state_slot(0, word);
    sio_set_pad_sticks(0, 128, 128, 128, 128);
    // Notes the very word and stick values just given to the port, after mashing, so the recording
    // matches what the guest saw.
    psx_selfcheck_note_pad(0, word, 128, 128, 128, 128, 0);
    psx_selfcheck_note_pad(8, 0x0000, 1, 2, 3, 4, 1);  // no such port: ignored
  }
  // Read before the frame end because that call can change the phase. The eighth recorded frame
  // arms the reload there and would otherwise be filed under the phase after it.
  const int before = selfcheck_state();
  psx_selfcheck_finish_frame(0);
  s_pads.push_back(PadSeen{before, u16(sio_get_pad_buttons_slot(0))});
  // Kept last: the reload rewinds with a longjmp and may not return here, so the frame's pad has
  // to be stored already.
  if (!s_no_vblank_reload) psx_selfcheck_flush_load();
}

// One guest frame: the host clock into RAM when asked, run to the vertical
// blank, then, as a game's vertical-blank handler would, fold the pad the
// frame brought and a counter into RAM, then the interrupt check's pollers
// with this loop as the resume point.
void loop_step(CPUState* ctx) {
  // A pc of 0 ends the scheduler's run, which is how run() gets control back after its frames.
  if (s_frames_left <= 0) {
    ctx->pc = 0;
    return;
  }
  --s_frames_left;
  // Counts on through a reload, so a replayed frame sees another value than the recorded one did.
  // Put into RAM below, it makes a guest that cannot be deterministic.
  ++s_host_steps;
  if (s_clock_in_ram) set_ram_word(kClockWord, s_host_steps);
  // A whole frame of cycles passes, and servicing the devices then brings the vertical blank and
  // so test_vblank. The pad has to be read after that, and a reload there can abandon the rest of
  // this step.
  psx_advance_cycles(g_psx_vblank_cycles);
  psx_devices_service_to_now();
  const u32 counter = ram_word(kCounterWord) + 1;
  set_ram_word(kCounterWord, counter);
  // Multiplying the old fold carries a difference in one frame's pad into the frames after it.
  // From 0 with pad 0xFFFF and counter 1 the fold is 65536; the same pad with counter 2 then gives
  // 2097153. Unsigned arithmetic wraps, so long runs are well defined.
  set_ram_word(kFoldWord, ram_word(kFoldWord) * 31u + sio_get_pad_buttons_slot(0) + counter);
  savestate_poll(ctx, kLoop);
  if (s_no_snapshot_point && selfcheck_state() == kScWantSnap) {
    // The context's pc is cleared as well as the argument, so neither offers a place to resume,
    // and it is put back for the loop. Only the wait for a snapshot is starved this way; other
    // phases get the usual poll.
    const u32 pc = ctx->pc;
    ctx->pc = 0;
    psx_selfcheck_poll(ctx, 0);
    ctx->pc = pc;
  } else {
    psx_selfcheck_poll(ctx, kLoop);
  }
  ctx->pc = kLoop;
}

// Text without output gives an empty list, not one empty line, so a silent frame adds nothing in
// run_window. A last line without a newline is kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A string shorter than the prefix simply compares unequal, so no length check is needed first.
bool starts(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

class SelfcheckGuest : public testing::Test {
 protected:
  void SetUp() override {
    selfcheck_reset_for_tests();
    s_frames_left = 0;
    s_host_steps = 0;
    s_clock_in_ram = false;
    s_no_snapshot_point = false;
    s_no_vblank_reload = false;
    s_held = 0xFFFF;
    s_pads.clear();
    machine.boot();
    TestBackend& b = TestBackend::create("SELFCHECK");
    // The mask turns the loop's address into the physical one the backend is keyed by: 0xBFC05000
    // becomes 0x1FC05000.
    b.rom_identity(machine.m.rom).entry(kLoop & 0x1FFFFFFF, loop_step);
    b.build();
    ASSERT_EQ(b.activate(), 1);
    // Resume points left by an earlier test would otherwise send the first run somewhere other
    // than the loop.
    psx_irq_clear_resume_latches();
    psx_scheduler_top_level_resume_clear();
    // No window opens before the game has started, so without this no guest test would get past
    // the armed phase.
    fntrace_restore_game_started(1);
    gpu_set_vblank_callback(test_vblank);
  }
  void TearDown() override {
    s_no_snapshot_point = false;
    s_no_vblank_reload = false;
    // The callback goes first, so that no vertical blank during the clean-up reaches the
    // self-check or s_pads.
    gpu_set_vblank_callback(nullptr);
    selfcheck_reset_for_tests();
    savestate_reset_for_session();
    g_idle_skip_enabled = -1;
    psx_irq_clear_resume_latches();
    machine.boot();
  }
  void arm() {
    testing::internal::CaptureStderr();
    psx_selfcheck_init(&machine.m.ctx, machine.bios(), kGameWord);
    // Everything printed is gathered here, so a failing test can show the whole log and not just
    // the last frame.
    said_ += testing::internal::GetCapturedStderr();
  }
  // Runs n guest frames (replays included) and keeps what was printed.
  std::string run(int n) {
    testing::internal::CaptureStderr();
    s_frames_left = n;
    // The previous run left the pc at 0, so the loop's address has to be set again each time.
    machine.m.ctx.pc = kLoop;
    psx_scheduler_run(&machine.m.ctx);
    const std::string text = testing::internal::GetCapturedStderr();
    said_ += text;
    return text;
  }
  // Runs until the first window's report (or an abort), at most `limit` frames.
  std::vector<std::string> run_window(int limit = 1200) {
    std::vector<std::string> out;
    for (int i = 0; i < limit; ++i) {
      // One frame at a time, so the run stops in the frame that prints the verdict and the callers
      // can take the last line as the report. The emptiness test guards back() during silent
      // frames.
      for (const std::string& l : lines_of(run(1))) out.push_back(l);
      if (!out.empty() && (out.back().find(" PASS ") != std::string::npos ||
                           out.back().find(" FAIL ") != std::string::npos))
        break;
    }
    return out;
  }
  // Matching is by case and keeps the order, so " COLD " finds the lines for single rows but not
  // the "cold(#1vs#2)" part of the report.
  static std::vector<std::string> with(const std::vector<std::string>& lines, const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

  // Has to stay above the four variables below: members are built in order, so this first unsets
  // them all and they then set their own.
  CleanEnv clean_;
  ScopedEnv on_{"PSX_RB_SELFCHECK", "1"};
  // Eight frames are recorded and replayed per window, which is where the 8/8 in the reports and
  // the row indices 0 to 7 come from.
  ScopedEnv span_{"PSX_RB_SELFCHECK_SPAN", "8"};
  ScopedEnv prime_{"PSX_RB_SELFCHECK_PRIME", "1"};
  ScopedEnv interval_{"PSX_RB_SELFCHECK_INTERVAL", "120"};
  Machine machine;
  std::string said_;
};

// Conditions that fail after frame 900 only put the window off. Frames 900 to 902 pass with the
// game not started and 903 to 905 in 24-bit display, so the window opens at 906, the first frame
// where all hold.
TEST_F(SelfcheckGuest, NoWindowBefore900NorBeforeTheGameStartsNorIn24Bit) {
  arm();
  EXPECT_EQ(run(899), "");
  EXPECT_EQ(selfcheck_state(), kScArmed);
  EXPECT_EQ(selfcheck_frame(), 899u);
  fntrace_restore_game_started(0);
  EXPECT_EQ(run(3), "");
  fntrace_restore_game_started(1);
  // Bit 4 of the display mode command selects 24-bit colour; the write further down clears it and
  // keeps the rest of the mode.
  gpu_write_gp1(0x08000011);  // 24-bit display
  ASSERT_EQ(gpu_display_is_depth24(), 1);
  EXPECT_EQ(run(3), "");
  EXPECT_EQ(selfcheck_state(), kScArmed);
  EXPECT_EQ(psx_selfcheck_resim_active(), 0);
  gpu_write_gp1(0x08000001);
  const std::vector<std::string> l = lines_of(run(1));
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(starts(l[0], "trelvan: selfcheck win#1 snap boundary=906 pc=0xbfc05000 bytes=")) << l[0];
  EXPECT_NE(l[0].find(" span=8 csv="), std::string::npos) << l[0];
  EXPECT_EQ(l[0].find("(picked)"), std::string::npos);
  EXPECT_EQ(selfcheck_state(), kScRecord);
  EXPECT_EQ(psx_selfcheck_input_locked(), 1);
  EXPECT_EQ(psx_selfcheck_resim_active(), 1);
  // While recording, the host's input is still taken, as it is what gets recorded; only a replay
  // shuts it out.
  EXPECT_EQ(psx_selfcheck_replay_input(), 0);
  EXPECT_EQ(psx_selfcheck_defer_present(), 1);
  EXPECT_EQ(overlay_loader_load_frozen(), 1);
}

TEST_F(SelfcheckGuest, ADeterministicGuestPasses) {
  arm();
  // One bit is clear, so one button is held. A replay that lost its pads would read 0xFFFF and
  // differ.
  s_held = 0xBFFF;
  run(899);
  const std::vector<std::string> l = run_window();
  ASSERT_FALSE(l.empty());
  ASSERT_TRUE(starts(l[0], "trelvan: selfcheck win#1 snap boundary=900 pc=0xbfc05000")) << l[0];
  const std::vector<std::string> want_order = {
      "win#1 snap",           "load ambient pre pass=0 via=present", "ambient-prime begin pc=0xbfc05000 span=8 via=present",
      "ambient-prime done",   "load ambient pre pass=1 via=present", "replay#1 begin pc=0xbfc05000 span=8 post_load",
      "pass=2 via=present",   "replay#2 begin pc=0xbfc05000 span=8 post_load MATCH parts=-",
      "pass=3 via=present",   "replay#3 begin pc=0xbfc05000 span=8 post_load MATCH parts=-",
  };
  // The search for a part starts at the line that matched the one before, so other lines may come
  // between but none of the parts may come out of order.
  size_t at = 0;
  for (const std::string& part : want_order) {
    while (at < l.size() && l[at].find(part) == std::string::npos) ++at;
    ASSERT_LT(at, l.size()) << "missing in order: " << part << "\n" << said_;
  }
  // Replay #1 is the cold one. The verdict rests on #2 against #3, and #1 against #2 is only
  // reported beside it.
  EXPECT_EQ(l.back(),
            "trelvan: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; restore-drift 0/8 "
            "(pass=1 fail=0)");
  EXPECT_TRUE(with(l, "COLD").empty());
  EXPECT_TRUE(with(l, "DIVERGE").empty());
  EXPECT_TRUE(with(l, "gpr_diff").empty());
  EXPECT_EQ(selfcheck_state(), kScArmed);
  EXPECT_EQ(overlay_loader_load_frozen(), 0);
  // Every replay restored the host frame counter kept at the snapshot.
  const std::vector<std::string> r2 = with(l, "replay#2 begin");
  ASSERT_EQ(r2.size(), 1u);
  const size_t hf = r2[0].find("host_f=");
  ASSERT_NE(hf, std::string::npos);
  // Takes the text between "host_f=" and the next space: from "host_f=900/900 " that is "900/900",
  // whose two halves have to be equal.
  const std::string pair = r2[0].substr(hf + 7, r2[0].find(' ', hf) - hf - 7);
  EXPECT_EQ(pair.substr(0, pair.find('/')), pair.substr(pair.find('/') + 1)) << r2[0];
  // The recording holds the held pad for port 0 and nothing for port 8's row.
  for (u32 i = 0; i < 8; ++i) {
    const SelfcheckRow* row = selfcheck_recorded_row(i);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->pads[0].valid, 1);
    EXPECT_EQ(row->pads[0].buttons, 0xBFFF);
    for (u32 p = 1; p < SELFCHECK_PORTS; ++p) EXPECT_EQ(row->pads[p].valid, 0) << p;
  }
  EXPECT_EQ(selfcheck_recorded_row(8), nullptr);
  // The next window opens an interval after this one ended.
  const u32 end = selfcheck_frame();
  std::vector<std::string> next;
  // The limit of 130 is a little over the interval of 120, so a window that does not open fails
  // the size check below instead of looping on.
  for (int i = 0; i < 130 && next.empty(); ++i) next = with(lines_of(run(1)), "snap boundary=");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(starts(next[0], "trelvan: selfcheck win#2 snap boundary=" + std::to_string(end + 120) + " "))
      << next[0];
}

// Only one of the eight rows differs, between #1 and #2, and #2 still equals #3. That is why the
// report counts 1/8 as cold and yet passes.
TEST_F(SelfcheckGuest, AnInjectedFaultShowsOneColdLineAndStillPasses) {
  ScopedEnv fault("PSX_RB_SELFCHECK_FAULT", "1");
  arm();
  run(899);
  const std::vector<std::string> l = run_window();
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(with(l, "fault injected").size(), 1u);
  EXPECT_EQ(with(l, "fault injected")[0], "trelvan: selfcheck win#1 fault injected idx=4");
  const std::vector<std::string> cold = with(l, " COLD ");
  ASSERT_EQ(cold.size(), 1u) << said_;
  EXPECT_TRUE(starts(cold[0], "trelvan: selfcheck win#1 COLD idx=4 parts=ram raw_pc=")) << cold[0];
  // The fault touches RAM alone, so the register comparison for that row finds nothing.
  EXPECT_EQ(with(l, "win#1 cold idx=4 gpr_diff n=0 (none)").size(), 1u);
  EXPECT_EQ(l.back(),
            "trelvan: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=1/8; restore-drift 0/8 "
            "(pass=1 fail=0)");
}

// The clock word has a new value at each step, so no two passes agree, and the rows differ from
// index 0 on. As #2 and #3 differ too, this is a failure and not just a cold mismatch.
TEST_F(SelfcheckGuest, AGuestKeepingTheHostClockInRamFails) {
  s_clock_in_ram = true;
  arm();
  run(899);
  const std::vector<std::string> l = run_window();
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l.back(),
            "trelvan: selfcheck win#1 FAIL warm-resim(#2vs#3) mismatched=8/8 first_idx=0; cold(#1vs#2) "
            "mismatched=8/8 first_idx=0; restore-drift 8/8 (first idx=0 parts=ram) (pass=0 fail=1)");
  const std::vector<std::string> diverge = with(l, " DIVERGE ");
  ASSERT_EQ(diverge.size(), 8u);
  for (const std::string& d : diverge) EXPECT_NE(d.find(" parts=ram core="), std::string::npos) << d;
  EXPECT_EQ(with(l, "win#1 idx=0 gpr_diff").size(), 1u);
}

TEST_F(SelfcheckGuest, MashedPadsAreReplayedThroughTheSerialPortAsRecorded) {
  ScopedEnv mash("PSX_RB_SELFCHECK_MASH", "1");
  arm();
  run(899);
  // Drops the 899 frames before the window; what follows is the opening frame, the recording and
  // the replays.
  s_pads.clear();
  const std::vector<std::string> l = run_window();
  ASSERT_FALSE(l.empty());
  std::vector<u16> recorded;
  std::vector<std::vector<u16>> replays(1);
  for (const PadSeen& p : s_pads) {
    if (p.state == kScRecord) recorded.push_back(p.pad);
    if (p.state != kScReplay) continue;
    // A new group starts only when a ninth frame arrives, so 32 replayed frames make four groups
    // with no empty one at the end. A short group would fail the comparison below.
    if (replays.back().size() == 8) replays.emplace_back();
    replays.back().push_back(p.pad);
  }
  ASSERT_EQ(recorded.size(), 8u);
  ASSERT_EQ(replays.size(), 4u);  // one priming pass and three counted ones
  for (const std::vector<u16>& r : replays) EXPECT_EQ(r, recorded);
  // Equal lists prove little if mashing pressed nothing in these eight frames, so at least one
  // press is required.
  bool pressed = false;
  for (u32 i = 0; i < 8; ++i) {
    EXPECT_EQ(selfcheck_recorded_row(i)->pads[0].buttons, recorded[i]) << i;
    pressed = pressed || recorded[i] != 0xFFFF;
  }
  EXPECT_TRUE(pressed);
  const std::string& report = l.back();
  // The expected text stops at "mash_edges=", leaving the number after it unchecked.
  EXPECT_TRUE(starts(report,
                     "trelvan: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; "
                     "restore-drift 0/8 (pass=1 fail=0) mash_edges="))
      << report;
}

TEST_F(SelfcheckGuest, ASaveRequestWhileRecordingAbortsAndTheNextWindowWaitsAnInterval) {
  test_support::TempDir dir("selfcheck-save");
  savestate_configure(dir.str().c_str(), machine.bios(), kGameWord, "openbios", 1);
  arm();
  run(900);
  ASSERT_EQ(selfcheck_state(), kScRecord);
  ASSERT_EQ(savestate_request_save(0), 1);
  // One frame does both: the recording is given up and the save is served, so the player's request
  // is not lost to the self-check.
  const std::vector<std::string> l = lines_of(run(1));
  EXPECT_EQ(with(l, "aborted"), std::vector<std::string>{"trelvan: selfcheck win#1 aborted (user savestate during record)"});
  EXPECT_EQ(selfcheck_state(), kScArmed);
  EXPECT_EQ(overlay_loader_load_frozen(), 0);
  EXPECT_EQ(savestate_pending(), 0);  // the check point served the save
  const u32 aborted_at = selfcheck_frame();
  // An abort starts the same wait as a finished window. It falls at frame 901, so 119 frames up to
  // 1020 stay quiet and the next window opens at 1021.
  EXPECT_EQ(run(119).find("snap"), std::string::npos);
  const std::vector<std::string> next = with(lines_of(run(1)), "snap boundary=");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(starts(next[0], "trelvan: selfcheck win#2 snap boundary=" + std::to_string(aborted_at + 120) + " "))
      << next[0];
}

TEST_F(SelfcheckGuest, ASnapshotOrReloadThatFindsNoChanceGivesUpAfterTenFrames) {
  struct Row {
    bool no_snapshot, no_reload;
    // Ten frame ends pass without a chance and the eleventh gives up. Without a snapshot that is
    // frame 911, counted from the opening at 900; without a reload the eight recorded frames come
    // first, so it is 919.
    u32 frames_to_abort;  // frame ends from the opening to the abort
    const char* reason;
  };
  // The reload is armed at the eighth recorded frame's end, one frame after
  // the opening's snapshot.
  const Row rows[] = {{true, false, 11, "no BB-edge save opportunity"},
                      {false, true, 8 + 11, "no BB-edge load opportunity"}};
  for (const Row& r : rows) {
    // Also starts the frame and window counts again, so both rows open win#1 at frame 900.
    selfcheck_reset_for_tests();
    s_no_snapshot_point = r.no_snapshot;
    s_no_vblank_reload = r.no_reload;
    arm();
    run(900);
    ASSERT_EQ(selfcheck_state(), r.no_snapshot ? kScWantSnap : kScRecord) << r.reason;
    EXPECT_EQ(run(int(r.frames_to_abort) - 1).find("aborted"), std::string::npos) << r.reason;
    const std::vector<std::string> l = lines_of(run(1));
    EXPECT_EQ(with(l, "aborted"), std::vector<std::string>{std::string("trelvan: selfcheck win#1 aborted (") + r.reason + ")"});
    EXPECT_EQ(selfcheck_state(), kScArmed) << r.reason;
    // Giving up has to undo what the window had locked, or the game would go on with overlay
    // loading frozen and the re-simulation flag set.
    EXPECT_EQ(overlay_loader_load_frozen(), 0) << r.reason;
    EXPECT_EQ(psx_selfcheck_resim_active(), 0) << r.reason;
  }
}

TEST_F(SelfcheckGuest, PrimingPassesComeBeforeTheCountedOnes) {
  // A priming pass prints one closing line, so the size of prime_lines is also the number of
  // passes. The loads are those passes plus the three counted replays: 0 gives 3 and 2 gives 5.
  struct Row {
    const char* prime;
    std::vector<std::string> prime_lines;  // in order
    u32 loads;
  };
  const Row rows[] = {
      {"0", {}, 3},
      {"2",
       {"trelvan: selfcheck win#1 ambient-prime pass done (1 left)",
        "trelvan: selfcheck win#1 ambient-prime done — starting counted resims"},
       5},
  };
  for (const Row& r : rows) {
    selfcheck_reset_for_tests();
    // Replaces the fixture's value of 1 for this row only, and has to be in place before arming.
    ScopedEnv prime("PSX_RB_SELFCHECK_PRIME", r.prime);
    arm();
    run(899);
    const std::vector<std::string> l = run_window();
    ASSERT_FALSE(l.empty()) << r.prime;
    std::vector<std::string> pass_lines = with(l, "ambient-prime ");
    std::vector<std::string> begins = with(pass_lines, "ambient-prime begin");
    EXPECT_EQ(begins.size(), r.prime_lines.size()) << r.prime;
    std::vector<std::string> ends;
    for (const std::string& p : pass_lines)
      if (p.find("begin") == std::string::npos) ends.push_back(p);
    EXPECT_EQ(ends, r.prime_lines) << r.prime;
    EXPECT_EQ(with(l, "load ambient pre").size(), r.loads) << r.prime;
    // Priming loads are logged as pass 0 and the counted ones as 1 to 3, so taking three from the
    // total leaves the priming passes.
    EXPECT_EQ(with(l, "load ambient pre pass=0").size(), r.loads - 3) << r.prime;
    EXPECT_TRUE(starts(l.back(), "trelvan: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8;"))
        << l.back();
  }
}

}  // namespace
