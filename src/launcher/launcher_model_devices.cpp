// Memory cards, player columns, input sources, pads, mouse, gyro, stylus and
// the audio device: the launcher actions behind the controller and save
// panels.
#include "launcher/launcher_model_devices.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/launcher_blank_card.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_sidecars.h"

namespace TrelvanV4 {

namespace {

constexpr int kPadModeDigital = 1;
// Along with the digital value, this is what gets stored when the profile lists no pad modes. A
// profile with a list brings its own values, and launcher_model_set_pad_mode checks against those
// instead.
constexpr int kPadModeKeyboard = 2;
constexpr int kButtonsWithoutProfile = 12;
constexpr int kPlayersWithoutMultitap = 2;
constexpr int kDeadzoneMax = 100;
constexpr float kMouseSensitivityMin = 0.01f, kMouseSensitivityMax = 0.5f;
constexpr float kGyroSensitivityMin = 0.25f, kGyroSensitivityMax = 4.0f;
constexpr int kMouseButtons = 3;
constexpr int kFreeCardNameTries = 999;

bool valid_slot(int slot) { return slot == 0 || slot == 1; }

// One hook for the whole process, not one per model. It turns a slot and its chosen path into the
// file the slot really uses; while it is null the chosen path is used as it stands.
LauncherCardFileFn s_card_file = nullptr;

// Shared last step of creating a card, reached directly for a free path or after the player
// confirms an existing one. The slot's path is changed only once formatting has succeeded, so a
// failure leaves the old card in place with the reason in memcard_error.
void format_new_card(LauncherModel* m, int slot, const char* path) {
  char* error = m->memcard_error[slot];
  if (zevidivo_memcard_format_file(path) != 0) {
    std::snprintf(error, sizeof m->memcard_error[slot], launcher_i18n_text("Card not created: %s."),
                  std::strerror(errno));
    return;
  }
  error[0] = '\0';
  copy_str(m->settings.memcard_path[slot], sizeof m->settings.memcard_path[slot], path);
  lm_inspect_memcard(m, slot);
  // Marks the card as just formatted, so that launcher_model_memcard_blocks_used reports 0 for it
  // instead of the placeholder mask while no inspection result is there.
  m->memcard_fresh[slot] = 1;
}

// Why `path` cannot be slot's card, said under the card after `head`
// ("Card not used"); false when it can.
bool refuse_other_slots_file(LauncherModel* m, int slot, const char* path, const char* head) {
  // Valid slots are only 0 and 1, so this gives the opposite one. Callers must have passed
  // valid_slot first.
  const int other = 1 - slot;
  // Both paths go through the card file hook before they are compared, because two different
  // settings can lead to the same file and an empty setting may still stand for one.
  const std::string mine = launcher_model_card_file(slot, path);
  const std::string theirs = launcher_model_card_file(other, m->settings.memcard_path[other]);
  const char* why = launcher_card_same_file_refusal(mine.c_str(), theirs.c_str());
  if (!why) return false;
  std::snprintf(m->memcard_error[slot], sizeof m->memcard_error[slot], "%s: %s.", launcher_i18n_text(head), why);
  return true;
}
// Brings a player number into the range of the per-player arrays instead of rejecting it: -3
// becomes 0 and a number past the end becomes the last player.
int player_index(int p) { return std::clamp(p, 0, kLauncherPlayers - 1); }

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

bool profile_has_pad_modes(const LauncherModel* m) {
  return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
}

// Without a profile list of pad modes, the pad mode follows the source: a
// keyboard plays as the keyboard mode, a gamepad starts digital.
bool pad_mode_follows_source(const LauncherModel* m) {
  return m->offer_input_sources && m->offer_pad_modes && !profile_has_pad_modes(m);
}

void follow_source(LauncherModel* m, int p) {
  // Does nothing when the profile lists pad modes or the host does not offer both choices, so the
  // stored pad mode survives a change of source there. A source of None also leaves it alone.
  if (!pad_mode_follows_source(m)) return;
  const s32 source = m->settings.source[p];
  if (source == kLauncherSourceKeyboard)
    m->settings.pad_mode[p] = kPadModeKeyboard;
  else if (source >= kLauncherSourceGamepad)
    m->settings.pad_mode[p] = kPadModeDigital;
}

// NaN counts as the low end, so a broken value never reaches the settings.
float clamp_float(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

}  // namespace

// ---- Memory cards ----

void launcher_model_set_card_file_fn(LauncherCardFileFn fn) { s_card_file = fn; }

// The single place where a slot's setting becomes a file name. A null choice is treated as empty,
// which the hook may still answer with a file; without a hook the result is then empty.
std::string launcher_model_card_file(int slot, const char* chosen) {
  if (!chosen) chosen = "";
  return s_card_file ? s_card_file(slot, chosen) : std::string(chosen);
}

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
  if (!m || !valid_slot(slot)) return;
  // An empty or null path skips the check, so clearing a slot is not refused. On a refusal the
  // slot keeps its previous path, and only the error text changes.
  if (path && *path && refuse_other_slots_file(m, slot, path, "Card not used")) return;
  copy_str(m->settings.memcard_path[slot], sizeof m->settings.memcard_path[slot], path);
  m->memcard_fresh[slot] = 0;
  m->memcard_error[slot][0] = '\0';
  // Choosing a card drops any formatting question still waiting for this slot, so a later confirm
  // cannot act on the earlier path.
  m->memcard_replace[slot][0] = '\0';
  lm_inspect_memcard(m, slot);
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
  if (!m || !valid_slot(slot)) return;
  m->settings.memcard_enabled[slot] = m->settings.memcard_enabled[slot] ? 0 : 1;
}

void launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) {
  if (!m || !valid_slot(slot) || !path || !*path) return;
  // A path the slot cannot hold whole would leave the slot naming another file
  // than the one just formatted. Either refusal is said under the card.
  char* error = m->memcard_error[slot];
  m->memcard_replace[slot][0] = '\0';
  // The comparison is >= because the terminator needs a byte too: a 64-byte field would hold at
  // most 63 characters.
  if (std::strlen(path) >= sizeof m->settings.memcard_path[slot]) {
    copy_str(error, sizeof m->memcard_error[slot], launcher_i18n_text("Card not created: the path is too long."));
    return;
  }
  if (refuse_other_slots_file(m, slot, path, "Card not created")) return;
  struct stat st;
  // lstat looks at the name itself and does not follow links, so even a symbolic link whose target
  // is gone counts as something there and is not formatted without a question.
  if (::lstat(path, &st) == 0) {
    // Something is there: only a memory card (formatted or not) or a file
    // that holds nothing is offered for formatting, and only once the player
    // has confirmed that file.
    const char* why = launcher_card_file_problem(path);
    if (why && !launcher_card_file_holds_nothing(path)) {
      std::snprintf(error, sizeof m->memcard_error[slot],
                    launcher_i18n_text("Card not created: %s is not a memory card (%s)."), lm_path_file_name(path),
                    why);
      return;
    }
    error[0] = '\0';
    // Nothing is written yet. The path waits in memcard_replace until
    // launcher_model_confirm_new_memcard formats it or launcher_model_cancel_new_memcard empties
    // it; a non-empty value is what marks the question as open.
    copy_str(m->memcard_replace[slot], sizeof m->memcard_replace[slot], path);
    return;
  }
  format_new_card(m, slot, path);
}

