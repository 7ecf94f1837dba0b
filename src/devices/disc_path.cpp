// Disc path resolution. A player often picks the data .bin of a multi-track
// disc, or a cue whose audio files are missing; both should still boot, the
// first with its CD audio (through the cue beside it), the second without,
// and the player is told which. File-system errors read as "not there".
#include "devices/disc_path.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/player_file.h"
#include "devices/cue_sheet.h"
#include "devices/disc_bytes.h"
#include "devices/iso_reader.h"

namespace fs = std::filesystem;

namespace TrelvanV4 {

namespace {

constexpr const char* kTrackFileExtensions[] = {".bin", ".img", ".iso", ".car"};

bool exists_not_dir(const fs::path& p) {
    std::error_code ec;
    if (!fs::exists(p, ec) || ec) return false;
    bool dir = fs::is_directory(p, ec);
    return !ec && !dir;
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    bool dir = fs::is_directory(p, ec);
    return !ec && dir;
}

bool same_file_path(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2, ec3;
    if (fs::exists(a, ec1) && !ec1 && fs::exists(b, ec2) && !ec2) {
        bool eq = fs::equivalent(a, b, ec3);
        if (!ec3) return eq;
    }
    return a.lexically_normal() == b.lexically_normal();
}

std::string absolute_or_self(const std::string& path) {
    fs::path p(path);
    if (path.empty() || p.has_root_directory()) return path;
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return ec ? path : abs.string();
}

std::string file_name_of(const std::string& path) { return fs::path(path).filename().string(); }

bool has_track_file_extension(const std::string& path) {
    for (const char* ext : kTrackFileExtensions)
        if (path_has_extension_ci(path, ext)) return true;
    return false;
}

std::string data_path_of(const CueSheet& sheet, const std::string& fallback) {
    u64 i = sheet.data_file_index();
    return i < sheet.files.size() ? sheet.files[i].path : fallback;
}

// One search for the sheet owning a track file: the folder is listed once
// for the candidates and for every sheet's FILE names, and the bytes read and
// the sheets parsed are counted against their caps.
struct OwnerSearch {
    CueFolderNames folders;
    std::string wanted_upper;  // the track file's name, upper-cased
    size_t bytes = 0;
    size_t parsed = 0;
};

// Asked of every name of a folder of up to 100,000 files: nothing is copied.
bool ends_with_cue(const std::string& name) {
    static const char kCue[] = ".CUE";
    if (name.size() <= 4) return false;
    for (size_t i = 0; i < 4; ++i)
        if (std::toupper(static_cast<unsigned char>(name[name.size() - 4 + i])) != kCue[i]) return false;
    return true;
}

bool cue_owns(const fs::path& cue, const fs::path& track_file, OwnerSearch* search, CueSheet* sheet_out) {
    std::string text, why;
    const bool read = cue_sheet_read_text(cue.string(), &text, &why);
    search->bytes += std::max(text.size(), kOwnerSheetMinBytes);
    if (!read) return false;
    // Most sheets of a folder are other games': a sheet that does not even
    // spell the track file's name is never parsed.
    if (disc_ascii_upper_copy(text).find(search->wanted_upper) == std::string::npos) return false;
    if (search->parsed >= kMaxOwnerSheetsParsed) return false;
    ++search->parsed;
    CueSheet sheet = parse_cue_sheet_text(cue.string(), text, &search->folders);
    if (!sheet.usable()) return false;
    for (const CueFileRef& f : sheet.files) {
        if (same_file_path(f.path, track_file)) {
            *sheet_out = std::move(sheet);
            return true;
        }
    }
    return false;
}

// How many leading characters two names share, ignoring ASCII case.
size_t shared_prefix_ci(const std::string& a, const std::string& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() &&
           std::toupper(static_cast<unsigned char>(a[n])) == std::toupper(static_cast<unsigned char>(b[n])))
        ++n;
    return n;
}

// The sheets of a folder a search stopped short of: left unread of all.
struct SheetsUnread {
    size_t left = 0;
    size_t of = 0;
};

// The usable cue beside a track file that names that very file. When the
// search stops at its caps before every sheet was read, `unread` says how
// many were left.
std::string find_owning_cue(const std::string& track_path, CueSheet* sheet_out, SheetsUnread* unread) {
    fs::path chosen(track_path);
    fs::path sibling = chosen;
    sibling.replace_extension(".cue");
    OwnerSearch search;
    search.wanted_upper = disc_ascii_upper_copy(chosen.filename().string());
    std::error_code ec;
    const bool sibling_exists = fs::exists(sibling, ec) && !ec;
    if (sibling_exists && cue_owns(sibling, chosen, &search, sheet_out)) return sibling.string();

    fs::path folder = chosen.parent_path();
    if (folder.empty()) folder = ".";
    if (!is_dir(folder)) return {};
    const std::string sibling_name = sibling.filename().string();
    search.folders.begin_sheet();
    // Held by the search while its sheets list further folders.
    const std::vector<std::string>& names = search.folders.names(folder.string());
    // A collection's sheets are mostly other games': those whose name begins
    // as the track file's does are read first, the rest in listing order.
    const std::string stem = chosen.stem().string();
    std::vector<std::pair<size_t, size_t>> order;  // (shared prefix, index in the listing)
    for (size_t i = 0; i < names.size(); ++i)
        if (ends_with_cue(names[i]) && !(sibling_exists && names[i] == sibling_name))
            order.emplace_back(shared_prefix_ci(names[i], stem), i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t k = 0; k < order.size(); ++k) {
        if (search.bytes >= kOwnerSearchBytes || search.parsed >= kMaxOwnerSheetsParsed) {
            *unread = {order.size() - k, order.size()};
            return {};
        }
        const fs::path cand = folder / names[order[k].second];
        if (cue_owns(cand, chosen, &search, sheet_out)) return cand.string();
    }
    return {};
}

// A single track file to mount when the chosen cue cannot be.
std::string find_cue_fallback(const std::string& cue_path, const CueSheet& sheet) {
    u64 di = sheet.data_file_index();
    if (di < sheet.files.size() && sheet.files[di].binary && sheet.files[di].exists) return sheet.files[di].path;
    for (const CueFileRef& f : sheet.files)
        if (f.binary && f.exists) return f.path;

    fs::path cue(cue_path);
    for (const char* ext : kTrackFileExtensions) {
        fs::path cand = cue;
        cand.replace_extension(ext);
        if (exists_not_dir(cand)) return cand.string();
    }
    fs::path folder = cue.parent_path();
    if (folder.empty()) folder = ".";
    if (!is_dir(folder)) return {};
    const std::string stem = cue.stem().string();
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& cand = it->path();
        if (cand.stem().string() == stem && has_track_file_extension(cand.string())) return cand.string();
    }
    return {};
}

