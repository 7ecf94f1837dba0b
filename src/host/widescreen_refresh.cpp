// The widescreen projection the geometry engine runs with, recomputed every
// host frame. The boot screens stay 4:3 until the game proper starts; after
// that the display aspect and the native-wide switch decide the mode. The
// widescreen engine is configured every frame, the GTE's aspect only when the
// mode or aspect changed.
#include <cmath>
#include <numeric>

#include "dyncode/dyncode_hooks.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "gpu/gpu_core.h"
#include "host/display_aspect.h"
#include "host/frontend_control.h"
#include "host/session_settings.h"
#include "host/startup_settings.h"
#include "state/netplay.h"

int g_boot_43_hold = 0;

namespace {

constexpr int kFovUnit = 1000;

void apply_fov_scale() {
  const double s = TrelvanV4::g_session_settings.fov_scale;
  if (s > 0.0 && s != 1.0) {
    const double scaled = std::floor(s * kFovUnit + 0.5);
    gte_set_fov_scale(kFovUnit, scaled < 1.0 ? 1 : int(scaled));
  } else {
    gte_set_fov_scale(1, 1);
  }
}

// Whether native-wide drawing is wanted this frame.
bool native_wide_now(bool split_last_frames) {
  const HostControlState& c = g_host_control;
  if (c.viewport_vertical_split && c.viewport_projection) return false;
  if (c.viewport_vertical_split && psx_netplay_active()) return split_last_frames;
  return g_startup_settings.native_wide != 0;
}

}  // namespace

void refresh_widescreen_projection(void) {
  HostControlState& c = g_host_control;
  if (!g_boot_43_hold && !fntrace_is_game_started()) {
    g_boot_43_hold = 1;
    c.applied_ws_mode = -1;
    gte_set_display_aspect(4, 3);
    gpu_ws_configure(4, 3, c.sprite_anchor_addr, 0, 0);
  }
  apply_fov_scale();
  if (g_boot_43_hold) return;

  const bool split = c.viewport_vertical_split && psx_netplay_active() && gpu_last_frame_vertical_split_screen();
  const int w = g_display_aspect.num, h = g_display_aspect.den;
  const bool wide = s64(w) * 3 != s64(h) * 4;
  const int mode = !wide ? 0 : native_wide_now(split) ? 2 : 1;

  int aw = w, ah = h;
  if (mode == 1 && split && s64(w) * 3 > s64(h) * 4) {
    // Each half of a vertically split screen gets the full aspect.
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (!info.disabled && !info.depth24 && info.width >= 2 && info.height > 0) {
      const int g = std::gcd(2 * aw, ah);
      aw = 2 * aw / g;
      ah = ah / g;
    }
  }
  if (mode != c.applied_ws_mode || aw != c.applied_ws_w || ah != c.applied_ws_h) {
    c.applied_ws_mode = mode;
    c.applied_ws_w = aw;
    c.applied_ws_h = ah;
    if (mode == 1)
      gte_set_display_aspect(aw, ah);
    else
      gte_set_display_aspect(4, 3);
  }
  // Every frame, changed or not: configuring also points the renderer at this
  // frame's native-wide target, and a frame can turn to or from native 4:3
  // (a menu, a movie) with the same mode and aspect and no drawing-area write
  // that would move the target.
  gpu_ws_configure(aw, ah, c.sprite_anchor_addr, c.sprite_squash, mode);
}
