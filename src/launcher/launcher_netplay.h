// The launcher's netplay front: the records the host's netplay table fills,
// the actions behind the netplay buttons, the chat panel, the lobby room and
// the pieces the netplay views share. Everything here talks to the table of
// launcher_netplay_callbacks.h through the model's `netplay_callbacks`, and
// does nothing unless the model's `netplay_available` is set and the table
// is present: this program's start-up gives neither, so none of it runs
// here; a host built with a netplay layer hands both over.
//
// Texts in the records are filled by the table, which lies outside this
// program: `np_seal` sets the last byte of every text field to NUL, and
// every reader calls it on a record it fetched before using it.
#pragma once
#include <cstddef>

#include "core/psx_types.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_netplay_callbacks.h"
#include "launcher/launcher_netplay_records.h"
#include "launcher/launcher_theme.h"

struct ImGuiInputTextCallbackData;


namespace TrelvanV4 {

void np_seal(LobbyListEntry* e);
void np_seal(NetplayMember* e);
void np_seal(HostAddress* e);
void np_seal(LobbyPlanEntry* e);
void np_seal(ChatLine* e);
void np_seal(NetplayOnlinePlayer* e);
void np_seal(NetplayQueue* e);
void np_seal(NetplayMatchInfo* e);

// The model's table when netplay is available and the table present, else
// null: the one gate every netplay action and view passes.
const RiravuLauncherCNetplayCallbacks* np_table(const LauncherModel* m);

// The model's `lobby_kind` values.
constexpr int kLobbyKindLan = 1;
constexpr int kLobbyKindOnline = 2;
// A LAN lobby's id: this prefix, then its address and port.
constexpr const char* kLanLobbyPrefix = "lan:";
// What the player reads when the server refuses a player or lobby name,
// whether the refusal comes from the dialog's own check or the server.
constexpr const char* kNpNameRefused = "That name can't be used. Please pick another one.";
constexpr const char* kNpLobbyNameRefused = "That lobby name can't be used. Please rename the lobby.";

// --- Actions behind the netplay buttons -------------------------------------
void np_connect_and_list(LauncherModel* m);
void np_refresh_lobby_list(LauncherModel* m);
void np_join_selected(LauncherModel* m);
// Joins `lobby` from a freshly bound local port with the join's answer in
// `result`; false when no port could be bound (the status says so). The
// table's `join_lobby` must be present.
bool np_join_from_local_port(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb, const LobbyListEntry& lobby,
                             const char* password, int* result);
// The model after joining the lobby whose id is `id`: a LAN room keeps its
// address without the "lan:" prefix; the room's seats are `max_players`
// when two or more, else the launcher's count for its kind.
void np_enter_joined_room(LauncherModel* m, const char* id, int max_players);
void np_refresh_host_ip(LauncherModel* m);
// Writes "saves/netplay/network settings" (temporary file renamed over the
// old one); 0 written, non-zero when a folder, the file or a write failed.
int np_save_network_settings(LauncherModel* m);
// The footer's Host and automatch buttons.
void np_host_action(LauncherModel* m);
void np_automatch_action(LauncherModel* m);
// Joins automatch queue `id` ("" for the only one): success clears
// `lobby_status`, a refusal (or no join slot) writes the table's
// `matchmaking_text` or "Could not join the automatch queue." there.
void np_automatch_join(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb, const char* id);

// --- Widgets -----------------------------------------------------------------
// A 150-pixel card button; the cursor ends 164 pixels below its top.
bool np_mode_card(const LauncherTheme* th, const char* id, const char* title, const char* text, float width,
                  bool enabled);

// --- Chat and people ---------------------------------------------------------
struct ChatPanelIo {
  void* user;
  int (*send)(void* user, const char* text);  // 0 sent
  int (*count)(void* user);
  int (*get)(void* user, int index, ChatLine* out);  // 0 no line
};
void draw_chat_panel(LauncherModel* m, const LauncherTheme* th, const ChatPanelIo* io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* refusal,
                     char* input /* 256 bytes */, u8* refocus, s32* last_serial);
void np_player_menu(LauncherModel* m, const LauncherTheme* th, const char* account_id, const char* name,
                    const char* message_id);
void np_draw_country_flag(const LauncherTheme* th, const char* code);
// Sequence form of a display text (`out` holds 1024 bytes).
void emoji_restore(const char* text, char* out);
int emoji_input_callback(ImGuiInputTextCallbackData* data);

// --- The lobby room ------------------------------------------------------------
constexpr int kLobbySeats = 8;
constexpr int kLobbySpectators = 4;
struct LobbySnapshot {
  NetplayMember seats[kLobbySeats];
  u8 seat_present[kLobbySeats];
  NetplayMember spectators[kLobbySpectators];
  u8 spectator_present[kLobbySpectators];
  s32 seat_count;       // 2..8
  s32 spectator_count;  // 0..4
  s32 spectator_base;
  s32 seated;
  s32 not_ready_count;
  char not_ready_names[160];
  u8 is_host;
  u8 linked_consoles;
};
void np_lobby_snapshot(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb, LobbySnapshot* out);
void np_ingest_last_error(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb);
void np_try_launch(LauncherModel* m);
void np_copyable_readonly_input(const char* id, const char* text, size_t size, const LauncherTheme* th);

// The room's dialogs, drawn by `draw_lobby` after the room every frame:
// "Lobby Settings" (while `lobby_settings_open`), the "Swap seats?" request
// and "Lobby Mods" (while `lobby_mods_open`, with a mod provider).
void draw_lobby_settings_dialog(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb);
void draw_lobby_swap_dialog(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb);
void draw_lobby_mods_dialog(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb);

// ImGui time (seconds) until which incoming seat-swap requests are declined.
extern double g_lobby_decline_until;
// Set while the room view is shown; the follow rule clears it on every
// switch into or out of the room.
extern u8 g_lobby_view_active;

// --- The netplay views' dialogs --------------------------------------------------
void draw_netplay_report_modal(LauncherModel* m, const LauncherTheme* th);

}  // namespace TrelvanV4
