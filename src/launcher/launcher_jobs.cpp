#include "launcher/launcher_jobs.h"

#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/stoppable_jobs.h"
#include "launcher/launcher_setup.h"

namespace TrelvanV4 {

std::mutex g_prep_lock;
std::shared_ptr<PrepJob> g_prep_job;

namespace {

std::condition_variable s_prep_finished;
u64 s_last_sequence = 0;  // guarded by g_prep_lock

// The toolchain check's answers, each written once by its thread: the
// readiness (probed), then the update check's (done).
struct UpdateAnswer {
  bool probed = false;
  int ready = 0;
  char note[256] = "";  // the host's repair note for a toolchain refused
  bool done = false;
  int available = 0;
  char version[64] = "";
  char notes[64] = "";
};
std::mutex s_check_lock;                      // guards the answer's fields and s_probe_running
std::condition_variable s_probe_finished;     // s_probe_running went false
bool s_probe_running = false;                 // a readiness probe changes the host's toolchain state
std::shared_ptr<UpdateAnswer> s_check_answer;  // main thread only
// A check still running at exit (a model never shown in a window) is waited
// for: a joinable thread must not be destroyed.
struct CheckThread : std::thread {
  using std::thread::operator=;
  ~CheckThread() {
    if (joinable()) join();
  }
};
CheckThread s_check_thread;  // main thread only

struct KindTexts {
  const char* missing;
  const char* failed;
  const char* done;
  const char* restarting;
};

const KindTexts& kind_texts(s32 kind) {
  static const KindTexts kTexts[] = {
      {"No prepare callback.", "Disc prepare failed.", "Disc ready.", ""},
      {"No rebuild callback.", "Rebuild failed.", "Build complete.", "Build complete — restarting…"},
      {"No toolchain ensure callback.", "Toolchain install failed.", "", ""},
      {"No PGO optimize callback.", "FMV optimize failed.", "FMV optimize complete.",
       "FMV optimize complete — restarting…"},
      {"No FMV timing optimize callback.", "FMV timing apply failed.", "FMV timing applied.",
       "FMV timing applied — restarting…"},
      {"No BIOS prepare callback.", "BIOS prepare failed.", "BIOS ready.", ""},
  };
  return kTexts[kind >= 0 && kind <= PREP_JOB_BIOS ? kind : 0];
}

const char* or_default(const char* text, const char* fallback) { return text && *text ? text : fallback; }

// A job of an earlier launcher run that has not finished blocks new ones:
// the host's build folders are still in use. Sets the error when so.
bool previous_job_running(LauncherModel* m) {
  bool running;
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    running = g_prep_job && !g_prep_job->done;
  }
  if (running) copy_str(m->job_error, sizeof m->job_error, "The previous job is still finishing.");
  return running;
}

// The common start: a fresh record, the model's job fields, the thread.
void start_job(LauncherModel* m, s32 kind, const char* input, const char* title, const char* status, s32 mode = 0,
               const char* toolchain_arg = nullptr) {
  if (previous_job_running(m)) return;
  auto job = std::make_shared<PrepJob>();
  std::memset(job.get(), 0, sizeof *job);
  job->model = m;
  job->kind = kind;
  job->mode = mode;
  job->progress = -1.0f;
  copy_str(job->input, sizeof job->input, input);
  copy_str(job->toolchain_arg, sizeof job->toolchain_arg, toolchain_arg);
  job->generate = m->generate;
  job->prepare_disc = m->prepare_disc;
  job->rebuild = m->rebuild;
  job->pgo_optimize = m->pgo_optimize;
  job->fmv_timing = m->fmv_timing;
  job->ensure_toolchain = m->ensure_toolchain;
  job->bios_prepare = m->bios_prepare;

  m->job_busy = 1;
  m->close_confirm = 0;  // a question left from an earlier job is void
  m->job_spinner = 0.0f;
  m->job_progress = -1.0f;
  m->job_error[0] = '\0';
  if (title) copy_str(m->job_title, sizeof m->job_title, title);
  copy_str(m->job_status, sizeof m->job_status, status);
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    job->sequence = ++s_last_sequence;
    g_prep_job = job;
  }
  m->job_sequence = job->sequence;
  try {
    std::thread(prep_thread_main, job).detach();
  } catch (const std::system_error&) {
    {
      std::lock_guard<std::mutex> lock(g_prep_lock);
      job->done = 1;
      job->model = nullptr;
    }
    m->job_busy = 0;
    m->job_sequence = 0;
    copy_str(m->job_error, sizeof m->job_error, "Failed to start prepare thread.");
    m->job_status[0] = '\0';
  }
}

