// The audio pump, the device's pull callback, the host volume and the output
// statistics.
#include "frontend/audio_pump.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "devices/spu.h"
#include "frontend/host_osd.h"
#include "frontend/sdl_audio.h"
#include "state/netplay_hooks.h"

AudioPumpState g_audio_pump;
RabRing g_audio_ring;
s16 sdl_audio_buf[kAudioBufFrames * 2];
u32 g_audio_host_rate = 44100;
u64 g_turbo_audio_sink_frames = 0;
u32 g_audio_unmute_resync = 0;

namespace {
int s_volume = kAudioDefaultVolume;
int s_legacy_cached = -1;  // -1: not read yet
constexpr int kVolumeBarMs = 2000;
constexpr int kDeviceNoticeMs = 4000;
u32 s_output_rate = 44100;  // the rate the session asked the device for

// Fade-in after a mute, sink or pause: each frame one 1/1764 step louder
// than the last, so the fade spans pumps without a seam.
void apply_fade(s16* frames, int n) {
  u32& left = g_audio_pump.fade_in_frames;
  const u32 m = std::min<u32>(left, u32(n));
  for (u32 i = 0; i < m; ++i) {
    const float g = 1.0f - float(left - i) / float(kAudioFadeInFrames);
    for (int s = 0; s < 2; ++s) frames[i * 2 + s] = s16(float(frames[i * 2 + s]) * g);
  }
  left -= m;
}

// The ring's statistics and ratio adjustment as the device's callback left
// them: the callback writes them on the audio thread while it holds the
// device lock, so they are read under it too.
struct RingReading {
  RabStats stats;
  double adjust;
};
RingReading read_ring(u32 device) {
  RingReading r;
  psx_sdl_audio_lock(device);
  rab_get_stats(&g_audio_ring, &r.stats);
  r.adjust = g_audio_ring.adjust;
  psx_sdl_audio_unlock(device);
  return r;
}

void apply_volume(s16* frames, int n) {
  if (s_volume > 99) return;
  const float v = float(s_volume) / 100.0f;
  for (int i = 0; i < n * 2; ++i) frames[i] = s16(float(frames[i]) * v);
}
}  // namespace

bool audio_legacy_mode_of(const char* value) { return value && value[0] != '\0' && value[0] != '0'; }

bool audio_legacy_mode(void) {
  if (s_legacy_cached < 0) s_legacy_cached = audio_legacy_mode_of(std::getenv("TRELVAN_AUDIO_LEGACY")) ? 1 : 0;
  return s_legacy_cached == 1;
}

