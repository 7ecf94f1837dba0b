// The readiness report: the setup host run as a child with
// "--setup-selfcheck" in temporary projects (its standard output read back
// through Python's json, member order kept), the one-line errors, and the
// "overlay_cache" test of the project's game.toml.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/codegen/codegen_entry.h"
#include "support/bounded_child.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "toolchain_fixture.h"

// Checks the one-shot report that the setup host prints about a project, and the reading of one
// game.toml setting behind it. The fixture lays out projects in a temporary folder, starts the
// host there with a filtered environment and captures both output streams in files. Each captured
// report is then judged twice: its raw text for layout, and its members, reread through Python,
// against a list built from the same facts the project was made with. The in-process tests call
// the start-up hook directly: with near misses of the switch, which must return, and with unusable
// descriptors, which must end the process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using toolchain_test::make_pack;
using toolchain_test::write_file;

// The status stays -1 until a run has filled it in, so an unused result cannot pass for a success.
struct ChildRun {
    int status = -1;
    std::string out, err;
};

// Prints each member as name=<value as JSON>, in the order of the text; a
// text that is not one JSON object fails the run.
constexpr const char* kReadReport =
    "import json, sys\n"
    "pairs = json.load(open(sys.argv[1]), object_pairs_hook=lambda p: p)\n"
    "print('\\n'.join(k + '=' + json.dumps(v) for k, v in pairs))\n";

// Decides by prefix on the whole "NAME=value" entry. A prefix ending in "=" drops exactly one
// variable, while one without it drops a family: "HOME=" leaves HOMEPAGE=x alone, but "XDG_" takes
// XDG_DATA_HOME and XDG_CACHE_HOME alike. Without this the developer's own settings would reach
// the child and change its report.
bool keep_variable(const char* entry) {
    for (const char* prefix : {"SKARVEL_", "APPIMAGE=", "DISPLAY=", "WAYLAND_", "HALVIC_", "TRELVAN_", "TOOLCHAIN_DIR=",
                               "MERRIN_", "CMAKE", "HOME=", "XDG_", "TMPDIR=", "LD_LIBRARY_PATH=", "PSX_"}) {
        if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0) return false;
    }
    return true;
}

class CodegenSelfCheck : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"home", "tmp", "app", "outside"}) fs::create_directories(dir_.path() / d);
    }

    // A project at `root`: complete sources or none, and a test pack (Debian's
    // cmake, clang and lld) in its "toolchain" folder.
    void make_project(const fs::path& root, bool sources, bool pack, const std::string& toml = "") {
        // Written even when the text is empty: the file's presence and its content are separate
        // facts for these tests.
        write_file(root / "game.toml", toml);
        write_file(root / "trelvan/trelvan_cli.py", "");
        if (sources) {
            write_file(root / "generated/SCUS_913.46_dispatch.c", "");
            write_file(root / "trelvan/generated/OpenBIOS_full.c", "");
            write_file(root / "trelvan/generated/OpenBIOS_dispatch.c", "const void* OpenBIOS_psx_bios_backend;\n");
        }
        if (pack) make_pack(root / "toolchain", {"1.0.14", toolchain_test::Clang::kGood, false, false});
    }

    // Runs the host to its end and returns its status with both streams. The standard output also
    // stays in out_file(), where members() looks for it, so call members() after the run it should
    // describe and before the next one.
    ChildRun run(const std::vector<std::string>& args, const fs::path& cwd) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (keep_variable(*e)) env.push_back(*e);
        // These four come after the filter, which has already removed any inherited copy of them,
        // so the child's environment never holds two entries of one name.
        env.push_back("APPIMAGE=" + dir_.str("app/skarvel.AppImage"));
        env.push_back("HOME=" + dir_.str("home"));
        env.push_back("TMPDIR=" + dir_.str("tmp"));
        env.push_back("HALVIC_TOOLCHAIN_SKIP_UPDATE=1");
        // The program's own path goes first as argv[0]; the caller's arguments follow in their
        // order.
        std::vector<std::string> argv_text{SKARVEL_SETUP_HOST};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        ChildRun r;
        r.status = test_support::spawn_bounded(argv_text, env, cwd.string(), out_file().string(),
                                               dir_.str("stderr.txt"))
                       .status;
        r.out = test_files::read_text(out_file());
        r.err = test_files::read_text(dir_.path() / "stderr.txt");
        return r;
    }

    // The report's members as Python read them ("" when it could not).
    std::string members() {
        // Parses the file left by the latest run(), not a ChildRun passed in. A failing script
        // gives an empty text, which can never equal what expected() builds, so a malformed report
        // fails the comparison.
        const fs::path script = dir_.path() / "read_report.py";
        write_file(script, kReadReport);
        const fs::path parsed = dir_.path() / "parsed.txt";
        if (test_files::run_program({SKARVEL_PYTHON3, script.string(), out_file().string()}, parsed) != 0) return "";
        return test_files::read_text(parsed);
    }

    fs::path out_file() const { return dir_.path() / "stdout.txt"; }

    // Each test gets its own fixture object, hence its own folder: projects made by one test are
    // not there for another.
    test_support::TempDir dir_{"codegen-selfcheck"};
};

