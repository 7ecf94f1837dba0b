// The exported control surface: every mod setter's accepted and refused
// values with their lines, the engine and presentation switches, the
// diagnostic rings and the save-state notices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frontend/frame_pacing.h"
#include "frontend/frontend_hooks.h"
#include "frontend/host_events.h"
#include "frontend/host_frame.h"
#include "frontend/host_osd.h"
#include "frontend/sdl_video.h"
#include "host/controller_policy.h"
#include "host/display_aspect.h"
#include "host/frontend_control.h"
#include "host/host_diagnostics.h"
#include "host/host_startup.h"
#include "host/internal_resolution.h"
#include "host/present_ring.h"
#include "host/present_shot.h"
#include "host/session_bringup.h"
#include "host/session_settings.h"
#include "host/startup_settings.h"
#include "state/savestate_state.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The setters write to several separate globals, and one call can touch more than one of them:
// turning on interpolation also changes vsync and the renderer. Resetting them together keeps an
// earlier test or table row from deciding a later one.
void reset_all() {
  host_control_reset();
  host_controller_choices_reset();
  host_display_aspect_reset();
  host_startup_settings_reset();
  TrelvanV4::session_settings_reset();
  frame_cadence_reset();
}

// The policy rows compare its address, so the value it returns plays no part in them.
u32 policy_stub(const DURAroControllerPolicyQuery*) { return 1; }

// One setter call with everything it should cause. Both output streams are compared whole, so an
// accepted call must leave standard error empty and a refused one standard output. A null check
// means there is no state to look at.
struct SetterCase {
  const char* name;
  std::function<int()> call;
  int result;
  std::string out;  // the whole standard output
  std::string err;  // the whole standard error
  std::function<void()> check;
};

// The session reads what mods chose through the control API, and a new
// session forgets those choices but keeps the game configuration's values.
TEST(FrontendControl, SessionReadsModChoicesAndANewSessionForgetsThem) {
  host_control_reset();
  // The setters report their choices on standard output. Both streams are captured to keep the
  // test log quiet, and the text is dropped below, but the Get calls are still needed to end the
  // captures.
  CaptureStdout();
  CaptureStderr();
  ASSERT_EQ(psx_mod_set_load_acceleration(8, 12), 1);
  ASSERT_EQ(psx_mod_set_disc_speed(0, 5), 1);
  ASSERT_EQ(psx_mod_set_bezel_artwork("art/frame.png"), 1);
  ASSERT_EQ(psx_mod_set_frame_interpolation_blend(2), 1);
  psx_mod_set_texture_filter(2);
  GetCapturedStdout();
  GetCapturedStderr();
  // Stands for a value from the game configuration. It is written directly, not through a mod
  // setter, and has to survive the session reset further down.
  g_host_control.sprite_anchor_addr = 0x80012345u;
  // A copy taken at this moment. It does not follow later changes, so it is fetched again after
  // the reset.
  TrelvanV4::SessionModChoices c = TrelvanV4::session_mod_choices();
  EXPECT_EQ(c.load_multiplier, 8);
  EXPECT_EQ(c.load_release_frames, 12);
  EXPECT_EQ(c.disc_divisor, 0);
  EXPECT_EQ(c.disc_instant_budget, 5);
  EXPECT_EQ(c.texture_filter, 2);
  EXPECT_EQ(c.interpolation_blend, 2u);
  EXPECT_EQ(c.bezel_artwork, "art/frame.png");

  host_control_reset_session_choices();
  c = TrelvanV4::session_mod_choices();
  // A default-made value is what "nothing chosen" looks like. Comparing with it avoids repeating
  // the defaults here.
  const TrelvanV4::SessionModChoices none;
  EXPECT_EQ(c.load_multiplier, none.load_multiplier);
  EXPECT_EQ(c.load_release_frames, none.load_release_frames);
  EXPECT_EQ(c.disc_divisor, none.disc_divisor);
  EXPECT_EQ(c.disc_instant_budget, none.disc_instant_budget);
  EXPECT_EQ(c.texture_filter, none.texture_filter);
  EXPECT_EQ(c.interpolation_blend, none.interpolation_blend);
  EXPECT_EQ(c.bezel_artwork, "");
  // The session reset must forget mod choices alone; clearing this as well would lose the game's
  // own setting from the second session on.
  EXPECT_EQ(g_host_control.sprite_anchor_addr, 0x80012345u);
  host_control_reset();
}

