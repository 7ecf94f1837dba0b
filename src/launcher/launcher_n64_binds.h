// The launcher's side of the N64 profile's bindings: input.cfg, the runner's
// own file of two keyboard and two gamepad bindings per N64 input, and the
// per-pad profiles kept in input.ini beside it through the gamepad binding
// store. Part of the launcher library for other consoles' hosts; this
// program never runs the profile.
#pragma once
#include <cstddef>

#include "core/psx_types.h"
#include "launcher/launcher_model.h"

constexpr int RUI_N64_INPUTS = 18;
constexpr int RUI_N64_DEVICES = 2;  // 0 keyboard "kb", 1 gamepad "pad" (shared by every pad)
constexpr int RUI_N64_SLOTS = 2;

enum RuiN64BindType : s32 {
  RUI_N64_BIND_NONE = 0,  // value -1
  RUI_N64_BIND_KEY = 1,   // SDL scancode
  RUI_N64_BIND_BUTTON = 2,
  RUI_N64_BIND_AXIS_POS = 3,
  RUI_N64_BIND_AXIS_NEG = 4,
  RUI_N64_BIND_JOYBTN = 5,  // raw joystick numbers from here on
  RUI_N64_BIND_JOYAXIS_POS = 6,
  RUI_N64_BIND_JOYAXIS_NEG = 7,
  RUI_N64_BIND_TYPES = 8,
};

// Largest value input.cfg may hold: a key is an SDL scancode (below 512),
// every other kind a small controller or joystick number.
constexpr s32 RUI_N64_KEY_MAX = 511;
constexpr s32 RUI_N64_INDEX_MAX = 255;

struct RuiN64Binding {
  s32 type;
  s32 value;
};
static_assert(sizeof(RuiN64Binding) == 8);

// The input names of input.cfg, in input order.
extern const char* const kN64InputKey[RUI_N64_INPUTS];
extern const RuiN64Binding kN64DefaultsKb[RUI_N64_INPUTS][RUI_N64_SLOTS];
extern const RuiN64Binding kN64DefaultsPad[RUI_N64_INPUTS][RUI_N64_SLOTS];

// Every operation takes the path of input.cfg (null or empty: "input.cfg")
// and loads it on first use, or when the path differs from the one loaded;
// a missing file leaves the defaults and is written on the first change.
PSX_EXPORT void rui_n64_binds_init(const char* path);
// Type 0 and value -1 outside the table.
PSX_EXPORT void rui_n64_binds_get(const char* path, int device, int input, int slot, s32* type, s32* value);
// A type outside 0..7, or a value outside its kind's range, changes nothing.
PSX_EXPORT void rui_n64_binds_set(const char* path, int device, int input, int slot, s32 type, s32 value);
// The device's 36 bindings back to its defaults.
PSX_EXPORT void rui_n64_binds_reset_device(const char* path, int device);
PSX_EXPORT void rui_n64_binds_label(s32 type, s32 value, char* out, int size);
// input.ini beside `path` (null: beside "input.cfg"); 1 when it fits.
PSX_EXPORT int rui_n64_pad_binds_path(const char* path, char* out, int size);

// The N64 gamepad profiles of input.ini; the first argument is its path.
PSX_EXPORT int rui_n64_pad_binds_init(const char* path);
PSX_EXPORT void rui_n64_pad_binds_source(const char* path, const char* guid, int button, char* out, int size);
PSX_EXPORT [[nodiscard]] int rui_n64_pad_binds_set(const char* path, const char* guid, int button, int type, int index,
                                      int direction);
PSX_EXPORT [[nodiscard]] int rui_n64_pad_binds_reset(const char* path, const char* guid);
PSX_EXPORT [[nodiscard]] int rui_n64_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
PSX_EXPORT [[nodiscard]] int rui_n64_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom,
                                               int deadzone);
PSX_EXPORT [[nodiscard]] int rui_n64_pad_binds_rename(const char* path, const char* guid, const char* name);
PSX_EXPORT [[nodiscard]] int rui_n64_pad_binds_delete(const char* path, const char* guid);
PSX_EXPORT int rui_n64_pad_binds_known_count(const char* path);
PSX_EXPORT int rui_n64_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size,
                                          char* name_out, int name_size);
PSX_EXPORT void rui_n64_pad_binds_name(const char* path, const char* guid, char* out, int size);
PSX_EXPORT int rui_n64_pad_binds_name_is_custom(const char* path, const char* guid);
PSX_EXPORT int rui_n64_pad_binds_deadzone(const char* path, const char* guid);

namespace TrelvanV4 {

// input.cfg as the front uses it: the keybinds path given at load, else
// "input.cfg".
const char* launcher_binds_n64_path();
// input.ini beside it; empty when the result would not fit.
const char* launcher_binds_n64_pad_path();

// The front's N64 operations; each does nothing unless the profile is "n64"
// and the player is 1..8.
void launcher_binds_n64_load(LauncherModel* m);
void launcher_binds_n64_fill_player(LauncherModel* m, int player);
// Keyboard unless the type is not a key and the player's source is gamepad.
void launcher_binds_set_field(LauncherModel* m, int player, int input, int slot, s32 type, s32 value);
void launcher_binds_n64_set_pad_button(LauncherModel* m, int player, int input, int type, int index,
                                       int direction);
void launcher_binds_n64_reset_player(LauncherModel* m, int player);
// Whether the profile is now on file (false for a refused player too).
[[nodiscard]] bool launcher_binds_save_n64_gamepad(LauncherModel* m, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* m, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* m, int player);

}  // namespace TrelvanV4
