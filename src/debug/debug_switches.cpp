// Diagnostic switches the debug server reads from the environment at start.
#include "core/env_switch.h"
#include "core/generated_code.h"
#include "debug/code_watch.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_internal.h"
#include "dyncode/fntrace_ring.h"
#include "frontend/frontend_hooks.h"
#include "geometry/precision_shadow_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns environment variables into diagnostic settings when the debug server starts.
// debug_switches_read_env stores some of them in this shared struct and arms the PC probe, cycle
// watch and function trace through their own calls, while the parsing helpers only check text and
// report a result. A function filter or boot-range list that its parser refuses leaves the
// defaults in force. Those defaults mean no frame to record, an empty read watch, and a function
// filter that is off and spans the address range.
DebugSwitches g_debug_switches = {-1, 0, 0, false, 0, 0xFFFFFFFFu, 0, 0, 0, ""};

namespace {

// Drops the top three address bits, so 0x80010000 and 0xA0010000 both compare as 0x00010000.
constexpr u32 kPhysicalMask = 0x1FFFFFFFu;
// Sample limit per PC of a probe armed from the environment.
constexpr u32 kPcProbeEnvSamples = 48;


const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// Reads one hex number after blanks; false when none is there.
bool read_hex(const char*& p, u32* value) {
  p = skip_blanks(p);
  char* end = nullptr;
  const unsigned long v = std::strtoul(p, &end, 16);
  // strtoul leaves end at the start when it finds no digits, which tells a missing number from a
  // real 0.
  if (end == p) return false;
  *value = u32(v);
  p = end;
  return true;
}

}  // namespace

bool debug_parse_fn_filter(const char* text, u32* lo, u32* hi) {
  char* end = nullptr;
  const u32 first = u32(std::strtoul(text, &end, 0));
  if (end == text) return false;
  const char* p = skip_blanks(end);
  // The NUL test is needed because strchr also finds the terminator of its search string, so a
  // lone "0x1000" would otherwise pass as having a separator.
  if (!*p || !std::strchr(",-:;", *p)) return false;
  p = skip_blanks(p + 1);
  const u32 second = u32(std::strtoul(p, &end, 0));
  // The outputs are written only after this last check, so a refused text leaves the caller's
  // values alone. "0x1000-0x2000" gives lo 0x1000 and hi 0x2000; equal bounds are refused.
  if (end == p || second <= first) return false;
  *lo = first;
  *hi = second;
  return true;
}

int debug_parse_boot_ranges(const char* text, char* error, size_t size) {
  const char* p = text;
  int count = 0;
  for (;;) {
    // Checked before a range is read, so eight ranges pass and a comma after the eighth is what
    // triggers the refusal.
    if (count == kDebugBootRangesMax) {
      std::snprintf(error, size, "more than %d ranges", kDebugBootRangesMax);
      return -1;
    }
    u32 lo = 0, hi = 0;
    // The order matters: each step moves p, and the short-circuit stops at the first part that
    // does not fit. An empty text or a trailing comma fails here, so "1000-2000," is refused as
    // range 2.
    if (!read_hex(p, &lo) || *(p = skip_blanks(p)) != '-' || !read_hex(++p, &hi)) {
      std::snprintf(error, size, "range %d: expected hex lo-hi", count + 1);
      return -1;
    }
    // Compares physical addresses, so the two ends may use different segments: 80010000-00020000
    // passes as 0x10000 to 0x20000.
    if ((hi & kPhysicalMask) <= (lo & kPhysicalMask)) {
      std::snprintf(error, size, "range %d: hi must exceed lo (physical)", count + 1);
      return -1;
    }
    ++count;
    p = skip_blanks(p);
    if (!*p) return count;
    if (*p != ',') {
      std::snprintf(error, size, "range %d: expected hex lo-hi", count + 1);
      return -1;
    }
    ++p;
  }
}

u32 debug_cyc_watch_limit(const char* text) {
  if (!text || !text[0]) return kCycWatchDefaultLimit;
  // Text that is not a number reads as 0 and goes through the clamp like any other value.
  return debug_cyc_watch_clamp_limit(std::strtol(text, nullptr, 0));
}

