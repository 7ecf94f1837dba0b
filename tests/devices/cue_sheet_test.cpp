// Cue-sheet parsing: what becomes a FILE, which TRACKs reach an entry, and
// where INDEX, PREGAP and POSTGAP land, on small hand-written sheets.
#include "devices/cue_sheet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TrelvanV4::CueSheet;
using TrelvanV4::CueTrackRef;
using TrelvanV4::parse_cue_sheet;

// Runs the cue-sheet parser on sheets written to a scratch folder, so that FILE names are resolved
// against files that really exist. The fixture builds the folder and its track files before a test
// and deletes it afterwards. Tests pass sheet text to parse, which writes it to disk and returns
// the parsed record, and then compare that record with expected tracks, files or errors. The sheet
// goes to the same path on each parse call, so a later call replaces the earlier sheet. The
// extension check at the end needs no folder.
class CueSheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        dir_ = fs::temp_directory_path() / ("cue_sheet_test." + std::to_string(getpid()));
        // Clears what an interrupted run with the same process id may have left, since a stray
        // file could turn an expected missing track into a present one.
        fs::remove_all(dir_);
        // Creates dir_ as well as Tracks, so it has to come before the touch calls, whose streams
        // do not create folders.
        fs::create_directories(dir_ / "Tracks");
        touch("data.bin");
        touch("Track 02.bin");
        // The mixed case is deliberate: sheets ask for mixed.bin, and only a lookup that ignores
        // case finds this name on a case-sensitive disk.
        touch("Tracks/Mixed.BIN");
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The temporary stream closes at the end of the statement, so the one-byte file is complete on
    // return.
    void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
    CueSheet parse(const std::string& text) {
        // Binary mode keeps CRLF and LF endings exactly as the case spells them. The stream is a
        // temporary, so the text is flushed and closed before the parser opens the sheet.
        std::ofstream(dir_ / "sheet.cue", std::ios::binary) << text;
        return parse_cue_sheet((dir_ / "sheet.cue").string());
    }
    fs::path dir_;
};

// number, audio, file, index1, index0, has_index0, pregap, postgap
struct T {
    // Rows are filled by position, and index1 stands before index0, so reordering fields of
    // compatible types would still compile but compare the wrong values.
    s32 number;
    bool audio;
    u64 file;
    // Positions and gaps are in CD frames, 75 to the second: 10:02:00 is 602 seconds, or 45150.
    u32 index1, index0;
    // Tells a missing INDEX 00 from one at position 0, as index0 is 0 in both.
    bool has_index0;
    u32 pregap, postgap;
};

void expect_tracks(const CueSheet& s, const std::vector<T>& want) {
    // A failed ASSERT leaves only this helper, which protects the indexing below while the caller
    // goes on to its next case.
    ASSERT_EQ(s.tracks.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const CueTrackRef& t = s.tracks[i];
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(t.number, want[i].number);
        EXPECT_EQ(t.audio, want[i].audio);
        EXPECT_EQ(t.file_index, want[i].file);
        EXPECT_EQ(t.index1, want[i].index1);
        EXPECT_EQ(t.index0, want[i].index0);
        EXPECT_EQ(t.has_index0, want[i].has_index0);
        EXPECT_EQ(t.pregap, want[i].pregap);
        EXPECT_EQ(t.postgap, want[i].postgap);
    }
}

