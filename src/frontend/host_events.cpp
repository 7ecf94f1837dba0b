#include "frontend/host_events.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/crash_reports.h"
#include "core/cycles.h"
#include "devices/cdrom.h"
#include "frontend/audio_pump.h"
#include "frontend/host_frame.h"
#include "frontend/host_osd.h"
#include "frontend/skarvo_overlay.h"
#include "frontend/skarvo_overlay_internal.h"
#include "frontend/input/input_hooks.h"
#include "frontend/input/menu_keys.h"
#include "frontend/present.h"
#include "frontend/sdl_present.h"
#include "frontend/sdl_video.h"
#include "frontend/window.h"
#include "host/session_hooks.h"
#include "host/startup_settings.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_held_frame.h"
#include "render_gl/vk_presenter.h"
#include "state/netplay.h"
#include "state/netplay_hooks.h"
#include "state/present_hooks.h"
#include "state/rewind.h"
#include "state/savestate_hooks.h"

SaveStateMenu g_savestate_menu = {};
FastForwardState g_fast_forward = {false, -2};

namespace {

constexpr int kMenuClosedMs = 800;
constexpr int kFastForwardMs = 900;
constexpr int kScanlinesMs = 1200;
constexpr int kSlotEmptyMs = 1200;
constexpr int kNoticeMs = 1500;
constexpr int kCaptureMarkMs = 2000;
constexpr int kMenuNeedsOpenGlMs = 3000;
constexpr const char* kMenuNeedsOpenGl = "Pause menu needs OpenGL: launcher Settings > Renderer";
constexpr int kSdl2GamepadButtons = SDL_CONTROLLER_BUTTON_MAX;  // 21 on SDL2
// The menu's direction before the pad was seen centred since it opened.
constexpr int kNavHeldAtOpen = 2;

struct InputGuard {
  u32 hard_end;
  u32 soft_end;
};
InputGuard s_guard = {0, 0};

int s_fps_on = -1;  // -1: PSX_FPS_TELEMETRY not read yet

bool before(u32 now, u32 end) { return static_cast<s32>(now - end) < 0; }

void osd(const char* text, int ms) { host_osd_push(text, ms); }

// Only the OpenGL presenter draws the pause menu. Under another renderer a
// press that opens it there (Escape, the pad's menu button) says so, and
// where to change it, rather than doing nothing.
void say_pause_menu_unavailable(const SDL_Event& e) {
  if (present_gl_active() || host_escape_owner() != kEscapePauseMenu) return;
  if (!skarvo_filter_event(e).request_open) return;
  osd(kMenuNeedsOpenGl, kMenuNeedsOpenGlMs);
}

void menu_close() {
  g_savestate_menu.open = false;
  psx_savestate_menu_set_state(0, g_savestate_menu.slot);
  osd("Save states closed", kMenuClosedMs);
}

void menu_select(int slot) {
  g_savestate_menu.slot = ((slot % kSaveStateSlots) + kSaveStateSlots) % kSaveStateSlots;
  psx_savestate_menu_set_state(g_savestate_menu.open ? 1 : 0, g_savestate_menu.slot);
}

[[noreturn]] void quit_from_window() {
  psx_crash_trace_set_exit_origin("sdl_window_close");
  shutdown_runtime();
  std::exit(0);
}

// Events common to both pause loops; returns the key-down event to handle
// (null for anything else).
const SDL_KeyboardEvent* pause_loop_event(const SDL_Event& e) {
  if (psx_local_mouse_event(&e)) return nullptr;
  switch (e.type) {
    case SDL_QUIT:
      quit_from_window();
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
      pad_config_device_event(e);
      return nullptr;
    case SDL_AUDIODEVICEREMOVED:
      sdl_audio_output_device_removed(e.adevice.which, e.adevice.iscapture);
      return nullptr;
    case SDL_KEYUP:
      if (e.key.keysym.sym == g_savestate_menu.opening_key) g_savestate_menu.opening_key = 0;
      return nullptr;
    case SDL_KEYDOWN:
      return &e.key;
    default:
      return nullptr;
  }
}

bool pad_button(SDL_GameController* pad, SDL_GameControllerButton b) {
  return pad && SDL_GameControllerGetButton(pad, b) != 0;
}

s16 pad_axis(SDL_GameController* pad, SDL_GameControllerAxis a) {
  return pad ? SDL_GameControllerGetAxis(pad, a) : 0;
}

void pause_loop_enter() {
  psx_local_mouse_begin(nullptr, 0);
  psx_local_mouse_reset();
  freeze_heartbeat_set_paused(1);
}

void pause_loop_leave() {
  freeze_heartbeat_set_paused(0);
  psx_local_mouse_reset();
  savestate_input_guard_arm();
  sdl_audio_refill_after_pause();
}

void pause_loop_wait() {
  // The guest loop waits while a pause menu is open: a termination signal's
  // request is acted on here, or a logout would find the game still running.
  psx_crash_trace_poll_exit_request();
  starvation_watchdog_heartbeat(0);
  skarvo_overlay_kept_poll();
  rewind_pause_present();
  SDL_Delay(kPauseLoopStepMs);
}

void volume_key(int step) {
  host_volume_adjust(step);
  // Kept where the pause menu's Volume row keeps it, so the next start and
  // the row both have what the keys set.
  skarvo_overlay_keep_volume();
}

// A host hotkey pressed in a pause loop does its own act and nothing else:
// `own` (the loop's menu key) closes the menu, the fullscreen and volume keys
// act as in the game, and every other hotkey does nothing here (one press,
// one menu). A key that is a hotkey is never the menu's own key as well
// (a player's Cross on Return does not confirm with Alt+Return). False when
// the key is no hotkey.
bool menu_hotkey(const SDL_KeyboardEvent& k, u32 own, void (*close)()) {
  const int action = host_keymap_event_action(k.keysym.sym, k.keysym.scancode, k.keysym.mod);
  if (action < 0) return false;
  if (action == kKeyVolumeUp) {
    volume_key(5);
  } else if (action == kKeyVolumeDown) {
    volume_key(-5);
  } else if (k.repeat) {
  } else if (u32(action) == own) {
    close();
  } else if (action == kKeyFullscreen) {
    host_fullscreen_toggle();
  }
  return true;
}

// A direction pressed at `now`: one step now, then the held direction
// repeats from the polled state (menu_pad) as the d-pad's does.
void menu_step(int dir, u32 now) {
  SaveStateMenu& m = g_savestate_menu;
  if (m.nav_dir == dir) return;
  m.nav_dir = dir;
  m.nav_last_ms = now;
  menu_select(m.slot + dir);
}

void menu_key(const SDL_KeyboardEvent& k, u32 now) {
  SaveStateMenu& m = g_savestate_menu;
  const SDL_Keycode sym = k.keysym.sym;
  const int scancode = k.keysym.scancode;
  if (m.opening_key != 0 && sym == m.opening_key) return;
  if (menu_hotkey(k, kKeySaveStateMenu, menu_close) || k.repeat) return;
  // Player 1's own keys first: their Cross loads, Square saves, Circle
  // backs out and their d-pad moves, as the menu's picture says.
  const int bound = menu_press_of_key(scancode);
  switch (bound) {
    case kMenuPressCross:
      return savestate_menu_submit(0);
    case kMenuPressSquare:
      return savestate_menu_submit(1);
    case kMenuPressCircle:
      return menu_close();
    case kMenuPressUp:
    case kMenuPressLeft:
      return menu_step(-1, now);
    case kMenuPressDown:
    case kMenuPressRight:
      return menu_step(1, now);
    default:
      break;
  }
  if (const int number = menu_number_of_key(sym, k.keysym.mod); number >= 0) return menu_select(number);
  if (sym == SDLK_ESCAPE || sym == SDLK_BACKSPACE) return menu_close();
  if (sym == SDLK_LEFT || sym == SDLK_UP) return menu_step(-1, now);
  if (sym == SDLK_RIGHT || sym == SDLK_DOWN) return menu_step(1, now);
  if (sym == SDLK_RETURN || sym == SDLK_SPACE || sym == SDLK_KP_ENTER) {
    if (menu_confirm_chord(scancode, k.keysym.mod)) return;
    return savestate_menu_submit((k.keysym.mod & KMOD_SHIFT) ? 1 : 0);
  }
  // The fixed letters are only for keys the player bound to nothing.
  if (bound != kMenuPressNone) return;
  if (sym == SDLK_l) return savestate_menu_submit(0);
  if (sym == SDLK_s) return savestate_menu_submit(1);
}

constexpr u16 kWordSelect = 0x0001, kWordR3 = 0x0004, kWordUp = 0x0010, kWordRight = 0x0020, kWordDown = 0x0040,
              kWordLeft = 0x0080, kWordCircle = 0x2000, kWordCross = 0x4000, kWordSquare = 0x8000;
constexpr u16 kWordDirections = kWordUp | kWordRight | kWordDown | kWordLeft;

bool button_mapped(const PsxPadMap& map, int button) {
  for (const PsxButtonMap& control : map)
    for (const PsxButtonSource& s : control.sources)
      if (s.kind == kPadSourceButton && int(s.index) == button) return true;
  return false;
}

// Player 1's pad word as their own bindings make it (the keyboard player's
// keys, or their gamepad's buttons as the controller page maps them), and
// the left stick's x as a direction; all up without a device. A pad button
// the player's map gives no control keeps its usual menu meaning (South is
// Cross, East Circle, West Square, the d-pad its directions).
u16 menu_word(s16* lx) {
  const PlayerInput& p = g_players[0];
  SDL_GameController* pad = p.kind == 2 ? p.gamepad : nullptr;
  *lx = pad_axis(pad, SDL_CONTROLLER_AXIS_LEFTX);
  if (p.kind != 1 && !pad) return 0xFFFF;
  u16 word = pad_own_device_word(p, 1, true);
  if (!pad) return word;
  static constexpr struct {
    SDL_GameControllerButton button;
    u16 bit;
  } kUsual[] = {{SDL_CONTROLLER_BUTTON_A, kWordCross},          {SDL_CONTROLLER_BUTTON_B, kWordCircle},
                {SDL_CONTROLLER_BUTTON_X, kWordSquare},         {SDL_CONTROLLER_BUTTON_BACK, kWordSelect},
                {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kWordR3},    {SDL_CONTROLLER_BUTTON_DPAD_UP, kWordUp},
                {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kWordDown},   {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kWordLeft},
                {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kWordRight}};
  const PsxPadMap& map = controller_map_for(p);
  for (const auto& u : kUsual)
    if (pad_button(pad, u.button) && !button_mapped(map, u.button)) word = u16(word & ~u.bit);
  return word;
}

bool word_down(u16 word, u16 bit) { return (word & bit) == 0; }

// A menu's fixed arrow key held, where the player bound it to nothing.
bool arrow_held(const u8* keys, SDL_Scancode sc) {
  return keys && keys[sc] && menu_press_of_key(sc) == kMenuPressNone;
}

void menu_pad(u32 now) {
  SaveStateMenu& m = g_savestate_menu;
  s16 lx = 0;
  u16 word = menu_word(&lx);
  // The keyboard player's buttons act on their key presses (menu_key): a
  // tap shorter than a poll is still a press. Their held directions repeat
  // from here.
  if (g_players[0].kind == 1) word |= kWordCross | kWordCircle | kWordSquare;
  const u8* keys = SDL_GetKeyboardState(nullptr);
  // A key player 1 binds to a d-pad direction moves the menu whatever their
  // device (menu_key), so held it repeats as the d-pad does.
  if (g_players[0].kind != 1) word &= u16(psx_keybinds_pad_word(keys, 1) | ~kWordDirections);
  int dir = 0;
  if (word_down(word, kWordLeft) || word_down(word, kWordUp) || lx < -kMenuStickThreshold ||
      arrow_held(keys, SDL_SCANCODE_LEFT) || arrow_held(keys, SDL_SCANCODE_UP))
    dir = -1;
  if (word_down(word, kWordRight) || word_down(word, kWordDown) || lx > kMenuStickThreshold ||
      arrow_held(keys, SDL_SCANCODE_RIGHT) || arrow_held(keys, SDL_SCANCODE_DOWN))
    dir = 1;
  const bool south = word_down(word, kWordCross);
  const bool west = word_down(word, kWordSquare);
  const bool east = word_down(word, kWordCircle);
  const bool binding = hotkey_pad_binding_down(g_startup_settings.pad_hotkey_savestate_menu) != 0;
  const bool south_edge = south && !m.prev_south, west_edge = west && !m.prev_west, east_edge = east && !m.prev_east;
  const bool binding_edge = binding && !m.prev_binding;
  m.prev_south = south;
  m.prev_west = west;
  m.prev_east = east;
  m.prev_binding = binding;
  if (!binding) m.binding_guard = false;
  // The shortcut that opened the menu closes it, and nothing else: its own
  // Cross or Square, pressed with it, neither loads nor saves.
  if (binding_edge && !m.binding_guard) return menu_close();
  if (!binding_edge) {
    if (south_edge) savestate_menu_submit(0);
    if (m.open && west_edge) savestate_menu_submit(1);
    if (m.open && east_edge) menu_close();
  }
  if (!m.open) return;
  if (dir == 0) {
    m.nav_dir = 0;
  } else if (m.nav_dir == kNavHeldAtOpen) {
    return;
  } else if (dir != m.nav_dir) {
    m.nav_dir = dir;
    m.nav_last_ms = now;
    menu_select(m.slot + dir);
  } else if (!before(now, m.nav_last_ms + kMenuRepeatMs)) {
    m.nav_last_ms = now;
    menu_select(m.slot + dir);
  }
}

void rewind_close() {
  if (psx_rewind_is_open()) psx_rewind_toggle();
}

// The rewind browser's own keys are read held; a confirm key pressed as a
// chord (the fullscreen key's Alt+Return) stays spent until it is released.
constexpr SDL_Scancode kConfirmKeys[] = {SDL_SCANCODE_RETURN, SDL_SCANCODE_SPACE, SDL_SCANCODE_KP_ENTER};
constexpr int kConfirmKeyCount = int(sizeof kConfirmKeys / sizeof kConfirmKeys[0]);
bool s_confirm_spent[kConfirmKeyCount] = {};

void rewind_event(const SDL_Event& e) {
  for (int i = 0; i < kConfirmKeyCount; ++i)
    if (e.type == SDL_KEYUP && e.key.keysym.scancode == kConfirmKeys[i]) s_confirm_spent[i] = false;
  const SDL_KeyboardEvent* k = pause_loop_event(e);
  if (!k) return;
  const bool hotkey = menu_hotkey(*k, kKeyRewind, rewind_close);
  for (int i = 0; i < kConfirmKeyCount; ++i)
    if (k->keysym.scancode == kConfirmKeys[i] && (hotkey || menu_confirm_chord(k->keysym.scancode, k->keysym.mod)))
      s_confirm_spent[i] = true;
  if (hotkey || k->repeat) return;
  // A digit, on the main row or the keypad, picks the entry its number
  // shows ("3 / 12", the newest when there are fewer), as it picks a slot in
  // the save-state menu; a key player 1 binds to a control the browser reads
  // stays that control.
  const int bound = menu_press_of_key(k->keysym.scancode);
  if (bound != kMenuPressNone && bound != kMenuPressOther) return;
  if (const int number = menu_number_of_key(k->keysym.sym, k->keysym.mod); number >= 0)
    psx_rewind_move(number - int(rewind_selection()));
}

}  // namespace

