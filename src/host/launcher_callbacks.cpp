// The launcher's host callbacks. The launcher is console-generic; these know
// PlayStation images: BIOS size and CRC against the registered backends and
// the module toolchain, disc identity, memory-card layout, and the one
// outside conversion script, which is started without a shell so no file
// name can become a command.
#include "host/launcher_callbacks.h"


#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/bios_backend.h"
#include "core/bios_file.h"
#include "core/bios_module.h"
#include "core/player_file.h"
#include "core/checksums.h"
#include "core/process_spawn.h"
#include "devices/cdrom/disc_identity.h"
#include "devices/memcard.h"
#include "frontend/input/host_keymap.h"
#include "host/bios_resolution.h"
#include "host/disc_resolution.h"
#include "host/host_paths.h"
#include "host/session_settings.h"
#include "host/startup_disc_maps.h"
#include "state/netplay_disc_expect.h"

namespace fs = std::filesystem;

HostLauncherContext g_launcher_context;

const char* const kPsxRendererLabels[kPsxRendererLabelCount] = {"Software", "OpenGL (Recommended)", "Vulkan"};
const char* const kPsxHostShortcutLabels[kPsxHostShortcutLabelCount] = {"Rewind", "Save states", "Fast-forward",
                                                                       "Fast-forward toggle"};
const u32 kPsxHostShortcutActions[kPsxHostShortcutLabelCount] = {kKeyRewind, kKeySaveStateMenu, kKeyTurbo,
                                                                 kKeyTurboToggle};
const char* const kPsxHostShortcutKeymapKeys[kPsxHostShortcutLabelCount] = {
    host_keymap_action_key(kKeyRewind), host_keymap_action_key(kKeySaveStateMenu), host_keymap_action_key(kKeyTurbo),
    host_keymap_action_key(kKeyTurboToggle)};
const char* const kLauncherDefaultTitle = "Trelvan";
const char* const kBuiltinBiosPath = "bios/openbios.bin";

namespace {

constexpr int kPrepareErrorMax = 256;

void put_text(char* dst, int size, const std::string& text) {
  if (dst && size > 0) std::snprintf(dst, size_t(size), "%s", text.c_str());
}

// `with` holding the pinned BIOS file name for its %s, or `without` when
// this build pins none: no message shows an empty name.
std::string pinned_clause(const char* with, const char* without) {
  const char* pinned = bios_expected_file_name();
  if (!pinned[0]) return without;
  char text[160];
  std::snprintf(text, sizeof text, with, pinned);
  return text;
}

std::string exe_dir() { return exe_dir_from_argv(g_launcher_context.argv0.empty() ? nullptr : g_launcher_context.argv0.c_str()); }

fs::path resolved_bios(const char* path) {
  fs::path p = resolve_bios_path(path, g_launcher_context.argv0.empty() ? nullptr : g_launcher_context.argv0.c_str());
  return p.empty() ? fs::path(path) : p;
}

void verify_bios_file(const char* path, RiravuLauncherCBiosVerify* out, const std::string& dir, bool supported) {
  const fs::path file = resolved_bios(path);
  using TrelvanV4::BiosFileStatus;
  const TrelvanV4::BiosFile image = TrelvanV4::bios_file_read(file.string());
  const bool registered = bios_backend_for_image(image) != nullptr;
  if (image.status != BiosFileStatus::kRead && !registered) {
    const std::string pinned = image.status == BiosFileStatus::kWrongSize ? pinned_clause(" Use %s.", "") : "";
    std::snprintf(out->message, sizeof out->message, "%s%s", TrelvanV4::bios_file_problem(image).c_str(),
                  pinned.c_str());
    return;
  }
  const u32 crc = image.crc;
  out->image_read = 1;
  std::snprintf(out->message, sizeof out->message, "CRC32 %08X (%s).", crc,
      pinned_clause("this build pins %s, whose identity is not recorded here", "this build pins no BIOS image")
          .c_str());
  if (bios_setup_host()) {
    out->usable = 1;  // the game has not been built yet: any BIOS image will do
    return;
  }
  if (bios_backend_for_image(image)) {
    out->usable = 1;
    return;
  }
  const char* known = psx_bios_module_known_id(crc, u32(image.size));
  if (supported && known) {
    out->image_read = 0;
    if (psx_bios_module_is_cached(file.c_str(), dir.c_str())) {
      out->usable = 1;
      out->needs_build = 0;
      std::snprintf(out->message, sizeof out->message, "%s (CRC OK, ready).", known);
    } else {
      out->needs_build = 1;
      std::snprintf(out->message, sizeof out->message, "%s (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch.",
          known);
    }
  } else if (g_launcher_context.rebuild_offered) {
    out->needs_build = 1;
    std::snprintf(out->message, sizeof out->message,
        "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).");
  } else {
    std::snprintf(out->message, sizeof out->message,
        "This BIOS is not compiled into this build and cannot be added to it. Use one this build accepts, or clear "
        "the field for OpenBIOS.");
  }
}

// The launcher's progress function and user pointer while a BIOS builds.
struct PrepareProgress {
  RiravuLauncherProgressFn fn;
  void* user;
};

void forward_progress(void* context, const char* text, float fraction) {
  const PrepareProgress* p = static_cast<const PrepareProgress*>(context);
  if (p && p->fn) p->fn(p->user, text, fraction);
}

// Runs the argument vector (argv[0] looked up on PATH) without a shell and
// waits; its exit status, or -1 when it could not be started or was killed.
int run_without_shell(const std::vector<std::string>& args) {
  ProcessSpawn spawn;
  spawn.argv = args;
  // A launcher job's tool: a confirmed close ends it.
  spawn.stoppable = true;
  return process_run(spawn);
}

}  // namespace

