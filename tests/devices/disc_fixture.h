// Disc images for the disc reader tests and benchmark, made at run time by
// make_disc_fixtures.py (genisoimage, sox, chdman) into a cache folder under
// the temporary directory keyed by the script's contents, so every test
// process after the first reuses them. Header-only so the benchmark can use it without the test harness.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_paths.h"

extern char** environ;

namespace disc_fixture {

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<unsigned char> read_bytes(const std::string& path) {
    std::string s = read_text(path);
    return std::vector<unsigned char>(s.begin(), s.end());
}

// Runs a program found on PATH with the given arguments; its exit status,
// or -1 when it could not be started. Standard output is dropped, and
// standard error too when asked (progress chatter of the image tools).
inline int run_program(const std::vector<std::string>& args, bool quiet = true, bool quiet_stderr = false) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (quiet_stderr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The source folder comes from the build: __FILE__ may be a relative path
// (compiler caches rewrite it) that means nothing from the working folder.
inline std::filesystem::path script_path() {
    return std::filesystem::path(test_paths::source_dir()) / "devices" / "make_disc_fixtures.py";
}

inline std::filesystem::path cache_root() {
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::temp_directory_path(ec) / "skarvel-disc-fixtures";
    std::filesystem::create_directories(root, ec);
    return root;
}

// Folder holding the generated images; empty (with a message on standard
// error) when they could not be made.
inline std::string dir() {
    static const std::string cached = [] {
        namespace fs = std::filesystem;
        const std::string script = read_text(script_path().string());
        if (script.empty()) {
            std::fprintf(stderr, "disc fixtures: %s is missing\n", script_path().c_str());
            return std::string();
        }
        unsigned long long h = 1469598103934665603ull;  // FNV-1a of the script
        for (unsigned char c : script) h = (h ^ c) * 1099511628211ull;
        char name[64];
        std::snprintf(name, sizeof name, "disc_fixtures_%016llx", h);
        const fs::path final_dir = cache_root() / name;
        std::error_code ec;
        if (fs::exists(final_dir / "fixture.txt", ec)) return final_dir.string();

        // Test programs run in parallel: one makes the images, the others
        // wait on the lock and then find them.
        const std::string lock_path = (cache_root() / (std::string(name) + ".lock")).string();
        int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock_fd >= 0) flock(lock_fd, LOCK_EX);
        struct Unlock {
            int fd;
            ~Unlock() {
                if (fd >= 0) close(fd);
            }
        } unlock{lock_fd};
        if (fs::exists(final_dir / "fixture.txt", ec)) return final_dir.string();

        const fs::path tmp = cache_root() / (std::string(name) + ".tmp." + std::to_string(getpid()));
        fs::remove_all(tmp, ec);
        int rc = run_program({"python3", script_path().string(), tmp.string()});
        if (rc != 0) {
            std::fprintf(stderr, "disc fixtures: make_disc_fixtures.py failed (%d)\n", rc);
            fs::remove_all(tmp, ec);
            return std::string();
        }
        // Another test process may have finished first; either copy will do.
        fs::rename(tmp, final_dir, ec);
        if (ec) fs::remove_all(tmp, ec);
        return final_dir.string();
    }();
    return cached;
}

inline std::string path(const std::string& name) { return (std::filesystem::path(dir()) / name).string(); }

// "key value..." lines of fixture.txt.
inline std::map<std::string, std::string> facts() {
    std::map<std::string, std::string> out;
    std::istringstream in(read_text(path("fixture.txt")));
    std::string line;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        if (sp != std::string::npos) out[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return out;
}

// CD codecs the local chdman offered ("none" included).
inline std::vector<std::string> codecs() {
    std::vector<std::string> out;
    std::istringstream in(facts()["codecs"]);
    std::string c;
    while (in >> c) out.push_back(c);
    return out;
}

}  // namespace disc_fixture
