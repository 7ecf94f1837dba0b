#include "frontend/input/pad_config.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "config/atomic_file.h"
#include "config/config_helpers.h"
#include "core/player_file.h"
#include "devices/sio.h"
#include "frontend/input/input_hooks.h"
#include "frontend/input/keybinds.h"
#include "host/controller_policy.h"
#include "host/host_paths.h"
#include "state/netplay.h"

namespace {

struct ControlRow {
  const char* name;
  u16 mask;
  u16 digital_alias;
  const char* source;  // default
};
constexpr ControlRow s_controls[kPadControls] = {
    {"up", 0x0010, 0, "dpup"},
    {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},
    {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},
    {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},
    {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},
    {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},
    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},
    {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},
    {"rs_right", 0, 0, "rightx+"},
};

PsxPadMap empty_map() {
  PsxPadMap m;
  for (u32 i = 0; i < kPadControls; ++i)
    m[i] = PsxButtonMap{s_controls[i].mask, s_controls[i].name, {}, s_controls[i].digital_alias};
  return m;
}

constexpr s32 kDeadzoneDefault = 3277;
constexpr s32 kAxisMax = 32767;


bool set_sources(PsxPadMap& map, const std::string& control, const std::string& text) {
  for (PsxButtonMap& c : map) {
    if (control == c.name) {
      c.sources = parse_source_list(text);
      return true;
    }
  }
  return false;
}

struct NamedSource {
  const char* name;
  u32 kind;  // 0: the kind follows the sign (axis); else fixed
  u32 index;
};
// Names the file accepts besides SDL's own; kind 0 marks a trigger, whose
// kind follows the sign and defaults to the positive direction.
constexpr NamedSource s_buttons_by_name[] = {
    {"a", 1, 0},         {"b", 1, 1},          {"x", 1, 2},          {"y", 1, 3},
    {"back", 1, 4},      {"view", 1, 4},       {"select", 1, 4},     {"guide", 1, 5},
    {"start", 1, 6},     {"menu", 1, 6},       {"leftstick", 1, 7},  {"rightstick", 1, 8},
    {"leftshoulder", 1, 9}, {"lb", 1, 9},      {"l1", 1, 9},         {"rightshoulder", 1, 10},
    {"rb", 1, 10},       {"r1", 1, 10},        {"dpup", 1, 11},      {"dpadup", 1, 11},
    {"dpdown", 1, 12},   {"dpaddown", 1, 12},  {"dpleft", 1, 13},    {"dpadleft", 1, 13},
    {"dpright", 1, 14},  {"dpadright", 1, 14}, {"lefttrigger", 0, 4}, {"lt", 0, 4},
    {"l2", 0, 4},        {"righttrigger", 0, 5}, {"rt", 0, 5},       {"r2", 0, 5},
    {"lsright", 2, 0},   {"lsleft", 3, 0},     {"lsdown", 2, 1},     {"lsup", 3, 1},
    {"rsright", 2, 2},   {"rsleft", 3, 2},     {"rsdown", 2, 3},     {"rsup", 3, 3},
};
constexpr const char* s_stick_axes[] = {"leftx", "lefty", "rightx", "righty"};

// One token (trimmed, lower case) as a source; false when it names none.
bool parse_source(std::string token, PsxButtonSource* out) {
  if (token.empty() || token == "none" || token == "disabled") return false;
  int dir = 0;
  if (token.size() >= 2 && (token.back() == '+' || token.back() == '-')) {
    const unsigned char before = static_cast<unsigned char>(token[token.size() - 2]);
    if (std::isalnum(before) || before == '_') {
      dir = token.back() == '+' ? 1 : -1;
      token.pop_back();
    }
  }
  const u32 axis_kind = dir < 0 ? kPadSourceAxisNegative : kPadSourceAxisPositive;
  for (const NamedSource& n : s_buttons_by_name) {
    if (token != n.name) continue;
    *out = {n.kind ? n.kind : axis_kind, n.index};
    return true;
  }
  for (u32 axis = 0; axis < 4; ++axis) {
    if (token != s_stick_axes[axis]) continue;
    if (dir == 0) return false;
    *out = {axis_kind, axis};
    return true;
  }
  const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(token.c_str());
  if (button != SDL_CONTROLLER_BUTTON_INVALID) {
    *out = {kPadSourceButton, static_cast<u32>(button)};
    return true;
  }
  const SDL_GameControllerAxis axis = SDL_GameControllerGetAxisFromString(token.c_str());
  if (axis != SDL_CONTROLLER_AXIS_INVALID) {
    *out = {axis_kind, static_cast<u32>(axis)};
    return true;
  }
  return false;
}

