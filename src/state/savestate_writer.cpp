// The save-state writer thread and the ends of saves it reports back to the
// emulation thread.
#include "state/savestate_writer.h"


#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "config/atomic_file.h"
#include "core/folder_first_use.h"
#include "core/process_worker.h"
#include "core/save_failure.h"
#include "frontend/host_osd.h"
#include "host/frontend_control.h"
#include "state/savestate_state.h"

namespace {

struct Job {
  int slot = -1;
  u32 pc = 0;
  u64 ticket = 0;
  std::string root, folder, path, thumb_path;
  std::shared_ptr<const std::vector<u8>> blob;
  std::string thumb;
};

struct Outcome {
  int slot;
  u32 pc;
  u64 ticket;
  int err;             // 0: the file is on its medium
  bool folder_refused;  // err is the folder check's, not the file's
  std::string folder;
  std::string path;  // the file written: the disc's when it was asked for, whatever is in the drive now
};

struct Writer {
  std::mutex mu;
  std::condition_variable work;   // a save waits
  std::condition_variable ended;  // a save ended
  std::deque<Job> waiting;
  bool running = false;
  Job current;  // the save being written while running
  std::vector<Outcome> outcomes;
  u64 next_ticket = 1;
};

ProcessWorker<Writer> s_writer;

std::mutex s_hold_mu;
std::condition_variable s_hold_released;
SaveStateHold s_hold = SaveStateHold::None;  // guarded by s_hold_mu

std::atomic<int> s_inline_wait_ms{kSaveStateInlineWaitMs};

// The emulation thread's view of a save that outlived its inline wait.
u64 s_waiting_since_ms = 0;  // 0: none waits
u64 s_waiting_said_ms = 0;   // when the wait was last said

u64 steady_ms() {
  return u64(std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
                 .count());
}

bool busy(const Writer& w) { return w.running || !w.waiting.empty(); }

// Waits while the stand-in medium holds saves at `at` or before it.
void medium_answers(SaveStateHold at) {
  std::unique_lock<std::mutex> lock(s_hold_mu);
  s_hold_released.wait(lock, [at] { return s_hold == SaveStateHold::None || s_hold > at; });
}

// The folder made on first use, the blob synced and renamed over the slot's
// file, then its thumbnail. 0, or the errno of the step that failed (the
// earlier file then stays); *folder_refused tells the folder check's.
int write_job(const Job& job, bool* folder_refused) {
  *folder_refused = false;
  medium_answers(SaveStateHold::FolderCheck);
  if (const int err = savestate_folder_make(job.root, job.folder)) {
    *folder_refused = true;
    return err;
  }
  TrelvanV4::ConfigStagedFile staged;
  errno = 0;
  const bool staged_ok = TrelvanV4::config_stage_file_replacing(
      job.path, [&job](std::FILE* f) { return std::fwrite(job.blob->data(), 1, job.blob->size(), f) == job.blob->size(); },
      &staged);
  if (!staged_ok) return errno ? errno : EIO;
  medium_answers(SaveStateHold::Sync);
  errno = 0;
  if (!TrelvanV4::config_commit_staged_file(&staged)) return errno ? errno : EIO;
  savestate_store_thumb(job.thumb_path, job.thumb);
  return 0;
}

void run(Writer* w) {
  std::unique_lock<std::mutex> lock(w->mu);
  for (;;) {
    if (w->waiting.empty()) {
      w->work.wait(lock);
      continue;
    }
    w->current = std::move(w->waiting.front());
    w->waiting.pop_front();
    w->running = true;
    const Job job = w->current;
    lock.unlock();
    bool folder_refused = false;
    const int err = write_job(job, &folder_refused);
    lock.lock();
    w->running = false;
    w->current = Job{};
    w->outcomes.push_back({job.slot, job.pc, job.ticket, err, folder_refused, job.folder, job.path});
    w->ended.notify_all();
  }
}

Writer* writer() { return s_writer.get(run); }
Writer* existing_writer() { return s_writer.running(); }

std::vector<Outcome> take_outcomes(Writer* w) {
  std::lock_guard<std::mutex> lock(w->mu);
  std::vector<Outcome> taken;
  taken.swap(w->outcomes);
  return taken;
}

// The slot of the oldest save not yet ended, or -1.
int oldest_waiting_slot(Writer* w) {
  std::lock_guard<std::mutex> lock(w->mu);
  if (w->running) return w->current.slot;
  return w->waiting.empty() ? -1 : w->waiting.front().slot;
}

// Tells the player, on screen, that slot's save still waits for its medium.
void say_waiting(int slot, u64 waited_ms) {
  char text[kOsdTextMax + 1];
  if (waited_ms < kSaveStateStalledMs)
    std::snprintf(text, sizeof text, "Saving slot %d: waiting for the medium", slot + 1);
  else
    std::snprintf(text, sizeof text, "Saving slot %d: the medium has not answered for %u s", slot + 1,
                  unsigned(waited_ms / 1000));
  // Shown until said again; the save's end replaces it.
  host_osd_push(text, int(kSaveStateStalledMs) + 1000);
}

// A save that ended on the writer thread, taken in on the emulation thread.
void take_in(const Outcome& o) {
  if (o.folder_refused) {
    std::snprintf(g_savestate.save_failure, sizeof g_savestate.save_failure, "%s",
                  TrelvanV4::folder_first_use_reason(o.err));
    std::fprintf(stderr, "savestate: slot %d not saved, folder %s: %s\n", o.slot, o.folder.c_str(),
                 g_savestate.save_failure);
  } else if (o.err) {
    std::snprintf(g_savestate.save_failure, sizeof g_savestate.save_failure, "%s",
                  TrelvanV4::save_failure_reason(o.err).c_str());
  }
  savestate_save_ended(o.slot, o.pc, o.err == 0, o.path);
}

}  // namespace

