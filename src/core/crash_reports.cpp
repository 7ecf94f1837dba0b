// Last-run report, freeze dump, fatal halt and the process's signal and exit
// handlers. The last-run report is composed with a small formatter of our own
// that neither allocates nor touches stdio, so the crash-signal handler can
// write it with open/write from the preallocated buffer.
#include "core/crash_reports.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/fatal_halt.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/debug_server_hooks.h"
#include "devices/sio.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/frontend_hooks.h"
#include "host/host_diagnostics.h"
#include "state/netplay_hooks.h"

#ifndef SKARVEL_BUILD_CHANNEL
#define SKARVEL_BUILD_CHANNEL "dev"
#endif

const char* g_psx_fatal_reason = nullptr;
u32 g_psx_recursion_func = 0;
u32 g_psx_recent_fn_i = 0;
u32 g_psx_recent_fn[kPsxRecentFnRing] = {};

namespace {

constexpr const char* kLastRunReportPath = "psx_last_run_report.json";
constexpr const char* kLastRunReportTemp = "psx_last_run_report.json.tmp";
constexpr size_t kReportBufferBytes = 8u << 20;   // last-run report text
constexpr size_t kFreezePartBytes = 6u << 10;     // CPU, scratchpad and peeks of the freeze dump
constexpr size_t kFreezeStreamBytes = 64u << 10;  // stdio buffer of the freeze dump
constexpr size_t kReportCloseBytes = 4;        // "\n}\n" after the last piece
constexpr size_t kReasonMaxBytes = 383;
constexpr size_t kDegradedMaxBytes = 639;
constexpr size_t kBackendMaxChars = 31;
constexpr u32 kDispatchTailMax = 256;
constexpr u32 kDispatchRingSize = 65536;
constexpr u32 kUnknownTailMax = 50;
constexpr u32 kSegmentMissTop = 50;
constexpr u32 kScratchpadBytes = 1024;
constexpr u32 kScratchpadBase = 0x1F800000;
constexpr u32 kRamWindow = 0x800000;
constexpr u32 kHealthyToEndEpisode = 20;
constexpr u32 kFailuresToExhaust = 3;
// Stack the crash handler runs on; the report writers need a few kilobytes.
constexpr size_t kAltStackBytes = 256u << 10;

const char* s_exit_origin = "unknown";
char s_backend[kBackendMaxChars + 1] = "psx-runtime";
int s_wedge_classification_paused = 0;
char s_report[kReportBufferBytes];
char s_signal_reason[64];
u32 s_freeze_dump_counter = 0;
std::atomic<bool> s_freeze_dump_done{false};
std::atomic<bool> s_freeze_dump_writing{false};
bool s_fatal_halt_entered = false;
volatile sig_atomic_t s_exit_request = 0;  // the termination signal received, 0 none

// ---- formatting without stdio or allocation --------------------------------

// Appends into a fixed buffer. A piece that would not fit whole is dropped,
// so the text is always complete up to its last whole piece.
class Text {
 public:
  // reserve bytes are kept back for finish(), so a closing text always fits.
  Text(char* buf, size_t cap, size_t reserve = 0) : buf_(buf), cap_(cap - reserve), full_cap_(cap) {}
  void finish(const char* s) {
    const size_t n = std::strlen(s);
    if (len_ + n <= full_cap_) {
      std::memcpy(buf_ + len_, s, n);
      len_ += n;
    }
  }

