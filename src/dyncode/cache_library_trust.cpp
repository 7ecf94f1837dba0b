// Which cached native libraries may be loaded. Loading a shared library runs
// its constructors before any export can be asked anything, so the question
// is settled on the file itself: it must be one this program built (its size
// and SHA-256 recorded beside it right after the build), owned by the user
// running the program, and neither it nor its folder writable by anyone else.
// A file that fails any of that is never handed to the dynamic loader, and
// the one that passes is loaded through the descriptor it was read through,
// so swapping the path (or a folder above it) afterwards changes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/checksums.h"
#include "dyncode/dyncode_hooks.h"

namespace {

constexpr char kRecordSuffix[] = ".built";
constexpr char kRecordHeader[] = "skarvel built library v1";
// A record is three short lines; anything longer is not one.
constexpr size_t kRecordMaxBytes = 256;

int refuse(char* why, u32 size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int refuse(char* why, u32 size, const char* format, ...) {
  if (why && size) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(why, size, format, ap);
    va_end(ap);
  }
  return 0;
}

std::string folder_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) return ".";
  if (slash == path) return "/";
  return std::string(path, size_t(slash - path));
}

bool others_may_write(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }
mode_t owner_only(mode_t mode) { return mode & 07777 & ~mode_t(S_IWGRP | S_IWOTH); }

// The file's SHA-256 read through an open descriptor, which must still hold
// `size` bytes.
bool hash_fd(int fd, u64 size, u8 digest[32]) {
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  u8 buffer[1 << 16];
  u64 total = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    total += u64(n);
    if (total > size) return false;
    psx_sha256_update(&ctx, buffer, size_t(n));
  }
  if (total != size) return false;
  psx_sha256_final(&ctx, digest);
  return true;
}

void hex(const u8* bytes, size_t n, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  out[2 * n] = '\0';
}

// Opens a file that must be a regular file (not a link) owned by this user;
// -1 otherwise. `st` receives its status.
int open_own_regular(const char* path, struct stat* st) {
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Record {
  u64 size = 0;
  char sha256[65] = {};
};

bool read_record(const char* library, Record* out) {
  const std::string path = std::string(library) + kRecordSuffix;
  struct stat st;
  const int fd = open_own_regular(path.c_str(), &st);
  if (fd < 0) return false;
  char text[kRecordMaxBytes + 1];
  ssize_t n = -1;
  if (u64(st.st_size) <= kRecordMaxBytes && !others_may_write(st)) n = read(fd, text, kRecordMaxBytes);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  unsigned long long size = 0;
  char digest[65] = {};
  int end = -1;
  const std::string format = std::string(kRecordHeader) + "\nsize %llu\nsha256 %64[0-9a-f]\n%n";
  if (std::sscanf(text, format.c_str(), &size, digest, &end) != 2 || end != int(n) || std::strlen(digest) != 64)
    return false;
  out->size = size;
  std::memcpy(out->sha256, digest, sizeof digest);
  return true;
}

// The checks of psx_cache_library_trusted; 1 with the file they read still
// open in `out`, or 0 with the reason in `why`. Whatever its path names
// afterwards, the file behind that descriptor is the one that passed.
int open_trusted(const char* path, char* why, u32 why_size, int* out) {
  *out = -1;
  if (why && why_size) why[0] = '\0';
  if (!path || !*path) return refuse(why, why_size, "no library path");
  struct stat link_st;
  if (lstat(path, &link_st) != 0) return refuse(why, why_size, "the file cannot be read: %s", std::strerror(errno));
  if (S_ISLNK(link_st.st_mode))
    return refuse(why, why_size, "the file is a symbolic link, not the library itself -- not loaded");
  if (!S_ISREG(link_st.st_mode)) return refuse(why, why_size, "the file is not a regular file -- not loaded");
  if (link_st.st_uid != geteuid())
    return refuse(why, why_size, "the file belongs to another user -- not loaded");
  if (others_may_write(link_st))
    return refuse(why, why_size, "other users may write the file -- not loaded");
  const std::string folder = folder_of(path);
  struct stat dir_st;
  if (stat(folder.c_str(), &dir_st) != 0 || !S_ISDIR(dir_st.st_mode) ||
      (dir_st.st_uid != geteuid() && dir_st.st_uid != 0) || others_may_write(dir_st))
    return refuse(why, why_size, "other users may change its folder -- not loaded");
  Record record;
  if (!read_record(path, &record))
    return refuse(why, why_size, "no sound record of this program building it -- not loaded");
  struct stat st;
  const int fd = open_own_regular(path, &st);
  if (fd < 0 || st.st_dev != link_st.st_dev || st.st_ino != link_st.st_ino) {
    if (fd >= 0) close(fd);
    return refuse(why, why_size, "the file changed while it was checked -- not loaded");
  }
  u8 digest[32];
  const bool hashed = u64(st.st_size) == record.size && hash_fd(fd, record.size, digest);
  char text[65];
  if (hashed) hex(digest, sizeof digest, text);
  if (!hashed || std::strcmp(text, record.sha256) != 0) {
    close(fd);
    return refuse(why, why_size, "the file differs from the library this program built -- not loaded");
  }
  *out = fd;
  return 1;
}

// A compiler writes under the user's umask: under 002 (usual with a group of
// one's own) its output and the folders a build made are group-writable,
// and the check above would refuse everything this program builds. So what
// it records becomes writable by the user alone: the library (`library` is
// the status of the file open at `fd`), and its folder when the folder is the
// user's (a cache folder some build made).
bool keep_to_owner(int fd, const char* path, const struct stat& library, char* why, u32 why_size) {
  if (others_may_write(library) && fchmod(fd, owner_only(library.st_mode)) != 0)
    return refuse(why, why_size, "other users may write the library, and that could not be changed: %s",
                  std::strerror(errno));
  const std::string folder = folder_of(path);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (dir < 0 || fstat(dir, &st) != 0) {
    const int saved = errno;
    if (dir >= 0) close(dir);
    return refuse(why, why_size, "its folder cannot be read: %s", std::strerror(saved));
  }
  bool ok = true;
  if (others_may_write(st) && st.st_uid != geteuid())
    ok = refuse(why, why_size, "other users may change its folder, which belongs to another user");
  else if (others_may_write(st) && fchmod(dir, owner_only(st.st_mode)) != 0)
    ok = refuse(why, why_size, "other users may change its folder, and that could not be changed: %s",
                std::strerror(errno));
  close(dir);
  return ok;
}

}  // namespace

