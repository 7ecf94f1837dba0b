#include "launcher/launcher_views.h"

namespace TrelvanV4 {

void draw_source_selectables(LauncherModel*, int) {}
void draw_save_row(LauncherModel*, const LauncherTheme*) {}
void pak_kind_picker(LauncherModel*, int, float) {}
void pak_body_transfer(LauncherModel*, const LauncherTheme*, int) {}

}  // namespace TrelvanV4
