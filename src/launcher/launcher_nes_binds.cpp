/*
 * Keeps NES keyboard bindings, light-gun switches and camera keys in one table, s_nes, loaded from
 * an INI file on first use or by an explicit init. A load sets the defaults, lays the recognised
 * lines over them, writes a complete file if there is none, and adds camera keys an existing file
 * lacks. Setters change the table first and then write just the affected keys from it. Once
 * loaded, the table serves calls with any path: the path then only says where changes are written.
 */
#include "launcher/launcher_nes_binds.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_helpers.h"
#include "core/save_failure.h"
#include "frontend/input/keybinds.h"
#include "launcher/launcher_bind_file.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_psx_binds.h"

namespace {

using TrelvanV4::BindFileStatus;

constexpr size_t kLineMax = 255;
constexpr size_t kSwitchValueMax = 15;

// The position is the button number that indexes the key rows and kDefaultKey. The words must stay
// lower case, because read_line lowers a key before looking it up.
constexpr const char* kButtonKey[RUI_NES_BUTTONS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// The first write lists the face buttons first, as the emulator core's own
// file does.
constexpr int kFirstWriteOrder[RUI_NES_BUTTONS] = {4, 5, 7, 6, 0, 1, 2, 3};
// Players beyond these start with 0 on each button, which means unbound.
constexpr int kDefaultedPlayers = 2;
constexpr s32 kDefaultKey[kDefaultedPlayers][RUI_NES_BUTTONS] = {
    {82, 81, 80, 79, 29, 27, 40, 49},   // Up Down Left Right Z X Return Backslash
    {26, 22, 4, 7, 14, 15, 49, 229},   // W S A D K L Backslash Right Shift
};

// The position is the slot number, shared with kDefaultCamera and camera_seen: slot 10, "reset",
// defaults to 93, keypad 5.
constexpr const char* kCameraKey[RUI_NES_CAMERA_BINDS] = {
    "look_up",  "look_down", "look_left",      "look_right",    "roll_left", "roll_right",
    "zoom_in",  "zoom_out",  "sprite_smaller", "sprite_larger", "reset",     "toggle"};
// Keypad 8 2 4 6 7 9 + - 1 3 5 0.
constexpr s32 kDefaultCamera[RUI_NES_CAMERA_BINDS] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

struct NesBindTable {
  bool loaded;
  // The path named something that is not a file: nothing is ever written.
  bool file_refused;
  s32 keys[RUI_NES_PLAYERS][RUI_NES_BUTTONS];
  s32 camera[RUI_NES_CAMERA_BINDS];
  // Set for each camera key the file has a line for, whatever its value; load writes out the slots
  // left unset.
  bool camera_seen[RUI_NES_CAMERA_BINDS];
  int zapper_mouse, zapper_crosshair;
};
NesBindTable s_nes{};

const char* resolve(const char* path) { return path && *path ? path : kNesBindsDefaultFile; }
bool player_ok(int player) { return player >= 0 && player < RUI_NES_PLAYERS; }
bool button_ok(int button) { return button >= 0 && button < RUI_NES_BUTTONS; }
bool slot_ok(int slot) { return slot >= 0 && slot < RUI_NES_CAMERA_BINDS; }

// Changes memory only; the caller checks the player and writes the file.
void player_defaults(int p) {
  for (int b = 0; b < RUI_NES_BUTTONS; ++b) s_nes.keys[p][b] = p < kDefaultedPlayers ? kDefaultKey[p][b] : 0;
}

void set_defaults() {
  for (int p = 0; p < RUI_NES_PLAYERS; ++p) player_defaults(p);
  std::memcpy(s_nes.camera, kDefaultCamera, sizeof s_nes.camera);
  std::memset(s_nes.camera_seen, 0, sizeof s_nes.camera_seen);
  s_nes.zapper_mouse = 1;
  s_nes.zapper_crosshair = 1;
}

// An unbound key, 0, is written as "None" rather than left out. The sign test comes before the
// cast to unsigned.
std::string key_name(s32 key) { return key > 0 ? TrelvanV4::code_name(static_cast<u32>(key)) : "None"; }

int index_of(const char* const* names, int count, const char* key) {
  for (int i = 0; i < count; ++i)
    if (std::strcmp(names[i], key) == 0) return i;
  return -1;
}

// Case does not matter, so "Yes" turns a switch on. Other text, "on" included, turns it off.
bool switch_on(const char* value) {
  const std::string v = TrelvanV4::ascii_lower(std::string(value, strnlen(value, kSwitchValueMax)));
  return v == "true" || v == "1" || v == "yes";
}

// A player section's value is the player's index, so it can index the key table directly; the two
// other sections are numbered after the last player.
enum Section : int { kNone = -1, kZapper = RUI_NES_PLAYERS, kCamera };

// "player1" gives 0. A name it does not know gives kNone, and the lines under it are then skipped.
Section section_of(const char* line) {
  const std::string name = TrelvanV4::bind_file_section(line);
  for (int p = 0; p < RUI_NES_PLAYERS; ++p)
    if (name == "player" + std::to_string(p + 1)) return static_cast<Section>(p);
  if (name == "zapper") return kZapper;
  if (name == "camera") return kCamera;
  return kNone;
}

// Handles one line, with the section carried over from earlier lines. An unknown heading has to
// reset the section: the file's own [gamepad1] has lines such as "a = a,b", which would otherwise
// overwrite a key of the section before it.
void read_line(char* line, Section* section) {
  trim(line);
  if (!*line || *line == '#' || *line == ';') return;
  if (*line == '[') {
    *section = section_of(line);
    return;
  }
  char *name = nullptr, *value = nullptr;
  if (*section == kNone || !TrelvanV4::bind_file_key_value(line, &name, &value)) return;
  const std::string key = TrelvanV4::ascii_lower(name);
  if (*section == kZapper) {
    if (key == "mouse") s_nes.zapper_mouse = switch_on(value);
    if (key == "crosshair") s_nes.zapper_crosshair = switch_on(value);
  } else if (*section == kCamera) {
    const int slot = index_of(kCameraKey, RUI_NES_CAMERA_BINDS, key.c_str());
    if (slot < 0) return;
    s_nes.camera[slot] = nes_kb_name_to_scancode(value);
    // Marks the slot as present so that load does not write over the player's line.
    s_nes.camera_seen[slot] = true;
  } else {
    const int button = index_of(kButtonKey, RUI_NES_BUTTONS, key.c_str());
    if (button >= 0) s_nes.keys[*section][button] = nes_kb_name_to_scancode(value);
  }
}

void append_player(std::string& out, int p) {
  out += "[player" + std::to_string(p + 1) + "]\n";
  for (int b : kFirstWriteOrder) out += std::string(kButtonKey[b]) + " = " + key_name(s_nes.keys[p][b]) + "\n";
  out += "\n";
}

// The whole file, written only when there is none.
std::string first_write_text() {
  std::string out =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n";
  // Only the two players with default keys are listed; the others get a section when one of their
  // buttons is first written.
  append_player(out, 0);
  append_player(out, 1);
  out += "[zapper]\n"
         "# Mouse as the Zapper light gun (default on for Zapper games):\n"
         "# left click = trigger, mouse position = aim.  Set false to disable.\n";
  out += std::string("mouse = ") + (s_nes.zapper_mouse ? "true" : "false") + "\n";
  out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
  out += std::string("crosshair = ") + (s_nes.zapper_crosshair ? "true" : "false") + "\n\n";
  out += "[camera]\n"
         "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
  for (int s = 0; s < RUI_NES_CAMERA_BINDS; ++s) out += std::string(kCameraKey[s]) + " = " + key_name(s_nes.camera[s]) + "\n";
  out += "\n"
         "# Gamepad bindings (SDL game-controller button names).\n"
         "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
         "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
         "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
         "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
         "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
         "\n";
  // This text is fixed, not taken from the table, and read_line skips these sections when the file
  // is loaded.
  for (int p = 1; p <= 2; ++p) {
    out += "[gamepad" + std::to_string(p) + "]\n";
    out += "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
           "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
  }
  return out;
}

// One key of the file through the shared INI writer; a refused path is
// never touched.
void write_key(const char* path, const char* section, const char* key, const std::string& value) {
  const char* file = resolve(path);
  // The writer reads the file first: a pipe put there since the load would
  // make it wait.
  if (s_nes.file_refused || !TrelvanV4::bind_file_writable(file)) return;
  // errno is read straight after the failed write, before another call can change it. The table
  // keeps the new value even though the file lacks it.
  if (!TrelvanV4::launcher_ini_kv_write(file, section, key, value.c_str()))
    std::fprintf(stderr, "trelvan: key binding %s\n", TrelvanV4::save_failure_text(file, errno).c_str());
}

// Takes the key from the table, so the table has to be updated before this is called; write_camera
// works the same way.
void write_button(const char* path, int p, int b) {
  write_key(path, ("player" + std::to_string(p + 1)).c_str(), kButtonKey[b], key_name(s_nes.keys[p][b]));
}

void write_camera(const char* path, int slot) {
  write_key(path, "camera", kCameraKey[slot], key_name(s_nes.camera[slot]));
}

void load(const char* path) {
  set_defaults();
  s_nes.loaded = true;
  s_nes.file_refused = false;
  const char* file = resolve(path);
  // Lives outside the callback, which holds it by reference, so a heading applies to the lines
  // that follow it.
  Section section = kNone;
  const BindFileStatus status =
      TrelvanV4::bind_file_each_line(file, kLineMax, [&](char* line) { read_line(line, &section); });
  if (status == BindFileStatus::kRefused) {
    // Set again so that nothing read_line may have stored stays in force. The return also skips
    // the camera pass below, as this path must not be written.
    set_defaults();
    s_nes.file_refused = true;
    return;
  }
  if (status == BindFileStatus::kMissing) {
    // The bindings in force are the defaults either way; the file that would
    // show them for editing is what is missing.
    if (!TrelvanV4::bind_file_replace(file, first_write_text()))
      std::fprintf(stderr, "trelvan: key bindings %s\n", TrelvanV4::save_failure_text(file, errno).c_str());
    return;
  }
  // Files from builds without the 3D view gain its keys, so the player can
  // find and edit them.
  for (int s = 0; s < RUI_NES_CAMERA_BINDS; ++s)
    if (!s_nes.camera_seen[s]) write_camera(path, s);
}

// Looks only at the flag: a different path does not cause a reload, and neither does a file edited
// by hand.
void ensure_loaded(const char* path) {
  if (!s_nes.loaded) load(path);
}

}  // namespace

s32 nes_kb_name_to_scancode(const char* name) { return static_cast<s32>(TrelvanV4::name_to_scancode(name)); }

// Reads the file again each time and clears file_refused, so a path refused earlier gets another
// try.
void rui_nes_binds_init(const char* path) { load(path); }

// 0 stands both for an unbound button and for a player or button outside the table.
s32 rui_nes_binds_get(const char* path, int player, int button) {
  ensure_loaded(path);
  return player_ok(player) && button_ok(button) ? s_nes.keys[player][button] : 0;
}

// The file holds key names, so a key that launcher_key_nameable refuses is dropped before table or
// file changes. One key may sit on several buttons, since duplicates are not looked for.
void rui_nes_binds_set(const char* path, int player, int button, s32 key) {
  ensure_loaded(path);
  if (!player_ok(player) || !button_ok(button) || !launcher_key_nameable(key)) return;
  s_nes.keys[player][button] = key;
  write_button(path, player, button);
}

// For a player without default keys this unbinds every button, each written as "None". Each button
// is a separate write to the file.
void rui_nes_binds_reset(const char* path, int player) {
  ensure_loaded(path);
  if (!player_ok(player)) return;
  player_defaults(player);
  for (int b = 0; b < RUI_NES_BUTTONS; ++b) write_button(path, player, b);
}

void rui_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
  ensure_loaded(path);
  if (mouse) *mouse = s_nes.zapper_mouse;
  if (crosshair) *crosshair = s_nes.zapper_crosshair;
}

