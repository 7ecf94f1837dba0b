// The relaunch into the built game, each run in a forked child whose image is
// replaced by a small program that records its arguments, working folder and
// environment: the remembered disc and BIOS files it leaves, the process
// environment the game gets (never the toolchain overlay), and its failure
// lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/codegen/codegen_entry.h"
#include "host/codegen/codegen_setup.h"
#include "host/player_notice.h"
#include "host/codegen_startup_hooks.h"
#include "host/host_env_overlay.h"
#include "launcher/launcher_entry.h"
#include "support/bounded_child.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "toolchain_fixture.h"

namespace {

namespace fs = std::filesystem;
using toolchain_test::write_file;

struct Record {
    std::vector<std::string> args;
    std::string cwd;
    std::map<std::string, std::string> env;
};

Record read_record(const fs::path& file) {
    Record r;
    std::istringstream in(test_files::read_text(file));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("arg=", 0) == 0) r.args.push_back(line.substr(4));
        if (line.rfind("cwd=", 0) == 0) r.cwd = line.substr(4);
        if (line.rfind("env=", 0) == 0) {
            const size_t eq = line.find('=', 4);
            r.env[line.substr(4, eq - 4)] = eq == std::string::npos ? "" : line.substr(eq + 1);
        }
    }
    return r;
}

class CodegenRelaunch : public ::testing::Test {
protected:
    void SetUp() override {
        codegen_host_reset_state();
        host_env_clear();
        g_last_relaunch_exe[0] = '\0';
        for (const fs::path& d : {root(), work(), exe_dir(), build()}) fs::create_directories(d);
        fs::copy_file(RELAUNCH_RECORDER, game());
    }
    void TearDown() override {
        codegen_host_reset_state();
        host_env_clear();
        g_last_relaunch_exe[0] = '\0';
    }

    fs::path root() const { return dir_.path() / "root"; }
    fs::path work() const { return dir_.path() / "work"; }
    fs::path exe_dir() const { return dir_.path() / "exe"; }
    fs::path build() const { return dir_.path() / "build"; }
    fs::path game() const { return exe_dir() / "Skarvel"; }
    fs::path record() const { return dir_.path() / "record.txt"; }

    // The host as a rebuild leaves it: the project root, the build folder and
    // the built game, which the launcher recorded for the relaunch.
    void built(const fs::path& relaunch_path) {
        codegen_copy_text(g_project_root, sizeof g_project_root, root().c_str());
        codegen_copy_text(g_build_dir, sizeof g_build_dir, build().c_str());
        codegen_copy_text(g_built_exe, sizeof g_built_exe, game().c_str());
        codegen_copy_text(g_last_relaunch_exe, sizeof g_last_relaunch_exe, relaunch_path.c_str());
    }

    // Runs `prepare` and the relaunch in a forked child working in work();
    // the output is what the child wrote to standard error. A relaunch that
    // returns failed: the child adds the text it returned and the folder it
    // is back in, and ends with status 1. With `or_exit`, the exported form
    // that never returns is called instead (status 91 if it does).
    test_support::BoundedRun relaunch(const char* disc, const std::function<void()>& prepare = {},
                                      bool or_exit = false) {
        return test_support::run_bounded([&](int fd) {
            dup2(fd, 2);
            if (chdir(work().c_str()) != 0) return 90;
            setenv("RELAUNCH_RECORD", record().c_str(), 1);
            if (prepare) prepare();
            if (or_exit) {
                using Entry = void (*)(const char*);
                volatile Entry entry = psx_game_codegen_relaunch_or_exit;
                entry(disc);
                return 91;
            }
            const char* why = psx_game_codegen_relaunch(disc);
            char here[4096];
            std::fprintf(stderr, "returned=%s\ncwd=%s\n", why ? why : "(null)",
                         getcwd(here, sizeof here) ? here : "?");
            std::fflush(stderr);
            return 1;
        });
    }

    // The text of `name` in root, work, beside the game and in the build
    // folder, "<none>" where it is missing.
    std::vector<std::string> placed(const char* name) const {
        std::vector<std::string> out;
        for (const fs::path& d : {root(), work(), exe_dir(), build()})
            out.push_back(fs::exists(d / name) ? test_files::read_text(d / name) : "<none>");
        return out;
    }

