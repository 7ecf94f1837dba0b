// The launcher's jobs on real threads: host callbacks that report progress
// from the job thread, wait at latches the test opens and return a chosen
// result, output and error. The poll's outcome per kind, the chain from a
// prepared disc into a rebuild, the BIOS switch a prepare commits or undoes,
// the toolchain decisions, the update check beside a job, and a job left over
// from an earlier launcher run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_setup.h"
#include "launcher/setup_fixture.h"

namespace {

using namespace setup_test;

// Counts arrivals; a waiter waits until the count reaches its number.
class Latch {
 public:
  // Adds n to the count. A large n, such as the 1000 used at teardown, opens the latch for every
  // number up to it at once. Waiters may be waiting for different numbers, so all of them are
  // woken and each tests its own.
  void arrive(int n = 1) {
    {
      // The inner scope gives the mutex back before the notify, so a woken waiter does not run
      // straight into a lock still held here.
      std::lock_guard<std::mutex> lock(mu_);
      count_ += n;
    }
    cv_.notify_all();
  }
  // Returns at once when the count already stands at n or more, so an arrival that comes before
  // the wait is not lost. There is no timeout: a number that is never reached blocks for good.
  void wait_for(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return count_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Only grows, and waiting takes nothing off it. Numbers are therefore totals since the latch was
  // made: after two arrivals, wait_for(1) and wait_for(2) both pass. A fresh count needs a fresh
  // JobScript.
  int count_ = 0;
};

// What the scripted host callbacks do and saw. The test sets it up before a
// job starts and reads what it saw after the job finished.
struct JobScript {
  std::vector<std::pair<std::string, float>> steps;  // progress reports, one per latch
  // What the callback returns to the launcher: 1 for success, 0 for failure.
  int result = 1;
  std::string output, error;
  std::string rebuild_output;  // for a rebuild chained after another job
  // A handshake in two directions: the job adds to job_reached after each report, the test adds to
  // test_allows to let it go on. Between the two the job stands still, so the test can look at a
  // known state.
  Latch job_reached, test_allows;
  // Plain strings written on the job thread. They are read after job_reached or after the job's
  // end, which orders the write before the read. An empty input_seen also shows that no job
  // callback ran.
  std::string input_seen, archive_seen;
  // -1 means the toolchain callback was not called; the modes the tests expect are 0, 1 and 2.
  int mode_seen = -1;
  int calls = 0;
  Latch check_allows;  // the update check's n-th call answers at the n-th arrival
  // Atomic because the check thread raises it while the test thread may be reading it.
  std::atomic<int> check_calls{0};
  Latch probe_allows;  // the readiness probe's n-th call answers at the n-th arrival
  std::atomic<int> probe_calls{0}, probes_ended{0};
  int probe_answer = 1;
  // The value of probes_ended at the moment scripted_job began, or -1 if it did not run. A 1
  // proves that the job's work started after the first probe had returned.
  int probes_ended_when_job_ran = -1;
};
// Global because the host callbacks are plain functions with no argument that could carry the
// script. The callbacks use it from other threads, so a test puts in a new one only when the last
// job has finished.
std::unique_ptr<JobScript> g_script;

// Reports each step, then waits for the test to allow the next.
void run_steps(RiravuLauncherProgressFn progress, void* user) {
  for (size_t i = 0; i < g_script->steps.size(); ++i) {
    progress(user, g_script->steps[i].first.c_str(), g_script->steps[i].second);
    // Comes after the progress call, so when the test wakes from job_reached the report has
    // already been made and the next poll can pick it up.
    g_script->job_reached.arrive();
    // Step 0 needs one arrival in total, step 1 needs two, and so on. One arrive() therefore
    // releases one step, and arrive(1000) releases all of them.
    g_script->test_allows.wait_for(int(i) + 1);
  }
}

// Shared ending of the scripted callbacks. The output and error texts are written whatever the
// result is, so a row can pair a failure with an output and see that the launcher ignores it.
int finish(char* out, int out_size, char* error, int error_size) {
  // The BIOS and toolchain callbacks have no output buffer and pass null here.
  if (out) copy_str(out, size_t(out_size), g_script->output.c_str());
  copy_str(error, size_t(error_size), g_script->error.c_str());
  return g_script->result;
}

// Serves as rebuild, generate, FMV optimisation and FMV timing, which share one signature. What it
// saw is recorded before the first step, so a test may read it while the job is still held there.
int scripted_job(const char* input, char* out, int out_size, char* error, int error_size,
                 RiravuLauncherProgressFn progress, void* user) {
  ++g_script->calls;
  g_script->probes_ended_when_job_ran = g_script->probes_ended;
  g_script->input_seen = input;
  run_steps(progress, user);
  return finish(out, out_size, error, error_size);
}

// Succeeds without reporting or waiting at a latch, so a rebuild chained after another job ends by
// itself. It takes its output from rebuild_output, because output already holds the prepared disc
// of the first job.
int scripted_rebuild(const char* input, char* out, int out_size, char* error, int error_size,
                     RiravuLauncherProgressFn, void*) {
  ++g_script->calls;
  g_script->input_seen = input;
  copy_str(out, size_t(out_size), g_script->rebuild_output.c_str());
  copy_str(error, size_t(error_size), "");
  return 1;
}

// This callback type has no progress function, so it cannot be held at a step and the script's
// steps do not apply to it.
int scripted_prepare_disc(const char* input, char* out, int out_size, char* error, int error_size) {
  ++g_script->calls;
  g_script->input_seen = input;
  return finish(out, out_size, error, error_size);
}

int scripted_bios(const char* path, char* error, int error_size, RiravuLauncherProgressFn progress, void* user) {
  ++g_script->calls;
  g_script->input_seen = path;
  run_steps(progress, user);
  return finish(nullptr, 0, error, error_size);
}

int scripted_toolchain(int mode, const char* archive, char* error, int error_size, RiravuLauncherProgressFn progress,
                       void* user) {
  ++g_script->calls;
  g_script->mode_seen = mode;
  // A null archive is stored as a visible word, so that passing no archive can be told from
  // passing an empty path.
  g_script->archive_seen = archive ? archive : "(null)";
  run_steps(progress, user);
  return finish(nullptr, 0, error, error_size);
}

// These two answer at once, for tests in which the probe itself is not the subject.
int toolchain_not_ready() { return 0; }
int toolchain_ready_now() { return 1; }

// A readiness probe on the launcher's check thread that answers when the
// test allows, with the script's answer.
int held_probe() {
  // The call takes its number first and then waits for that many arrivals, so an arrival meant for
  // the first call cannot also release the second.
  const int n = ++g_script->probe_calls;
  g_script->probe_allows.wait_for(n);
  // Read only after the latch opens, so the answer that counts is the one the test had set before
  // its arrival.
  const int answer = g_script->probe_answer;
  // Raised before the return, so anything that waited for this probe to end is sure to see the new
  // count.
  ++g_script->probes_ended;
  return answer;
}
const char* probe_note(int) { return "Reinstall the toolchain."; }

// An update check on the launcher's check thread that answers when the test
// allows: the n-th call offers "2.n", an update on odd calls.
int held_check(char* version, int vsize, char* notes, int nsize) {
  const int n = ++g_script->check_calls;
  g_script->check_allows.wait_for(n);
  std::snprintf(version, size_t(vsize), "2.%d", n);
  std::snprintf(notes, size_t(nsize), "call %d", n);
  // Call 1 offers "2.1" as an update, call 2 answers "2.2" with no update, call 3 offers "2.3".
  // Both the text and the flag thus show whose answer a window received.
  return n % 2;
}

// Adds a script, and helpers for driving job and check threads, to the setup fixture. Tests must
// leave no thread waiting on the script; TearDown sees to that even when an assertion ended the
// test early.
class LauncherJobsTest : public SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    g_script = std::make_unique<JobScript>();
    config_.codegen_host = 1;
  }
  // The order matters. The latches are opened first, since a callback still held would keep the
  // waits below from ending. Only when the check and the job are over may the script their
  // callbacks use be destroyed, and the fixture's own state after it.
  void TearDown() override {
    g_script->test_allows.arrive(1000);
    g_script->check_allows.arrive(1000);
    g_script->probe_allows.arrive(1000);
    launcher_toolchain_check_stop();
    prep_wait_finished();
    {
      // g_prep_job is shared with the launcher and is read and changed under this lock. Dropping
      // the record here keeps one test's job from showing up in the next.
      std::lock_guard<std::mutex> lock(g_prep_lock);
      g_prep_job.reset();
    }
    g_script.reset();
    SetupFixture::TearDown();
  }
  // Lets the job run to its end and polls once.
  void finish_job(LauncherModel& m) {
    // More arrivals than any script has steps, so the job runs through from wherever it stands. It
    // also works when no job was started.
    g_script->test_allows.arrive(1000);
    prep_wait_finished();
    // The result reaches the model only in a poll, on the test's thread. That single poll may also
    // start a follow-up job, so job_busy is not always 0 afterwards.
    launcher_model_poll_prepare_disc(&m);
  }
  // Gives the bare pointer for comparing identity and reading the kind. It does not own the
  // record, which must not be read through it once the launcher has let it go.
  PrepJob* current() {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    return g_prep_job.get();
  }
  // Frames until the update check's answer is taken (bounded).
  void poll_check(LauncherModel& m) {
    // At most 4000 rounds with a sleep of about a millisecond each, so roughly four seconds or a
    // little more. When they run out it simply returns, and the caller's next expectation reports
    // the failure instead of the test hanging.
    for (int i = 0; i < 4000 && m.toolchain_checking; ++i) {
      launcher_model_poll_toolchain_check(&m);
      if (m.toolchain_checking) usleep(1000);
    }
  }
};

