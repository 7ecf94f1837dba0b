// State the debug server's transport and its dispatch share, and the
// diagnostic switches read at start for the tracing commands.
#pragma once
#include "debug/debug_server.h"

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

// Request hand-off between the I/O thread and the emulation thread. Every
// field but `line` is written under mu; the line is written under mu too and
// copied out under it.
struct DebugHandoff {
  std::mutex mu;
  std::condition_variable reply_ready;
  char line[kDebugLineMax + 1];
  int state;       // 0 idle, 1 posted (or running), 2 reply ready
  u64 posted_seq;  // number of the line in `line` (each posted line gets the next)
  bool taken;      // the emulation thread has taken the posted line
  u64 reply_seq;   // the line whose reply is in the reply buffer (state 2)
};
extern DebugHandoff g_debug_handoff;
// Set once the hand-off and reply buffer exist; the poll is inert until then.
extern std::atomic<bool> g_debug_handoff_ready;

// Reply buffer, written by the emulation thread while a command runs and read
// by the I/O thread only in state 2.
struct DebugReply {
  char* data;
  size_t length;
  size_t capacity;
};
extern DebugReply g_debug_reply;
// Allocates the reply buffer's first 64 KiB (once). False when out of memory.
bool debug_reply_create(void);

// A numeric argument a command cannot take (beyond its reader's range, or
// no whole number: "1e10", "1.5"): thrown by the argument readers while a
// command runs, and answered by the dispatch as the command's error, so a
// number is never wrapped or cut into another and acted on.
struct DebugArgumentRefused {
  std::string message;  // "<key>: <text> is <what the reader takes>"
};
// Most characters of a refused argument's text repeated in the error.
inline constexpr size_t kDebugArgumentShown = 40;
// Throws DebugArgumentRefused for `key` while a command runs; does nothing
// outside one (the caller's default then stands).
void debug_refuse_argument(const char* key, const char* text, const char* range);
// The whole number at `text` (an optional sign, digits in `base`, 0 for
// strtoull's automatic base), ended by the text's or the JSON value's end
// (NUL, '"', ',', '}', ']' or a blank), within lo..hi; false otherwise.
// Either output may be null.
bool debug_whole_number(const char* text, int base, long long lo, unsigned long long hi, long long* out_signed,
                        unsigned long long* out_unsigned);

// Diagnostic switches parsed at start; the tracing commands read them.
struct DebugSwitches {
  s64 record_frame;  // -1: off
  u32 read_watch_lo, read_watch_hi;
  bool fn_filter_active;
  u32 fn_filter_lo, fn_filter_hi;
  int boot_range_count, trans_range_count;
  int extra_boot_ranges;
  char env_error[96];
};
extern DebugSwitches g_debug_switches;
// Most ranges PSX_WTRACE_BOOT_RANGES may hold.
inline constexpr int kDebugBootRangesMax = 8;

// PSX_FN_FILTER text: true with lo < hi for "lo<sep>hi" (sep one of ",-:;").
bool debug_parse_fn_filter(const char* text, u32* lo, u32* hi);
// PSX_WTRACE_BOOT_RANGES text: the count of ranges accepted, or -1 with the
// refusal in error (size bytes).
int debug_parse_boot_ranges(const char* text, char* error, size_t size);
// PSX_CYC_WATCH_N: default 16, clamped to 1..1024.
u32 debug_cyc_watch_limit(const char* text);
// PSX_KX_INTRO_PROBE (a preset) and PSX_PC_PROBE (a PC list) arm the PC probe
// with a sample limit of 48; nothing happens when neither is set.
void debug_pc_probe_arm_from_env(void);
// Reads every switch from the environment: the server's own start-up
// switches, and the function filter and boot range.
void debug_switches_read_env(void);

// Phase sampler: 64 one-second buckets and two hot-address tallies.
inline constexpr int kPhaseBuckets = 64;
inline constexpr int kPhotSlots = 4096;
inline constexpr int kPhotProbes = 16;
struct PhaseBucket {
  u64 second;
  u32 total, interp, native, compiled, gpu, in_exception;
};
struct PhaseSampler {
  PhaseBucket buckets[kPhaseBuckets];
  u64 total, interp, native, compiled;
  u32 native_addr[kPhotSlots];
  u64 native_cnt[kPhotSlots];
  u64 native_overflow;
  u32 compiled_addr[kPhotSlots];
  u64 compiled_cnt[kPhotSlots];
  u64 compiled_overflow;
};
extern PhaseSampler g_phase_sampler;
// Counts address in a hot tally (probing 16 slots from its home slot).
void phot_add_to(u32* addresses, u64* counts, u64* overflow, u32 address);
// The sampler's clock: CLOCK_MONOTONIC in milliseconds.
u64 debug_monotonic_ms(void);
// One sample at the monotonic time now_ms with the given phase (what the
// sampler thread does every millisecond).
void phase_sample(u64 now_ms, int phase, u32 native_addr, u32 compiled_addr, bool in_exception);
// One sample of what the emulation thread is running now: its phase, the
// native overlay function in progress and the last compiled function entered
// (what the sampler thread takes every millisecond).
void phase_sample_live(u64 now_ms);

// The listener takes clients from the IPv4 loopback network (127.0.0.0/8)
// only; false for any other peer address, a null one or a short one.
bool debug_peer_is_loopback(const sockaddr* peer, socklen_t size);

// The account that owns the client end of an accepted loopback connection,
// found in a kernel table of TCP sockets (tcp_table: /proc/net/tcp, or
// /proc/net/tcp6 for a client whose IPv6 socket reached us v4-mapped) by the
// connection's two addresses. False when the entry is
// not there or cannot be read: such a client is not served. Another account
// on the machine reaches loopback too, and must not get the player's rights
// over the running game.
bool debug_peer_uid(int fd, const char* tcp_table, unsigned* uid);

// The I/O thread's blocking sender (MSG_NOSIGNAL; 2 s per send, 15 s in all).
inline constexpr u64 kDebugSendLimitMs = 15000;
void send_all_blocking(int fd, const char* bytes, size_t length);
// For a command that must not return (quit): hands the reply made so far to
// the I/O thread now and waits until it has been sent (at most the sender's
// limit and a little more). False, at once, when the running command did not
// come from the service point (a direct dispatch has no client to send to).
// Nothing may be appended to the reply afterwards.
bool debug_server_hand_over_reply(void);

// Test seams: the I/O thread's wait slice (1000 ms), the time a client has to
// send its whole request line (30000 ms; 0 or less restores it) and the
// table the service point looks names up in (null: s_commands).
SKARVEL_TEST_SEAM void debug_server_set_wait_slice_ms(int ms);
SKARVEL_TEST_SEAM void debug_server_set_line_limit_ms(int ms);
SKARVEL_TEST_SEAM void debug_server_set_command_table(const DebugCommand* table);
