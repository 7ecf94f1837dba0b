/*
 * Sends counter reads, frequency reads and sleeps through one shared table, so a newly installed
 * clock serves the very next call.
 */
#include "frontend/host_clock.h"

#include <SDL.h>

#include "core/scheduler.h"

namespace {

u64 sdl_counter() { return SDL_GetPerformanceCounter(); }
u64 sdl_frequency() { return SDL_GetPerformanceFrequency(); }

PsxHostClock s_clock = {sdl_counter, sdl_frequency, psx_host_sleep_ms};

}  // namespace

void psx_host_clock_set(const PsxHostClock* clock) {
  // A null member goes back to the default, not to the previously installed function.
  s_clock.counter = clock && clock->counter ? clock->counter : sdl_counter;
  s_clock.frequency = clock && clock->frequency ? clock->frequency : sdl_frequency;
  s_clock.sleep_ms = clock && clock->sleep_ms ? clock->sleep_ms : psx_host_sleep_ms;
}

// Needs no null check: the table starts full and the setter never stores null.
u64 psx_host_clock_counter(void) { return s_clock.counter(); }
u64 psx_host_clock_frequency(void) { return s_clock.frequency(); }
void psx_host_clock_sleep_ms(u32 ms) { s_clock.sleep_ms(ms); }
