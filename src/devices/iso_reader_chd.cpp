// CHD images in the disc image reader: the track table comes from the CD
// track metadata, each track's frames start on a 4-frame boundary inside the
// image, and one decoded hunk is cached so sequential reads decode it once.
#include <cstdio>
#include <cstring>

#include "devices/chd_file.h"
#include "devices/iso_reader.h"

namespace PS1 {

namespace {

// Opens a CHD image as a disc and reads raw sectors from it. OpenChd turns each track's metadata
// text into a CDTrack and one or two CHDSpan entries, which map a run of disc sectors either to
// frames in the image or to zeros that are not stored there. read_chd_raw later finds the span
// holding a sector and copies the sector out of the one decoded hunk kept in CHDState. The spans
// must therefore be complete before the first read.
struct ModeName {
    const char* text;
    CHDTrackMode mode;
};
constexpr ModeName kModeNames[] = {
    {"MODE1", CHDTrackMode::Mode1},
    {"MODE1_RAW", CHDTrackMode::Mode1Raw},
    {"MODE2", CHDTrackMode::Mode2},
    {"MODE2_FORM1", CHDTrackMode::Mode2Form1},
    {"MODE2_FORM2", CHDTrackMode::Mode2Form2},
    {"MODE2_FORM_MIX", CHDTrackMode::Mode2FormMix},
    {"MODE2_RAW", CHDTrackMode::Mode2Raw},
    {"AUDIO", CHDTrackMode::Audio},
};
static_assert(sizeof kModeNames / sizeof kModeNames[0] == 8);

// The match is exact and case-sensitive. An unknown type leaves *mode unset, so the caller may use
// it only after a true result.
bool mode_from_text(const char* text, CHDTrackMode* mode) {
    for (const ModeName& m : kModeNames) {
        if (std::strcmp(m.text, text) == 0) {
            *mode = m.mode;
            return true;
        }
    }
    return false;
}

// One track's metadata, read from CHT2 or (older images) CHTR.
struct TrackMeta {
    int number = 0;
    char type[64] = {};
    int frames = 0;
    int pregap = 0;
    char pgtype[64] = {};
};

enum class MetaResult { Found, End, Fail };

// Any error on the newer tag leads to the older one, so only the second call's error decides
// between End and Fail. A newer entry that is found but does not parse in full is a Fail at once.
MetaResult read_track_meta(chd_file* chd, u32 index, TrackMeta* meta) {
    // The extra zeroed byte keeps the text terminated for sscanf even when the metadata fills the
    // whole buffer.
    char text[kChdMetadataTextBytes + 1] = {};
    char subtype[64] = {}, pgsub[64] = {};
    int postgap = 0;
    chd_error err = chd_get_metadata(chd, CDROM_TRACK_METADATA2_TAG, index, text, kChdMetadataTextBytes, nullptr,
                                     nullptr, nullptr);
    if (err == CHDERR_NONE) {
        int n = std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                            &meta->number, meta->type, subtype, &meta->frames, &meta->pregap, meta->pgtype, pgsub,
                            &postgap);
        return n == 8 ? MetaResult::Found : MetaResult::Fail;
    }
    std::memset(text, 0, sizeof text);
    err = chd_get_metadata(chd, CDROM_TRACK_METADATA_TAG, index, text, kChdMetadataTextBytes, nullptr, nullptr,
                           nullptr);
    if (err == CHDERR_NONE) {
        int n = std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &meta->number, meta->type, subtype,
                            &meta->frames);
        meta->pregap = 0;
        return n == 4 ? MetaResult::Found : MetaResult::Fail;
    }
    return err == CHDERR_METADATA_NOT_FOUND ? MetaResult::End : MetaResult::Fail;
}

}  // namespace

CHDState::~CHDState() {
    if (chd) chd_close(chd);
}