void launcher_model_confirm_new_memcard(LauncherModel* m, int slot) {
  if (!m || !valid_slot(slot) || !m->memcard_replace[slot][0]) return;
  // Copied out first, since the next line empties the buffer that holds it.
  const std::string path = m->memcard_replace[slot];
  m->memcard_replace[slot][0] = '\0';
  // Checked again because the other slot may have been pointed at this file while the question was
  // open.
  if (refuse_other_slots_file(m, slot, path.c_str(), "Card not created")) return;
  format_new_card(m, slot, path.c_str());
}

void launcher_model_cancel_new_memcard(LauncherModel* m, int slot) {
  if (m && valid_slot(slot)) m->memcard_replace[slot][0] = '\0';
}

// Suggests a free file name for a new card without creating it. The folder of the slot's default
// file is tried first, then that of its current card; if neither is an existing directory the
// result is empty.
std::string launcher_model_new_card_path(const LauncherModel* m, int slot) {
  if (!m || !valid_slot(slot)) return {};
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = fs::path(launcher_model_card_file(slot, "")).parent_path();
  if (folder.empty() || !fs::is_directory(folder, ec))
    folder = fs::path(launcher_model_card_file(slot, m->settings.memcard_path[slot])).parent_path();
  if (folder.empty() || !fs::is_directory(folder, ec)) return {};
  // Shown to the player: "cards/./." reads as "cards".
  folder = folder.lexically_normal();
  // Normalising can leave a trailing slash, as in "cards/", which has no file name part; its
  // parent is plain "cards". A root folder is kept as it is.
  if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) folder = folder.parent_path();
  const std::string stem = "card" + std::to_string(slot + 1);
  for (int n = 1; n <= kFreeCardNameTries; ++n) {
    // Slot 0 tries card1.mcd, then card1-2.mcd, card1-3.mcd and so on up to card1-999.mcd.
    const fs::path candidate = folder / (stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".mcd");
    struct stat st;
    // Only ENOENT proves the name is free. Another failure, such as a folder that may not be
    // searched, says nothing about the file, so that name is passed over.
    if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate.string();
  }
  // With all the names taken, the player gets the folder alone and has to type a file name.
  return folder.string() + "/";
}