// In the gap case, track 1 keeps its 30-frame POSTGAP but not the PREGAP after its INDEX 01. The
// 5-frame POSTGAP between TRACK 02 and its INDEX 01 lands on neither track. In the dropped-track
// case, TRACK 03 yields nothing because a FILE line comes between it and its INDEX 01.
TEST_F(CueSheetTest, TracksIndexesAndGaps) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<T> tracks;
    } cases[] = {
        {"crlf and lower-case keywords",
         "file \"data.bin\" binary\r\n  track 01 mode2/2352\r\n    index 01 00:00:00\r\n"
         "  track 02 audio\r\n    pregap 00:02:00\r\n    index 00 10:00:00\r\n    index 01 10:02:00\r\n",
         {{1, false, 0, 0, 0, false, 0, 0}, {2, true, 0, 45150, 45000, true, 150, 0}}},
        {"an editor's byte-order mark before the first FILE line",
         "\xEF\xBB\xBF" "FILE \"data.bin\" BINARY\r\nTRACK 01 MODE2/2352\r\nINDEX 01 00:00:00\r\n",
         {{1, false, 0, 0, 0, false, 0, 0}}},
        {"a TRACK without INDEX 01 is dropped, INDEX 00 after INDEX 01 ignored",
         "FILE data.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 00 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n"
         "INDEX 00 00:00:20\nTRACK 03 AUDIO\nFILE \"Track 02.bin\" BINARY\nINDEX 01 00:00:00\n",
         {{2, true, 0, 10, 0, false, 0, 0}}},
        {"PREGAP counts only before INDEX 01, POSTGAP goes to the last track until the next TRACK",
         "FILE \"data.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPREGAP 00:01:00\nPOSTGAP 00:00:30\n"
         "TRACK 02 AUDIO\nPOSTGAP 00:00:05\nPREGAP 00:00:07\nINDEX 01 00:01:00\n",
         {{1, false, 0, 0, 0, false, 0, 30}, {2, true, 0, 75, 0, false, 7, 0}}},
        {"track 0 never produces an entry",
         "FILE \"data.bin\" BINARY\nTRACK 00 MODE2/2352\nPREGAP 00:02:00\nINDEX 01 00:00:00\n"
         "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
         {{1, false, 0, 0, 0, false, 0, 0}}},
        {"INDEX before any FILE is ignored",
         "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE \"data.bin\" BINARY\nTRACK 01 MODE2/2352\n"
         "INDEX 01 00:00:02\n",
         {{1, false, 0, 2, 0, false, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CueSheet s = parse(c.text);
        // Ignored lines and dropped tracks are not errors, so ok stays true for these sheets.
        EXPECT_TRUE(s.ok);
        expect_tracks(s, c.tracks);
    }
}

TEST_F(CueSheetTest, FileLinesAndTheirPaths) {
    CueSheet s = parse(
        "REM made by hand\r\n"
        "FILE \"data.bin\" BINARY\r\n"
        "  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
        "FILE \"Track 02.bin\" BINARY\r\n"
        "FILE Tracks\\mixed.bin binary\r\n"
        "FILE \"\" BINARY\r\n"
        "FILE \"unterminated.bin BINARY\r\n"
        "FILE \"song.wav\" WAVE\r\n"
        "REM PROFILE drive 2\r\n");
    // Seven lines read as FILE lines, but the empty name and the unterminated quote add no entry,
    // leaving five.
    ASSERT_EQ(s.files.size(), 5u);
    EXPECT_EQ(s.files[0].name, "data.bin");
    EXPECT_EQ(s.files[0].path, (dir_ / "data.bin").string());
    EXPECT_TRUE(s.files[0].binary && s.files[0].exists);
    EXPECT_EQ(s.files[1].name, "Track 02.bin");
    EXPECT_TRUE(s.files[1].exists);
    // Backslashes and letter case that differ from the disk still find the file.
    EXPECT_EQ(s.files[2].name, "Tracks\\mixed.bin");
    // The name keeps the sheet's spelling, while the path takes the separators and letter case
    // found on disk.
    EXPECT_EQ(s.files[2].path, (dir_ / "Tracks" / "Mixed.BIN").string());
    EXPECT_TRUE(s.files[2].binary && s.files[2].exists);
    EXPECT_EQ(s.files[3].name, "song.wav");
    EXPECT_FALSE(s.files[3].binary);
    EXPECT_FALSE(s.files[3].exists);
    // "PROFILE" contains FILE: read as a FILE line named "drive", not BINARY.
    EXPECT_EQ(s.files[4].name, "drive");
    EXPECT_FALSE(s.files[4].binary);
    EXPECT_TRUE(s.has_non_binary_file());
    EXPECT_FALSE(s.usable());

    // One folder spelled more ways than a sheet may list folders is one
    // folder: every spelling finds its file whose case differs, and the folder
    // is listed once.
    std::string spelled_text;
    const std::vector<std::string> spellings = {"",          "./",         "././",     "./././",   "Tracks/../",
                                                "Tracks/./../", ".//",      "./Tracks/../", "././././", "././././././"};
    for (const std::string& folder : spellings) spelled_text += "FILE \"" + folder + "DATA.BIN\" BINARY\n";
    CueSheet spelled = parse(spelled_text);
    // Repeated references to one file are not merged; each FILE line keeps its own entry.
    ASSERT_EQ(spelled.files.size(), spellings.size());
    for (const auto& f : spelled.files) EXPECT_TRUE(f.exists) << f.name << " -> " << f.path;
    TrelvanV4::CueFolderNames folders;
    folders.begin_sheet();
    for (const std::string& folder : spellings)
        EXPECT_EQ(folders.find_ci((dir_ / folder).string(), "TRACK 02.BIN"), "Track 02.bin") << folder;
    EXPECT_EQ(folders.find_ci((dir_ / "Tracks").string(), "mixed.bin"), "Mixed.BIN");
    // Ten spellings of the scratch folder count once and Tracks once, giving 2.
    EXPECT_EQ(folders.folders_listed(), 2u);
}

TEST_F(CueSheetTest, UsabilityAndDataFile) {
    struct Case {
        const char* what;
        std::string text;
        bool usable;
        // Position in files of the one holding the data track; 0 is also the answer when there is
        // none, as in the audio-only row.
        u64 data_file;
    } cases[] = {
        {"all BINARY and present",
         "FILE \"Track 02.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
         "FILE \"data.bin\" BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n",
         true, 1},
        {"a missing file", "FILE \"gone.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", false, 0},
        {"no FILE", "TRACK 01 MODE2/2352\n", false, 0},
        {"only audio", "FILE \"data.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CueSheet s = parse(c.text);
        EXPECT_EQ(s.usable(), c.usable);
        EXPECT_EQ(s.data_file_index(), c.data_file);
    }
    CueSheet missing = parse_cue_sheet((dir_ / "nope.cue").string());
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.files.empty() && missing.tracks.empty());
}

// The caps of what a disc can hold: the last sheet accepted and the first
// refused, by bytes, FILE lines and TRACK lines; a refusal says why.
TEST_F(CueSheetTest, CapsAtWhatADiscHolds) {
    auto files = [](size_t n) {
        std::string t;
        for (size_t i = 0; i < n; ++i) t += "FILE \"data.bin\" BINARY\n";
        return t;
    };
    auto tracks = [](size_t n) {
        std::string t = "FILE \"data.bin\" BINARY\n";
        // Numbering starts at 1 because track 0 never yields an entry and would put the count one
        // off.
        for (size_t i = 1; i <= n; ++i) t += "TRACK " + std::to_string(i) + " AUDIO\nINDEX 01 00:00:00\n";
        return t;
    };
    auto bytes = [](size_t n) {
        std::string t = "FILE \"data.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";
        // Pads with blank lines to exactly n bytes, so size alone decides the outcome.
        t.resize(n, '\n');
        return t;
    };
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        const char* error_has;
    } cases[] = {
        {"99 FILE lines", files(99), true, ""},
        {"100 FILE lines", files(100), false, "more than 99 files"},
        {"99 TRACK lines", tracks(99), true, ""},
        {"100 TRACK lines", tracks(100), false, "more than 99 tracks"},
        {"a sheet at the byte cap", bytes(TrelvanV4::kMaxCueSheetBytes), true, ""},
        {"one byte over", bytes(TrelvanV4::kMaxCueSheetBytes + 1), false, "larger than 64 KiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CueSheet s = parse(c.text);
        EXPECT_EQ(s.ok, c.ok);
        // An empty error_has is found in any string, so this checks the message only for refused
        // sheets.
        EXPECT_NE(s.error.find(c.error_has), std::string::npos) << s.error;
        if (!c.ok) EXPECT_TRUE(s.files.empty() && s.tracks.empty());
    }
}

// The chosen sheet is read by several parts of a start: the record is handed
// on while the sheet is unchanged, and a track file put in place since, or a
// changed sheet, is seen.
TEST_F(CueSheetTest, RecordHandedOnWhileUnchanged) {
    const std::string text = "FILE \"late.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";
    EXPECT_FALSE(parse(text).usable());
    EXPECT_FALSE(parse_cue_sheet((dir_ / "sheet.cue").string()).usable());
    touch("late.bin");
    // The sheet itself has not changed since the last call, so a record handed on must still look
    // again for its track files.
    EXPECT_TRUE(parse_cue_sheet((dir_ / "sheet.cue").string()).usable());
    EXPECT_EQ(parse(text + "TRACK 02 AUDIO\nINDEX 01 00:00:01\n").tracks.size(), 2u);
    // A pipe in the sheet's place is refused without waiting for a writer.
    fs::remove(dir_ / "sheet.cue");
    ASSERT_EQ(mkfifo((dir_ / "sheet.cue").c_str(), 0600), 0);
    CueSheet pipe = parse_cue_sheet((dir_ / "sheet.cue").string());
    EXPECT_FALSE(pipe.ok);
    EXPECT_EQ(pipe.error, "could not be read");
}

TEST(CueSheetHelpers, ExtensionTestIgnoresCase) {
    struct Case {
        const char* path;
        const char* ext;
        bool want;
    } cases[] = {{"a/b.CUE", ".cue", true}, {"b.cue", ".CUE", true}, {"b.cue.bin", ".cue", false},
                 {"cue", ".cue", false},     {"dir.cue/x", ".cue", false}, {"x.chd", ".chd", true}};
    // Only the end of the last path component counts, so dir.cue/x does not match, and neither
    // does a bare cue without its dot.
    for (const Case& c : cases) EXPECT_EQ(TrelvanV4::path_has_extension_ci(c.path, c.ext), c.want) << c.path;
}

}  // namespace
