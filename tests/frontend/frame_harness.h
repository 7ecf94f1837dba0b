// A host-frame harness: a window on SDL's dummy driver with the software
// presenter, a 320-wide display, every frontend state at its start value,
// and a clock of 1 MHz ticks driven by hand (sleeps advance it by their
// milliseconds; each counter read by one tick so spins end).
#pragma once
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/cycles.h"
#include "devices/spu.h"
#include "frontend/audio_pump.h"
#include "frontend/frame_pacing.h"
#include "frontend/host_clock.h"
#include "frontend/host_events.h"
#include "frontend/host_frame.h"
#include "frontend/host_osd.h"
#include "frontend/input/host_keymap.h"
#include "frontend/present.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "host/startup_settings.h"
#include "state/present_hooks.h"

namespace frame_harness {

constexpr u64 kFreq = 1000000;
inline u64 g_ticks = 0;
inline u64 counter() { return g_ticks++; }
inline u64 frequency() { return kFreq; }
inline void sleep_ms(u32 ms) { g_ticks += static_cast<u64>(ms) * 1000; }

// The window a test brought (its own OpenGL session): used as the game
// window, and left to its owner at stop().
inline SDL_Window* g_borrowed_window = nullptr;

// Call after SDL's video subsystem is up; false when the window or the
// presenter could not be made. With `window` the frame presents there
// through the OpenGL renderer the test started on it.
inline bool start(const char* title, SDL_Window* window = nullptr) {
  host_startup_settings_reset();
  host_keymap_load(nullptr);
  host_events_reset();
  host_frame_reset();
  host_osd_reset();
  frame_cadence_reset();
  sdl_audio_pump_reset();
  spu_init();
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  gpu_write_gp1(0x08000001);
  gpu_write_gp1(0x03000000);
  g_ticks = 1000000;
  const PsxHostClock c{counter, frequency, sleep_ms};
  psx_host_clock_set(&c);
  g_borrowed_window = window;
  if (window) {
    gr_set_backend(GR_BACKEND_OPENGL);
    sdl_window = window;
    return true;
  }
  sdl_window = SDL_CreateWindow(title, 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
  return sdl_window && ensure_sw_sdl_present() == 0;
}

inline void stop() {
  gpu_set_vblank_callback(nullptr);
  psx_present_teardown();
  if (sdl_window && sdl_window != g_borrowed_window) SDL_DestroyWindow(sdl_window);
  sdl_window = nullptr;
  g_borrowed_window = nullptr;
  gr_set_backend(GR_BACKEND_SOFTWARE);
  psx_host_clock_set(nullptr);
  host_startup_settings_reset();
  host_events_reset();
}

}  // namespace frame_harness