    test_support::TempDir dir_{"codegen-relaunch"};
};

}  // namespace

TEST_F(CodegenRelaunch, GameStartsInTheRootWithTwoArgumentsAndTheProcessEnvironment) {
    built(game());
    // A pack with its own libraries, activated before the relaunch.
    toolchain_test::make_pack(dir_.path() / "pack", {"1.0.14", toolchain_test::Clang::kNone, true, false});
    const std::string lib = (dir_.path() / "pack/lib").string();
    const char* path_before = std::getenv("PATH");
    const char* libs_before = std::getenv("LD_LIBRARY_PATH");

    const test_support::BoundedRun r = relaunch("/discs/game.cue", [&] {
        // The build it asked for is done: the game opens its launcher.
        setenv("SKARVEL_FORCE_SETUP", "1", 1);
        host_env_set("HALVIC_TOOLCHAIN_DIR", (dir_.path() / "pack").c_str());
        activate_toolchain_path();
        std::string libs;
        if (!host_env_get("LD_LIBRARY_PATH", &libs) || libs.find(lib) == std::string::npos) _exit(92);
    });
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "trelvan-codegen: relaunching " + game().string() + "\n");

    const Record rec = read_record(record());
    EXPECT_EQ(rec.args, (std::vector<std::string>{game().string(), "--launcher"}));
    EXPECT_EQ(rec.cwd, root().string());
    ASSERT_EQ(rec.env.count("PATH"), 1u);
    EXPECT_EQ(rec.env.at("PATH"), path_before ? path_before : "");
    EXPECT_EQ(rec.env.count("LD_LIBRARY_PATH"), libs_before ? 1u : 0u);
    if (libs_before) {
        EXPECT_EQ(rec.env.at("LD_LIBRARY_PATH"), libs_before);
    }
    EXPECT_EQ(rec.env.count("HALVIC_TOOLCHAIN_DIR"), 0u);
    EXPECT_EQ(rec.env.count("SKARVEL_FORCE_SETUP"), 0u);

    // The disc beside the game and in the root; the working folder may be
    // any other and gets nothing.
    EXPECT_EQ(placed(kCodegenDiscSidecar),
              (std::vector<std::string>{"/discs/game.cue\n", "<none>", "/discs/game.cue\n", "<none>"}));
    EXPECT_EQ(placed(kCodegenBiosSidecar), std::vector<std::string>(4, "<none>"));
}

// The set the wizard located is kept whole for the built game, the disc it
// starts on among it; a disc that is not the set's is kept alone.
TEST_F(CodegenRelaunch, TheLocatedDiscSetIsKeptForTheBuiltGame) {
    built(game());
    const std::string set = "/away/d1.cue\n/away/Skarvel (Disc 2).cue\n/away/d3.cue\n";
    const auto located = [] {
        const char* paths[] = {"/away/d1.cue", "/away/Skarvel (Disc 2).cue", "/away/d3.cue"};
        // The wizard's record, as its Continue leaves it.
        if (host_persist_setup_discs(nullptr, paths, 3, nullptr) != 1) _exit(93);
    };
    test_support::BoundedRun r = relaunch("/away/Skarvel (Disc 2).cue", located);
    ASSERT_EQ(r.status, 0) << r.output;
    // Root, working folder, beside the game, build folder (the wizard's own).
    EXPECT_EQ(placed(kCodegenDiscSidecar), (std::vector<std::string>{set, "<none>", set, set}));
    r = relaunch("/elsewhere/other.cue", located);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(placed(kCodegenDiscSidecar),
              (std::vector<std::string>{"/elsewhere/other.cue\n", "<none>", "/elsewhere/other.cue\n", set}));
}

