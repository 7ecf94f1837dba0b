// The launcher jobs' children and folders, stopped together (see stoppable_jobs.h).
#include "core/stoppable_jobs.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex s_lock;
std::vector<pid_t> s_leaders;        // guarded by s_lock
std::vector<std::thread::id> s_owners;   // the thread that started each leader; guarded by s_lock
std::vector<std::thread::id> s_stopped;  // threads stopped on their own; guarded by s_lock
std::vector<std::string> s_folders;  // guarded by s_lock
bool s_stopping = false;             // guarded by s_lock
int s_starting = 0;                  // children being started; guarded by s_lock
bool s_stop_listed = false;          // the stop took its list of groups; guarded by s_lock
std::condition_variable s_started;   // s_starting went down

// The leaders again, for a signal handler (the player's way out of a run that
// did not end), which cannot take s_lock: the slots are written under s_lock,
// read without it. More jobs than this at once is no launcher's; a leader
// past it is still stopped by the orderly stop.
constexpr int kSignalSafeLeaderSlots = 64;
std::atomic<pid_t> s_leader_slots[kSignalSafeLeaderSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free, "a signal handler reads the slots");

void slot_leader(pid_t leader, pid_t replaced) {
  for (std::atomic<pid_t>& slot : s_leader_slots) {
    if (slot.load() == replaced) {
      slot.store(leader);
      return;
    }
  }
}

void remove_folder(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A leader listed for the orderly stop and for the signal handler's; s_lock
// held.
void list_leader(pid_t leader) {
  s_leaders.push_back(leader);
  s_owners.push_back(std::this_thread::get_id());
  slot_leader(leader, 0);
}

// This thread's children may not start (or live): a stop of all, or of this
// thread alone, came. s_lock held.
bool this_thread_stopped() {
  return s_stopping || std::find(s_stopped.begin(), s_stopped.end(), std::this_thread::get_id()) != s_stopped.end();
}

bool registered(pid_t leader) {
  std::lock_guard<std::mutex> lock(s_lock);
  return std::find(s_leaders.begin(), s_leaders.end(), leader) != s_leaders.end();
}

}  // namespace

bool stoppable_jobs_stopping() {
  std::lock_guard<std::mutex> lock(s_lock);
  return s_stopping;
}

bool stoppable_jobs_add(pid_t leader) {
  if (leader <= 0) return false;
  std::lock_guard<std::mutex> lock(s_lock);
  if (this_thread_stopped()) {
    // Started in the moment the stop ran: it never gets to work.
    kill(-leader, SIGKILL);
    return false;
  }
  list_leader(leader);
  return true;
}

bool stoppable_jobs_spawn_begin() {
  std::lock_guard<std::mutex> lock(s_lock);
  if (this_thread_stopped()) return false;
  ++s_starting;
  return true;
}

bool stoppable_jobs_spawn_end(pid_t leader) {
  bool added = false;
  {
    std::lock_guard<std::mutex> lock(s_lock);
    --s_starting;
    const bool thread_stopped =
        std::find(s_stopped.begin(), s_stopped.end(), std::this_thread::get_id()) != s_stopped.end();
    if (leader > 0 && (s_stop_listed || thread_stopped)) {
      // The stop gave up waiting for this start: it never gets to work.
      kill(-leader, SIGKILL);
    } else if (leader > 0) {
      // Started before the stop, which waits for it: stopped with the rest.
      list_leader(leader);
      added = true;
    }
  }
  s_started.notify_all();
  return added;
}

void stoppable_jobs_reaped(pid_t leader) {
  std::lock_guard<std::mutex> lock(s_lock);
  const auto it = std::find(s_leaders.begin(), s_leaders.end(), leader);
  if (it == s_leaders.end()) return;
  const size_t at = size_t(it - s_leaders.begin());
  const std::thread::id owner = s_owners[at];
  s_leaders.erase(it);
  s_owners.erase(s_owners.begin() + std::ptrdiff_t(at));
  slot_leader(0, leader);
  // Right after the reap, while a tool left in the group still holds its
  // number, nothing else can have taken it.
  if (s_stopping || std::find(s_stopped.begin(), s_stopped.end(), owner) != s_stopped.end()) kill(-leader, SIGKILL);
}

