// The last-run report and the fatal halt. The report is composed with
// CrashText, which neither allocates nor touches stdio, so the crash-signal
// handler (crash_signals.cpp) can write it with open/write from the
// preallocated buffer. The freeze dump is in crash_freeze_dump.cpp, its
// policy in crash_freeze_policy.cpp, the JSON pieces in crash_report_json.cpp.
#include "core/crash_reports.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <time.h>

#include "core/cpu_state.h"
#include "core/crash_reports_internal.h"
#include "core/cycles.h"
#include "core/diag_file.h"
#include "core/dispatch.h"
#include "core/fatal_halt.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/unsaved_files.h"
#include "debug/debug_server_hooks.h"
#include "devices/sio.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/frontend_hooks.h"
#include "host/host_diagnostics.h"
#include "state/netplay_hooks.h"

#ifndef SKARVEL_BUILD_CHANNEL
#define SKARVEL_BUILD_CHANNEL "dev"
#endif

const char* g_psx_fatal_reason = nullptr;  // read and written through std::atomic_ref only
u32 g_psx_recursion_func = 0;
u32 g_psx_recent_fn_i = 0;
u32 g_psx_recent_fn[kPsxRecentFnRing] = {};

namespace {

constexpr size_t kReportBufferBytes = 8u << 20;   // last-run report text
constexpr size_t kReportCloseBytes = 4;        // "\n}\n" after the last piece
constexpr size_t kReasonMaxBytes = 383;
constexpr size_t kDegradedMaxBytes = 639;
constexpr u32 kDispatchTailMax = 256;
constexpr u32 kDispatchRingSize = 65536;
constexpr u32 kUnknownTailMax = 50;
constexpr u32 kSegmentMissTop = 50;

// Set by the thread that acts on a termination request, read by the one
// writing a report (a crash on another thread among them).
std::atomic<const char*> s_exit_origin{"unknown"};
// The ordinary writers (the exit handler, a fatal halt, the debug server's
// dump) compose one at a time under s_report_mutex. The crash handler never
// waits for that lock (the thread holding it may be the one that crashed) and
// composes into a buffer of its own, so a crash while another thread is
// halfway through its report cannot tear either.
char s_report[kReportBufferBytes];
std::mutex s_report_mutex;
char s_crash_report[kReportBufferBytes];
// The crash report: none, being written, written (then the crashing thread
// ends the process).
enum CrashReportState : int { kNoCrashReport, kCrashReportWriting, kCrashReportWritten };
std::atomic<int> s_crash_report_state{kNoCrashReport};
// The thread whose ordinary report is past its look at the crash state and on
// its way to the file, 0 none. With s_crash_report_state it makes a handshake
// (each side stores its own mark, then reads the other's): either the
// ordinary writer sees the crash and leaves the file alone, or the crash
// handler sees the ordinary write and lets it land first, so a crash report
// is never replaced by an ordinary one.
std::atomic<uintptr_t> s_ordinary_writer{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uintptr_t>::is_always_lock_free,
              "the crash handler marks its report without a lock");
// How long one side waits for the other before going on without it: a
// writer stuck on a slow medium must not keep a crash (or an exit) from
// ending, and a report is far quicker than this.
constexpr int kReportWaitSteps = 5000;
constexpr long kReportWaitStepNanos = 1'000'000;
std::atomic<bool> s_fatal_halt_entered{false};

void key(CrashText& t, const char* name, bool first = false);
void nkey(CrashText& t, const char* name, bool first = false);

// One member of a one-line record: {"name":value,...}; the first opens it.
void field_dec(CrashText& t, const char* name, u64 value, bool first = false) {
  t.put(first ? "{\"" : ",\"");
  t.put(name);
  t.put("\":");
  t.u64dec(value);
}
void field_hex(CrashText& t, const char* name, u32 value) {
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
void put_call_record(CrashText& t, const CallRecord& c) {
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
void tail_open(CrashText& t, const char* name, u64 total, u64 count, const char* list) {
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
void tail_close(CrashText& t) {
  t.put("]\n  }");
  t.end();
}

void key(CrashText& t, const char* name, bool first) {
  t.put(first ? "  \"" : ",\n  \"");
  t.put(name);
  t.put("\": ");
}

void nkey(CrashText& t, const char* name, bool first) {
  t.put(first ? "\n    \"" : ",\n    \"");
  t.put(name);
  t.put("\": ");
}

// Pieces built from other subsystems' JSON writers use stdio formatting, so
// they are left out when the report is written from a signal handler.
void put_json_fragment(CrashText& t, const char* name, int (*writer)(char*, int), size_t cap) {
  static char scratch[1u << 20];
  if (cap > sizeof scratch) cap = sizeof scratch;
  int n = writer(scratch, static_cast<int>(cap));
  // A writer that ran out of room left cut-off JSON; leave the piece out so
  // the report still parses.
  if (n <= 0 || static_cast<size_t>(n) >= cap) return;
  size_t len = static_cast<size_t>(n);
  const char* text = scratch;
  if (!name) {
    // Unnamed pieces are members lines that may end with a comma: the next
    // member brings its own separator, so the comma and the indentation are
    // dropped here.
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == ' ' || text[len - 1] == ',')) --len;
    while (len > 0 && *text == ' ') ++text, --len;
    if (len == 0) return;
  }
  t.begin();
  if (name) {
    key(t, name);
  } else {
    t.put(",\n  ");
  }
  t.put(text, len);
  t.end();
}

size_t compose_last_run_report(char* buffer, size_t cap, const char* reason, bool in_signal) {
  CrashText t(buffer, cap, kReportCloseBytes);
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
  t.escaped(s_exit_origin.load(), kReasonMaxBytes, false);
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
  crash_put_utc_timestamp(t, time(nullptr));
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
    crash_put_cpu_fields(t, cpu, "    ", ",\n");
    t.put("\n  }");
  } else {
    t.put("null");
  }
  t.end();

  t.begin();
  key(t, "ram_peeks");
  t.put_char('{');
  crash_put_cpu_peeks(t, cpu);
  t.put_char(',');
  crash_put_peek(t, "scratchpad", crash_peek(kCrashScratchpadBase, kCrashScratchpadBytes));
  t.put_char('}');
  t.end();

  t.begin();
  int active = 0, valid = 0, regions = 0, found = 0;
  u32 last_crc = 0;
  u64 loads = 0, inval = 0, reval = 0, stale = 0, native = 0, interp = 0;
  overlay_loader_get_status(&active, &valid, &regions, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &last_crc, &found);
  overlay_loader_get_counters(&loads, &inval, nullptr, &native, &interp, &stale, nullptr, nullptr, nullptr, nullptr,
                              &reval);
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

  // A player file the exit could not write (a memory card, the game's
  // options): the player's latest change is not on disk.
  for (int i = 0; i < int(TrelvanV4::UnsavedFile::kCount); ++i) {
    const auto which = static_cast<TrelvanV4::UnsavedFile>(i);
    const char* unsaved = TrelvanV4::unsaved_file_text(which);
    if (!unsaved) continue;
    t.begin();
    key(t, TrelvanV4::unsaved_file_report_key(which));
    t.put_char('"');
    t.escaped(unsaved, kDegradedMaxBytes, false);
    t.put_char('"');
    t.end();
  }
  // A box a termination signal ended or kept from showing: what it said.
  if (const int unshown = TrelvanV4::unshown_notice_count()) {
    t.begin();
    key(t, TrelvanV4::kUnshownNoticesReportKey);
    t.put_char('[');
    for (int i = 0; i < unshown; ++i) {
      if (i) t.put_char(',');
      t.put_char('"');
      t.escaped(TrelvanV4::unshown_notice_text(i), TrelvanV4::kUnsavedNoteMaxBytes, true);
      t.put_char('"');
    }
    t.put_char(']');
    t.end();
  }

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

}  // namespace

// Writes the report through the checked writer: a temporary of its own,
// renamed over the old report, so a crash during the write never leaves a
// torn report, and a link or a FIFO planted at the name is never written
// through or waited on. From a signal handler, its signal-safe form.
namespace {

// Sleeps one wait step (nanosleep is safe in a signal handler).
void report_wait_step() {
  struct timespec step = {0, kReportWaitStepNanos};
  nanosleep(&step, nullptr);
}

bool write_crash_report(const char* reason) {
  const uintptr_t self = crash_this_thread_key();
  s_crash_report_state.store(kCrashReportWriting);
  const size_t len = compose_last_run_report(s_crash_report, sizeof s_crash_report, reason, true);
  // An ordinary report already past its look at the crash state lands first
  // (unless it is this thread's own, cut short by the crash).
  for (int i = 0; i < kReportWaitSteps; ++i) {
    const uintptr_t writer = s_ordinary_writer.load();
    if (writer == 0 || writer == self) break;
    report_wait_step();
  }
  const bool written = diag_write_file_signal_safe(kLastRunReportName, s_crash_report, len);
  s_crash_report_state.store(kCrashReportWritten);
  return written;
}

// An ordinary report with a crash report begun: the crash report is what
// the run leaves. The crashing thread ends the process once its report is
// written, so this thread waits for that rather than letting exit() end the
// process with no report at all. True when the crash report stands.
bool leave_it_to_the_crash_report() {
  for (int i = 0; i < kReportWaitSteps; ++i) {
    if (s_crash_report_state.load() == kCrashReportWritten) return true;
    report_wait_step();
  }
  return false;
}

}  // namespace

// Writes the report through the checked writer: a temporary of its own,
// renamed over the old report, so a crash during the write never leaves a
// torn report, and a link or a FIFO planted at the name is never written
// through or waited on. From a signal handler, its signal-safe form.
bool crash_write_last_run_report(const char* reason, bool in_signal) {
  if (in_signal) return write_crash_report(reason);
  std::lock_guard<std::mutex> lock(s_report_mutex);
  if (s_crash_report_state.load() != kNoCrashReport && leave_it_to_the_crash_report()) return true;
  const size_t len = compose_last_run_report(s_report, sizeof s_report, reason, false);
  s_ordinary_writer.store(crash_this_thread_key());
  // The crash report tells what happened; an ordinary one finished after it
  // (another thread inside exit()) must not replace it. The mark is taken
  // back while waiting, or the crash handler would wait for this write.
  if (s_crash_report_state.load() != kNoCrashReport) {
    s_ordinary_writer.store(0);
    if (leave_it_to_the_crash_report()) return true;
    s_ordinary_writer.store(crash_this_thread_key());
  }
  const bool written = diag_write_file(kLastRunReportName, s_report, len);
  s_ordinary_writer.store(0);
  return written;
}

void crash_report_writer_crashed(uintptr_t thread) {
  uintptr_t expected = thread;
  s_ordinary_writer.compare_exchange_strong(expected, 0);
}

const char* psx_fatal_reason() { return std::atomic_ref<const char*>(g_psx_fatal_reason).load(); }

void psx_fatal_reason_claim(const char* reason) {
  const char* none = nullptr;
  std::atomic_ref<const char*>(g_psx_fatal_reason).compare_exchange_strong(none, reason);
}

void psx_crash_trace_dump(const char* reason) {
  if (!crash_write_last_run_report(reason, false)) diag_say_unwritten(kLastRunReportName);
}

void psx_crash_trace_set_exit_origin(const char* label) {
  if (label) s_exit_origin.store(label);
}

const char* psx_crash_trace_exit_origin(void) { return s_exit_origin.load(); }

void psx_fatal_halt(const char* message) {
  if (!s_fatal_halt_entered.exchange(true)) {
    psx_fatal_reason_claim(message ? message : "(fatal)");
    if (!crash_write_last_run_report(psx_fatal_reason(), false)) diag_say_unwritten(kLastRunReportName);
    freeze_heartbeat_fatal_dump(psx_fatal_reason());
  }
  int listening = 0, port = 0;
  debug_server_get_status(&listening, &port, nullptr);
  if (!listening) {
    // The reports hold the details; this line tells the player why the game stopped.
    std::fprintf(stderr, "FATAL: %s\n", psx_fatal_reason());
    std::fflush(stderr);
    std::exit(1);
  }
  std::fprintf(stderr,
               "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
               "ring queries.\n",
               psx_fatal_reason(), port);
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
