#include "launcher/launcher_views.h"

namespace TrelvanV4 {

void draw_setup_wizard_modal(LauncherModel*, const LauncherTheme*) {}
void request_bios_picker(LauncherModel*, const char*, bool) {}

}  // namespace TrelvanV4
