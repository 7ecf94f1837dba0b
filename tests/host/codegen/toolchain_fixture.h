// A sandbox for toolchain pack tests: a home, a project and a temporary
// folder inside one test folder, the host overlay pointing every variable the
// packs read there (so nothing outside is read or written), and test packs
// whose tools are Debian's own cmake, clang and ld.lld.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/process_spawn.h"
#include "host/codegen/codegen_host.h"
#include "host/codegen/toolchain_pack.h"
#include "host/host_env_overlay.h"
#include "support/temp_dir.h"

namespace toolchain_test {

namespace fs = std::filesystem;

enum class Clang { kNone, kGood, kFailing, kNoLinker };

struct PackSpec {
    const char* version = nullptr;  // null: no version file
    Clang clang = Clang::kNone;
    bool lib = false;
    bool python = false;
};

inline void write_file(const fs::path& path, const std::string& text, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A pack root at dir.
inline void make_pack(const fs::path& dir, const PackSpec& spec) {
    fs::create_directories(dir / "bin");
    fs::create_symlink("/usr/bin/cmake", dir / "bin/cmake");
    if (spec.clang == Clang::kGood || spec.clang == Clang::kNoLinker) {
        fs::create_symlink("/usr/bin/clang", dir / "bin/clang");
    }
    if (spec.clang == Clang::kFailing) write_file(dir / "bin/clang", "#!/bin/sh\nexit 1\n", true);
    if (spec.clang == Clang::kGood || spec.clang == Clang::kFailing) {
        fs::create_symlink("/usr/bin/ld.lld", dir / "bin/ld.lld");
    }
    if (spec.version) write_file(dir / "halvic-toolchain.json", std::string("{\"version\": \"") + spec.version + "\"}\n");
    if (spec.lib) fs::create_directories(dir / "lib");
    if (spec.python) write_file(dir / "python/bin/python3", "#!/bin/sh\n", true);
}

// Runs argv and answers the exit status.
inline int run(const std::vector<std::string>& argv) {
    ProcessSpawn spawn;
    spawn.argv = argv;
    return process_run(spawn);
}

class Sandbox : public ::testing::Test {
protected:
    void SetUp() override {
        codegen_host_reset_state();
        host_env_clear();
        fs::create_directories(home());
        fs::create_directories(project());
        fs::create_directories(tmp());
        for (const char* name : {"HALVIC_TOOLCHAIN_CACHE", "HALVIC_DATA_HOME", "XDG_DATA_HOME", "HALVIC_TOOLCHAIN_DIR",
                                 "TRELVAN_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "MERRIN_TOOLCHAIN_DIR", "CMAKE",
                                 "HALVIC_TOOLCHAIN_MIN_VERSION", "HALVIC_TOOLCHAIN_SKIP_UPDATE", "CMAKE_PREFIX_PATH",
                                 "LD_LIBRARY_PATH", "HALVIC_PYTHON", "ZLIB_ROOT"}) {
            host_env_set(name, "");
        }
        host_env_set("HOME", home().c_str());
        host_env_set("TMPDIR", tmp().c_str());
        codegen_copy_text(g_project_root, sizeof g_project_root, project().c_str());
    }
    void TearDown() override {
        codegen_host_reset_state();
        host_env_clear();
        toolchain_release_override(nullptr);
    }

    std::string home() const { return dir_.str("home"); }
    std::string project() const { return dir_.str("project"); }
    std::string tmp() const { return dir_.str("tmp"); }
    // The one cache base under HOME alone.
    std::string base() const { return home() + "/.local/share/halvic/toolchains/cmake-clang-v1"; }
    std::string pointer() const { return project() + "/toolchain/.trelvan-bin"; }

    std::string resolved() const {
        char bin[kCodegenToolchainBytes];
        return resolve_toolchain_bin(bin, sizeof bin) ? std::string(bin) : std::string();
    }
    std::string overlay(const char* name) const {
        std::string value;
        host_env_get(name, &value);
        return value;
    }
    // Nothing this program left in its temporary folder.
    bool tmp_is_empty() const { return fs::is_empty(tmp()); }

    test_support::TempDir dir_;
};

}  // namespace toolchain_test
