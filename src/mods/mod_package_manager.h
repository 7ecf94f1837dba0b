// The catalogue of mod packages over one mods root: every package version
// found on disk (shipped with the game under "bundled", installed by the
// player under "installed"), the player's selections and shared source
// bindings persisted in state.toml, the selection queries and edits, the
// selections in force once requirements between packages are applied, and
// removal of installed versions. Also the manifest reader and the file,
// hash-text and archive-name helpers that the reader, the archive installer
// and the resolver share.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_resolution.h"
#include "mods/mod_rules.h"

namespace PS1 {
class ISOReader;
}

namespace TrelvanV4 {

// Versions in semantic order (1.9.0 before 1.10.0, rc.9 before rc.10), the
// newest last, through the one comparison every version choice uses.
struct ModVersionOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return compare_semver(a, b) < 0; }
};
using ModPackageVersions = std::map<std::string, ModPackage, ModVersionOrder>;
// Package id -> its versions, ordered by plain bytes.
using ModCatalogue = std::map<std::string, ModPackageVersions>;
using ModSelections = std::map<std::string, ModSelection>;

// A version folder a scan found but could not catalogue (a manifest that
// does not read, a payload whose checksum fails, a folder named for another
// id or version), or the old catalogue's folder when moving it failed: what
// the player is told, and what removal and a fresh install of the same
// version act on.
struct ModLoadFailure {
  std::string id;       // the package folder's name; empty for the old catalogue's folder
  std::string version;  // the version folder's name; empty for the old catalogue's folder
  std::filesystem::path directory;
  ModPackageOrigin origin = MOD_ORIGIN_INSTALLED;
  std::string reason;  // the note the scan gave, the manifest's path first
};

// A stamp naming one state of a manager's catalogue and selections, so a
// view derived from them (the launcher's listing) knows when to rebuild.
// Every member that may change them renews it, and a manager copied, moved or
// assigned from another gets a fresh one (its records live at other
// addresses): an unchanged stamp means the same records in the same places.
// Code writing `packages` or `selections` directly renews it as well.
class ModCatalogueRevision {
 public:
  ModCatalogueRevision() : value_(next()) {}
  ModCatalogueRevision(const ModCatalogueRevision&) : value_(next()) {}
  ModCatalogueRevision& operator=(const ModCatalogueRevision&) {
    value_ = next();
    return *this;
  }
  void renew() { value_ = next(); }
  uint64_t value() const { return value_; }

 private:
  static uint64_t next();  // process-wide; never repeats
  uint64_t value_;
};

// How far an install has got, in bytes: the archive read once to name its
// staging folder, then every file entry written, out of the archive's size
// plus every file entry's size (`total` is 0 until the archive's directory
// has been read). `serial` counts the installs started; an install sets
// `done` and `total` to 0 before it moves `serial` on (release), and stores
// the counts after it with release, so a reader reading the serial, the
// counts, an acquire fence and the serial again knows whether the counts are
// this install's. The installing thread writes it; any thread may read it.
struct ModInstallProgress {
  std::atomic<uint64_t> serial{0};
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> total{0};
};

// A plain value: copies and moves carry all seven members (the revision is
// renewed). Every operation runs on the caller's thread; nothing is shared
// between threads.
class ModPackageManager {
 public:
  explicit ModPackageManager(std::filesystem::path root = {});

  std::filesystem::path root;
  // While false, scanning drops developer-channel features from every package.
  bool developer_channel_available = true;
  // One text per ignored manifest or failed migration, in the order met.
  std::vector<std::string> scan_notes;
  // The version folders behind the notes that name one, in the order met.
  std::vector<ModLoadFailure> load_failures;
  ModCatalogue packages;
  // May name packages that are not in the catalogue (kept, see dormant_selections).
  ModSelections selections;
  // Source id -> the path every resource sharing that source uses.
  std::map<std::string, std::filesystem::path> shared_sources;
  ModCatalogueRevision revision;

  // Catalogue and state. Every failure returns false and, when `error` is
  // given, stores the message there.
  void set_root(std::filesystem::path new_root);  // empties catalogue, selections, sources
  std::filesystem::path installed_root() const;
  bool scan(std::string* error = nullptr);
  bool scan_root(const std::filesystem::path& folder, ModPackageOrigin origin, std::string* error = nullptr);
  void migrate_legacy_root();
  // Reads state.toml, then brings every selection to the catalogue as
  // fit_selections does.
  bool load_state(std::string* error = nullptr);
  // Writes state.toml only when what it means would change (a comment or
  // spacing of the player's is no change), keeping the player's comment
  // lines when it does, and creates none while there is no choice to keep.
  bool save_state(std::string* error = nullptr) const;

