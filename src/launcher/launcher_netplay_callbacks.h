/* The host's netplay table: the one declaration every launcher part (model,
 * entry, lobby views and dialogs) calls the outside netplay component
 * through. This program's start-up passes none, so every netplay path takes
 * its "unavailable" branch; the layout is still fixed so that a host built
 * elsewhere can hand one over.
 *
 * Conventions of the table:
 * - slot 0 is the user pointer, passed first to every operation;
 * - every slot may be null, and a caller checks a slot before calling it
 *   (a null slot disables the step or control that needs it);
 * - a slot's number never changes: unused numbers stay reserved, so a table
 *   filled by number (designated initialisers) cannot be misordered;
 * - records are zeroed by the caller before a getter fills them; texts are
 *   NUL-terminated and cut to their field;
 * - texts a slot returns are the table's, valid until its next call.
 *
 * The records named below (lobby entry, member, host address, plan entry,
 * chat line, online player, automatch queue, match offer) are defined with
 * the views that read them; the table only passes pointers to them. */
#pragma once

#include <stddef.h>

#include "launcher/launcher_host_records.h"
#include "state/netplay.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Answers of `sign_in_state` (slot 92); 0 is "not started". */
enum NetplaySignInState {
  NETPLAY_SIGN_IN_WAITING = 1, /* waiting for the browser */
  NETPLAY_SIGN_IN_DONE = 2,    /* signed in */
  NETPLAY_SIGN_IN_FAILED = 3,
};

/* Answers of `automatch_state` (slot 91); 0 is "not in automatch". */
enum NetplayAutomatchState {
  NETPLAY_AUTOMATCH_QUEUED = 1,   /* waiting in a queue */
  NETPLAY_AUTOMATCH_OFFERED = 2,  /* a match is offered */
  NETPLAY_AUTOMATCH_AWAITING = 3, /* accepted here, awaiting the other answer */
};

struct LobbyListEntry;      /* 236 bytes: one lobby of the server or LAN list */
struct NetplayMember;       /* 156 bytes: one seat of the room (ping, spectator flag) */
struct HostAddress;         /* 128 bytes: address[64], label[64] */
struct LobbyPlanEntry;      /* 492 bytes: one package of the host's mod plan */
struct ChatLine;            /* 412 bytes: one line of a chat */
struct NetplayOnlinePlayer; /* one player on the server for this game */
struct NetplayQueue;        /* one automatch queue: id, name, description, release */
struct NetplayMatchInfo;    /* the offered match: opponent, handle, country, queue, latency, seconds left */

/* Bytes a launch request fills (the first 244 bytes of a session request). */
#define RIRAVU_NETPLAY_LAUNCH_REQUEST_BYTES 244
/* Size of the reason buffer the launch-record hand-off gives accept_record. */
#define RIRAVU_NETPLAY_REASON_BYTES 512

