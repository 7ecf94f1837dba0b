// Cue-sheet reading. The parser is deliberately forgiving: it never fails on
// content, it ignores lines it does not understand, and it keeps only what
// the image reader needs to lay out the disc (FILE, TRACK, INDEX, gaps).
#include "devices/cue_sheet.h"

#include "core/player_file.h"
#include "devices/disc_bytes.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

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

// Reads one line of at most kMaxCueLineBytes; longer lines are consumed and
// reported as skipped so a binary file cannot make the parser buffer it whole.
bool read_bounded_line(std::istream& in, std::string* line, bool* skipped) {
    line->clear();
    *skipped = false;
    bool any = false;
    int ch;
    while ((ch = in.get()) != std::char_traits<char>::eof()) {
        any = true;
        if (ch == '\n') break;
        if (line->size() < kMaxCueLineBytes)
            line->push_back(char(ch));
        else
            *skipped = true;
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return any;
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
    std::string norm = name;
    for (char& c : norm)
        if (c == '\\') c = '/';
    fs::path p(norm);
    fs::path joined = p.has_root_directory() ? p : fs::path(sheet_folder) / p;
    std::error_code ec;
    if (fs::exists(joined, ec) && !ec) return joined.string();

    fs::path parent = joined.parent_path();
    if (parent.empty()) parent = ".";
    ec.clear();
    if (fs::is_directory(parent, ec) && !ec) {
        const std::string wanted = joined.filename().string();
        fs::directory_iterator it(parent, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (disc_ascii_equals_ci(it->path().filename().string(), wanted)) {
                // Keep the folder as the caller spelled it, only the name changes.
                return (joined.parent_path() / it->path().filename()).string();
            }
        }
    }
    return joined.string();
}

CueSheet parse_cue_sheet(const std::string& sheet_path) {
    CueSheet sheet;
    // A FIFO named like a cue sheet would hold the open until a writer came.
    if (!TrelvanV4::player_path_refusal(sheet_path).empty()) return sheet;
    std::ifstream in(sheet_path, std::ios::binary);
    if (!in) return sheet;
    sheet.ok = true;
    const std::string folder = fs::path(sheet_path).parent_path().string();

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
    while (read_bounded_line(in, &line, &skipped)) {
        if (skipped) continue;
        const std::string up = disc_ascii_upper_copy(line);

        size_t kw = up.find("FILE");
        if (kw != std::string::npos) {
            std::string name, type;
            if (parse_file_line(line, kw + 4, &name, &type)) {
                CueFileRef f;
                f.name = name;
                f.binary = disc_ascii_equals_ci(type, "BINARY");
                f.path = resolve_cue_relative_file(folder, name);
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

}  // namespace TrelvanV4
