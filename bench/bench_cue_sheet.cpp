// A cue sheet at its caps, as a strange disc dump would hand one over: the
// byte cap, 99 FILE lines each naming a missing file in one of a few large
// folders (each is listed once per search, not once per name), and the
// start-up path that picks a bare track file in a folder of many other games'
// sheets, beside as many sheets naming it that cannot be used as are looked
// at, or beside sheets that spell their own folder many ways.
// Goal: each well under the 0.3 s a plain start-up spends, so a sheet within
// its caps never stalls a start (before the caps: seconds), and 64 sheets
// spelling one folder 8 ways each in 20,000 files within 0.25 s of the track
// file alone there. Measured on the 8-core build host at a load near 27 (wall,
// then CPU): a first read 44 ms (20), handed on 0.9 ms (0.3), the track file
// among 255 other sheets at their caps 184 ms (75), beside 256 unusable sheets
// at their caps in 20,000 files 283 ms (112), alone in 20,000 files 29 ms
// (11), beside the 64 sheets spelling its folder 8 ways 87 ms (28; before the
// folder was one folder whatever its spelling: 115 s), alone in 100,000 files
// 159 ms (58).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "devices/cue_sheet.h"
#include "devices/disc_path.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 4;             // folders the missing names point into
constexpr int kFilesPerFolder = 5000;   // entries in each of them
// Other games' sheets beside the track file: as many at the byte cap as one
// search reads with the owner's.
constexpr int kOtherSheets = int(TrelvanV4::kOwnerSearchBytes / TrelvanV4::kMaxCueSheetBytes) - 1;

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// 99 FILE lines, one TRACK each, padded with comment lines to the byte cap;
// `salt` makes two sheets differ so neither is the record the other left.
// Without `first` every name is a missing file in one of the large folders;
// with it, the first FILE names that track file and the rest are missing
// beside the sheet.
std::string sheet_at_caps(int salt, const std::string& first = "") {
  std::string text = "REM salt " + std::to_string(salt) + "\n";
  for (int i = 1; i <= 99; ++i) {
    const bool data = i == 1 && !first.empty();
    const std::string missing = first.empty() ? "big" + std::to_string(i % kFolders) + "/Missing" + std::to_string(i)
                                              : "Missing" + std::to_string(salt) + "_" + std::to_string(i);
    text += "FILE \"" + (data ? first : missing + ".BIN") + "\" BINARY\n";
    text += "  TRACK " + std::to_string(i) + (data ? " MODE2/2352" : " AUDIO") + "\n    INDEX 01 00:00:00\n";
  }
  while (text.size() + 80 < size_t(TrelvanV4::kMaxCueSheetBytes)) text += "REM " + std::string(75, 'c') + "\n";
  text.resize(size_t(TrelvanV4::kMaxCueSheetBytes), '\n');
  return text;
}

