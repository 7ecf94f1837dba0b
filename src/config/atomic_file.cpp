// Replace-by-rename writer for player files.
#include "config/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/player_file.h"

namespace TrelvanV4 {

namespace {
constexpr mode_t kNewFileMode = 0644;
constexpr int kLinkHopsMax = 40;  // the kernel's own limit for one lookup
constexpr size_t kCopyChunkBytes = 8192;

bool write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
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

// A temporary in the folder of the (link-resolved) path, with the old file's
// permissions; fd -1 when it could not be made.
struct Replacement {
  std::filesystem::path path;
  std::string temp;
  int fd = -1;
};

Replacement begin_replacing(const std::filesystem::path& link) {
  Replacement r;
  r.path = config_resolve_link(link);
  if (r.path.empty()) return r;
  const std::filesystem::path folder = r.path.has_parent_path() ? r.path.parent_path() : std::filesystem::path(".");
  r.temp = (folder / ("." + r.path.filename().string() + ".tmp-XXXXXX")).string();
  r.fd = ::mkstemp(r.temp.data());
  if (r.fd < 0) return r;
  // Keep the old file's permissions; a new file gets the usual ones.
  struct stat old {};
  const mode_t mode = ::stat(r.path.c_str(), &old) == 0 ? (old.st_mode & 07777) : kNewFileMode;
  if (::fchmod(r.fd, mode) != 0) {
    ::close(r.fd);
    ::unlink(r.temp.c_str());
    r.fd = -1;
  }
  return r;
}

// Flushes and closes the temporary and, when everything before went well,
// renames it over the path; otherwise removes it.
bool finish_replacing(Replacement& r, bool written) {
  bool ok = written && ::fsync(r.fd) == 0;
  ok = (::close(r.fd) == 0) && ok;
  r.fd = -1;
  if (ok) ok = std::rename(r.temp.c_str(), r.path.c_str()) == 0;
  if (!ok) ::unlink(r.temp.c_str());
  return ok;
}

}  // namespace

bool config_write_file_replacing(const std::filesystem::path& link, const std::string& bytes) {
  Replacement r = begin_replacing(link);
  if (r.fd < 0) return false;
  return finish_replacing(r, write_all(r.fd, bytes));
}

bool config_copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& link) {
  PlayerFileOpen in = player_file_open(source.string());
  if (in.fd < 0) return false;
  Replacement r = begin_replacing(link);
  if (r.fd < 0) {
    ::close(in.fd);
    return false;
  }
  std::string chunk(kCopyChunkBytes, '\0');
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in.fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!write_all(r.fd, std::string_view(chunk.data(), size_t(n)))) {
      ok = false;
      break;
    }
  }
  ::close(in.fd);
  return finish_replacing(r, ok);
}

std::filesystem::path config_set_aside_broken(const std::filesystem::path& link) {
  const std::filesystem::path path = config_resolve_link(link);
  if (path.empty()) return {};
  for (int n = 1; n <= kSetAsideCopiesMax; ++n) {
    std::filesystem::path aside = path;
    aside += n == 1 ? std::string(".bad") : ".bad." + std::to_string(n);
    // Never a plain rename: it would replace a copy made a moment ago.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without the no-replace rename: a hard link, which
      // never replaces either, then the old name removed.
      if (::link(path.c_str(), aside.c_str()) == 0) {
        if (::unlink(path.c_str()) == 0) return aside;
        ::unlink(aside.c_str());
        return {};
      }
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace TrelvanV4
