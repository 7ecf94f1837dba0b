// Child processes: argument vectors reach the child untouched, output comes
// back through the pipe, the child's environment is the one given, and the
// PATH search answers what `command -v` would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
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

// Asked for, the child leads a group of its own that one signal ends whole;
// otherwise it stays in this process's group.
TEST(ProcessSpawn, AChildOfItsOwnGroup) {
    for (const bool own : {false, true}) {
        ProcessSpawn spawn;
        spawn.argv = {"sleep", "60"};
        spawn.own_process_group = own;
        pid_t pid = 0;
        ASSERT_EQ(process_spawn(spawn, &pid, nullptr), 0);
        EXPECT_EQ(getpgid(pid), own ? pid : getpgrp()) << own;
        EXPECT_EQ(kill(own ? -pid : pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(process_wait(pid, &status), 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << own;
    }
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

// A pipe made for one child is close-on-exec in this process: a second child
// started while the first one's read end is still open does not inherit it
// (it would keep the first pipe open for as long as it runs).
TEST(ProcessSpawn, PipesAreNotInheritedByOtherChildren) {
    ProcessSpawn first;
    first.argv = {"echo", "first"};
    first.output = ProcessOutput::kStdoutPipe;
    pid_t first_pid = 0;
    int first_fd = -1;
    ASSERT_EQ(process_spawn(first, &first_pid, &first_fd), 0);
    char link[64];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(first_fd)).c_str(), link, sizeof link - 1);
    ASSERT_GT(n, 0);
    const std::string first_pipe(link, static_cast<size_t>(n));

    ProcessSpawn second;
    second.argv = {"sh", "-c", "for f in /proc/self/fd/*; do readlink \"$f\"; done; true"};
    second.output = ProcessOutput::kStdoutPipe;
    pid_t second_pid = 0;
    int second_fd = -1;
    ASSERT_EQ(process_spawn(second, &second_pid, &second_fd), 0);
    std::string seen;
    int status = 0;
    ASSERT_EQ(process_collect_until_exit(second_pid, second_fd,
                                         [&seen](const char* bytes, size_t length) { seen.append(bytes, length); },
                                         &status), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(seen.find("pipe:"), std::string::npos) << "the second child's own output pipe is listed";
    EXPECT_EQ(seen.find(first_pipe), std::string::npos) << seen;
    EXPECT_EQ(read_all(first_fd), "first\n");
    ASSERT_EQ(process_wait(first_pid, &status), 0);
}

// A program that is there but whose interpreter is not fails to start with
// the same ENOENT as a missing program: the reason names what is missing,
// read from the program (a "#!" line, an ELF program's PT_INTERP).
TEST(ProcessSpawn, AStartFailureNamesWhatIsMissing) {
    test_support::TempDir dir;
    auto write = [&](const std::string& name, const std::string& bytes, mode_t mode) {
        const std::string path = (dir.path() / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        chmod(path.c_str(), mode);
        return path;
    };
    // This machine's true, its interpreter's name changed in its last letter.
    std::ifstream in("/bin/true", std::ios::binary);
    std::string elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t interp = elf.find("/ld-");
    ASSERT_NE(interp, std::string::npos);
    const size_t start = elf.rfind("/lib", interp);
    ASSERT_NE(start, std::string::npos);
    const size_t end = elf.find('\0', interp);
    elf[end - 1] = 'X';
    const std::string moved = elf.substr(start, end - start);
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0755), 0);
    struct Row {
        const char* what;
        std::string program;
        int spawn_error;  // what starting it gives; -1: not started, ENOENT handed in
        std::string reason;
    } const rows[] = {
        {"a script whose interpreter is missing", write("script", "#!/skarvel-none/interp -x\necho\n", 0755), ENOENT,
         "its interpreter /skarvel-none/interp is missing"},
        {"an ELF program whose interpreter is missing", write("program", elf, 0755), ENOENT,
         "its interpreter " + moved + " is missing"},
        {"a missing program", (dir.path() / "absent").string(), ENOENT, std::strerror(ENOENT)},
        {"a script not executable", write("plain", "#!/bin/sh\necho\n", 0644), EACCES, std::strerror(EACCES)},
        {"a script whose interpreter is there", write("fine", "#!/bin/sh\necho\n", 0755), -1, std::strerror(ENOENT)},
        {"a FIFO is not opened to wait for a writer", fifo, -1, std::strerror(ENOENT)},
        {"one byte, no interpreter line", write("short", "#", 0755), -1, std::strerror(ENOENT)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.spawn_error >= 0) {
            ProcessSpawn spawn;
            spawn.argv = {r.program};
            pid_t pid = 0;
            const int rc = process_spawn(spawn, &pid, nullptr);
            if (rc == 0) process_wait(pid, nullptr);
            ASSERT_EQ(rc, r.spawn_error);
        }
        EXPECT_EQ(process_start_failure(r.program, r.spawn_error >= 0 ? r.spawn_error : ENOENT), r.reason);
    }
}
