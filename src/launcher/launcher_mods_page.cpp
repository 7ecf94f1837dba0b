#include "launcher/launcher_views.h"

namespace TrelvanV4 {

void draw_mods_page(LauncherModel*, const LauncherTheme*) {}
void draw_mod_features(LauncherModel*, const LauncherTheme*) {}

}  // namespace TrelvanV4
