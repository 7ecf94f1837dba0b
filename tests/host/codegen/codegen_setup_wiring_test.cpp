// The setup wizard's slots in the launcher's configuration record, slot by
// slot, for temporary projects: complete or missing sources, forced setup,
// no project at all, the build folder's edges, the disc list, the built
// executable's name and the generate stamp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "host/codegen/codegen_entry.h"
#include "host/codegen/codegen_setup.h"
#include "host/codegen_startup_hooks.h"
#include "toolchain_fixture.h"

namespace {

using toolchain_test::write_file;
namespace fs = std::filesystem;

// Relative to the project folder. make_project writes it only for complete sources, together with
// the two OpenBIOS files.
constexpr const char* kDispatch = "generated/SCUS_913.46_dispatch.c";

// Gives a test a sandbox in which a project can be found only through SKARVEL_PROJECT_ROOT. The
// usual path is make_project, then apply, then expect_record against one of the expected records.
// Besides filling the record, apply leaves its findings in the g_ variables (project root, build
// folder, built executable, notes, discs). Those are shared process state, so they describe the
// most recent call and must be read before the next one.
class CodegenSetupWiring : public toolchain_test::Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        // The starting folder has to be saved before the chdir below, as TearDown returns to it.
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
        // Nothing around the test binary or the working folder is found.
        write_file(dir_.str("nowhere/skarvel"), "");
        host_env_set("APPIMAGE", dir_.str("nowhere/skarvel").c_str());
        ASSERT_EQ(chdir(tmp().c_str()), 0);
        // An empty value acts as unset for these variables: no project root, no chosen build
        // folder, setup not forced. Tests therefore begin from the same state whatever the
        // surrounding environment holds.
        for (const char* name : {"SKARVEL_PROJECT_ROOT", "SKARVEL_BUILD_DIR", "SKARVEL_FORCE_SETUP"}) {
            host_env_set(name, "");
        }
    }
    void TearDown() override {
        // Leave the sandbox's folder before the base class's own teardown runs.
        EXPECT_EQ(chdir(cwd_.c_str()), 0);
        Sandbox::TearDown();
    }

    // A project with its script and configuration; complete sources on request.
    void make_project(bool sources, const std::string& config = "[game]\ntitle = \"x\"\n") {
        // Adds or rewrites files but removes none. Calling it with sources false after a call with
        // true would still leave complete sources, so a test that needs them missing must start
        // from an empty project folder.
        write_file(project() + "/game.toml", config);
        write_file(project() + "/trelvan/trelvan_cli.py", "");
        if (sources) {
            write_file(project() + "/" + kDispatch, "");
            write_file(project() + "/trelvan/generated/OpenBIOS_full.c", "");
            write_file(project() + "/trelvan/generated/OpenBIOS_dispatch.c", "void* OpenBIOS_psx_bios_backend;\n");
        }
        // Without this the project would not be discovered, since SetUp closes the other routes.
        host_env_set("SKARVEL_PROJECT_ROOT", project().c_str());
    }
    // The tests fill this file with a time in whole seconds since the epoch, as decimal text and a
    // newline.
    std::string stamp() const { return project() + "/.trelvan_last_generate"; }

    RiravuLauncherCConfig apply() {
        RiravuLauncherCConfig c;
        // Clearing with memset also zeroes padding bytes, which matters because records are later
        // compared with memcmp. A slot the wizard leaves alone therefore reads as zero or null.
        std::memset(&c, 0, sizeof c);
        trelvan_codegen_host_apply(&c, &kCodegenConfig);
        return c;
    }

    // What every wiring of a found project sets: persisting and generate.
    static RiravuLauncherCConfig generate_record() {
        RiravuLauncherCConfig c;
        // Cleared the same way as the record in apply, so that the byte comparison in
        // expect_record sees equal padding.
        std::memset(&c, 0, sizeof c);
        c.codegen_host = 1;
        c.persist_setup = host_persist_setup;
        c.generate = host_prepare_generate;
        c.offer_generate = 1;
        c.generate_uses_media = 1;  // the disc the wizard holds, not a second pick
        c.generate_title = "Generate BIOS + game C & rebuild";
        c.generate_progress = "Generating BIOS + game sources\xE2\x80\xA6";
        c.generate_done = "Sources ready \xE2\x80\x94 building\xE2\x80\xA6";
        return c;
    }
    // The record every full wiring gives, before the setup decision.
    static RiravuLauncherCConfig full_record() {
        // The slots for required setup, required generating and discs stay zero here. A test
        // expecting otherwise sets them on the returned copy, and replaces action_note when a
        // different note is due.
        RiravuLauncherCConfig c = generate_record();
        c.action_title = "Generate & rebuild\xE2\x80\xA6";
        c.action_note = kCodegenConfig.rebuild_help;
        c.rebuild = host_rebuild_game;
        c.offer_rebuild = 1;
        c.rebuild_relaunches = 1;
        c.rebuild_progress = "Building\xE2\x80\xA6";
        c.rebuild_done = "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6";
        c.offer_toolchain = 1;
        c.toolchain_ready = host_toolchain_is_ready;
        c.ensure_toolchain = host_ensure_toolchain_with_progress;
        c.toolchain_update_available = host_toolchain_update_available;
        c.toolchain_repair_note = host_toolchain_repair_note;
        c.pgo_optimize = host_pgo_optimize;
        c.pgo_progress = "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6";
        c.pgo_done = "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6";
        return c;
    }
    // The generate-only form of the same record.
    static RiravuLauncherCConfig generate_only_record() {
        // Building on generate_record leaves the rebuild, toolchain and optimize slots null or
        // zero, which is how this form says that no build is offered. The finished text is
        // replaced because the shared one announces a build that would not follow.
        RiravuLauncherCConfig c = generate_record();
        c.generate_done = "Sources generated. Build the game yourself, then start it.";
        c.action_title = "Generate sources\xE2\x80\xA6";
        c.action_note = kCodegenConfig.generate_only_help;
        return c;
    }

    std::string cwd_;
};

