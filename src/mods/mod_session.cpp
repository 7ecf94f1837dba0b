/*
 * Turns the current mod selection into the plan a session runs on. A commit hashes the disc when
 * its path changes, prepares resources, resolves the selection, then runs the checks and builds
 * any derived disc before it installs anything. A refusal up to that point returns false with the
 * installed plan untouched. The state is shared through mod_runtime_state(), where later calls
 * read the effective disc path.
 */
#include "mods/mod_session.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "geometry/widescreen_hooks.h"
#include "mods/mod_runtime_disc.h"
#include "mods/mod_runtime_state.h"

namespace TrelvanV4 {

namespace fs = std::filesystem;

namespace {

// Callers set mods.error first; this only copies it out and gives them their false.
bool commit_failed(RuntimeMods& mods, std::string* error) {
  if (error) *error = mods.error;
  return false;
}

std::string joined_errors(const ModResolution& plan) {
  std::string text;
  for (size_t i = 0; i < plan.errors.size(); ++i) {
    if (i) text += '\n';
    text += plan.errors[i];
  }
  return text;
}

}  // namespace

bool mod_runtime_commit(const std::string& disc_path, std::string* error, bool persist,
                        const DiscPathResolution* resolved) {
  RuntimeMods& mods = mod_runtime_state();
  if (!mods.initialized) return true;
  // The hash is kept between commits and taken again only for a different path.
  if (fs::path(disc_path) != fs::path(mods.disc_path)) {
    std::string ignored;
    sha256_file(disc_path, mods.disc_sha256, &ignored, resolved);
    mods.disc_path = disc_path;
  }
  if (persist) mod_runtime_give_texture_pack_folders(mods);
  if (!mod_runtime_prepare_resources(disc_path, error)) return false;

  ModResolution plan = mods.manager.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256, false);
  // Stored before the checks, so a refused plan can be read here too; it is a copy because the
  // local plan is moved away later.
  mods.resolved = plan;
  for (const ModResolution::ImplicitFeature& f : plan.implicit_features)
    std::printf("trelvan: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package_id.c_str(),
                f.feature_id.c_str(), f.required_by_package_id.c_str(), f.required_by_feature_id.c_str());
  if (!plan.ok) {
    mods.error = joined_errors(plan);
    return commit_failed(mods, error);
  }
  if (!persist) {
    for (const ModResolution::Resource& r : plan.resources) {
      // A SHA-256 written in hex is 64 characters, two for each of its 32 bytes.
      if (!r.data || r.sha256.size() != 64) {
        mods.error = r.package_id + "/" + r.feature_id + ": netplay requires a verified size and SHA-256 for resource " +
                     r.resource_id;
        return commit_failed(mods, error);
      }
    }
    if (!mod_runtime_verify_session_plan_fp(&mods.error)) return commit_failed(mods, error);
  }
  for (const ModResolution::Overlay& overlay : plan.overlays) {
    // An overlay that names no expected hash has nothing to compare and is passed over.
    if (overlay.expected_sha256.empty()) continue;
    if (!mod_check_stock_overlay(mods.disc_path, overlay, &mods.error)) return commit_failed(mods, error);
  }
  // Stays empty when the plan has no derived discs, which makes the effective path "" below.
  fs::path derived;
  if (!plan.derived_discs.empty() &&
      !mod_prepare_derived_disc(mods.manager.root, mods.disc_path, plan, derived, &mods.error))
    return commit_failed(mods, error);
  // The choice is the player's whether or not its file takes it: a state.toml
  // that cannot be written (a read-only or full folder) keeps the session
  // on the choice in memory, and the reason stays for whoever shows it.
  mods.state_unsaved.clear();
  if (persist && !mods.manager.save_state(&mods.state_unsaved))
    std::fprintf(stderr, "trelvan: the mod choices %s; this run uses them all the same\n", mods.state_unsaved.c_str());

  // No step from here on returns false. The move empties the local plan, so read mods afterwards.
  mod_runtime_install_plan(mods, std::move(plan));
  mods.effective_disc_path = derived.string();
  mods.main_writes_applied = false;
  mod_runtime_entry_watch_sync(mods);
  mods.error.clear();
  if (error) error->clear();
  return true;
}

const std::string& mod_runtime_effective_disc_path() { return mod_runtime_state().effective_disc_path; }

}  // namespace TrelvanV4

void mod_runtime_enable_disc_patches(void) {
  TrelvanV4::RuntimeMods& mods = TrelvanV4::mod_runtime_state();
  if (mods.initialized) mods.disc_patches_enabled = true;
}

void psx_mod_set_adaptive_backdrop_preload(int on) { gpu_ws_set_adaptive_backdrop_preload(on); }
