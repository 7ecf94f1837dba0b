// FPS readout texts (see fps_readout.h).
#include "frontend/fps_readout.h"

#include <algorithm>
#include <cstdio>

// Formats the speed figures for the window title, the status line and the log line, after choosing
// which display rate, if any, to show. That rate goes into the title and status functions, where 0
// drops the display part of the text. Each formatter writes into the caller's buffer through
// snprintf, which cuts long text at the given size.
double fps_display_rate(int interpolation_on, int gl_renderer_live, int interpolation_rate, double host_refresh_hz) {
  // Only the GL presenter interpolates; elsewhere the display shows game frames.
  if (!interpolation_on || !gl_renderer_live) return 0.0;
  if (interpolation_rate > 0) return interpolation_rate;
  return host_refresh_hz > 0.0 ? host_refresh_hz : 0.0;
}

void fps_format_title(char* out, size_t size, const char* title, double fps, double speed, double display_rate) {
  if (display_rate > 0.0)
    std::snprintf(out, size, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", title, fps, speed, display_rate);
  else
    std::snprintf(out, size, "%s  [Game %.0f fps %.2fx]", title, fps, speed);
}

void fps_format_status(char* out, size_t size, double fps, double speed, double display_rate) {
  if (display_rate > 0.0)
    std::snprintf(out, size, "Game %.0f FPS  %.2fx | Display %.0f FPS", fps, speed, display_rate);
  else
    std::snprintf(out, size, "Game %.0f FPS  %.2fx", fps, speed);
}

void fps_format_line(char* out, size_t size, double fps, double speed, u64 frames, FpsNetplayTiming* timing) {
  const unsigned long long f = static_cast<unsigned long long>(frames);
  // A window without barriers has no netplay figures, so the short line is enough.
  if (!timing || timing->barriers == 0) {
    std::snprintf(out, size, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, speed, f);
    return;
  }
  const u32 n = timing->gap_count;
  // Both stay 0 when no gaps were recorded.
  u32 p95 = 0, max = 0;
  if (n > 0 && timing->gaps) {
    std::sort(timing->gaps, timing->gaps + n);
    // Widened to 64 bits so n x 95 cannot overflow. With 20 gaps the index is (1900 - 95) / 100 =
    // 18, the second largest; with one gap it is 0.
    p95 = timing->gaps[(static_cast<u64>(n) * 95 - 95) / 100];
    max = timing->gaps[n - 1];
  }
  std::snprintf(out, size,
                "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
                "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
                fps, speed, f, timing->guest_ms, timing->admit_ms, timing->replay_pct, p95, max,
                static_cast<unsigned long long>(n));
}
