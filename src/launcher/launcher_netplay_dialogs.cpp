#include "launcher/launcher_netplay.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

void draw_netplay_dialogs(LauncherModel*, const LauncherTheme*) {}
void draw_netplay_report_modal(LauncherModel*, const LauncherTheme*) {}

}  // namespace TrelvanV4
