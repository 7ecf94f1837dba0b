// Installing a package archive: its directory is checked whole and every
// entry streamed from the file into a staging folder of its own before
// anything reaches "installed", so a refused or broken archive never leaves a
// half-written package behind, and the catalogue changes only once the
// package sits in its final folder. Memory stays at a few pieces whatever
// the archive's size.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/checksums.h"
#include "mods/mod_catalogue_support.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_zip_archive.h"

namespace TrelvanV4 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStagingFolder = ".staging";

// An exclusive lock on a folder, held while the object lives. Locks end with
// the process that holds them, so a folder left by a crashed run is unlocked.
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() { release(); }
  // False with errno set; EWOULDBLOCK when `wait` is false and another holds it.
  bool take(const fs::path& folder, bool wait) {
    release();
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) return false;
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return true;
    const int err = errno;
    release();
    errno = err;
    return false;
  }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Removes the staging folder this run created unless the install published
// it. The folder stays locked until then, which tells a later install that it
// is in use rather than left by a crash.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  ~StagingFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const fs::path& path() const { return path_; }
  FolderLock& lock() { return lock_; }
  void keep() {
    path_.clear();
    lock_.release();
  }

 private:
  fs::path path_;
  FolderLock lock_;
};

// Writes one entry below the staging folder, piece by piece as it expands.
// The name was checked by the directory walk; its lexically normal form is
// the one that was checked and the one written ("a/../b" lands at "b").
[[nodiscard]] bool s_extract(ZipBytes& archive, const ZipEntry& entry, const fs::path& staging,
                             ModInstallProgress* progress, std::string* error) {
  const fs::path target = (staging / fs::path(entry.name).lexically_normal()).lexically_normal();
  std::error_code ec;
  if (entry.directory) {
    fs::create_directories(target, ec);
    if (ec) return mod_refuse(error, "cannot create archive directory: " + ec.message());
    return true;
  }
  fs::create_directories(target.parent_path(), ec);
  if (ec) return mod_refuse(error, "cannot create archive parent directory: " + ec.message());
  const std::string refused = "cannot extract archive entry: " + mod_shown_name(entry.name);
  // Truncating: a later entry of the same name replaces an earlier one.
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return mod_refuse(error, refused);
  const bool expanded = zip_entry_stream(archive, entry, [&](const uint8_t* data, size_t n) {
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
    if (!out) return mod_refuse(error, refused);
    if (progress) progress->done.fetch_add(n, std::memory_order_release);
    return true;
  }, error);
  if (!expanded) return false;
  out.close();
  if (!out) return mod_refuse(error, refused);
  return true;
}

// The CRC-32 of the whole archive, read in pieces, each counted as done.
[[nodiscard]] bool s_archive_crc(ZipBytes& archive, ModInstallProgress* progress, uint32_t& crc,
                                 std::string* error) {
  std::vector<uint8_t> piece(kInflatePieceBytes);
  crc = 0xFFFFFFFFu;
  for (uint64_t at = 0; at < archive.size();) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), archive.size() - at));
    if (!archive.read(at, piece.data(), n)) return mod_refuse(error, "cannot read " + archive.name());
    crc = crc32_update(crc, piece.data(), n);
    at += n;
    if (progress) progress->done.fetch_add(n, std::memory_order_release);
  }
  crc = ~crc;
  return true;
}

bool s_path_taken(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Clears every entry of the staging root no running install holds: folders
// left by runs that ended without cleaning up (a crash, a power cut), of
// whatever archive, and anything else put there. A locked folder belongs to
// a running install and stays. Called under the staging root's lock, so no
// install creates a folder between the look and the removal. Only a
// leftover at `own` (this archive's path) that cannot go refuses the
// install; another archive's is tried again at the next install.
bool s_clear_stale_staging(const fs::path& staging_root, const fs::path& own, std::string* error) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(staging_root, ec), end; !ec && it != end; it.increment(ec)) {
    // Stale: a folder whose lock this run got, or an entry that is no folder
    // (a file, a link). Any other failure to look (a held lock, no
    // descriptors left, no permission) leaves the entry alone: it may be a
    // running install's.
    FolderLock held;
    if (held.take(it->path(), /*wait=*/false) || errno == ENOTDIR || errno == ELOOP) stale.push_back(it->path());
  }
  if (ec) return mod_refuse(error, "cannot list install staging root: " + ec.message());
  for (const fs::path& path : stale) {
    // A link is removed itself, never followed.
    fs::remove_all(path, ec);
    if (ec && path == own) {
      return mod_refuse(error, "cannot clear stale install staging path " + path.string() + ": " + ec.message());
    }
  }
  return true;
}

}  // namespace

