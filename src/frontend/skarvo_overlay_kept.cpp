// The volume and window mode the host's keys set, kept in their files on a
// thread of their own: a medium slow to sync, or one that stops answering,
// never holds a frame. Presses coalesce: the value the player settled on is
// what is written, once.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/process_worker.h"
#include "core/save_failure.h"
#include "frontend/host_osd.h"
#include "frontend/skarvo_overlay.h"
#include "frontend/skarvo_overlay_internal.h"

namespace {

constexpr int kNotKeptMs = 4000;

struct Kept {
  std::mutex mu;
  std::condition_variable work;   // a value waits
  std::condition_variable ended;  // the writer went idle
  int volume = -1;                // waiting to be written; -1 none
  int fullscreen = -1;
  std::string prefs, settings;  // where each waiting value goes
  bool writing = false;
  std::vector<std::string> said;  // what the game thread says on screen
  // The pause menu's Volume row: each save it hands over is numbered; the
  // row's status waits for the number written, and why it was not kept.
  u64 menu_asked = 0, menu_written = 0, volume_of_menu = 0;
  std::string menu_failed;
  bool menu_left = false;  // the menu closed first: its failure is said on screen
};

ProcessWorker<Kept> s_kept;

std::mutex s_hold_mu;
std::condition_variable s_hold_released;
bool s_held = false;  // guarded by s_hold_mu

void medium_answers() {
  std::unique_lock<std::mutex> lock(s_hold_mu);
  s_hold_released.wait(lock, [] { return !s_held; });
}

bool idle(const Kept& k) { return !k.writing && k.volume < 0 && k.fullscreen < 0; }

void run(Kept* k) {
  std::unique_lock<std::mutex> lock(k->mu);
  for (;;) {
    k->work.wait(lock, [k] { return k->volume >= 0 || k->fullscreen >= 0; });
    const int volume = k->volume, fullscreen = k->fullscreen;
    const std::string prefs = k->prefs, settings = k->settings;
    const u64 of_menu = volume >= 0 ? k->volume_of_menu : 0;
    k->volume = k->fullscreen = -1;
    if (volume >= 0) k->volume_of_menu = 0;
    k->writing = true;
    lock.unlock();
    medium_answers();
    std::vector<std::string> said;
    std::string volume_failed;
    if (volume >= 0) {
      volume_failed = skarvo_prefs_keep_volume(prefs, volume);
      if (!volume_failed.empty() && !of_menu) said.push_back("Volume " + volume_failed);
    }
    if (fullscreen >= 0) {
      std::string aside;
      errno = 0;
      // Where the player's own file was kept is said with the rest, at the
      // next frame: this thread draws nothing.
      const auto tell = [&said](const std::string& note) { said.push_back(note); };
      if (!skarvo_settings_save_fullscreen(settings, fullscreen, &aside, tell))
        said.push_back("Full screen " + TrelvanV4::save_failure_text(settings, errno));
      if (!aside.empty()) said.push_back("settings.toml unreadable, set aside as " + aside);
    }
    lock.lock();
    if (of_menu) {
      k->menu_written = of_menu;
      k->menu_failed = volume_failed;
      if (k->menu_left && !volume_failed.empty()) said.push_back("Volume " + volume_failed);
    }
    k->writing = false;
    k->said.insert(k->said.end(), said.begin(), said.end());
    if (idle(*k)) k->ended.notify_all();
  }
}

void queue(const std::string& path, int value, bool is_volume, bool of_menu = false) {
  Kept* k = s_kept.get(run);
  {
    std::lock_guard<std::mutex> lock(k->mu);
    (is_volume ? k->volume : k->fullscreen) = value;
    (is_volume ? k->prefs : k->settings) = path;
    // A key's volume written in place of the menu's still answers the menu.
    if (of_menu) {
      k->volume_of_menu = ++k->menu_asked;
      k->menu_left = false;
    }
  }
  k->work.notify_one();
}

}  // namespace

std::string skarvo_prefs_keep_volume(const std::string& path, int volume) {
  if (std::clamp(volume, 0, 100) == skarvo_prefs_read_volume(path)) return {};
  errno = 0;
  if (skarvo_prefs_write_volume(path, volume)) return {};
  return TrelvanV4::save_failure_text(path, errno);
}

void skarvo_kept_volume(const std::string& prefs, int volume) { queue(prefs, std::clamp(volume, 0, 100), true); }

void skarvo_kept_fullscreen(const std::string& settings, int mode) { queue(settings, std::max(mode, 0), false); }

void skarvo_kept_menu_volume(const std::string& prefs, int volume) {
  queue(prefs, std::clamp(volume, 0, 100), true, true);
}

int skarvo_kept_menu_take(std::string* failed) {
  Kept* k = s_kept.running();
  if (!k) return 1;
  std::lock_guard<std::mutex> lock(k->mu);
  if (k->menu_written != k->menu_asked) return 0;
  if (failed) *failed = k->menu_failed;
  k->menu_failed.clear();
  return 1;
}

void skarvo_kept_menu_left(void) {
  Kept* k = s_kept.running();
  if (!k) return;
  std::lock_guard<std::mutex> lock(k->mu);
  if (k->menu_written != k->menu_asked) {
    k->menu_left = true;
  } else if (!k->menu_failed.empty()) {
    k->said.push_back("Volume " + k->menu_failed);
    k->menu_failed.clear();
  }
}

void skarvo_overlay_kept_poll(void) {
  Kept* k = s_kept.running();
  if (!k) return;
  std::vector<std::string> said;
  {
    std::lock_guard<std::mutex> lock(k->mu);
    said.swap(k->said);
  }
  for (const std::string& text : said) host_osd_push(text.c_str(), kNotKeptMs);
}

int skarvo_overlay_kept_flush(int wait_ms) {
  Kept* k = s_kept.running();
  if (!k) return 1;
  bool done = false;
  {
    std::unique_lock<std::mutex> lock(k->mu);
    done = k->ended.wait_for(lock, std::chrono::milliseconds(std::max(wait_ms, 0)), [k] { return idle(*k); });
  }
  skarvo_overlay_kept_poll();
  return done ? 1 : 0;
}

void skarvo_overlay_kept_hold(int on) {
  {
    std::lock_guard<std::mutex> lock(s_hold_mu);
    s_held = on != 0;
  }
  s_hold_released.notify_all();
}
