#include "frontend/host_frame.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bios_hle.h"
#include "core/bus.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug/debug_server_hooks.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/spu/audio_trace.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_autocompile.h"
#include "frontend/audio_pump.h"
#include "frontend/frame_pacing.h"
#include "frontend/frontend_hooks.h"
#include "frontend/host_clock.h"
#include "frontend/host_events.h"
#include "frontend/host_osd.h"
#include "frontend/input/input_hooks.h"
#include "frontend/fps_readout.h"
#include "frontend/post_load_probe.h"
#include "frontend/present.h"
#include "frontend/runtime_perf.h"
#include "frontend/sdl_audio.h"
#include "frontend/sdl_video.h"
#include "frontend/window.h"
#include "geometry/render_pass_store.h"
#include "gpu/gpu_core.h"
#include "host/session_hooks.h"
#include "host/startup_settings.h"
#include "render_gl/gl_renderer.h"
#include "state/netplay.h"
#include "state/netplay_hooks.h"
#include "state/present_hooks.h"
#include "state/savestate_hooks.h"

StackProfileSample g_stack_prof[kStackProfileCapacity];
u64 g_stack_prof_total = 0;
u64 g_turbo_loads_frames = 0;
int g_turbo_loads_enabled = 0;
int g_turbo_audio_sink_enabled = 0;
int g_turbo_audio_sink_active = 0;

