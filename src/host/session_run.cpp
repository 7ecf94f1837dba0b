/*
 * Runs one session from opening the frontend to releasing it. session_run opens a headless or
 * windowed frontend, starts netplay when asked, resets the CPU context, hands pointers to it to
 * the other subsystems and enters the scheduler. Afterwards the run either goes back to the lobby
 * or writes an exit trace and shuts the whole runtime down. The parts share g_session: a GPU
 * presenter that fails to start changes flags there, and the SDL presenter and staging size follow
 * from them.
 */
#include "host/session_run.h"
#include "core/env_switch.h"

#include <SDL.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "core/bus.h"
#include "core/cycles.h"
#include "core/diag_file.h"
#include "core/fatal_halt.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/player_file.h"
#include "core/scheduler.h"
#include "debug/debug_server_hooks.h"
#include "debug/session_debug_hooks.h"
#include "devices/cdrom.h"
#include "devices/cdrom/disc_identity.h"
#include "devices/memcard.h"
#include "devices/spu/audio_trace.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "frontend/app_menu.h"
#include "frontend/audio_pump.h"
#include "frontend/frame_pacing.h"
#include "frontend/host_events.h"
#include "frontend/host_frame.h"
#include "frontend/sdl_startup.h"
#include "frontend/input/host_keymap.h"
#include "frontend/input/input_hooks.h"
#include "frontend/present.h"
#include "frontend/sdl_audio.h"
#include "frontend/sdl_present.h"
#include "frontend/sdl_video.h"
#include "frontend/skarvo_overlay.h"
#include "frontend/window.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "host/command_line.h"
#include "host/frontend_control.h"
#include "host/host_paths.h"
#include "host/internal_resolution.h"
#include "host/session_bringup.h"
#include "host/session_end.h"
#include "host/session_hooks.h"
#include "host/session_settings.h"
#include "host/startup_settings.h"
#include "mods/mod_session.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_present_settings.h"
#include "render_gl/gl_session_hooks.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/vk_presenter.h"
#include "state/netplay.h"
#include "state/netplay_disc_expect.h"
#include "state/netplay_glue.h"
#include "state/netplay_hooks.h"
#include "state/netplay_viewport.h"
#include "state/present_hooks.h"
#include "state/savestate_hooks.h"
#include "state/savestate_writer.h"
#include "state/session_state_hooks.h"

