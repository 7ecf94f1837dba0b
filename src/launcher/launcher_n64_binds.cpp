/*
 * Keeps the N64 bindings in one in-memory table, s_n64, backed by input.cfg, and passes the
 * per-pad profile calls on to the shared gamepad store with kN64PadSpec. A load fills the table
 * with the defaults and lays the file's lines over them. Getters and setters first make sure the
 * table belongs to the path they are given, and an accepted change rewrites the whole file. The
 * launcher functions at the end check profile and player, choose the device, call these operations
 * and refresh the label text in the model. A gamepad capture goes to the pad's own profile first,
 * then to the shared gamepad half of input.cfg.
 */
#include "launcher/launcher_n64_binds.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_bind_file.h"
#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_pad_binds.h"
#include "launcher/launcher_psx_binds.h"
#include "launcher/launcher_text.h"

// The position in this list is the input number that indexes both default tables and the binding
// table, so a reordering must be made in all of them. The words are also the file format: they are
// written as they stand and matched with their case on reading.
const char* const kN64InputKey[RUI_N64_INPUTS] = {
    "A",      "B",      "Z", "START", "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT",  "DPAD_RIGHT", "L",
    "R",      "C_UP",   "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP", "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};

namespace {

// Unbound is this one pair, type 0 with value -1, wherever a binding is cleared.
constexpr RuiN64Binding kNone = {RUI_N64_BIND_NONE, -1};
constexpr RuiN64Binding key(s32 code) { return {RUI_N64_BIND_KEY, code}; }
constexpr RuiN64Binding button(s32 b) { return {RUI_N64_BIND_BUTTON, b}; }
constexpr RuiN64Binding axis_pos(s32 a) { return {RUI_N64_BIND_AXIS_POS, a}; }
constexpr RuiN64Binding axis_neg(s32 a) { return {RUI_N64_BIND_AXIS_NEG, a}; }

}  // namespace

// Rows follow kN64InputKey and columns are the two slots: row 2, Z, has Left Shift first and Space
// second. Each input has a first-slot default here and in the pad table, which write_file leans on
// when it leaves out unbound slots.
const RuiN64Binding kN64DefaultsKb[RUI_N64_INPUTS][RUI_N64_SLOTS] = {
    {key(SDL_SCANCODE_X), kNone},
    {key(SDL_SCANCODE_Z), kNone},
    {key(SDL_SCANCODE_LSHIFT), key(SDL_SCANCODE_SPACE)},
    {key(SDL_SCANCODE_RETURN), key(SDL_SCANCODE_KP_ENTER)},
    {key(SDL_SCANCODE_UP), kNone},
    {key(SDL_SCANCODE_DOWN), kNone},
    {key(SDL_SCANCODE_LEFT), kNone},
    {key(SDL_SCANCODE_RIGHT), kNone},
    {key(SDL_SCANCODE_Q), kNone},
    {key(SDL_SCANCODE_E), kNone},
    {key(SDL_SCANCODE_I), kNone},
    {key(SDL_SCANCODE_K), kNone},
    {key(SDL_SCANCODE_J), kNone},
    {key(SDL_SCANCODE_L), kNone},
    {key(SDL_SCANCODE_W), kNone},
    {key(SDL_SCANCODE_S), kNone},
    {key(SDL_SCANCODE_A), kNone},
    {key(SDL_SCANCODE_D), kNone},
};

// The numbers are the ones kButtonLabel and the axis label tables are indexed by: START is button
// 6, "Start", and Z takes axes 4 and 5, "LT" and "RT". C_UP is the negative side of axis 3,
// "R-Stick Up".
const RuiN64Binding kN64DefaultsPad[RUI_N64_INPUTS][RUI_N64_SLOTS] = {
    {button(0), kNone},          {button(1), kNone},   {axis_pos(4), axis_pos(5)}, {button(6), kNone},
    {button(11), kNone},         {button(12), kNone},  {button(13), kNone},        {button(14), kNone},
    {button(9), kNone},          {button(10), kNone},  {axis_neg(3), kNone},       {axis_pos(3), kNone},
    {axis_neg(2), kNone},        {axis_pos(2), kNone}, {axis_neg(1), kNone},       {axis_pos(1), kNone},
    {axis_neg(0), kNone},        {axis_pos(0), kNone},
};

namespace {

constexpr const char* kDefaultFile = "input.cfg";
constexpr const char* kDeviceName[RUI_N64_DEVICES] = {"kb", "pad"};
// Field words by binding type; type 0 is written "none".
constexpr const char* kFieldName[RUI_N64_BIND_TYPES] = {"none",   "key",    "button",   "axis+",
                                                        "axis-", "joybtn", "joyaxis+", "joyaxis-"};
constexpr const char* kHeader =
    "# Castwick input bindings - managed by the launcher's\n"
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
constexpr size_t kLineMax = 255;

// Holds one file's bindings at a time; asking for another path replaces the contents. The path is
// stored after the default name has been filled in, so null, an empty string and "input.cfg" all
// count as the same file.
struct N64Table {
  bool loaded;
  std::string path;
  RuiN64Binding binds[RUI_N64_DEVICES][RUI_N64_INPUTS][RUI_N64_SLOTS];
};
N64Table s_n64{};

// Returns a pointer to the first of the device's 18 rows, so the result is indexed as
// [input][slot]. A device other than 0 gets the pad table; callers pass only 0 or 1.
const RuiN64Binding (*defaults_of(int device))[RUI_N64_SLOTS] {
  return device == 0 ? kN64DefaultsKb : kN64DefaultsPad;
}

// Guards the indexes that come in through the exported functions, before they reach the table.
bool in_table(int device, int input, int slot) {
  return device >= 0 && device < RUI_N64_DEVICES && input >= 0 && input < RUI_N64_INPUTS && slot >= 0 &&
         slot < RUI_N64_SLOTS;
}

// Values come from a file the player may edit and are later handed to SDL as
// scancodes and controller numbers: each kind keeps to its range.
bool binding_ok(s32 type, s32 value) {
  // Unbound passes with whatever value comes along; rui_n64_binds_set then stores kNone, so the
  // stray value is not kept.
  if (type == RUI_N64_BIND_NONE) return true;
  if (type == RUI_N64_BIND_KEY) return value >= 0 && value <= RUI_N64_KEY_MAX;
  // Types 2 to 7 share the range 0..255. Refusing type 8 and above also keeps kFieldName[b.type]
  // in write_file within its eight words.
  return type > RUI_N64_BIND_KEY && type < RUI_N64_BIND_TYPES && value >= 0 && value <= RUI_N64_INDEX_MAX;
}

// Both load and ensure_loaded go through here; if only one did, a null path would never compare
// equal to the stored name and each call would reload.
const char* path_or_default(const char* path) { return path && *path ? path : kDefaultFile; }

void set_device_defaults(int device) {
  // The size is taken from the destination array, 18 inputs by 2 slots by 8 bytes = 288, because
  // defaults_of returns only a pointer. The other device's half is untouched.
  std::memcpy(s_n64.binds[device], defaults_of(device), sizeof s_n64.binds[device]);
}

// Exact match, case included; -1 when the word is not in the list.
int index_of(const std::string& word, const char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (word == names[i]) return i;
  return -1;
}

// A whole decimal number of at most 4 digits (the largest value is 511).
bool parse_number(const std::string& text, s32* out) {
  // The length limit keeps the sum at 9999 or below, so it cannot overflow. A sign or a space
  // fails the digit test, and the range of the binding's kind is checked later by binding_ok.
  if (text.empty() || text.size() > 4) return false;
  s32 v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // "511" builds up as 5, 51, 511.
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// Takes one line apart and stores it only when each part is valid; a bad line leaves the binding
// as it was. "pad.Z.1=axis+:5" splits into target "pad.Z.1" and field "axis+:5", which gives
// device 1, input 2, slot 1, type 3 and value 5. Spaces are not trimmed, so "kb.A.0 = key:4" is
// ignored because its slot text is "0 ".
void read_line(const std::string& line) {
  if (line.empty() || line[0] == '#') return;
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  const std::string target = line.substr(0, eq);
  const std::string field = line.substr(eq + 1);
  const size_t first = target.find('.');
  const size_t last = target.rfind('.');
  // The two positions are equal when the target has just one dot, and a target needs two. With
  // three or more, the middle part contains a dot and matches no input name.
  if (first == std::string::npos || first == last) return;
  const int device = index_of(target.substr(0, first), kDeviceName, RUI_N64_DEVICES);
  const int input = index_of(target.substr(first + 1, last - first - 1), kN64InputKey, RUI_N64_INPUTS);
  const std::string slot_text = target.substr(last + 1);
  const int slot = slot_text == "0" ? 0 : slot_text == "1" ? 1 : -1;
  if (device < 0 || input < 0 || slot < 0) return;
  RuiN64Binding b = kNone;
  if (field != "none") {
    const size_t colon = field.find(':');
    if (colon == std::string::npos) return;
    const int type = index_of(field.substr(0, colon), kFieldName, RUI_N64_BIND_TYPES);
    // An unknown word gives -1 and "none:5" gives 0; both are refused, since unbound is only ever
    // the bare word handled above.
    if (type <= RUI_N64_BIND_NONE || !parse_number(field.substr(colon + 1), &b.value)) return;
    b.type = type;
    if (!binding_ok(b.type, b.value)) return;
  }
  // Line order matters here: a first-slot line wipes a second-slot line that came before it, which
  // is why slot 0 has to be written first. With the default Left Shift and Space on Z, the lone
  // line "kb.Z.0=key:4" leaves Z on key 4 only.
  RuiN64Binding* slots = s_n64.binds[device][input];
  slots[slot] = b;
  // A first-slot line stands for the whole input: the second slot needs a
  // line of its own to stay bound.
  if (slot == 0) slots[1] = kNone;
}

// The defaults go in first, so an input the file does not mention keeps its default. The loaded
// flag is set whether or not the file could be read, so a missing file is not looked for again on
// each call.
void load(const char* path) {
  for (int d = 0; d < RUI_N64_DEVICES; ++d) set_device_defaults(d);
  s_n64.loaded = true;
  s_n64.path = path_or_default(path);
  // A missing file keeps the defaults and is written on the first change.
  TrelvanV4::bind_file_each_line(s_n64.path.c_str(), kLineMax, [](char* text) {
    std::string line = text;
    // Without this, a file with CRLF line ends would lose its lines: "none\r" is not "none", and
    // the carriage return would fail parse_number.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    read_line(line);
  });
}

// Compares paths only. An edit made to the file by hand is not noticed until rui_n64_binds_init
// runs or another path is loaded.
void ensure_loaded(const char* path) {
  if (!s_n64.loaded || s_n64.path != path_or_default(path)) load(path);
}

// Builds the full text from the header and the table, both devices included, then replaces the
// file. Comments or unknown lines a player added are therefore not carried over.
bool write_file() {
  std::string out = kHeader;
  // The longest line, "pad.STICK_RIGHT.1=joyaxis+:255", has 30 characters before its line end, so
  // the buffer has ample room.
  char line[96];
  for (int d = 0; d < RUI_N64_DEVICES; ++d) {
    for (int i = 0; i < RUI_N64_INPUTS; ++i) {
      for (int s = 0; s < RUI_N64_SLOTS; ++s) {
        const RuiN64Binding& b = s_n64.binds[d][i][s];
        if (b.type == RUI_N64_BIND_NONE) {
          // A reload starts from the defaults: an input the player unbound
          // says so, or its default would come back.
          if (defaults_of(d)[i][s].type == RUI_N64_BIND_NONE) continue;
          std::snprintf(line, sizeof line, "%s.%s.%d=none\n", kDeviceName[d], kN64InputKey[i], s);
        } else {
          // The type can index the words directly because the table takes only defaults and
          // bindings that passed binding_ok.
          std::snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kDeviceName[d], kN64InputKey[i], s,
                        kFieldName[b.type], b.value);
        }
        out += line;
      }
    }
  }
  return TrelvanV4::bind_file_replace(s_n64.path.c_str(), out);
}

// The size is tested while still signed; a negative one would turn into a huge size_t in the cast.
void copy_out(char* out, int size, const char* text) {
  if (out && size > 0) TrelvanV4::copy_str(out, static_cast<size_t>(size), text);
}

const char* const kButtonLabel[] = {"A",  "B",  "X",        "Y",          "Back",       "Guide",
                                    "Start", "L3", "R3",    "LB",         "RB",         "D-Pad Up",
                                    "D-Pad Down", "D-Pad Left", "D-Pad Right"};
// The triggers, axes 4 and 5, carry the same name in both directions, while a stick's name changes
// with the side.
const char* const kAxisPosLabel[] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
const char* const kAxisNegLabel[] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};

// The table's length is deduced from its type, so adding a label needs no change here. The sign is
// tested before the cast, and a number beyond the table gets the general word: button 15 reads
// "Button".
template <size_t N>
const char* name_or(const char* const (&names)[N], s32 i, const char* other) {
  return i >= 0 && static_cast<size_t>(i) < N ? names[i] : other;
}

}  // namespace

