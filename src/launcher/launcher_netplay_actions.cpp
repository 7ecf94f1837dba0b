// Least forms until the netplay actions are built: nothing is asked of the
// table (this program never has one).
#include "launcher/launcher_netplay.h"

namespace TrelvanV4 {

void np_connect_and_list(LauncherModel*) {}
void np_refresh_lobby_list(LauncherModel*) {}
void np_join_selected(LauncherModel*) {}
void np_refresh_host_ip(LauncherModel*) {}
int np_save_network_settings(LauncherModel*) { return -1; }
void np_host_action(LauncherModel*) {}
void np_automatch_action(LauncherModel*) {}

}  // namespace TrelvanV4
