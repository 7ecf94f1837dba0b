// What a game session asks of the mod runtime: committing the player's mod
// selection for the disc (offline or for a netplay session), activating the
// committed plugins, the disc-side effects and the plan's digest. No mod
// packages are read yet, so every commit succeeds with an empty plan, no
// plugin runs and the stock disc is mounted.
#pragma once
#include <string>
#include "core/psx_types.h"

namespace TrelvanV4 {

// False with `error` set when the selection cannot launch with this disc.
bool mod_runtime_commit(const std::string& disc_path, std::string* error, bool offline);
bool mod_runtime_commit_for_netplay(const std::string& disc_path, std::string* error);
bool mod_runtime_commit_for_direct_netplay(const std::string& disc_path, std::string* error);
bool mod_runtime_clear_for_netplay(std::string* error);
// Runs the committed plugins' activation; they call the exported setters.
void mod_runtime_activate_plugins();
// The private cache image to mount instead of the stock disc, or empty.
std::string mod_runtime_effective_disc_path();
// Switches the disc-side mod effects on.
void mod_runtime_enable_disc_patches();
// Digest text of the committed plan ("" with no plan).
std::string mod_runtime_session_plan_fp();

}  // namespace TrelvanV4

// Preloading of the adaptive-aspect backdrop: the widescreen engine's switch
// (off at each session reset).
PSX_EXPORT void psx_mod_set_adaptive_backdrop_preload(int on);
// Ends the netplay mod session.
PSX_EXPORT void mod_runtime_end_netplay(void);
