// Transfer paks, battery saves, MSU-1, solar sensor, scaling, HD packs and
// game passwords: the launcher actions behind the cartridge hosts' options.
#include "launcher/launcher_model_media.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/atomic_file.h"
#include "core/player_file.h"
#include "launcher/launcher_binds_cart_front.h"
#include "launcher/launcher_password.h"
#include "launcher/rom_patch.h"

namespace TrelvanV4 {

namespace {

// Carries the player's media choices into the model's settings and, where a choice touches a file,
// into that file. The actions share one shape: a guard on the model and on what the host provides
// comes first, then the field changes, then what depends on it follows, such as a pak probe, the
// light gun's store or a password reload. File contents are built in full in memory or copied
// whole before they replace anything, and a failed backup or patch step returns early. Pak
// descriptions are derived from the ROM and save paths, so a change to either has to be followed
// by a new probe.
constexpr const char* kBackupSuffix = ".bak";
constexpr const char* kMsu1Infix = ".msu1";
constexpr s32 kPasswordFileSizeDefault = 2048;
// Largest save file a password record is written into; the host's sizes and
// offsets are far below it, and a file past it is left alone.
constexpr size_t kPasswordSaveMax = size_t(16) << 20;

bool has_text(const char* s) { return s && *s; }

// The null test must come first because the port count is read from the model. With two ports, 0
// and 1 pass while -1 and 2 are refused.
bool valid_port(const LauncherModel* m, int port) { return m && port >= 0 && port < launcher_model_pak_ports(m); }

// Text and flag are cleared together, so a port is not left marked as described without a
// description.
void forget_pak(LauncherModel* m, int port) {
  m->pak_desc[port][0] = '\0';
  m->pak_described[port] = 0;
}

// Whether the path (a link: its target) names anything.
bool exists(const char* path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Blanks and tabs at both ends removed, at most size - 1 characters kept.
void store_trimmed(char* dst, size_t size, const char* text) {
  if (!text) {
    dst[0] = '\0';
    return;
  }
  const char* begin = text;
  while (*begin == ' ' || *begin == '\t') ++begin;
  // The end starts at the terminator and moves back no further than begin, so a text of blanks
  // alone gives a length of 0 and stores an empty string.
  const char* end = begin + std::strlen(begin);
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
  // One byte stays free for the terminator: with a size of 6, the trimmed text "1234567" is stored
  // as "12345".
  const size_t n = std::min(size_t(end - begin), size - 1);
  std::memcpy(dst, begin, n);
  dst[n] = '\0';
}

// The MSU-1 ROM beside the original: the last extension of the file name
// moves behind ".msu1".
std::string msu1_target(const std::string& rom) {
  const size_t slash = rom.find_last_of("/\\");
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = rom.rfind('.');
  // A dot counts only inside the file name. "/roms/v1.2/game.sfc" becomes
  // "/roms/v1.2/game.msu1.sfc", while "/roms/v1.2/game" has its last dot in a folder name and
  // becomes "/roms/v1.2/game.msu1".
  if (dot == std::string::npos || dot < name_at) return rom + kMsu1Infix;
  return rom.substr(0, dot) + kMsu1Infix + rom.substr(dot);
}

// The twelve digit values of a password text, or false for anything but
// twelve digits 1..8 with blanks, tabs, line breaks and '-' between them.
bool password_digits(const char* text, u8 digits[kPasswordDigits]) {
  if (!text) return false;
  size_t count = 0;
  for (const char* c = text; *c; ++c) {
    // Separators are skipped wherever they stand, so "1234-5678 1234" yields twelve digits.
    if (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n' || *c == '-') continue;
    // The count is tested before the store below, so a thirteenth digit refuses the whole text
    // instead of writing past the array.
    if (*c < '1' || *c > '8' || count == kPasswordDigits) return false;
    digits[count++] = u8(*c - '0');
  }
  return count == kPasswordDigits;
}

// Patches the record into the save image in memory and writes the whole image back, so the bytes
// around the record survive. The digits must already have passed password_digits.
void write_password_record(LauncherModel* m, const u8 digits[kPasswordDigits]) {
  const char* path = m->password_save_path;
  std::vector<u8> bytes;
  // A missing file starts as an empty image. One that exists but cannot be read in full must stop
  // here, or the write below would replace its contents with zeros.
  if (exists(path) && !player_file_read_all(path, kPasswordSaveMax, &bytes, nullptr)) return;
  const size_t offset = size_t(std::max<s32>(m->password_offset, 0));
  const size_t least = m->password_file_size < 1 ? size_t(kPasswordFileSizeDefault) : size_t(m->password_file_size);
  // The largest of three needs wins: the present file, the host's size and the end of the record.
  // With no file, a host size of 0 and an offset of 0, the image is 2048 bytes as long as the
  // record fits in that.
  const size_t size = std::max({bytes.size(), least, offset + kPasswordRecordBytes});
  if (size > kPasswordSaveMax) return;
  // The size is at least the present one, so this only grows the image, and the added bytes are
  // zero.
  bytes.resize(size, 0);
  u8* rec = bytes.data() + offset;
  std::memcpy(rec, kPasswordMagic, sizeof kPasswordMagic);
  rec[kPasswordVersionAt] = kPasswordVersion;
  std::memcpy(rec + kPasswordDigitsAt, digits, kPasswordDigits);
  rec[kPasswordCheckAt] = password_check_byte(digits);
  // The string is built from a range, not from a C string, so zero bytes in the save are kept.
  if (!config_write_file_replacing(path, std::string(bytes.begin(), bytes.end()))) config_say_unwritten(path);
}

}  // namespace

int lm_copy_file(const char* src, const char* dst) {
  if (!has_text(src) || !has_text(dst)) return 0;
  return config_copy_file_replacing(src, dst) ? 1 : 0;
}

// ---- Transfer paks ----

void lm_probe_pak(LauncherModel* m, int port) {
  // The bound here is the size of the model's arrays; the actions below test the narrower port
  // count of the host first.
  if (!m || port < 0 || port >= kLauncherPaks) return;
  // Forgetting comes before the early returns, so an empty ROM path or a refused probe cannot
  // leave the previous pak's description standing.
  forget_pak(m, port);
  const char* rom = m->settings.tpak_rom_path[port];
  if (!m->pak_probe || !rom[0]) return;
  const char* save = m->settings.tpak_save_path[port];
  char desc[kLauncherPakDescBytes] = "";
  if (!m->pak_probe(rom, save[0] ? save : nullptr, desc)) return;
  copy_str(m->pak_desc[port], sizeof m->pak_desc[port], desc);
  m->pak_described[port] = 1;
}

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
  if (!valid_port(m, port)) return;
  copy_str(m->settings.tpak_rom_path[port], sizeof m->settings.tpak_rom_path[port], path);
  // Choosing a ROM switches the port on even if the player had turned it off; an empty path leaves
  // the state as it was.
  if (m->settings.tpak_rom_path[port][0]) m->settings.tpak_state[port] = 1;
  lm_probe_pak(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
  if (!valid_port(m, port)) return;
  copy_str(m->settings.tpak_save_path[port], sizeof m->settings.tpak_save_path[port], path);
  // The save is one of the probe's inputs, so the description is made again although the ROM is
  // unchanged.
  lm_probe_pak(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
  if (!valid_port(m, port)) return;
  m->settings.tpak_rom_path[port][0] = '\0';
  m->settings.tpak_save_path[port][0] = '\0';
  // State 0 means no explicit choice, so a ROM path that appears later counts as enabled again.
  m->settings.tpak_state[port] = 0;
  forget_pak(m, port);
}

int launcher_model_tpak_enabled(const LauncherModel* m, int port) {
  if (!valid_port(m, port)) return 0;
  const s32 state = m->settings.tpak_state[port];
  // A positive state is on and a negative one is off whatever the path; 0 follows the path, on
  // when a ROM is named.
  return state > 0 || (state == 0 && m->settings.tpak_rom_path[port][0]) ? 1 : 0;
}

void launcher_model_toggle_tpak(LauncherModel* m, int port) {
  if (!valid_port(m, port)) return;
  // Toggling stores an explicit choice: state 0 with a ROM path reads as on and becomes -1, and
  // the next toggle makes it 1. Storing 0 for off would read as on while a ROM is named.
  m->settings.tpak_state[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

// ---- Battery save ----

void launcher_model_import_sram(LauncherModel* m, const char* path) {
  if (!m || !has_text(m->sram_path) || !has_text(path)) return;
  const std::string save = m->sram_path;
  // The player's save is replaced only once its backup is whole.
  if (exists(save.c_str()) && !lm_copy_file(save.c_str(), (save + kBackupSuffix).c_str())) return;
  lm_copy_file(path, save.c_str());
}

void launcher_model_clear_sram(LauncherModel* m) {
  if (!m || !has_text(m->sram_path) || !exists(m->sram_path)) return;
  const std::string save = m->sram_path;
  if (!lm_copy_file(save.c_str(), (save + kBackupSuffix).c_str())) return;
  // Reached only after the backup has succeeded, since the deletion cannot be undone without it.
  std::remove(save.c_str());
}

// ---- MSU-1 ----

void launcher_model_toggle_msu1(LauncherModel* m) {
  if (m && m->offer_msu1) m->settings.msu1_enabled = m->settings.msu1_enabled ? 0 : 1;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* path) {
  if (m) copy_str(m->settings.msu1_dir, sizeof m->settings.msu1_dir, path);
}

void launcher_model_apply_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_offer_pending || !m->media_set || !has_text(m->msu1_patch_path)) return;
  std::vector<u8> rom, patch;
  if (!player_file_read_all(m->media_path, ROM_PATCH_OUTPUT_MAX, &rom, nullptr) ||
      !player_file_read_all(m->msu1_patch_path, ROM_PATCH_OUTPUT_MAX, &patch, nullptr))
    return;
  u8* out = nullptr;
  size_t out_size = 0;
  if (!ips_apply(rom.data(), rom.size(), patch.data(), patch.size(), &out, &out_size)) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
    return;
  }
  // The bytes are copied so that the patcher's buffer can be released at once, ahead of the
  // returns below.
  const std::string bytes(reinterpret_cast<const char*>(out), out_size);
  std::free(out);
  const std::string target = msu1_target(m->media_path);
  // A name the media path cannot hold whole would switch the media to another file.
  if (target.size() >= sizeof m->media_path || !config_write_file_replacing(target, bytes)) {
    std::fprintf(stderr, "launcher: cannot write %s\n", target.c_str());
    return;
  }
  std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target.c_str());
  // The offer is closed only after the write has succeeded, so the failures above leave it open
  // for another try.
  m->msu1_offer_pending = 0;
  m->msu1_offer_settled = 1;
  // The target is a separate string, so the call is not handed a pointer into the media path it is
  // to change.
  launcher_model_set_rom(m, target.c_str());
}

// Leaves the offer flags as a successful patch does, but writes no file and keeps the current
// media.
void launcher_model_skip_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_offer_pending) return;
  m->msu1_offer_pending = 0;
  m->msu1_offer_settled = 1;
}

