// The disc list the setup wizard reads from the game configuration's
// "[game]" section, line by line. Every fixture the line reader accepts is
// also read by Python's TOML reader: both must give the same list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/process_spawn.h"
#include "host/codegen/codegen_setup.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Prints [game].discs, one per line, as Python's tomllib reads them.
constexpr const char* kTomlReader =
    "import sys, tomllib\n"
    "with open(sys.argv[1], 'rb') as f:\n"
    "    data = tomllib.load(f)\n"
    "for d in data.get('game', {}).get('discs', []):\n"
    "    print(d)\n";

// The reader leaves its result in globals (g_disc_count, g_launcher_discs, g_disc_paths), so the
// state is reset on both sides of a test. The project root is a path that is never created: the
// tests compare joined text and open no disc.
class CodegenDiscList : public ::testing::Test {
protected:
    void SetUp() override {
        codegen_host_reset_state();
        codegen_copy_text(g_project_root, sizeof g_project_root, dir_.str("root").c_str());
    }
    void TearDown() override { codegen_host_reset_state(); }

    // Writes the text as the configuration, reads it and returns a copy of the global list. Binary
    // mode keeps "\r\n" as given. The returned count must agree with the global one, and the
    // launcher's entries are numbered from 1 and carry no label.
    std::vector<std::string> read(const std::string& text) {
        std::ofstream(config(), std::ios::binary) << text;
        const int count = codegen_read_disc_list(config().c_str());
        EXPECT_EQ(count, g_disc_count);
        std::vector<std::string> out;
        for (int i = 0; i < g_disc_count; ++i) {
            EXPECT_EQ(g_launcher_discs[i].number, i + 1);
            EXPECT_EQ(g_launcher_discs[i].label, nullptr);
            EXPECT_EQ(g_launcher_discs[i].path, g_disc_paths[i]);
            out.push_back(g_disc_paths[i]);
        }
        return out;
    }

    // The list Python's TOML reader gives, each relative entry joined to the root.
    std::vector<std::string> toml_list() {
        const std::string script = dir_.str("read.py");
        const std::string listing = dir_.str("listing.txt");
        std::ofstream(script) << kTomlReader;
        ProcessSpawn spawn;
        // The shell is there for the redirection alone. The paths are passed as $0 to $3 and not
        // pasted into the command, so no character in them needs quoting.
        spawn.argv = {"/bin/sh", "-c", "exec \"$0\" \"$1\" \"$2\" > \"$3\"", SKARVEL_PYTHON3, script, config(),
                      listing};
        EXPECT_EQ(process_run(spawn), 0);
        std::ifstream in(listing);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            out.push_back(line[0] == '/' ? line : dir_.str("root") + "/" + line);
        }
        // TOML has no such limits, so the line reader's own two rules are applied here: a single
        // entry counts as no list, and entries past kCodegenDiscsMax are cut, nine becoming eight.
        if (out.size() < 2) out.clear();
        if (out.size() > size_t(kCodegenDiscsMax)) out.resize(kCodegenDiscsMax);
        return out;
    }

    std::string config() const { return dir_.str("game.toml"); }
    std::string root(const std::string& name) const { return dir_.str("root") + "/" + name; }

    test_support::TempDir dir_;
};

}  // namespace