namespace {

constexpr u32 kRumbleMs = 100;
constexpr u16 kStartHeldWord = 0xFFF7;

struct LoadAccel {
  u32 multiplier = 0;
  u32 release_frames = 6;
  u32 loading_frames = 0;
  u32 linger = 0;
  bool prev_loading = false, prev_accel = false, prev_read = false;
};

struct MovieSkip {
  u32 last_decode_count = 0;
  int hold = 0;
  bool muted = false;
  int unmute_delay = 0;
  u32 present_counter = 0;
};

struct FrameState {
  LoadAccel load;
  MovieSkip movie;
  u32 ff_counter = 0;
  bool ff_hold_message = false;
  u32 accel_present_counter = 0;
  bool presentation_ff = false;
  u32 net_fmv_counter = 0;
  u32 highest_presented_tick = 0;
  bool prev_pad_menu = false, prev_pad_rewind = false, prev_pad_turbo = false;
  u64 presents = 0;
  // FPS readout window.
  u64 fps_counter0 = 0, fps_frame0 = 0;
  bool fps_started = false;
  u64 fps_resim_frames = 0;  // resimulated frames of the window
  u64 fps_barriers0 = 0, fps_inside0 = 0, fps_between0 = 0;
  std::string saved_title;
  bool title_saved = false;
  // Frame report.
  u32 report_last_ms = 0, report_first_ms = 0;
  u64 report_last_frame = 0;
};
FrameState s_fs;

LoadTransitionRecord s_load_transitions[kLoadTransitionCapacity];
u64 s_load_transitions_total = 0;
std::vector<void (*)(void)> s_frame_hooks;

bool env_on(const char* name) {
  const char* v = getenv(name);
  return v && *v && *v != '0';
}

bool rumble_trace() {
  static const bool on = env_on("PSX_RUMBLE_TRACE");
  return on;
}

int net_fmv_present_div() {
  static const int div = [] {
    const char* v = getenv("PSX_NET_FMV_PRESENT_DIV");
    const int n = v ? std::atoi(v) : 0;
    return n >= 1 && n <= 8 ? n : 2;
  }();
  return div;
}

int frame_report_ms() {
  static const int ms = [] {
    const char* v = getenv("PSX_FRAME_REPORT_MS");
    const int n = v ? std::atoi(v) : 0;
    if (n > 0) std::printf("trelvan: frame report every %d ms\n", n);
    return n > 0 ? n : 0;
  }();
  return ms;
}

void frame_report() {
  const int interval = frame_report_ms();
  if (interval <= 0) return;
  const u32 now = psx_sdl_ticks_ms();
  if (s_fs.report_first_ms == 0) {
    s_fs.report_first_ms = s_fs.report_last_ms = now ? now : 1;
    s_fs.report_last_frame = s_frame_count;
    return;
  }
  const u32 elapsed = now - s_fs.report_last_ms;
  if (elapsed < static_cast<u32>(interval)) return;
  const u64 frames = s_frame_count - s_fs.report_last_frame;
  const u32 total_ms = now - s_fs.report_first_ms;
  std::printf("trelvan: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f\n",
              static_cast<unsigned long long>(s_frame_count), static_cast<unsigned long long>(total_ms),
              frames * 1000.0 / elapsed, total_ms ? static_cast<double>(s_frame_count) * 1000.0 / total_ms : 0.0);
  s_fs.report_last_ms = now;
  s_fs.report_last_frame = s_frame_count;
}

// The window's netplay timing, when PSX_NETPLAY_TIMING records it.
bool fps_netplay_timing(u64 frames, FpsNetplayTiming* t, u32* gaps) {
  if (!netplay_timing_enabled()) return false;
  u64 barriers = 0, inside = 0, between = 0;
  netplay_timing_barrier_totals(&barriers, &inside, &between);
  t->barriers = barriers - s_fs.fps_barriers0;
  const double ms_per_tick = 1000.0 / static_cast<double>(std::max<u64>(1, psx_host_clock_frequency()));
  const double per = t->barriers ? 1.0 / static_cast<double>(t->barriers) : 0.0;
  t->guest_ms = static_cast<double>(between - s_fs.fps_between0) * ms_per_tick * per;
  t->admit_ms = static_cast<double>(inside - s_fs.fps_inside0) * ms_per_tick * per;
  t->replay_pct = frames ? 100.0 * static_cast<double>(s_fs.fps_resim_frames) / static_cast<double>(frames) : 0.0;
  t->gaps = gaps;
  t->gap_count = netplay_present_gaps_take(gaps, kNetplayPresentGapSamples);
  s_fs.fps_barriers0 = barriers;
  s_fs.fps_inside0 = inside;
  s_fs.fps_between0 = between;
  return true;
}

void fps_telemetry() {
  if (!fps_telemetry_enabled() || psx_netplay_in_load_barrier()) return;
  const HostStartupSettings& st = g_startup_settings;
  const u64 now = psx_host_clock_counter();
  if (!s_fs.fps_started) {
    s_fs.fps_started = true;
    s_fs.fps_counter0 = now;
    s_fs.fps_frame0 = s_frame_count;
    s_fs.fps_resim_frames = 0;
    if (sdl_window && !s_fs.title_saved) {
      s_fs.saved_title = SDL_GetWindowTitle(sdl_window);
      s_fs.title_saved = true;
    }
    return;
  }
  const u64 f = std::max<u64>(1, psx_host_clock_frequency());
  const double secs = static_cast<double>(now - s_fs.fps_counter0) / static_cast<double>(f);
  if (secs < 1.0) return;
  const u64 frames = s_frame_count - s_fs.fps_frame0;
  const double fps = frames / secs;
  const double speed = fps / (psx_video_timing_is_pal() ? 50.0 : 59.94);
  const double display = fps_display_rate(st.frame_interpolation, gl_renderer_live(), st.frame_interpolation_rate,
                                          g_frame_cadence.host_refresh_hz);
  char text[512];
  if (sdl_window && !st.headless) {
    fps_format_title(text, sizeof text, s_fs.saved_title.c_str(), fps, speed, display);
    SDL_SetWindowTitle(sdl_window, text);
  }
  if (!st.headless) {
    fps_format_status(text, sizeof text, fps, speed, display);
    host_osd_set_status(text);
  }
  FpsNetplayTiming timing{};
  u32 gaps[kNetplayPresentGapSamples];
  const bool timed = fps_netplay_timing(frames, &timing, gaps);
  fps_format_line(text, sizeof text, fps, speed, s_frame_count, timed ? &timing : nullptr);
  std::fputs(text, stderr);
  s_fs.fps_counter0 = now;
  s_fs.fps_frame0 = s_frame_count;
  s_fs.fps_resim_frames = 0;
}

void append_stack_sample() {
  StackProfileSample& s = g_stack_prof[g_stack_prof_total % kStackProfileCapacity];
  s.frame = static_cast<u32>(s_frame_count);
  s.size = 0;
  g_stack_prof_total += 1;
}

bool edge(bool now, bool* prev) {
  const bool e = now && !*prev;
  *prev = now;
  return e;
}

void pad_hotkeys() {
  const HostStartupSettings& st = g_startup_settings;
  if (edge(hotkey_pad_binding_down(st.pad_hotkey_savestate_menu) != 0, &s_fs.prev_pad_menu) && !psx_rewind_is_open()) {
    psx_local_mouse_reset();
    savestate_menu_toggle(0, 1);
  }
  if (edge(hotkey_pad_binding_down(st.pad_hotkey_rewind) != 0, &s_fs.prev_pad_rewind) && !psx_rewind_is_open()) {
    psx_local_mouse_reset();
    psx_rewind_toggle();
  }
  if (edge(hotkey_pad_binding_down(st.pad_hotkey_turbo_toggle) != 0, &s_fs.prev_pad_turbo)) fast_forward_toggle_flip();
}

void run_pause_loops() {
  const bool paused = g_savestate_menu.open || psx_rewind_is_open();
  if (g_savestate_menu.open) savestate_menu_host_pause_loop();
  if (psx_rewind_is_open()) rewind_host_pause_loop();
  if (!paused) return;
  // A shortcut held as its menu closes was that menu's press: the next
  // frame sees no new press of it, and opens nothing again.
  const HostStartupSettings& st = g_startup_settings;
  s_fs.prev_pad_menu = hotkey_pad_binding_down(st.pad_hotkey_savestate_menu) != 0;
  s_fs.prev_pad_rewind = hotkey_pad_binding_down(st.pad_hotkey_rewind) != 0;
  s_fs.prev_pad_turbo = hotkey_pad_binding_down(st.pad_hotkey_turbo_toggle) != 0;
}

void rumble() {
  for (int slot = 0; slot < 2; ++slot) {
    PlayerInput& p = g_players[slot];
    u8 small = 0, large = 0;
    sio_get_pad_rumble(slot, &small, &large);
    const bool changed = !p.rumble_known || small != p.rumble_small || large != p.rumble_large;
    if (p.gamepad) {
      const bool off = small == 0 && large == 0;
      const bool send = !(off && !changed) && !(off && changed && !p.rumble_known);
      if (send) {
        const u16 low = static_cast<u16>(large * 257);
        const u16 high = small ? 0xFFFF : 0;
        if (SDL_GameControllerRumble(p.gamepad, low, high, off ? 0 : kRumbleMs) != 0 && !p.rumble_refused) {
          std::fprintf(stderr, "trelvan runtime: controller for slot %d rejected rumble: %s\n", slot + 1,
                       SDL_GetError());
          p.rumble_refused = 1;
        }
      }
      if (changed && rumble_trace())
        std::printf("trelvan rumble: slot=%d small=%u large=%u\n", slot + 1, small, large);
    }
    p.rumble_small = small;
    p.rumble_large = large;
    p.rumble_known = 1;
  }
}

bool load_acceleration(bool netplay, bool resim) {
  LoadAccel& l = s_fs.load;
  const bool loading = fntrace_is_game_started() && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active());
  bool accel = false;
  if (!g_turbo_loads_enabled || netplay || psx_selfcheck_resim_active()) {
    l.loading_frames = 0;
    l.linger = 0;
  } else if (loading) {
    const u32 before = l.loading_frames;
    if (l.loading_frames < kLoadCounterMax) l.loading_frames += 1;
    if (before <= 2 && l.linger < 1) {
      accel = false;
    } else {
      l.linger = l.release_frames;
      accel = true;
    }
  } else {
    l.loading_frames = 0;
    if (l.linger > 0) {
      l.linger -= 1;
      accel = true;
    }
  }
  (void)resim;
  if (psx_bios_hle_boot_turbo_active()) accel = true;
  const bool read = cdrom_data_read_active() != 0;
  if (read || loading != l.prev_loading || accel != l.prev_accel) {
    LoadTransitionRecord& r = s_load_transitions[s_load_transitions_total % kLoadTransitionCapacity];
    r = LoadTransitionRecord{};
    r.frame = static_cast<u32>(s_frame_count);
    r.ms = psx_sdl_ticks_ms();
    r.loading_frames = static_cast<u16>(std::min<u32>(l.loading_frames, 0xFFFF));
    r.data_read_active = read;
    r.loading = loading;
    r.accelerated = accel;
    s_load_transitions_total += 1;
  }
  l.prev_loading = loading;
  l.prev_accel = accel;
  l.prev_read = read;
  return accel;
}

