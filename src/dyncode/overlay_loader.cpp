// The overlay loader's start-up, rescans, the hand-off through which the
// compile step publishes a freshly built library, the compiler backend choice
// and the loader's one-line message. Messages are never printed: the latest
// one waits in s_last_msg for the debug server and the crash report.
#include <limits.h>
#include <stdarg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/env_switch.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_cache.h"
#include "state/netplay_hooks.h"

// Keeps the loader's own state and drives its start-up. Start-up clears the switches, sets the
// cache location, scans the cache and only then reads the environment and marks the loader active,
// which rescans and publication both require. A built library arrives in two steps: prepare checks
// its path and opens it, then commit checks again and hands it to load_one_dll, or discard closes
// it. The native block list and the backend choice are small tables of state that callers fill and
// query.
OverlayLoaderSwitches g_overlay_switches = {};
s64 g_overlay_image_warm_loaded = 0;
s64 g_overlay_image_warm_pending = 0;

namespace {

constexpr u32 kLastMsgSize = 256;
char s_last_msg[kLastMsgSize];
OverlayLoaderLogTap s_log_tap = nullptr;

int s_active = 0;
int s_canon_root_done = 0;  // realpath of the root tried this start-up
int s_canon_root_ok = 0;
char s_canon_root[OVERLAY_PATH_SIZE];
int s_backend_active = 0;

// Holds addresses already masked to 29 bits, without duplicates, in the order they were added.
// Only the first s_native_block_count entries mean anything.
u32 s_native_block[OVERLAY_NATIVE_BLOCK_CAP];
int s_native_block_count = 0;
u64 s_native_block_hits = 0;


// Base 0 lets the text pick its own base: "0x10" gives 16, "010" gives 8 and "10" gives 10. Text
// that is not a number gives 0.
u32 env_number(const char* text) { return u32(std::strtoul(text, nullptr, 0)); }

// The game id becomes one folder name under the cache root: a separator or
// a dot name would take the loader (and the data shards) outside it.
bool game_id_usable(const char* id) {
  return std::strchr(id, '/') == nullptr && std::strcmp(id, ".") != 0 && std::strcmp(id, "..") != 0;
}

// Splits the list on spaces, tabs and commas. A word with trailing letters is read in two passes:
// "12abc" adds 12, then "abc" is skipped as no number.
void seed_native_block(const char* list) {
  int added = 0;
  for (const char* p = list; *p;) {
    if (*p == ' ' || *p == '\t' || *p == ',') {
      ++p;
      continue;
    }
    char* end = nullptr;
    const unsigned long v = std::strtoul(p, &end, 0);
    if (end == p) {  // not a number: skip the word
      while (*p && *p != ' ' && *p != '\t' && *p != ',') ++p;
      continue;
    }
    p = end;
    // Zero is never added, and a full list answers -1, which is not counted.
    if (v != 0 && overlay_loader_native_block_add(u32(v)) > 0) ++added;
  }
  loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", added, added == 1 ? "y" : "ies", list);
}

// Switches that are on when set and not "0", each with its line.
struct FlagSwitch {
  const char* name;
  u32 OverlayLoaderSwitches::*field;
  const char* line;
};
const FlagSwitch kFlagSwitches[] = {
    {"PSX_OVERLAY_NATIVE_OFF", &OverlayLoaderSwitches::native_off,
     "PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot"},
    {"PSX_OVERLAY_IRQ_NO_CDROM", &OverlayLoaderSwitches::irq_no_cdrom,
     "PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed"},
    {"PSX_OVERLAY_IRQ_DEFER_CDROM", &OverlayLoaderSwitches::irq_defer_cdrom,
     "PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred"},
    {"PSX_OVERLAY_IRQ_POST_PUMP", &OverlayLoaderSwitches::irq_post_pump,
     "PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled"},
    {"PSX_OVERLAY_DIFF", &OverlayLoaderSwitches::diff_on,
     "PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot"},
};

// A name missing from the table matches nothing and changes nothing, so a new flag needs its row
// there as well as a call in read_switches.
void apply_flag(const char* name) {
  for (const FlagSwitch& f : kFlagSwitches) {
    if (std::strcmp(f.name, name) != 0 || !overlay_env_switch_on(name)) continue;
    g_overlay_switches.*f.field = 1;
    loader_log("%s", f.line);
  }
}

// In the documented order, so the last line logged is the last switch read.
void read_switches() {
  OverlayLoaderSwitches& s = g_overlay_switches;
  if (const char* v = env_switch_value("PSX_NATIVE_BLOCK")) seed_native_block(v);
  apply_flag("PSX_OVERLAY_NATIVE_OFF");
  // Full suppression wins: the rate limit is not even looked at when this switch is on. Both set
  // irq_suppress, and irq_ratelimit tells them apart, 0 here and at least 1 below.
  if (overlay_env_switch_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
    s.irq_suppress = 1;
    s.irq_ratelimit = 0;
    loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
  } else if (const char* v = env_switch_value("PSX_OVERLAY_IRQ_RATELIMIT")) {
    const u32 n = env_number(v);
    s.irq_suppress = 1;
    // 0, 1 and unreadable text all become 1, since 0 already means full suppression.
    s.irq_ratelimit = n < 2 ? 1 : n;
    loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", s.irq_ratelimit);
  }
  if (const char* v = env_switch_value("PSX_OVERLAY_IRQ_BUDGET")) {
    s.irq_budget = env_number(v);
    loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", s.irq_budget);
  }
  apply_flag("PSX_OVERLAY_IRQ_NO_CDROM");
  apply_flag("PSX_OVERLAY_IRQ_DEFER_CDROM");
  apply_flag("PSX_OVERLAY_IRQ_POST_PUMP");
  apply_flag("PSX_OVERLAY_DIFF");
  if (const char* v = env_switch_value("PSX_OVERLAY_DIFF_ADDR")) {
    // A separate flag marks the address as given, because 0 is also a value that env_number can
    // return.
    s.diff_addr_set = 1;
    s.diff_addr = env_number(v);
    loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", s.diff_addr);
  }
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// Owns an open library between prepare and commit or discard. The path is the canonical one that
// was checked, not the caller's spelling.
struct OverlayPublishedHandle {
  char path[OVERLAY_PATH_SIZE];
  void* library;
};

int overlay_loading_blocked(void) { return overlay_loader_load_frozen() || psx_netplay_is_resimulating(); }

// A variable set to an empty string counts as on, and so does "00"; only the exact text "0" or an
// unset variable is off.
int overlay_env_switch_on(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "0") != 0;
}

// Text beyond 255 characters is cut. The tap gets the shared buffer itself, so it must copy what
// it wants to keep past the next message.
void loader_log(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(s_last_msg, sizeof s_last_msg, format, ap);
  va_end(ap);
  if (s_log_tap) s_log_tap(s_last_msg);
}

void overlay_loader_set_log_tap(OverlayLoaderLogTap tap) { s_log_tap = tap; }
const char* overlay_loader_last_msg(void) { return s_last_msg; }
int overlay_loader_is_active(void) { return s_active; }

void overlay_loader_init(const char* cache_root, const char* game_id, u32 config_hash) {
  const char* perf = std::getenv("PSX_RUNTIME_PERF_DIAG");
  // A repeated start-up begins from the environment alone. The native block list is not part of
  // this struct and keeps its entries.
  g_overlay_switches = {};
  // Only the first character is tested, so "01" is off here, although overlay_env_switch_on would
  // call it on.
  g_overlay_switches.hot_native_tally = perf && perf[0] != '0' ? 1 : 0;

  // Cleared before the checks, so each early return below leaves the loader inactive.
  s_active = 0;
  s_last_msg[0] = '\0';
  overlay_cache_reset();
  overlay_cache_set_location(cache_root, game_id, config_hash);
  // The root may have changed, so the next publication must resolve it again.
  s_canon_root_done = 0;
  s_canon_root_ok = 0;
  // A root or game id cut to its buffer would name another folder.
  if (cache_root && std::strlen(cache_root) >= OVERLAY_ROOT_SIZE) {
    loader_log("cache root of %zu characters is too long (at most %u) -- overlays stay interpreted",
               std::strlen(cache_root), OVERLAY_ROOT_SIZE - 1);
    return;
  }
  if (game_id && std::strlen(game_id) >= OVERLAY_GAME_ID_SIZE) {
    loader_log("game id of %zu characters is too long (at most %u) -- overlays stay interpreted",
               std::strlen(game_id), OVERLAY_GAME_ID_SIZE - 1);
    return;
  }
  // Tests the id as the cache holds it, which is the one that will form the folder name.
  if (!game_id_usable(overlay_cache_game_id())) {
    loader_log("game id '%s' is not usable as a cache folder name -- overlays stay interpreted",
               overlay_cache_game_id());
    return;
  }
  ds_init(overlay_cache_root(), overlay_cache_game_id());

  // Called for its side effect of filling the callback table; the returned pointer is not needed
  // here.
  overlay_loader_callbacks();
  scan_cache_dir();
  load_bios_resident_shards();
  read_switches();
  // Set last: until now rescans return at once and published paths are refused.
  s_active = 1;
}

void overlay_loader_rescan(void) {
  if (!s_active || overlay_loading_blocked()) return;
  scan_cache_dir();
  load_bios_resident_shards();
  overlay_loader_clear_lazy_miss();
}

// ---- Publication ----------------------------------------------------------------

int overlay_path_canonicalize(const char* path, char* out, u32 out_size) {
  if (!path || !out || out_size == 0) return 0;
  char resolved[PATH_MAX];
  // realpath resolves links and dot names, and fails when the path does not exist. On failure out
  // is left untouched.
  if (!realpath(path, resolved)) return 0;
  const size_t n = std::strlen(resolved);
  // The terminator needs room too: a path of 10 characters needs an out_size of at least 11.
  if (n >= out_size) return 0;
  std::memcpy(out, resolved, n + 1);
  return 1;
}

int published_path_valid(const char* path, char* canonical_out) {
  if (!path || !path[0] || !s_active || !canonical_out) return 0;
  // Resolved on first use and kept, success or failure, until the next overlay_loader_init.
  if (!s_canon_root_done) {
    s_canon_root_done = 1;
    s_canon_root_ok = overlay_path_canonicalize(overlay_cache_root(), s_canon_root, sizeof s_canon_root);
  }
  if (!s_canon_root_ok) {
    loader_log("publication rejected: cache root %s does not canonicalize", overlay_cache_root());
    return 0;
  }
  if (!overlay_path_canonicalize(path, canonical_out, OVERLAY_PATH_SIZE)) return 0;
  // Trailing separators are dropped so that the next test finds one right after the prefix. A root
  // of "/" shrinks to length 0 and still works, as a canonical path starts with a separator.
  size_t root_len = std::strlen(s_canon_root);
  while (root_len > 0 && is_separator(s_canon_root[root_len - 1])) --root_len;
  // The prefix alone is not enough: with root "/c/ov", the path "/c/ov2/x.so" matches five
  // characters, but the next one is '2', so it is refused.
  if (std::strncmp(canonical_out, s_canon_root, root_len) != 0 || !is_separator(canonical_out[root_len])) return 0;
  const char* name = canonical_out + std::strlen(canonical_out);
  while (name > canonical_out && !is_separator(name[-1])) --name;
  return psx_overlay_cache_name_parse(name, nullptr, nullptr);
}

// Opens the library without registering anything. A non-null result must go to commit or discard
// exactly once, as both free it.
OverlayPublishedHandle* overlay_loader_prepare_published(const char* path) {
  OverlayPublishedHandle* h = static_cast<OverlayPublishedHandle*>(std::calloc(1, sizeof(OverlayPublishedHandle)));
  if (!h) return nullptr;
  if (!published_path_valid(path, h->path)) {
    std::free(h);
    return nullptr;
  }
  char error[OVERLAY_SUBDIR_PATH_SIZE + 128];
  h->library = psx_cache_library_open(h->path, error, sizeof error);
  if (!h->library) {
    loader_log("publication of %s refused: %s", h->path, error);
    std::free(h);
    return nullptr;
  }
  return h;
}

// Consumes the handle whatever the outcome. The result is that of load_one_dll: the number of
// functions registered as valid, or -1 for a duplicate pair. 0 covers refusal but also a library
// kept open with only stale candidates.
int overlay_loader_commit_published(OverlayPublishedHandle* handle) {
  if (!handle) return 0;
  void* library = handle->library;
  char path[OVERLAY_PATH_SIZE];
  std::memcpy(path, handle->path, sizeof path);
  std::free(handle);
  char canonical[OVERLAY_PATH_SIZE];
  // Conditions may have changed since prepare, so they are tested again. The order matters: the
  // path check fills canonical, which the loaded-list lookup then reads.
  if (overlay_loading_blocked() || !published_path_valid(path, canonical) || overlay_loaded_path_present(canonical)) {
    psx_overlay_posix_library_close(library);
    return 0;
  }
  // Ownership of the library passes on here; load_one_dll closes it itself when it refuses it.
  return load_one_dll(canonical, library);
}

void overlay_loader_discard_prepared(OverlayPublishedHandle* handle) {
  if (!handle) return;
  psx_overlay_posix_library_close(handle->library);
  std::free(handle);
}

// ---- Backend ----------------------------------------------------------------------

int overlay_backend_resolve(const char* wanted, int gcc_available) {
  // Availability only steers the automatic choice. An explicit "gcc" is kept even when
  // gcc_available is 0.
  const int fallback = gcc_available ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
  int want = 0;
  if (wanted && std::strcmp(wanted, "gcc") == 0) want = OVERLAY_BACKEND_GCC;
  if (wanted && std::strcmp(wanted, "tcc") == 0) want = OVERLAY_BACKEND_TCC;
  if (wanted && std::strcmp(wanted, "auto-no-gcc") == 0) want = OVERLAY_BACKEND_AUTO_NO_GCC;
  int code = -1;
  // The environment overrides the caller: with "auto" set and gcc available, a wanted "tcc" still
  // resolves to gcc. An unrecognised value leaves code at -1, and the caller's wish decides.
  if (const char* env = env_switch_value("PSX_OVERLAY_BACKEND")) {
    if (std::strcmp(env, "gcc") == 0) code = OVERLAY_BACKEND_GCC;
    if (std::strcmp(env, "tcc") == 0 || std::strcmp(env, "auto-no-gcc") == 0) code = OVERLAY_BACKEND_TCC;
    if (std::strcmp(env, "auto") == 0) code = fallback;
  }
  if (code < 0) {
    if (want == OVERLAY_BACKEND_AUTO_NO_GCC)
      code = OVERLAY_BACKEND_TCC;
    else if (want == OVERLAY_BACKEND_GCC || want == OVERLAY_BACKEND_TCC)
      code = want;
    else
      code = fallback;
  }
  s_backend_active = code;
  return code;
}

const char* overlay_backend_name(int code) {
  switch (code) {
    case OVERLAY_BACKEND_GCC: return "gcc";
    case OVERLAY_BACKEND_TCC: return "tcc";
    case OVERLAY_BACKEND_AUTO_NO_GCC: return "auto-no-gcc";
    default: return "auto";
  }
}

int overlay_backend_active(void) { return s_backend_active; }

// ---- Native block list ------------------------------------------------------------

int overlay_loader_native_block_add(u32 address) {
  // Drops the segment bits so that mirrors of one address compare equal: 0x80010000 and 0xA0010000
  // both become 0x00010000.
  const u32 p = address & 0x1FFFFFFFu;
  for (int i = 0; i < s_native_block_count; ++i)
    if (s_native_block[i] == p) return s_native_block_count;
  // Tested after the duplicate search, so an address already listed succeeds even when the list is
  // full.
  if (s_native_block_count >= OVERLAY_NATIVE_BLOCK_CAP) return -1;
  s_native_block[s_native_block_count++] = p;
  return s_native_block_count;
}

// A query with a side effect: each match raises the hit counter.
int overlay_native_blocked(u32 address) {
  const u32 p = address & 0x1FFFFFFFu;
  for (int i = 0; i < s_native_block_count; ++i)
    if (s_native_block[i] == p) {
      ++s_native_block_hits;
      return 1;
    }
  return 0;
}

void overlay_loader_native_block_clear(void) {
  s_native_block_count = 0;
  s_native_block_hits = 0;
}

// Returns the full count, not the number copied: with 10 entries and a capacity of 4, it writes 4
// and returns 10. A null out just asks for the count.
int overlay_loader_native_block_list(u32* out, int capacity) {
  for (int i = 0; out && i < capacity && i < s_native_block_count; ++i) out[i] = s_native_block[i];
  return s_native_block_count;
}

u64 overlay_loader_native_block_hits(void) { return s_native_block_hits; }
