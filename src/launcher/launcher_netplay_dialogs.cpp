// The netplay front's dialogs of names, addresses and joining: "Player
// Name", "Network Settings", "Host Lobby", "Join Lobby" and "Join Direct",
// then (launcher_netplay_match_dialogs.cpp) the automatch, moderation and
// report dialogs, all in the modal pass's order. Nothing opens without a
// table from `np_table`.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_netplay_front.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_ports.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

// Draws the popups where a player sets a name, picks a lobby server, hosts a room or joins one.
// draw_netplay_dialogs runs them in turn, and each draws only while its open flag is set:
// np_dialog_begin turns the flag into an ImGui modal, and np_dialog_close clears the flag and
// closes the popup together. The input fields edit buffers in the model or in g_netplay_front
// directly, so Cancel has to restore what must not stay. Work goes out through the callback table,
// whose operations may be null and are tested before use, and a failure comes back as text shown
// in the open dialog.
constexpr float kDialogWide = 520.0f;
constexpr float kButtonW = 120.0f;
constexpr float kNameWrap = 360.0f, kNameFieldW = 320.0f, kSignInW = 200.0f;
constexpr float kUrlFieldW = 440.0f;
constexpr float kLobbyFieldW = 430.0f, kKindComboW = 220.0f, kMaxComboW = 140.0f, kCreateW = 150.0f;
constexpr float kIpColumnW = 300.0f, kPortColumnW = 120.0f;
constexpr float kPasswordW = 320.0f, kDirectHostW = 280.0f, kDirectPortW = 160.0f, kDirectJoinW = 140.0f;
constexpr int kSpectatorsOffered = 4;

// A table without the name_refused operation refuses nothing; with one, any non-zero answer
// refuses the name.
bool refused_name(const RiravuLauncherCNetplayCallbacks* cb, const char* name) {
  return cb->name_refused && cb->name_refused(cb->user, name) != 0;
}
void set_player_name(const RiravuLauncherCNetplayCallbacks* cb, const char* name) {
  if (cb->set_player_name) cb->set_player_name(cb->user, name);
}
// The disc check's message, or `fallback` when it says nothing.
void disc_message(const LauncherModel* m, const char* fallback, char* out, size_t size) {
  copy_str(out, size, m->disc.message);
  if (!out[0]) copy_str(out, size, fallback);
}
// An error that shows until its field is edited.
void field_error(char* error, const ThemeColor& warn, float wrap) {
  // IsItemEdited asks about the item drawn last, so this function has to be called straight after
  // the InputText the error belongs to. On the frame of an edit the error is erased and not drawn.
  if (ImGui::IsItemEdited())
    error[0] = '\0';
  else if (error[0])
    np_wrapped(warn, error, wrap);
}

// ---- "Player Name" ------------------------------------------------------------

