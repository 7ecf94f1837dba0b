#include "launcher/launcher_views.h"

namespace TrelvanV4 {

void draw_assist_tools_view(LauncherModel*, const LauncherTheme*) {}
void draw_credits_view(LauncherModel*, const LauncherTheme*) {}

}  // namespace TrelvanV4