// A number as atoi reads it, with numbers beyond the int range clamped
// instead of wrapping, then held to 0..32767.
s32 deadzone_value(const std::string& text) {
  errno = 0;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  return static_cast<s32>(std::clamp<long>(v, 0, kAxisMax));
}

int enabled_word(const std::string& value) {
  const std::string v = TrelvanV4::ascii_lower(value);
  for (const char* w : {"1", "true", "yes", "on"})
    if (v == w) return 1;
  for (const char* w : {"0", "false", "no", "off"})
    if (v == w) return 0;
  return -1;
}

std::string default_text() {
  std::string t =
      "; Trelvan input mapping. PSX buttons are active when any listed source is pressed.\n"
      "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
      "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
      "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
      "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
      "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
      "\n"
      "[controller]\n"
      "enabled = true\n"
      "device = 0\n"
      "deadzone = 3277\n"
      "\n"
      "[mapping]\n";
  for (const ControlRow& c : s_controls) t += std::string(c.name) + " = " + c.source + "\n";
  return t;
}

// Reads the open file into the maps; returns the final `enabled` state.
bool read_input_file(std::istream& in) {
  enum Section { kOther, kController, kMapping, kDevice } section = kOther;
  PsxPadMap* device = nullptr;
  bool enabled = true;
  std::string line;
  while (std::getline(in, line)) {
    const size_t cut = line.find_first_of("#;");
    if (cut != std::string::npos) line.resize(cut);
    line = trim_copy(line);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      const std::string name = TrelvanV4::ascii_lower(trim_copy(line.substr(1, line.size() - 2)));
      device = nullptr;
      section = kOther;
      if (name == "controller") {
        section = kController;
      } else if (name == "mapping") {
        section = kMapping;
      } else if (name.size() > 8 && name.compare(0, 8, "mapping.") == 0 &&
                 name.find("mapping.", 8) == std::string::npos) {
        // A device map starts as the default map as it stands now. Once the
        // table is full, sections of further devices are ignored.
        const std::string key = name.substr(8);
        auto it = g_device_pad_maps.find(key);
        if (it == g_device_pad_maps.end() && g_device_pad_maps.size() < kPadMaxDeviceMaps)
          it = g_device_pad_maps.emplace(key, g_default_pad_map).first;
        if (it != g_device_pad_maps.end()) {
          section = kDevice;
          device = &it->second;
        }
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = TrelvanV4::ascii_lower(trim_copy(line.substr(0, eq)));
    const std::string value = trim_copy(line.substr(eq + 1));
    switch (section) {
      case kController:
        if (key == "enabled") {
          const int w = enabled_word(value);
          if (w >= 0) enabled = w == 1;
        } else if (key == "deadzone") {
          g_pad_deadzone = deadzone_value(value);
        }
        break;
      case kMapping:
        set_sources(g_default_pad_map, key, value);
        break;
      case kDevice:
        set_sources(*device, key, value);
        break;
      case kOther:
        break;
    }
  }
  return enabled;
}

void close_gamepad(PlayerInput& p) {
  if (p.gamepad) {
    if (p.rumble_small || p.rumble_large) SDL_GameControllerRumble(p.gamepad, 0, 0, 0);
    SDL_GameControllerClose(p.gamepad);
    p.gamepad = nullptr;
    p.joystick_id = -1;
  }
  p.rumble_small = p.rumble_large = p.rumble_known = p.rumble_refused = 0;
}

// What a slot whose pad went away will take again. A knocked cable or a
// sleeping wireless pad must not hand the slot, or the other player's pad,
// to someone else: the slot stays empty until a pad of the setting's or the
// lost pad's identity comes back, or, on "auto", a pad attached after the
// loss appears. The other slot keeps its pad throughout.
struct SlotWait {
  bool waiting = false;
  s32 newer_than = -1;  // instance ids at or below it were present at the loss
};
SlotWait s_wait[2];
char s_named_guid[2][kPadGuidSize] = {};  // the setting's pad; empty on "auto"
// What told the slot's last pad from others of its model (see
// device_identity); empty when SDL offered nothing.
std::string s_held_identity[2];

const char* sdl_device_identity(int device_index) {
  // The serial (a wireless pad's address) survives sleep and replugging;
  // the device path at least tells two pads present at once apart.
  static std::string text;
  text.clear();
  SDL_Joystick* joy = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(device_index));
  const bool opened_here = !joy;
  if (opened_here) joy = SDL_JoystickOpen(device_index);
  if (const char* serial = joy ? SDL_JoystickGetSerial(joy) : nullptr; serial && *serial)
    text = std::string("serial:") + serial;
  if (opened_here && joy) SDL_JoystickClose(joy);
  if (const char* path = SDL_JoystickPathForIndex(device_index); text.empty() && path && *path)
    text = std::string("path:") + path;
  return text.c_str();
}
PadIdentitySource s_identity_source = sdl_device_identity;

