// The remembered BIOS and disc choices of the setup wizard: the four places
// they are written, removal for the built-in BIOS, disc sets and the order in
// which the next generate finds its BIOS. Everything lives in one temporary
// tree; the working directory is moved into it and restored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/codegen/codegen_entry.h"
#include "host/codegen/codegen_setup.h"
#include "host/host_env_overlay.h"
#include "support/bounded_child.h"
#include "support/not_a_file.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CodegenSidecars : public ::testing::Test {
protected:
    void SetUp() override {
        codegen_host_reset_state();
        host_env_clear();
        g_codegen_config = &kCodegenConfig;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
        for (const fs::path& d : places()) fs::create_directories(d);
        ASSERT_EQ(chdir(work().c_str()), 0);
        codegen_copy_text(g_project_root, sizeof g_project_root, root().c_str());
        codegen_copy_text(g_build_dir, sizeof g_build_dir, build().c_str());
        codegen_copy_text(g_built_exe, sizeof g_built_exe, (exe_dir() / "Skarvel").c_str());
    }
    void TearDown() override {
        EXPECT_EQ(chdir(cwd_.c_str()), 0);
        codegen_host_reset_state();
        host_env_clear();
    }

    fs::path root() const { return tree_.path() / "root"; }
    fs::path work() const { return tree_.path() / "work"; }
    fs::path exe_dir() const { return tree_.path() / "exe"; }
    fs::path build() const { return tree_.path() / "build"; }
    std::vector<fs::path> places() const { return {root(), work(), exe_dir(), build()}; }

    // The content of `name` in each place, "<none>" for a missing file.
    std::vector<std::string> contents(const char* name) const {
        std::vector<std::string> out;
        for (const fs::path& d : places()) out.push_back(fs::exists(d / name) ? read_text(d / name) : "<none>");
        return out;
    }
    // With the project known the working folder, which may be any other, is
    // left as it was (`work`); the other three places hold `text`.
    std::vector<std::string> but_work(const std::string& text, const std::string& work = "<none>") const {
        return {text, work, text, text};
    }

    test_support::TempDir tree_;
    std::string cwd_;
};

}  // namespace

TEST_F(CodegenSidecars, AChoiceIsWrittenInTheProjectAndBesideTheGame) {
    write_text(root() / "bios/scph.bin", "bios");
    const std::string bios = fs::canonical(root() / "bios/scph.bin").string();

    // A BIOS named relative to the project root is stored absolute.
    EXPECT_EQ(host_persist_setup(nullptr, "/discs/game.cue", "bios/scph.bin"), 1);
    EXPECT_TRUE(g_bios_choice_made);
    EXPECT_EQ(std::string(g_staged_bios), bios);
    EXPECT_EQ(contents("bios.cfg"), but_work(bios + "\n"));
    EXPECT_EQ(contents("disc.cfg"), but_work("/discs/game.cue\n"));

    // No BIOS argument leaves the BIOS alone; an empty or null disc leaves
    // every disc.cfg alone.
    g_bios_choice_made = false;
    EXPECT_EQ(host_persist_setup(nullptr, "", nullptr), 1);
    EXPECT_EQ(host_persist_setup(nullptr, nullptr, nullptr), 1);
    EXPECT_FALSE(g_bios_choice_made);
    EXPECT_EQ(contents("bios.cfg"), but_work(bios + "\n"));
    EXPECT_EQ(contents("disc.cfg"), but_work("/discs/game.cue\n"));

    // Places that are not known are skipped; without a project the working
    // folder stands in for it.
    g_project_root[0] = '\0';
    g_built_exe[0] = '\0';
    g_build_dir[0] = '\0';
    EXPECT_EQ(host_persist_setup(nullptr, "/discs/other.cue", nullptr), 1);
    EXPECT_EQ(contents("disc.cfg"), (std::vector<std::string>{"/discs/game.cue\n", "/discs/other.cue\n",
                                                               "/discs/game.cue\n", "/discs/game.cue\n"}));
}

