// The checks only the host can do for the launcher: verify a BIOS file,
// compile a retail BIOS on demand, verify a disc image, summarise a memory
// card and convert a 2448-byte/sector dump of the sibling title. Each reports
// problems as text in its record or error buffer and never throws. Also the
// launcher's device-name translation and the label tables start-up offers.
#pragma once
#include <string>

#include "config/config_helpers.h"
#include "core/psx_types.h"
#include "launcher/launcher_host_records.h"

// What the callbacks need to know of the session: the program path (for the
// executable's folder) and the game configuration's choices.
struct HostLauncherContext {
  std::string argv0;             // empty: none recorded
  bool openbios = true;          // the game allows the built-in OpenBIOS
  std::string disc_serial;       // the game's configured disc serial, else empty
  bool has_disc_crc = false;     // the game gives a whole-image CRC-32
  u32 disc_crc = 0;
  bool rebuild_offered = false;  // the launcher offers generate-and-rebuild
};
extern HostLauncherContext g_launcher_context;

// Renderer ids 0..2 and the four host shortcut rows, in the launcher's order.
constexpr int kPsxRendererLabelCount = 3;
constexpr int kPsxHostShortcutLabelCount = 4;
extern const char* const kPsxRendererLabels[kPsxRendererLabelCount];
extern const char* const kPsxHostShortcutLabels[kPsxHostShortcutLabelCount];
// Each shortcut row's host keymap action (HostKeyAction) and its key in
// config.ini's KeyMap section, the one record of its keyboard binding.
extern const u32 kPsxHostShortcutActions[kPsxHostShortcutLabelCount];
extern const char* const kPsxHostShortcutKeymapKeys[kPsxHostShortcutLabelCount];
// The launcher title before the game configuration names the game, and the
// built-in BIOS the player may choose.
extern const char* const kLauncherDefaultTitle;
extern const char* const kBuiltinBiosPath;

int hx_bios_verify(const char* path, RiravuLauncherCBiosVerify* out);
int hx_bios_prepare(const char* path, char* error, int error_size, RiravuLauncherProgressFn progress, void* user);
int hx_disc_verify(const char* path, RiravuLauncherCDiscVerify* out);
int hx_memcard_inspect(const char* path, RiravuLauncherCMemcard* out);
// Runs tools/prepare_disc.py (found upward from the executable's folder) on
// the dump without a shell; 1 with the produced image in `out`.
int hx_prepare_disc(const char* source, char* out, int out_size, char* error, int error_size);

namespace TrelvanV4 {
std::string trim_launcher_device(const std::string& name);
// 0 none ("" or "none"), 1 "keyboard", 2 any other name (a gamepad);
// trimmed and compared without case.
int launcher_source_from_device(const std::string& name);
}  // namespace TrelvanV4
