// Runtime performance diagnostics of the host frame (PSX_RUNTIME_PERF_DIAG):
// guest work between frames, pacer waits and the output cadence, printed
// every interval (PSX_RUNTIME_PERF_DIAG_MS) and once over a frame window
// (PSX_BENCH_WINDOW). Counters of subsystems this build does not have (GL
// uploads, dirty code, native overlays, capture) read 0. Guest thread only.
#pragma once
#include "core/psx_types.h"

constexpr u32 kPerfDiagDefaultMs = 5000;
constexpr u32 kPerfDiagMinMs = 250;
constexpr u32 kPerfDiagMaxMs = 600000;

extern "C" {

// Reads the three variables once (reporting invalid values once).
PSX_EXPORT int runtime_perf_enabled(void);
// Start of a body with its frame number; end of a body.
PSX_EXPORT void runtime_perf_frame_begin(u64 frame);
PSX_EXPORT void runtime_perf_frame_end(void);
// Performance-counter ticks spent in pacer waits, in the overlay autocapture
// step and in the code provider's poll.
PSX_EXPORT void runtime_perf_add_pacer(u64 ticks);
PSX_EXPORT void runtime_perf_add_autocapture(u64 ticks);
PSX_EXPORT void runtime_perf_add_provider_poll(u64 ticks);
// The interval rule: a whole number clamped to 250..600000; 0 when invalid.
PSX_EXPORT u32 runtime_perf_interval_of(const char* value);
// The bench-window rule: "start:end" with start >= 1 and end > start.
PSX_EXPORT int runtime_perf_window_of(const char* value, u64* start, u64* end);

}  // extern "C"

// Stores the end-of-frame counter when the diagnostics are on.
struct RuntimePerfFrameScope {
  RuntimePerfFrameScope() = default;
  RuntimePerfFrameScope(const RuntimePerfFrameScope&) = delete;
  RuntimePerfFrameScope& operator=(const RuntimePerfFrameScope&) = delete;
  ~RuntimePerfFrameScope() { runtime_perf_frame_end(); }
};
