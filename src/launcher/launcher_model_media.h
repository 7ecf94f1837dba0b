// The cartridge hosts' media options of the launcher: transfer paks, the
// battery save, MSU-1 audio with its patched ROM, the solar sensor, integer
// scaling, HD packs, the light gun and game passwords. Each does nothing
// unless the host offers it. Every player file written here (save copies,
// the patched ROM, the password record and text) goes to a temporary beside
// the real file and is renamed over it, so a failed write leaves the old
// file whole. Main thread only.
#pragma once

#include "launcher/launcher_model.h"

namespace TrelvanV4 {

// 1 when dst now holds a whole copy of src (read in 8192-byte chunks, written
// to a temporary beside dst and renamed over it); 0 leaves dst untouched,
// also for a missing source.
int lm_copy_file(const char* src, const char* dst);

// ---- Transfer paks (ports below launcher_model_pak_ports) ----
// Asks the host's probe to describe the port's pak; the description is kept
// only when the probe answers non-zero.
void lm_probe_pak(LauncherModel* m, int port);
void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* m, int port);
int launcher_model_tpak_enabled(const LauncherModel* m, int port);
void launcher_model_toggle_tpak(LauncherModel* m, int port);

// ---- Battery save ----
// Replaces the save with a copy of path, after keeping the old one as
// "<save>.bak"; a backup or copy that fails leaves the save as it was.
void launcher_model_import_sram(LauncherModel* m, const char* path);
// Deletes the save once "<save>.bak" holds all of it.
void launcher_model_clear_sram(LauncherModel* m);

// ---- MSU-1 ----
void launcher_model_toggle_msu1(LauncherModel* m);
void launcher_model_set_msu1_dir(LauncherModel* m, const char* path);
// Writes "<folder><name>.msu1<ext>" from the ROM and the host's IPS patch and
// switches the media to it; the offer stays pending when that fails.
void launcher_model_apply_msu1_patch(LauncherModel* m);
void launcher_model_skip_msu1_patch(LauncherModel* m);

// ---- Solar sensor ----
// The fixed level's steps (0..8) and the full-sun irradiance's range, W/m².
constexpr int kSolarStepMax = 8;
constexpr int kSolarFullSunMin = 300, kSolarFullSunMax = 1200;
void launcher_model_set_solar_zip(LauncherModel* m, const char* text);
void launcher_model_set_solar_country(LauncherModel* m, const char* text);
void launcher_model_set_solar_source(LauncherModel* m, int live);
void launcher_model_set_solar_manual_step(LauncherModel* m, int step);
void launcher_model_set_solar_full_sun(LauncherModel* m, int value);

// ---- Scaling and HD packs ----
void launcher_model_toggle_integer_scale(LauncherModel* m);
void launcher_model_toggle_hdpack(LauncherModel* m);
void launcher_model_set_hdpack_dir(LauncherModel* m, const char* path);

// ---- Light gun ----
// Flip the mouse-aim and crosshair flags; the settings keep them (1 on, -1
// off) when the host keeps bindings there, else the NES key-binding file does.
void launcher_model_toggle_zapper_mouse(LauncherModel* m);
void launcher_model_toggle_zapper_crosshair(LauncherModel* m);

// ---- Game password ----
// Twelve digits 1..8 (blanks, tabs, line breaks and '-' between them) become
// the binary record in the host's save file; without one, the text replaces
// the host's password text file. Anything else writes nothing.
void launcher_model_password_commit(LauncherModel* m, const char* text);

}  // namespace TrelvanV4