// Reads the file again even if this path is already loaded, unlike the other operations.
void rui_n64_binds_init(const char* path) { load(path); }

void rui_n64_binds_get(const char* path, int device, int input, int slot, s32* type, s32* value) {
  ensure_loaded(path);
  const RuiN64Binding b = in_table(device, input, slot) ? s_n64.binds[device][input][slot] : kNone;
  if (type) *type = b.type;
  if (value) *value = b.value;
}

// Refused input leaves both table and file alone. Unlike a first-slot line in read_line, setting
// slot 0 here keeps slot 1; since write_file then writes a line for each bound slot, the pair
// survives a reload.
void rui_n64_binds_set(const char* path, int device, int input, int slot, s32 type, s32 value) {
  ensure_loaded(path);
  if (!in_table(device, input, slot) || !binding_ok(type, value)) return;
  s_n64.binds[device][input][slot] = type == RUI_N64_BIND_NONE ? kNone : RuiN64Binding{type, value};
  write_file();
}

void rui_n64_binds_reset_device(const char* path, int device) {
  ensure_loaded(path);
  if (device < 0 || device >= RUI_N64_DEVICES) return;
  // Only this device goes back to its defaults, but the write that follows covers both, so the
  // other device's bindings are kept.
  set_device_defaults(device);
  write_file();
}

