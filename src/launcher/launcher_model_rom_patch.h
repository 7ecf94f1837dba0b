// ROM patches of the cartridge hosts: the player picks an IPS or BPS patch,
// and before launch the launcher builds the patched ROM from the verified
// source ROM into the host's cache folder, named by the SHA-1 of both, and
// launches that instead. Main thread only; the prepare step blocks while it
// reads, patches and hashes.
#pragma once

#include "launcher/launcher_model.h"

namespace TrelvanV4 {

// Longest extension, dot included, a cached patched ROM keeps; longer or
// missing ones become ".rom".
constexpr size_t kPatchedRomExtMax = 12;

// Stores the patch (null: none) and switches patching on for a non-empty one;
// forgets a prepared ROM. Only when the host offers patching.
void launcher_model_set_rom_patch(LauncherModel* m, const char* path);
// Forgets the patch and everything prepared from it, offered or not.
void launcher_model_clear_rom_patch(LauncherModel* m);
void launcher_model_toggle_rom_patch(LauncherModel* m);
// Builds "<cache>/<ROM SHA-1>-<patch SHA-1><ext>" when patching is on. 1 when
// the launch may go on, 0 with the reason in the status text.
[[nodiscard]] int launcher_model_prepare_rom_patch(LauncherModel* m);

}  // namespace TrelvanV4
