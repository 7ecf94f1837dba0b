#include "launcher/launcher_views.h"

namespace TrelvanV4 {

void draw_setup_wizard_modal(LauncherModel*, const LauncherTheme*) {}
void request_bios_picker(LauncherModel*, const char*, bool) {}
void setup_url_link(const char* label, const char*) { ImGui::TextUnformatted(label); }

}  // namespace TrelvanV4
