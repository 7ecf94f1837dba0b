// A mod's local mouse policy: while the player holds the left mouse button in
// the game window the host captures the mouse, hands every motion to the mod
// with its time stamp, reports a hold control, and each frame lets the mod set
// player 1's right stick. Any doubt (a stale or reordered event, a stalled
// host, a pad or window state that rules mouse control out) releases the
// capture and tells the mod to drop its state.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

union SDL_Event;
struct SDL_Window;

extern "C" {

struct DURAroMouseEvent {
  u32 struct_size;  // 32
  u32 kind;         // kMouseEvent*
  u64 time_ns;      // event time stamp, 0 for reset and hold end
  double dx, dy;    // relative motion in window pixels (motion only)
};
static_assert(sizeof(DURAroMouseEvent) == 32);
static_assert(offsetof(DURAroMouseEvent, time_ns) == 8);
static_assert(offsetof(DURAroMouseEvent, dy) == 24);

struct DURAroMouseSample {
  u32 struct_size;  // 16
  u32 active;       // 1: rx and ry replace the right stick
  u32 rx, ry;       // 0..255
};
static_assert(sizeof(DURAroMouseSample) == 16);

struct DURAroMousePolicy {
  u32 struct_size;  // 32
  u32 hold_mode;    // 0 none, 1 right mouse button, 2 Left Alt
  int (*enabled)(u32 buttons);  // player 1's pad word (active low): mouse control wanted now?
  void (*event)(const DURAroMouseEvent* event);
  int (*sample)(u64 time_ns, DURAroMouseSample* sample);
};
static_assert(sizeof(DURAroMousePolicy) == 32);
static_assert(offsetof(DURAroMousePolicy, enabled) == 8);
static_assert(offsetof(DURAroMousePolicy, sample) == 24);

enum : u32 {
  kMouseEventReset = 0,
  kMouseEventCaptureBegan = 1,
  kMouseEventMotion = 2,
  kMouseEventHoldBegan = 3,
  kMouseEventHoldEnded = 4,
};

// 1 when installed; 0 (with a line on stderr) for a null or malformed policy
// or while one is installed.
PSX_EXPORT int psx_mod_set_local_mouse_policy(const DURAroMousePolicy* policy);
// Uninstalls the policy and forgets all mouse state.
PSX_EXPORT void psx_local_mouse_clear(void);
PSX_EXPORT int psx_local_mouse_installed(void);
// Releases any capture (after loads, device refreshes, pauses, menus).
PSX_EXPORT void psx_local_mouse_reset(void);
// 1 while the policy holds the mouse captured.
PSX_EXPORT int psx_local_mouse_captured(void);
// At frame start and in pause loops (live 0 there).
PSX_EXPORT void psx_local_mouse_begin(SDL_Window* window, int live);
// Offered every SDL event first; 1 when it is consumed.
PSX_EXPORT int psx_local_mouse_event(const SDL_Event* event);
// Folds the mouse into port 1's sample: may set the right stick.
PSX_EXPORT void psx_local_mouse_pad(int valid, int analog, u16 buttons, u8* rx, u8* ry);

}  // extern "C"

namespace psx {

// 1..5 SDL mouse buttons, 6 Escape, 7 Left Alt.
enum class MouseControl : u32 { none = 0, left = 1, middle, right, x1, x2, escape, left_alt };
// The keyboard-binding code of a control (0x200 + button, or a scancode).
u32 mouse_control_code(MouseControl control);

// The host's view of the situation at the last update.
struct LocalMouseHost {
  u32 buttons = 0xFFFF;  // player 1's pad word this frame
  u8 live = 0;           // the host frame's live-input test passed
  u8 focused = 0;        // the game window has focus and is shown
  u8 pad_valid = 0, pad_analog = 0;
  u8 stick_moved = 0;    // port 1's right stick is already steered
  u8 start_held = 0;
  u8 hold_conflict = 0;  // the hold control is one of player 1's key bindings
};

struct LocalMousePolicy {
  // Host services.
  void* user = nullptr;
  bool (*capture)(void* user, bool on) = nullptr;
  void (*suppress)(void* user, MouseControl control) = nullptr;
  void (*notice)(void* user, const char* text) = nullptr;

  DURAroMousePolicy policy{};  // no event callback: not installed
  LocalMouseHost host{};
  u64 last_update_ns = 0, last_event_ns = 0, barrier_ns = 0;
  u8 has_update = 0, has_last_event = 0, captured = 0, hold_key_down = 0, hold_blocked = 0, left_down = 0,
     capture_started = 0, holding = 0, conflict_notice_shown = 0, capture_fail_notice_shown = 0;

  static constexpr u64 kWindowNs = 250'000'000;

  bool installed() const { return policy.event != nullptr; }
  // 1 when taken; refusals print the line and change nothing.
  int install(const DURAroMousePolicy* p);
  // Cancels: releases a capture, refuses events older than the last update
  // and tells the mod to reset.
  void reset();
  // Uninstalls and forgets everything but the host services.
  void clear();
  void dispatch(u32 kind, u64 time_ns, double dx, double dy);
  MouseControl hold_control() const;
  bool allowed() const;
  void update(u64 now, const LocalMouseHost& view);
  bool valid_time(u64 t, u64 now);
  // 1 when the input is consumed.
  bool control(u64 t, u64 now, MouseControl c, bool down, bool repeat);
  void sync_left(u64 now, bool down);
  void motion(u64 t, u64 now, double dx, double dy);
  void sample(u64 now, u8& rx, u8& ry);

 private:
  bool time_fits(u64 t, u64 now) const;
  bool left_press(u64 t, u64 now, bool repeat);
  bool left_release(u64 t, u64 now);
};

}  // namespace psx