TEST_F(LauncherJobsTest, ProgressComesFromTheJobThreadAndStartsWhileBusyChangeNothing) {
  config_.rebuild = scripted_job;
  config_.generate = scripted_job;
  config_.pgo_optimize = scripted_job;
  config_.bios_prepare = scripted_bios;
  config_.offer_toolchain = 1;
  config_.ensure_toolchain = scripted_toolchain;
  config_.toolchain_ready = toolchain_not_ready;
  // A fraction of 0.25 moves the bar, while -1 stands for a step without a known share of the
  // work.
  g_script->steps = {{"Compiling", 0.25f}, {"Linking", -1.0f}};
  g_script->output = dir_.str("built/skarvel");
  LauncherModel& m = init(dir_.str("game.cue").c_str());
  m.toolchain_auto_download = 1;
  copy_str(m.settings.bios_path, sizeof m.settings.bios_path, dir_.str("new.bin").c_str());

  launcher_model_start_rebuild(&m);
  // An assertion that ends the test, because the latch waits further down would block for ever if
  // no job had started.
  ASSERT_EQ(m.job_busy, 1);
  // The job thread may already have reported "Compiling", but the model's texts change only at a
  // poll, so this check does not race with it.
  EXPECT_STREQ(m.job_status, "Building game…");
  EXPECT_EQ(m.job_progress, -1.0f);
  PrepJob* job = current();

  // Every start while busy leaves the record and the texts alone.
  copy_str(m.job_title, sizeof m.job_title, "title");
  // A copy, since the comparison has to be with the text as it was before the refused starts.
  const std::string status = m.job_status;
  // The starts that take only the model go through one loop; preparing a disc also takes a path
  // and is tried separately below. Every callback they need was set above, so being busy is what
  // is left to hold them back.
  for (void (*start)(LauncherModel*) :
       {launcher_model_start_rebuild, launcher_model_pgo_confirm_accept, launcher_model_begin_bios_prepare,
        launcher_model_start_ensure_toolchain, lm_bios_kick_generate}) {
    start(&m);
    EXPECT_EQ(current(), job);
    EXPECT_STREQ(m.job_title, "title");
    EXPECT_EQ(m.job_status, status);
    EXPECT_STREQ(m.job_error, "");
  }
  launcher_model_start_prepare_disc(&m, dir_.str("new.bin").c_str());
  EXPECT_EQ(current(), job);
  EXPECT_EQ(m.media_path, dir_.str("game.cue"));

  // Without this wait the poll could run before the first report and still find the opening text.
  g_script->job_reached.wait_for(1);
  launcher_model_poll_prepare_disc(&m);
  EXPECT_EQ(m.job_progress, 0.25f);
  EXPECT_STREQ(m.job_status, "Compiling");
  g_script->test_allows.arrive();
  g_script->job_reached.wait_for(2);
  launcher_model_poll_prepare_disc(&m);
  EXPECT_EQ(m.job_progress, 0.25f);  // a negative fraction leaves the bar
  EXPECT_STREQ(m.job_status, "Linking");
  EXPECT_EQ(m.job_busy, 1);

  finish_job(m);
  EXPECT_EQ(m.job_busy, 0);
  EXPECT_EQ(m.job_progress, -1.0f);
  EXPECT_EQ(m.rebuilt_exe_path, g_script->output);
  EXPECT_STREQ(m.job_status, "Build complete.");
  // One call in total: none of the refused starts was queued to run later.
  EXPECT_EQ(g_script->calls, 1);
  EXPECT_EQ(g_script->input_seen, dir_.str("game.cue"));
}

