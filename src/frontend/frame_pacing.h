// Frame pacing and display cadence: keeps the guest frame period in step
// with the guest's video standard, measures the panel's refresh, decides
// whether the driver's vsync can be trusted to pace the game, and waits on a
// wall-clock pacer. Guest thread only.
#pragma once
#include "core/psx_types.h"

// Guest frame periods in milliseconds.
constexpr double kNtscFramePeriodMs = 16.683350016683352;
constexpr double kPalFramePeriodMs = 20.0;
// A panel within this fraction of the guest rate paces at its own refresh.
constexpr double kRefreshMatchTolerance = 0.02;
// At most one refresh query per display per this many milliseconds.
constexpr u32 kRefreshCheckIntervalMs = 1000;
// A frame this many periods late restarts the cadence from now.
constexpr u64 kPacerRestartPeriods = 12;

extern "C" {

struct FramePacer {
  u64 deadline;  // next deadline in performance-counter ticks; 0: none
};

struct FrameCadence {
  double guest_period_ms;  // 0: uncapped
  double pacer_period_ms;  // 0: no pacing
  double host_refresh_hz;  // 0: unknown
  s32 last_display;        // display index of the last check; -2 before the first
  u32 last_check_ms;       // SDL ms of the last check (at least 1); 0 before the first
  u32 last_timing_generation;
};

extern __attribute__((visibility("default"))) FrameCadence g_frame_cadence;
// The host frame's pacer.
extern __attribute__((visibility("default"))) FramePacer g_frame_pacer;

PSX_EXPORT void sync_guest_cadence_to_video_standard(void);
// force: take the refresh even when unchanged; immediate: ignore the
// once-per-second limit.
PSX_EXPORT void refresh_host_display_cadence(int force, int immediate);
PSX_EXPORT int present_effective_swap_interval(void);
PSX_EXPORT int psx_present_vsync_owns_cadence(void);
PSX_EXPORT int present_should_wall_pace(void);
PSX_EXPORT int host_driver_vsync_unreliable(void);
PSX_EXPORT void log_present_cadence(void);
PSX_EXPORT void frame_pacer_wait(FramePacer* pacer, double period_ms);
PSX_EXPORT u32 frame_pacing_sleep_ms(u64 now, u64 deadline, u64 ticks_per_second, u64 cap_ticks);

// The WSL verdict for given inputs (version_path: the kernel version file).
PSX_EXPORT int host_driver_vsync_unreliable_for(const char* trust_env, const char* wsl_interop,
                                                const char* wsl_distro, const char* version_path);
// Forgets the cached verdict and every cadence value (start-of-run state).
PSX_EXPORT void frame_cadence_reset(void);

}  // extern "C"