TEST(FrontendControl, SettersAcceptTheirRangesAndRefuseTheRestUnchanged) {
  // References, not copies: the check functions below capture them and must see the state after
  // their own row's call.
  const HostControlState& c = g_host_control;
  const HostStartupSettings& st = g_startup_settings;
  // Rows sit on both sides of each limit. For aspects, 99:74 passes because 99 * 3 = 297 is not
  // below 74 * 4 = 296, while 3:4 is narrower than 4:3 and 100:9 has a term above 99. Frame times
  // are 1000 divided by the rate, so 61 gives 16.3934 ms.
  const SetterCase cases[] = {
      {"fixed 4:3", [] { return psx_mod_set_fixed_display_aspect(4, 3); }, 1,
       "trelvan: mod selected fixed display aspect 4:3\n", "", [] { EXPECT_EQ(g_display_aspect.num, 4); }},
      {"fixed 16:9", [] { return psx_mod_set_fixed_display_aspect(16, 9); }, 1,
       "trelvan: mod selected fixed display aspect 16:9\n", "", [] {
         // Both terms are checked, since after the reset the aspect is 4:3 and a setter that
         // stored just one of them would leave a mixed ratio.
         EXPECT_EQ(g_display_aspect.num, 16);
         EXPECT_EQ(g_display_aspect.den, 9);
       }},
      {"fixed 99:74 (last term, just over 4:3)", [] { return psx_mod_set_fixed_display_aspect(99, 74); }, 1,
       "trelvan: mod selected fixed display aspect 99:74\n", "", nullptr},
      {"fixed 3:4 narrower", [] { return psx_mod_set_fixed_display_aspect(3, 4); }, 0, "",
       "trelvan: mod rejected invalid display aspect 3:4\n", [] { EXPECT_EQ(g_display_aspect.num, 4); }},
      {"fixed 100:9 term", [] { return psx_mod_set_fixed_display_aspect(100, 9); }, 0, "",
       "trelvan: mod rejected invalid display aspect 100:9\n", nullptr},
      {"fixed 0:0", [] { return psx_mod_set_fixed_display_aspect(0, 0); }, 0, "",
       "trelvan: mod rejected invalid display aspect 0:0\n", nullptr},
      {"adaptive 0:0", [] { return psx_mod_set_adaptive_display_aspect(0, 0); }, 1,
       "trelvan: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect limit)\n", "",
       [] {
         EXPECT_EQ(g_display_aspect.adaptive, 1);
         // In the adaptive setter 0:0 is a request for no upper limit, kept as a zero limit. The
         // fixed setter refuses the same pair, and 0:9 is refused by both kinds of rule here
         // because just one term is zero.
         EXPECT_EQ(g_display_aspect.limit_num, 0);
       }},
      {"adaptive 21:9", [] { return psx_mod_set_adaptive_display_aspect(21, 9); }, 1,
       "trelvan: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n", "", nullptr},
      {"adaptive 0:9", [] { return psx_mod_set_adaptive_display_aspect(0, 9); }, 0, "",
       "trelvan: mod rejected invalid adaptive display aspect 0:9\n",
       [] { EXPECT_EQ(g_display_aspect.adaptive, 0); }},
      {"vblank 60 keeps vsync", [] { return psx_mod_set_native_vblank_rate(60); }, 1,
       "trelvan: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n", "",
       [&] {
         // 60 is the one fixed rate in this table that leaves vsync on; 61 turns it off.
         EXPECT_EQ(st.vsync, 1);
         EXPECT_EQ(st.mod_native_rate_fixed, 1);
       }},
      {"vblank 61 clears vsync", [] { return psx_mod_set_native_vblank_rate(61); }, 1,
       "trelvan: mod selected native guest VBlank pacing at 61 FPS (16.3934 ms/frame)\n", "",
       [&] { EXPECT_EQ(st.vsync, 0); }},
      {"vblank 1000", [] { return psx_mod_set_native_vblank_rate(1000); }, 1,
       "trelvan: mod selected native guest VBlank pacing at 1000 FPS (1.0000 ms/frame)\n", "",
       [] { EXPECT_DOUBLE_EQ(g_frame_cadence.guest_period_ms, 1.0); }},
      {"vblank 1001", [] { return psx_mod_set_native_vblank_rate(1001); }, 0, "",
       "trelvan: mod rejected invalid native VBlank rate 1001 FPS\n", nullptr},
      {"vblank 59", [] { return psx_mod_set_native_vblank_rate(59); }, 0, "",
       "trelvan: mod rejected invalid native VBlank rate 59 FPS\n",
       [&] {
         // A refused rate must leave no trace: neither the mark that a mod fixed the rate nor the
         // vsync setting may change.
         EXPECT_EQ(st.mod_native_rate_fixed, 0);
         EXPECT_EQ(st.vsync, 1);
       }},
      {"vblank 0 uncapped", [] { return psx_mod_set_native_vblank_rate(0); }, 1,
       "trelvan: mod selected uncapped native guest VBlank pacing\n", "",
       [&] {
         // Rate 0 is not a frame rate but a request for no cap. Both periods become 0, and vsync
         // goes off because it would hold the frames back.
         EXPECT_EQ(g_frame_cadence.guest_period_ms, 0.0);
         EXPECT_EQ(g_frame_cadence.pacer_period_ms, 0.0);
         EXPECT_EQ(st.vsync, 0);
       }},
      {"interpolation 0", [] { return psx_mod_set_frame_interpolation(0); }, 1,
       "trelvan: mod selected display-refresh presentation-only temporal blending; guest timing remains stock (no "
       "motion vectors)\n",
       "",
       [&] {
         // Rate 0 here means "follow the display", so it still turns interpolation on. The call
         // also switches vsync off and selects renderer 1, which a caller might not expect from
         // its name.
         EXPECT_EQ(st.frame_interpolation, 1);
         EXPECT_EQ(st.vsync, 0);
         EXPECT_EQ(TrelvanV4::g_session_settings.renderer, 1);
       }},
      {"interpolation 60", [] { return psx_mod_set_frame_interpolation(60); }, 1,
       "trelvan: mod selected presentation-only temporal blending at 60 presents/s; guest timing remains stock (no "
       "motion vectors)\n",
       "", [&] { EXPECT_EQ(st.frame_interpolation_rate, 60); }},
      {"interpolation 1000", [] { return psx_mod_set_frame_interpolation(1000); }, 1,
       "trelvan: mod selected presentation-only temporal blending at 1000 presents/s; guest timing remains stock "
       "(no motion vectors)\n",
       "", nullptr},
      {"interpolation 59", [] { return psx_mod_set_frame_interpolation(59); }, 0, "",
       "trelvan: mod rejected invalid interpolated frame rate 59 FPS\n",
       [&] { EXPECT_EQ(st.frame_interpolation, 0); }},
      {"interpolation 1001", [] { return psx_mod_set_frame_interpolation(1001); }, 0, "",
       "trelvan: mod rejected invalid interpolated frame rate 1001 FPS\n", nullptr},
      {"blend 2", [] { return psx_mod_set_frame_interpolation_blend(2); }, 1,
       "trelvan: frame-interpolation blend = hold (render passes supply in-between frames)\n", "",
       [&] { EXPECT_EQ(c.interpolation_blend, 2u); }},
      {"blend 3", [] { return psx_mod_set_frame_interpolation_blend(3); }, 0, "",
       "trelvan: mod rejected invalid frame-interpolation blend 3\n", [&] { EXPECT_EQ(c.interpolation_blend, 0u); }},
      {"source 1", [] { return psx_mod_set_frame_interpolation_source(1); }, 1,
       "trelvan: frame-interpolation source = guest frame flips\n", "", nullptr},
      {"source 2", [] { return psx_mod_set_frame_interpolation_source(2); }, 0, "",
       "trelvan: mod rejected invalid frame-interpolation source 2\n", nullptr},
      {"auto skip 1", [] { return psx_mod_set_auto_skip_fmv(1); }, 1,
       "trelvan: mod enabled automatic FMV skipping\n", "", [&] { EXPECT_EQ(st.auto_skip_fmv, 1); }},
      {"auto skip 2", [] { return psx_mod_set_auto_skip_fmv(2); }, 0, "",
       "trelvan: mod rejected invalid auto-skip-FMV value 2\n", nullptr},
      {"bezel", [] { return psx_mod_set_bezel_artwork("art/bezel.png"); }, 1,
       "trelvan: mod selected bezel artwork art/bezel.png\n", "",
       [&] { EXPECT_STREQ(c.bezel_path, "art/bezel.png"); }},
      {"bezel empty", [] { return psx_mod_set_bezel_artwork(""); }, 0, "",
       "trelvan: mod rejected empty bezel artwork path\n", nullptr},
      {"bezel null", [] { return psx_mod_set_bezel_artwork(nullptr); }, 0, "",
       "trelvan: mod rejected empty bezel artwork path\n", nullptr},
      {"load acceleration 1024, 60", [] { return psx_mod_set_load_acceleration(1024, 60); }, 1, "", "",
       [&] {
         // The top of both ranges at once: 1024 and 60 are accepted, and the next two rows go one
         // past each of them.
         EXPECT_EQ(c.load_accel_multiplier, 1024);
         EXPECT_EQ(c.load_accel_release, 60);
       }},
      {"load acceleration 1025, 0", [] { return psx_mod_set_load_acceleration(1025, 0); }, 0, "",
       "trelvan: mod rejected load acceleration (multiplier 1025, release frames 0)\n",
       [&] { EXPECT_EQ(c.load_accel_multiplier, -1); }},
      {"load acceleration 0, 61", [] { return psx_mod_set_load_acceleration(0, 61); }, 0, "",
       "trelvan: mod rejected load acceleration (multiplier 0, release frames 61)\n", nullptr},
      {"disc speed 0, 0", [] { return psx_mod_set_disc_speed(0, 0); }, 0, "",
       "trelvan: mod rejected disc speed (divisor 0, instant budget 0)\n",
       [&] { EXPECT_EQ(c.disc_speed_divisor, -1); }},
      {"disc speed 1025, 1", [] { return psx_mod_set_disc_speed(1025, 1); }, 0, "",
       "trelvan: mod rejected disc speed (divisor 1025, instant budget 1)\n", nullptr},
      {"disc speed 0, 257", [] { return psx_mod_set_disc_speed(0, 257); }, 0, "",
       "trelvan: mod rejected disc speed (divisor 0, instant budget 257)\n", nullptr},
      {"disc speed 4, 999", [] { return psx_mod_set_disc_speed(4, 999); }, 1, "", "",
       [&] {
         // With a divisor other than 0 the budget is not used. 999 is above the limit of 256, yet
         // the call is accepted, and the budget is stored as -1, the same as unset.
         EXPECT_EQ(c.disc_speed_divisor, 4);
         EXPECT_EQ(c.disc_instant_budget, -1);
       }},
      {"disc speed 1024, 0", [] { return psx_mod_set_disc_speed(1024, 0); }, 1, "", "", nullptr},
      {"disc speed 0, 256", [] { return psx_mod_set_disc_speed(0, 256); }, 1, "", "",
       [&] {
         // Divisor 0 selects instant reading, and here the budget does count: 1 to 256 is the
         // range, so 0 and 257 are refused above.
         EXPECT_EQ(c.disc_speed_divisor, 0);
         EXPECT_EQ(c.disc_instant_budget, 256);
       }},
      {"override player 1 analog", [] { return psx_mod_set_controller_mode_override(1, 2); }, 1, "", "",
       [&] {
         // Players are numbered from 0, so 1 is the second one and 2 is already out of range. The
         // first player's override must stay at -1, meaning none.
         EXPECT_EQ(host_controller_mode_override(1), 2);
         EXPECT_EQ(host_controller_mode_override(0), -1);
       }},
      {"override player 2", [] { return psx_mod_set_controller_mode_override(2, 1); }, 0, "",
       "trelvan: mod rejected controller-mode override (player 2, mode 1)\n", nullptr},
      {"override mode 3", [] { return psx_mod_set_controller_mode_override(0, 3); }, 0, "",
       "trelvan: mod rejected controller-mode override (player 0, mode 3)\n", nullptr},
      {"policy", [] { return psx_mod_set_controller_presentation_policy(0, policy_stub, 2, 5); }, 1, "", "",
       [&] {
         const PsxControllerPresentationPolicy* p = host_controller_presentation_policy(0);
         // The lines below read through the pointer, so a null has to stop here. Inside a lambda
         // the assertion leaves just the lambda, and the loop goes on to the next row.
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(p->callback, &policy_stub);
         EXPECT_EQ(p->initial_mode, 2u);
         // The row passes 5: any value other than 0 is meant to be stored as a plain 1.
         EXPECT_EQ(p->config_capable, 1);
       }},
      {"policy player 2", [] { return psx_mod_set_controller_presentation_policy(2, policy_stub, 1, 0); }, 0, "",
       "trelvan: mod rejected controller-presentation policy (player 2, initial mode 1)\n", nullptr},
      {"policy null", [] { return psx_mod_set_controller_presentation_policy(1, nullptr, 1, 0); }, 0, "",
       "trelvan: mod rejected controller-presentation policy (player 1, initial mode 1)\n",
       [&] { EXPECT_EQ(host_controller_presentation_policy(1), nullptr); }},
      {"policy mode 0", [] { return psx_mod_set_controller_presentation_policy(1, policy_stub, 0, 0); }, 0, "",
       "trelvan: mod rejected controller-presentation policy (player 1, initial mode 0)\n", nullptr},
  };
  for (const SetterCase& k : cases) {
    // Each row starts from the defaults, so rows can be added or moved without changing what the
    // others see. It runs before the captures, so nothing it prints is taken for the setter's
    // output.
    reset_all();
    CaptureStdout();
    CaptureStderr();
    const int r = k.call();
    // Ends both captures before any comparison, so that failure messages reach the real output and
    // not the captured text.
    const std::string out = GetCapturedStdout(), err = GetCapturedStderr();
    EXPECT_EQ(r, k.result) << k.name;
    EXPECT_EQ(out, k.out) << k.name;
    EXPECT_EQ(err, k.err) << k.name;
    // An empty std::function throws when called, so rows without a check are skipped.
    if (k.check) {
      SCOPED_TRACE(k.name);
      k.check();
    }
  }
}