  void begin() { piece_start_ = len_, overflow_ = false; }
  void end() {
    if (overflow_) len_ = piece_start_;
    overflow_ = false;
  }
  void put(const char* s, size_t n) {
    if (overflow_ || len_ + n > cap_) {
      overflow_ = true;
      return;
    }
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void put_char(char c) { put(&c, 1); }
  void hex32(u32 v) {  // "0x%08X" without the quotes
    static const char kDigits[] = "0123456789ABCDEF";
    char out[10] = {'0', 'x'};
    for (int i = 0; i < 8; ++i) out[2 + i] = kDigits[(v >> (28 - 4 * i)) & 0xF];
    put(out, sizeof out);
  }
  void hex32_quoted(u32 v) {
    put_char('"');
    hex32(v);
    put_char('"');
  }
  void hex16_quoted(u16 v) {
    static const char kDigits[] = "0123456789ABCDEF";
    char out[8] = {'"', '0', 'x', 0, 0, 0, 0, '"'};
    for (int i = 0; i < 4; ++i) out[3 + i] = kDigits[(v >> (12 - 4 * i)) & 0xF];
    put(out, sizeof out);
  }
  void u64dec(u64 v) {
    char out[20];
    int n = 0;
    do {
      out[19 - n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    put(out + 20 - n, static_cast<size_t>(n));
  }
  void s64dec(s64 v) {
    if (v < 0) {
      put_char('-');
      u64dec(0 - static_cast<u64>(v));
    } else {
      u64dec(static_cast<u64>(v));
    }
  }
  void hex_bytes_lower(const u8* p, u32 n) {
    static const char kDigits[] = "0123456789abcdef";
    for (u32 i = 0; i < n; ++i) {
      char two[2] = {kDigits[p[i] >> 4], kDigits[p[i] & 0xF]};
      put(two, 2);
    }
  }
  // A JSON string body: control characters dropped (or turned into spaces
  // with controls_to_space, which also covers the space itself), quote and
  // backslash escaped, at most max_bytes of output.
  void escaped(const char* s, size_t max_bytes, bool controls_to_space) {
    size_t out = 0;
    for (; s && *s; ++s) {
      unsigned char c = static_cast<unsigned char>(*s);
      if (controls_to_space ? c <= 0x20 : c < 0x20) {
        if (!controls_to_space) continue;
        if (out + 1 > max_bytes) break;
        put_char(' ');
        ++out;
        continue;
      }
      if (c == '"' || c == '\\') {
        if (out + 2 > max_bytes) break;
        put_char('\\');
        put_char(static_cast<char>(c));
        out += 2;
        continue;
      }
      if (out + 1 > max_bytes) break;
      put_char(static_cast<char>(c));
      ++out;
    }
  }

  size_t size() const { return len_; }
  const char* data() const { return buf_; }

 private:
  char* buf_;
  size_t cap_;
  size_t full_cap_;
  size_t len_ = 0;
  size_t piece_start_ = 0;
  bool overflow_ = false;
};

// UTC "%Y-%m-%dT%H:%M:%SZ" computed by hand (gmtime and strftime are not
// safe in a signal handler).
void put_utc_timestamp(Text& t, time_t now) {
  if (now < 0) return;
  s64 days = now / 86400;
  s64 secs = now % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  s64 z = days + 719468;
  s64 era = z / 146097;
  s64 doe = z - era * 146097;
  s64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  s64 y = yoe + era * 400;
  s64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  s64 mp = (5 * doy + 2) / 153;
  s64 d = doy - (153 * mp + 2) / 5 + 1;
  s64 m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  auto two = [&t](s64 v) {
    char c[2] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    t.put(c, 2);
  };
  t.s64dec(y);
  t.put_char('-');
  two(m);
  t.put_char('-');
  two(d);
  t.put_char('T');
  two(secs / 3600);
  t.put_char(':');
  two(secs / 60 % 60);
  t.put_char(':');
  two(secs % 60);
  t.put_char('Z');
}

// ---- guest memory peeks ----------------------------------------------------

struct Peek {
  u32 addr;
  const u8* bytes;
  u32 len;
};

Peek peek(u32 address, u32 len) {
  Peek p{address, nullptr, 0};
  const u32 phys = address & 0x1FFFFFFFu;
  if (phys >= kScratchpadBase && phys < kScratchpadBase + kScratchpadBytes) {
    const u8* sp = memory_get_scratchpad_ptr();
    if (!sp) return p;
    u32 off = phys - kScratchpadBase;
    p.bytes = sp + off;
    p.len = len < kScratchpadBytes - off ? len : kScratchpadBytes - off;
  } else if (phys < kRamWindow) {
    const u8* ram = memory_get_ram_ptr();
    u32 off = phys & g_psx_ram_mask;
    if (!ram || off >= g_psx_ram_size) return p;
    p.bytes = ram + off;
    p.len = len < g_psx_ram_size - off ? len : g_psx_ram_size - off;
  }
  return p;
}

void put_peek(Text& t, const char* name, const Peek& p) {
  t.put_char('"');
  t.put(name);
  t.put("\":{\"addr\":");
  t.hex32_quoted(p.addr);
  t.put(",\"len\":");
  t.u64dec(p.len);
  t.put(",\"hex\":\"");
  if (p.bytes) t.hex_bytes_lower(p.bytes, p.len);
  t.put("\"}");
}

struct CpuPeeks {
  Peek ra, s0, jal_target, overlay;
};

CpuPeeks cpu_peeks(const CPUState* cpu) {
  CpuPeeks out;
  u32 r31 = cpu ? cpu->r[31] : 0;
  u32 r16 = cpu ? cpu->r[16] : 0;
  u32 ra_addr = cpu ? (r31 < 32 ? (r31 & ~3u) : (r31 & ~3u) - 32) : 0;
  u32 s0_addr = cpu ? (r16 < 16 ? (r16 & ~3u) : (r16 & ~3u) - 16) : 0;
  out.ra = peek(ra_addr, 64);
  out.s0 = peek(s0_addr, 48);
  out.jal_target = Peek{0, nullptr, 0};
  if (cpu && r31 >= 8) {
    u32 call_site = (r31 & ~3u) - 8;
    u32 word = 0;
    if (psx_peek_word(call_site, &word) && ((word >> 26) == 2 || (word >> 26) == 3)) {
      u32 target = (call_site & 0xF0000000u) | ((word & 0x3FFFFFFu) << 2);
      out.jal_target = peek(target, 64);
    }
  }
  out.overlay = peek(0x80165000u, 64);
  return out;
}

void put_cpu_fields(Text& t, const CPUState* cpu, const char* indent, const char* sep) {
  static const u32 kZero[32] = {};
  const u32* gpr = cpu ? cpu->r : kZero;
  u32 sr = cpu ? cpu->cop0[PSX_COP0_SR] : 0;
  struct Field {
    const char* name;
    u32 value;
  };
  const Field fields[] = {{"pc", cpu ? cpu->pc : 0},
                          {"hi", cpu ? cpu->hi : 0},
                          {"lo", cpu ? cpu->lo : 0},
                          {"sr", sr},
                          {"cause", cpu ? cpu->cop0[PSX_COP0_CAUSE] : 0},
                          {"epc", cpu ? cpu->cop0[PSX_COP0_EPC] : 0}};
  for (const Field& f : fields) {
    t.put(indent);
    t.put_char('"');
    t.put(f.name);
    t.put("\": ");
    t.hex32_quoted(f.value);
    t.put(sep);
  }
  t.put(indent);
  t.put("\"iec\": ");
  t.u64dec(sr & 1);
  t.put(sep);
  t.put(indent);
  t.put("\"im2\": ");
  t.u64dec((sr >> 10) & 1);
  t.put(sep);
  t.put(indent);
  t.put("\"gpr\": [");
  for (int i = 0; i < 32; ++i) {
    if (i) t.put_char(',');
    t.hex32_quoted(gpr[i]);
  }
  t.put_char(']');
}

// ---- last-run report ---------------------------------------------------------

void key(Text& t, const char* name, bool first = false);
void nkey(Text& t, const char* name, bool first = false);

// One member of a one-line record: {"name":value,...}; the first opens it.
void field_dec(Text& t, const char* name, u64 value, bool first = false) {
  t.put(first ? "{\"" : ",\"");
  t.put(name);
  t.put("\":");
  t.u64dec(value);
}
void field_hex(Text& t, const char* name, u32 value) {
  t.put(",\"");
  t.put(name);
  t.put("\":");
  t.hex32_quoted(value);
}

// A guest call seen by the unknown-dispatch ring or the dirty-block log:
// {"seq":N,"<where>":"0x..",["phys":"0x..",]"ra":..,"a0":..,"a1":..,"frame":N}.
struct CallRecord {
  u64 seq;
  const char* where_name;
  u32 where;
  bool has_phys;
  u32 phys;
  u32 ra, a0, a1;
  u64 frame;
};
void put_call_record(Text& t, const CallRecord& c) {
  field_dec(t, "seq", c.seq, true);
  field_hex(t, c.where_name, c.where);
  if (c.has_phys) field_hex(t, "phys", c.phys);
  field_hex(t, "ra", c.ra);
  field_hex(t, "a0", c.a0);
  field_hex(t, "a1", c.a1);
  field_dec(t, "frame", c.frame);
  t.put_char('}');
}

// A tail object: {"total": N, "count": M, "<list>": [ ... ]}; the caller
// writes the list items between the two calls.
void tail_open(Text& t, const char* name, u64 total, u64 count, const char* list) {
  t.begin();
  key(t, name);
  t.put_char('{');
  nkey(t, "total", true);
  t.u64dec(total);
  nkey(t, "count");
  t.u64dec(count);
  nkey(t, list);
  t.put_char('[');
}
void tail_close(Text& t) {
  t.put("]\n  }");
  t.end();
}

void key(Text& t, const char* name, bool first) {
  t.put(first ? "  \"" : ",\n  \"");
  t.put(name);
  t.put("\": ");
}

void nkey(Text& t, const char* name, bool first) {
  t.put(first ? "\n    \"" : ",\n    \"");
  t.put(name);
  t.put("\": ");
}

// Pieces built from other subsystems' JSON writers use stdio formatting, so
// they are left out when the report is written from a signal handler.
void put_json_fragment(Text& t, const char* name, int (*writer)(char*, int), size_t cap) {
  static char scratch[1u << 20];
  if (cap > sizeof scratch) cap = sizeof scratch;
  int n = writer(scratch, static_cast<int>(cap));
  // A writer that ran out of room left cut-off JSON; leave the piece out so
  // the report still parses.
  if (n <= 0 || static_cast<size_t>(n) >= cap) return;
  const size_t len = static_cast<size_t>(n);
  t.begin();
  if (name) {
    key(t, name);
  } else {
    t.put(",\n  ");
  }
  t.put(scratch, len);
  t.end();
}

size_t compose_last_run_report(const char* reason, bool in_signal) {
  Text t(s_report, sizeof s_report, kReportCloseBytes);
  const CPUState* cpu = debug_cpu_ptr;

  t.begin();
  t.put("{\n");
  key(t, "reason", true);
  t.put_char('"');
  if (reason && *reason) {
    t.escaped(reason, kReasonMaxBytes, false);
  } else {
    t.put("(unknown)");
  }
  t.put_char('"');
  t.end();

  t.begin();
  key(t, "exit_origin");
  t.put_char('"');
  t.escaped(s_exit_origin, kReasonMaxBytes, false);
  t.put_char('"');
  const char* degraded = autocompile_degraded_reason();
  key(t, "autocompile_degraded");
  t.u64dec(degraded ? 1 : 0);
  key(t, "autocompile_degraded_reason");
  t.put_char('"');
  if (degraded) t.escaped(degraded, kDegradedMaxBytes, true);
  t.put_char('"');
  key(t, "build");
  t.put("\"" SKARVEL_BUILD_CHANNEL " (" __DATE__ " " __TIME__ ")\"");
  key(t, "timestamp");
  t.put_char('"');
  put_utc_timestamp(t, time(nullptr));
  t.put_char('"');
  key(t, "frame");
  t.u64dec(s_frame_count);
  key(t, "dispatch_depth");
  t.s64dec(g_psx_dispatch_depth);
  key(t, "last_func_addr");
  t.hex32_quoted(g_debug_current_func_addr);
  key(t, "last_store_pc");
  t.hex32_quoted(g_debug_last_store_pc);
  t.end();

  t.begin();
  key(t, "interp_unsupported");
  t.put_char('{');
  nkey(t, "midblock_count", true);
  t.u64dec(g_dirty_ram_unsupported_midblock);
  nkey(t, "pc");
  t.hex32_quoted(g_dirty_ram_last_unsupported_pc);
  nkey(t, "insn");
  t.hex32_quoted(g_dirty_ram_last_unsupported_insn);
  nkey(t, "reason");
  t.put_char('"');
  t.escaped(g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "(none)", kReasonMaxBytes,
            false);
  t.put_char('"');
  nkey(t, "block_entry");
  t.hex32_quoted(g_dirty_ram_last_unsupported_entry);
  nkey(t, "entry_ra");
  t.hex32_quoted(g_dirty_ram_last_unsupported_entry_ra);
  nkey(t, "entry_sp");
  t.hex32_quoted(g_dirty_ram_last_unsupported_entry_sp);
  nkey(t, "insns_into_block");
  t.u64dec(g_dirty_ram_last_unsupported_insns);
  t.put("\n  }");
  t.end();

  t.begin();
  key(t, "cpu");
  if (cpu) {
    t.put("{\n");
    put_cpu_fields(t, cpu, "    ", ",\n");
    t.put("\n  }");
  } else {
    t.put("null");
  }
  t.end();

  t.begin();
  CpuPeeks peeks = cpu_peeks(cpu);
  key(t, "ram_peeks");
  t.put_char('{');
  put_peek(t, "ra", peeks.ra);
  t.put_char(',');
  put_peek(t, "s0", peeks.s0);
  t.put_char(',');
  put_peek(t, "jal_target", peeks.jal_target);
  t.put_char(',');
  put_peek(t, "overlay_80165000", peeks.overlay);
  t.put_char(',');
  put_peek(t, "scratchpad", peek(kScratchpadBase, kScratchpadBytes));
  t.put_char('}');
  t.end();

  t.begin();
  int active = 0, valid = 0, regions = 0, found = 0;
  u32 last_crc = 0;
  u64 loads = 0, inval = 0, reval = 0, stale = 0, native = 0, interp = 0;
  overlay_loader_get_status(&active, &valid, &regions, &last_crc, &found);
  overlay_loader_get_counters(&loads, &inval, &reval, &stale, &native, &interp);
  const int frozen = overlay_loader_load_frozen();
  const int resim = psx_netplay_is_resimulating();
  key(t, "overlay_loader");
  t.put_char('{');
  nkey(t, "inprogress", true);
  t.hex32_quoted(overlay_loader_get_inprogress());
  nkey(t, "load_freeze");
  t.s64dec(frozen);
  nkey(t, "resimulating");
  t.s64dec(resim);
  nkey(t, "loads_allowed");
  t.u64dec(!frozen && !resim ? 1 : 0);
  nkey(t, "active");
  t.s64dec(active);
  nkey(t, "valid_count");
  t.s64dec(valid);
  nkey(t, "registered");
  t.s64dec(overlay_loader_registered_count());
  nkey(t, "regions_checked");
  t.s64dec(regions);
  nkey(t, "last_crc");
  t.hex32_quoted(last_crc);
  nkey(t, "last_file_found");
  t.s64dec(found);
  const struct {
    const char* name;
    u64 value;
  } counters[] = {{"loads", loads},         {"invalidations", inval},   {"revalidations", reval},
                  {"stale_blocked", stale}, {"disp_native", native},    {"disp_interp", interp}};
  for (const auto& c : counters) {
    nkey(t, c.name);
    t.u64dec(c.value);
  }
  t.put("\n  }");
  t.end();

  t.begin();
  key(t, "recursion_func");
  t.hex32_quoted(g_psx_recursion_func);
  t.end();

  const u32 recent_total = g_psx_recent_fn_i;
  const u32 recent_count = recent_total < kPsxRecentFnRing ? recent_total : kPsxRecentFnRing;
  tail_open(t, "recent_fn", recent_total, recent_count, "addrs");
  for (u32 i = 0; i < recent_count; ++i) {
    if (i) t.put_char(',');
    t.hex32_quoted(g_psx_recent_fn[(recent_total - recent_count + i) % kPsxRecentFnRing]);
  }
  tail_close(t);

  if (!in_signal) {
    put_json_fragment(t, nullptr, dirty_ram_re954_json, 8u << 10);
    put_json_fragment(t, "stack_profile", stack_profile_json, 24u << 10);
    put_json_fragment(t, "xprobe", dirty_ram_xprobe_json, 1u << 20);
    put_json_fragment(t, "ce_profile", ce_profile_json, 48u << 10);
  }

  const u64 dispatch_total = crash_trace_dispatch_seq_get();
  const u64 dispatch_count = dispatch_total < kDispatchTailMax ? dispatch_total : kDispatchTailMax;
  tail_open(t, "dispatch_tail", dispatch_total, dispatch_count, "addrs");
  for (u64 i = 0; i < dispatch_count; ++i) {
    if (i) t.put_char(',');
    t.hex32_quoted(crash_trace_dispatch_ring_get(static_cast<u32>((dispatch_total - dispatch_count + i) %
                                                                  kDispatchRingSize)));
  }
  tail_close(t);

  const u64 unknown_total = crash_trace_unknown_seq_get();
  const u64 unknown_count = unknown_total < kUnknownTailMax ? unknown_total : kUnknownTailMax;
  tail_open(t, "unknown_dispatch_tail", unknown_total, unknown_count, "entries");
  for (u64 i = 0; i < unknown_count; ++i) {
    PsxUnknownDispatchRecord r = crash_trace_unknown_get(unknown_total - unknown_count + i);
    if (i) t.put_char(',');
    const CallRecord call = {r.seq, "addr", r.addr, true, r.phys, r.ra, r.a0, r.a1, r.frame};
    put_call_record(t, call);
  }
  tail_close(t);

  t.begin();
  u32 pcs[kSegmentMissTop], homes[kSegmentMissTop];
  u64 counts[kSegmentMissTop];
  int kinds[kSegmentMissTop];
  u32 top = psx_segment_miss_summary(pcs, homes, counts, kinds, kSegmentMissTop);
  if (top > kSegmentMissTop) top = kSegmentMissTop;
  key(t, "segment_misses");
  t.put_char('{');
  nkey(t, "total", true);
  t.u64dec(psx_segment_miss_total());
  nkey(t, "unique");
  t.u64dec(psx_segment_miss_unique());
  nkey(t, "top");
  t.put_char('[');
  for (u32 i = 0; i < top; ++i) {
    if (i) t.put_char(',');
    t.put("{\"pc\":");
    t.hex32_quoted(pcs[i]);
    t.put(",\"home\":");
    t.hex32_quoted(homes[i]);
    t.put(",\"count\":");
    t.u64dec(counts[i]);
    t.put(",\"kind\":\"");
    t.put(psx_segment_miss_kind_name(kinds[i]));
    t.put("\"}");
  }
  t.put("]\n  }");
  t.end();

  const u64 block_total = g_dirty_ram_block_log_seq;
  tail_open(t, "dirty_block_tail", block_total, block_total ? 1 : 0, "entries");
  if (block_total) {
    const PsxDirtyBlockLogRecord& r = g_dirty_ram_block_log;
    const CallRecord call = {r.seq, "target", r.target, false, 0, r.ra, r.a0, r.a1, r.frame};
    put_call_record(t, call);
  }
  tail_close(t);

  t.finish("\n}\n");
  return t.size();
}

// Writes the report beside a temporary name and renames it over the old one,
// so a crash during the write never leaves a torn report. Only open, write,
// close and rename: safe in a signal handler.
void write_last_run_report(const char* reason, bool in_signal) {
  size_t len = compose_last_run_report(reason, in_signal);
  int fd = ::open(kLastRunReportTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(fd, s_report + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done == len) {
    ::rename(kLastRunReportTemp, kLastRunReportPath);
  } else {
    ::unlink(kLastRunReportTemp);
  }
}

// ---- freeze dump -------------------------------------------------------------

int write_freeze_dump() {
  if (s_freeze_dump_done.exchange(true)) return 0;

  u64 total_checks = 0, holdoff = 0, deliveries = 0, nested = 0;
  u32 serviced = 0, in_exception = 0;
  psx_get_freeze_diag(&total_checks, &serviced, &in_exception, &holdoff, &deliveries, &nested);
  u32 sio_a = 0, sio_b = 0, card_active = 0;
  u16 sio_stat = 0, sio_ctrl = 0;
  sio_get_freeze_diag(&sio_a, &sio_b, &sio_stat, &sio_ctrl, &card_active);

  if (s_freeze_dump_writing.exchange(true)) return 0;
  char name[128];
  const long long epoch = static_cast<long long>(time(nullptr));
  if (!freeze_dump_format_path(name, sizeof name, s_backend, epoch, s_freeze_dump_counter++)) {
    s_freeze_dump_writing = false;
    return 0;
  }
  FILE* f = std::fopen(name, "wb");
  if (!f) {
    s_freeze_dump_writing = false;
    return 0;
  }
  static char stream_buffer[kFreezeStreamBytes];
  std::setvbuf(f, stream_buffer, _IOFBF, sizeof stream_buffer);

  // The backend name is a caller's string like any other: escaped.
  char backend[2 * kBackendMaxChars + 1];
  Text bt(backend, sizeof backend - 1);
  bt.escaped(s_backend, sizeof backend - 1, false);
  backend[bt.size()] = '\0';
  std::fprintf(f, "{\n  \"backend\": \"%s\",\n", backend);
  std::fprintf(f, "  \"wall_clock_epoch\": %lld,\n", epoch);
  std::fprintf(f, "  \"frame_count\": %llu,\n", static_cast<unsigned long long>(s_frame_count));
  std::fprintf(f, "  \"psx_cycle_count\": %llu,\n", static_cast<unsigned long long>(psx_get_cycle_count()));
  std::fprintf(f, "  \"current_func\": \"0x%08X\",\n", g_debug_current_func_addr);
  std::fprintf(f, "  \"last_store_pc\": \"0x%08X\",\n", g_debug_last_store_pc);
  std::fprintf(f, "  \"total_checks\": %llu,\n", static_cast<unsigned long long>(total_checks));
  std::fprintf(f, "  \"dispatch_count\": %u,\n", serviced);
  std::fprintf(f, "  \"in_exception\": %u,\n", in_exception);
  std::fprintf(f, "  \"exception_entries\": %llu,\n", static_cast<unsigned long long>(deliveries));
  std::fprintf(f, "  \"exception_reentry_blocks\": %llu,\n", static_cast<unsigned long long>(nested));
  std::fprintf(f, "  \"sio_stat\": \"0x%04X\",\n", sio_stat);
  std::fprintf(f, "  \"sio_ctrl\": \"0x%04X\",\n", sio_ctrl);
  std::fprintf(f, "  \"sio_card_active\": %u,\n", card_active);
  std::fprintf(f, "  \"i_stat\": \"0x%08X\",\n", i_stat);
  std::fprintf(f, "  \"i_mask\": \"0x%08X\",\n", i_mask);
  std::fprintf(f, "  \"mc_max_state\": %d,\n", sio_get_mc_max_state());
  std::fprintf(f, "  \"tx_writes\": %d,\n", sio_get_tx_writes());
  std::fprintf(f, "  \"dirty_ram_blocks\": %llu,\n", static_cast<unsigned long long>(g_dirty_ram_blocks_run));
  std::fprintf(f, "  \"dirty_ram_insns\": %llu,\n", static_cast<unsigned long long>(g_dirty_ram_insns_run));
  std::fprintf(f, "  \"dirty_pump_max_gap_insns\": %llu,\n",
               static_cast<unsigned long long>(g_dirty_pump_max_gap_insns));
  std::fprintf(f, "  \"dirty_pump_count\": %llu,\n", static_cast<unsigned long long>(g_dirty_pump_count));
  std::fprintf(f, "  \"tcp_send_stall_ms\": %llu,\n",
               static_cast<unsigned long long>(debug_server_get_tcp_stall_ms()));
  std::fprintf(f, "  \"tcp_clients_dropped\": %u,\n", debug_server_get_tcp_drops());
  std::fprintf(f, "  \"bail_first\": %llu,\n", static_cast<unsigned long long>(g_psx_bail_first));
  std::fprintf(f, "  \"bail_resolved\": %llu,\n", static_cast<unsigned long long>(g_psx_bail_resolved));
  std::fprintf(f, "  \"bail_flattened\": %llu,\n", static_cast<unsigned long long>(g_psx_bail_flattened));
  std::fprintf(f, "  \"bail_anomaly\": %llu,\n", static_cast<unsigned long long>(g_psx_bail_anomaly));
  std::fprintf(f, "  \"present_slow_count\": %u,\n", g_present_slow_count);
  std::fprintf(f, "  \"present_vsync_disabled\": %d,\n", g_present_vsync_disabled);
  std::fprintf(f, "  \"wedge_kind\": 4,\n  \"wedge_kind_name\": \"fatal\",\n");
  std::fprintf(f,
               "  \"caps\": {\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,"
               "\"thread\":65536,\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n");
  std::fprintf(f, "  \"heartbeat_ring\": [],\n");
  const struct {
    const char* name;
    void (*writer)(FILE*, u32);
    u32 cap;
  } rings[] = {{"wtrace_all", debug_server_freeze_dump_wtrace_all_json, 262144},
               {"wtrace", debug_server_freeze_dump_wtrace_json, 65536},
               {"frame_history", debug_server_freeze_dump_frame_history_json, 3600},
               {"sio_pc_trace", debug_server_freeze_dump_sio_pc_json, 65536},
               {"thread_trace", debug_server_freeze_dump_thread_trace_json, 65536},
               {"restore_trace", debug_server_freeze_dump_restore_trace_json, 65536},
               {"fn_entry", debug_server_freeze_dump_fn_entry_json, 65536},
               {"dirty_block", debug_server_freeze_dump_dirty_block_json, 262144}};
  for (const auto& r : rings) {
    std::fprintf(f, "  \"%s\": ", r.name);
    r.writer(f, r.cap);
    std::fputs(",\n", f);
  }
  std::fputs("  \"main_stack\": []\n,\n", f);

  static char part[kFreezePartBytes];
  Text t(part, sizeof part);
  const CPUState* cpu = debug_cpu_ptr;
  t.begin();
  t.put("  \"cpu\": {");
  put_cpu_fields(t, cpu, "", ", ");
  t.put("},\n");
  t.end();
  // The scratchpad is cut short rather than dropped when the part fills.
  t.begin();
  t.put("  \"scratchpad\": \"");
  t.end();
  const u8* sp = memory_get_scratchpad_ptr();
  if (sp) {
    for (u32 i = 0; i < kScratchpadBytes; ++i) {
      t.begin();
      t.hex_bytes_lower(sp + i, 1);
      t.end();
    }
  }
  t.begin();
  t.put("\",\n");
  t.end();
  t.begin();
  CpuPeeks peeks = cpu_peeks(cpu);
  t.put("  \"ram_peeks\": {");
  put_peek(t, "ra", peeks.ra);
  t.put_char(',');
  put_peek(t, "s0", peeks.s0);
  t.put_char(',');
  put_peek(t, "jal_target", peeks.jal_target);
  t.put_char(',');
  put_peek(t, "overlay_80165000", peeks.overlay);
  t.put_char('}');
  t.end();
  std::fwrite(t.data(), 1, t.size(), f);
  std::fputs("\n}\n", f);

  bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0) failed = true;
  if (failed) std::remove(name);
  s_freeze_dump_writing = false;
  return failed ? 0 : 1;
}

// ---- handlers ----------------------------------------------------------------------

void crash_signal_handler(int sig) {
  // Formatted by hand: "signal_%d".
  Text t(s_signal_reason, sizeof s_signal_reason - 1);
  t.put("signal_");
  t.u64dec(static_cast<u64>(sig));
  s_signal_reason[t.size()] = '\0';
  write_last_run_report(s_signal_reason, true);
  if (!g_psx_fatal_reason) g_psx_fatal_reason = s_signal_reason;
  // The freeze dump streams through stdio, which a signal handler must not
  // touch; the last-run report above carries the crash. The handler was
  // installed with SA_RESETHAND, so raising again takes the default action.
  raise(sig);
}

void termination_signal_handler(int sig) { s_exit_request = sig; }

void exit_handler() {
  if (!g_psx_fatal_reason) write_last_run_report("atexit", false);
}

}  // namespace

void psx_crash_trace_dump(const char* reason) { write_last_run_report(reason, false); }

void psx_crash_trace_set_exit_origin(const char* label) {
  if (label) s_exit_origin = label;
}

const char* psx_crash_trace_exit_origin(void) { return s_exit_origin; }

int psx_crash_trace_install_alt_stack(void) {
  // Guest code nests deeply on the host stack. When it overflows, the SIGSEGV
  // finds no stack left to run its handler on and the process dies without a
  // report, so crash signals run on a stack of their own. One per host
  // thread; fibers run on their thread's.
  static thread_local void* s_alt_stack = nullptr;
  if (s_alt_stack) return 1;
  const size_t bytes = std::max(kAltStackBytes, static_cast<size_t>(SIGSTKSZ));
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return 0;
  stack_t ss;
  std::memset(&ss, 0, sizeof ss);
  ss.ss_sp = p;
  ss.ss_size = bytes;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(p, bytes);
    return 0;
  }
  s_alt_stack = p;
  return 1;
}

void psx_crash_trace_install_handlers(void) {
  psx_crash_trace_install_alt_stack();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = crash_signal_handler;
  sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGABRT, &sa, nullptr);
  // A second termination signal while the first is still waiting for the
  // guest loop takes the default action, so a stuck run can still be stopped.
  // The handler returns (the request is acted on later), so interrupted
  // system calls restart instead of failing with EINTR in code that never
  // expected it.
  sa.sa_handler = termination_signal_handler;
  sa.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGUSR1, &sa, nullptr);
  std::atexit(exit_handler);
}