bool movie_skip() {
  MovieSkip& m = s_fs.movie;
  const HostStartupSettings& st = g_startup_settings;
  const u32 count = mdec_get_decode_count();
  const bool new_decode = count != m.last_decode_count;
  m.last_decode_count = count;
  const bool xa = cdrom_xa_stream_active() != 0;
  bool skip = false;
  if (new_decode && xa) {
    m.hold = kMovieSkipHoldXa;
    skip = true;
  } else if (new_decode && st.fmv_skip_no_xa) {
    m.hold = st.fmv_skip_no_xa_hold;
    skip = true;
  } else if (m.hold > 0) {
    m.hold -= 1;
    skip = m.hold >= 1 && (xa || st.fmv_skip_no_xa);
  }
  if (!skip) return false;
  if (st.fmv_skip_total_table) {
    const u32 id = psx_read_byte(st.fmv_skip_movie_id);
    psx_host_write_half(st.fmv_skip_total_table + 2 * id, st.fmv_skip_end_total);
  } else {
    sio_set_pad_state_slot(0, kStartHeldWord);
  }
  return true;
}

// The audio step: mute and fade around movie skips, the audio sink during
// load acceleration, then the pump.
void audio_step(bool skip, bool accel) {
  MovieSkip& m = s_fs.movie;
  audio_trace_note_frame(static_cast<u32>(s_frame_count));
  if (!skip) {
    if (m.muted) {
      if (m.unmute_delay > 0) {
        m.unmute_delay -= 1;
        return;
      }
      m.muted = false;
      g_audio_pump.fade_in_frames = kMovieSkipFadeFrames;
      audio_trace_event(6, kMovieSkipFadeFrames, 0);
      g_audio_unmute_resync = 1;
    }
    if (g_turbo_audio_sink_enabled && accel) {
      if (!g_turbo_audio_sink_active) audio_trace_event(5, 0, 2);
      g_turbo_audio_sink_active = 1;
    } else {
      if (g_turbo_audio_sink_active) {
        g_audio_pump.fade_in_frames = kMovieSkipFadeFrames;
        audio_trace_event(6, kMovieSkipFadeFrames, 2);
        g_audio_unmute_resync = 1;
      }
      g_turbo_audio_sink_active = 0;
    }
    g_audio_pump.mode = g_turbo_audio_sink_active ? AUDIO_PUMP_DISCARD : AUDIO_PUMP_NORMAL;
    sdl_audio_pump(g_turbo_audio_sink_active != 0);
    return;
  }
  if (!m.muted) {
    spu_render(sdl_audio_buf, static_cast<int>(kMovieSkipFadeFrames));
    const double start = host_volume_get() / 100.0 *
                         (1.0 - static_cast<double>(g_audio_pump.fade_in_frames) / kMovieSkipFadeFrames);
    double gain = start;
    const double step = start / kMovieSkipFadeFrames;
    for (u32 i = 0; i < kMovieSkipFadeFrames; ++i) {
      sdl_audio_buf[2 * i] = static_cast<s16>(sdl_audio_buf[2 * i] * gain);
      sdl_audio_buf[2 * i + 1] = static_cast<s16>(sdl_audio_buf[2 * i + 1] * gain);
      gain = std::max(0.0, gain - step);
    }
    g_audio_pump.fade_in_frames = 0;
    audio_trace_event(5, kMovieSkipFadeFrames, 0);
    if (g_audio_pump.output) {
      if (audio_legacy_mode()) {
        audio_trace_pcm(2, sdl_audio_buf, static_cast<int>(kMovieSkipFadeFrames));
        psx_sdl_audio_queue(g_audio_pump.output, sdl_audio_buf, kMovieSkipFadeFrames * 4);
      } else if (g_audio_pump.ring_active) {
        psx_sdl_audio_lock(g_audio_pump.output);
        rab_push(&g_audio_ring, sdl_audio_buf, static_cast<int>(kMovieSkipFadeFrames));
        psx_sdl_audio_unlock(g_audio_pump.output);
      }
    }
    m.muted = true;
  }
  g_audio_pump.mode = AUDIO_PUMP_SKIP;
  m.unmute_delay = kMovieUnmuteDelayFrames;
}