namespace TrelvanV4 {

namespace {

namespace fs = std::filesystem;

// Handles of this session that its end releases.
SDL_Window* s_hidden_window = nullptr;
// Decides two things: whether a failed netplay start is a soft exit rather than status 1, and
// whether a request to return to the lobby is honoured.
bool s_lobby_mode = false;

// The MIPS reset vector, in the uncached BIOS ROM; the guest starts here as real hardware does.
constexpr u32 kResetVector = 0xBFC00000;
constexpr u32 kBootStatus = 0x00400000;  // boot exception vectors
constexpr u32 kExitTraceTail = 128;
constexpr u32 kExitTraceStackWords = 40;
constexpr int kValidationWidth = 640, kValidationHeight = 480;
constexpr int32_t kMatchScaleMax = 32;
constexpr int32_t kStagingScaleMax = 4;
// Equals 640 x 576, the present texture at scale 1. Staging pixels grow with the square of the
// scale, so this has to change together with the two texture sizes below.
constexpr u64 kStagingPixelsPerScale2 = 368640;
constexpr int kPresentTextureWidth = 640, kPresentTextureHeight = 576;
// These addresses do not fit a positive int, so they are cast here and cast back to u32 when
// arm_traces copies them.
constexpr int kParityWatchDefaults[PSX_PARITY_WATCH_MAX] = {
    static_cast<int>(0x801FEB78), static_cast<int>(0x8006D9AC), static_cast<int>(0x800CD3F8),
    static_cast<int>(0x800CD3FC), static_cast<int>(0x800CD404), static_cast<int>(0x800200F4)};

// The fallback serves only an unset or empty variable. Text that is not a number yields 0, and
// base 0 accepts decimal, 0x hexadecimal and leading-zero octal.
u32 env_u32(const char* name, u32 fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return static_cast<u32>(std::strtoul(v, nullptr, 0));
}

// Any one of the four is enough. The SDL presenter then stages at scale 1 whatever the render
// scale is.
bool cpu_present_mode() {
  return g_session.force_cpu_present || g_session.cpu_present || g_startup_settings.netplay_dual_raster ||
         g_startup_settings.netplay_sw_sim;
}

// Sets up the audio trace and the mid-frame pump without opening a device. The windowed frontend
// also uses it when SDL's audio subsystem does not start.
void start_headless_audio() {
  audio_trace_init();
  psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
  sdl_audio_pump(false);
}

// Headless with OpenGL: a hidden window proves the renderer works, or the run
// refuses; a software run would not validate anything.
int open_hidden_validation() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "trelvan: hidden OpenGL SDL init failed: %s\n", SDL_GetError());
    return 1;
  }
  // SDL applies GL attributes when a window and its context are created, so they must be set
  // before the window exists.
  configure_core_gl_context_attributes();
  s_hidden_window = SDL_CreateWindow("trelvan hidden OpenGL validation", SDL_WINDOWPOS_UNDEFINED,
                                     SDL_WINDOWPOS_UNDEFINED, kValidationWidth, kValidationHeight,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!s_hidden_window) {
    std::fprintf(stderr, "trelvan: hidden OpenGL window failed: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  gl_renderer_set_swap_interval(0);
  if (gl_renderer_init_context(s_hidden_window)) {
    g_session.gl_active = true;
    gr_set_backend(1);
    latency_ring_set_backend("opengl");
    latency_ring_set_present_mode(0);
    std::printf("trelvan: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
    return 0;
  }
  std::fprintf(stderr, "trelvan: hidden OpenGL validation unavailable; refusing fallback\n");
  // Undone in reverse order of creation. The handle is cleared so that a later release_presenters
  // does not destroy the window again.
  gl_renderer_shutdown();
  SDL_DestroyWindow(s_hidden_window);
  s_hidden_window = nullptr;
  SDL_Quit();
  return 1;
}

// Called before the frontend starts SDL's controller support, because SDL reads most joystick
// driver hints when that subsystem starts.
void set_hints() {
  SDL_SetHint("SDL_RENDER_SCALE_QUALITY", g_startup_settings.antialiasing ? "1" : "0");
  SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
  SDL_SetHint("SDL_JOYSTICK_HIDAPI", "1");
  SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
  // A newer SDL's hint; this SDL ignores it.
  SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
  SDL_SetHint("SDL_JOYSTICK_HIDAPI_XBOX", "1");
}

// The frontend's player slots take the session's pads (device and presented
// mode) and deadzones; input.ini's shared deadzone gives way to the session's.
void set_player_slots() {
  const SessionSettings& s = g_session_settings;
  // A negative shared deadzone means none was chosen and gives 3277, about a tenth of the 32767
  // range; larger values are capped at 32767.
  const int32_t global = s.global_deadzone < 0 ? 3277 : std::min<int32_t>(s.global_deadzone, 32767);
  g_pad_deadzone = global;
  g_pad_anti_deadzone = std::clamp<int32_t>(s.anti_deadzone, 0, 32767);
  for (int p = 0; p < 2; ++p) {
    const SessionPadRecord& rec = g_session.pads[p];
    // Turns the pad record back into device text: a gamepad without a stored name becomes "auto".
    const char* device = rec.kind == SESSION_PAD_NONE       ? "none"
                         : rec.kind == SESSION_PAD_KEYBOARD ? "keyboard"
                         : rec.name[0]                      ? rec.name
                                                            : "auto";
    pad_config_set_player_device(p, device);
    g_players[p].mode = rec.mode;
    // A player's 0 % is no deadzone: 0 in the slot would be the shared one,
    // player 1's.
    const int32_t own = s.pad_deadzone[p];
    // With nothing chosen anywhere, -1 resolves to the shared 3277. A player's own 0 becomes
    // kPlayerNoDeadzone, and 40000 is capped at 32767.
    g_players[p].deadzone = own < 0 ? global : own == 0 ? kPlayerNoDeadzone : std::min<int32_t>(own, 32767);
  }
}

// Netplay rules out supersampling unless both rasterisers run; outside netplay it is always
// allowed.
bool supersampling_allowed() {
  return !g_session.netplay_requested || g_startup_settings.netplay_dual_raster;
}

// The artwork is optional: a file that cannot be read or decoded is reported and the session goes
// on without it. The caller also comes here after a failed GL start, so the presenter is checked
// before any file is touched.
void load_bezel(const char* argv0) {
  const std::string chosen = session_mod_choices().bezel_artwork;
  if (chosen.empty() || !g_session.gl_active) return;
  const fs::path path = host_resolve(exe_dir_from_argv(argv0), chosen);
  std::vector<uint8_t> pixels;
  int w = 0, h = 0;
  std::string why;
  if (!session_decode_bezel(path.string(), &pixels, &w, &h, &why)) {
    std::printf("trelvan: bezel artwork not loaded: %s\n", why.c_str());
    return;
  }
  gl_renderer_set_bezel(pixels.data(), w, h);
  std::printf("trelvan: bezel artwork %dx%d from %s\n", w, h, path.c_str());
}

// A GPU presenter that did not come up leaves the software renderer
// authoritative and the picture presented from the CPU copy.
void fall_back_to_software() {
  // The caller sees neither GPU presenter active and goes on to create the SDL one, which finds
  // force_cpu_present set. The scale is reset to 1 only for netplay; other sessions keep the one
  // they asked for.
  gr_set_backend(0);
  gl_renderer_set_cpu_auth_dual(0);
  g_session.force_cpu_present = true;
  if (g_session.netplay_requested) gr_set_scale(1);
}

int create_sdl_presenter() {
  SDL_Renderer* renderer = psx_sdl_create_renderer(sdl_window, g_startup_settings.vsync ? 3 : 1, 0);
  // Second attempt with no demands: -1 lets SDL take the first driver that works, with or without
  // vsync.
  if (!renderer) renderer = SDL_CreateRenderer(sdl_window, -1, 0);
  if (!renderer) {
    std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
    return 1;
  }
  g_sdl_renderer = renderer;
  const bool cpu = cpu_present_mode();
  const int scale = std::max(gr_scale(), 1);
  sdl_present_fit_logical_size();
  const int32_t st = session_staging_scale(scale, cpu);
  // The buffer must cover the texture created next. At staging scale 4 that is 16 x 368640 =
  // 5898240 pixels, the same as 2560 x 1440 would not reach but 2560 x 2304 does.
  if (!ensure_sdl_pixel_buf_capacity(static_cast<u64>(st) * st * kStagingPixelsPerScale2)) {
    std::fprintf(stderr, "failed to allocate %dx staging buffer\n", st);
    return 1;
  }
  if (ensure_sdl_present_texture(kPresentTextureWidth * st, kPresentTextureHeight * st) != 0) {
    std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
    return 1;
  }
  log_present_cadence();
  return 0;
}

// Opens input, audio, the window and one presenter. A missing audio device, a failed fullscreen
// change or a GPU presenter that does not start is survivable; SDL's video start, the window and
// the SDL presenter are not, and return 1.
int open_window_frontend(const HostCommandLine& cli, const char* argv0) {
  SessionState& ss = g_session;
  const SessionSettings& s = g_session_settings;
  set_hints();
  const Uint32 wanted = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER;
  // Video already running was checked where it started; a start here that
  // fell back to a driver showing nothing is said, and the run ends.
  const int started = SDL_WasInit(wanted) == wanted ? 1 : psx_sdl_init_shown(wanted);
  if (started < 0) return 1;
  if (started == 0) {
    std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
    return 1;
  }
  // The order matters: input.ini is loaded first, the session's pads and deadzones then overwrite
  // its values, and the devices are refreshed last from the finished slots.
  load_input_config(argv0);
  set_player_slots();
  refresh_player_devices();
  // Audio is started apart from video and controllers, so a machine without sound still gets its
  // window.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) sdl_audio_output_start(static_cast<u32>(s.audio_frequency));
  else start_headless_audio();

  const bool gl = ss.renderer == HOST_RENDERER_OPENGL;
  const bool vk = ss.renderer == HOST_RENDERER_VULKAN;
  // The graphics API has to be named when the window is created: SDL makes no GL context or Vulkan
  // surface on a window opened without the matching flag.
  Uint32 flags = SDL_WINDOW_RESIZABLE;
  if (vk) flags |= SDL_WINDOW_VULKAN;
  if (gl) {
    flags |= SDL_WINDOW_OPENGL;
    if (supersampling_allowed() && (ss.requested_scale >= 2 || psx_ir_target_in_force() == PSX_IR_TARGET_DISPLAY))
      flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    configure_core_gl_context_attributes();
  }
  int fullscreen = s.fullscreen;
  // The hotkey and the pause menu return to the mode the player chose.
  if (fullscreen == 1 || fullscreen == 2) g_startup_settings.fullscreen_mode = fullscreen;
  // A hidden window is never taken fullscreen. The player's mode was remembered above, so this
  // override does not reach the hotkey's setting.
  if (cli.switches.hidden_window || g_startup_settings.hidden_context) {
    flags |= SDL_WINDOW_HIDDEN;
    fullscreen = 0;
  }
  // Only the width is a setting; the height starts at 0 and is left to clamp_window_aspect, which
  // is given the aspect ratio.
  int width = s.window_width, height = 0;
  clamp_window_aspect(&width, &height, s.aspect_w, s.aspect_h);
  sdl_window = SDL_CreateWindow(s.window_title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                                height, flags);
  if (!sdl_window) {
    std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
    return 1;
  }
  psx_apply_window_icon(sdl_window, argv0);
  psx_macos_menu_install();
  if (psx_window_fullscreen_set(sdl_window, &g_window_fullscreen, fullscreen) != 0)
    std::fprintf(stderr, "Fullscreen setup failed: %s\n", SDL_GetError());
  // Comes after the fullscreen change, which can move the display to another mode.
  refresh_host_display_cadence(1, 1);

  if (gl) {
    if (psx_ir_target_in_force() == PSX_IR_TARGET_DISPLAY && supersampling_allowed()) {
      // Matching the display needs the created window, because the pixel height is that of the
      // display it is on. The result replaces requested_scale, so later readers see the scale
      // really asked for.
      const int h = psx_sdl_display_pixel_height(sdl_window);
      const int32_t scale = session_match_display_scale(h, g_internal_resolution.reference_lines);
      gr_set_scale(scale);
      ss.requested_scale = scale;
      std::printf("trelvan: internal resolution Match display: %d px -> %dx requested\n", h, scale);
    }
    gl_renderer_set_swap_interval(present_effective_swap_interval());
    ss.gl_active = gl_renderer_init_context(sdl_window) != 0;
    load_bezel(argv0);
    if (ss.gl_active) {
      // Switched on for plain netplay as well as for dual raster; fall_back_to_software and the
      // lobby teardown switch it off again.
      if (ss.netplay_requested || g_startup_settings.netplay_dual_raster) gl_renderer_set_cpu_auth_dual(1);
    } else {
      fall_back_to_software();
    }
    // The period is in milliseconds, so 20 ms gives 50 Hz. The test avoids dividing by a period
    // not yet known and uses 59.94 instead.
    const double guest_hz = g_frame_cadence.guest_period_ms > 0.0 ? 1000.0 / g_frame_cadence.guest_period_ms : 59.94;
    gl_renderer_set_interpolation(g_startup_settings.frame_interpolation,
                                  static_cast<int>(session_mod_choices().interpolation_blend), 59.94,
                                  g_startup_settings.frame_interpolation_rate, guest_hz);
    gl_renderer_set_interpolation_source(0);
  }
  if (vk) {
    vk_renderer_set_present_mode(present_effective_swap_interval());
    ss.vk_active = vk_renderer_init_context(sdl_window) != 0;
    // The control API keeps its own copy of this flag, so release_presenters has to clear both.
    g_host_control.vulkan_presenter_active = ss.vk_active ? 1 : 0;
    if (!ss.vk_active) fall_back_to_software();
  }
  // Names the presenter that actually came up, so a failed OpenGL or Vulkan start is recorded as
  // software.
  latency_ring_set_backend(ss.vk_active ? "vulkan" : ss.gl_active ? "opengl" : "software");
  latency_ring_set_present_mode(present_effective_swap_interval());
  if (!ss.gl_active && !ss.vk_active) return create_sdl_presenter();
  return 0;
}

// Checks the disc and the bind address before anything is started. A return of 1 ends the run; 0
// means either that netplay is up or, in lobby mode, that the failed start has asked for the
// lobby.
int start_netplay(PsxNetplayConfig* net, const GameConfig* game) {
  const SessionState& ss = g_session;
  if (!ss.mount_path.empty()) {
    const std::string fallback = game ? game->id : std::string();
    // Serial and expectation are looked up by the disc the player chose, while the identity is
    // read from the path the drive opens. The two paths can differ, and it is the mounted one that
    // has to pass.
    const std::string serial = expected_serial_for_disc(ss.chosen_disc, fallback);
    const NetplayDiscExpect expect = netplay_expect_for_disc(ss.chosen_disc);
    const DiscIdentity id = identify_disc(ss.mount_path, serial, 0, false, false, &expect);
    // Passing the policy is not enough: without a fingerprint there is nothing to give the lobby,
    // so an empty one is refused too.
    if (!id.netplay_ok || id.toc_fingerprint.empty()) {
      std::fprintf(stderr, "trelvan: netplay refused — disc mount not valid for online (%s)\n",
                   !id.netplay_error.empty() ? id.netplay_error.c_str() : "TOC fingerprint missing or policy failed");
      return 1;
    }
    psx_lobby_set_disc_fp(id.toc_fingerprint.c_str());
  } else {
    std::fprintf(stderr,
                 "trelvan: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)\n");
    return 1;
  }
  if (net->bind[0] == '\0') {
    std::fprintf(stderr, "trelvan: netplay refused — empty bind (bind='%s' peer='%s' session=%u)\n", net->bind,
                 net->peer, net->session_id);
    return 1;
  }
  const std::string plan = mod_runtime_session_plan_fp();
  // The mod plan's fingerprint must be in the configuration before psx_netplay_start receives it.
  // A text longer than the field is cut and still terminated.
  std::snprintf(net->plan_fp, sizeof net->plan_fp, "%s", plan.c_str());
  const int code = psx_netplay_start(net);
  if (code != 0) {
    netplay_start_failure(code, net);
    if (!s_lobby_mode) return 1;
    // In lobby mode the failure is a soft exit: it asks for the lobby, which
    // the session takes before the guest would be entered.
    netplay_soft_exit("netplay_start_failed");
    return 0;
  }
  apply_netplay_local_viewport_aspect(1);
  const char* transport = psx_netplay_transport_name();
  // The transport name may be null, so it is tested before the comparison and printed as an empty
  // string.
  const bool ice = transport && std::strcmp(transport, "ice") == 0;
  std::printf("trelvan: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s "
              "session=%u\n",
              transport ? transport : "", net->local_slot, net->input_player, net->delay, net->force_turn, net->bind,
              ice ? "(ice)" : net->peer, net->session_id);
  return 0;
}

// Gathers what the settings, the environment and the BIOS image allow, lets psx_bios_hle_plan
// decide, then applies the event and boot halves separately.
void plan_bios_hle(const HostCommandLine& cli, const GameConfig* game) {
  const SessionSettings& s = g_session_settings;
  bool hle = s.bios_hle;
  // The variable wins as soon as it exists, so it can switch the feature off as well as on.
  // PSX_BIOS_HLE_KEEP_INTRO works the same way over the game's setting.
  if (std::getenv("PSX_BIOS_HLE")) hle = env_switch_on("PSX_BIOS_HLE");
  bool keep_intro = game ? game->runtime.bios_hle_keep_intro != 0 : false;
  if (std::getenv("PSX_BIOS_HLE_KEEP_INTRO")) keep_intro = env_switch_on("PSX_BIOS_HLE_KEEP_INTRO");
  // A direct track start implies a fast boot even when the player's setting is off.
  const bool fast_boot = s.fast_boot || cli.direct_track;
  PsxBiosHleOptions o{};
  o.requested = hle ? 1 : 0;
  o.keep_intro = keep_intro ? 1 : 0;
  o.skip_intro = fast_boot ? 1 : 0;
  // A zero address means the image has no such anchor, and the plan is told so rather than given
  // an address to use.
  o.event_anchor = psx_bios_image.event_return != 0 ? 1 : 0;
  o.shell_anchor = psx_bios_image.shell_entry != 0 ? 1 : 0;
  // Skipping the BIOS shell needs a game entry address to go to; without a game configuration, or
  // with an entry of 0, it is not allowed.
  o.boot_skip_allowed = (game && game->entry_pc != 0) ? 1 : 0;
  const PsxBiosHlePlan plan = psx_bios_hle_plan(&o);
  const char* image = psx_bios_image.name;
  char line[256];
  if (plan.event_warn) {
    psx_bios_hle_event_warning(line, sizeof line, image);
    std::fputs(line, stdout);
  }
  if (plan.boot_warn) {
    psx_bios_hle_boot_warning(line, sizeof line, image);
    std::fputs(line, stdout);
  }
  // Must come before the line printed below, which asks the HLE module for the state just
  // configured.
  psx_bios_hle_configure(plan.event_on, plan.boot_on);
  std::printf("trelvan: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
              psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", image ? image : "?");
}

void configure_saves(const GameConfig* game) {
  // Slot files are named by the game's entry address: without one there is no
  // game to keep states of.
  if (!game || game->entry_pc == 0) return;
  const SessionSettings& s = g_session_settings;
  const u32 checksum = memory_get_bios_checksum();
  // Slots are scoped by the disc the drive holds (a --disc start's, a mod
  // cache's stock disc), never by the one the settings remember.
  savestate_set_disc_scope(g_session_paths.roster.size() >= 2 ? int(cdrom_disc_selected()) : 0);
  const PsxBiosBackend* builtin = psx_bios_bundled();
  // True only when the active BIOS is the bundled one, compared by pointer. Any other image is
  // configured under the second name with an id word of 0.
  const bool own = builtin && psx_bios_active == builtin;
  savestate_configure(g_session_paths.memcard_dir.c_str(), checksum, game->entry_pc, own ? "openbios" : "scph1001",
                      own && builtin->image ? builtin->image->id_word : 0);
  // A save still waiting for its medium ends on a later frame, said there.
  static bool s_writes_polled = false;
  // A process can configure saves for more than one session, so the static flag keeps the poll
  // from being hooked into the frame twice.
  if (!s_writes_polled) host_frame_add_hook(savestate_writes_poll);
  s_writes_polled = true;
  psx_rewind_set_enabled(s.rewind ? 1 : 0);
  psx_rewind_set_depth(s.rewind_depth);
  psx_rewind_set_interval(s.rewind_interval);
  psx_rewind_configure(checksum, game->entry_pc);
  const char* v = std::getenv("PSX_LOAD_SLOT");
  if (!v || !*v) return;
  char* end = nullptr;
  const long slot = std::strtol(v, &end, 10);
  // The whole text must be a decimal slot number from 0 to kSaveStateSlots - 1; "3x" or "-1" is
  // ignored without a message.
  if (*end != '\0' || slot < 0 || slot >= kSaveStateSlots) return;
  // A state loaded on one side only would put the peers out of step, so the request is dropped
  // while netplay is active.
  if (psx_netplay_active()) {
    std::printf("trelvan: PSX_LOAD_SLOT=%ld ignored (use the save-state menu after netplay starts)\n", slot);
  } else if (savestate_request_load(static_cast<int>(slot))) {
    std::printf("trelvan: PSX_LOAD_SLOT=%ld staged\n", slot);
  }
}

// Both traces are armed before the guest's first instruction. PSX_PARITY_TRACE also arms the
// device trace, while PSX_DEVTRACE arms that one alone.
void arm_traces() {
  const bool parity = env_switch_on("PSX_PARITY_TRACE");
  if (parity) {
    const u32 tcb = env_u32("PSX_PARITY_TCB", 0xA000E35C);
    const u32 trigger = env_u32("PSX_PARITY_TRIGGER", 0x800CD3F8);
    u32 watch[PSX_PARITY_WATCH_MAX];
    int count = 0;
    if (const char* list = std::getenv("PSX_PARITY_WATCH")) {
      std::string text = list;
      size_t at = 0;
      // Splits at commas and skips empty items: "0x10,,0x20" gives two addresses. A missing comma
      // is turned into the text's length, which puts the next start past the end and stops the
      // loop. Addresses beyond PSX_PARITY_WATCH_MAX are dropped.
      while (at <= text.size() && count < PSX_PARITY_WATCH_MAX) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        if (!item.empty()) watch[count++] = static_cast<u32>(std::strtoul(item.c_str(), nullptr, 0));
        at = comma + 1;
      }
    } else {
      for (int w : kParityWatchDefaults) watch[count++] = static_cast<u32>(w);
    }
    parity_trace_config(tcb, trigger, 0x88, 0, watch, count);
    parity_trace_arm(1);
    std::printf("trelvan: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
  }
  if (parity || env_switch_on("PSX_DEVTRACE")) {
    device_trace_arm(1);
    std::printf("trelvan: device-event trace ARMED\n");
  }
}

// Netplay: both peers admit tick 0 together. False when a return to the
// lobby arrived while waiting.
bool wait_for_peer() {
  psx_sdl_pump_drop_quit();
  std::printf("trelvan: netplay waiting for peer START + tick-0 admit…\n");
  netplay_barrier_admit(-1);
  // Tested before the changes below, so an abandoned wait leaves presentation, idle skip and movie
  // skipping as they were.
  if (psx_return_to_lobby_requested()) return false;
  netplay_host_present_uncap();
  // Idle skip can come from one player's environment and movie skipping from a player's settings.
  // Lockstep needs both peers to run the same guest work, so both are turned off here.
  if (g_idle_skip_enabled) {
    g_idle_skip_enabled = 0;
    std::printf("trelvan: netplay — idle_skip forced off\n");
  }
  g_startup_settings.auto_skip_fmv = 0;
  std::printf("trelvan: netplay lockstep armed (sim_tick=%u, vsync off)\n", psx_netplay_sim_tick());
  return true;
}

constexpr const char* kExitTraceName = "psx_cps_exit_trace.json";

void write_exit_trace(const CPUState& cpu) {
  const std::string text = session_exit_trace_text(cpu);
  // Through the checked writer: a link or a FIFO at the name is never
  // written through or waited on.
  if (!diag_write_file(kExitTraceName, text.data(), text.size())) diag_say_unwritten(kExitTraceName);
}

// The teardown destroys windows and closes audio through SDL, so SDL_Quit has to follow it. Going
// back to the lobby counts as a normal end and returns 0.
int lobby_road() {
  session_teardown_keep_lobby();
  mod_runtime_end_netplay();
  psx_lobby_disconnect();
  SDL_Quit();
  // Why the session ended is told last, where an ordinary soft exit tells it.
  if (const char* why = netplay_exit_text()) std::fprintf(stderr, "trelvan: %s\n", why);
  return 0;
}

int ordinary_end(const CPUState& cpu) {
  // The trace comes first, while the guest's memory can still be read for its stack words.
  write_exit_trace(cpu);
  // Halts before anything is shut down, so the stopped machine can still be inspected with its
  // services running.
  if (env_switch_on("PSX_EXIT_HALT")) psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
  std::printf("trelvan runtime: execution completed, PC=0x%08X\n", cpu.pc);
  std::printf("trelvan runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
              "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
              static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
              static_cast<unsigned long long>(g_dirty_ram_insns_run), g_slice_exit_pc, g_slice_exit_reason,
              g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text,
              g_slice_exit_want);
  // Pushes the diagnostics out before the shutdown, so they are not lost if a later step stalls.
  std::fflush(stdout);
  shutdown_runtime();
  session_release_frontend();
  SDL_Quit();
  return 0;
}

// The active GPU presenter, then the SDL presenter (texture, renderer and
// staging buffer) and the windows.
void release_presenters() {
  // A presenter goes before the window its context belongs to. Flags and handles are cleared as
  // they are released, so a second call skips them.
  SessionState& ss = g_session;
  if (ss.vk_active) {
    vk_renderer_shutdown();
    ss.vk_active = false;
    g_host_control.vulkan_presenter_active = 0;
  }
  if (ss.gl_active) {
    gl_renderer_shutdown();
    ss.gl_active = false;
  }
  psx_present_teardown();
  if (sdl_window) {
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
  }
  if (s_hidden_window) {
    SDL_DestroyWindow(s_hidden_window);
    s_hidden_window = nullptr;
  }
}

}  // namespace

// Decodes an image to RGBA, four bytes a pixel. On failure it returns false with the reason in
// *why, an empty buffer and a size of 0 x 0; the size is written only after the pixels have been
// copied.
bool session_decode_bezel(const std::string& path, std::vector<uint8_t>* rgba, int* w, int* h, std::string* why) {
  rgba->clear();
  *w = *h = 0;
  std::vector<uint8_t> bytes;
  if (!player_file_read_all(path, kBezelMaxFileBytes, &bytes, why)) return false;
  // The image's own size is read from its header before it is decoded: a
  // small file can declare a picture of gigabytes.
  int iw = 0, ih = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &iw, &ih, &channels)) {
    // The reason can be null, and a std::string must not be assigned from a null pointer, hence
    // the fixed text.
    const char* reason = stbi_failure_reason();
    *why = reason ? reason : "cannot decode the image";
    return false;
  }
  if (iw > kBezelMaxSide || ih > kBezelMaxSide) {
    *why = std::to_string(iw) + "x" + std::to_string(ih) + " is larger than " + std::to_string(kBezelMaxSide) +
           " pixels a side";
    return false;
  }
  // Asking for four channels makes the decoder expand grey or RGB files, so the copy below may
  // count four bytes a pixel whatever the file held.
  unsigned char* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &iw, &ih, &channels, 4);
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    *why = reason ? reason : "cannot decode the image";
    return false;
  }
  // The sides are widened before multiplying, so the byte count is not computed in int. The
  // decoder's buffer is freed right after the copy.
  rgba->assign(pixels, pixels + size_t(iw) * size_t(ih) * 4);
  stbi_image_free(pixels);
  *w = iw;
  *h = ih;
  return true;
}

