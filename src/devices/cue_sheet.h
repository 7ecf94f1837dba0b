// Cue sheets: the FILE and TRACK lines of a .cue read into plain records, so
// the disc image reader can lay out a multi-file, multi-track disc.
#pragma once
#include <string>
#include <vector>

#include "core/psx_types.h"

namespace TrelvanV4 {

// Sectors per second of CD time; cue times are MM:SS:FF.
constexpr u32 kCueFramesPerSecond = 75;
// Longest cue-sheet line read; a longer line is not part of any sheet
// (someone picked a binary file), so it is skipped rather than buffered.
constexpr size_t kMaxCueLineBytes = 4096;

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
    bool ok = false;  // the sheet file could be opened
    std::vector<CueFileRef> files;
    std::vector<CueTrackRef> tracks;

    // Every FILE is BINARY and present: the sheet can be mounted as a disc.
    bool usable() const;
    bool has_non_binary_file() const;
    // FILE of the first data track (0 when there is none).
    u64 data_file_index() const;
};

CueSheet parse_cue_sheet(const std::string& sheet_path);

// True when the path's extension (dot included) equals `ext` ignoring ASCII case.
bool path_has_extension_ci(const std::string& path, const std::string& ext);

// Path of a FILE entry: backslashes become slashes, relative names are joined
// to the sheet folder, and a name that differs from the file on disk only in
// letter case still finds it.
std::string resolve_cue_relative_file(const std::string& sheet_folder, const std::string& name);

}  // namespace TrelvanV4
