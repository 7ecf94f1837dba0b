// Mods in a netplay session: every machine must run the same plan. A lobby
// host's plan is applied to this machine's catalogue and must resolve to the
// host's fingerprint; a LAN or direct session publishes this machine's
// fingerprint; a vanilla session clears every mod effect. The player's own
// catalogue is parked for the session and comes back at its end; nothing of a
// netplay session is written to state.toml.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mods/mod_netplay_plans.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_session.h"
#include "state/netplay.h"

namespace TrelvanV4 {

namespace {

// Rounds of settling a host's feature choices before the entries are applied.
constexpr int kSettleRounds = 8;

// Cuts the text at each separator into views of the caller's text, so that text must outlive the
// result. Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty
// piece, which is why callers test for an empty list first.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t stop = text.find(separator, start);
    parts.push_back(text.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start));
    if (stop == std::string_view::npos) return parts;
    start = stop + 1;
  }
}

struct LobbyEntry {
  std::string id, version, features;
};

// The catalogue's selections and source bindings: all a netplay plan edits.
// The catalogue itself stays the same object, so the committed plan's package
// pointers into it stay valid when a failed netplay commit is undone.
struct SelectionBackup {
  // Both are copies by value, so later edits to the catalogue leave the backup as it was.
  ModSelections selections;
  std::map<std::string, std::filesystem::path> shared_sources;
  explicit SelectionBackup(const ModPackageManager& m) : selections(m.selections), shared_sources(m.shared_sources) {}
  void restore(ModPackageManager& m) const {
    m.selections = selections;
    m.shared_sources = shared_sources;
    m.revision.renew();  // views of the selections (the launcher's listing) rebuild
  }
};

bool stage_failed(std::string* error, std::string message) {
  // The runtime state takes its copy first because the next line may move the message away. The
  // constant false lets a stage fail in a single return statement.
  mod_runtime_state().error = message;
  if (error) *error = std::move(message);
  return false;
}

// Stage a: the host's versions.
bool apply_versions(ModPackageManager& m, const std::vector<LobbyEntry>& entries, std::string* error) {
  for (const LobbyEntry& e : entries) {
    // An entry without a version leaves this machine's selected version in place.
    if (e.id.empty() || e.version.empty()) continue;
    std::string message;
    if (!m.select_version(e.id, e.version, &message))
      return stage_failed(error, message.empty() ? e.id + " " + e.version + " is not installed" : message);
  }
  // Versions come first because the next two stages walk the feature list of whichever package
  // version is selected.
  return true;
}

// Stage b: features on exactly as the host has them, repeated while an edit
// (a requirement switched on or off by another) changed something.
bool settle_features(ModPackageManager& m, const std::vector<LobbyEntry>& entries, std::string* error) {
  // One edit can undo another: if switching A on also switches on B, which the host has off, the
  // next round sees B differing and switches it off. The cap stops choices that keep flipping each
  // other; reaching it is not an error here, and apply_entries then sets the listed packages once
  // more.
  for (int round = 0; round < kSettleRounds; ++round) {
    bool changed = false;
    // The ids are copied out first, so edits to the selections inside the loop cannot disturb the
    // iteration.
    std::vector<std::string> ids;
    for (const auto& [id, selection] : m.selections) ids.push_back(id);
    for (const std::string& id : ids) {
      const ModPackage* package = m.selected_package(id);
      if (!package) continue;
      // Stays null for a package the host did not list. Everything in such a package is then
      // unwanted and gets switched off; apply_entries visits listed packages only, so this is the
      // stage that does it.
      const LobbyEntry* entry = nullptr;
      for (const LobbyEntry& e : entries)
        if (e.id == id) {
          entry = &e;
          break;
        }
      std::string message;
      // A legacy package is switched as a whole: being listed is enough to want it, and the
      // entry's feature text is not consulted.
      if (mod_is_legacy_package(*package)) {
        const bool wanted = entry != nullptr;
        if (wanted == package_has_enabled_feature(m, *package)) continue;
        if (!m.set_enabled(id, wanted, &message) && wanted) return stage_failed(error, message);
        changed = true;
        continue;
      }
      for (const ModFeature& f : package->features) {
        // A listed package with an empty feature text wants all its features, since feat_csv_wants
        // is true for an empty list.
        const bool wanted = entry != nullptr && feat_csv_wants(entry->features, f.id);
        if (wanted == m.feature_enabled(id, f.id)) continue;
        if (m.set_feature_enabled(id, f.id, wanted, &message)) {
          changed = true;
        } else if (wanted) {
          // Only a wanted feature that cannot be switched on ends the stage. A refusal to switch
          // one off is passed over and does not count as a change.
          return stage_failed(error, message);
        }
      }
    }
    if (!changed) break;
  }
  return true;
}

