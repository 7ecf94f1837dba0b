// Handlers of the control debug commands: pad input a tool injects (held
// word, timed press, analog axes, a scripted route), the turbo flag, queued
// save-state saves and loads, ending the process, and the four former
// run-control commands that only say they were removed.
#include "core/crash_reports.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_input_override.h"
#include "debug/debug_reply_block.h"
#include "debug/debug_server_internal.h"
#include "debug/session_debug_hooks.h"
#include "devices/sio.h"
#include "frontend/frontend_hooks.h"
#include "state/netplay.h"
#include "state/savestate_slots.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Centre of an analog axis byte.
constexpr u8 kAxisCentre = 0x80;
// Longest save-state op read from a request.
constexpr unsigned kOpArgSize = 16;
// A press that names no "frames" is returned by two calls of debug_server_get_input_override and
// then expires.
constexpr int kPressFramesDefault = 2;
constexpr int kPadSlots = 2;
constexpr int kAxes = 4;

// One stretch of a route: the getter returns buttons for this many consecutive calls, then moves
// to the next step.
struct RouteStep {
  u32 frames;  // at least 1
  u16 buttons;
};

// Injection state: lives as long as the process, survives save-state loads.
s32 s_held_override = -1;
// Calls left before the held word expires. Zero or less means no countdown: the word stays until
// something replaces or clears it.
s32 s_held_frames = 0;
u8 s_axis_override[kAxes] = {kAxisCentre, kAxisCentre, kAxisCentre, kAxisCentre};
// Gates s_axis_override: while this is 0 the four bytes are ignored, whatever they hold.
u32 s_axis_valid = 0;
// Filled from index 0 up to s_route_count, and appended to only while no route is playing.
RouteStep s_input_route[kDebugInputRouteMax];
u32 s_route_count = 0;
u8 s_route_active = 0;
// Step being played. After the last step it equals s_route_count and stays there, which the status
// reply shows.
u32 s_route_index = 0;
u32 s_route_remaining = 0;
u32 s_turbo_enabled = 0;

const char* bool_text(bool v) { return v ? "true" : "false"; }

// lx, ly, rx, ry of set_input and press: a negative or absent value centres
// the axis, values above 255 clamp; the override applies when any was given.
void apply_axes(const char* line) {
  // The order here fixes the byte order of the packed word: lx ends up in the lowest byte, ry in
  // the highest.
  static const char* const keys[kAxes] = {"lx", "ly", "rx", "ry"};
  bool any = false;
  for (int i = 0; i < kAxes; ++i) {
    const int v = json_get_int(line, keys[i], -1);
    if (v >= 0) any = true;
    s_axis_override[i] = v < 0 ? kAxisCentre : v > 255 ? u8(255) : u8(v);
  }
  // A request without axes also switches off an axis override left by an earlier one. With lx 300
  // and nothing else, the bytes become 255, 128, 128, 128 and the override applies.
  s_axis_valid = any ? 1 : 0;
}

}  // namespace

// Returns the pad word to inject, or -1 for none. A call has a side effect: it uses up one frame
// of the route or of a timed press, so extra calls within a frame would shorten both. An active
// route wins over the held word.
s32 debug_server_get_input_override(void) {
  if (s_route_active && s_route_index < s_route_count) {
    // Taken before the countdown, so the call that ends a step still returns that step's word.
    // Steps of 2 frames A and 1 frame B give A, A, B, and the fourth call falls through to the
    // held word.
    const s32 result = s_input_route[s_route_index].buttons;
    if (s_route_remaining != 0 && --s_route_remaining == 0) {
      ++s_route_index;
      if (s_route_index < s_route_count)
        s_route_remaining = s_input_route[s_route_index].frames;
      else
        s_route_active = 0;
    }
    return result;
  }
  // Copied first for the same reason: a press of 2 frames is returned twice, and the third call
  // gives -1.
  const s32 result = s_held_override;
  if (result >= 0 && s_held_frames > 0 && --s_held_frames == 0) s_held_override = -1;
  return result;
}