// The members of a report for a project at `root` (written as JSON).
std::string expected(const std::string& root_json, bool sources, bool overlay_cache, bool ready) {
    const char* t = "true";
    const char* f = "false";
    std::ostringstream s;
    s << "display_name=\"Skarvel\"\n"
      << "project_root=" << root_json << "\n"
      << "expected_bios_stem=\"\"\n"
      << "expected_bios_id=\"\"\n"
      << "expected_bios_crc32=null\n"
      << "game_dispatch=\"generated/SCUS_913.46_dispatch.c\"\n"
      << "game_dispatch_present=" << (sources ? t : f) << "\n"
      << "bios_backends_present=" << (sources ? t : f) << "\n"
      << "sources_missing=" << (sources ? f : t) << "\n"
      << "overlay_cache_configured=" << (overlay_cache ? t : f) << "\n"
      << "toolchain_ready=" << (ready ? t : f) << "\n"
      << "toolchain_note=\"\"\n";
    return s.str();
}

// "{" and "}" alone, each member on its own line after two spaces, commas
// after all but the last.
void expect_report_layout(const std::string& out) {
    // Splitting with getline drops the line feeds, so a missing one at the very end would go
    // unnoticed here; the check on the last character of the whole text covers it.
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Twelve members and two braces make 14 lines. A failed assertion returns from this helper
    // only, before the indexing below, and the calling test carries on.
    ASSERT_EQ(lines.size(), 14u) << out;
    EXPECT_EQ(lines.front(), "{");
    EXPECT_EQ(lines.back(), "}");
    EXPECT_EQ(out.back(), '\n');
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("  \"", 0), 0u) << lines[i];
        // Compares two truths, so a missing comma and a surplus one both fail. With 14 lines the
        // members are at 1 to 12: i = 11 gives 13 < 14 and needs a comma, i = 12 gives 14 < 14 and
        // must have none.
        EXPECT_EQ(lines[i].back() == ',', i + 2 < lines.size()) << lines[i];
    }
}

}  // namespace

#ifdef SKARVEL_SETUP_HOST

TEST_F(CodegenSelfCheck, ReportForProjects) {
    const fs::path complete = dir_.path() / "complete";
    // The two settings disagree on purpose: the later line, in another section, wins, so the
    // report must say true.
    make_project(complete, true, true, "[game]\noverlay_cache = false\n[runtime]\noverlay_cache = true\n");
    const fs::path missing = dir_.path() / "missing";
    make_project(missing, false, true);
    const fs::path bare = dir_.path() / "bare";
    make_project(bare, true, false);
    // A folder name JSON must escape: a quote, a backslash and a line feed.
    const fs::path odd = dir_.path() / "we\"ird\\name\nx";
    make_project(odd, false, false);
    const std::string base = dir_.str();

    // The expected status follows the sources alone: 0 where they are present and 2 where they are
    // missing. The project without a pack still ends with 0, although its toolchain_ready is
    // false.
    struct Case {
        const char* name;
        fs::path cwd;
        std::vector<std::string> args;
        int status;
        std::string members;
    } cases[] = {
        {"complete, ready", complete, {"--setup-selfcheck"}, 0, expected("\"" + complete.string() + "\"", true, true, true)},
        {"the switch after other arguments", complete / "deeper", {"--headless", "--fast-boot", "--setup-selfcheck"}, 0,
         expected("\"" + complete.string() + "\"", true, true, true)},
        {"sources missing", missing, {"--setup-selfcheck"}, 2, expected("\"" + missing.string() + "\"", false, false, true)},
        {"no pack", bare, {"--setup-selfcheck"}, 0, expected("\"" + bare.string() + "\"", true, false, false)},
        {"a path JSON escapes", odd, {"--setup-selfcheck"}, 2,
         expected("\"" + base + "/we\\\"ird\\\\name\\nx\"", false, false, false)},
    };
    // The second case starts in this subfolder and must still name its parent as the project root.
    // The table above only stores the path, so the folder has to exist before the loop starts the
    // child in it.
    fs::create_directories(complete / "deeper");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun r = run(c.args, c.cwd);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        expect_report_layout(r.out);
        EXPECT_EQ(members(), c.members) << r.out;
        // The report is all this run did: no window, nothing of start-up.
        EXPECT_EQ(r.err, "trelvan: main() entered\n");
    }
}

TEST_F(CodegenSelfCheck, OutsideAnyProjectOnlyTheErrorLine) {
    // The start folder is empty and this test makes no project beside it, so there is no game.toml
    // for the host to find in the temporary folder.
    const ChildRun r = run({"--setup-selfcheck"}, dir_.path() / "outside");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"error\": \"project root not found\"}\n");
}