void sign_in_block(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb) {
  // Three layouts follow from the state: done, waiting, and a last branch for the rest, which
  // includes a failed attempt, so the sign-in button is offered again after a failure.
  const int state = launcher_netplay_sign_in_state(cb);
  char text[kNpTableTextBytes];
  if (state == NETPLAY_SIGN_IN_DONE) {
    np_text(th->text_dim, "Signed in as");
    ImGui::SameLine();
    np_signed_in_name(cb, text, sizeof text);
    // np_text draws the name in display form itself.
    np_text(th->ok, text[0] ? text : "Signed in");
    // The same buffer held the display name until here. That name has already been drawn, so it
    // may be overwritten with the handle.
    np_table_text(cb->signed_in_handle ? cb->signed_in_handle(cb->user) : "", text, sizeof text);
    if (text[0]) {
      // Two bytes more than the text buffer, so the "@" in front never costs the handle its last
      // character.
      char handle[kNpTableTextBytes + 2];
      std::snprintf(handle, sizeof handle, "@%s", text);
      np_text(th->text_dim, handle);
    }
    if (ImGui::Button("Sign out", ImVec2(kButtonW, 0))) {
      if (cb->sign_out) cb->sign_out(cb->user);
      // An error left from the signed-in name would otherwise stay under the field after the
      // account is gone.
      m->name_prompt_error[0] = '\0';
    }
  } else if (state == NETPLAY_SIGN_IN_WAITING) {
    np_text(th->highlight, "Waiting for Discord\xE2\x80\xA6");
    np_wrapped(th->text_dim, "Finish signing in on the page that opened in your browser, then come back here.",
               kNameWrap);
  } else {
    np_wrapped(th->text_dim,
               "Sign in with Discord so your name is yours across sessions. Optional \xE2\x80\x94 you can play "
               "as a guest.",
               kNameWrap);
    if (ImGui::Button("Sign in with Discord", ImVec2(kSignInW, 0))) {
      // A missing operation is handled like one that returns non-zero. The reason goes into
      // name_prompt_error, which player_name_dialog draws under the name field, and it disappears
      // at the next edit there.
      if (!cb->start_sign_in || cb->start_sign_in(cb->user) != 0) {
        np_table_text(cb->auth_error ? cb->auth_error(cb->user) : "", text, sizeof text);
        copy_str(m->name_prompt_error, sizeof m->name_prompt_error, text[0] ? text : "Could not start the sign-in.");
      } else {
        m->name_prompt_error[0] = '\0';
      }
    }
    // A sign-in that fails after it was started is reported through the state, not through the
    // button's result. Its text is therefore read again on each frame and stays while the state
    // stays failed, whatever is typed in the name field.
    if (state == NETPLAY_SIGN_IN_FAILED) {
      np_table_text(cb->auth_error ? cb->auth_error(cb->user) : "", text, sizeof text);
      if (text[0]) np_wrapped(th->warn, text, kNameWrap);
    }
  }
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
}

// Saves the typed name and closes the dialog, or leaves it open with an error under the field. A
// signed-in player's name goes to the account and the table; a guest's name goes to the settings
// and the table. The caller has already ruled out an empty name.
void save_player_name(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb) {
  const char* name = m->name_prompt_input;
  if (refused_name(cb, name)) {
    copy_str(m->name_prompt_error, sizeof m->name_prompt_error, kNpNameRefused);
    return;
  }
  if (launcher_netplay_signed_in(cb)) {
    // The account can turn down a name that passed refused_name. The table's player name is set
    // only after the account has accepted it, so the two do not drift apart. settings.player_name
    // is not touched on this path and still holds the guest name.
    if (cb->set_account_name && cb->set_account_name(cb->user, name) != 0) {
      copy_str(m->name_prompt_error, sizeof m->name_prompt_error, kNpNameRefused);
      return;
    }
    set_player_name(cb, name);
    np_dialog_close(&m->name_prompt_open);
    return;
  }
  // A guest's lobby keeps following the name until it is named by hand.
  char old_default[sizeof m->lobby_name];
  // Rebuilds the default made from the previous name, so this must run before settings.player_name
  // is overwritten below. With the name going from Ana to Bob, "Ana's Lobby" or an empty lobby
  // name becomes "Bob's Lobby", while "Friday room" is kept. The buffer has the size of
  // lobby_name, so a long default is cut at the same place in both and still compares equal.
  std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->settings.player_name);
  if (!m->lobby_name[0] || std::strcmp(m->lobby_name, old_default) == 0)
    std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", name);
  copy_str(m->settings.player_name, sizeof m->settings.player_name, name);
  set_player_name(cb, m->settings.player_name);
  np_dialog_close(&m->name_prompt_open);
}