int psx_cache_library_trusted(const char* path, char* why, u32 why_size) {
  int fd;
  if (!open_trusted(path, why, why_size, &fd)) return 0;
  close(fd);
  return 1;
}

void* psx_cache_library_open(const char* path, char* error, u32 error_size) {
  int fd;
  if (!open_trusted(path, error, error_size, &fd)) return nullptr;
  void* library = psx_overlay_posix_library_open_fd(fd, path, error, error_size);
  close(fd);
  return library;
}

int psx_cache_library_record(const char* path, char* why, u32 why_size) {
  if (why && why_size) why[0] = '\0';
  struct stat st;
  const int fd = path ? open_own_regular(path, &st) : -1;
  if (fd < 0) return refuse(why, why_size, "the library is not a file of this user's");
  u8 digest[32];
  const bool tightened = keep_to_owner(fd, path, st, why, why_size);
  const bool hashed = tightened && hash_fd(fd, u64(st.st_size), digest);
  close(fd);
  if (!tightened) return 0;
  if (!hashed) return refuse(why, why_size, "the library cannot be read whole");
  char text[65];
  hex(digest, sizeof digest, text);
  char body[kRecordMaxBytes];
  const int n = std::snprintf(body, sizeof body, "%s\nsize %llu\nsha256 %s\n", kRecordHeader,
                              (unsigned long long)st.st_size, text);
  if (n <= 0 || size_t(n) >= sizeof body) return refuse(why, why_size, "the record does not fit");

  // Written under a fresh unique name and renamed over the record, so a
  // reader never sees half a record and nothing planted at a fixed name is
  // written through.
  const std::string record = std::string(path) + kRecordSuffix;
  std::string temp = record + ".XXXXXX";
  const int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) return refuse(why, why_size, "the record cannot be written: %s", std::strerror(errno));
  bool ok = fchmod(out, 0644) == 0 && write(out, body, size_t(n)) == n;
  ok = close(out) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), record.c_str()) == 0;
  const int saved = errno;
  if (!ok) unlink(temp.c_str());
  return ok ? 1 : refuse(why, why_size, "the record cannot be written: %s", std::strerror(saved));
}