int fast_forward_speed_of(const char* v) {
  if (!v || !*v) return 4;
  if (!std::strcmp(v, "max") || !std::strcmp(v, "MAX") || !std::strcmp(v, "0")) return -1;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (end && *end == '\0' && n >= 2 && n <= 16) return static_cast<int>(n);
  return 4;
}

int fast_forward_speed(void) {
  if (g_fast_forward.speed == -2) g_fast_forward.speed = fast_forward_speed_of(getenv("PSX_FAST_FORWARD_SPEED"));
  return g_fast_forward.speed;
}

void fast_forward_toggle_flip(void) {
  g_fast_forward.latched = !g_fast_forward.latched;
  if (!g_fast_forward.latched) return osd("Fast forward: off", kFastForwardMs);
  char text[48];
  const int speed = fast_forward_speed();
  if (speed < 0)
    std::snprintf(text, sizeof text, "Fast forward: max (locked)");
  else
    std::snprintf(text, sizeof text, "Fast forward: %dx (locked)", speed);
  osd(text, kFastForwardMs);
}

int fps_telemetry_enabled(void) {
  if (s_fps_on < 0) {
    const char* v = getenv("PSX_FPS_TELEMETRY");
    s_fps_on = v && *v && *v != '0' ? 1 : 0;
  }
  return s_fps_on;
}