void session_set_lobby_mode(bool on) { s_lobby_mode = on; }
bool session_lobby_mode() { return s_lobby_mode; }

// Rounds up, so the rendered picture is at least as tall as the display until the cap of 32. With
// 240 reference lines, 1080 pixels give (1080 + 239) / 240 = 5 and 480 give 2. A reference below 1
// counts as 240, and a height of 0 or less gives 1.
int32_t session_match_display_scale(int32_t display_height, int32_t reference_lines) {
  const int64_t r = reference_lines < 1 ? 240 : reference_lines;
  const int64_t h = display_height;
  const int64_t scale = h <= r ? 1 : (h + r - 1) / r;
  return static_cast<int32_t>(std::clamp<int64_t>(scale, 1, kMatchScaleMax));
}

// A render scale of 8 is staged at 4 and a scale of 0 at 1, which bounds the buffer and texture
// made by create_sdl_presenter.
int32_t session_staging_scale(int32_t render_scale, bool cpu_present) {
  if (cpu_present) return 1;
  return std::clamp<int32_t>(render_scale, 1, kStagingScaleMax);
}

// Builds JSON with the final registers, the last traced calls and a window of guest stack. It only
// returns text, leaving the file to write_exit_trace.
std::string session_exit_trace_text(const CPUState& cpu) {
  std::string out;
  char line[256];
  const u64 seq = g_fntrace_seq;
  std::snprintf(line, sizeof line,
                "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n  "
                "\"fntrace_seq\": %llu,\n  \"tail\": [\n",
                cpu.pc, cpu.r[31], cpu.r[29], static_cast<unsigned long long>(seq));
  out += line;
  // Fewer records than the tail are all written. With a sequence of 300 the loop covers 172 to
  // 299, and the remainder turns each number into its ring slot. The tail must not exceed the
  // ring's capacity, or older numbers would show newer records.
  const u64 n = std::min<u64>(seq, kExitTraceTail);
  for (u64 i = seq - n; i < seq; ++i) {
    const PsxFnTraceRecord& r = g_fntrace_ring[i % PSX_FNTRACE_RING_CAPACITY];
    std::snprintf(line, sizeof line,
                  "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                  "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                  static_cast<unsigned long long>(i), r.frame, r.target, r.ra, r.sp, r.a0, r.a1,
                  i + 1 < seq ? "," : "");
    out += line;
  }
  out += "  ],\n  \"stack\": [\n";
  // Aligns the stack pointer down to a word and starts 16 words below it: 0x801FFF02 gives
  // 0x801FFEC0. Of the 40 words, 24 therefore lie at or above the aligned pointer.
  const u32 base = (cpu.r[29] & ~3u) - 0x40;
  for (u32 i = 0; i < kExitTraceStackWords; ++i) {
    const u32 addr = base + 4 * i;
    // A context without a read function still gives well-formed output, with zeros for the values.
    const u32 val = cpu.read_word ? cpu.read_word(addr) : 0;
    std::snprintf(line, sizeof line, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val,
                  i + 1 < kExitTraceStackWords ? "," : "");
    out += line;
  }
  out += "  ]\n}\n";
  return out;
}

