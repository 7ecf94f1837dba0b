// The disc image reader: one image (cue sheet with BINARY files, CHD, or a
// single raw/cooked file) seen as one linear range of sectors by LBA, with
// its track table and ISO 9660 file lookups. Each user owns its reader.
//
// iso_reader.cpp: open/close, cue and plain layouts, sector reads.
// iso_reader_chd.cpp: CHD images (track metadata, hunk cache).
// iso_reader_iso9660.cpp: volume descriptor, directories, files.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/psx_types.h"

struct chd_file;

namespace PS1 {

constexpr u32 kRawSectorBytes = 2352;
constexpr u32 kUserDataBytes = 2048;
constexpr u32 kMode1UserDataOffset = 16;
constexpr u32 kMode2UserDataOffset = 24;
constexpr u32 kChdFrameBytes = 2448;  // raw sector + 96 bytes of subcode
constexpr u32 kPrimaryVolumeDescriptorLBA = 16;
// Raw sector header: the mode byte, and the submode byte of a Mode 2
// subheader with its Form 2 bit.
constexpr u32 kRawModeOffset = 15;
constexpr u32 kRawSubmodeOffset = 18;
constexpr u8 kSubmodeForm2 = 0x20;
// ISO 9660 fields: the primary volume descriptor's root directory record and
// the parts of a directory record (both-endian numbers read little-endian).
constexpr u32 kPvdVolumeIdOffset = 40;
constexpr u32 kPvdVolumeIdBytes = 32;
constexpr u32 kPvdRootExtentOffset = 158;
constexpr u32 kPvdRootSizeOffset = 166;
constexpr u32 kDirRecordMinBytes = 33;  // fixed part of a directory record
constexpr u32 kDirRecordExtentOffset = 2;
constexpr u32 kDirRecordSizeOffset = 10;
constexpr u32 kDirRecordFlagsOffset = 25;
constexpr u32 kDirRecordNameLenOffset = 32;
constexpr u32 kDirRecordNameOffset = 33;
constexpr u8 kDirFlagDirectory = 0x02;
// A CD holds at most 99 tracks; images declaring more are refused (cue) or
// cut (CHD).
constexpr u32 kMaxCdTracks = 99;
// Sectors a CD can hold: every address its MM:SS:FF time can name (100
// minutes). An image whose tracks claim more is no CD, whatever its format:
// a compressed image could claim millions of sectors it never stores, a
// plain one (a DVD's worth of data) holds them, and whatever walks them (the
// disc fingerprint) would pay for every one.
constexpr u32 kMaxCdSectors = 100 * 60 * 75;
// Sectors a track file of `bytes` is laid out as: a raw file (a multiple of
// 2352 bytes, never a drive, which hands out cooked sectors) at 2352 bytes a
// sector, any other at 2048, a partial last sector dropped.
constexpr u64 track_file_sectors(u64 bytes, bool block_device) {
    return bytes / (!block_device && bytes % kRawSectorBytes == 0 ? kRawSectorBytes : kUserDataBytes);
}
// Largest directory extent listed: far beyond any real CD directory, small
// enough that a damaged record cannot make a listing allocate without bound.
constexpr u32 kMaxDirectoryExtentBytes = 1u << 20;
// Text buffer of one CHD track metadata entry.
constexpr u32 kChdMetadataTextBytes = 255;
// Most sectors of a track file fetched by one read while a stream runs on
// (about 150 KiB of raw sectors: one system call per 64 sectors instead of
// one per sector, and still small enough to stay in the CPU caches).
constexpr u32 kReadAheadMaxSectors = 64;

struct CDTrack {
    s32 number = 0;
    bool is_audio = false;
    u32 start_lba = 0;   // INDEX 01
    u32 pregap_lba = 0;  // where the pregap begins; start_lba without one
};

// A run of sectors of a cue/plain image: from one segment file, or a
// generated gap (segment -1) that reads as zeros.
struct BinSpan {
    u32 lba = 0;
    u32 count = 0;
    s32 segment = -1;
    u32 segment_sector = 0;
};

// One opened track file, read with positional reads so segments never share
// a file position.
struct BinSegment {
    std::string path;
    int fd = -1;
    u32 first_lba = 0;
    u32 sector_count = 0;
    bool raw = false;  // 2352-byte sectors; else 2048-byte (cooked)