// One table row per outcome: the job runs to its end, is polled once, and the model's texts, exit
// action and build result are compared. A host error is shown as given; an empty one is replaced
// by the kind's own text.
TEST_F(LauncherJobsTest, OutcomeOfEachKind) {
  struct Row {
    const char* what;
    s32 kind;
    int relaunches;
    // The host's return value alone does not decide. The rebuild row with result 1 and an empty
    // output still counts as failed.
    int result;
    std::string output, error;
    const char* status;
    const char* job_error;
    // 0 keeps the launcher open; the two rows that relaunch after a build expect 3.
    int exit_action;
    int build_done;
  };
  const std::string built = dir_.str("built/skarvel");
  // The fixture's existing disc also serves as the prepare's output.
  const std::string prepared = dir_.str("game.cue");
  const Row rows[] = {
      {"rebuild", PREP_JOB_REBUILD, 0, 1, built, "", "Build complete.", "", 0, 1},
      {"rebuild with an empty output", PREP_JOB_REBUILD, 0, 1, "", "", "", "Rebuild failed.", 0, 0},
      {"rebuild refused by the host", PREP_JOB_REBUILD, 0, 0, built, "host says no", "", "host says no", 0, 0},
      {"rebuild that relaunches", PREP_JOB_REBUILD, 1, 1, built, "", "Build complete — restarting…", "", 3, 1},
      {"FMV optimisation that relaunches", PREP_JOB_PGO, 1, 1, built, "", "FMV optimize complete — restarting…",
       "", 3, 1},
      {"FMV optimisation fails", PREP_JOB_PGO, 0, 0, "", "", "", "FMV optimize failed.", 0, 0},
      {"FMV timing", PREP_JOB_FMV_TIMING, 0, 1, built, "", "FMV timing applied.", "", 0, 1},
      {"FMV timing fails", PREP_JOB_FMV_TIMING, 0, 0, "", "", "", "FMV timing apply failed.", 0, 0},
      {"disc prepare", PREP_JOB_DISC, 0, 1, prepared, "", "Disc ready.", "", 0, 1},
      {"disc prepare fails", PREP_JOB_DISC, 0, 0, "", "", "", "Disc prepare failed.", 0, 0},
      {"toolchain", PREP_JOB_TOOLCHAIN, 0, 1, "", "", "Build tools ready — continue with BIOS and disc.", "", 0, 0},
      {"toolchain fails", PREP_JOB_TOOLCHAIN, 0, 0, "", "", "", "Toolchain install failed.", 0, 0},
      {"BIOS prepare", PREP_JOB_BIOS, 0, 1, "", "", "BIOS ready.", "", 0, 0},
      {"BIOS prepare fails", PREP_JOB_BIOS, 0, 0, "", "", "", "BIOS prepare failed.", 0, 0},
  };
  config_.rebuild = scripted_job;
  config_.pgo_optimize = scripted_job;
  config_.fmv_timing = scripted_job;
  config_.prepare_disc = scripted_prepare_disc;
  config_.bios_prepare = scripted_bios;
  config_.offer_toolchain = 1;
  config_.ensure_toolchain = scripted_toolchain;
  config_.toolchain_ready = toolchain_not_ready;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh script per row, so latch counts and recorded values start again from zero. The row
    // before has ended its job in finish_job, so no thread still uses the old one.
    g_script = std::make_unique<JobScript>();
    g_script->result = r.result;
    g_script->output = r.output;
    g_script->error = r.error;
    config_.rebuild_relaunches = r.relaunches;
    LauncherModel& m = init(dir_.str("game.cue").c_str());
    // Lets the toolchain row start: without an archive, a download has to be allowed.
    m.toolchain_auto_download = 1;
    copy_str(m.settings.bios_path, sizeof m.settings.bios_path, dir_.str("new.bin").c_str());
    // A marker text. Failed rows expect an empty status, which shows that the old text was cleared
    // and not just left unset.
    copy_str(m.job_status, sizeof m.job_status, "before");
    switch (r.kind) {
      case PREP_JOB_REBUILD: launcher_model_start_rebuild(&m); break;
      case PREP_JOB_PGO: launcher_model_pgo_confirm_accept(&m); break;
      case PREP_JOB_FMV_TIMING: launcher_model_fmv_timing_confirm_accept(&m); break;
      case PREP_JOB_DISC: launcher_model_start_prepare_disc(&m, m.media_path); break;
      case PREP_JOB_TOOLCHAIN: launcher_model_start_ensure_toolchain(&m); break;
      case PREP_JOB_BIOS: launcher_model_begin_bios_prepare(&m); break;
    }
    ASSERT_EQ(m.job_busy, 1);
    finish_job(m);
    EXPECT_EQ(m.job_busy, 0);
    EXPECT_STREQ(m.job_status, r.status);
    EXPECT_STREQ(m.job_error, r.job_error);
    EXPECT_EQ(m.exit_action, r.exit_action);
    EXPECT_EQ(m.build_done, r.build_done);
    // A prepared disc sets build_done as well, but its output is a disc image and must not be
    // taken for the executable to run.
    const bool built_exe = r.build_done && r.kind != PREP_JOB_DISC;
    EXPECT_EQ(m.rebuilt_exe_path, built_exe ? built : std::string());
    if (r.kind == PREP_JOB_TOOLCHAIN) {
      EXPECT_EQ(m.toolchain_ready, r.result);
    }
  }
}

