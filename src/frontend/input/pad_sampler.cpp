/*
 * Reads the host keyboard and gamepads and turns them into what a DualShock shows the serial port:
 * a 16-bit button word, four stick bytes and an analog flag for each local slot. Sampling starts
 * in sample_pad_into_sio, which writes either a self-check override to slot 0 or the pads that
 * pad_ext_resolve builds through the callbacks it is handed. Capture first reads a device as an
 * analog pad, lets the presentation policy settle the mode from that, then takes the buttons again
 * in the settled mode. Button words are active low throughout, so 0xFFFF means nothing pressed and
 * two sources merge with AND.
 */
#include "frontend/input/pad_sampler.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_helpers.h"
#include "devices/sio.h"
#include "frontend/host_osd.h"
#include "frontend/input/controller_sources.h"
#include "frontend/input/host_keymap.h"
#include "frontend/input/keybinds.h"
#include "frontend/input/mouse_policy.h"
#include "host/controller_policy.h"
#include "host/startup_settings.h"
#include "state/savestate_hooks.h"
#include "state/start_diagnostics.h"

namespace {

// Bits of the active-low word: a control is pressed when its bit is clear.
constexpr u16 kStart = 0x08;
// Up, right, down and left in that order, as pad_override_sample decodes them.
constexpr u16 kDpadBits = 0x10 | 0x20 | 0x40 | 0x80;
constexpr int kAxisMax = 32767;

// Above zero is a slot's own deadzone, below zero means none, and exactly 0 falls back to the
// shared one: 5000 gives 5000, -1 gives 0, 0 gives g_pad_deadzone.
int threshold_of(int threshold) { return threshold > 0 ? threshold : threshold < 0 ? 0 : g_pad_deadzone; }

// An axis as a symmetric -32767..32767: SDL's extra step at -32768 would let a
// stick held fully left pass the largest deadzone that holds full right back.
int symmetric_axis(SDL_GameController* pad, u32 index) {
  const int v = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(index));
  // With a threshold of 32767, +32767 is not past it, but an unclamped -32768 would be.
  return v < -32767 ? -32767 : v;
}

// Both axis comparisons are strict, so a value equal to the threshold is inactive, and at
// threshold 0 the smallest deflection counts. An unknown kind never presses anything.
bool source_active(const PsxButtonSource& s, SDL_GameController* pad, int threshold) {
  switch (s.kind) {
    case kPadSourceButton:
      return SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(s.index)) != 0;
    case kPadSourceAxisPositive:
      return symmetric_axis(pad, s.index) > threshold;
    case kPadSourceAxisNegative:
      return symmetric_axis(pad, s.index) < -threshold;
    default:
      return false;
  }
}

// One active source is enough; a control with no sources is never pressed.
bool any_active(const PsxButtonMap& control, SDL_GameController* pad, int threshold) {
  for (const PsxButtonSource& s : control.sources)
    if (source_active(s, pad, threshold)) return true;
  return false;
}

// Measures the left stick's length rather than each axis: at 3000, 3000 the length is about 4243,
// past a threshold of 3277 that neither axis reaches alone. The axes are held as doubles because
// two squares of 32768 add up to 2^31, which overflows an int.
bool stick_moved(SDL_GameController* pad, int threshold) {
  const double x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
  const double y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
  return std::sqrt(x * x + y * y) > threshold;
}

// The keyboard as the game reads it: a key a host hotkey holds now (Alt
// with Return, Tab) is taken from the game first, so it presses no button.
const u8* keyboard() {
  // The array belongs to SDL and must not be freed. Readers in this file get their keys here, so
  // that the hotkey step comes before any binding is looked up.
  const u8* keys = SDL_GetKeyboardState(nullptr);
  host_keymap_take_held_keys(keys, SDL_GetModState());
  return keys;
}

// The players other than slot's who play on the keyboard (bit p - 1 for
// player p): the keys they play with drive only them, never the keyboard
// row of a gamepad player.
u32 other_keyboard_players(int slot) {
  u32 others = 0;
  // Stopping at player_count keeps an unused second slot that is set to the keyboard from taking
  // keys away from player 1. With two players and player 2 on the keyboard, slot 0 gets 1 << 1 =
  // 2.
  for (int q = 0; q < 2 && q < g_startup_settings.player_count; ++q)
    if (q != slot && g_players[q].kind == 1) others |= 1u << q;
  return others;
}

