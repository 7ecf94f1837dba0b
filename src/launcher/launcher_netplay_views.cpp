#include "launcher/launcher_views.h"

namespace TrelvanV4 {

void draw_netplay_view(LauncherModel*, const LauncherTheme*) {}
void draw_netplay_mode_view(LauncherModel*, const LauncherTheme*) {}
void draw_sign_in_view(LauncherModel*, const LauncherTheme*) {}
void draw_netplay_footer(LauncherModel*, const LauncherTheme*) {}
void draw_lobby_footer(LauncherModel*, const LauncherTheme*) {}
void netplay_follow_room(LauncherModel*) {}
void draw_player_name_button(LauncherModel*, const LauncherTheme*) {}

}  // namespace TrelvanV4