bool has_feature(const ModPackage& package, std::string_view id) {
  for (const ModFeature& f : package.features)
    if (f.id == id) return true;
  return false;
}

// Stage c: each entry's features and option values.
bool apply_entries(ModPackageManager& m, const std::vector<LobbyEntry>& entries, std::string* error) {
  // An entry's feature text reads like "hud=scale~2+tint~red,fog": commas part the features, '='
  // starts a feature's settings, '+' parts the settings and '~' parts an option from its value.
  // This gives the tokens ("hud", "scale~2+tint~red") and ("fog", ""), then the options scale = 2
  // and tint = red on hud.
  for (const LobbyEntry& e : entries) {
    if (e.id.empty()) continue;
    const ModPackage* package = m.selected_package(e.id);
    if (!package) return stage_failed(error, e.id + " is not installed");
    std::string message;
    if (mod_is_legacy_package(*package)) {
      if (!m.set_enabled(e.id, true, &message)) return stage_failed(error, message);
      continue;
    }
    // Every token is checked against the package before any feature of this entry is edited. An
    // empty piece, as from a trailing comma, is looked up as a name too.
    std::vector<std::pair<std::string, std::string>> tokens;
    if (!e.features.empty()) {
      for (std::string_view token : split(e.features, ',')) {
        std::string name, value;
        feat_token_split(token, name, value);
        if (!has_feature(*package, name)) return stage_failed(error, package->id + ": unknown netplay feature " + name);
        tokens.emplace_back(std::move(name), std::move(value));
      }
    }
    for (const ModFeature& f : package->features) {
      const bool wanted = feat_csv_wants(e.features, f.id);
      if (!m.set_feature_enabled(e.id, f.id, wanted, &message) && wanted) return stage_failed(error, message);
      if (!wanted) continue;
      const std::string where = package->id + "/" + f.id;
      for (const auto& [name, value] : tokens) {
        // A token without settings switches its feature on and leaves the option values alone.
        if (name != f.id || value.empty()) continue;
        for (std::string_view setting : split(value, '+')) {
          const size_t tilde = setting.find('~');
          // The option name must not be empty, but the value may be: "scale~" passes an empty
          // value on to set_feature_option, which decides.
          if (tilde == std::string_view::npos || tilde == 0)
            return stage_failed(error, where + ": malformed option in netplay mod plan");
          const std::string option(setting.substr(0, tilde));
          // A tolerated refusal to switch off an earlier feature may have left its text here,
          // which would otherwise hide the fallback message below.
          message.clear();
          if (!m.set_feature_option(e.id, f.id, option, setting.substr(tilde + 1), &message))
            return stage_failed(error, message.empty() ? where + ": unsupported netplay option " + option : message);
        }
      }
    }
  }
  return true;
}

void park_player_catalogue(const ModPackageManager& before) {
  std::optional<ModPackageManager>& saved = mod_runtime_saved_manager();
  // The first parked copy wins. A second commit within one session would otherwise replace the
  // player's catalogue with one already edited for netplay.
  if (!saved) saved = before;
}

}  // namespace

