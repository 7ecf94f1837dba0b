// CHD images handed to the disc reader (header, map, metadata, track layout
// and hunk decoding) and to the container directly.
#include <zlib.h>

#include <cstring>
#include <string>

#include "devices/chd_file.h"
#include "devices/chd_test_writer.h"
#include "devices/disc_fixture.h"
#include "devices/iso_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

// Sectors read per input: the first ones, the volume descriptor and the end.
constexpr u32 kSectorsRead = 24;

// Builds a version 5 image of two hunks: the first is stored as `kind` asks, with any value but
// CHD_HUNK_CODEC0 giving plain bytes, and the second refers back to the first.
std::vector<u8> small_image(u8 kind) {
    constexpr u32 kFrames = 4;
    constexpr u32 hunkbytes = kFrames * CD_FRAME_SIZE;
    std::vector<u8> hunk(hunkbytes);
    // The pattern wraps at a byte: offset 0 holds 5, offset 1 holds 18, and offset 20 holds 265 -
    // 256 = 9.
    for (u32 i = 0; i < hunkbytes; ++i) hunk[i] = u8(i * 13 + 5);
    chd_test::Hunk stored;
    if (kind == CHD_HUNK_CODEC0) {
        stored.kind = CHD_HUNK_CODEC0;
        stored.bytes = chd_test::compress_cdzs(hunk.data(), hunkbytes);
    } else {
        stored.kind = CHD_HUNK_UNCOMPRESSED;
        stored.bytes = hunk;
    }
    // The CRC covers the decoded hunk, not the stored bytes, so one line serves both kinds.
    stored.crc = chd_crc16(hunk.data(), hunk.size());
    chd_test::Hunk repeat;
    repeat.kind = CHD_HUNK_SELF;
    repeat.self = 0;
    // The frame counts must add up to the image: 6 + 2 = 8 frames, which is two hunks of 4. Each
    // track uses a different metadata tag, so both text forms are in the seed.
    const std::vector<chd_test::Meta> metas = {
        {CDROM_TRACK_METADATA2_TAG, "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:6 PREGAP:0 PGTYPE:MODE1 PGSUB:RW "
                                    "POSTGAP:0"},
        {CDROM_TRACK_METADATA_TAG, "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:2"}};
    return chd_test::write_v5(hunkbytes, CD_FRAME_SIZE, u64(hunkbytes) * 2,
                              kind == CHD_HUNK_CODEC0 ? CHD_CODEC_CD_ZSTD : CHD_CODEC_NONE, {stored, repeat}, metas);
}

// Version 3/4 image: a zlib hunk, a mini hunk and a self reference.
std::vector<u8> older_image(u32 version) {
    constexpr u32 hunkbytes = 4 * CD_FRAME_SIZE;
    std::vector<u8> hunk(hunkbytes);
    for (u32 i = 0; i < hunkbytes; ++i) hunk[i] = u8(i * 13 + 5);
    std::vector<chd_test::V34Hunk> hunks(3);
    hunks[0].type = chd_test::V34_COMPRESSED;
    hunks[0].bytes = chd_test::compress_zlib(hunk.data(), hunkbytes);
    hunks[0].crc = u32(crc32(0, hunk.data(), hunkbytes));
    // A mini hunk has no data of its own: its 8-byte value is repeated to fill the hunk. The flag
    // says no CRC is kept, so `crc` is left alone.
    hunks[1].type = u8(chd_test::V34_MINI | chd_test::V34_NO_CRC);
    hunks[1].value = 0x0123456789ABCDEFull;
    hunks[2].type = chd_test::V34_SELF;
    hunks[2].value = 0;
    // 12 frames match the three hunks of 4.
    const std::vector<chd_test::Meta> metas = {
        {CDROM_TRACK_METADATA2_TAG, "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:12 PREGAP:0 PGTYPE:MODE1 PGSUB:RW "
                                    "POSTGAP:0"}};
    return chd_test::write_v34(version, hunkbytes, u64(hunkbytes) * 3, 1, hunks, metas);
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
    std::vector<FuzzSeed> seeds = {{"uncompressed_map_entries", small_image(CHD_HUNK_UNCOMPRESSED)},
                                   {"cdzs", small_image(CHD_HUNK_CODEC0)},
                                   {"version3", older_image(3)},
                                   {"version4", older_image(4)}};
    // Images chdman made for the disc tests, when their script could run.
    if (!disc_fixture::dir().empty()) {
        for (const std::string& codec : disc_fixture::codecs()) {
            const std::string name = "mode1_" + codec + ".chd";
            std::vector<u8> bytes = disc_fixture::read_bytes(disc_fixture::path(name));
            // A codec whose image is absent or empty adds no seed.
            if (!bytes.empty()) seeds.push_back({name, bytes});
        }
    }
    return seeds;
}

// Read results are ignored, since a damaged image may fail any of them; the run looks for crashes
// and memory errors.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_write_file("image.chd", data, size);
    PS1::ISOReader reader;
    if (reader.Open(path)) {
        u8 raw[PS1::kRawSectorBytes];
        const u32 total = reader.GetSectorCount();
        for (u32 lba = 0; lba < kSectorsRead && lba < total; ++lba) reader.ReadRawSector(lba, raw);
        // Without the guard, an empty disc would make `total - 1` wrap to 0xFFFFFFFF.
        if (total > 0) reader.ReadSector(total - 1, raw);
        for (const PS1::CDTrack& t : reader.Tracks()) reader.TrackStartLBA(t.number);
        reader.ListFiles("");
    }
    // Runs even when the reader refused the image, so a valid container with an unusable track
    // layout still gets its hunks decoded.
    chd_file* chd = nullptr;
    if (chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &chd) == CHDERR_NONE) {
        const chd_header* h = chd_get_header(chd);
        // chd_read writes one whole hunk, so the buffer takes its size from the opened header.
        std::vector<u8> hunk(h->hunkbytes);
        for (u32 i = 0; i < h->totalhunks && i < 4; ++i) chd_read(chd, i, hunk.data());
        char text[256];
        // Tag 0 is the wildcard: `i` counts through entries of every type.
        for (u32 i = 0; i < 4; ++i) chd_get_metadata(chd, 0, i, text, sizeof text, nullptr, nullptr, nullptr);
        chd_close(chd);
    }
    return 0;
}
