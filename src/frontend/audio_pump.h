// The audio pump turns guest time into sound: it has the SPU render the
// frames owed since the last pump (one per 768 guest cycles), applies the
// fade-in and the host volume, and hands them to the audio output, either
// the resampler ring (drained by the device's pull callback) or, in legacy
// mode, the device queue. Also owns the host volume and the output
// statistics. Guest thread, except sdl_drc_callback (SDL audio thread).
#pragma once
#include "core/psx_types.h"
#include "frontend/audio_ring.h"

constexpr int kAudioPumpCyclesPerFrame = 768;
constexpr int kAudioBufFrames = 2048;         // one render piece; also the cap per pump
constexpr u32 kAudioFadeInFrames = 1764;      // 40 ms at 44100 Hz
constexpr u32 kAudioLegacyQueueLimit = 35281; // bytes: over 200 ms of queued audio
constexpr u32 kAudioBytesPerSecond = 176400;
constexpr int kAudioDefaultVolume = 100;

enum AudioPumpMode { AUDIO_PUMP_NORMAL = 0, AUDIO_PUMP_SKIP = 1, AUDIO_PUMP_DISCARD = 2 };

struct AudioPumpState {
  u64 cycle_base;       // guest cycle of the last pump; 0 = none yet
  u64 cycle_remainder;  // 0..767 cycles carried to the next pump
  u8 resync_request;    // set by save-state and rewind loads
  u32 fade_in_frames;   // frames of fade-in still to apply (host frame arms 1764)
  s32 mode;             // AudioPumpMode, set by the host frame
  u8 legacy_queued_before;
  u64 legacy_starve_count;
  u64 last_ring_underruns;
  u32 output;           // the open device; 0 when closed
  u8 ring_active;       // rab_init succeeded at start-up
};

extern "C" {
extern __attribute__((visibility("default"))) AudioPumpState g_audio_pump;
extern __attribute__((visibility("default"))) RabRing g_audio_ring;
extern __attribute__((visibility("default"))) s16 sdl_audio_buf[kAudioBufFrames * 2];
extern __attribute__((visibility("default"))) u32 g_audio_host_rate;
extern __attribute__((visibility("default"))) u64 g_turbo_audio_sink_frames;
extern __attribute__((visibility("default"))) u32 g_audio_unmute_resync;
}

PSX_EXPORT void sdl_audio_pump(bool discard);
PSX_EXPORT void sdl_audio_pump_midframe(void);
PSX_EXPORT void sdl_drc_callback(void* user, u8* buffer, int bytes);
// TRELVAN_AUDIO_LEGACY, read once: set, not empty and not starting with '0'.
PSX_EXPORT bool audio_legacy_mode(void);
// The same test on a given value (null: unset).
PSX_EXPORT bool audio_legacy_mode_of(const char* value);

PSX_EXPORT int host_volume_get(void);
PSX_EXPORT void host_volume_set(int volume);
PSX_EXPORT int host_volume_adjust(int delta);

PSX_EXPORT int psx_audio_out_stats(double* fill_ms, double* target_ms, u64* underruns, u64* overflows,
                                   double* adjustment, int* legacy, u32* rate);

// Start-up's audio steps: taps, device at the session's rate (pull mode;
// legacy mode queues at 44100 Hz), the ring from the guest's 44100 Hz to the
// opened rate, host rate and tap 2 rate, resume, the mid-frame pump, one
// pump. Returns the device (0: the pump still renders and drops).
PSX_EXPORT u32 sdl_audio_output_start(u32 rate);
// Teardown: closes the device and frees the ring.
PSX_EXPORT void sdl_audio_output_stop(void);
// An audio device went away (SDL_AUDIODEVICEREMOVED): when it is the open
// playback device, the default device is opened in its place as at start and
// the outcome said on screen. 1 reopened, -1 none could be opened (the pump
// renders and drops), 0 not this output's device.
PSX_EXPORT int sdl_audio_output_device_removed(u32 device, int capture);
// A pause ends: the output, drained while the game stood still, is filled
// with silence to its working level (the ring's target fill; half the legacy
// queue's limit) before play resumes, and the sound fades in. Without it the
// first second after every pause stutters while the fill creeps back.
PSX_EXPORT void sdl_audio_refill_after_pause(void);
// Back to the state at process start (volume 100, no base, mode cache
// forgotten). Session starts and tests.
PSX_EXPORT void sdl_audio_pump_reset(void);