void feat_token_split(std::string_view token, std::string& name, std::string& value) {
  // Only the first '=' splits, so "a=b=c" gives "a" and "b=c". Without one, eq is npos and the
  // substr below takes the whole token.
  const size_t eq = token.find('=');
  name = std::string(token.substr(0, eq));
  value = eq == std::string_view::npos ? std::string() : std::string(token.substr(eq + 1));
}

bool feat_csv_wants(std::string_view list, std::string_view feature_id) {
  if (list.empty()) return true;
  for (std::string_view token : split(list, ',')) {
    std::string name, value;
    feat_token_split(token, name, value);
    // Whole names are compared: "hud=scale~2,fog" wants hud and fog, but not hu.
    if (name == feature_id) return true;
  }
  return false;
}

bool package_has_enabled_feature(const ModPackageManager& manager, const ModPackage& package) {
  for (const ModFeature& f : package.features)
    if (manager.feature_enabled(package.id, f.id)) return true;
  return false;
}

void mod_runtime_set_session_plan_fp(const std::string& fp) { mod_runtime_session_plan_fp_text() = fp; }
const std::string& mod_runtime_session_plan_fp() { return mod_runtime_session_plan_fp_text(); }

// Resolves the catalogue as it stands now, not the installed plan. An empty result means there is
// no fingerprint to compare: mods are not initialised, the plan does not resolve, or a resource
// lacks its data or a 64-character hash.
std::string mod_runtime_plan_fingerprint_portable() {
  RuntimeMods& mods = mod_runtime_state();
  if (!mods.initialized) return {};
  // No disc hash: two dumps of one disc must agree.
  const ModResolution plan = mods.manager.resolve(mods.game_id, mods.exe_sha256, "", false);
  if (!plan.ok) return {};
  for (const ModResolution::Resource& r : plan.resources)
    if (!r.data || r.sha256.size() != 64) return {};
  return plan.fingerprint;
}

bool mod_runtime_verify_session_plan_fp(std::string* error) {
  const std::string& expected = mod_runtime_session_plan_fp_text();
  // No expected fingerprint means no plan was agreed, as after a vanilla commit, so there is
  // nothing to contradict.
  if (expected.empty()) return true;
  const std::string here = mod_runtime_plan_fingerprint_portable();
  if (!here.empty() && here == expected) return true;
  if (error) {
    *error = "this machine resolves the session's mods differently from the host";
    // Sixteen characters of each are enough to tell the two apart in a message; substr copes with
    // a shorter text.
    if (!here.empty()) *error += " (host " + expected.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
  }
  return false;
}

bool mod_runtime_clear_for_netplay(std::string* error) {
  RuntimeMods& mods = mod_runtime_state();
  if (error) error->clear();
  if (!mods.initialized) return true;
  // The empty plan goes in first, then the state derived from the old plan is reset, and the entry
  // watch is synced once both are gone. The catalogue in mods.manager is not touched, so the
  // player's selections survive.
  mod_runtime_install_plan(mods, ModResolution{});
  mods.resolved = ModResolution{};
  mods.effective_disc_path.clear();
  mods.main_writes_applied = false;
  mod_runtime_entry_watch_sync(mods);
  mods.disc_patches_enabled = false;
  mods.disc_plan_rejected = false;
  mods.error.clear();
  std::printf("trelvan: mods cleared for netplay (vanilla session)\n");
  return true;
}

bool mod_runtime_commit_for_direct_netplay(const std::string& disc_path, std::string* error) {
  RuntimeMods& mods = mod_runtime_state();
  // A reference to the shared text: each assignment below changes what
  // mod_runtime_verify_session_plan_fp compares against.
  std::string& session_fp = mod_runtime_session_plan_fp_text();
  if (!mods.initialized) {
    session_fp.clear();
    return true;
  }
  // A full copy serves both outcomes: on success it is parked as the player's catalogue, on
  // failure its selections and sources are put back.
  const ModPackageManager backup = mods.manager;
  const std::string old = session_fp;
  // Cleared before the commit so that a fingerprint from an earlier session is not held against
  // this plan.
  session_fp.clear();
  if (!mod_runtime_commit(disc_path, error, false)) {
    SelectionBackup(backup).restore(mods.manager);
    session_fp = old;
    return false;
  }
  const std::string fp = mod_runtime_plan_fingerprint_portable();
  // An empty fingerprint fails here, so a session is not published without one.
  if (fp.size() == 64) {
    session_fp = fp;
    park_player_catalogue(backup);
    return true;
  }
  SelectionBackup(backup).restore(mods.manager);
  session_fp = old;
  return stage_failed(error, "LAN mods did not produce a verified content fingerprint.");
}

