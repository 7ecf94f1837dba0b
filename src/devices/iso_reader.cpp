// Disc image reader: opening, the cue-sheet and plain-file layouts, and
// sector reads. Pregaps and postgaps the image does not store become gap
// spans that read as zeros, so callers see one contiguous LBA range.
#include "devices/iso_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/player_file.h"
#include "devices/chd_file.h"
#include "devices/cue_sheet.h"
#include "devices/disc_bytes.h"

namespace PS1 {

namespace {

// Adds `count` to the running LBA; false when the layout passes every
// address a CD can have, as a CHD's may not either.
bool advance(u64* running, u64 count) {
    *running += count;
    return *running <= kMaxCdSectors;
}

}  // namespace

BinSegment::BinSegment(BinSegment&& o) noexcept
    : path(std::move(o.path)), fd(o.fd), first_lba(o.first_lba), sector_count(o.sector_count), raw(o.raw) {
    o.fd = -1;
}

BinSegment& BinSegment::operator=(BinSegment&& o) noexcept {
    if (this != &o) {
        if (fd >= 0) ::close(fd);
        path = std::move(o.path);
        fd = o.fd;
        first_lba = o.first_lba;
        sector_count = o.sector_count;
        raw = o.raw;
        o.fd = -1;
    }
    return *this;
}

BinSegment::~BinSegment() {
    if (fd >= 0) ::close(fd);
}

ISOReader::~ISOReader() { Close(); }

void ISOReader::Close() {
    segments_.clear();
    chd_.reset();
    tracks_.clear();
    spans_.clear();
    total_sectors_ = 0;
    window_ = SectorWindow{};
    volume_id_.clear();
    image_path_.clear();
    root_ = RootDirectory{};
    open_ = false;
}

void ISOReader::ClearVolume() {
    volume_id_.clear();
    root_ = RootDirectory{};
}

bool ISOReader::Open(const std::string& path) {
    Close();
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec) || ec) return false;
    if (TrelvanV4::path_has_extension_ci(path, ".chd")) return OpenChd(path);
    return OpenTrackFiles(path, TrelvanV4::path_has_extension_ci(path, ".cue"));
}

bool ISOReader::OpenTrackFiles(const std::string& path, bool cue) {
    TrelvanV4::CueSheet sheet;
    std::vector<std::string> files;
    if (cue) {
        sheet = TrelvanV4::parse_cue_sheet(path);
        if (!sheet.ok || sheet.files.empty() || sheet.has_non_binary_file()) return false;
        // Every FILE holds an open stream for the reader's lifetime and
        // every file holds a track on a real disc.
        if (sheet.tracks.size() > kMaxCdTracks || sheet.files.size() > kMaxCdTracks) return false;
        for (const TrelvanV4::CueFileRef& f : sheet.files) files.push_back(f.path);
    } else {
        files.push_back(path);
    }

    for (const std::string& file : files) {
        BinSegment seg;
        seg.path = file;
        // A block device (a disc in a drive) is always cooked: a drive hands
        // out 2048-byte sectors. Folders, FIFOs and character devices are
        // refused without waiting.
        const TrelvanV4::PlayerFileOpen opened = TrelvanV4::player_file_open(file, /*allow_block_device=*/true);
        seg.fd = opened.fd;
        if (opened.fd < 0 || opened.size < 1) {
            Close();
            return false;
        }
        seg.raw = !opened.block_device && opened.size % kRawSectorBytes == 0;
        const u64 count = track_file_sectors(opened.size, opened.block_device);
        if (count > kMaxCdSectors) {
            Close();
            return false;
        }
        seg.sector_count = u32(count);
        segments_.push_back(std::move(seg));
    }

    u64 running = 0;
    bool fits = true;
    auto add_span = [&](u64 count, s32 segment, u32 segment_sector) {
        if (count == 0) return;
        spans_.push_back(BinSpan{u32(running), u32(count), segment, segment_sector});
        fits = fits && advance(&running, count);
    };
    auto first_position = [](const TrelvanV4::CueTrackRef& t) { return t.has_index0 ? t.index0 : t.index1; };

    // The track entries of each file, in sheet order, gathered in one pass.
    std::vector<std::vector<size_t>> file_tracks(segments_.size());
    for (size_t ti = 0; ti < sheet.tracks.size(); ++ti) {
        if (sheet.tracks[ti].file_index < file_tracks.size()) file_tracks[sheet.tracks[ti].file_index].push_back(ti);
    }

    for (size_t s = 0; s < segments_.size() && fits; ++s) {
        BinSegment& seg = segments_[s];
        const u32 m = seg.sector_count;
        seg.first_lba = u32(running);
        u32 pos = 0;
        const std::vector<size_t>& own = file_tracks[s];
        for (size_t k = 0; k < own.size() && fits; ++k) {
            const TrelvanV4::CueTrackRef& t = sheet.tracks[own[k]];
            const u32 first = std::max(first_position(t), pos);
            const u32 cut = std::min(first, m);
            if (cut > pos) add_span(cut - pos, s32(s), pos);  // the preceding track's data
            CDTrack track;
            track.number = t.number;
            track.is_audio = t.audio;
            track.pregap_lba = u32(running);
            if (t.pregap > 0) add_span(t.pregap, -1, 0);
            u64 start = running + (t.index1 >= cut ? t.index1 - cut : 0);
            if (start > 0xFFFFFFFFull) fits = false;
            track.start_lba = u32(start);
            tracks_.push_back(track);
            if (t.postgap > 0) {
                u32 end = m;
                if (k + 1 < own.size()) {
                    const u32 next_first = std::max(first_position(sheet.tracks[own[k + 1]]), cut);
                    if (next_first <= m) end = next_first;
                }
                if (first < end) add_span(end - cut, s32(s), cut);
                pos = end;
                add_span(t.postgap, -1, 0);
            } else {
                pos = cut;
            }
        }
        if (pos < m) add_span(m - pos, s32(s), pos);
    }
    if (!fits) {
        Close();
        return false;
    }
    total_sectors_ = u32(running);
    if (tracks_.empty()) tracks_.push_back(CDTrack{1, false, 0, 0});
    image_path_ = segments_.front().path;
    open_ = true;
    if (!ParseVolumeDescriptor()) ClearVolume();
    return true;
}

