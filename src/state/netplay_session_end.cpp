// How a netplay session ends on this side: the soft exit with its reason
// texts, and the presenters' swap interval that an uncapped session turns off
// and its end restores.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/crash_reports.h"
#include "core/scheduler.h"
#include "debug/debug_server_hooks.h"
#include "frontend/frame_pacing.h"
#include "frontend/present.h"
#include "frontend/sdl_video.h"
#include "host/session_bringup.h"
#include "host/session_hooks.h"
#include "host/session_run.h"
#include "host/startup_settings.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/vk_presenter.h"
#include "state/netplay.h"
#include "state/netplay_glue.h"
#include "state/present_hooks.h"
#include "state/session_state_hooks.h"

namespace {

// Not owned: points at a literal in kRows or at the static start-failure buffer, whose words
// change with the next failed start. Null until a soft exit sets it.
const char* s_exit_text = nullptr;

}  // namespace

const char* netplay_exit_reason_text(const char* reason) {
  struct Row {
    const char* key;
    const char* text;
  };
  static constexpr Row kRows[] = {
      {"netplay_boot_mismatch",
       "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
      {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
      {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
      {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
      {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
      {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
  };
  if (!reason) return nullptr;
  // Keys are compared by content. "netplay_start_failed" has no row, so it yields null here and
  // netplay_soft_exit supplies its text.
  for (const Row& r : kRows)
    if (std::strcmp(r.key, reason) == 0) return r.text;
  return nullptr;
}

const char* netplay_exit_text(void) { return s_exit_text; }

void netplay_present_apply_interval(void) {
  // The interval is read once and handed to each active presenter, so they all agree. Both callers
  // here change netplay_host_uncapped before calling, so that the value read reflects the change.
  const int interval = present_effective_swap_interval();
  const TrelvanV4::SessionState& ss = TrelvanV4::g_session;
  if (ss.gl_active) gl_renderer_set_swap_interval(interval);
  if (ss.vk_active) vk_renderer_set_present_mode(interval);
  // SDL is told only on or off: an interval of 0 gives 0, while 1, 2 or -1 all give 1.
  if (g_sdl_renderer) psx_sdl_renderer_set_vsync(g_sdl_renderer, interval != 0 ? 1 : 0);
  latency_ring_set_present_mode(interval);
}

void netplay_host_present_uncap(void) {
  g_startup_settings.netplay_host_uncapped = 1;
  netplay_present_apply_interval();
}

void netplay_soft_exit(const char* reason) {
  // Differing boot digests explain a lost peer better than a plain disconnect does. The swap comes
  // first so that the text, the crash trace and the log line all use the new reason, and it
  // queries the session before the shutdown below.
  if (reason && std::strcmp(reason, "netplay_peer_disconnect") == 0 && psx_netplay_rb_boot_dig0_mismatch_since_ms())
    reason = "netplay_boot_mismatch";
  // Assigned on each exit, so a reason without a row, or a null one, clears what an earlier
  // session left.
  s_exit_text = netplay_exit_reason_text(reason);
  // A start that failed in lobby mode leaves its own explanation.
  if (reason && std::strcmp(reason, "netplay_start_failed") == 0) s_exit_text = netplay_start_failure_last_text();
  psx_crash_trace_set_exit_origin(reason);
  // The flag is cleared before the interval is applied again; a session that was never uncapped
  // leaves the presenters alone.
  if (g_startup_settings.netplay_host_uncapped) {
    g_startup_settings.netplay_host_uncapped = 0;
    netplay_present_apply_interval();
  }
  psx_netplay_shutdown();
  // In lobby mode the process lives on and s_exit_text stays readable through netplay_exit_text;
  // otherwise the text goes to standard error before teardown.
  if (TrelvanV4::session_lobby_mode()) {
    std::printf("trelvan: netplay ended (%s) — returning to lobby\n", reason ? reason : "?");
    std::fflush(stdout);
    psx_request_return_to_lobby();
    return;
  }
  if (s_exit_text) std::fprintf(stderr, "trelvan: %s\n", s_exit_text);
  shutdown_runtime();
  std::fflush(nullptr);
  std::exit(0);
}