// Returns 0 and leaves out untouched when no axis override applies. A null out just asks whether
// one does.
int debug_server_get_axis_override(u32* out) {
  if (!s_axis_valid) return 0;
  if (out)
    *out = u32(s_axis_override[0]) | u32(s_axis_override[1]) << 8 | u32(s_axis_override[2]) << 16 |
           u32(s_axis_override[3]) << 24;
  return 1;
}

int debug_server_turbo_enabled(void) { return s_turbo_enabled ? 1 : 0; }

void handle_set_input(int id, const char* line) {
  u32 buttons = 0;
  if (!debug_get_hex_arg(line, "buttons", &buttons)) {
    send_error(id, "missing buttons");
    return;
  }
  s_held_override = s32(buttons);
  // Cancels the countdown of an earlier press, which would otherwise release this word after a few
  // calls.
  s_held_frames = 0;
  apply_axes(line);
  send_ok(id);
}

void handle_press(int id, const char* line) {
  const int buttons = json_get_int(line, "buttons", -1);
  if (buttons < 0) {
    send_error(id, "missing buttons");
    return;
  }
  // While a route plays, the word is stored but not returned, and its countdown does not run
  // either, because the getter leaves through its route branch first.
  s_held_override = buttons;
  s_held_frames = json_get_int(line, "frames", kPressFramesDefault);
  apply_axes(line);
  send_ok(id);
}

void handle_pad_status(int id, const char*) {
  // With a 16-bit pad word a slot's text is at most 80 characters, so it fits.
  char slots[kPadSlots][160];
  for (int s = 0; s < kPadSlots; ++s) {
    // Preset to centre, so the reply has defined values even if the call below writes nothing.
    u8 sticks[kAxes] = {kAxisCentre, kAxisCentre, kAxisCentre, kAxisCentre};
    sio_get_pad_sticks(s, sticks);
    std::snprintf(slots[s], sizeof slots[s],
                  "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"sticks\":[%u,%u,%u,%u]}",
                  unsigned(sio_get_pad_buttons_slot(u32(s))), bool_text(sio_get_pad_connected(u32(s)) != 0),
                  bool_text(sio_get_pad_analog(u32(s)) != 0), sticks[0], sticks[1], sticks[2], sticks[3]);
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,\"override_frames\":%d,"
      "\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s}\n",
      id, unsigned(sio_get_pad_buttons_slot(0)), slots[0], slots[1], s_held_override, s_held_frames,
      s_axis_override[0], s_axis_override[1], s_axis_override[2], s_axis_override[3], bool_text(s_axis_valid != 0));
}

// Releases the held word, the axes and the route at once. The route's steps and their count stay,
// so input_route_start can play the same route again.
void handle_clear_input(int id, const char*) {
  s_route_active = 0;
  s_route_index = 0;
  s_route_remaining = 0;
  s_held_override = -1;
  s_held_frames = 0;
  for (u8& a : s_axis_override) a = kAxisCentre;
  s_axis_valid = 0;
  send_ok(id);
}

// Empties the route by its count; the held word and axes are left alone. Without this, a new route
// would be appended behind the old steps.
void handle_input_route_clear(int id, const char*) {
  s_route_active = 0;
  s_route_index = 0;
  s_route_count = 0;
  s_route_remaining = 0;
  send_ok(id);
}

void handle_input_route_append(int id, const char* line) {
  const int frames = json_get_int(line, "frames", -1);
  const int buttons = json_get_int(line, "buttons", -1);
  // Steps and count stay fixed during playback, since the getter compares its index with the count
  // on each route call.
  if (s_route_active) {
    send_error(id, "input route is active");
  } else if (frames <= 0) {
    // A step of 0 frames would never count down, and the route would stay on it.
    send_error(id, "frames must be positive");
  } else if (buttons < 0 || buttons > 0xFFFF) {
    send_error(id, "buttons must be a 16-bit pad word");
  } else if (s_route_count >= kDebugInputRouteMax) {
    send_error(id, "input route is full");
  } else {
    s_input_route[s_route_count++] = RouteStep{u32(frames), u16(buttons)};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, s_route_count);
  }
}