int hx_bios_verify(const char* path, RiravuLauncherCBiosVerify* out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  if (!path || !path[0]) {
    const bool any_backend = !bios_setup_host();
    if (g_launcher_context.openbios && psx_bios_bundled()) {
      out->usable = 1;
      std::snprintf(out->message, sizeof out->message, "Using bundled OpenBIOS.");
    } else if (g_launcher_context.openbios && !any_backend) {
      out->usable = 1;
      std::snprintf(out->message, sizeof out->message, "OpenBIOS will be emitted on Generate & rebuild (optional: %s).",
          pinned_clause("pick %s", "pick a retail BIOS dump instead").c_str());
    } else {
      std::snprintf(out->message, sizeof out->message, "PlayStation BIOS required%s.",
          pinned_clause(" (%s)", "").c_str());
    }
    return 1;
  }
  const std::string dir = exe_dir();
  const bool supported = psx_bios_module_supported(dir.c_str()) != 0;
  const bool any_backend = !bios_setup_host();
  const bool rebuild = g_launcher_context.rebuild_offered || !any_backend;
  if (!rebuild && !supported && any_backend && !psx_bios_has_selectable()) {
    std::snprintf(out->message, sizeof out->message,
        "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS field to play.");
    return 1;
  }
  try {
    verify_bios_file(path, out, dir, supported);
  } catch (const std::exception& e) {
    std::snprintf(out->message, sizeof out->message, "BIOS check failed: %s", e.what());
  } catch (...) {
    std::snprintf(out->message, sizeof out->message, "BIOS check failed.");
  }
  return 1;
}

int hx_bios_prepare(const char* path, char* error, int error_size, RiravuLauncherProgressFn progress, void* user) {
  if (error && error_size > 0) error[0] = '\0';
  if (!path || !path[0]) {
    put_text(error, error_size, "No BIOS selected.");
    return 0;
  }
  const fs::path file = resolved_bios(path);
  const std::string dir = exe_dir();
  PrepareProgress sink{progress, user};
  psx_bios_module_set_progress(forward_progress, &sink);
  char reason[kPrepareErrorMax] = {};
  const PsxBiosBackend* built = psx_bios_module_acquire(file.c_str(), dir.c_str(), 1, reason, sizeof reason);
  psx_bios_module_set_progress(nullptr, nullptr);
  if (!built) {
    put_text(error, error_size, reason);
    return 0;
  }
  if (progress) progress(user, "BIOS ready.", 1.0f);
  return 1;
}

