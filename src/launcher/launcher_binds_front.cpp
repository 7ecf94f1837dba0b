/*
 * Routes each binding action to the store of the active console profile and then reads the labels
 * back from that store into the model. launcher_binds_load comes first: it sets the two global
 * paths that the path helpers read on each call, and opens the store. PlayStation bindings are
 * split in two: keys are filed by player number, pad mappings and names by the GUID held in the
 * settings. The per-frame sync fills in missing GUIDs and names, and the step before launch does
 * so again and writes the profiles out. Public calls count players from 1, the model's arrays from
 * 0.
 */
#include "launcher/launcher_binds_front.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "launcher/launcher_binds_cart_front.h"
#include "launcher/launcher_gb_binds.h"
#include "launcher/launcher_generic_binds.h"
#include "launcher/launcher_genesis_binds.h"
#include "launcher/launcher_hotkeys.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_n64_binds.h"
#include "launcher/launcher_nes_binds.h"
#include "launcher/launcher_pad_binds.h"
#include "launcher/launcher_psx_binds.h"
#include "launcher/launcher_snes_binds.h"
#include "launcher/launcher_text.h"

namespace TrelvanV4 {

const char* g_launcher_config_path = nullptr;
const char* g_launcher_keybinds_path = nullptr;

// A position in the profile's button list gives the button's index in the generic store. Position
// 6 is store index 4 for gba but 2 in the other table, since gba leaves out 2 and 3; a position
// must never be passed to the store untranslated.
const int kGbaKbIndex[kGbaKbButtons] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
const int kKbIndexSnes[kSnesKbButtons] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};

