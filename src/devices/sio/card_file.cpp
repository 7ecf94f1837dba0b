// Whole-file writer for memory cards: the player files' durable writer, fed
// through a replaceable low-level write so tests can fill the disk.
#include "devices/sio/card_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

static CardFileWriteFn s_write_fn = ::write;
static std::atomic<int> s_commit_errno{0};
static std::atomic<int> s_commit_delay_ms{0};

void card_file_set_write_fn(CardFileWriteFn fn) { s_write_fn = fn ? fn : ::write; }
void card_file_set_commit_errno(int err) { s_commit_errno.store(err); }
void card_file_set_commit_delay_ms(int ms) { s_commit_delay_ms.store(ms > 0 ? ms : 0); }

namespace {
std::mutex s_hold_mu;
std::condition_variable s_hold_released;
bool s_hold = false;  // guarded by s_hold_mu
}  // namespace

void card_file_hold_commits(bool hold) {
  {
    std::lock_guard<std::mutex> lock(s_hold_mu);
    s_hold = hold;
  }
  if (!hold) s_hold_released.notify_all();
}

// The card goes out in whole writes on the temporary's descriptor; the stream
// itself holds nothing, so its flush and sync see every byte.
static bool write_all(int fd, const u8* data, size_t len) {
  while (len > 0) {
    const ssize_t n = s_write_fn(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;  // a disk that takes nothing more
    if (n <= 0) return false;
    data += n;
    len -= size_t(n);
  }
  return true;
}

// A card file the player made read-only (or one this user may not write) is
// kept as it is: the rename would replace it whatever its mode, so it is
// refused here as a write in place would be. Root writes anything, so the
// mode's own write bits count too.
static bool refused_as_read_only(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  return ::access(path, W_OK) != 0 && errno == EACCES;
}

int card_file_folder_refusal(const char* folder) {
  struct stat st;
  if (!folder || !*folder || ::stat(folder, &st) != 0) return 0;
  return ::faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) != 0 ? errno : 0;
}

int card_file_write_refusal(const char* path) {
  if (!path || !*path) return 0;
  if (refused_as_read_only(path)) return EACCES;
  const char* slash = std::strrchr(path, '/');
  if (!slash) return card_file_folder_refusal(".");
  const std::string folder(path, slash == path ? 1 : size_t(slash - path));
  return card_file_folder_refusal(folder.c_str());
}

int card_file_stage(const char* path, const u8* data, size_t len, TrelvanV4::ConfigStagedFile* staged) {
  if (!path || !*path || (!data && len) || !staged) {
    errno = EINVAL;
    return -1;
  }
  if (refused_as_read_only(path)) {
    errno = EACCES;
    return -1;
  }
  const bool ok = TrelvanV4::config_stage_file_replacing(
      path, [data, len](std::FILE* f) { return write_all(fileno(f), data, len); }, staged);
  return ok ? 0 : -1;
}

int card_file_commit(TrelvanV4::ConfigStagedFile* staged) {
  if (!staged) {
    errno = EINVAL;
    return -1;
  }
  {
    std::unique_lock<std::mutex> lock(s_hold_mu);
    s_hold_released.wait(lock, [] { return !s_hold; });
  }
  if (const int injected = s_commit_errno.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(s_commit_delay_ms.load()));
    TrelvanV4::config_abandon_staged_file(staged);
    errno = injected;
    return -1;
  }
  return TrelvanV4::config_commit_staged_file(staged) ? 0 : -1;
}

int card_file_write(const char* path, const u8* data, size_t len) {
  TrelvanV4::ConfigStagedFile staged;
  if (card_file_stage(path, data, len, &staged) != 0) return -1;
  return card_file_commit(&staged);
}
