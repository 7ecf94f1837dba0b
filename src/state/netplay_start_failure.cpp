// What the player reads when a netplay session does not start: the line on
// standard error and the text that explains the failure.
#include <cstdio>
#include <cstring>

#include "state/netplay.h"
#include "state/netplay_glue.h"
#include "state/session_state_hooks.h"

namespace {

// Host and port of a bind text are printed at most this long.
constexpr size_t kBindHostMax = 63;
constexpr size_t kSysTextMax = 80;
constexpr size_t kSysDescSize = 112;  // at most 111 characters

// The last start's failure text: the exit text after a failed start in lobby
// mode points here.
char s_failure_text[192];

struct BindParts {
  char host[kBindHostMax + 1] = "";
  char port[64] = "";
};

// Splits at the last colon; an empty host reads "0.0.0.0". No colon, or a
// host part too long, leaves both parts empty.
BindParts split_bind(const char* bind) {
  BindParts p;
  const char* colon = std::strrchr(bind, ':');
  if (!colon) return p;
  const size_t host_len = static_cast<size_t>(colon - bind);
  if (host_len > kBindHostMax) return p;
  if (host_len == 0) {
    std::snprintf(p.host, sizeof p.host, "0.0.0.0");
  } else {
    std::memcpy(p.host, bind, host_len);
    p.host[host_len] = '\0';
  }
  std::snprintf(p.port, sizeof p.port, "%s", colon + 1);
  return p;
}

// The system's own words are shown only when they are short printable ASCII.
bool sys_text_shown(const char* text) {
  if (!text || !*text) return false;
  size_t n = 0;
  for (const char* c = text; *c; ++c, ++n) {
    if (n >= kSysTextMax) return false;
    if (static_cast<unsigned char>(*c) < 0x20 || static_cast<unsigned char>(*c) > 0x7E) return false;
  }
  return true;
}

}  // namespace

int bind_error_kind(int e) {
  switch (e) {
    case 48:
    case 98:
    case 10048:
      return 1;
    case 13:
    case 10013:
      return 2;
    case 49:
    case 99:
    case 10049:
      return 3;
    default:
      return 0;
  }
}

void netplay_start_failure_text(int code, int have_library, const char* bind, const char* peer, int stage,
                                int sys_errno, const char* sys_text, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!bind) bind = "";
  if (!peer) peer = "";
  const BindParts b = split_bind(bind);
  char sys[kSysDescSize];
  if (sys_text_shown(sys_text)) {
    std::snprintf(sys, sizeof sys, "(system error %d: %s)", sys_errno, sys_text);
  } else {
    std::snprintf(sys, sizeof sys, "(system error %d)", sys_errno);
  }
  if (!have_library) {
    std::snprintf(out, size, "This build has no netplay: it was built without the netplay library.");
  } else if (code == -3 && stage == 1) {
    const int kind = bind_error_kind(sys_errno);
    switch (kind) {
      case 1:
      case 2:
        std::snprintf(out, size,
                      "Netplay could not open UDP port %.5s on %.15s (system error %d). %s Choose another port and "
                      "start again.",
                      b.port, b.host, sys_errno,
                      kind == 2 ? "The operating system does not allow this port."
                                : "Another program or the operating system holds that port.");
        break;
      case 3:
        std::snprintf(out, size,
                      "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                      "computer's addresses. Check the listen address and start again.",
                      b.host, sys_errno);
        break;
      default:
        std::snprintf(out, size, "Netplay could not open UDP port %.5s on %.15s %s.", b.port, b.host, sys);
        break;
    }
  } else if (code == -3 && stage == 3) {
    std::snprintf(out, size, "Netplay could not open a network socket %s.", sys);
  } else if (code == -3 && stage == 2) {
    std::snprintf(out, size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.", bind);
  } else if (code == -3 && stage == 4) {
    std::snprintf(out, size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                  peer);
  } else if (code == -3) {
    std::snprintf(out, size, "Netplay could not start its connection on %.60s.", bind);
  } else if (code == -4) {
    std::snprintf(out, size, "Netplay could not start the online connection.");
  } else {
    std::snprintf(out, size, "Netplay could not start (code %d).", code);
  }
}

void netplay_start_failure(int code, const PsxNetplayConfig* request) {
  static const PsxNetplayConfig kEmpty{};
  const PsxNetplayConfig& r = request ? *request : kEmpty;
  // The request's texts are read only up to their field's end.
  char bind[sizeof r.bind], peer[sizeof r.peer];
  std::snprintf(bind, sizeof bind, "%.*s", static_cast<int>(sizeof r.bind - 1), r.bind);
  std::snprintf(peer, sizeof peer, "%.*s", static_cast<int>(sizeof r.peer - 1), r.peer);
  // This program carries no netplay library; the system text stays empty.
  const char* sys_text = "";
  netplay_start_failure_text(code, 0, bind, peer, -1, 0, sys_text, s_failure_text, sizeof s_failure_text);
  const bool sys = sys_text[0] != '\0';
  std::fprintf(stderr, "trelvan: netplay start failed (%d) — %s%s%s%s (slot=%d bind=%s peer=%s)\n", code,
               s_failure_text, sys ? " [system: " : "", sys_text, sys ? "]" : "", r.local_slot, bind, peer);
}

const char* netplay_start_failure_last_text(void) { return s_failure_text[0] ? s_failure_text : nullptr; }