struct CapsFixture {
  test_support::TempDir dir{"skarvel-bench-cue"};
  std::string sheet_a, sheet_b, track;
  CapsFixture() {
    for (int f = 0; f < kFolders; ++f) {
      const fs::path folder = dir.path() / ("big" + std::to_string(f));
      fs::create_directories(folder);
      for (int i = 0; i < kFilesPerFolder; ++i) write_text(folder / ("file" + std::to_string(i) + ".bin"), "");
    }
    sheet_a = (dir.path() / "a.cue").string();
    sheet_b = (dir.path() / "b.cue").string();
    write_text(sheet_a, sheet_at_caps(1));
    write_text(sheet_b, sheet_at_caps(2));
    // A folder of games: the chosen track's own sheet is not named like it,
    // so every other sheet is looked at.
    const fs::path games = dir.path() / "games";
    fs::create_directories(games);
    for (int g = 0; g < kOtherSheets; ++g)
      write_text(games / ("game" + std::to_string(g) + ".cue"), sheet_at_caps(100 + g));
    track = (games / "Chosen (Track 1).bin").string();
    write_text(track, std::string(2352 * 4, '\0'));
    write_text(games / "zz chosen.cue", "FILE \"Chosen (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                         "    INDEX 01 00:00:00\n");
  }
};

CapsFixture& fixture() {
  static CapsFixture f;
  return f;
}

// Two sheets at the caps read in turn: each read resolves all 99 names.
void BM_CueSheetAtCapsFirstRead(benchmark::State& state) {
  CapsFixture& f = fixture();
  bool flip = false;
  for (auto _ : state) {
    const TrelvanV4::CueSheet s = TrelvanV4::parse_cue_sheet((flip = !flip) ? f.sheet_a : f.sheet_b);
    if (s.files.size() != 99) state.SkipWithError("the sheet at its caps was not read");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_CueSheetAtCapsFirstRead)->Unit(benchmark::kMillisecond);

// The same sheet asked for again, as the parts of one start-up do.
void BM_CueSheetAtCapsHandedOn(benchmark::State& state) {
  CapsFixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(TrelvanV4::parse_cue_sheet(f.sheet_a));
}
BENCHMARK(BM_CueSheetAtCapsHandedOn)->Unit(benchmark::kMillisecond);

// A bare track file chosen among many sheets at their caps: the one naming it
// is found and mounted instead.
void BM_TrackFileAmongSheetsAtCaps(benchmark::State& state) {
  CapsFixture& f = fixture();
  for (auto _ : state) {
    const TrelvanV4::DiscPathResolution r = TrelvanV4::resolve_disc_path(f.track);
    if (!r.cue_substituted) state.SkipWithError("the track's sheet was not found");
  }
}
BENCHMARK(BM_TrackFileAmongSheetsAtCaps)->Unit(benchmark::kMillisecond);

// The worst a track file's folder can hand a start: a folder of 20,000
// files holding as many sheets as are looked at, each at the byte cap and
// naming the chosen track file beside 98 files that are missing, so every
// sheet passes the look at its text and as many as are parsed fail only when
// their last name is looked up.
constexpr int kCrowdedFolderFiles = 20000;
// As many sheets at the byte cap as one search reads.
constexpr size_t kCrowdedSheets = TrelvanV4::kOwnerSearchBytes / TrelvanV4::kMaxCueSheetBytes;

struct CrowdedFixture {
  test_support::TempDir dir{"skarvel-bench-cue-crowd"};
  std::string track;
  CrowdedFixture() {
    const fs::path folder = dir.path();
    int files = 0;
    for (size_t s = 0; s < kCrowdedSheets; ++s, ++files)
      write_text(folder / ("sheet" + std::to_string(s) + ".cue"), sheet_at_caps(int(s), "Chosen.bin"));
    track = (folder / "Chosen.bin").string();
    write_text(track, std::string(2352 * 4, '\0'));
    for (++files; files < kCrowdedFolderFiles; ++files) write_text(folder / ("file" + std::to_string(files) + ".dat"), "");
  }
};

// A bare track file beside as many unusable sheets naming it as are looked
// at, in a folder of 20,000 files: one listing, 256 sheets read, 64 parsed.
void BM_TrackFileBesideUnusableSheetsAtCaps(benchmark::State& state) {
  static CrowdedFixture f;
  for (auto _ : state) {
    const TrelvanV4::DiscPathResolution r = TrelvanV4::resolve_disc_path(f.track);
    if (r.cue_substituted || r.mount_path != f.track) state.SkipWithError("an unusable sheet was mounted");
  }
}
BENCHMARK(BM_TrackFileBesideUnusableSheetsAtCaps)->Unit(benchmark::kMillisecond);

// Sheets that spell their own folder many ways ("./m0.bin", "././m1.bin",
// ...), each naming the chosen track file and eight missing files, in a
// folder of `files` entries; with no sheets, the track file alone there. The
// folder is listed once for the whole search: the sheets cost what reading
// and parsing them costs, not a listing per spelling.
constexpr int kSpellingSheets = 64;
constexpr int kSpellingsPerSheet = 8;

struct SpellingFixture {
  test_support::TempDir dir{"skarvel-bench-cue-spell"};
  std::string track;
  SpellingFixture(int files, int sheets) {
    const fs::path folder = dir.path();
    track = (folder / "Chosen.bin").string();
    write_text(track, std::string(2352 * 4, '\0'));
    for (int s = 0; s < sheets; ++s) {
      std::string text = "FILE \"Chosen.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
      for (int k = 0; k < kSpellingsPerSheet; ++k) {
        std::string spelled;
        for (int d = 0; d <= k; ++d) spelled += "./";
        text += "FILE \"" + spelled + "m" + std::to_string(s) + "_" + std::to_string(k) + ".bin\" BINARY\n  TRACK " +
                std::to_string(k + 2) + " AUDIO\n    INDEX 01 00:00:00\n";
      }
      write_text(folder / ("sheet" + std::to_string(s) + ".cue"), text);
    }
    for (int i = sheets + 1; i < files; ++i) write_text(folder / ("file" + std::to_string(i) + ".dat"), "");
  }
};

void resolve_alone(benchmark::State& state, SpellingFixture& f) {
  for (auto _ : state) {
    const TrelvanV4::DiscPathResolution r = TrelvanV4::resolve_disc_path(f.track);
    if (r.cue_substituted || r.mount_path != f.track) state.SkipWithError("an unusable sheet was mounted");
  }
}

void BM_TrackFileAloneIn20000Files(benchmark::State& state) {
  static SpellingFixture f(20000, 0);
  resolve_alone(state, f);
}
BENCHMARK(BM_TrackFileAloneIn20000Files)->Unit(benchmark::kMillisecond);

void BM_TrackFileBesideSheetsSpellingTheFolder8WaysIn20000Files(benchmark::State& state) {
  static SpellingFixture f(20000, kSpellingSheets);
  resolve_alone(state, f);
}
BENCHMARK(BM_TrackFileBesideSheetsSpellingTheFolder8WaysIn20000Files)->Unit(benchmark::kMillisecond);

void BM_TrackFileAloneIn100000Files(benchmark::State& state) {
  static SpellingFixture f(100000, 0);
  resolve_alone(state, f);
}
BENCHMARK(BM_TrackFileAloneIn100000Files)->Unit(benchmark::kMillisecond);

}  // namespace
