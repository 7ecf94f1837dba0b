// The internal-resolution option: players pick a target picture height
// (a preset such as "1080p", "Match display", or a line count) and the render
// scale becomes the smallest integer multiple of the game's reference lines
// that reaches it. Older settings stored the multiple itself (the legacy
// scale); it is translated into a target. The texts and presets are the
// configuration's (TrelvanV4::kIrPresets, TrelvanV4::psx_ir_parse).
#pragma once
#include "core/psx_types.h"

// Target values: 1 native, -1 match the display, 2..8640 lines, 0 none chosen.
constexpr s32 PSX_IR_TARGET_NONE = 0;
constexpr s32 PSX_IR_TARGET_NATIVE = 1;
constexpr s32 PSX_IR_TARGET_DISPLAY = -1;
constexpr s32 PSX_IR_REFERENCE_LINES = 240;
constexpr s32 PSX_IR_SCALE_LIMIT_OPENGL = 32;
constexpr s32 PSX_IR_SCALE_LIMIT_OTHER = 4;  // software and Vulkan renderers
constexpr s32 PSX_IR_LEGACY_SCALE_MAX = 4;   // the settings' legacy field and the launcher's row hold 1..4

// Start-up's option state.
struct HostInternalResolution {
  s32 target = PSX_IR_TARGET_NONE;             // from settings or the launcher
  s32 env_override = PSX_IR_TARGET_NONE;       // PSX_INTERNAL_RESOLUTION; wins when non-zero
  s32 reference_lines = PSX_IR_REFERENCE_LINES;
  s32 scale_limit = PSX_IR_SCALE_LIMIT_OTHER;  // of the selected renderer
};
extern HostInternalResolution g_internal_resolution;

// The label of a preset value ("4K", "Match display"), null for others.
const char* psx_ir_label_for(s32 target);
// The scale limit of a renderer choice (0 software, 1 OpenGL, 2 Vulkan).
s32 psx_ir_scale_limit_for(int renderer);
// The smallest scale whose picture reaches the target's height (the display
// lines for -1); reference lines of 0 or below count as 240. Clamped to the
// limit and to at least 1.
s32 psx_ir_scale_for_target(s32 target, s32 reference_lines, s32 display_lines, s32 scale_limit);
// The target an old legacy scale stands for: the first preset of 720..4320
// lines with that scale, else reference x scale (at most 8640); native below 2.
s32 psx_ir_target_for_legacy_scale(s32 legacy_scale, s32 reference_lines);

struct PsxIrAdoption {
  s32 target;        // adopted target
  s32 scale;         // render scale for it
  s32 legacy_scale;  // the scale capped at 4, for the settings' legacy field
  s32 setting;       // the target again, for the settings' internal resolution
};
// The launcher's target when valid (-1, 1, 2..8640), else the previous one
// when non-zero, else the legacy scale's target; with its render scale.
PsxIrAdoption psx_ir_adopt_launcher(s32 previous_target, s32 legacy_scale, s32 launcher_target, s32 reference_lines,
                                    s32 display_lines, s32 scale_limit);
// The target the run holds: the environment override when non-zero, else the
// option's target (0 when neither chose one).
s32 psx_ir_target_in_force(void);
// Asks the renderer for the scale of the target in force and returns that
// scale: the one asked for, which a renderer whose context is not up yet does
// not report as its own. A target of 0 changes nothing and returns 0.
s32 apply_internal_resolution(s32 display_lines);
