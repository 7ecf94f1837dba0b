// Cue sheets: the FILE and TRACK lines of a .cue read into plain records, so
// the disc image reader can lay out a multi-file, multi-track disc.
#pragma once
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/psx_types.h"

namespace TrelvanV4 {

// Sectors per second of CD time; cue times are MM:SS:FF.
constexpr u32 kCueFramesPerSecond = 75;
// Longest cue-sheet line read; a longer line is not part of any sheet
// (someone picked a binary file), so it is skipped rather than buffered.
constexpr size_t kMaxCueLineBytes = 4096;
// Largest sheet read. A disc holds at most 99 tracks: a sheet of 99 tracks,
// each with its own FILE line (a long name), INDEX 00 and 01, gaps, flags and
// CD-TEXT titles is about 25 KB, a plain one-file sheet under 10 KB. Past the
// cap a file is no disc's sheet, and reading it is refused before any byte.
constexpr u64 kMaxCueSheetBytes = u64(64) << 10;
// Distinct folders one sheet may have listed to find a FILE whose letter case
// differs from the disk's. A folder is one folder however a sheet spells it
// (`./a.bin`, `././b.bin`, `sub/../c.bin`): it is listed at most once per
// search and counts once.
constexpr size_t kMaxCueFoldersListed = 8;

// The names of the folders cue sheets point into, listed for FILE names whose
// letter case differs from the disk's. One listing serves every sheet parsed
// with it (a search through many sheets beside a track file lists their folder
// once, whatever each sheet calls it); each sheet may have at most
// kMaxCueFoldersListed folders listed anew.
class CueFolderNames {
  public:
    // A new sheet's lookups begin: its own count of folders listed.
    void begin_sheet() { listed_for_sheet_ = 0; }
    // The entry of `folder` equal to `wanted` ignoring ASCII case, or "".
    std::string find_ci(const std::string& folder, const std::string& wanted);
    // Every entry of `folder` in the order listed (listed once; empty when it
    // cannot be, or this sheet's folder cap is reached). Names are kept as
    // listed: the upper-cased index find_ci needs is made only when asked.
    const std::vector<std::string>& names(const std::string& folder);
    // Folders listed so far (each counted once whatever its spellings).
    size_t folders_listed() const { return by_id_.size(); }

  private:
    struct Listing {
        std::vector<std::string> names;
        bool indexed = false;
        std::unordered_map<std::string, size_t> by_upper;  // first entry of each upper-cased name
    };
    Listing& listing(const std::string& folder);
    // Keyed by the folder itself (device and inode); every spelling met is
    // remembered as a name of it.
    std::map<std::pair<u64, u64>, Listing> by_id_;
    std::unordered_map<std::string, Listing*> by_spelling_;
    Listing none_;  // what a folder past the cap, or no folder, lists
    size_t listed_for_sheet_ = 0;
};

// One FILE line.
struct CueFileRef {
    std::string name;   // as written in the sheet, quotes removed
    std::string path;   // resolved against the sheet's folder
    bool binary = false;  // type is BINARY (any letter case)
    bool exists = false;  // path exists and is not a directory
};

// One TRACK that reached its INDEX 01. Positions are sectors from the start
// of the track's FILE.
struct CueTrackRef {
    s32 number = 0;
    bool audio = false;
    u64 file_index = 0;  // the FILE line the track belongs to
    u32 index1 = 0;
    u32 index0 = 0;
    bool has_index0 = false;
    u32 pregap = 0;   // sectors generated before INDEX 01 (PREGAP)
    u32 postgap = 0;  // sectors generated after the track (POSTGAP)
};

struct CueSheet {
    bool ok = false;  // the sheet file could be opened and is within its caps
    std::string error;  // why it was not read, following the sheet's name ("could not be read"); empty when ok
    std::vector<CueFileRef> files;
    std::vector<CueTrackRef> tracks;

    // Every FILE is BINARY and present: the sheet can be mounted as a disc.
    bool usable() const;
    bool has_non_binary_file() const;
    // FILE of the first data track (0 when there is none).
    u64 data_file_index() const;
};

// Reads the sheet (at most kMaxCueSheetBytes, at most 99 FILE and 99 TRACK
// lines: a sheet over a cap is refused whole with `error` set). Start-up asks
// for the chosen sheet from several places; the last sheet read is kept as one
// record and handed on while its bytes and its files' presence are unchanged,
// so the FILE names are resolved once.
CueSheet parse_cue_sheet(const std::string& sheet_path);
// The sheet of `sheet_path` from its bytes already read, its FILE names looked
// up through `folders` (shared with other sheets of the same search). Kept
// apart from the record above, which stays the sheet start-up mounts.
CueSheet parse_cue_sheet_text(const std::string& sheet_path, const std::string& text, CueFolderNames* folders);

// The sheet's bytes within kMaxCueSheetBytes, opened without waiting; false
// with the reason for the player in `why` (words that follow the sheet's name).
bool cue_sheet_read_text(const std::string& sheet_path, std::string* text, std::string* why);

// True when the path's extension (dot included) equals `ext` ignoring ASCII case.
bool path_has_extension_ci(const std::string& path, const std::string& ext);

// Path of a FILE entry: backslashes become slashes, relative names are joined
// to the sheet folder, and a name that differs from the file on disk only in
// letter case still finds it.
std::string resolve_cue_relative_file(const std::string& sheet_folder, const std::string& name);

}  // namespace TrelvanV4