void job_failed(LauncherModel* m, s32 kind, const char* error) {
  lm_bios_revert_uncommitted(m);
  m->job_status[0] = '\0';
  copy_str(m->job_error, sizeof m->job_error, or_default(error, kind_texts(kind).failed));
}

// A build finished: its BIOS switch stays and the setup is remembered.
void build_succeeded(LauncherModel* m) {
  lm_bios_commit_uncommitted(m);
  m->return_to_wizard = 0;
  lm_remember_setup_sidecars(m);
  m->build_done = 1;
  m->job_error[0] = '\0';
}

// The FMV jobs rebuild the chosen disc's game with their callback.
void start_fmv_job(LauncherModel* m, s32 kind, RiravuLauncherJobFn fn, const char* no_media, const char* title,
                   const char* status) {
  if (m->job_busy || !fn) return;
  if (!m->media_set) {
    copy_str(m->job_error, sizeof m->job_error, no_media);
    return;
  }
  start_job(m, kind, m->media_path, title, status);
}

}  // namespace

void prep_thread_main(std::shared_ptr<PrepJob> job) {
  if (!job) return;
  // The host's toolchain state is the probe's until it answers.
  launcher_toolchain_probe_wait();
  PrepJob& j = *job;
  char output[kLauncherPathMax] = "";
  char error[sizeof j.error] = "";
  int ok = 0;
  void* user = job.get();
  // Input, kind, mode and callbacks are fixed before the thread starts.
  switch (j.kind) {
    case PREP_JOB_DISC:
      if (j.generate)
        ok = j.generate(j.input, output, sizeof output, error, sizeof error, prep_progress_cb, user);
      else if (j.prepare_disc)
        ok = j.prepare_disc(j.input, output, sizeof output, error, sizeof error);
      else
        copy_str(error, sizeof error, kind_texts(j.kind).missing);
      break;
    case PREP_JOB_REBUILD:
    case PREP_JOB_PGO:
    case PREP_JOB_FMV_TIMING: {
      const RiravuLauncherJobFn fn =
          j.kind == PREP_JOB_REBUILD ? j.rebuild : (j.kind == PREP_JOB_PGO ? j.pgo_optimize : j.fmv_timing);
      if (fn)
        ok = fn(j.input, output, sizeof output, error, sizeof error, prep_progress_cb, user);
      else
        copy_str(error, sizeof error, kind_texts(j.kind).missing);
      break;
    }
    case PREP_JOB_TOOLCHAIN:
      if (j.ensure_toolchain)
        ok = j.ensure_toolchain(j.mode, j.toolchain_arg[0] ? j.toolchain_arg : nullptr, error, sizeof error,
                                prep_progress_cb, user);
      else
        copy_str(error, sizeof error, kind_texts(j.kind).missing);
      break;
    case PREP_JOB_BIOS:
      if (j.bios_prepare)
        ok = j.bios_prepare(j.input, error, sizeof error, prep_progress_cb, user);
      else
        copy_str(error, sizeof error, kind_texts(j.kind).missing);
      break;
    default:
      copy_str(error, sizeof error, "Unknown job.");
      break;
  }
  output[sizeof output - 1] = '\0';
  error[sizeof error - 1] = '\0';
  if (ok && (j.kind == PREP_JOB_TOOLCHAIN || j.kind == PREP_JOB_BIOS)) copy_str(output, sizeof output, "ok");
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    copy_str(j.output, sizeof j.output, output);
    copy_str(j.error, sizeof j.error, error);
    j.ok = ok ? 1 : 0;
    j.done = 1;
  }
  s_prep_finished.notify_all();
}

void prep_progress_cb(void* job, const char* text, float fraction) {
  if (!job) return;
  PrepJob* j = static_cast<PrepJob*>(job);
  std::lock_guard<std::mutex> lock(g_prep_lock);
  j->progress = fraction;
  if (text && *text) copy_str(j->progress_text, sizeof j->progress_text, text);
  j->new_progress = 1;
}

