// Files the debug commands write for a client stay inside the working
// directory: the client is local but its paths are outside input.
#include "debug/debug_server.h"

#include "frontend/png_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Opens the folder part of path (relative) beneath the working directory with
// no symbolic link and no "..", and gives the file name. -1 when refused.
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

int open_parent_beneath(const char* path, std::string* name) {
  std::vector<std::string> comps;
  if (!relative_components(path, &comps)) return -1;
  const std::string p(path);
  const size_t last = p.rfind('/');
  *name = last == std::string::npos ? p : p.substr(last + 1);
  if (name->empty() || *name == "." || *name == "..") return -1;
  const std::string dir = last == std::string::npos ? "." : p.substr(0, last);
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const int fd = int(syscall(SYS_openat2, AT_FDCWD, dir.empty() ? "." : dir.c_str(), &how, sizeof how));
  if (fd < 0) return -1;
  // The file itself may be absent or a regular file, never a link.
  struct stat st;
  if (fstatat(fd, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool s_png_encode_fails = false;
// Names tried for one temporary before the write gives up.
constexpr int kTempNameAttempts = 16;

}  // namespace

void debug_png_set_encode_failure(int on) { s_png_encode_fails = on != 0; }

bool debug_path_allowed(const char* path) {
  std::string name;
  const int fd = open_parent_beneath(path, &name);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool debug_make_dir(const char* path) {
  std::vector<std::string> comps;
  if (!relative_components(path, &comps)) return false;
  // One component at a time from the working directory, each opened without
  // following a link, so nothing is made outside it.
  int dir = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& comp : comps) {
    if (dir < 0) return false;
    if (comp.empty() || comp == ".") continue;
    if (mkdirat(dir, comp.c_str(), 0755) != 0 && errno != EEXIST) {
      close(dir);
      return false;
    }
    const int next = openat(dir, comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    dir = next;
  }
  if (dir < 0) return false;
  close(dir);
  return true;
}

bool debug_write_file(const char* path, const void* bytes, size_t length) {
  std::string name;
  const int dir = open_parent_beneath(path, &name);
  if (dir < 0) return false;
  // The temporary gets a fresh unpredictable name and must be created by this
  // open: whatever already sits at a name (a link to a file elsewhere, a FIFO
  // that would block the emulation thread) makes the open fail, and another
  // name is tried.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
    u64 suffix = 0;
    if (getrandom(&suffix, sizeof suffix, 0) != ssize_t(sizeof suffix)) break;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", (unsigned long long)suffix);
    tmp = name + ".tmp." + hex;
    fd = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  struct stat st;
  bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
  const char* p = static_cast<const char*>(bytes);
  size_t left = length;
  while (ok && left) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      p += n;
      left -= size_t(n);
    }
  }
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (ok) ok = renameat(dir, tmp.c_str(), dir, name.c_str()) == 0;
  if (!ok && fd >= 0) unlinkat(dir, tmp.c_str(), 0);
  close(dir);
  return ok;
}

int debug_write_png_rgb(const char* path, const u8* rgb, u32 width, u32 height) {
  if (!debug_path_allowed(path)) return DEBUG_PNG_CANNOT_OPEN;
  // Encoded in memory first, so the file is written whole through
  // debug_write_file or not at all.
  char* data = nullptr;
  size_t size = 0;
  FILE* mem = open_memstream(&data, &size);
  if (!mem) return DEBUG_PNG_ENCODE_FAILED;
  const int encoded = png_write_rgb(mem, rgb, width, height);
  const bool closed = std::fclose(mem) == 0;
  int result = DEBUG_PNG_OK;
  if (!encoded || !closed || s_png_encode_fails)
    result = DEBUG_PNG_ENCODE_FAILED;
  else if (!debug_write_file(path, data, size))
    result = DEBUG_PNG_CANNOT_OPEN;
  std::free(data);
  return result;
}