namespace {

// Bounds the generic store's players and also the changes made to Genesis bindings.
constexpr int kGenericPlayers = 2;
constexpr int kPsxKeybindPlayers = RUI_PSX_KB_PLAYERS;

// One buffer shared by every launcher_binds_psx_pad_path call. A pointer returned earlier stays
// valid, but its text is that of the latest call.
char s_psx_pad_path[kLauncherBindPathBytes];

bool player_ok(int player) { return player >= 1 && player <= kLauncherPlayers; }

// A null model or a profile without an id matches nothing, so functions that begin with one of
// these tests need no null check of their own.
bool is(const LauncherModel* m, const char* id) { return launcher_binds_profile_is(m, id) != 0; }
bool is_psx(const LauncherModel* m) { return is(m, "psx"); }
bool is_gb(const LauncherModel* m) { return is(m, "gb") || is(m, "gbc"); }

// Indexes the settings directly, so the player must already be known to lie in
// 1..kLauncherPlayers.
bool gamepad_player(const LauncherModel* m, int player) {
  return m->settings.source[player - 1] == kLauncherSourceGamepad;
}

const char* psx_keys_path() { return launcher_keybinds_file("keybinds.ini"); }
const char* nes_path() { return launcher_keybinds_file(kNesBindsDefaultFile); }
const char* genesis_path() { return launcher_keybinds_file(kGenesisBindsDefaultFile); }
const char* gb_path() { return launcher_keybinds_file(kGbBindsDefaultFile); }

// The generic buttons a profile shows, in its order.
const int* generic_list(const LauncherModel* m, int* count) {
  if (is(m, "gba")) {
    *count = kGbaKbButtons;
    return kGbaKbIndex;
  }
  *count = kSnesKbButtons;
  return kKbIndexSnes;
}

// Both key rows of a PSX player; players past the keyboard table have none.
void fill_psx_key_labels(LauncherModel* m, int player) {
  // Rows past the keyboard table get scancode 0 instead of being skipped, so that they are written
  // too and keep no older text.
  const int p = player - 1;
  const bool keyboard = p < kPsxKeybindPlayers;
  for (int b = 0; b < kPsxPadButtonCount; ++b) {
    scancode_label(keyboard ? rui_psx_binds_get_slot(psx_keys_path(), p, b, 0) : 0, m->key_label[p][b],
                   kLauncherLabelMax);
    scancode_label(keyboard ? rui_psx_binds_get_slot(psx_keys_path(), p, b, 1) : 0, m->key2_label[p][b],
                   kLauncherLabelMax);
  }
}

// The key rows depend on the player number alone, the pad row on the GUID: two players with the
// same GUID show the same pad labels but their own keys.
void fill_psx_player(LauncherModel* m, int player) {
  fill_psx_key_labels(m, player);
  const char* pad_path = launcher_binds_psx_pad_path();
  const std::string guid = launcher_binds_guid(m, player);
  for (int b = 0; b < kPsxPadButtonCount; ++b)
    rui_psx_pad_binds_label(pad_path, guid.c_str(), b, m->pad_label[player - 1][b], kLauncherLabelMax);
}

void fill_nes_player(LauncherModel* m, int player) {
  // While the host keeps the bindings in its settings, the file is not theirs.
  if (m->offer_assist_bindings) return;
  for (int b = 0; b < RUI_NES_BUTTONS; ++b)
    scancode_label(rui_nes_binds_get(nes_path(), player - 1, b), m->key_label[player - 1][b], kLauncherLabelMax);
}

void fill_genesis_player(LauncherModel* m, int player) {
  const int p = player - 1;
  for (int b = 0; b < RUI_GENESIS_BUTTONS; ++b) {
    scancode_label(rui_genesis_binds_get_key(genesis_path(), p, b), m->key_label[p][b], kLauncherLabelMax);
    // Type 0 is neither a button nor an axis, so an entry the store leaves untouched is labelled
    // as unbound.
    int type = 0, index = 0, sign = 0;
    rui_genesis_binds_get_pad(genesis_path(), p, b, &type, &index, &sign);
    genesis_pad_label(type, index, sign, m->pad_label[p][b], kLauncherLabelMax);
  }
}

// The Game Boy store has a single set of actions, shown in the first player's rows; that is why
// the callers let only player 1 through.
void fill_gb_player(LauncherModel* m) {
  for (int a = 0; a < RUI_GB_ACTIONS; ++a) {
    scancode_label(rui_gb_binds_get_slot(gb_path(), a, 0), m->key_label[0][a], kLauncherLabelMax);
    scancode_label(rui_gb_binds_get_slot(gb_path(), a, 1), m->key2_label[0][a], kLauncherLabelMax);
  }
}

void fill_generic_player(LauncherModel* m, int player) {
  int count = 0;
  const int* list = generic_list(m, &count);
  for (int b = 0; b < count; ++b)
    scancode_label(zevidivo_keybinds_get_button(player, list[b]), m->key_label[player - 1][b], kLauncherLabelMax);
  if (is_snes_profile(m)) launcher_binds_snes_fill_pad_labels(m, player);
}

// `button` is a position in the profile's list, so the range check uses that list's count: 10 is
// refused for gba and accepted for the twelve-button profiles. The label is read back from the
// store instead of being made from `key`.
void set_generic_button(LauncherModel* m, int player, int button, s32 key) {
  int count = 0;
  const int* list = generic_list(m, &count);
  if (button < 0 || button >= count) return;
  zevidivo_keybinds_set_button(player, list[button], key);
  zevidivo_keybinds_save();
  scancode_label(zevidivo_keybinds_get_button(player, list[button]), m->key_label[player - 1][button],
                 kLauncherLabelMax);
}

// The connected pad with this GUID, or null.
const LauncherGamepadInfo* connected_pad(const LauncherGamepadInfo* pads, int count, const char* guid) {
  // An empty GUID would equal that of a pad reporting none, so it is turned away first. The
  // bounded compare also copes with a GUID that fills its field without a terminator. Of two pads
  // with the same GUID, the first listed is returned.
  if (!*guid) return nullptr;
  for (int i = 0; i < count; ++i)
    if (std::strncmp(pads[i].guid, guid, sizeof pads[i].guid) == 0) return &pads[i];
  return nullptr;
}

std::string pad_guid(const LauncherGamepadInfo& pad) { return std::string(pad.guid, strnlen(pad.guid, sizeof pad.guid)); }
std::string pad_name(const LauncherGamepadInfo& pad) { return std::string(pad.name, strnlen(pad.name, sizeof pad.name)); }

// The name is cleaned before it reaches the model, because sync_name later compares the model's
// name with a cleaned one.
void give_pad(LauncherModel* m, int player, const LauncherGamepadInfo& pad) {
  char name[kLauncherPadNameMax];
  launcher_binds_clean_pad_name(pad_name(pad).c_str(), name, sizeof name);
  launcher_model_set_source(m, player - 1, kLauncherSourceGamepad, static_cast<int>(pad.instance_id), name,
                            pad_guid(pad).c_str());
}

// A player without a pad takes the first connected pad with a GUID nobody
// else claims, else the first connected pad.
void assign_connected(LauncherModel* m, int player, const LauncherGamepadInfo* pads, int count) {
  // `count` must be above 0, as the last resort reads pads[0]. With pads A and B and A claimed by
  // player 1, player 2 gets B; a third player finds both claimed and shares A.
  for (int i = 0; i < count; ++i) {
    const std::string guid = pad_guid(pads[i]);
    if (!guid.empty() && !launcher_binds_guid_claimed(m, player, guid.c_str())) {
      give_pad(m, player, pads[i]);
      return;
    }
  }
  give_pad(m, player, pads[0]);
}

// With no pad connected, the first remembered pad nobody claims; 0 when
// every remembered pad is taken.
int assign_remembered(LauncherModel* m, int player) {
  const char* pad_path = launcher_binds_psx_pad_path();
  const int known = rui_psx_pad_binds_known_count(pad_path);
  for (int k = 0; k < known; ++k) {
    char guid[kLauncherGuidMax];
    char name[kLauncherPadNameMax];
    // An entry that cannot be read, has no GUID or is claimed is passed over, and the search goes
    // on with the next one.
    if (!rui_psx_pad_binds_known_at(pad_path, k, guid, sizeof guid, name, sizeof name)) continue;
    if (!guid[0] || launcher_binds_guid_claimed(m, player, guid)) continue;
    char stored[kLauncherPadNameMax];
    // The listed name is used only if the name stored for this GUID is a real one; otherwise the
    // name made from the GUID replaces it.
    rui_psx_pad_binds_name(pad_path, guid, stored, sizeof stored);
    if (!launcher_binds_real_name(stored)) launcher_binds_fallback_pad_name(guid, name, sizeof name);
    // Instance id 0 is what a player has while the pad is not connected; sync_name puts in the
    // real id once a pad with this GUID appears.
    launcher_model_set_source(m, player - 1, kLauncherSourceGamepad, 0, name, guid);
    return 1;
  }
  return 0;
}

// Keeps a gamepad player's instance id and name in step with its pad.
void sync_name(LauncherModel* m, int player, const LauncherGamepadInfo* pad) {
  // The caller makes sure that the player has a GUID, as the stored name and the custom flag are
  // looked up by it.
  const int p = player - 1;
  const std::string guid = launcher_binds_guid(m, player);
  const char* pad_path = launcher_binds_psx_pad_path();
  char stored[kLauncherPadNameMax];
  rui_psx_pad_binds_name(pad_path, guid.c_str(), stored, sizeof stored);
  char name[kLauncherPadNameMax];
  // For a pad that is not connected the stored name comes first, then a real name already in the
  // model, and last the one made from the GUID. Nothing is written to the file here.
  if (!pad) {
    m->pad_instance_id[p] = 0;
    if (launcher_binds_real_name(stored)) {
      launcher_binds_store_pad_name(m, player, stored);
    } else if (!launcher_binds_real_name(m->pad_name[p])) {
      launcher_binds_fallback_pad_name(guid.c_str(), name, sizeof name);
      launcher_binds_store_pad_name(m, player, name);
    }
    return;
  }
  m->pad_instance_id[p] = static_cast<s32>(pad->instance_id);
  // A name given by the player outranks the one the system reports, so the function ends here; an
  // empty stored name leaves the model's as it is.
  if (rui_psx_pad_binds_name_is_custom(pad_path, guid.c_str())) {
    if (stored[0]) launcher_binds_store_pad_name(m, player, stored);
    return;
  }
  launcher_binds_clean_pad_name(pad_name(*pad).c_str(), name, sizeof name);
  if (launcher_binds_real_name(name)) {
    // Compared in the stored form, so a name SDL reports with odd characters
    // does not count as a change on every frame.
    if (std::strcmp(name, m->pad_name[p]) == 0) return;
    // The model takes the name before the file is written. On the next frame the comparison above
    // finds them equal and returns, so one change leads to one write, even if that write fails.
    launcher_binds_store_pad_name(m, player, name);
    launcher_model_saved(m, rui_psx_pad_binds_remember(pad_path, guid.c_str(), name, -1), pad_path);
  } else if (!launcher_binds_real_name(m->pad_name[p])) {
    // A pad the system calls "Gamepad" is shown and saved under its GUID.
    launcher_binds_fallback_pad_name(guid.c_str(), name, sizeof name);
    launcher_binds_store_pad_name(m, player, name);
  }
}

}  // namespace

