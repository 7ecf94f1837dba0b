#include "launcher/launcher_views.h"

namespace TrelvanV4 {

void draw_lobby(LauncherModel*, const LauncherTheme*) {}

}  // namespace TrelvanV4
