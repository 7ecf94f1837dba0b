// The setup wizard's generate, rebuild and FMV-optimise jobs and the disc-set
// step, run as the launcher runs them: on a second thread with a recording
// progress callback, against a temporary project whose generator is the fake
// one (it writes its arguments as JSON) and a healthy test pack whose Python
// is the system's.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/stoppable_jobs.h"
#include "host/codegen/codegen_setup.h"
#include "host/codegen/toolchain_pack.h"
#include "host/host_env_overlay.h"
#include "launcher/launcher_jobs.h"
#include "support/stubborn_tool.h"
#include "support/test_paths.h"
#include "toolchain_fixture.h"

namespace {

using toolchain_test::read_file;
using toolchain_test::write_file;
namespace fs = std::filesystem;

struct Call {
    std::string text;
    float fraction;
};

void record(void* user, const char* text, float fraction) {
    static_cast<std::vector<Call>*>(user)->push_back({text ? text : "<null>", fraction});
}

// Records its arguments (its own path first), one JSON list per run, into $DISC_SET_RECORD and
// exits with $DISC_SET_EXIT.
constexpr const char* kDiscSetScript =
    "import json, os, sys\n"
    "with open(os.environ['DISC_SET_RECORD'], 'a') as f:\n"
    "    f.write(json.dumps(sys.argv) + '\\n')\n"
    "sys.exit(int(os.environ.get('DISC_SET_EXIT', '0')))\n";

using Job = int (*)(const char*, char*, int, char*, int, RiravuLauncherProgressFn, void*);

struct JobResult {
    int ok = 0;
    std::string out;
    std::string error;
    std::vector<Call> calls;
};

class CodegenSetupJobs : public toolchain_test::Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
        ASSERT_EQ(chdir(tmp().c_str()), 0);
        // The project: its generator is the fake one.
        write_file(project() + "/game.toml", "[game]\ntitle = \"x\"\n");
        fs::create_directories(project() + "/trelvan");
        fs::copy_file(test_paths::source_dir() + "/host/data/fake_generator.py", project() + "/trelvan/trelvan_cli.py");
        fs::create_directories(project() + "/build-release");
        // A healthy pack whose Python is the system's.
        const std::string pack = home() + "/pack";
        toolchain_test::make_pack(pack, {"1.0.14"});
        fs::create_directories(pack + "/python/bin");
        fs::create_symlink(SKARVEL_PYTHON3, pack + "/python/bin/python3");
        host_env_set("HALVIC_TOOLCHAIN_DIR", pack.c_str());
        host_env_set("HALVIC_TOOLCHAIN_SKIP_UPDATE", "1");
        host_env_set("SKARVEL_PROJECT_ROOT", project().c_str());
        host_env_set("SKARVEL_BUILD_DIR", "");
        host_env_set("SKARVEL_FORCE_SETUP", "");
        host_env_set("APPIMAGE", "");
        host_env_set("FAKE_GEN_ARGS", args_file().c_str());
        host_env_set("DISC_SET_RECORD", disc_set_record().c_str());
        RiravuLauncherCConfig config{};
        ASSERT_EQ(trelvan_codegen_host_apply(&config, &kCodegenConfig), 1);
        write_file(project() + "/discs/game.cue", "cue");
        write_file(project() + "/bios/scph.bin", "bios");
        disc_ = project() + "/discs/game.cue";
        bios_ = fs::canonical(project() + "/bios/scph.bin").string();
    }
    void TearDown() override {
        // A stop is for good in the product; each test starts afresh.
        stoppable_jobs_rearm();
        EXPECT_EQ(chdir(cwd_.c_str()), 0);
        Sandbox::TearDown();
    }

    std::string args_file() const { return dir_.str("args.json"); }
    std::string disc_set_record() const { return dir_.str("disc_set.txt"); }
    std::string disc_set_script() const { return project() + "/trelvan/tools/new_project_layout/update_disc_set.py"; }

    // Runs the job on a second thread with the launcher's buffer sizes.
    JobResult run(Job job, const char* input, int out_size = 512, int error_size = 256) {
        JobResult r;
        fs::remove(args_file());
        std::vector<char> out(size_t(out_size > 0 ? out_size : 1), 'Z');
        std::vector<char> error(size_t(error_size > 0 ? error_size : 1), 'Z');
        std::thread worker([&] { r.ok = job(input, out.data(), out_size, error.data(), error_size, record, &r.calls); });
        worker.join();
        r.out = std::string(out.data(), strnlen(out.data(), out.size()));
        r.error = std::string(error.data(), strnlen(error.data(), error.size()));
        return r;
    }

    std::string hold_file() const { return dir_.str("hold"); }
    std::string child_file() const { return dir_.str("child.pid"); }
    // The thread of a held generate. However the test leaves (an assertion
    // that returns, an exception thrown beside it), its generator is let go
    // and the thread joined: a joinable std::thread destroyed ends the whole
    // test program with "terminate called without an active exception".
    struct HeldGenerate {
        std::string hold;
        std::thread thread;
        HeldGenerate(std::string hold_path, std::thread worker) : hold(std::move(hold_path)), thread(std::move(worker)) {}
        HeldGenerate(HeldGenerate&&) = default;
        void join() { thread.join(); }
        ~HeldGenerate() {
            if (!thread.joinable()) return;
            std::ofstream(hold) << "";
            thread.join();
        }
    };
    // Generate on a thread of its own, its generator holding: it records its
    // arguments, starts a child (its pid into child_file()) and waits for
    // hold_file(). Answers once the arguments are recorded (bounded).
    HeldGenerate start_held_generate(JobResult* job) {
        host_env_set("FAKE_GEN_HOLD", hold_file().c_str());
        host_env_set("FAKE_GEN_CHILD", child_file().c_str());
        // An earlier job's record would pass for this one's before its
        // generator has started.
        std::error_code ec;
        fs::remove(args_file(), ec);
        HeldGenerate worker(hold_file(), std::thread([this, job] { *job = run(host_prepare_generate, disc_.c_str()); }));
        for (int i = 0; i < 2000 && !fs::exists(args_file(), ec); ++i) usleep(5000);
        return worker;
    }
    // The toolchain jobs' temporary folders left in TMPDIR.
    int tool_temporaries() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(tmp()))
            n += e.path().filename().string().rfind("trelvan-tc-", 0) == 0 ? 1 : 0;
        return n;
    }

    // The generator's arguments after its script, as it recorded them.
    std::vector<std::string> generator_args() const {
        const std::string json = read_file(args_file());
        const std::string py = SKARVEL_PYTHON3;
        std::vector<std::string> args;
        // The record is {"argv": [...], ...}: read back through Python.
        ProcessSpawn spawn;
        const std::string listing = dir_.str("listing.bin");
        spawn.argv = {"/bin/sh", "-c",
                      "exec \"$0\" -c 'import json,sys; a=json.load(open(sys.argv[1]))[\"argv\"]; "
                      "sys.stdout.write(\"\\0\".join(a))' \"$1\" > \"$2\"",
                      py, args_file(), listing};
        EXPECT_EQ(process_run(spawn), 0) << json;
        const std::string raw = read_file(listing);
        size_t start = 0;
        while (!raw.empty() && start <= raw.size()) {
            const size_t nul = raw.find('\0', start);
            args.push_back(raw.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
            if (nul == std::string::npos) break;
            start = nul + 1;
        }
        return args;
    }

    std::vector<std::string> generate_args(const std::string& disc, const std::string& bios) const {
        std::vector<std::string> a = {"generate", "--project-root", project(), "--config", project() + "/game.toml",
                                      "--disc",   disc};
        if (!bios.empty()) a.insert(a.end(), {"--bios", bios});
        a.insert(a.end(), {"--gen-marker", "SCUS_913.46_dispatch.c", "--json-progress"});
        return a;
    }
    std::vector<std::string> rebuild_args(const std::string& disc, bool optimise) const {
        std::vector<std::string> a = {"rebuild",     "--project-root",  project(),    "--config",
                                      project() + "/game.toml", "--build-dir", project() + "/build-release",
                                      "--target",    "psx-runtime",     "--exe-basename", "Skarvel"};
        if (!disc.empty()) a.insert(a.end(), {"--disc", disc});
        if (optimise) {
            a.insert(a.end(), {"--force-pgo", "--pgo-video"});
        } else {
            a.insert(a.end(), {"--no-pgo", "--prune-after", "build-intermediates"});
        }
        a.push_back("--json-progress");
        return a;
    }
    void make_sources() {
        write_file(project() + "/generated/SCUS_913.46_dispatch.c", "");
        write_file(project() + "/trelvan/generated/OpenBIOS_full.c", "");
        write_file(project() + "/trelvan/generated/OpenBIOS_dispatch.c", "int OpenBIOS_psx_bios_backend;\n");
    }

    std::string cwd_;
    std::string disc_;
    std::string bios_;
};

}  // namespace