const char* launcher_config_ini_path() {
  return g_launcher_config_path && g_launcher_config_path[0] ? g_launcher_config_path : "config.ini";
}

const char* launcher_keybinds_file(const char* default_name) {
  return g_launcher_keybinds_path && g_launcher_keybinds_path[0] ? g_launcher_keybinds_path : default_name;
}

// Depends on g_launcher_keybinds_path through psx_keys_path: a keybinds file in another folder
// moves input.ini there as well.
const char* launcher_binds_psx_pad_path() {
  rui_pad_binds_sibling_path(psx_keys_path(), "input.ini", s_psx_pad_path, sizeof s_psx_pad_path);
  return s_psx_pad_path;
}

int launcher_binds_profile_is(const LauncherModel* m, const char* id) {
  return m && m->profile && m->profile->id && id && std::strcmp(m->profile->id, id) == 0 ? 1 : 0;
}

std::string launcher_binds_guid(const LauncherModel* m, int player) {
  if (!m || !player_ok(player)) return {};
  // The settings block is the host's: its GUID field need not be terminated.
  const char* g = m->settings.guid[player - 1];
  return std::string(g, strnlen(g, kLauncherGuidMax));
}

int launcher_binds_real_name(const char* name) {
  return name && name[0] && std::strcmp(name, kLauncherPadPlaceholder) != 0 ? 1 : 0;
}