// Ends the session but not the process. Unlike shutdown_runtime it leaves the overlay services and
// the debug server running; it also releases the presenters and resets the session's flags.
void session_teardown_keep_lobby() {
  SessionState& ss = g_session;
  // Handled first, while the presenter that takes the restored swap interval still exists.
  if (g_startup_settings.netplay_host_uncapped) {
    g_startup_settings.netplay_host_uncapped = 0;
    netplay_present_apply_interval();
  }
  psx_netplay_shutdown();
  psx_rewind_shutdown();
  savestate_writes_flush();
  skarvo_overlay_kept_flush(kSkarvoKeptFlushMs);
  memcard_flush_all();
  session_release_audio();
  close_controller();
  release_presenters();
  // The next session makes its own presentation choices. A flag left set here would keep
  // cpu_present_mode true and its staging scale at 1.
  ss.force_cpu_present = false;
  ss.cpu_present = false;
  g_startup_settings.netplay_dual_raster = 0;
  g_startup_settings.netplay_sw_sim = 0;
  gl_renderer_set_cpu_auth_dual(0);
  sw_set_faithful_authority(0);
  psx_lobby_set_ready(0);
  psx_lobby_clear_launch_pending();
  // Clears the request that led here; left standing, it would send the next session back to the
  // lobby before its guest ran.
  psx_clear_return_to_lobby();
}

