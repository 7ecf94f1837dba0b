/*
 * Turns a left-button press in the game window into a mouse capture and lets an installed policy
 * steer the right stick until the button goes up. SDL events and frame calls first refresh the
 * host view through update, which may cancel, and then reach the state machine as button, motion
 * or sample calls. Both halves share one policy object, the host view and the game window. Every
 * cancel goes through reset, which moves a time barrier so that older queued events can't start or
 * feed a new capture.
 */
#include "frontend/input/mouse_policy.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frontend/host_osd.h"
#include "frontend/input/keybinds.h"

namespace psx {

// The enum values 1 to 5 match SDL's button numbers, so right (3) gives 0x203, which is 515.
// Anything without a code gives 0, the unbound code.
u32 mouse_control_code(MouseControl control) {
  const u32 c = static_cast<u32>(control);
  if (c >= 1 && c <= 5) return 0x200 + c;
  if (control == MouseControl::escape) return SDL_SCANCODE_ESCAPE;
  if (control == MouseControl::left_alt) return SDL_SCANCODE_LALT;
  return 0;
}

int LocalMousePolicy::install(const DURAroMousePolicy* p) {
  if (!p || installed() || p->struct_size != sizeof(DURAroMousePolicy) || p->hold_mode > 2 || !p->enabled ||
      !p->event || !p->sample) {
    std::fprintf(stderr,
                 "trelvan: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is already "
                 "registered)\n",
                 p ? p->struct_size : 0u, static_cast<u32>(sizeof(DURAroMousePolicy)));
    return 0;
  }
  // The struct is copied, so the caller's need not outlive this call, but its callbacks must stay
  // callable until clear.
  policy = *p;
  reset();  // releases any capture; the new policy starts from a reset event
  return 1;
}

// Leaves left_down and capture_started alone, so the button's later release is still recognised
// and consumed. A hold key that is down now stays blocked until it is let go. The event goes out
// even when nothing was captured, so the mod must accept repeated resets.
void LocalMousePolicy::reset() {
  if (captured && capture) capture(user, false);
  barrier_ns = last_update_ns;
  has_last_event = 0;
  captured = 0;
  hold_blocked = hold_key_down;
  holding = 0;
  dispatch(kMouseEventReset, 0, 0, 0);
}

// The reset comes first, while the policy is still installed, so the mod gets its last reset event
// and the mouse is released.
void LocalMousePolicy::clear() {
  reset();
  LocalMousePolicy fresh;
  fresh.user = user;
  fresh.capture = capture;
  fresh.suppress = suppress;
  fresh.notice = notice;
  *this = fresh;
}

// The event lives on this stack frame, so the pointer is valid for the mod during the callback and
// no longer.
void LocalMousePolicy::dispatch(u32 kind, u64 time_ns, double dx, double dy) {
  if (!installed()) return;
  const DURAroMouseEvent e{sizeof(DURAroMouseEvent), kind, time_ns, dx, dy};
  policy.event(&e);
}

MouseControl LocalMousePolicy::hold_control() const {
  if (policy.hold_mode == 1) return MouseControl::right;
  if (policy.hold_mode == 2) return MouseControl::left_alt;
  return MouseControl::none;
}

// The mod's enabled callback comes last and runs just when every host condition already holds.
bool LocalMousePolicy::allowed() const {
  return installed() && host.live && host.focused && host.pad_valid && host.pad_analog && !host.stick_moved &&
         !host.start_held && policy.enabled(host.buttons) != 0;
}

// With now at 1000 ms, a stamp of 750 ms fits and 749 ms does not. Testing now >= t first keeps
// the unsigned subtraction from wrapping. Equal stamps pass, since several events can share one
// millisecond.
bool LocalMousePolicy::time_fits(u64 t, u64 now) const {
  return now >= t && now - t <= kWindowNs && t >= barrier_ns && (!has_last_event || t >= last_event_ns);
}

// Unlike time_fits this changes state: a bad stamp cancels the capture, a good one becomes the new
// lower limit.
bool LocalMousePolicy::valid_time(u64 t, u64 now) {
  if (!time_fits(t, now)) {
    reset();
    return false;
  }
  last_event_ns = t;
  has_last_event = 1;
  return true;
}

void LocalMousePolicy::update(u64 now, const LocalMouseHost& view) {
  host = view;
  bool cancelled = false;
  if (has_update && (now < last_update_ns || now - last_update_ns > kWindowNs)) {
    reset();  // the host stalled
    cancelled = true;
  }
  last_update_ns = now;
  has_update = 1;
  // While mouse control is ruled out this runs on each update, so the mod sees a reset event each
  // time. The stall case above has already reset.
  if (!cancelled && !allowed()) reset();
  if (host.hold_conflict) {
    if (!conflict_notice_shown && notice) notice(user, "Mouse hold disabled: control is bound to P1");
    conflict_notice_shown = 1;
    if (captured && !hold_blocked) {
      // The block outlasts the conflict: the hold key must be released, or the capture reset,
      // before a hold can begin again.
      hold_blocked = 1;
      if (holding) {
        holding = 0;
        dispatch(kMouseEventHoldEnded, 0, 0, 0);
        last_event_ns = has_last_event ? std::max(last_event_ns, now) : now;
        has_last_event = 1;
      }
    }
  } else {
    conflict_notice_shown = 0;
  }
}

bool LocalMousePolicy::left_press(u64 t, u64 now, bool repeat) {
  const bool was_down = left_down;
  // Recorded before any check, so a press refused now can't start a capture later while the button
  // stays down.
  left_down = 1;
  if (repeat || was_down || captured) return false;
  // Not consumed: the click remains an ordinary button press for the game.
  if (!allowed()) return false;
  if (!time_fits(t, now)) {
    reset();
    return false;
  }
  last_event_ns = t;
  has_last_event = 1;
  // Suppressed before the capture is tried, so the click doesn't also work player 1's binding,
  // even if the capture then fails.
  if (suppress) suppress(user, MouseControl::left);
  capture_started = 1;
  if (capture && capture(user, true)) {
    captured = 1;
    hold_blocked = hold_key_down;
    dispatch(kMouseEventCaptureBegan, t, 0, 0);
    return true;
  }
  // Called directly because captured is still 0 here, so reset would not undo a half-made capture.
  if (capture) capture(user, false);
  reset();
  if (!capture_fail_notice_shown && notice) notice(user, "Mouse capture failed; native controls remain active");
  capture_fail_notice_shown = 1;
  return true;
}

bool LocalMousePolicy::left_release(u64 t, u64 now) {
  left_down = 0;
  const bool host_current = !has_update || (now >= last_update_ns && now - last_update_ns <= kWindowNs);
  // Worked out before reset, which clears captured and the last event time that this test reads.
  const bool clean = captured && allowed() && time_fits(t, now) && host_current;
  if (captured || capture_started) reset();
  const bool started = capture_started;
  capture_started = 0;
  // Replaces the barrier reset just set. With a release at 990 ms and the last update at 1000 ms,
  // a new press stamped 995 ms is accepted instead of being refused as too old.
  if (clean) barrier_ns = t;
  return started;
}

bool LocalMousePolicy::control(u64 t, u64 now, MouseControl c, bool down, bool repeat) {
  if (c == MouseControl::left) return down ? left_press(t, now, repeat) : left_release(t, now);
  if (c != MouseControl::none && c == hold_control()) {
    if (down) {
      const bool was_down = hold_key_down;
      hold_key_down = 1;
      // valid_time stands last because it can reset the capture; a press that fails an earlier
      // test must not do that.
      if (!repeat && !was_down && captured && !host.hold_conflict && !hold_blocked && valid_time(t, now)) {
        holding = 1;
        dispatch(kMouseEventHoldBegan, t, 0, 0);
      }
    } else {
      hold_key_down = 0;
      hold_blocked = 0;
      if (captured && holding) {
        holding = 0;
        dispatch(kMouseEventHoldEnded, 0, 0, 0);
        // A release found by polling carries time 0, which usually lies outside the window, so the
        // last update's time stands in. The max below keeps event time from running backwards.
        const u64 at = now < t || now - t > kWindowNs ? last_update_ns : t;
        last_event_ns = has_last_event ? std::max(last_event_ns, at) : at;
        has_last_event = 1;
      }
    }
    // The hold control is reported to the mod but not consumed, so other input code still sees it.
    return false;
  }
  if (c == MouseControl::escape && down && captured) {
    if (suppress) suppress(user, MouseControl::escape);
    reset();
    return true;
  }
  return false;
}

// Makes up for a release whose event was lost. It acts on releases alone: a button found down does
// not start a capture.
void LocalMousePolicy::sync_left(u64 now, bool down) {
  if (!down && left_down) control(0, now, MouseControl::left, false, false);
}

void LocalMousePolicy::motion(u64 t, u64 now, double dx, double dy) {
  if (!captured) return;
  const bool sane = std::isfinite(dx) && std::isfinite(dy) && std::fabs(dx) <= 1e9 && std::fabs(dy) <= 1e9;
  if (!allowed() || !sane) {
    reset();
    return;
  }
  if (!valid_time(t, now)) return;
  // Zero motion still had its time checked and recorded, but the mod isn't told of it.
  if (dx != 0 || dy != 0) dispatch(kMouseEventMotion, t, dx, dy);
}

void LocalMousePolicy::sample(u64 now, u8& rx, u8& ry) {
  if (!captured) return;
  if (!allowed()) {
    reset();
    return;
  }
  // Starts inactive and centred, so a callback that writes nothing leaves the stick as it was. Its
  // return value is not used; a wrong size or a value out of range cancels the capture.
  DURAroMouseSample s{sizeof(DURAroMouseSample), 0, 128, 128};
  policy.sample(now, &s);
  if (s.struct_size != sizeof(DURAroMouseSample) || s.active > 1 || s.rx > 255 || s.ry > 255) {
    reset();
    return;
  }
  if (s.active) {
    rx = static_cast<u8>(s.rx);
    ry = static_cast<u8>(s.ry);
  }
}

}  // namespace psx