// The keyboard row of the slot's player as it drives the slot: a keyboard
// player's whole row; any other's without the keys of keyboard players.
u32 keys_apart_for(int slot) { return g_players[slot].kind == 1 ? 0 : other_keyboard_players(slot); }

// Every connected gamepad in SDL's order, opening those nothing has open (a
// handle opened here stays open), with its GUID text.
template <typename Fn>
void for_each_gamepad(Fn&& fn) {
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (!SDL_IsGameController(i)) continue;
    // The loop index is a device index, while open handles are found by instance id. Looking for
    // an existing handle first matters because SDL counts opens: opening the pad again at each
    // sample would raise its reference count without a matching close.
    SDL_GameController* pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
    if (!pad) pad = SDL_GameControllerOpen(i);
    if (!pad) continue;
    char guid[kPadGuidSize];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
    fn(pad, guid);
  }
}

// A stand-in slot for a gamepad no player owns (developer input).
PlayerInput loose_slot(SDL_GameController* pad, const char* guid) {
  // Callers here use this slot only to find the map for a GUID through controller_map_for; they
  // pass the pad and the shared deadzone separately.
  PlayerInput p{};
  p.kind = 2;
  std::snprintf(p.guid, sizeof p.guid, "%s", guid);
  p.mode = 1;
  p.deadzone = 3277;
  p.gamepad = pad;
  p.joystick_id = -1;
  return p;
}

// Asks the policy; an answer other than 1 or 2 is reported and `fallback`
// stays.
int ask_policy(const PsxControllerPresentationPolicy& policy, const DURAroControllerPolicyQuery& q, int fallback) {
  const u32 answer = policy.callback(&q);
  if (answer == 1 || answer == 2) return static_cast<int>(answer);
  std::fprintf(stderr, "trelvan: mod controller policy returned invalid mode %u (player %u)\n", answer, q.player);
  return fallback;
}

// 0x80 is the rest position. The parameter is really a pointer, so the size has to be written out;
// sizeof would give the size of a pointer.
void centred(u8 sticks[4]) { std::memset(sticks, 0x80, 4); }

// Start from the slot's keyboard row or straight from SDL's Start button. The gamepad side does
// not go through the pad map, so a remapped Start is not followed here.
bool raw_start_held(int slot) {
  if (slot != 0 && slot != 1) return false;
  const PlayerInput& in = g_players[slot];
  if ((psx_keybinds_pad_word_apart(keyboard(), slot + 1, keys_apart_for(slot)) & kStart) == 0) return true;
  return in.gamepad && SDL_GameControllerGetButton(in.gamepad, SDL_CONTROLLER_BUTTON_START);
}

// A button held on a gamepad no player uses (a fresh set-up has player 1
// on the keyboard; a second pad beside player 1's): the game takes nothing
// from that pad, so each new press says so on screen, with where to choose
// it: the card of the first player without a pad, where the launcher's
// dashboard offers a free pad too.
bool s_unused_pad_held = false;
constexpr int kUnusedPadNoticeMs = 4000;

void say_unused_pad_press() {
  // The clamp keeps at least slot 0 in play and keeps the loops inside the two entries of
  // g_players.
  const int players = std::clamp(int(g_startup_settings.player_count), 1, 2);
  const auto players_pad = [players](SDL_GameController* pad) {
    for (int q = 0; q < players; ++q)
      if (g_players[q].kind == 2 && g_players[q].gamepad == pad) return true;
    return false;
  };
  bool held = false;
  // With developer input on, every pad drives player 1, so none counts as unused and held stays
  // false.
  if (!dev_any_input_enabled()) {
    for_each_gamepad([&](SDL_GameController* pad, const char*) {
      if (players_pad(pad)) return;
      // A single flag covers all unused pads: pressing a second one while the first is still held
      // raises no new notice.
      for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && !held; ++b)
        held = SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b)) != 0;
    });
  }
  if (held && !s_unused_pad_held) {
    // A slot set to gamepad counts as having one even while its handle is null. With player 1 on
    // the keyboard the result is 0 and the text names Player 1.
    int first_without = -1;
    for (int q = 0; q < players && first_without < 0; ++q)
      if (g_players[q].kind != 2) first_without = q;
    char text[96];
    if (first_without >= 0)
      std::snprintf(text, sizeof text, "Pad not in use: pick it on Player %d's card in the launcher",
                    first_without + 1);
    else
      std::snprintf(text, sizeof text, "Pad not in use: each player has one; change it in the launcher");
    host_osd_push_notice(text, kUnusedPadNoticeMs);
  }
  // Stored on every call, releases included, so that the next press is seen as a new one.
  s_unused_pad_held = held;
}

