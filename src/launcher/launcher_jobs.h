// The launcher's long jobs (disc preparation, rebuilds, FMV optimisation,
// toolchain install, BIOS preparation) run one at a time on a detached
// thread through the host's callbacks; the setup wizard's modal pass polls
// the current one every frame and applies its outcome.
//
// Every job gets a record of its own, numbered; `g_prep_job` points at the
// newest. A job that outlives its launcher run (the launcher reopened from
// the running game) keeps writing only into its own record, and its result
// is applied by no poll: only the model that started a job takes its result.
#pragma once
#include <memory>
#include <mutex>

#include "launcher/launcher_model.h"

namespace TrelvanV4 {

enum PrepJobKind : s32 {
  PREP_JOB_DISC = 0,
  PREP_JOB_REBUILD = 1,
  PREP_JOB_TOOLCHAIN = 2,
  PREP_JOB_PGO = 3,
  PREP_JOB_FMV_TIMING = 4,
  PREP_JOB_BIOS = 5,
};

struct PrepJob {
  LauncherModel* model;  // the owner; cleared when its poll takes the result
  char input[kLauncherPathMax];
  char output[kLauncherPathMax];
  char error[256];
  char progress_text[256];
  char toolchain_arg[kLauncherPathMax];
  float progress;  // -1 while none was reported
  s32 kind;
  s32 mode;  // toolchain: 0 from an archive, 1 download, 2 download an update
  s32 ok;
  s32 done;
  s32 new_progress;
  u64 sequence;
  // The callbacks are copied at the start: the job thread never reads the model.
  RiravuLauncherJobFn generate, rebuild, pgo_optimize, fmv_timing;
  RiravuLauncherPrepareDiscFn prepare_disc;
  RiravuLauncherEnsureToolchainFn ensure_toolchain;
  RiravuLauncherBiosPrepareFn bios_prepare;
};

// Guards every record's progress, result and done fields, and g_prep_job.
extern std::mutex g_prep_lock;
extern std::shared_ptr<PrepJob> g_prep_job;

// The job thread's body: runs the kind's callback and publishes the result.
void prep_thread_main(std::shared_ptr<PrepJob> job);
// The progress function handed to the host: (job record, text, fraction).
void prep_progress_cb(void* job, const char* text, float fraction);
// Blocks until the newest job's thread has published its result.
void prep_wait_finished();

void launcher_model_start_prepare_disc(LauncherModel* m, const char* path);
void launcher_model_start_rebuild(LauncherModel* m);
// Starts the rebuild of the media without checking anything.
void launcher_model_begin_rebuild_locked(LauncherModel* m);
void launcher_model_request_pgo_optimize(LauncherModel* m);
void launcher_model_pgo_confirm_accept(LauncherModel* m);
void launcher_model_pgo_confirm_cancel(LauncherModel* m);
// The window's close button or a quit request: 1 when the window may close
// now; 0 when a setup job runs, and the player is asked first.
int launcher_model_request_close(LauncherModel* m);
// The answer: stop (the window closes and the job is given up) or keep
// running (nothing changes).
void launcher_model_answer_close(LauncherModel* m, int stop);
void launcher_model_request_fmv_timing_optimize(LauncherModel* m);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m);
void launcher_model_start_ensure_toolchain(LauncherModel* m);
void launcher_model_begin_bios_prepare(LauncherModel* m);
// Once per frame while the wizard is open or a job runs.
void launcher_model_poll_prepare_disc(LauncherModel* m);
int launcher_model_can_advance_toolchain(const LauncherModel* m);

// The toolchain check runs the host's callbacks on a thread of its own, one
// at a time; the window does not wait for it. First the readiness probe
// (toolchain_ready_fn, and the repair note of a toolchain it refuses), which
// runs tools and compiles a program; then, for a ready toolchain, the update
// check (which may wait on the network). Start: a check still running from
// an earlier window is stopped first; without a readiness callback the
// toolchain is not ready and only the note is asked. Poll, once per frame:
// takes the readiness, then the update answer, when they came. Stop: the
// check's tools are ended and its thread joined, nothing left running; the
// other jobs go on. Called as the window closes. Main thread only.
//
// The probe changes the host's toolchain state, as a toolchain job does:
// a job thread waits for the probe before it runs (prep_thread_main), and
// the window asks the readiness itself only through
// launcher_model_toolchain_ready_now. The update check runs beside the job
// thread: it answers only through its buffers and sets nothing a job reads
// or writes; what it reads of the host's state is the host's to guard.
void launcher_model_start_toolchain_check(LauncherModel* m);
void launcher_model_poll_toolchain_check(LauncherModel* m);
void launcher_toolchain_check_stop();
// The readiness asked now, on the calling (main) thread: a probe still
// running is waited for and its answer taken; otherwise the callback runs.
// 0 without a callback.
int launcher_model_toolchain_ready_now(LauncherModel* m);
// Returns once no readiness probe runs; any thread.
void launcher_toolchain_probe_wait();
// The toolchain's readiness taken into the model: a refused one shows the
// host's repair note where nothing else is said, and the wizard's toolchain
// page that waited on it is passed when the toolchain needs nothing more.
void launcher_model_take_toolchain_readiness(LauncherModel* m, int ready, const char* note);
void launcher_model_skip_toolchain_update(LauncherModel* m);

}  // namespace TrelvanV4