bool ModPackageManager::install_archive(const fs::path& archive_path, std::string* installed_id,
                                        std::string* installed_version, std::string* error,
                                        ModInstallProgress* progress) {
  revision.renew();
  if (progress) {
    progress->done.store(0, std::memory_order_relaxed);
    progress->total.store(0, std::memory_order_relaxed);
    progress->serial.fetch_add(1, std::memory_order_release);
  }
  ZipFile archive;
  if (!archive.read_from(archive_path, error)) return false;
  std::vector<ZipEntry> entries;
  if (!zip_read_entries(archive, entries, error)) return false;
  size_t manifests = 0;
  for (const ZipEntry& entry : entries) manifests += !entry.directory && entry.name == kModManifestFileName;
  if (manifests == 0) return mod_refuse(error, "archive root does not contain manifest.toml");
  // The last would be the one extracted, the others dropped unsaid.
  if (manifests > 1)
    return mod_refuse(error, "archive root holds manifest.toml " + std::to_string(manifests) +
                                 " times: it cannot be told which is the package's");
  if (progress) {
    uint64_t total = archive.size();
    for (const ZipEntry& entry : entries) total += entry.directory ? 0 : entry.uncompressed_size;
    progress->total.store(total, std::memory_order_release);
  }
  // Named by the archive's contents, so a folder left by an interrupted run
  // of the same archive is found again.
  uint32_t archive_crc = 0;
  if (!s_archive_crc(archive, progress, archive_crc, error)) return false;

  std::error_code ec;
  const fs::path staging_root = root / kStagingFolder;
  fs::create_directories(staging_root, ec);
  if (ec) return mod_refuse(error, "cannot create install staging root: " + ec.message());
  // Checking for a folder left by this archive and making this run's own
  // happen under the staging root's lock, so no other install sees a fresh
  // folder before it is locked.
  const fs::path staging_path = staging_root / ("install-" + std::to_string(archive_crc));
  FolderLock root_lock;
  if (!root_lock.take(staging_root, /*wait=*/true)) {
    return mod_refuse(error, "cannot lock install staging root: " + std::string(std::strerror(errno)));
  }
  if (!s_clear_stale_staging(staging_root, staging_path, error)) return false;
  if (s_path_taken(staging_path)) {
    // Left by the sweep, so locked: another install of this archive is running.
    return mod_refuse(error, "this archive is being installed by another run; staging path " + staging_path.string());
  }
  if (!fs::create_directory(staging_path, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return mod_refuse(error, "cannot create staging directory: " + ec.message());
  }
  StagingFolder staging(staging_path);
  if (!staging.lock().take(staging_path, /*wait=*/false)) {
    return mod_refuse(error, "cannot lock staging directory: " + std::string(std::strerror(errno)));
  }
  root_lock.release();

  for (const ZipEntry& entry : entries) {
    if (!s_extract(archive, entry, staging.path(), progress, error)) return false;
  }

  ModPackage package;
  if (!read_manifest(staging.path() / kModManifestFileName, package, error)) return false;
  if (!developer_channel_available && !strip_developer_features(package)) {
    return mod_refuse(error,
                      "this package contains only developer-channel features, which are not available in this build");
  }
  const fs::path target = installed_root() / package.id / package.version;
  const auto held = packages.find(package.id);
  if (held != packages.end()) {
    const auto version = held->second.find(package.version);
    if (version != held->second.end() && version->second.directory == target) {
      return mod_refuse(error, "package version is already installed");
    }
  }
  // What stands there was not loaded (a manifest that no longer reads, a
  // payload that changed, a copy made since the scan): the fresh copy takes
  // its place, the old one set aside until the new one stands, and put back
  // when it cannot. A link there is moved itself, never followed.
  // So is what stands where the package's folder belongs when it is no
  // folder (a file, a link to nothing): the scan listed it.
  fs::path set_aside, package_aside;
  const fs::path package_folder = target.parent_path();
  if (s_path_taken(package_folder) && fs::symlink_status(package_folder, ec).type() != fs::file_type::directory &&
      !fs::is_directory(package_folder, ec)) {
    package_aside = staging_root / (staging.path().filename().string() + ".replaced-package");
    std::error_code ignored;
    fs::remove_all(package_aside, ignored);
    fs::rename(package_folder, package_aside, ec);
    if (ec) return mod_refuse(error, "cannot replace what stands at " + package_folder.string() + ": " + ec.message());
  } else if (s_path_taken(target)) {
    set_aside = staging_root / (staging.path().filename().string() + ".replaced");
    std::error_code ignored;
    fs::remove_all(set_aside, ignored);
    fs::rename(target, set_aside, ec);
    if (ec) return mod_refuse(error, "cannot replace the package version installed before: " + ec.message());
  }
  auto put_back = [&] {
    std::error_code ignored;
    if (!set_aside.empty()) fs::rename(set_aside, target, ignored);
    if (!package_aside.empty()) {
      fs::remove_all(package_folder, ignored);
      fs::rename(package_aside, package_folder, ignored);
    }
  };
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    put_back();
    return mod_refuse(error, "cannot create package directory: " + ec.message());
  }
  fs::rename(staging.path(), target, ec);
  if (ec) {
    put_back();
    return mod_refuse(error, "cannot publish installed package: " + ec.message());
  }
  staging.keep();
  if (!set_aside.empty()) fs::remove_all(set_aside, ec);
  if (!package_aside.empty()) fs::remove_all(package_aside, ec);
  std::erase_if(load_failures, [&](const ModLoadFailure& f) {
    return f.id == package.id && (f.version == package.version || (f.version.empty() && !package_aside.empty())) &&
           f.origin == MOD_ORIGIN_INSTALLED;
  });

  package.directory = target;
  package.origin = MOD_ORIGIN_INSTALLED;
  const std::string id = package.id;
  const std::string version = package.version;
  packages[id][version] = std::move(package);
  if (installed_id) *installed_id = id;
  if (installed_version) *installed_version = version;
  return true;
}

}  // namespace TrelvanV4