TEST_F(CodegenDiscList, ValidConfigurationsMatchTheTomlReader) {
    // The row below swaps the first character for "/", which keeps the length at 1023 and makes
    // the path absolute, so no root is added to it.
    const std::string long_name(1023, 'n');
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> want;
    } rows[] = {
        {"two relative paths over three lines",
         "[game]\ntitle = \"x\"\ndiscs = [\n  \"discs/one.cue\",\n  \"discs/two.cue\" ]\n",
         {root("discs/one.cue"), root("discs/two.cue")}},
        {"section line with a comment", "[game] # the game\ndiscs = [\"a.cue\", \"/abs/b.cue\"]\n",
         {root("a.cue"), "/abs/b.cue"}},
        {"longer section name does not count", "[gameplay]\ndiscs = [\"a.cue\", \"b.cue\"]\n", {}},
        {"other section after game ends it", "[game]\n[video]\ndiscs = [\"a.cue\", \"b.cue\"]\n", {}},
        {"one entry gives none", "[game]\ndiscs = [\"only.cue\"]\n", {}},
        {"nine entries keep eight",
         "[game]\ndiscs = [\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\"]\n",
         {root("1"), root("2"), root("3"), root("4"), root("5"), root("6"), root("7"), root("8")}},
        {"comments, blank lines and tabs",
         "# top\n\n\t[game]\n\t# c\n\tdiscs\t =\t[ # first\n\n\"a.cue\", # one\n# skipped\n\"b.cue\"]\n",
         {root("a.cue"), root("b.cue")}},
        {"a bracket inside a string", "[game]\ndiscs = [\"a].cue\", \"b.cue\"]\n", {root("a].cue"), root("b.cue")}},
        {"the reading stops at the array's end",
         "[game]\ndiscs = [\"a.cue\", \"b.cue\"]\n[other]\nx = 1\n", {root("a.cue"), root("b.cue")}},
        {"1023-character entry kept", "[game]\ndiscs = [\"/" + long_name.substr(1) + "\", \"b\"]\n",
         {"/" + long_name.substr(1), root("b")}},
    };
    // The order matters: toml_list() parses the file that read() has just written for the same
    // row.
    for (const auto& r : rows) {
        EXPECT_EQ(read(r.text), r.want) << r.name;
        EXPECT_EQ(toml_list(), r.want) << r.name;
    }
}

// Python's reader is not asked here, since it would refuse some of these texts, such as the
// unclosed string, and keep the 1024-character entry. The unclosed string costs that one entry:
// reading goes on with the next line.
TEST_F(CodegenDiscList, WhatTheLineReaderDropsOrRefuses) {
    const std::string long_name(1024, 'n');
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> want;
    } rows[] = {
        {"an unclosed string is dropped", "[game]\ndiscs = [\"a.cue\", \"broken\n\"b.cue\", \"c.cue\"]\n",
         {root("a.cue"), root("b.cue"), root("c.cue")}},
        {"1024-character entry skipped", "[game]\ndiscs = [\"/" + long_name.substr(1) + "\", \"b\", \"c\"]\n",
         {root("b"), root("c")}},
        {"discs needs an equals sign", "[game]\ndiscs [\"a\", \"b\"]\ndiscsx = [\"c\", \"d\"]\n", {}},
        {"no [game] section", "discs = [\"a\", \"b\"]\n", {}},
        {"carriage returns", "[game]\r\ndiscs = [\"a\",\r\n\"b\"]\r\n", {root("a"), root("b")}},
    };
    for (const auto& r : rows) EXPECT_EQ(read(r.text), r.want) << r.name;

    // Only the first 1599 characters of a line are read: a "]" that is the
    // 1599th character ends the array, one at the 1600th is never seen and
    // the next line's string still counts.
    const std::string prefix = "discs = [\"a\", \"b\",";
    // The prefix has 18 characters, so 1580 spaces put the bracket at 1599. Seen there, it ends
    // the array with "a" and "b"; at 1600 the array stays open and "c" makes three.
    for (const size_t close_at : {size_t(1599), size_t(1600)}) {
        const std::string line = prefix + std::string(close_at - 1 - prefix.size(), ' ') + "]";
        ASSERT_EQ(line.size(), close_at);
        EXPECT_EQ(read("[game]\n" + line + "\n\"c\"]\n").size(), close_at <= 1599 ? 2u : 3u) << close_at;
    }

    // An unreadable configuration leaves the list empty.
    EXPECT_EQ(codegen_read_disc_list(dir_.str("missing.toml").c_str()), 0);
    // The last read above left three entries, so a zero here shows that a failed read also clears
    // the old list.
    EXPECT_EQ(g_disc_count, 0);
    EXPECT_EQ(codegen_read_disc_list(nullptr), 0);
}
