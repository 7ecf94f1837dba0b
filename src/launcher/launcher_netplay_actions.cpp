// The actions behind the netplay page's buttons: connecting and listing
// lobbies, joining one, hosting, automatch, this machine's addresses and the
// network settings file. They reach the netplay layer only through the host's
// table (np_table), write their messages into `lobby_status`, and do nothing
// without a table; the settings file is the model's own and is written
// either way.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/atomic_file.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_netplay_front.h"
#include "launcher/launcher_ports.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_text.h"

namespace TrelvanV4 {

namespace {

// Matches the -3 that the table's `join_lobby` answers. Any other non-zero answer, -2 for a wrong
// password included, ends in the general "Could not join lobby." text.
constexpr int kJoinNobodyThere = -3;
constexpr int kBindAddressBytes = 64;
constexpr int kLocalAddressBytes = 64;
constexpr mode_t kSettingsFolderMode = 0755;
// The parent comes before its child because `mkdir` creates one level at a time; in the other
// order a first save would fail.
constexpr const char* kSettingsFolders[] = {"saves", "saves/netplay"};

void set_status(LauncherModel* m, const char* text) { copy_utf8(m->lobby_status, sizeof m->lobby_status, text); }

// Room for an account name before the lobby name is cut from it.
constexpr size_t kAccountNameBytes = 256;

// Names the player, connects unless a connection is up or under way, and
// asks for the lobby list.
void connect_sequence(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb) {
  // The name is handed over before the connection starts, and an empty one is not sent at all.
  const char* name = m->settings.player_name;
  if (name[0] && cb->set_player_name) cb->set_player_name(cb->user, name);
  const bool connected = launcher_netplay_autostart(cb) != 0;
  m->lobby_list_pending = 1;
  if (!connected) set_status(m, "Connecting to lobby server…");
}

// Looks only at the first `lobby_host_ip_count` entries, so addresses left in the array from an
// earlier refresh do not count as duplicates.
bool host_address_listed(const LauncherModel* m, const char* address) {
  for (int i = 0; i < m->lobby_host_ip_count; ++i)
    if (std::strcmp(m->lobby_host_ips[i].address, address) == 0) return true;
  return false;
}

// A settings value up to its first line break: a break would start a line of
// its own and be read back as another key.
std::string settings_value(const char* text, size_t size) {
  // `strnlen` keeps the read inside the field even when the field holds no NUL.
  const std::string value(text, strnlen(text, size));
  // Without a line break the search gives `npos` and `substr` keeps the whole value; "abc\r\nx=1"
  // gives "abc".
  return value.substr(0, value.find_first_of("\r\n"));
}

// An existing folder counts as ready, but a plain file of that name does not. `errno` is tested
// before `stat` runs, since that call may overwrite it.
bool folder_ready(const char* path) {
  if (::mkdir(path, kSettingsFolderMode) == 0) return true;
  struct stat st {};
  return errno == EEXIST && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void np_connect_and_list(LauncherModel* m) {
  const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
  if (!cb) return;
  connect_sequence(m, cb);
}

void np_refresh_lobby_list(LauncherModel* m) {
  const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
  if (!cb) return;
  // The LAN list needs no server connection, so this branch skips `connect_sequence` and switches
  // discovery on before asking for the list.
  if (m->lobby_kind == kLobbyKindLan) {
    if (cb->lan_discover) cb->lan_discover(cb->user, 1);
    if (cb->request_lobby_list) cb->request_lobby_list(cb->user);
    m->lobby_list_pending = 1;
    m->lobby_status[0] = '\0';
  } else {
    connect_sequence(m, cb);
  }
  // The selection is an index into the old list. Kept across a refresh, it could point at a
  // different lobby; -1 makes `np_join_selected` ask for a new choice.
  m->lobby_selected = -1;
}

void np_join_selected(LauncherModel* m) {
  const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
  if (!cb) return;
  if (m->lobby_selected < 0) {
    set_status(m, "Select a lobby from the server list.");
    return;
  }
  LobbyListEntry entry{};
  // The entry is fetched again by index at the moment of joining, so a row that has vanished since
  // it was drawn ends here with a message.
  if (!cb->lobby_get || !cb->lobby_get(cb->user, m->lobby_selected, &entry)) {
    set_status(m, "Selected lobby is no longer available.");
    return;
  }
  np_seal(&entry);
  // A locked lobby is not joined here: the old password is wiped and the prompt opened.
  if (entry.needs_password) {
    m->password_input[0] = '\0';
    m->password_prompt_open = 1;
    return;
  }
  if (!cb->join_lobby) return;
  int result = 0;
  // On false the status already names the port problem, so no other message is written over it.
  if (!np_join_from_local_port(m, cb, entry, "", &result)) return;
  if (result == kJoinNobodyThere) {
    set_status(m,
               "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    return;
  }
  if (result != 0) {
    set_status(m, "Could not join lobby.");
    return;
  }
  np_enter_joined_room(m, entry.id, entry.max_players);
}

// True means only that the join was attempted; whether it succeeded is in `result`, which stays
// untouched on false.
bool np_join_from_local_port(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb, const LobbyListEntry& lobby,
                             const char* password, int* result) {
  char bind[kBindAddressBytes] = {};
  if (launcher_udp_prepare_guest_bind(bind, kBindAddressBytes) != 0) {
    set_status(m, "No free UDP port near 7778. Try again.");
    return false;
  }
  *result = cb->join_lobby(cb->user, &lobby, password, bind);
  return true;
}

void np_enter_joined_room(LauncherModel* m, const char* id, int max_players) {
  const size_t prefix = std::strlen(kLanLobbyPrefix);
  const bool lan = std::strncmp(id, kLanLobbyPrefix, prefix) == 0;
  m->lobby_lan_room = lan ? 1 : 0;
  copy_str(m->lobby_room_address, sizeof m->lobby_room_address, lan ? id + prefix : "");
  // A `max_players` of 4 is kept, while 0 or 1 is taken as no usable size and replaced by the
  // model's count.
  m->lobby_room_size = max_players >= 2 ? max_players : launcher_model_netplay_room_max_players(m, lan ? 1 : 0);
}

void np_refresh_host_ip(LauncherModel* m) {
  const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
  if (!cb) return;
  m->lobby_host_ip_count = 0;
  // Each pass adds at most one entry, so the count cannot exceed `kLobbyHostAddresses`. Empty and
  // repeated addresses are skipped but still use up a pass.
  for (int i = 0; i < kLobbyHostAddresses && cb->host_address_get; ++i) {
    HostAddress entry{};
    if (!cb->host_address_get(cb->user, i, &entry)) break;
    np_seal(&entry);
    if (!entry.address[0] || host_address_listed(m, entry.address)) continue;
    m->lobby_host_ips[m->lobby_host_ip_count++] = entry;
  }
  // The single local address is only a fallback for when the list gave nothing usable.
  if (m->lobby_host_ip_count == 0 && cb->local_address) {
    char local[kLocalAddressBytes] = {};
    if (cb->local_address(cb->user, local, kLocalAddressBytes)) {
      local[kLocalAddressBytes - 1] = '\0';
      if (local[0]) {
        HostAddress& entry = m->lobby_host_ips[m->lobby_host_ip_count++];
        entry = HostAddress{};
        copy_str(entry.address, sizeof entry.address, local);
        copy_str(entry.label, sizeof entry.label, "Local network");
      }
    }
  }
  if (m->lobby_host_ip_count == 0) {
    // `lobby_preferred_ip` is left alone here, so the player's choice can still be matched by a
    // later refresh.
    copy_str(m->lobby_host_ip, sizeof m->lobby_host_ip, "Unavailable");
    return;
  }
  // The saved preference wins over the address shown last. If neither is in the new list, the
  // first entry is taken, and it then replaces the preference too.
  const char* wanted = m->lobby_preferred_ip[0] ? m->lobby_preferred_ip : m->lobby_host_ip;
  const HostAddress* chosen = &m->lobby_host_ips[0];
  for (int i = 0; i < m->lobby_host_ip_count; ++i)
    if (std::strncmp(m->lobby_host_ips[i].address, wanted, sizeof m->lobby_host_ip) == 0) {
      chosen = &m->lobby_host_ips[i];
      break;
    }
  copy_str(m->lobby_host_ip, sizeof m->lobby_host_ip, chosen->address);
  copy_str(m->lobby_preferred_ip, sizeof m->lobby_preferred_ip, chosen->address);
}

int np_save_network_settings(LauncherModel* m) {
  if (!m) return -1;
  for (const char* folder : kSettingsFolders)
    if (!folder_ready(folder)) return -1;
  const bool preferred = m->lobby_preferred_ip[0] != '\0';
  std::string bytes = "lobby_url=" + settings_value(m->lobby_url, sizeof m->lobby_url) + "\n";
  bytes += "preferred_ip=" +
           (preferred ? settings_value(m->lobby_preferred_ip, sizeof m->lobby_preferred_ip)
                      : settings_value(m->lobby_host_ip, sizeof m->lobby_host_ip)) +
           "\n";
  bytes += "preferred_port=" + settings_value(m->lobby_port, sizeof m->lobby_port) + "\n";
  return config_write_file_replacing(kNpSettingsPath, bytes) ? 0 : -1;
}

void np_host_action(LauncherModel* m) {
  const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
  if (!cb) return;
  // The checks run in order, disc first and then name, and each returns before anything is
  // connected or the host dialog is opened.
  if (!launcher_model_netplay_disc_ok(m)) {
    const bool has_message = strnlen(m->disc.message, sizeof m->disc.message) > 0;
    set_status(m, has_message ? m->disc.message : "Mount the supported .cue dump before hosting.");
    return;
  }
  // Filled only when the player is signed in with a name.
  char account[kAccountNameBytes] = {};
  launcher_netplay_player_name(cb, account, int(sizeof account));
  if (!account[0] && !m->settings.player_name[0]) {
    np_open_player_name(m, m->settings.player_name);
    return;
  }
  m->host_lan = m->lobby_kind == kLobbyKindLan ? 1 : 0;
  if (m->lobby_kind == kLobbyKindOnline) connect_sequence(m, cb);
  np_refresh_host_ip(m);
  // Only an empty name is filled in, so one typed earlier survives. The account name goes before
  // the local one: "Player" gives "Player's Lobby".
  if (!m->lobby_name[0]) {
    const std::string name = std::string(account[0] ? account : m->settings.player_name) + "'s Lobby";
    copy_utf8(m->lobby_name, sizeof m->lobby_name, name.c_str());
  }
  m->lobby_password[0] = '\0';
  m->host_dialog_open = 1;
}

void np_automatch_action(LauncherModel* m) {
  const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
  if (!cb) return;
  // The same button joins and leaves: pressed while queued, it only leaves.
  const bool queued = launcher_netplay_automatch_state(cb) == NETPLAY_AUTOMATCH_QUEUED;
  if (queued) {
    if (cb->automatch_leave) cb->automatch_leave(cb->user);
    return;
  }
  // The chooser opens from two queues up. With one, or without the count slot, the empty id asks
  // for the default queue.
  if (cb->automatch_mode_count && cb->automatch_mode_count(cb->user) > 1) {
    m->automatch_chooser_open = 1;
    return;
  }
  if (!cb->automatch_join) return;
  np_automatch_join(m, cb, "");
}

void np_automatch_join(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb, const char* id) {
  if (cb->automatch_join && cb->automatch_join(cb->user, id) == 0) {
    m->lobby_status[0] = '\0';
    return;
  }
  // The table's text is only valid until its next call, and unterminated
  // texts are cut to our buffer.
  char why[kNpTableTextBytes];
  // A missing slot is treated as an empty text, which leads to the general message below.
  np_table_text(cb->matchmaking_text ? cb->matchmaking_text(cb->user) : "", why, sizeof why);
  set_status(m, why[0] ? why : "Could not join the automatch queue.");
}

}  // namespace TrelvanV4
