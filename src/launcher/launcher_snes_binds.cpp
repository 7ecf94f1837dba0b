/*
 * Moves SNES gamepad layouts between the players' lists in config.ini, the per-pad sections there,
 * and the labels and names in the launcher model. A layout is twelve tokens in config order; the
 * launcher numbers the same buttons differently, and kSnesUiToGamepadConfig bridges the two. A
 * change to one button reads the player's list, alters it and writes the whole list back, so
 * config.ini holds the current layout. The snes_gamepad functions count players from 0, the
 * launcher_binds functions from 1. The rui_snes store wrappers work on the pad file named by their
 * path argument instead.
 */
#include "launcher/launcher_snes_binds.h"

#include <SDL.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_helpers.h"
#include "core/save_failure.h"
#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_pad_binds.h"
#include "launcher/launcher_text.h"

// The first four positions agree in both orders and the rest are permuted: UI 4 maps to position 6
// (default "B"), UI 10 to 5 ("Start") and UI 11 to 4 ("Back"). Each position must appear exactly
// once, or two UI buttons would share a token and another position could not be bound.
const int kSnesUiToGamepadConfig[RUI_SNES_PAD_BUTTONS] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

// Indexed by SDL's game controller button value, so the order must follow SDL's: index 9 is the
// left shoulder, hence "Lb". SDL reports the triggers as axes, so they have no entry here.
const char* const kSnesButtonToken[RUI_SNES_TOKEN_BUTTONS] = {
    "A", "B", "X", "Y", "Back", "Guide", "Start", "L3", "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

// Entry i is the default for position i of a Controls value, so a reordering here has to go with
// one in kSnesUiToGamepadConfig.
const char* const kSnesDefaultTokens[RUI_SNES_PAD_BUTTONS] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight",
                                                              "Back",   "Start",    "B",        "A",
                                                              "Y",      "X",        "Lb",       "Rb"};

namespace {

using TrelvanV4::LauncherModel;
using Tokens = char[RUI_SNES_PAD_BUTTONS][RUI_SNES_TOKEN_BYTES];

constexpr const char* kGamepadMapSection = "GamepadMap";
// Indexed by the player counted from 0. These are keys of the GamepadMap section; a pad's own
// section uses "Controls" whichever player holds the pad.
constexpr const char* kControlsKey[2] = {"Controls", "ControlsP2"};
constexpr int kDefaultDeadzone = 10;
constexpr size_t kLegacyTokenMax = 23;

struct LegacyToken {
  const char* config;
  const char* store;
};
// Several config spellings may share one store word, as "l1" and "lb" do. Lower case is enough
// because the lookup ignores case.
constexpr LegacyToken kLegacyToken[] = {
    {"dpadup", "dpup"},   {"dpaddown", "dpdown"},   {"dpadleft", "dpleft"}, {"dpadright", "dpright"},
    {"a", "a"},           {"b", "b"},               {"x", "x"},             {"y", "y"},
    {"back", "back"},     {"start", "start"},       {"guide", "guide"},     {"l1", "leftshoulder"},
    {"lb", "leftshoulder"}, {"r1", "rightshoulder"}, {"rb", "rightshoulder"}, {"l2", "lefttrigger"},
    {"r2", "righttrigger"}, {"l3", "leftstick"},    {"r3", "rightstick"},
};

void set_defaults(Tokens tokens) {
  for (int i = 0; i < RUI_SNES_PAD_BUTTONS; ++i)
    TrelvanV4::copy_str(tokens[i], RUI_SNES_TOKEN_BYTES, kSnesDefaultTokens[i]);
}

// A Controls value over the tokens: cut at "#", split at commas, each token
// trimmed into the next position; positions the value lacks keep theirs. An
// empty value holds no tokens.
void split_tokens(const std::string& raw, Tokens tokens) {
  // Cutting before trimming also drops the blanks in front of the "#". Without a "#", find gives
  // npos and substr keeps the whole text.
  const std::string value = trim_copy(raw.substr(0, raw.find('#')));
  if (value.empty()) return;
  size_t start = 0;
  // "A,,B" sets positions 0 to 2 to "A", "" and "B" and leaves 3 to 11 alone: an empty piece
  // between commas overwrites, which means unbound, while a missing piece does not. Anything after
  // the twelfth token is ignored.
  for (int pos = 0; pos < RUI_SNES_PAD_BUTTONS; ++pos) {
    const size_t comma = value.find(',', start);
    const std::string token = trim_copy(value.substr(start, comma == std::string::npos ? comma : comma - start));
    TrelvanV4::copy_str(tokens[pos], RUI_SNES_TOKEN_BYTES, token.c_str());
    if (comma == std::string::npos) break;
    // After a trailing comma, start equals value.size(). substr accepts that and gives an empty
    // token, so an unbound last button is read back as unbound.
    start = comma + 1;
  }
}

// An unbound button still takes its place between the commas, so the later positions do not shift
// when split_tokens reads the text. Even twelve empty tokens leave eleven commas, which keeps a
// fully unbound layout distinct from an empty value, for which the defaults stand.
std::string join_tokens(const char (*tokens)[RUI_SNES_TOKEN_BYTES]) {
  std::string out;
  for (int i = 0; i < RUI_SNES_PAD_BUTTONS; ++i) {
    if (i) out += ", ";
    out += tokens[i];
  }
  return out;
}

// Takes the index form, 0 or 1, that kControlsKey needs; snes_player below takes 1 or 2. Front
// functions convert with player - 1 before calling the snes_gamepad functions.
bool player_ok(int player) { return player == 0 || player == 1; }

std::string controller_section(const char* guid) { return std::string("Controller.") + guid; }

// The front's guard: the snes profile, player 1 or 2.
bool snes_player(const LauncherModel* m, int player) {
  return TrelvanV4::is_snes_profile(m) && (player == 1 || player == 2);
}

// The player's pad GUID when it can name a section, else empty.
std::string section_guid(const LauncherModel* m, int player) {
  // An empty result tells the callers to stop before they build a section name from it.
  std::string guid = TrelvanV4::launcher_binds_guid(m, player);
  return rui_pad_binds_guid_ok(guid.c_str()) ? guid : std::string();
}

bool write_controller_key(const char* guid, const char* key, const char* value) {
  return TrelvanV4::launcher_ini_kv_write(TrelvanV4::launcher_config_ini_path(), controller_section(guid).c_str(),
                                          key, value) != 0;
}

}  // namespace

