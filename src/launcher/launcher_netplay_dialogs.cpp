#include "launcher/launcher_views.h"

namespace TrelvanV4 {

void draw_netplay_dialogs(LauncherModel*, const LauncherTheme*) {}

}  // namespace TrelvanV4
