// Present-screenshot request and result.
#include "host/present_shot.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "host/frontend_control.h"
#include "host/startup_settings.h"

namespace {

std::mutex s_present_shot_mtx;
char s_present_shot_path[kPresentShotPathMax + 1];  // guarded by s_present_shot_mtx
bool s_present_shot_pending = false;                // guarded by s_present_shot_mtx
std::atomic<int> s_present_shot_ok{0};
std::atomic<u32> s_present_shot_seq{0};

}  // namespace

int present_shot_request(const char* path) {
  // Nothing is presented headless or by a Vulkan presenter, so a request
  // would never complete. A hidden window still presents.
  if (!path || !path[0] || g_startup_settings.headless || g_host_control.vulkan_presenter_active) return 0;
  // The bounded scan reads at most 512 characters, and a count of 512 means too long. A path of
  // 511 still fits the buffer together with its terminator, which the copy below includes.
  const size_t n = strnlen(path, kPresentShotPathMax + 1);
  if (n > static_cast<size_t>(kPresentShotPathMax)) return 0;
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  std::memcpy(s_present_shot_path, path, n + 1);
  s_present_shot_pending = true;
  return 1;
}

int present_shot_take(char* buffer, int size) {
  if (!buffer || size < 1) return 0;
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  if (!s_present_shot_pending) return 0;
  const size_t n = std::strlen(s_present_shot_path);
  // A buffer of 8 gets at most 7 characters and the terminator. The request counts as taken even
  // when its path was cut.
  const size_t keep = n < static_cast<size_t>(size) ? n : static_cast<size_t>(size) - 1;
  std::memcpy(buffer, s_present_shot_path, keep);
  buffer[keep] = '\0';
  s_present_shot_pending = false;
  return 1;
}

void present_shot_done(int ok) {
  // Pollers should load the sequence number first and the result second: the other way round, an
  // older result could be paired with the new number.
  s_present_shot_ok.store(ok != 0 ? 1 : 0, std::memory_order_release);
  s_present_shot_seq.fetch_add(1, std::memory_order_release);
}

int present_shot_ok(void) { return s_present_shot_ok.load(std::memory_order_acquire); }

u32 present_shot_seq(void) { return s_present_shot_seq.load(std::memory_order_acquire); }
