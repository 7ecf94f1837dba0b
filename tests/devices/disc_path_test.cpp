// Disc path resolution: which file is mounted for the path a player picks,
// and the exact sentence the player reads when the cue cannot be used.
#include "devices/disc_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TrelvanV4::DiscPathResolution;
using TrelvanV4::resolve_disc_path;

// Resolves a chosen path against small folders built on disk and compares the whole answer: the
// paths, the flags and the sentences shown to the player. One table drives most of it; a row gives
// the files to write, the file chosen and the result wanted, with names relative to the fixture's
// folder. Rows may also ask for crowds of extra sheets, which push the search for the owning sheet
// to its limits. Where a row depends on that sheet being listed last, the loop swaps file contents
// first and then adjusts the expected names to match.
const char* kTwoTracks =
    "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
    "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";

class DiscPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's folders.
        // The folder is still emptied first, in case an earlier process with the same id left one
        // behind.
        dir_ = fs::temp_directory_path() / ("disc_path_test." + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes one file under the test folder and returns its full path. The one-byte default is
    // enough for a track file: rows with usable sheets expect a mount with nothing more in it. The
    // stream is a temporary, so the file is flushed and closed before the path is returned.
    std::string put(const std::string& name, const std::string& text = "x") {
        // A name may hold subfolders, so its parent is made first; for a plain name that is the
        // test folder itself, which may already exist.
        fs::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return p(name);
    }
    // Only joins the names. The file need not exist, which the rows about missing sheets rely on.
    std::string p(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// A file that cannot be opened reads as an empty string, so the caller sees no error here.
std::string test_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Want {
    std::string mount;  // file name under the test folder
    // Also a file name under the test folder. With a cue mounted it is the sheet's data track;
    // when a chosen cue is unusable and nothing replaces it, the cue's own name is expected here
    // too.
    std::string data;
    // A usable cue picked directly sets only via_cue, and a cue mounted in place of a picked track
    // file sets substituted as well. A picked cue replaced by a payload file sets only fell_back.
    // With all three false the choice is mounted as it is or cannot be used, and the notice tells
    // which.
    bool via_cue, substituted, fell_back;
    std::string notice;
    // What the disc lacks as mounted, for the line under its verdict.
    std::string loss = {};
};

TEST_F(DiscPathTest, ResolutionTable) {
    // A sheet naming Game.bin that cannot be used (its second file is missing).
    auto unusable = [](size_t i) {
        // The lost file is never written, so the sheet does name Game.bin but fails on its second
        // file. The number gives every sheet a different missing file.
        return "FILE \"Game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\nFILE \"lost" +
               std::to_string(i) + ".bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    };
    // One track only, so mounting this sheet in place of Game.bin is expected to happen without a
    // notice.
    const std::string owner = "FILE \"Game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    // The limits show in the totals. A row with kMaxOwnerSheetsParsed unusable sheets plus the
    // owner expects 65 sheets, so that limit is 64; the row with 63 plus the owner fits in any
    // order. The reading budget works the same way: 4096 other sheets plus the owner make 4097,
    // one too many, while 4095 plus the owner fit. Changing either constant also changes the
    // numbers written into the notices.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string chosen;
        Want want;
        // Sheets beside them that name the chosen file and cannot be used; with
        // `owner_last`, the usable Owner.cue is the sheet the folder lists last.
        size_t unusable_sheets = 0;
        // Needed where one sheet must stay unread: the listing order is not fixed, and an owner
        // met early would be found.
        bool owner_last = false;
        // Other games' sheets beside them, named unlike the chosen file.
        size_t other_sheets = 0;
    } cases[] = {
        {"the owner among the most sheets parsed",
         {{"Game.bin", "x"}, {"Owner.cue", owner}},
         "Game.bin",
         {"Owner.cue", "Game.bin", true, true, false, ""},
         TrelvanV4::kMaxOwnerSheetsParsed - 1},
        {"the owner one past the sheets parsed: the track file alone",
         {{"Game.bin", "x"}, {"Owner.cue", owner}},
         "Game.bin",
         {"Game.bin", "Game.bin", false, false, false,
          "\"Game.bin\" is mounted alone: not every cue sheet of its folder could be searched for the one naming "
          "it (1 of 65 left unread), so its CD audio tracks may be missing. Choose the disc's .cue sheet to mount "
          "them all.",
          "mounted alone: 1 of 65 cue sheets beside it left unread, CD audio may be missing; choose its .cue"},
         TrelvanV4::kMaxOwnerSheetsParsed,
         true},
        {"a two-track disc's own sheet listed after 1,500 other games' sheets",
         {{"Owner.cue", kTwoTracks}, {"Game (Track 1).bin", "x"}, {"Game (Track 2).bin", "x"}},
         "Game (Track 1).bin",
         {"Owner.cue", "Game (Track 1).bin", true, true, false,
          "Mounting \"Owner.cue\" instead of \"Game (Track 1).bin\" so the disc's 2 tracks (including CD audio) "
          "are available."},
         0,
         true,
         1500},
        {"a two-track disc's own sheet named like it among 1,500 other games' sheets",
         {{"Game.cue", kTwoTracks}, {"Game (Track 1).bin", "x"}, {"Game (Track 2).bin", "x"}},
         "Game (Track 2).bin",
         {"Game.cue", "Game (Track 1).bin", true, true, false,
          "Mounting \"Game.cue\" instead of \"Game (Track 2).bin\" so the disc's 2 tracks (including CD audio) "
          "are available."},
         0,
         false,
         1500},
        {"the owner the last sheet one search reads",
         {{"Game.bin", "x"}, {"Owner.cue", owner}},
         "Game.bin",
         {"Owner.cue", "Game.bin", true, true, false, ""},
         0,
         true,
         TrelvanV4::kOwnerSearchBytes / TrelvanV4::kOwnerSheetMinBytes - 1},
        {"the owner one sheet past what one search reads: said",
         {{"Game.bin", "x"}, {"Owner.cue", owner}},
         "Game.bin",
         {"Game.bin", "Game.bin", false, false, false,
          "\"Game.bin\" is mounted alone: not every cue sheet of its folder could be searched for the one naming "
          "it (1 of 4097 left unread), so its CD audio tracks may be missing. Choose the disc's .cue sheet to mount "
          "them all.",
          "mounted alone: 1 of 4097 cue sheets beside it left unread, CD audio may be missing; choose its .cue"},
         0,
         true,
         TrelvanV4::kOwnerSearchBytes / TrelvanV4::kOwnerSheetMinBytes},
        {"usable cue is mounted as chosen",
         {{"Game.cue", kTwoTracks}, {"Game (Track 1).bin", "x"}, {"Game (Track 2).bin", "x"}},
         "Game.cue",
         {"Game.cue", "Game (Track 1).bin", true, false, false, ""}},
        {"data track of a two-track disc mounts its cue",
         {{"Game.cue", kTwoTracks}, {"Game (Track 1).bin", "x"}, {"Game (Track 2).bin", "x"}},
         "Game (Track 1).bin",
         {"Game.cue", "Game (Track 1).bin", true, true, false,
          "Mounting \"Game.cue\" instead of \"Game (Track 1).bin\" so the disc's 2 tracks (including CD audio) "
          "are available."}},
        {"a one-track disc's bin mounts its cue silently, found by listing the folder",
         {{"Sheet.cue", "FILE \"solo.img\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"}, {"solo.img", "x"}},
         "solo.img",
         {"Sheet.cue", "solo.img", true, true, false, ""}},
        {"a bin no cue names is mounted as it is",
         {{"Game.cue", kTwoTracks}, {"Game (Track 1).bin", "x"}, {"Game (Track 2).bin", "x"}, {"other.bin", "x"}},
         "other.bin",
         {"other.bin", "other.bin", false, false, false, ""}},
        {"cue with a WAVE track falls back to its BINARY data file",
         {{"Mix.cue",
           "FILE \"data.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
           "FILE \"music.wav\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"},
          {"data.bin", "x"},
          {"music.wav", "x"}},
         "Mix.cue",
         {"data.bin", "data.bin", false, false, true,
          "The cue sheet \"Mix.cue\" does not resolve to a usable BINARY payload; falling back to \"data.bin\". "
          "CD audio tracks described by the cue will not be available."}},
        {"cue with missing files falls back to the same-named .img beside it",
         {{"Lost.cue", kTwoTracks}, {"Lost.img", "x"}},
         "Lost.cue",
         {"Lost.img", "Lost.img", false, false, true,
          "The cue sheet \"Lost.cue\" does not resolve to a usable BINARY payload; falling back to \"Lost.img\". "
          "CD audio tracks described by the cue will not be available."}},
        {"fallback found by stem with an upper-case extension",
         {{"Lost.cue", kTwoTracks}, {"Lost.ISO", "x"}},
         "Lost.cue",
         {"Lost.ISO", "Lost.ISO", false, false, true,
          "The cue sheet \"Lost.cue\" does not resolve to a usable BINARY payload; falling back to \"Lost.ISO\". "
          "CD audio tracks described by the cue will not be available."}},
        {"missing files without a fallback are listed",
         {{"Lost.cue", kTwoTracks}},
         "Lost.cue",
         {"Lost.cue", "Lost.cue", false, false, false,
          "The cue sheet \"Lost.cue\" references files that are not next to it: \"Game (Track 1).bin\", "
          "\"Game (Track 2).bin\"."}},
        {"only a WAVE payload",
         {{"Song.cue", "FILE \"music.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"}, {"music.wav", "x"}},
         "Song.cue",
         {"Song.cue", "Song.cue", false, false, false,
          "The cue sheet \"Song.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
          "geometry and cannot be mounted."}},
        {"no FILE at all",
         {{"Empty.cue", "REM nothing here\n"}},
         "Empty.cue",
         {"Empty.cue", "Empty.cue", false, false, false, "The cue sheet \"Empty.cue\" names no FILE."}},
        {"unreadable sheet without a sibling",
         {},
         "Gone.cue",
         {"Gone.cue", "Gone.cue", false, false, false, "The cue sheet \"Gone.cue\" could not be read."}},
        {"a chd is never looked into",
         {{"Game.chd", "not really"}, {"Game.cue", kTwoTracks}},
         "Game.chd",
         {"Game.chd", "Game.chd", false, false, false, ""}},
        {"an unknown extension passes through",
         {{"Game.xyz", "x"}},
         "Game.xyz",
         {"Game.xyz", "Game.xyz", false, false, false, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sheets left from the row before would be searched too and would change the counts in the
        // notices.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const auto& f : c.files) put(f.first, f.second);
        for (size_t i = 0; i < c.unusable_sheets; ++i) put("u" + std::to_string(i) + ".cue", unusable(i));
        // Each of these names a bin of its own and never the chosen file, so it can only use up
        // the reading budget. It does not count toward the 64 sheets parsed: the rows with 1,500
        // of them still expect the owner to be found.
        for (size_t i = 0; i < c.other_sheets; ++i)
            put("other" + std::to_string(i) + ".cue", "FILE \"Other" + std::to_string(i) +
                                                          ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        // Where the owner's text went (the sheet listed last with `owner_last`).
        std::string owner_name = "Owner.cue";
        if (c.owner_last) {
            // The listing's order is the file system's: the owner's text goes
            // into the sheet listed last, and that sheet's into Owner.cue.
            std::string last;
            // Directory order is unspecified, so the last sheet is found by walking the folder
            // once every file is there. The writes below only replace the contents of existing
            // files.
            for (const fs::directory_entry& e : fs::directory_iterator(dir_))
                if (e.path().extension() == ".cue") last = e.path().filename().string();
            // Read before the next line overwrites that sheet; otherwise its text would be lost
            // and the row would have one sheet of its kind too few.
            const std::string displaced = test_read(p(last));
            put(last, test_read(p("Owner.cue")));
            // When the owner is already last, the line above has just written its own text back
            // and there is nothing to swap.
            if (last != "Owner.cue") put("Owner.cue", displaced);
            owner_name = last;
        }
        // Rewrites an expected name or sentence to the sheet that now holds the owner's text.
        // Without a swap, owner_name is still Owner.cue and the text comes back unchanged.
        const auto named = [&owner_name](std::string text) {
            // The search resumes behind the inserted name. Starting again at the same place would
            // loop forever when the replacement is Owner.cue itself.
            for (size_t at = 0; (at = text.find("Owner.cue", at)) != std::string::npos; at += owner_name.size())
                text.replace(at, 9, owner_name);
            return text;
        };
        DiscPathResolution r = resolve_disc_path(p(c.chosen));
        EXPECT_EQ(r.requested_path, p(c.chosen));
        // Only the mount name and the notice follow the swap; the rows that mount Owner.cue expect
        // a track file as their data path.
        EXPECT_EQ(r.mount_path, p(named(c.want.mount)));
        EXPECT_EQ(r.data_path, p(c.want.data));
        EXPECT_EQ(r.via_cue, c.want.via_cue);
        EXPECT_EQ(r.cue_substituted, c.want.substituted);
        EXPECT_EQ(r.fell_back, c.want.fell_back);
        EXPECT_EQ(r.notice, named(c.want.notice));
        // A sheet that could not be used loses the CD audio whatever its name.
        EXPECT_EQ(r.loss, c.want.fell_back ? "its cue sheet could not be used: mounted as one track, without CD audio"
                                           : c.want.loss);
    }
}

TEST_F(DiscPathTest, RelativeChoicesBecomeAbsoluteAndEmptyStaysEmpty) {
    // No choice must stay no choice: resolving it against a base folder would turn it into the
    // path of that folder.
    DiscPathResolution empty = resolve_disc_path("");
    EXPECT_EQ(empty.requested_path, "");
    EXPECT_EQ(empty.mount_path, "");
    EXPECT_TRUE(empty.notice.empty());

    const fs::path old = fs::current_path();
    // The working folder belongs to the whole process, so it is put back right after the call,
    // before the checks run and before TearDown deletes this folder.
    fs::current_path(dir_);
    DiscPathResolution r = resolve_disc_path("disc.iso");
    fs::current_path(old);
    // No disc.iso was written, so the path must become absolute by its name alone, whether or not
    // the file exists.
    EXPECT_EQ(r.requested_path, p("disc.iso"));
    EXPECT_EQ(r.mount_path, p("disc.iso"));
}

}  // namespace
