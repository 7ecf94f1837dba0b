#include "launcher/launcher_views.h"

namespace TrelvanV4 {

u8 g_native_picker_failed = 0;

void ui_pick(LauncherModel*, PickRequest&&) {}
void ui_pick_file(LauncherModel*, const char*, std::vector<std::string>&&, const char*, PickCompletion) {}
void ui_pick_folder(LauncherModel*, const char*, PickCompletion) {}
void draw_builtin_rom_picker_contents(const LauncherTheme*, bool) {}

}  // namespace TrelvanV4