void launcher_binds_fallback_pad_name(const char* guid, char* out, size_t size) {
  const char* g = guid ? guid : "";
  // "abc" gives "Controller abc", while the ten characters "a1b2c3d4e5" give "Controller
  // …b2c3d4e5". The escaped bytes are the ellipsis in UTF-8. A null GUID is treated as empty.
  const size_t len = std::strlen(g);
  const std::string name =
      len <= 7 ? std::string("Controller ") + g : std::string("Controller \xE2\x80\xA6") + (g + len - 8);
  copy_str(out, size, name.c_str());
}

// The characters are compared as unsigned, so UTF-8 bytes from 0x80 up are kept; as signed values
// they would be negative, fall below 0x20 and be blanked. The length limit applies even when
// `size` is larger.
void launcher_binds_clean_pad_name(const char* name, char* out, size_t size) {
  copy_str(out, std::min(size, static_cast<size_t>(kLauncherPadNameMax)), name);
  // A name from a device or the player ends up in INI files: no line breaks.
  for (char* c = out; c && *c; ++c)
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) *c = ' ';
}

void launcher_binds_store_pad_name(LauncherModel* m, int player, const char* name) {
  if (!m || !player_ok(player)) return;
  launcher_binds_clean_pad_name(name, m->pad_name[player - 1], sizeof m->pad_name[player - 1]);
}

// Only players whose source is the gamepad count: a keyboard player may still have a GUID in the
// settings without holding the pad. `player` itself is left out, so its own GUID never counts
// against it.
int launcher_binds_guid_claimed(const LauncherModel* m, int player, const char* guid) {
  if (!m || !guid || !*guid) return 0;
  for (int q = 1; q <= kLauncherPlayers; ++q)
    if (q != player && gamepad_player(m, q) && launcher_binds_guid(m, q) == guid) return 1;
  return 0;
}

// The generic store comes last and serves every profile not named before it. Where no branch
// applies, such as player 3 on the generic store or player 2 on Game Boy, the labels stay as they
// were.
void reload_player_display(LauncherModel* m, int player) {
  if (!m || !player_ok(player)) return;
  if (is_psx(m)) {
    fill_psx_player(m, player);
  } else if (is(m, "nes")) {
    fill_nes_player(m, player);
  } else if (is(m, "genesis")) {
    fill_genesis_player(m, player);
  } else if (is_gb(m)) {
    if (player == 1) fill_gb_player(m);
  } else if (is(m, "n64")) {
    launcher_binds_n64_fill_player(m, player);
  } else if (player <= kGenericPlayers) {
    fill_generic_player(m, player);
  }
}