int rui_snes_pad_binds_init(const char* path) { return rui_pad_binds_init(&kSnesPadSpec, path); }
void rui_snes_pad_binds_label(const char* path, const char* guid, int button, char* out, int size) {
  rui_pad_binds_label(&kSnesPadSpec, path, guid, button, out, size);
}
int rui_snes_pad_binds_set(const char* path, const char* guid, int button, int type, int index, int direction) {
  return rui_pad_binds_set(&kSnesPadSpec, path, guid, button, type, index, direction);
}
int rui_snes_pad_binds_reset(const char* path, const char* guid) { return rui_pad_binds_reset(&kSnesPadSpec, path, guid); }
int rui_snes_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) {
  return rui_pad_binds_remember(&kSnesPadSpec, path, guid, name, deadzone);
}
int rui_snes_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom,
                                     int deadzone) {
  return rui_pad_binds_save_profile(&kSnesPadSpec, path, guid, name, custom, deadzone);
}
int rui_snes_pad_binds_rename(const char* path, const char* guid, const char* name) {
  return rui_pad_binds_rename(&kSnesPadSpec, path, guid, name);
}
int rui_snes_pad_binds_delete(const char* path, const char* guid) {
  return rui_pad_binds_delete(&kSnesPadSpec, path, guid);
}
int rui_snes_pad_binds_known_count(const char* path) { return rui_pad_binds_known_count(&kSnesPadSpec, path); }
int rui_snes_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size, char* name_out,
                                int name_size) {
  return rui_pad_binds_known_at(&kSnesPadSpec, path, index, guid_out, guid_size, name_out, name_size);
}
void rui_snes_pad_binds_name(const char* path, const char* guid, char* out, int size) {
  rui_pad_binds_name(&kSnesPadSpec, path, guid, out, size);
}
int rui_snes_pad_binds_name_is_custom(const char* path, const char* guid) {
  return rui_pad_binds_name_is_custom(&kSnesPadSpec, path, guid);
}
int rui_snes_pad_binds_deadzone(const char* path, const char* guid) {
  return rui_pad_binds_deadzone(&kSnesPadSpec, path, guid);
}

