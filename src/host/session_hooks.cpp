#include "host/session_hooks.h"

#include "frontend/audio_pump.h"
#include "frontend/host_frame.h"
#include "frontend/post_load_probe.h"
#include "frontend/present.h"

void refresh_widescreen_projection(void) {}
int g_boot_43_hold = 0;

void psx_frontend_on_savestate_loaded(void) {
  psx_present_on_savestate_loaded();
  host_frame_fps_window_restart(1);
  g_audio_pump.resync_request = 1;
  post_load_probe_arm();
}

void mod_register_frame_hook(void (*hook)(void)) { host_frame_add_hook(hook); }

int psx_mod_set_load_acceleration(u32 multiplier, u32 release_frames) {
  if (multiplier > 1024 || release_frames > 60) return 0;
  host_frame_set_load_acceleration(multiplier, release_frames);
  return 1;
}

void psx_video_set_scanlines(int, int) {}

namespace {
DirectBootRequest s_direct_boot{};
}

int psx_direct_boot_race_track(u32 course, u32 track, u32 skater) {
  ++s_direct_boot.count;
  s_direct_boot.course = course < 4 ? course : 2;
  s_direct_boot.track = track < 4 ? track : 0;
  s_direct_boot.skater = skater < 16 ? skater : 0;
  return 1;
}

DirectBootRequest psx_direct_boot_last_request(void) { return s_direct_boot; }
