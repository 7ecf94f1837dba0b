// The generate stamp and the note that stops the player from generating again
// and again when a recent generate could not produce what the launcher needs.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/codegen/codegen_setup.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Checks host_loop_breaker_note() against a temporary project root in which each test arranges the
// age of the stamp and the generated files that exist. The fixture clears the host state, points
// g_project_root at that root and turns a null note into a plain string, and expected() builds the
// whole sentence to compare with. Tests change the file tree step by step, so a later check relies
// on what the earlier steps left there. The last test covers the two functions that write and
// remove the stamp itself.
void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Compared word for word as part of the whole note. It has no closing full stop because expected()
// adds one.
const std::string kBackendsAdvice =
    "Generate produced the game code but no BIOS backend, which normally means it had no retail BIOS to work "
    "from. Select the PlayStation BIOS dump this port requires (named in the README; it must be exactly 512 KB) "
    "in the launcher, then run Generate again";
// Expected whenever the dispatch file is missing, even if the BIOS backends are missing too.
const std::string kNamesAdvice =
    "please report this to the port maintainer: the project's boot-EXE names disagree";

class CodegenLoopNote : public ::testing::Test {
protected:
    void SetUp() override {
        codegen_host_reset_state();
        g_codegen_config = &kCodegenConfig;
        codegen_copy_text(g_project_root, sizeof g_project_root, root().c_str());
        fs::create_directories(root());
    }
    void TearDown() override { codegen_host_reset_state(); }

    fs::path root() const { return dir_.path() / "root"; }
    fs::path stamp() const { return root() / ".trelvan_last_generate"; }
    // The stamp holds a decimal count of seconds since the epoch and a newline, so an age of 300
    // is written as the current time minus 300.
    void stamp_at(long long seconds_ago) { write_text(stamp(), std::to_string(std::time(nullptr) - seconds_ago) + "\n"); }
    void dispatch_present() { write_text(root() / "generated/SCUS_913.46_dispatch.c", ""); }
    void backends_present() {
        write_text(root() / "trelvan/generated/OpenBIOS_full.c", "");
        write_text(root() / "trelvan/generated/OpenBIOS_dispatch.c", "int OpenBIOS_psx_bios_backend;\n");
    }
    std::string note() {
        // A null result means no note. Mapping it to a visible word lets the tests compare strings
        // and still tell it from an empty note.
        const char* n = host_loop_breaker_note();
        return n ? n : "<none>";
    }
    static std::string expected(const std::string& missing, const std::string& listing, const std::string& advice) {
        // The three escaped bytes are a dash in UTF-8. The space after them matters: a hex escape
        // would take in a hex digit that followed it directly.
        return "A Generate completed here recently, yet the launcher still cannot find " + missing +
               ". generated/ contains: " + listing + ". Running Generate again will very likely loop \xE2\x80\x94 " +
               advice + ".";
    }

    test_support::TempDir dir_;
};

}  // namespace

TEST_F(CodegenLoopNote, TheStampDecides) {
    dispatch_present();  // backends missing
    // The ages are counted from the moment the table is built. The limit is 6 * 3600 = 21600
    // seconds, and the row just inside it keeps 60 seconds in hand, so time spent on earlier rows
    // does not push it over.
    const struct {
        const char* name;
        std::string content;  // empty: no file
        bool note;
    } rows[] = {
        {"no stamp", "", false},
        {"no number", "soon\n", false},
        {"five minutes old", std::to_string(std::time(nullptr) - 300) + "\n", true},
        {"trailing white space", std::to_string(std::time(nullptr) - 300) + " \t\r\n", true},
        {"just inside six hours", std::to_string(std::time(nullptr) - 21600 + 60) + "\n", true},
        {"seven hours old", std::to_string(std::time(nullptr) - 7 * 3600) + "\n", false},
        {"in the future", std::to_string(std::time(nullptr) + 600) + "\n", false},
        {"out of range", "99999999999999999999999\n", false},
    };
    for (const auto& r : rows) {
        // The row without a stamp writes no file, so a stamp left by the row before has to go
        // first.
        fs::remove(stamp());
        if (!r.content.empty()) write_text(stamp(), r.content);
        const std::string got = note();
        EXPECT_EQ(got != "<none>", r.note) << r.name << ": " << got;
        if (!r.note) {
            // The buffer has to be emptied too, not just the result: the row of seven hours
            // follows rows that did produce a note.
            EXPECT_STREQ(g_loop_note, "") << r.name;
        }
    }
}

