#include <cstdio>

#include "launcher/launcher_views.h"

namespace TrelvanV4 {

void draw_display_controls(LauncherModel*, const LauncherTheme*) {}
void draw_audio_controls(LauncherModel*, const LauncherTheme*) {}
bool video_card_grows(const LauncherModel*) { return false; }

}  // namespace TrelvanV4