void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path) {
  if (!m) return;
  // Both paths must be set before the profile is handled, because the file helpers below resolve
  // their names through them.
  g_launcher_config_path = config_path;
  g_launcher_keybinds_path = keybinds_path;
  if (is_psx(m)) {
    rui_psx_binds_init(psx_keys_path());
    rui_psx_pad_binds_init(launcher_binds_psx_pad_path());
    // Comes after the pad store is opened, since the missing names are looked up there.
    launcher_binds_hydrate_psx_pad_names(m);
  } else if (is(m, "n64")) {
    launcher_binds_n64_load(m);
  } else if (is(m, "nes")) {
    launcher_binds_load_nes_light_gun(m);
  } else if (is(m, "genesis")) {
    rui_genesis_binds_init(genesis_path());
  } else if (is_gb(m)) {
    rui_gb_binds_init(gb_path());
  } else {
    zevidivo_keybinds_init(nullptr);
  }
  // The labels are read from the stores, so this has to follow the initialisation above.
  launcher_binds_refresh(m);
  launcher_binds_refresh_camera(m);
  launcher_hotkeys_load(m);
}

void launcher_binds_refresh(LauncherModel* m) {
  for (int p = 1; p <= kLauncherPlayers; ++p) reload_player_display(m, p);
}

void launcher_binds_set_button(LauncherModel* m, int player, int button, s32 key) {
  // Without a profile none of the tests below would match and the key would end up in the generic
  // store, so a null profile is refused here.
  if (!m || !m->profile || !player_ok(player)) return;
  if (is(m, "n64")) {
    launcher_binds_set_field(m, player, button, 0, RUI_N64_BIND_KEY, key);
  } else if (is_psx(m)) {
    // A plain key change on PSX and Game Boy goes to slot 0; the second key is reached only
    // through launcher_binds_set_button_slot.
    launcher_binds_set_button_slot(m, player, button, 0, key);
  } else if (is(m, "nes")) {
    if (button < 0 || button >= RUI_NES_BUTTONS) return;
    rui_nes_binds_set(nes_path(), player - 1, button, key);
    scancode_label(rui_nes_binds_get(nes_path(), player - 1, button), m->key_label[player - 1][button],
                   kLauncherLabelMax);
  } else if (player > kGenericPlayers) {
    return;
  } else if (is(m, "genesis")) {
    if (button < 0 || button >= RUI_GENESIS_BUTTONS) return;
    rui_genesis_binds_set_key(genesis_path(), player - 1, button, key);
    // Refills the player's whole set from the store, keys and pad inputs alike, not just the
    // changed button.
    fill_genesis_player(m, player);
  } else if (is_gb(m)) {
    launcher_binds_set_button_slot(m, player, button, 0, key);
  } else {
    set_generic_button(m, player, button, key);
  }
}

void launcher_binds_set_button_slot(LauncherModel* m, int player, int button, int slot, s32 key) {
  if (!m || !player_ok(player)) return;
  if (is_gb(m)) {
    // `button` is an action number here, bounded by the Game Boy store's own table and not by a
    // pad's button count.
    if (player != 1 || button < 0 || button >= RUI_GB_ACTIONS) return;
    rui_gb_binds_set_slot(gb_path(), button, slot, key);
    // Binding a key takes it from every other slot.
    fill_gb_player(m);
  } else if (is_psx(m)) {
    if (button < 0 || button >= kPsxPadButtonCount) return;
    const char* path = psx_keys_path();
    launcher_model_saved(m, rui_psx_binds_set_slot(path, player - 1, button, slot, key), path);
    // Setting one slot may have cleared the other; a key not written was
    // taken back, and the labels show the file's.
    fill_psx_key_labels(m, player);
  }
}

void launcher_binds_set_pad_button(LauncherModel* m, int player, int button, int type, int index, int direction) {
  if (!m || !player_ok(player)) return;
  if (is_psx(m)) {
    const std::string guid = launcher_binds_guid(m, player);
    // A pad mapping is filed under the GUID, so without one there is nowhere to put it.
    if (button < 0 || button >= kPsxPadButtonCount || guid.empty()) return;
    const char* pad_path = launcher_binds_psx_pad_path();
    // The pad's name is recorded under its GUID only after the mapping was saved; a failed mapping
    // write is not followed by a second one.
    if (launcher_model_saved(m, rui_psx_pad_binds_set(pad_path, guid.c_str(), button, type, index, direction),
                             pad_path))
      launcher_model_saved(m, rui_psx_pad_binds_remember(pad_path, guid.c_str(), m->pad_name[player - 1], -1),
                           pad_path);
    // Read back whether or not the write succeeded, so the label shows the mapping the store has.
    rui_psx_pad_binds_label(pad_path, guid.c_str(), button, m->pad_label[player - 1][button], kLauncherLabelMax);
  } else if (is(m, "n64")) {
    launcher_binds_n64_set_pad_button(m, player, button, type, index, direction);
  } else if (is_snes_profile(m)) {
    launcher_binds_snes_set_pad_button(m, player, button, type, index, direction);
  } else if (is(m, "genesis")) {
    if (player > kGenericPlayers || button < 0 || button >= RUI_GENESIS_BUTTONS) return;
    rui_genesis_binds_set_pad(genesis_path(), player - 1, button, type, index, direction);
    fill_genesis_player(m, player);
  }
}

