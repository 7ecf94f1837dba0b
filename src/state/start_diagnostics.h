// Start-button diagnostics: environment-switched traces that follow the
// Start button from the host device through netplay capture to the emulated
// serial port, so an offline and an online run can be compared line by line.
// Every switch is on only when its variable is exactly "1"; each is read
// once per process and announces itself on standard error the first time it
// is found on. All lines go to standard error. Main thread only.
#pragma once
#include "core/psx_types.h"

// PSX_START_BISECT: start-bisect lines are written.
PSX_EXPORT int psx_start_bisect_enabled(void);
// The netplay barrier's single-step switches (PSX_START_BISECT_NO_*), and
// PSX_START_BISECT_SPIN for a line per wait round without a sample.
PSX_EXPORT int psx_start_bisect_no_gc_update_in_admit(void);
PSX_EXPORT int psx_start_bisect_no_tiphold_capture(void);
PSX_EXPORT int psx_start_bisect_no_catchup(void);
PSX_EXPORT int psx_start_bisect_no_replay_produce(void);
PSX_EXPORT int psx_start_bisect_spin_log(void);
// One start-bisect line for a sample at `path` (null prints "?"). The four
// sample values print "na" when negative, else "1" or "0".
PSX_EXPORT void psx_start_bisect_log(const char* path, u32 tick, int sdl, int cap, int deb, int sio, int latch,
                                     int tip_hold, int resim);
// PSX_START_CONSUMER: start-consumer lines are written.
PSX_EXPORT int psx_start_consumer_enabled(void);
// With the consumer switch on, the next offline frame number (1, 2, ...);
// else 0.
PSX_EXPORT u32 psx_start_consumer_offline_frame(void);
// A start-consumer line for ports 0..2 when the port's Start state or tick
// changed since its last line (`buttons` is the active-low pad word).
PSX_EXPORT void psx_start_consumer_note(int port, u32 tick, u16 buttons);
