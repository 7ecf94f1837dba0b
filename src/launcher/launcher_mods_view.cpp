#include "launcher/launcher_views.h"

namespace TrelvanV4 {

void draw_mods_view(LauncherModel*, const LauncherTheme*) {}

}  // namespace TrelvanV4
