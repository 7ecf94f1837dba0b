#include "host/launcher_run.h"

#include <cstdio>

#include "config/atomic_file.h"
#include "config/runtime_config.h"
#include "host/disc_resolution.h"
#include "host/internal_resolution.h"
#include "host/launcher_callbacks.h"

const char* const kLauncherIrHint =
    "Above 4x: OpenGL only. Past 16x on GPUs with smaller limits only the displayed frame is kept at full "
    "resolution.";

namespace {
constexpr s32 kStickMax = 32767;
}  // namespace

std::string launcher_window_title(const std::string& game_name) {
  return (game_name.empty() ? std::string("PSX") : game_name) + " - Launcher";
}

std::vector<LauncherIrChoice> launcher_ir_choices(s32 reference_lines, s32 display_lines) {
  std::vector<LauncherIrChoice> out;
  const s32 reference = reference_lines > 0 ? reference_lines : PSX_IR_REFERENCE_LINES;
  for (const TrelvanV4::IrPreset& p : TrelvanV4::kIrPresets) {
    const s32 scale = psx_ir_scale_for_target(p.value, reference, display_lines, PSX_IR_SCALE_LIMIT_OPENGL);
    char detail[48];
    const s32 lines = p.value == PSX_IR_TARGET_NATIVE    ? reference
                      : p.value == PSX_IR_TARGET_DISPLAY ? display_lines
                                                         : p.value;
    std::snprintf(detail, sizeof detail, "%dx (%d lines)", scale, lines);
    out.push_back({p.label, detail, p.value});
  }
  return out;
}

s32 launcher_deadzone_from_percent(s32 percent) { return s32(s64(percent) * kStickMax / 100); }

std::string launcher_device_text(int source, const std::string& pad_name) {
  if (source == 0) return "none";
  if (source == 1) return "keyboard";
  const std::string name = trim_copy(pad_name);
  return name.empty() ? "gamepad" : name;
}

std::filesystem::path launcher_remember_play_choices(const char* argv0, const std::string& bios,
                                                     const std::filesystem::path& disc) {
  std::filesystem::path chosen;
  if (!bios.empty()) {
    chosen = bios;
    write_cached_path(argv0, "bios.cfg", chosen);
  } else {
    chosen = kBuiltinBiosPath;
    TrelvanV4::config_write_file_replacing(sidecar_cfg_path(argv0, "bios.cfg"), "");
  }
  if (!disc.empty()) write_cached_path(argv0, "disc.cfg", normalize_disc_path_for_launch(disc));
  return chosen;
}
