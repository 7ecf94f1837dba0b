// Presentation switches the debug server and the host's hotkeys flip while
// the game runs: scanlines and the native-wide drawing switch.
#include "host/frontend_control.h"
#include "host/session_settings.h"
#include "host/startup_settings.h"
#include "render_gl/gl_present_settings.h"

void psx_video_set_scanlines(int on, float strength) {
  TrelvanV4::SessionSettings& s = TrelvanV4::g_session_settings;
  s.scanlines = on != 0;
  // NaN fails both comparisons and keeps the stored strength.
  if (strength >= 0.0f && strength <= 1.0f) s.scanline_strength = strength;
  gl_renderer_set_scanlines(s.scanlines ? 1 : 0, float(s.scanline_strength));
}

int psx_video_get_scanlines(float* strength) {
  if (strength) *strength = float(TrelvanV4::g_session_settings.scanline_strength);
  return TrelvanV4::g_session_settings.scanlines ? 1 : 0;
}

void psx_ws_set_native_wide(int on) {
  g_startup_settings.native_wide = on != 0 ? 1 : 0;
  g_host_control.applied_ws_mode = -1;
  refresh_widescreen_projection();
}

int psx_ws_get_native_wide(void) { return g_startup_settings.native_wide; }

