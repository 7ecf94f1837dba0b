// Disc path resolution: decides which file is mounted for the disc path the
// player chose, preferring the cue sheet that describes the whole disc and
// telling the player in plain words when it has to fall back.
#pragma once
#include <string>

namespace TrelvanV4 {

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