void fps_telemetry_toggle(void) {
  s_fps_on = fps_telemetry_enabled() ? 0 : 1;
  host_frame_fps_window_restart(s_fps_on);
  osd(s_fps_on ? "FPS readout on" : "FPS readout off", kNoticeMs);
}

int local_mouse_live(int) {
  PsxLiveInput live{};
  host_frame_live_input(&live);
  return pad_ext_live(&live) ? 1 : 0;
}

int host_escape_owner(void) {
  if (g_savestate_menu.open) return kEscapeSaveStateMenu;
  if (psx_rewind_is_open()) return kEscapeRewindBrowser;
  if (psx_local_mouse_captured()) return kEscapeCapturedMouse;
  if (psx_netplay_active()) return kEscapeNetplay;
  return kEscapePauseMenu;
}

void savestate_input_guard_arm(void) {
  const u32 now = psx_sdl_ticks_ms();
  s_guard.hard_end = now + kInputGuardHardMs;
  s_guard.soft_end = now + kInputGuardSoftMs;
  if (s_guard.soft_end == 0) s_guard.soft_end = 1;
}

int savestate_input_guard_active(void) {
  if (s_guard.soft_end == 0) return 0;
  const u32 now = psx_sdl_ticks_ms();
  if (before(now, s_guard.hard_end)) return 1;
  if (before(now, s_guard.soft_end)) {
    const u8* keys = SDL_GetKeyboardState(nullptr);
    if (keys && (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] || keys[SDL_SCANCODE_SPACE] ||
                 keys[SDL_SCANCODE_L]))
      return 1;
    if (keys && psx_keybinds_pad_word(keys, 1) != 0xFFFF) return 1;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (!SDL_IsGameController(i)) continue;
      const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
      SDL_GameController* pad = SDL_GameControllerFromInstanceID(id);
      const bool opened_here = !pad;
      if (opened_here) pad = SDL_GameControllerOpen(i);
      if (!pad) continue;
      bool held = false;
      for (int b = 0; b < kSdl2GamepadButtons && !held; ++b)
        held = SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b)) != 0;
      if (opened_here) SDL_GameControllerClose(pad);
      if (held) return 1;
    }
  }
  s_guard = {0, 0};
  return 0;
}