// The port, the self-check and the start consumer are all given the same values. The frame number
// is used only when the start consumer is enabled.
void write_port(int slot, const PsxNetPad& pad, u32 frame) {
  const u8* s = pad.sticks;
  sio_set_pad_state_slot(slot, pad.buttons);
  sio_set_pad_sticks(slot, s[0], s[1], s[2], s[3]);
  sio_request_pad_type(slot, pad.analog != 0);
  psx_selfcheck_note_pad(slot, pad.buttons, s[0], s[1], s[2], s[3], pad.analog);
  if (psx_start_consumer_enabled()) psx_start_consumer_note(slot, frame, pad.buttons);
}

}  // namespace

int dev_any_input_enabled(void) {
  // The environment is read once, on the first call; later changes to the variable have no effect.
  // An unset variable is treated as empty text, which means off.
  static const int on = [] {
    const char* v = std::getenv("PSX_DEV_INPUT");
    const std::string t = TrelvanV4::ascii_lower(trim_copy(v ? v : ""));
    return t == "1" || t == "true" || t == "yes" || t == "on" ? 1 : 0;
  }();
  return on;
}

// The slot's own device alone, with the keyboard row taken whole. The analog flag matters only for
// a gamepad; a gamepad slot without an open handle reads as 0xFFFF.
u16 pad_own_device_word(const PlayerInput& in, int player, bool analog) {
  if (in.kind == 2) return controller_pad_buttons(controller_map_for(in), in.gamepad, analog, in.deadzone);
  if (in.kind == 1) return psx_keybinds_pad_word(keyboard(), player);
  return 0xFFFF;
}

// Starts with everything released and clears the mask of each control that has an active source.
// In digital mode the alias is cleared too: a stick direction with mask 0 and alias 0x80 gives
// 0xFF7F there, but leaves 0xFFFF on an analog pad.
u16 controller_pad_buttons(const PsxPadMap& map, SDL_GameController* gamepad, bool analog, int threshold) {
  if (!gamepad) return 0xFFFF;
  const int t = threshold_of(threshold);
  u16 word = 0xFFFF;
  for (const PsxButtonMap& control : map) {
    for (const PsxButtonSource& s : control.sources) {
      // Analog pads steer with the sticks: stick axes press no button.
      const bool stick_axis = s.kind != kPadSourceButton && s.index <= SDL_CONTROLLER_AXIS_RIGHTY;
      // Trigger axes are numbered above the stick axes, so they go on pressing buttons in both
      // modes.
      if (analog && stick_axis) continue;
      if (!source_active(s, gamepad, t)) continue;
      word = static_cast<u16>(word & ~control.mask);
      if (!analog) word = static_cast<u16>(word & ~control.digital_alias);
      break;
    }
  }
  return word;
}

// Rescales the stick by its length, not per axis, so its direction is kept. Lengths from the
// deadzone to 32767 are stretched over anti_deadzone to 32767, then each axis becomes a byte
// centred on 128. With x = 20000, y = 0, deadzone 10000 and no anti-deadzone, t is 10000 / 22767,
// the new length is about 14392, and 14392 >> 8 = 56 gives byte 184.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, u8* out_x, u8* out_y) {
  u8 bx = 0x80, by = 0x80;
  const double a = std::clamp(anti_deadzone, 0, kAxisMax);
  const double m = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
  const double d = std::max(deadzone, 0);
  // These tests also guard the divisions below: a deadzone of 32767 would make the divisor of t
  // zero, and a centred stick would make m zero.
  if (deadzone < kAxisMax && (x != 0 || y != 0) && m > d) {
    const double t = std::clamp((std::min(m, static_cast<double>(kAxisMax)) - d) / (kAxisMax - d), 0.0, 1.0);
    // One factor serves both axes. A corner reading of 32767, 32767 has length about 46340, so
    // each axis shrinks to 23170 and ends at byte 218, not 255.
    const double s = (t * (kAxisMax - a) + a) / m;
    auto to_byte = [s](int v) {
      const double r = std::clamp(std::round(s * v), -32768.0, static_cast<double>(kAxisMax));  // halves away from 0
      return static_cast<u8>(((static_cast<int>(r) >> 8) + 128) & 0xFF);
    };
    bx = to_byte(x);
    by = to_byte(y);
  }
  if (out_x) *out_x = bx;
  if (out_y) *out_y = by;
}

