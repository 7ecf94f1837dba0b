/*
 * Measures where host frame time goes by keeping running totals and printing the differences
 * between two snapshots. The time from the end of one frame body to the start of the next is
 * counted as guest work, while other code reports its own ticks through the add functions. The
 * start of a frame drives everything: it reads the environment on first use, adds the guest time,
 * then checks the frame window and the interval. Until that first start has switched the
 * diagnostics on, the end and add calls do nothing. All of it shares one unsynchronised state
 * object.
 */
#include "frontend/runtime_perf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/spu/audio_trace.h"
#include "frontend/audio_pump.h"
#include "frontend/host_clock.h"
#include "frontend/sdl_video.h"

namespace {

// One snapshot of the totals. Its values mean little alone; the printers subtract an earlier
// snapshot from a later one.
struct Counters {
  u64 counter;  // performance counter at capture
  u64 frame;
  u64 guest_ticks, pacer_ticks, autocapture_ticks, provider_ticks;
  u64 spu_frames;
  u64 underruns, overflows;
};

struct PerfState {
  bool read = false;
  bool on = false;
  u32 interval_ms = kPerfDiagDefaultMs;
  bool window = false;
  u64 window_start = 0, window_end = 0;
  bool window_captured = false, window_done = false;
  Counters window_base{};
  // Starts at 1 so that ms_of has a nonzero divisor before the real frequency is read.
  u64 freq = 1;
  // Zero until a first body has ended, which keeps the first frame start from counting guest time.
  u64 end_counter = 0;  // end of the previous body
  u64 guest_ticks = 0, pacer_ticks = 0, autocapture_ticks = 0, provider_ticks = 0;
  u32 last_ms = 0;
  bool have_base = false;
  Counters base{};
};
PerfState s_perf;

bool switch_on(const char* v) { return v && *v && *v != '0'; }

Counters capture(u64 frame) {
  Counters c{};
  c.counter = psx_host_clock_counter();
  c.frame = frame;
  c.guest_ticks = s_perf.guest_ticks;
  c.pacer_ticks = s_perf.pacer_ticks;
  c.autocapture_ticks = s_perf.autocapture_ticks;
  c.provider_ticks = s_perf.provider_ticks;
  c.spu_frames = audio_trace_tap_total(0);
  psx_audio_out_stats(nullptr, nullptr, &c.underruns, &c.overflows, nullptr, nullptr, nullptr);
  return c;
}

// Ticks to milliseconds: 25000 ticks at 10000000 per second give 2.5.
double ms_of(u64 ticks) { return static_cast<double>(ticks) * 1000.0 / static_cast<double>(s_perf.freq); }

void print_interval(const Counters& a, const Counters& b) {
  // The floor keeps the rates below from dividing by zero when both snapshots carry the same
  // counter.
  const double secs = std::max(1e-9, static_cast<double>(b.counter - a.counter) / static_cast<double>(s_perf.freq));
  double fill = 0.0, adj = 0.0;
  int legacy = 0;
  // Fill and correction are levels, not totals, so they are read at print time instead of being
  // subtracted.
  psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, &adj, &legacy, nullptr);
  std::printf(
      "trelvan: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, overflows=+%llu, "
      "corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f draw=%.1f ms/s; work "
      "guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f insn/s %.0f dispatch/s; overlay "
      "native=+%llu interp=+%llu hot_native_owner=0x%08X/activations>=+%llu shadow=+%llu div=+%llu "
      "first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture "
      "triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
      (b.frame - a.frame) / secs, (b.spu_frames - a.spu_frames) / secs, fill,
      static_cast<unsigned long long>(b.underruns - a.underruns),
      static_cast<unsigned long long>(b.overflows - a.overflows), adj, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
      ms_of(b.guest_ticks - a.guest_ticks) / secs, ms_of(b.pacer_ticks - a.pacer_ticks) / secs,
      ms_of(b.autocapture_ticks - a.autocapture_ticks) / secs, ms_of(b.provider_ticks - a.provider_ticks) / secs, 0.0,
      0.0, 0ull, 0ull, 0u, 0ull, 0ull, 0ull, 0u, 0u, 0u, 0.0, 0.0, 0.0, 0u, 0, 0ull);
}

void print_window(const Counters& a, const Counters& b) {
  std::printf(
      "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f autocapture_main_ms=%.3f "
      "provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu overlay_native=+%llu overlay_interp=+%llu "
      "overlay_loads=+%u overlay_invalidations=+%u overlay_unregistered=+%u overlay_stale=+%llu "
      "overlay_revalidations=+%u capture_triggers=+%u capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
      static_cast<unsigned long long>(s_perf.window_start), static_cast<unsigned long long>(s_perf.window_end),
      static_cast<unsigned long long>(b.frame - a.frame), ms_of(b.counter - a.counter),
      ms_of(b.guest_ticks - a.guest_ticks), ms_of(b.pacer_ticks - a.pacer_ticks),
      ms_of(b.autocapture_ticks - a.autocapture_ticks), ms_of(b.provider_ticks - a.provider_ticks), 0ull, 0ull, 0ull,
      0ull, 0u, 0u, 0u, 0ull, 0u, 0u, 0, 0ull);
}

}  // namespace

