// A cartridge host's settings kept in config.ini: read into the host's
// settings block before the launcher builds its model, and only the keys the
// player changed written back, so hand edits elsewhere in the file survive.
// This program's PlayStation host keeps its settings elsewhere; for it the
// file is never touched.
#pragma once
#include <cstddef>

#include "core/psx_types.h"
#include "launcher/launcher_host_records.h"

namespace TrelvanV4 {

enum LauncherSettingKind : s32 {
  SETTING_INTEGER = 0,
  SETTING_BOOLEAN = 1,
  SETTING_TEXT = 2,
  SETTING_OUTPUT_METHOD = 3,
  SETTING_VSYNC = 4,
  SETTING_DISPLAY_ASPECT = 5,
};

constexpr int kNoOffer = -1;

// One known key: where its value lives in RiravuLauncherCSettings (byte
// offset and length), the RiravuLauncherCConfig offer flag that enables it
// (byte offset, kNoOffer: always) and its kind and range.
struct LauncherSettingRow {
  const char* section;
  const char* key;
  size_t field;
  size_t field_len;
  int offer;
  LauncherSettingKind kind;
  s32 min, max;
};

constexpr int kSettingsRows = 26;
extern const LauncherSettingRow kSettings[kSettingsRows];

// Longest config.ini line read; a longer one is skipped whole.
constexpr int kSettingsLineMax = 2047;
constexpr int kSettingsSectionMax = 63;

// Case-insensitive equality of the value words; 0 when either is null.
int equal(const char* text, const char* word);

// 1 for a host whose system_name is "SUPER NINTENDO" (any letter case).
int launcher_settings_supported(const RiravuLauncherCConfig* config);

// Reads config_path (null or empty: "config.ini") into `settings`; keys the
// file lacks, unoffered keys and values that do not convert keep the host's
// values. The number of values taken (0: nothing read).
int launcher_settings_load(RiravuLauncherCSettings* settings, const RiravuLauncherCConfig* config);

// Writes each offered key whose value in `current` differs from `snapshot`
// (the block as loaded), plus EnableGamepad1/EnableGamepad2 when a player's
// input source changed. The number of keys written.
int launcher_settings_save(const RiravuLauncherCSettings* current, const RiravuLauncherCSettings* snapshot,
                           const RiravuLauncherCConfig* config);

}  // namespace TrelvanV4