TEST_F(CodegenRelaunch, WithoutABuiltGameTheSidecarsGoBesideTheRelaunchedOne) {
    const fs::path other = dir_.path() / "other/Skarvel";
    fs::create_directories(other.parent_path());
    fs::copy_file(RELAUNCH_RECORDER, other);
    built(other);
    g_built_exe[0] = '\0';
    const test_support::BoundedRun r = relaunch("game.cue");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(test_files::read_text(other.parent_path() / kCodegenDiscSidecar), "game.cue\n");
    EXPECT_FALSE(fs::exists(exe_dir() / kCodegenDiscSidecar));
    EXPECT_EQ(read_record(record()).args, (std::vector<std::string>{other.string(), "--launcher"}));
}

// A choice that cannot be remembered (a folder in the disc file's place
// beside the game) is shown to the player before the built game starts; the
// game still starts, and the root's copy is written.
TEST_F(CodegenRelaunch, AChoiceThatCannotBeRememberedIsShownAndTheGameStillStarts) {
    built(game());
    fs::create_directories(exe_dir() / kCodegenDiscSidecar);
    const test_support::BoundedRun r = relaunch("/discs/game.cue", [] {
        host_player_notice_set_box([](int, const char* title, const char* text) {
            std::fprintf(stderr, "box=%s|%s\n", title, text);
            return 0;
        });
    });
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("box=Not saved|The built game starts without these choices remembered:\n" +
                            std::string(kCodegenDiscSidecar) + ": it is a folder, not a file\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(read_record(record()).args, (std::vector<std::string>{game().string(), "--launcher"}));
    EXPECT_TRUE(fs::is_directory(exe_dir() / kCodegenDiscSidecar));
    EXPECT_EQ(test_files::read_text(root() / kCodegenDiscSidecar), "/discs/game.cue\n");
}

TEST_F(CodegenRelaunch, TheBiosToRemember) {
    write_file(root() / "bios/staged.bin", "bios");
    write_file(root() / "bios/from_work.bin", "bios");
    write_file(root() / "bios/from_root.bin", "bios");
    const std::string staged = fs::canonical(root() / "bios/staged.bin").string();
    const std::string from_work = fs::canonical(root() / "bios/from_work.bin").string();
    const std::string from_root = fs::canonical(root() / "bios/from_root.bin").string();
    const std::string none = "<none>";
    const std::string stale = "/old/bios.bin\n";

    struct Case {
        const char* name;
        std::function<void()> prepare;  // in the child, in work()
        std::vector<std::string> bios;  // root, work, beside the game, build
    } cases[] = {
        {"a staged BIOS (named from the root) in the root and beside the game",
         [&] { codegen_copy_text(g_staged_bios, sizeof g_staged_bios, "bios/staged.bin"); },
         {staged + "\n", none, staged + "\n", none}},
        {"the built-in BIOS recorded by a generate removes the project's and the game's",
         [&] {
             EXPECT_EQ(host_persist_setup(nullptr, "/discs/game.cue", ""), 1);
             for (const fs::path& d : {root(), work(), exe_dir(), build()}) write_file(d / kCodegenBiosSidecar, stale);
         },
         {none, stale, none, none}},
        {"a staged BIOS that no longer exists falls to the root's sidecar",
         [&] {
             codegen_copy_text(g_staged_bios, sizeof g_staged_bios, "/gone/bios.bin");
             write_file(work() / kCodegenBiosSidecar, from_work + "\n");
             write_file(root() / kCodegenBiosSidecar, from_root + "\n");
         },
         {from_root + "\n", from_work + "\n", from_root + "\n", none}},
        {"the root's sidecar named from the root",
         [&] { write_file(root() / kCodegenBiosSidecar, "bios/from_root.bin\n"); },
         {from_root + "\n", none, from_root + "\n", none}},
        {"with the project known, another working folder's sidecar is not read",
         [&] { write_file(work() / kCodegenBiosSidecar, from_work + "\n"); },
         {none, from_work + "\n", none, none}},
        {"without a project, the working folder's is read and written",
         [&] {
             g_project_root[0] = '\0';
             write_file(work() / kCodegenBiosSidecar, from_work + "  \n");
         },
         {none, from_work + "\n", from_work + "\n", none}},
        {"a sidecar naming no file is left as it is",
         [&] { write_file(root() / kCodegenBiosSidecar, stale); },
         {stale, none, none, none}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& d : {root(), work(), exe_dir(), build()}) {
            fs::remove(d / kCodegenBiosSidecar);
            fs::remove(d / kCodegenDiscSidecar);
        }
        built(game());
        const test_support::BoundedRun r = relaunch(nullptr, c.prepare);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(placed(kCodegenBiosSidecar), c.bios);
    }
}

// A relaunch that cannot happen returns to the folder it started in with
// the reason for the player: the game's path and the system's error.
TEST_F(CodegenRelaunch, FailuresReturnTheirReasonWithTheGamesPath) {
    std::string nested;
    while (nested.size() + 2 <= size_t(kLauncherPathMax - 1)) nested += "/a";
    if (nested.size() < size_t(kLauncherPathMax - 1)) nested += "b";
    ASSERT_EQ(nested.size(), size_t(kLauncherPathMax - 1));
    const auto exec_failed = [](const std::string& path, int error) {
        return "trelvan-codegen: relaunching " + path + "\ntrelvan-codegen: execv failed: " + std::strerror(error) +
               "\nreturned=The build finished, but the built game could not be started: " + path + " (" +
               std::strerror(error) + "). Start it yourself, or run Generate & rebuild again.\n";
    };
    struct Case {
        const char* name;
        std::string relaunch_path;  // "" none recorded
        std::string err;
    } cases[] = {
        {"no recorded path", "",
         "trelvan-codegen: relaunch requested but no path\nreturned=The build finished, but the launcher recorded no "
         "game to start. Start the built game yourself.\n"},
        {"a folder", exe_dir().string(), exec_failed(exe_dir().string(), EACCES)},
        {"the longest path the launcher keeps is passed on whole", nested, exec_failed(nested, ENOENT)},
        {"a relative path is named from the working folder, not the root", "missing/Skarvel",
         exec_failed((work() / "missing/Skarvel").string(), ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        built(game());
        codegen_copy_text(g_last_relaunch_exe, sizeof g_last_relaunch_exe, c.relaunch_path.c_str());
        const test_support::BoundedRun r = relaunch("game.cue");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, c.err + "cwd=" + work().string() + "\n");
        // A relaunch with nowhere to go records nothing.
        if (c.relaunch_path.empty()) {
            EXPECT_EQ(placed(kCodegenDiscSidecar), std::vector<std::string>(4, "<none>"));
        }
        // The exported form says the same on standard error and ends the
        // process with status 1.
        const test_support::BoundedRun ended = relaunch("game.cue", {}, true);
        EXPECT_EQ(ended.status, 1);
        EXPECT_EQ(ended.output, c.err.substr(0, c.err.find("returned=")));
    }
}

// A game named relative to the working folder starts although the relaunch
// first enters the project root.
TEST_F(CodegenRelaunch, ARelativeGamePathStartsFromTheRoot) {
    fs::create_directories(work() / "bin");
    fs::copy_file(RELAUNCH_RECORDER, work() / "bin/Skarvel");
    built("bin/Skarvel");
    // Both forms start it alike.
    for (const bool or_exit : {false, true}) {
        fs::remove(record());
        const test_support::BoundedRun r = relaunch(nullptr, {}, or_exit);
        ASSERT_EQ(r.status, 0) << r.output;
        const Record rec = read_record(record());
        EXPECT_EQ(rec.args, (std::vector<std::string>{(work() / "bin/Skarvel").string(), "--launcher"}));
        EXPECT_EQ(rec.cwd, root().string());
    }
}

TEST_F(CodegenRelaunch, ARootThatCannotBeEnteredIsReportedAndTheGameStillStarts) {
    built(game());
    const fs::path gone = dir_.path() / "gone";
    codegen_copy_text(g_project_root, sizeof g_project_root, gone.c_str());
    const test_support::BoundedRun r = relaunch(nullptr);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "trelvan-codegen: chdir(" + gone.string() + ") failed: " + std::strerror(ENOENT) +
                            "\ntrelvan-codegen: relaunching " + game().string() + "\n");
    EXPECT_EQ(read_record(record()).cwd, work().string());
}