// Calls the thread's main function directly on the test's thread with a record that has no
// callbacks, so no start function can refuse the job first.
TEST_F(LauncherJobsTest, MissingCallbackGivesItsKindsText) {
  struct Row {
    s32 kind;
    const char* text;
  };
  const Row rows[] = {
      {PREP_JOB_DISC, "No prepare callback."},
      {PREP_JOB_REBUILD, "No rebuild callback."},
      {PREP_JOB_TOOLCHAIN, "No toolchain ensure callback."},
      {PREP_JOB_PGO, "No PGO optimize callback."},
      {PREP_JOB_FMV_TIMING, "No FMV timing optimize callback."},
      {PREP_JOB_BIOS, "No BIOS prepare callback."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    auto job = std::make_shared<PrepJob>();
    // Zeroing leaves the callbacks null, and ok and done at 0.
    std::memset(job.get(), 0, sizeof *job);
    job->kind = r.kind;
    // An earlier text that the failing job has to clear, so that it cannot be read as a result.
    copy_str(job->output, sizeof job->output, "stale");
    prep_thread_main(job);
    EXPECT_STREQ(job->error, r.text);
    EXPECT_STREQ(job->output, "");
    EXPECT_EQ(job->ok, 0);
    // Done is set on failure too; without it, whoever waits for the job would never see it end.
    EXPECT_EQ(job->done, 1);
  }
}

// Here one poll both takes a result and starts the next job. The model must stay busy and
// unfinished between the two, although a disc prepare on its own sets build_done.
TEST_F(LauncherJobsTest, PreparedDiscChainsIntoTheRebuild) {
  const std::string prepared = dir_.str("prepared.cue");
  launcher_test::write_file(prepared, "prepared");
  config_.generate = scripted_job;
  config_.rebuild = scripted_rebuild;
  config_.offer_rebuild = 1;
  config_.generate_required = 1;
  g_script->output = prepared;
  g_script->rebuild_output = dir_.str("built/skarvel");
  LauncherModel& m = init(dir_.str("game.cue").c_str());
  EXPECT_EQ(launcher_model_can_finish_setup(&m), 0);
  launcher_model_start_prepare_disc(&m, dir_.str("game.cue").c_str());
  // Written after the start, so finding it later shows that the chained rebuild did not put its
  // own title in its place.
  copy_str(m.job_title, sizeof m.job_title, "Generate");
  finish_job(m);
  // The rebuild is running now, on the prepared disc, with the title kept.
  EXPECT_EQ(m.job_busy, 1);
  EXPECT_EQ(m.media_path, prepared);
  EXPECT_STREQ(m.job_title, "Generate");
  EXPECT_STREQ(m.job_status, "Building game…");
  EXPECT_EQ(current()->kind, PREP_JOB_REBUILD);
  EXPECT_EQ(m.build_done, 0);
  EXPECT_EQ(launcher_model_can_finish_setup(&m), 0);

  // finish_job waited for the disc job only. The rebuild it started needs a wait and a poll of its
  // own.
  prep_wait_finished();
  launcher_model_poll_prepare_disc(&m);
  EXPECT_EQ(m.job_busy, 0);
  // The second job overwrote the first one's input, so this is what the rebuild was given: the
  // prepared disc, not the one first chosen.
  EXPECT_EQ(g_script->input_seen, prepared);
  EXPECT_EQ(g_script->calls, 2);
  EXPECT_EQ(m.rebuilt_exe_path, dir_.str("built/skarvel"));
  EXPECT_EQ(m.build_done, 1);
  EXPECT_EQ(launcher_model_can_finish_setup(&m), 1);

  // A new launcher run has built nothing yet.
  LauncherModel& again = init(prepared.c_str());
  EXPECT_EQ(launcher_model_can_finish_setup(&again), 0);
}

// A switch to a new BIOS stays provisional while its prepare runs: the model holds the new path
// and remembers the old, and the file on disk still names the old one. The poll then makes it
// final or puts the old path back.
TEST_F(LauncherJobsTest, BiosPrepareCommitsOrUndoesTheSwitch) {
  // Canonical paths, because they are compared as text with the settings and with what is written
  // to bios.cfg.
  const std::string old_bios = fs::canonical(dir_.path() / "old.bin").string();
  const std::string new_bios = fs::canonical(dir_.path() / "new.bin").string();
  config_.bios_prepare = scripted_bios;
  for (int result : {1, 0}) {
    SCOPED_TRACE(result);
    g_script = std::make_unique<JobScript>();
    g_script->result = result;
    g_host.bios_answer = RiravuLauncherCBiosVerify{1, 1, "", 0, 0};
    copy_str(settings_->bios_path, sizeof settings_->bios_path, old_bios.c_str());
    LauncherModel& m = init(dir_.str("game.cue").c_str());
    // Writes the old path to bios.cfg first, so the checks below can tell an untouched file from
    // one that was never written.
    EXPECT_EQ(lm_persist_setup_sidecars(&m), 1);
    m.setup_wizard_open = 1;
    g_host.bios_answer = RiravuLauncherCBiosVerify{0, 1, "", 1, 0};
    launcher_model_request_bios_path(&m, new_bios.c_str());
    // The old path has to be saved at this point; without it a failed prepare would have nothing
    // to go back to.
    ASSERT_EQ(m.bios_previous_saved, 1);
    ASSERT_EQ(launcher_model_can_start_bios_regen(&m), 1);
    launcher_model_setup_start_bios_regen(&m);
    ASSERT_EQ(m.job_busy, 1);
    EXPECT_EQ(m.setup_wizard_open, 0);
    EXPECT_STREQ(m.job_title, "Prepare this BIOS");
    EXPECT_STREQ(m.job_status, "Compiling your BIOS for this build…");
    EXPECT_EQ(work_file("bios.cfg"), old_bios + "\n");

    // Changed before the poll, so what follows the prepare meets the new answer: its first field
    // is 1 in the successful round and 0 in the failing one.
    g_host.bios_answer = RiravuLauncherCBiosVerify{result, 1, "", 0, 0};
    finish_job(m);
    EXPECT_EQ(g_script->input_seen, new_bios);
    // Forgotten after success and after failure alike, so a later undo cannot bring back a path
    // from a finished switch.
    EXPECT_EQ(m.bios_previous_saved, 0);
    EXPECT_EQ(m.setup_wizard_open, 1);  // back to the wizard it came from
    EXPECT_EQ(m.return_to_wizard, 0);
    if (result) {
      EXPECT_EQ(m.settings.bios_path, new_bios);
      EXPECT_EQ(work_file("bios.cfg"), new_bios + "\n");
      EXPECT_EQ(exe_file("bios.cfg"), new_bios + "\n");
      EXPECT_STREQ(m.job_status, "BIOS ready.");
    } else {
      EXPECT_EQ(m.settings.bios_path, old_bios);
      EXPECT_EQ(work_file("bios.cfg"), old_bios + "\n");
      EXPECT_STREQ(m.job_error, "BIOS prepare failed.");
    }
  }
}

// Whether a start runs a job, and in which mode: 0 installs from an archive, 1 downloads, 2
// downloads an update. A mode of -1 marks the rows where the callback must not run.
TEST_F(LauncherJobsTest, ToolchainDecisions) {
  struct Row {
    const char* what;
    int update_available, ready, keep, auto_download;
    const char* zip;
    bool ensure;
    bool starts;
    int mode;
    const char* title;
    const char* status;
    const char* error;
  };
  const Row rows[] = {
      {"neither download nor archive", 0, 0, 0, 0, "", true, false, -1, "", "",
       "Select a cmake-clang-v1 toolchain zip, or enable automatic download."},
      {"no ensure callback", 0, 0, 0, 1, "", false, false, -1, "", "",
       "Toolchain install is not available in this build."},
      {"download", 0, 0, 0, 1, "", true, true, 1, "Installing build tools…", "Downloading portable cmake/clang…", ""},
      {"archive", 0, 0, 0, 0, "tools.zip", true, true, 0, "Installing build tools…",
       "Installing toolchain from zip…", ""},
      {"update download", 1, 1, 0, 1, "", true, true, 2, "Updating build tools…", "Downloading toolchain update…",
       ""},
      {"update kept", 1, 1, 1, 1, "", true, false, -1, "", "Using existing portable toolchain.", ""},
      {"ready, no update", 0, 1, 0, 0, "", true, false, -1, "", "Using existing portable toolchain.", ""},
  };
  config_.offer_toolchain = 1;
  config_.toolchain_ready = toolchain_not_ready;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    g_script = std::make_unique<JobScript>();
    config_.ensure_toolchain = r.ensure ? scripted_toolchain : nullptr;
    LauncherModel& m = init(dir_.str("game.cue").c_str());
    // Set after init, so that the row's values are the ones the start sees.
    m.toolchain_update_available = u8(r.update_available);
    m.toolchain_ready = u8(r.ready);
    m.toolchain_keep = u8(r.keep);
    m.toolchain_auto_download = u8(r.auto_download);
    copy_str(m.toolchain_zip_path, sizeof m.toolchain_zip_path, r.zip);
    // The row before may have left its record in place, so a start is recognised by a changed
    // pointer and not by one that is merely set.
    PrepJob* before = current();
    launcher_model_start_ensure_toolchain(&m);
    EXPECT_EQ(m.job_busy, r.starts ? 1 : 0);
    EXPECT_EQ(current() != before, r.starts);
    EXPECT_STREQ(m.job_error, r.error);
    EXPECT_STREQ(m.job_status, r.status);
    if (r.starts) {
      EXPECT_STREQ(m.job_title, r.title);
      finish_job(m);
      EXPECT_EQ(g_script->mode_seen, r.mode);
      // The archive path is handed over only in mode 0; the two downloads get null.
      EXPECT_EQ(g_script->archive_seen, r.mode == 0 ? r.zip : "(null)");
      EXPECT_EQ(m.toolchain_step_done, 1);
    }
  }
  // The host found a toolchain meanwhile.
  config_.toolchain_ready = toolchain_ready_now;
  LauncherModel& m = init(dir_.str("game.cue").c_str());
  // Cleared by hand, so the 1 checked below must have been set by the start itself.
  m.toolchain_ready = 0;
  launcher_model_start_ensure_toolchain(&m);
  EXPECT_STREQ(m.job_status, "Using existing portable toolchain.");
  EXPECT_EQ(m.toolchain_ready, 1);
}

