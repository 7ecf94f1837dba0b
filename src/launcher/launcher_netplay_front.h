// What the netplay views (lobby browser, mode chooser, sign-in page, the two
// footers) and their dialogs share beyond the model: the dialog state the
// model has no fields for, the once-per-process reads, and the few rules
// both sides apply (a port text, the signed-in name, the match timing).
// Everything here runs on the main thread inside an ImGui frame, and only
// when `np_table` hands out a table.
#pragma once
#include <cstddef>
#include <string>

#include <imgui.h>

#include "core/psx_types.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_theme.h"

namespace TrelvanV4 {

// Sizes of the texts kept here (each with its NUL).
constexpr size_t kNpNameErrorBytes = 128;
constexpr size_t kNpLobbyNameErrorBytes = 128;
constexpr size_t kNpReportErrorBytes = 128;
constexpr size_t kNpDirectHostBytes = 64;
constexpr size_t kNpDirectPortBytes = 16;
constexpr size_t kNpPasswordBytes = 64;
constexpr size_t kNpTableTextBytes = 256;
// Longest line of the network settings file that is read; the rest of a
// longer line is skipped.
constexpr size_t kNpSettingsLineMax = 319;
constexpr const char* kNpSettingsPath = "saves/netplay/network settings";
constexpr double kNpSignInCheckGrace = 5.0;   // seconds the Online card waits for a saved sign-in
constexpr double kNpBrowserWaitRetry = 10.0;  // seconds before the sign-in page offers a retry

struct NetplayFrontState {
  // Dialog requests the model keeps no flag for.
  u8 network_settings_open;
  u8 join_direct_open;
  // "Join Direct" fields.
  char direct_host[kNpDirectHostBytes];
  char direct_port[kNpDirectPortBytes];
  char direct_password[kNpPasswordBytes];
  // The lobby browser opened "Player Name" by itself once.
  u8 name_auto_opened;
  char lobby_name_error[kNpLobbyNameErrorBytes];
  char report_error[kNpReportErrorBytes];
  // "Host Lobby": seats offered and whether that many need two consoles.
  s32 max_players;
  u8 link_mode;
  // "Match found" was opened for the current offer.
  u8 match_popup_shown;
  // The lobby browser's server chat input.
  char server_chat_input[256];
  u8 server_chat_refocus;
  s32 server_chat_seen;
  // Read once per process.
  u8 settings_loaded;
  // The blocked list last handed to the table.
  u8 blocks_pushed;
  std::string blocks_last;
  // Timers in ImGui seconds; the flag says whether each runs.
  u8 sign_in_check_running, browser_wait_running;
  double sign_in_check_start, browser_wait_start;
};
extern NetplayFrontState g_netplay_front;

// Back to the state of a fresh process (tests, and nothing else, call it).
SKARVEL_TEST_SEAM void netplay_front_reset();

// The table's text copied and cut to the buffer ("" for null).
const char* np_table_text(const char* text, char* out, size_t size);
// The signed-in account's name copied into `out` when the player is signed
// in (auth state 2) with a non-empty name; false otherwise (out emptied).
bool np_signed_in_name(const RiravuLauncherCNetplayCallbacks* cb, char* out, size_t size);
// A port text: decimal digits only, 1..65535.
bool np_port_text_valid(const char* text);
// Fills the "Player Name" buffer, clears its error and opens it.
void np_open_player_name(LauncherModel* m, const char* name);
// The lobby server URL field from the table (empty when it gives none).
void np_url_from_table(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb);
// Fills the URL field from the table and opens "Network Settings".
void np_open_network_settings(LauncherModel* m);

// The input delay a match starts with when it was not set by hand, for the
// worst ping of the room (ms), on one console or on two linked ones.
int np_auto_input_delay(int worst_ping_ms, bool link_room);
// The rollback window of a link room for that delay.
int np_auto_rollback_window(int input_delay);
// The host's PLAY: link mode, delay and window from the seats' pings (those
// set by hand stay), the match flag, then the start and the launch.
void np_lobby_start_match(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb, const LobbySnapshot& snap);

// Reads the network settings file into the model once per process.
void np_load_network_settings(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb);
// Hands the blocked list to the table while connected when it changed.
void np_push_blocks(const RiravuLauncherCNetplayCallbacks* cb);

// The dialogs after "Join Direct", in the modal pass's order (the report
// dialog is draw_netplay_report_modal).
void draw_np_automatch_dialog(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb);
void draw_np_match_found_dialog(const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb);
void draw_np_moderation_dialog(LauncherModel* m, const LauncherTheme* th);

// A dialog of the netplay front: opened when `*flag` asks and it is not
// shown yet, centred, `width` wide (0: its own size); true while drawn (then
// EndPopup follows). A flag cleared elsewhere closes it.
bool np_dialog_begin(const char* title, u8* flag, float width);
void np_dialog_close(u8* flag);

// Themed texts: plain, and wrapped at `width` points from the cursor.
void np_text(const ThemeColor& c, const char* text);
void np_wrapped(const ThemeColor& c, const char* text, float width);
// A button whose label is shown as it is (a "##" in a name is text, not an
// ID marker), centred and clipped to the button; `id` names it.
bool np_text_button(const char* id, const char* label, ImVec2 size);
// A tooltip shown while the last item is hovered (also when disabled).
void np_tooltip(const char* text);

}  // namespace TrelvanV4
