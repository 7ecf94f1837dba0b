// Internal-resolution targets and render scales (see internal_resolution.h).
#include "host/internal_resolution.h"

#include <algorithm>

#include "config/runtime_config.h"
#include "gpu/gr_backend.h"

// Turns a wanted picture height into an integer render scale and passes it to the renderer. A
// target comes from the settings, the launcher or an old stored multiple, and the conversions
// between them depend on their arguments alone. The state declared here is read just when the
// target in force is looked up and applied, so it has to be filled in before then.
HostInternalResolution g_internal_resolution;

namespace {

s32 effective_reference(s32 reference_lines) {
  return reference_lines > 0 ? reference_lines : PSX_IR_REFERENCE_LINES;
}

// ceil(height / reference) for heights above the reference, else 1.
s64 scale_for_height(s64 height, s32 reference) { return height > reference ? (height + reference - 1) / reference : 1; }

// Fails for 0, which sends adoption to its fallbacks.
bool is_target(s32 t) {
  return t == PSX_IR_TARGET_DISPLAY || t == PSX_IR_TARGET_NATIVE ||
         (t >= TrelvanV4::kIrLinesMin && t <= TrelvanV4::kIrLinesMax);
}

}  // namespace

const char* psx_ir_label_for(s32 target) {
  for (const TrelvanV4::IrPreset& p : TrelvanV4::kIrPresets) {
    if (p.value == target) return p.label;
  }
  return nullptr;
}

s32 psx_ir_scale_limit_for(int renderer) {
  return renderer == 1 ? PSX_IR_SCALE_LIMIT_OPENGL : PSX_IR_SCALE_LIMIT_OTHER;
}

s32 psx_ir_scale_for_target(s32 target, s32 reference_lines, s32 display_lines, s32 scale_limit) {
  const s32 reference = effective_reference(reference_lines);
  // Native and none match neither branch below and keep this 1.
  s64 scale = 1;
  if (target == PSX_IR_TARGET_DISPLAY) {
    scale = scale_for_height(display_lines, reference);
  } else if (target >= 2) {
    // 1080 lines over 240 give (1080 + 239) / 240 = 5, a 1200-line picture.
    scale = scale_for_height(target, reference);
  }
  scale = std::min<s64>(scale, scale_limit);
  // Raised to 1 last, so even a limit of 0 yields a usable scale.
  return s32(std::max<s64>(scale, 1));
}

s32 psx_ir_target_for_legacy_scale(s32 legacy_scale, s32 reference_lines) {
  if (legacy_scale < 2) return PSX_IR_TARGET_NATIVE;
  const s32 reference = effective_reference(reference_lines);
  // Ascending, so the lowest fitting height wins. Over 240 lines, scale 3 gives 720; scale 4
  // matches none (720 needs 3, 1080 needs 5) and falls through to 960.
  for (s32 lines : {720, 1080, 1440, 2160, 2880, 4320}) {
    if (scale_for_height(lines, reference) == legacy_scale) return lines;
  }
  return s32(std::min<s64>(s64(reference) * legacy_scale, TrelvanV4::kIrLinesMax));
}

PsxIrAdoption psx_ir_adopt_launcher(s32 previous_target, s32 legacy_scale, s32 launcher_target, s32 reference_lines,
                                    s32 display_lines, s32 scale_limit) {
  s32 target = launcher_target;
  if (!is_target(target)) {
    target = previous_target != PSX_IR_TARGET_NONE ? previous_target
                                                   : psx_ir_target_for_legacy_scale(legacy_scale, reference_lines);
  }
  const s32 scale = psx_ir_scale_for_target(target, reference_lines, display_lines, scale_limit);
  // The target keeps what the cap loses: 2160 over 240 lines is scale 9, stored as 4 in the legacy
  // field.
  return {target, scale, std::min(scale, PSX_IR_LEGACY_SCALE_MAX), target};
}

s32 psx_ir_target_in_force(void) {
  const HostInternalResolution& ir = g_internal_resolution;
  return ir.env_override != PSX_IR_TARGET_NONE ? ir.env_override : ir.target;
}

// The display height matters only for the match-display target, whose scale goes stale when that
// height changes until this runs again.
s32 apply_internal_resolution(s32 display_lines) {
  const HostInternalResolution& ir = g_internal_resolution;
  const s32 target = psx_ir_target_in_force();
  if (target == PSX_IR_TARGET_NONE) return 0;
  const s32 scale = psx_ir_scale_for_target(target, ir.reference_lines, display_lines, ir.scale_limit);
  gr_set_scale(scale);
  return scale;
}
