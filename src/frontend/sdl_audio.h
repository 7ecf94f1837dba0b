// The frontend's thin layer over SDL's audio device: one output device, opened
// either with a pull callback (ring mode) or without one (queue mode). Every
// SDL audio call of the frontend goes through here. All calls act on the one
// open device whatever device number they are given, and do nothing when it
// is closed.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

// The pull callback's shape, SDL2's own audio callback signature.
typedef void (*PsxAudioFeedFn)(void* user, u8* buffer, int bytes);

// Both the open request and what was opened.
struct PsxSdlAudioSpec {
  s32 rate;             // Hz
  s32 format;           // SDL format code (0x8010: signed 16-bit little-endian)
  u8 channels;
  u16 buffer_frames;
  PsxAudioFeedFn feed;  // null: queue mode
  void* feed_user;
};
static_assert(offsetof(PsxSdlAudioSpec, channels) == 8 && offsetof(PsxSdlAudioSpec, buffer_frames) == 10);
static_assert(offsetof(PsxSdlAudioSpec, feed) == 16 && sizeof(PsxSdlAudioSpec) == 32);

constexpr s32 kPsxAudioFormatS16LE = 0x8010;

// Opens the default playback device exactly as requested (no format, rate or
// channel changes allowed: SDL converts to the hardware itself), paused.
// 0 when the request is null, a device is already open or SDL refuses.
PSX_EXPORT u32 psx_sdl_audio_open(const PsxSdlAudioSpec* request, PsxSdlAudioSpec* result);
PSX_EXPORT int psx_sdl_audio_resume(void);
PSX_EXPORT void psx_sdl_audio_close(void);
PSX_EXPORT void psx_sdl_audio_clear(void);
PSX_EXPORT u32 psx_sdl_audio_queued_size(void);
PSX_EXPORT int psx_sdl_audio_queue(u32 device, const void* data, u32 bytes);
// The device lock is the one SDL holds while it runs the pull callback.
PSX_EXPORT void psx_sdl_audio_lock(u32 device);
PSX_EXPORT void psx_sdl_audio_unlock(u32 device);
// The open device's number, 0 when closed.
PSX_EXPORT u32 psx_sdl_audio_device(void);