std::string device_identity(int device_index) {
  const char* id = s_identity_source(device_index);
  return id ? id : "";
}

// A pad of the slot's remembered model that is nonetheless another pad of
// that model: both identities are known and differ.
bool another_of_the_model(int slot, int device_index) {
  if (s_held_identity[slot].empty()) return false;
  const std::string id = device_identity(device_index);
  return !id.empty() && id != s_held_identity[slot];
}

// The pad the slot remembers: the one it last held (told apart from others
// of its model where SDL can), or the setting's.
bool slot_remembers(int slot, const PlayerInput& p, const char* guid, int device_index) {
  const bool model = (p.guid[0] && std::strcmp(p.guid, guid) == 0) ||
                     (s_named_guid[slot][0] && std::strcmp(s_named_guid[slot], guid) == 0);
  return model && !another_of_the_model(slot, device_index);
}

// A slot naming its pad takes no other while the other slot plays with a
// gamepad: the pad it would take is the other player's to have. A waiting
// slot takes a pad of its model unless it is known to be another one that
// was there before the loss.
bool slot_accepts(int slot, const PlayerInput& p, const PlayerInput& other, const char* guid, int device_index) {
  const bool named = s_named_guid[slot][0] != '\0';
  const bool its_model = named && std::strcmp(s_named_guid[slot], guid) == 0;
  const SlotWait& w = s_wait[slot];
  if (!w.waiting) return !named || its_model || other.kind != 2;
  const bool newer = SDL_JoystickGetDeviceInstanceID(device_index) > w.newer_than;
  if (p.guid[0] && std::strcmp(p.guid, guid) == 0) return newer || !another_of_the_model(slot, device_index);
  if (named) return its_model;
  return newer;
}