void debug_pc_probe_arm_from_env(void) {
  const char* intro = std::getenv("PSX_KX_INTRO_PROBE");
  // The first character alone decides: unset, empty or starting with 0 means off.
  const bool intro_active = intro && intro[0] && intro[0] != '0';
  const char* list = env_switch_value("PSX_PC_PROBE");
  if (!intro_active && !list) return;
  // The old probe list has to go before the new limit and PCs are set.
  pc_probe_clear();
  g_debug_pc_probe.sample_max = kPcProbeEnvSamples;
  if (intro_active) {
    // The environment always picks a preset: a value that reads as 0 picks
    // the default one.
    const long preset = std::strtol(intro, nullptr, 0);
    // "3" picks preset 3, while "7" or "yes" falls back to preset 1.
    pc_probe_add_preset(preset >= 2 && preset <= 5 ? int(preset) : 1);
  }
  if (list) pc_probe_parse_list(list);
  // A list that yields no PC leaves the probe unarmed.
  if (g_debug_pc_probe.n_pcs > 0) {
    g_debug_pc_probe.armed = 1;
    std::printf("trelvan: pc_probe armed (%d pcs)\n", g_debug_pc_probe.n_pcs);
    std::fflush(stdout);
  }
}

void debug_switches_read_env(void) {
  DebugSwitches& s = g_debug_switches;
  if (const char* v = env_switch_value("PSX_RECORD_FRAME")) s.record_frame = std::strtoll(v, nullptr, 0);
  if (const char* v = env_switch_value("PSX_READ_WATCH")) {
    // Works on a copy because the comma is overwritten to split the text; the copy keeps at most
    // 63 characters.
    char text[64];
    std::snprintf(text, sizeof text, "%s", v);
    if (char* comma = std::strchr(text, ',')) {
      *comma = '\0';
      s.read_watch_lo = u32(std::strtoul(text, nullptr, 0));
      s.read_watch_hi = u32(std::strtoul(comma + 1, nullptr, 0));
      // The range is half-open: "0x1000,0x1010" covers 0x1000 to 0x100F. An empty or reversed
      // range does not turn the watch on, and matching reads are stored only during the frame in
      // record_frame.
      if (s.read_watch_lo < s.read_watch_hi) g_ram_read_watch_active = 1;
    }
  }
  debug_pc_probe_arm_from_env();
  if (const char* v = env_switch_value("PSX_CYC_WATCH")) {
    char* end = nullptr;
    const u32 anchor = u32(std::strtoul(v, &end, 0));
    // Without a '-' directly after the first number, the end address is 0.
    const u32 stop = *end == '-' ? u32(std::strtoul(end + 1, nullptr, 0)) : 0;
    debug_cyc_watch_arm(anchor, stop, debug_cyc_watch_limit(std::getenv("PSX_CYC_WATCH_N")));
    // Prints what the watch holds after arming rather than the parsed text, so the limit shown is
    // the one in use.
    const DebugCycWatch& w = g_debug_cyc_watch;
    std::printf("trelvan: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", w.anchor, w.end, w.limit);
    std::fflush(stdout);
  }
  fntrace_arm_from_env("PSX_FNTRACE_ARM");
  // Set back to the defaults first, so a refused filter text cannot leave an earlier filter
  // active.
  s.fn_filter_active = false;
  s.fn_filter_lo = 0;
  s.fn_filter_hi = 0xFFFFFFFFu;
  if (const char* v = env_switch_value("PSX_FN_FILTER")) {
    u32 lo = 0, hi = 0;
    if (debug_parse_fn_filter(v, &lo, &hi)) {
      s.fn_filter_active = true;
      s.fn_filter_lo = lo;
      s.fn_filter_hi = hi;
    }
  }
  // Passes addresses rather than values, so the receiver can read the current store PC and frame.
  pgxp_set_trace_sources(&g_debug_last_store_pc, reinterpret_cast<int*>(&s_frame_count));
  // Each count starts at one range and the accepted extras are added, so two extra ranges give 3.
  s.boot_range_count = 1;
  s.trans_range_count = 1;
  if (const char* v = env_switch_value("PSX_WTRACE_BOOT_RANGES")) {
    char error[sizeof s.env_error];
    const int n = debug_parse_boot_ranges(v, error, sizeof error);
    // One bad range refuses the whole list, and both counts stay at 1.
    if (n < 0) {
      std::snprintf(s.env_error, sizeof s.env_error, "%s", error);
      std::printf("trelvan: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", s.env_error);
      std::fflush(stdout);
    } else {
      s.boot_range_count += n;
      s.trans_range_count += n;
      s.extra_boot_ranges = n;
    }
  }
}
