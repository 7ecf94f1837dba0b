// The records the host's netplay table fills (launcher_netplay_callbacks.h).
// The first five keep the layout the table's side was built with; texts are
// filled by the table, outside this program, so a reader seals each record it
// fetched (`np_seal`, launcher_netplay.h) before use.
#pragma once
#include <stddef.h>

#include "core/psx_types.h"

extern "C" {

// One lobby of the server or LAN list. A LAN lobby's id is "lan:" followed
// by its address and port.
struct LobbyListEntry {
  char id[40];
  char name[160];
  s32 players;
  s32 max_players;
  s32 needs_password;
  s32 latency_ms;       // negative: unknown
  s32 linked_consoles;  // a two-console link room
  char country[4];
  s32 spectators_enabled;
  s32 spectator_capacity;
  s32 spectators;
};
static_assert(sizeof(LobbyListEntry) == 236, "lobby record");
static_assert(offsetof(LobbyListEntry, players) == 200, "lobby record");
static_assert(offsetof(LobbyListEntry, country) == 220, "lobby record");
static_assert(offsetof(LobbyListEntry, spectators) == 232, "lobby record");

// One seat (or spectator slot) of the joined room.
struct NetplayMember {
  s32 slot;
  char name[64];  // empty: nobody
  char account_id[40];
  s32 ready;
  s32 host;
  s32 latency_ms;  // negative: not measured
  s32 self;
  s32 bios_known;
  s32 has_scph_dump;
  s32 uses_openbios;
  s32 spectator;
  s32 card_capable;
  s32 has_card;
  s32 card_offered;
  char country[4];
};
static_assert(sizeof(NetplayMember) == 156, "member record");
static_assert(offsetof(NetplayMember, account_id) == 68, "member record");
static_assert(offsetof(NetplayMember, ready) == 108, "member record");
static_assert(offsetof(NetplayMember, country) == 152, "member record");

// One address of this machine to host on.
struct HostAddress {
  char address[64];
  char label[64];
};
static_assert(sizeof(HostAddress) == 128, "host address record");

// One package of the host's mod plan.
struct LobbyPlanEntry {
  char id[96];
  char version[32];
  char name[64];
  s32 installed;
  char state[96];  // the netplay layer's state text, may be empty
  s32 built_in;
  s32 reserved;    // the netplay layer's own; never read
  char host_note[192];  // lines the host runs, newline-separated
};
static_assert(sizeof(LobbyPlanEntry) == 492, "plan record");
static_assert(offsetof(LobbyPlanEntry, installed) == 192, "plan record");
static_assert(offsetof(LobbyPlanEntry, state) == 196, "plan record");
static_assert(offsetof(LobbyPlanEntry, built_in) == 292, "plan record");
static_assert(offsetof(LobbyPlanEntry, host_note) == 300, "plan record");

// One line of a chat.
struct ChatLine {
  char author[64];
  char message_id[40];
  char account_id[40];
  char text[256];
  s32 own;
  s32 system;
  s32 serial;
};
static_assert(sizeof(ChatLine) == 412, "chat record");
static_assert(offsetof(ChatLine, text) == 144, "chat record");
static_assert(offsetof(ChatLine, own) == 400, "chat record");

// The records below have no outside layout to keep: only this launcher and
// the table it is handed read them.
struct NetplayOnlinePlayer {
  char name[64];
  char account_id[40];
  char country[4];
  char lobby_name[160];
  s32 in_lobby;
  s32 hosting;
  s32 self;
};

struct NetplayQueue {
  char id[40];
  char name[64];
  char description[256];
  char release[64];
};

struct NetplayMatchInfo {
  char opponent[64];
  char handle[64];
  char country[4];
  char queue[64];
  s32 latency_ms;  // negative: unknown
  s32 seconds_left;
};

}  // extern "C"
