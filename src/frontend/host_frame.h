// The host frame: everything the desktop host does once per guest vertical
// blank, on the guest thread inside the GPU's vertical-blank tick. It drains
// window events and hotkeys, runs the pause loops, samples the pads, drives
// rumble, renders owed audio, accelerates disc loads, skips movies when
// asked, paces the frame and presents.
#pragma once
#include "core/psx_types.h"

struct PsxLiveInput;

// Guest cycles per NTSC frame (33.8688 MHz / 60).
constexpr u64 kGuestCyclesPerFrame = 564480;
constexpr u32 kStackProfileCapacity = 512;
constexpr u32 kLoadTransitionCapacity = 512;
constexpr u32 kLoadCounterMax = 0x100000;
constexpr u32 kAcceleratedPresentEvery = 30;
constexpr u32 kMovieSkipFadeFrames = 1764;
constexpr int kMovieSkipHoldXa = 4;
constexpr int kMovieUnmuteDelayFrames = 8;

extern "C" {

struct StackProfileSample {
  u32 frame;
  u32 size;
};
static_assert(sizeof(StackProfileSample) == 8);

struct LoadTransitionRecord {
  u32 frame;
  u32 ms;
  u16 loading_frames;  // clamped to 65535
  u8 data_read_active;
  u8 loading;
  u8 accelerated;
  u8 pad[3];
};
static_assert(sizeof(LoadTransitionRecord) == 16);
static_assert(offsetof(LoadTransitionRecord, loading_frames) == 8);
static_assert(offsetof(LoadTransitionRecord, accelerated) == 12);

// What the body returns.
struct HostFrameResult {
  u8 netplay_active;
  u8 present_skipped;
};

extern __attribute__((visibility("default"))) StackProfileSample g_stack_prof[kStackProfileCapacity];
extern __attribute__((visibility("default"))) u64 g_stack_prof_total;
extern __attribute__((visibility("default"))) u64 g_turbo_loads_frames;
extern __attribute__((visibility("default"))) int g_turbo_loads_enabled;
extern __attribute__((visibility("default"))) int g_turbo_audio_sink_enabled;
extern __attribute__((visibility("default"))) int g_turbo_audio_sink_active;

// The vertical-blank callback and its body.
PSX_EXPORT void sdl_vblank_present(void);
PSX_EXPORT HostFrameResult sdl_vblank_present_body(void);

// Load acceleration as a mod sets it (multiplier 0..1024, release 0..60).
PSX_EXPORT void host_frame_set_load_acceleration(u32 multiplier, u32 release_frames);
PSX_EXPORT void host_frame_add_hook(void (*hook)(void));
PSX_EXPORT int psx_presentation_fast_forward(void);
PSX_EXPORT u64 load_transition_total(void);
PSX_EXPORT int load_transition_get(u64 i, LoadTransitionRecord* out);
// The live-input record of this frame.
PSX_EXPORT void host_frame_live_input(PsxLiveInput* out);
// Restarts the FPS measurement window; off also restores the window title.
PSX_EXPORT void host_frame_fps_window_restart(int on);
// Frames presented by the present step since the last reset (tests).
PSX_EXPORT u64 host_frame_presents(void);
// Process-start state of the frame (tests, a new session).
PSX_EXPORT void host_frame_reset(void);

}  // extern "C"