  // Queries over the stored selections.
  const ModPackage* selected_package(std::string_view package_id) const;
  const ModFeature* selected_feature(std::string_view package_id, std::string_view feature_id) const;
  bool feature_enabled(std::string_view package_id, std::string_view feature_id) const;
  std::string feature_option_value(std::string_view package_id, std::string_view feature_id,
                                   std::string_view option_id) const;
  std::string feature_resource_path(std::string_view package_id, std::string_view feature_id,
                                    std::string_view resource_id) const;
  // Ids of stored selections whose package is not catalogued, in id order.
  std::vector<std::string> dormant_selections() const;
  // What the page shows is what the next start reads: a selection pinned to
  // a version that is not catalogued (deleted by hand, or unreadable now)
  // moves to the newest one, as removing that version moves it, and every
  // selection is fitted (fit_selection_to_package) to the version it
  // designates, pinned or following the newest. Selections of packages not
  // catalogued are kept as they are.
  void fit_selections();

  // Edits: a refused edit leaves the stored selection as it was.
  bool set_enabled(std::string_view package_id, bool enabled, std::string* error = nullptr);
  bool select_version(std::string_view package_id, std::string_view version, std::string* error = nullptr);
  bool set_option(std::string_view package_id, std::string_view option_id, std::string_view value,
                  std::string* error = nullptr);
  bool set_feature_enabled(std::string_view package_id, std::string_view feature_id, bool enabled,
                           std::string* error = nullptr);
  bool set_feature_option(std::string_view package_id, std::string_view feature_id, std::string_view option_id,
                          std::string_view value, std::string* error = nullptr);
  bool set_feature_resource_path(std::string_view package_id, std::string_view feature_id,
                                 std::string_view resource_id, std::string_view path,
                                 std::string* error = nullptr);

  // The stored selections with every feature a feature in force requires
  // switched on; the stored selections themselves never change. Records are
  // appended to the vectors that are given.
  ModSelections effective_selections(std::vector<ModResolution::ImplicitFeature>* implicit_features = nullptr,
                                     std::vector<ModResolution::Diagnostic>* diagnostics = nullptr,
                                     std::vector<std::string>* errors = nullptr) const;
  // Runs the media preparer of every enabled feature of every package in force
  // for `game_id` that names one, and stores the produced paths in the
  // selections: all of them when every package succeeded, none otherwise.
  // An empty `import_dir` (no cache folder) refuses a preparer to run.
  bool prepare_resources(std::string_view game_id, const std::filesystem::path& disc_path,
                         const std::filesystem::path& import_dir, std::string* error = nullptr);
  // The plan for one game executable and one disc: versions in force in
  // dependency order, their writes, overlays, derived disc, plugins and
  // resources, consolidated and sealed with a fingerprint, or emptied with
  // every problem found. `preview` leaves out resources of packages that have
  // a media preparer, so a live re-resolution never loads donor media.
  ModResolution resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                        bool preview) const;
  // True only for a feature that is off in the stored selections but switched
  // on because a feature in force requires it.
  bool feature_implicitly_enabled(std::string_view package_id, std::string_view feature_id) const;
  // An option's value as a plan was built with it (the plan's selections).
  std::string feature_option_value(const ModResolution& plan, std::string_view package_id,
                                   std::string_view feature_id, std::string_view option_id) const;
  // Deletes one installed version no selection in force still needs, or the
  // folder of an installed version the scan could not read (load_failures).
  bool remove_version(std::string_view package_id, std::string_view version, std::string* error = nullptr);

  // Installs a package archive (a ZIP file): its directory checked whole,
  // every entry streamed from the file into a private staging folder under
  // root/.staging (never the archive or a whole entry in memory), its
  // manifest validated, then moved to installed/<id>/<version> and
  // catalogued. A folder already at that place which the catalogue did not
  // load (unreadable, or copied in since the scan) is replaced; a catalogued
  // version is refused. Each out pointer may be null; on failure nothing is
  // catalogued or left staged. `progress`, when given, is told how far the
  // install has got as it goes.
  [[nodiscard]] bool install_archive(const std::filesystem::path& archive, std::string* installed_id = nullptr,
                                     std::string* installed_version = nullptr, std::string* error = nullptr,
                                     ModInstallProgress* progress = nullptr);

  // Fills `out` from `manifest` and validates it. On a refusal returns false
  // and stores "<manifest path>: <reason>" in `error`; `out` is then
  // unspecified and the caller drops it. Never throws for content.
  static bool read_manifest(const std::filesystem::path& manifest, ModPackage& out, std::string* error);
};

