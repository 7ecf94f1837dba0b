// Disc path resolution: decides which file is mounted for the disc path the
// player chose, preferring the cue sheet that describes the whole disc and
// telling the player in plain words when it has to fall back.
#pragma once
#include <cstddef>
#include <string>

namespace TrelvanV4 {

// A track file chosen alone is mounted through the cue sheet beside it that
// names it. Its folder's sheets are read, those named most like the track file
// first, until one owns it; the sheets of a collection of a few thousand games
// fit the bytes read for one search. Each sheet is read within its own byte
// cap and costs at least kOwnerSheetMinBytes (opening a tiny file is not free).
constexpr size_t kOwnerSearchBytes = size_t(16) << 20;
constexpr size_t kOwnerSheetMinBytes = size_t(4) << 10;
// Of those, the sheets parsed: only sheets that spell the track file's name
// count. Dumps of one disc rarely leave more than a few sheets naming one
// track file; past this many the rest are not looked at, so sheets that
// cannot be used cost a start at most this many parses.
constexpr size_t kMaxOwnerSheetsParsed = 64;

struct DiscPathResolution {
    std::string requested_path;  // the chosen path, made absolute
    std::string mount_path;      // what the image reader opens
    std::string data_path;       // the file holding the data track
    bool via_cue = false;           // a usable cue sheet is mounted
    bool cue_substituted = false;   // a bare track file was chosen, its cue is mounted
    bool fell_back = false;         // the chosen cue was unusable, one track file is mounted
    std::string notice;             // for the player; empty when there is nothing to say
    // What the disc lacks as mounted (CD audio tracks a sheet would have
    // given), in a few words for the line under the disc's verdict; empty
    // when nothing is missing.
    std::string loss;
};

// Never fails; problems are told in `notice`.
DiscPathResolution resolve_disc_path(const std::string& chosen_path);

// Why the disc as resolved is no CD by its size: its track files together
// (a mounted cue sheet's every FILE, else the data file), laid out as the
// image reader lays them, hold more sectors than a CD can address
// (PS1::kMaxCdSectors); the text gives the count. "" when they fit, for a
// CHD (its reader keeps the cap itself), and for a file that cannot be
// measured (its reader says why). Asked before anything reads a whole disc
// (a fingerprint would pay for every sector).
std::string disc_size_refusal(const DiscPathResolution& res);

}  // namespace TrelvanV4
