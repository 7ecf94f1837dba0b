/*
 * Decides whether the driver's vsync or a wall-clock pacer times the presents, and runs that
 * pacer. The guest's video standard sets the base frame period; checking the host display may
 * replace it with the panel's own period when the two rates nearly agree, and the resulting swap
 * interval is passed to whichever presenters are live. The decision functions read the shared
 * cadence record and the startup settings afresh on each call, so the record has to be updated
 * before they are asked. The pacer keeps just one deadline between calls.
 */
#include "frontend/frame_pacing.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/interrupts.h"
#include "debug/debug_server_hooks.h"
#include "frontend/frontend_hooks.h"
#include "frontend/host_clock.h"
#include "frontend/present.h"
#include "frontend/sdl_video.h"
#include "frontend/window.h"
#include "host/frontend_control.h"
#include "host/startup_settings.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/vk_presenter.h"
#include "state/netplay_hooks.h"

namespace {

constexpr FrameCadence kStartCadence = {kNtscFramePeriodMs, kNtscFramePeriodMs, 0.0, -2, 0, 0};

// Cached answer: -1 not yet determined, else 0 or 1.
int s_vsync_unreliable = -1;

bool refresh_matches(double refresh, double guest_period) {
  if (refresh <= 0.0 || guest_period <= 0.0) return false;
  const double guest_hz = 1000.0 / guest_period;
  // The tolerance is a fraction of the guest rate, so it scales with the video standard.
  return std::fabs(refresh - guest_hz) <= guest_hz * kRefreshMatchTolerance;
}

double guest_hz() { return g_frame_cadence.guest_period_ms > 0.0 ? 1000.0 / g_frame_cadence.guest_period_ms : 0.0; }

// Only the first character counts: unset, empty or anything starting with 0 is off.
bool text_on(const char* v) { return v && *v && *v != '0'; }

}  // namespace

FrameCadence g_frame_cadence = kStartCadence;
// A deadline of 0 means no frame has been paced yet.
FramePacer g_frame_pacer = {0};

void frame_cadence_reset(void) {
  g_frame_cadence = kStartCadence;
  g_frame_pacer.deadline = 0;
  // Forgetting the cached answer makes the next query read the environment again.
  s_vsync_unreliable = -1;
}

int host_driver_vsync_unreliable_for(const char* trust_env, const char* wsl_interop, const char* wsl_distro,
                                     const char* version_path) {
  // The override comes first so a user can vouch for the driver even under WSL.
  if (text_on(trust_env)) return 0;
  // Being set is enough here, even to an empty string.
  if (wsl_interop || wsl_distro) return 1;
  FILE* f = version_path ? std::fopen(version_path, "rb") : nullptr;
  // No readable version file, as on systems without /proc, counts as no sign of WSL.
  if (!f) return 0;
  char buf[512];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The version text has no NUL bytes of its own; search what was read.
  for (const char* needle : {"Microsoft", "microsoft", "WSL", "wsl"})
    if (memmem(buf, n, needle, std::strlen(needle))) return 1;
  return 0;
}

int host_driver_vsync_unreliable(void) {
  if (s_vsync_unreliable < 0)
    s_vsync_unreliable = host_driver_vsync_unreliable_for(getenv("PSX_TRUST_DRIVER_VSYNC"), getenv("WSL_INTEROP"),
                                                          getenv("WSL_DISTRO_NAME"), "/proc/version");
  return s_vsync_unreliable;
}

// Vsync may time the game only when one panel refresh lasts about one guest frame and nothing else
// wants to set the pace: uncapped or active netplay, interpolation, an uncapped pacer and an
// unreliable driver each rule it out.
int psx_present_vsync_owns_cadence(void) {
  const HostStartupSettings& st = g_startup_settings;
  if (st.netplay_host_uncapped || psx_netplay_active()) return 0;
  if (st.frame_interpolation) return 0;
  if (g_frame_cadence.pacer_period_ms <= 0.0) return 0;
  if (st.vsync == 0) return 0;
  if (g_present_vsync_disabled) return 0;
  if (host_driver_vsync_unreliable()) return 0;
  return refresh_matches(g_frame_cadence.host_refresh_hz, g_frame_cadence.guest_period_ms) ? 1 : 0;
}

