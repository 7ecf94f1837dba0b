// Project discovery, the sources-missing test, path conventions and the
// readiness report's JSON strings, in temporary trees.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/codegen/codegen_host.h"
#include "host/codegen/codegen_setup.h"
#include "host/codegen_startup_hooks.h"
#include "host/player_notice.h"
#include "launcher/launcher_host_records.h"
#include "host/host_env_overlay.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Creates the folders above the file as needed. An existing file is emptied and rewritten, not
// appended to.
void touch(const fs::path& p, const std::string& text = "") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Two marker files make a folder a project, and empty ones are enough. Without the script the
// folder is only half a project, which discovery must refuse.
void make_project(const fs::path& root, bool with_script = true) {
    touch(root / "game.toml");
    if (with_script) touch(root / "trelvan/trelvan_cli.py");
}

// Discovery depends on process-wide state: the descriptor pointer, the root buffer, the
// environment overlay and the working folder. SetUp gives each test a known start, and TearDown
// puts the working folder back and clears the rest.
class CodegenDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        codegen_host_reset_state();
        host_env_clear();
        g_codegen_config = &kCodegenConfig;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
        // The executable's folder is placed by APPIMAGE in every case, so
        // nothing around the test binary is ever found.
        exe_ = tree_.path() / "nowhere/app/skarvel";
        touch(exe_);
        host_env_set("APPIMAGE", exe_.c_str());
        host_env_set("SKARVEL_PROJECT_ROOT", "");
    }
    void TearDown() override {
        // The working folder must leave the temporary tree here, because tree_ is destroyed after
        // TearDown.
        EXPECT_EQ(chdir(cwd_.c_str()), 0);
        codegen_host_reset_state();
        host_env_clear();
    }
    // A failed ASSERT ends only this helper; the calling test runs on from the old folder with the
    // failure recorded.
    void enter(const fs::path& dir) {
        fs::create_directories(dir);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }

    test_support::TempDir tree_;
    fs::path exe_;
    std::string cwd_;
};

}  // namespace

TEST_F(CodegenDiscovery, DiscoveryOrder) {
    const fs::path root = tree_.path() / "proj";
    make_project(root);

    // The variable names the one project used, even from inside another:
    // a folder that is no project is said, never replaced by the other.
    const fs::path half = tree_.path() / "half";
    make_project(half, false);
    const fs::path file = tree_.path() / "file";
    touch(file);
    const fs::path named = tree_.path() / "named";
    make_project(named);
    // The ending shared by the refusals; a row supplies just the part that differs.
    const std::string mend =
        ".\n\nSet SKARVEL_PROJECT_ROOT to the project's folder (the one holding game.toml and "
        "trelvan/trelvan_cli.py), or unset it and start this program from inside the project. No other project is "
        "used while SKARVEL_PROJECT_ROOT is set.";
    const struct {
        const char* name;
        fs::path variable;
        int found;
        std::string problem;  // after "SKARVEL_PROJECT_ROOT names "<variable>", which is not ... project: "
    } rows[] = {
        {"a file", file, 0, "that is a file, not a folder"},
        {"a missing folder", tree_.path() / "gone", 0, "nothing is there"},
        {"a folder without trelvan/", half, 0, "that folder does not hold game.toml and trelvan/trelvan_cli.py"},
        {"a project, exactly as given", named.string() + "/", 1, ""},
    };
    // The working folder is two levels inside a valid project, so a climb from here would find it.
    // The refused rows therefore prove that a set variable rules out the climb.
    enter(root / "a/b");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        host_env_set("SKARVEL_PROJECT_ROOT", r.variable.c_str());
        // Cleared so that a root found by an earlier row cannot pass for this row's result.
        g_project_root[0] = '\0';
        EXPECT_EQ(discover_project_root(), r.found);
        // The last row ends in a slash and must come back with it: a named root is kept as
        // written, not normalised.
        EXPECT_EQ(std::string(g_project_root), r.found ? r.variable.string() : "");
        EXPECT_EQ(codegen_named_root_problem(),
                  r.problem.empty() ? ""
                                    : "SKARVEL_PROJECT_ROOT names \"" + r.variable.string() +
                                          "\", which is not a code generator project: " + r.problem + mend);
        // The launcher opening says so first, and its wiring offers
        // nothing of the other project.
        static std::vector<std::string> s_boxes;
        s_boxes.clear();
        // The box callback captures nothing, which lets it convert to a plain function pointer; it
        // reaches s_boxes because that vector is static. Being static, the vector also outlives a
        // row and is cleared for the next one.
        host_player_notice_set_box([](int, const char* title, const char* text) {
            EXPECT_LE(psx_sdl_box_longest_line(text), kPsxSdlBoxLineChars) << text;
            s_boxes.push_back(title);
            return 0;
        });
        RiravuLauncherCConfig config{};
        // The notice also goes to standard error, which is captured to check that the reason
        // reaches the player along with the box title.
        testing::internal::CaptureStderr();
        psx_game_codegen_setup_apply(&config);
        const std::string said = testing::internal::GetCapturedStderr();
        host_player_notice_set_box(nullptr);
        EXPECT_EQ(s_boxes, r.found ? std::vector<std::string>{}
                                   : std::vector<std::string>{kNamedProjectNotFoundTitle});
        if (!r.found) {
            EXPECT_NE(said.find(r.problem), std::string::npos) << said;
        }
        EXPECT_STREQ(g_project_root, r.found ? r.variable.c_str() : "");
        // With no usable project the launcher must not offer generation, even though a valid one
        // lies above the working folder.
        EXPECT_EQ(config.offer_generate, r.found);
    }
    host_env_set("SKARVEL_PROJECT_ROOT", "");
    EXPECT_EQ(codegen_named_root_problem(), "") << "an empty variable names nothing";
    // The working folder is still proj/a/b, so with the variable empty the climb tests b, then a,
    // then finds proj.
    g_project_root[0] = '\0';
    ASSERT_EQ(discover_project_root(), 1);
    EXPECT_EQ(std::string(g_project_root), root.string());

    // Ten folders are tested on the way up: a working folder nine levels
    // below is found, eleven levels below is not and the executable's folder
    // is tried next.
    g_project_root[0] = '\0';
    // The working folder itself counts as the first of the ten, so nine levels down makes the root
    // the tenth and last one tested.
    enter(root / "1/2/3/4/5/6/7/8/9");
    ASSERT_EQ(discover_project_root(), 1);
    EXPECT_EQ(std::string(g_project_root), root.string());
    g_project_root[0] = '\0';
    enter(root / "1/2/3/4/5/6/7/8/9/10/11");
    // The fixture's executable in nowhere/app has no project above it either, so both searches
    // fail and the root stays empty.
    EXPECT_EQ(discover_project_root(), 0);
    EXPECT_STREQ(g_project_root, "");
    const fs::path other = tree_.path() / "other";
    make_project(other);
    // Placed one folder below the project, so the executable's search has to climb as well.
    const fs::path exe = other / "tools/skarvel";
    touch(exe);
    host_env_set("APPIMAGE", exe.c_str());
    ASSERT_EQ(discover_project_root(), 1);
    EXPECT_EQ(std::string(g_project_root), other.string());
}