namespace {

using psx::LocalMouseHost;
using psx::LocalMousePolicy;
using psx::MouseControl;

SDL_Window* s_window = nullptr;  // the game window the capture belongs to
LocalMouseHost host_;

// Without a window a release counts as done and a capture as failed.
bool capture(void*, bool on) {
  // SDL2's relative mode is global; it follows the focused window.
  if (!s_window) return !on;
  return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}
void suppress(void*, MouseControl c) { psx_keybinds_suppress_control(1, psx::mouse_control_code(c)); }
void notice(void*, const char* text) { host_osd_push(text, 2000); }

LocalMousePolicy& state() {
  static LocalMousePolicy s_policy = [] {
    LocalMousePolicy p;
    p.capture = capture;
    p.suppress = suppress;
    p.notice = notice;
    return p;
  }();
  return s_policy;
}

// SDL's millisecond clock scaled to nanoseconds, the same scale event stamps are given, so the two
// can be compared.
u64 now_ns() { return SDL_GetTicks64() * 1'000'000ull; }

bool window_shown_with_focus(SDL_Window* w) {
  return w && SDL_GetKeyboardFocus() == w && !(SDL_GetWindowFlags(w) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
}

// Expects a non-zero code, since unbound places hold 0 and would match.
bool bound_for_player_one(u32 code) {
  for (int c = 0; c < psx_keybinds_button_count(); ++c)
    if (psx_keybinds_get_button(1, c) == code || psx_keybinds_get_button_alt(1, c) == code) return true;
  return false;
}

void update(u64 now) {
  LocalMousePolicy& p = state();
  host_.focused = window_shown_with_focus(s_window);
  const MouseControl hold = p.hold_control();
  // Looked up on every update, so a changed binding takes effect at the next event or frame.
  host_.hold_conflict = hold != MouseControl::none && bound_for_player_one(psx::mouse_control_code(hold));
  p.update(now, host_);
}

bool control(u64 t, u64 now, MouseControl c, bool down, bool repeat) {
  const u32 code = psx::mouse_control_code(c);
  // Read before the flag is released below, so the release that ends a suppression is itself still
  // consumed.
  const bool suppressed = psx_keybinds_control_suppressed(1, code) != 0;
  if (!down) psx_keybinds_release_control(1, code);
  const bool consumed = state().control(t, now, c, down, repeat);
  return suppressed || consumed;
}

bool from_real_mouse(Uint32 which) { return which != SDL_TOUCH_MOUSEID && which != 0xFFFFFFFEu; }

bool in_window(Uint32 window_id) { return s_window && window_id == SDL_GetWindowID(s_window); }

// Without a policy the suppressed keys and buttons still stay hidden until
// they are released.
int uninstalled_event(const SDL_Event& e) {
  u32 code = 0;
  bool up = false;
  if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
    code = static_cast<u32>(e.key.keysym.scancode);
    up = e.type == SDL_KEYUP;
  } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
    code = e.button.button >= 1 && e.button.button <= 5 ? 0x200u + e.button.button : 0;
    up = e.type == SDL_MOUSEBUTTONUP;
  }
  if (!code) return 0;
  const int suppressed = psx_keybinds_control_suppressed(1, code);
  if (up) psx_keybinds_release_control(1, code);
  return suppressed ? 1 : 0;
}

}  // namespace