// Runs the sign-in block first and the name field after it, so an error set by the sign-in button
// shows under the field in the same frame.
void player_name_dialog(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb) {
  if (!np_dialog_begin("Player Name", &m->name_prompt_open, 0)) return;
  if (cb->sign_in_offered && cb->sign_in_offered(cb->user)) sign_in_block(m, th, cb);
  char account[64];
  // True when there is an account name to fall back on. It is fetched before the field is drawn
  // because Cancel below restores from it.
  const bool named = np_signed_in_name(cb, account, sizeof account);
  np_text(th->text_dim, launcher_netplay_signed_in(cb) ? "Display name (other players see this)" : "Player name");
  ImGui::SetNextItemWidth(kNameFieldW);
  const bool enter = ImGui::InputText("##player_name", m->name_prompt_input, sizeof m->name_prompt_input,
                                      ImGuiInputTextFlags_EnterReturnsTrue);
  field_error(m->name_prompt_error, th->warn, kNameFieldW);
  if (ImGui::Button("Cancel", ImVec2(kButtonW, 0))) {
    // The field edits name_prompt_input in place, so Cancel puts back the account name or, without
    // one, the saved guest name.
    copy_str(m->name_prompt_input, sizeof m->name_prompt_input, named ? account : m->settings.player_name);
    np_dialog_close(&m->name_prompt_open);
    // With no name at all the player is sent back to the dashboard. Clearing name_auto_opened
    // drops the record that the prompt has already opened by itself.
    if (!named && !m->settings.player_name[0]) {
      g_netplay_front.name_auto_opened = 0;
      launcher_model_set_view(m, LAUNCHER_VIEW_DASHBOARD);
    }
  }
  ImGui::SameLine();
  const bool empty = !m->name_prompt_input[0];
  ImGui::BeginDisabled(empty);
  const bool save = ImGui::Button("Save", ImVec2(kButtonW, 0));
  ImGui::EndDisabled();
  // BeginDisabled blocks only the button. Enter in the text field still arrives, so the empty name
  // has to be ruled out here as well.
  if ((save || enter) && !empty) save_player_name(m, cb);
  ImGui::EndPopup();
}

// ---- "Network Settings" -------------------------------------------------------

void network_settings_dialog(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb) {
  if (!np_dialog_begin("Network Settings", &g_netplay_front.network_settings_open, kDialogWide)) return;
  np_text(th->text_dim, "Lobby server URL");
  ImGui::SetNextItemWidth(kUrlFieldW);
  const bool enter = ImGui::InputText("##lobby_server_url", m->lobby_url, sizeof m->lobby_url,
                                      ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::Button("Cancel", ImVec2(kButtonW, 0))) {
    // The field writes straight into m->lobby_url, so the typed text is thrown away by reading the
    // address back from the table.
    np_url_from_table(m, cb);
    np_dialog_close(&g_netplay_front.network_settings_open);
  }
  ImGui::SameLine();
  const bool empty = !m->lobby_url[0];
  ImGui::BeginDisabled(empty);
  const bool save = ImGui::Button("Save", ImVec2(kButtonW, 0));
  ImGui::EndDisabled();
  if ((save || enter) && !empty) {
    // The table receives the new address before np_connect_and_list runs, so the connection is
    // made with that address already in place.
    if (cb->set_lobby_server_address) cb->set_lobby_server_address(cb->user, m->lobby_url);
    np_save_network_settings(m);
    np_connect_and_list(m);
    np_dialog_close(&g_netplay_front.network_settings_open);
  }
  ImGui::EndPopup();
}

// ---- "Host Lobby" -----------------------------------------------------------

struct HostRoom {
  // Copied from the model's host_lan. It picks the cap, hides the spectator choice, and decides in
  // create_lobby how strictly the port is taken.
  bool lan;
  int cap;     // seats a room of this kind may offer, at most 8
  int online;  // seats of an online room
  bool typed;  // the lobby type fixes the seats
  // Shown beside the locked seat count, and set by lobby_kind_row together with typed. It is null
  // while typed is false, so it may be read only when typed is true.
  const char* type_note;
};

// Seats offered, kept within 2 .. the room's cap.
void clamp_seats(const HostRoom& r) {
  // The upper bound is raised to at least 2, because std::clamp needs its low bound not to exceed
  // the high one. With a cap of 4, a stored 8 becomes 4; with a cap of 0 or 1 the result is 2.
  s32& n = g_netplay_front.max_players;
  n = std::clamp<s32>(n, 2, std::max(r.cap, 2));
}