// `remembered_only`: the slot takes only a pad it remembers, so that every
// slot gets its own pad back before any takes a free or newer one.
void open_gamepad(int slot, PlayerInput& p, const PlayerInput& other, bool remembered_only) {
  int chosen = -1;
  char guid[kPadGuidSize];
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (!SDL_IsGameController(i)) continue;
    const s32 instance_id = SDL_JoystickGetDeviceInstanceID(i);
    if (other.gamepad && instance_id == other.joystick_id) continue;
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
    if (remembered_only ? !slot_remembers(slot, p, guid, i) : !slot_accepts(slot, p, other, guid, i)) continue;
    if (p.guid[0] && std::strcmp(p.guid, guid) == 0 && !another_of_the_model(slot, i)) {
      chosen = i;
      break;
    }
    if (chosen < 0) chosen = i;
  }
  if (chosen < 0) return;
  SDL_GameController* pad = SDL_GameControllerOpen(chosen);
  if (!pad) return;
  p.gamepad = pad;
  SDL_Joystick* joy = SDL_GameControllerGetJoystick(pad);
  p.joystick_id = joy ? SDL_JoystickInstanceID(joy) : -1;
  // The open pad's identity picks its device map; the setting's stays in
  // s_named_guid.
  SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(chosen), p.guid, sizeof p.guid);
  s_held_identity[slot] = device_identity(chosen);
  s_wait[slot] = {};
  const char* name = SDL_GameControllerName(pad);
  std::printf("trelvan runtime: opened controller for slot: %s\n", name ? name : "(unnamed)");
  p.rumble_known = p.rumble_refused = 0;
}

void present_to_sio(int slot, const PlayerInput& p) {
  const PsxControllerPresentationPolicy* policy = host_controller_presentation_policy(slot);
  const u32 mode = policy ? policy->initial_mode : static_cast<u32>(p.mode);
  const int config_capable = policy ? policy->config_capable : p.mode != 2;
  sio_set_pad_connected(slot, p.kind != 0);
  sio_set_pad_config_capable(slot, config_capable);
  sio_set_pad_analog(slot, mode == 1, 128, 128, 128, 128);
}

}  // namespace

PsxPadMap g_default_pad_map = empty_map();
std::unordered_map<std::string, PsxPadMap> g_device_pad_maps;
s32 g_pad_deadzone = kDeadzoneDefault;
s32 g_pad_anti_deadzone = 0;
PlayerInput g_players[2] = {{2, "", 1, 0, nullptr, -1, 0, 0, 0, 0}, {2, "", 1, 0, nullptr, -1, 0, 0, 0, 0}};

