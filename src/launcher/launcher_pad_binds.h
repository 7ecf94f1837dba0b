// The launcher's memory of every gamepad it has seen: which pad input drives
// each console button, the pad's display name and its stick deadzone, kept
// per console button layout in an INI file (for the PlayStation, input.ini
// beside keybinds.ini) that the game's own input reader also reads. Pads are
// keyed by the text form of their SDL joystick GUID.
#pragma once
#include <cstddef>
#include <string>

#include "core/psx_types.h"

constexpr int RUI_PAD_MAX_STORES = 4;
constexpr int RUI_PAD_MAX_DEVICES = 16;
constexpr int RUI_PAD_MAX_BUTTONS = 24;
constexpr size_t RUI_PAD_TOKEN_BYTES = 48;
constexpr size_t RUI_PAD_GUID_BYTES = 40;
constexpr size_t RUI_PAD_NAME_BYTES = 64;
constexpr size_t RUI_PAD_PATH_BYTES = 1024;

// One console's button layout.
struct RuiPadBindSpec {
  const char* const* key_names;       // lower case, as left of '=' in the file
  const char* const* default_tokens;  // SDL game-controller mapping words
  s32 button_count;                   // at most 24 are used; negative is 0
  s32 cardinal_count;                 // d-pad directions healed together
  s32 default_deadzone;               // percent, for a pad without a profile
  s32 key_width;                      // key column; <= 0: longest key, at least 11
  const char* seed_text;              // top of a file with no lines of its own
  const char* const* legacy_probes;   // prefixes every current file has; null-terminated, or null
  s32 cardinal_first;                 // index of the first d-pad direction
};

struct RuiPadDeviceMap {
  char guid[RUI_PAD_GUID_BYTES];  // lower case
  char name[RUI_PAD_NAME_BYTES];  // empty: none
  s32 name_custom;
  s32 deadzone;  // 0..100
  char mapping[RUI_PAD_MAX_BUTTONS][RUI_PAD_TOKEN_BYTES];
  s32 in_use;
};
static_assert(sizeof(RuiPadDeviceMap) == 40 + 64 + 4 + 4 + 24 * 48 + 4);

struct RuiPadBindStore {
  const RuiPadBindSpec* spec;  // null: free
  char default_mapping[RUI_PAD_MAX_BUTTONS][RUI_PAD_TOKEN_BYTES];
  RuiPadDeviceMap maps[RUI_PAD_MAX_DEVICES];
  s32 loaded;
  char path[RUI_PAD_PATH_BYTES];
};

extern const RuiPadBindSpec kPsxPadSpec;
extern const RuiPadBindSpec kSnesPadSpec;
extern const RuiPadBindSpec kN64PadSpec;

// Every operation takes the layout and the file path (null: "input.ini") and
// loads the file on first use, creating it when missing. A path longer than
// 1023 characters is refused: the operation does nothing. GUIDs are kept in
// lower case; one holding blanks, control characters, brackets, '=', '#' or
// ';' could not be written back as a section and is refused. Names have their
// control characters stored as blanks. A change is written at once: 0 when
// the file could not be written (errno says why), and the store then holds
// what the file does; 1 when written or when nothing was asked to change.
PSX_EXPORT int rui_pad_binds_init(const RuiPadBindSpec* spec, const char* path);
// The control's source as the game reads the file: the pad's own map when
// it has one, else [mapping]; "(unbound)" for none.
PSX_EXPORT void rui_pad_binds_label(const RuiPadBindSpec* spec, const char* path, const char* guid, int button,
                                    char* out, int size);
// type 1: gamepad button `index`; 2: axis `index`, direction < 0 its negative
// half; anything else unbinds.
PSX_EXPORT [[nodiscard]] int rui_pad_binds_set(const RuiPadBindSpec* spec, const char* path, const char* guid, int button,
                                  int type, int index, int direction);
PSX_EXPORT [[nodiscard]] int rui_pad_binds_reset(const RuiPadBindSpec* spec, const char* path, const char* guid);
// Records a pad seen at run time; a negative deadzone leaves it as it is.
PSX_EXPORT [[nodiscard]] int rui_pad_binds_remember(const RuiPadBindSpec* spec, const char* path, const char* guid,
                                       const char* name, int deadzone);
PSX_EXPORT [[nodiscard]] int rui_pad_binds_save_profile(const RuiPadBindSpec* spec, const char* path, const char* guid,
                                           const char* name, int custom, int deadzone);
PSX_EXPORT [[nodiscard]] int rui_pad_binds_rename(const RuiPadBindSpec* spec, const char* path, const char* guid,
                                     const char* name);
PSX_EXPORT [[nodiscard]] int rui_pad_binds_delete(const RuiPadBindSpec* spec, const char* path, const char* guid);
PSX_EXPORT int rui_pad_binds_known_count(const RuiPadBindSpec* spec, const char* path);
PSX_EXPORT int rui_pad_binds_known_at(const RuiPadBindSpec* spec, const char* path, int index, char* guid_out,
                                      int guid_size, char* name_out, int name_size);
PSX_EXPORT void rui_pad_binds_name(const RuiPadBindSpec* spec, const char* path, const char* guid, char* out,
                                   int size);
PSX_EXPORT int rui_pad_binds_name_is_custom(const RuiPadBindSpec* spec, const char* path, const char* guid);
PSX_EXPORT int rui_pad_binds_deadzone(const RuiPadBindSpec* spec, const char* path, const char* guid);
// 1 when `guid` can key a pad here: non-empty and one word, without blanks,
// control characters, brackets, '=', '#' or ';' (it becomes a section name).
PSX_EXPORT int rui_pad_binds_guid_ok(const char* guid);
// out = the folder of `base` (through its last '/') followed by `file`; `file`
// alone when base is null or has no '/'; empty when file is null or empty.
// A result that does not fit is refused (out empty, 0), never cut: a cut path
// names another file. 1 when written.
PSX_EXPORT int rui_pad_binds_sibling_path(const char* base, const char* file, char* out, int size);

namespace TrelvanV4 {

// SDL's word for a pad input: type 1 the game-controller button `index` (""
// when SDL has no name for it), type 2 the axis `index` ("axis" when SDL has
// no name) with "-" for a negative direction, else "+"; "" for other types.
std::string pad_input_token(int type, int index, int direction);

}  // namespace TrelvanV4
