// What the present paths call in the netplay interface: the software
// presenter's set-up and the split-screen viewport (netplay_viewport.h).
// Least forms until the netplay presenter lands: nothing recorded or held.
#pragma once
#include "core/psx_types.h"
#include "state/netplay_viewport.h"

// Creates the SDL renderer (vsync from the effective swap interval), its
// letterboxed logical size and the present texture and buffer when missing;
// 0 when all exist, -1 on failure (what was made stays).
PSX_EXPORT int ensure_sw_sdl_present(void);
// The scale the software present lays its picture out at: the renderer's
// scale in force (1..4, the most the present reads), or 1 while netplay
// presents the CPU picture at 1x.
PSX_EXPORT int sdl_present_scale(void);
PSX_EXPORT void netplay_note_present(void);
// Whether dual raster lets the SDL path present at quality.
PSX_EXPORT int netplay_gl_dual_quality(void);
// Ends the netplay session for a reason key (netplay_glue.h has the texts):
// in lobby mode it asks for the return to the lobby and returns unless the
// guest scheduler runs; otherwise the process ends with status 0.
PSX_EXPORT void netplay_soft_exit(const char* reason);
// The lockstep barrier, once per guest frame while a session runs: stages the
// local pad (`pad_override` >= 0 sends that button word instead of sampling
// the devices) and waits until the library admits the frame or the session
// ends. Returns at once without a session.
PSX_EXPORT void netplay_barrier_admit(int pad_override);
PSX_EXPORT void netplay_hold_last_present_tick(void);
PSX_EXPORT int netplay_replay_catchup_should_live_present(u32 frames_remaining);

// Netplay timing (PSX_NETPLAY_TIMING), read by the host frame's speed line:
// whether it is on, the running barrier totals (entries, ticks inside the
// barriers, ticks between them; performance-counter units) and the present
// gaps recorded since the last take (milliseconds, at most 128; taking them
// empties the record). Nothing is recorded while no session runs or while
// timing is off; an entry counts every barrier, the ticks inside only the
// admitted ones.
constexpr u32 kNetplayPresentGapSamples = 128;
PSX_EXPORT int netplay_timing_enabled(void);
PSX_EXPORT void netplay_timing_barrier_totals(u64* entries, u64* inside_ticks, u64* between_ticks);
PSX_EXPORT u32 netplay_present_gaps_take(u32* out, u32 capacity);
