// Cue-sheet reading. The parser is deliberately forgiving: it never fails on
// content, it ignores lines it does not understand, and it keeps only what
// the image reader needs to lay out the disc (FILE, TRACK, INDEX, gaps).
#include "devices/cue_sheet.h"

#include "core/player_file.h"
#include "devices/disc_bytes.h"
#include "devices/iso_reader.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace TrelvanV4 {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// First white-space separated word at or after `from`; empty when none.
std::string word_at(const std::string& s, size_t from, size_t* end_out = nullptr) {
    size_t i = from;
    while (i < s.size() && is_space(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !is_space(s[j])) ++j;
    if (end_out) *end_out = j;
    return s.substr(i, j - i);
}

bool is_regular_like(const fs::path& p) {
    std::error_code ec;
    if (!fs::exists(p, ec) || ec) return false;
    bool dir = fs::is_directory(p, ec);
    return !ec && !dir;
}

// Cue time MM:SS:FF in sectors; false for a negative or oversized time, which
// no real sheet carries and which would wrap the LBA arithmetic.
bool cue_time_sectors(int mm, int ss, int ff, u32* out) {
    if (mm < 0 || ss < 0 || ff < 0) return false;
    u64 v = u64(mm) * 60 * kCueFramesPerSecond + u64(ss) * kCueFramesPerSecond + u64(ff);
    if (v > 0xFFFFFFFFull) return false;
    *out = u32(v);
    return true;
}

// The next line of `text` from *at, of at most kMaxCueLineBytes; a longer
// line is passed over and reported as skipped (someone picked a binary file).
bool next_bounded_line(const std::string& text, size_t* at, std::string* line, bool* skipped) {
    if (*at >= text.size()) return false;
    size_t end = text.find('\n', *at);
    if (end == std::string::npos) end = text.size();
    const size_t len = end - *at;
    *skipped = len > kMaxCueLineBytes;
    line->assign(*skipped ? std::string() : text.substr(*at, len));
    if (!line->empty() && line->back() == '\r') line->pop_back();
    *at = end + 1;
    return true;
}

std::string resolve_in(const std::string& sheet_folder, const std::string& name, CueFolderNames* folders) {
    std::string norm = name;
    for (char& c : norm)
        if (c == '\\') c = '/';
    fs::path p(norm);
    fs::path joined = p.has_root_directory() ? p : fs::path(sheet_folder) / p;
    std::error_code ec;
    if (fs::exists(joined, ec) && !ec) return joined.string();

    fs::path parent = joined.parent_path();
    if (parent.empty()) parent = ".";
    const std::string found = folders->find_ci(parent.string(), joined.filename().string());
    // Keep the folder as the caller spelled it, only the name changes.
    return found.empty() ? joined.string() : (joined.parent_path() / found).string();
}

// The FILE keyword's line: name and type, or false when no name can be read.
bool parse_file_line(const std::string& line, size_t keyword_end, std::string* name, std::string* type) {
    size_t quote = line.find('"', keyword_end);
    if (quote != std::string::npos) {
        size_t close = line.find('"', quote + 1);
        if (close == std::string::npos || close == quote + 1) return false;
        *name = line.substr(quote + 1, close - quote - 1);
        *type = word_at(line, close + 1);
        return true;
    }
    *name = word_at(line, keyword_end);
    if (name->empty()) return false;
    size_t at = line.find(*name, keyword_end);
    *type = word_at(line, at + name->size());
    return true;
}

}  // namespace