namespace {

// What a disc was checked against and what came of it.
struct DiscCheck {
  std::string expected;  // the serial compared, else empty
  TrelvanV4::DiscIdentity id;
  // With the set's serials listed: why the disc is none of the set's discs,
  // else which of them it is (from 1).
  std::string set_refusal;
  int set_disc = 0;
  // Without them: a disc of a multi-disc game that boots another serial of
  // the game's own family, which only the player can tell from another
  // game's: never disc 1, a later disc once confirmed.
  bool other_disc_of_set = false;
  // What the disc lacks as it will be mounted (its resolution's loss).
  std::string loss;
};

// The disc of the listed set (from 1) that `serial` names, else 0.
int set_disc_number(const std::string& serial) {
  const std::vector<std::string>& set = TrelvanV4::g_startup_disc_maps.set_serials;
  for (size_t i = 0; i < set.size(); ++i)
    if (!serial.empty() && set[i] == serial) return int(i + 1);
  return 0;
}

// A later look at the same disc for another serial; the whole-image CRC of
// the first look stands (it does not depend on the serial).
void take_serial_look(TrelvanV4::DiscIdentity& id, const TrelvanV4::DiscPathResolution& res,
                      const std::string& serial) {
  TrelvanV4::DiscIdentity look = TrelvanV4::identify_resolved_disc(res, serial, 0, false, false, nullptr);
  look.crc_requested = id.crc_requested;
  look.crc_computed = id.crc_computed;
  look.crc32 = id.crc32;
  look.crc_matches = id.crc_matches;
  id = std::move(look);
}

// Two serials of one family: the same publisher letters and region
// (SLUS-00892 and SLUS-00908), which a game's later discs share.
bool same_serial_family(const std::string& a, const std::string& b) {
  if (a.size() < 5 || b.size() < 5) return false;
  for (size_t i = 0; i < 4; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (!std::isalpha(x) || std::toupper(x) != std::toupper(y)) return false;
  }
  return true;
}

std::string set_serials_text() {
  std::string text;
  for (const std::string& s : TrelvanV4::g_startup_disc_maps.set_serials) text += (text.empty() ? "" : ", ") + s;
  return text;
}

// A game with a listed set checks every disc against the whole list, so a
// disc's file name can neither let another game's disc through nor turn a
// disc of the set away; without the list, a later disc of the game boots its
// own serial and is let through with a warning that names it.
DiscCheck check_disc(const char* path) {
  const HostLauncherContext& g = g_launcher_context;
  DiscCheck c;
  c.expected = expected_serial_for_disc(path, g.disc_serial);
  // Resolved once however many serials the disc is looked at for, and not
  // again for the disc the start resolved.
  const TrelvanV4::DiscPathResolution res = resolve_disc_for_check(path, TrelvanV4::g_session_paths.disc_resolution);
  c.loss = res.loss;
  c.id = TrelvanV4::identify_resolved_disc(res, c.expected, g.disc_crc, g.has_disc_crc, g.has_disc_crc, nullptr);
  TrelvanV4::DiscIdentity& id = c.id;
  const std::vector<std::string>& set = TrelvanV4::g_startup_disc_maps.set_serials;
  if (set.empty()) {
    const bool a_set = TrelvanV4::g_session_paths.roster.size() > 1 && id.serial_requested;
    c.other_disc_of_set = a_set && !id.serial_found && same_serial_family(id.boot_serial, c.expected);
    // The disc booting the game's own serial is its first: in another slot it
    // is refused as a listed set's disc 1 would be.
    if (a_set && id.serial_found && id.serial_found_as.empty()) c.set_disc = 1;
    return c;
  }
  const bool boots_expected = id.serial_requested && id.serial_found && id.serial_found_as.empty();
  if (!id.iso9660) return c;
  if (boots_expected) {
    c.set_disc = set_disc_number(c.expected);
    return c;
  }
  const std::string booted = disc_set_serial_booted(id.boot_serial);
  if (!booted.empty()) {
    c.expected = booted;
    take_serial_look(id, res, booted);
    c.set_disc = set_disc_number(booted);
    return c;
  }
  if (id.serial_found) {  // its listed serial stands in its data
    c.set_disc = set_disc_number(c.expected);
    return c;
  }
  for (const std::string& serial : set) {
    if (serial.empty() || serial == c.expected) continue;
    TrelvanV4::DiscIdentity kept = id;
    take_serial_look(id, res, serial);
    if (id.serial_found) {
      c.expected = serial;
      c.set_disc = set_disc_number(serial);
      return c;
    }
    id = std::move(kept);
  }
  c.set_refusal = "boots " + (id.boot_serial.empty() ? std::string("no serial") : id.boot_serial) +
                  ", none of this game's discs (" + set_serials_text() + ")";
  return c;
}

}  // namespace

