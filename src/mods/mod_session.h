// What a game session asks of the mod runtime: committing the player's mod
// selection for the disc (for the session, or for a netplay session), the
// private derived disc to mount, the disc-side effects, activating the
// committed plugins, and the plan fingerprint a netplay session agrees on.
#pragma once
#include "devices/disc_path.h"
#include <filesystem>
#include <string>
#include "core/psx_types.h"

namespace TrelvanV4 {

// Runs the media preparers of the selection for this disc, with the import
// cache in user_cache_folder(); with none, a preparer to run is refused.
bool mod_runtime_prepare_resources(const std::filesystem::path& disc_path, std::string* error);
struct RuntimeMods;
// HD texture packs selected without a pack folder get the game's own under
// the mods root (made with its replacements folder): at start-up and at each
// commit, so a pack ticked on a fresh set-up has its folder at that PLAY.
void mod_runtime_give_texture_pack_folders(RuntimeMods& mods);
// Resolves the selection for the disc and installs the plan; false with
// `error` set when the selection cannot launch with this disc (the plan in
// force stays). `persist` writes state.toml and skips the netplay checks;
// only netplay commits pass false. A state.toml that cannot be written does
// not stop the commit: the plan installs, and RuntimeMods::state_unsaved
// holds the reason (save_failure_text's words) until the next commit.
// `resolved`: the disc path's resolution start-up made already, else null.
bool mod_runtime_commit(const std::string& disc_path, std::string* error, bool persist,
                        const DiscPathResolution* resolved = nullptr);
bool mod_runtime_commit_for_netplay(const std::string& disc_path, std::string* error);
bool mod_runtime_commit_for_direct_netplay(const std::string& disc_path, std::string* error);
bool mod_runtime_clear_for_netplay(std::string* error);
// Session start: resets what the last session's plugins set up, runs the
// committed plugins' activation callbacks and builds the run-time hook tables.
// Plain exported name: native code outside the program may run it too.
PSX_EXPORT void mod_runtime_activate_plugins(void);
// The private cache image to mount instead of the stock disc, or empty.
const std::string& mod_runtime_effective_disc_path();

// Whether netplay peers negotiate mod content (set by start-up).
bool mod_runtime_netplay_content_negotiation();
// The plan fingerprint the netplay session expects ("" outside netplay).
SKARVEL_TEST_SEAM void mod_runtime_set_session_plan_fp(const std::string& fp);
const std::string& mod_runtime_session_plan_fp();
// True when no session fingerprint is set, or this machine's portable
// fingerprint equals it.
bool mod_runtime_verify_session_plan_fp(std::string* error);
// The fingerprint of the plan for the game and executable without the disc
// hash, when every resource of it is verified; else "".
std::string mod_runtime_plan_fingerprint_portable();

}  // namespace TrelvanV4

// Switches the disc-side mod effects on once the mounted disc is known.
PSX_EXPORT void mod_runtime_enable_disc_patches(void);
// Preloading of the adaptive-aspect backdrop: the widescreen engine's switch
// (off at each session reset).
PSX_EXPORT void psx_mod_set_adaptive_backdrop_preload(int on);
// Ends the netplay mod session: the player's catalogue comes back.
PSX_EXPORT void mod_runtime_end_netplay(void);