// The label points either at a fixed string or at the local buffer, so it is copied out before
// returning.
void rui_n64_binds_label(s32 type, s32 value, char* out, int size) {
  char text[32];
  const char* label = "\xE2\x80\x94";  // an em dash: nothing bound
  switch (type) {
    case RUI_N64_BIND_KEY: {
      const char* n = value > 0 && value < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(value))
                                                              : nullptr;
      // SDL gives an empty name for a scancode it has no word for; such a key, and scancode 0,
      // shows its number instead, as in "Key 0".
      if (n && *n) {
        label = n;
      } else {
        std::snprintf(text, sizeof text, "Key %d", value);
        label = text;
      }
      break;
    }
    case RUI_N64_BIND_BUTTON: label = name_or(kButtonLabel, value, "Button"); break;
    case RUI_N64_BIND_AXIS_POS: label = name_or(kAxisPosLabel, value, "Axis+"); break;
    case RUI_N64_BIND_AXIS_NEG: label = name_or(kAxisNegLabel, value, "Axis-"); break;
    case RUI_N64_BIND_JOYBTN:
      std::snprintf(text, sizeof text, "Btn %d", value);
      label = text;
      break;
    case RUI_N64_BIND_JOYAXIS_POS:
    case RUI_N64_BIND_JOYAXIS_NEG:
      // Type 7 with value 2 reads "Axis 2-".
      std::snprintf(text, sizeof text, "Axis %d%c", value, type == RUI_N64_BIND_JOYAXIS_POS ? '+' : '-');
      label = text;
      break;
    default: break;
  }
  copy_out(out, size, label);
}