int psx_crash_trace_exit_requested(void) { return s_exit_request != 0; }

void psx_crash_trace_poll_exit_request(void) {
  const int sig = s_exit_request;
  if (!sig) return;
  psx_crash_trace_set_exit_origin(sig == SIGINT    ? "signal_sigint"
                                  : sig == SIGTERM ? "signal_sigterm"
                                                   : "signal_soft");
  std::exit(0);
}

void freeze_heartbeat_start(const char* name) {
  if (!name || !*name) return;
  std::strncpy(s_backend, name, kBackendMaxChars);
  s_backend[kBackendMaxChars] = '\0';
}

void freeze_heartbeat_set_paused(int paused) { s_wedge_classification_paused = paused ? 1 : 0; }

int freeze_heartbeat_fatal_dump(const char*) { return write_freeze_dump(); }

int freeze_dump_format_path(char* buffer, size_t size, const char* backend, long long epoch, u32 n) {
  if (!buffer || !size || !backend) return 0;
  int len = std::snprintf(buffer, size, "psx_freeze_dump_%s_%lld_%u.json", backend, epoch, n);
  return len > 0 && static_cast<size_t>(len) < size ? 1 : 0;
}

int freeze_dump_policy_observe(PsxFreezeDumpPolicy* p, u32 kind, int suppress) {
  if (!p || suppress) return 0;
  if (kind == 0) {
    if (p->in_episode && ++p->healthy_in_row >= kHealthyToEndEpisode) {
      p->healthy_in_row = 0;
      p->episode_kind = 0;
      p->in_episode = 0;
    }
    return 0;
  }
  if (kind != 1 && kind != 2 && kind != 3 && kind != 5) return 0;
  p->healthy_in_row = 0;
  auto kind1_decision = [p]() {
    if (p->kind1_exhausted) {
      ++p->dumps_suppressed;
      return 0;
    }
    p->pending_kind = 1;
    return 1;
  };
  if (p->in_episode) {
    if (kind == 1 && p->episode_kind != 1) {
      p->episode_kind = 1;
      return kind1_decision();
    }
    return 0;
  }
  p->in_episode = 1;
  p->episode_kind = kind;
  if (kind == 1) return kind1_decision();
  if (p->other_exhausted) {
    ++p->dumps_suppressed;
    return 0;
  }
  p->pending_kind = kind;
  return 1;
}

