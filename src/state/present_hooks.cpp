#include "state/present_hooks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "frontend/frame_pacing.h"
#include "frontend/present.h"
#include "frontend/sdl_present.h"
#include "frontend/sdl_video.h"
#include "frontend/window.h"
#include "gpu/gr_backend.h"
#include "host/display_aspect.h"
#include "host/session_bringup.h"
#include "host/startup_settings.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_held_frame.h"
#include "state/netplay.h"

namespace {

// The re-simulation loop may call the hold every few microseconds: one
// present per guest frame period keeps the window alive without eating the
// time the catch-up needs, within what any display shows.
constexpr u32 kHoldPeriodMinMs = 8, kHoldPeriodMaxMs = 33;
// A catch-up with more confirmed frames than this shows a live frame now and
// then so the player sees the game move; not more often than every
// kCatchupLivePresentMs.
constexpr u32 kCatchupLiveAboveFrames = 24;
constexpr u32 kCatchupLivePresentMs = 150;

// SDL milliseconds of the last hold present and the last live catch-up
// present; 0 = never (a stamp taken at 0 or 1 ms is kept as 1).
u64 s_hold_present_ms = 0;
u64 s_catchup_present_ms = 0;
u32 s_catchup_logged_tick = 0;

// Gaps between consecutive presents while timing is on, until the speed
// line takes them.
u64 s_prev_present_ms = 0;
u32 s_gap_count = 0;
u32 s_gaps[kNetplayPresentGapSamples];

u64 stamp(u64 now) { return now < 2 ? 1 : now; }

// A stamp set, not in the future (a clock that went back starts over), and
// less than `period` ago.
bool within(u64 since, u64 now, u32 period) {
  return since != 0 && since <= now && static_cast<u32>(now - since) < period;
}

u32 hold_period_ms(double pacing_ms) {
  const double p = pacing_ms + 0.5;
  if (!(p >= kHoldPeriodMinMs)) return kHoldPeriodMinMs;  // also NaN
  if (p >= kHoldPeriodMaxMs) return kHoldPeriodMaxMs;
  return static_cast<u32>(p);
}

void record_present_gap() {
  if (!psx_netplay_active() || !netplay_timing_enabled()) return;
  const u64 t = psx_sdl_ticks64_ms();
  if (s_prev_present_ms != 0 && s_prev_present_ms <= t && s_gap_count < kNetplayPresentGapSamples)
    s_gaps[s_gap_count++] = static_cast<u32>(t - s_prev_present_ms);
  s_prev_present_ms = stamp(t);
}

}  // namespace

int sdl_present_scale(void) {
  const HostStartupSettings& st = g_startup_settings;
  if (TrelvanV4::g_session.cpu_present || st.netplay_sw_sim || st.netplay_dual_raster) return 1;
  return std::clamp(gr_scale(), 1, kPresentScaleMax);
}

int ensure_sw_sdl_present(void) {
  if (!sdl_window) return -1;
  const int scale = sdl_present_scale();
  if (!g_sdl_renderer) {
    const int mode = present_effective_swap_interval() ? 3 : 1;
    g_sdl_renderer = psx_sdl_create_renderer(sdl_window, mode, 0);
    if (!g_sdl_renderer) g_sdl_renderer = psx_sdl_create_renderer(sdl_window, mode, 0);
    if (!g_sdl_renderer) {
      std::fprintf(stderr, "trelvan: netplay SW present: SDL_CreateRenderer failed: %s\n", psx_sdl_error());
      return -1;
    }
    sdl_present_fit_logical_size();
  }
  if (!g_sdl_present_texture && ensure_sdl_present_texture(640 * scale, 576 * scale) != 0) {
    std::fprintf(stderr, "trelvan: netplay SW present: SDL_CreateTexture failed: %s\n", psx_sdl_error());
    return -1;
  }
  if (!g_present_pixels) {
    const u64 s = static_cast<u64>(scale);
    if (!ensure_sdl_pixel_buf_capacity(s * s * kPresentPixelsPerScale2)) {
      std::fprintf(stderr, "trelvan: netplay SW present: staging alloc failed\n");
      return -1;
    }
  }
  return 0;
}

void netplay_note_present(void) { record_present_gap(); }

int netplay_gl_dual_quality(void) {
  const TrelvanV4::SessionState& ss = TrelvanV4::g_session;
  return g_startup_settings.netplay_dual_raster && ss.gl_active && !ss.force_cpu_present &&
                 gl_renderer_cpu_auth_dual() != 0
             ? 1
             : 0;
}

void netplay_hold_last_present_tick(void) {
  const u64 now = psx_sdl_ticks64_ms();
  const u32 period = hold_period_ms(g_frame_cadence.guest_period_ms);
  const TrelvanV4::SessionState& ss = TrelvanV4::g_session;
  // Blending the held picture with itself would only smear it.
  if (ss.gl_active) gl_renderer_set_interpolation_suspended(1);
  if (within(s_hold_present_ms, now, period)) return;
  if (ss.gl_active) {
    if (!gl_renderer_present_hold_last()) return;
  } else if (ss.vk_active) {
    return;  // the Vulkan presenter keeps no picture to show again
  } else if (!sdl_present_repeat_last()) {
    return;
  }
  record_present_gap();
  s_hold_present_ms = stamp(now);
}

int netplay_replay_catchup_should_live_present(u32 frames_remaining) {
  const u64 now = psx_sdl_ticks64_ms();
  if (frames_remaining <= kCatchupLiveAboveFrames) return 0;
  if (within(s_catchup_present_ms, now, kCatchupLivePresentMs)) return 0;
  s_catchup_present_ms = stamp(now);
  const u32 tick = psx_netplay_sim_tick();
  if (tick != s_catchup_logged_tick) {
    std::fprintf(stderr, "trelvan: rb catchup frontier_rem=%u sim=%u target=%u present=live\n", frames_remaining,
                 tick, psx_netplay_rb_episode_target());
    std::fflush(stderr);
    s_catchup_logged_tick = tick;
  }
  return 1;
}

int netplay_timing_enabled(void) {
  static const int on = [] {
    const char* v = std::getenv("PSX_NETPLAY_TIMING");
    return v && *v && *v != '0' ? 1 : 0;
  }();
  return on;
}

u32 netplay_present_gaps_take(u32* out, u32 capacity) {
  const u32 n = out ? std::min(s_gap_count, capacity) : 0;
  if (n) std::copy_n(s_gaps, n, out);
  s_gap_count = 0;
  return n;
}