void handle_input_route_start(int id, const char*) {
  if (s_route_count == 0) {
    send_error(id, "input route is empty");
    return;
  }
  // Clears the other sources, so that the pad is free again when the route ends, unless a request
  // sets a new word meanwhile.
  s_held_override = -1;
  s_held_frames = 0;
  s_axis_valid = 0;
  s_route_index = 0;
  // The getter loads this count only when it moves on to a later step, so the first one is loaded
  // here.
  s_route_remaining = s_input_route[0].frames;
  s_route_active = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}\n", id, s_route_count,
                        static_cast<unsigned long long>(s_frame_count));
}

// Keeps the index, so the status reply shows where playback stopped. A later start begins at step
// 0 again.
void handle_input_route_stop(int id, const char*) {
  s_route_active = 0;
  s_route_remaining = 0;
  send_ok(id);
}

void handle_input_route_status(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}\n", id,
                        bool_text(s_route_active != 0), s_route_count, s_route_index, s_route_remaining);
}

// Only queues the operation: an ok reply means the request was accepted, not that the state has
// been saved or loaded.
void handle_savestate(int id, const char* line) {
  const int slot = json_get_int(line, "slot", -1);
  if (slot < 0) {
    send_error(id, "missing slot");
    return;
  }
  char op[kOpArgSize];
  if (!json_get_str(line, "op", op, sizeof op)) {
    send_error(id, "missing op");
    return;
  }
  const bool save = std::strcmp(op, "save") == 0;
  if (!save && std::strcmp(op, "load") != 0) {
    send_error(id, "op must be save|load");
    return;
  }
  int queued = 0;
  if (psx_netplay_active()) {
    // Only the session host may ask; it goes through the synchronised path.
    if (!psx_netplay_is_host()) {
      send_error(id, "savestate refused (netplay guest; host-only)");
      return;
    }
    queued = save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
  } else {
    queued = save ? savestate_request_save(slot) : savestate_request_load(slot);
  }
  if (!queued) {
    send_error(id,
               "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
    return;
  }
  // The text comes from the parsed choice, not from the request, so it needs no escaping.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, save ? "save" : "load", slot);
}

void handle_savestate_status(int id, const char*) {
  char members[256];
  members[0] = '\0';
  // Writes bare members without braces, which are placed inside the reply object below.
  savestate_status_json(members, sizeof members);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

// Any positive number switches turbo on and 0 switches it off. A negative "enabled" counts as
// missing, and then "on" is tried.
void handle_turbo(int id, const char* line) {
  int value = json_get_int(line, "enabled", -1);
  if (value < 0) value = json_get_int(line, "on", -1);
  if (value < 0) {
    send_error(id, "missing enabled");
    return;
  }
  s_turbo_enabled = value != 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, int(s_turbo_enabled));
}

void handle_turbo_state(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, int(s_turbo_enabled));
}

void handle_pause(int id, const char*) {
  send_error(id,
                "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
                "synthesizing a snapshot");
}

void handle_continue(int id, const char*) {
  send_error(id, "continue is removed (pause is removed; nothing to resume)");
}

void handle_step(int id, const char*) {
  send_error(id,
                "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
                "synchronously");
}

void handle_run_to_frame(int id, const char*) {
  send_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer "
                    "instead");
}

void handle_quit(int id, const char*) {
  send_ok(id);
  // The reply goes out before the server stops: stopping first would wake the
  // I/O thread with nothing to send and it would answer busy instead.
  debug_server_hand_over_reply();
  // Set ahead of the shutdown and exit, so code that runs during either already finds the origin.
  psx_crash_trace_set_exit_origin("tcp_quit");
  debug_server_shutdown();
  // Runs the exit handlers and static destructors, and does not return to the caller.
  std::exit(0);
}
