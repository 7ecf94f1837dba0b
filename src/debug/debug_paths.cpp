// Files the debug commands write for a client stay inside the working
// directory: the client is local but its paths are outside input.
#include "debug/debug_server.h"

#include "frontend/png_writer.h"

#include "core/diag_file.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

bool s_png_encode_fails = false;

// The files this run's debug writes made, by identity: a client may write
// over its own output again, never over a file it did not write (a memory
// card, a save state, a settings file). The change time is part of it: a
// file made later under an inode number one of ours had (deleted since) is
// not ours, nor is one of ours that something else has changed. The oldest
// are forgotten past the capacity, which only refuses more.
constexpr size_t kOwnFilesMax = 4096;
struct OwnFile {
  dev_t dev;
  ino_t ino;
  time_t ctime_s;
  long ctime_ns;
  bool operator==(const OwnFile&) const = default;
};
OwnFile own_file_of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec}; }
std::mutex s_own_mu;
std::vector<OwnFile> s_own_files;

}  // namespace

void debug_png_set_encode_failure(int on) { s_png_encode_fails = on != 0; }

// The rules and the write itself are the diagnostic files' own; a client's
// path is always relative, so an absolute one is refused here.
bool debug_path_allowed(const char* path) { return diag_path_allowed(path); }

bool debug_make_dir(const char* path) { return diag_make_dir(path); }

bool debug_write_file_with(const char* path, const std::function<bool(std::FILE*)>& fill) {
  if (!path || !path[0]) return false;
  std::lock_guard<std::mutex> lock(s_own_mu);
  struct stat st {};
  if (lstat(path, &st) == 0) {
    const auto own = std::find(s_own_files.begin(), s_own_files.end(), own_file_of(st));
    if (own == s_own_files.end()) {
      errno = EEXIST;
      return false;
    }
    if (!diag_write_file_with(path, fill)) return false;
    s_own_files.erase(own);
  } else if (!diag_write_file_with(path, fill)) {
    return false;
  }
  // Written through a temporary renamed over the name: a new identity.
  if (lstat(path, &st) == 0) {
    if (s_own_files.size() >= kOwnFilesMax) s_own_files.erase(s_own_files.begin());
    s_own_files.push_back(own_file_of(st));
  }
  return true;
}

bool debug_write_file(const char* path, const void* bytes, size_t length) {
  if (!diag_path_allowed(path)) return false;
  return debug_write_file_with(path, [&](std::FILE* f) { return std::fwrite(bytes, 1, length, f) == length; });
}

int debug_save_png_rgb(const char* path, const u8* rgb, u32 width, u32 height) {
  if (!rgb) return 0;
  return debug_write_file_with(path, [&](std::FILE* f) { return png_write_rgb(f, rgb, width, height) == 1; }) ? 1 : 0;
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