// Slot-by-slot comparison with readable failures: texts by content, the
// rest by value.
void expect_record(const RiravuLauncherCConfig& got, const RiravuLauncherCConfig& want, const char* row) {
    auto text = [](const char* t) { return t ? std::string(t) : std::string("<null>"); };
// The stringized field name goes into the failure message next to the row name. EXPECT rather than
// ASSERT lets one run report several wrong slots of the same record.
#define SLOT(f) EXPECT_EQ(got.f, want.f) << row << ": " #f
#define TEXT(f) EXPECT_EQ(text(got.f), text(want.f)) << row << ": " #f
    SLOT(codegen_host);
    SLOT(setup_required);
    SLOT(generate_required);
    SLOT(persist_setup);
    SLOT(persist_user);
    SLOT(discs);
    SLOT(disc_count);
    SLOT(persist_discs);
    SLOT(generate);
    SLOT(offer_generate);
    SLOT(generate_uses_media);
    TEXT(generate_title);
    TEXT(generate_progress);
    TEXT(generate_done);
    TEXT(action_title);
    TEXT(action_note);
    SLOT(rebuild);
    SLOT(offer_rebuild);
    SLOT(rebuild_relaunches);
    TEXT(rebuild_progress);
    TEXT(rebuild_done);
    SLOT(offer_toolchain);
    SLOT(toolchain_ready);
    SLOT(ensure_toolchain);
    SLOT(toolchain_update_available);
    SLOT(toolchain_repair_note);
    SLOT(pgo_optimize);
    TEXT(pgo_progress);
    TEXT(pgo_done);
    SLOT(fmv_timing);
#undef SLOT
#undef TEXT
    // Beyond the named slots nothing else is touched.
    RiravuLauncherCConfig a;
    // The arguments are const, so the byte comparison works on copies. Their text pointers are
    // nulled because equal wording may live at different addresses, and TEXT has already compared
    // the content. A new text slot needs both a TEXT line above and a place among the nulled ones,
    // or its address would be compared.
    RiravuLauncherCConfig b;
    std::memcpy(&a, &got, sizeof a);
    std::memcpy(&b, &want, sizeof b);
    for (RiravuLauncherCConfig* c : {&a, &b}) {
        c->action_note = nullptr;
        for (const char** t : {&c->generate_title, &c->generate_progress, &c->generate_done, &c->action_title,
                               &c->rebuild_progress, &c->rebuild_done, &c->pgo_progress, &c->pgo_done}) {
            *t = nullptr;
        }
    }
    // Includes slots not named above as well as padding, so both records must have begun as zeroed
    // memory.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << row << ": a slot outside the wizard's changed";
}

}  // namespace