// Fills left x, left y, right x, right y. The bytes are centred first, so a slot with no device or
// no open gamepad reports sticks at rest.
void pad_sticks_for(const PlayerInput& slot, int player, u8 out[4]) {
  centred(out);
  if (slot.kind == 1) {
    psx_keybinds_sticks(keyboard(), player, out);
    return;
  }
  if (slot.kind != 2 || !slot.gamepad) return;
  const PsxPadMap& map = controller_map_for(slot);
  const int t = threshold_of(slot.deadzone);
  // Controls 16 to 19 are the left stick and 20 to 23 the right; for the right stick the axes are
  // 2 and 3.
  for (int stick = 0; stick < 2; ++stick) {
    const int first = 16 + stick * 4;  // up, down, left, right
    const u32 ax = static_cast<u32>(stick * 2), ay = ax + 1;
    const PsxButtonSource plain[4] = {{kPadSourceAxisNegative, ay},
                                      {kPadSourceAxisPositive, ay},
                                      {kPadSourceAxisNegative, ax},
                                      {kPadSourceAxisPositive, ax}};
    // Proportional movement needs all four directions to have exactly their own axis as sole
    // source. One extra or different source on any direction switches the whole stick to full-tilt
    // steps below.
    bool is_plain = true;
    for (int d = 0; d < 4; ++d) {
      const std::vector<PsxButtonSource>& src = map[first + d].sources;
      is_plain = is_plain && src.size() == 1 && src[0].kind == plain[d].kind && src[0].index == plain[d].index;
    }
    u8* x = &out[stick * 2];
    u8* y = x + 1;
    if (is_plain) {
      psx_stick_to_dualshock(SDL_GameControllerGetAxis(slot.gamepad, static_cast<SDL_GameControllerAxis>(ax)),
                             SDL_GameControllerGetAxis(slot.gamepad, static_cast<SDL_GameControllerAxis>(ay)), t,
                             g_pad_anti_deadzone, x, y);
      continue;
    }
    // Here each direction is either at rest or at its end. The later test wins when opposites are
    // held: right over left, down over up.
    if (any_active(map[first + 2], slot.gamepad, t)) *x = 0;
    if (any_active(map[first + 3], slot.gamepad, t)) *x = 255;
    if (any_active(map[first + 0], slot.gamepad, t)) *y = 0;
    if (any_active(map[first + 1], slot.gamepad, t)) *y = 255;
  }
}

// Without a policy the current mode stands. Otherwise the policy is told whether a left stick has
// moved and whether a d-pad direction is held, along with the caller's buttons and sticks.
int controller_policy_resolve_mode(int slot, int player, int current_mode, const PadSources& sources,
                                   const PlayerInput& input, u16 buttons, const u8 sticks[4]) {
  const PsxControllerPresentationPolicy* policy = host_controller_presentation_policy(slot);
  if (!policy) return current_mode;
  const bool own_pad = sources.own_device && input.kind == 2 && input.gamepad;
  bool moved = own_pad && stick_moved(input.gamepad, threshold_of(input.deadzone));
  // Read as an analog pad on purpose: in digital mode the left stick presses d-pad bits through
  // its alias, and stick movement would then pass for d-pad use.
  bool dpad = own_pad && (controller_pad_buttons(controller_map_for(input), input.gamepad, true, input.deadzone) &
                          kDpadBits) != kDpadBits;
  if (sources.any_gamepad) {
    for_each_gamepad([&](SDL_GameController* pad, const char* guid) {
      moved = moved || stick_moved(pad, g_pad_deadzone);
      const u16 w = controller_pad_buttons(controller_map_for(loose_slot(pad, guid)), pad, true, g_pad_deadzone);
      dpad = dpad || (w & kDpadBits) != kDpadBits;
    });
  }
  if (sources.keyboard) dpad = dpad || psx_keybinds_dpad_active(keyboard(), player);
  // Any mode other than 2 is presented as analog, but a rejected answer still returns current_mode
  // unchanged.
  const u32 presented = current_mode == 2 ? 2 : 1;
  const DURAroControllerPolicyQuery q = {sizeof(DURAroControllerPolicyQuery),
                                         static_cast<u32>(player),
                                         static_cast<u32>(slot),
                                         presented,
                                         presented,
                                         moved ? 1u : 0u,
                                         dpad ? 1u : 0u,
                                         buttons,
                                         {sticks[0], sticks[1], sticks[2], sticks[3]}};
  return ask_policy(*policy, q, current_mode);
}