int present_effective_swap_interval(void) {
  // Without ownership the interval is 0, so a blocking swap cannot add its own wait to the
  // pacer's.
  return psx_present_vsync_owns_cadence() ? g_startup_settings.vsync : 0;
}

// Frame blending on the OpenGL presenter paces its own presents.
int present_should_wall_pace(void) {
  if (g_startup_settings.frame_interpolation && present_gl_active() && gl_renderer_interpolation_owns_cadence())
    return 0;
  // Still 1 while vsync owns the cadence: the pacer then acts as a cap in case the driver does not
  // block.
  return g_frame_cadence.pacer_period_ms > 0.0 ? 1 : 0;
}

void sync_guest_cadence_to_video_standard(void) {
  const u32 gen = psx_video_timing_generation();
  if (gen == g_frame_cadence.last_timing_generation) return;
  // Recorded before the fixed-rate test, so a change seen while the rate is fixed is not picked up
  // later.
  g_frame_cadence.last_timing_generation = gen;
  if (g_startup_settings.mod_native_rate_fixed) return;
  const bool pal = psx_video_timing_is_pal() != 0;
  const double period = pal ? kPalFramePeriodMs : kNtscFramePeriodMs;
  if (period == g_frame_cadence.guest_period_ms) return;
  g_frame_cadence.guest_period_ms = period;
  // Falls back to the guest's plain period; a period matched to the panel under the old standard
  // no longer applies.
  g_frame_cadence.pacer_period_ms = period;
  std::printf("trelvan: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
  if (sdl_window) refresh_host_display_cadence(1, 0);
  // Blending schedules its presents from the guest rate, so it follows the
  // new standard at once.
  if (g_startup_settings.frame_interpolation && present_gl_active()) {
    const FrameCadence& c = g_frame_cadence;
    gl_renderer_set_interpolation(1, static_cast<int>(g_host_control.interpolation_blend), c.host_refresh_hz,
                                  g_startup_settings.frame_interpolation_rate, 1000.0 / c.pacer_period_ms);
  }
}

// The two flags bypass different tests: immediate skips the wait between checks, force goes on
// even when the display and its refresh are unchanged.
void refresh_host_display_cadence(int force, int immediate) {
  if (!sdl_window) return;
  FrameCadence& c = g_frame_cadence;
  const u32 now = psx_sdl_ticks_ms();
  const int display = psx_window_display_index(sdl_window);
  if (!immediate && display == c.last_display && c.last_check_ms != 0 &&
      static_cast<s32>(now - c.last_check_ms) >= 0 && now - c.last_check_ms < kRefreshCheckIntervalMs)
    return;
  // 0 stands for never checked, so a tick count of 0 is stored as 1.
  c.last_check_ms = now ? now : 1;
  const double refresh = display < 0 ? 0.0 : static_cast<double>(psx_display_refresh_hz(display));
  // Refresh readings that wobble by up to 0.05 Hz do not count as a change, which avoids repeated
  // log lines and swap changes.
  if (!force && display == c.last_display && std::fabs(refresh - c.host_refresh_hz) <= 0.05) return;
  c.last_display = display;
  c.host_refresh_hz = refresh;
  // Start from the guest period each time, so leaving a matching panel also drops its pacing.
  c.pacer_period_ms = c.guest_period_ms;
  if (refresh_matches(refresh, c.guest_period_ms)) {
    // Running at the panel's exact rate keeps a small mismatch from building up into a repeated or
    // dropped picture. A matching 60 Hz panel gives 1000 / 60 = 16.6667 ms.
    c.pacer_period_ms = 1000.0 / refresh;
    std::printf("trelvan: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", refresh,
                c.pacer_period_ms);
  } else if (refresh > 0.0) {
    std::printf("trelvan: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", refresh,
                guest_hz());
  } else {
    std::printf("trelvan: host refresh unknown; keeping %.2f Hz pacing\n", guest_hz());
  }
  // Must follow the updates above, since ownership is judged from the new refresh and pacer
  // period.
  const int swap = present_effective_swap_interval();
  if (present_gl_active()) gl_renderer_set_swap_interval(swap);
  if (present_vk_active()) vk_renderer_set_present_mode(swap);
  if (g_sdl_renderer) psx_sdl_renderer_set_vsync(g_sdl_renderer, swap != 0);
  latency_ring_set_present_mode(swap);
}

// The branches run from the most decisive reason to the least, and the first that holds names the
// cause in the log.
void log_present_cadence(void) {
  const FrameCadence& c = g_frame_cadence;
  const HostStartupSettings& st = g_startup_settings;
  if (psx_present_vsync_owns_cadence()) {
    std::printf("trelvan: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                c.host_refresh_hz, c.pacer_period_ms);
  } else if (c.pacer_period_ms <= 0.0) {
    std::printf("trelvan: present cadence: uncapped (no pacer, no vsync)\n");
  } else if (st.vsync == 0 || st.frame_interpolation || st.netplay_host_uncapped) {
    std::printf("trelvan: present cadence: wall-clock pacer (%.4f ms/frame)\n", c.pacer_period_ms);
  } else if (host_driver_vsync_unreliable()) {
    std::printf("trelvan: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off under WSL\n",
                c.pacer_period_ms);
  } else if (c.host_refresh_hz > 0.0) {
    std::printf("trelvan: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                c.pacer_period_ms, c.host_refresh_hz);
  } else {
    std::printf("trelvan: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
                "unknown)\n",
                c.pacer_period_ms);
  }
}

u32 frame_pacing_sleep_ms(u64 now, u64 deadline, u64 ticks_per_second, u64 cap_ticks) {
  if (now >= deadline || ticks_per_second == 0) return 0;
  const u64 left = deadline - now;
  // The cap bounds a single sleep. At 10,000,000 ticks per second with 83,000 left this is 8 ms,
  // so the result is 7.
  const u64 ms = (left < cap_ticks ? left : cap_ticks) * 1000 / ticks_per_second;
  // One millisecond is held back because a sleep can overrun; below 2 ms the caller spins instead.
  return ms < 2 ? 0 : static_cast<u32>(ms - 1);
}

void frame_pacer_wait(FramePacer* pacer, double period_ms) {
  if (!pacer) return;
  const u64 f = psx_host_clock_frequency();
  // A period of zero or less adds nothing to the deadline, which leaves the pacer uncapped.
  const u64 p = period_ms > 0.0 ? static_cast<u64>(period_ms / 1000.0 * static_cast<double>(f)) : 0;
  u64 now = psx_host_clock_counter();
  const u64 d = pacer->deadline;
  u64 base;
  // After a long stall the schedule restarts at now; otherwise a burst of unpaced frames would try
  // to catch up.
  if (d == 0 || now >= d + kPacerRestartPeriods * p) {
    base = now;
  } else if (now >= d) {
    // Slightly late: return at once but count from the missed deadline, so the next wait is
    // shorter and the average rate holds.
    base = d;
  } else {
    for (;;) {
      const u32 ms = frame_pacing_sleep_ms(now, d, f, p);
      // The rest is too short to sleep through and is left to the spin below.
      if (ms == 0) break;
      psx_host_clock_sleep_ms(ms);
      now = psx_host_clock_counter();
    }
    // Spinning meets the deadline more closely than a millisecond sleep can, at the cost of a busy
    // core for that short time.
    while (psx_host_clock_counter() < d) {
    }
    // Taking the deadline rather than the wake-up time keeps small overruns from adding up over
    // many frames.
    base = d;
  }
  pacer->deadline = base + p;
}