TEST_F(CodegenDiscovery, ReleaseLayoutFindsSrcCurrent) {
    const fs::path base = tree_.path() / "install";
    // The project is beside "releases", not above the executable, so a plain climb from
    // releases/1.2/bin would pass it by.
    make_project(base / "src/current");
    const fs::path exe = base / "releases/1.2/bin/skarvel";
    touch(exe);
    host_env_set("APPIMAGE", exe.c_str());
    // No project lies above this folder, so the result has to come from the executable's side.
    enter(tree_.path() / "elsewhere");
    ASSERT_EQ(discover_project_root(), 1);
    EXPECT_EQ(std::string(g_project_root), (base / "src/current").string());
    // Straight from the "releases" folder too.
    g_project_root[0] = '\0';
    EXPECT_EQ(try_halvic_src_current((base / "releases").c_str()), 1);
    EXPECT_EQ(try_halvic_src_current((tree_.path() / "elsewhere").c_str()), 0);
}

TEST_F(CodegenDiscovery, TheDefaultScriptIsFoundWhenTheDescriptorsIsAbsent) {
    // g_codegen_config keeps a pointer to the descriptor. Static storage keeps it valid after the
    // body returns, while TearDown is still to run.
    static const CodegenConfig custom = [] {
        CodegenConfig c = kCodegenConfig;
        c.cli_script = "tools/gen.py";
        return c;
    }();
    g_codegen_config = &custom;
    const fs::path root = tree_.path() / "proj";
    make_project(root);
    char out[kCodegenPathBytes];
    // tools/gen.py does not exist yet, so the default script is the answer. Once the file is
    // created below, the descriptor's own script wins; with neither there, the call fails.
    ASSERT_EQ(resolve_cli_path(root.c_str(), out), 1);
    EXPECT_EQ(std::string(out), (root / "trelvan/trelvan_cli.py").string());
    touch(root / "tools/gen.py");
    ASSERT_EQ(resolve_cli_path(root.c_str(), out), 1);
    EXPECT_EQ(std::string(out), (root / "tools/gen.py").string());
    EXPECT_EQ(resolve_cli_path((tree_.path() / "none").c_str(), out), 0);
}

