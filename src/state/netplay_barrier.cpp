// The per-frame netplay lockstep barrier on the main thread: it stages the
// local pad, waits until the library admits the frame, keeps the window and
// gamepads serviced meanwhile, and ends the session (netplay_session_end.cpp)
// when the peer, the link or the player gives up.
#include <cstdio>
#include <cstring>

#include "core/crash_reports.h"
#include "core/cycles.h"
#include "core/scheduler.h"
#include "frontend/host_clock.h"
#include "frontend/input/pad_config.h"
#include "frontend/input/pad_sampler.h"
#include "frontend/sdl_video.h"
#include "host/startup_settings.h"
#include "mods/mod_session.h"
#include "state/netplay.h"
#include "state/netplay_glue.h"
#include "state/present_hooks.h"
#include "state/start_diagnostics.h"

namespace {

// A state barrier waits for every peer to load the shared save state; a link
// that never comes up, or a link up that never admits, ends the session.
constexpr u64 kStateBarrierTimeoutMs = 90000;
constexpr u64 kLinkTimeoutMs = 90000;
constexpr u64 kAdmitTimeoutMs = 20000;
constexpr u64 kWaitLogPeriodMs = 2000;
constexpr u32 kBootMismatchHoldMs = 3000;
constexpr u32 kDesyncWaitMs = 16;
// Stall texts the library writes for the state time-out and the waiting line,
// and for the other two time-outs.
constexpr size_t kWaitInfoLong = 96, kWaitInfoShort = 64;

struct BarrierStats {
  u64 entries;
  u64 inside_ticks;
  u64 between_ticks;
  u64 last_exit;  // performance counter at the last admitted exit; 0 = none
};
BarrierStats s_stats{};

bool s_desync_noticed = false;

// Freeze-watchdog pause for the barrier's whole wait: whatever way it returns,
// the watchdog runs again.
struct FreezePause {
  FreezePause() { freeze_heartbeat_set_paused(1); }
  ~FreezePause() { freeze_heartbeat_set_paused(0); }
  FreezePause(const FreezePause&) = delete;
  FreezePause& operator=(const FreezePause&) = delete;
};

// The soft exit, then whether the barrier must give up (a lobby return now
// pending). Outside lobby mode the soft exit never comes back.
bool end_session(const char* reason) {
  netplay_soft_exit(reason);
  return psx_return_to_lobby_requested() != 0;
}

void print_stall_line(const char* what, size_t info_size) {
  char stall[kWaitInfoLong] = "";
  u32 tick = 0;
  s32 lead = 0;
  psx_netplay_admit_wait_info(stall, info_size, &tick, &lead);
  std::fprintf(stderr, "trelvan: netplay %s timeout sim=%u stall=%s lead=%d — returning to lobby\n", what, tick,
               stall[0] ? stall : "?", lead);
}

void print_waiting_line(u64 waited_ms, bool linking) {
  char stall[kWaitInfoLong] = "";
  u32 tick = 0;
  s32 lead = 0;
  psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
  std::fprintf(stderr, "trelvan: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", tick,
               stall[0] ? stall : "?", lead, static_cast<unsigned long long>(waited_ms), linking ? ", linking" : "");
}

// The neutral sample: nothing held, sticks centred, analog.
PsxNetPad neutral_pad() {
  PsxNetPad p{};
  p.buttons = 0xFFFF;
  std::memset(p.sticks, 0x80, sizeof p.sticks);
  p.analog = 1;
  p.valid = 1;
  return p;
}

bool slot_start_held(int slot) { return (slot == 0 || slot == 1) && pad_slot_start_held(slot) != 0; }

// Samples this machine's pad from its own devices and stages it.
void stage_device_sample() {
  const int ip = psx_netplay_input_player();
  const int preferred = ip == 0 || ip == 1 ? ip : 0;
  const int local_slot = psx_netplay_local_slot();
  const int port = local_slot >= 0 ? local_slot : preferred;
  PsxNetPad pad;
  int used = preferred;
  if (!capture_pad_slot_exclusive(preferred, &pad, port)) {
    used = 1 - preferred;
    if (!capture_pad_slot_exclusive(used, &pad, port)) {
      used = preferred;
      pad = neutral_pad();
    }
  }
  psx_netplay_normalize_pad(&pad);
  psx_netplay_pad_trace_dev(used, used == preferred ? 0 : 1, slot_start_held(used) ? 1 : 0, pad.buttons);
  capture_local_human_pad_start_probe(used, &pad);
  psx_netplay_stage_local(&pad);
}

void stage_local_sample(int pad_override) {
  const bool headless = g_startup_settings.headless != 0;
  const bool negotiate = headless && TrelvanV4::mod_runtime_netplay_content_negotiation();
  if (pad_override >= 0 || negotiate) {
    PsxNetPad pad;
    pad_override_sample(negotiate ? 0xFFFF : static_cast<u16>(pad_override), &pad);
    psx_netplay_stage_local(&pad);
  } else if (headless) {
    const PsxNetPad pad = neutral_pad();
    psx_netplay_stage_local(&pad);
  } else {
    stage_device_sample();
  }
}

// The wait round's line when nothing is sampled: Start on the input player's
// device (players above 1 have none here).
void log_spin(int tip) {
  const int ip = psx_netplay_input_player() < 0 ? 0 : psx_netplay_input_player();
  psx_start_bisect_log("spin", psx_netplay_sim_tick(), slot_start_held(ip) ? 1 : 0, -1, -1, -1, tip ? 0 : 1, tip,
                       psx_netplay_is_resimulating());
}

// Services the window while waiting: 1 when a soft exit now asks the barrier
// to return.
bool drain_sdl_events() {
  while (const int kind = psx_sdl_poll_wait_event()) {
    if (kind == kPsxSdlWaitQuit) {
      if (end_session("sdl_window_close")) return true;
    } else if (kind == kPsxSdlWaitEscapeDown) {
      if (end_session("netplay_barrier_escape")) return true;
    } else if (kind == kPsxSdlWaitGamepadChange) {
      refresh_player_devices();
    }
  }
  if (!psx_start_bisect_no_gc_update_in_admit()) psx_sdl_update_gamepads();
  return false;
}

// The checks of one wait round that may end the session; true when the
// barrier must return.
bool session_ends(u64 now, u64 start, int running, u64 running_since, u64* last_log) {
  if (psx_netplay_peer_disconnected()) return end_session("netplay_peer_disconnect");
  if (netplay_boot_mismatch_final(psx_netplay_rb_boot_dig0_mismatch_since_ms(), static_cast<u32>(psx_host_mono_ms()),
                                  kBootMismatchHoldMs)) {
    std::fprintf(stderr, "trelvan: netplay boot digest mismatch held %u ms — returning to lobby\n",
                 kBootMismatchHoldMs);
    return end_session("netplay_boot_mismatch");
  }
  if (psx_netplay_consume_load_apply_failed()) return end_session("netplay_load_failed");
  const bool loading = psx_netplay_in_load_barrier() != 0;
  const u64 elapsed = now - start;
  if (loading && elapsed >= kStateBarrierTimeoutMs) {
    print_stall_line("state barrier", kWaitInfoLong);
    return end_session("netplay_load_stall");
  }
  if (!running && !loading && elapsed >= kLinkTimeoutMs) {
    print_stall_line("link stall", kWaitInfoShort);
    return end_session("netplay_link_stall");
  }
  if (running && !loading && running_since != 0 && now - running_since >= kAdmitTimeoutMs) {
    print_stall_line("admit stall", kWaitInfoShort);
    return end_session("netplay_admit_stall");
  }
  if (now - *last_log >= kWaitLogPeriodMs) {
    const bool since_link = running && running_since != 0;
    print_waiting_line(now - (since_link ? running_since : start), !running);
    *last_log = now;
  }
  return false;
}

}  // namespace

