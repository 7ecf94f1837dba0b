// The netplay request, the pad sample rules and the inert library entry
// points (see netplay.h).
#include "state/netplay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/env_switch.h"
#include "devices/sio.h"

namespace {

// Tells apply_env_field how to turn a variable's text into a field. Every rule but kText63 ends in
// one shared four-byte store, so a field given such a rule must be 32 bits wide.
enum class EnvRule {
  kSwitchOn,   // non-empty and not "0...": set to 1; never cleared
  kSigned,     // decimal, signed
  kUnsigned,   // decimal, unsigned
  kText63,     // first 63 characters, terminated
  kTransport,  // "ice"/"ICE" 1, "lan"/"LAN" 2
  kMode,       // "rollback"/"rb" 1, "delay"/"delay-sync" 0
  kFlag01,     // "0..." gives 0, anything else 1
};

struct EnvField {
  const char* variable;
  size_t offset;
  EnvRule rule;
};

// The rule must suit the field's type: the two kText63 rows name the 64-byte arrays bind and peer,
// the others 32-bit integers. No field appears twice, so the order of the rows does not affect the
// result.
constexpr EnvField kEnvFields[] = {
    {"PSX_NETPLAY", offsetof(PsxNetplayConfig, enabled), EnvRule::kSwitchOn},
    {"PSX_NET_SLOT", offsetof(PsxNetplayConfig, local_slot), EnvRule::kSigned},
    {"PSX_NET_SLOTS", offsetof(PsxNetplayConfig, slots), EnvRule::kSigned},
    {"PSX_NET_INPUT_PLAYER", offsetof(PsxNetplayConfig, input_player), EnvRule::kSigned},
    {"PSX_NET_DELAY", offsetof(PsxNetplayConfig, delay), EnvRule::kSigned},
    {"PSX_NET_PREDICTION", offsetof(PsxNetplayConfig, prediction), EnvRule::kSigned},
    {"PSX_NET_SESSION_ID", offsetof(PsxNetplayConfig, session_id), EnvRule::kUnsigned},
    {"PSX_NET_BIND", offsetof(PsxNetplayConfig, bind), EnvRule::kText63},
    {"PSX_NET_PEER", offsetof(PsxNetplayConfig, peer), EnvRule::kText63},
    {"PSX_NET_TRANSPORT", offsetof(PsxNetplayConfig, transport), EnvRule::kTransport},
    {"PSX_NET_FORCE_TURN", offsetof(PsxNetplayConfig, force_turn), EnvRule::kSwitchOn},
    {"PSX_NET_MODE", offsetof(PsxNetplayConfig, mode), EnvRule::kMode},
    {"PSX_NET_GUEST_MEMCARD", offsetof(PsxNetplayConfig, guest_memcard), EnvRule::kFlag01},
    {"PSX_NET_HOST_SPECTATES", offsetof(PsxNetplayConfig, host_spectates), EnvRule::kFlag01},
};
static_assert(sizeof(kEnvFields) / sizeof(kEnvFields[0]) == 14);

bool equals_any(const char* v, const char* a, const char* b) { return !std::strcmp(v, a) || !std::strcmp(v, b); }

// Expects a non-empty v, which psx_netplay_apply_env ensures. A rule that rejects its text returns
// before the store and so leaves the field alone.
void apply_env_field(unsigned char* base, const EnvField& f, const char* v) {
  s32 value = 0;
  switch (f.rule) {
    case EnvRule::kSwitchOn:
      // Returning here, not storing 0, keeps a switch that is already on: "0" cannot turn it off.
      // kFlag01 differs in that it can clear its field.
      if (v[0] == '0') return;
      value = 1;
      break;
    case EnvRule::kSigned:
      // Negative numbers pass, so "-1" for PSX_NET_INPUT_PLAYER gives back the default that lets
      // start-up choose.
      value = s32(std::strtol(v, nullptr, 10));
      break;
    case EnvRule::kUnsigned:
      // The signed variable only carries the bits: "4294967295" is -1 in value but 0xFFFFFFFF once
      // copied into session_id.
      value = s32(u32(std::strtoul(v, nullptr, 10)));
      break;
    case EnvRule::kText63: {
      // The whole field is rewritten so no byte of an earlier, longer text
      // stays behind the terminator.
      char* text = reinterpret_cast<char*>(base + f.offset);
      // strncpy fills the rest with zeros ("ab" gives 2 characters and 61 zeros) but adds no
      // terminator to a text of 63 or more characters, hence the next store.
      std::strncpy(text, v, 63);
      text[63] = '\0';
      // Leaving here skips the shared store, which would overwrite the first four characters with
      // value.
      return;
    }
    case EnvRule::kTransport:
      if (equals_any(v, "ice", "ICE")) {
        value = 1;
      } else if (equals_any(v, "lan", "LAN")) {
        value = 2;
      } else {
        // Names match exactly, so "Ice" ends here and the field keeps its earlier transport.
        return;
      }
      break;
    case EnvRule::kMode:
      if (equals_any(v, "rollback", "rb")) {
        value = 1;
      } else if (equals_any(v, "delay", "delay-sync")) {
        // This 0 is stored, so "delay" can undo a rollback mode already in the request.
        value = 0;
      } else {
        return;
      }
      break;
    case EnvRule::kFlag01:
      value = v[0] == '0' ? 0 : 1;
      break;
  }
  // Copying bytes lets one statement serve signed and unsigned fields at a byte offset without a
  // typed pointer into the struct.
  std::memcpy(base + f.offset, &value, sizeof value);
}

// Bounded text output: cut to size - 1 characters and terminated; nothing
// without a buffer.
void put_text(char* buf, size_t size, const char* text) {
  // The "%s" format keeps percent signs in text literal. With size 5, "openbios" becomes "open".
  if (buf && size) std::snprintf(buf, size, "%s", text);
}

}  // namespace

