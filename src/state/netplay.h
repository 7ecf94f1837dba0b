// The netplay interface: the session request and pad sample that start-up and
// a netplay library share by layout, how defaults and the environment fill the
// request, and every entry point of the library. This program carries the
// library only in inert form, so each entry answers that no session runs and
// every caller keeps to its offline path; a real library can take the place
// of these bodies without any caller changing.
#pragma once
#include <stddef.h>

#include "core/psx_types.h"

struct CPUState;

// The session request handed to psx_netplay_start. The outside library reads
// it by layout: 308 bytes, little-endian, every integer 32 bits.
struct PsxNetplayConfig {
  s32 enabled;             // a session is requested
  s32 local_slot;          // this player's wire slot
  s32 launch_flag_a;       // launch_* fields: copied from the launcher's
  s32 launch_value_a;      //   session block; their meaning is the library's
  s32 host_spectates;      // the host only watches
  s32 launch_table_valid;  // launch_table and launch_value_b were supplied
  s32 launch_table[8];     // all -1 when the launcher supplies none
  s32 launch_value_b;
  s32 slots;               // wire slots of the session
  s32 launch_count;
  u32 launch_mask;
  s32 input_player;        // local input player 0 or 1; other values: start-up chooses
  s32 delay;               // input delay, frames
  s32 prediction;          // rollback prediction window, frames
  s32 launch_flag_b;
  s32 launch_flag_c;
  s32 force_turn;          // force relayed connectivity
  s32 transport;           // 0 default, 1 ICE, 2 LAN
  s32 mode;                // 0 delay-sync lockstep, 1 rollback
  s32 guest_memcard;       // guests use a memory card
  char plan_fp[65];        // mod plan fingerprint, at most 64 characters
  u8 pad0[3];
  u32 session_id;          // agreed by the peers
  char bind[64];           // local listen address, terminated
  // The other player's address, terminated. The library's table also names
  // the last four bytes of this field `reserved` (offset 304); they stay 0
  // while the address holds at most 59 characters.
  char peer[64];
};
static_assert(sizeof(PsxNetplayConfig) == 308);
static_assert(offsetof(PsxNetplayConfig, enabled) == 0);
static_assert(offsetof(PsxNetplayConfig, local_slot) == 4);
static_assert(offsetof(PsxNetplayConfig, launch_flag_a) == 8);
static_assert(offsetof(PsxNetplayConfig, launch_value_a) == 12);
static_assert(offsetof(PsxNetplayConfig, host_spectates) == 16);
static_assert(offsetof(PsxNetplayConfig, launch_table_valid) == 20);
static_assert(offsetof(PsxNetplayConfig, launch_table) == 24);
static_assert(offsetof(PsxNetplayConfig, launch_value_b) == 56);
static_assert(offsetof(PsxNetplayConfig, slots) == 60);
static_assert(offsetof(PsxNetplayConfig, launch_count) == 64);
static_assert(offsetof(PsxNetplayConfig, launch_mask) == 68);
static_assert(offsetof(PsxNetplayConfig, input_player) == 72);
static_assert(offsetof(PsxNetplayConfig, delay) == 76);
static_assert(offsetof(PsxNetplayConfig, prediction) == 80);
static_assert(offsetof(PsxNetplayConfig, launch_flag_b) == 84);
static_assert(offsetof(PsxNetplayConfig, launch_flag_c) == 88);
static_assert(offsetof(PsxNetplayConfig, force_turn) == 92);
static_assert(offsetof(PsxNetplayConfig, transport) == 96);
static_assert(offsetof(PsxNetplayConfig, mode) == 100);
static_assert(offsetof(PsxNetplayConfig, guest_memcard) == 104);
static_assert(offsetof(PsxNetplayConfig, plan_fp) == 108);
static_assert(offsetof(PsxNetplayConfig, session_id) == 176);
static_assert(offsetof(PsxNetplayConfig, bind) == 180);
static_assert(offsetof(PsxNetplayConfig, peer) == 244);
// Where the library's `reserved` word lies inside `peer`.
constexpr size_t PSX_NETPLAY_CONFIG_RESERVED_OFFSET = 304;
static_assert(PSX_NETPLAY_CONFIG_RESERVED_OFFSET + 4 == sizeof(PsxNetplayConfig));