// Each row builds a project on disk, applies the wizard and checks the record, the fate of the
// stamp, the g_ paths and whether a startable game is reported. The stamp is expected to go when
// the sources are complete, setup is not forced and no generate is unfinished; in the other cases
// it stays.
TEST_F(CodegenSetupWiring, CompleteSourcesAndForcedSetup) {
    // What the next start checks is written last: a job that did not finish
    // leaves its marker, and the marker outweighs what that job may have
    // written; a game built before it, older than the marker, stays the last
    // good build, which the wizard offers.
    enum Built { kBuilt, kNotBuilt, kNotExecutable, kRebuildWroteIt, kRebuildLeftIt, kGenerateUnfinished };
    const char* const unfinished_note =
        "The last Generate & rebuild did not finish (it failed, or the window was closed during it), so nothing it "
        "made is used. Run it again.";
    const char* const last_good_note =
        "The last Generate & rebuild did not finish (it failed, or the window was closed during it), so nothing it "
        "made is used. The game built before it is unchanged: continue with that last good build, or run Generate "
        "& rebuild again.";
    // The two flags part ways in the last-good rows: setup is required, so the wizard opens, but
    // generating is not, so the player may continue with the older game. In the remaining rows
    // they are equal.
    const struct {
        const char* name;
        const char* force;
        bool sources;
        Built built;
        bool required;
        bool generate_required;
        const char* note;  // null: the loop note for missing sources, else the rebuild help
        bool stamp_kept;
    } rows[] = {
        {"complete and built, not forced", "", true, kBuilt, false, false, nullptr, false},
        {"complete, the built game missing", "", true, kNotBuilt, true, true, nullptr, false},
        {"complete, the built game cannot start", "", true, kNotExecutable, true, true, nullptr, false},
        {"the rebuild unfinished, the game written since", "", true, kRebuildWroteIt, true, true, unfinished_note,
         false},
        {"the rebuild unfinished, the game older", "", true, kRebuildLeftIt, true, false, last_good_note, false},
        {"a generate unfinished, the game built before it", "", true, kGenerateUnfinished, true, false,
         last_good_note, true},
        {"forced with \"1\"", "1", true, kBuilt, true, true, nullptr, true},
        {"forced by any value not starting with 0", "yes", true, kBuilt, true, true, nullptr, true},
        {"\"0\" is not forced", "0", true, kBuilt, false, false, nullptr, false},
        {"\"0 please\" is not forced", "0 please", true, kBuilt, false, false, nullptr, false},
        {"missing sources", "", false, kBuilt, true, true, nullptr, true},
    };
    // Rebuild markers get the real time of writing, while the game is moved a full hour to either
    // side of this moment. With a marker at 12:00, a game stamped 13:00 counts as written by the
    // unfinished job and one stamped 11:00 as the last good build. The wide margin keeps coarse
    // file times from blurring the order.
    const auto now = fs::file_time_type::clock::now();
    for (const auto& r : rows) {
        make_project(r.sources);
        host_env_set("SKARVEL_FORCE_SETUP", r.force);
        fs::create_directories(project() + "/build-release");
        const std::string exe = project() + "/build-release/Skarvel";
        const std::string rebuild_marker = project() + "/.trelvan_rebuild_unfinished";
        // The third argument decides whether the file can be executed. With it false the game
        // exists but cannot start, and the row expects the same record as for a missing game.
        if (r.built != kNotBuilt) write_file(exe, "", r.built != kNotExecutable);
        if (r.built == kRebuildWroteIt || r.built == kRebuildLeftIt) write_file(rebuild_marker, "");
        if (r.built == kRebuildWroteIt) fs::last_write_time(exe, now + std::chrono::hours(1));
        if (r.built == kRebuildLeftIt) fs::last_write_time(exe, now - std::chrono::hours(1));
        // Written after the game, whose time is left untouched in this row, so the game counts as
        // built before the unfinished generate.
        if (r.built == kGenerateUnfinished) write_file(project() + "/.trelvan_generate_unfinished", "");
        // A stamp from five minutes ago: a note only when the sources are
        // missing and setup is not forced.
        write_file(stamp(), std::to_string(std::time(nullptr) - 300) + "\n");
        const RiravuLauncherCConfig got = apply();
        // Must follow apply, because g_loop_note, used below for missing sources, is filled by
        // that call. Comparing with the variable checks that the note reaches the record without
        // fixing its wording here.
        RiravuLauncherCConfig want = full_record();
        want.setup_required = r.required;
        want.generate_required = r.generate_required;
        if (!r.sources) want.action_note = g_loop_note;
        // Comes last so that a row's own note wins over the defaults.
        if (r.note) want.action_note = r.note;
        expect_record(got, want, r.name);
        EXPECT_EQ(fs::exists(stamp()), r.stamp_kept) << r.name;
        EXPECT_TRUE(g_tools_available) << r.name;
        EXPECT_EQ(std::string(g_project_root), project()) << r.name;
        EXPECT_EQ(std::string(g_config_path), project() + "/game.toml") << r.name;
        EXPECT_EQ(std::string(g_cli_path), project() + "/trelvan/trelvan_cli.py") << r.name;
        // The path is named even where nothing was built: the row with the missing game expects it
        // too.
        EXPECT_EQ(std::string(g_built_exe), exe) << r.name;
        // What the setup host tells the player to start is that same game.
        EXPECT_EQ(codegen_locate_built_game(&kCodegenConfig),
                  r.built == kBuilt || r.built == kRebuildLeftIt || r.built == kGenerateUnfinished ? 1 : 0)
            << r.name;
        // Markers, the game, the stamp and the sources must not reach the next row. The final row,
        // for instance, would otherwise find the complete sources of the one before it.
        fs::remove_all(project());
    }
}

