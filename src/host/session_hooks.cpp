#include "host/session_hooks.h"

#include <cstdio>

#include "frontend/audio_pump.h"
#include "gpu/gr_backend.h"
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

namespace {
HostModSessionChoices s_mod_choices = {-1, -1, -1, -1, -1, 0, {}};
}

const HostModSessionChoices* host_mod_session_choices(void) { return &s_mod_choices; }

void host_mod_session_choices_reset(void) { s_mod_choices = HostModSessionChoices{-1, -1, -1, -1, -1, 0, {}}; }

int psx_mod_set_load_acceleration(u32 multiplier, u32 release_frames) {
  if (multiplier > 1024 || release_frames > 60) {
    std::fprintf(stderr, "trelvan: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                 release_frames);
    return 0;
  }
  s_mod_choices.load_multiplier = static_cast<s32>(multiplier);
  s_mod_choices.load_release_frames = static_cast<s32>(release_frames);
  host_frame_set_load_acceleration(multiplier, release_frames);
  return 1;
}

int psx_mod_set_disc_speed(u32 divisor, u32 instant_budget) {
  const bool ok = (divisor >= 1 && divisor <= 1024) || (divisor == 0 && instant_budget >= 1 && instant_budget <= 256);
  if (!ok) {
    std::fprintf(stderr, "trelvan: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                 instant_budget);
    return 0;
  }
  s_mod_choices.disc_divisor = static_cast<s32>(divisor);
  s_mod_choices.disc_instant_budget = divisor == 0 ? static_cast<s32>(instant_budget) : -1;
  return 1;
}

void psx_mod_set_texture_filter(u32 mode) {
  if (mode > 2) return;
  s_mod_choices.texture_filter = static_cast<s32>(mode);
  gr_set_texture_filter(static_cast<int>(mode));
}

int psx_mod_set_bezel_artwork(const char* path) {
  if (!path || !*path) {
    std::fprintf(stderr, "trelvan: mod rejected empty bezel artwork path\n");
    return 0;
  }
  std::snprintf(s_mod_choices.bezel_artwork, sizeof s_mod_choices.bezel_artwork, "%s", path);
  std::printf("trelvan: mod selected bezel artwork %s\n", path);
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
