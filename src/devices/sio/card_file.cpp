// Whole-file writer for memory cards: temporary file in the target's folder,
// every byte written, closed, then renamed over the target.
#include "devices/sio/card_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "config/atomic_file.h"

static CardFileWriteFn s_write_fn = ::write;

void card_file_set_write_fn(CardFileWriteFn fn) { s_write_fn = fn ? fn : ::write; }

static bool write_all(int fd, const u8* data, size_t len) {
  while (len > 0) {
    const ssize_t n = s_write_fn(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= size_t(n);
  }
  return true;
}

int card_file_write(const char* path, const u8* data, size_t len) {
  if (!path || !*path || (!data && len)) return -1;
  // A card reached through a symlink is replaced where the link points.
  const std::string target = TrelvanV4::config_resolve_link(path).string();
  if (target.empty()) return -1;  // a loop of links names no file
  path = target.c_str();
  std::string tmp = target + ".tmp-XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) return -1;
  // mkstemp creates 0600; cards are ordinary player files.
  fchmod(fd, 0644);
  const bool written = write_all(fd, data, len);
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(tmp.c_str(), path) != 0) {
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}