void netplay_timing_barrier_totals(u64* entries, u64* inside_ticks, u64* between_ticks) {
  if (entries) *entries = s_stats.entries;
  if (inside_ticks) *inside_ticks = s_stats.inside_ticks;
  if (between_ticks) *between_ticks = s_stats.between_ticks;
}

void netplay_barrier_admit(int pad_override) {
  if (!psx_netplay_active()) return;
  psx_sdl_pump_drop_quit();
  const u64 start = psx_sdl_ticks64_ms();
  const bool timing = netplay_timing_enabled() != 0;
  const u64 entered = timing ? psx_host_clock_counter() : 0;
  if (timing) {
    if (s_stats.last_exit != 0 && s_stats.last_exit <= entered) s_stats.between_ticks += entered - s_stats.last_exit;
    s_stats.entries += 1;
  }
  FreezePause paused;
  u64 last_log = start;
  u64 running_since = 0;
  bool first = true;
  for (;;) {
    const u64 now = psx_sdl_ticks64_ms();
    const int running = psx_netplay_is_running();
    if (running_since == 0 && running) running_since = now;
    psx_netplay_pump();
    if (first) psx_netplay_touch_peer_liveness();
    if (session_ends(now, start, running, running_since, &last_log)) return;
    psx_lobby_pump();
    u32 tick = 0, local = 0, remote = 0;
    if (psx_netplay_input_desync(&tick, &local, &remote)) {
      if (!s_desync_noticed) {
        std::printf("trelvan: netplay INPUT desync tick=%u local=%08x remote=%08x — stalled\n", tick, local, remote);
        std::fflush(stdout);
        s_desync_noticed = true;
      }
      psx_sdl_delay_ms(kDesyncWaitMs);
      first = false;
      continue;
    }
    const int tip = psx_netplay_rb_tip_holding();
    if (psx_netplay_needs_local_sample() || (tip && !psx_start_bisect_no_tiphold_capture())) {
      stage_local_sample(pad_override);
    } else if (psx_start_bisect_spin_log() && !g_startup_settings.headless) {
      log_spin(tip);
    }
    if (psx_netplay_poll_admit()) {
      s_desync_noticed = false;
      if (timing) {
        const u64 done = psx_host_clock_counter();
        s_stats.inside_ticks += done - entered;
        s_stats.last_exit = done;
      }
      return;
    }
    freeze_heartbeat_set_paused(0);
    psx_netplay_rb_flush_resume();
    freeze_heartbeat_set_paused(1);
    if (!g_startup_settings.headless && drain_sdl_events()) return;
    if (psx_return_to_lobby_requested()) return;
    const bool replay_media =
        psx_netplay_rb_fmv_media_active() && psx_netplay_rb_active() && !psx_netplay_rb_is_resimulating();
    if (tip || psx_netplay_rb_media_kf_busy() || replay_media) netplay_hold_last_present_tick();
    psx_netplay_wait_recv(1);
    starvation_watchdog_heartbeat();
    first = false;
  }
}

int netplay_boot_mismatch_final(u32 since_ms, u32 now_ms, u32 hold_ms) {
  return since_ms != 0 && static_cast<u32>(now_ms - since_ms) >= hold_ms ? 1 : 0;
}