int hx_disc_verify(const char* path, RiravuLauncherCDiscVerify* out) {
  if (!path || !path[0] || !out) return 0;
  std::memset(out, 0, sizeof *out);
  const HostLauncherContext& g = g_launcher_context;
  const DiscCheck check = check_disc(path);
  const std::string& expected = check.expected;
  const TrelvanV4::DiscIdentity& id = check.id;
  // The serial read from the disc, never the expected one: the launcher shows
  // both when they differ.
  std::snprintf(out->serial, sizeof out->serial, "%.15s", id.boot_serial.c_str());
  std::snprintf(out->expected_serial, sizeof out->expected_serial, "%.15s", expected.c_str());
  // Found in the data while the disc boots another serial: accepted (a
  // re-release can boot under its old name) with a warning that says so.
  const bool boots_another = id.serial_found && !id.serial_found_as.empty() && !id.boot_serial.empty();
  const bool refused_serial = !check.set_refusal.empty() || (id.serial_requested && !id.serial_found && !check.other_disc_of_set);
  out->serial_check = refused_serial ? 2 : !id.serial_requested ? 0 : (boots_another || check.other_disc_of_set) ? 3 : 1;
  if (id.serial_found && !id.serial_found_as.empty()) {
    std::snprintf(out->serial_found_as, sizeof out->serial_found_as, "%.15s", id.serial_found_as.c_str());
    out->serial_found_sector = s32(id.serial_found_sector);  // within the 16 MiB scanned
  }
  std::snprintf(out->region, sizeof out->region, "%.7s", id.region.c_str());
  std::snprintf(out->expected_region, sizeof out->expected_region, "%.7s", id.expected_region.c_str());
  out->region_check = !id.region_read ? 0 : id.expected_region.empty() ? 1 : id.region == id.expected_region ? 2 : 3;
  out->iso_header_ok = id.iso9660 ? 1 : 0;
  out->tracks_ok = 1;
  out->set_disc = check.set_disc;
  out->later_disc_only = check.other_disc_of_set ? 1 : 0;
  // Each warning's reason, for the line under the verdict.
  std::string reasons;
  auto reason = [&reasons](const std::string& text) { reasons += (reasons.empty() ? "" : "; ") + text; };
  if (boots_another)
    reason("boots " + id.boot_serial + ", " + expected + " found as " + id.serial_found_as + " in sector " +
           std::to_string(id.serial_found_sector));
  if (check.other_disc_of_set)
    reason("boots " + id.boot_serial + ", not " + expected + ": another disc of this game only if you confirm it");
  if (out->region_check == 3) reason("region " + id.region + ", expected " + id.expected_region);
  if (!check.loss.empty()) reason(check.loss);
  const bool crc_differs = id.crc_requested && id.crc_computed && !id.crc_matches;
  if (crc_differs) {
    char crc[64];
    std::snprintf(crc, sizeof crc, "CRC-32 %08X, expected %08X", unsigned(id.crc32), unsigned(g.disc_crc));
    reason(crc);
  }
  auto say = [out](std::string text) {
    text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    put_text(out->message, sizeof out->message, text + ".");
  };
  out->unreadable = id.opened ? 0 : 1;
  if (!id.opened || !id.iso9660 || refused_serial) {
    out->verdict = 3;
    // The reader's own reason when it could not read the disc; nothing was
    // compared then.
    if (!check.set_refusal.empty())
      say(check.set_refusal);
    else if (!id.opened || !id.iso9660)
      put_text(out->message, sizeof out->message,
               !id.error.empty() ? id.error
               : id.opened      ? std::string("No ISO 9660 volume was found in the image.")
                                : std::string("The disc image could not be opened."));
  } else if (!reasons.empty()) {
    out->verdict = 2;
    say(reasons);
  } else {
    out->verdict = 1;
    // Nothing names the game's disc: say what the check amounted to rather
    // than that the disc is the game's.
    if (!id.serial_requested && !(id.crc_requested && id.crc_computed))
      say(std::string("read an ISO 9660 volume") + (id.boot_serial.empty() ? "" : " booting " + id.boot_serial) +
          "; this game names no disc serial or CRC to match it against");
  }
  return 1;
}

