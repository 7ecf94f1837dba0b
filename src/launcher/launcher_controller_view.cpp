#include "launcher/launcher_views.h"

namespace TrelvanV4 {

void draw_controller_config_view(LauncherModel*, const LauncherTheme*) {}

}  // namespace TrelvanV4