// Does nothing when the table offers no lobby types, which leaves r->typed false and the seat
// count free to choose. Otherwise the type decides the seats, and this must run before
// max_players_row, which reads typed and the note.
void lobby_kind_row(const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb, HostRoom* r) {
  if (!cb->lobby_types_supported || !cb->lobby_types_supported(cb->user)) return;
  static constexpr const char* kKinds[] = {"Standard \xE2\x80\x94 1 console, 2 players",
                                           "DIZ-Avur \xE2\x80\x94 2 consoles, 4 players"};
  // Any answer other than 1, and a missing operation, counts as the standard kind. The value is
  // read before the combo, so a new choice changes the seats and the note on the next frame.
  const int kind = cb->lobby_type && cb->lobby_type(cb->user) == 1 ? 1 : 0;
  np_text(th->text_dim, "Lobby Type");
  ImGui::SetNextItemWidth(kKindComboW);
  if (ImGui::BeginCombo("##host_lobby_kind", kKinds[kind])) {
    for (int k = 0; k < 2; ++k)
      if (ImGui::Selectable(kKinds[k], k == kind) && cb->set_lobby_type) cb->set_lobby_type(cb->user, k);
    ImGui::EndCombo();
  }
  r->typed = true;
  if (kind == 1) {
    ImGui::SameLine();
    np_text(th->text_dim, "P1/P2 on console A, P3/P4 on console B");
    // Written again on every frame the dialog is drawn, so a count picked earlier cannot outlast a
    // change of type.
    g_netplay_front.max_players = 4;
    r->type_note = "(set by lobby type)";
  } else {
    g_netplay_front.max_players = 2;
    r->type_note = "(one console seats 2)";
  }
  ImGui::Spacing();
}