// Any nonzero value is stored as 1. Both switches are written even if only one has changed.
void rui_nes_zapper_set(const char* path, int mouse, int crosshair) {
  ensure_loaded(path);
  s_nes.zapper_mouse = mouse ? 1 : 0;
  s_nes.zapper_crosshair = crosshair ? 1 : 0;
  write_key(path, "zapper", "mouse", s_nes.zapper_mouse ? "true" : "false");
  write_key(path, "zapper", "crosshair", s_nes.zapper_crosshair ? "true" : "false");
}

s32 rui_nes_camera_bind_get(const char* path, int slot) {
  ensure_loaded(path);
  return slot_ok(slot) ? s_nes.camera[slot] : 0;
}

// Follows the same rule as the buttons: a bad slot or a key without a usable name changes nothing.
void rui_nes_camera_bind_set(const char* path, int slot, s32 key) {
  ensure_loaded(path);
  if (!slot_ok(slot) || !launcher_key_nameable(key)) return;
  s_nes.camera[slot] = key;
  write_camera(path, slot);
}

// Restores all the slots in memory first, then writes them one by one, so a failed write does not
// stop the rest.
void rui_nes_camera_bind_reset(const char* path) {
  ensure_loaded(path);
  std::memcpy(s_nes.camera, kDefaultCamera, sizeof s_nes.camera);
  for (int s = 0; s < RUI_NES_CAMERA_BINDS; ++s) write_camera(path, s);
}