std::vector<PsxButtonSource> parse_source_list(const std::string& text) {
  std::vector<PsxButtonSource> out;
  size_t start = 0;
  while (out.size() < kPadMaxSourcesPerControl) {
    const size_t comma = text.find(',', start);
    PsxButtonSource s;
    if (parse_source(TrelvanV4::ascii_lower(trim_copy(text.substr(start, comma - start))), &s)) out.push_back(s);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

void apply_sources_to_map(const char* control, const char* text) {
  if (control && text) set_sources(g_default_pad_map, control, text);
}

const PsxPadMap& controller_map_for(const PlayerInput& slot) {
  if (slot.guid[0]) {
    const auto it = g_device_pad_maps.find(std::string(slot.guid, strnlen(slot.guid, sizeof slot.guid)));
    if (it != g_device_pad_maps.end()) return it->second;
  }
  return g_default_pad_map;
}

void load_input_config(const char* argv0) {
  for (PsxButtonMap& c : g_default_pad_map) c.sources.clear();
  for (const ControlRow& c : s_controls) apply_sources_to_map(c.name, c.source);
  g_device_pad_maps.clear();
  const std::string dir = exe_dir_from_argv(argv0);
  const std::filesystem::path path = std::filesystem::path(dir) / "input.ini";
  std::error_code ec;
  std::string why;
  if (!std::filesystem::exists(path, ec)) {
    if (!ec && !TrelvanV4::config_write_file_replacing(path, default_text())) TrelvanV4::config_say_unwritten(path);
  } else if (std::vector<uint8_t> bytes; !TrelvanV4::player_file_read_text(path.string(), kInputIniMaxBytes,
                                                                               &bytes, &why)) {
    // The same open refuses a FIFO or device put in the file's place, without
    // waiting on it, a file too large to be a mapping, and one that is no
    // UTF-8 text (read up to a NUL, its mapping would be half the player's).
    std::fprintf(stderr, "input.ini ignored: %s\n", why.c_str());
  } else {
    std::istringstream in(TrelvanV4::player_file_text(bytes));
    if (!read_input_file(in)) {
      for (PsxButtonMap& c : g_default_pad_map) c.sources.clear();
      for (auto& [key, map] : g_device_pad_maps)
        for (PsxButtonMap& c : map) c.sources.clear();
    }
  }
  psx_keybinds_init((dir + "/").c_str());
}

namespace {

// The slot's pad went away: closed, and the slot waits for it (newer pads
// are those above every instance id present now).
void lose_pad(int slot) {
  PlayerInput& p = g_players[slot];
  s32 newest = p.joystick_id;
  for (int i = 0; i < SDL_NumJoysticks(); ++i) newest = std::max<s32>(newest, SDL_JoystickGetDeviceInstanceID(i));
  close_gamepad(p);
  s_wait[slot] = {true, newest};
  std::printf("trelvan runtime: controller of player %d went away; the slot waits for it\n", slot + 1);
}

}  // namespace

void refresh_player_devices_netplay(bool netplay_active) {
  psx_local_mouse_reset();
  for (int slot = 0; slot < 2; ++slot) {
    PlayerInput& p = g_players[slot];
    // A pad whose removal this refresh was not told of (a loop that dropped
    // the event) is gone all the same: its slot waits for it and can take
    // it back, rather than holding a dead handle for the rest of the run.
    if (p.kind == 2 && p.gamepad && !SDL_GameControllerGetAttached(p.gamepad)) lose_pad(slot);
    if (p.kind == 2) continue;
    close_gamepad(p);
    s_wait[slot] = {};
  }
  // Every empty slot first takes back a pad it remembers (the one it lost or
  // the one its setting names), and only then any slot a free or newer pad:
  // pads that come back in another order, or a named pad awake before the
  // other slot's, keep their players.
  for (const bool remembered_only : {true, false})
    for (int slot = 0; slot < 2; ++slot) {
      PlayerInput& p = g_players[slot];
      if (p.kind == 2 && !p.gamepad) open_gamepad(slot, p, g_players[slot ^ 1], remembered_only);
    }
  if (!netplay_active)
    for (int slot = 0; slot < 2; ++slot) present_to_sio(slot, g_players[slot]);
}

void refresh_player_devices(void) { refresh_player_devices_netplay(psx_netplay_active() != 0); }

void pad_config_gamepad_removed(s32 joystick_id) {
  bool lost = false;
  for (int slot = 0; slot < 2; ++slot) {
    const PlayerInput& p = g_players[slot];
    if (!p.gamepad || p.joystick_id != joystick_id) continue;
    lose_pad(slot);
    lost = true;
  }
  if (lost) refresh_player_devices();
}

void pad_config_device_event(const SDL_Event& e) {
  if (e.type == SDL_CONTROLLERDEVICEADDED)
    refresh_player_devices();
  else if (e.type == SDL_CONTROLLERDEVICEREMOVED)
    pad_config_gamepad_removed(e.cdevice.which);
}

void pad_config_close_gamepads(void) {
  for (int slot = 0; slot < 2; ++slot) {
    close_gamepad(g_players[slot]);
    s_wait[slot] = {};
    s_held_identity[slot].clear();
  }
}

void pad_config_set_identity_source(PadIdentitySource source) {
  s_identity_source = source ? source : sdl_device_identity;
}

void pad_config_set_player_device(int slot, const char* device) {
  if (slot != 0 && slot != 1) return;
  PlayerInput& p = g_players[slot];
  const std::string d = device ? device : "";
  p.guid[0] = '\0';
  s_named_guid[slot][0] = '\0';
  s_wait[slot] = {};
  s_held_identity[slot].clear();
  if (d == "none") {
    p.kind = 0;
  } else if (d == "keyboard") {
    p.kind = 1;
  } else {
    p.kind = 2;
    if (d != "auto") {
      std::snprintf(p.guid, sizeof p.guid, "%s", d.c_str());
      std::snprintf(s_named_guid[slot], sizeof s_named_guid[slot], "%s", p.guid);
    }
  }
}
