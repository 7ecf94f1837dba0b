// The checks work on open folders (each folder of a relative path opened
// from the one before without following a link, then *at calls on the last
// one's descriptor), so a path checked once cannot lead elsewhere by the time
// it is written.
#include "core/diag_file.h"

#include "core/file_temporaries.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Names tried for one temporary before the write gives up.
constexpr int kTempNameAttempts = 16;
constexpr mode_t kFileMode = 0644;
// Between a file's name and its temporary's own part.
constexpr const char* kTempInfix = ".tmp.";
// A file name (NAME_MAX) and the temporary's own part.
constexpr size_t kTempNameBytes = 256 + 64;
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
// means the file belongs somewhere else too.
bool name_free_or_own_file(int dir, const char* name) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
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

// Appends text to the name being built in buf (capacity cap, *len so far);
// false when it does not fit. No allocation: the signal-safe path uses it.
bool put_text(char* buf, size_t cap, size_t* len, const char* text) {
  for (; *text; ++text) {
    if (*len + 1 >= cap) return false;
    buf[(*len)++] = *text;
  }
  buf[*len] = '\0';
  return true;
}
bool put_number(char* buf, size_t cap, size_t* len, uint64_t value, unsigned base) {
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value);
  char text[24];
  for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  return put_text(buf, cap, len, text);
}

// The temporaries' counter, shared by every thread and the signal handler.
std::atomic<uint64_t> s_temp_counter{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the signal-safe writer counts without a lock");

// A new regular file in dir beside `name`, created by this open and claimed
// (file_temporaries.h) under "<name>.tmp.<pid>.<n>.<clock>": whatever already
// sits at a name (a link to a file elsewhere, a FIFO that would block the
// caller) makes the open fail, and another name is tried. -1 when none could
// be made. Only open, fstat, flock, clock_gettime, unlinkat and close: safe
// inside a signal handler.
int create_temporary(int dir, const char* name, char* tmp, size_t tmp_size) {
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    size_t len = 0;
    tmp[0] = '\0';
    if (!put_text(tmp, tmp_size, &len, name) || !put_text(tmp, tmp_size, &len, kTempInfix) ||
        !put_number(tmp, tmp_size, &len, uint64_t(getpid()), 10) || !put_text(tmp, tmp_size, &len, ".") ||
        !put_number(tmp, tmp_size, &len, s_temp_counter.fetch_add(1), 10) || !put_text(tmp, tmp_size, &len, ".") ||
        !put_number(tmp, tmp_size, &len, uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec), 16)) {
      return -1;
    }
    const int fd = openat(dir, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
    if (fd < 0) {
      if (errno != EEXIST) return -1;
      continue;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
      if (temp_file_claim(dir, tmp, fd)) return fd;
      // A sweep took it between the open and the lock: no longer ours.
      close(fd);
      continue;
    }
    close(fd);
    unlinkat(dir, tmp, 0);
    return -1;
  }
  return -1;
}

// Renames a complete temporary over the file, or removes it. The rename
// replaces the name only: a hard link or a FIFO put there since the check is
// set aside, never written through.
bool publish_temporary(int dir, const char* tmp, const char* name, bool complete) {
  if (complete && renameat(dir, tmp, dir, name) == 0) return true;
  unlinkat(dir, tmp, 0);
  return false;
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
  // The file's own temporaries left by a write that was killed go first.
  temp_file_sweep(dir, name + kTempInfix, TempSuffix::kDiag);
  char tmp[kTempNameBytes];
  const int fd = create_temporary(dir, name.c_str(), tmp, sizeof tmp);
  std::FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (fd >= 0 && !f) close(fd);
  bool ok = f && fill(f) && std::fflush(f) == 0 && !std::ferror(f);
  if (f && std::fclose(f) != 0) ok = false;
  if (fd >= 0) ok = publish_temporary(dir, tmp, name.c_str(), ok);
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
    const int fd = create_temporary(dir, name, tmp, sizeof tmp);
    if (fd >= 0) {
      const bool written = write_all(fd, static_cast<const char*>(bytes), length);
      const bool closed = close(fd) == 0;
      ok = publish_temporary(dir, tmp, name, written && closed);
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