TEST_F(CodegenLoopNote, TheNoteNamesWhatIsMissing) {
    stamp_at(300);
    // Nothing missing: no note.
    dispatch_present();
    backends_present();
    EXPECT_EQ(note(), "<none>");

    // The BIOS backends only.
    fs::remove_all(root() / "trelvan");
    // Standard error is captured around one call only, so the text must be exactly one prefixed
    // copy of the returned note.
    testing::internal::CaptureStderr();
    const std::string backends = note();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(backends, expected("the BIOS backends under trelvan/generated/", "SCUS_913.46_dispatch.c", kBackendsAdvice));
    EXPECT_EQ(printed, "trelvan-codegen: " + backends + "\n");

    // The dispatch only: the listing shows what the generator named instead;
    // names shorter than 12 characters or with another ending are left out.
    backends_present();
    fs::remove(root() / "generated/SCUS_913.46_dispatch.c");
    write_text(root() / "generated/SLUS_000.01_dispatch.c", "");
    // This name is 11 characters, one short of the minimum. The next one has 12 but ends in .h.
    write_text(root() / "generated/_dispatch.c", "");
    write_text(root() / "generated/x_dispatch.h", "");
    EXPECT_EQ(note(), expected("generated/SCUS_913.46_dispatch.c", "SLUS_000.01_dispatch.c", kNamesAdvice));

    // Both, with an empty listing.
    fs::remove_all(root() / "generated");
    fs::remove_all(root() / "trelvan");
    // With both missing, the dispatch is named first and the advice about names is the one given.
    EXPECT_EQ(note(), expected("generated/SCUS_913.46_dispatch.c and the BIOS backends under trelvan/generated/",
                               "no *_dispatch.c at all", kNamesAdvice));
}

TEST_F(CodegenLoopNote, TheListingKeepsWholeNamesUpTo511Characters) {
    stamp_at(300);
    // Twelve-character names are the shortest listed. Forty names of 40
    // characters: 12 fit in 511 (12 * 40 + 11 * 2 = 502), the 13th does not.
    write_text(root() / "generated/a_dispatch.c", "");
    std::string n = note();
    EXPECT_NE(n.find("contains: a_dispatch.c."), std::string::npos) << n;
    fs::remove(root() / "generated/a_dispatch.c");
    for (int i = 0; i < 40; ++i) {
        char name[64];
        // 29 digits padded with zeros and the 11 characters of the ending make 40.
        std::snprintf(name, sizeof name, "%029d_dispatch.c", i);
        write_text(root() / "generated" / name, "");
    }
    n = note();
    // Skips the 10 characters of the marker itself. The listing's end is found by the words after
    // it, since the names contain full stops of their own.
    const size_t start = n.find("contains: ") + 10;
    const std::string listing = n.substr(start, n.find(". Running") - start);
    EXPECT_EQ(listing.size(), 502u) << listing;
    // Each name and its separator take 40 + 2 = 42 characters, so the ending sits 29 past each
    // step. Only endings are compared, because folder iteration promises no order.
    for (size_t pos = 0; pos < listing.size(); pos += 42) EXPECT_EQ(listing.substr(pos + 29, 11), "_dispatch.c");
}

TEST_F(CodegenLoopNote, WritingAndClearingTheStamp) {
    codegen_write_generate_stamp(1234567890);
    std::ifstream in(stamp());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1234567890\n");
    host_clear_generate_stamp();
    EXPECT_FALSE(fs::exists(stamp()));
    // Without a root nothing is written or removed.
    g_project_root[0] = '\0';
    codegen_write_generate_stamp(1);
    host_clear_generate_stamp();
    EXPECT_TRUE(fs::is_empty(root()));
}