void max_players_row(const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb, const HostRoom& r) {
  // Switching between online and LAN changes the cap between frames, so the stored count is
  // brought into range before it is shown as the preview.
  clamp_seats(r);
  np_text(th->text_dim, "Max Players");
  // With a cap below 3 the only possible count is 2, and a lobby type has already fixed its own,
  // so in both cases the combo is shown but cannot be opened.
  const bool locked = r.cap < 3 || r.typed;
  char preview[16];
  std::snprintf(preview, sizeof preview, "%d", int(g_netplay_front.max_players));
  ImGui::SetNextItemWidth(kMaxComboW);
  ImGui::BeginDisabled(locked);
  if (ImGui::BeginCombo("##host_max_players", preview)) {
    for (int n = 2; n <= r.cap; ++n) {
      char item[16];
      std::snprintf(item, sizeof item, "%d", n);
      if (!ImGui::Selectable(item, n == g_netplay_front.max_players)) continue;
      g_netplay_front.max_players = n;
      if (cb->link_mode_for_players) {
        // Picking a seat count may also settle the link mode. A negative answer means no opinion
        // and keeps the current mode, 0 turns it off and a positive value turns it on. This
        // happens only on a pick, not on each frame.
        const int link = cb->link_mode_for_players(cb->user, n);
        if (link >= 0) g_netplay_front.link_mode = link != 0;
      }
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  char note[96];
  // Explains a LAN cap that is lower than the online one. With a cap of 2 and 8 seats online, the
  // notes read "(LAN / Direct IP rooms are 2-player)" and "Host online for up to 8 players." Other
  // locked cases get the single note below.
  if (r.cap < r.online && r.lan && !r.typed) {
    ImGui::SameLine();
    std::snprintf(note, sizeof note, "(LAN / Direct IP rooms are %d-player)", r.cap);
    np_text(th->text_dim, note);
    ImGui::SameLine();
    std::snprintf(note, sizeof note, "Host online for up to %d players.", r.online);
    np_text(th->text_dim, note);
  } else if (locked) {
    ImGui::SameLine();
    np_text(th->text_dim, r.typed ? r.type_note : "(this game is 2-player)");
  }
}

// Shows the address to advertise and the port. One address or none is a read-only field; two or
// more become a combo.
void host_address_table(LauncherModel* m, const LauncherTheme* th) {
  if (!ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) return;
  ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, kIpColumnW);
  ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, kPortColumnW);
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  np_text(th->text_dim, "Advertised IP Address");
  ImGui::TableNextColumn();
  np_text(th->text_dim, "Port");
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::SetNextItemWidth(-FLT_MIN);
  // The count comes from outside this function, so it is held within the size of lobby_host_ips
  // before it is used as a loop bound.
  const int count = std::clamp<int>(m->lobby_host_ip_count, 0, kLobbyHostAddresses);
  if (count < 2) {
    ImGui::InputText("##host_ip", m->lobby_host_ip, sizeof m->lobby_host_ip, ImGuiInputTextFlags_ReadOnly);
  } else if (ImGui::BeginCombo("##host_ip", m->lobby_host_ip)) {
    for (int i = 0; i < count; ++i) {
      // Sealing works on a copy, so the model's own list stays as it was while it is being shown.
      HostAddress a = m->lobby_host_ips[i];
      np_seal(&a);
      char item[sizeof a.address + sizeof a.label + 8];
      if (a.label[0])
        std::snprintf(item, sizeof item, "%s (%s)", a.address, a.label);
      else
        copy_str(item, sizeof item, a.address);
      const bool current = std::strcmp(a.address, m->lobby_host_ip) == 0;
      // Two entries can produce the same text, and ImGui derives a widget's identity from its
      // label, so the index keeps the rows apart.
      ImGui::PushID(i);
      if (ImGui::Selectable(item, current)) {
        copy_str(m->lobby_host_ip, sizeof m->lobby_host_ip, a.address);
        // A pick by hand is also kept as the preferred address and saved at once, even if the
        // dialog is cancelled afterwards.
        copy_str(m->lobby_preferred_ip, sizeof m->lobby_preferred_ip, a.address);
        np_save_network_settings(m);
      }
      if (current) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::TableNextColumn();
  ImGui::SetNextItemWidth(-FLT_MIN);
  ImGui::InputText("##host_port", m->lobby_port, sizeof m->lobby_port, ImGuiInputTextFlags_CharsDecimal);
  // Saves once when the field is left after a change, not at each typed digit.
  if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
  ImGui::EndTable();
}

// The format must hold exactly one %s, which takes the port text.
void host_error(LauncherModel* m, const char* format, const char* port) {
  std::snprintf(m->host_dialog_error, sizeof m->host_dialog_error, format, port);
}

// Checks the name, the disc and the port in that order, then pushes the match options and asks the
// table for the room. Each failed step returns with a message and leaves the dialog open, except
// that a missing create operation returns silently. Model fields describing the room are written
// only after success.
void create_lobby(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb, const HostRoom& r) {
  constexpr const char* kPortTaken = "Port %s is already in use. Choose a different port for this LAN lobby.";
  constexpr const char* kNoHostPort = "No free UDP port near %s. Try again.";
  // An empty name is not checked, because "Netplay Lobby" takes its place in the create call. A
  // refusal goes to its own buffer, so it appears under the name field and not at the bottom of
  // the dialog.
  if (m->lobby_name[0] && refused_name(cb, m->lobby_name)) {
    copy_str(g_netplay_front.lobby_name_error, sizeof g_netplay_front.lobby_name_error, kNpLobbyNameRefused);
    return;
  }
  if (!launcher_model_netplay_disc_ok(m)) {
    disc_message(m, "Disc TOC not valid for netplay.", m->host_dialog_error, sizeof m->host_dialog_error);
    return;
  }
  if (!cb->create_lobby) return;
  // An online room needs the lobby server, so the connection is started before the room is
  // created.
  if (!r.lan) np_connect_and_list(m);
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->lobby_host_ip[0] ? m->lobby_host_ip : "127.0.0.1",
                m->lobby_port[0] ? m->lobby_port : "7777");
  const int port = launcher_endpoint_port(endpoint);
  if (!r.lan) {
    // An online room may move to another port, while a LAN room below insists on the typed one and
    // fails if it is taken. If 7777 is typed and the search returns 7779, the endpoint is
    // rewritten to end in 7779 and the room is created there.
    const int free_port = launcher_udp_find_free_port(port, LAUNCHER_PORT_TRIES);
    if (free_port < 0 ||
        (free_port != port && launcher_endpoint_set_port(endpoint, int(sizeof endpoint), free_port) != 0)) {
      host_error(m, kNoHostPort, m->lobby_port);
      return;
    }
  } else if (!launcher_udp_port_available(port)) {
    host_error(m, kPortTaken, m->lobby_port);
    return;
  }
  // The options go to the table before create_lobby is called, so they are already set when the
  // room is made.
  clamp_seats(r);
  if (cb->set_link_mode) cb->set_link_mode(cb->user, g_netplay_front.link_mode);
  if (cb->set_input_prediction) cb->set_input_prediction(cb->user, m->lobby_input_prediction);
  if (cb->set_input_delay) cb->set_input_delay(cb->user, m->lobby_input_delay);
  const int result = cb->create_lobby(cb->user, m->lobby_name[0] ? m->lobby_name : "Netplay Lobby", endpoint,
                                      m->lobby_password, &m->settings, r.lan ? 1 : 0, g_netplay_front.max_players);
  // The port can still be lost between the test above and the real bind, so -4 gets the same port
  // messages as the test.
  if (result == -4) {
    host_error(m, r.lan ? kPortTaken : kNoHostPort, m->lobby_port);
    return;
  }
  if (result != 0) {
    copy_str(m->host_dialog_error, sizeof m->host_dialog_error, "Could not create lobby.");
    return;
  }
  // The port may have moved during the search, so it is taken back from the endpoint: the text
  // after the last colon replaces what was typed. This and the preferred address must be set
  // before np_save_network_settings, so that the save sees the final values.
  const char* colon = std::strrchr(endpoint, ':');
  copy_str(m->lobby_port, sizeof m->lobby_port, colon ? colon + 1 : endpoint);
  copy_str(m->lobby_room_address, sizeof m->lobby_room_address, endpoint);
  copy_str(m->lobby_preferred_ip, sizeof m->lobby_preferred_ip, m->lobby_host_ip);
  np_save_network_settings(m);
  m->lobby_room_size = g_netplay_front.max_players;
  m->host_dialog_error[0] = '\0';
  // A room created without a live server connection counts as a LAN room, even if online hosting
  // was asked for.
  m->lobby_lan_room = r.lan || !(cb->is_connected && cb->is_connected(cb->user)) ? 1 : 0;
  np_dialog_close(&m->host_dialog_open);
}

void host_lobby_dialog(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb) {
  // The error belongs to one opening of the dialog.
  if (!m->host_dialog_open) m->host_dialog_error[0] = '\0';
  if (!np_dialog_begin("Host Lobby", &m->host_dialog_open, kDialogWide)) return;
  np_text(th->text_dim, "Lobby name");
  ImGui::SetNextItemWidth(kLobbyFieldW);
  ImGui::InputText("##host_lobby_name", m->lobby_name, sizeof m->lobby_name);
  field_error(g_netplay_front.lobby_name_error, th->warn, kLobbyFieldW);
  ImGui::Spacing();

  // Built anew on each frame from the model, so a change of LAN or online, or of lobby type, is
  // picked up without any reset.
  HostRoom r{};
  r.lan = m->host_lan != 0;
  // The room's own limit is cut to kLobbySeats, the number of seats a lobby snapshot is walked
  // for.
  r.cap = std::min(launcher_model_netplay_room_max_players(m, r.lan ? 1 : 0), kLobbySeats);
  r.online = launcher_model_netplay_room_max_players(m, 0);
  lobby_kind_row(th, cb, &r);
  max_players_row(th, cb, r);
  if (cb->spectators_enabled && cb->set_spectators_allowed && !r.lan) {
    bool allow = cb->spectators_enabled(cb->user) != 0;
    if (ImGui::Checkbox("Allow Spectators", &allow)) cb->set_spectators_allowed(cb->user, allow ? 1 : 0);
    ImGui::SameLine();
    char note[64];
    std::snprintf(note, sizeof note, "up to %d, on top of the players", kSpectatorsOffered);
    np_text(th->text_dim, note);
  }
  host_address_table(m, th);
  np_text(th->text_dim, "Password (optional)");
  ImGui::SetNextItemWidth(kLobbyFieldW);
  ImGui::InputText("##host_password", m->lobby_password, sizeof m->lobby_password, ImGuiInputTextFlags_Password);

  if (ImGui::Button("Cancel", ImVec2(kButtonW, 0))) {
    m->host_dialog_error[0] = '\0';
    np_dialog_close(&m->host_dialog_open);
  }
  ImGui::SameLine();
  const bool disc_ok = launcher_model_netplay_disc_ok(m) != 0;
  const char* ip = m->lobby_host_ip;
  // The address field can hold the status words "Unavailable" and "Detecting..." in place of an
  // address, and a room must not be advertised under either.
  const bool ready = np_port_text_valid(m->lobby_port) && ip[0] && std::strcmp(ip, "Unavailable") != 0 &&
                     std::strcmp(ip, "Detecting...") != 0 && disc_ok;
  ImGui::BeginDisabled(!ready);
  const bool create = ImGui::Button("Create Lobby", ImVec2(kCreateW, 0));
  ImGui::EndDisabled();
  // The button is grey without a reason next to it, so a failed disc check explains itself in the
  // tooltip. The other blocking conditions can be seen in the fields above.
  if (!disc_ok) {
    char why[sizeof m->disc.message];
    disc_message(m, "Mount the supported .cue dump for netplay.", why, sizeof why);
    np_tooltip(why);
  }
  if (create && ready) create_lobby(m, cb, r);
  if (m->host_dialog_error[0]) np_text(th->warn, m->host_dialog_error);
  ImGui::EndPopup();
}

// ---- Joining ------------------------------------------------------------------

void join_lobby_dialog(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb) {
  // password_prompt_open is the flag, yet the dialog handles the whole join of the selected row,
  // not just the password.
  if (!np_dialog_begin("Join Lobby", &m->password_prompt_open, 0)) return;
  ImGui::SetNextItemWidth(kPasswordW);
  ImGui::InputText("Password", m->password_input, sizeof m->password_input, ImGuiInputTextFlags_Password);
  if (m->lobby_status[0]) np_text(th->warn, m->lobby_status);
  if (ImGui::Button("Cancel", ImVec2(kButtonW, 0))) np_dialog_close(&m->password_prompt_open);
  ImGui::SameLine();
  if (ImGui::Button("Join", ImVec2(kButtonW, 0))) {
    LobbyListEntry e{};
    // The list may have changed while the password was typed, so the entry is fetched again at the
    // click. A negative selection or a failed fetch ends here with a message.
    if (!cb->lobby_get || !cb->join_lobby || m->lobby_selected < 0 || !cb->lobby_get(cb->user, m->lobby_selected, &e)) {
      copy_str(m->lobby_status, sizeof m->lobby_status, "Selected lobby is no longer available.");
    } else {
      np_seal(&e);
      int r = 0;
      // False means no join was attempted and the status is already written; r is meaningful only
      // when it returns true. Then 0 is success, -2 a wrong password and -3 no host at that
      // address. After a failure the dialog stays open for another try.
      if (!np_join_from_local_port(m, cb, e, m->password_input, &r)) {
        // The status already says no port was free.
      } else if (r == 0) {
        np_enter_joined_room(m, e.id, e.max_players);
        m->lobby_status[0] = '\0';
        np_dialog_close(&m->password_prompt_open);
      } else {
        copy_str(m->lobby_status, sizeof m->lobby_status,
                 r == -3   ? "No LAN/Direct IP lobby at that address."
                 : r == -2 ? "Incorrect password."
                           : "Could not join lobby.");
      }
    }
  }
  ImGui::EndPopup();
}

void join_direct_dialog(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb) {
  NetplayFrontState& f = g_netplay_front;
  if (!np_dialog_begin("Join Direct", &f.join_direct_open, 0)) return;
  np_wrapped(th->text,
             "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 hosts "
             "announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the waiting "
             "room open. Use their LAN IP on the same network, or their Public IP with UDP port-forwarded to the host "
             "PC. Online (Kelmoor) lobbies: join from the server list instead.",
             kDialogWide);
  ImGui::SetNextItemWidth(kDirectHostW);
  ImGui::InputText("Host IP", f.direct_host, sizeof f.direct_host);
  ImGui::SetNextItemWidth(kDirectPortW);
  ImGui::InputText("Port", f.direct_port, sizeof f.direct_port, ImGuiInputTextFlags_CharsDecimal);
  ImGui::SetNextItemWidth(kDirectHostW);
  ImGui::InputText("Password (optional)", f.direct_password, sizeof f.direct_password, ImGuiInputTextFlags_Password);
  if (m->lobby_status[0]) np_text(th->warn, m->lobby_status);
  if (ImGui::Button("Cancel", ImVec2(kButtonW, 0))) np_dialog_close(&f.join_direct_open);
  ImGui::SameLine();
  // Both parts are required before the button works, so the id built below has a host and a valid
  // port.
  const bool ready = f.direct_host[0] && np_port_text_valid(f.direct_port);
  ImGui::BeginDisabled(!ready);
  const bool go = ImGui::Button("Join Direct", ImVec2(kDirectJoinW, 0));
  ImGui::EndDisabled();
  if (go && ready && cb->join_lobby) {
    LobbyListEntry e{};
    // A direct join has no list row, so an id is made up in the form LAN rows use: host "den-pc"
    // and port 7777 give the prefix followed by "den-pc:7777".
    const int n = std::snprintf(e.id, sizeof e.id, "%s%s:%s", kLanLobbyPrefix, f.direct_host[0] ? f.direct_host : "127.0.0.1",
                                f.direct_port[0] ? f.direct_port : "7777");
    // snprintf returns the length the full text needs, without the terminator, so a result equal
    // to the buffer size already means a cut. In a 64-byte buffer 63 characters fit and 64 do not.
    if (n < 0 || size_t(n) >= sizeof e.id) {
      // A cut address would reach some other host.
      copy_str(m->lobby_status, sizeof m->lobby_status, "That host address is too long.");
    } else {
      int r = 0;
      if (!np_join_from_local_port(m, cb, e, f.direct_password, &r)) {
        // The status already says no port was free.
      } else if (r == 0) {
        // No list entry supplied a seat count here, so 0 is passed where join_lobby_dialog passes
        // the entry's max_players.
        np_enter_joined_room(m, e.id, 0);
        m->lobby_status[0] = '\0';
        np_dialog_close(&f.join_direct_open);
      } else {
        copy_str(m->lobby_status, sizeof m->lobby_status,
                 r == -3   ? "No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                             "forwarded, and the firewall allows the game port."
                 : r == -2 ? "Incorrect password."
                           : "Could not join (lobby full, already started, or game/version mismatch).");
      }
    }
  }
  ImGui::EndPopup();
}

}  // namespace