bool mod_runtime_commit_for_netplay(const std::string& disc_path, std::string* error) {
  const void* record = psx_lobby_match_caps();
  PsxLobbyMatchCaps caps;
  if (record) std::memcpy(&caps, record, sizeof caps);
  // The null test must come first, because caps is left unfilled when there is no record. Without
  // a valid lobby record the session counts as LAN or direct.
  if (!record || caps.valid == 0) return mod_runtime_commit_for_direct_netplay(disc_path, error);

  std::string& session_fp = mod_runtime_session_plan_fp_text();
  // Zero packages is the host's vanilla session. Negative counts stop here too, before the cast to
  // size_t below would turn them into huge ones.
  if (caps.package_count <= 0) {
    session_fp.clear();
    return mod_runtime_clear_for_netplay(error);
  }
  const std::string host_fp = lobby_text(caps.plan_fingerprint);
  // Refused before anything is edited, so there is nothing to restore.
  if (host_fp.empty()) return stage_failed(error, "Netplay mod plan is missing its fingerprint.");
  // The record has room for so many entries; a larger count is not believed.
  const size_t count = std::min<size_t>(static_cast<size_t>(caps.package_count), kLobbyModPackageCapacity);
  std::vector<LobbyEntry> entries;
  for (size_t i = 0; i < count; ++i)
    entries.push_back({lobby_text(caps.packages[i].id), lobby_text(caps.packages[i].version),
                       lobby_text(caps.packages[i].features)});

  RuntimeMods& mods = mod_runtime_state();
  const ModPackageManager backup = mods.manager;
  const std::string old = session_fp;
  // In place before the stages and the commit, so a check made from here on compares with the
  // host's plan and not the previous one.
  session_fp = host_fp;
  // The stages run in order and stop at the first failure. With mods not initialised there is no
  // catalogue to edit, and the commit is reached directly.
  const bool ok = !mods.initialized ||
                  (apply_versions(mods.manager, entries, error) && settle_features(mods.manager, entries, error) &&
                   apply_entries(mods.manager, entries, error));
  if (ok && mod_runtime_commit(disc_path, error, false)) {
    park_player_catalogue(backup);
    return true;
  }
  // A stage can fail after earlier entries were already edited, so selections and sources go back
  // as a whole along with the old fingerprint.
  SelectionBackup(backup).restore(mods.manager);
  session_fp = old;
  return false;
}

}  // namespace TrelvanV4

void mod_runtime_end_netplay(void) {
  using namespace TrelvanV4;
  std::optional<ModPackageManager>& saved = mod_runtime_saved_manager();
  // Nothing is parked after a vanilla session, which left the catalogue alone, so a call then, or
  // a second call in a row, does nothing.
  if (!saved) return;
  // Must precede the move below: the installed plan holds package pointers into the session's
  // catalogue, which is about to be replaced.
  mod_runtime_clear_for_netplay(nullptr);
  RuntimeMods& mods = mod_runtime_state();
  mods.manager = std::move(*saved);
  // Moving from the optional's value leaves it engaged. Without the reset, the next session would
  // not park its catalogue and would end by restoring a moved-from one.
  saved.reset();
  mod_runtime_session_plan_fp_text().clear();
  // Resolved with this machine's disc hash, unlike the portable fingerprint. This refreshes the
  // stored resolution only; no plan is installed here.
  mods.resolved = mods.manager.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256, true);
}
