// The catalogue on disk: the shipped and installed folders read into
// `packages`, the move of the old single-folder catalogue into "installed",
// choosing the version a selection designates, and dropping the features a
// build without the developer channel must not offer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "core/player_file.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_rules.h"

namespace TrelvanV4 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBundledFolder = "bundled";
constexpr const char* kInstalledFolder = "installed";
constexpr const char* kLegacyFolder = "packages";

// A directory entry that is a folder once symbolic links are followed.
bool s_is_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec) && !ec;
}

bool s_hidden(const fs::path& path) { return path.filename().string().starts_with("."); }

// What an entry that is no folder is, for the player.
std::string s_not_a_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  if (entry.is_symlink(ec)) return "a link to nothing that is a folder";
  if (entry.is_regular_file(ec)) return "a file";
  return "neither a folder nor a file";
}

// `from` (a regular file, links followed) copied to the new file `to`, its
// permission bits kept and its bytes on the disk: "" when whole, else why:
// the system's own reason, after the source's path when reading it failed
// (the copy's own folder is named by the caller).
std::string s_copy_file(const fs::path& from, const fs::path& to) {
  PlayerFileOpen in = player_file_open(from.string());
  if (in.fd < 0) return in.error;
  struct stat st {};
  const mode_t mode = ::fstat(in.fd, &st) == 0 ? (st.st_mode & 07777) : 0644;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  int err = out < 0 ? errno : 0;
  char buffer[1 << 16];
  while (err == 0) {
    const ssize_t got = ::read(in.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int read_err = errno;
      ::close(out);
      ::close(in.fd);
      return from.string() + ": " + std::strerror(read_err);
    }
    if (got == 0) break;
    for (ssize_t done = 0; err == 0 && done < got;) {
      const ssize_t put = ::write(out, buffer + done, size_t(got - done));
      if (put < 0 && errno == EINTR) continue;
      // A write that takes nothing has no reason of its own: the disk is full.
      if (put <= 0) err = put < 0 ? errno : ENOSPC;
      else done += put;
    }
  }
  if (err == 0 && ::fsync(out) != 0) err = errno;
  if (out >= 0 && ::close(out) != 0 && err == 0) err = errno;
  ::close(in.fd);
  return err ? std::strerror(err) : std::string();
}

// The folder `from` copied to the new folder `to`, file by file, links
// followed as the library's recursive copy follows them: "" when whole, else
// why. The library's copy calls a short write on a full disk an I/O error;
// here the player reads the system's own reason ("No space left on device").
std::string s_copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::create_directory(to, from, ec) || ec) return ec ? ec.message() : std::string("it is already there");
  fs::directory_iterator it(from, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path source = it->path();
    const bool folder = fs::is_directory(fs::status(source, ec));
    if (ec) return source.string() + ": " + ec.message();
    const std::string why = folder ? s_copy_tree(source, to / source.filename())
                                   : s_copy_file(source, to / source.filename());
    if (!why.empty()) return why;
  }
  return ec ? from.string() + ": " + ec.message() : std::string();
}

template <typename T>
void s_erase_owned_by(std::vector<T>& entries, const std::set<std::string>& features) {
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const T& e) { return features.count(e.feature) != 0; }),
                entries.end());
}

}  // namespace

uint64_t ModCatalogueRevision::next() {
  static std::atomic<uint64_t> s_last{0};
  return ++s_last;
}

ModPackageManager::ModPackageManager(fs::path root_path) : root(std::move(root_path)) {}

void ModPackageManager::set_root(fs::path new_root) {
  revision.renew();
  root = std::move(new_root);
  packages.clear();
  selections.clear();
  shared_sources.clear();
}

fs::path ModPackageManager::installed_root() const { return root / kInstalledFolder; }

bool ModPackageManager::scan(std::string* error) {
  revision.renew();
  packages.clear();
  scan_notes.clear();
  load_failures.clear();
  migrate_legacy_root();
  if (!scan_root(root / kBundledFolder, MOD_ORIGIN_BUNDLED, error) ||
      !scan_root(root / kInstalledFolder, MOD_ORIGIN_INSTALLED, error))
    return false;
  // A version gone since the selections were read (deleted by hand) is
  // followed as its removal would be.
  fit_selections();
  return true;
}

bool ModPackageManager::scan_root(const fs::path& folder, ModPackageOrigin origin, std::string* error) {
  revision.renew();
  std::error_code ec;
  if (!fs::exists(folder, ec)) return true;
  auto fail = [&](const std::error_code& why) {
    if (error) *error = "cannot scan packages: " + why.message();
    return false;
  };
  fs::directory_iterator ids(folder, ec);
  if (ec) return fail(ec);
  // Said, listed and removable, rather than a package that is simply gone
  // from the page while what stands at its path blocks installing it again.
  auto failed = [&](const fs::path& id_folder, const fs::path& at, std::string version, std::string why) {
    scan_notes.push_back(why);
    load_failures.push_back({id_folder.filename().string(), std::move(version), at, origin, std::move(why)});
  };
  for (; ids != fs::directory_iterator(); ids.increment(ec)) {
    if (ec) return fail(ec);
    const fs::path id_folder = ids->path();
    if (!s_is_folder(*ids)) {
      if (s_hidden(id_folder)) continue;  // a desktop's own file (.DS_Store), no package
      failed(id_folder, id_folder, "", id_folder.string() + ": " + s_not_a_folder(*ids) + ", not a package folder");
      continue;
    }
    fs::directory_iterator versions(id_folder, ec);
    if (ec) return fail(ec);
    for (; versions != fs::directory_iterator(); versions.increment(ec)) {
      if (ec) return fail(ec);
      const fs::path version_folder = versions->path();
      const std::string version_name = version_folder.filename().string();
      if (!s_is_folder(*versions)) {
        if (s_hidden(version_folder)) continue;
        failed(id_folder, version_folder, version_name,
               version_folder.string() + ": " + s_not_a_folder(*versions) + ", not a package version folder");
        continue;
      }
      const fs::path manifest = version_folder / kModManifestFileName;
      std::error_code exists_ec;
      if (!fs::exists(manifest, exists_ec)) {
        const bool dangling = fs::is_symlink(fs::symlink_status(manifest, exists_ec));
        failed(id_folder, version_folder, version_name,
               manifest.string() + (dangling ? ": a link to a file that is gone" : ": no such file"));
        continue;
      }
      ModPackage package;
      std::string why;
      bool read = read_manifest(manifest, package, &why);
      if (read &&
          (id_folder.filename().string() != package.id || version_folder.filename().string() != package.version)) {
        why = manifest.string() + ": package path does not match manifest id/version";
        read = false;
      }
      if (!read) {
        failed(id_folder, version_folder, version_name, why);
        continue;
      }
      if (!developer_channel_available && !strip_developer_features(package)) continue;
      package.origin = origin;
      // Installed after bundled: an installed copy of a shipped version wins.
      const std::string version = package.version;
      packages[package.id].insert_or_assign(version, std::move(package));
    }
    if (ec) return fail(ec);
  }
  if (ec) return fail(ec);
  return true;
}