TEST_F(CodegenSetupJobs, GenerateArgumentsAndProgress) {
    const struct {
        const char* name;
        const char* staged;  // null: no staged BIOS
        bool choice_made;
        const char* disc;
        std::string want_bios;
        std::string want_disc;
    } rows[] = {
        {"staged BIOS named relative to the root", "bios/scph.bin", true, nullptr, bios_, disc_},
        {"the built-in BIOS", nullptr, true, nullptr, "", disc_},
        {"a disc path starting with a dash", nullptr, true, "-game.cue", "", "./-game.cue"},
    };
    for (const auto& r : rows) {
        codegen_copy_text(g_staged_bios, sizeof g_staged_bios, r.staged ? r.staged : "");
        g_bios_choice_made = r.choice_made;
        const std::string disc = r.disc ? r.disc : disc_;
        const long long before = std::time(nullptr);
        testing::internal::CaptureStderr();
        const JobResult job = run(host_prepare_generate, disc.c_str());
        const std::string printed = testing::internal::GetCapturedStderr();
        const long long after = std::time(nullptr);
        ASSERT_EQ(job.ok, 1) << r.name << ": " << job.error;
        EXPECT_EQ(generator_args(), generate_args(r.want_disc, r.want_bios)) << r.name;
        EXPECT_EQ(job.out, disc) << r.name;
        EXPECT_NE(printed.find("trelvan-codegen: generate disc=" + disc + " bios=" +
                               (r.want_bios.empty() ? "(OpenBIOS)" : r.want_bios) + "\n"),
                  std::string::npos)
            << r.name << ": " << printed;
        ASSERT_GE(job.calls.size(), 2u) << r.name;
        EXPECT_EQ(job.calls.front().text, "Starting trelvan generate\xE2\x80\xA6") << r.name;
        EXPECT_FLOAT_EQ(job.calls.front().fraction, 0.02f) << r.name;
        EXPECT_EQ(job.calls.back().text, "Generate complete") << r.name;
        EXPECT_FLOAT_EQ(job.calls.back().fraction, 1.0f) << r.name;
        // The stamp holds the time of this generate.
        const long long stamp = std::stoll(read_file(project() + "/.trelvan_last_generate"));
        EXPECT_GE(stamp, before) << r.name;
        EXPECT_LE(stamp, after) << r.name;
        // The choice was remembered before the generator ran.
        EXPECT_TRUE(g_bios_choice_made) << r.name;
        EXPECT_EQ(read_file(project() + "/disc.cfg"), disc + "\n") << r.name;
        EXPECT_EQ(fs::exists(project() + "/bios.cfg"), !r.want_bios.empty()) << r.name;
    }
}