int rui_snes_pad_binds_index_from_ui(int ui) {
  return ui >= 0 && ui < RUI_SNES_PAD_BUTTONS ? kSnesUiToGamepadConfig[ui] : -1;
}

const char* rui_snes_pad_binds_legacy_token(const char* token) {
  // An empty token also ends in null, since no table entry has an empty config word.
  if (!token || std::strlen(token) > kLegacyTokenMax) return nullptr;
  for (const LegacyToken& t : kLegacyToken)
    if (strcasecmp(token, t.config) == 0) return t.store;
  return nullptr;
}

namespace TrelvanV4 {

bool token_eq(const char* a, const char* b) {
  // strcasecmp must not be given a null pointer, so null is settled first.
  if (!a || !b) return a == b;
  return strcasecmp(a, b) == 0;
}

void snes_gamepad_label(const char* token, char* out, size_t size) {
  struct Shown {
    const char* token;
    const char* label;
  };
  // Entries with the same text on both sides still matter: the match ignores case, so "back" is
  // shown as "Back". The face buttons are not listed and fall through to the plain copy at the
  // end.
  static constexpr Shown kShown[] = {
      {"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"}, {"DpadRight", "D-Pad Right"},
      {"Back", "Back"},       {"Guide", "Guide"},         {"Start", "Start"},         {"L1", "L1"},
      {"Lb", "L1"},           {"R1", "R1"},               {"Rb", "R1"},               {"L2", "L2"},
      {"R2", "R2"},           {"L3", "L3"},               {"R3", "R3"},
  };
  if (!token || !*token) {
    copy_str(out, size, kLauncherUnboundLabel);
    return;
  }
  for (const Shown& s : kShown) {
    if (token_eq(token, s.token)) {
      copy_str(out, size, s.label);
      return;
    }
  }
  copy_str(out, std::min(size, static_cast<size_t>(kLauncherLabelMax)), token);
}

int is_snes_profile(const LauncherModel* m) { return launcher_binds_profile_is(m, "snes"); }

int snes_profile_get(const char* guid, const char* key, char* out, size_t size) {
  // Cleared first, so a refused GUID or a missing key leaves an empty string in out rather than
  // old contents.
  copy_str(out, size, "");
  if (!rui_pad_binds_guid_ok(guid)) return 0;
  std::string value;
  launcher_ini_kv_read(launcher_config_ini_path(), controller_section(guid).c_str(), key, &value);
  copy_str(out, size, value.c_str());
  // Judged on the full value, not on the copy in out, so a caller that needs only presence can
  // pass a small buffer.
  return value.empty() ? 0 : 1;
}

void snes_gamepad_read_config_order(int player, char (*tokens)[RUI_SNES_TOKEN_BYTES]) {
  // Filled before the player check, so the caller has twelve usable tokens even for a bad player,
  // a missing key or an empty value.
  set_defaults(tokens);
  if (!player_ok(player)) return;
  std::string value;
  if (launcher_ini_kv_read(launcher_config_ini_path(), kGamepadMapSection, kControlsKey[player], &value))
    split_tokens(value, tokens);
}

void snes_gamepad_write_config_order(int player, const char (*tokens)[RUI_SNES_TOKEN_BYTES]) {
  if (!player_ok(player)) return;
  const char* path = launcher_config_ini_path();
  // The function returns nothing, so a failed write is reported on stderr alone, with errno from
  // the write giving the reason.
  if (!launcher_ini_kv_write(path, kGamepadMapSection, kControlsKey[player], join_tokens(tokens).c_str()))
    std::fprintf(stderr, "trelvan: gamepad order %s\n", save_failure_text(path, errno).c_str());
}

void snes_gamepad_read_controls(int player, char (*tokens)[RUI_SNES_TOKEN_BYTES]) {
  Tokens config;
  snes_gamepad_read_config_order(player, config);
  // Walks the launcher's order and fetches from the config order: tokens[4] comes from config[6],
  // tokens[10] from config[5].
  for (int ui = 0; ui < RUI_SNES_PAD_BUTTONS; ++ui)
    copy_str(tokens[ui], RUI_SNES_TOKEN_BYTES, config[kSnesUiToGamepadConfig[ui]]);
}

// The defaults are already in config order and need no mapping. Only config.ini changes; labels in
// the model stay until they are filled again.
void snes_gamepad_reset_player(int player) {
  Tokens tokens;
  set_defaults(tokens);
  snes_gamepad_write_config_order(player, tokens);
}

int launcher_binds_snes_profile_exists(const LauncherModel* m, int player) {
  if (!snes_player(m, player)) return 0;
  const std::string guid = section_guid(m, player);
  char value[RUI_SNES_TOKEN_BYTES];
  // Either key is enough. A deleted profile has both blanked and so counts as absent; a Deadzone
  // alone does not make a profile.
  return !guid.empty() && (snes_profile_get(guid.c_str(), "Controls", value, sizeof value) ||
                           snes_profile_get(guid.c_str(), "Name", value, sizeof value))
             ? 1
             : 0;
}

void launcher_binds_snes_fill_pad_labels(LauncherModel* m, int player) {
  if (!snes_player(m, player)) return;
  Tokens tokens;
  snes_gamepad_read_controls(player - 1, tokens);
  for (int ui = 0; ui < RUI_SNES_PAD_BUTTONS; ++ui)
    snes_gamepad_label(tokens[ui], m->pad_label[player - 1][ui], kLauncherLabelMax);
}

// Copies the pad's stored profile over the player's current setup. Without stored Controls the
// player's GamepadMap list stays as it is, and without a stored name so does the name, but the
// deadzone is set in either case, to the default if need be.
void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player) {
  if (!snes_player(m, player)) return;
  const std::string guid_text = section_guid(m, player);
  if (guid_text.empty()) return;
  const char* guid = guid_text.c_str();
  const int p = player - 1;
  std::string controls;
  // Read into a string because the list can be long: twelve tokens of 47 characters and eleven
  // separators of two make 586.
  if (launcher_ini_kv_read(launcher_config_ini_path(), controller_section(guid).c_str(), "Controls", &controls) &&
      !controls.empty()) {
    Tokens tokens;
    // Positions missing from the stored list take the defaults, not what the player had before.
    set_defaults(tokens);
    split_tokens(controls, tokens);
    snes_gamepad_write_config_order(p, tokens);
  }
  char text[kLauncherPadNameMax];
  int deadzone = kDefaultDeadzone;
  if (snes_profile_get(guid, "Deadzone", text, sizeof text)) {
    char* end = nullptr;
    // strtol sets errno only on failure, so it is cleared for the test below to speak of this
    // call. "250" gives 100 and "-5" gives 0 through the clamp, while "12x" or a number too large
    // for a long keeps 10.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // Only a whole number counts; anything else is the default.
    if (end != text && *end == '\0' && errno == 0) deadzone = static_cast<int>(std::clamp(v, 0L, 100L));
  }
  m->settings.deadzone[p] = deadzone;
  if (snes_profile_get(guid, "Name", text, sizeof text)) launcher_binds_store_pad_name(m, player, text);
  reload_player_display(m, player);
}