void launcher_binds_reset_player(LauncherModel* m, int player) {
  if (!m || !m->profile || !player_ok(player)) return;
  if (is_psx(m)) {
    const std::string guid = launcher_binds_guid(m, player);
    // The GUID decides what is reset, not the player's chosen source: with a GUID only that pad's
    // mapping goes back and the keys stay, without one the player's keys are reset. The path is
    // chosen by the same test so that a failure is reported for the right file.
    const char* path = guid.empty() ? psx_keys_path() : launcher_binds_psx_pad_path();
    launcher_model_saved(m,
                         guid.empty() ? rui_psx_binds_reset(path, player - 1)
                                      : rui_psx_pad_binds_reset(path, guid.c_str()),
                         path);
    reload_player_display(m, player);
  } else if (is(m, "nes")) {
    rui_nes_binds_reset(nes_path(), player - 1);
    reload_player_display(m, player);
  } else if (is(m, "n64")) {
    launcher_binds_n64_reset_player(m, player);
  } else if (is_gb(m)) {
    if (player != 1) return;
    rui_gb_binds_reset(gb_path());
    reload_player_display(m, player);
  } else if (player <= kGenericPlayers) {
    if (is(m, "genesis")) {
      rui_genesis_binds_reset(genesis_path(), player - 1);
    } else {
      zevidivo_keybinds_reset_player(player);
      zevidivo_keybinds_save();
      // SNES pad inputs are kept apart from the generic keys, so they need a reset of their own.
      // This call counts players from 0, the generic store from 1.
      if (is_snes_profile(m)) snes_gamepad_reset_player(player - 1);
    }
    reload_player_display(m, player);
  }
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
  if (!is_psx(m)) return;
  for (int player = 1; player <= kLauncherPlayers; ++player) {
    const std::string guid = launcher_binds_guid(m, player);
    // A name that is already real is left alone; only an empty one or the placeholder is replaced.
    if (!gamepad_player(m, player) || guid.empty() || launcher_binds_real_name(m->pad_name[player - 1])) continue;
    char name[kLauncherPadNameMax];
    rui_psx_pad_binds_name(launcher_binds_psx_pad_path(), guid.c_str(), name, sizeof name);
    if (!launcher_binds_real_name(name)) launcher_binds_fallback_pad_name(guid.c_str(), name, sizeof name);
    launcher_binds_store_pad_name(m, player, name);
  }
}

void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
  if (!is_psx(m)) return;
  // A null list is treated as no pads connected, which keeps the loops below from reading it.
  if (!pads || count < 0) count = 0;
  // Players the launcher does not show are left alone here, so they take no pad from the visible
  // ones; launcher_binds_prepare_psx_launch goes through every player.
  const int visible = std::min(launcher_model_visible_player_count(m), int(kLauncherPlayers));
  for (int player = 1; player <= visible; ++player) {
    if (!gamepad_player(m, player)) continue;
    // Players are served in order and each assignment takes effect at once. With pads A and B and
    // no GUIDs set, player 1 takes A, and player 2 then sees A claimed and takes B.
    if (launcher_binds_guid(m, player).empty()) {
      if (count > 0)
        assign_connected(m, player, pads, count);
      else if (!assign_remembered(m, player))
        continue;
    }
    // Read again because the assignment above may just have set it.
    const std::string guid = launcher_binds_guid(m, player);
    // A pad that reports no GUID leaves the player without one.
    if (guid.empty()) continue;
    sync_name(m, player, connected_pad(pads, count, guid.c_str()));
  }
}