TEST_F(CodegenSetupJobs, TheRememberedBiosAndAnEmptyChoice) {
    // No choice yet: bios.cfg in the root supplies --bios.
    write_file(project() + "/bios.cfg", "bios/scph.bin\n");
    JobResult job = run(host_prepare_generate, disc_.c_str());
    ASSERT_EQ(job.ok, 1) << job.error;
    EXPECT_EQ(generator_args(), generate_args(disc_, bios_));
    EXPECT_EQ(std::string(g_staged_bios), bios_);

    // The wizard recorded the built-in BIOS: no --bios, even with an old
    // bios.cfg put back afterwards.
    EXPECT_EQ(host_persist_setup(nullptr, nullptr, ""), 1);
    write_file(project() + "/bios.cfg", bios_ + "\n");
    write_file(tmp() + "/bios.cfg", bios_ + "\n");
    job = run(host_prepare_generate, disc_.c_str());
    ASSERT_EQ(job.ok, 1) << job.error;
    EXPECT_EQ(generator_args(), generate_args(disc_, ""));
    EXPECT_FALSE(fs::exists(project() + "/bios.cfg"));
}

TEST_F(CodegenSetupJobs, GenerateRefusals) {
    // A staged BIOS that no longer exists.
    codegen_copy_text(g_staged_bios, sizeof g_staged_bios, "/no/such/bios.bin");
    JobResult job = run(host_prepare_generate, disc_.c_str());
    EXPECT_EQ(job.ok, 0);
    EXPECT_EQ(job.error, "The chosen BIOS is not there: /no/such/bios.bin. Choose it again, or choose OpenBIOS.");
    EXPECT_FALSE(fs::exists(args_file()));
    g_staged_bios[0] = '\0';

    // The player's BIOS, chosen and remembered, then moved away: the setup
    // remembered again before the job keeps it the choice, and the generate
    // refuses it by name, nothing generated and bios.cfg kept.
    ASSERT_EQ(host_persist_setup(nullptr, disc_.c_str(), bios_.c_str()), 1);
    EXPECT_EQ(read_file(project() + "/bios.cfg"), bios_ + "\n");
    fs::rename(bios_, bios_ + ".moved");
    EXPECT_EQ(host_persist_setup(nullptr, disc_.c_str(), bios_.c_str()), 1);
    job = run(host_prepare_generate, disc_.c_str());
    EXPECT_EQ(job.ok, 0);
    EXPECT_EQ(job.error, "The chosen BIOS is not there: " + bios_ + ". Choose it again, or choose OpenBIOS.");
    EXPECT_FALSE(fs::exists(args_file()));
    EXPECT_EQ(read_file(project() + "/bios.cfg"), bios_ + "\n");
    EXPECT_FALSE(fs::exists(project() + "/.trelvan_generate_unfinished"));
    // Remembered by an earlier run only (no choice made in this one): the
    // same refusal, and no other copy stands in for it.
    g_staged_bios[0] = '\0';
    g_bios_choice_made = false;
    write_file(project() + "/build-release/bios.cfg", bios_ + ".moved\n");
    job = run(host_prepare_generate, disc_.c_str());
    EXPECT_EQ(job.error, "The chosen BIOS is not there: " + bios_ + ". Choose it again, or choose OpenBIOS.");
    EXPECT_FALSE(fs::exists(args_file()));
    fs::rename(bios_ + ".moved", bios_);
    fs::remove(project() + "/build-release/bios.cfg");
    fs::remove(project() + "/bios.cfg");

    // Empty disc, then no tools.
    for (const char* disc : {"", static_cast<const char*>(nullptr)}) {
        job = run(host_prepare_generate, disc);
        EXPECT_EQ(job.ok, 0);
        EXPECT_EQ(job.error, "No disc selected.");
    }
    g_tools_available = false;
    job = run(host_prepare_generate, disc_.c_str());
    EXPECT_EQ(job.error, "Local codegen tools are not available.");
    EXPECT_TRUE(job.calls.empty());
    g_tools_available = true;

    // A folder in the probe's place: the root cannot take the probe file,
    // whoever runs the test.
    fs::create_directories(project() + "/.trelvan_write_probe");
    job = run(host_prepare_generate, disc_.c_str());
    EXPECT_EQ(job.ok, 0);
    EXPECT_EQ(job.error.substr(0, 200),
              std::string("The install folder is not writable: " + project() +
                          ". Move the game folder somewhere writable (e.g. your user folder) or fix its permissions, "
                          "then retry.")
                  .substr(0, 200));
    EXPECT_TRUE(job.calls.empty());
    fs::remove(project() + "/.trelvan_write_probe");
    // A link in the probe's place is not followed.
    fs::create_symlink(tmp() + "/elsewhere", project() + "/.trelvan_write_probe");
    run(host_prepare_generate, disc_.c_str());
    EXPECT_FALSE(fs::exists(tmp() + "/elsewhere"));
    fs::remove(project() + "/.trelvan_write_probe");

    // A failing generator: its message, the stamp untouched, the choice kept.
    write_file(project() + "/.trelvan_last_generate", "17\n");
    host_env_set("FAKE_GEN_EXIT", "2");
    job = run(host_prepare_generate, disc_.c_str());
    EXPECT_EQ(job.ok, 0);
    EXPECT_EQ(job.error, "trelvan generate failed (exit 2).");
    EXPECT_EQ(read_file(project() + "/.trelvan_last_generate"), "17\n");
    EXPECT_EQ(read_file(project() + "/disc.cfg"), disc_ + "\n");
    // Nothing was left behind by the probe.
    EXPECT_FALSE(fs::exists(project() + "/.trelvan_write_probe"));
}

