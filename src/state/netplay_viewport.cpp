/*
 * Decides which half of a vertically split picture is the local player's, crops the staged picture
 * to it, and sets the display aspect for the split-screen mode. The crop and the slot query share
 * one test of setting, session, last frame and port, so they agree on the half. The aspect path
 * depends on the settings and its argument instead, and can run before a split frame has been
 * drawn.
 */
#include "state/netplay_viewport.h"

#include <cstring>

#include "geometry/widescreen_hooks.h"
#include "host/display_aspect.h"
#include "host/session_settings.h"
#include "state/netplay.h"

NetplayViewportAspect g_netplay_viewport_aspect = {16, 9};

namespace {

// The game's split-screen aspect modes.
enum ViewportAspectMode { kAspectNone = 0, kAspect16x9 = 1, kAspect21x9 = 2, kAspectAdaptive = 3, kAspectFixed = 4 };

void choose_fixed(s32 w, s32 h) {
  psx_mod_set_fixed_display_aspect(static_cast<u32>(w), static_cast<u32>(h));
  g_netplay_viewport_aspect = {w, h};
}

// The half the local player sees, or -1.
int local_half() {
  if (!TrelvanV4::g_session_settings.netplay_vertical_split || !psx_netplay_active() ||
      !gpu_last_frame_vertical_split_screen())
    return -1;
  const int port = psx_netplay_local_port();
  // A port other than 0 or 1 has no half, so the picture stays whole.
  return port == 0 || port == 1 ? port : -1;
}

}  // namespace

void netplay_viewport_aspect_reset(void) { g_netplay_viewport_aspect = {16, 9}; }

void apply_netplay_local_viewport_aspect(int requested) {
  const TrelvanV4::SessionSettings& s = TrelvanV4::g_session_settings;
  const int mode = s.netplay_viewport_aspect;
  if (!requested || !s.netplay_vertical_split || mode == kAspectNone) {
    gpu_ws_set_netplay_local_viewport(0, 0);
    return;
  }
  gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_port());
  switch (mode) {
    case kAspect16x9:
      choose_fixed(16, 9);
      break;
    case kAspect21x9:
      choose_fixed(21, 9);
      break;
    case kAspectAdaptive:
      // The recorded aspect stays 16:9 in this mode; 21:9 goes only to the adaptive call that
      // follows.
      choose_fixed(16, 9);
      psx_mod_set_adaptive_display_aspect(21, 9);
      break;
    case kAspectFixed: {
      // Cross-multiplied in 64 bits to avoid rounding and overflow: 42:18 counts as 21:9 (378 =
      // 378), 64:27 does not (576 against 567).
      const bool wide21 = static_cast<s64>(g_display_aspect.num) * 9 == static_cast<s64>(g_display_aspect.den) * 21;
      if (wide21)
        choose_fixed(21, 9);
      else
        choose_fixed(16, 9);
      break;
    }
    default:
      break;
  }
}

int netplay_local_viewport_slot(void) { return local_half(); }

int crop_present_to_netplay_local_viewport(u32* pixels, u32* width, u32 rows) {
  if (!pixels || !width || rows < 1 || *width < 2) return 0;
  const int half = local_half();
  if (half < 0) return 0;
  const u32 w = *width;
  const u32 h = w / 2;
  // For w = 641, h is 320 and the right half starts at column 321, so column 320 is dropped.
  const u32 x0 = half == 0 ? 0 : w - h;
  // Row r moves to r * h, never past its own start, so each move only
  // overlaps itself.
  for (u32 r = 0; r < rows; ++r)
    std::memmove(pixels + static_cast<u64>(r) * h, pixels + static_cast<u64>(r) * w + x0, h * sizeof(u32));
  *width = h;
  return 1;
}
