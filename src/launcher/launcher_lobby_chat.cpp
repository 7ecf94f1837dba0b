// Least forms until the chat panel and the emoji text routines are built.
#include <cstring>

#include "launcher/launcher_netplay.h"

namespace TrelvanV4 {

void draw_chat_panel(LauncherModel*, const LauncherTheme*, const ChatPanelIo*, const char*, const char*,
                     const char*, const char*, const char*, char*, u8*, s32*) {}
void np_player_menu(LauncherModel*, const LauncherTheme*, const char*, const char*, const char*) {}
void np_draw_country_flag(const LauncherTheme*, const char*) {}

void emoji_restore(const char* text, char* out) {
  std::strncpy(out, text ? text : "", 1023);
  out[1023] = '\0';
}

int emoji_input_callback(ImGuiInputTextCallbackData*) { return 0; }

}  // namespace TrelvanV4