// Takes a snapshot that launcher_model_recheck_memcards compares with the stored one to notice
// changes made outside the launcher. Device and inode reveal a file swapped for another, size and
// modification time a rewrite, and mode and write refusal a change in access.
LauncherCardLook launcher_model_card_look(const LauncherModel* m, int slot) {
  LauncherCardLook look{};
  if (!m || !valid_slot(slot)) return look;
  const std::string path = launcher_model_card_file(slot, m->settings.memcard_path[slot]);
  struct stat st {};
  // An empty path is recorded as a missing file. Failures are kept as part of the look, so a card
  // that disappears or comes back also differs from the last look; the other fields then stay
  // zero.
  look.stat_errno = path.empty() ? ENOENT : ::stat(path.c_str(), &st) == 0 ? 0 : errno;
  if (look.stat_errno == 0) {
    look.dev = u64(st.st_dev);
    look.ino = u64(st.st_ino);
    look.size = s64(st.st_size);
    look.mtime_s = s64(st.st_mtim.tv_sec);
    look.mtime_ns = s64(st.st_mtim.tv_nsec);
    look.mode = u32(st.st_mode);
    look.write_refusal = launcher_card_write_refusal(path.c_str());
  }
  return look;
}

void launcher_model_recheck_memcards(LauncherModel* m, u64 now_ms) {
  constexpr u64 kRecheckMs = 1000;
  if (!m || !m->memcard_inspect) return;
  // Limits the file checks to one round per second: after a look at 5000, a call at 5999 returns
  // here and one at 6000 goes on. Zero means no look has been taken yet.
  if (m->memcard_looked_ms != 0 && now_ms - m->memcard_looked_ms < kRecheckMs) return;
  // A clock reading of 0 is stored as 1, since 0 would read as never looked.
  m->memcard_looked_ms = now_ms ? now_ms : 1;
  for (int slot = 0; slot < 2; ++slot)
    if (launcher_model_card_look(m, slot) != m->memcard_look[slot]) lm_inspect_memcard(m, slot);
}

// Returns a mask of blocks, not a count. An inspection result comes first, then the empty mask of
// a fresh card; the placeholder is used only when the host supplies no inspection.
int launcher_model_memcard_blocks_used(const LauncherModel* m, int slot) {
  if (!m || !valid_slot(slot)) return 0;
  if (m->memcard_inspected[slot]) return m->memcard_used_mask[slot];
  if (m->memcard_fresh[slot]) return 0;
  // The host will describe the card once it has looked at it; until then
  // nothing is shown as used.
  if (m->memcard_inspect) return 0;
  return kMemcardPlaceholderMask[slot];
}

// ---- Multitap, players, stylus ----

int launcher_model_multitap_available(const LauncherModel* m) {
  return m && m->players > kPlayersWithoutMultitap && is_psx(m) ? 1 : 0;
}