TEST_F(CodegenDiscovery, LongPathsAtTheBufferEdges) {
    // A root of exactly 1023 characters fits; a working folder of 1024 does not.
    std::string root = tree_.str();
    while (1023 - root.size() > 201) root += "/" + std::string(200, 'r');
    // The last folder name takes what is left, less one for its slash. From a temporary path of 20
    // characters the loop adds four folders of 201 each, slash included, giving 824; a name of 198
    // then ends at 1023. No name passes 200 characters, which stays within the usual limit of 255.
    root += "/" + std::string(1023 - root.size() - 1, 's');
    ASSERT_EQ(root.size(), 1023u);
    make_project(root);
    enter(root);
    ASSERT_EQ(discover_project_root(), 1);
    EXPECT_EQ(std::string(g_project_root), root);

    g_project_root[0] = '\0';
    const std::string longer = root + "/x";  // 1025 characters: the working folder is skipped
    enter(longer);
    const fs::path other = tree_.path() / "other";
    make_project(other);
    const fs::path exe = other / "skarvel";
    touch(exe);
    host_env_set("APPIMAGE", exe.c_str());
    // Cutting the long path to 1023 characters would give exactly `root`, which is a project.
    // Finding `other` instead shows that the folder was skipped and not shortened.
    ASSERT_EQ(discover_project_root(), 1);
    EXPECT_EQ(std::string(g_project_root), other.string());
}

TEST_F(CodegenDiscovery, SourcesMissing) {
    const fs::path root = tree_.path() / "proj";
    const fs::path gen = root / "trelvan/generated";
    const struct {
        const char* name;
        bool dispatch;
        bool full;
        bool symbol;
        int missing;
    } rows[] = {
        {"all present", true, true, true, 0},
        {"symbol line absent", true, true, false, 1},
        {"full source absent", true, false, true, 1},
        {"game dispatch absent", false, true, true, 1},
    };
    for (const auto& r : rows) {
        // Files from the row before would otherwise hide what this row leaves out. On the first
        // pass the folder is not there, which remove_all accepts.
        fs::remove_all(root);
        make_project(root);
        if (r.dispatch) touch(root / "generated/SCUS_913.46_dispatch.c");
        if (r.full) touch(gen / "OpenBIOS_full.c");
        // This file is written for all rows; what varies is whether it names the backend symbol.
        // Its presence alone is not enough.
        touch(gen / "OpenBIOS_dispatch.c",
              r.symbol ? "#include <x.h>\nconst Backend OpenBIOS_psx_bios_backend = {0};\n" : "int other;\n");
        codegen_host_reset_state();
        host_env_set("SKARVEL_PROJECT_ROOT", root.c_str());
        EXPECT_EQ(trelvan_codegen_host_sources_missing(&kCodegenConfig), r.missing) << r.name;
        // The call also installs the descriptor it was given.
        EXPECT_EQ(g_codegen_config, &kCodegenConfig) << r.name;
    }

    // No project anywhere, or an invalid descriptor: nothing is missing.
    codegen_host_reset_state();
    host_env_set("SKARVEL_PROJECT_ROOT", "");
    enter(tree_.path() / "empty");
    // Zero covers "nothing to check" as well as "all there".
    EXPECT_EQ(trelvan_codegen_host_sources_missing(&kCodegenConfig), 0);
    CodegenConfig invalid = kCodegenConfig;
    invalid.exe_basename = nullptr;
    // The tree is still the last row's, with the game dispatch absent, so a valid descriptor would
    // give 1 here. The zeros below therefore come from the descriptor being invalid or null.
    host_env_set("SKARVEL_PROJECT_ROOT", root.c_str());
    EXPECT_EQ(trelvan_codegen_host_sources_missing(&invalid), 0);
    EXPECT_EQ(trelvan_codegen_host_sources_missing(nullptr), 0);
}

