// The children the launcher's jobs run (generator, toolchain download and
// extraction, disc-set update, BIOS-module build) and the temporary folders
// those jobs hold, so that a close the player confirmed ends every one of
// them, with the tools they started, and leaves no folder behind.
#pragma once
#include <sys/types.h>

#include <string>
#include <thread>

#include "core/psx_types.h"

// A stopped group leader is given this long (steps of the given
// microseconds) to end on SIGTERM before its group is killed.
inline constexpr int kStoppableJobGraceSteps = 300;
inline constexpr int kStoppableJobGraceStepMicros = 10000;

// True once a stop was asked for: jobs start no new child then.
bool stoppable_jobs_stopping();
// A child that leads its own process group was started. False when a stop
// came first: its group is killed at once (the caller still reaps it).
bool stoppable_jobs_add(pid_t leader);
// A job's thread is about to start a child: false when a stop came first
// (nothing may start). Otherwise a stop waits, before it stops anything,
// until stoppable_jobs_spawn_end says how the start ended, so a program that
// exits right after its stop leaves no child that was being started.
bool stoppable_jobs_spawn_begin();
// The start announced by stoppable_jobs_spawn_begin ended: `leader` (0 when
// nothing was started) is added, and a stop waiting for it stops it with the
// others. False when nothing was added: none started, or a stop that gave up
// waiting (its grace time) listed its groups first, and the group is killed.
bool stoppable_jobs_spawn_end(pid_t leader);
// The child was reaped: it is forgotten, and after a stop what is left of its
// group (a tool that ignored the request) is killed. Any pid may be given.
void stoppable_jobs_reaped(pid_t leader);
// A job's temporary folder, removed by a stop. Holding one after the stop
// removes it at once and answers false.
bool stoppable_jobs_hold_folder(const std::string& path);
// The job removed (or keeps) the folder itself: forgotten. False when a stop
// already removed it.
bool stoppable_jobs_release_folder(const std::string& path);
// Sends SIGTERM to every registered group, waits up to the grace time for
// their leaders to be reaped, kills what is left of each group, and removes
// every held folder. The number of groups it stopped.
int stoppable_jobs_stop();
// Stops the children one thread started (the launcher's background check),
// as stoppable_jobs_stop stops all, and refuses that thread any new child
// until stoppable_jobs_forget_thread: the other jobs go on. Their folders are
// the thread's own to remove. The number of groups it stopped.
int stoppable_jobs_stop_thread(std::thread::id thread);
// The stopped thread was joined: its id may name another thread now.
void stoppable_jobs_forget_thread(std::thread::id thread);
// From a signal handler that is about to end the process at once: kills
// every registered group, without waiting and without touching the folders.
void stoppable_jobs_kill_signal_safe();
// Forgets a stop, so that jobs may start children again.
SKARVEL_TEST_SEAM void stoppable_jobs_rearm();

// A held folder for a scope: held on construction, forgotten on destruction
// (the scope removes it itself where it should).
class StoppableFolder {
 public:
  explicit StoppableFolder(std::string path) : path_(std::move(path)) { held_ = stoppable_jobs_hold_folder(path_); }
  ~StoppableFolder() {
    if (held_) stoppable_jobs_release_folder(path_);
  }
  StoppableFolder(const StoppableFolder&) = delete;
  StoppableFolder& operator=(const StoppableFolder&) = delete;
  bool held() const { return held_; }

 private:
  std::string path_;
  bool held_ = false;
};