// Takes the path of input.cfg, with the same default for null, whereas the profile functions below
// take the resulting input.ini path.
int rui_n64_pad_binds_path(const char* path, char* out, int size) {
  return rui_pad_binds_sibling_path(path_or_default(path), "input.ini", out, size);
}

int rui_n64_pad_binds_init(const char* path) { return rui_pad_binds_init(&kN64PadSpec, path); }
void rui_n64_pad_binds_source(const char* path, const char* guid, int button, char* out, int size) {
  rui_pad_binds_label(&kN64PadSpec, path, guid, button, out, size);
}
int rui_n64_pad_binds_set(const char* path, const char* guid, int button, int type, int index, int direction) {
  return rui_pad_binds_set(&kN64PadSpec, path, guid, button, type, index, direction);
}
int rui_n64_pad_binds_reset(const char* path, const char* guid) { return rui_pad_binds_reset(&kN64PadSpec, path, guid); }
int rui_n64_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) {
  return rui_pad_binds_remember(&kN64PadSpec, path, guid, name, deadzone);
}
int rui_n64_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone) {
  return rui_pad_binds_save_profile(&kN64PadSpec, path, guid, name, custom, deadzone);
}
int rui_n64_pad_binds_rename(const char* path, const char* guid, const char* name) {
  return rui_pad_binds_rename(&kN64PadSpec, path, guid, name);
}
int rui_n64_pad_binds_delete(const char* path, const char* guid) { return rui_pad_binds_delete(&kN64PadSpec, path, guid); }
int rui_n64_pad_binds_known_count(const char* path) { return rui_pad_binds_known_count(&kN64PadSpec, path); }
int rui_n64_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size, char* name_out,
                               int name_size) {
  return rui_pad_binds_known_at(&kN64PadSpec, path, index, guid_out, guid_size, name_out, name_size);
}
void rui_n64_pad_binds_name(const char* path, const char* guid, char* out, int size) {
  rui_pad_binds_name(&kN64PadSpec, path, guid, out, size);
}
int rui_n64_pad_binds_name_is_custom(const char* path, const char* guid) {
  return rui_pad_binds_name_is_custom(&kN64PadSpec, path, guid);
}
int rui_n64_pad_binds_deadzone(const char* path, const char* guid) {
  return rui_pad_binds_deadzone(&kN64PadSpec, path, guid);
}