int hx_memcard_inspect(const char* path, RiravuLauncherCMemcard* out) {
  if (!path || !path[0] || !out) return 0;
  std::memset(out, 0, sizeof *out);
  MemcardSummary s{};
  if (memcard_summary_path(path, &s) != 0) return 1;
  out->valid = s.valid;
  out->used_blocks = s.dir_in_use;
  static_assert(sizeof s.in_use == kLauncherMemcardBlocks);
  std::memcpy(out->used, s.in_use, sizeof out->used);
  return 1;
}

int hx_prepare_disc(const char* source, char* out, int out_size, char* error, int error_size) {
  if (!source || !source[0] || !out || out_size <= 0) return 0;
  out[0] = '\0';
  if (error && error_size > 0) error[0] = '\0';
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) {
    put_text(error, error_size, "Source dump not found.");
    return 0;
  }
  const fs::path root = find_upward(exe_dir(), "tools/prepare_disc.py");
  if (root.empty()) {
    put_text(error, error_size, "tools/prepare_disc.py not found near the executable.");
    return 0;
  }
  const fs::path script = root / "tools" / "prepare_disc.py";
  const fs::path folder = root / "kelmoor";
  fs::create_directories(folder, ec);
  // Absolute, so a name starting with "-" can never read as an option.
  const std::string src = fs::absolute(source, ec).string();
  int status = run_without_shell({"python3", script.string(), src, "--out-dir", folder.string()});
  if (status != 0) status = run_without_shell({"python", script.string(), src, "--out-dir", folder.string()});
  if (status != 0) {
    char text[128];
    std::snprintf(text, sizeof text, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.", status);
    put_text(error, error_size, text);
    return 0;
  }
  fs::path image = folder / "Kelmoor Saga (USA).cue";
  if (!fs::exists(image, ec)) image = folder / "Kelmoor Saga (USA).bin";
  if (!fs::exists(image, ec)) {
    put_text(error, error_size, "prepare_disc finished but no .cue/.bin was written.");
    return 0;
  }
  // A path that does not fit is refused: a cut path would name another file.
  const std::string mount = normalize_disc_path_for_launch(image).string();
  if (mount.size() >= size_t(out_size)) {
    put_text(error, error_size, "The prepared image's path is too long.");
    return 0;
  }
  put_text(out, out_size, mount);
  return 1;
}

namespace TrelvanV4 {

std::string trim_launcher_device(const std::string& name) { return trim_copy(name); }

int launcher_source_from_device(const std::string& name) {
  const std::string s = ascii_lower(trim_launcher_device(name));
  if (s.empty() || s == "none") return 0;
  return s == "keyboard" ? 1 : 2;
}

}  // namespace TrelvanV4