// The fields are set directly and no job thread runs, so each condition for moving on is seen by
// itself: a source chosen, nothing busy, and a found update decided on.
TEST_F(LauncherJobsTest, ToolchainAdvanceAndSkip) {
  config_.offer_toolchain = 1;
  config_.toolchain_ready = toolchain_not_ready;
  LauncherModel& m = init(dir_.str("game.cue").c_str());
  EXPECT_EQ(launcher_model_can_advance_toolchain(&m), 0);
  m.toolchain_auto_download = 1;
  EXPECT_EQ(launcher_model_can_advance_toolchain(&m), 1);
  m.job_busy = 1;
  EXPECT_EQ(launcher_model_can_advance_toolchain(&m), 0);
  m.job_busy = 0;
  m.toolchain_auto_download = 0;
  m.toolchain_ready = 1;
  m.toolchain_update_available = 1;
  // A ready toolchain is not enough while an update is waiting; the player first has to take it or
  // skip it.
  EXPECT_EQ(launcher_model_can_advance_toolchain(&m), 0);
  launcher_model_skip_toolchain_update(&m);
  EXPECT_EQ(m.toolchain_keep, 1);
  EXPECT_EQ(m.toolchain_step_done, 1);
  EXPECT_STREQ(m.job_status, "Keeping current toolchain — continue with BIOS and disc.");
  EXPECT_EQ(launcher_model_can_advance_toolchain(&m), 1);
  m.offer_toolchain = 0;
  m.job_busy = 1;
  // When no toolchain is offered the page has nothing to wait for, so even a busy job does not
  // hold it.
  EXPECT_EQ(launcher_model_can_advance_toolchain(&m), 1);
}