int launcher_model_multitap_enabled(const LauncherModel* m) {
  return launcher_model_multitap_available(m) && m->settings.multitap ? 1 : 0;
}

void launcher_model_toggle_multitap(LauncherModel* m) {
  if (!launcher_model_multitap_available(m)) return;
  m->settings.multitap = m->settings.multitap ? 0 : 1;
  const int visible =
      m->settings.multitap ? std::min(m->players, int(kLauncherPlayers)) : kPlayersWithoutMultitap;
  // Turning the multitap off can hide the selected column, so the selection moves to the last
  // visible one: player index 3 becomes 1 when two columns remain.
  if (m->selected_player >= visible) m->selected_player = visible - 1;
}

int launcher_model_visible_player_count(const LauncherModel* m) {
  if (!m) return 1;
  const int players = std::clamp(m->players, 1, int(kLauncherPlayers));
  // Only the psx profile needs the multitap for more than two players: four players there show as
  // two columns while it is off, but as four under another profile.
  if (players > kPlayersWithoutMultitap && is_psx(m) && !m->settings.multitap) return kPlayersWithoutMultitap;
  return players;
}

int launcher_model_multitap_analog_available(const LauncherModel* m) {
  if (!launcher_model_multitap_available(m)) return 0;
  // A host that fixes every pad to the keyboard mode has no analog pads to tap.
  return !m->offer_pad_modes && m->default_pad_mode == kPadModeKeyboard ? 0 : 1;
}

int launcher_model_multitap_analog_enabled(const LauncherModel* m) {
  return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog ? 1 : 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m) {
  if (!launcher_model_multitap_analog_available(m)) return;
  m->settings.multitap_analog = m->settings.multitap_analog ? 0 : 1;
}

int launcher_model_virtual_stylus_available(const LauncherModel* m) { return m && m->offer_virtual_stylus ? 1 : 0; }

int launcher_model_virtual_stylus_enabled(const LauncherModel* m) {
  // The setting is a sign, not a plain flag: negative is off, while 0 and above are on. The toggle
  // therefore writes 1 or -1, and an untouched 0 counts as on.
  return launcher_model_virtual_stylus_available(m) && m->settings.virtual_stylus >= 0 ? 1 : 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
  if (!launcher_model_virtual_stylus_available(m)) return;
  m->settings.virtual_stylus = m->settings.virtual_stylus < 0 ? 1 : -1;
}

// ---- Input sources and pads ----

void launcher_model_set_source(LauncherModel* m, int player, int source, int pad_instance_id, const char* name,
                               const char* guid) {
  if (!m) return;
  const int p = player_index(player);
  RiravuLauncherCSettings& s = m->settings;
  s.source[p] = std::clamp(source, kLauncherSourceNone, kLauncherSourceGamepad);
  // Only a caller that named a gamepad hands one over; a clamped source has no pad.
  if (source == kLauncherSourceGamepad) {
    m->pad_instance_id[p] = pad_instance_id;
    // Stored one higher than the instance id so that 0 can mean no gamepad: pad 0 is saved as 1.
    // The sum is done unsigned because adding 1 to the largest int would overflow.
    s.gamepad_id[p] = s32(u32(pad_instance_id) + 1u);
    copy_str(m->pad_name[p], sizeof m->pad_name[p], name ? name : "Gamepad");
    copy_str(s.guid[p], sizeof s.guid[p], guid);
  } else {
    m->pad_instance_id[p] = 0;
    s.gamepad_id[p] = 0;
    m->pad_name[p][0] = '\0';
    s.guid[p][0] = '\0';
  }
  follow_source(m, p);
}

void launcher_model_cycle_player_src(LauncherModel* m, int player) {
  if (!m) return;
  const int p = player_index(player);
  // A stored source outside the cycle starts it again at None.
  const long long next = (static_cast<long long>(m->settings.source[p]) + 1) % kLauncherSourceCount;
  m->settings.source[p] = next < 0 ? kLauncherSourceNone : s32(next);
  follow_source(m, p);
}