void ModPackageManager::migrate_legacy_root() {
  revision.renew();
  const fs::path legacy = root / kLegacyFolder;
  std::error_code ec;
  if (!fs::exists(legacy, ec)) return;
  const fs::path installed = installed_root();
  size_t failures = 0;
  std::string first_failure;  // the first version that could not be moved, with the reason
  bool listing_failed = false;
  fs::directory_iterator ids(legacy, ec);
  if (ec) listing_failed = true;
  for (; !listing_failed && ids != fs::directory_iterator(); ids.increment(ec)) {
    if (ec) {
      listing_failed = true;
      break;
    }
    if (!s_is_folder(*ids)) continue;
    const std::string id = ids->path().filename().string();
    fs::directory_iterator versions(ids->path(), ec);
    if (ec) {
      listing_failed = true;
      break;
    }
    for (; versions != fs::directory_iterator(); versions.increment(ec)) {
      if (ec) break;
      if (!s_is_folder(*versions)) continue;
      const fs::path from = versions->path();
      const std::string version = from.filename().string();
      std::error_code ignored;
      if (fs::exists(root / kBundledFolder / id / version, ignored) ||
          fs::exists(installed / id / version, ignored)) {
        fs::remove_all(from, ignored);
        continue;
      }
      std::error_code step;
      fs::create_directories(installed / id, step);
      if (step) {
        if (first_failure.empty()) first_failure = (installed / id).string() + ": " + step.message();
        ++failures;
        continue;
      }
      const fs::path to = installed / id / version;
      fs::rename(from, to, step);
      if (!step) continue;
      // Another file system: copied under a name of its own and renamed into
      // place whole, since a version folder that exists counts as migrated
      // and its original is removed on sight. A copy that stops part-way
      // (a full disk, a killed run) never stands at that name.
      const fs::path staging = installed / id / ("." + version + ".migrating");
      step.clear();
      fs::remove_all(staging, ignored);
      std::string why = s_copy_tree(from, staging);
      if (why.empty()) {
        fs::rename(staging, to, step);
        if (step) why = step.message();
      }
      if (!why.empty()) {
        fs::remove_all(staging, ignored);
        if (first_failure.empty()) first_failure = to.string() + ": " + why;
        ++failures;
        continue;
      }
      fs::remove_all(from, ignored);
    }
    if (ec) {
      listing_failed = true;
      break;
    }
  }
  if (failures == 0 && !listing_failed) {
    std::error_code ignored;
    fs::remove_all(legacy, ignored);
    return;
  }
  scan_notes.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                       " package version(s) to " + installed.string() + "; the old catalog was left in place" +
                       (first_failure.empty() ? std::string() : " (" + first_failure + ")"));
  // Listed too, so the player reads it where the packages are; it names no
  // version, so nothing offers to remove it.
  load_failures.push_back({"", "", legacy, MOD_ORIGIN_INSTALLED, scan_notes.back()});
}

const ModPackage* find_selected(const ModCatalogue& packages, std::string_view package_id,
                                const ModSelection& selection) {
  const auto entry = packages.find(std::string(package_id));
  if (entry == packages.end() || entry->second.empty()) return nullptr;
  const ModPackageVersions& versions = entry->second;
  if (!selection.version.empty()) {
    const auto it = versions.find(selection.version);
    return it == versions.end() ? nullptr : &it->second;
  }
  return &versions.rbegin()->second;  // the newest: the map keeps semantic order
}

bool strip_developer_features(ModPackage& package) {
  std::set<std::string> developer;
  for (const ModFeature& f : package.features) {
    if (f.channel == MOD_CHANNEL_DEVELOPER) developer.insert(f.id);
  }
  if (!developer.empty()) {
    package.features.erase(std::remove_if(package.features.begin(), package.features.end(),
                                          [&](const ModFeature& f) { return developer.count(f.id) != 0; }),
                           package.features.end());
    s_erase_owned_by(package.options, developer);
    s_erase_owned_by(package.constraints, developer);
    s_erase_owned_by(package.requirements, developer);
    s_erase_owned_by(package.patches, developer);
    s_erase_owned_by(package.overlays, developer);
    s_erase_owned_by(package.plugins, developer);
    s_erase_owned_by(package.resources, developer);
  }
  return !package.features.empty();
}

}  // namespace TrelvanV4
