// Stale temporaries: told apart from live ones by the writer's lock only.
#include "core/file_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

constexpr size_t kMkstempChars = 6;
constexpr size_t kDiagCharsMax = 48;
constexpr size_t kPartialDigitsMax = 20;
constexpr const char kPartialPng[] = ".png.partial-";
constexpr const char kMkstempInfix[] = ".tmp-";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_diag_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || c == '.'; }

// True when every character of s passes `ok` and there are min..max of them.
bool all_of(const char* s, size_t min, size_t max, bool (*ok)(char)) {
  size_t n = 0;
  for (; s[n]; ++n) {
    if (n >= max || !ok(s[n])) return false;
  }
  return n >= min;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool temp_name_is_ours(const char* entry, const char* prefix, TempSuffix kind) {
  const size_t plen = std::strlen(prefix);
  if (std::strncmp(entry, prefix, plen) != 0) return false;
  const char* rest = entry + plen;
  switch (kind) {
    case TempSuffix::kMkstemp:
      return all_of(rest, kMkstempChars, kMkstempChars, is_alnum);
    case TempSuffix::kAnyMkstemp: {
      const size_t n = std::strlen(rest);
      const size_t tail = sizeof kMkstempInfix - 1 + kMkstempChars;
      // A dot, a name of at least one character, then the writer's tail.
      return entry[0] == '.' && n >= tail && rest + n - tail > entry + 1 &&
             std::strncmp(rest + n - tail, kMkstempInfix, sizeof kMkstempInfix - 1) == 0 &&
             all_of(rest + n - kMkstempChars, kMkstempChars, kMkstempChars, is_alnum);
    }
    case TempSuffix::kDiag:
      return all_of(rest, 1, kDiagCharsMax, is_diag_char);
    case TempSuffix::kPartialPng: {
      const char* at = std::strstr(rest, kPartialPng);
      if (!at) return false;
      // The last ".png.partial-" is the writer's; a dump's own name may hold one.
      for (const char* next; (next = std::strstr(at + 1, kPartialPng)) != nullptr;) at = next;
      if (at == entry) return false;  // no dump name before it
      return all_of(at + sizeof kPartialPng - 1, 1, kPartialDigitsMax, is_digit);
    }
  }
  return false;
}

bool temp_file_claim(int dir, const char* name, int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, named);
}

int temp_file_sweep(int dir, const std::string& prefix, TempSuffix kind) {
  const int list_fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return 0;
  DIR* d = fdopendir(list_fd);
  if (!d) {
    close(list_fd);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    if (temp_name_is_ours(e->d_name, prefix.c_str(), kind)) names.emplace_back(e->d_name);
  }
  closedir(d);
  int removed = 0;
  for (const std::string& name : names) {
    // Looked at without following a link, and opened only when a regular
    // file: a FIFO is never waited on, a device never opened. A temporary of
    // ours has one name; a second (a hard link planted there) means the file
    // is someone else's.
    struct stat before;
    if (fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode) ||
        before.st_nlink != 1) {
      continue;
    }
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened, now;
    // A writer still holding its lock is alive; the lock, once ours, keeps
    // the file from being claimed while it is removed.
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && same_file(before, opened) &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(opened, now) && unlinkat(dir, name.c_str(), 0) == 0) {
      ++removed;
    }
    close(fd);
  }
  return removed;
}