void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode) {
  if (!m || !m->offer_input_sources || !m->offer_pad_modes) return;
  // Pad modes are set through two entries only: player 0 or below uses the first, and any higher
  // number the second.
  const int p = player <= 0 ? 0 : 1;
  RiravuLauncherCSettings& s = m->settings;
  if (profile_has_pad_modes(m)) {
    // With a profile list, only a value found in it is accepted; an unknown mode leaves the
    // setting as it was.
    for (int i = 0; i < m->profile->pad_mode_count; ++i)
      if (m->profile->pad_modes[i].value == mode) {
        s.pad_mode[p] = mode;
        return;
      }
    return;
  }
  // Without a list, any number is brought to one of the two modes: 0 becomes digital and 5 becomes
  // keyboard.
  const int value = mode < kPadModeKeyboard ? kPadModeDigital : kPadModeKeyboard;
  // A keyboard source stays in keyboard mode, matching what follow_source sets when the source is
  // chosen.
  if (s.source[p] == kLauncherSourceKeyboard && value != kPadModeKeyboard) return;
  s.pad_mode[p] = value;
}

int launcher_model_active_button_count(const LauncherModel* m, int player) {
  if (!m || !m->profile) return kButtonsWithoutProfile;
  int count = m->profile->pad_button_count;
  // The chosen mode's own button count replaces the profile's general one. If the stored mode is
  // not in the list, the general count stands.
  if (profile_has_pad_modes(m)) {
    const s32 mode = m->settings.pad_mode[player < 1 ? 0 : 1];
    for (int i = 0; i < m->profile->pad_mode_count; ++i)
      if (m->profile->pad_modes[i].value == mode) {
        count = m->profile->pad_modes[i].button_count;
        break;
      }
  }
  return std::clamp(count, 0, int(kLauncherPadButtons));
}

void launcher_model_set_deadzone(LauncherModel* m, int player, int value) {
  if (!m) return;
  m->settings.deadzone[player_index(player)] = std::clamp(value, 0, kDeadzoneMax);
}

void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta) {
  if (!m) return;
  s32& dz = m->settings.deadzone[player_index(player)];
  // Added in 64 bits, so a huge delta cannot overflow before the clamp: 95 plus 10 gives 100, and
  // 5 minus 10 gives 0.
  dz = s32(std::clamp<long long>(static_cast<long long>(dz) + delta, 0, kDeadzoneMax));
}

void launcher_model_set_mouse_source(LauncherModel* m, int on) {
  if (!m || !m->offer_mouse) return;
  // The mouse belongs to the first player's keyboard column, so that player moves to the keyboard
  // source whether the mouse is turned on or off, and any gamepad held there is let go.
  launcher_model_set_source(m, 0, kLauncherSourceKeyboard, 0, nullptr, nullptr);
  m->settings.mouse_enabled = on ? 1 : 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value) {
  if (!m) return;
  m->settings.mouse_sensitivity = clamp_float(value, kMouseSensitivityMin, kMouseSensitivityMax);
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
  if (m) m->settings.mouse_invert_x = m->settings.mouse_invert_x ? 0 : 1;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
  if (m) m->settings.mouse_invert_y = m->settings.mouse_invert_y ? 0 : 1;
}

void launcher_model_set_mouse_bind(LauncherModel* m, int button, int value) {
  if (!m || button < 0 || button >= kMouseButtons) return;
  // Every negative value is stored as -1, so an unbound button has a single form.
  m->settings.mouse_bind[button] = value < 0 ? -1 : value;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value) {
  if (!m || !m->offer_gyro) return;
  // Values outside the range go to the nearer end: 10 is stored as 4, and 0 as 0.25.
  m->settings.gyro_sensitivity = clamp_float(value, kGyroSensitivityMin, kGyroSensitivityMax);
}

// ---- Audio output ----

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
  if (m) copy_str(m->settings.audio_device, sizeof m->settings.audio_device, name);
}

// An empty stored name stands for the system default. Otherwise the pointer leads into the model's
// own settings, so it must not outlive the model, and its text changes when another device is set.
const char* launcher_model_audio_device_label(const LauncherModel* m) {
  return m && m->settings.audio_device[0] ? m->settings.audio_device : "(system default)";
}

}  // namespace TrelvanV4