bool ISOReader::OpenChd(const std::string& path) {
    auto state = std::make_unique<CHDState>();
    if (chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &state->chd) != CHDERR_NONE) return false;
    const chd_header* header = chd_get_header(state->chd);
    // Hunks must hold a whole number of frames. No frame then straddles two hunks, and one cached
    // hunk is enough to serve a sector.
    if (!header || header->hunkbytes == 0 || header->hunkbytes % kChdFrameBytes != 0) return false;
    state->hunk_bytes = header->hunkbytes;
    state->frames_per_hunk = header->hunkbytes / kChdFrameBytes;
    state->hunk.assign(state->hunk_bytes, 0);

    std::vector<CDTrack> tracks;
    u64 next_lba = 0;
    u64 frame = 0;
    for (u32 i = 0;;) {
        TrackMeta meta;
        MetaResult r = read_track_meta(state->chd, i, &meta);
        if (r == MetaResult::End) break;
        if (r == MetaResult::Fail) return false;
        CHDTrackMode mode;
        // Entry i must describe track i + 1, so a gap, a duplicate or a wrong order in the
        // metadata refuses the image.
        if (meta.number != int(i) + 1 || meta.frames <= 0 || !mode_from_text(meta.type, &mode)) return false;
        const u32 frames = u32(meta.frames);

        CDTrack track;
        track.number = meta.number;
        track.is_audio = mode == CHDTrackMode::Audio;
        track.pregap_lba = u32(next_lba);
        if (meta.pregap > 0 && (meta.pgtype[0] == 'V' || meta.pgtype[0] == 'v')) {
            // The pregap is stored: its frames are counted in FRAMES.
            state->spans.push_back(CHDSpan{u32(next_lba), frames, frame, mode, true});
            // The minimum keeps the start within the stored frames: PREGAP 150 with FRAMES 1000
            // starts 150 sectors in, but with FRAMES 100 it stops at 100.
            track.start_lba = u32(next_lba + std::min<u32>(frames, u32(meta.pregap)));
            next_lba += frames;
        } else if (meta.pregap > 0) {
            const u32 pregap = u32(meta.pregap);
            // This pregap takes up disc sectors but no frames in the image. At sector 5000, a
            // pregap of 150 and 1000 frames start the track at 5150 and the next one at 6150.
            state->spans.push_back(CHDSpan{u32(next_lba), pregap, 0, mode, false});
            state->spans.push_back(CHDSpan{u32(next_lba + pregap), frames, frame, mode, true});
            track.start_lba = u32(next_lba + pregap);
            next_lba += u64(pregap) + frames;
        } else {
            state->spans.push_back(CHDSpan{u32(next_lba), frames, frame, mode, true});
            track.start_lba = u32(next_lba);
            next_lba += frames;
        }
        if (next_lba > kMaxCdSectors) return false;
        tracks.push_back(track);
        // Only the image position is rounded up: 1001 frames from frame 0 put the next track at
        // frame 1004, while next_lba advances by exactly 1001.
        frame = (frame + frames + 3) & ~u64(3);
        if (meta.number >= int(kMaxCdTracks)) break;
        i = u32(meta.number);
    }
    if (tracks.empty()) return false;

    state->total_frames = u32(next_lba);
    // The reader's members change only from here on, so a refused image leaves them as they were
    // and the local state closes its own file.
    tracks_ = std::move(tracks);
    image_path_ = path;
    chd_ = std::move(state);
    open_ = true;
    if (!ParseVolumeDescriptor()) ClearVolume();
    return true;
}

bool read_chd_raw(CHDState& state, u32 lba, u8* dst, CHDTrackMode* mode_out) {
    if (!dst) return false;
    const CHDSpan* span = nullptr;
    for (const CHDSpan& s : state.spans) {
        // The subtraction runs only once lba is known to be at or past the start, so it cannot
        // wrap, and no end sector has to be computed.
        if (lba >= s.lba && lba - s.lba < s.count) {
            span = &s;
            break;
        }
    }
    if (!span) return false;
    if (mode_out) *mode_out = span->mode;
    if (!span->present) {
        std::memset(dst, 0, kRawSectorBytes);
        return true;
    }
    if (state.frames_per_hunk == 0) return false;
    // With 8 frames per hunk, frame 21 is place 5 in hunk 2.
    const u64 frame = span->chd_frame + (lba - span->lba);
    const u64 hunk = frame / state.frames_per_hunk;
    if (hunk >= (1ull << 32)) return false;
    const u64 place = frame % state.frames_per_hunk;
    if (place * kChdFrameBytes + kRawSectorBytes > state.hunk.size()) return false;
    if (s64(hunk) != s64(state.cached_hunk)) {
        // A hunk index beyond what the cache marker can name is never cached.
        if (chd_read(state.chd, u32(hunk), state.hunk.data()) != CHDERR_NONE) {
            // A failed read may have overwritten part of the buffer, so the old hunk must not
            // count as cached any more.
            state.cached_hunk = -1;
            return false;
        }
        state.cached_hunk = hunk <= 0x7FFFFFFFull ? s32(hunk) : -1;
    }
    const u8* src = state.hunk.data() + place * kChdFrameBytes;
    if (span->mode == CHDTrackMode::Audio) {
        // Audio samples are stored with their two bytes in the opposite order, so each pair is
        // swapped: 12 34 becomes 34 12.
        for (u32 i = 0; i < kRawSectorBytes; i += 2) {
            dst[i] = src[i + 1];
            dst[i + 1] = src[i];
        }
    } else {
        std::memcpy(dst, src, kRawSectorBytes);
    }
    return true;
}

}  // namespace PS1