// One pad sample exchanged with the library and the mods' pad extensions.
struct PsxNetPad {
  u16 buttons;   // active-low button word, 0xFFFF = nothing held
  u8 sticks[4];  // left X, left Y, right X, right Y; 0x80 = centre
  u8 analog;     // 1: from an analog pad
  u8 valid;      // 1: the sample is filled
};
static_assert(sizeof(PsxNetPad) == 8);
static_assert(offsetof(PsxNetPad, buttons) == 0);
static_assert(offsetof(PsxNetPad, sticks) == 2);
static_assert(offsetof(PsxNetPad, analog) == 6);
static_assert(offsetof(PsxNetPad, valid) == 7);

// The lobby endpoint used when PSX_NET_LOBBY_URL is not set. The host is a
// reserved name that never resolves: this program has no lobby service.
#define PSX_LOBBY_BUILTIN_URL "ws://lobby.invalid:8765"

// Non-zero while a session runs (never in this program). psx_netplay_active
// answers from it; it is a word so that the interrupt check at every block end
// reads it without a call. A library taking the place of the inert bodies
// keeps it.
extern "C" s32 g_psx_netplay_active;
PSX_EXPORT int psx_netplay_active(void);

// Fills the defaults (everything 0 but slots 2, input_player -1, delay 2,
// prediction 4, session_id 1, bind "0.0.0.0:7777"); returns cfg (null: null).
PSX_EXPORT PsxNetplayConfig* psx_netplay_config_defaults(PsxNetplayConfig* cfg);
// Overrides fields from the PSX_NETPLAY / PSX_NET_* variables, read on every
// call; values that do not match a field's rule leave it as it was.
PSX_EXPORT void psx_netplay_apply_env(PsxNetplayConfig* cfg);
// Marks the sample valid and snaps stick bytes 105..151 to centre; a digital
// sample gets all four sticks centred.
PSX_EXPORT void psx_netplay_normalize_pad(PsxNetPad* pad);
// Both session pads become connected, digital and released, so every peer
// starts from the same pad state. For the library; nothing here calls it.
PSX_EXPORT void psx_netplay_release_pads(void);
// The library's architecture text and player counts ("off", 0, 0); returns 0.
PSX_EXPORT int psx_netplay_diag_snapshot(char* text, size_t size, u32* max_players, u32* players);
// Stall reason text ("off", cut to fit), simulation tick and remote lead (0).
PSX_EXPORT void psx_netplay_admit_wait_info(char* text, size_t size, u32* tick, s32* lead);
// Writes 0xFFFF (nothing held) through a non-null pointer; returns 0.
PSX_EXPORT int psx_netplay_live_pad_buttons(u16* buttons);
// Copies src to dst with the copy's pc cleared, so a CPU digest does not
// depend on where the guest was interrupted; returns dst (null when either is).
PSX_EXPORT CPUState* psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* src);
// Stores "stub" through the sixth argument when non-null; returns 1.
PSX_EXPORT int np_sched_on_remote_miss(const void*, const void*, const void*, const void*, const void*,
                                       const char** tag);
// PSX_NET_LOBBY_URL when set and not empty, else PSX_LOBBY_BUILTIN_URL.
PSX_EXPORT const char* psx_lobby_default_url(void);
// 1 for seats 0..7.
PSX_EXPORT int psx_lobby_seat_valid(int seat);
// Empty the text when the buffer and size are non-zero; return 0.
PSX_EXPORT int psx_lobby_mod_xfer_failed(char* text, size_t size);
PSX_EXPORT int psx_lobby_json_str(const void*, const void*, char* text, size_t size);
// Write "this build has no lobby client" when the buffer and size are
// non-zero; return -1.
PSX_EXPORT int psx_lobby_replay_room(const void*, char* err, size_t size);
PSX_EXPORT int psx_lobby_ingest_record(const void*, char* err, size_t size);
// Always settles on "openbios": -1 when the token buffer is null or smaller
// than 9 bytes, else the token, outcome 0, an empty detail and 0.
PSX_EXPORT int psx_lobby_settle_session_bios(char* token, size_t token_size, u32* outcome, char* detail,
                                             size_t detail_size);

// Every other entry point, declared from the table.
#define NETPLAY_RESULT_VOID void
#define NETPLAY_RESULT_INT int
#define NETPLAY_RESULT_U32 u32
#define NETPLAY_RESULT_U64 u64
#define NETPLAY_RESULT_TEXT const char*
#define NETPLAY_RESULT_RECORD const void*
#define NETPLAY_ENTRY(kind, name, params, inert) PSX_EXPORT NETPLAY_RESULT_##kind name params;
#define NETPLAY_OWN(kind, name, params, inert)
#include "state/netplay_entry_points.def"