void sdl_audio_pump(bool discard) {
  AudioPumpState& p = g_audio_pump;
  const bool legacy = audio_legacy_mode();
  bool output = false;
  u32 level = 0;
  if (!discard) {
    if (legacy && p.output) {
      const u32 queued = psx_sdl_audio_queued_size();
      if (queued == 0 && p.legacy_queued_before) {
        p.legacy_starve_count++;
        audio_trace_event(4, 0, 0);
      }
      if (queued >= kAudioLegacyQueueLimit) {
        audio_trace_event(3, queued, 0);  // a full queue skips output instead of growing latency
      } else {
        output = true;
        level = queued;
      }
    } else if (!legacy && p.output && p.ring_active) {
      const RingReading ring = read_ring(p.output);
      const u64 underruns = ring.stats.underrun_frames;
      if (g_audio_unmute_resync) {
        p.last_ring_underruns = underruns;
        g_audio_unmute_resync = 0;
      } else if (underruns > p.last_ring_underruns) {
        audio_trace_event(4, u32(underruns - p.last_ring_underruns), 1);
        p.last_ring_underruns = underruns;
      }
      output = true;
      level = u32(ring.stats.last_fill_ms);
    }
  }

  const u64 now = psx_cycle_count;
  if (p.resync_request) {
    p.cycle_base = now;
    p.cycle_remainder = 0;
    p.resync_request = 0;
    if (legacy && p.output) psx_sdl_audio_clear();
    else g_audio_unmute_resync = 1;
    return;
  }
  const u64 owed = (p.cycle_base ? now - p.cycle_base : 0) + p.cycle_remainder;
  p.cycle_base = now;
  p.cycle_remainder = owed % kAudioPumpCyclesPerFrame;
  u64 frames = owed / kAudioPumpCyclesPerFrame;
  if (frames < 1) return;
  if (frames > u64(kAudioBufFrames) && !psx_netplay_active()) {
    frames = kAudioBufFrames;  // time beyond one buffer is lost, not caught up
    p.cycle_remainder = 0;
  }
  audio_trace_event(2, u32(frames), level);

  int n = 0;
  for (u64 left = frames; left > 0;) {
    n = int(std::min<u64>(left, kAudioBufFrames));
    spu_render(sdl_audio_buf, n);
    left -= u64(n);
    if (discard) {
      g_turbo_audio_sink_frames += u64(n);
      audio_trace_event(10, u32(n), 0);
    }
  }
  if (discard || !output) return;

  apply_fade(sdl_audio_buf, n);
  apply_volume(sdl_audio_buf, n);
  if (legacy) {
    audio_trace_pcm(AUDIO_TAP_HOST_OUT, sdl_audio_buf, n);
    psx_sdl_audio_queue(p.output, sdl_audio_buf, u32(n) * 4);
    p.legacy_queued_before = 1;
  } else {
    psx_sdl_audio_lock(p.output);
    rab_push(&g_audio_ring, sdl_audio_buf, n);
    psx_sdl_audio_unlock(p.output);
  }
}

void sdl_audio_pump_midframe(void) {
  switch (g_audio_pump.mode) {
    case AUDIO_PUMP_SKIP: return;
    case AUDIO_PUMP_DISCARD: sdl_audio_pump(true); return;
    default: sdl_audio_pump(false); return;
  }
}

void sdl_audio_refill_after_pause(void) {
  AudioPumpState& p = g_audio_pump;
  if (!p.output) return;
  static const s16 silence[kAudioBufFrames * 2] = {};
  if (audio_legacy_mode()) {
    const u32 want = (kAudioLegacyQueueLimit / 2) & ~3u;
    for (u32 queued = psx_sdl_audio_queued_size(); queued < want;) {
      const u32 bytes = std::min<u32>(want - queued, sizeof silence);
      if (psx_sdl_audio_queue(p.output, silence, bytes) != 0) break;
      queued += bytes;
    }
  } else if (p.ring_active) {
    psx_sdl_audio_lock(p.output);
    // Counted from the read position itself (a fresh ring's starts ahead of
    // the writes by the filter's lead), so the fill reaches the target and
    // the ring starts playing.
    const RabRing& r = g_audio_ring;
    const double target = r.config.target_fill_ms * r.config.input_rate / 1000.0;
    for (s64 left = s64(std::ceil(target - (double(r.write_pos) - r.read_pos))); left > 0;) {
      const int n = int(std::min<s64>(left, kAudioBufFrames));
      rab_push(&g_audio_ring, silence, n);
      left -= n;
    }
    psx_sdl_audio_unlock(p.output);
    // The pause's underruns are not the game's.
    g_audio_unmute_resync = 1;
  }
  p.fade_in_frames = kAudioFadeInFrames;
}

void sdl_drc_callback(void*, u8* buffer, int bytes) {
  if (!buffer || bytes <= 0) return;
  if (!g_audio_pump.ring_active) {
    std::memset(buffer, 0, size_t(bytes));
    return;
  }
  const int frames = bytes / 4;
  s16* out = reinterpret_cast<s16*>(buffer);
  rab_pull(&g_audio_ring, out, frames);
  audio_trace_pcm(AUDIO_TAP_HOST_OUT, out, frames);
}

int host_volume_get(void) { return s_volume; }

void host_volume_set(int volume) { s_volume = std::clamp(volume, 0, 100); }

int host_volume_adjust(int delta) {
  // Summed in 64 bits so an extreme delta cannot wrap past the clamp.
  s_volume = int(std::clamp<s64>(s64(s_volume) + delta, 0, 100));
  host_osd_show_volume(s_volume, kVolumeBarMs);
  return s_volume;
}