    BinSegment() = default;
    BinSegment(const BinSegment&) = delete;
    BinSegment& operator=(const BinSegment&) = delete;
    BinSegment(BinSegment&& o) noexcept;
    BinSegment& operator=(BinSegment&& o) noexcept;
    ~BinSegment();
};

enum class CHDTrackMode : u8 {
    Mode1 = 0,
    Mode1Raw = 1,
    Mode2 = 2,
    Mode2Form1 = 3,
    Mode2Form2 = 4,
    Mode2FormMix = 5,
    Mode2Raw = 6,
    Audio = 7,
};

struct CHDSpan {
    u32 lba = 0;
    u32 count = 0;
    u64 chd_frame = 0;  // CHD frame holding the run's first sector
    CHDTrackMode mode = CHDTrackMode::Mode1;
    bool present = true;  // false: a pregap the image does not store (zeros)
};

struct CHDState {
    chd_file* chd = nullptr;
    u32 hunk_bytes = 0;
    u32 frames_per_hunk = 0;
    s32 cached_hunk = -1;
    u32 total_frames = 0;
    std::vector<u8> hunk;
    std::vector<CHDSpan> spans;

    CHDState() = default;
    CHDState(const CHDState&) = delete;
    CHDState& operator=(const CHDState&) = delete;
    ~CHDState();
};

// Sectors of one track file as stored (2352 or 2048 bytes each), fetched in
// one read: [first, first + count) of segment `segment`. The size starts at
// one sector and doubles while reads continue straight after the window, so
// scattered reads (directory walks, seeks) never pay for a long fetch.
struct SectorWindow {
    s32 segment = -1;
    u32 first = 0;
    u32 count = 0;
    u32 next_size = 1;
    std::vector<u8> bytes;
};

struct ISOFileEntry {
    std::string name;  // as stored, up to the first ';'
    u32 lba = 0;
    u32 size = 0;
    bool is_directory = false;
};

struct RootDirectory {
    u32 lba = 0;
    u32 size = 0;
};

// Raw sector of a CHD image plus the mode of its track (set as soon as the
// span is found). Audio samples come back little-endian, as in a BIN file.
bool read_chd_raw(CHDState& state, u32 lba, u8* dst, CHDTrackMode* mode_out = nullptr);

class ISOReader {
  public:
    ISOReader() = default;
    ~ISOReader();
    ISOReader(const ISOReader&) = delete;
    ISOReader& operator=(const ISOReader&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return open_; }

    bool ReadSector(u32 lba, u8* dst);     // 2048 user-data bytes
    bool ReadRawSector(u32 lba, u8* dst);  // 2352 bytes

    u32 GetSectorCount() const;
    u32 TrackCount() const { return u32(tracks_.size()); }
    u32 TrackStartLBA(s32 track) const;
    u32 TrackPregapLBA(s32 track) const;
    bool TrackIsAudio(s32 track) const;
    const std::vector<CDTrack>& Tracks() const { return tracks_; }
    std::optional<BinSpan> SpanForLBA(u32 lba) const;

    std::string GetVolumeID() const { return volume_id_; }
    std::string GetBinPath() const { return image_path_; }
    RootDirectory GetRootDirectory() const { return root_; }

    static u32 Read733(const u8* field);
    bool ParseVolumeDescriptor();
    bool ParseDirectoryRecord(const u8* record, ISOFileEntry* entry) const;
    std::vector<ISOFileEntry> ListFilesByLBA(u32 lba, u32 size);
    std::vector<ISOFileEntry> ListFiles(const std::string& directory);
    bool FindFile(const std::string& path, ISOFileEntry* entry);
    u32 ReadFile(const std::string& path, u8* dst, u32 dst_size);
    u32 GetFileSize(const std::string& path);

  private:
    bool OpenChd(const std::string& path);
    bool OpenTrackFiles(const std::string& path, bool cue);
    const BinSpan* FindSpan(u32 lba) const;
    const u8* StoredSector(const BinSpan& span, u32 lba);
    void ClearVolume();

    bool open_ = false;
    std::string volume_id_;
    std::string image_path_;
    RootDirectory root_;
    std::vector<CDTrack> tracks_;
    std::vector<BinSegment> segments_;
    std::vector<BinSpan> spans_;
    u32 total_sectors_ = 0;
    SectorWindow window_;
    std::unique_ptr<CHDState> chd_;
};

}  // namespace PS1
