// The settings panels' actions and labels on a bare model whose host offers
// each row chooses: every cycle at its last step, one value outside it and
// the feature not offered; the view-mode and aspect walks; the renderer
// choice over id lists, label lists and neither; shader, defaults and skip
// confirmations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"

namespace {

using namespace TrelvanV4;
using Settings = RiravuLauncherCSettings;
using Offer = std::function<void(LauncherModel&)>;

// Clears the whole struct, padding included, so offer flags, counts and settings start at 0 and
// pointers start null. Tests rely on this: a feature counts as not offered until a test sets its
// flag, and expectations such as language_index staying 0 need no setup. The memset is valid only
// while LauncherModel stays trivially copyable; a std::string member, for example, would be
// corrupted by it.
std::unique_ptr<LauncherModel> bare_model() {
  auto m = std::make_unique<LauncherModel>();
  std::memset(m.get(), 0, sizeof *m);
  return m;
}

// The member pointer is captured by value, so the returned callback stays usable after this call
// ends. It fits plain u8 flags that mean "offered" when 1; an offer that needs a list and a count,
// such as the display layouts, has to be written as its own lambda.
Offer flag_on(u8 LauncherModel::*f) {
  return [f](LauncherModel& m) { m.*f = 1; };
}

// The model receives a bare pointer to this array, so the array needs static storage to outlive
// any model that refers to it. Both the cycle rows and the label rows use it, and both count on
// index 2 being the last entry.
const char* const kThreeLayouts[] = {"Single", "Stacked", "Side by side"};

// One action applied once to one field: the row's offer is applied, start is written, act runs and
// want is compared. The field is a pointer to member, which cannot name a single array element, so
// settings such as deadzone[0] do not fit here and have a test of their own.
struct CycleRow {
  const char* what;
  Offer offer;  // null: the host offers nothing
  // A std::function rather than a function pointer, because setter rows wrap a call together with
  // its argument while cycle rows pass the launcher function directly. Both forms convert to this
  // type.
  std::function<void(LauncherModel*)> act;
  s32 Settings::*field;
  s32 start;
  s32 want;
};

TEST(LauncherSettingsTest, CyclesTogglesAndSetsMapEveryValue) {
  // An empty std::function, which converts to false. The loop below tests for that before calling,
  // since invoking an empty one throws std::bad_function_call.
  const Offer none;
  const Offer rewind = flag_on(&LauncherModel::offer_rewind);
  const Offer vsync = flag_on(&LauncherModel::offer_vsync_modes);
  const Offer fmv = flag_on(&LauncherModel::offer_fmv_filter);
  // A layout list needs both the pointer and the count. Without them the "layout no list" row
  // expects the cycle to leave the value alone.
  const Offer layouts = [](LauncherModel& m) {
    m.display_layouts = kThreeLayouts;
    m.display_layout_count = 3;
  };
  // Out-of-range starts pin down how each cycle reads a bad value before stepping. Some clamp:
  // screen kind -1 counts as 0 and steps to 1, while 9 counts as 3 and wraps to 0. Others
  // substitute one fixed step: width 800 counts as 960 and goes to 1280, and interval 2 counts as
  // 15 and wraps to 1. Setters differ too: fullscreen 3 is clamped to 2, whereas vsync 4 leaves
  // the current 1 in place. Rows marked "not offered" start and end on the same value.
  const std::vector<CycleRow> rows = {
      {"scale last", none, launcher_model_cycle_scale, &Settings::window_scale, 6, 1},
      {"scale from 0", none, launcher_model_cycle_scale, &Settings::window_scale, 0, 1},
      {"scale 5", none, launcher_model_cycle_scale, &Settings::window_scale, 5, 6},
      {"scale below", none, launcher_model_cycle_scale, &Settings::window_scale, -1, 1},
      {"set scale above", none, [](LauncherModel* m) { launcher_model_set_scale(m, 7); }, &Settings::window_scale,
       3, 6},
      {"set scale below", none, [](LauncherModel* m) { launcher_model_set_scale(m, 0); }, &Settings::window_scale,
       3, 1},
      {"freq last", none, launcher_model_cycle_freq, &Settings::audio_freq, 32040, 32000},
      {"freq 48000", none, launcher_model_cycle_freq, &Settings::audio_freq, 48000, 32040},
      {"freq outside", none, launcher_model_cycle_freq, &Settings::audio_freq, 22050, 32000},
      {"volume top", none, [](LauncherModel* m) { launcher_model_volume_delta(m, 10); }, &Settings::volume, 95,
       100},
      {"volume bottom", none, [](LauncherModel* m) { launcher_model_volume_delta(m, -10); }, &Settings::volume, 5,
       0},
      {"width last", none, launcher_model_cycle_window_size, &Settings::window_width, 1920, 960},
      {"width outside", none, launcher_model_cycle_window_size, &Settings::window_width, 800, 1280},
      {"supersampling 3", none, launcher_model_cycle_supersampling, &Settings::supersampling, 3, 4},
      {"supersampling last", none, launcher_model_cycle_supersampling, &Settings::supersampling, 4, 1},
      {"supersampling above", none, launcher_model_cycle_supersampling, &Settings::supersampling, 5, 1},
      {"supersampling 0", none, launcher_model_cycle_supersampling, &Settings::supersampling, 0, 2},
      {"aa 4", none, launcher_model_cycle_aa, &Settings::antialiasing, 4, 8},
      {"aa last", none, launcher_model_cycle_aa, &Settings::antialiasing, 8, 0},
      {"aa 1", none, launcher_model_cycle_aa, &Settings::antialiasing, 1, 0},
      {"aa 3", none, launcher_model_cycle_aa, &Settings::antialiasing, 3, 0},
      {"aa 16", none, launcher_model_cycle_aa, &Settings::antialiasing, 16, 0},
      // A host whose antialiasing is one switch: Off and On only.
      {"aa switch off", [](LauncherModel& m) { m.antialiasing_switch = 1; }, launcher_model_cycle_aa,
       &Settings::antialiasing, 0, 1},
      {"aa switch on", [](LauncherModel& m) { m.antialiasing_switch = 1; }, launcher_model_cycle_aa,
       &Settings::antialiasing, 1, 0},
      {"aa switch 8", [](LauncherModel& m) { m.antialiasing_switch = 1; }, launcher_model_cycle_aa,
       &Settings::antialiasing, 8, 0},
      {"fmv last", fmv, launcher_model_cycle_fmv_filter, &Settings::fmv_filter, 4, 1},
      {"fmv 3", fmv, launcher_model_cycle_fmv_filter, &Settings::fmv_filter, 3, 4},
      {"fmv outside", fmv, launcher_model_cycle_fmv_filter, &Settings::fmv_filter, 5, 1},
      {"fmv not offered", none, launcher_model_cycle_fmv_filter, &Settings::fmv_filter, 3, 3},
      {"screen kind last", none, launcher_model_cycle_screen_kind, &Settings::screen_kind, 3, 0},
      {"screen kind negative", none, launcher_model_cycle_screen_kind, &Settings::screen_kind, -1, 1},
      {"screen kind above", none, launcher_model_cycle_screen_kind, &Settings::screen_kind, 9, 0},
      {"layout last", layouts, launcher_model_cycle_display_layout, &Settings::display_layout, 2, 0},
      {"layout negative", layouts, launcher_model_cycle_display_layout, &Settings::display_layout, -1, 1},
      {"layout above", layouts, launcher_model_cycle_display_layout, &Settings::display_layout, 7, 0},
      {"layout no list", none, launcher_model_cycle_display_layout, &Settings::display_layout, 1, 1},
      {"fps last", none, launcher_model_cycle_interp_fps, &Settings::interp_fps, 240, 0},
      {"fps outside", none, launcher_model_cycle_interp_fps, &Settings::interp_fps, 60, 90},
      {"depth last", rewind, launcher_model_cycle_rewind_depth, &Settings::rewind_depth, 200, 50},
      {"depth outside", rewind, launcher_model_cycle_rewind_depth, &Settings::rewind_depth, 75, 100},
      {"depth not offered", none, launcher_model_cycle_rewind_depth, &Settings::rewind_depth, 200, 200},
      {"interval 12", rewind, launcher_model_cycle_rewind_interval, &Settings::rewind_interval, 12, 15},
      // 15 is the last step settings.toml keeps: nothing is offered past it.
      {"interval last", rewind, launcher_model_cycle_rewind_interval, &Settings::rewind_interval, 15, 1},
      {"interval 30, never kept", rewind, launcher_model_cycle_rewind_interval, &Settings::rewind_interval, 30, 1},
      {"interval outside", rewind, launcher_model_cycle_rewind_interval, &Settings::rewind_interval, 2, 1},
      {"interval not offered", none, launcher_model_cycle_rewind_interval, &Settings::rewind_interval, 2, 2},
      {"vsync last", vsync, launcher_model_cycle_vsync, &Settings::vsync, 3, 1},
      {"vsync below", vsync, launcher_model_cycle_vsync, &Settings::vsync, 0, 2},
      {"vsync above", vsync, launcher_model_cycle_vsync, &Settings::vsync, 4, 2},
      {"vsync not offered", none, launcher_model_cycle_vsync, &Settings::vsync, 3, 3},
      {"vsync toggle off", vsync, launcher_model_toggle_vsync, &Settings::vsync, 2, 1},
      {"vsync toggle other", vsync, launcher_model_toggle_vsync, &Settings::vsync, 3, 2},
      {"set vsync 3", vsync, [](LauncherModel* m) { launcher_model_set_vsync(m, 3); }, &Settings::vsync, 1, 3},
      {"set vsync 4", vsync, [](LauncherModel* m) { launcher_model_set_vsync(m, 4); }, &Settings::vsync, 1, 1},
      {"set vsync 0", vsync, [](LauncherModel* m) { launcher_model_set_vsync(m, 0); }, &Settings::vsync, 1, 1},
      {"set vsync not offered", none, [](LauncherModel* m) { launcher_model_set_vsync(m, 3); }, &Settings::vsync,
       1, 1},
      {"fullscreen last", none, launcher_model_cycle_fullscreen, &Settings::fullscreen, 2, 0},
      {"fullscreen negative", none, launcher_model_cycle_fullscreen, &Settings::fullscreen, -1, 1},
      {"fullscreen above", none, launcher_model_cycle_fullscreen, &Settings::fullscreen, 3, 0},
      {"set fullscreen above", none, [](LauncherModel* m) { launcher_model_set_fullscreen(m, 3); },
       &Settings::fullscreen, 0, 2},
      {"set fullscreen below", none, [](LauncherModel* m) { launcher_model_set_fullscreen(m, -1); },
       &Settings::fullscreen, 2, 0},
      {"toggle fullscreen 2", none, launcher_model_toggle_fullscreen, &Settings::fullscreen, 2, 0},
      {"toggle fullscreen 0", none, launcher_model_toggle_fullscreen, &Settings::fullscreen, 0, 1},
      {"run ahead above", flag_on(&LauncherModel::offer_run_ahead),
       [](LauncherModel* m) { launcher_model_set_run_ahead(m, 5); }, &Settings::run_ahead, 0, 4},
      {"run ahead below", flag_on(&LauncherModel::offer_run_ahead),
       [](LauncherModel* m) { launcher_model_set_run_ahead(m, -1); }, &Settings::run_ahead, 2, 0},
      {"run ahead not offered", none, [](LauncherModel* m) { launcher_model_set_run_ahead(m, 3); },
       &Settings::run_ahead, 0, 0},
      {"strength above", flag_on(&LauncherModel::offer_scanlines),
       [](LauncherModel* m) { launcher_model_set_scanline_strength_pct(m, 101); }, &Settings::scanline_strength,
       50, 100},
      {"strength below", flag_on(&LauncherModel::offer_scanlines),
       [](LauncherModel* m) { launcher_model_set_scanline_strength_pct(m, 0); }, &Settings::scanline_strength, 50,
       1},
      {"strength not offered", none, [](LauncherModel* m) { launcher_model_set_scanline_strength_pct(m, 80); },
       &Settings::scanline_strength, 50, 50},
  };
  for (const CycleRow& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh model per row keeps an offer or setting made by one row from reaching the next, so
    // rows can be added or reordered freely.
    auto m = bare_model();
    if (row.offer) row.offer(*m);
    // Written after the offer and straight before the action, so the start value is what the
    // action sees, even when it lies outside the range the launcher itself would store.
    m->settings.*row.field = row.start;
    row.act(m.get());
    EXPECT_EQ(m->settings.*row.field, row.want);
  }
  // These two calls have no expectation: returning without a crash is the check. It holds the two
  // cycles to accepting a null model, which the rows above cannot cover because they read a field
  // back afterwards.
  launcher_model_cycle_scale(nullptr);
  launcher_model_cycle_freq(nullptr);
}

// The offer is a pointer to the flag itself instead of a callback, because the test has to set it
// and later clear it again on the same model.
struct FlipRow {
  const char* what;
  u8 LauncherModel::*offer;  // null: always acts
  void (*act)(LauncherModel*);
  s32 Settings::*field;
};

// Flips turn 0 into 1 and any other value into 0, and only for an offered feature.
TEST(LauncherSettingsTest, FlipsActOnlyWhenOffered) {
  // Rows with a null offer are flips that need no flag: they are run on a model where no feature
  // is offered and must still work. A new flip that depends on a flag must name it here, or the
  // first press will change nothing and the row will fail.
  const std::vector<FlipRow> rows = {
      {"affine", &LauncherModel::offer_affine_filter, launcher_model_toggle_affine_filter, &Settings::affine_filter},
      {"blend", &LauncherModel::offer_frame_blend, launcher_model_toggle_frame_blend, &Settings::frame_blend},
      {"widescreen", &LauncherModel::offer_widescreen, launcher_model_toggle_widescreen, &Settings::widescreen},
      {"adaptive", &LauncherModel::offer_adaptive_view, launcher_model_toggle_adaptive_view,
       &Settings::adaptive_view},
      {"rewind", &LauncherModel::offer_rewind, launcher_model_toggle_rewind_enabled, &Settings::rewind_enabled},
      {"scanlines", &LauncherModel::offer_scanlines, launcher_model_toggle_scanlines, &Settings::scanlines},
      {"texture", nullptr, launcher_model_toggle_texture_filter, &Settings::texture_filter},
      {"geometry", nullptr, launcher_model_toggle_geometry_correction, &Settings::geometry_correction},
      {"perspective", nullptr, launcher_model_toggle_perspective_texturing, &Settings::perspective_texturing},
      {"interp", nullptr, launcher_model_toggle_frame_interp, &Settings::frame_interpolation},
      {"spu", nullptr, launcher_model_toggle_spu_hq, &Settings::spu_hq},
      {"skip fmv", nullptr, launcher_model_toggle_skip_fmv, &Settings::skip_fmv},
      {"turbo", nullptr, launcher_model_toggle_turbo_loads, &Settings::turbo_loads},
      {"linear", nullptr, launcher_model_toggle_filter, &Settings::linear_filtering},
  };
  for (const FlipRow& row : rows) {
    SCOPED_TRACE(row.what);
    auto m = bare_model();
    if (row.offer) m.get()->*row.offer = 1;
    // Starting from 5 tells a true flip from arithmetic shortcuts: 5 ^ 1 would give 4 and 1 - 5
    // would give -4, while the expected path is 5 to 0 on the first press and 0 to 1 on the
    // second.
    m->settings.*row.field = 5;
    row.act(m.get());
    EXPECT_EQ(m->settings.*row.field, 0);
    row.act(m.get());
    EXPECT_EQ(m->settings.*row.field, 1);
    // Withdraws the offer while the setting is 1 and presses again. The value must stay 1, which
    // shows both that the press is ignored and that losing the offer does not reset what was
    // stored.
    if (row.offer) {
      m.get()->*row.offer = 0;
      row.act(m.get());
      EXPECT_EQ(m->settings.*row.field, 1);
    }
  }
}

TEST(LauncherSettingsTest, ScalingFilterScanlinesAndWideCells) {
  auto m = bare_model();
  Settings& s = m->settings;
  launcher_model_cycle_scaling_filter(m.get());
  EXPECT_EQ(s.linear_filtering, 0) << "not offered";
  m->offer_sharp_scaling = 1;
  // Three states are spread over two fields, linear_filtering and sharp_scaling. From the zeroed
  // model, which is Nearest, four presses pass through Linear, Sharp fractional and Nearest and
  // come back to Linear, so the wrap is covered as well.
  const char* const walk[] = {"Linear", "Sharp fractional", "Nearest", "Linear"};
  for (const char* want : walk) {
    launcher_model_cycle_scaling_filter(m.get());
    EXPECT_STREQ(launcher_model_scaling_filter_label(m.get()), want);
  }
  EXPECT_STREQ(launcher_model_scaling_filter_label(nullptr), "Nearest");
  // The plain linear toggle shares state with the three-way cycle. With sharp scaling offered,
  // turning linear on has to clear sharp_scaling, so that the two are not both set.
  s.linear_filtering = 0;
  s.sharp_scaling = 1;
  launcher_model_toggle_filter(m.get());
  EXPECT_EQ(s.sharp_scaling, 0) << "linear on clears sharp";
  // The same starting fields with the offer withdrawn: linear filtering still toggles, but
  // sharp_scaling keeps its stored 1, since that setting belongs to a feature this host does not
  // show.
  m->offer_sharp_scaling = 0;
  s.linear_filtering = 0;
  s.sharp_scaling = 1;
  launcher_model_toggle_filter(m.get());
  EXPECT_EQ(s.sharp_scaling, 1);

  m->offer_scanlines = 1;
  // A strength of 0 is outside the valid 1 to 100, so switching scanlines on from that state fills
  // in 50. Otherwise the effect would be on with no usable strength.
  s.scanline_strength = 0;
  launcher_model_toggle_scanlines(m.get());
  EXPECT_EQ(s.scanline_strength, 50);
  // Scanlines are on at this point, so the two presses turn them off and on again. A valid
  // strength of 20 has to survive that round trip and not be replaced by the 50 used for a missing
  // value.
  s.scanline_strength = 20;
  launcher_model_toggle_scanlines(m.get());
  launcher_model_toggle_scanlines(m.get());
  EXPECT_EQ(s.scanline_strength, 20);

  // The model keeps only a pointer to this profile, so later changes to the local are visible
  // through m->profile. That is how ws_cells_offered is switched on below without attaching the
  // profile again.
  LauncherSystemProfile profile{};
  s.ws_cells = 0;
  launcher_model_ws_cells_delta(m.get(), 1);
  EXPECT_EQ(s.ws_cells, 0) << "no profile";
  m->profile = &profile;
  launcher_model_ws_cells_delta(m.get(), 1);
  EXPECT_EQ(s.ws_cells, 0) << "not offered by the profile";
  // A stored 0 stands for the default of 8 cells, so a delta of 1 gives 9 and not 1. Results are
  // then held within 1 to 16: 9 + 20 is cut to 16, and 16 - 40 is raised to 1.
  profile.ws_cells_offered = 1;
  launcher_model_ws_cells_delta(m.get(), 1);
  EXPECT_EQ(s.ws_cells, 9);
  launcher_model_ws_cells_delta(m.get(), 20);
  EXPECT_EQ(s.ws_cells, 16);
  launcher_model_ws_cells_delta(m.get(), -40);
  EXPECT_EQ(s.ws_cells, 1);
}

TEST(LauncherSettingsTest, DeadzoneStepsByFiveAndPlayerTwoFollows) {
  struct Row {
    s32 start, want;
  };
  // The step goes to the next multiple of five, not simply five further: 47 becomes 50 and 44
  // becomes 45. Bad values are clamped to 0 to 50 first, so -3 counts as 0 and gives 5, and 90
  // counts as 50 and wraps to 0.
  const Row rows[] = {{47, 50}, {50, 0}, {0, 5}, {45, 50}, {44, 45}, {-3, 5}, {90, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    auto m = bare_model();
    m->settings.deadzone[0] = row.start;
    // 33 is not the wanted result of any row, so finding row.want in the second slot afterwards
    // proves that it was written and did not match by chance.
    m->settings.deadzone[1] = 33;
    launcher_model_cycle_deadzone_pct(m.get());
    EXPECT_EQ(m->settings.deadzone[0], row.want);
    EXPECT_EQ(m->settings.deadzone[1], row.want);
  }
}

// The label functions take a const model, so an out-of-range setting is expected to be shown as a
// sensible value while the stored number stays as it was. Correcting the number is left to the
// cycles and setters.
struct LabelRow {
  const char* want;
  std::function<void(LauncherModel&)> set;
  const char* (*label)(const LauncherModel*);
};

TEST(LauncherSettingsTest, LabelsAtTheEdgesOfTheirValues) {
  static const char* const kLanguages[] = {"English", "Deutsch"};
  using L = LauncherModel&;
  // Labels should agree with the way the cycles read bad values: depth 75 shows "50" and cycles to
  // 100, interval 2 shows "15" and cycles to 1. For the window size, aspect 7 is clamped to 2,
  // which is 21:9, and 1920 * 9 / 21 = 822.86 is truncated to 822. The bytes \xC3\x97 are the
  // UTF-8 multiplication sign; the space after them also ends the hex escape, which would
  // otherwise swallow the digits of the height.
  const std::vector<LabelRow> rows = {
      {"1x", [](L m) { m.settings.window_scale = 0; }, launcher_model_scale_label},
      {"6x", [](L m) { m.settings.window_scale = 6; }, launcher_model_scale_label},
      {"22050 Hz", [](L m) { m.settings.audio_freq = 22050; }, launcher_model_freq_label},
      {"1280 \xC3\x97 720", [](L m) { m.settings.window_width = 1280, m.settings.display_aspect = 1; },
       launcher_model_window_size_label},
      {"960 \xC3\x97 720", [](L m) { m.settings.window_width = 0; }, launcher_model_window_size_label},
      {"1920 \xC3\x97 822", [](L m) { m.settings.window_width = 1920, m.settings.display_aspect = 7; },
       launcher_model_window_size_label},
      {"1x", [](L m) { m.settings.supersampling = 1; }, launcher_model_supersampling_label},
      {"2x", [](L m) { m.settings.supersampling = 2; }, launcher_model_supersampling_label},
      {"4x", [](L m) { m.settings.supersampling = 9; }, launcher_model_supersampling_label},
      {"Off", [](L m) { m.settings.antialiasing = 0; }, launcher_model_aa_label},
      {"On", [](L m) { m.settings.antialiasing = 3; }, launcher_model_aa_label},
      {"8x", [](L m) { m.settings.antialiasing = 8; }, launcher_model_aa_label},
      {"On", [](L m) { m.settings.antialiasing = 9; }, launcher_model_aa_label},
      {"On", [](L m) { m.settings.antialiasing = 16; }, launcher_model_aa_label},
      {"Nearest", [](L m) { m.settings.texture_filter = 0; }, launcher_model_texture_filter_label},
      {"Bilinear", [](L m) { m.settings.texture_filter = 3; }, launcher_model_texture_filter_label},
      {"Nearest", [](L m) { m.settings.fmv_filter = 1; }, launcher_model_fmv_filter_label},
      {"Sharp", [](L m) { m.settings.fmv_filter = 3; }, launcher_model_fmv_filter_label},
      {"Bicubic", [](L m) { m.settings.fmv_filter = 4; }, launcher_model_fmv_filter_label},
      {"Bicubic", [](L m) { m.settings.fmv_filter = 0; }, launcher_model_fmv_filter_label},
      {"Trinitron", [](L m) { m.settings.screen_kind = 7; }, launcher_model_screen_kind_label},
      {"Raw", [](L m) { m.settings.screen_kind = -1; }, launcher_model_screen_kind_label},
      {"Display refresh", [](L m) { m.settings.interp_fps = 0; }, launcher_model_interp_fps_label},
      {"144 fps", [](L m) { m.settings.interp_fps = 144; }, launcher_model_interp_fps_label},
      {"50", [](L m) { m.settings.rewind_depth = 75; }, launcher_model_rewind_depth_label},
      {"200", [](L m) { m.settings.rewind_depth = 200; }, launcher_model_rewind_depth_label},
      {"50", [](L m) { m.settings.rewind_depth = 0; }, launcher_model_rewind_depth_label},
      {"15", [](L m) { m.settings.rewind_interval = 2; }, launcher_model_rewind_interval_label},
      {"15", [](L m) { m.settings.rewind_interval = 30; }, launcher_model_rewind_interval_label},
      {"1", [](L m) { m.settings.rewind_interval = 1; }, launcher_model_rewind_interval_label},
      {"Off", [](L m) { m.settings.vsync = 2; }, launcher_model_vsync_label},
      {"Adaptive", [](L m) { m.settings.vsync = 3; }, launcher_model_vsync_label},
      {"On", [](L m) { m.settings.vsync = 0; }, launcher_model_vsync_label},
      {"Off", [](L m) { m.settings.fullscreen = -1; }, launcher_model_fullscreen_label},
      {"Borderless", [](L m) { m.settings.fullscreen = 1; }, launcher_model_fullscreen_label},
      {"Exclusive", [](L m) { m.settings.fullscreen = 9; }, launcher_model_fullscreen_label},
      {"50%", [](L m) { m.settings.deadzone[0] = 60; }, launcher_model_deadzone_pct_label},
      {"0%", [](L m) { m.settings.deadzone[0] = -5; }, launcher_model_deadzone_pct_label},
      {"8 cells", [](L m) { m.settings.ws_cells = 0; }, launcher_model_ws_cells_label},
      {"16 cells", [](L m) { m.settings.ws_cells = 17; }, launcher_model_ws_cells_label},
      {"1 cells", [](L m) { m.settings.ws_cells = -2; }, launcher_model_ws_cells_label},
      {"Default", [](L m) { m.settings.display_layout = 1; }, launcher_model_display_layout_label},
      {"Side by side",
       [](L m) { m.display_layouts = kThreeLayouts, m.display_layout_count = 3, m.settings.display_layout = 9; },
       launcher_model_display_layout_label},
      {"", [](L m) { m.settings.language_index = 1; }, launcher_model_language_label},
      {"Deutsch", [](L m) { m.languages = kLanguages, m.language_count = 2, m.settings.language_index = 5; },
       launcher_model_language_label},
      {"4:3 (Native)", [](L m) { m.settings.display_aspect = -1; }, launcher_model_aspect_label},
      {"21:9 (Ultrawide)", [](L m) { m.settings.display_aspect = 3; }, launcher_model_aspect_label},
  };
  for (const LabelRow& row : rows) {
    SCOPED_TRACE(row.want);
    auto m = bare_model();
    row.set(*m);
    EXPECT_STREQ(row.label(m.get()), row.want);
  }
  struct NoModel {
    const char* want;
    const char* (*label)(const LauncherModel*);
  };
  // A null model must still give a string that can be displayed, never a null pointer. The FMV
  // filter, vsync and layout entries are the same texts that the rows above expect when those
  // settings are 0 or have no list.
  const NoModel none[] = {{"Native", launcher_model_view_mode_label}, {"Bicubic", launcher_model_fmv_filter_label},
                          {"On", launcher_model_vsync_label},         {"", launcher_model_renderer_id},
                          {"", launcher_model_effective_rom_path},    {"Default", launcher_model_display_layout_label}};
  for (const NoModel& row : none) EXPECT_STREQ(row.label(nullptr), row.want);
  EXPECT_EQ(launcher_model_scanline_strength_pct(nullptr), 50);
}

TEST(LauncherSettingsTest, LanguageAndScanlineStrengthQueries) {
  static const char* const kLanguages[] = {"English", "Deutsch", "Svenska"};
  auto m = bare_model();
  launcher_model_cycle_language(m.get());
  EXPECT_EQ(m->settings.language_index, 0) << "no list";
  // The pointer and the count are set together, after the check without a list. Starting at 2, the
  // last of three entries, the first press wraps to 0 and the second moves on to 1.
  m->languages = kLanguages;
  m->language_count = 3;
  m->settings.language_index = 2;
  launcher_model_cycle_language(m.get());
  EXPECT_EQ(m->settings.language_index, 0);
  launcher_model_cycle_language(m.get());
  EXPECT_EQ(m->settings.language_index, 1);
  // Reading treats anything outside 1 to 100 as unset and answers 50, so a stored 101 reads as 50.
  // The setter behaves differently: it clamps, and asking it for 101 stores 100.
  const s32 strengths[][2] = {{0, 50}, {1, 1}, {100, 100}, {101, 50}};
  for (const auto& row : strengths) {
    m->settings.scanline_strength = row[0];
    EXPECT_EQ(launcher_model_scanline_strength_pct(m.get()), row[1]) << row[0];
  }
}

// Runs the view-mode button `steps` times and records the label after each.
std::vector<std::string> view_walk(LauncherModel* m, int steps) {
  // The label before any press is recorded first, so the result holds steps + 1 entries. Copying
  // into std::string keeps earlier entries intact whatever the label function does with its
  // returned pointer on later calls.
  std::vector<std::string> seen{launcher_model_view_mode_label(m)};
  for (int i = 0; i < steps; ++i) {
    launcher_model_cycle_view_mode(m);
    seen.emplace_back(launcher_model_view_mode_label(m));
  }
  return seen;
}

TEST(LauncherSettingsTest, ViewModeWalksAspectsThenAdaptive) {
  static const char* const kAspects[] = {"4:3", "16:9", "21:9"};
  auto m = bare_model();
  // With a host list, Adaptive is an extra stop behind the last name. Four presses over three
  // names therefore end on the first name again, with display_aspect back at 0.
  m->aspect_names = kAspects;
  m->aspect_count = 3;
  m->offer_adaptive_view = 1;
  EXPECT_EQ(view_walk(m.get(), 4), (std::vector<std::string>{"4:3", "16:9", "21:9", "Adaptive", "4:3"}));
  EXPECT_EQ(m->settings.display_aspect, 0);
  m->offer_adaptive_view = 0;
  m->settings.display_aspect = 2;
  launcher_model_cycle_view_mode(m.get());
  EXPECT_EQ(m->settings.display_aspect, 0) << "the end of the list without Adaptive";

  // With neither names nor aspect bits, the button walks the widescreen flag instead: Native, 16:9
  // fixed, Adaptive. The check on widescreen after the walk makes sure that returning to Native
  // also clears the flag and does not just change the label.
  auto plain = bare_model();
  plain->offer_widescreen = 1;
  plain->offer_adaptive_view = 1;
  EXPECT_EQ(view_walk(plain.get(), 3), (std::vector<std::string>{"Native", "16:9 fixed", "Adaptive", "Native"}));
  EXPECT_EQ(plain->settings.widescreen, 0);

  auto builtin = bare_model();
  // The value 4 has bit 2 set, so of the built-in aspects only index 2, 21:9, joins the native
  // one. The start of -3 is shown as 4:3, and the first press lands on 4:3 as well, which is why
  // that label appears twice before the walk moves on.
  builtin->aspect_offer_bits = 4;
  builtin->offer_adaptive_view = 1;
  builtin->settings.display_aspect = -3;
  EXPECT_EQ(view_walk(builtin.get(), 4),
            (std::vector<std::string>{"4:3 (Native)", "4:3 (Native)", "21:9 (Ultrawide)", "Adaptive",
                                      "4:3 (Native)"}));
}

TEST(LauncherSettingsTest, AspectCycleSkipsWhatIsNotOffered) {
  struct Row {
    s32 bits;
    std::vector<s32> walk;
  };
  // Bit n of the mask offers aspect n, while aspect 0 needs no bit. So 6, binary 110, walks 0, 1,
  // 2, 0; the mask 4 skips 1; and the mask 0 leaves nowhere to go but 0.
  const Row rows[] = {{6, {0, 1, 2, 0}}, {2, {0, 1, 0}}, {4, {0, 2, 0}}, {0, {0, 0}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bits);
    auto m = bare_model();
    m->aspect_offer_bits = row.bits;
    std::vector<s32> seen{m->settings.display_aspect};
    // Each walk lists the starting value first, so the number of presses is one less than its
    // length and the loop begins at 1.
    for (size_t i = 1; i < row.walk.size(); ++i) {
      launcher_model_cycle_aspect(m.get());
      seen.push_back(m->settings.display_aspect);
    }
    EXPECT_EQ(seen, row.walk);
  }
  auto m = bare_model();
  m->aspect_offer_bits = 4;
  m->settings.display_aspect = 9;
  launcher_model_cycle_aspect(m.get());
  EXPECT_EQ(m->settings.display_aspect, 0) << "clamped to 2 first";
  // Adaptive combined with fullscreen locks the aspect. The mask is still 4, so an unlocked press
  // would move 0 to 2, and staying at 0 shows the lock. Leaving fullscreen, with Adaptive still
  // on, is enough to let the next press reach 2.
  m->offer_adaptive_view = 1;
  m->settings.adaptive_view = 1;
  m->settings.fullscreen = 1;
  launcher_model_cycle_aspect(m.get());
  EXPECT_EQ(m->settings.display_aspect, 0) << "frozen in fullscreen Adaptive";
  m->settings.fullscreen = 0;
  launcher_model_cycle_aspect(m.get());
  EXPECT_EQ(m->settings.display_aspect, 2);

  static const char* const kAspects[] = {"A", "B", "C"};
  m->aspect_names = kAspects;
  m->aspect_count = 3;
  // A host list takes over from the mask: 0 steps to 1 although the mask of 4 does not offer index
  // 1. Indexes outside the list are clamped before the step, so -1 counts as 0 and gives 1, and 8
  // counts as 2 and wraps to 0.
  const s32 host[][2] = {{2, 0}, {-1, 1}, {8, 0}, {0, 1}};
  for (const auto& row : host) {
    m->settings.display_aspect = row[0];
    launcher_model_cycle_aspect(m.get());
    EXPECT_EQ(m->settings.display_aspect, row[1]) << row[0];
  }
  // This query answers from the mask even while the host list is set: index 1 has a name in
  // kAspects but is reported as not offered. Indexes 3 and -1 lie outside the built-in aspects and
  // give 0.
  const int offered[][2] = {{0, 1}, {1, 0}, {2, 1}, {3, 0}, {-1, 0}};
  m->aspect_offer_bits = 4;
  for (const auto& row : offered) EXPECT_EQ(launcher_model_aspect_offered(m.get(), row[0]), row[1]) << row[0];
}

TEST(LauncherSettingsTest, RendererChoiceOverIdsLabelsAndNeither) {
  static const char* const kIds[] = {"soft", "gl", "vk"};
  static const char* const kLabels[] = {"Software", "", "Vulkan"};
  auto ids = bare_model();
  ids->offer_renderer = 1;
  ids->renderer_ids = kIds;
  ids->renderer_labels = kLabels;
  ids->renderer_count = 3;
  EXPECT_EQ(launcher_model_renderer_count(ids.get()), 3);
  // Choosing by index clamps 7 to 2 and also copies the matching id into settings.renderer. Index
  // and id have to change together, so the steps below check both after a change.
  launcher_model_set_renderer(ids.get(), 7);
  EXPECT_EQ(ids->settings.renderer_index, 2);
  EXPECT_STREQ(ids->settings.renderer, "vk");
  EXPECT_STREQ(launcher_model_renderer_label(ids.get()), "Vulkan");
  EXPECT_STREQ(launcher_model_renderer_label_at(ids.get(), 1), "gl") << "empty label shows the id";
  EXPECT_STREQ(launcher_model_renderer_label_at(ids.get(), 3), "");
  EXPECT_STREQ(launcher_model_renderer_label_at(ids.get(), -1), "");
  launcher_model_toggle_renderer(ids.get());
  EXPECT_EQ(ids->settings.renderer_index, 0);
  EXPECT_STREQ(ids->settings.renderer, "soft");
  // Lookup by id compares exactly, case included. An unknown id is ignored and does not fall back
  // to the first entry, so the "GL" request leaves index 1 in place.
  launcher_model_set_renderer_id(ids.get(), "gl");
  EXPECT_EQ(ids->settings.renderer_index, 1);
  EXPECT_STREQ(launcher_model_renderer_id(ids.get()), "gl");
  launcher_model_set_renderer_id(ids.get(), "GL");
  EXPECT_EQ(ids->settings.renderer_index, 1) << "no match changes nothing";
  launcher_model_set_renderer(ids.get(), -4);
  EXPECT_EQ(ids->settings.renderer_index, 0);
  // Without the offer, both ways of choosing must be ignored. The earlier call with -4 left index
  // 0, so an accepted request for entry 2 would be visible here.
  ids->offer_renderer = 0;
  launcher_model_set_renderer(ids.get(), 2);
  launcher_model_set_renderer_id(ids.get(), "vk");
  EXPECT_EQ(ids->settings.renderer_index, 0) << "not offered";
  EXPECT_EQ(launcher_model_renderer_offered(ids.get()), 0);
  ids->offer_renderer = 1;
  // An id list that is present but empty counts as no choice at all, even with the flag and the
  // labels still set; the setter then ignores its index.
  ids->renderer_count = 0;
  EXPECT_EQ(launcher_model_renderer_offered(ids.get()), 0) << "an empty id list";
  launcher_model_set_renderer(ids.get(), 1);
  EXPECT_EQ(ids->settings.renderer_index, 0);

  static const char* const kTwo[] = {"Software", "Hardware"};
  auto labels = bare_model();
  labels->offer_renderer = 1;
  labels->renderer_labels = kTwo;
  labels->renderer_count = 2;
  EXPECT_EQ(launcher_model_renderer_offered(labels.get()), 1);
  // With labels but no ids there is nothing to copy into settings.renderer, so only the index
  // changes. The "kept" text further down proves the string is left untouched, not merely empty
  // beforehand.
  launcher_model_set_renderer(labels.get(), 7);
  EXPECT_EQ(labels->settings.renderer_index, 1);
  EXPECT_STREQ(labels->settings.renderer, "");
  // The two label queries treat bad indexes differently. The label of the current choice clamps a
  // stored 9 to the last entry, while asking for entry 2 of two directly gives an empty string.
  labels->settings.renderer_index = 9;
  EXPECT_STREQ(launcher_model_renderer_label(labels.get()), "Hardware") << "clamped into the list";
  EXPECT_STREQ(launcher_model_renderer_label_at(labels.get(), 2), "");
  copy_str(labels->settings.renderer, sizeof labels->settings.renderer, "kept");
  labels->settings.renderer_index = 1;
  launcher_model_toggle_renderer(labels.get());
  EXPECT_EQ(labels->settings.renderer_index, 0);
  EXPECT_STREQ(labels->settings.renderer, "kept");

  auto neither = bare_model();
  // With neither list, two built-in names are used, and index 5 gives the second of them instead
  // of the empty string that a real list would give.
  neither->offer_renderer = 1;
  EXPECT_EQ(launcher_model_renderer_count(neither.get()), 2);
  EXPECT_STREQ(launcher_model_renderer_label_at(neither.get(), 0), "Software");
  EXPECT_STREQ(launcher_model_renderer_label_at(neither.get(), 5), "OpenGL");
  launcher_model_toggle_renderer(neither.get());
  EXPECT_EQ(neither->settings.renderer_index, 1);
  launcher_model_set_renderer(neither.get(), 7);
  EXPECT_EQ(neither->settings.renderer_index, 1);
  static const char* const kProfileLabels[] = {"Soft", "Hard"};
  LauncherSystemProfile profile{};
  profile.renderer_labels = kProfileLabels;
  profile.renderer_label_count = 2;
  // Names from the system profile replace the built-in pair. The stored index is still 1 from the
  // calls above, so the label becomes "Hard".
  neither->profile = &profile;
  EXPECT_STREQ(launcher_model_renderer_label(neither.get()), "Hard");
  EXPECT_EQ(launcher_model_renderer_count(nullptr), 0);
}

TEST(LauncherSettingsTest, ShaderSwitchesToTheSecondRenderer) {
  static const char* const kIds[] = {"soft", "gl"};
  auto m = bare_model();
  // offer_renderer stays 0 in this whole test, so the switch to the second renderer comes from
  // choosing a shader and does not depend on the renderer choice being offered.
  m->renderer_ids = kIds;
  m->renderer_count = 2;
  launcher_model_set_shader_path(m.get(), "/tmp/crt.glsl");
  EXPECT_STREQ(m->settings.shader, "") << "not offered";
  m->offer_shaders = 1;
  launcher_model_set_shader_path(m.get(), "/tmp/crt.glsl");
  EXPECT_STREQ(m->settings.shader, "/tmp/crt.glsl");
  EXPECT_EQ(m->settings.output_method, 2);
  EXPECT_EQ(m->settings.renderer_index, 1);
  EXPECT_STREQ(m->settings.renderer, "gl");
  // Clearing the path does not restore the earlier renderer: the switch made when the shader was
  // set stays in force.
  launcher_model_clear_shader_path(m.get());
  EXPECT_STREQ(m->settings.shader, "");
  EXPECT_EQ(m->settings.renderer_index, 1);
  EXPECT_STREQ(m->settings.renderer, "gl");
  m->settings.renderer_index = 0;
  launcher_model_set_shader_path(m.get(), nullptr);
  EXPECT_EQ(m->settings.renderer_index, 0) << "an empty path switches nothing";
  // With one id left, index 1 lies past the end of the list. The index is still set to 1, but the
  // id string becomes empty, so the earlier "gl" does not linger as a stale name.
  m->renderer_count = 1;
  launcher_model_set_shader_path(m.get(), "a");
  EXPECT_EQ(m->settings.renderer_index, 1);
  EXPECT_STREQ(m->settings.renderer, "");
  // A path longer than the field is cut to sizeof - 1 characters, keeping the last byte for the
  // terminator. The strlen check depends on that terminator being there.
  const std::string longest(600, 'p');
  launcher_model_set_shader_path(m.get(), longest.c_str());
  EXPECT_EQ(std::strlen(m->settings.shader), sizeof m->settings.shader - 1);
}

TEST(LauncherSettingsTest, InternalResolutionAndGeometryCorrectionQueries) {
  auto m = bare_model();
  // Geometry correction counts as inert when it is on but the picture is rendered at 1x. With
  // supersampling 2 it has an effect, and with the correction off there is nothing to report.
  m->settings.geometry_correction = 1;
  m->settings.supersampling = 2;
  EXPECT_EQ(launcher_model_geometry_correction_inert(m.get()), 0);
  m->settings.supersampling = 1;
  EXPECT_EQ(launcher_model_geometry_correction_inert(m.get()), 1);
  m->settings.geometry_correction = 0;
  EXPECT_EQ(launcher_model_geometry_correction_inert(m.get()), 0);

  static const char* const kLabels[] = {"1x", "2x", "4x"};
  static const s32 kValues[] = {1, 2, 4};
  m->settings.geometry_correction = 1;
  m->internal_resolution_labels = kLabels;
  m->internal_resolution_values = kValues;
  m->internal_resolution_count = 3;
  m->internal_resolution_note = "note";
  // The lists and the note are already filled in, yet without the offer flag the queries must
  // behave as if there were none: not offered, index -1 and a null note.
  EXPECT_EQ(launcher_model_internal_resolution_offered(m.get()), 0);
  EXPECT_EQ(launcher_model_internal_resolution_index(m.get()), -1);
  EXPECT_EQ(launcher_model_internal_resolution_note(m.get()), nullptr);
  m->offer_internal_resolution = 1;
  EXPECT_EQ(launcher_model_internal_resolution_count(m.get()), 3);
  // The argument is a position in the list, but the setting stores the value found there, so index
  // 2 stores 4. The label is found again by searching for that value.
  launcher_model_set_internal_resolution(m.get(), 2);
  EXPECT_EQ(m->settings.internal_resolution, 4);
  EXPECT_STREQ(launcher_model_internal_resolution_label(m.get()), "4x");
  EXPECT_EQ(launcher_model_geometry_correction_inert(m.get()), 0) << "supersampling no longer counts";
  // Indexes outside the list are ignored here, not clamped as they are for the renderer: both
  // calls leave the stored 4 alone.
  launcher_model_set_internal_resolution(m.get(), 3);
  launcher_model_set_internal_resolution(m.get(), -1);
  EXPECT_EQ(m->settings.internal_resolution, 4);
  launcher_model_set_internal_resolution(m.get(), 0);
  EXPECT_EQ(launcher_model_geometry_correction_inert(m.get()), 1);
  EXPECT_STREQ(launcher_model_internal_resolution_label_at(m.get(), 3), "");
  EXPECT_STREQ(launcher_model_internal_resolution_note(m.get()), "note");
  // 3 is not among the offered values 1, 2 and 4, so the current label is empty instead of naming
  // a neighbouring step.
  m->settings.internal_resolution = 3;
  EXPECT_STREQ(launcher_model_internal_resolution_label(m.get()), "");
}

TEST(LauncherSettingsTest, RestoreDefaultsNormalisesAndNeedsADefaultsBlock) {
  auto m = bare_model();
  m->settings.volume = 40;
  // Without a defaults block the request must not even open the confirmation, and calling the
  // restore directly must leave the volume at 40 instead of copying the zeroed defaults.
  launcher_model_request_restore_defaults(m.get());
  EXPECT_EQ(m->restore_defaults_confirm, 0);
  launcher_model_restore_defaults(m.get());
  EXPECT_EQ(m->settings.volume, 40) << "no defaults block";
  EXPECT_EQ(launcher_model_can_restore_defaults(m.get()), 0);

  m->has_defaults = 1;
  m->defaults.volume = 80;
  // These defaults are out of range on purpose, and restoring has to bring them into range while
  // copying: interval 30 becomes 15, depth 75 becomes 50 and run ahead 9 becomes 4. Neither rewind
  // nor run ahead is offered on this model, so the correction must not depend on those flags.
  m->defaults.rewind_interval = 30;
  m->defaults.rewind_depth = 75;
  m->defaults.run_ahead = 9;
  launcher_model_request_restore_defaults(m.get());
  EXPECT_EQ(m->restore_defaults_confirm, 1);
  launcher_model_cancel_restore_defaults(m.get());
  EXPECT_EQ(m->restore_defaults_confirm, 0);
  launcher_model_request_restore_defaults(m.get());
  launcher_model_restore_defaults(m.get());
  EXPECT_EQ(m->restore_defaults_confirm, 0);
  EXPECT_EQ(m->settings.volume, 80);
  EXPECT_EQ(m->settings.rewind_interval, 15);
  EXPECT_EQ(m->settings.rewind_depth, 50);
  EXPECT_EQ(m->settings.run_ahead, 4);
}

TEST(LauncherSettingsTest, SkipLauncherConfirmationAndControllerView) {
  auto m = bare_model();
  // Turning the skip on takes two steps: the request only raises skip_confirm, and skip_launcher
  // changes when the confirmation arrives. Cancelling lowers the prompt and leaves the setting as
  // it was.
  launcher_model_request_skip_toggle(m.get());
  EXPECT_EQ(m->skip_confirm, 1);
  EXPECT_EQ(m->settings.skip_launcher, 0);
  launcher_model_skip_cancel(m.get());
  EXPECT_EQ(m->skip_confirm, 0);
  launcher_model_request_skip_toggle(m.get());
  launcher_model_skip_confirm(m.get());
  EXPECT_EQ(m->settings.skip_launcher, 1);
  EXPECT_EQ(m->skip_confirm, 0);
  launcher_model_request_skip_toggle(m.get());
  EXPECT_EQ(m->settings.skip_launcher, 0) << "turning it off needs no confirmation";
  EXPECT_EQ(m->skip_confirm, 0);

  // The player index is clamped to the eight slots 0 to 7, so -1 opens slot 0 and 8 opens slot 7.
  // The view is set back to the settings page before each call, so the switch to the controller
  // page is proved for every row.
  const int players[][2] = {{3, 3}, {-1, 0}, {8, 7}};
  for (const auto& row : players) {
    m->view = LAUNCHER_VIEW_SETTINGS;
    launcher_model_open_config(m.get(), row[0]);
    EXPECT_EQ(m->selected_player, row[1]);
    EXPECT_EQ(m->view, LAUNCHER_VIEW_CONTROLLER);
  }
}

TEST(LauncherSettingsTest, MediaAndBiosQueries) {
  auto m = bare_model();
  copy_str(m->media_path, sizeof m->media_path, "/games/a.sfc");
  EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), "/games/a.sfc");
  // A non-empty patched path takes precedence for the file that is run, while
  // launcher_model_rom_path keeps reporting the file that was chosen.
  copy_str(m->patched_rom_path, sizeof m->patched_rom_path, "/tmp/a-patched.sfc");
  EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), "/tmp/a-patched.sfc");
  EXPECT_STREQ(launcher_model_rom_path(m.get()), "/games/a.sfc");

  m->media_set = 1;
  EXPECT_EQ(launcher_model_rom_verified(m.get()), 0) << "no check asked for";
  // Verification needs media, at least one requested check, and a match for each check requested.
  // Asking for a CRC without a match gives 0, and the match turns it into 1. Adding an unmatched
  // SHA-1 takes it back to 0.
  m->rom_crc32_set = 1;
  EXPECT_EQ(launcher_model_rom_verified(m.get()), 0);
  m->crc_match = 1;
  EXPECT_EQ(launcher_model_rom_verified(m.get()), 1);
  m->rom_sha1_count = 1;
  EXPECT_EQ(launcher_model_rom_verified(m.get()), 0) << "every check asked for";
  // The CRC request and its match are still set, so the 0 here comes from the missing media alone.
  m->media_set = 0;
  m->rom_sha1_count = 0;
  EXPECT_EQ(launcher_model_rom_verified(m.get()), 0);

  EXPECT_EQ(launcher_model_bios_applies(m.get()), 0);
  m->uses_bios = 1;
  EXPECT_EQ(launcher_model_bios_missing(m.get()), 1);
  m->bios_ok = 1;
  EXPECT_EQ(launcher_model_bios_missing(m.get()), 0);
  m->bios_ok = 0;
  // The not-required flag overrides uses_bios: although bios_ok is 0 again, the BIOS no longer
  // applies and so is not reported missing.
  m->bios_not_required = 1;
  EXPECT_EQ(launcher_model_bios_applies(m.get()), 0);
  EXPECT_EQ(launcher_model_bios_missing(m.get()), 0);
  EXPECT_EQ(launcher_model_bios_missing(nullptr), 0);
}

}  // namespace