// The overlay services of a frame: the autocapture step, then the code
// provider's poll, each timed into the performance diagnostics when they are
// on.
void overlay_services_step() {
  const bool timed = runtime_perf_enabled() != 0;
  const u64 t0 = timed ? psx_host_clock_counter() : 0;
  overlay_autocapture_tick();
  const u64 t1 = timed ? psx_host_clock_counter() : 0;
  if (timed) runtime_perf_add_autocapture(t1 - t0);
  const CodeProvider* provider = code_provider_active();
  if (provider && provider->poll) provider->poll();
  if (timed) runtime_perf_add_provider_poll(psx_host_clock_counter() - t1);
}

void wait_paced(double period) {
  const u64 t0 = psx_host_clock_counter();
  frame_pacer_wait(&g_frame_pacer, period);
  runtime_perf_add_pacer(psx_host_clock_counter() - t0);
  latency_ring_mark(1);
}

}  // namespace

void host_frame_live_input(PsxLiveInput* out) {
  if (!out) return;
  *out = PsxLiveInput{};
  out->headless = g_startup_settings.headless;
  out->netplay_active = psx_netplay_active();
  out->netplay_resimulating = psx_netplay_is_resimulating();
  out->selfcheck_input_locked = psx_selfcheck_input_locked();
  out->selfcheck_resimulating = psx_selfcheck_resim_active();
  out->render_pass_active = g_psx_render_pass_active ? 1 : 0;
  out->savestate_menu_open = g_savestate_menu.open;
  out->rewind_open = psx_rewind_is_open();
  out->input_guard = savestate_input_guard_active();
}

