// The overlay autocompile and autocapture services: the code provider record,
// which runs the game's outside compile command in the background to turn
// captures into native overlays and makes the loader rescan its cache when a
// run ends, and the per-frame autocapture step, which snapshots RAM when the
// interpreter has been busy and hands each written capture to the provider.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

struct OverlaySnapshot;

extern "C" {

// A code provider: its name and operations. Callers test each operation for
// null before calling it.
struct CodeProvider {
  const char* name;
  int (*configured)(void);  // 1 when a compile command is set
  int (*request)(void);     // 1 when a compile run was started
  int (*busy)(void);        // 1 while a run is running or awaits its poll
  void (*poll)(void);       // finishes a run that is done; once per host frame
};

// Longest compile command (characters) and the bound of each stored path.
constexpr size_t AUTOCOMPILE_CMD_MAX = 8191;
constexpr size_t AUTOCOMPILE_PATH_MAX = 511;

// The active provider (always the one record, named "gcc").
PSX_EXPORT const CodeProvider* code_provider_active(void);
// Resolves the overlay compiler backend for the provider (backend code).
PSX_EXPORT int code_provider_init(const char* wanted_backend, int toolchain_available);
// The compile command's cache folder and capture store (null = empty).
PSX_EXPORT void autocompile_set_cache_paths(const char* cache_dir, const char* captures);
// Stores the command (run as `/bin/sh -c command`) and its working folder.
PSX_EXPORT void autocompile_configure(const char* command, const char* working_dir);
PSX_EXPORT int autocompile_configured(void);
PSX_EXPORT int autocompile_request(void);
PSX_EXPORT int autocompile_busy(void);
PSX_EXPORT void autocompile_poll_main(void);
// Records a failed run: back-off, and after three in a row one warning.
PSX_EXPORT void autocompile_note_failure(void);
PSX_EXPORT void autocompile_set_degraded(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The compile status as one JSON object; characters as snprintf counts them.
PSX_EXPORT int autocompile_status_json(char* buffer, size_t size);
// Stops a running compile; first in the session's end.
PSX_EXPORT void autocompile_shutdown(void);
// The probe behind autocompile_toolchain_available, uncached: 1 when "gcc",
// "cc" or "clang" is a regular executable file in a ':'-separated entry of
// path_value (entries of 1 to 479 characters).
PSX_EXPORT int autocompile_toolchain_probe(const char* path_value);

// The millisecond clock of the back-off and of autocapture's intervals:
// returns 1 and the time, or 0 when it cannot be read. Null restores the
// monotonic clock. Tests step time through it.
typedef int (*AutocompileClockFn)(u64* ms);
extern "C" SKARVEL_TEST_SEAM void autocompile_set_clock(AutocompileClockFn clock);

// What held the last autocapture step back.
enum AutocaptureGate : int {
  AUTOCAPTURE_GATE_NONE = 0,
  AUTOCAPTURE_GATE_WRITE_JOIN = 1,
  AUTOCAPTURE_GATE_WRITE_RETRY = 2,
  AUTOCAPTURE_GATE_PROVIDER_PENDING = 3,
  AUTOCAPTURE_GATE_DISABLED = 4,
  AUTOCAPTURE_GATE_WRITE_BUSY = 5,
  AUTOCAPTURE_GATE_INTERVAL = 6,
};
// State of the periodic capture writer.
enum AutocaptureWriterState : int {
  AUTOCAPTURE_WRITER_IDLE = 0,
  AUTOCAPTURE_WRITER_WRITING = 1,
  AUTOCAPTURE_WRITER_WRITTEN = 2,
};
PSX_EXPORT void overlay_autocapture_set_enabled(int on);
// The autocapture step, once per host frame on the emulation thread.
PSX_EXPORT void overlay_autocapture_tick(void);
PSX_EXPORT void overlay_autocapture_get_status(int* enabled, int* triggers, u64* last_pressure);
PSX_EXPORT u64 overlay_autocapture_last_insns_delta(void);
PSX_EXPORT void overlay_autocapture_get_futility(int* backoff_multiplier, int* futile_skips);
// "write-join", "write-retry", "provider-pending", "disabled", "write-busy"
// or "interval" for the last step's gate; "none" otherwise.
PSX_EXPORT const char* overlay_autocapture_gate_name(void);
PSX_EXPORT u64 overlay_autocapture_ms_since_sample(void);
PSX_EXPORT void overlay_autocapture_get_gates(int* game_started, int* writer_state, int* pending, int* retry_count,
                                              int* provider_pending, int* provider_attempts);
// Waits for a capture still being written; at the session's end, after the
// autocompile stop.
PSX_EXPORT void overlay_autocapture_shutdown(void);

}  // extern "C"

// For the capture store's shutdown: waits for the periodic writer if one
// runs, and hands over the pending snapshot (null when none) with the writer
// left idle; the caller owns it.
OverlaySnapshot* overlay_autocapture_take_pending();