// Same files as the missing-sources row of the table, with a stamp 300 seconds old, but with setup
// forced. There the loop note appears; here the rebuild help stays as the note and g_loop_note is
// empty.
TEST_F(CodegenSetupWiring, ForcedSetupAsksForNoNote) {
    make_project(false);
    fs::create_directories(project() + "/build-release");
    write_file(stamp(), std::to_string(std::time(nullptr) - 300) + "\n");
    host_env_set("SKARVEL_FORCE_SETUP", "1");
    RiravuLauncherCConfig want = full_record();
    want.setup_required = want.generate_required = 1;
    expect_record(apply(), want, "forced, missing sources, fresh stamp");
    EXPECT_STREQ(g_loop_note, "");
    EXPECT_TRUE(fs::exists(stamp()));
}

TEST_F(CodegenSetupWiring, NoProjectAnywhere) {
    // The value of force describes what is already in effect, not what is about to be set. The
    // first pass runs with the empty value from SetUp, and the end of that pass sets "1" for the
    // second.
    for (const char* force : {"", "1"}) {
        const RiravuLauncherCConfig got = apply();
        RiravuLauncherCConfig want;
        std::memset(&want, 0, sizeof want);
        want.codegen_host = 1;
        want.setup_required = want.generate_required = force[0] ? 1 : 0;
        // A plain byte comparison is enough because the expected texts are all null, so no address
        // can differ for equal wording.
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "forced: " << force;
        EXPECT_FALSE(g_tools_available);
        host_env_set("SKARVEL_FORCE_SETUP", "1");
    }
    // A project whose configuration file is missing stops after the
    // host-present slot too (discovery needs only the marker and script).
    static const CodegenConfig other_config = [] {
        // Static storage keeps the descriptor valid beyond the call; g_codegen_config holds a
        // descriptor's address, as the exported-entry test shows.
        CodegenConfig c = kCodegenConfig;
        c.config_file = "other.toml";
        return c;
    }();
    make_project(true);
    // The loop above left setup forced, which would raise both required flags in the record
    // expected below.
    host_env_set("SKARVEL_FORCE_SETUP", "");
    RiravuLauncherCConfig got;
    std::memset(&got, 0, sizeof got);
    trelvan_codegen_host_apply(&got, &other_config);
    RiravuLauncherCConfig want;
    std::memset(&want, 0, sizeof want);
    want.codegen_host = 1;
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
    // Null pointers and an invalid descriptor do nothing.
    static const CodegenConfig invalid = [] {
        CodegenConfig c = kCodegenConfig;
        c.exe_basename = nullptr;
        return c;
    }();
    // Starting from zero again lets the final check show that not even the host-present slot was
    // written. The result 0 marks a refused call, where the exported entry's success gives 1.
    std::memset(&got, 0, sizeof got);
    EXPECT_EQ(trelvan_codegen_host_apply(&got, &invalid), 0);
    EXPECT_EQ(trelvan_codegen_host_apply(&got, nullptr), 0);
    EXPECT_EQ(trelvan_codegen_host_apply(nullptr, &kCodegenConfig), 0);
    EXPECT_EQ(got.codegen_host, 0);
}