// A copy that could not be written makes the record fail with its reason,
// so the launcher can tell the player; a build folder that does not exist
// yet is only a place to skip.
TEST_F(CodegenSidecars, ARecordThatCouldNotBeWrittenIsAFailure) {
    const struct {
        const char* name;
        const char* blocked;  // the place whose disc.cfg is a folder, or null
        bool remove_build;
        int result;
    } rows[] = {
        {"every copy written", nullptr, false, 1},
        {"build folder not made yet", nullptr, true, 1},
        {"project root's disc.cfg blocked", "root", false, 0},
        {"copy beside the game blocked", "exe", false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (const fs::path& d : places()) {
            fs::remove_all(d / "disc.cfg");
            fs::create_directories(d);
        }
        if (r.remove_build) fs::remove_all(build());
        if (r.blocked) fs::create_directories(tree_.path() / r.blocked / "disc.cfg" / "x");
        errno = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(host_persist_setup(nullptr, "/discs/game.cue", nullptr), r.result);
        const std::string printed = testing::internal::GetCapturedStderr();
        if (!r.result) {
            EXPECT_NE(errno, 0);
        } else {
            // A folder a later step makes is no failure, not even on the log.
            EXPECT_EQ(printed, "");
        }
        const char* discs[] = {"/a.cue", "/b.cue"};
        EXPECT_EQ(host_persist_setup_discs(nullptr, discs, 2, nullptr), r.result);
    }
}

// Only the player's own choice of the built-in BIOS removes the remembered
// ones; a chosen image that is not there stays the choice (generate refuses
// it by name) and every bios.cfg keeps naming what was chosen.
TEST_F(CodegenSidecars, TheBuiltInBiosRemovesEveryBiosFile) {
    const std::string too_long = "/" + std::string(kCodegenPathBytes, 'b');
    const struct {
        const char* name;
        std::string bios;
        int result;
        bool choice_made;
        const char* staged;  // null: the choice before it stands
        const char* kept;    // bios.cfg in the three places, null: removed
    } rows[] = {
        {"empty choice", "", 1, true, "", nullptr},
        {"a file that does not exist", "/no/such/bios.bin", 1, true, "/no/such/bios.bin", "/old/bios.bin\n"},
        {"a path no file can have", too_long, 0, false, nullptr, "/old/bios.bin\n"},
    };
    for (const auto& r : rows) {
        for (const fs::path& d : places()) write_text(d / "bios.cfg", "/old/bios.bin\n");
        std::snprintf(g_staged_bios, sizeof g_staged_bios, "/old/bios.bin");
        g_bios_choice_made = false;
        errno = 0;
        EXPECT_EQ(host_persist_setup(nullptr, nullptr, r.bios.c_str()), r.result) << r.name;
        if (!r.result) {
            EXPECT_EQ(errno, ENAMETOOLONG) << r.name;
        }
        EXPECT_EQ(g_bios_choice_made, r.choice_made) << r.name;
        EXPECT_STREQ(g_staged_bios, r.staged ? r.staged : "/old/bios.bin") << r.name;
        EXPECT_EQ(contents("bios.cfg"), but_work(r.kept ? r.kept : "<none>", "/old/bios.bin\n")) << r.name;
    }
    // The disc-set form records the BIOS the same way.
    for (const fs::path& d : places()) write_text(d / "bios.cfg", "/old/bios.bin\n");
    g_bios_choice_made = false;
    const char* discs[] = {"/a.cue", "/b.cue"};
    EXPECT_EQ(host_persist_setup_discs(nullptr, discs, 2, ""), 1);
    EXPECT_TRUE(g_bios_choice_made);
    EXPECT_EQ(contents("bios.cfg"), but_work("<none>", "/old/bios.bin\n"));
}

TEST_F(CodegenSidecars, DiscSets) {
    const std::string d1024(1024, 'd');
    const struct {
        const char* name;
        std::vector<const char*> paths;
        int count;
        int wizard_count;
        std::string written;  // "<none>": disc.cfg keeps the old text
    } rows[] = {
        {"empty middle disc", {"/a.cue", "", "/c.cue"}, 3, 3, "/a.cue\n\n/c.cue\n"},
        {"null counts as empty", {"/a.cue", nullptr, "/c.cue"}, 3, 3, "/a.cue\n\n/c.cue\n"},
        {"trailing empty", {"/a.cue", "/b.cue", ""}, 3, 2, "/a.cue\n/b.cue\n\n"},
        {"every entry empty", {"", nullptr}, 2, 0, "<none>"},
        {"count below the list", {"/a.cue", "/b.cue", "/c.cue"}, 2, 2, "/a.cue\n/b.cue\n"},
        {"negative count", {"/a.cue"}, -1, 0, "<none>"},
        {"nine keep eight", {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9"}, 9, 8,
         "/1\n/2\n/3\n/4\n/5\n/6\n/7\n/8\n"},
        // Too long for the host's buffers: written, but no disc to pass on.
        {"path over the buffer", {"/a.cue", d1024.c_str()}, 2, 1, "/a.cue\n" + d1024 + "\n"},
    };
    for (const auto& r : rows) {
        for (const fs::path& d : places()) write_text(d / "disc.cfg", "old\n");
        std::snprintf(g_wizard_discs[7], kCodegenDiscPathBytes, "stale");
        EXPECT_EQ(host_persist_setup_discs(nullptr, r.paths.data(), r.count, nullptr), 1) << r.name;
        EXPECT_FALSE(g_bios_choice_made) << r.name;
        EXPECT_EQ(g_wizard_disc_count, r.wizard_count) << r.name;
        const int used = r.count < 0 ? 0 : std::min(r.count, kCodegenDiscsMax);
        for (int i = 0; i < kCodegenDiscsMax; ++i) {
            const char* p = i < used ? r.paths[size_t(i)] : nullptr;
            const std::string want = p && std::string(p).size() < kCodegenDiscPathBytes ? p : "";
            EXPECT_EQ(std::string(g_wizard_discs[i]), want) << r.name << " slot " << i;
        }
        EXPECT_EQ(contents("disc.cfg"), but_work(r.written == "<none>" ? "old\n" : r.written, "old\n")) << r.name;
    }
    // A null list counts as empty entries.
    EXPECT_EQ(host_persist_setup_discs(nullptr, nullptr, 3, nullptr), 1);
    EXPECT_EQ(g_wizard_disc_count, 0);
}

TEST_F(CodegenSidecars, TheDiscSetTextStopsBelowItsCap) {
    // Eight entries joined by seven newlines: 8237 characters is the last
    // length written, 8238 the first refused.
    for (const size_t total : {size_t(8237), size_t(8238)}) {
        for (const fs::path& d : places()) write_text(d / "disc.cfg", "old\n");
        std::vector<std::string> paths(8, "/" + std::string(1000, 'p'));
        paths[7] = "/" + std::string(total - 7 - 7 * 1001 - 1, 'q');
        std::vector<const char*> ptrs;
        std::string joined;
        for (size_t i = 0; i < paths.size(); ++i) {
            ptrs.push_back(paths[i].c_str());
            joined += (i ? "\n" : "") + paths[i];
        }
        ASSERT_EQ(joined.size(), total);
        errno = 0;
        EXPECT_EQ(host_persist_setup_discs(nullptr, ptrs.data(), 8, nullptr), total < 8238 ? 1 : 0) << total;
        if (total >= 8238) {
            EXPECT_EQ(errno, ENAMETOOLONG);
        }
        EXPECT_EQ(contents("disc.cfg"), but_work(total < 8238 ? joined + "\n" : "old\n", "old\n")) << total;
    }
}

TEST_F(CodegenSidecars, NearTheExecutable) {
    const fs::path exe = tree_.path() / "other/bin/game";
    fs::create_directories(exe.parent_path());
    write_sidecar_near_exe(exe.c_str(), "bios.cfg", "/x/bios.bin");
    EXPECT_EQ(read_text(exe.parent_path() / "bios.cfg"), "/x/bios.bin\n");
    write_sidecar_near_exe(exe.c_str(), "bios.cfg", "/y/bios.bin");
    EXPECT_EQ(read_text(exe.parent_path() / "bios.cfg"), "/y/bios.bin\n");
    // Nothing but the file is left behind (no temporary).
    EXPECT_EQ(std::distance(fs::directory_iterator(exe.parent_path()), fs::directory_iterator()), 1);
    for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
        write_text(exe.parent_path() / "bios.cfg", "/y/bios.bin\n");
        write_sidecar_near_exe(exe.c_str(), "bios.cfg", empty);
        EXPECT_FALSE(fs::exists(exe.parent_path() / "bios.cfg"));
    }
    // An executable named without a folder writes in the working directory.
    write_sidecar_near_exe("game", "disc.cfg", "/d.cue");
    EXPECT_EQ(read_text(work() / "disc.cfg"), "/d.cue\n");
}

TEST_F(CodegenSidecars, TheNextGenerateFindsItsBiosInOrder) {
    // One image per source; each row removes the source above it.
    const fs::path images = tree_.path() / "images";
    for (const char* n : {"staged.bin", "root.bin", "built.bin", "cwd.bin"}) write_text(images / n, n);
    write_text(root() / "bios.cfg", (images / "root.bin").string() + "  \r\n");
    write_text(exe_dir() / "bios.cfg", (images / "built.bin").string() + "\n");
    write_text(work() / "bios.cfg", "../images/cwd.bin\n");

    char out[kCodegenPathBytes];
    std::snprintf(g_staged_bios, sizeof g_staged_bios, "%s/../images/staged.bin", root().c_str());
    ASSERT_EQ(resolve_bios_arg(out), 1);
    EXPECT_EQ(std::string(out), (images / "staged.bin").string());
    EXPECT_EQ(std::string(g_staged_bios), (images / "staged.bin").string());  // replaced by its resolved form

    std::snprintf(g_staged_bios, sizeof g_staged_bios, "/no/such/staged.bin");
    ASSERT_EQ(resolve_bios_arg(out), 1);
    EXPECT_EQ(std::string(out), (images / "root.bin").string());
    EXPECT_STREQ(g_staged_bios, "/no/such/staged.bin");

    g_staged_bios[0] = '\0';
    write_text(root() / "bios.cfg", "/no/such/root.bin\n");  // does not resolve: the next source
    ASSERT_EQ(resolve_bios_arg(out), 1);
    EXPECT_EQ(std::string(out), (images / "built.bin").string());
    // Generate's form: the choice remembered first is gone, and is said.
    char missing[kCodegenPathBytes];
    EXPECT_EQ(resolve_bios_arg(out, missing), 0);
    EXPECT_STREQ(out, "");
    EXPECT_STREQ(missing, "/no/such/root.bin");

    write_text(exe_dir() / "bios.cfg", "\n");  // an empty line moves on too
    // With the project known another working folder's file is no choice.
    EXPECT_EQ(resolve_bios_arg(out), 0);
    g_project_root[0] = '\0';
    ASSERT_EQ(resolve_bios_arg(out), 1);
    EXPECT_EQ(std::string(out), (images / "cwd.bin").string());

    fs::remove(work() / "bios.cfg");
    EXPECT_EQ(resolve_bios_arg(out), 0);
    EXPECT_STREQ(out, "");
    codegen_copy_text(g_project_root, sizeof g_project_root, root().c_str());

    // The longest line read is 1099 characters: a path of that length
    // resolves; one character more does not.
    for (const size_t length : {size_t(1099), size_t(1100)}) {
        std::string name = images.string() + "/";
        std::string path = name;
        while (path.size() + 201 < length) path += std::string(200, 'l') + "/";
        path += std::string(length - path.size(), 'f');
        ASSERT_EQ(path.size(), length);
        fs::create_directories(fs::path(path).parent_path());
        write_text(path, "x");
        write_text(root() / "bios.cfg", path + "\n");
        EXPECT_EQ(resolve_bios_arg(out), length < 1100 ? 1 : 0) << length;
        fs::remove(path);
    }
}

// The project's side files and game.toml, read by generate and relaunch before
// anything is shown: a pipe or folder in a file's place is refused without
// waiting for a writer, and left as it is.
TEST_F(CodegenSidecars, AProjectFileThatIsNoFileIsNotWaitedOn) {
    const std::vector<std::pair<const char*, std::function<int()>>> readers = {
        {"bios.cfg",
         [this] {
             char out[kCodegenPathBytes];
             return codegen_read_sidecar_line(root().c_str(), "bios.cfg", out);
         }},
        {"game.toml", [this] { return codegen_read_disc_list((root() / "game.toml").c_str()); }},
        {"game.toml", [this] { return codegen_overlay_cache_configured(root().c_str()) ? 1 : 0; }},
    };
    for (const auto& reader : readers) {
        // Named apart: a lambda may not capture a structured binding before C++20.
        const char* name = reader.first;
        const std::function<int()>& read = reader.second;
        const std::string path = (root() / name).string();
        for (const test_support::NotAFile& c : test_support::not_a_file_cases()) {
            SCOPED_TRACE(std::string(name) + ": " + c.kind);
            ASSERT_TRUE(c.make(path));
            const test_support::BoundedRun r = test_support::run_bounded([&](int) { return read(); });
            ASSERT_TRUE(r.ended) << "the open waited";
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(c.unchanged(path));
            fs::remove_all(path);
        }
    }
}