// The readiness probe runs tools and compiles a program: the window is up
// before it answers, with the toolchain page's Next held; a job asked for
// meanwhile waits for it (both change the host's toolchain state); the
// answer is taken at a frame, then the update check's. A toolchain refused
// says the host's note and asks for no update.
TEST_F(LauncherJobsTest, TheReadinessProbeNeverHoldsTheWindowAndAJobWaitsForIt) {
  config_.offer_toolchain = 1;
  config_.toolchain_ready = held_probe;
  config_.toolchain_repair_note = probe_note;
  config_.toolchain_update_available = held_check;
  config_.rebuild = scripted_job;
  g_script->steps = {{"Compiling", 0.5f}};
  g_script->output = dir_.str("built/skarvel");
  config_.setup_required = 1;
  // The probe is held at its closed latch, so the very return of this call shows that init does
  // not wait for the answer.
  launcher_model_init(model_.get(), settings_.get(), &config_, dir_.str("game.cue").c_str());
  LauncherModel& m = *model_;
  ASSERT_EQ(m.setup_wizard_open, 1);
  EXPECT_EQ(m.toolchain_probing, 1);
  EXPECT_EQ(m.toolchain_checking, 1);
  EXPECT_EQ(m.toolchain_ready, 0);
  EXPECT_EQ(m.toolchain_step_done, 0) << "the toolchain page shows while it checks";
  m.toolchain_auto_download = 1;
  EXPECT_EQ(launcher_model_can_advance_toolchain(&m), 0) << "Next waits for the answer";
  launcher_model_start_ensure_toolchain(&m);
  EXPECT_EQ(m.job_busy, 0);
  launcher_model_poll_toolchain_check(&m);
  EXPECT_EQ(m.toolchain_probing, 1) << "no answer yet";

  // A job asked for now starts, and its work waits for the probe.
  launcher_model_start_rebuild(&m);
  ASSERT_EQ(m.job_busy, 1);
  g_script->probe_allows.arrive();
  g_script->job_reached.wait_for(1);
  // The latch opened just before the job's first report, so the recorded count is settled. A 0
  // would mean the job ran beside the probe.
  EXPECT_EQ(g_script->probes_ended_when_job_ran, 1);
  // poll_check would not do here: it waits for toolchain_checking, which stays 1 while the update
  // check is held, and would use up all its rounds.
  for (int i = 0; i < 4000 && m.toolchain_probing; ++i) {
    launcher_model_poll_toolchain_check(&m);
    if (m.toolchain_probing) usleep(1000);
  }
  EXPECT_EQ(m.toolchain_probing, 0);
  EXPECT_EQ(m.toolchain_ready, 1);
  EXPECT_EQ(m.toolchain_step_done, 1);
  EXPECT_EQ(m.toolchain_checking, 1) << "the update check asks next";
  g_script->check_allows.arrive();
  poll_check(m);
  EXPECT_EQ(m.toolchain_update_available, 1);
  EXPECT_EQ(m.toolchain_step_done, 1) << "an update found later is offered, not forced";
  // The job has been held at its step until now, so both answers above were taken while it was
  // still running.
  finish_job(m);
  EXPECT_EQ(g_script->probe_calls, 1);

  // Refused: the note is said and the page stays; no update is asked.
  g_script->probe_answer = 0;
  launcher_model_init(model_.get(), settings_.get(), &config_, dir_.str("game.cue").c_str());
  // The second arrival in total, which is the number the second probe call waits for.
  g_script->probe_allows.arrive();
  poll_check(m);
  EXPECT_EQ(m.toolchain_probing, 0);
  EXPECT_EQ(m.toolchain_ready, 0);
  EXPECT_STREQ(m.job_status, "Reinstall the toolchain.");
  EXPECT_EQ(m.toolchain_step_done, 0);
  // Still the one call from the first window: after a refusal the checking ends without going on
  // to the update check.
  EXPECT_EQ(g_script->check_calls, 1);
  EXPECT_EQ(g_script->probe_calls, 2);
}