TEST_F(CodegenSetupWiring, TheExportedEntryWiresThisGame) {
    make_project(true);
    // Without a startable game the two required flags would be set, and the plain full record
    // would not match.
    write_file(project() + "/build-release/Skarvel", "", true);
    RiravuLauncherCConfig got;
    std::memset(&got, 0, sizeof got);
    EXPECT_EQ(psx_game_codegen_setup_apply(&got), 1);
    expect_record(got, full_record(), "exported entry");
    EXPECT_EQ(g_codegen_config, &kCodegenConfig);
}

TEST_F(CodegenSetupWiring, TheBuildFolderEdge) {
    make_project(true);
    // SKARVEL_BUILD_DIR is taken as given: an executable path of 1099
    // characters fits, 1100 does not and the wizard becomes generate-only.
    for (const size_t length : {size_t(1099), size_t(1100)}) {
        // The subtracted parts are "/build/" (7), the slash before the name (1) and "Skarvel" (7).
        // For 1099 that leaves 1084 letters, a folder name of 1091 and a full path of 1091 + 1 + 7
        // = 1099.
        const std::string dir = "/build/" + std::string(length - 7 - 1 - 7, 'b');
        ASSERT_EQ(dir.size() + 1 + std::strlen("Skarvel"), length);
        host_env_set("SKARVEL_BUILD_DIR", dir.c_str());
        const RiravuLauncherCConfig got = apply();
        if (length == 1099) {
            // Nothing is built there: the wizard offers the build.
            RiravuLauncherCConfig want = full_record();
            want.setup_required = want.generate_required = 1;
            expect_record(got, want, "1099");
            EXPECT_EQ(std::string(g_built_exe), dir + "/Skarvel");
            EXPECT_EQ(std::string(g_build_dir), dir);
        } else {
            // Neither required flag is set in this record: the sources are complete, and a missing
            // game does not call for setup when no build can be offered.
            expect_record(got, generate_only_record(), "1100");
            // A path that does not fit is dropped whole, together with its folder, rather than cut
            // short.
            EXPECT_STREQ(g_built_exe, "");
            EXPECT_STREQ(g_build_dir, "");
        }
    }
}

