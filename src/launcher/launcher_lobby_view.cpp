// Least forms until the lobby room is built: nothing draws.
#include <cstring>

#include "launcher/launcher_netplay.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

double g_lobby_decline_until = 0;
u8 g_lobby_view_active = 0;

void draw_lobby(LauncherModel*, const LauncherTheme*) {}
void np_lobby_snapshot(LauncherModel*, const RiravuLauncherCNetplayCallbacks*, LobbySnapshot* out) {
  std::memset(out, 0, sizeof *out);
}
void np_ingest_last_error(LauncherModel*, const RiravuLauncherCNetplayCallbacks*) {}
void np_try_launch(LauncherModel*) {}
void np_copyable_readonly_input(const char*, const char*, size_t, const LauncherTheme*) {}

}  // namespace TrelvanV4
