// What the player does to the host rather than to the game: window events
// and keyboard hotkeys, gamepads arriving and leaving, the save-state menu
// and the rewind browser (both pause the guest completely while open), the
// fast-forward and FPS-readout toggles, and the short input guard after a
// menu closes or a load. Guest thread only.
#pragma once
#include "core/psx_types.h"

// The pause loops' step and the held-direction repeat.
constexpr u32 kPauseLoopStepMs = 8;
constexpr u32 kMenuRepeatMs = 160;
// Input guard after a menu closes or a load: always for the hard span, and
// while a confirm key or button is still held for the soft span.
constexpr u32 kInputGuardHardMs = 90;
constexpr u32 kInputGuardSoftMs = 700;
constexpr s16 kMenuStickThreshold = 16000;

struct SaveStateMenu {
  bool open;
  int slot;              // 0..11
  s32 opening_key;       // key code that opened it; 0 when none or released
  bool binding_guard;    // opened by the pad binding, which is still held
  bool prev_south, prev_west, prev_east, prev_binding;
  int nav_dir;           // -1, 0, +1; 2 until centred after opening
  u32 nav_last_ms;
};

extern SaveStateMenu g_savestate_menu;

// Fast-forward latch and speed, shared with the host frame.
struct FastForwardState {
  bool latched;
  int speed;  // -2 unread, -1 unlimited, else 2..16
};
extern FastForwardState g_fast_forward;

extern "C" {

// 0 when a netplay session was ended (the frame must stop), else 1.
PSX_EXPORT int drain_host_events(void);
PSX_EXPORT void savestate_menu_host_pause_loop(void);
// One step of the save-state menu's pause loop at `now_ms`: the events
// queued, then the buttons and directions held (a held direction moves at
// once, then every kMenuRepeatMs until it is let go).
PSX_EXPORT void savestate_menu_pause_step(u32 now_ms);
PSX_EXPORT void rewind_host_pause_loop(void);
PSX_EXPORT void savestate_menu_submit(int save);
PSX_EXPORT int savestate_input_guard_active(void);
PSX_EXPORT void rewind_pause_present(void);
PSX_EXPORT void close_controller(void);
PSX_EXPORT void fast_forward_toggle_flip(void);
PSX_EXPORT void fps_telemetry_toggle(void);
PSX_EXPORT int local_mouse_live(int unused);

// PSX_FAST_FORWARD_SPEED, read once: absent or empty 4; "max", "MAX" or "0"
// unlimited (-1); 2..16 that speed; anything else 4.
PSX_EXPORT int fast_forward_speed(void);
PSX_EXPORT int fast_forward_speed_of(const char* value);
// Opens or closes the save-state menu as the hotkey or pad binding does.
PSX_EXPORT void savestate_menu_toggle(s32 key_code, int from_pad_binding);
// Arms the input guard from now.
PSX_EXPORT void savestate_input_guard_arm(void);
// The FPS readout switch (PSX_FPS_TELEMETRY until toggled).
PSX_EXPORT int fps_telemetry_enabled(void);
// Who takes an Escape press now: the first active owner in this order.
enum HostEscapeOwner : int {
  kEscapeSaveStateMenu = 0,  // an open save-state menu closes
  kEscapeCapturedMouse = 1,  // a captured mouse is released
  kEscapeNetplay = 2,        // a netplay session is left
  kEscapePauseMenu = 3,      // otherwise the pause menu opens
  kEscapeRewindBrowser = 4,  // an open rewind browser closes (asked first, with the save-state menu)
};
PSX_EXPORT int host_escape_owner(void);
// Forgets menus, latch, guard and readout (tests, a new session).
PSX_EXPORT void host_events_reset(void);
// The fullscreen hotkey's act: the window between windowed and the
// configured fullscreen mode, said on screen and kept in settings.toml.
PSX_EXPORT void host_fullscreen_toggle(void);

}  // extern "C"