void host_frame_fps_window_restart(int on) {
  s_fs.fps_started = false;
  if (!on) {
    if (s_fs.title_saved && sdl_window) SDL_SetWindowTitle(sdl_window, s_fs.saved_title.c_str());
    host_osd_set_status(nullptr);
    s_fs.title_saved = false;
    s_fs.saved_title.clear();
  }
}

void host_frame_set_load_acceleration(u32 multiplier, u32 release_frames) {
  g_turbo_loads_enabled = 1;
  s_fs.load.multiplier = multiplier;
  s_fs.load.release_frames = release_frames;
  g_turbo_audio_sink_enabled = multiplier > 1 ? 1 : 0;
}

void host_frame_add_hook(void (*hook)(void)) {
  if (hook) s_frame_hooks.push_back(hook);
}

int psx_presentation_fast_forward(void) { return s_fs.presentation_ff ? 1 : 0; }

u64 load_transition_total(void) { return s_load_transitions_total; }

int load_transition_get(u64 i, LoadTransitionRecord* out) {
  if (!out || i >= s_load_transitions_total || s_load_transitions_total - i > kLoadTransitionCapacity) return 0;
  *out = s_load_transitions[i % kLoadTransitionCapacity];
  return 1;
}

u64 host_frame_presents(void) { return s_fs.presents; }