TEST_F(CodegenSelfCheck, SwitchWithAValueIsNotTheSwitch) {
    const fs::path project = dir_.path() / "complete";
    make_project(project, true, false);
    const ChildRun r = run({"--headless", "--setup-selfcheck=1"}, project);
    // Start-up went on past the early hook: more than its first line on
    // standard error, and no report.
    EXPECT_EQ(r.out.find("project_root"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("trelvan: main() entered\n"), std::string::npos);
    // The exit status is left unchecked, since this test is only about whether start-up continued;
    // a longer standard error shows that it did.
    EXPECT_GT(r.err.size(), std::strlen("trelvan: main() entered\n")) << r.err;
}

#endif  // SKARVEL_SETUP_HOST

TEST(CodegenSelfCheckInProcess, WithoutTheSwitchStartUpGoesOn) {
    // Three near misses: a value attached, one letter too many, and one dash too few. They are
    // held in strings because argv needs writable characters that outlive the call.
    std::string args[] = {"skarvel", "--setup-selfcheck=1", "--setup-selfcheckx", "-setup-selfcheck"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
    // The hook returns 0 to let start-up go on. Had it taken one of these for the switch, it would
    // have ended the process, and the test program with it.
    EXPECT_EQ(trelvan_codegen_host_forward_if_built(&kCodegenConfig, 4, argv), 0);
    // The program name is never the switch.
    std::string only = kCodegenSelfCheckSwitch;
    char* self[] = {only.data(), nullptr};
    EXPECT_EQ(trelvan_codegen_host_forward_if_built(&kCodegenConfig, 1, self), 0);
    EXPECT_EQ(trelvan_codegen_host_forward_if_built(&kCodegenConfig, 0, nullptr), 0);
}

TEST(CodegenSelfCheckInProcess, NoDescriptorGivesItsErrorLine) {
    // A copy, so that clearing the target leaves the shared descriptor intact for the other tests.
    CodegenConfig no_target = kCodegenConfig;
    no_target.cmake_target = nullptr;
    const CodegenConfig* configs[] = {nullptr, &no_target};
    for (const CodegenConfig* config : configs) {
        // Runs through the bounded helper because the hook is expected not to return. Reaching the
        // 99 would show up as a wrong status.
        const test_support::BoundedRun r = test_support::run_bounded([config](int fd) {
            // The hook writes its line to standard output, so descriptor 1 is pointed at the
            // helper's descriptor for the text to arrive in r.output.
            dup2(fd, 1);
            std::string args[] = {"skarvel", "--setup-selfcheck"};
            char* argv[] = {args[0].data(), args[1].data(), nullptr};
            trelvan_codegen_host_forward_if_built(config, 2, argv);
            return 99;  // the report ends the process
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "{\"error\": \"no codegen host config linked\"}\n");
    }
}

TEST(CodegenOverlayCache, LastCountingLineDecides) {
    test_support::TempDir dir("overlay-cache");
    // A null text normally means that no file is written. Combined with configured = true it marks
    // the one row whose text is computed in the loop.
    struct Case {
        const char* name;
        const char* toml;  // null: no game.toml
        bool configured;
    } cases[] = {
        {"true after false", "overlay_cache = false\n[runtime]\noverlay_cache = true\n", true},
        {"false after true", "overlay_cache = true\noverlay_cache = false\n", false},
        {"a longer key does not count", "overlay_cache = true\noverlay_cache_dir = true\n", true},
        {"only a longer key", "overlay_cache_dir = true\n", false},
        {"a tab before the equals sign", "\t overlay_cache\t= true\n", true},
        {"no space at all", "overlay_cache=true", true},
        {"a value starting with true", "overlay_cache = truex\n", true},
        {"a quoted value", "overlay_cache = \"true\"\n", false},
        {"a commented line", "# overlay_cache = true\n", false},
        {"no equals sign", "overlay_cache true\n", false},
        {"in any section", "[game]\n[runtime.deep]\n  overlay_cache   =   true # yes\n", true},
        {"a line of 511 bytes is one line", nullptr, true},
        {"no game.toml", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one folder, so the previous row's file must go first; otherwise the row
        // without a game.toml would read an old one. Removing a file that is not there is no
        // error.
        fs::remove(dir.path() / "game.toml");
        if (c.toml) write_file(dir.path() / "game.toml", c.toml);
        if (!c.toml && c.configured) {
            // The key after padding that fills the line to 511 bytes (line
            // feed included): the line is still read whole.
            const std::string key = "overlay_cache = true";
            // The key text is 20 characters, so 490 spaces, the key and the line feed make 490 +
            // 20 + 1 = 511 bytes.
            write_file(dir.path() / "game.toml", std::string(510 - key.size(), ' ') + key + "\n");
        }
        EXPECT_EQ(codegen_overlay_cache_configured(dir.str().c_str()), c.configured);
    }
    // A null root is a valid question and is answered with false.
    EXPECT_FALSE(codegen_overlay_cache_configured(nullptr));
    EXPECT_FALSE(codegen_overlay_cache_configured(""));
}
