#include "launcher/launcher_views.h"

namespace TrelvanV4 {

void draw_switch_bios_dialog(LauncherModel*, const LauncherTheme*) {}
void draw_bios_play_dialog(LauncherModel*, const LauncherTheme*) {}
void draw_fmv_optimize_dialog(LauncherModel*, const LauncherTheme*) {}
void draw_fmv_timing_dialog(LauncherModel*, const LauncherTheme*) {}
void draw_skip_launcher_dialog(LauncherModel*, const LauncherTheme*) {}
void draw_restore_defaults_dialog(LauncherModel*, const LauncherTheme*) {}

}  // namespace TrelvanV4