// The inert bodies leave this at 0, which makes netplay_barrier_admit return at its first check.
s32 g_psx_netplay_active = 0;

int psx_netplay_active(void) { return g_psx_netplay_active; }

PsxNetplayConfig* psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
  if (!cfg) return nullptr;
  // Must come before the other stores. It also zeroes the padding and the unused text bytes, so
  // the library finds no stray data in the layout it reads.
  std::memset(cfg, 0, sizeof *cfg);
  cfg->slots = 2;
  cfg->input_player = -1;
  cfg->delay = 2;
  cfg->prediction = 4;
  cfg->session_id = 1;
  std::strcpy(cfg->bind, "0.0.0.0:7777");
  return cfg;
}

// Call this after psx_netplay_config_defaults, which clears the whole request and would wipe
// values applied earlier.
void psx_netplay_apply_env(PsxNetplayConfig* cfg) {
  if (!cfg) return;
  for (const EnvField& f : kEnvFields) {
    const char* v = std::getenv(f.variable);
    // An empty variable counts as unset, so it cannot blank an address or zero a number.
    if (v && *v) apply_env_field(reinterpret_cast<unsigned char*>(cfg), f, v);
  }
}

// The limits are 128 - 23 = 105 and 128 + 23 = 151, so 104 and 152 pass unchanged. A second call
// changes nothing more, since 0x80 lies inside the zone.
void psx_netplay_normalize_pad(PsxNetPad* pad) {
  if (!pad) return;
  pad->valid = 1;
  for (u8& s : pad->sticks) {
    // A dead zone of 23 either side of centre, so stick noise never differs
    // between peers.
    if (!pad->analog || (s >= 105 && s <= 151)) s = 0x80;
  }
}

void psx_netplay_release_pads(void) { sio_netplay_canonicalize_session_pads(); }

int psx_netplay_diag_snapshot(char* text, size_t size, u32* max_players, u32* players) {
  put_text(text, size, "off");
  if (max_players) *max_players = 0;
  if (players) *players = 0;
  return 0;
}

void psx_netplay_admit_wait_info(char* text, size_t size, u32* tick, s32* lead) {
  put_text(text, size, "off");
  if (tick) *tick = 0;
  if (lead) *lead = 0;
}

int psx_netplay_live_pad_buttons(u16* buttons) {
  if (buttons) *buttons = 0xFFFF;
  return 0;
}

CPUState* psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* src) {
  if (!dst || !src) return dst;
  std::memcpy(static_cast<void*>(dst), src, sizeof *dst);
  // Must follow the copy, which would otherwise bring the pc back. src keeps its own pc.
  dst->pc = 0;
  return dst;
}

int np_sched_on_remote_miss(const void*, const void*, const void*, const void*, const void*, const char** tag) {
  if (tag) *tag = "stub";
  return 1;
}

const char* psx_lobby_default_url(void) {
  const char* v = env_switch_value("PSX_NET_LOBBY_URL");
  return v ? v : PSX_LOBBY_BUILTIN_URL;
}

int psx_lobby_seat_valid(int seat) { return seat >= 0 && seat <= 7 ? 1 : 0; }

int psx_lobby_mod_xfer_failed(char* text, size_t size) {
  put_text(text, size, "");
  return 0;
}

int psx_lobby_json_str(const void*, const void*, char* text, size_t size) {
  put_text(text, size, "");
  return 0;
}

int psx_lobby_replay_room(const void*, char* err, size_t size) {
  put_text(err, size, "this build has no lobby client");
  return -1;
}

int psx_lobby_ingest_record(const void*, char* err, size_t size) {
  put_text(err, size, "this build has no lobby client");
  return -1;
}

int psx_lobby_settle_session_bios(char* token, size_t token_size, u32* outcome, char* detail, size_t detail_size) {
  // "openbios" needs eight characters and a terminator. A smaller buffer is refused here because
  // put_text would cut the token to another word; outcome and detail then stay unwritten.
  if (!token || token_size < 9) return -1;
  put_text(token, token_size, "openbios");
  if (outcome) *outcome = 0;
  put_text(detail, detail_size, "");
  return 0;
}

// The generated inert bodies.
#define NETPLAY_BODY_VOID(name, params, inert) \
  void name params {}
// params arrives with its own parentheses, so name and params side by side form the whole
// signature.
#define NETPLAY_BODY_INT(name, params, inert) \
  int name params { return inert; }
#define NETPLAY_BODY_U32(name, params, inert) \
  u32 name params { return inert; }
#define NETPLAY_BODY_U64(name, params, inert) \
  u64 name params { return inert; }
#define NETPLAY_BODY_TEXT(name, params, inert) \
  const char* name params { return inert; }
// Here inert is the record's size in bytes and must be above 0. The array is static, so the
// pointer stays valid after the call, and its bytes are all zero.
#define NETPLAY_BODY_RECORD(name, params, inert) \
  const void* name params {                      \
    alignas(8) static const unsigned char record[inert] = {}; \
    return record;                               \
  }
// Pastes kind onto the macro name, so INT selects NETPLAY_BODY_INT. A new kind needs a body macro
// here and a NETPLAY_RESULT_ macro in the header.
#define NETPLAY_ENTRY(kind, name, params, inert) NETPLAY_BODY_##kind(name, params, inert)
// Expands to nothing, so these rows get no generated body.
#define NETPLAY_OWN(kind, name, params, inert)
#include "state/netplay_entry_points.def"