TEST_F(CodegenSetupJobs, RebuildAndOptimise) {
    const std::string exe = project() + "/build-release/Skarvel";
    const struct {
        const char* name;
        Job job;
        const char* input;
        bool optimise;
        std::string want_disc;
    } rows[] = {
        {"rebuild with a disc", host_rebuild_game, disc_.c_str(), false, disc_},
        {"rebuild without a disc", host_rebuild_game, "", false, ""},
        {"optimise", host_pgo_optimize, disc_.c_str(), true, disc_},
    };
    make_sources();
    for (const auto& r : rows) {
        fs::remove(exe);
        JobResult job = run(r.job, r.input);
        EXPECT_EQ(job.ok, 0) << r.name;
        EXPECT_EQ(job.error, "Build succeeded but binary missing: " + exe) << r.name;
        EXPECT_EQ(generator_args(), rebuild_args(r.want_disc, r.optimise)) << r.name;

        // Success said over the game built before, left as it was, is
        // success over nothing: that game is not handed on.
        write_file(exe, "#!/bin/sh\n", true);
        fs::last_write_time(exe, fs::file_time_type::clock::now() - std::chrono::hours(1));
        job = run(r.job, r.input);
        EXPECT_EQ(job.ok, 0) << r.name;
        EXPECT_EQ(job.error, "The build reported success but produced nothing: " + exe +
                                 " is not newer than this build, so it was not started.")
            << r.name;

        host_env_set("FAKE_GEN_WRITE", exe.c_str());
        job = run(r.job, r.input);
        ASSERT_EQ(job.ok, 1) << r.name << ": " << job.error;
        EXPECT_EQ(job.out, exe) << r.name;
        ASSERT_GE(job.calls.size(), 2u) << r.name;
        EXPECT_EQ(job.calls.front().text,
                  r.optimise ? "Starting FMV PGO optimize\xE2\x80\xA6" : "Starting rebuild (cmake)\xE2\x80\xA6")
            << r.name;
        EXPECT_FLOAT_EQ(job.calls.front().fraction, 0.05f) << r.name;
        EXPECT_EQ(job.calls.back().text, r.optimise ? "FMV optimize complete" : "Build complete") << r.name;
        EXPECT_FLOAT_EQ(job.calls.back().fraction, 1.0f) << r.name;

        // The path must fit the launcher's buffer whole: the last size that
        // holds it succeeds, one byte less is a failure, never an empty path.
        const int fits = int(exe.size()) + 1;
        job = run(r.job, r.input, fits);
        EXPECT_EQ(job.ok, 1) << r.name << ": " << job.error;
        EXPECT_EQ(job.out, exe) << r.name;
        job = run(r.job, r.input, fits - 1, 1024);
        EXPECT_EQ(job.ok, 0) << r.name;
        EXPECT_EQ(job.out, "") << r.name;
        EXPECT_EQ(job.error, "Built executable path is too long for the launcher (" + std::to_string(exe.size()) +
                                 " bytes, at most " + std::to_string(fits - 2) + "): " + exe)
            << r.name;
        host_env_set("FAKE_GEN_WRITE", "");
    }
    // A dash-led disc reaches the generator as a path.
    write_file(tmp() + "/-disc.cue", "");
    run(host_rebuild_game, "-disc.cue");
    EXPECT_EQ(generator_args(), rebuild_args("./-disc.cue", false));
    // A failing rebuild returns the runner's message under its own label.
    host_env_set("FAKE_GEN_EXIT", "5");
    JobResult job = run(host_pgo_optimize, disc_.c_str());
    EXPECT_EQ(job.error, "trelvan PGO optimize failed (exit 5).");
    job = run(host_rebuild_game, "");
    EXPECT_EQ(job.error, "trelvan rebuild failed (exit 5).");
}