// The update check runs on its own thread beside a job: neither waits for
// the other, each result is taken at a frame, and a window takes only its
// own check's answer, once.
TEST_F(LauncherJobsTest, TheUpdateCheckGoesOnBesideAJobAndAnswersOnlyItsOwnWindow) {
  config_.offer_toolchain = 1;
  config_.toolchain_ready = toolchain_ready_now;
  config_.toolchain_update_available = held_check;
  config_.rebuild = scripted_job;
  g_script->steps = {{"Compiling", 0.5f}};
  g_script->output = dir_.str("built/skarvel");
  LauncherModel& m = init(dir_.str("game.cue").c_str());
  ASSERT_EQ(m.toolchain_checking, 1);

  // A job started while the check waits runs and reports beside it.
  launcher_model_start_rebuild(&m);
  ASSERT_EQ(m.job_busy, 1);
  // The job reaches its step while the check is still held, so it did not wait for it.
  g_script->job_reached.wait_for(1);
  launcher_model_poll_prepare_disc(&m);
  launcher_model_poll_toolchain_check(&m);
  EXPECT_STREQ(m.job_status, "Compiling");
  EXPECT_EQ(m.toolchain_checking, 1);
  // The answer comes while the job runs: taken, the job left alone.
  g_script->check_allows.arrive();
  poll_check(m);
  EXPECT_EQ(m.toolchain_checking, 0);
  EXPECT_EQ(m.toolchain_update_available, 1);
  EXPECT_STREQ(m.toolchain_version, "2.1");
  EXPECT_STREQ(m.toolchain_notes, "call 1");
  EXPECT_EQ(m.job_busy, 1);
  // Taken once: a later frame changes nothing the player has since changed.
  copy_str(m.toolchain_version, sizeof m.toolchain_version, "seen");
  launcher_model_poll_toolchain_check(&m);
  EXPECT_STREQ(m.toolchain_version, "seen");
  finish_job(m);
  EXPECT_EQ(m.rebuilt_exe_path, g_script->output);
  EXPECT_EQ(g_script->check_calls, 1);

  // A window closed while its check answers: the next window's check is
  // its own, and the closed one's answer never reaches it.
  LauncherModel& second = init(dir_.str("game.cue").c_str());
  ASSERT_EQ(second.toolchain_checking, 1);
  // Lets call 2 finish and then closes its window without a poll, so its "2.2" is an answer nobody
  // has taken.
  g_script->check_allows.arrive();
  launcher_toolchain_check_stop();
  LauncherModel& third = init(dir_.str("game.cue").c_str());
  ASSERT_EQ(third.toolchain_checking, 1);
  // The third window's own call is still held at number 3, so any answer taken in these frames
  // could only be the closed window's.
  for (int i = 0; i < 20; ++i) launcher_model_poll_toolchain_check(&third);
  EXPECT_EQ(third.toolchain_checking, 1) << "the closed window's answer is not this one's";
  EXPECT_EQ(third.toolchain_update_available, 0);
  g_script->check_allows.arrive();
  poll_check(third);
  EXPECT_EQ(third.toolchain_checking, 0);
  EXPECT_STREQ(third.toolchain_version, "2.3");
  EXPECT_EQ(third.toolchain_update_available, 1);
  EXPECT_EQ(g_script->check_calls, 3);
}

// A record outlives the run that started it, so the next run on the same model must neither take
// it over nor accept its result. The old job asks for a relaunch, which would close the new run if
// it were applied.
TEST_F(LauncherJobsTest, AJobFromAnEarlierRunIsNeitherSharedNorApplied) {
  config_.rebuild = scripted_job;
  config_.rebuild_relaunches = 1;
  g_script->steps = {{"old run", 0.5f}};
  g_script->output = dir_.str("old/skarvel");
  LauncherModel& first = init(dir_.str("game.cue").c_str());
  launcher_model_start_rebuild(&first);
  ASSERT_EQ(first.job_busy, 1);
  g_script->job_reached.wait_for(1);
  PrepJob* old_job = current();

  // The launcher reopens from the running game: a new run on the same model.
  LauncherModel& second = init(dir_.str("game.cue").c_str());
  launcher_model_start_rebuild(&second);
  // The new run is not marked busy: a job is going on, but not its own, so it has nothing to wait
  // for and only shows the error.
  EXPECT_EQ(second.job_busy, 0);
  EXPECT_STREQ(second.job_error, "The previous job is still finishing.");
  EXPECT_EQ(current(), old_job);

  // The old job ends; nothing of it reaches the new run.
  g_script->test_allows.arrive();
  prep_wait_finished();
  launcher_model_poll_prepare_disc(&second);
  EXPECT_EQ(second.exit_action, LAUNCHER_EXIT_RUNNING);
  EXPECT_STREQ(second.rebuilt_exe_path, "");

  // The new run's own job runs on its own record and is applied.
  g_script = std::make_unique<JobScript>();
  g_script->output = dir_.str("new/skarvel");
  launcher_model_start_rebuild(&second);
  ASSERT_EQ(second.job_busy, 1);
  EXPECT_NE(current(), old_job);
  finish_job(second);
  EXPECT_EQ(second.rebuilt_exe_path, dir_.str("new/skarvel"));
  EXPECT_EQ(second.exit_action, LAUNCHER_EXIT_RELAUNCH);
}

// Two models at once: a finished job may be taken only by the model that started it.
TEST_F(LauncherJobsTest, AnotherModelsJobIsNotApplied) {
  config_.rebuild = scripted_job;
  g_script->output = dir_.str("built/skarvel");
  LauncherModel& owner = init(dir_.str("game.cue").c_str());
  launcher_model_start_rebuild(&owner);
  auto other = std::make_unique<LauncherModel>();
  launcher_model_init(other.get(), settings_.get(), &config_, dir_.str("game.cue").c_str());
  other->job_busy = 1;  // as if waiting on a job of its own that never started
  g_script->test_allows.arrive(1000);
  prep_wait_finished();
  launcher_model_poll_prepare_disc(other.get());
  EXPECT_STREQ(other->rebuilt_exe_path, "");
  // Its busy flag is cleared all the same, so a model without a job of its own does not stay
  // locked.
  EXPECT_EQ(other->job_busy, 0);
  // The other model's poll did not use up the result; the owner can still take it afterwards.
  launcher_model_poll_prepare_disc(&owner);
  EXPECT_EQ(owner.rebuilt_exe_path, dir_.str("built/skarvel"));
}

}  // namespace