void prep_wait_finished() {
  std::unique_lock<std::mutex> lock(g_prep_lock);
  s_prep_finished.wait(lock, [] { return !g_prep_job || g_prep_job->done; });
}

void launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
  if (!m || m->job_busy || !path || !*path || !(m->generate || m->prepare_disc)) return;
  if (previous_job_running(m)) return;
  const bool from_media = m->generate && m->generate_uses_media;
  // The generator boots the set's first disc, whichever slot is selected.
  const int first = from_media && m->disc_slots > 1 ? launcher_model_disc_slot_of(m, 1) : -1;
  if (first >= 0) launcher_model_select_disc(m, first);
  // The disc as it is now, read again as the BIOS is below: an image
  // replaced at the same path since its check is checked anew, and one that
  // fails now is refused before the generator starts.
  const std::string chosen = first >= 0 ? m->media_path : path;  // set_rom rewrites the buffer path may point into
  launcher_model_set_rom(m, chosen.c_str());
  // The chosen BIOS as it is now: a file moved since it was chosen is said,
  // by name, instead of the generate going on without it.
  if (m->generate && m->uses_bios) {
    launcher_model_refresh_bios_status(m);
    if (const char* blocker = launcher_model_bios_choice_blocker(m)) {
      copy_str(m->job_error, sizeof m->job_error, blocker);
      return;
    }
  }
  // Generating from the wizard's own disc takes only one that passed its
  // check, however the job was asked for.
  if (from_media) {
    lm_check_disc_set(m, /*read_again=*/true);  // every disc as it is now, appeared or replaced since
    if (const char* blocker = launcher_model_generate_blocker(m)) {
      copy_str(m->job_error, sizeof m->job_error, blocker);
      return;
    }
    // A later disc that boots another serial is generated only once the
    // player has said it is this game's.
    if (launcher_model_disc_set_question(m)) {
      m->disc_set_confirm = 1;
      return;
    }
  }
  lm_remember_setup_sidecars(m);
  start_job(m, PREP_JOB_DISC, m->media_path, "", or_default(m->generate_progress, "Preparing disc image…"));
}

void launcher_model_begin_rebuild_locked(LauncherModel* m) {
  if (!m) return;
  start_job(m, PREP_JOB_REBUILD, m->media_path, nullptr, or_default(m->rebuild_progress, "Building game…"));
}

void launcher_model_start_rebuild(LauncherModel* m) {
  if (!m || m->job_busy || !m->rebuild) return;
  if (!m->media_set) {
    copy_str(m->job_error, sizeof m->job_error, "Select a ROM before rebuilding.");
    return;
  }
  m->job_title[0] = '\0';
  launcher_model_begin_rebuild_locked(m);
}

void launcher_model_request_pgo_optimize(LauncherModel* m) {
  if (m && m->pgo_optimize && !m->job_busy) m->pgo_confirm = 1;
}

int launcher_model_request_close(LauncherModel* m) {
  // Only the setup host shows a running job (its progress window) and so
  // can ask; elsewhere a close goes through as it always did.
  if (!m || !m->job_busy || !m->codegen_host) return 1;
  m->close_confirm = 1;
  return 0;
}

void launcher_model_answer_close(LauncherModel* m, int stop) {
  if (!m) return;
  m->close_confirm = 0;
  if (!stop) return;
  // A job that ended while the question was up has nothing left to stop;
  // the player still asked to quit.
  if (m->job_busy) m->job_stopped_by_close = 1;
  m->exit_action = LAUNCHER_EXIT_QUIT;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
  if (m) m->pgo_confirm = 0;
}

void launcher_model_pgo_confirm_accept(LauncherModel* m) {
  if (!m) return;
  m->pgo_confirm = 0;
  start_fmv_job(m, PREP_JOB_PGO, m->pgo_optimize, "Select a disc image before optimizing FMV.",
                "Optimize FMV Playback", or_default(m->pgo_progress, "Optimizing FMV (instrument → train → rebuild)…"));
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
  if (m && m->fmv_timing && !m->job_busy) m->fmv_timing_confirm = 1;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
  if (m) m->fmv_timing_confirm = 0;
}