void session_release_frontend() { release_presenters(); }

// Looks beside the program first, then in the working directory, and passes null when neither
// holds a config.ini. The error_code form keeps an unreadable path from throwing.
void session_load_hotkeys(const char* argv0) {
  std::error_code ec;
  const fs::path beside = fs::path(exe_dir_from_argv(argv0)) / "config.ini";
  if (fs::is_regular_file(beside, ec)) {
    host_keymap_load(beside.c_str());
  } else if (fs::is_regular_file("config.ini", ec)) {
    host_keymap_load("config.ini");
  } else {
    host_keymap_load(nullptr);
  }
}

// Expects the bring-up to have filled g_session. Returns 1 when the frontend or netplay refuses to
// start, and 0 after the lobby return or an ordinary end. `net` is used only when netplay was
// requested, and `game` may be null.
int session_run(const HostCommandLine& cli, const GameConfig* game, PsxNetplayConfig* net, const char* argv0) {
  SessionState& ss = g_session;
  // Frontend.
  if (g_startup_settings.headless) {
    start_headless_audio();
    if (cli.switches.headless_opengl) {
      if (open_hidden_validation() != 0) return 1;
    } else {
      std::printf("trelvan: headless frontend enabled\n");
    }
  } else if (open_window_frontend(cli, argv0) != 0) {
    return 1;
  }
  // Installed once the frontend is up, so a vblank does not reach the presenting code before its
  // window or headless set-up is done.
  gpu_set_vblank_callback(sdl_vblank_present);

  if (ss.netplay_requested && start_netplay(net, game) != 0) return 1;

  // The run's one CPU context.
  static CPUState cpu;
  // The context is static and keeps the registers of an earlier session in the same process, so it
  // is initialised on each run before the program counter is set.
  psx_cpu_state_init(&cpu, kBootStatus);
  cpu.pc = kResetVector;
  psx_icache_reset();
  plan_bios_hle(cli, game);
  session_load_hotkeys(argv0);
  configure_saves(game);
  psx_netplay_bind_guest_saves();
  // From here other modules hold pointers into the context. They outlast this call, which is why
  // the context cannot live on the stack.
  memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
  debug_server_set_cpu(&cpu);
  psx_netplay_bind_cpu(&cpu);
  psx_selfcheck_init(&cpu, memory_get_bios_checksum(), game ? game->entry_pc : 0);
  std::printf("trelvan runtime: executing from PC=0x%08X\n", cpu.pc);
  std::printf("trelvan: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
              psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
  std::fflush(stdout);
  arm_traces();

  // Taken when the wait for the peer was cut short by a return to the lobby; the guest has not run
  // yet.
  if (psx_netplay_active() && !wait_for_peer() && s_lobby_mode) return lobby_road();
  // Catches the soft exit of a failed netplay start: start_netplay returned 0 but netplay is not
  // active, so the check above did not apply.
  if (psx_return_to_lobby_requested() && s_lobby_mode) return lobby_road();
  psx_scheduler_run(&cpu);
  // The same request can also arrive while the guest runs, so it is tested again before the return
  // is treated as an ordinary end.
  if (psx_return_to_lobby_requested() && s_lobby_mode) return lobby_road();
  return ordinary_end(cpu);
}

}  // namespace TrelvanV4