void host_frame_reset(void) {
  s_fs = FrameState{};
  s_load_transitions_total = 0;
  g_stack_prof_total = 0;
  g_turbo_loads_frames = 0;
  g_turbo_loads_enabled = 0;
  g_turbo_audio_sink_enabled = 0;
  g_turbo_audio_sink_active = 0;
  s_frame_count = 0;
}

HostFrameResult sdl_vblank_present_body(void) {
  const HostStartupSettings& st = g_startup_settings;
  HostFrameResult result{0, 1};
  psx_scheduler_top_level_resume_clear();
  s_frame_count += 1;
  RuntimePerfFrameScope perf_scope;
  PostLoadProbeScope probe_scope;
  runtime_perf_frame_begin(s_frame_count);
  psx_local_mouse_begin(sdl_window, local_mouse_live(0));
  frame_report();
  fps_telemetry();
  if ((s_frame_count & 0x7F) == 0) append_stack_sample();
  overlay_services_step();

  if (!st.headless) {
    psx_local_mouse_begin(sdl_window, local_mouse_live(0));
    if (!drain_host_events()) return HostFrameResult{0, 0};
    pad_hotkeys();
    psx_rewind_note_frame();
    psx_rewind_present_tick(psx_sdl_ticks_ms());
    run_pause_loops();
  }

  const bool netplay = psx_netplay_active() != 0;
  result.netplay_active = netplay;
  const bool resim = psx_netplay_is_resimulating() || psx_selfcheck_resim_active();
  if (resim) s_fs.fps_resim_frames += 1;
  if (netplay) {
    psx_netplay_finish_frame();
  } else {
    const bool multitap_wanted = st.player_count >= 3;
    if (multitap_wanted && fntrace_is_game_started() && !sio_get_multitap()) {
      sio_set_multitap(1);
      for (int port = 0; port < 2; ++port) {
        if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) {
          sio_set_pad_config_capable(port, 0);
          sio_set_pad_analog(port, 0, 128, 128, 128, 128);
        }
      }
    }
    mod_controller_source_begin_frame();
    if (!psx_selfcheck_replay_input()) {
      if (st.headless) {
        u16 word = 0xFFFF;
        if (psx_selfcheck_mash_override(&word)) {
          apply_input_override_to_sio(word);
        } else {
          sio_set_pad_state_slot(0, 0xFFFF);
          sio_set_pad_state_slot(1, 0xFFFF);
        }
      } else {
        sample_pad_into_sio(0);
      }
    }
    psx_selfcheck_finish_frame(multitap_wanted && !sio_get_multitap() ? 1 : 0);
  }

  if (!st.headless) rumble();

  latency_ring_frame_begin();
  if (!resim) cdrom_savestate_boost_vblank();
  const bool accel = load_acceleration(netplay, resim);
  const bool skip = st.auto_skip_fmv && !netplay && !psx_selfcheck_resim_active() ? movie_skip() : false;
  if (!resim) audio_step(skip, accel);
  s_fs.presentation_ff = accel || skip;

  for (void (*hook)(void) : s_frame_hooks) hook();

  psx_window_adaptive_aspect_step();
  if (g_boot_43_hold) {
    if (fntrace_is_game_started()) {
      g_boot_43_hold = 0;
      refresh_widescreen_projection();
    }
  } else {
    refresh_widescreen_projection();
  }

  if (st.headless) return result;

  refresh_host_display_cadence(0, 0);
  // Keys the mouse policy has taken over are not hotkeys either.
  u8 keys[SDL_NUM_SCANCODES];
  psx_keybinds_host_keys(SDL_GetKeyboardState(nullptr), keys);

  const double period = g_frame_cadence.pacer_period_ms;
  bool fast_forwarded = false;
  const bool focused = !sdl_window || (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS);
  const bool ff = (focused && host_keymap_down(kKeyTurbo, keys, SDL_GetModState())) || g_fast_forward.latched ||
                  hotkey_pad_binding_down(st.pad_hotkey_turbo);
  if (ff) {
    const int speed = fast_forward_speed();
    const u32 mask = speed >= 2 && speed <= 4 ? 1 : 3;
    s_fs.presentation_ff = true;
    if (!s_fs.ff_hold_message && !g_fast_forward.latched) {
      char text[32];
      if (speed < 0)
        std::snprintf(text, sizeof text, "Fast forward: max");
      else
        std::snprintf(text, sizeof text, "Fast forward: %dx", speed);
      host_osd_push(text, 900);
    }
    s_fs.ff_hold_message = true;
    if (speed > 0 && period > 0.0) wait_paced(period / speed);
    s_fs.ff_counter = (s_fs.ff_counter + 1) & mask;
    if (s_fs.ff_counter != 0) return result;
    fast_forwarded = true;
  } else {
    s_fs.ff_counter = 0;
    s_fs.ff_hold_message = false;
  }

  bool paced_by_accel = false;
  if (accel) {
    g_turbo_loads_frames += 1;
    if (period > 0.0 && s_fs.load.multiplier > 1) {
      wait_paced(period / s_fs.load.multiplier);
      paced_by_accel = true;
    }
    s_fs.accel_present_counter += 1;
    if (s_fs.accel_present_counter % kAcceleratedPresentEvery != 0) return result;
  }

  // Present gate.
  if (skip) {
    s_fs.movie.present_counter += 1;
    if (s_fs.movie.present_counter % kAcceleratedPresentEvery != 0) return result;
  }
  if (netplay && gpu_display_is_depth24() && mdec_recently_active(8)) {
    s_fs.net_fmv_counter += 1;
    if (s_fs.net_fmv_counter % static_cast<u32>(net_fmv_present_div()) != 0) return result;
  }
  if (!netplay && !psx_selfcheck_resim_active()) {
    if (!fast_forwarded && !paced_by_accel && present_should_wall_pace()) wait_paced(period);
    if (st.low_latency_input && !psx_selfcheck_input_locked()) {
      SDL_GameControllerUpdate();
      if (psx_local_mouse_installed()) {
        psx_local_mouse_begin(sdl_window, local_mouse_live(0));
        if (!drain_host_events()) return HostFrameResult{result.netplay_active, 0};
        run_pause_loops();
        psx_local_mouse_begin(sdl_window, local_mouse_live(0));
      } else {
        SDL_PumpEvents();
      }
      sample_pad_into_sio(0);
      latency_ring_restamp_input(0);
    }
  }
  if (gpu_depth24_present_hold_tick()) return result;
  if (psx_netplay_is_resimulating()) {
    const u32 tick = psx_netplay_sim_tick();
    const bool invalid = tick == 0 || tick == 0xFFFFFFFFu || tick <= s_fs.highest_presented_tick;
    if (psx_netplay_rb_fmv_media_active() ||
        (invalid && !netplay_replay_catchup_should_live_present(psx_netplay_rb_confirmed_remaining()))) {
      netplay_hold_last_present_tick();
      return result;
    }
    s_fs.highest_presented_tick = tick;
  }
  psx_present_frame();
  s_fs.presents += 1;
  result.present_skipped = 0;
  return result;
}

void sdl_vblank_present(void) {
  sync_guest_cadence_to_video_standard();
  const HostFrameResult r = sdl_vblank_present_body();
  psx_selfcheck_flush_load();
  if (!r.netplay_active) return;
  if (!psx_return_to_lobby_requested()) netplay_barrier_admit(-1);
  psx_netplay_rb_flush_resume();
  if (r.present_skipped) return;
  if (psx_return_to_lobby_requested() || psx_netplay_is_resimulating() || psx_netplay_rb_tip_holding()) return;
  if (!gpu_display_is_depth24() && psx_netplay_catchup_budget() >= 1) {
    psx_netplay_catchup_consume_frame();
    return;
  }
  if (present_should_wall_pace()) wait_paced(g_frame_cadence.pacer_period_ms);
}
