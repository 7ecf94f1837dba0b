// The FPS readout's texts (PSX_FPS_TELEMETRY, the DisplayPerf hotkey): the
// window title, the status line and the standard-error line, with the display
// rate when presentation interpolates and, under PSX_NETPLAY_TIMING, the
// netplay timing of the window.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

// The rate the display shows pictures at, 0 when not known or not
// interpolating: the interpolation rate, else the host refresh.
double fps_display_rate(int interpolation_on, int gl_renderer_live, int interpolation_rate, double host_refresh_hz);

// "%s  [Game %.0f fps %.2fx | Display %.0f fps]" or, with no display rate,
// "%s  [Game %.0f fps %.2fx]".
void fps_format_title(char* out, size_t size, const char* title, double fps, double speed, double display_rate);
// "Game %.0f FPS  %.2fx | Display %.0f FPS" or "Game %.0f FPS  %.2fx".
void fps_format_status(char* out, size_t size, double fps, double speed, double display_rate);

// One readout window of netplay timing.
struct FpsNetplayTiming {
  u64 barriers;       // barrier entries in the window (0: no netplay frames recorded)
  double guest_ms;    // mean time between barriers per frame
  double admit_ms;    // mean time inside a barrier per frame
  double replay_pct;  // share of the window's frames that were resimulated
  u32* gaps;          // present gaps in ms; sorted in place
  u32 gap_count;
};

// The standard-error line; with timing that recorded netplay frames, the
// timing tail (95th percentile gap: sorted sample (n x 95 - 95) / 100).
void fps_format_line(char* out, size_t size, double fps, double speed, u64 frames, FpsNetplayTiming* timing);