typedef struct RiravuLauncherCNetplayCallbacks {
  void* user; /* 0 */
  /* 1: the lobby server's address (the Network Settings default). */
  const char* (*lobby_server_address)(void* user);
  /* 2: sets the lobby server's address. */
  void (*set_lobby_server_address)(void* user, const char* url);
  void (*connect)(void* user);              /* 3: starts connecting to the lobby server */
  int (*is_connected)(void* user);          /* 4: 1 connected */
  void (*pump)(void* user);                 /* 5: once per frame in the netplay views */
  void (*set_player_name)(void* user, const char* name); /* 6 */
  int (*lobby_count)(void* user);           /* 7: lobbies in the last list */
  void (*request_lobby_list)(void* user);   /* 8 */
  /* 9: creates a lobby: 0 created, -4 port unusable, other values failure. */
  int (*create_lobby)(void* user, const char* name, const char* endpoint, const char* password,
                      const RiravuLauncherCSettings* settings, int lan_only, int max_players);
  int (*lobby_get)(void* user, int index, struct LobbyListEntry* out); /* 10: 1 filled */
  int (*local_address)(void* user, char* out, int size);   /* 11: 1 filled (64 bytes) */
  int (*public_address)(void* user, char* out, int size);  /* 12: 1 filled (64 bytes) */
  void (*leave_lobby)(void* user);                          /* 13 */
  /* 14: 0 joined, -2 wrong password, -3 nobody at that address, other failure. */
  int (*join_lobby)(void* user, const struct LobbyListEntry* lobby, const char* password, const char* bind);
  void (*set_match_flag)(void* user, int flag);             /* 15: called at match start */
  int (*lobby_active)(void* user);  /* 16: non-zero while the player is in a room */
  int (*is_host)(void* user);       /* 17 */
  int (*member_count)(void* user);  /* 18: seats of the room */
  int (*member_get)(void* user, int index, struct NetplayMember* out); /* 19: 1 filled */
  int (*move_member)(void* user, int from_slot, int to_slot);         /* 20: 0 moved (host only) */
  int (*start_match)(void* user, const RiravuLauncherCSettings* settings); /* 21: 0 started */
  void (*set_link_mode)(void* user, int on);   /* 22: 1 for a two-console room */
  int (*lobby_types_supported)(void* user);    /* 23 */
  int (*lobby_type)(void* user);               /* 24: 0 Standard, 1 two linked consoles */
  int (*launch_ready)(void* user);             /* 25: the session can start */
  void (*launch_started)(void* user);          /* 26: the launcher takes the request */
  /* 27: fills RIRAVU_NETPLAY_LAUNCH_REQUEST_BYTES bytes; 1 filled. */
  int (*launch_request_get)(void* user, void* out);
  int (*host_address_get)(void* user, int index, struct HostAddress* out); /* 28: 1 filled */
  void (*kick_member)(void* user, int slot);   /* 29 */
  const char* (*last_error)(void* user);       /* 30: code text, empty when none */
  void (*clear_last_error)(void* user);        /* 31 */
  int (*input_delay)(void* user);              /* 32 */
  void (*set_input_delay)(void* user, int frames); /* 33 */
  int (*manual_delay_on)(void* user);          /* 34 */
  void (*set_lobby_type)(void* user, int type);    /* 35 */
  /* 36: seats of a LAN (1) or online (0) room; used when above 1. */
  int (*room_size)(void* user, int lan);
  int (*manual_prediction_on)(void* user);     /* 37 */
  int (*match_flag_source)(void* user);        /* 38: its negation goes to set_match_flag */
  int (*rollback_on)(void* user);              /* 39 */
  void (*set_spectators_allowed)(void* user, int on); /* 40 */
  int (*input_prediction)(void* user);         /* 41: the rollback window, frames */
  void (*set_input_prediction)(void* user, int frames); /* 42 */
  int (*multitap_analog)(void* user);          /* 43 */
  void (*set_multitap_analog)(void* user, int on); /* 44 */
  int (*is_connecting)(void* user);            /* 45 */
  int (*online_player_count)(void* user);      /* 46 */
  int (*online_player_get)(void* user, int index, struct NetplayOnlinePlayer* out); /* 47: 1 filled */
  int (*server_chat_send)(void* user, const char* text);  /* 48: 0 sent */
  int (*server_chat_count)(void* user);                   /* 49 */
  void (*download_cancel)(void* user);                    /* 50 */
  int (*download_progress_all)(void* user);               /* 51: 0..99 while downloads run */
  int (*download_failure_text)(void* user, char* out, int size); /* 52: 1 filled (256 bytes) */
  int (*link_room_auto)(void* user);                      /* 53 */
  int (*link_room_forced)(void* user);                    /* 54: exactly 1 = forced */
  int (*server_chat_get)(void* user, int index, struct ChatLine* out); /* 55: 1 filled */
  void (*plan_changed)(void* user);                       /* 56 */
  int (*plan_count)(void* user);                          /* 57 */
  int (*plan_get)(void* user, int index, struct LobbyPlanEntry* out); /* 58: 1 filled */
  int (*plan_missing_count)(void* user);                  /* 59 */
  int (*download_all)(void* user);                        /* 60: 0 started */
  int (*downloads_supported)(void* user);                 /* 61 */
  int (*download_one)(void* user, int index);             /* 62: 0 started, -2 another runs */
  int (*download_progress)(void* user, int index);        /* 63: 0..100, -1 none, -2 failed */
  int (*request_seat)(void* user, int slot);              /* 64: 0 granted */
  int (*request_swap)(void* user, int slot);              /* 65: 0 asked */
  /* 66: non-zero when a swap request waits; name (64 bytes) and slot filled. */
  int (*swap_request_get)(void* user, char* name, int name_size, int* slot);
  void (*swap_answer)(void* user, int accept);            /* 67 */
  int (*swap_result)(void* user);                         /* 68: -1 declined, 1 waiting, 2 accepted */
  void (*swap_result_clear)(void* user);                  /* 69 */
  int (*name_refused)(void* user, const char* name);      /* 70: non-zero when the server refuses it */
  int (*sign_in_offered)(void* user);                     /* 71 */
  int (*spectators_enabled)(void* user);                  /* 72 */
  int (*spectator_capacity)(void* user);                  /* 73 */
  int (*start_sign_in)(void* user);                       /* 74: 0 started */
  const char* (*signed_in_handle)(void* user);            /* 75 */
  int (*spectator_base)(void* user, int zero);            /* 76: slot of the first spectator; called with 0 */
  void (*set_bring_card)(void* user, int bringable, int offered); /* 77 */
  int (*guest_cards_allowed)(void* user);                 /* 78 */
  void (*set_guest_cards_allowed)(void* user, int on);    /* 79 */
  int (*chat_send)(void* user, const char* text);         /* 80: 0 sent (the room's chat) */
  int (*chat_count)(void* user);                          /* 81 */
  int (*chat_get)(void* user, int index, struct ChatLine* out); /* 82: 1 filled */
  int (*host_may_spectate)(void* user);                   /* 83 */
  const char* (*auth_error)(void* user);                  /* 84 */
  void (*sign_out)(void* user);                           /* 85 */
  int (*set_account_name)(void* user, const char* name);  /* 86: non-zero when refused */
  void (*set_blocked_list)(void* user, const char* ids);  /* 87: blocked ids joined with ";" */
  void (*set_browse_mode)(void* user, int mode);          /* 88: 1 LAN, 2 online */
  int (*automatch_supported)(void* user);                 /* 89 */
  int (*queue_get)(void* user, int index, struct NetplayQueue* out); /* 90: 1 filled */
  int (*automatch_state)(void* user);  /* 91: 1 queued, 2 match offered, 3 awaiting the other answer */
  int (*sign_in_state)(void* user);    /* 92: 1 waiting for the browser, 2 signed in, 3 failed */
  const char* (*account_name)(void* user);                /* 93: the signed-in name */
  int (*queue_seconds)(void* user);                       /* 94 */
  int (*players_waiting)(void* user);                     /* 95 */
  int (*match_info)(void* user, struct NetplayMatchInfo* out); /* 96: 1 filled */
  void (*answer_match)(void* user, int accept);           /* 97 */
  /* 98: reports `count` messages with a reason code and a note; 0 sent. */
  int (*report_message)(void* user, const char* const* message_ids, int count, const char* reason,
                        const char* note);
  /* 99: non-zero when that many players need two consoles; negative: unknown. */
  int (*link_mode_for_players)(void* user, int players);
  void (*lan_discover)(void* user, int on);               /* 100 */
  /* 101: the launch-record hand-off's check of the record text; non-zero
   * refuses it, with the reason in `reason` (reason_size bytes). */
  int (*accept_record)(void* user, const char* record, char* reason, int reason_size);
  int (*automatch_mode_count)(void* user);                /* 102: automatch queues open */
  /* 103: settles the accepted record into a session request; non-zero and a
   * request whose `enabled` is set when settled. */
  int (*settle_match)(void* user, PsxNetplayConfig* out);
  int (*automatch_join)(void* user, const char* queue_id); /* 104: "" the default queue; 0 queued */
  void (*automatch_leave)(void* user);                     /* 105 */
  void (*launch_committed)(void* user);                    /* 106: the hand-off took the request */
  void* reserved_107_110[4];
  const char* (*matchmaking_text)(void* user);  /* 111: cooldown reason or queue refusal */
  int (*transport_count)(void* user);           /* 112 */
  const char* (*transport_get)(void* user, int index, int* id); /* 113: name or null */
  int (*transport_current)(void* user);         /* 114: id */
  void (*set_transport)(void* user, int id);    /* 115 */
  void* reserved_116_120[5];
  int (*relay_info)(void* user, char* out, int size); /* 121: 1 filled (200 bytes) */
} RiravuLauncherCNetplayCallbacks;

