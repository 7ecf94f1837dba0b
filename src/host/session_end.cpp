/*
 * Ends a session's services in one fixed order. The audio release stands apart because the
 * teardown that returns to the lobby needs it too.
 */
#include "host/session_end.h"

#include "debug/session_debug_hooks.h"
#include "devices/memcard.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/overlay_autocompile.h"
#include "frontend/audio_pump.h"
#include "frontend/host_events.h"
#include "frontend/input/input_hooks.h"
#include "frontend/sdl_audio.h"
#include "frontend/skarvo_overlay.h"
#include "host/session_hooks.h"
#include "state/netplay.h"
#include "state/savestate_writer.h"
#include "state/session_state_hooks.h"

// Each half tests its own flag and clears it afterwards, so a second call does nothing.
void session_release_audio(void) {
  if (g_audio_pump.output) {
    psx_sdl_audio_clear();
    psx_sdl_audio_close();
    g_audio_pump.output = 0;
  }
  if (g_audio_pump.ring_active) {
    rab_free(&g_audio_ring);
    g_audio_pump.ring_active = 0;
  }
}

void shutdown_runtime(void) {
  psx_local_mouse_clear();
  psx_netplay_shutdown();
  psx_rewind_shutdown();
  savestate_writes_flush();
  skarvo_overlay_kept_flush(kSkarvoKeptFlushMs);
  memcard_flush_all();
  autocompile_shutdown();
  overlay_autocapture_shutdown();
  overlay_capture_wait_pending();
  // Written only after the wait above, so captures still pending then are finished first.
  overlay_capture_write_json();
  session_release_audio();
  close_controller();
  debug_server_shutdown();
}
