// The overlay autocompile and autocapture services as the rest of the runtime
// reaches them: the code provider record (which compiles captures into native
// overlays in the background) and the per-frame autocapture step, both called
// once per host frame, and their stops at the end of a session. Until the
// capture writer and the compile command are built these are their least
// forms: no command is configured, so the provider never starts a run and
// its poll has nothing to finish, and autocapture stays off.
#pragma once
#include "core/psx_types.h"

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

// The active provider (always the one record, named "gcc").
PSX_EXPORT const CodeProvider* code_provider_active(void);
PSX_EXPORT int autocompile_configured(void);
PSX_EXPORT int autocompile_request(void);
PSX_EXPORT int autocompile_busy(void);
PSX_EXPORT void autocompile_poll_main(void);
// Stops a running compile; first in the session's end.
PSX_EXPORT void autocompile_shutdown(void);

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
// The autocapture step, once per host frame on the emulation thread.
PSX_EXPORT void overlay_autocapture_tick(void);
// "write-join", "write-retry", "provider-pending", "disabled", "write-busy"
// or "interval" for the last step's gate; "none" otherwise.
PSX_EXPORT const char* overlay_autocapture_gate_name(void);
// Waits for a capture still being written; at the session's end, after the
// autocompile stop.
PSX_EXPORT void overlay_autocapture_shutdown(void);

}  // extern "C"