int psx_audio_out_stats(double* fill_ms, double* target_ms, u64* underruns, u64* overflows, double* adjustment,
                        int* legacy, u32* rate) {
  const bool leg = audio_legacy_mode();
  if (legacy) *legacy = leg ? 1 : 0;
  if (rate) *rate = g_audio_host_rate;
  const AudioPumpState& p = g_audio_pump;
  if (!leg && p.ring_active) {
    const RingReading ring = read_ring(p.output);
    if (fill_ms) *fill_ms = ring.stats.last_fill_ms;
    if (target_ms) *target_ms = g_audio_ring.config.target_fill_ms;
    if (underruns) *underruns = ring.stats.underrun_frames;
    if (overflows) *overflows = ring.stats.overflow_frames;
    if (adjustment) *adjustment = ring.adjust;
    return 1;
  }
  if (fill_ms) *fill_ms = p.output ? double(psx_sdl_audio_queued_size()) / kAudioBytesPerSecond * 1000.0 : 0.0;
  if (target_ms) *target_ms = 0.0;
  if (underruns) *underruns = p.legacy_starve_count;
  if (overflows) *overflows = 0;
  if (adjustment) *adjustment = 0.0;
  return p.output ? 1 : 0;
}

u32 sdl_audio_output_start(u32 rate) {
  s_output_rate = rate;
  audio_trace_init();
  const bool legacy = audio_legacy_mode();
  PsxSdlAudioSpec want{};
  // The legacy queue carries the guest's 44100 Hz frames unconverted, so only
  // the resampled path can open the device at another rate.
  want.rate = static_cast<decltype(want.rate)>(legacy ? 44100u : rate);
  want.format = kPsxAudioFormatS16LE;
  want.channels = 2;
  want.buffer_frames = 1024;
  want.feed = legacy ? nullptr : sdl_drc_callback;
  PsxSdlAudioSpec have{};
  const u32 dev = psx_sdl_audio_open(&want, &have);
  g_audio_pump.output = dev;
  if (dev) {
    if (!legacy) {
      RabConfig c;
      rab_config_defaults(&c);
      c.channels = 2;
      c.input_rate = 44100.0;
      c.output_rate = double(have.rate);
      c.taps = 32;
      c.phases = 512;
      g_audio_pump.ring_active = rab_init(&g_audio_ring, &c) == RAB_OK ? 1 : 0;
    }
    g_audio_host_rate = u32(have.rate);
    audio_trace_set_tap_rate(AUDIO_TAP_HOST_OUT, have.rate);
    psx_sdl_audio_resume();
  }
  psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
  sdl_audio_pump(false);
  return dev;
}

void sdl_audio_output_stop(void) {
  psx_sdl_audio_close();  // the callback no longer runs after this
  g_audio_pump.output = 0;
  g_audio_pump.ring_active = 0;
  rab_free(&g_audio_ring);
}

int sdl_audio_output_device_removed(u32 device, int capture) {
  if (capture || device == 0 || device != g_audio_pump.output) return 0;
  // The sound went with the device: the default one takes over, at the
  // rate the session asked for, and the player hears which happened.
  sdl_audio_output_stop();
  const bool reopened = sdl_audio_output_start(s_output_rate) != 0;
  host_osd_push(reopened ? "Sound device removed: playing on the default device"
                         : "Sound device removed: no other sound device could be opened",
                kDeviceNoticeMs);
  return reopened ? 1 : -1;
}

void sdl_audio_pump_reset(void) {
  sdl_audio_output_stop();
  std::memset(&g_audio_pump, 0, sizeof g_audio_pump);
  std::memset(&g_audio_ring, 0, sizeof g_audio_ring);
  s_volume = kAudioDefaultVolume;
  s_output_rate = 44100;
  s_legacy_cached = -1;
  g_audio_host_rate = 44100;
  g_turbo_audio_sink_frames = 0;
  g_audio_unmute_resync = 0;
}
