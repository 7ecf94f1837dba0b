/*
 * Builds one pad sample per port and frame out of a mod's source, the player's own devices, the
 * input guard and the mouse. s_ports keeps each port's source and its cached state:
 * mod_controller_source_begin_frame opens a frame, the first sample call asks the source, and
 * later calls in that frame get the cached answer. Removing a source leaves a release pending,
 * which the next sample delivers once so that the port returns to its configured mode.
 * pad_ext_resolve runs the merge through a callback table, and the pad_ext_ functions that ignore
 * their user pointer are entries for it.
 */
#include "frontend/input/controller_sources.h"

#include <cstdio>

#include "devices/sio.h"
#include "frontend/host_events.h"
#include "frontend/input/mouse_policy.h"
#include "frontend/input/pad_config.h"
#include "frontend/input/pad_sampler.h"
#include "host/controller_policy.h"

namespace {

// Buttons are active low, so 0xFFFF means none pressed. The sticks are centred and the state
// counts as analog.
constexpr DURAroControllerState kNeutral = {sizeof(DURAroControllerState), 0xFFFF, 0, 128, 128, 128, 128, 1};
// Invalid states are logged on the 1st, 601st, 1201st and so on, so a source that fails each frame
// does not flood the log.
constexpr u32 kWarnEvery = 600;

struct SourcePort {
  DURAroControllerSourceFn source;
  u8 release_pending;
  u8 sampled;
  DURAroControllerState cached_state;
  // Cached along with the state so that repeated calls in one frame all report the release.
  u8 cached_released;
  u32 invalid_count;
};
SourcePort s_ports[2];

bool slot_ok(int slot) { return slot == 0 || slot == 1; }

// The axes are 32-bit here but are later cast to u8, so the range check keeps a value such as 256
// from turning into 0. A source must leave struct_size intact.
bool state_valid(const DURAroControllerState& s) {
  return s.struct_size == sizeof(DURAroControllerState) && s.reserved == 0 && s.lx <= 255 && s.ly <= 255 &&
         s.rx <= 255 && s.ry <= 255 && s.analog <= 1;
}

void centre(PsxNetPad* pad) {
  for (u8& b : pad->sticks) b = 0x80;
}

int config_capable(int slot, int mode) {
  const PsxControllerPresentationPolicy* policy = host_controller_presentation_policy(slot);
  // Without a policy only mode 2 lacks the config capability; it is the mode
  // pad_ext_source_resolve picks for a digital state.
  return policy ? policy->config_capable : mode != 2;
}

}  // namespace

void pad_neutral(PsxNetPad* pad) {
  pad->buttons = 0xFFFF;
  centre(pad);
  pad->analog = 0;
  pad->valid = 0;
}

int psx_mod_set_controller_source(u32 slot, DURAroControllerSourceFn source) {
  if (slot > 1) return 0;
  // Replacing one source directly by another gives no release, and registering cancels one still
  // pending. Removing twice keeps the first release pending. Clearing sampled lets the change take
  // effect within the current frame.
  SourcePort& p = s_ports[slot];
  if (source)
    p.release_pending = 0;
  else if (p.source)
    p.release_pending = 1;
  p.source = source;
  p.sampled = 0;
  p.invalid_count = 0;
  return 1;
}

void mod_controller_source_reset(void) {
  for (SourcePort& p : s_ports) {
    if (p.source) p.release_pending = 1;
    p.source = nullptr;
    p.sampled = 0;
    p.invalid_count = 0;
  }
}

void mod_controller_source_begin_frame(void) {
  // Without this call once per frame, the cached state of an earlier frame would be returned again
  // and again.
  for (SourcePort& p : s_ports) p.sampled = 0;
}

int mod_controller_source_present(int slot) { return slot_ok(slot) && s_ports[slot].source ? 1 : 0; }

int mod_controller_source_sample(int slot, DURAroControllerState* state, int* released) {
  if (released) *released = 0;
  if (!slot_ok(slot) || !state) return 0;
  SourcePort& p = s_ports[slot];
  // sampled is tested too because the release flag is used up by the first call: later calls in
  // the same frame must still find the cached release.
  if (!p.source && !p.release_pending && !p.sampled) return 0;
  if (!p.sampled) {
    *state = kNeutral;
    u8 rel = 0;
    // A pending release means that the source is already null, so this case has to be handled
    // before the source is called.
    if (p.release_pending) {
      p.release_pending = 0;
      rel = 1;
    } else if (!p.source(state)) {
      *state = kNeutral;
    } else if (!state_valid(*state)) {
      if (p.invalid_count % kWarnEvery == 0)
        std::fprintf(stderr,
                     "trelvan: mod controller source (player %u) returned an invalid state (struct_size %u, expected "
                     "%u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so far)\n",
                     static_cast<u32>(slot), state->struct_size, static_cast<u32>(sizeof(DURAroControllerState)),
                     static_cast<u32>(state->buttons) | static_cast<u32>(state->reserved) << 16, state->lx, state->ly,
                     state->rx, state->ry, state->analog, p.invalid_count + 1);
      p.invalid_count += 1;
      *state = kNeutral;
    } else if (state->analog == 0) {
      // A digital pad has no sticks, so whatever the source wrote there is replaced by the centre.
      state->lx = state->ly = state->rx = state->ry = 128;
    }
    p.cached_state = *state;
    p.cached_released = rel;
    p.sampled = 1;
  }
  *state = p.cached_state;
  if (released) *released = p.cached_released;
  return 1;
}