// Returns true only when the popup is open and should be filled, and the caller must then finish
// with ImGui::EndPopup. After false there is nothing to end. A width of 0 lets the window size
// itself to its content.
bool np_dialog_begin(const char* title, u8* flag, float width) {
  // OpenPopup is called only when the flag is set and the popup is not yet open. If a popup were
  // closed without clearing its flag, this line would open it again on the next frame, which is
  // why np_dialog_close does both.
  if (*flag && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
  const ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoSavedSettings | (width > 0 ? 0 : ImGuiWindowFlags_AlwaysAutoResize);
  if (!ImGui::BeginPopupModal(title, nullptr, flags)) return false;
  // The flag can be cleared from outside the dialog. The popup is then still open in ImGui, so it
  // has to be begun once more in order to be closed.
  if (!*flag) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
  }
  return true;
}

void np_dialog_close(u8* flag) {
  *flag = 0;
  // Acts on the popup being drawn, so this may be called only between np_dialog_begin and
  // EndPopup. The caller goes on drawing the rest of the frame and still calls EndPopup.
  ImGui::CloseCurrentPopup();
}

// Called for each frame, whether or not a dialog is open: a dialog whose flag was cleared
// elsewhere needs its call to close its popup.
void draw_netplay_dialogs(LauncherModel* m, const LauncherTheme* th) {
  const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
  if (!cb) return;
  player_name_dialog(m, th, cb);
  network_settings_dialog(m, th, cb);
  host_lobby_dialog(m, th, cb);
  join_lobby_dialog(m, th, cb);
  join_direct_dialog(m, th, cb);
  draw_np_automatch_dialog(m, th, cb);
  draw_np_match_found_dialog(th, cb);
  draw_np_moderation_dialog(m, th);
  draw_netplay_report_modal(m, th);
}

}  // namespace TrelvanV4
