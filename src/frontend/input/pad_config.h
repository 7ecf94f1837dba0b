// How host gamepads map onto the 24 controls of a DualShock pad (input.ini:
// one default map and per-device maps keyed by SDL's joystick GUID text), and
// the two local player slots: which device each uses and how it is presented
// to the serial port.
#pragma once
#include <cstddef>

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/psx_types.h"

struct _SDL_GameController;
union SDL_Event;

// One host input that can press a control.
struct PsxButtonSource {
  u32 kind;   // 1 button, 2 axis beyond +threshold, 3 axis beyond -threshold
  u32 index;  // SDL game-controller button or axis number
};
static_assert(sizeof(PsxButtonSource) == 8);

enum : u32 {
  kPadSourceButton = 1,
  kPadSourceAxisPositive = 2,
  kPadSourceAxisNegative = 3,
  kPadControls = 24,
  kPadGuidSize = 40,
  // Bounds on what input.ini can make the reader keep. The launcher writes at
  // most 16 device maps and one short token per control, so these leave ample
  // room; past them the extra sources of a value, and the sections of further
  // new devices, are ignored like any other unusable line.
  kPadMaxSourcesPerControl = 32,
  kPadMaxDeviceMaps = 256,
};
// input.ini is read whole only up to this size; a larger file is refused
// like an unreadable one (the built-in defaults stay in force).
inline constexpr u64 kInputIniMaxBytes = 1u << 20;

// One control of the pad: pressed when any source is active.
struct PsxButtonMap {
  u16 mask;  // bit in the digital word (active low); 0 for stick directions
  const char* name;  // key in input.ini
  std::vector<PsxButtonSource> sources;
  u16 digital_alias;  // d-pad bit a left-stick direction presses on a digital pad
};
using PsxPadMap = std::array<PsxButtonMap, kPadControls>;

extern PsxPadMap g_default_pad_map;
// Device maps by lower-case GUID text.
extern std::unordered_map<std::string, PsxPadMap> g_device_pad_maps;

extern "C" {

// Shared axis threshold 0..32767 and the minimum stick length past it.
extern __attribute__((visibility("default"))) s32 g_pad_deadzone;
extern __attribute__((visibility("default"))) s32 g_pad_anti_deadzone;

// One local player slot (slot 0 is player 1).
struct PlayerInput {
  s32 kind;  // 0 none, 1 keyboard, 2 gamepad
  char guid[kPadGuidSize];  // wanted gamepad; empty: any free one
  s32 mode;      // 1 analog, 2 digital
  s32 deadzone;  // 0: the shared deadzone; below 0: none (kPlayerNoDeadzone)
  _SDL_GameController* gamepad;
  s32 joystick_id;  // -1 when none
  u8 rumble_small, rumble_large, rumble_known, rumble_refused;
};
static_assert(sizeof(PlayerInput) == 72);
// A player's own deadzone of 0 %: no deadzone, never the shared one.
constexpr s32 kPlayerNoDeadzone = -1;
static_assert(offsetof(PlayerInput, guid) == 4);
static_assert(offsetof(PlayerInput, mode) == 44);
static_assert(offsetof(PlayerInput, deadzone) == 48);
static_assert(offsetof(PlayerInput, gamepad) == 56);
static_assert(offsetof(PlayerInput, joystick_id) == 64);
static_assert(offsetof(PlayerInput, rumble_refused) == 71);

extern __attribute__((visibility("default"))) PlayerInput g_players[2];

// The inputs a sampler may draw on for one slot.
struct PadSources {
  u8 own_device;   // the slot's own keyboard bindings or gamepad
  u8 keyboard;     // the slot's keyboard bindings
  u8 any_gamepad;  // every connected gamepad (developer input, player 1)
};

// Rebuilds every map from input.ini in the program's folder (writing the
// commented default text when it is missing), then loads keybinds.ini from
// the same folder.
PSX_EXPORT void load_input_config(const char* argv0);
// Opens or closes both slots' gamepads as their kind asks and presents both
// slots to the serial port (not while netplay runs). Every empty slot takes
// back the pad it remembers (the one it lost, or the one its setting names)
// before any slot takes a free or newer pad.
PSX_EXPORT void refresh_player_devices(void);

}  // extern "C"

// The sources one mapping value names, in order ("none", empty and unknown
// tokens name none); at most kPadMaxSourcesPerControl, later ones ignored.
std::vector<PsxButtonSource> parse_source_list(const std::string& text);
// Replaces the sources of the named control of the default map; other names
// change nothing.
void apply_sources_to_map(const char* control, const char* text);
// The device map of the slot's GUID; the default map when the GUID is empty
// or has no map.
const PsxPadMap& controller_map_for(const PlayerInput& slot);
// refresh_player_devices with the netplay state given.
void refresh_player_devices_netplay(bool netplay_active);
// A gamepad went away: only the slot that held it closes it and waits for
// that pad (or one of the setting's identity; on "auto", any pad attached
// later); the other slot keeps its pad. Ids of no slot change nothing.
void pad_config_gamepad_removed(s32 joystick_id);
// A gamepad came or went (SDL_CONTROLLERDEVICEADDED / REMOVED): the one
// handling every loop that takes events passes them to. Other events are
// ignored.
void pad_config_device_event(const SDL_Event& event);
// Closes both slots' gamepads (motors stopped) and forgets what they waited for.
void pad_config_close_gamepads(void);
// What tells a pad (by SDL device index) from others of its model: SDL's
// serial, else its device path, else empty (order alone decides then).
// Null puts SDL's back.
using PadIdentitySource = const char* (*)(int device_index);
SKARVEL_TEST_SEAM void pad_config_set_identity_source(PadIdentitySource source);
// A slot's device from the player's setting: "none", "keyboard", "auto" (any
// gamepad) or a GUID text (cut to 39 characters). Slot 0..1; others ignored.
void pad_config_set_player_device(int slot, const char* device);
