// Projection capture and replay over the real guest path: the program
// tests/dyncode/programs/projection_frame.s (run by the EXE runner) loads
// the rotation and translation, issues RTPS twice from one call site and
// RTPT from another; two captured frames with a moved translation are
// paired and replayed inside render passes on the real OpenGL renderer.
// Also motion write-back inside a pass, the frame driver and the rate
// option.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/memory.h"
#include "dyncode/interpreter.h"
#include "geometry/gte.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/motion_matrix.h"
#include "geometry/projection_capture.h"
#include "geometry/render_pass_store.h"
#include "host/frontend_control.h"
#include "host/startup_settings.h"
#include "render_pass_rig.h"

// The option value the mod runtime would answer (null: unreadable).
static const char* s_option_value = nullptr;
// The __wrap_ prefix follows the GNU linker's --wrap option, which sends calls to
// psx_mod_option_value here. With no value set, a null buffer or a zero size it returns 0 and
// leaves the buffer alone; otherwise snprintf cuts the text to size and terminates it.
extern "C" int __wrap_psx_mod_option_value(const char*, const char*, const char*, char* out, u32 size) {
  if (!s_option_value || !out || size == 0) return 0;
  std::snprintf(out, size, "%s", s_option_value);
  return 1;
}

namespace {

using namespace render_pass_rig;

// Byte offsets from the transform's guest address. The three translation words sit at 20, 24 and
// 28, so the program's outputs start directly behind them at 32.
constexpr u32 kOutputs = 32, kTranslation = 20;
// Words 0, 2, 4, 5 and 6 receive screen coordinates; words 1, 3 and 7 receive the translation read
// back after each command.
constexpr u32 kOutputWords = 8;

// Holds one run's outputs. The struct is a plain array of u32 without padding, so memcmp gives the
// same answer as comparing word by word.
struct Frame {
  u32 out[kOutputWords];
  bool operator==(const Frame& o) const { return std::memcmp(out, o.out, sizeof out) == 0; }
};

// Each test gets its own rig with the projection_frame program. The usual path is to set a
// translation in guest memory, run the draw span with or without capture, and compare the output
// words or the capture's statistics.
class Projections : public ::testing::Test {
 public:
  // A failed ASSERT here makes gtest skip the test body, so the tests can use rig and transform
  // without checking them.
  void SetUp() override {
    rig = std::make_unique<Rig>("projection_frame");
    ASSERT_TRUE(rig->ok);
    transform = rig->scene;
  }
  // gtest runs this even when an ASSERT ended the body early, so a capture or replay left open by
  // a failed test is reset while the rig still exists.
  void TearDown() override {
    psx_projection_reset_session();
    rig.reset();
  }
  // Negative values go through u32 unchanged in two's complement; a test that reads them back
  // casts to s32 again.
  void set_translation(s32 x, s32 y, s32 z) {
    psx_host_write_word(transform + kTranslation, static_cast<u32>(x));
    psx_host_write_word(transform + kTranslation + 4, static_cast<u32>(y));
    psx_host_write_word(transform + kTranslation + 8, static_cast<u32>(z));
  }
  // Reads guest memory as it is now. Inside a pass this gives what the pass wrote, so a callback
  // has to call it before returning.
  Frame outputs() const {
    Frame f{};
    for (u32 i = 0; i < kOutputWords; ++i) f.out[i] = psx_guest_read_word(transform + kOutputs + 4 * i);
    return f;
  }
  // The game's frame outside a pass (stop: frame_end, or earlier).
  Frame run_frame(u32 stop = 0) {
    EXPECT_EQ(dirty_ram_run_span(&rig->cpu(), rig->draw, stop ? stop : rig->draw_end, 1000000), 1u);
    return outputs();
  }
  // Records exactly one frame. Pairing compares a frame with the one captured before it, so tests
  // call this twice with a different translation in between. The delta and max_step given at the
  // end bound how far a translation may move and still pair.
  void capture(PSXProjectionCapture* c, u32 delta, double max_step, u32 stop = 0) {
    EXPECT_EQ(psx_projection_capture_begin(c), 1);
    run_frame(stop);
    psx_projection_capture_end(c, delta, max_step);
  }
  PSXProjectionStats stats_of(PSXProjectionCapture* c) {
    PSXProjectionStats s{};
    psx_projection_stats(c, &s);
    return s;
  }