void savestate_save_ended(int slot, u32 pc, bool ok, const std::string& path) {
  if (ok) {
    g_savestate.last_save_pc = pc;
    g_savestate.save_failed = 0;
    g_savestate.save_failure[0] = '\0';
  } else {
    g_savestate.save_failed = 1;
    g_savestate.last_save_pc = 0;
  }
  g_savestate.status_pending = 0;
  g_savestate.generation++;
  g_savestate.last_ok = ok ? 1 : 0;
  std::printf("savestate: %s slot %d @ pc=0x%08X -> %s%s%s\n", ok ? "SAVED" : "SAVE FAILED", slot, pc, path.c_str(),
              ok ? "" : ": ", ok ? "" : savestate_save_failure());
  psx_frontend_on_savestate_notify(0, slot, ok ? 1 : 0);
}

bool savestate_writer_save(SaveStateWrite&& save) {
  const int slot = save.slot;
  Writer* w = writer();
  std::unique_lock<std::mutex> lock(w->mu);
  Job job;
  job.slot = slot;
  job.pc = save.resume_pc;
  job.ticket = w->next_ticket++;
  job.root = std::move(save.root);
  job.folder = std::move(save.folder);
  job.path = std::move(save.path);
  job.thumb_path = std::move(save.thumb_path);
  job.blob = std::make_shared<const std::vector<u8>>(std::move(save.blob));
  job.thumb = std::move(save.thumb);
  const u64 ticket = job.ticket;
  // A save of the slot still waiting holds an older state: this one replaces
  // it, and only this one's end is reported.
  for (auto it = w->waiting.begin(); it != w->waiting.end();) {
    it = it->slot == slot ? w->waiting.erase(it) : it + 1;
  }
  w->waiting.push_back(std::move(job));
  w->work.notify_one();
  const int ms = s_inline_wait_ms.load(std::memory_order_relaxed);
  Outcome ended_as{};
  const bool ended = w->ended.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    for (auto it = w->outcomes.begin(); it != w->outcomes.end(); ++it) {
      if (it->ticket != ticket) continue;
      ended_as = std::move(*it);
      w->outcomes.erase(it);
      return true;
    }
    return false;
  });
  lock.unlock();
  if (ended) {
    take_in(ended_as);
    return false;
  }
  const u64 now = steady_ms();
  if (!s_waiting_since_ms) s_waiting_since_ms = now;
  s_waiting_said_ms = now;
  say_waiting(slot, 0);
  return true;
}

bool savestate_writer_pending_blob(int slot, std::vector<u8>* out) {
  Writer* w = existing_writer();
  if (!w) return false;
  std::shared_ptr<const std::vector<u8>> blob;
  {
    std::lock_guard<std::mutex> lock(w->mu);
    for (auto it = w->waiting.rbegin(); it != w->waiting.rend() && !blob; ++it) {
      if (it->slot == slot) blob = it->blob;
    }
    if (!blob && w->running && w->current.slot == slot) blob = w->current.blob;
  }
  if (!blob) return false;
  *out = *blob;
  return true;
}

bool savestate_writer_busy(void) {
  Writer* w = existing_writer();
  if (!w) return false;
  std::lock_guard<std::mutex> lock(w->mu);
  return busy(*w);
}

void savestate_writes_poll(void) {
  Writer* w = existing_writer();
  if (!w) return;
  for (const Outcome& o : take_outcomes(w)) take_in(o);
  const int slot = oldest_waiting_slot(w);
  if (slot < 0) {
    s_waiting_since_ms = s_waiting_said_ms = 0;
    return;
  }
  const u64 now = steady_ms();
  if (!s_waiting_since_ms) s_waiting_since_ms = s_waiting_said_ms = now;
  if (now - s_waiting_said_ms < kSaveStateStalledMs) return;
  s_waiting_said_ms = now;
  say_waiting(slot, now - s_waiting_since_ms);
}

int savestate_writes_flush(void) {
  Writer* w = existing_writer();
  if (!w) return 1;
  bool idle = false;
  {
    std::unique_lock<std::mutex> lock(w->mu);
    idle = w->ended.wait_for(lock, std::chrono::milliseconds(kSaveStateFlushWaitMs), [w] { return !busy(*w); });
  }
  for (const Outcome& o : take_outcomes(w)) take_in(o);
  s_waiting_since_ms = s_waiting_said_ms = 0;
  if (idle) return 1;
  std::lock_guard<std::mutex> lock(w->mu);
  if (w->running)
    std::fprintf(stderr, "savestate: slot %d not saved: the medium did not answer in time (%s)\n", w->current.slot,
                 w->current.path.c_str());
  for (const Job& job : w->waiting)
    std::fprintf(stderr, "savestate: slot %d not saved: the medium did not answer in time (%s)\n", job.slot,
                 job.path.c_str());
  return 0;
}

void savestate_writer_forget(void) {
  Writer* w = existing_writer();
  if (!w) return;
  {
    std::unique_lock<std::mutex> lock(w->mu);
    w->ended.wait_for(lock, std::chrono::milliseconds(kSaveStateFlushWaitMs), [w] { return !busy(*w); });
  }
  take_outcomes(w);
  s_waiting_since_ms = s_waiting_said_ms = 0;
}

void savestate_writer_hold(SaveStateHold at) {
  {
    std::lock_guard<std::mutex> lock(s_hold_mu);
    s_hold = at;
  }
  s_hold_released.notify_all();
}

void savestate_writer_set_inline_wait_ms(int ms) {
  s_inline_wait_ms.store(ms < 0 ? kSaveStateInlineWaitMs : ms, std::memory_order_relaxed);
}
