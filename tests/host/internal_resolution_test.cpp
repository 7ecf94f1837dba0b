// Internal-resolution targets, scales and the launcher's choice.
#include <gtest/gtest.h>

#include "config/runtime_config.h"
#include "gpu/gr_backend.h"
#include "host/internal_resolution.h"

namespace {

// The scale is the target height divided by the reference height, rounded up and then held between
// 1 and the limit: 1080 over 240 is 4.5 and gives 5, and 241 gives 2. A reference of zero or less
// counts as 240. Target -1 takes the display height instead, and falls back to 1 when that height
// is unknown.
TEST(InternalResolution, ScaleForTarget) {
  const struct {
    s32 target, reference, display, limit, scale;
  } cases[] = {
      {1080, 240, 0, 32, 5},  {720, 240, 0, 32, 3},   {2160, 240, 0, 32, 9},  {1080, 240, 0, 4, 4},
      {720, 240, 0, 4, 3},    {2160, 240, 0, 4, 4},   {-1, 240, 2160, 32, 9}, {-1, 240, 0, 32, 1},
      {1080, 0, 0, 32, 5},    {1080, -5, 0, 32, 5},   {1, 240, 2160, 32, 1},  {0, 240, 2160, 32, 1},
      {240, 240, 0, 32, 1},   {241, 240, 0, 32, 2},   {8640, 240, 0, 32, 32}, {8640, 240, 0, 36, 36},
      {4, 240, 0, 32, 1},     {1080, 240, 0, 0, 1},   {-1, 240, -100, 32, 1}, {1080, 480, 0, 32, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(psx_ir_scale_for_target(c.target, c.reference, c.display, c.limit), c.scale)
        << c.target << " ref " << c.reference << " display " << c.display << " limit " << c.limit;
  }
  EXPECT_EQ(psx_ir_scale_limit_for(1), 32);
  EXPECT_EQ(psx_ir_scale_limit_for(0), 4);
  EXPECT_EQ(psx_ir_scale_limit_for(2), 4);
}

// An old scale becomes a height by multiplying it with the reference, capped at 8640, so 40 * 240
// = 9600 is cut. Scale 5 is the exception: it gives 1080 rather than 1200, and 1080 still rounds
// up to scale 5. Scales of 1 or less become target 1.
TEST(InternalResolution, LegacyScaleToTarget) {
  const struct {
    s32 legacy, reference, target;
  } cases[] = {
      {3, 240, 720},   {4, 240, 960},   {5, 240, 1080}, {6, 240, 1440}, {9, 240, 2160},
      {12, 240, 2880}, {18, 240, 4320}, {1, 240, 1},    {0, 240, 1},    {-2, 240, 1},
      {2, 240, 480},   {3, 0, 720},     {40, 240, 8640}, {36, 240, 8640}, {35, 240, 8400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(psx_ir_target_for_legacy_scale(c.legacy, c.reference), c.target) << c.legacy << " ref " << c.reference;
  }
}

// Launcher value 0 means no choice, so the previous target stays, or the legacy scale is converted
// when there is none. Out-of-range values such as 8641 and -2 also keep the previous target. The
// legacy scale in the result stops at 4 even when the real scale is higher, as with 1440: scale 6,
// legacy 4.
TEST(InternalResolution, AdoptLauncherChoice) {
  const struct {
    s32 previous, legacy, launcher, display, limit;
    PsxIrAdoption want;
  } cases[] = {
      {1440, 0, 0, 0, 32, {1440, 6, 4, 1440}},
      {0, 3, 0, 0, 32, {720, 3, 3, 720}},
      {0, 0, 0, 0, 32, {1, 1, 1, 1}},
      {720, 3, -1, 2160, 32, {-1, 9, 4, -1}},
      {720, 3, 1, 2160, 32, {1, 1, 1, 1}},
      {720, 3, 2, 0, 32, {2, 1, 1, 2}},
      {720, 3, 8640, 0, 32, {8640, 32, 4, 8640}},
      {720, 3, 8641, 0, 32, {720, 3, 3, 720}},
      {720, 3, -2, 0, 32, {720, 3, 3, 720}},
      {2160, 0, 0, 0, 4, {2160, 4, 4, 2160}},
  };
  for (const auto& c : cases) {
    const PsxIrAdoption got = psx_ir_adopt_launcher(c.previous, c.legacy, c.launcher, 240, c.display, c.limit);
    EXPECT_EQ(got.target, c.want.target) << c.launcher;
    EXPECT_EQ(got.scale, c.want.scale) << c.launcher;
    EXPECT_EQ(got.legacy_scale, c.want.legacy_scale) << c.launcher;
    EXPECT_EQ(got.setting, c.want.setting) << c.launcher;
  }
}

TEST(InternalResolution, LabelsAndTheSharedParser) {
  EXPECT_STREQ(psx_ir_label_for(2160), "4K");
  EXPECT_STREQ(psx_ir_label_for(-1), "Match display");
  EXPECT_STREQ(psx_ir_label_for(1), "Native");
  // 960 is a usable target but has no label, so callers must handle a null result.
  EXPECT_EQ(psx_ir_label_for(960), nullptr);
  EXPECT_EQ(psx_ir_label_for(0), nullptr);

  // Plain numbers are accepted from 2 to 8640. Targets 1 and -1 exist but cannot be written as
  // digits; -1 is reached through the display keyword.
  const struct {
    const char* text;
    int ok;
    s32 value;
  } cases[] = {
      {"4K", 1, 2160},  {"1080P", 1, 1080}, {"DISPLAY", 1, -1}, {"0720", 1, 720}, {"4", 1, 4},
      {"8640", 1, 8640}, {"2", 1, 2},       {"1", 0, 0},        {"8641", 0, 0},   {"0720p", 0, 0},
      {" 720", 0, 0},   {"", 0, 0},         {"-1", 0, 0},
  };
  for (const auto& c : cases) {
    // Rejected rows expect 0 here, so a number that fails the range check must not leak into the
    // output.
    s32 value = 0;
    EXPECT_EQ(TrelvanV4::psx_ir_parse(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(InternalResolution, ApplyPrefersTheEnvironmentOverride) {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  g_internal_resolution = {};
  gr_set_scale(1);
  apply_internal_resolution(2160);  // no target: nothing changes
  EXPECT_EQ(gr_scale(), 1);
  g_internal_resolution.target = 720;
  apply_internal_resolution(0);
  EXPECT_EQ(gr_scale(), 3);
  // The override beats the 720 target still set above: -1 follows the display, and 480 / 240 gives
  // 2 instead of 3.
  g_internal_resolution.env_override = -1;
  apply_internal_resolution(480);
  EXPECT_EQ(gr_scale(), 2);
  g_internal_resolution.env_override = 1;
  apply_internal_resolution(480);
  EXPECT_EQ(gr_scale(), 1);
  // These settings are global, so they are cleared to keep the override out of later tests.
  g_internal_resolution = {};
}

}  // namespace