// Text after the number makes the value invalid, so "5000ms" gives 0. A valid "0" or "100" is
// raised to 250, which leaves 0 free to mean invalid.
u32 runtime_perf_interval_of(const char* v) {
  if (!v || !*v) return 0;
  char* end = nullptr;
  const long long n = std::strtoll(v, &end, 10);
  if (*end || n < 0) return 0;
  return static_cast<u32>(std::clamp<long long>(n, kPerfDiagMinMs, kPerfDiagMaxMs));
}

// The trailing %c catches leftovers: "10:20" converts two fields and passes, "10:20x" converts
// three and fails. The leading minus is tested separately because %llu accepts a negative number
// and wraps it. On failure the outputs are left untouched.
int runtime_perf_window_of(const char* v, u64* start, u64* end) {
  unsigned long long a = 0, b = 0;
  char tail = 0;
  if (!v || std::sscanf(v, "%llu:%llu%c", &a, &b, &tail) != 2 || a < 1 || b <= a || v[0] == '-') return 0;
  if (start) *start = a;
  if (end) *end = b;
  return 1;
}

int runtime_perf_enabled(void) {
  if (s_perf.read) return s_perf.on;
  // Set before parsing, so later calls return the stored answer and a bad value is reported once.
  s_perf.read = true;
  if (const char* v = getenv("PSX_RUNTIME_PERF_DIAG_MS")) {
    const u32 ms = runtime_perf_interval_of(v);
    if (ms)
      s_perf.interval_ms = ms;
    else
      std::fprintf(stderr, "trelvan: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", v);
  }
  if (const char* v = getenv("PSX_BENCH_WINDOW")) {
    s_perf.window = runtime_perf_window_of(v, &s_perf.window_start, &s_perf.window_end) != 0;
    if (!s_perf.window)
      std::fprintf(stderr,
                   "trelvan: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n",
                   v);
  }
  s_perf.on = switch_on(getenv("PSX_RUNTIME_PERF_DIAG"));
  if (s_perf.on) {
    s_perf.freq = std::max<u64>(1, psx_host_clock_frequency());
    std::printf("trelvan: runtime perf diagnostics enabled: interval=%u ms", s_perf.interval_ms);
    if (s_perf.window)
      std::printf(", bench=%llu:%llu", static_cast<unsigned long long>(s_perf.window_start),
                  static_cast<unsigned long long>(s_perf.window_end));
    std::printf("\n");
  }
  return s_perf.on;
}

void runtime_perf_frame_begin(u64 frame) {
  if (!runtime_perf_enabled()) return;
  const u64 now = psx_host_clock_counter();
  // The comparison guards the unsigned subtraction, which would add a huge amount if the counter
  // stepped back.
  if (s_perf.end_counter && now >= s_perf.end_counter) s_perf.guest_ticks += now - s_perf.end_counter;
  if (s_perf.window && !s_perf.window_done) {
    // Matches exact frame numbers and prints once. Window 100:200 takes its base at the start of
    // frame 100 and prints at the start of frame 200, covering 100 frames. If the start frame is
    // not seen, the end is ignored.
    if (frame == s_perf.window_start) {
      s_perf.window_base = capture(frame);
      s_perf.window_captured = true;
    } else if (frame == s_perf.window_end && s_perf.window_captured) {
      print_window(s_perf.window_base, capture(frame));
      s_perf.window_done = true;
    }
  }
  const u32 ms = psx_sdl_ticks_ms();
  // The first call has nothing to compare with, so it stores a base and the first line appears one
  // interval later.
  if (!s_perf.have_base) {
    s_perf.base = capture(frame);
    s_perf.last_ms = ms;
    s_perf.have_base = true;
    return;
  }
  // Unsigned subtraction survives a wrap of the millisecond count: from 4294967000 to 704 is 1000.
  if (ms - s_perf.last_ms < s_perf.interval_ms) return;
  const Counters now_c = capture(frame);
  print_interval(s_perf.base, now_c);
  // The snapshot just printed becomes the new base, so no time is lost between intervals; the cost
  // of printing falls into the next one.
  s_perf.base = now_c;
  s_perf.last_ms = ms;
}

// Tests the stored switch and does not read the environment, which is left to the first frame
// start.
void runtime_perf_frame_end(void) {
  if (s_perf.on) s_perf.end_counter = psx_host_clock_counter();
}

void runtime_perf_add_pacer(u64 ticks) {
  if (s_perf.on) s_perf.pacer_ticks += ticks;
}

void runtime_perf_add_autocapture(u64 ticks) {
  if (s_perf.on) s_perf.autocapture_ticks += ticks;
}

void runtime_perf_add_provider_poll(u64 ticks) {
  if (s_perf.on) s_perf.provider_ticks += ticks;
}