TEST_F(CodegenDiscovery, PathConventions) {
    const struct {
        const char* dir;
        const char* name;
        const char* joined;
    } joins[] = {
        {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a\\", "b", "a\\b"}, {"", "b", "b"}, {"", "", nullptr},
    };
    // A separator is added only where the folder does not already end in one, and a backslash
    // counts as one. An empty folder gives the bare name; two empty parts are an error.
    for (const auto& j : joins) {
        char out[16];
        EXPECT_EQ(join_path(out, sizeof out, j.dir, j.name), j.joined ? 1 : 0) << j.dir << "+" << j.name;
        if (j.joined) {
            EXPECT_STREQ(out, j.joined);
        }
    }
    char small[4];
    EXPECT_EQ(join_path(small, sizeof small, "a", "b"), 1);  // "a/b" and its terminator fit
    // "a/bc" needs five bytes with its terminator: the call fails and does not cut the name.
    EXPECT_EQ(join_path(small, sizeof small, "a", "bc"), 0);

    const struct {
        const char* path;
        const char* parent;
    } parents[] = {
        {"a/b/c", "a/b"}, {"a/b//c//", "a/b"}, {"/a", "/"}, {"/", "/"}, {"a", "."}, {"/a/b", "/a"},
    };
    // Repeated and trailing slashes are passed over. "/" is its own parent, so a loop that climbs
    // must stop when the path no longer changes.
    for (const auto& p : parents) {
        char out[64];
        ASSERT_EQ(codegen_path_parent(p.path, out, sizeof out), 1) << p.path;
        EXPECT_STREQ(out, p.parent) << p.path;
    }
    EXPECT_TRUE(codegen_path_is_absolute("/x"));
    EXPECT_TRUE(codegen_path_is_absolute("\\x"));
    // A drive letter and colon is enough, with no slash after it.
    EXPECT_TRUE(codegen_path_is_absolute("C:x"));
    EXPECT_FALSE(codegen_path_is_absolute("x/y"));
    EXPECT_FALSE(codegen_path_is_absolute(""));

    // A player's file: as given, then under the root, then beside the build.
    const fs::path root = tree_.path() / "proj";
    touch(root / "disc.cue");
    touch(tree_.path() / "build/disc2.cue");
    char out[kCodegenPathBytes];
    // Neither a root nor a built executable is set yet, so only the path as given can be tried,
    // and it fails.
    EXPECT_EQ(absolutize_existing_file(out, "disc.cue"), 0);
    std::snprintf(g_project_root, sizeof g_project_root, "%s", root.c_str());
    // The executable itself is never created: its path serves to name the folder to search.
    std::snprintf(g_built_exe, sizeof g_built_exe, "%s", (tree_.path() / "build/Skarvel").c_str());
    ASSERT_EQ(absolutize_existing_file(out, "disc.cue"), 1);
    // The expected path is canonical, with links resolved, so the result must be too.
    EXPECT_EQ(std::string(out), fs::canonical(root / "disc.cue").string());
    ASSERT_EQ(absolutize_existing_file(out, "disc2.cue"), 1);
    EXPECT_EQ(std::string(out), fs::canonical(tree_.path() / "build/disc2.cue").string());
    EXPECT_EQ(absolutize_existing_file(out, ""), 0);
    EXPECT_EQ(absolutize_existing_file(out, "nope.cue"), 0);
}

TEST(CodegenJson, StringsLoadBackAsWritten) {
    test_support::TempDir dir;
    const std::string json_path = dir.str("out.json");
    const std::string texts[] = {"plain", "with \"quote\"", "back\\slash", "new\nline", "tab\there",
                                 std::string("ctl\x01x"), "caf\xc3\xa9"};
    {
        // Standard output goes to the file for the length of the writes.
        std::fflush(stdout);
        // Keeps the real standard output so it can be put back. The flush before it stops text
        // already buffered from landing in the JSON file.
        const int saved = dup(STDOUT_FILENO);
        const int fd = open(json_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        dup2(fd, STDOUT_FILENO);
        close(fd);
        std::fputs("{\"paths\":[", stdout);
        for (size_t i = 0; i < std::size(texts); ++i) {
            if (i) std::fputs(",", stdout);
            host_json_str(texts[i].c_str());
        }
        std::fputs(",", stdout);
        host_json_str(nullptr);
        std::fputs("]}", stdout);
        // Must come before the switch back, or JSON still in the buffer would go to the real
        // output and leave the file short.
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    std::string expected = "[";
    for (const std::string& t : texts) {
        std::string bytes;
        // Spelling the text as byte numbers keeps the expected value free of any escaping rules:
        // "plain" becomes bytes([112,108,97,105,110,]). The unsigned type matters, since a signed
        // char would turn 0xc3 negative.
        for (unsigned char c : t) bytes += std::to_string(c) + ",";
        expected += "bytes([" + bytes + "]).decode('utf-8'),";
    }
    // The final empty string stands for the null pointer, which is written as an empty JSON
    // string.
    expected += "'']";
    const std::string check = dir.str("check.py");
    std::ofstream(check) << "import json,sys\n"
                         << "d=json.load(open(sys.argv[1]))\n"
                         << "assert d['paths']==" << expected << ", d['paths']\n";
    const std::string cmd = std::string(SKARVEL_PYTHON3) + " " + check + " " + json_path;
    // A parse error or a failed assert makes Python exit with a non-zero status, which fails the
    // test.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}