// What the next start takes for done is what a job wrote last: a generate or
// rebuild that failed, or was ended by a signal half-way, leaves its marker,
// and the marker guards only what that job may have left half-made: a failed
// generate leaves the game built before it playable, and so does a rebuild
// that failed before it wrote the game.
TEST_F(CodegenSetupJobs, OnlyAFinishedJobCountsAsDone) {
    const std::string exe = project() + "/build-release/Skarvel";
    enum Kind { kGenerate, kRebuild };
    const struct {
        const char* name;
        Kind kind;
        const char* exit;    // FAKE_GEN_EXIT
        const char* signal;  // FAKE_GEN_SIGNAL
        bool writes_game;    // FAKE_GEN_WRITE: the tool writes the game before it ends
        bool sources_missing, built_missing, required, generate_required;
    } rows[] = {
        {"generate succeeds: the old build stays until the rebuild", kGenerate, "0", "", false, false, false, false,
         false},
        {"generate fails: the last good build stays", kGenerate, "1", "", false, true, false, true, false},
        {"generate ended by a signal: the last good build stays", kGenerate, "0", "15", false, true, false, true,
         false},
        {"rebuild succeeds", kRebuild, "0", "", true, false, false, false, false},
        {"rebuild fails before writing the game", kRebuild, "2", "", false, false, false, true, false},
        {"rebuild fails after writing the game", kRebuild, "2", "", true, false, true, true, true},
        {"rebuild ended by a signal before writing", kRebuild, "0", "15", false, false, false, true, false},
        {"rebuild ended by a signal after writing", kRebuild, "0", "15", true, false, true, true, true},
    };
    for (const auto& r : rows) {
        make_sources();
        write_file(exe, "#!/bin/sh\n", true);
        fs::last_write_time(exe, fs::file_time_type::clock::now() - std::chrono::hours(1));
        for (const char* m : {"/.trelvan_generate_unfinished", "/.trelvan_rebuild_unfinished"}) fs::remove(project() + m);
        host_env_set("FAKE_GEN_EXIT", r.exit);
        host_env_set("FAKE_GEN_SIGNAL", r.signal);
        host_env_set("FAKE_GEN_WRITE", r.writes_game ? exe.c_str() : "");
        const JobResult job = run(r.kind == kGenerate ? host_prepare_generate : host_rebuild_game, disc_.c_str());
        EXPECT_EQ(job.ok, r.exit[0] == '0' && !r.signal[0] ? 1 : 0) << r.name << ": " << job.error;
        EXPECT_EQ(trelvan_codegen_host_sources_missing(&kCodegenConfig), r.sources_missing ? 1 : 0) << r.name;
        EXPECT_EQ(codegen_built_game_missing(), r.built_missing) << r.name;
        // The next start's wiring says so: the wizard opens, and offers the
        // last good build where there is one.
        RiravuLauncherCConfig next{};
        trelvan_codegen_host_apply(&next, &kCodegenConfig);
        EXPECT_EQ(next.setup_required, r.required ? 1 : 0) << r.name;
        EXPECT_EQ(next.generate_required, r.generate_required ? 1 : 0) << r.name;
    }
    // A rebuild after one that did not finish keeps the first one's time: a
    // game the first one wrote stays untrusted though the second wrote none.
    make_sources();
    fs::remove(project() + "/.trelvan_rebuild_unfinished");
    host_env_set("FAKE_GEN_SIGNAL", "");
    host_env_set("FAKE_GEN_EXIT", "2");
    host_env_set("FAKE_GEN_WRITE", exe.c_str());
    run(host_rebuild_game, disc_.c_str());
    ASSERT_TRUE(codegen_built_game_missing());
    host_env_set("FAKE_GEN_WRITE", "");
    run(host_rebuild_game, disc_.c_str());
    EXPECT_TRUE(codegen_built_game_missing());
    host_env_set("FAKE_GEN_EXIT", "0");
}

// A close the player confirmed stops the generator the job runs and the
// tool it started; the job fails, says how, and leaves its marker.
TEST_F(CodegenSetupJobs, StoppingTheRunningGenerator) {
    EXPECT_EQ(codegen_stop_running_child(), 0) << "nothing runs";
    // Even so, a stop is for good: a job's next tool is not started.
    EXPECT_EQ(run(host_prepare_generate, disc_.c_str()).ok, 0);
    EXPECT_FALSE(fs::exists(args_file()));
    stoppable_jobs_rearm();
    JobResult job;
    HeldGenerate worker = start_held_generate(&job);
    ASSERT_TRUE(fs::exists(args_file()));
    EXPECT_EQ(codegen_stop_running_child(), 1);
    worker.join();
    write_file(hold_file(), "");
    EXPECT_EQ(job.ok, 0);
    EXPECT_EQ(job.error, "trelvan generate killed by signal 15 (Terminated).");
    EXPECT_TRUE(fs::exists(project() + "/.trelvan_generate_unfinished"));
    EXPECT_EQ(codegen_stop_running_child(), 0) << "the stopped one is forgotten";
    // The tool is gone too (reaped by whoever adopted it, or a zombie there).
    const std::string stat = "/proc/" + read_file(child_file()) + "/stat";
    bool gone = false;
    for (int i = 0; i < 2000 && !gone; ++i) {
        const std::string text = fs::exists(stat) ? read_file(stat) : "";
        const size_t paren = text.rfind(')');
        gone = text.empty() || (paren != std::string::npos && text.compare(paren + 1, 3, " Z ") == 0);
        if (!gone) usleep(5000);
    }
    EXPECT_TRUE(gone) << stat;
}