CueFolderNames::Listing& CueFolderNames::listing(const std::string& folder) {
    const auto spelled = by_spelling_.find(folder);
    if (spelled != by_spelling_.end()) return *spelled->second;
    // Past a cap, or for what is no folder, nothing is listed or kept: a later
    // sheet of the same search may still list it.
    none_ = Listing{};
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return none_;
    const std::pair<u64, u64> id{u64(st.st_dev), u64(st.st_ino)};
    auto known = by_id_.find(id);
    if (known == by_id_.end()) {
        if (listed_for_sheet_ >= kMaxCueFoldersListed) return none_;
        ++listed_for_sheet_;
        Listing l;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (const dirent* e = ::readdir(dir)) {
                const char* n = e->d_name;
                if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
                l.names.emplace_back(n);
            }
            ::closedir(dir);
        }
        known = by_id_.emplace(id, std::move(l)).first;
    }
    by_spelling_.emplace(folder, &known->second);
    return known->second;
}

std::string CueFolderNames::find_ci(const std::string& folder, const std::string& wanted) {
    Listing& l = listing(folder);
    if (!l.indexed) {
        l.indexed = true;
        for (size_t i = 0; i < l.names.size(); ++i) l.by_upper.emplace(disc_ascii_upper_copy(l.names[i]), i);
    }
    const auto at = l.by_upper.find(disc_ascii_upper_copy(wanted));
    return at == l.by_upper.end() ? std::string() : l.names[at->second];
}

const std::vector<std::string>& CueFolderNames::names(const std::string& folder) { return listing(folder).names; }

bool CueSheet::usable() const {
    if (!ok || files.empty()) return false;
    for (const CueFileRef& f : files)
        if (!f.binary || !f.exists) return false;
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const CueFileRef& f : files)
        if (!f.binary) return true;
    return false;
}

u64 CueSheet::data_file_index() const {
    for (const CueTrackRef& t : tracks)
        if (!t.audio && t.file_index < files.size()) return t.file_index;
    return 0;
}

bool path_has_extension_ci(const std::string& path, const std::string& ext) {
    return disc_ascii_equals_ci(fs::path(path).extension().string(), ext);
}

std::string resolve_cue_relative_file(const std::string& sheet_folder, const std::string& name) {
    CueFolderNames folders;
    return resolve_in(sheet_folder, name, &folders);
}

bool cue_sheet_read_text(const std::string& sheet_path, std::string* text, std::string* why) {
    text->clear();
    // A FIFO named like a cue sheet would hold the open until a writer came:
    // the open never waits, and the size is checked on the open file.
    PlayerFileOpen opened = player_file_open(sheet_path);
    if (opened.fd >= 0 && opened.size > kMaxCueSheetBytes) {
        ::close(opened.fd);
        *why = "is larger than " + std::to_string(kMaxCueSheetBytes >> 10) +
               " KiB, more than a sheet of a disc's 99 tracks needs";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!player_file_read_opened(&opened, sheet_path, &bytes, nullptr)) {
        *why = "could not be read";
        return false;
    }
    *text = player_file_text(bytes);
    return true;
}