void freeze_dump_policy_record_result(PsxFreezeDumpPolicy* p, int ok) {
  if (!p || !p->pending_kind) return;
  const bool kind1 = p->pending_kind == 1;
  if (ok) {
    (kind1 ? p->kind1_exhausted : p->other_exhausted) = 1;
    ++p->dumps_written;
  } else {
    ++p->dumps_failed;
    u32& failures = kind1 ? p->failures_kind1 : p->failures_other;
    if (++failures >= kFailuresToExhaust) (kind1 ? p->kind1_exhausted : p->other_exhausted) = 1;
    p->healthy_in_row = 0;
    p->episode_kind = 0;
    p->in_episode = 0;
  }
  p->pending_kind = 0;
}

void psx_fatal_halt(const char* message) {
  if (!s_fatal_halt_entered) {
    s_fatal_halt_entered = true;
    g_psx_fatal_reason = message ? message : "(fatal)";
    write_last_run_report(g_psx_fatal_reason, false);
    freeze_heartbeat_fatal_dump(g_psx_fatal_reason);
  }
  int listening = 0, port = 0;
  debug_server_get_status(&listening, &port, nullptr);
  if (!listening) {
    // The reports hold the details; this line tells the player why the game stopped.
    std::fprintf(stderr, "FATAL: %s\n", g_psx_fatal_reason);
    std::fflush(stderr);
    std::exit(1);
  }
  std::fprintf(stderr,
               "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
               "ring queries.\n",
               g_psx_fatal_reason, port);
  std::fflush(stderr);
  for (;;) {
    // No interrupt check runs any more, so a termination signal's request is
    // acted on here; the fatal report stays (the exit handler sees the reason).
    psx_crash_trace_poll_exit_request();
    debug_server_poll(0);
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
  }
}