void close_controller(void) { pad_config_close_gamepads(); }

void savestate_menu_toggle(s32 key_code, int from_pad_binding) {
  SaveStateMenu& m = g_savestate_menu;
  if (m.open) return menu_close();
  m.open = true;
  m.opening_key = from_pad_binding ? 0 : key_code;
  m.binding_guard = true;
  m.prev_binding = from_pad_binding != 0;
  // A button or direction already down when the menu opens (the opening
  // chord's own, or one held in the game) acts only once released and
  // pressed again: a held Cross must not load at once.
  m.prev_south = m.prev_west = m.prev_east = true;
  m.nav_dir = kNavHeldAtOpen;
  psx_savestate_menu_set_state(1, m.slot);
}

void savestate_menu_submit(int save) {
  SaveStateMenu& m = g_savestate_menu;
  const bool netplay = psx_netplay_active() != 0;
  int accepted = 0;
  if (save) {
    if (netplay && !psx_netplay_is_host()) {
      osd("Save states are host-only in netplay", kNoticeMs);
      return;
    }
    accepted = netplay ? psx_netplay_request_save(m.slot) : savestate_request_save(m.slot);
  } else {
    if (savestate_slot_known_empty(m.slot)) {
      char text[32];
      std::snprintf(text, sizeof text, "Slot %d is empty", m.slot + 1);
      osd(text, kSlotEmptyMs);
      return;
    }
    psx_local_mouse_reset();
    savestate_input_guard_arm();
    if (netplay && !psx_netplay_is_host()) {
      osd("Save states are host-only in netplay", kNoticeMs);
      return;
    }
    accepted = netplay ? psx_netplay_request_load(m.slot) : savestate_request_load(m.slot);
  }
  if (accepted && m.open) {
    m.open = false;
    psx_savestate_menu_set_state(0, m.slot);
  }
}

