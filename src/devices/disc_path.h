// Disc path resolution: decides which file is mounted for the disc path the
// player chose, preferring the cue sheet that describes the whole disc and
// telling the player in plain words when it has to fall back.
#pragma once
#include <cstddef>
#include <string>

namespace TrelvanV4 {

// A track file chosen alone is mounted through the cue sheet beside it that
// names it. The sheets of its folder looked at for one (a folder of a few
// hundred games stays within it); each is read within its byte cap, and
// parsed only when its text spells the track file's name.
constexpr size_t kMaxOwnerCandidates = 512;
// Of those, the sheets parsed. Dumps of one disc rarely leave more than a few
// sheets naming one track file; past this many the rest are not looked at,
// so sheets that cannot be used cost a start at most this many parses.
constexpr size_t kMaxOwnerSheetsParsed = 64;

struct DiscPathResolution {
    std::string requested_path;  // the chosen path, made absolute
    std::string mount_path;      // what the image reader opens
    std::string data_path;       // the file holding the data track
    bool via_cue = false;           // a usable cue sheet is mounted
    bool cue_substituted = false;   // a bare track file was chosen, its cue is mounted
    bool fell_back = false;         // the chosen cue was unusable, one track file is mounted
    std::string notice;             // for the player; empty when there is nothing to say
};

// Never fails; problems are told in `notice`.
DiscPathResolution resolve_disc_path(const std::string& chosen_path);

}  // namespace TrelvanV4