// The launcher's update check waits on the network when the player starts
// Generate: the real generate (activating the pack, the generator pinning
// its toolchain) runs and finishes beside it. The window then closes while
// the check still waits and a second Generate holds its generator: the
// window's stop ends the check's curl and temporary folder alone, and the
// job's stop after it ends the generator, as the launcher's close does.
TEST_F(CodegenSetupJobs, AGenerateBesideTheUpdateCheckAndTheWindowsClose) {
    const std::string fake_bin = dir_.str("fake-bin");
    const std::string pids = dir_.str("pids");
    fs::create_directories(pids);
    test_support::write_stubborn_tool(fake_bin + "/curl", pids);
    host_env_set("PATH", (fake_bin + ":" + overlay("PATH")).c_str());
    host_env_set("HALVIC_TOOLCHAIN_SKIP_UPDATE", "");
    auto model = std::make_unique<TrelvanV4::LauncherModel>();
    model->toolchain_update_available_fn = host_toolchain_update_available;
    TrelvanV4::launcher_model_start_toolchain_check(model.get());
    // However the test leaves, the check's stubborn curl is not left for the
    // program's exit to wait on.
    struct CheckStop {
        ~CheckStop() { TrelvanV4::launcher_toolchain_check_stop(); }
    } check_stop;
    EXPECT_TRUE(test_support::stubborn_tool_started(pids));

    const JobResult job = run(host_prepare_generate, disc_.c_str());
    EXPECT_EQ(job.ok, 1) << job.error;
    EXPECT_EQ(generator_args(), generate_args(disc_, ""));
    TrelvanV4::launcher_model_poll_toolchain_check(model.get());
    EXPECT_EQ(model->toolchain_checking, 1) << "the check still waits";

    // The last good build, which the stopped generate must leave as it is.
    const std::string built = project() + "/build-release/Skarvel";
    write_file(built, "#!/bin/sh\n# the last good build\n");
    JobResult held;
    HeldGenerate worker = start_held_generate(&held);
    EXPECT_TRUE(fs::exists(args_file()));
    TrelvanV4::launcher_toolchain_check_stop();
    EXPECT_TRUE(test_support::stubborn_tool_gone(pids));
    EXPECT_EQ(tool_temporaries(), 0);
    const pid_t tool = test_support::stubborn_recorded_pid(child_file());
    EXPECT_GT(tool, 0);
    if (tool > 0) {
        EXPECT_EQ(kill(tool, 0), 0) << "the generator's tool runs on";
    }
    EXPECT_EQ(codegen_stop_running_child(), 1);
    worker.join();
    write_file(hold_file(), "");
    EXPECT_EQ(held.ok, 0);
    EXPECT_EQ(held.error, "trelvan generate killed by signal 15 (Terminated).");
    EXPECT_EQ(read_file(built), "#!/bin/sh\n# the last good build\n") << "the last good build stays";
    EXPECT_TRUE(fs::exists(project() + "/.trelvan_generate_unfinished")) << "the next start offers it again";
}

// Two programs started in one project: while the first one's generate
// runs, the second one's generate and rebuild are refused with the first
// one's process number, and its generator never starts; once the first has
// finished, the second generates.
TEST_F(CodegenSetupJobs, ASecondProgramInTheProjectWaitsForTheFirst) {
    host_env_set("FAKE_GEN_HOLD", hold_file().c_str());
    fs::remove(args_file());
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        char out[512], error[256];
        _exit(host_prepare_generate(disc_.c_str(), out, sizeof out, error, sizeof error, nullptr, nullptr) ? 0 : 1);
    }
    for (int i = 0; i < 2000 && !fs::exists(args_file()); ++i) usleep(5000);
    ASSERT_TRUE(fs::exists(args_file())) << "the first program's generator started";
    host_env_set("FAKE_GEN_HOLD", "");
    const std::string refusal = "Another Skarvel window (process " + std::to_string(first) +
                                ") is generating or rebuilding this project (" + project() +
                                "). Wait for it to finish, or close it, then try again.";
    make_sources();
    for (const Job job : {static_cast<Job>(host_prepare_generate), static_cast<Job>(host_rebuild_game)}) {
        const JobResult second = run(job, disc_.c_str());
        EXPECT_EQ(second.ok, 0);
        EXPECT_EQ(second.error, refusal);
        EXPECT_FALSE(fs::exists(args_file())) << "the second program's generator ran";
        EXPECT_TRUE(second.calls.empty());
    }
    write_file(hold_file(), "");
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const JobResult after = run(host_prepare_generate, disc_.c_str());
    EXPECT_EQ(after.ok, 1) << after.error;
    EXPECT_EQ(generator_args(), generate_args(disc_, ""));
}