// The reverse of applying a profile: the player's current list, deadzone and name go into the
// pad's section.
void launcher_binds_save_snes_gamepad(LauncherModel* m, int player) {
  if (!snes_player(m, player)) return;
  const std::string guid_text = section_guid(m, player);
  if (guid_text.empty()) return;
  const char* guid = guid_text.c_str();
  const int p = player - 1;
  Tokens tokens;
  snes_gamepad_read_config_order(p, tokens);
  write_controller_key(guid, "Controls", join_tokens(tokens).c_str());
  write_controller_key(guid, "Deadzone", std::to_string(std::clamp(m->settings.deadzone[p], 0, 100)).c_str());
  // An empty name is not written, since it would blank a name stored earlier.
  if (m->pad_name[p][0]) write_controller_key(guid, "Name", m->pad_name[p]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name) {
  if (!snes_player(m, player) || !name || !*name) return;
  const std::string guid_text = section_guid(m, player);
  if (guid_text.empty()) return;
  const char* guid = guid_text.c_str();
  launcher_binds_store_pad_name(m, player, name);
  // The stored form: a name with a line break in it could not be written.
  write_controller_key(guid, "Name", m->pad_name[player - 1]);
  write_controller_key(guid, "NameCustom", "1");
}

// Blanks the keys instead of removing the section, which is enough because snes_profile_get treats
// an empty value as absent. The player's GamepadMap list and the model are not touched.
void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player) {
  if (!snes_player(m, player)) return;
  const std::string guid_text = section_guid(m, player);
  if (guid_text.empty()) return;
  const char* guid = guid_text.c_str();
  write_controller_key(guid, "Controls", "");
  write_controller_key(guid, "Name", "");
  write_controller_key(guid, "Deadzone", "");
  write_controller_key(guid, "NameCustom", "0");
}

