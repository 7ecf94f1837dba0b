// The checks work on open folders (each folder of a relative path opened
// from the one before without following a link, then *at calls on the last
// one's descriptor), so a path checked once cannot lead elsewhere by the time
// it is written.
#include "core/diag_file.h"

#include "core/file_temporaries.h"
#include "core/save_failure.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr mode_t kFileMode = 0644;
constexpr mode_t kFolderMode = 0755;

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
  int dir = open(".", kTempFolderOpen);
  for (const std::string& comp : comps) {
    if (dir < 0) return -1;
    if (comp.empty() || comp == ".") continue;
    if (make && mkdirat(dir, comp.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      close(dir);
      return -1;
    }
    const int next = openat(dir, comp.c_str(), kTempFolderOpen | O_NOFOLLOW);
    close(dir);
    dir = next;
  }
  return dir;
}

// The file itself may be absent, or a regular file that is only here: a
// link, a FIFO, a device or a folder is no file of ours, and a second name
// means the file belongs somewhere else too. A file another writer's rename
// replaces while it is looked at has no name left: that is ours as well.
// A refusal leaves errno saying why, in the readers' words for a kind that is
// no file (core/save_failure.h).
bool name_free_or_own_file(int dir, const char* name) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) {
    errno = TrelvanV4::save_refused_kind(st.st_mode);
    return false;
  }
  if (st.st_nlink > 1) {
    errno = EMLINK;
    return false;
  }
  return true;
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
    fd = open(dir.c_str(), kTempFolderOpen);
  } else {
    comps.pop_back();  // the file's own name
    fd = open_beneath(comps, /*make=*/false);
  }
  if (fd < 0) return -1;
  if (!name_free_or_own_file(fd, name->c_str())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Renames a complete temporary over the file, or removes it, then closes
// it: the open descriptor holds the claim that keeps another writer's sweep
// from taking the temporary for a killed write's until it has its place.
// The rename replaces the name only: a hard link or a FIFO put there since
// the check is set aside, never written through.
bool publish_temporary(int dir, const char* tmp, const char* name, int fd, bool complete) {
  const bool placed = complete && renameat(dir, tmp, dir, name) == 0;
  if (!placed) unlinkat(dir, tmp, 0);
  close(fd);
  return placed;
}

// Writes all of length bytes to fd; false on any error.
bool write_all(int fd, const char* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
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
  // The folder's temporaries left by writes that were killed go first,
  // once per run.
  char tmp[kTempNameBytes];
  const int fd = temp_file_open(dir, name.c_str(), kFileMode, tmp, sizeof tmp);
  // The stream writes through its own descriptor, so the claim's stays open
  // until the rename.
  const int stream_fd = fd >= 0 ? dup(fd) : -1;
  std::FILE* f = stream_fd >= 0 ? fdopen(stream_fd, "wb") : nullptr;
  if (stream_fd >= 0 && !f) close(stream_fd);
  bool ok = f && fill(f) && std::fflush(f) == 0 && !std::ferror(f);
  if (f && std::fclose(f) != 0) ok = false;
  if (fd >= 0) ok = publish_temporary(dir, tmp, name.c_str(), fd, ok);
  close(dir);
  return ok;
}

bool diag_write_file(const char* path, const void* bytes, size_t length) {
  return diag_write_file_with(path, [&](std::FILE* f) { return std::fwrite(bytes, 1, length, f) == length; });
}

bool diag_write_file_signal_safe(const char* name, const void* bytes, size_t length) {
  if (!name || !name[0] || std::strchr(name, '/') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
    return false;
  const int dir = open(".", kTempFolderOpen);
  if (dir < 0) return false;
  bool ok = false;
  if (name_free_or_own_file(dir, name)) {
    char tmp[kTempNameBytes];
    bool in_the_way = false;  // the ordinary path's sweep takes it
    const int fd = temp_file_create(dir, name, kFileMode, tmp, sizeof tmp, &in_the_way);
    if (fd >= 0) {
      // Written and closed through a second descriptor, so a failure the
      // close reports is seen while the claim's descriptor stays open.
      const int data_fd = dup(fd);
      bool written = data_fd >= 0 && write_all(data_fd, static_cast<const char*>(bytes), length);
      if (data_fd >= 0 && close(data_fd) != 0) written = false;
      ok = publish_temporary(dir, tmp, name, fd, written);
    }
  }
  close(dir);
  return ok;
}

void diag_say_unwritten(const char* name) {
  const char* parts[] = {"trelvan: ", name ? name : "(unnamed)", " could not be written in the working folder\n"};
  for (const char* part : parts) {
    size_t left = std::strlen(part);
    while (left > 0) {
      const ssize_t n = write(STDERR_FILENO, part, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      part += n;
      left -= size_t(n);
    }
  }
}