std::string unusable_cue_notice(const std::string& cue_path, const CueSheet& sheet) {
    std::string text = "The cue sheet \"" + file_name_of(cue_path) + "\"";
    if (!sheet.ok) return text + " " + (sheet.error.empty() ? std::string("could not be read") : sheet.error) + ".";
    if (sheet.has_non_binary_file())
        return text +
               " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
               "cannot be mounted.";
    if (!sheet.files.empty()) {
        text += " references files that are not next to it: ";
        bool first = true;
        for (const CueFileRef& f : sheet.files) {
            if (f.exists) continue;
            if (!first) text += ", ";
            text += "\"" + f.name + "\"";
            first = false;
        }
        return text + ".";
    }
    return text + " names no FILE.";
}

}  // namespace

DiscPathResolution resolve_disc_path(const std::string& chosen_path) {
    DiscPathResolution r;
    r.requested_path = absolute_or_self(chosen_path);
    r.mount_path = r.requested_path;
    r.data_path = r.requested_path;
    if (chosen_path.empty() || path_has_extension_ci(r.requested_path, ".chd")) return r;

    if (path_has_extension_ci(r.requested_path, ".cue")) {
        CueSheet sheet = parse_cue_sheet(r.requested_path);
        if (sheet.usable()) {
            r.via_cue = true;
            r.data_path = data_path_of(sheet, r.requested_path);
            return r;
        }
        std::string fallback = find_cue_fallback(r.requested_path, sheet);
        if (!fallback.empty()) {
            r.mount_path = r.data_path = absolute_or_self(fallback);
            r.fell_back = true;
            r.notice = "The cue sheet \"" + file_name_of(r.requested_path) +
                       "\" does not resolve to a usable BINARY payload; falling back to \"" +
                       file_name_of(fallback) + "\". CD audio tracks described by the cue will not be available.";
            r.loss = "its cue sheet could not be used: mounted as one track, without CD audio";
        } else {
            r.notice = unusable_cue_notice(r.requested_path, sheet);
        }
        return r;
    }

    if (has_track_file_extension(r.requested_path)) {
        CueSheet sheet;
        SheetsUnread unread;
        std::string cue = find_owning_cue(r.requested_path, &sheet, &unread);
        if (cue.empty()) {
            if (unread.left > 0)
                r.notice = "\"" + file_name_of(r.requested_path) +
                           "\" is mounted alone: not every cue sheet of its folder could be searched for the one "
                           "naming it (" + std::to_string(unread.left) + " of " + std::to_string(unread.of) +
                           " left unread), so its CD audio tracks may be missing. Choose the disc's .cue sheet to "
                           "mount them all.";
            if (unread.left > 0)
                r.loss = "mounted alone: " + std::to_string(unread.left) + " of " + std::to_string(unread.of) +
                         " cue sheets beside it left unread, CD audio may be missing; choose its .cue";
            return r;
        }
        r.mount_path = absolute_or_self(cue);
        r.data_path = data_path_of(sheet, r.requested_path);
        r.via_cue = true;
        r.cue_substituted = true;
        if (sheet.tracks.size() > 1)
            r.notice = "Mounting \"" + file_name_of(cue) + "\" instead of \"" + file_name_of(r.requested_path) +
                       "\" so the disc's " + std::to_string(sheet.tracks.size()) +
                       " tracks (including CD audio) are available.";
        return r;
    }
    return r;
}

std::string disc_size_refusal(const DiscPathResolution& res) {
    std::vector<std::string> files;
    if (res.via_cue) {
        const CueSheet sheet = parse_cue_sheet(res.mount_path);
        if (!sheet.ok) return {};
        for (const CueFileRef& f : sheet.files) files.push_back(f.path);
    } else if (!res.data_path.empty() && !path_has_extension_ci(res.data_path, ".chd")) {
        files.push_back(res.data_path);
    }
    u64 sectors = 0;
    for (const std::string& file : files) {
        // Opened as the reader opens it: a FIFO refused without waiting, a
        // drive measured by its end.
        const PlayerFileOpen opened = player_file_open(file, /*allow_block_device=*/true);
        if (opened.fd < 0) continue;
        ::close(opened.fd);
        sectors += PS1::track_file_sectors(opened.size, opened.block_device);
    }
    if (sectors <= PS1::kMaxCdSectors) return {};
    const std::string cap = std::to_string(PS1::kMaxCdSectors);
    if (files.size() == 1)
        return "The disc image holds " + std::to_string(sectors) + " sectors, more than a CD can address (" + cap + ").";
    return "The disc image's " + std::to_string(files.size()) + " track files hold " + std::to_string(sectors) +
           " sectors together, more than a CD can address (" + cap + ").";
}

}  // namespace TrelvanV4
