// What the crash and freeze reports share inside the core: the JSON writer
// that neither allocates nor touches stdio (so the crash-signal handler can
// use it on a preallocated buffer), the guest memory peeks and CPU fields both
// reports carry, and the last-run report writer the handlers call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "core/cpu_state.h"
#include "core/json_escape.h"
#include "core/psx_types.h"

constexpr u32 kCrashScratchpadBytes = 1024;
constexpr u32 kCrashScratchpadBase = 0x1F800000;

// Appends into a fixed buffer. A piece that would not fit whole is dropped,
// so the text is always complete up to its last whole piece.
class CrashText {
 public:
  // reserve bytes are kept back for finish(), so a closing text always fits.
  CrashText(char* buf, size_t cap, size_t reserve = 0) : buf_(buf), cap_(cap - reserve), full_cap_(cap) {}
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
  // backslash escaped as everywhere else, at most max_bytes of output.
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
      char piece[kJsonEscapeMaxBytes];
      const size_t n = json_escape_byte(c, piece);
      if (out + n > max_bytes) break;
      put(piece, n);
      out += n;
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
void crash_put_utc_timestamp(CrashText& t, time_t now);

// A window of guest RAM or scratchpad; no bytes when the address maps to
// neither.
struct CrashPeek {
  u32 addr;
  const u8* bytes;
  u32 len;
};
CrashPeek crash_peek(u32 address, u32 len);
// "name":{"addr":"0x..","len":N,"hex":"..."}
void crash_put_peek(CrashText& t, const char* name, const CrashPeek& p);
// The peeks around the return address, s0, the last call's target and the
// overlay area, as "ra":..,"s0":..,"jal_target":..,"overlay_80165000":..
void crash_put_cpu_peeks(CrashText& t, const CPUState* cpu);
// The program counter, hi/lo, SR, Cause, EPC, interrupt bits and the
// registers, each line begun with `indent` and the lines joined by `sep`.
void crash_put_cpu_fields(CrashText& t, const CPUState* cpu, const char* indent, const char* sep);

// Composes the last-run report and writes it through the checked writer
// (core/diag_file.h). in_signal: the crash handler's call (one thread at a
// time, crash_signals.cpp): leave out the pieces that need stdio, compose in
// the crash path's own buffer and write with the signal-safe form. Other
// calls compose one at a time and leave a crash report in place (true). False
// when the report was not written.
[[nodiscard]] bool crash_write_last_run_report(const char* reason, bool in_signal);
constexpr const char* kLastRunReportName = "psx_last_run_report.json";

// The calling thread, as the crash handler and the report writers mark it.
uintptr_t crash_this_thread_key();
// A thread that was writing an ordinary report crashed while another
// thread's crash report was being written: its write will not land, so the
// crash report does not wait for it.
void crash_report_writer_crashed(uintptr_t thread);