void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
  if (!m) return;
  m->fmv_timing_confirm = 0;
  start_fmv_job(m, PREP_JOB_FMV_TIMING, m->fmv_timing, "Select a disc image before applying FMV timing.",
                "Apply FMV Timing Opt", or_default(m->fmv_timing_progress, "Regenerating sources and rebuilding…"));
}

void launcher_model_begin_bios_prepare(LauncherModel* m) {
  if (!m || m->job_busy || !m->bios_prepare || !m->settings.bios_path[0]) return;
  start_job(m, PREP_JOB_BIOS, m->settings.bios_path, or_default(m->bios_prepare_title, "Prepare this BIOS"),
            or_default(m->bios_prepare_progress, "Compiling your BIOS for this build…"));
}

void launcher_model_start_ensure_toolchain(LauncherModel* m) {
  // While the installed toolchain is probed, Next waits for the answer.
  if (!m || m->job_busy || m->toolchain_probing) return;
  if (!m->offer_toolchain) {
    m->toolchain_ready = 1;
    m->toolchain_step_done = 1;
    return;
  }
  bool use_existing = false;
  bool update = false;
  if (m->toolchain_update_available) {
    update = !m->toolchain_keep;
    use_existing = m->toolchain_ready && m->toolchain_keep;
  } else {
    use_existing = m->toolchain_ready;
  }
  if (!use_existing && !update && launcher_model_toolchain_ready_now(m)) use_existing = true;
  if (!use_existing) {
    if (!m->ensure_toolchain) {
      copy_str(m->job_error, sizeof m->job_error, "Toolchain install is not available in this build.");
      return;
    }
    const bool settled = m->toolchain_ready && (!m->toolchain_update_available || m->toolchain_keep);
    if (!settled && !m->toolchain_auto_download && !m->toolchain_zip_path[0]) {
      copy_str(m->job_error, sizeof m->job_error,
               "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
      return;
    }
    const bool download = m->toolchain_auto_download;
    const s32 mode = download ? (update ? 2 : 1) : 0;
    const char* status = download ? (update ? "Downloading toolchain update…" : "Downloading portable cmake/clang…")
                                  : "Installing toolchain from zip…";
    start_job(m, PREP_JOB_TOOLCHAIN, "", update ? "Updating build tools…" : "Installing build tools…", status, mode,
              mode == 0 ? m->toolchain_zip_path : nullptr);
    return;
  }
  m->toolchain_ready = 1;
  m->toolchain_step_done = 1;
  m->job_error[0] = '\0';
  copy_str(m->job_status, sizeof m->job_status, "Using existing portable toolchain.");
}

int launcher_model_can_advance_toolchain(const LauncherModel* m) {
  if (!m) return 0;
  if (!m->offer_toolchain) return 1;
  if (m->job_busy || m->toolchain_probing) return 0;
  if (m->toolchain_ready && (!m->toolchain_update_available || m->toolchain_keep)) return 1;
  return m->toolchain_auto_download || m->toolchain_zip_path[0] ? 1 : 0;
}

void launcher_model_skip_toolchain_update(LauncherModel* m) {
  if (!m || !m->offer_toolchain || !m->toolchain_ready || !m->toolchain_update_available) return;
  m->toolchain_keep = 1;
  m->toolchain_step_done = 1;
  m->job_error[0] = '\0';
  copy_str(m->job_status, sizeof m->job_status, "Keeping current toolchain — continue with BIOS and disc.");
}

namespace {

void probe_ended() {
  {
    std::lock_guard<std::mutex> lock(s_check_lock);
    s_probe_running = false;
  }
  s_probe_finished.notify_all();
}

}  // namespace

void launcher_model_take_toolchain_readiness(LauncherModel* m, int ready, const char* note) {
  if (!m) return;
  m->toolchain_probing = 0;
  m->toolchain_ready = ready ? 1 : 0;
  if (!ready && note && *note && !m->job_busy && !m->job_status[0])
    copy_str(m->job_status, sizeof m->job_status, note);
  // The wizard's toolchain page waited on this answer; a page already passed
  // stays passed.
  if (m->setup_wizard_open && !m->toolchain_step_done)
    m->toolchain_step_done = ready && (!m->toolchain_update_available || m->toolchain_keep) ? 1 : 0;
}

void launcher_model_start_toolchain_check(LauncherModel* m) {
  if (!m) return;
  launcher_toolchain_check_stop();
  const RiravuLauncherToolchainReadyFn ready_fn = m->toolchain_ready_fn;
  const RiravuLauncherRepairNoteFn note_fn = m->toolchain_repair_note;
  const RiravuLauncherUpdateAvailableFn update_fn = m->toolchain_update_available_fn;
  if (!ready_fn && !update_fn) return;
  auto answer = std::make_shared<UpdateAnswer>();
  {
    std::lock_guard<std::mutex> lock(s_check_lock);
    s_probe_running = ready_fn != nullptr;
  }
  try {
    s_check_thread = std::thread([ready_fn, note_fn, update_fn, answer] {
      // Without a readiness callback only the update check runs.
      const int ready = !ready_fn || ready_fn() ? 1 : 0;
      const char* note = !ready && note_fn ? note_fn(0) : nullptr;
      {
        std::lock_guard<std::mutex> lock(s_check_lock);
        answer->ready = ready;
        copy_str(answer->note, sizeof answer->note, note ? note : "");
        answer->probed = true;
        answer->done = !ready || !update_fn;
      }
      if (ready_fn) probe_ended();
      if (!ready || !update_fn) return;
      char version[sizeof answer->version] = "";
      char notes[sizeof answer->notes] = "";
      const int available = update_fn(version, sizeof version, notes, sizeof notes);
      std::lock_guard<std::mutex> lock(s_check_lock);
      answer->available = available;
      copy_str(answer->version, sizeof answer->version, version);
      copy_str(answer->notes, sizeof answer->notes, notes);
      answer->done = true;
    });
  } catch (const std::system_error&) {
    // No thread: the readiness is asked here, as the window waits; no
    // update is offered, as offline.
    probe_ended();
    m->toolchain_checking = 0;
    if (!ready_fn) return;
    const int ready = ready_fn() ? 1 : 0;
    launcher_model_take_toolchain_readiness(m, ready, !ready && note_fn ? note_fn(0) : nullptr);
    return;
  }
  s_check_answer = answer;
  if (ready_fn) {
    m->toolchain_ready = 0;
    m->toolchain_probing = 1;
  }
  m->toolchain_checking = 1;
}

void launcher_model_poll_toolchain_check(LauncherModel* m) {
  if (!m || !m->toolchain_checking) return;
  UpdateAnswer got;
  {
    std::lock_guard<std::mutex> lock(s_check_lock);
    if (!s_check_answer || !s_check_answer->probed) return;
    got = *s_check_answer;
  }
  if (m->toolchain_probing) launcher_model_take_toolchain_readiness(m, got.ready, got.note);
  if (!got.done) return;
  m->toolchain_checking = 0;
  // Its last step was the answer: the join does not wait.
  if (s_check_thread.joinable()) s_check_thread.join();
  s_check_answer.reset();
  if (got.available) m->toolchain_update_available = 1;
  if (got.version[0] || got.available) copy_str(m->toolchain_version, sizeof m->toolchain_version, got.version);
  if (got.notes[0] || got.available) copy_str(m->toolchain_notes, sizeof m->toolchain_notes, got.notes);
}

void launcher_toolchain_check_stop() {
  if (s_check_thread.joinable()) {
    const std::thread::id id = s_check_thread.get_id();
    // Its download tools end now (an offline machine would keep them up to
    // their time-outs); the job threads' tools go on.
    stoppable_jobs_stop_thread(id);
    s_check_thread.join();
    stoppable_jobs_forget_thread(id);
  }
  s_check_answer.reset();
}

int launcher_model_toolchain_ready_now(LauncherModel* m) {
  if (!m) return 0;
  if (m->toolchain_probing) {
    launcher_toolchain_probe_wait();
    launcher_model_poll_toolchain_check(m);
    if (!m->toolchain_probing) return m->toolchain_ready;
  }
  return m->toolchain_ready_fn && m->toolchain_ready_fn() ? 1 : 0;
}

void launcher_toolchain_probe_wait() {
  std::unique_lock<std::mutex> lock(s_check_lock);
  s_probe_finished.wait(lock, [] { return !s_probe_running; });
}

void launcher_model_poll_prepare_disc(LauncherModel* m) {
  if (!m || !m->job_busy) return;
  m->job_spinner += 0.02f;
  if (m->job_spinner > 1.0f) m->job_spinner = 0.0f;

  s32 kind;
  bool ok;
  char output[kLauncherPathMax];
  char error[256];
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    PrepJob* j = g_prep_job.get();
    const bool mine = j && j->model == m && j->sequence == m->job_sequence;
    if (mine && j->new_progress) {
      if (j->progress >= 0.0f) m->job_progress = j->progress;
      if (j->progress_text[0]) copy_str(m->job_status, sizeof m->job_status, j->progress_text);
      j->new_progress = 0;
    }
    if (!mine && (!j || j->sequence != m->job_sequence)) {
      // Another launcher run's job replaced this one's record: its result is gone.
      m->job_busy = 0;
      m->job_progress = -1.0f;
      m->job_sequence = 0;
      return;
    }
    if (!mine || !j->done) return;
    kind = j->kind;
    ok = j->ok != 0;
    copy_str(output, sizeof output, j->output);
    copy_str(error, sizeof error, j->error);
    j->model = nullptr;
  }
  m->job_busy = 0;
  m->job_progress = -1.0f;
  m->job_sequence = 0;
  // A job the player stopped (by quitting) that ended before the window
  // did: nothing it made is used, as the question said.
  if (m->job_stopped_by_close) return;
  const KindTexts& texts = kind_texts(kind);

  switch (kind) {
    case PREP_JOB_BIOS:
      m->job_title[0] = '\0';
      if (ok) {
        lm_bios_commit_uncommitted(m);
        lm_remember_setup_sidecars(m);
        launcher_model_refresh_bios_status(m);
        m->job_error[0] = '\0';
        copy_str(m->job_status, sizeof m->job_status, or_default(m->bios_prepare_done, texts.done));
      } else {
        job_failed(m, kind, error);
      }
      break;
    case PREP_JOB_TOOLCHAIN:
      m->job_title[0] = '\0';
      if (ok) {
        m->toolchain_ready = 1;
        m->toolchain_update_available = 0;
        m->toolchain_keep = 0;
        m->toolchain_step_done = 1;
        m->job_error[0] = '\0';
        copy_str(m->job_status, sizeof m->job_status, "Build tools ready — continue with BIOS and disc.");
      } else {
        m->job_status[0] = '\0';
        copy_str(m->job_error, sizeof m->job_error, or_default(error, texts.failed));
        // An install from the picked zip: the zip is what was refused.
        if (!m->toolchain_auto_download && m->toolchain_zip_path[0]) m->toolchain_zip_refused = 1;
      }
      return;
    case PREP_JOB_REBUILD:
    case PREP_JOB_PGO:
    case PREP_JOB_FMV_TIMING:
      if (ok && output[0]) {
        copy_str(m->rebuilt_exe_path, sizeof m->rebuilt_exe_path, output);
        m->rebuilt_exe = 1;
        build_succeeded(m);
        const char* done = kind == PREP_JOB_REBUILD ? m->rebuild_done
                           : kind == PREP_JOB_PGO   ? m->pgo_done
                                                    : m->fmv_timing_done;
        copy_str(m->job_status, sizeof m->job_status, or_default(done, texts.done));
        if (m->rebuild_relaunches) {
          copy_str(m->job_status, sizeof m->job_status, texts.restarting);
          m->exit_action = LAUNCHER_EXIT_RELAUNCH;
        }
        return;
      }
      job_failed(m, kind, error);
      break;
    case PREP_JOB_DISC:
    default:
      if (ok && output[0]) {
        launcher_model_set_rom(m, output);
        m->job_error[0] = '\0';
        if (m->offer_rebuild && m->rebuild) {
          copy_str(m->job_status, sizeof m->job_status,
                   or_default(m->generate_done, "Sources ready — starting build…"));
          launcher_model_begin_rebuild_locked(m);
        } else {
          build_succeeded(m);
          copy_str(m->job_status, sizeof m->job_status, or_default(m->generate_done, texts.done));
        }
        return;
      }
      job_failed(m, kind, error);
      break;
  }
  if (m->return_to_wizard || m->generate_required) {
    m->setup_wizard_open = 1;
    m->toolchain_step_done = 1;
  }
  m->return_to_wizard = 0;
}

}  // namespace TrelvanV4