namespace TrelvanV4 {

namespace {

// One buffer shared by all calls: the pointer launcher_binds_n64_pad_path returns stays valid, but
// each call writes the text afresh.
char s_n64_pad_path[kLauncherBindPathBytes];

// Device numbers of the binding table, in the order of kDeviceName.
constexpr int kKeyboard = 0;
constexpr int kGamepad = 1;

// Players count from 1 here, while the model's arrays count from 0; callers subtract 1 only after
// this check has passed.
bool n64_player(const LauncherModel* m, int player) {
  return launcher_binds_profile_is(m, "n64") && player >= 1 && player <= kLauncherPlayers;
}

// The bindings in input.cfg are shared by all players, so a change made for one can alter the
// labels of the others.
void refill_all(LauncherModel* m) {
  for (int p = 1; p <= kLauncherPlayers; ++p) reload_player_display(m, p);
}

}  // namespace

const char* launcher_binds_n64_path() { return launcher_keybinds_file(kDefaultFile); }

const char* launcher_binds_n64_pad_path() {
  rui_n64_pad_binds_path(launcher_binds_n64_path(), s_n64_pad_path, sizeof s_n64_pad_path);
  return s_n64_pad_path;
}

void launcher_binds_n64_load(LauncherModel* m) {
  if (!launcher_binds_profile_is(m, "n64")) return;
  rui_n64_binds_init(launcher_binds_n64_path());
  rui_n64_pad_binds_init(launcher_binds_n64_pad_path());
}

// The keyboard labels are the same for each player and show only slot 0; a second key, such as
// Space on Z, does not appear. The pad labels come from the profile of the player's own pad.
void launcher_binds_n64_fill_player(LauncherModel* m, int player) {
  if (!n64_player(m, player)) return;
  const int p = player - 1;
  // Keeps the text alive while guid points into it; the functions below do the same.
  const std::string guid_text = launcher_binds_guid(m, player);
  const char* guid = guid_text.c_str();
  const char* pad_path = launcher_binds_n64_pad_path();
  for (int i = 0; i < RUI_N64_INPUTS; ++i) {
    s32 type = 0, value = -1;
    rui_n64_binds_get(launcher_binds_n64_path(), kKeyboard, i, 0, &type, &value);
    rui_n64_binds_label(type, value, m->key_label[p][i], kLauncherLabelMax);
    rui_n64_pad_binds_source(pad_path, guid, i, m->pad_label[p][i], kLauncherLabelMax);
  }
}

void launcher_binds_set_field(LauncherModel* m, int player, int input, int slot, s32 type, s32 value) {
  if (!n64_player(m, player) || input < 0 || input >= RUI_N64_INPUTS) return;
  // A key goes to the keyboard half even for a player on a gamepad. Clearing, type 0, follows the
  // player's source, so it unbinds the device that player uses.
  const bool pad = type != RUI_N64_BIND_KEY && m->settings.source[player - 1] == kLauncherSourceGamepad;
  // The slot is not checked above; rui_n64_binds_set ignores one outside 0..1.
  rui_n64_binds_set(launcher_binds_n64_path(), pad ? kGamepad : kKeyboard, input, slot, type, value);
  refill_all(m);
}

// Stores a captured button or axis in two places. The pad's profile comes first, and input.cfg is
// changed only after that has been saved.
void launcher_binds_n64_set_pad_button(LauncherModel* m, int player, int input, int type, int index,
                                       int direction) {
  if (!n64_player(m, player) || input < 0 || input >= RUI_N64_INPUTS) return;
  const std::string guid_text = launcher_binds_guid(m, player);
  const char* guid = guid_text.c_str();
  // Profiles are kept by guid, so without one there is nothing to store under.
  if (!*guid) return;
  const char* pad_path = launcher_binds_n64_pad_path();
  const int p = player - 1;
  // The pad is remembered only if the binding itself was saved. When either step fails, the label
  // is read back from the store and input.cfg stays as it was.
  if (!launcher_model_saved(m, rui_n64_pad_binds_set(pad_path, guid, input, type, index, direction), pad_path) ||
      !launcher_model_saved(m, rui_n64_pad_binds_remember(pad_path, guid, m->pad_name[p], -1), pad_path)) {
    rui_n64_pad_binds_source(pad_path, guid, input, m->pad_label[p][input], kLauncherLabelMax);
    return;
  }
  // The runner reads one gamepad binding per input from input.cfg, shared by
  // every pad: the latest capture is that binding.
  RuiN64Binding b = kNone;
  // Type 1 is a button and 2 an axis; other types unbind. Type 2, index 3, direction -1 becomes
  // "axis-:3" in the file, and a direction of 0 counts as positive.
  if (type == 1)
    b = button(index);
  else if (type == 2)
    b = direction < 0 ? axis_neg(index) : axis_pos(index);
  // Only the first slot is replaced, so a second binding, like axis 5 on Z by default, stays in
  // force.
  rui_n64_binds_set(launcher_binds_n64_path(), kGamepad, input, 0, b.type, b.value);
  rui_n64_pad_binds_source(pad_path, guid, input, m->pad_label[p][input], kLauncherLabelMax);
}

void launcher_binds_n64_reset_player(LauncherModel* m, int player) {
  if (!n64_player(m, player)) return;
  const std::string guid_text = launcher_binds_guid(m, player);
  const char* guid = guid_text.c_str();
  // A gamepad player without a guid falls to the other branch and resets the keyboard half.
  if (m->settings.source[player - 1] == kLauncherSourceGamepad && *guid) {
    const char* pad_path = launcher_binds_n64_pad_path();
    launcher_model_saved(m, rui_n64_pad_binds_reset(pad_path, guid), pad_path);
    // The pad half belongs to every gamepad, so resetting one pad's profile also returns this
    // shared half to its defaults.
    rui_n64_binds_reset_device(launcher_binds_n64_path(), kGamepad);
  } else {
    rui_n64_binds_reset_device(launcher_binds_n64_path(), kKeyboard);
  }
  refill_all(m);
}

// Saves the player's pad under a name with its deadzone. A pad without a real name gets a fallback
// made from its guid.
bool launcher_binds_save_n64_gamepad(LauncherModel* m, int player) {
  if (!n64_player(m, player) || m->settings.source[player - 1] != kLauncherSourceGamepad) return false;
  const std::string guid_text = launcher_binds_guid(m, player);
  const char* guid = guid_text.c_str();
  if (!*guid) return false;
  const int p = player - 1;
  const char* pad_path = launcher_binds_n64_pad_path();
  char name[kLauncherPadNameMax];
  if (launcher_binds_real_name(m->pad_name[p]))
    copy_str(name, sizeof name, m->pad_name[p]);
  else
    launcher_binds_fallback_pad_name(guid, name, sizeof name);
  // Passes on the flag already stored, so saving does not by itself turn a name into a custom one.
  const int custom = rui_n64_pad_binds_name_is_custom(pad_path, guid);
  const bool written =
      launcher_model_saved(m,
                           rui_n64_pad_binds_save_profile(pad_path, guid, name, custom,
                                                          std::clamp(m->settings.deadzone[p], 0, 100)),
                           pad_path) != 0;
  // The model takes the name only once it is on file. After a failed save the deadzone is read
  // back from the store, so the menu does not show an unsaved value.
  if (written)
    launcher_binds_store_pad_name(m, player, name);
  else
    m->settings.deadzone[p] = rui_n64_pad_binds_deadzone(pad_path, guid);
  refill_all(m);
  return written;
}

void launcher_binds_rename_n64_gamepad(LauncherModel* m, int player, const char* name) {
  if (!n64_player(m, player) || !name || !*name) return;
  const std::string guid_text = launcher_binds_guid(m, player);
  const char* guid = guid_text.c_str();
  if (!*guid) return;
  const char* pad_path = launcher_binds_n64_pad_path();
  // The model's name changes only after the store has saved it, so the two do not drift apart.
  if (launcher_model_saved(m, rui_n64_pad_binds_rename(pad_path, guid, name), pad_path))
    launcher_binds_store_pad_name(m, player, name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* m, int player) {
  if (!n64_player(m, player)) return;
  const std::string guid = launcher_binds_guid(m, player);
  if (guid.empty()) return;
  const char* pad_path = launcher_binds_n64_pad_path();
  // On failure the pad stays assigned, because its profile is still there; it is released only
  // once the deletion is saved.
  if (!launcher_model_saved(m, rui_n64_pad_binds_delete(pad_path, guid.c_str()), pad_path)) return;
  launcher_binds_release_pad(m, guid);
  refill_all(m);
}

}  // namespace TrelvanV4