// This setter returns nothing and refuses silently, so the stored value is the sole sign of what
// happened.
TEST(FrontendControl, TextureFilterAboveTwoIsIgnored) {
  reset_all();
  struct Row {
    u32 mode;
    s32 stored;
  };
  // The rows build on each other with no reset between them: 3 leaves the initial -1, 2 is stored,
  // 0xFFFFFFFF leaves that 2, and 0 replaces it. The huge value would slip through if it were
  // compared as a signed -1.
  for (const Row& r : {Row{3, -1}, Row{2, 2}, Row{0xFFFFFFFF, 2}, Row{0, 0}}) {
    psx_mod_set_texture_filter(r.mode);
    EXPECT_EQ(g_host_control.texture_filter, r.stored) << r.mode;
  }
}

TEST(FrontendControl, EngineAndPresentationSwitches) {
  reset_all();
  struct Ws {
    int mode, num, den, get;
  };
  // Modes 1 and 2 select 16:9 and 21:9. An unknown mode such as 7 acts like 0 and goes back to
  // 4:3; it does not keep the last choice.
  for (const Ws& w : {Ws{1, 16, 9, 1}, Ws{2, 21, 9, 2}, Ws{7, 4, 3, 0}, Ws{0, 4, 3, 0}}) {
    psx_engine_set_widescreen(w.mode);
    EXPECT_EQ(g_display_aspect.num, w.num) << w.mode;
    EXPECT_EQ(g_display_aspect.den, w.den) << w.mode;
    EXPECT_EQ(psx_engine_get_widescreen(), w.get) << w.mode;
  }
  // Any value other than 0 reads back as 1, so callers can compare the result with 1.
  psx_engine_set_fast_boot(5);
  EXPECT_EQ(psx_engine_get_fast_boot(), 1);
  psx_engine_set_fast_boot(0);
  EXPECT_EQ(psx_engine_get_fast_boot(), 0);

  // Scanline strength: within 0..1 replaces, anything else keeps.
  float s = -1.0f;
  psx_video_set_scanlines(1, 0.25f);
  EXPECT_EQ(psx_video_get_scanlines(&s), 1);
  EXPECT_FLOAT_EQ(s, 0.25f);
  // The switch and the strength are handled apart: these two calls turn scanlines off, while 1.5
  // and NaN leave the strength at 0.25. NaN fails every ordered comparison, so the range test has
  // to accept what is inside, not reject what is outside.
  psx_video_set_scanlines(0, 1.5f);
  psx_video_set_scanlines(0, std::nanf(""));
  EXPECT_EQ(psx_video_get_scanlines(&s), 0);
  EXPECT_FLOAT_EQ(s, 0.25f);
  psx_video_set_scanlines(1, 1.0f);
  // The strength pointer may be null when just the switch is wanted. 1.0 itself lies within the
  // range and is stored.
  EXPECT_EQ(psx_video_get_scanlines(nullptr), 1);
  EXPECT_EQ(TrelvanV4::g_session_settings.scanline_strength, 1.0);

  // As with fast boot, 3 is reduced to 1.
  psx_ws_set_native_wide(3);
  EXPECT_EQ(psx_ws_get_native_wide(), 1);
  psx_ws_set_native_wide(0);
  EXPECT_EQ(psx_ws_get_native_wide(), 0);

  // Debug aspect: refused like the fixed setter; accepted applies at once.
  CaptureStderr();
  // The third argument chooses between the fixed rule, 0, and the adaptive rule, 1. That is why
  // 0:0 can be accepted two calls further on.
  EXPECT_EQ(psx_debug_display_aspect(3, 4, 0), 0);
  EXPECT_EQ(GetCapturedStderr(), "trelvan: mod rejected invalid display aspect 3:4\n");
  CaptureStdout();
  EXPECT_EQ(psx_debug_display_aspect(16, 10, 0), 1);
  EXPECT_EQ(psx_debug_display_aspect(0, 0, 1), 1);
  // The adaptive line says "initial 16:10", which shows that the mode starts from the aspect in
  // force, here the one set by the call before it, and not from 4:3.
  EXPECT_EQ(GetCapturedStdout(),
            "trelvan: mod selected fixed display aspect 16:10\n"
            "trelvan: mod selected adaptive display aspect (initial 16:10, fit to window, no upper aspect limit)\n");

  // Window size: 64..16384, and only with a window.
  EXPECT_EQ(psx_debug_window_size(640, 480), 0);  // no window
  EXPECT_EQ(psx_debug_window_size(63, 480), 0);
  EXPECT_EQ(psx_debug_window_size(640, 16385), 0);

  // Resolution info without a window: sizes 0; the preset prefers the
  // environment override; the scale asked is the game's switch's (1080: 4x).
  psx_engine_set_resolution(1080);
  g_internal_resolution.env_override = 0;
  int v[8];
  // Filled with -7 so that a zero found later was really written by the call and is not left over.
  std::fill(std::begin(v), std::end(v), -7);
  psx_video_resolution_info(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
  EXPECT_EQ(v[0], 1080);
  EXPECT_EQ(v[1], 240);
  // 1080 / 240 is 4.5, and the scale reported is 4, not 5.
  EXPECT_EQ(v[2], 4);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(v[i], 0) << i;
  // The game's switch is still at 1080, so reading 1440 shows that the override wins while both
  // are set.
  g_internal_resolution.env_override = 1440;
  // Each output may be null, so a caller can ask for a single value.
  psx_video_resolution_info(&v[0], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(v[0], 1440);
  // Undoes both the switch and the override, or the tests that follow would inherit a 1440 preset.
  psx_engine_set_resolution(0);
  g_internal_resolution = HostInternalResolution{};

  u32 f[4] = {9, 9, 9, 9};
  const char* path = nullptr;
  g_startup_settings.fmv_skip_total_table = 0x80012340;
  g_active_config_path = "";
  debug_get_fmv_config(&f[0], &f[1], &f[2], &f[3], &path);
  EXPECT_EQ(f[1], 0x80012340u);
  // With no configuration loaded the caller gets the text "(null)", not a null pointer, so the
  // result can be printed as it is.
  EXPECT_STREQ(path, "(null)");
  g_active_config_path = "/games/skarvel/game.toml";
  debug_get_fmv_config(nullptr, nullptr, nullptr, nullptr, &path);
  EXPECT_STREQ(path, "/games/skarvel/game.toml");
  g_active_config_path = "";
}

TEST(FrontendControl, PresentShotRefusedHeadlessTakenWithAHiddenWindow) {
  reset_all();
  char buf[16];
  // Takes whatever request an earlier test may have left, until take returns 0. A leftover would
  // make the checks below read the wrong path.
  while (present_shot_take(buf, sizeof buf)) {
  }
  g_startup_settings.headless = 1;
  EXPECT_EQ(present_shot_request("/tmp/a.png"), 0);
  // A refused request must not be queued either, or it would be carried out once a window exists.
  EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);
  g_startup_settings.headless = 0;
  // A hidden window still has frames to capture, so the request is accepted although nothing is
  // visible.
  g_startup_settings.hidden_context = 1;
  EXPECT_EQ(present_shot_request("/tmp/a.png"), 1);
  g_host_control.vulkan_presenter_active = 1;
  // The refusal must leave the earlier request alone: the take that follows returns a.png, not
  // b.png.
  EXPECT_EQ(present_shot_request("/tmp/b.png"), 0);
  EXPECT_EQ(present_shot_take(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/tmp/a.png");
  reset_all();
}

// Records are asked for by their running number since the reset, not by their place in the ring,
// so an index stays valid until its record is overwritten.
TEST(FrontendControl, PresentRingKeepsTheNewest4096) {
  present_ring_reset();
  // Append returns the new record for the caller to fill in. Each frame is set to the record's own
  // index, so a record read back tells whether it is the right one.
  for (u32 i = 0; i < kPresentRingCapacity + 512; ++i) present_ring_append()->frame = i;
  const u64 total = present_ring_total();
  ASSERT_EQ(total, kPresentRingCapacity + 512u);
  PresentRingRecord r{};
  struct Row {
    u64 index;
    int ok;
  };
  // Taking the capacity as the 4,096 of the test's name, the total is 4,608 and indexes 512 to
  // 4,607 can be read. 4,608 has not been written yet, and 511 was overwritten by 4,607, which
  // uses the same place.
  for (const Row& row : {Row{total, 0}, Row{total - 1, 1}, Row{total - kPresentRingCapacity, 1},
                         Row{total - kPresentRingCapacity - 1, 0}, Row{511, 0}, Row{512, 1}}) {
    // Overwritten before each read, so a call that reports success without filling in the record
    // is caught.
    r.frame = 0xFFFFFFFF;
    EXPECT_EQ(present_ring_get(row.index, &r), row.ok) << row.index;
    if (row.ok) {
      EXPECT_EQ(r.frame, row.index);
    }
  }
  EXPECT_EQ(present_ring_get(total - 1, nullptr), 0);
  present_ring_reset();
}

// Parses each text with python3's json module in one run; true when all
// parse.
bool python_json_parses(const std::vector<std::string>& texts) {
  test_support::TempDir dir("front-json");
  // With -c, Python puts the file names in sys.argv from index 1 on. A text that does not parse
  // raises an exception, which makes the exit status non-zero, and one bad file is enough.
  std::vector<std::string> argv{SKARVEL_PYTHON3, "-c", "import json,sys\nfor p in sys.argv[1:]: json.load(open(p))"};
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string in = dir.str("profile" + std::to_string(i) + ".json");
    std::FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) return false;
    std::fwrite(texts[i].data(), 1, texts[i].size(), f);
    std::fclose(f);
    argv.push_back(in);
  }
  return test_files::run_program(argv, dir.str("out.txt")) == 0;
}

TEST(FrontendControl, StackProfileWritesTheNewestSamplesOldestFirst) {
  // The frame counter belongs to the running system, so it is put back at the end.
  const u64 saved_frame = s_frame_count;
  s_frame_count = 42;
  g_stack_prof_total = 0;
  char big[1 << 16];
  std::string header = "{\"now\":{\"f\":42,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":0,\"samples\":[";
  // The 2 is for the closing "]}". The return value counts characters without the closing NUL, as
  // snprintf does.
  EXPECT_EQ(stack_profile_json(big, sizeof big), int(header.size() + 2));
  const std::string empty(big);
  EXPECT_EQ(empty, header + "]}");

  for (u32 i = 0; i < 600; ++i) {
    // Fills the ring as its writer would: sample i goes to i modulo the capacity, so 512 to 599
    // overwrite 0 to 87. The kb value is always 100 above the frame, which ties the two fields
    // together.
    g_stack_prof[i % kStackProfileCapacity] = {i, 100 + i};
  }
  g_stack_prof_total = 600;
  const int n = stack_profile_json(big, sizeof big);
  const std::string full(big);
  EXPECT_EQ(n, int(full.size()));
  // Of 600 samples the newest 512 remain, so the first is 600 - 512 = 88 with 188 kb. Frame 87
  // must be gone, and 599 must come last.
  EXPECT_NE(full.find("\"count\":512,\"samples\":[{\"f\":88,\"kb\":188},{\"f\":89,"), std::string::npos);
  EXPECT_EQ(full.find("\"f\":87,"), std::string::npos);
  EXPECT_EQ(full.substr(full.size() - 21), ",{\"f\":599,\"kb\":699}]}");

  // A short buffer stops adding samples once the text reaches size - 48.
  char mid[200];
  // The 48 bytes held back leave room for one more sample and the closing "]}", so the text is cut
  // between samples and stays valid JSON.
  const int m = stack_profile_json(mid, sizeof mid);
  const std::string part(mid);
  EXPECT_EQ(m, int(part.size()));
  EXPECT_EQ(part.substr(part.size() - 2), "]}");
  EXPECT_TRUE(python_json_parses({empty, full, part}));
  const size_t before_last = part.rfind("{\"f\":");
  // For 200 bytes the mark is 152. The last sample has to start before it, and the text without
  // "]}" has to reach it; together they show that adding stopped neither too late nor too early.
  EXPECT_LT(before_last, sizeof mid - 48);
  EXPECT_GE(part.size() - 2, sizeof mid - 48);

  // A tiny buffer holds a terminated prefix; the length counts everything.
  char tiny[16];
  std::memset(tiny, 'x', sizeof tiny);
  const int t = stack_profile_json(tiny, sizeof tiny);
  // 16 bytes hold 15 characters and the NUL. Here the text is cut mid-header and is not valid
  // JSON, so a caller has to compare the returned length with the buffer's size.
  EXPECT_EQ(std::string(tiny), header.substr(0, 15));
  EXPECT_GT(t, 16);
  g_stack_prof_total = 0;
  s_frame_count = saved_frame;
}

// A clock moved by hand, in milliseconds. Expiry times and the guard can then be checked to the
// exact tick without waiting.
u32 s_now_ms = 0;
u32 fake_ticks() { return s_now_ms; }

TEST(FrontendControl, SaveStateNoticesShowTheSlotAndArmTheInputGuard) {
  psx_sdl_set_tick_source(fake_ticks);
  s_now_ms = 10000;
  struct Notice {
    int is_load, slot, ok;
    const char* text;
    const char* why = "";  // why the last save was not written
  };
  // The longest reason a save keeps fits the line whole.
  const std::string longest(SAVESTATE_FAILURE_MAX, 'r');
  // Kept in a named string because the table row stores just a pointer to its characters, which
  // must last as long as the loop.
  const std::string longest_line = "Save failed slot 12: " + longest;
  // Slots count from 0 in the code and from 1 on screen, so 11 is shown as 12. The reason follows
  // a failed save if there is one; a failed load leaves it out, even when an old save reason is
  // still stored, as the last row shows.
  for (const Notice& n : {Notice{0, 0, 0, "Save failed slot 1"}, Notice{0, 3, 1, "Saved slot 4"},
                          Notice{1, 11, 1, "Loaded slot 12"}, Notice{1, 0, 0, "Load failed slot 1"},
                          Notice{0, 2, 0, "Save failed slot 3: its folder is gone", "its folder is gone"},
                          Notice{0, 11, 0, longest_line.c_str(), longest.c_str()},
                          Notice{1, 2, 0, "Load failed slot 3", "its folder is gone"}}) {
    // Clears the previous row's message, so a notify that shows nothing cannot pass on old text.
    host_osd_reset();
    std::snprintf(g_savestate.save_failure, sizeof g_savestate.save_failure, "%s", n.why);
    psx_frontend_on_savestate_notify(n.is_load, n.slot, n.ok);
    u32 expires = 0;
    EXPECT_STREQ(host_osd_message_text(&expires), n.text);
    // The clock stands at 10,000 and the notice lasts 2,000 ms.
    EXPECT_EQ(expires, 12000u) << n.text;
  }
  host_osd_reset();
  // The text is shown as given: the slot number is not added to it. A refusal stays for 3,000 ms,
  // longer than the other notices, hence 13,000.
  psx_frontend_on_savestate_refused(1, 2, "Load refused: different disc");
  u32 expires = 0;
  EXPECT_STREQ(host_osd_message_text(&expires), "Load refused: different disc");
  EXPECT_EQ(expires, 13000u);

  // A good load arms the guard: input is held off for 90 ms, and until 700
  // ms while a confirm key or pad button is still held (none here).
  s_now_ms = 50000;
  psx_frontend_on_savestate_notify(1, 0, 1);
  s_now_ms = 50089;
  // The load was at 50,000, so 89 ms later input is still held off, and at exactly 90 ms it is
  // free again: the end of the span is not part of it.
  EXPECT_EQ(savestate_input_guard_active(), 1);
  s_now_ms = 50090;
  EXPECT_EQ(savestate_input_guard_active(), 0);
  // Takes the fake clock out again, and the lines after it clear the message and the stored save
  // reason, so later tests find none of them.
  psx_sdl_set_tick_source(nullptr);
  host_osd_reset();
  g_savestate.save_failure[0] = '\0';
}

}  // namespace