  std::unique_ptr<Rig> rig;
  u32 transform = 0;
};

// Carries the inputs of replay_callback in and its observations out, because the callback only
// receives one user pointer.
struct Replay {
  Projections* t;
  PSXProjectionCapture* capture;
  u32 fraction;
  // False leaves the replay open when the pass ends, to exercise the late unhooking.
  bool end = true;
  // Minus one is neither of the results the tests expect, so a callback that never ran cannot look
  // like a 0 or a 1.
  int begun = -1, capture_refused = -1;
  Frame seen{};
  PSXProjectionStats stats{};
};

// Runs the guest's draw span under replay, as a render pass would. Everything the test wants to
// see is copied into the Replay here, since guest memory is rolled back once the pass is over.
int replay_callback(CPUState* cpu, void* user, u32) {
  Replay& r = *static_cast<Replay*>(user);
  // Tried before the replay starts, so a refusal comes from being inside a pass and not from an
  // open replay.
  r.capture_refused = psx_projection_capture_begin(r.capture);
  r.begun = psx_projection_replay_begin(r.capture, r.fraction);
  psx_mod_run_guest_span(cpu, r.t->rig->draw, r.t->rig->draw_end);
  r.seen = r.t->outputs();
  // Taken before the replay is closed, so the replayed count belongs to this run.
  psx_projection_stats(r.capture, &r.stats);
  if (r.end) psx_projection_replay_end(r.capture);
  return 1;
}

// Captures x = 0 and then x = 100, computes the expected picture by really loading the half-way
// matrix, and then checks that a replay at half phase gives the same screen coordinates while
// guest memory still holds the newest matrix.
TEST_F(Projections, ReplayHandsTheEngineTheBlendedTransform) {
  PSXProjectionCapture* c = psx_projection_create(16);
  ASSERT_NE(c, nullptr);
  PSXMotionMatrix first{}, second{};
  set_translation(0, 0, 1000);
  psx_motion_read_matrix(transform, &first);
  capture(c, 1, 500);
  PSXProjectionStats s = stats_of(c);
  // Two RTPS and one RTPT make three records; the RTPT counts as one command although it projects
  // three points.
  EXPECT_EQ(s.records, 3u);
  EXPECT_EQ(s.unmatched, 3u) << "nothing captured before";
  EXPECT_EQ(g_psx_projection_command, nullptr) << "unhooked at frame end";
  set_translation(100, 0, 1000);
  psx_motion_read_matrix(transform, &second);
  capture(c, 1, 500);
  s = stats_of(c);
  EXPECT_EQ(s.records, 3u);
  EXPECT_EQ(s.paired, 3u);
  // All three commands use the same transform, whose x went from 0 to 100, so each pair counts as
  // moving.
  EXPECT_EQ(s.moving, 3u);
  EXPECT_EQ(s.unmatched + s.rejected + s.overflow, 0u);

  // What the same commands give with the blended transform loaded.
  PSXMotionMatrix half{};
  // The blend factor 0.5 matches the replay fraction 0x8000, which is 32768 / 65536.
  ASSERT_EQ(psx_motion_blend_matrix(&first, &second, &half, 0.5, 1.2), 1);
  psx_motion_write_matrix(transform, &half, 1);
  const Frame want = run_frame();
  // The newest matrix has to be back before the pass: replay looks a command up by the transform
  // it was captured with, and the half-way matrix would match no record.
  psx_motion_write_matrix(transform, &second, 1);
  const Frame own = run_frame();
  // Without a visible difference between the two pictures, a replay that changed nothing would
  // pass the checks below.
  ASSERT_FALSE(want == own);

  Replay r{this, c, 0x8000};
  const PSXRenderPassRequest pass{16, 0x8000, 0, 0, 320, 240};
  ASSERT_EQ(planned_pass(&rig->cpu(), &pass, replay_callback, &r), 1);
  EXPECT_EQ(r.begun, 1);
  EXPECT_EQ(r.capture_refused, 0) << "no capture inside a pass";
  // SXY values of the blended transform; the loaded translation (100) is
  // back after each command.
  EXPECT_EQ(r.seen.out[0], want.out[0]);
  EXPECT_EQ(r.seen.out[2], want.out[2]);
  EXPECT_EQ(r.seen.out[4], want.out[4]);
  EXPECT_EQ(r.seen.out[5], want.out[5]);
  EXPECT_EQ(r.seen.out[6], want.out[6]);
  for (const u32 word : {1u, 3u, 7u}) EXPECT_EQ(r.seen.out[word], 100u) << word;
  // Both identical RTPS found a record: the second took the second one.
  EXPECT_EQ(r.stats.replayed, 3u);
  // These words were overwritten during the pass; equality with the earlier run shows that they
  // were restored.
  EXPECT_EQ(outputs(), own) << "the pass left no trace";

  // Replay outside a pass is refused.
  EXPECT_EQ(psx_projection_replay_begin(c, 0x8000), 0);
  psx_projection_destroy(c);
}

// Covers the cases where replay or pairing must hold back: a transform without a record, a replay
// never closed, a jump over the limit, a frame larger than the capture, and capacities out of
// range.
TEST_F(Projections, UnknownTransformsJumpsOverflowAndOpenReplays) {
  PSXProjectionCapture* c = psx_projection_create(16);
  set_translation(0, 0, 1000);
  capture(c, 1, 500);
  set_translation(100, 0, 1000);
  capture(c, 1, 500);

  // A transform unlike every record is left alone.
  set_translation(7, 7, 1000);
  // The ordinary result for this transform, taken outside a pass, is what the replay has to
  // reproduce when it finds no record.
  const Frame plain = run_frame();
  Replay r{this, c, 0x8000};
  PSXRenderPassRequest pass{16, 0x8000, 0, 0, 320, 240};
  ASSERT_EQ(planned_pass(&rig->cpu(), &pass, replay_callback, &r), 1);
  EXPECT_EQ(r.stats.replayed, 0u);
  EXPECT_TRUE(r.seen == plain);

  // A replay left open unhooks itself at the first command after the pass.
  set_translation(100, 0, 1000);
  // Reference for the frame that runs while the stale hook is still installed.
  const Frame own = run_frame();
  Replay open{this, c, 0x8000};
  open.end = false;
  ASSERT_EQ(planned_pass(&rig->cpu(), &pass, replay_callback, &open), 1);
  EXPECT_EQ(open.stats.replayed, 3u);
  // The hook outlives the pass here. The next ordinary frame must still give its own result, and
  // its first command clears the pointer.
  EXPECT_EQ(g_psx_projection_command, psx_projection_command);
  EXPECT_TRUE(run_frame() == own);
  EXPECT_EQ(g_psx_projection_command, nullptr);

  // A translation jump beyond max_step x frame_delta is rejected.
  struct Case {
    u32 delta;
    double max_step;
    u32 paired, rejected;
  } cases[] = {{1, 99.0, 0, 3}, {1, 100.0, 3, 0}, {2, 50.0, 3, 0}, {2, 49.5, 0, 3}};
  // The jump is always 100 units. Limits of 1 x 100 and 2 x 50 equal it and are accepted; 1 x 99
  // and 2 x 49.5 both give 99 and reject all three records.
  for (const Case& k : cases) {
    // Drops the previous row's frames, so each row is judged by its own two captures.
    psx_projection_invalidate(c);
    set_translation(0, 0, 1000);
    capture(c, k.delta, k.max_step);
    set_translation(100, 0, 1000);
    capture(c, k.delta, k.max_step);
    const PSXProjectionStats s = stats_of(c);
    EXPECT_EQ(s.paired, k.paired) << k.max_step;
    EXPECT_EQ(s.rejected, k.rejected) << k.max_step;
  }

  // Over capacity: overflow counts, ready clears, the next frame end pairs
  // nothing even when that frame fits.
  PSXProjectionCapture* small = psx_projection_create(2);
  // Room for two records against three commands: the two RTPS are stored and the RTPT becomes the
  // one overflow.
  capture(small, 1, 500);
  PSXProjectionStats s = stats_of(small);
  EXPECT_EQ(s.records, 2u);
  EXPECT_EQ(s.overflow, 1u);
  capture(small, 1, 500, rig->draw_end - 8);  // the two RTPS only
  s = stats_of(small);
  EXPECT_EQ(s.records, 2u);
  EXPECT_EQ(s.overflow, 0u);
  // This frame fits, but the one before it was incomplete, so there is nothing to pair with and
  // both records count as unmatched.
  EXPECT_EQ(s.unmatched, 2u);
  // Now the preceding frame is complete, so pairing resumes without an invalidate.
  capture(small, 1, 500, rig->draw_end - 8);
  EXPECT_EQ(stats_of(small).paired, 2u) << "whole again";
  psx_projection_destroy(small);
  psx_projection_destroy(c);
  // Valid capacities run from 1 to PSX_PROJECTION_MAX_RECORDS inclusive; anything outside gives
  // null, not a clamped capture.
  EXPECT_EQ(psx_projection_create(0), nullptr);
  EXPECT_EQ(psx_projection_create(PSX_PROJECTION_MAX_RECORDS + 1), nullptr);
  PSXProjectionCapture* largest = psx_projection_create(PSX_PROJECTION_MAX_RECORDS);
  EXPECT_NE(largest, nullptr);
  psx_projection_destroy(largest);
}

// Tracks one matrix over two motion frames and applies the blend from inside a pass. The blend
// must be visible to the callback and gone after the pass.
TEST_F(Projections, MotionWriteBackInsideAPassIsRolledBack) {
  PSXMotionSet* set = psx_motion_set_create(4);
  set_translation(0, 0, 1000);
  psx_motion_begin(set, 1);
  psx_motion_track(set, PSX_MOTION_MATRIX, transform, 0);
  set_translation(100, -40, 1000);
  // The second begin opens the next motion frame. Tracking the same matrix again under the same
  // arguments gives prepare its one pair, hence the result 1.
  psx_motion_begin(set, 2);
  psx_motion_track(set, PSX_MOTION_MATRIX, transform, 0);
  ASSERT_EQ(psx_motion_prepare(set, nullptr, nullptr), 1u);
  // Holds what the callback read, because the blended values no longer exist in guest memory when
  // the test resumes.
  struct Seen {
    PSXMotionSet* set;
    u32 transform;
    s32 x, y;
  } seen{set, transform, 0, 0};
  // The lambda captures nothing so that it converts to a plain function pointer; its state comes
  // through user. Alpha is a fraction of 65536.
  auto cb = [](CPUState*, void* user, u32 alpha) -> int {
    Seen& s = *static_cast<Seen*>(user);
    psx_motion_apply(s.set, alpha / 65536.0);
    s.x = static_cast<s32>(psx_guest_read_word(s.transform + kTranslation));
    s.y = static_cast<s32>(psx_guest_read_word(s.transform + kTranslation + 4));
    return 1;
  };
  // Phase 0x4000 is 16384 / 65536 = 0.25, so x becomes 0.25 x 100 = 25 and y becomes 0.25 x -40 =
  // -10.
  PSXRenderPassRequest pass{16, 0x4000, 0, 0, 320, 240};
  ASSERT_EQ(planned_pass(&rig->cpu(), &pass, cb, &seen), 1);
  EXPECT_EQ(seen.x, 25);
  EXPECT_EQ(seen.y, -10);
  EXPECT_EQ(psx_guest_read_word(transform + kTranslation), 100u);
  EXPECT_EQ(static_cast<s32>(psx_guest_read_word(transform + kTranslation + 4)), -40);
  psx_motion_set_destroy(set);
}

// The two requests differ only in their first field: 19 is refused before any callback runs, 20 is
// accepted. For the accepted one the return value equals the number of callback runs.
TEST_F(Projections, FrameDriverRunsThePlannedPasses) {
  int calls = 0;
  auto cb = [](CPUState*, void* user, u32) -> int {
    ++*static_cast<int*>(user);
    return 1;
  };
  PSXRenderPassFrameRequest bad{19, 1, 0, 0, 0, 320, 240};
  prime_schedule();
  EXPECT_EQ(psx_mod_render_pass_frame(&rig->cpu(), &bad, cb, &calls), 0);
  EXPECT_EQ(calls, 0);
  // Read after the refused request, so the increase of one below belongs to the accepted request
  // alone.
  const u64 plans = stats().plans;
  PSXRenderPassFrameRequest good{20, 1, 0, 0, 0, 320, 240};
  prime_schedule();
  const int kept = psx_mod_render_pass_frame(&rig->cpu(), &good, cb, &calls);
  EXPECT_GT(kept, 0);
  EXPECT_EQ(kept, calls);
  EXPECT_EQ(stats().plans, plans + 1);
}

// Once passes are switched off, the frame driver must return 0 without planning, and announce the
// change of blend a single time however often it is asked.
TEST(ProjectionFrameDriver, FallsBackOnceWhenPassesAreDisabled) {
  in_child(
      "PSX_RENDER_PASS_WATCHDOG", "1000",
      [] {
        Rig rig;
        ASSERT_TRUE(rig.ok);
        // Runs the guest's spin span instead of the draw span, so the pass does not finish by
        // itself and the watchdog has to end it.
        auto spin = [](CPUState* cpu, void* user, u32) -> int {
          const Rig& r = *static_cast<const Rig*>(user);
          psx_mod_run_guest_span(cpu, r.spin, r.spin_end);
          return 1;
        };
        // Eight runaway passes switch passes off.
        for (int i = 0; i < 8; ++i) {
          // The single results are not checked; the status of 3 after the loop shows that the
          // eight passes had their effect.
          const PSXRenderPassRequest pass{16, 0x8000, 0, 0, 320, 240};
          planned_pass(&rig.cpu(), &pass, spin, &rig);
        }
        ASSERT_EQ(psx_mod_render_pass_status(), 3);
        const u64 plans = stats().plans;
        const PSXRenderPassFrameRequest request{20, 1, 0, 0, 0, 320, 240};
        // One capture spans both requests, so a message printed again by the second would raise
        // the count to 2.
        testing::internal::CaptureStdout();
        for (int i = 0; i < 2; ++i) {
          prime_schedule();
          EXPECT_EQ(psx_mod_render_pass_frame(&rig.cpu(), &request, spin, &rig), 0);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(gl_test::count_of(out, "frame-interpolation blend = "), 1) << out;
        EXPECT_EQ(g_host_control.interpolation_blend, 1u);
        // Neither of the two requests reached the planner.
        EXPECT_EQ(stats().plans, plans);
      },
      "");
}

// Checks the text parser by itself first, then the activation that reads the option through the
// wrapped function above and stores the rate.
TEST(RenderPassRate, OptionValues) {
  struct Case {
    const char* value;
    u32 rate;
  } cases[] = {{"120", 120},         {"display", 0},     {"120fps", 0},           {"", 0},
               {"0", 0},             {"60", 60},         {"4294967295", 4294967295u},
               {"4294967296", 0},    {"4294967356", 0},  {"99999999999999", 0},   {"-5", 0},
               {" 60", 0}};
  // The whole text must be decimal digits that fit a u32. 4294967295 is the largest; 4294967356 is
  // 2^32 + 60 and would come out as 60 if the parser wrapped, so the expected 0 shows that
  // overflow is detected.
  for (const Case& c : cases) EXPECT_EQ(render_pass_rate_of(c.value), c.rate) << c.value;
  EXPECT_EQ(render_pass_rate_of(nullptr), 0u);

  // Unusable or missing text still activates, with rate 0. The number 2000 is refused instead: the
  // result is 0 and the stored rate stays untouched.
  struct Activate {
    const char* value;
    const char* option;
    int result;
    s32 rate;
  } rows[] = {{"120", "rate", 1, 120},
              {"display", "rate", 1, 0},
              {"120fps", "rate", 1, 0},
              {"4294967356", "rate", 1, 0},
              {nullptr, "rate", 1, 0},
              {"120", nullptr, 1, 0},
              {"2000", "rate", 0, -1}};
  for (const Activate& a : rows) {
    s_option_value = a.value;
    // Minus one marks the setting as unwritten, which separates a stored rate of 0 from no store
    // at all.
    g_startup_settings.frame_interpolation_rate = -1;
    // Both streams are captured and thrown away, only to keep messages out of the test log.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_activate_render_pass_rate("pkg", "feature", a.option, 1), a.result)
        << (a.value ? a.value : "unreadable");
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_startup_settings.frame_interpolation_rate, a.rate) << (a.value ? a.value : "unreadable");
    EXPECT_EQ(g_host_control.interpolation_source, 1u);
    EXPECT_EQ(g_host_control.interpolation_blend, 2u);
  }
  // The value is static and would otherwise stay set for later tests in the same program.
  s_option_value = nullptr;
  EXPECT_EQ(psx_mod_activate_render_pass_rate("pkg", "feature", "rate", 2), 0) << "flip mode 2 is refused";
}

}  // namespace
