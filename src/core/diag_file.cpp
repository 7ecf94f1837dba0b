// The checks work on open folders (each folder of a relative path opened
// from the one before without following a link, then *at calls on the last
// one's descriptor), so a path checked once cannot lead elsewhere by the time
// it is written.
#include "core/diag_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/random.h>  // getentropy; glibc declares it in unistd.h
#endif

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// Names tried for one temporary before the write gives up.
constexpr int kTempNameAttempts = 16;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kFolderMode = 0755;
// A folder opened only to work beneath it.
#if defined(O_PATH)
constexpr int kFolderOpen = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The components of a relative path without ".." ("." and empty ones
// included); false for an empty or absolute path or one with a ".." component
// anywhere, even where it would stay inside.
bool relative_components(const char* path, std::vector<std::string>* comps) {
  if (!path || !path[0] || path[0] == '/') return false;
  const std::string p(path);
  size_t start = 0;
  for (;;) {
    const size_t slash = p.find('/', start);
    std::string comp = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (comp == "..") return false;
    comps->push_back(std::move(comp));
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// The folder the components name beneath the working directory, each opened
// from the one before without following a link ("." and empty ones stay
// put), and made first when `make`; -1 when one is missing, is no folder or
// is a link.
int open_beneath(const std::vector<std::string>& comps, bool make) {
  int dir = open(".", kFolderOpen);
  for (const std::string& comp : comps) {
    if (dir < 0) return -1;
    if (comp.empty() || comp == ".") continue;
    if (make && mkdirat(dir, comp.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      close(dir);
      return -1;
    }
    const int next = openat(dir, comp.c_str(), kFolderOpen | O_NOFOLLOW);
    close(dir);
    dir = next;
  }
  return dir;
}

// The file itself may be absent, or a regular file that is only here: a
// link, a FIFO, a device or a folder is no file of ours, and a second name
// means the file belongs somewhere else too.
bool name_free_or_own_file(int dir, const std::string& name) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// The folder part of path opened, with the file name; -1 when
// refused. A relative path is opened beneath the working directory with no
// symbolic link and no ".."; an absolute one as named.
int open_parent(const char* path, std::string* name) {
  if (!path || !path[0]) return -1;
  const bool absolute = path[0] == '/';
  std::vector<std::string> comps;
  if (!absolute && !relative_components(path, &comps)) return -1;
  const std::string p(path);
  const size_t last = p.rfind('/');
  *name = last == std::string::npos ? p : p.substr(last + 1);
  if (name->empty() || *name == "." || *name == "..") return -1;
  // A relative path never starts with "/", so only an absolute one can have
  // its folder at the root.
  std::string dir(".");
  if (last == 0)
    dir = p.substr(0, 1);
  else if (last != std::string::npos)
    dir = p.substr(0, last);
  int fd = -1;
  if (absolute) {
    fd = open(dir.c_str(), kFolderOpen);
  } else {
    comps.pop_back();  // the file's own name
    fd = open_beneath(comps, /*make=*/false);
  }
  if (fd < 0) return -1;
  if (!name_free_or_own_file(fd, *name)) {
    close(fd);
    return -1;
  }
  return fd;
}

// A new regular file in dir under a fresh unpredictable name beside `name`,
// created by this open: whatever already sits at a name (a link to a file
// elsewhere, a FIFO that would block the caller) makes the open fail, and
// another name is tried. -1 when none could be made.
int create_temporary(int dir, const std::string& name, std::string* tmp) {
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    uint64_t suffix = 0;
    if (getentropy(&suffix, sizeof suffix) != 0) return -1;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", (unsigned long long)suffix);
    *tmp = name + ".tmp." + hex;
    const int fd =
        openat(dir, tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
      struct stat st;
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) return fd;
      close(fd);
      unlinkat(dir, tmp->c_str(), 0);
      return -1;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

bool diag_path_allowed(const char* path) {
  if (!path || path[0] == '/') return false;
  std::string name;
  const int fd = open_parent(path, &name);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool diag_make_dir(const char* path) {
  std::vector<std::string> comps;
  if (!relative_components(path, &comps)) return false;
  const int dir = open_beneath(comps, /*make=*/true);
  if (dir < 0) return false;
  close(dir);
  return true;
}

bool diag_write_file_with(const char* path, const std::function<bool(std::FILE*)>& fill) {
  std::string name;
  const int dir = open_parent(path, &name);
  if (dir < 0) return false;
  std::string tmp;
  const int fd = create_temporary(dir, name, &tmp);
  std::FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (fd >= 0 && !f) close(fd);
  bool ok = f && fill(f) && std::fflush(f) == 0 && !std::ferror(f);
  if (f && std::fclose(f) != 0) ok = false;
  // The rename replaces the name only: a hard link or a FIFO put there since
  // the check is set aside, never written through.
  if (ok) ok = renameat(dir, tmp.c_str(), dir, name.c_str()) == 0;
  if (!ok && fd >= 0) unlinkat(dir, tmp.c_str(), 0);
  close(dir);
  return ok;
}

bool diag_write_file(const char* path, const void* bytes, size_t length) {
  return diag_write_file_with(path, [&](std::FILE* f) { return std::fwrite(bytes, 1, length, f) == length; });
}