int drain_host_events(void) {
  SDL_Event e;
  skarvo_overlay_kept_poll();
  const bool menu_was_open = g_savestate_menu.open || psx_rewind_is_open();
  while (SDL_PollEvent(&e)) {
    // A menu a press of this batch opened takes the events behind it, as
    // its own loop does: F7 and F8 together open one menu, not both.
    if (menu_was_open) {
    } else if (g_savestate_menu.open) {
      if (const SDL_KeyboardEvent* k = pause_loop_event(e)) menu_key(*k, psx_sdl_ticks_ms());
      continue;
    } else if (psx_rewind_is_open()) {
      rewind_event(e);
      continue;
    }
    if (psx_local_mouse_event(&e)) continue;
    say_pause_menu_unavailable(e);
    switch (e.type) {
      case SDL_QUIT:
        if (psx_netplay_active()) {
          netplay_soft_exit("sdl_window_close");
          return 0;
        }
        quit_from_window();
      case SDL_CONTROLLERDEVICEADDED:
      case SDL_CONTROLLERDEVICEREMOVED:
        pad_config_device_event(e);
        break;
      case SDL_AUDIODEVICEREMOVED:
        sdl_audio_output_device_removed(e.adevice.which, e.adevice.iscapture);
        break;
      case SDL_KEYDOWN: {
        const SDL_Keysym& k = e.key.keysym;
        if (k.sym == SDLK_ESCAPE) {
          // A captured mouse took its press above; the pause menu's never
          // reaches the queue.
          const int owner = host_escape_owner();
          if (owner == kEscapeSaveStateMenu) {
            if (!e.key.repeat) menu_close();
            continue;
          }
          if (owner == kEscapeNetplay) {
            netplay_soft_exit("netplay_escape");
            return 0;
          }
        }
        const bool repeat = e.key.repeat != 0;
        auto hit = [&](u32 action) { return host_keymap_match_event(action, k.sym, k.scancode, k.mod) != 0; };
        // A hotkey's press is the hotkey's only: the game never sees its key.
        host_keymap_take_event_key(k.sym, k.scancode, k.mod);
        if (host_keymap_cd_lid_event(k.sym, k.scancode, k.mod)) {
          std::printf("[DEBUG] Forzando reinserción de CD...\n");
          debug_force_cd_reinsert();
          osd("CD reinsert", kNoticeMs);
        } else if (!repeat) {
          if (hit(kKeyRewind)) {
            psx_local_mouse_reset();
            psx_rewind_toggle();
          } else if (hit(kKeySaveStateMenu)) {
            psx_local_mouse_reset();
            if (!psx_rewind_is_open()) savestate_menu_toggle(k.sym, 0);
          } else if (hit(kKeyTurboToggle)) {
            fast_forward_toggle_flip();
          } else if (hit(kKeyCaptureMark)) {
            osd("Capture mark needs a debug-tools build", kCaptureMarkMs);
          } else if (hit(kKeyDisplayPerf)) {
            fps_telemetry_toggle();
          } else if (hit(kKeyScanlines)) {
            // The switch and strength live in the session settings, which
            // start-up and the debug server set as well.
            // Only the OpenGL presenter draws them: elsewhere nothing would
            // change on screen, and the key says so rather than "on".
            float strength = 0.0f;
            const int on = psx_video_get_scanlines(&strength) ? 0 : 1;
            if (!present_gl_active()) {
              osd("Scanlines need the OpenGL renderer", kScanlinesMs);
            } else {
              psx_video_set_scanlines(on, strength);
              osd(on ? "Scanlines on" : "Scanlines off", kScanlinesMs);
            }
          }
        }
        if (hit(kKeyVolumeUp)) {
          volume_key(5);
        } else if (hit(kKeyVolumeDown)) {
          volume_key(-5);
        } else if (!repeat && hit(kKeyFullscreen)) {
          host_fullscreen_toggle();
        }
        break;
      }
      default:
        break;
    }
  }
  return 1;
}