int pad_ext_resolve(const PadExtHost* host, int slot, PsxNetPad* out) {
  if (out) pad_neutral(out);
  if (!host || !out || !slot_ok(slot) || !host->capture_local) return 0;
  void* user = host->user;
  const int guard = host->guard_active ? host->guard_active(user) : 0;
  auto mouse_reset = [&] {
    if (slot == 0 && host->mouse_reset) host->mouse_reset(user);
  };
  DURAroControllerState state = kNeutral;
  int released = 0;
  const int got = host->source_sample ? host->source_sample(user, slot, &state, &released) : 0;
  // On a release the player's devices are not read: this one sample is the neutral pad that
  // source_release prepares.
  if (got && released) {
    if (host->source_release) host->source_release(user, slot, out);
    mouse_reset();
    return 1;
  }
  if (got) {
    PsxNetPad local;
    pad_neutral(&local);
    const int local_ok = host->capture_local(user, slot, &local, guard);
    // With active-low buttons, AND joins the presses of both sides: 0xFFFE & 0xFFF7 = 0xFFF6 holds
    // two buttons down. If the local capture fails, 0xFFFF leaves the source's buttons unchanged.
    // Local sticks are not carried over.
    out->buttons = static_cast<u16>(state.buttons & (local_ok ? local.buttons : 0xFFFF));
    if (host->source_resolve) host->source_resolve(user, slot, &state, guard, out);
  } else if (!host->capture_local(user, slot, out, guard)) {
    mouse_reset();
    return 0;
  }
  // The mouse belongs to the first port only.
  if (slot == 1) return 1;
  if (guard)
    mouse_reset();
  else if (host->mouse_fold)
    host->mouse_fold(user, out->valid, out->analog, out->buttons, &out->sticks[2], &out->sticks[3]);
  return 1;
}

int pad_ext_live(const PsxLiveInput* live) {
  if (!live) return 0;
  // Reads the record as an array of u32, the reserved word included. A further u32 flag would be
  // checked without a change here, but a field of another size would break the walk.
  const u32* flag = &live->reserved;
  for (size_t i = 0; i < sizeof *live / sizeof *flag; ++i)
    if (flag[i]) return 0;
  return 1;
}

int pad_ext_guard_active(void*) { return savestate_input_guard_active(); }

int pad_ext_source_sample(void*, int slot, DURAroControllerState* state, int* released) {
  return mod_controller_source_sample(slot, state, released);
}

void pad_ext_source_release(void*, int slot, PsxNetPad* out) {
  if (!slot_ok(slot) || !out) return;
  const PlayerInput& in = g_players[slot];
  const PsxControllerPresentationPolicy* policy = host_controller_presentation_policy(slot);
  const u32 presented = policy ? policy->initial_mode : static_cast<u32>(in.mode);
  // With the source gone, the port stays connected only if a device is assigned to it or, for slot
  // 0, if input from any device is enabled.
  const int connected = in.kind != 0 ? 1 : (slot == 0 ? dev_any_input_enabled() : 0);
  sio_set_pad_connected(slot, connected);
  sio_set_pad_config_capable(slot, config_capable(slot, in.mode));
  pad_neutral(out);
  out->analog = presented == 1;
  out->valid = 1;
}

void pad_ext_source_resolve(void*, int slot, const DURAroControllerState* state, int guard, PsxNetPad* out) {
  if (!slot_ok(slot) || !state || !out) return;
  const PlayerInput& in = g_players[slot];
  out->sticks[0] = static_cast<u8>(state->lx);
  out->sticks[1] = static_cast<u8>(state->ly);
  out->sticks[2] = static_cast<u8>(state->rx);
  out->sticks[3] = static_cast<u8>(state->ry);
  out->valid = 1;
  int mode = in.mode;
  // The host's override beats the player's mode, and a digital state from the source beats both.
  if (host_controller_mode_override(slot) >= 0) mode = host_controller_mode_override(slot);
  if (state->analog == 0) mode = 2;
  const PadSources sources = {static_cast<u8>(in.kind != 0), 1,
                              static_cast<u8>(slot == 0 && dev_any_input_enabled())};
  const int presented = controller_policy_resolve_mode(slot, slot + 1, mode, sources, in, out->buttons, out->sticks);
  // Analog needs the agreement of the source and the resolved mode; otherwise the sticks are
  // centred again.
  out->analog = state->analog != 0 && presented == 1;
  if (!out->analog) centre(out);
  // Applied last, so the mode is still resolved from the real input, and the pad stays valid but
  // shows nothing pressed.
  if (guard) {
    out->buttons = 0xFFFF;
    centre(out);
  }
  sio_set_pad_connected(slot, 1);
  sio_set_pad_config_capable(slot, config_capable(slot, mode));
}

void pad_ext_mouse_reset(void*) { psx_local_mouse_reset(); }

void pad_ext_mouse_fold(void*, int valid, int analog, u16 buttons, u8* rx, u8* ry) {
  psx_local_mouse_pad(valid != 0, analog != 0, buttons, rx, ry);
}
