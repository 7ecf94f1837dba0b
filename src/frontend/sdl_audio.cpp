// SDL2 form of the audio device layer. SDL2's callback signature is the feed
// function's own, so the feed is registered directly as the device callback
// and SDL runs it with the device lock held.
#include "frontend/sdl_audio.h"

#include <SDL.h>

#include <cstring>

namespace {
// Holds the single playback device's number, with 0 meaning closed, and every function below tests
// or returns it. Opening must be followed by resume before anything plays. With a feed SDL pulls
// the samples; without one they are pushed through the queue call.
SDL_AudioDeviceID s_device = 0;
}

u32 psx_sdl_audio_open(const PsxSdlAudioSpec* request, PsxSdlAudioSpec* result) {
  if (!request || s_device != 0) return 0;
  if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
  SDL_AudioSpec want;
  std::memset(&want, 0, sizeof want);
  want.freq = request->rate;
  want.format = SDL_AudioFormat(request->format);
  want.channels = request->channels;
  want.samples = request->buffer_frames;
  want.callback = request->feed;
  // Without a feed the user pointer is dropped, since no callback would receive it.
  want.userdata = request->feed ? request->feed_user : nullptr;
  SDL_AudioSpec have;
  const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (dev == 0) return 0;
  s_device = dev;
  if (result) {
    // Clearing first leaves the result's feed and feed_user null, even in ring mode.
    std::memset(result, 0, sizeof *result);
    result->rate = request->rate;
    result->format = request->format;
    result->channels = request->channels;
    result->buffer_frames = request->buffer_frames;
  }
  return u32(dev);
}

int psx_sdl_audio_resume(void) {
  if (s_device == 0) return -1;
  SDL_PauseAudioDevice(s_device, 0);
  // SDL_PauseAudioDevice returns nothing, so success is read back from the device's status.
  return SDL_GetAudioDeviceStatus(s_device) == SDL_AUDIO_PLAYING ? 0 : -1;
}

void psx_sdl_audio_close(void) {
  if (s_device == 0) return;
  SDL_CloseAudioDevice(s_device);
  // Back to 0, or the next open would be refused.
  s_device = 0;
}

void psx_sdl_audio_clear(void) {
  if (s_device != 0) SDL_ClearQueuedAudio(s_device);
}

u32 psx_sdl_audio_queued_size(void) { return s_device != 0 ? SDL_GetQueuedAudioSize(s_device) : 0; }

int psx_sdl_audio_queue(u32, const void* data, u32 bytes) {
  if (s_device == 0) return -1;
  // SDL refuses queued data on a device opened with a callback, so ring mode gets -1 here.
  return SDL_QueueAudio(s_device, data, bytes) == 0 ? 0 : -1;
}

void psx_sdl_audio_lock(u32) {
  if (s_device != 0) SDL_LockAudioDevice(s_device);
}

void psx_sdl_audio_unlock(u32) {
  if (s_device != 0) SDL_UnlockAudioDevice(s_device);
}

u32 psx_sdl_audio_device(void) { return u32(s_device); }