int psx_mod_set_local_mouse_policy(const DURAroMousePolicy* policy) { return state().install(policy); }

void psx_local_mouse_clear(void) {
  // Must run before s_window is cleared: without a window, capture would report success and leave
  // SDL's relative mode on.
  state().clear();
  host_ = LocalMouseHost{};
  s_window = nullptr;
}

int psx_local_mouse_installed(void) { return state().installed() ? 1 : 0; }

void psx_local_mouse_reset(void) {
  state().reset();
  // Mouse control stays ruled out until the next pad sample fills these in again.
  host_.pad_valid = 0;
  host_.pad_analog = 0;
}

int psx_local_mouse_captured(void) { return state().installed() && state().captured ? 1 : 0; }

void psx_local_mouse_begin(SDL_Window* window, int live) {
  LocalMousePolicy& p = state();
  if (!p.installed()) return;
  if (s_window && s_window != window) p.reset();
  s_window = window;
  host_.live = live ? 1 : 0;
  const u64 now = now_ns();
  update(now);
  // Polled just while focused.
  if (host_.focused) p.sync_left(now, (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0);
  const MouseControl hold = p.hold_control();
  if (hold == MouseControl::none) return;
  bool down;
  if (hold == MouseControl::left_alt) {
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    down = keys && keys[SDL_SCANCODE_LALT];
  } else {
    down = (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_RMASK) != 0;
  }
  if (!down) p.control(0, now, hold, false, false);
}

int psx_local_mouse_event(const SDL_Event* event) {
  if (!event) return 0;
  const SDL_Event& e = *event;
  LocalMousePolicy& p = state();
  if (!p.installed()) return uninstalled_event(e);
  const u64 now = now_ns();
  const u64 t = static_cast<u64>(e.common.timestamp) * 1'000'000ull;
  update(now);
  switch (e.type) {
    case SDL_WINDOWEVENT:
      if (in_window(e.window.windowID) &&
          (e.window.event == SDL_WINDOWEVENT_HIDDEN || e.window.event == SDL_WINDOWEVENT_MINIMIZED ||
           e.window.event == SDL_WINDOWEVENT_FOCUS_LOST))
        p.reset();
      return 0;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      if (!in_window(e.key.windowID)) return 0;
      const SDL_Scancode sc = e.key.keysym.scancode;
      if (sc != SDL_SCANCODE_ESCAPE && sc != SDL_SCANCODE_LALT) return 0;
      const MouseControl c = sc == SDL_SCANCODE_ESCAPE ? MouseControl::escape : MouseControl::left_alt;
      return control(t, now, c, e.type == SDL_KEYDOWN, e.key.repeat != 0) ? 1 : 0;
    }
    case SDL_MOUSEMOTION:
      if (in_window(e.motion.windowID) && from_real_mouse(e.motion.which))
        p.motion(t, now, static_cast<double>(e.motion.xrel), static_cast<double>(e.motion.yrel));
      return 0;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const bool down = e.type == SDL_MOUSEBUTTONDOWN;
      if (e.button.button < 1 || e.button.button > 5 || !from_real_mouse(e.button.which)) return 0;
      // A release is taken from any window, so letting go outside the game window still ends the
      // capture.
      if (down && !in_window(e.button.windowID)) return 0;
      return control(t, now, static_cast<MouseControl>(e.button.button), down, false) ? 1 : 0;
    }
    default:
      return 0;
  }
}

void psx_local_mouse_pad(int valid, int analog, u16 buttons, u8* rx, u8* ry) {
  LocalMousePolicy& p = state();
  if (!p.installed() || !rx || !ry) return;
  host_.pad_valid = valid ? 1 : 0;
  host_.pad_analog = analog ? 1 : 0;
  // Read before p.sample may overwrite these bytes. Any value off 0x80 counts, so even 0x81 on one
  // axis cancels the mouse.
  host_.stick_moved = *rx != 0x80 || *ry != 0x80;
  // The pad word is active low, so a clear bit means Start is held.
  host_.start_held = (buttons & 0x08) == 0;
  host_.buttons = buttons;
  const u64 now = now_ns();
  update(now);
  p.sample(now, *rx, *ry);
}