// The catalogued version `selection` designates: exactly its version text, or
// the newest version when that is empty; null when there is none.
const ModPackage* find_selected(const ModCatalogue& packages, std::string_view package_id,
                                const ModSelection& selection);
// Drops developer-channel features and everything they own; true while a
// feature is left.
bool strip_developer_features(ModPackage& package);
// The text as a TOML basic string, control bytes escaped.
std::string quote_toml(std::string_view text);

// Switches on, within the package, every feature `feature` requires (with the
// required option values), transitively; `visited` stops cycles.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::set<std::string>& visited, std::string* error);
// Brings a selection carried over from another version (or written for one)
// into `version`: option values into its ranges (fit_selection_to_version),
// then every feature a feature in force requires switched on as switching it
// on would. What still does not hold is left for the resolver to mark.
void fit_selection_to_package(const ModPackage& version, ModSelection& selection);
// Switches off, until nothing changes, every feature whose requirement within
// the package no longer holds.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);
const ModResource* find_resource(const std::vector<ModResource>& resources, std::string_view feature_id,
                                 std::string_view resource_id);
// The path stored in the feature selection (shared sources not consulted).
std::string effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                    std::string_view feature_id, std::string_view resource_id);

// N64 ROM sizes donor media may have (and a multiple of 4).
inline constexpr int64_t kModN64RomMinBytes = 64;
inline constexpr int64_t kModN64RomMaxBytes = int64_t(64) << 20;

// Loads donor media ("psx-disc": the user data of every sector of the data
// track; "file": the bytes as they are; "n64-rom": the ROM in big-endian
// order) and proves `size` and `sha256` on the result. `data` is reset first
// and set only on success; `error` is cleared first and gets the failure text.
bool load_mod_media(const std::filesystem::path& path, std::string_view format, int64_t size,
                    std::string_view sha256, std::shared_ptr<const std::vector<uint8_t>>& data,
                    std::string* error = nullptr);
// The 2048 user-data bytes of one data sector of an open donor disc; throws
// std::runtime_error with the failure text.
void read_disc_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out);
// The last stage of resolve: one derived-disc provider, each plugin once, no
// two writes or overlays disagreeing about a byte, every write well formed;
// then the plan is either emptied (any error line) or sealed with the SHA-256
// of its canonical text and the selections it was built from.
void mod_consolidate_plan(ModResolution& plan, const ModSelections& selections, std::string_view disc_sha256);
// "main_exe:0x1f0-0x1f1": the target's name and the one byte at `position`.
std::string byte_resource(ModPatchTarget target, uint64_t position);
// Two lowercase hex digits per byte, no separators.
std::string hex_bytes(const std::vector<uint8_t>& bytes);

// The most a single file read whole (archive, overlay payload) may hold.
inline constexpr uint64_t kModReadFileMaxBytes = 0x10000000;

// The file naming a package in its version folder and at an archive's root.
inline constexpr const char* kModManifestFileName = "manifest.toml";

// Opens a file to be read in pieces and finds its size, with read_file's
// refusals (only a regular file; at most kModReadFileMaxBytes); the stream is
// left at the start.
bool open_bounded(const std::filesystem::path& path, std::ifstream& in, uint64_t& size, std::string* error);
// Reads the whole file into `bytes`; false with "cannot open <path>",
// "archive is too large" or "cannot read <path>".
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error);
// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string fingerprint_text(std::string_view text);
// The same hash text of a file's bytes, read through one buffer of this many
// bytes so a file that is only verified is never held whole (a fresh buffer of
// the whole file costs more to fill than hashing it). Its size goes to `size`.
// Files past kModReadFileMaxBytes and failures are refused as by read_file.
inline constexpr size_t kModFingerprintPieceBytes = size_t(1) << 20;
bool fingerprint_file(const std::filesystem::path& path, std::string& text, uint64_t& size, std::string* error);

// The longest relative name an archive entry or a manifest may use.
inline constexpr size_t kModSafeNameMaxBytes = 512;
// A relative name that stays inside its folder: no absolute or drive-letter
// start, no "." / ".." / empty component once normalised, no NUL byte (the
// system would stop at it and open another path than the one checked).
bool safe_archive_name(std::string_view name);

// Entry names, keys and paths a refusal quotes come from the archive or the
// manifest and end up on one status line: at most this many bytes are shown.
inline constexpr size_t kModShownNameMaxBytes = 120;
// `name` as a message may quote it: every control byte (a line break or a
// terminal escape would forge lines or colours) a blank, and a longer name cut
// at a character boundary with "..." after it.
std::string mod_shown_name(std::string_view name);

}  // namespace TrelvanV4
