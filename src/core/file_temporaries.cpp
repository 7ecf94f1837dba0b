// Stale temporaries: told apart from live ones by the writer's lock, or by
// its process where no lock can be had.
#include "core/file_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Between the file's name and the writer's process id.
constexpr const char kMarker[] = ".skarvel-tmp.";
constexpr size_t kPidDigitsMax = 10;
constexpr size_t kCountDigitsMax = 20;
// Names tried for one temporary before the write gives up.
constexpr int kTempNameAttempts = 16;
// The longest name a folder takes (NAME_MAX on the file systems we write).
constexpr size_t kNameMax = 255;
// The file's part of a temporary's name at most this long, so that with the
// leading dot, the marker, the process id, a dot and the counter the name
// fits wherever the file's own name fits.
constexpr size_t kFilePartMax = kNameMax - 1 - (sizeof kMarker - 1) - kPidDigitsMax - 1 - kCountDigitsMax;
// A longer file name is cut and ends in '~' and its whole name's hash.
constexpr size_t kHashDigits = 16;
static_assert(kFilePartMax > 1 + kHashDigits, "a cut name keeps some of the file's name");

// The temporaries' counter, shared by every writer and the signal handler.
std::atomic<uint64_t> s_temp_counter{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the signal-safe writer counts without a lock");

std::atomic<int (*)(int, int)> s_flock{::flock};

// Folders swept since the start, by device and inode.
std::mutex s_swept_mutex;
std::set<std::pair<dev_t, ino_t>> s_swept;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal number that is all of [s, end): 1..max digits, no leading zero
// but for "0" itself; false otherwise. Its value in *value.
bool plain_number(const char* s, const char* end, size_t max, uint64_t* value) {
  const size_t n = size_t(end - s);
  if (n == 0 || n > max || (n > 1 && s[0] == '0')) return false;
  uint64_t v = 0;
  for (const char* c = s; c < end; ++c) {
    if (!is_digit(*c)) return false;
    v = v * 10 + uint64_t(*c - '0');  // 20 digits may wrap; only the pid's value is used
  }
  *value = v;
  return true;
}

// Reads a temporary's name: ".<file>.skarvel-tmp.<pid>.<n>". The file part
// is [entry + 1, *file_end); false for any other shape.
bool parse_name(const char* entry, const char** file_end, pid_t* pid) {
  if (entry[0] != '.') return false;
  const char* end = entry + std::strlen(entry);
  const char* dot = end;
  while (dot > entry && dot[-1] != '.') --dot;
  uint64_t count = 0, id = 0;
  if (dot == entry || !plain_number(dot, end, kCountDigitsMax, &count)) return false;
  const char* pid_end = dot - 1;
  const char* pid_start = pid_end;
  while (pid_start > entry && pid_start[-1] != '.') --pid_start;
  if (!plain_number(pid_start, pid_end, kPidDigitsMax, &id) || id == 0 || id > uint64_t(INT_MAX)) return false;
  const size_t marker = sizeof kMarker - 1;
  // At least one character of file name between the leading dot and the marker.
  if (size_t(pid_start - entry) < 1 + 1 + marker) return false;
  const char* at = pid_start - marker;
  if (std::strncmp(at, kMarker, marker) != 0) return false;
  *file_end = at;
  *pid = pid_t(id);
  return true;
}

// 64-bit FNV-1a: tells apart files whose long names begin alike.
uint64_t name_hash(const char* text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
    h ^= *c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The file's part of its temporaries' names in out (kFilePartMax + 1 bytes):
// the file name itself when it fits, else its start, cut where a character
// begins, '~' and the hash of the whole name. No allocation.
void file_part(const char* file, char* out) {
  const size_t n = std::strlen(file);
  if (n <= kFilePartMax) {
    std::memcpy(out, file, n + 1);
    return;
  }
  size_t cut = kFilePartMax - 1 - kHashDigits;
  while (cut > 0 && (static_cast<unsigned char>(file[cut]) & 0xC0) == 0x80) --cut;  // inside a UTF-8 character
  std::memcpy(out, file, cut);
  out[cut++] = '~';
  uint64_t h = name_hash(file);
  for (size_t i = kHashDigits; i-- > 0; h >>= 4) out[cut + i] = "0123456789abcdef"[h & 0xF];
  out[cut + kHashDigits] = '\0';
}

bool put_text(char* buf, size_t cap, size_t* len, const char* text) {
  for (; *text; ++text) {
    if (*len + 1 >= cap) return false;
    buf[(*len)++] = *text;
  }
  buf[*len] = '\0';
  return true;
}

bool put_number(char* buf, size_t cap, size_t* len, uint64_t value) {
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  char text[24];
  for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  return put_text(buf, cap, len, text);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The errors of a file system that keeps no locks, as opposed to a lock
// another open holds.
bool no_locks_here(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOTSUP || err == ENOSYS; }

// Where no lock can be had: whether the process named by a temporary is
// still there (it may be another user's, which we may not signal).
bool process_alive(pid_t pid) { return pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH; }

// Where no lock can be had, a process id says little on its own: a writer in
// another pid namespace (a sandboxed copy of the program on the same folder)
// has an id that is gone, or someone else's, here. A temporary is taken for
// a killed write's only when it was also last written this long ago: every
// live write writes its temporary and renames it within seconds, and even a
// medium that hangs its syncs has given up long before.
constexpr time_t kLocklessStaleSeconds = 60 * 60;

bool unwritten_for_long(const struct stat& st) {
  const time_t now = time(nullptr);
  return now != time_t(-1) && st.st_mtime <= now - kLocklessStaleSeconds;
}

bool folder_key(int dir, std::pair<dev_t, ino_t>* key) {
  struct stat st;
  if (fstat(dir, &st) != 0) return false;
  *key = {st.st_dev, st.st_ino};
  return true;
}

}  // namespace

bool temp_name_make(char* out, size_t cap, const char* file) {
  size_t len = 0;
  if (cap == 0) return false;
  out[0] = '\0';
  char part[kFilePartMax + 1];
  file_part(file, part);
  return put_text(out, cap, &len, ".") && put_text(out, cap, &len, part) && put_text(out, cap, &len, kMarker) &&
         put_number(out, cap, &len, uint64_t(getpid())) && put_text(out, cap, &len, ".") &&
         put_number(out, cap, &len, s_temp_counter.fetch_add(1));
}

bool temp_name_is_ours(const char* entry, const char* file) {
  const char* file_end = nullptr;
  pid_t pid = 0;
  if (!parse_name(entry, &file_end, &pid)) return false;
  if (!file || !file[0]) return true;
  char part[kFilePartMax + 1];
  file_part(file, part);
  const size_t n = std::strlen(part);
  return size_t(file_end - (entry + 1)) == n && std::strncmp(entry + 1, part, n) == 0;
}

bool temp_file_claim(int dir, const char* name, int fd) {
  // A sweep holding the lock is about to remove the file; any other failure
  // is a file system that keeps no locks, where the name's process id
  // stands in for the lock.
  if (s_flock.load(std::memory_order_relaxed)(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, named);
}

int temp_file_create(int dir, const char* file, mode_t mode, char* tmp, size_t tmp_size, bool* in_the_way) {
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    if (!temp_name_make(tmp, tmp_size, file)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const int fd = openat(dir, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno != EEXIST) return -1;
      *in_the_way = true;
      continue;
    }
    // Another writer's sweep may take the fresh file before it is locked
    // (it then has no name left): no longer ours, so a new name is tried.
    if (temp_file_claim(dir, tmp, fd)) return fd;
    close(fd);
  }
  errno = EEXIST;
  return -1;
}

int temp_file_open(int dir, const char* file, mode_t mode, char* tmp, size_t tmp_size) {
  temp_folder_sweep_once(dir);
  bool in_the_way = false;
  const int fd = temp_file_create(dir, file, mode, tmp, tmp_size, &in_the_way);
  if (in_the_way) {
    // Killed writes of an earlier process are in the folder after all.
    const int saved = errno;
    temp_folder_sweep(dir);
    errno = saved;
  }
  return fd;
}

int temp_file_sweep(int dir, const char* file) {
  const int list_fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return 0;
  DIR* d = fdopendir(list_fd);
  if (!d) {
    close(list_fd);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    if (temp_name_is_ours(e->d_name, file)) names.emplace_back(e->d_name);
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
    // the file from being claimed while it is removed. Where no lock can be
    // had, a writer whose process is still there is alive.
    bool stale = false;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && same_file(before, opened)) {
      if (s_flock.load(std::memory_order_relaxed)(fd, LOCK_EX | LOCK_NB) == 0) {
        stale = true;
      } else if (errno != EWOULDBLOCK && no_locks_here(errno)) {
        const char* file_end = nullptr;
        pid_t pid = 0;
        stale = parse_name(name.c_str(), &file_end, &pid) && !process_alive(pid) && unwritten_for_long(opened);
      }
    }
    if (stale && fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, now) &&
        unlinkat(dir, name.c_str(), 0) == 0) {
      ++removed;
    }
    close(fd);
  }
  return removed;
}

int temp_folder_sweep(int dir) {
  std::pair<dev_t, ino_t> key;
  if (folder_key(dir, &key)) {
    std::lock_guard<std::mutex> hold(s_swept_mutex);
    s_swept.insert(key);
  }
  return temp_file_sweep(dir, "");
}

int temp_folder_sweep_once(int dir, void (*also)(int dir)) {
  std::pair<dev_t, ino_t> key;
  if (!folder_key(dir, &key)) return 0;
  {
    std::lock_guard<std::mutex> hold(s_swept_mutex);
    if (!s_swept.insert(key).second) return 0;
  }
  const int removed = temp_file_sweep(dir, "");
  if (also) also(dir);
  return removed;
}

void temp_file_set_flock(int (*fn)(int fd, int op)) { s_flock.store(fn ? fn : ::flock); }

void temp_folders_forget(void) {
  std::lock_guard<std::mutex> hold(s_swept_mutex);
  s_swept.clear();
}