// A close that comes while a job's thread starts its tool (past its check of
// the stop, not registered yet) waits for that start to end and stops the
// tool started then with the others, before the close returns: a program
// that exits right after its stop leaves nothing running. A start after the
// stop is refused.
TEST_F(CodegenSetupJobs, AStopWaitsForAToolBeingStarted) {
    ASSERT_TRUE(stoppable_jobs_spawn_begin());
    std::atomic<bool> start_ended{false};
    // Joined however the test leaves: its stop gives up after the grace time.
    std::jthread closer([&] {
        EXPECT_EQ(codegen_stop_running_child(), 1);
        EXPECT_TRUE(start_ended.load()) << "the stop returned before the start ended";
    });
    while (!stoppable_jobs_stopping()) std::this_thread::yield();
    EXPECT_FALSE(stoppable_jobs_spawn_begin()) << "a start after the stop";
    // The tool, leading its own group as a job's child does.
    const pid_t tool = fork();
    if (tool == 0) {
        setpgid(0, 0);
        pause();
        _exit(0);
    }
    ASSERT_GT(tool, 0);
    setpgid(tool, tool);
    start_ended = true;
    EXPECT_TRUE(stoppable_jobs_spawn_end(tool));
    // The job's thread reaps its tool, which the stop ended.
    int status = 0;
    ASSERT_EQ(waitpid(tool, &status, 0), tool);
    stoppable_jobs_reaped(tool);
    closer.join();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// "Stop it and quit" ends every job the window runs, not only the
// generator: each job's tool is a stand-in that ignores SIGTERM and leaves a
// grandchild that ignores it too. Nothing of theirs is left running, the
// download's temporary folder is gone, and a stopped job starts nothing new.
TEST_F(CodegenSetupJobs, StopEndsEveryJobAndItsTemporaryFolder) {
    const std::string fake_bin = dir_.str("fake-bin");
    std::string path;
    host_env_get("PATH", &path);
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::function<void(std::vector<Call>*)> job;
    } rows[] = {
        {"toolchain download (curl)",
         [&] {
             test_support::write_stubborn_tool(fake_bin + "/curl", dir_.str("pids"));
             host_env_set("PATH", (fake_bin + ":" + path).c_str());
         },
         [](std::vector<Call>* calls) {
             char error[256] = "";
             EXPECT_EQ(host_download_and_install_toolchain(record, calls, error, sizeof error), 0);
             EXPECT_STREQ(error, "Toolchain download failed (curl).");
         }},
        {"disc-set update (its interpreter)",
         [&] {
             test_support::write_stubborn_tool(fake_bin + "/python", dir_.str("pids"));
             write_file(disc_set_script(), kDiscSetScript);
             codegen_copy_text(g_python_cmd, sizeof g_python_cmd, (fake_bin + "/python").c_str());
             g_wizard_disc_count = 2;
             codegen_copy_text(g_wizard_discs[0], sizeof g_wizard_discs[0], disc_.c_str());
             codegen_copy_text(g_wizard_discs[1], sizeof g_wizard_discs[1], disc_.c_str());
         },
         [](std::vector<Call>* calls) { host_update_disc_set(record, calls); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(dir_.str("pids"));
        fs::create_directories(dir_.str("pids"));
        r.arrange();
        std::vector<Call> calls;
        // Joined however the row leaves, as the held generate's thread is.
        std::jthread worker([&] { r.job(&calls); });
        const bool started = test_support::stubborn_tool_started(dir_.str("pids"));
        EXPECT_TRUE(started);
        EXPECT_EQ(codegen_stop_running_child(), started ? 1 : 0);
        worker.join();
        EXPECT_TRUE(test_support::stubborn_tool_gone(dir_.str("pids")));
        EXPECT_EQ(tool_temporaries(), 0);
        // A stopped job starts no other tool.
        JobResult after = run(host_prepare_generate, disc_.c_str());
        EXPECT_EQ(after.ok, 0);
        EXPECT_FALSE(fs::exists(args_file())) << "the generator ran after the stop";
        EXPECT_EQ(codegen_stop_running_child(), 0) << "the stopped one is forgotten";
        stoppable_jobs_rearm();
        host_env_set("PATH", path.c_str());
        g_python_cmd[0] = '\0';
        g_wizard_disc_count = 0;
    }
}

TEST_F(CodegenSetupJobs, RebuildRefusals) {
    // Optimise with sources missing fails before any toolchain work.
    g_toolchain_bin[0] = '\0';
    JobResult job = run(host_pgo_optimize, disc_.c_str());
    EXPECT_EQ(job.ok, 0);
    EXPECT_EQ(job.error,
              "Generated game C is missing \xE2\x80\x94 finish Generate & rebuild in the setup wizard first.");
    EXPECT_TRUE(job.calls.empty());
    EXPECT_STREQ(g_toolchain_bin, "");
    EXPECT_FALSE(fs::exists(args_file()));

    make_sources();
    for (const char* input : {"", "/no/such/disc.cue"}) {
        job = run(host_pgo_optimize, input);
        EXPECT_EQ(job.error, "Select a playable disc image before optimizing FMV.") << input;
        EXPECT_TRUE(job.calls.empty());
    }
    g_build_dir[0] = '\0';
    job = run(host_rebuild_game, disc_.c_str());
    EXPECT_EQ(job.error, "CMake build environment is not available.");
    g_tools_available = false;
    codegen_copy_text(g_build_dir, sizeof g_build_dir, (project() + "/build-release").c_str());
    job = run(host_rebuild_game, disc_.c_str());
    EXPECT_EQ(job.error, "CMake build environment is not available.");
}

TEST_F(CodegenSetupJobs, NoInterpreterAnywhere) {
    // A pack without Python, no variables and nothing on PATH.
    const std::string pack = home() + "/bare";
    toolchain_test::make_pack(pack, {"1.0.14"});
    host_env_set("HALVIC_TOOLCHAIN_DIR", pack.c_str());
    host_env_set("HALVIC_PYTHON", "");
    host_env_set("PYTHON", "");
    host_env_set("PATH", (home() + "/empty").c_str());
    g_python_cmd[0] = '\0';
    const std::string message =
        "No usable Python. Install the portable toolchain step (includes CPython under python/), or set "
        "HALVIC_PYTHON.";
    make_sources();
    write_file(project() + "/build-release/Skarvel", "");
    EXPECT_EQ(run(host_prepare_generate, disc_.c_str()).error, message);
    EXPECT_EQ(run(host_rebuild_game, "").error, message);
    EXPECT_FALSE(fs::exists(args_file()));
}

TEST_F(CodegenSetupJobs, TheDiscSetReachesItsScriptUnchanged) {
    write_file(disc_set_script(), kDiscSetScript);
    const std::vector<std::string> discs = {
        project() + "/a \"quoted\" disc.cue", project() + "/$(touch pwned).cue", project() + "/back`touch pwned`.cue",
        project() + "/new\nline.cue", "-dash.cue",
    };
    std::vector<const char*> ptrs;
    for (const std::string& d : discs) ptrs.push_back(d.c_str());
    // disc.cfg keeps one path a line, so a set holding a line break is not
    // written there, and the failure says so; the set still reaches the
    // script whole.
    EXPECT_EQ(host_persist_setup_discs(nullptr, ptrs.data(), int(ptrs.size()), nullptr), 0);
    EXPECT_FALSE(fs::exists(project() + "/disc.cfg"));
    JobResult job = run(host_prepare_generate, discs[0].c_str());
    ASSERT_EQ(job.ok, 1) << job.error;
    std::vector<std::string> want_line = {disc_set_script(), "--game-toml", project() + "/game.toml"};
    for (const std::string& d : discs) want_line.push_back(d[0] == '-' ? "./" + d : d);
    // Python writes the list as JSON; compare through Python's own reading.
    const std::string record = read_file(disc_set_record());
    std::string expected_json = "[";
    for (size_t i = 0; i < want_line.size(); ++i) {
        std::string e;
        for (char c : want_line[i]) {
            if (c == '"') e += "\\\"";
            else if (c == '\n') e += "\\n";
            else e += c;
        }
        expected_json += (i ? ", \"" : "\"") + e + "\"";
    }
    expected_json += "]\n";
    EXPECT_EQ(record, expected_json);
    EXPECT_FALSE(fs::exists(tmp() + "/pwned"));
    EXPECT_FALSE(fs::exists(project() + "/pwned"));
    ASSERT_GE(job.calls.size(), 2u);
    EXPECT_EQ(job.calls[1].text, "Recording the disc set\xE2\x80\xA6");
    EXPECT_FLOAT_EQ(job.calls[1].fraction, 0.03f);
}

TEST_F(CodegenSetupJobs, WhenTheDiscSetIsNotRecorded) {
    write_file(disc_set_script(), kDiscSetScript);
    // Three discs with an empty second never start the script.
    const char* holed[] = {"/a.cue", "", "/c.cue"};
    EXPECT_EQ(host_persist_setup_discs(nullptr, holed, 3, nullptr), 1);
    JobResult job = run(host_prepare_generate, "/a.cue");
    ASSERT_EQ(job.ok, 1) << job.error;
    EXPECT_FALSE(fs::exists(disc_set_record()));
    for (const Call& c : job.calls) EXPECT_NE(c.text, "Recording the disc set\xE2\x80\xA6");

    // One disc: nothing to record.
    const char* one[] = {"/a.cue"};
    EXPECT_EQ(host_persist_setup_discs(nullptr, one, 1, nullptr), 1);
    run(host_prepare_generate, "/a.cue");
    EXPECT_FALSE(fs::exists(disc_set_record()));

    // The arguments joined by spaces: 4095 characters run, 4096 do not.
    const std::string prefix = g_python_cmd + std::string(" ") + disc_set_script() + " --game-toml " + project() +
                               "/game.toml";
    for (const size_t total : {size_t(4095), size_t(4096)}) {
        fs::remove(disc_set_record());
        std::vector<std::string> set(3, "/" + std::string(999, 'b'));
        set.push_back("/" + std::string(total - prefix.size() - 3 * 1001 - 2, 'c'));
        ASSERT_LT(set.back().size(), kCodegenDiscPathBytes);
        std::vector<const char*> ptrs;
        size_t joined = prefix.size();
        for (const std::string& d : set) {
            ptrs.push_back(d.c_str());
            joined += 1 + d.size();
        }
        ASSERT_EQ(joined, total);
        EXPECT_EQ(host_persist_setup_discs(nullptr, ptrs.data(), int(ptrs.size()), nullptr), 1);
        run(host_prepare_generate, "/a.cue");
        EXPECT_EQ(fs::exists(disc_set_record()), total < 4096) << total;
    }

    // A failing script is reported and the generate goes on.
    fs::remove(disc_set_record());
    const char* two[] = {"/a.cue", "/b.cue"};
    EXPECT_EQ(host_persist_setup_discs(nullptr, two, 2, nullptr), 1);
    host_env_set("DISC_SET_EXIT", "1");
    job = run(host_prepare_generate, "/a.cue");
    ASSERT_EQ(job.ok, 1) << job.error;
    EXPECT_TRUE(fs::exists(disc_set_record()));
    ASSERT_GE(job.calls.size(), 3u);
    EXPECT_EQ(job.calls[1].text, "Recording the disc set\xE2\x80\xA6");
    EXPECT_EQ(job.calls[2].text, "Could not record every disc \xE2\x80\x94 continuing with the boot disc.");
    EXPECT_FLOAT_EQ(job.calls[2].fraction, 0.03f);
    EXPECT_EQ(job.calls.back().text, "Generate complete");

    // Without a callback the script simply runs.
    fs::remove(disc_set_record());
    host_update_disc_set(nullptr, nullptr);
    EXPECT_TRUE(fs::exists(disc_set_record()));
    // Without the script nothing runs.
    fs::remove(disc_set_record());
    fs::remove(disc_set_script());
    host_update_disc_set(nullptr, nullptr);
    EXPECT_FALSE(fs::exists(disc_set_record()));
}