void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
  if (!is_psx(m)) return;
  if (!pads || count < 0) count = 0;
  const char* pad_path = launcher_binds_psx_pad_path();
  for (int player = 1; player <= kLauncherPlayers; ++player) {
    if (!gamepad_player(m, player)) continue;
    // A player who already has a GUID keeps it, even if that pad is not connected now.
    if (launcher_binds_guid(m, player).empty() && count > 0) {
      // The first pad is the fallback when every pad is either used or without a GUID, so a
      // gamepad player is still given one.
      const LauncherGamepadInfo* chosen = &pads[0];
      for (int i = 0; i < count; ++i) {
        const std::string g = pad_guid(pads[i]);
        bool used = g.empty();
        // Compares with lower-numbered players only; these have had their pads settled by earlier
        // rounds of the outer loop.
        for (int q = 1; q < player && !used; ++q) used = gamepad_player(m, q) && launcher_binds_guid(m, q) == g;
        if (!used) {
          chosen = &pads[i];
          break;
        }
      }
      give_pad(m, player, *chosen);
    }
    const std::string guid = launcher_binds_guid(m, player);
    // Still empty when no pad is connected or the given pad reports no GUID; there is then no key
    // to save a profile under.
    if (guid.empty()) continue;
    const int p = player - 1;
    const int custom = rui_psx_pad_binds_name_is_custom(pad_path, guid.c_str());
    char name[kLauncherPadNameMax];
    // A name chosen by the player is saved back as stored, and what the system calls the pad is
    // not looked at. The GUID-based name steps in only if the stored one is empty.
    if (custom) {
      rui_psx_pad_binds_name(pad_path, guid.c_str(), name, sizeof name);
      if (!name[0]) launcher_binds_fallback_pad_name(guid.c_str(), name, sizeof name);
    } else {
      // Without a custom name the order is the connected pad's system name, then the model's real
      // name, then the one made from the GUID. This part sets the lower two, and the lookup below
      // may replace them.
      if (launcher_binds_real_name(m->pad_name[p]))
        copy_str(name, sizeof name, m->pad_name[p]);
      else
        launcher_binds_fallback_pad_name(guid.c_str(), name, sizeof name);
      if (const LauncherGamepadInfo* pad = connected_pad(pads, count, guid.c_str())) {
        char system[kLauncherPadNameMax];
        launcher_binds_clean_pad_name(pad_name(*pad).c_str(), system, sizeof system);
        // The placeholder is no name: the game would show "Gamepad" for it.
        if (launcher_binds_real_name(system)) copy_str(name, sizeof name, system);
        // The model's name and instance id are updated only for a connected pad; for an absent one
        // the name goes to the file alone.
        launcher_binds_store_pad_name(m, player, name);
        m->pad_instance_id[p] = static_cast<s32>(pad->instance_id);
      }
    }
    // The dead zone is limited on its way to the file: 130 is saved as 100 and -5 as 0, while the
    // value in the settings stays as it is. Passing `custom` on keeps the mark that the player
    // named the pad.
    launcher_model_saved(
        m, rui_psx_pad_binds_save_profile(pad_path, guid.c_str(), name, custom, std::clamp(m->settings.deadzone[p], 0, 100)),
        pad_path);
  }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int index) {
  if (!is_psx(m)) return;
  // Takes an index from 0, unlike its neighbours, and turns it into a player from 1. Index -1
  // becomes player 1, and one past the end becomes the last player.
  const int player = std::clamp(index, 0, kLauncherPlayers - 1) + 1;
  const std::string guid = launcher_binds_guid(m, player);
  if (!gamepad_player(m, player) || guid.empty()) return;
  const char* pad_path = launcher_binds_psx_pad_path();
  char name[kLauncherPadNameMax];
  rui_psx_pad_binds_name(pad_path, guid.c_str(), name, sizeof name);
  // An empty or placeholder name in the file does not replace the shown one, whereas the dead zone
  // is taken over in any case.
  if (launcher_binds_real_name(name)) launcher_binds_store_pad_name(m, player, name);
  m->settings.deadzone[player - 1] = rui_psx_pad_binds_deadzone(pad_path, guid.c_str());
  reload_player_display(m, player);
}