// ---- Solar sensor ----

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
  if (m && m->offer_solar) store_trimmed(m->settings.solar_zip, sizeof m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
  if (m && m->offer_solar) store_trimmed(m->settings.solar_country, sizeof m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel* m, int live) {
  if (m && m->offer_solar) m->settings.solar_source = live ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int step) {
  // Out-of-range steps move to the nearest end: 12 becomes 8 and -3 becomes 0.
  if (m && m->offer_solar) m->settings.solar_manual_step = std::clamp(step, 0, kSolarStepMax);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int value) {
  // A value of 200 is stored as 300 and 1500 as 1200.
  if (m && m->offer_solar) m->settings.solar_full_sun = std::clamp(value, kSolarFullSunMin, kSolarFullSunMax);
}

// ---- Scaling and HD packs ----

void launcher_model_toggle_integer_scale(LauncherModel* m) {
  if (m && m->offer_integer_scale) m->settings.integer_scale = m->settings.integer_scale ? 0 : 1;
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
  if (m && m->offer_hdpack) m->settings.hd_pack = m->settings.hd_pack ? 0 : 1;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* path) {
  if (m) copy_str(m->settings.hd_pack_dir, sizeof m->settings.hd_pack_dir, path);
}

// ---- Light gun ----

namespace {

// A host that keeps bindings in its settings stores the flags there (1 on,
// -1 off); otherwise both go to the NES key-binding file.
void store_light_gun(LauncherModel* m) {
  if (m->offer_assist_bindings) {
    m->settings.zapper_mouse = m->zapper_mouse ? 1 : -1;
    m->settings.zapper_crosshair = m->zapper_crosshair ? 1 : -1;
    return;
  }
  launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

}  // namespace

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
  if (!m || !m->offer_zapper) return;
  m->zapper_mouse = m->zapper_mouse ? 0 : 1;
  // The flag has to be flipped before this call, which stores both flags from the model.
  store_light_gun(m);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
  if (!m || !m->offer_zapper) return;
  m->zapper_crosshair = m->zapper_crosshair ? 0 : 1;
  store_light_gun(m);
}

// ---- Game password ----

void launcher_model_password_commit(LauncherModel* m, const char* text) {
  if (!m) return;
  // A save file takes precedence over a text file, and only this branch checks the digits.
  if (has_text(m->password_save_path)) {
    u8 digits[kPasswordDigits];
    if (!password_digits(text, digits)) return;
    write_password_record(m, digits);
    launcher_model_password_reload(m);
    return;
  }
  if (!has_text(m->password_text_path) || !text) return;
  // The text is kept as typed with a line break added, so an empty text leaves a file holding just
  // that line break.
  if (!config_write_file_replacing(m->password_text_path, std::string(text) + "\n")) {
    config_say_unwritten(m->password_text_path);
  }
  // The reload runs after a failed write too.
  launcher_model_password_reload(m);
}

}  // namespace TrelvanV4