bool stoppable_jobs_hold_folder(const std::string& path) {
  if (path.empty()) return false;
  std::lock_guard<std::mutex> lock(s_lock);
  if (s_stopping) {
    remove_folder(path);
    return false;
  }
  s_folders.push_back(path);
  return true;
}

bool stoppable_jobs_release_folder(const std::string& path) {
  std::lock_guard<std::mutex> lock(s_lock);
  const auto it = std::find(s_folders.begin(), s_folders.end(), path);
  if (it == s_folders.end()) return false;
  s_folders.erase(it);
  return true;
}

int stoppable_jobs_stop() {
  std::vector<pid_t> stopped;
  {
    std::unique_lock<std::mutex> lock(s_lock);
    s_stopping = true;
    // A child being started is registered (or killed, when its start saw
    // the stop) before the stop goes on; a start that hangs is given the
    // grace time.
    s_started.wait_for(lock, std::chrono::microseconds(kStoppableJobGraceSteps * kStoppableJobGraceStepMicros),
                       [] { return s_starting == 0; });
    s_stop_listed = true;
    stopped = s_leaders;
    // The whole group: the child and every tool it started.
    for (const pid_t leader : stopped) kill(-leader, SIGTERM);
  }
  // The caller is about to exit: a child that does not end within the grace
  // time is not left running. (Its job's thread reaps it and kills what is
  // left of its group; this process may be gone before that thread runs.)
  for (const pid_t leader : stopped) {
    for (int i = 0; i < kStoppableJobGraceSteps && registered(leader); ++i) usleep(kStoppableJobGraceStepMicros);
  }
  {
    std::lock_guard<std::mutex> lock(s_lock);
    // Only groups whose leader is not reaped yet: its number is still
    // theirs. (A reaped one's group was killed at the reap.)
    for (const pid_t leader : s_leaders) kill(-leader, SIGKILL);
    for (const std::string& folder : s_folders) remove_folder(folder);
    s_folders.clear();
  }
  return int(stopped.size());
}

int stoppable_jobs_stop_thread(std::thread::id thread) {
  std::vector<pid_t> stopped;
  {
    std::lock_guard<std::mutex> lock(s_lock);
    if (std::find(s_stopped.begin(), s_stopped.end(), thread) == s_stopped.end()) s_stopped.push_back(thread);
    // A child that thread is starting now is killed as its start ends.
    for (size_t i = 0; i < s_leaders.size(); ++i)
      if (s_owners[i] == thread) stopped.push_back(s_leaders[i]);
    for (const pid_t leader : stopped) kill(-leader, SIGTERM);
  }
  for (const pid_t leader : stopped) {
    for (int i = 0; i < kStoppableJobGraceSteps && registered(leader); ++i) usleep(kStoppableJobGraceStepMicros);
  }
  {
    std::lock_guard<std::mutex> lock(s_lock);
    for (const pid_t leader : stopped)
      if (std::find(s_leaders.begin(), s_leaders.end(), leader) != s_leaders.end()) kill(-leader, SIGKILL);
  }
  return int(stopped.size());
}

void stoppable_jobs_forget_thread(std::thread::id thread) {
  std::lock_guard<std::mutex> lock(s_lock);
  s_stopped.erase(std::remove(s_stopped.begin(), s_stopped.end(), thread), s_stopped.end());
}

void stoppable_jobs_kill_signal_safe() {
  for (std::atomic<pid_t>& slot : s_leader_slots) {
    const pid_t leader = slot.load();
    if (leader > 0) kill(-leader, SIGKILL);
  }
}

void stoppable_jobs_rearm() {
  std::lock_guard<std::mutex> lock(s_lock);
  s_stopping = false;
  s_stop_listed = false;
}