// Relative project and build folders are named from the working folder at
// start-up, once: the build lands there and the relaunch, which enters the
// project first, names the same folders.
TEST_F(CodegenSetupWiring, RelativeFoldersAreResolvedAtStartUp) {
    make_project(true);
    // The relative names in the rows are meant from the sandbox's top folder, not from the
    // temporary folder SetUp entered.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // Asked from the system because the resolved names start from the working folder as the system
    // reports it, which can differ from the sandbox's spelling when a symbolic link is involved.
    const std::string parent = fs::current_path().string();
    const std::string absolute_build = dir_.str("elsewhere/out");
    // Relative names are joined to the working folder and their dot parts folded, so "tmp/../out"
    // becomes the parent plus "/out", while the trailing slash of "./project/" survives. Absolute
    // and empty values come back unchanged.
    const struct {
        const char* name;
        std::string root, build;              // as set
        std::string want_root, want_build;    // the variables afterwards
    } rows[] = {
        {"relative", "project", "out", parent + "/project", parent + "/out"},
        {"dotted", "./project/", "tmp/../out", parent + "/project/", parent + "/out"},
        {"absolute and empty are left", project(), "", project(), ""},
        {"absolute build folder", "project", absolute_build, parent + "/project", absolute_build},
    };
    for (const auto& r : rows) {
        // The variables are set through the host's own functions and in the process environment,
        // as the checks below read both and expect the same resolved names.
        host_env_set("SKARVEL_PROJECT_ROOT", r.root.c_str());
        host_env_set("SKARVEL_BUILD_DIR", r.build.c_str());
        setenv("SKARVEL_PROJECT_ROOT", r.root.c_str(), 1);
        setenv("SKARVEL_BUILD_DIR", r.build.c_str(), 1);
        char program[] = "skarvel";
        char* argv[] = {program, nullptr};
        // This call does the resolving, so it must come before apply. It returns 0 because no
        // built game exists to hand over to, and control comes back to the test.
        EXPECT_EQ(trelvan_codegen_host_forward_if_built(&kCodegenConfig, 1, argv), 0);
        std::string root, build;
        ASSERT_TRUE(host_env_get("SKARVEL_PROJECT_ROOT", &root));
        ASSERT_TRUE(host_env_get("SKARVEL_BUILD_DIR", &build));
        EXPECT_EQ(root, r.want_root) << r.name;
        EXPECT_EQ(build, r.want_build) << r.name;
        EXPECT_STREQ(std::getenv("SKARVEL_PROJECT_ROOT"), r.want_root.c_str()) << r.name;
        EXPECT_STREQ(std::getenv("SKARVEL_BUILD_DIR"), r.want_build.c_str()) << r.name;
        apply();
        EXPECT_EQ(std::string(g_project_root), r.want_root) << r.name;
        // An empty build variable falls back to the descriptor's folder inside the project, even
        // though that folder does not exist yet.
        EXPECT_EQ(std::string(g_build_dir), r.want_build.empty() ? project() + "/build-release" : r.want_build)
            << r.name;
    }
    // setenv changes the whole process, so the values would otherwise outlast this test.
    unsetenv("SKARVEL_PROJECT_ROOT");
    unsetenv("SKARVEL_BUILD_DIR");
}

TEST_F(CodegenSetupWiring, BuildFolderCandidates) {
    // A null folder name is a valid descriptor, unlike the null executable name refused in the
    // no-project test: rebuilding is still wired for it.
    static const CodegenConfig unnamed = [] {
        CodegenConfig c = kCodegenConfig;
        c.build_dir_name = nullptr;
        return c;
    }();
    // The search takes the first existing folder, starting with the descriptor's name, then build,
    // then build-ci. When none exists it settles on the descriptor's name, or on build-release if
    // there is none.
    const struct {
        const char* name;
        const CodegenConfig* descriptor;
        std::vector<const char*> existing;
        const char* want;
    } rows[] = {
        {"none exists: the named folder", &kCodegenConfig, {}, "build-release"},
        {"none exists, no name: build-release", &unnamed, {}, "build-release"},
        {"the named folder first", &kCodegenConfig, {"build", "build-ci", "build-release"}, "build-release"},
        {"then build", &kCodegenConfig, {"build", "build-ci"}, "build"},
        {"then build-ci", &kCodegenConfig, {"build-ci"}, "build-ci"},
        {"no name: build first", &unnamed, {"build", "build-release"}, "build"},
    };
    make_project(true);
    for (const auto& r : rows) {
        // Folders from the previous row would change the search, so the candidates are cleared
        // before the row's own are made.
        for (const char* d : {"build", "build-ci", "build-release"}) fs::remove_all(project() + "/" + d);
        for (const char* d : r.existing) fs::create_directories(project() + "/" + d);
        RiravuLauncherCConfig got;
        std::memset(&got, 0, sizeof got);
        trelvan_codegen_host_apply(&got, r.descriptor);
        EXPECT_EQ(std::string(g_build_dir), project() + "/" + r.want) << r.name;
        // A missing rebuild callback would mean that the wizard had fallen back to generate-only.
        EXPECT_NE(got.rebuild, nullptr) << r.name;
    }
    fs::remove_all(project() + "/build-ci");
    write_file(project() + "/build-ci", "not a folder");
    RiravuLauncherCConfig got;
    std::memset(&got, 0, sizeof got);
    trelvan_codegen_host_apply(&got, &kCodegenConfig);
    EXPECT_EQ(std::string(g_build_dir), project() + "/build-release");
}