const BinSpan* ISOReader::FindSpan(u32 lba) const {
    for (const BinSpan& s : spans_)
        if (lba >= s.lba && lba - s.lba < s.count) return &s;
    return nullptr;
}

std::optional<BinSpan> ISOReader::SpanForLBA(u32 lba) const {
    const BinSpan* s = FindSpan(lba);
    if (!s) return std::nullopt;
    return *s;
}

// The stored bytes of `lba` (inside a file span), from the read-ahead window,
// refilling it on a miss. A fetch that fails as a whole (an I/O error or a
// file cut short under the reader) falls back to the one sector asked for,
// so a bad stretch never spoils the sectors around it. Null when unreadable.
const u8* ISOReader::StoredSector(const BinSpan& span, u32 lba) {
    const BinSegment& seg = segments_[size_t(span.segment)];
    const u32 sector = lba - span.lba + span.segment_sector;
    const u32 size = seg.raw ? kRawSectorBytes : kUserDataBytes;
    if (sector >= seg.sector_count) return nullptr;
    SectorWindow& w = window_;
    if (w.segment == span.segment && sector >= w.first && sector - w.first < w.count)
        return &w.bytes[size_t(sector - w.first) * size];

    const bool straight_on = w.segment == span.segment && u64(w.first) + w.count == sector;
    u32 want = straight_on ? w.next_size : 1;
    want = std::min(want, seg.sector_count - sector);
    w.next_size = straight_on ? std::min(w.next_size * 2, kReadAheadMaxSectors) : 2;
    w.bytes.resize(size_t(kReadAheadMaxSectors) * kRawSectorBytes);
    w.segment = span.segment;
    w.first = sector;
    w.count = 0;
    if (want > 1 && !TrelvanV4::disc_pread_all(seg.fd, u64(sector) * size, w.bytes.data(), size_t(want) * size)) want = 1;
    if (want == 1 && !TrelvanV4::disc_pread_all(seg.fd, u64(sector) * size, w.bytes.data(), size)) return nullptr;
    w.count = want;
    return w.bytes.data();
}

bool ISOReader::ReadSector(u32 lba, u8* dst) {
    if (!dst || !open_) return false;
    if (chd_) {
        u8 raw[kRawSectorBytes];
        CHDTrackMode mode = CHDTrackMode::Mode1;
        if (!read_chd_raw(*chd_, lba, raw, &mode)) return false;
        const bool mode1 = mode == CHDTrackMode::Mode1 || mode == CHDTrackMode::Mode1Raw;
        std::memcpy(dst, raw + (mode1 ? kMode1UserDataOffset : kMode2UserDataOffset), kUserDataBytes);
        return true;
    }
    const BinSpan* span = FindSpan(lba);
    if (!span) return false;
    if (span->segment < 0) {
        std::memset(dst, 0, kUserDataBytes);
        return true;
    }
    const u8* stored = StoredSector(*span, lba);
    if (!stored) return false;
    const bool raw = segments_[size_t(span->segment)].raw;
    std::memcpy(dst, stored + (raw ? kMode2UserDataOffset : 0), kUserDataBytes);
    return true;
}

bool ISOReader::ReadRawSector(u32 lba, u8* dst) {
    if (!dst || !open_) return false;
    if (chd_) return read_chd_raw(*chd_, lba, dst);
    const BinSpan* span = FindSpan(lba);
    if (!span) return false;
    if (span->segment < 0) {
        std::memset(dst, 0, kRawSectorBytes);
        return true;
    }
    if (!segments_[size_t(span->segment)].raw) return false;
    const u8* stored = StoredSector(*span, lba);
    if (!stored) return false;
    std::memcpy(dst, stored, kRawSectorBytes);
    return true;
}

u32 ISOReader::GetSectorCount() const {
    if (!open_) return 0;
    return chd_ ? chd_->total_frames : total_sectors_;
}

u32 ISOReader::TrackStartLBA(s32 track) const {
    for (const CDTrack& t : tracks_)
        if (t.number == track) return t.start_lba;
    return 0;
}

u32 ISOReader::TrackPregapLBA(s32 track) const {
    for (const CDTrack& t : tracks_)
        if (t.number == track) return t.pregap_lba;
    return 0;
}

bool ISOReader::TrackIsAudio(s32 track) const {
    for (const CDTrack& t : tracks_)
        if (t.number == track) return t.is_audio;
    return false;
}

}  // namespace PS1