// Returns 0 with a neutral pad when the slot is invalid or has nothing to read, and 1 once a pad
// is captured. Besides the slot's own device it merges in the player's keyboard row and, for slot
// 0 with developer input on, every connected gamepad.
int pad_ext_capture_local(void*, int slot, PsxNetPad* out, int guard) {
  if (!out) return 0;
  pad_neutral(out);
  if (slot != 0 && slot != 1) return 0;
  const PlayerInput& in = g_players[slot];
  const int player = slot + 1;
  const bool any = slot == 0 && dev_any_input_enabled();
  if (in.kind == 0 && !any) return 0;
  const PadSources sources = {static_cast<u8>(in.kind != 0), 1, static_cast<u8>(any)};
  u8 sticks[4];
  centred(sticks);
  // The sticks are needed even in digital mode when a policy exists, since it is shown them and
  // may choose analog.
  if (in.mode == 1 || host_controller_presentation_policy(slot)) pad_sticks_for(in, player, sticks);
  const u16 word = pad_own_device_word(in, player, true);
  const bool analog = controller_policy_resolve_mode(slot, player, in.mode, sources, in, word, sticks) == 1;
  out->analog = analog;
  out->valid = 1;
  // A guarded capture still reports the resolved mode, but leaves buttons and sticks as
  // pad_neutral set them.
  if (guard) return 1;
  const u16 keys = psx_keybinds_pad_word_apart(keyboard(), player, keys_apart_for(slot));
  // Read again because the first word assumed an analog pad, while a digital one also takes
  // buttons from the stick axes. The AND joins presses: 0xFFF7 from the pad and 0xFFEF from the
  // keys give 0xFFE7, with both held.
  u16 buttons = in.kind == 2 ? static_cast<u16>(pad_own_device_word(in, player, analog) & keys) : keys;
  if (any) {
    for_each_gamepad([&](SDL_GameController* pad, const char* guid) {
      buttons &= controller_pad_buttons(controller_map_for(loose_slot(pad, guid)), pad, analog, g_pad_deadzone);
    });
  }
  if (analog) {
    psx_keybinds_sticks_apart(keyboard(), player, keys_apart_for(slot), sticks);
    if (any) {
      for_each_gamepad([&](SDL_GameController* pad, const char*) {
        for (int stick = 0; stick < 2; ++stick) {
          u8 x, y;
          psx_stick_to_dualshock(SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(stick * 2)),
                                 SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(stick * 2 + 1)),
                                 g_pad_deadzone, g_pad_anti_deadzone, &x, &y);
          // A stick at rest must not wipe out what another source set; among pads that are moved,
          // the last in SDL's order wins.
          if (x == 0x80 && y == 0x80) continue;
          sticks[stick * 2] = x;
          sticks[stick * 2 + 1] = y;
        }
      });
    }
  } else {
    // Drops the positions that were read only for the policy.
    centred(sticks);
  }
  out->buttons = buttons;
  std::memcpy(out->sticks, sticks, 4);
  return 1;
}

// Like pad_ext_capture_local, but the buttons and sticks come from the slot's own device alone: a
// gamepad player's keyboard row and loose gamepads are not merged in. The last argument is
// ignored.
int capture_pad_slot_exclusive(int slot, PsxNetPad* out, int) {
  if (!out) return 0;
  pad_neutral(out);
  if (slot != 0 && slot != 1) return 0;
  const PlayerInput& in = g_players[slot];
  if (in.kind == 0) return 0;
  const int player = slot + 1;
  u8 sticks[4];
  centred(sticks);
  if (in.mode == 1 || host_controller_presentation_policy(slot)) pad_sticks_for(in, player, sticks);
  const PadSources sources = {1, 1, 0};
  const u16 word = pad_own_device_word(in, player, true);
  const bool analog = controller_policy_resolve_mode(slot, player, in.mode, sources, in, word, sticks) == 1;
  out->buttons = pad_own_device_word(in, player, analog);
  if (analog) std::memcpy(out->sticks, sticks, 4);
  out->analog = analog;
  out->valid = 1;
  return 1;
}