namespace {

// The sheet's lines into records, FILE names resolved against `folder`.
// Refused whole at the 100th FILE or TRACK line: no disc holds that many.
CueSheet parse_cue_text(const std::string& folder, const std::string& text, CueFolderNames* folders) {
    CueSheet sheet;
    sheet.ok = true;
    folders->begin_sheet();
    size_t track_lines = 0;
    auto refuse = [&sheet](const char* what) {
        sheet = CueSheet{};
        sheet.error = std::string("names more than ") + std::to_string(PS1::kMaxCdTracks) + " " + what +
                      "; a disc holds at most " + std::to_string(PS1::kMaxCdTracks) + " tracks";
        return sheet;
    };

    // A current track exists only for a number of 1 or more; track 0 and
    // negative numbers never reach an entry.
    s32 current = -1;
    bool current_audio = false;
    u32 pending_pregap = 0;
    u32 pending_index0 = 0;
    bool pending_has_index0 = false;
    s32 last_track = -1;

    std::string line;
    bool skipped = false;
    size_t at = 0;
    while (next_bounded_line(text, &at, &line, &skipped)) {
        if (skipped) continue;
        const std::string up = disc_ascii_upper_copy(line);

        size_t kw = up.find("FILE");
        if (kw != std::string::npos) {
            std::string name, type;
            if (parse_file_line(line, kw + 4, &name, &type)) {
                if (sheet.files.size() >= PS1::kMaxCdTracks) return refuse("files");
                CueFileRef f;
                f.name = name;
                f.binary = disc_ascii_equals_ci(type, "BINARY");
                f.path = resolve_in(folder, name, folders);
                f.exists = is_regular_like(f.path);
                sheet.files.push_back(std::move(f));
            }
            current = -1;
            pending_pregap = 0;
            pending_index0 = 0;
            pending_has_index0 = false;
            last_track = -1;
            continue;
        }

        int n = 0, mm = 0, ss = 0, ff = 0;
        char mode[32] = {};
        if (std::sscanf(up.c_str(), " TRACK %d %31s", &n, mode) == 2) {
            if (++track_lines > PS1::kMaxCdTracks) return refuse("tracks");
            current = n >= 1 ? n : -1;
            current_audio = std::string(mode).find("AUDIO") != std::string::npos;
            pending_pregap = 0;
            pending_index0 = 0;
            pending_has_index0 = false;
            last_track = -1;
            continue;
        }
        if (std::sscanf(up.c_str(), " PREGAP %d:%d:%d", &mm, &ss, &ff) == 3) {
            u32 len = 0;
            if (current >= 1 && cue_time_sectors(mm, ss, ff, &len)) pending_pregap = len;
            continue;
        }
        if (std::sscanf(up.c_str(), " POSTGAP %d:%d:%d", &mm, &ss, &ff) == 3) {
            u32 len = 0;
            if (last_track >= 1 && !sheet.tracks.empty() && sheet.tracks.back().number == last_track &&
                cue_time_sectors(mm, ss, ff, &len))
                sheet.tracks.back().postgap = len;
            continue;
        }
        if (std::sscanf(up.c_str(), " INDEX %d %d:%d:%d", &n, &mm, &ss, &ff) == 4) {
            u32 pos = 0;
            if (current < 1 || sheet.files.empty() || !cue_time_sectors(mm, ss, ff, &pos)) continue;
            if (n == 0) {
                pending_index0 = pos;
                pending_has_index0 = true;
            } else if (n == 1) {
                CueTrackRef t;
                t.number = current;
                t.audio = current_audio;
                t.file_index = sheet.files.size() - 1;
                t.index1 = pos;
                t.index0 = pending_index0;
                t.has_index0 = pending_has_index0;
                t.pregap = pending_pregap;
                sheet.tracks.push_back(t);
                last_track = current;
                current = -1;
            }
            continue;
        }
    }
    return sheet;
}

}  // namespace

CueSheet parse_cue_sheet(const std::string& sheet_path) {
    // The one record of the last sheet read: its bytes, and the sheet with
    // its FILE names resolved. Presence is checked again on each hand-on, so
    // a track file put in place since is seen.
    struct Record {
        std::string path;
        std::string text;
        CueSheet sheet;
    };
    static std::mutex s_mutex;
    static Record s_record;

    CueSheet sheet;
    std::string text;
    if (!cue_sheet_read_text(sheet_path, &text, &sheet.error)) return sheet;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_record.sheet.ok && s_record.path == sheet_path && s_record.text == text) {
            bool same = true;
            for (const CueFileRef& f : s_record.sheet.files) same = same && is_regular_like(f.path) == f.exists;
            if (same) return s_record.sheet;
        }
    }
    CueFolderNames folders;
    sheet = parse_cue_text(fs::path(sheet_path).parent_path().string(), text, &folders);
    std::lock_guard<std::mutex> lock(s_mutex);
    s_record = Record{sheet_path, std::move(text), sheet};
    return sheet;
}

CueSheet parse_cue_sheet_text(const std::string& sheet_path, const std::string& text, CueFolderNames* folders) {
    return parse_cue_text(fs::path(sheet_path).parent_path().string(), text, folders);
}

}  // namespace TrelvanV4
