// Least forms until the room's dialogs are built: nothing draws.
#include "launcher/launcher_netplay.h"

namespace TrelvanV4 {

void draw_lobby_settings_dialog(LauncherModel*, const LauncherTheme*, const RiravuLauncherCNetplayCallbacks*) {}
void draw_lobby_swap_dialog(LauncherModel*, const LauncherTheme*, const RiravuLauncherCNetplayCallbacks*) {}
void draw_lobby_mods_dialog(LauncherModel*, const LauncherTheme*, const RiravuLauncherCNetplayCallbacks*) {}

}  // namespace TrelvanV4
