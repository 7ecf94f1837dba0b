// Replace-by-rename writer for player files.
#include "config/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_temporaries.h"
#include "core/player_file.h"
#include "core/save_failure.h"

namespace TrelvanV4 {

namespace {
constexpr mode_t kNewFileMode = 0644;
constexpr int kLinkHopsMax = 40;  // the kernel's own limit for one lookup
constexpr size_t kCopyChunkBytes = 8192;
// Far above any player's text file; a copy kept before a rewrite is read whole.
constexpr uint64_t kKeptCopyMaxBytes = uint64_t{16} << 20;

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// A new temporary beside `file` in folder, claimed as being written
// (core/file_temporaries.h); the folder's stale temporaries that killed
// writes left there go first, once per run. Its path in *temp. -1 when none
// could be made.
int create_claimed_temporary(const std::filesystem::path& folder, const std::string& file, std::string* temp) {
  const int dir = ::open(folder.c_str(), kTempFolderOpen);
  if (dir < 0) return -1;
  char name[kTempNameBytes];
  const int fd = temp_file_open(dir, file.c_str(), 0600, name, sizeof name);
  const int saved = errno;
  ::close(dir);
  errno = saved;
  if (fd >= 0) *temp = (folder / name).string();
  return fd;
}
}  // namespace

std::filesystem::path config_resolve_link(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  for (int hop = 0; hop <= kLinkHopsMax; ++hop) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec)) || ec) return at;
    const std::filesystem::path target = std::filesystem::read_symlink(at, ec);
    if (ec) return at;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return {};
}

namespace {

// Writes `bytes` whole to the temporary.
std::function<bool(std::FILE*)> bytes_writer(const std::string& bytes) {
  return [&bytes](std::FILE* f) { return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(); };
}

}  // namespace

bool config_write_file_replacing(const std::filesystem::path& link, const std::string& bytes) {
  return config_write_file_replacing_with(link, bytes_writer(bytes));
}

namespace {

// Removes a temporary without losing the errno of the failure that led here.
void drop_temporary(ConfigStagedFile* staged) {
  const int saved = errno;
  if (staged->file) std::fclose(staged->file);
  if (!staged->temp.empty()) ::unlink(staged->temp.c_str());
  *staged = ConfigStagedFile{};
  errno = saved;
}

// Only a regular file, or nothing, is ever replaced. A FIFO, a device, a
// socket or a folder at the name (a link's final target) is the player's or
// the machine's, and a rename would put a file of settings in its place. A
// link at the name itself (a working-folder file, or one made since the name
// was resolved) is replaced as a name, never written through. False with
// errno saying why.
bool name_replaceable(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return true;
  errno = save_refused_kind(st.st_mode);
  return false;
}

// Stages the replacement of the file at `path` itself (any link already
// resolved, or to be replaced as a name).
bool stage_at(const std::filesystem::path& path, const std::function<bool(std::FILE*)>& write,
              ConfigStagedFile* staged) {
  *staged = ConfigStagedFile{};
  if (!name_replaceable(path.string())) return false;
  const std::filesystem::path folder = folder_of(path);
  // A unique name: two writers of one file never share a temporary, and no
  // copy the player keeps beside the file is ever touched.
  std::string temp;
  const int fd = create_claimed_temporary(folder, path.filename().string(), &temp);
  if (fd < 0) return false;
  staged->temp = temp;
  staged->target = path.string();
  // Keep the old file's permissions (a card the player made 0600 or 0444
  // stays so); a new file, or one replacing a link, gets the usual ones.
  struct stat old {};
  const mode_t mode =
      ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : kNewFileMode;
  staged->file = ::fchmod(fd, mode) == 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!staged->file) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    drop_temporary(staged);
    return false;
  }
  errno = 0;
  if (!write(staged->file) || std::fflush(staged->file) != 0 || std::ferror(staged->file)) {
    if (errno == 0) errno = EIO;  // a writer that failed without saying why
    drop_temporary(staged);
    return false;
  }
  return true;
}

}  // namespace

bool config_stage_file_replacing(const std::filesystem::path& link, const std::function<bool(std::FILE*)>& write,
                                 ConfigStagedFile* staged) {
  *staged = ConfigStagedFile{};
  const std::filesystem::path path = config_resolve_link(link);
  if (path.empty()) {
    errno = ELOOP;
    return false;
  }
  return stage_at(path, write, staged);
}

bool config_write_file_replacing_name(const std::filesystem::path& path, const std::string& bytes) {
  ConfigStagedFile staged;
  return stage_at(path, bytes_writer(bytes), &staged) && config_commit_staged_file(&staged);
}