// Logs Start as held on the device beside Start in the captured pad, so the two can be compared.
// The pad itself is not changed.
void capture_local_human_pad_start_probe(int slot, const PsxNetPad* pad) {
  if (!psx_start_bisect_enabled() || !pad) return;
  psx_start_bisect_log("cap", psx_netplay_sim_tick(), raw_start_held(slot) ? 1 : 0, (pad->buttons & kStart) == 0,
                       -1, -1, 0, psx_netplay_rb_tip_holding(), psx_netplay_is_resimulating());
}

int pad_slot_start_held(int slot) { return raw_start_held(slot) ? 1 : 0; }

// Builds slot 0's pad from a ready-made button word. With no device and developer input on, it is
// treated as analog; a policy may still change that, and is told the sticks are at rest.
void pad_override_sample(u16 word, PsxNetPad* out) {
  if (!out) return;
  const PlayerInput& in = g_players[0];
  int mode = in.kind == 0 && dev_any_input_enabled() ? 1 : in.mode;
  if (const PsxControllerPresentationPolicy* policy = host_controller_presentation_policy(0)) {
    const u32 presented = mode == 2 ? 2 : 1;
    const DURAroControllerPolicyQuery q = {sizeof(DURAroControllerPolicyQuery),
                                           1,
                                           0,
                                           presented,
                                           presented,
                                           0,
                                           (word & kDpadBits) != kDpadBits ? 1u : 0u,
                                           word,
                                           {128, 128, 128, 128}};
    mode = ask_policy(*policy, q, mode);
  }
  out->buttons = word;
  centred(out->sticks);
  if (mode == 1) {
    // The d-pad steers the left stick of an analog pad.
    out->sticks[0] = !(word & 0x20) ? 255 : !(word & 0x80) ? 0 : 128;
    // Opposites do not cancel: 0xFF5F holds left and right together and gives x = 255, and down
    // likewise wins over up. The d-pad bits stay pressed in the word as well.
    out->sticks[1] = !(word & 0x40) ? 255 : !(word & 0x10) ? 0 : 128;
  }
  out->analog = mode == 1 ? 1 : 0;
  out->valid = 1;
}

// Writes slot 0 only and, unlike write_port, passes nothing to the start consumer.
void apply_input_override_to_sio(u16 word) {
  PsxNetPad pad;
  pad_override_sample(word, &pad);
  const u8* s = pad.sticks;
  sio_set_pad_state_slot(0, word);
  sio_set_pad_sticks(0, s[0], s[1], s[2], s[3]);
  sio_request_pad_type(0, pad.analog != 0);
  psx_selfcheck_note_pad(0, word, s[0], s[1], s[2], s[3], pad.analog);
}

void sample_pad_into_sio(int) {
  u16 word = 0xFFFF;
  // An override replaces the whole sample: slot 1's port is not written and the unused-pad check
  // does not run.
  if (psx_selfcheck_mash_override(&word)) {
    psx_local_mouse_reset();
    apply_input_override_to_sio(word);
    return;
  }
  const u32 frame = psx_start_consumer_enabled() ? psx_start_consumer_offline_frame() : 0;
  const PadExtHost host = {nullptr,
                           pad_ext_guard_active,
                           pad_ext_capture_local,
                           pad_ext_source_sample,
                           pad_ext_source_release,
                           pad_ext_source_resolve,
                           pad_ext_mouse_reset,
                           pad_ext_mouse_fold};
  PsxNetPad pad;
  // When resolving fails nothing is written, so this call leaves the port with its earlier state.
  if (pad_ext_resolve(&host, 0, &pad)) {
    write_port(0, pad, frame);
    if (psx_start_bisect_enabled()) {
      const int written = (pad.buttons & kStart) == 0;
      psx_start_bisect_log("offline", frame, raw_start_held(0) ? 1 : 0, written, written,
                           (sio_get_pad_buttons_slot(0) & kStart) == 0, 1, 0, 0);
    }
  }
  // The same pad variable is reused, which works because slot 0's values have already been written
  // out.
  if (g_startup_settings.player_count > 1 && pad_ext_resolve(&host, 1, &pad)) write_port(1, pad, frame);
  say_unused_pad_press();
}
