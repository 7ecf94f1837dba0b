// Toolchain pack resolution, activation, health and readiness against test
// packs whose tools are Debian's cmake, clang and ld.lld.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/codegen/toolchain_fixture.h"

using namespace toolchain_test;

namespace {

// Checks how a toolchain pack is found, put in front of the environment, probed and judged ready,
// using packs made in a temporary sandbox. A test lays out files with make_pack, sets variables
// through host_env_set, calls a lookup or readiness function, and compares the result with a table
// row or with what is left on disk. The code under test keeps answers in process globals such as
// g_toolchain_bin and g_cmake_path, so the loops that resolve a pack per row reset what they
// depend on and delete the old folders. Tests of pure text functions use plain TEST and need no
// sandbox.
class ToolchainPack : public Sandbox {};

}  // namespace

// Parts are compared as numbers, so "1.10" is not older than "1.9". A version that runs out first
// is older even when the rest is zero: "1.0" is older than "1.0.0". A leading v of either case is
// skipped, equal versions are not older, and a number too big for 64 bits must still rank above 1.
TEST(ToolchainVersion, OrderFollowsNumbersFromTheLeft) {
    const struct {
        const char* a;
        const char* b;
        bool older;
    } rows[] = {
        {"v1.0.14", "1.0.14", false}, {"1.0", "1.0.14", true},     {"1.0.14.1", "1.0.14", false},
        {"1.1", "1.0.14", false},     {"1.0", "1.0.0", true},      {"1.0.0", "1.0", false},
        {"V2", "1.9", false},         {"1.0.14", "v1.0.15", true}, {"va1", "1", true},
        {"1.2x", "1.3", true},        {"", "", false},             {"1.10", "1.9", false},
        {"99999999999999999999999", "1", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(toolchain_version_older(row.a, row.b), row.older) << row.a << " vs " << row.b;
    }
}

// The tag serves as a folder name in the cache base, so it has to be one plain path component.
// Unsuitable bytes turn into "_" one by one: the two bytes "\xc3\xa9" give "__", and "a/../b"
// gives "a_.._b". Empty, dot-led and "latest" versions fall back to "offline", and 80 characters
// are cut to 79.
TEST(ToolchainVersion, TagKeepsSafeCharactersAndNeverNamesTheBaseOrItsParent) {
    const std::string long_version(80, 'a');
    const struct {
        std::string version;
        std::string tag;
    } rows[] = {
        {"1.2+3", "1.2_3"},        {"v1.0.14-rc_2", "v1.0.14-rc_2"}, {"", "offline"},
        {".", "offline"},          {"..", "offline"},                {".hidden", "offline"},
        {"latest", "offline"},     {"a/../b", "a_.._b"},             {long_version, std::string(79, 'a')},
        {"\xc3\xa9", "__"},
    };
    for (const auto& row : rows) {
        char tag[kToolchainTagChars + 1];
        toolchain_version_tag(row.version.c_str(), tag);
        EXPECT_EQ(tag, row.tag) << row.version;
    }
}

TEST_F(ToolchainPack, MinimumVersionComesFromTheVariable) {
    const struct {
        const char* value;
        bool applies;
        const char* minimum;
    } rows[] = {
        {"", true, "1.0.14"}, {"OFF", false, ""}, {"None", false, ""},
        {"0", false, ""},     {"00", true, "00"}, {"2.0", true, "2.0"},
    };
    // The off values are matched as whole texts, so "0" turns the check off while "00" is an
    // ordinary minimum. An empty variable means the built-in "1.0.14", not off.
    for (const auto& row : rows) {
        host_env_set("HALVIC_TOOLCHAIN_MIN_VERSION", row.value);
        // Starts as "x" so that a call which returns true without writing a minimum fails the
        // comparison below.
        char minimum[kToolchainVersionBytes] = "x";
        EXPECT_EQ(toolchain_min_version(minimum, sizeof minimum), row.applies) << row.value;
        if (row.applies) { EXPECT_STREQ(minimum, row.minimum); }
    }
}

// With the cache "/c", data home "/d" and XDG folder "/x" set, six bases come out in that order,
// the two under HOME last. A path that turns up twice keeps its first place: a cache equal to
// base() yields two bases, not three.
TEST_F(ToolchainPack, CacheBasesInOrderWithoutDuplicatesOrOversizedPaths) {
    // 1399 characters are accepted and 1400 are skipped whole; a shortened path would name some
    // other folder.
    const std::string fits(1399, 'c');
    const std::string too_long(1400, 'c');
    const struct {
        std::string cache, data_home, xdg;
        std::vector<std::string> bases;
        // Null keeps the sandbox's home, whereas "" is a case of its own: an empty HOME, which
        // yields no base.
        const char* home = nullptr;  // HOME when not the fixture's
    } rows[] = {
        {"", "", "", {base(), home() + "/.local/share/trelvan/toolchains/cmake-clang-v1"}},
        {"/c", "/d", "/x",
         {"/c", "/d/toolchains/cmake-clang-v1", "/x/halvic/toolchains/cmake-clang-v1",
          "/x/trelvan/toolchains/cmake-clang-v1", base(), home() + "/.local/share/trelvan/toolchains/cmake-clang-v1"}},
        {base(), "", "", {base(), home() + "/.local/share/trelvan/toolchains/cmake-clang-v1"}},
        {fits, "", "", {fits, base(), home() + "/.local/share/trelvan/toolchains/cmake-clang-v1"}},
        {too_long, "", "", {base(), home() + "/.local/share/trelvan/toolchains/cmake-clang-v1"}},
        // The account's data folders follow the XDG rules: an empty or
        // relative value names none, and no base lands where the program runs.
        {"", "", "x", {base(), home() + "/.local/share/trelvan/toolchains/cmake-clang-v1"}},
        {"", "", "/x", {"/x/halvic/toolchains/cmake-clang-v1", "/x/trelvan/toolchains/cmake-clang-v1"}, "home"},
        {"", "", "", {}, "home"},
        {"", "", "", {}, ""},
        {"/c", "", "", {"/c"}, ""},
    };
    for (const auto& row : rows) {
        host_env_set("HOME", row.home ? row.home : home().c_str());
        host_env_set("HALVIC_TOOLCHAIN_CACHE", row.cache.c_str());
        host_env_set("HALVIC_DATA_HOME", row.data_home.c_str());
        host_env_set("XDG_DATA_HOME", row.xdg.c_str());
        char bases[kToolchainCacheBasesMax][kCodegenToolchainBytes];
        const int count = collect_toolchain_cache_bases(bases);
        std::vector<std::string> got(bases, bases + count);
        EXPECT_EQ(got, row.bases) << row.cache.size() << " " << row.xdg << " " << (row.home ? row.home : "");
    }
    host_env_set("HOME", home().c_str());
}

// A row sets up one source and the end of the loop removes it again, so the folder that resolves
// can only have come from that row's source.
TEST_F(ToolchainPack, EachSourceResolvesInItsTurn) {
    const std::string other = dir_.str("elsewhere");
    const struct {
        const char* source;
        std::string pack;  // the pack root made for the row
        std::string bin;   // what resolves
    } rows[] = {
        {"pinned", other + "/pinned", other + "/pinned/bin"},
        {"HALVIC_TOOLCHAIN_DIR", other + "/h/wrap", other + "/h/wrap/bin"},
        {"TRELVAN_TOOLCHAIN_DIR", other + "/t", other + "/t/bin"},
        {"TOOLCHAIN_DIR", other + "/plain", other + "/plain/bin"},
        {"MERRIN_TOOLCHAIN_DIR", other + "/m", other + "/m/bin"},
        {"pointer", other + "/p", other + "/p/bin"},
        {"project", project() + "/toolchain/wrap", project() + "/toolchain/wrap/bin"},
        {"latest", base() + "/latest", base() + "/latest/bin"},
        {"offline", base() + "/offline", base() + "/offline/bin"},
        {"base", base() + "/1.0.14", base() + "/1.0.14/bin"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        make_pack(row.pack, {});
        const std::string source = row.source;
        if (source == "pinned") codegen_copy_text(g_pinned_toolchain_bin, sizeof g_pinned_toolchain_bin, row.bin.c_str());
        // This variable gets "/h" while the pack is in "/h/wrap", so the lookup must also search
        // one folder down. The "project" row has the same kind of wrapping folder.
        if (source == "HALVIC_TOOLCHAIN_DIR") host_env_set(row.source, (other + "/h").c_str());
        if (source.find("TOOLCHAIN_DIR") != std::string::npos && source != "HALVIC_TOOLCHAIN_DIR") {
            host_env_set(row.source, row.pack.c_str());
        }
        // The trailing space and line ending have to be trimmed; left in, they would be part of a
        // path that does not exist.
        if (source == "pointer") write_file(pointer(), row.bin + " \r\n");
        EXPECT_EQ(resolved(), row.bin);
        fs::remove_all(other);
        fs::remove_all(project() + "/toolchain");
        fs::remove_all(base());
        // The project root is written after the reset, so the "project" row finds it whatever the
        // reset clears.
        codegen_host_reset_state();
        codegen_copy_text(g_project_root, sizeof g_project_root, project().c_str());
        host_env_set(row.source, "");
    }
    EXPECT_EQ(resolved(), "");
}

TEST_F(ToolchainPack, VersionFileAndInterpreterLookUps) {
    const std::string root = dir_.str("pack");
    make_pack(root, {"v1.0.14"});
    char version[8];
    ASSERT_EQ(read_pack_version(root.c_str(), version, sizeof version), 1);
    EXPECT_STREQ(version, "v1.0.14");
    // A short buffer still counts as a version read: five bytes keep "v1.0" and the terminator.
    char cut[5];
    ASSERT_EQ(read_pack_version(root.c_str(), cut, sizeof cut), 1);
    EXPECT_STREQ(cut, "v1.0");
    // The key past the first 4095 bytes is not read.
    write_file(root + "/halvic-toolchain.json", std::string(4090, ' ') + "\"version\":\"1\"");
    EXPECT_EQ(read_pack_version(root.c_str(), version, sizeof version), 0);
    // The key and value take 13 characters, so behind 4080 spaces they end at byte 4093, within
    // the limit. Behind 4090 spaces they would run to 4103.
    write_file(root + "/halvic-toolchain.json", std::string(4080, ' ') + "\"version\":\"1\"");
    EXPECT_EQ(read_pack_version(root.c_str(), version, sizeof version), 1);
    // A pipe in the version file's place is no version, read at once (the
    // readiness and update checks, and the window's close, would wait on it).
    fs::remove(root + "/halvic-toolchain.json");
    ASSERT_EQ(mkfifo((root + "/halvic-toolchain.json").c_str(), 0600), 0);
    EXPECT_EQ(read_pack_version(root.c_str(), version, sizeof version), 0);

    const std::string py = dir_.str("py");
    char interpreter[kCodegenToolchainBytes];
    EXPECT_EQ(python_exe_under_py_root(py.c_str(), interpreter, sizeof interpreter), 0);
    // The names go from least to most preferred. Files of earlier rounds stay in place, so each
    // new one has to win over them, ending with bin/python3.
    for (const char* name : {"x86_64-linux-gnu/bin/python3", "bin/python", "bin/python3"}) {
        write_file(py + "/" + name, "", true);
        ASSERT_EQ(python_exe_under_py_root(py.c_str(), interpreter, sizeof interpreter), 1);
        EXPECT_EQ(std::string(interpreter), py + "/" + name);
    }
}

TEST_F(ToolchainPack, ActivationWritesTheOverlayAndLeavesTheProcessEnvironment) {
    const std::string root = base() + "/latest";
    make_pack(root, {"1.0.14", Clang::kNone, true, true});
    const char* before = getenv("PATH");
    const std::string process_path = before ? before : "";
    const char* libs_before = getenv("LD_LIBRARY_PATH");
    // "<unset>" keeps a missing variable apart from an empty one, so an activation that created it
    // in the process would show.
    const std::string process_libs = libs_before ? libs_before : "<unset>";
    // Every job activates again: the folders stay in front, once each.
    for (int i = 0; i < 3; ++i) activate_toolchain_path();
    const std::string front = root + "/python/bin:" + root + "/bin";
    // An empty PATH must gain no trailing colon, since an empty entry in PATH means the current
    // folder.
    EXPECT_EQ(overlay("PATH"), process_path.empty() ? front : front + ":" + process_path);
    EXPECT_EQ(overlay("HALVIC_PYTHON"), root + "/python/bin/python3");
    EXPECT_EQ(overlay("HALVIC_TOOLCHAIN_DIR"), root);
    EXPECT_EQ(overlay("ZLIB_ROOT"), root);
    EXPECT_EQ(overlay("CMAKE_PREFIX_PATH"), root);
    EXPECT_EQ(overlay("LD_LIBRARY_PATH"), root + "/lib");
    EXPECT_EQ(std::string(g_toolchain_bin), root + "/bin");
    EXPECT_EQ(process_path, std::string(getenv("PATH") ? getenv("PATH") : ""));
    EXPECT_EQ(process_libs, std::string(getenv("LD_LIBRARY_PATH") ? getenv("LD_LIBRARY_PATH") : "<unset>"));

    // A spawned child sees the overlay.
    const std::vector<std::string> env = host_env_child_environment();
    ProcessSpawn spawn;
    spawn.argv = {"env"};
    spawn.envp = &env;
    spawn.output = ProcessOutput::kStdoutPipe;
    pid_t pid = 0;
    int fd = -1;
    ASSERT_EQ(process_spawn(spawn, &pid, &fd), 0);
    std::string seen;
    char buffer[4096];
    // The pipe is drained before the wait: a child blocked on a full pipe would never exit, and
    // the wait would never return.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
    close(fd);
    int status = 0;
    process_wait(pid, &status);
    // The newlines on both sides make this a whole-line match, so a longer variable name or a
    // longer value does not pass.
    EXPECT_NE(seen.find("\nLD_LIBRARY_PATH=" + root + "/lib\n"), std::string::npos);

    // An existing prefix path keeps its place behind the root, once.
    host_env_set("CMAKE_PREFIX_PATH", "/opt/x");
    activate_toolchain_path();
    activate_toolchain_path();
    // The first call puts the root before "/opt/x"; the second must see it there and not add it
    // again.
    EXPECT_EQ(overlay("CMAKE_PREFIX_PATH"), root + ":/opt/x");
}

// A pack without clang passes on a running cmake, but a clang that is present must both run and
// link. The "no ld.lld" row is there for the link step, as compiling alone would not show the
// lack.
TEST_F(ToolchainPack, HealthNeedsRunningToolsAndALinkingProbe) {
    const struct {
        const char* name;
        Clang clang;
        bool cmake;
        int healthy;
    } rows[] = {
        {"no clang", Clang::kNone, true, 1},
        {"clang and lld", Clang::kGood, true, 1},
        {"clang exits 1", Clang::kFailing, true, 0},
        {"no ld.lld", Clang::kNoLinker, true, 0},
        {"no cmake", Clang::kNone, false, 0},
    };
    for (const auto& row : rows) {
        const std::string root = dir_.str(row.name);
        make_pack(root, {"1.0.14", row.clang});
        if (!row.cmake) fs::remove(root + "/bin/cmake");
        EXPECT_EQ(toolchain_bin_is_healthy((root + "/bin").c_str()), row.healthy) << row.name;
    }
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ToolchainPack, ProbeIgnoresALinkAtTheOldFixedName) {
    const std::string victim = dir_.str("victim.txt");
    write_file(victim, "keep");
    const std::string pid = std::to_string(getpid());
    // Opening these names for writing would follow the links and overwrite victim.txt, which must
    // still say "keep" after both checks. The checks run in this process, so its own pid completes
    // the names.
    for (const char* stem : {"trelvan-tc-probe-", "trelvan-cc-probe-"}) {
        fs::create_symlink(victim, tmp() + "/" + stem + pid + ".c");
        fs::create_symlink(victim, tmp() + "/" + stem + pid);
    }
    const std::string root = dir_.str("pack");
    make_pack(root, {"1.0.14", Clang::kGood});
    EXPECT_EQ(toolchain_bin_is_healthy((root + "/bin").c_str()), 1);
    EXPECT_EQ(host_system_compiler_ready(), 1);
    EXPECT_EQ(read_file(victim), "keep");
}

TEST_F(ToolchainPack, PortableCMakeReadinessFollowsTheMinimum) {
    const struct {
        const char* minimum;
        const char* version;
        int ready;
    } rows[] = {
        {"OFF", nullptr, 1}, {"", nullptr, 0},        {"", "v1.0.14", 1}, {"", "1.0.14.1", 1},
        {"", "1.1", 1},      {"", "1.0", 0},          {"", "1.0.13", 0},  {"1.2", "1.1", 0},
    };
    for (const auto& row : rows) {
        host_env_set("HALVIC_TOOLCHAIN_MIN_VERSION", row.minimum);
        make_pack(base() + "/latest", {row.version});
        // Emptied so that activation finds this row's pack and does not go on with the folder
        // recorded for the last one.
        g_toolchain_bin[0] = '\0';
        activate_toolchain_path();
        // With the variable empty the minimum is 1.0.14: "1.0" fails because it runs out first,
        // "1.0.13" because 13 is below 14. A pack with no version passes only when the check is
        // off.
        EXPECT_EQ(host_portable_cmake_ready(), row.ready) << row.minimum << " " << (row.version ? row.version : "-");
        EXPECT_EQ(std::string(g_cmake_path), base() + "/latest/bin/cmake");
        fs::remove_all(base());
    }
}

TEST_F(ToolchainPack, CMakeAloneIsNotAPortableToolchain) {
    // A path given in CMAKE is recorded as it stands, while a cmake found through PATH is recorded
    // by its bare name. Neither comes from a pack, so neither counts as portable.
    host_env_set("CMAKE", "/usr/bin/cmake");
    EXPECT_EQ(find_cmake(), 1);
    EXPECT_STREQ(g_cmake_path, "/usr/bin/cmake");
    EXPECT_EQ(host_portable_cmake_ready(), 0);
    host_env_set("CMAKE", "");
    host_env_set("PATH", "/usr/bin");
    EXPECT_EQ(find_cmake(), 1);
    EXPECT_STREQ(g_cmake_path, "cmake");
    EXPECT_EQ(host_portable_cmake_ready(), 0);
}

TEST_F(ToolchainPack, ReadinessNeedsAProjectAPackAndACompiler) {
    make_pack(base() + "/1.0.14", {"1.0.14", Clang::kGood});
    fs::create_directory_symlink(base() + "/1.0.14", base() + "/latest");
    EXPECT_EQ(host_toolchain_is_ready(), 1);
    EXPECT_EQ(host_toolchain_repair_note(0), nullptr);

    // With PATH leading nowhere no system compiler is found, and the working clang in the pack
    // does not stand in for it. The note therefore asks for compiler packages, not for another
    // download.
    host_env_set("PATH", dir_.str("no-such-folder").c_str());
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_STREQ(host_toolchain_repair_note(0),
                 "A C compiler is required to build the game. Install your distribution's compiler packages (on "
                 "Debian: build-essential), then reopen this app.");

    g_project_root[0] = '\0';
    // PATH is put back so that the empty project root is the only thing wanting.
    host_env_set("PATH", "/usr/bin:/bin");
    EXPECT_EQ(host_toolchain_is_ready(), 0);
}

TEST_F(ToolchainPack, BrokenPacksAreRemovedOnlyWhereTheProgramPutThem) {
    const std::string broken_note =
        "Portable toolchain is installed but cannot compile/link (path or library error). Redownload the latest pack.";
    const std::string heal_note =
        "Removed a broken portable toolchain cache (compiler/linker failed a smoke test). Download the latest pack "
        "to continue.";
    // Reached through "latest": the link goes, then the versioned folder is set aside.
    make_pack(base() + "/1.0.14", {"1.0.14", Clang::kFailing});
    fs::create_directory_symlink(base() + "/1.0.14", base() + "/latest");
    write_file(pointer(), base() + "/latest/bin\n");
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    // symlink_status looks at the link itself. A plain exists follows it and is false for a
    // dangling link, which would hide one left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(base() + "/latest")));
    EXPECT_FALSE(fs::exists(base() + "/1.0.14"));
    EXPECT_TRUE(fs::exists(base() + "/1.0.14.broken/bin/cmake"));
    EXPECT_FALSE(fs::exists(pointer()));
    EXPECT_EQ(host_toolchain_repair_note(0), heal_note);

    // A versioned install with an older ".broken" beside it.
    fs::remove_all(base());
    make_pack(base() + "/2.0", {"2.0", Clang::kNoLinker});
    // The older folder has to give way entirely: the new ".broken" holds bin/clang, and old.txt
    // must not survive in it.
    write_file(base() + "/2.0.broken/old.txt", "old");
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_FALSE(fs::exists(base() + "/2.0"));
    EXPECT_TRUE(fs::exists(base() + "/2.0.broken/bin/clang"));
    EXPECT_FALSE(fs::exists(base() + "/2.0.broken/old.txt"));
    EXPECT_EQ(host_toolchain_repair_note(0), broken_note);

    // A pack the player named elsewhere (a system folder) stays, with the note.
    fs::remove_all(base());
    const std::string system = dir_.str("usr");
    make_pack(system, {"1.0.14", Clang::kNoLinker});
    host_env_set("TOOLCHAIN_DIR", system.c_str());
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_TRUE(fs::exists(system + "/bin/clang"));
    EXPECT_FALSE(fs::exists(system + ".broken"));
    EXPECT_EQ(host_toolchain_repair_note(0), broken_note);

    // A folder in the base not named by its pack's tag stays too.
    host_env_set("TOOLCHAIN_DIR", "");
    // The tag of version "1.0.14" is "1.0.14", so a folder called "mine" does not match its pack
    // and is kept, even inside the base and with a failing clang.
    make_pack(base() + "/mine", {"1.0.14", Clang::kFailing});
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_TRUE(fs::exists(base() + "/mine/bin/clang"));
    EXPECT_TRUE(tmp_is_empty());
}

// "latest" must be the whole last component or have just "bin" below it, with trailing slashes
// ignored. So "/c/notlatest/bin" and "/c/latest/x" do not match, and a bare "latest" does.
TEST(ToolchainLatestLeaf, LastComponentOrBinBelowIt) {
    const struct {
        const char* path;
        int leaf;
    } rows[] = {
        {"/c/latest", 1}, {"/c/latest//", 1}, {"/c/latest/bin", 1}, {"/c/latest/bin/", 1}, {"latest", 1},
        {"/c/1.0/bin", 0}, {"/c/notlatest/bin", 0}, {"/c/latest/x", 0}, {"bin", 0}, {"", 0},
    };
    for (const auto& row : rows) EXPECT_EQ(path_is_toolchain_latest_leaf(row.path), row.leaf) << row.path;
}