bool config_commit_staged_file(ConfigStagedFile* staged) {
  if (!staged->file) {
    errno = EBADF;
    return false;
  }
  if (::fsync(::fileno(staged->file)) != 0) {
    drop_temporary(staged);
    return false;
  }
  // Renamed while still open: the descriptor holds the claim that keeps
  // another writer's sweep from taking the temporary for a killed write's.
  // The name is looked at again: a FIFO or a device may have taken the
  // file's place while the bytes were written.
  if (!name_replaceable(staged->target) || std::rename(staged->temp.c_str(), staged->target.c_str()) != 0) {
    drop_temporary(staged);
    return false;
  }
  // Everything is synced and in place; closing releases only the claim.
  std::fclose(staged->file);
  *staged = ConfigStagedFile{};
  return true;
}

void config_abandon_staged_file(ConfigStagedFile* staged) { drop_temporary(staged); }

bool config_write_file_replacing_with(const std::filesystem::path& link,
                                      const std::function<bool(std::FILE*)>& write) {
  ConfigStagedFile staged;
  return config_stage_file_replacing(link, write, &staged) && config_commit_staged_file(&staged);
}

bool config_copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& link) {
  PlayerFileOpen in = player_file_open(source.string());
  if (in.fd < 0) return false;
  const bool ok = config_write_file_replacing_with(link, [&in](std::FILE* out) {
    std::string chunk(kCopyChunkBytes, '\0');
    for (;;) {
      const ssize_t n = ::read(in.fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      if (std::fwrite(chunk.data(), 1, size_t(n), out) != size_t(n)) return false;
    }
  });
  ::close(in.fd);
  return ok;
}

int config_sweep_stale_temporaries(const std::filesystem::path& folder) {
  const int dir = ::open(folder.c_str(), kTempFolderOpen);
  if (dir < 0) return 0;
  const int removed = temp_folder_sweep(dir);
  ::close(dir);
  return removed;
}

int config_sweep_beside_once(const std::filesystem::path& link) {
  const std::filesystem::path path = config_resolve_link(link);
  if (path.empty()) return 0;
  const int dir = ::open(folder_of(path).c_str(), kTempFolderOpen);
  if (dir < 0) return 0;
  const int removed = temp_folder_sweep_once(dir);
  ::close(dir);
  return removed;
}

void config_say_unwritten(const std::filesystem::path& path) {
  const int err = errno;
  std::fprintf(stderr, "trelvan: %s\n", save_failure_text(path.string(), err).c_str());
}

bool config_move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (::unlink(from.c_str()) == 0) return true;
  const int err = errno;
  ::unlink(to.c_str());
  errno = err;
  return false;
}

namespace {

// "<path><suffix>", then "<path><suffix>.2" .. ".99": the names a copy kept
// beside a file takes, the first free one.
std::filesystem::path numbered_beside(const std::filesystem::path& path, const char* suffix, int n) {
  std::filesystem::path aside = path;
  aside += n == 1 ? std::string(suffix) : std::string(suffix) + "." + std::to_string(n);
  return aside;
}

}  // namespace

std::filesystem::path config_set_aside_broken(const std::filesystem::path& link) {
  const std::filesystem::path path = config_resolve_link(link);
  if (path.empty()) return {};
  // Only a regular file is a broken player file: a FIFO or a device found
  // there stays where it is.
  if (!name_replaceable(path.string())) return {};
  for (int n = 1; n <= kSetAsideCopiesMax; ++n) {
    const std::filesystem::path aside = numbered_beside(path, ".bad", n);
    // Never a plain rename: it would replace a copy made a moment ago.
    if (config_move_no_replace(path, aside)) return aside;
    if (errno != EEXIST) return {};
  }
  return {};
}

std::string config_set_aside_refused(const std::filesystem::path& path, const std::string& why) {
  const std::filesystem::path aside = config_set_aside_broken(path);
  if (aside.empty()) return why + "; it was left where it is";
  return why + "; it was kept as " + player_path_shown(aside.string());
}

std::filesystem::path config_keep_copy(const std::filesystem::path& link) {
  const std::filesystem::path path = config_resolve_link(link);
  if (path.empty()) {
    errno = ELOOP;
    return {};
  }
  std::vector<uint8_t> bytes;
  std::string why;
  if (!player_file_read_all(path.string(), kKeptCopyMaxBytes, &bytes, &why)) {
    if (errno == 0) errno = EIO;
    return {};
  }
  const std::string text(bytes.begin(), bytes.end());
  for (int n = 1; n <= kSetAsideCopiesMax; ++n) {
    const std::filesystem::path aside = numbered_beside(path, ".kept", n);
    struct stat st {};
    if (::lstat(aside.c_str(), &st) == 0) continue;
    // Written whole and synced under a temporary name, then moved to a name
    // nothing holds: an older copy is never replaced, even one made a moment
    // ago by another writer.
    ConfigStagedFile staged;
    if (!stage_at(aside, bytes_writer(text), &staged)) return {};
    if (::fsync(::fileno(staged.file)) != 0) {
      drop_temporary(&staged);
      return {};
    }
    if (config_move_no_replace(staged.temp, aside)) {
      std::fclose(staged.file);
      return aside;
    }
    const bool taken = errno == EEXIST;
    drop_temporary(&staged);
    if (!taken) return {};
  }
  errno = EEXIST;
  return {};
}

}  // namespace TrelvanV4