void rewind_pause_present(void) {
  psx_rewind_present_tick(psx_sdl_ticks_ms());
  if (present_gl_active()) {
    gl_renderer_set_interpolation_suspended(1);
    gl_renderer_present_hold_last();
    return;
  }
  if (present_vk_active()) {
    vk_renderer_present_blank();
    return;
  }
  if (!g_sdl_renderer || sdl_present_repeat_last()) return;
  // No picture yet: the rewind messages on black.
  SDL_SetRenderDrawColor(g_sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(g_sdl_renderer);
  host_osd_draw_sdl(g_sdl_renderer);
  SDL_RenderPresent(g_sdl_renderer);
}

void savestate_menu_pause_step(u32 now_ms) {
  SDL_Event e;
  // Once a save, a load or a close ends the menu, the keys behind it in the
  // same batch are the game's: a quick "S, L" must not load what was saved.
  while (g_savestate_menu.open && SDL_PollEvent(&e))
    if (const SDL_KeyboardEvent* k = pause_loop_event(e)) menu_key(*k, now_ms);
  if (g_savestate_menu.open) menu_pad(now_ms);
}

void savestate_menu_host_pause_loop(void) {
  pause_loop_enter();
  while (g_savestate_menu.open) {
    savestate_menu_pause_step(psx_sdl_ticks_ms());
    pause_loop_wait();
  }
  pause_loop_leave();
}

void rewind_host_pause_loop(void) {
  pause_loop_enter();
  while (psx_rewind_is_open()) {
    SDL_Event e;
    while (psx_rewind_is_open() && SDL_PollEvent(&e)) rewind_event(e);
    if (!psx_rewind_is_open()) break;
    const u8* keys = SDL_GetKeyboardState(nullptr);
    bool confirm = false;
    for (int i = 0; i < kConfirmKeyCount; ++i) {
      // A key seen up is spent no longer, even when its release came while
      // the browser was closed.
      const bool down = keys && keys[kConfirmKeys[i]];
      if (!down) s_confirm_spent[i] = false;
      confirm = confirm || (down && !s_confirm_spent[i]);
    }
    bool close = keys && (keys[SDL_SCANCODE_ESCAPE] || keys[SDL_SCANCODE_BACKSPACE]);
    bool left = keys && keys[SDL_SCANCODE_LEFT];
    bool right = keys && keys[SDL_SCANCODE_RIGHT];
    // Player 1's own bindings, keyboard or pad: a remapped Circle or Select
    // closes here as in the game, and the button the player calls Cross
    // confirms.
    s16 lx = 0;
    const u16 word = menu_word(&lx);
    close = close || word_down(word, kWordSelect) || word_down(word, kWordR3) || word_down(word, kWordCircle);
    left = left || word_down(word, kWordLeft) || lx < -kMenuStickThreshold;
    right = right || word_down(word, kWordRight) || lx > kMenuStickThreshold;
    confirm = confirm || word_down(word, kWordCross);
    psx_rewind_nav_held(left, right, confirm, close, psx_sdl_ticks_ms());
    pause_loop_wait();
  }
  pause_loop_leave();
}

void host_fullscreen_toggle(void) {
  const int on = g_window_fullscreen.mode == 0 ? 1 : 0;
  if (psx_window_fullscreen_switch(sdl_window, on) != 0) {
    osd("Fullscreen change failed", kNoticeMs);
    return;
  }
  osd(on ? "Fullscreen" : "Windowed", kNoticeMs);
  // Kept where the pause menu's Full screen row keeps it.
  skarvo_overlay_keep_fullscreen();
}

void host_events_reset(void) {
  g_savestate_menu = SaveStateMenu{};
  g_fast_forward = FastForwardState{false, -2};
  s_guard = {0, 0};
  s_fps_on = -1;
  for (bool& spent : s_confirm_spent) spent = false;
  psx_keybinds_give_back_keys();
}
