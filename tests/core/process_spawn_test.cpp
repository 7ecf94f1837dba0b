// Child processes: argument vectors reach the child untouched, output comes
// back through the pipe, the child's environment is the one given, and the
// PATH search answers what `command -v` would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/process_spawn.h"
#include "support/temp_dir.h"

namespace {

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

}  // namespace

TEST(ProcessSpawn, ArgumentsReachTheChildAsTheyStand) {
    test_support::TempDir dir;
    const std::string marker = dir.str("pwned");
    ProcessSpawn spawn;
    spawn.argv = {"printf", "%s|", "$(touch " + marker + ")", "`id`", "a b", "-x", "\"q\""};
    spawn.output = ProcessOutput::kStdoutPipe;
    pid_t pid = 0;
    int fd = -1;
    ASSERT_EQ(process_spawn(spawn, &pid, &fd), 0);
    EXPECT_EQ(read_all(fd), "$(touch " + marker + ")|`id`|a b|-x|\"q\"|");
    int status = 0;
    ASSERT_EQ(process_wait(pid, &status), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessSpawn, BothStreamsOnOnePipeAndTheGivenEnvironment) {
    std::vector<std::string> env = process_environment_with({{"SKARVEL_SPAWN_PROBE", "one two"}});
    EXPECT_STREQ(process_env_lookup(env, "SKARVEL_SPAWN_PROBE"), "one two");
    ProcessSpawn spawn;
    spawn.argv = {"sh", "-c", "echo out:$SKARVEL_SPAWN_PROBE; echo err >&2; exit 7"};
    spawn.envp = &env;
    spawn.output = ProcessOutput::kStdoutStderrPipe;
    pid_t pid = 0;
    int fd = -1;
    ASSERT_EQ(process_spawn(spawn, &pid, &fd), 0);
    EXPECT_EQ(read_all(fd), "out:one two\nerr\n");
    int status = 0;
    ASSERT_EQ(process_wait(pid, &status), 0);
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(getenv("SKARVEL_SPAWN_PROBE"), nullptr);  // this process is untouched

    // An overlay entry replaces the variable of the same name.
    setenv("SKARVEL_SPAWN_PROBE2", "old", 1);
    env = process_environment_with({{"SKARVEL_SPAWN_PROBE2", "new"}});
    unsetenv("SKARVEL_SPAWN_PROBE2");
    int count = 0;
    for (const std::string& e : env) count += e.rfind("SKARVEL_SPAWN_PROBE2=", 0) == 0;
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(process_env_lookup(env, "SKARVEL_SPAWN_PROBE2"), "new");
}

TEST(ProcessSpawn, RunReportsStatusAndFailures) {
    ProcessSpawn spawn;
    spawn.argv = {"sh", "-c", "exit 3"};
    EXPECT_EQ(process_run(spawn), 3);
    spawn.argv = {"sh", "-c", "kill -9 $$"};
    EXPECT_EQ(process_run(spawn), -1);
    spawn.argv = {"skarvel-no-such-program"};
    pid_t pid = 0;
    EXPECT_EQ(process_spawn(spawn, &pid, nullptr), ENOENT);
    EXPECT_EQ(process_run(spawn), -1);
    spawn.argv = {};
    EXPECT_EQ(process_spawn(spawn, &pid, nullptr), EINVAL);
}

TEST(ProcessSpawn, PathSearch) {
    test_support::TempDir a;
    test_support::TempDir b;
    auto make = [](const std::string& p, mode_t mode) {
        std::ofstream(p) << "#!/bin/sh\n";
        chmod(p.c_str(), mode);
    };
    make(a.str("tool"), 0644);  // not executable: passed over
    make(b.str("tool"), 0755);
    std::filesystem::create_directories(a.str("dir-tool"));
    std::string found;
    const std::string path = a.str() + ":" + b.str();
    ASSERT_TRUE(process_find_on_path("tool", path.c_str(), &found));
    EXPECT_EQ(found, b.str("tool"));
    EXPECT_FALSE(process_find_on_path("dir-tool", a.str().c_str(), &found));  // a folder is not a program
    EXPECT_FALSE(process_find_on_path("absent", path.c_str(), &found));
    EXPECT_FALSE(process_find_on_path("b/tool", path.c_str(), &found));
    EXPECT_FALSE(process_find_on_path("", path.c_str(), &found));

    // The child's PATH decides where argv[0] is looked up.
    std::vector<std::string> env = process_environment_with({{"PATH", b.str() + ":/usr/bin:/bin"}});
    make(b.str("only-here"), 0755);
    ProcessSpawn spawn;
    spawn.argv = {"only-here"};
    spawn.envp = &env;
    EXPECT_EQ(process_run(spawn), 0);
    spawn.envp = nullptr;
    EXPECT_EQ(process_run(spawn), -1);
}
