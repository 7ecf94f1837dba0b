// What the save-state, rewind and self-check layers tell the frontend: the
// player's notices, and the resynchronisation after a load so nothing of the
// frames before it (held pictures, pacing, audio position, staged VRAM)
// carries over. The post-load probe is armed here; the host frame reports it.
#include <cstdio>
#include <cstdlib>

#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "frontend/audio_pump.h"
#include "frontend/host_events.h"
#include "frontend/host_frame.h"
#include "frontend/host_osd.h"
#include "frontend/input/input_hooks.h"
#include "frontend/post_load_probe.h"
#include "frontend/present.h"
#include "geometry/projection_capture.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_wide_book.h"
#include "host/frontend_control.h"
#include "mods/mod_runtime_hooks.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_present_settings.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/vk_presenter.h"
#include "state/netplay.h"
#include "state/savestate_hooks.h"
#include "state/savestate_slots.h"

int g_plp_cycle_diag = 0;
u64 g_plp_adv_calls = 0;
u64 g_plp_adv_max_chunk = 0;
u64 g_plp_adv_sum = 0;
u64 g_plp_svc_calls = 0;

namespace {

constexpr int kNoticeMs = 2000;
constexpr int kRefusedNoticeMs = 3000;
constexpr int kMdecRecentUnits = 8;

// The host frame's probe reads PSX_POST_LOAD_PROBE, takes its baselines and
// reports; this side follows its decision, resets the advance counters and
// the GL present probe and says so.
void arm_post_load_probe() {
  post_load_probe_arm();
  if (post_load_probe_frames_left() != kPostLoadProbeFrames) {
    g_plp_cycle_diag = 0;
    return;
  }
  g_plp_cycle_diag = 1;
  g_plp_adv_calls = g_plp_adv_max_chunk = g_plp_adv_sum = g_plp_svc_calls = 0;
  gl_renderer_present_probe_reset();
  std::fprintf(stderr,
               "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

void restage_renderers() {
  gl_renderer_restage_vram_after_savestate();
  vk_renderer_restage_vram_after_savestate();
  gl_renderer_invalidate_present();
  // The native-wide surfaces hold pictures of the frames before the load:
  // none is shown again before the loaded game draws it.
  gr_wide_invalidate();
}

}  // namespace

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
  const char* fmt = is_load ? (ok ? "Loaded slot %d" : "Load failed slot %d")
                            : (ok ? "Saved slot %d" : "Save failed slot %d");
  char text[kOsdTextMax + 1];
  int n = std::snprintf(text, sizeof text, fmt, slot + 1);
  // A save that was not written says why (a medium gone, full or read-only);
  // a load that was refused says why too (a state of another build or disc).
  const char* why = is_load ? savestate_load_failure() : savestate_save_failure();
  if (!ok && why[0] && n > 0 && size_t(n) < sizeof text)
    std::snprintf(text + n, sizeof text - size_t(n), ": %s", why);
  host_osd_push(text, kNoticeMs);
  if (!ok) return;
  if (!is_load) {
    psx_savestate_menu_note_slots_changed();
    return;
  }
  psx_local_mouse_reset();
  savestate_input_guard_arm();
}

void psx_frontend_on_savestate_refused(int, int, const char* message) {
  host_osd_push(message, kRefusedNoticeMs);
}

void psx_frontend_on_savestate_loaded(void) {
  psx_projection_reset_session();
  psx_local_mouse_reset();
  mod_runtime_on_savestate_loaded();
  // Present state: smoothing history, pacer, flush-after-load mark and the
  // 24-bit cut-over (its display mark from the loaded GPU state).
  psx_present_on_savestate_loaded();
  host_frame_fps_window_restart(1);
  g_audio_pump.resync_request = 1;
  gpu_depth24_on_savestate_loaded();
  restage_renderers();
  arm_post_load_probe();
}

void psx_frontend_on_rb_snap_loaded(void) {
  const int depth24 = gpu_display_is_depth24();
  const bool mdec_recent = mdec_recently_active(kMdecRecentUnits) != 0;
  const bool movie = depth24 || mdec_recent || cdrom_fmv_stream_pending() || cdrom_xa_stream_active();
  g_audio_pump.resync_request = 1;
  gpu_depth24_on_savestate_loaded();
  depth24_cutover_clear_countdown();
  if (movie) {
    // A movie keeps playing across the snapshot: its 24-bit mark follows the
    // decoder as well as the display, and the next picture is presented.
    depth24_cutover_on_savestate_loaded(depth24 || mdec_recent ? 1 : 0);
    psx_present_mark_flush_after_load();
  }
  restage_renderers();
  psx_netplay_on_rb_snap_loaded();
}