namespace {

using namespace setup_test;

class LauncherBiosKickTest : public LauncherJobsTest {};

// After a BIOS is chosen, the kick picks a BIOS prepare, a disc job, a return to the toolchain
// page, or an undo when nothing can build it. Each row holds the job at its first step, so the
// model is checked while the switch is still pending.
TEST_F(LauncherBiosKickTest, KickChoosesWhatBuildsTheChosenBios) {
  const std::string old_bios = fs::canonical(dir_.path() / "old.bin").string();
  const std::string new_bios = fs::canonical(dir_.path() / "new.bin").string();
  // REVERTED puts the old BIOS back and forgets the switch. The other four keep the new path with
  // the old one saved; of these, only the two JOB outcomes have a job running.
  enum Outcome { REVERTED, BIOS_JOB, DISC_JOB, KEPT_FOR_TOOLCHAIN, DISC_REFUSED };
  struct Row {
    const char* what;
    // These say which callbacks and offers exist. When a BIOS prepare is there it is chosen even
    // if a disc job is possible too, as the second row shows.
    int codegen, bios_prepare, toolchain_offered, return_to_wizard, disc_job;
    bool through_confirm;  // chosen outside the wizard and confirmed
    Outcome outcome;
    int wizard_open, toolchain_step_done;
    // False by default, so the rows that do not need it leave it out.
    bool disc_replaced = false;  // the disc fails its check when read again at the build
  };
  const Row rows[] = {
      {"no codegen host: the wizard is left as it is", 0, 1, 0, 1, 1, false, REVERTED, 1, 1},
      {"a BIOS prepare", 1, 1, 1, 0, 1, false, BIOS_JOB, 0, 1},
      {"confirmed outside the wizard", 1, 1, 0, 0, 0, true, BIOS_JOB, 0, 1},
      {"toolchain missing, back to the wizard", 1, 0, 1, 1, 1, false, KEPT_FOR_TOOLCHAIN, 1, 0},
      {"toolchain missing, outside the wizard", 1, 0, 1, 0, 1, false, REVERTED, 0, 1},
      {"a disc job", 1, 0, 0, 0, 1, false, DISC_JOB, 0, 1},
      {"nothing to build", 1, 0, 0, 1, 0, false, REVERTED, 1, 1},
      {"a disc job whose disc was replaced since its check: refused, said in the wizard", 1, 0, 0, 0, 1, true,
       DISC_REFUSED, 1, 1, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    g_script = std::make_unique<JobScript>();
    g_script->steps = {{"working", 0.5f}};
    g_host.bios_answer = RiravuLauncherCBiosVerify{1, 1, "", 0, 0};
    copy_str(settings_->bios_path, sizeof settings_->bios_path, old_bios.c_str());
    config_.codegen_host = r.codegen;
    config_.bios_prepare = r.bios_prepare ? scripted_bios : nullptr;
    config_.offer_toolchain = r.toolchain_offered;
    config_.toolchain_ready = toolchain_not_ready;
    config_.generate = r.disc_job ? scripted_job : nullptr;
    // The code generator project's own way: generate works on the wizard's disc.
    config_.generate_uses_media = r.disc_replaced ? 1 : 0;
    LauncherModel& m = init(dir_.str("game.cue").c_str());
    // Starts as done, so a 0 afterwards means that the kick itself reopened the toolchain page.
    m.toolchain_step_done = 1;
    g_host.bios_answer = RiravuLauncherCBiosVerify{0, 1, "", 1, 0};
    const s32 verdict_before = g_host.disc_verdict;
    // Changed after init, so the disc was accepted when the launcher opened and fails only when it
    // is read again for the build.
    if (r.disc_replaced) g_host.disc_verdict = 3;
    if (r.through_confirm) {
      launcher_model_request_bios_path(&m, new_bios.c_str());
      ASSERT_EQ(m.bios_switch_confirm, 1);
      launcher_model_bios_confirm_accept(&m);
      EXPECT_EQ(m.bios_switch_confirm, 0);
    } else {
      m.setup_wizard_open = 1;
      launcher_model_request_bios_path(&m, new_bios.c_str());
      ASSERT_EQ(m.bios_previous_saved, 1);
      // Set by hand after the request, so the row decides where an undone or held switch leads
      // back to.
      m.return_to_wizard = u8(r.return_to_wizard);
      m.bios_play_prompt = 1;
      launcher_model_bios_play_generate(&m);
      EXPECT_EQ(m.bios_play_prompt, 0);
    }
    const bool job = r.outcome == BIOS_JOB || r.outcome == DISC_JOB;
    EXPECT_EQ(m.job_busy, job ? 1 : 0);
    if (job) {
      EXPECT_EQ(current()->kind, r.outcome == BIOS_JOB ? PREP_JOB_BIOS : PREP_JOB_DISC);
      // Waiting for the first report makes sure the job thread has recorded its input before it is
      // read here.
      g_script->job_reached.wait_for(1);
      EXPECT_EQ(g_script->input_seen, r.outcome == BIOS_JOB ? new_bios : dir_.str("game.cue"));
    }
    if (r.outcome == DISC_REFUSED) {
      EXPECT_STREQ(m.job_error, "Disc not verified: select a verified disc image");
      EXPECT_EQ(g_script->input_seen, "") << "the generator never ran";
    }
    // The verdict belongs to the fixture's shared host, so it is put back for the rows that
    // follow.
    g_host.disc_verdict = verdict_before;
    // While a job runs the new path is already in the settings, and the saved old one is what a
    // failure would go back to.
    EXPECT_EQ(m.settings.bios_path, r.outcome == REVERTED ? old_bios : new_bios);
    EXPECT_EQ(m.bios_previous_saved, r.outcome == REVERTED ? 0 : 1);
    EXPECT_EQ(m.setup_wizard_open, r.wizard_open);
    EXPECT_EQ(m.toolchain_step_done, r.toolchain_step_done);
    if (!job) {
      EXPECT_EQ(m.return_to_wizard, 0);
    }
    // The disc job remembers the switched setup before it starts.
    if (r.outcome == DISC_JOB) {
      // Unlike a BIOS prepare, which leaves the file alone until it has succeeded, this one has
      // the new path on disk while the job is still held at its step.
      EXPECT_EQ(work_file("bios.cfg"), new_bios + "\n");
    }
    if (r.outcome == REVERTED) {
      EXPECT_EQ(work_file("bios.cfg"), old_bios + "\n");
    }
    finish_job(m);
    // Removed so that the next row's checks cannot pass on a file left over from this one.
    fs::remove(dir_.path() / "work" / "bios.cfg");
  }
}

}  // namespace