// A small file in the build folder may name the executable. Its first line is used once trailing
// white space is gone; an empty, absolute or escaping name gives way to the descriptor's Skarvel.
// No executable is created, because only the resulting path is checked.
TEST_F(CodegenSetupWiring, TheBuiltExecutablesName) {
    make_project(true);
    const std::string build = project() + "/build-release";
    fs::create_directories(build);
    const std::string name_file = build + "/trelvan_exe_name-psx-runtime.txt";
    const std::string long_name(255, 'n');
    // A name escapes when ".." stands as a whole path part, with a backslash counting as a
    // separator too. That refuses "bin\..\..\game" but accepts "game..v2", where the dots belong
    // to a longer name.
    const struct {
        const char* name;
        const char* content;  // null: no file
        std::string want;
    } rows[] = {
        {"no file", nullptr, "Skarvel"},
        {"first line, trailing white space removed", "Skarvel-Pro \t\r\nsecond\n", "Skarvel-Pro"},
        {"a sub-folder of the build", "bin/Skarvel\n", "bin/Skarvel"},
        {"empty line", "\n", "Skarvel"},
        {"white space only", "  \t\n", "Skarvel"},
        {"leaving the build folder", "../outside/game\n", "Skarvel"},
        {"leaving through a backslash", "bin\\..\\..\\game\n", "Skarvel"},
        {"an absolute path", "/usr/bin/game\n", "Skarvel"},
        {"dots inside a name are fine", "game..v2\n", "game..v2"},
    };
    for (const auto& r : rows) {
        // Removed first so that a row with null content really runs without the file.
        fs::remove(name_file);
        if (r.content) write_file(name_file, r.content);
        apply();
        EXPECT_EQ(std::string(g_built_exe), build + "/" + r.want) << r.name;
    }
    // The name is at most 255 characters.
    write_file(name_file, long_name + "tail\n");
    apply();
    // The line holds 259 characters; the first 255 are kept and "tail" is cut off, rather than the
    // whole name being refused.
    EXPECT_EQ(std::string(g_built_exe), build + "/" + long_name);
}

TEST_F(CodegenSetupWiring, TheDiscListReachesTheRecord) {
    make_project(true, "[game]\ndiscs = [\n  \"discs/one.cue\",\n  \"discs/two.cue\"\n]\n");
    // With a startable game in place the required flags stay zero, leaving the disc slots as the
    // sole difference from the full record.
    write_file(project() + "/build-release/Skarvel", "", true);
    const RiravuLauncherCConfig got = apply();
    RiravuLauncherCConfig want = full_record();
    // The record points at the shared g_launcher_discs array, so a later apply may change what an
    // earlier record shows.
    want.discs = g_launcher_discs;
    want.disc_count = 2;
    want.persist_discs = host_persist_setup_discs;
    expect_record(got, want, "two discs");
    // Stops the test before the entries below are indexed if the list is shorter than expected.
    ASSERT_EQ(g_disc_count, 2);
    // Paths from the configuration are taken from the project folder, and disc numbers start at 1,
    // so index 1 holds number 2.
    EXPECT_EQ(std::string(got.discs[0].path), project() + "/discs/one.cue");
    EXPECT_EQ(got.discs[1].number, 2);

    // One disc: no list and no disc-set callback.
    make_project(true, "[game]\ndiscs = [\"discs/one.cue\"]\n");
    // The rewritten configuration replaces the first one while the built game stays. Disc slots
    // are expected null and zero again, so nothing of the earlier two-disc list may carry over
    // into a new record.
    expect_record(apply(), full_record(), "one disc");
}