void launcher_binds_snes_set_pad_button(LauncherModel* m, int player, int ui, int type, int index, int direction) {
  if (!snes_player(m, player) || ui < 0 || ui >= RUI_SNES_PAD_BUTTONS) return;
  // Null and empty differ here: "" unbinds the button, while null means the input cannot be
  // expressed and nothing is changed.
  const char* token = nullptr;
  if (type == 0)
    token = "";
  else if (type == 1 && index >= 0 && index < RUI_SNES_TOKEN_BUTTONS)
    token = kSnesButtonToken[index];
  else if (type == 2 && direction >= 0 && index == SDL_CONTROLLER_AXIS_TRIGGERLEFT)
    token = "L2";
  else if (type == 2 && direction >= 0 && index == SDL_CONTROLLER_AXIS_TRIGGERRIGHT)
    token = "R2";
  // The SNES pad has no stick: other axes and buttons have no token.
  if (!token) return;
  const int p = player - 1;
  Tokens tokens;
  snes_gamepad_read_config_order(p, tokens);
  // The token goes to the config position but the label below to the UI index: binding UI 10 to
  // SDL button 6 puts "Start" at position 5 and its label at 10.
  copy_str(tokens[kSnesUiToGamepadConfig[ui]], RUI_SNES_TOKEN_BYTES, token);
  snes_gamepad_write_config_order(p, tokens);
  snes_gamepad_label(token, m->pad_label[p][ui], kLauncherLabelMax);
}

// Works in two passes: the first hands free pads to players set to a gamepad but without a GUID,
// the second settles the names of players who have one.
void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
  if (!is_snes_profile(m)) return;
  // With no pads the first pass is skipped, yet the second still shows stored names for pads that
  // are not connected.
  if (!pads || count < 0) count = 0;
  for (int player = 1; player <= 2 && count > 0; ++player) {
    const int other = 3 - player;
    if (m->settings.source[player - 1] != kLauncherSourceGamepad || !launcher_binds_guid(m, player).empty()) continue;
    // Looked up inside the loop, so player 2's turn comes after player 1's assignment. A GUID kept
    // by a player whose source is not a gamepad does not reserve the pad.
    const std::string taken = m->settings.source[other - 1] == kLauncherSourceGamepad ? launcher_binds_guid(m, other) : "";
    for (int i = 0; i < count; ++i) {
      // strnlen bounds the read to the array, in case the text fills it without a terminator.
      const std::string guid(pads[i].guid, strnlen(pads[i].guid, sizeof pads[i].guid));
      if (guid.empty() || guid == taken) continue;
      char name[kLauncherPadNameMax];
      launcher_binds_clean_pad_name(std::string(pads[i].name, strnlen(pads[i].name, sizeof pads[i].name)).c_str(),
                                    name, sizeof name);
      launcher_model_set_source(m, player - 1, kLauncherSourceGamepad, static_cast<int>(pads[i].instance_id), name,
                                guid.c_str());
      launcher_binds_apply_snes_pad_profile(m, player);
      break;
    }
  }
  for (int player = 1; player <= 2; ++player) {
    const std::string guid = launcher_binds_guid(m, player);
    if (m->settings.source[player - 1] != kLauncherSourceGamepad || guid.empty()) continue;
    char stored[kLauncherPadNameMax];
    // A stored name wins over the one the connected pad reports, so a renamed pad keeps its name.
    if (snes_profile_get(guid.c_str(), "Name", stored, sizeof stored)) {
      launcher_binds_store_pad_name(m, player, stored);
      continue;
    }
    for (int i = 0; i < count; ++i) {
      if (std::strncmp(pads[i].guid, guid.c_str(), sizeof pads[i].guid) != 0) continue;
      launcher_binds_store_pad_name(m, player, std::string(pads[i].name, strnlen(pads[i].name, sizeof pads[i].name)).c_str());
      m->pad_instance_id[player - 1] = static_cast<s32>(pads[i].instance_id);
      break;
    }
  }
}

}  // namespace TrelvanV4