#define RIRAVU_NETPLAY_SLOTS 122
static_assert(sizeof(RiravuLauncherCNetplayCallbacks) == RIRAVU_NETPLAY_SLOTS * sizeof(void*), "slot count");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, lobby_server_address) == 1 * sizeof(void*), "slot 1");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, set_lobby_server_address) == 2 * sizeof(void*), "slot 2");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, lobby_count) == 7 * sizeof(void*), "slot 7");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, create_lobby) == 9 * sizeof(void*), "slot 9");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, lobby_get) == 10 * sizeof(void*), "slot 10");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, leave_lobby) == 13 * sizeof(void*), "slot 13");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, join_lobby) == 14 * sizeof(void*), "slot 14");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, set_match_flag) == 15 * sizeof(void*), "slot 15");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, start_match) == 21 * sizeof(void*), "slot 21");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, lobby_type) == 24 * sizeof(void*), "slot 24");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, launch_ready) == 25 * sizeof(void*), "slot 25");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, last_error) == 30 * sizeof(void*), "slot 30");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, set_lobby_type) == 35 * sizeof(void*), "slot 35");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, room_size) == 36 * sizeof(void*), "slot 36");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, match_flag_source) == 38 * sizeof(void*), "slot 38");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, set_spectators_allowed) == 40 * sizeof(void*), "slot 40");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, is_connecting) == 45 * sizeof(void*), "slot 45");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, server_chat_count) == 49 * sizeof(void*), "slot 49");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, download_cancel) == 50 * sizeof(void*), "slot 50");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, server_chat_get) == 55 * sizeof(void*), "slot 55");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, swap_result_clear) == 69 * sizeof(void*), "slot 69");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, name_refused) == 70 * sizeof(void*), "slot 70");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, signed_in_handle) == 75 * sizeof(void*), "slot 75");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, spectator_base) == 76 * sizeof(void*), "slot 76");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, host_may_spectate) == 83 * sizeof(void*), "slot 83");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, auth_error) == 84 * sizeof(void*), "slot 84");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, automatch_state) == 91 * sizeof(void*), "slot 91");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, sign_in_state) == 92 * sizeof(void*), "slot 92");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, account_name) == 93 * sizeof(void*), "slot 93");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, answer_match) == 97 * sizeof(void*), "slot 97");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, report_message) == 98 * sizeof(void*), "slot 98");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, link_mode_for_players) == 99 * sizeof(void*), "slot 99");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, lan_discover) == 100 * sizeof(void*), "slot 100");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, accept_record) == 101 * sizeof(void*), "slot 101");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, automatch_mode_count) == 102 * sizeof(void*), "slot 102");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, settle_match) == 103 * sizeof(void*), "slot 103");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, automatch_join) == 104 * sizeof(void*), "slot 104");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, launch_committed) == 106 * sizeof(void*), "slot 106");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, matchmaking_text) == 111 * sizeof(void*), "slot 111");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, set_transport) == 115 * sizeof(void*), "slot 115");
static_assert(offsetof(RiravuLauncherCNetplayCallbacks, relay_info) == 121 * sizeof(void*), "slot 121");

/* The two states every part reads, each asked in one place: 0 without a
 * table or without the slot. */
static inline int launcher_netplay_sign_in_state(const RiravuLauncherCNetplayCallbacks* t) {
  return t && t->sign_in_state ? t->sign_in_state(t->user) : 0;
}
static inline int launcher_netplay_signed_in(const RiravuLauncherCNetplayCallbacks* t) {
  return launcher_netplay_sign_in_state(t) == NETPLAY_SIGN_IN_DONE;
}
static inline int launcher_netplay_automatch_state(const RiravuLauncherCNetplayCallbacks* t) {
  return t && t->automatch_state ? t->automatch_state(t->user) : 0;
}
/* A match waits on an answer: offered, or accepted here and awaiting the other. */
static inline int launcher_netplay_match_pending(int automatch_state) {
  return automatch_state == NETPLAY_AUTOMATCH_OFFERED || automatch_state == NETPLAY_AUTOMATCH_AWAITING;
}

#ifdef __cplusplus
}
#endif