// The return value tells a refused or failed save from a completed one. The profile goes to the
// file first, and the model changes afterwards to match the outcome.
bool launcher_binds_save_psx_gamepad(LauncherModel* m, int player) {
  if (!is_psx(m) || !player_ok(player) || !gamepad_player(m, player)) return false;
  const std::string guid = launcher_binds_guid(m, player);
  if (guid.empty()) return false;
  const int p = player - 1;
  const char* pad_path = launcher_binds_psx_pad_path();
  char name[kLauncherPadNameMax];
  if (launcher_binds_real_name(m->pad_name[p]))
    copy_str(name, sizeof name, m->pad_name[p]);
  else
    launcher_binds_fallback_pad_name(guid.c_str(), name, sizeof name);
  const int custom = rui_psx_pad_binds_name_is_custom(pad_path, guid.c_str());
  if (!launcher_model_saved(m,
                            rui_psx_pad_binds_save_profile(pad_path, guid.c_str(), name, custom,
                                                           std::clamp(m->settings.deadzone[p], 0, 100)),
                            pad_path)) {
    // The dead zone shown goes back to the one the file keeps.
    m->settings.deadzone[p] = rui_psx_pad_binds_deadzone(pad_path, guid.c_str());
    reload_player_display(m, player);
    return false;
  }
  // Reached only after a successful write, so a name made from the GUID appears in the model only
  // once it is also on file.
  launcher_binds_store_pad_name(m, player, name);
  reload_player_display(m, player);
  return true;
}

// Needs neither a GUID nor the gamepad source, as keys are filed by player number. The labels are
// refilled even after a failed write.
bool launcher_binds_save_psx_keyboard(LauncherModel* m, int player) {
  if (!is_psx(m) || !player_ok(player)) return false;
  const char* path = psx_keys_path();
  const bool written = launcher_model_saved(m, rui_psx_binds_save(path), path) != 0;
  reload_player_display(m, player);
  return written;
}

void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name) {
  if (!is_psx(m) || !player_ok(player) || !name || !*name) return;
  const std::string guid = launcher_binds_guid(m, player);
  if (guid.empty()) return;
  const char* path = launcher_binds_psx_pad_path();
  // The model keeps its old name if the write fails, so the launcher does not show a name the file
  // lacks.
  if (!launcher_model_saved(m, rui_psx_pad_binds_rename(path, guid.c_str(), name), path)) return;
  launcher_binds_store_pad_name(m, player, name);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player) {
  if (!is_psx(m) || !player_ok(player)) return;
  // A copy of the GUID, not a pointer into the settings: releasing the pad below changes those
  // fields while the text is still being compared.
  const std::string guid = launcher_binds_guid(m, player);
  if (guid.empty()) return;
  const char* path = launcher_binds_psx_pad_path();
  // The file comes first: if the pad cannot be removed there, the players keep it.
  if (!launcher_model_saved(m, rui_psx_pad_binds_delete(path, guid.c_str()), path)) return;
  launcher_binds_release_pad(m, guid);
  // Several players may have shared the pad, so everyone's labels are refilled, not just this
  // player's.
  launcher_binds_refresh(m);
}

// `guid` must not be empty: it would match gamepad players that have no pad yet and switch them to
// the keyboard. The delete operation checks this before it calls.
void launcher_binds_release_pad(LauncherModel* m, const std::string& guid) {
  // Every player is compared with the GUIDs as they were before any changed.
  std::string before[kLauncherPlayers];
  for (int q = 1; q <= kLauncherPlayers; ++q) before[q - 1] = launcher_binds_guid(m, q);
  for (int q = 1; q <= kLauncherPlayers; ++q)
    if (gamepad_player(m, q) && before[q - 1] == guid)
      launcher_model_set_source(m, q - 1, kLauncherSourceKeyboard, 0, nullptr, nullptr);
}

int launcher_binds_psx_known_count() { return rui_psx_pad_binds_known_count(launcher_binds_psx_pad_path()); }

// `index` runs from 0 to below launcher_binds_psx_known_count. The 0 returned for an entry that
// cannot be read has to be checked before either buffer is used.
int launcher_binds_psx_known_at(int index, char* guid_out, int guid_size, char* name_out, int name_size) {
  return rui_psx_pad_binds_known_at(launcher_binds_psx_pad_path(), index, guid_out, guid_size, name_out, name_size);
}

int launcher_binds_psx_name_is_custom(const char* guid) {
  // Answers before the store is asked, so a player without a pad can be passed in directly.
  if (!guid || !*guid) return 0;
  return rui_psx_pad_binds_name_is_custom(launcher_binds_psx_pad_path(), guid);
}

}  // namespace TrelvanV4
