// The CHD reader: header and track metadata as chdman reports them, audio
// byte order, sector parity regeneration, the zstd CD codec, and refusal of
// damaged images (sizes, map offsets, metadata chains, parents).
#include "devices/chd_file.h"

#include <gtest/gtest.h>
#include <FLAC/stream_encoder.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "devices/chd_internal.h"
#include "devices/chd_test_writer.h"
#include "devices/disc_fixture.h"
#include "devices/iso_reader.h"

namespace {

namespace fs = std::filesystem;

// The deleter for chd_file handles, which have to be released through chd_close rather than
// delete. unique_ptr skips its deleter when it holds null, so the result of a failed open needs no
// special handling in the tests.
struct ChdCloser {
    void operator()(chd_file* c) const { chd_close(c); }
};
using ChdPtr = std::unique_ptr<chd_file, ChdCloser>;

// The handle starts as null, so when chd_open fails without storing one the caller gets an empty
// pointer. The damaged-image tests depend on this: they check that the pointer is set exactly when
// the result is CHDERR_NONE.
ChdPtr open_chd(const std::string& path, chd_error* err = nullptr) {
    chd_file* c = nullptr;
    chd_error e = chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &c);
    if (err) *err = e;
    return ChdPtr(c);
}

// "Key: 1,234 bytes" lines of `chdman info` as numbers, and its TRACK lines.
struct ChdmanInfo {
    // Keyed by the exact text before the colon, such as "Hunk Size". The tests read it with
    // operator[], so a label that chdman did not print gives 0 and shows up as a failed comparison
    // rather than an exception.
    std::map<std::string, u64> numbers;
    // Kept in the order printed, so element i is compared with the metadata entry of index i.
    std::vector<std::string> tracks;
};

// Sorts each line into one of two kinds. A line whose first non-blank text is "TRACK:" goes to
// tracks, and a line that starts in column 0 and has a colon may go to numbers. Indented lines of
// other kinds are dropped.
ChdmanInfo parse_info(const std::string& path) {
    ChdmanInfo info;
    std::istringstream in(disc_fixture::read_text(path));
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        size_t first = line.find_first_not_of(' ');
        // The npos test must come first: on a blank line there is no non-space character, and
        // compare with a start beyond the string throws std::out_of_range.
        if (first != std::string::npos && line.compare(first, 6, "TRACK:") == 0) {
            std::string t = line.substr(first);
            while (!t.empty() && (t.back() == '.' || t.back() == ' ')) t.pop_back();  // NUL shown as '.'
            info.tracks.push_back(t);
        } else if (colon != std::string::npos && first == 0) {
            std::string digits;
            // Collects digits across commas and spaces and stops at the first other character. "
            // 19,584 bytes" gives "19584", ending at the 'b'.
            for (char c : line.substr(colon + 1)) {
                if (c >= '0' && c <= '9') digits += c;
                else if (c != ',' && c != ' ') break;
            }
            // std::stoull throws on an empty string, so a line whose value does not begin with a
            // number is left out of the map.
            if (!digits.empty()) info.numbers[line.substr(0, colon)] = std::stoull(digits);
        }
    }
    return info;
}

// Gives each test a scratch directory under the fixture directory and deletes it afterwards. Tests
// write their generated images there with save() and open them by path, as both chd_open and
// ISOReader take file names.
class ChdFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(disc_fixture::dir().empty()) << "disc fixtures could not be made";
        // The process id keeps test processes that run at the same time from sharing a directory
        // and deleting each other's images.
        tmp_ = fs::path(disc_fixture::dir()) / ("chd_test." + std::to_string(getpid()));
        fs::create_directories(tmp_);
    }
    void TearDown() override { fs::remove_all(tmp_); }
    // Writing to a name that exists replaces the file, which the table-driven tests use to run
    // many cases through one name. The stream is a temporary, destroyed at the end of its
    // statement, so the bytes are flushed and the file closed before the path is returned.
    std::string save(const std::string& name, const std::vector<u8>& bytes) {
        const fs::path p = tmp_ / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p.string();
    }
    fs::path tmp_;
};

// Runs over two fixture discs in each codec the fixture offers, and takes the saved chdman text
// beside each image as the expected result. The header and raw metadata are checked through the
// chd_* functions first, then the same track lines are checked through ISOReader.
TEST_F(ChdFiles, HeaderAndTrackMetadataMatchChdmanInfo) {
    for (const char* stem : {"game", "mode1"}) {
        for (const std::string& codec : disc_fixture::codecs()) {
            const std::string path = disc_fixture::path(std::string(stem) + "_" + codec + ".chd");
            SCOPED_TRACE(path);
            ChdmanInfo info = parse_info(path + ".info.txt");
            chd_error err;
            ChdPtr chd = open_chd(path, &err);
            ASSERT_EQ(err, CHDERR_NONE) << chd_error_string(err);
            const chd_header* h = chd_get_header(chd.get());
            EXPECT_EQ(h->version, info.numbers["File Version"]);
            EXPECT_EQ(h->logicalbytes, info.numbers["Logical size"]);
            EXPECT_EQ(h->hunkbytes, info.numbers["Hunk Size"]);
            EXPECT_EQ(h->totalhunks, info.numbers["Total Hunks"]);
            EXPECT_EQ(h->unitbytes, info.numbers["Unit Size"]);
            EXPECT_EQ(h->unitcount, info.numbers["Total Units"]);
            ASSERT_FALSE(info.tracks.empty());
            // The loop goes one index past the last track on purpose. That final lookup has to
            // report CHDERR_METADATA_NOT_FOUND, which proves the image holds no more track entries
            // than chdman listed.
            for (u32 i = 0; i <= info.tracks.size(); ++i) {
                // The buffer is zeroed and only 255 of its 256 bytes are offered to the reader, so
                // the text ends in a NUL whatever is stored.
                char text[256] = {};
                u32 len = 0, tag = 0;
                chd_error e = chd_get_metadata(chd.get(), CDROM_TRACK_METADATA2_TAG, i, text, 255, &len, &tag, nullptr);
                if (i == info.tracks.size()) {
                    EXPECT_EQ(e, CHDERR_METADATA_NOT_FOUND);
                    break;
                }
                ASSERT_EQ(e, CHDERR_NONE);
                EXPECT_EQ(tag, CDROM_TRACK_METADATA2_TAG);
                // The stored length counts the closing NUL. chdman prints that byte as '.', and
                // parse_info strips it, hence the + 1.
                EXPECT_EQ(len, info.tracks[i].size() + 1);
                EXPECT_EQ(std::string(text), info.tracks[i]);
            }
            // The image describes its tracks under the newer tag, so a lookup with the older one
            // must find nothing. Passing null for each output also exercises a lookup that wants
            // just the result code.
            EXPECT_EQ(chd_get_metadata(chd.get(), CDROM_TRACK_METADATA_TAG, 0, nullptr, 0, nullptr, nullptr, nullptr),
                      CHDERR_METADATA_NOT_FOUND);

            // The reader's track table as chdman describes it: numbers,
            // audio tracks, and each pregap's length before INDEX 01.
            PS1::ISOReader reader;
            ASSERT_TRUE(reader.Open(path));
            ASSERT_EQ(reader.TrackCount(), info.tracks.size());
            for (size_t i = 0; i < info.tracks.size(); ++i) {
                int number = 0, frames = 0, pregap = 0;
                // The scan below limits the type to 63 characters, which leaves room for the NUL.
                // SUBTYPE is matched with %*s, which stores nothing and is not counted, so a full
                // match returns 4.
                char type[64] = {};
                ASSERT_EQ(std::sscanf(info.tracks[i].c_str(), "TRACK:%d TYPE:%63s SUBTYPE:%*s FRAMES:%d PREGAP:%d",
                                      &number, type, &frames, &pregap),
                          4);
                const PS1::CDTrack& t = reader.Tracks()[i];
                EXPECT_EQ(t.number, number);
                EXPECT_EQ(t.is_audio, std::string(type) == "AUDIO");
                EXPECT_EQ(t.start_lba - t.pregap_lba, u32(pregap)) << "track " << number;
            }
        }
    }
}

// Audio is stored big-endian inside the image; a raw read hands back the
// little-endian samples of the BIN file.
TEST_F(ChdFiles, AudioSectorsAreByteSwappedFromTheStoredFrame) {
    // The image is opened twice: as a CHD to get the hunk bytes as stored, and through ISOReader
    // to get the sector as the emulated drive would. The test then compares the two views of one
    // audio frame.
    ChdPtr chd = open_chd(disc_fixture::path("game_none.chd"));
    ASSERT_TRUE(chd);
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(disc_fixture::path("game_none.chd")));
    const u32 hunkbytes = chd_get_header(chd.get())->hunkbytes;
    const u32 per_hunk = hunkbytes / CD_FRAME_SIZE;
    // Track 2 starts at CHD frame 84 (81 data frames rounded up to 4); take
    // a frame of its tone, past the stored second of silence.
    const u32 lba = reader.TrackStartLBA(2) + 10;
    // Disc addresses run on without the padding between tracks, while image frames include it, so
    // the frame has to be worked out from the track's own first frame. Counting from the pregap
    // address is right here because this pregap is stored in the image.
    const u32 frame = 84 + (lba - reader.TrackPregapLBA(2));
    std::vector<u8> hunk(hunkbytes);
    ASSERT_EQ(chd_read(chd.get(), frame / per_hunk, hunk.data()), CHDERR_NONE);
    // The hunk number is the quotient and the place inside the hunk the remainder. With 8 frames
    // in a hunk, frame 100 would be in hunk 12 at position 4.
    const u8* stored = &hunk[(frame % per_hunk) * CD_FRAME_SIZE];
    u8 raw[CD_MAX_SECTOR_DATA];
    ASSERT_TRUE(reader.ReadRawSector(lba, raw));
    // Silence would pass the comparison below whether or not the bytes were swapped, so the test
    // also requires some non-zero data in the sector.
    bool nonzero = false;
    for (u32 i = 0; i < CD_MAX_SECTOR_DATA; i += 2) {
        ASSERT_EQ(raw[i], stored[i + 1]) << i;
        ASSERT_EQ(raw[i + 1], stored[i]) << i;
        nonzero = nonzero || raw[i] != 0;
    }
    EXPECT_TRUE(nonzero);
}

// Parity regenerated from a sector with its sync and P/Q cleared equals the
// sector as written, for Mode 1 (header covered) and Mode 2 Form 1 (header
// taken as zero); a damaged sector does not verify.
TEST_F(ChdFiles, SectorParityIsRegeneratedBitForBit) {
    for (const char* bin : {"mode1.bin", "data.bin"}) {
        SCOPED_TRACE(bin);
        const auto bytes = disc_fixture::read_bytes(disc_fixture::path(bin));
        // Sectors from different places on the disc, as the header bytes and the contents vary
        // with the address and both can enter the parity.
        for (u32 lba : {0u, 16u, 40u, 80u}) {
            const u8* orig = &bytes[size_t(lba) * CD_MAX_SECTOR_DATA];
            // The fixture sector must verify as written first; otherwise the comparison with the
            // regenerated sector would prove nothing.
            EXPECT_TRUE(cd_ecc_verify(orig)) << lba;
            u8 s[CD_MAX_SECTOR_DATA];
            std::memcpy(s, orig, sizeof s);
            std::memset(s, 0, 12);
            // P and Q parity take up the tail of a raw sector: from 0x81C (2076) to 2352 is 276
            // bytes, 172 of P and 104 of Q. Clearing them makes sure that cd_ecc_generate has to
            // produce the bytes compared below.
            std::memset(s + 0x81C, 0, sizeof s - 0x81C);
            // The sync pattern is put back before the parity is generated, since the whole sector,
            // sync included, is compared with the original.
            std::memcpy(s, kCdSyncHeader, sizeof kCdSyncHeader);
            cd_ecc_generate(s);
            EXPECT_EQ(std::memcmp(s, orig, sizeof s), 0) << lba;
            // Offset 100 lies in the data area, so flipping a single bit there leaves the parity
            // bytes as they were and makes them disagree with the data.
            s[100] ^= 1;
            EXPECT_FALSE(cd_ecc_verify(s)) << lba;
        }
    }
}

// The uncompressed chdman image: its hunks and track metadata, the material
// the test writers re-encode.
struct SourceImage {
    u32 hunkbytes = 0, unitbytes = 0;
    u64 logicalbytes = 0, unitcount = 0;
    std::vector<std::vector<u8>> hunks;
    std::vector<chd_test::Meta> metas;

    // Index of an earlier hunk with the same bytes, or -1.
    int earlier_copy(u32 i) const {
        // The search runs upward and returns the lowest match, so the target is itself a first
        // occurrence and never another repeat. For hunks A B A A the results are -1, -1, 0, 0: a
        // self entry leads straight to stored data, with no chain to follow.
        for (u32 j = 0; j < i; ++j)
            if (hunks[j] == hunks[i]) return int(j);
        return -1;
    }
};

// Returns void and fills a pointer because the ASSERT macros need a function without a return
// value. They leave just this function on failure, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void load_source(SourceImage* out) {
    ChdPtr src = open_chd(disc_fixture::path("game_none.chd"));
    ASSERT_TRUE(src);
    const chd_header* h = chd_get_header(src.get());
    out->hunkbytes = h->hunkbytes;
    out->unitbytes = h->unitbytes;
    out->logicalbytes = h->logicalbytes;
    out->unitcount = h->unitcount;
    // The number of tracks is not known in advance, so the index rises until a lookup fails.
    for (u32 i = 0;; ++i) {
        char text[256] = {};
        if (chd_get_metadata(src.get(), CDROM_TRACK_METADATA2_TAG, i, text, 255, nullptr, nullptr, nullptr) !=
            CHDERR_NONE)
            break;
        out->metas.push_back({CDROM_TRACK_METADATA2_TAG, text});
    }
    // Hunks are kept decoded, one vector for each, so the writers can compress them anew and
    // earlier_copy can compare them byte for byte.
    for (u32 i = 0; i < h->totalhunks; ++i) {
        std::vector<u8> data(h->hunkbytes);
        ASSERT_EQ(chd_read(src.get(), i, data.data()), CHDERR_NONE);
        out->hunks.push_back(std::move(data));
    }
}

// Every raw sector of the image equals the BIN behind game.cue.
void expect_reads_like_the_bin(const std::string& path) {
    PS1::ISOReader bin, chd;
    ASSERT_TRUE(bin.Open(disc_fixture::path("game.cue")));
    ASSERT_TRUE(chd.Open(path));
    // Must hold before the loop, which takes its limit from the BIN and would otherwise read past
    // a shorter image. Equal counts also rule out extra sectors at the end of the CHD.
    ASSERT_EQ(chd.GetSectorCount(), bin.GetSectorCount());
    u8 a[CD_MAX_SECTOR_DATA], b[CD_MAX_SECTOR_DATA];
    for (u32 lba = 0; lba < bin.GetSectorCount(); ++lba) {
        ASSERT_TRUE(chd.ReadRawSector(lba, a)) << lba;
        ASSERT_TRUE(bin.ReadRawSector(lba, b)) << lba;
        // Stops at the first sector that differs, as one wrong hunk would otherwise report a
        // failure for each of its frames.
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << lba;
    }
}

// The zstd CD codec (newer chdman only): the Mode 2 image re-encoded hunk by
// hunk, with parity stripping and repeated hunks, reads back as the BIN.
// Codecs this chdman may not offer, written by the test writer from the
// uncompressed image's hunks: every sector reads back equal to the BIN.
TEST_F(ChdFiles, ZstdCdAndGenericCodecsReadBackTheBin) {
    SourceImage src;
    ASSERT_NO_FATAL_FAILURE(load_source(&src));
    // Pairs a codec tag, which goes into the image header, with the function that compresses one
    // hunk for it. The two have to agree, since the reader picks its decompressor by the tag
    // alone.
    struct Codec {
        const char* name;
        u32 tag;
        std::vector<u8> (*compress)(const u8*, u32);
    } codecs[] = {
        {"cdzs", CHD_CODEC_CD_ZSTD, chd_test::compress_cdzs},
        {"zlib", CHD_CODEC_ZLIB, chd_test::compress_zlib},
        {"lzma", CHD_CODEC_LZMA, chd_test::compress_lzma},
        {"zstd", CHD_CODEC_ZSTD, chd_test::compress_zstd},
    };
    for (const Codec& codec : codecs) {
        SCOPED_TRACE(codec.name);
        std::vector<chd_test::Hunk> hunks;
        u32 stripped_hunks = 0, selfs = 0;
        for (u32 i = 0; i < src.hunks.size(); ++i) {
            const std::vector<u8>& data = src.hunks[i];
            chd_test::Hunk hk;
            const int copy = src.earlier_copy(i);
            // A repeated hunk is written as a reference to its first copy and gets neither data
            // nor a CRC here. The first copy comes earlier in the map, which the reader demands of
            // self references.
            if (copy >= 0) {
                hk.kind = CHD_HUNK_SELF;
                hk.self = u32(copy);
                ++selfs;
            } else {
                hk.kind = CHD_HUNK_CODEC0;
                hk.bytes = codec.compress(data.data(), src.hunkbytes);
                ASSERT_FALSE(hk.bytes.empty());
                // The CRC covers the decoded hunk, not the compressed bytes, so it checks the
                // result of decompression.
                hk.crc = chd_crc16(data.data(), data.size());
                // Meaningful for the CD codec, where a non-zero first byte marks frames whose
                // parity was left out. Other codecs put something else there, which is why the
                // count is checked for "cdzs" alone.
                if (hk.bytes[0] != 0) ++stripped_hunks;
            }
            hunks.push_back(hk);
        }
        if (codec.tag == CHD_CODEC_CD_ZSTD) {
            EXPECT_GT(stripped_hunks, 0u);
        }
        // Guards the fixture: without repeated hunks in the source image the self entries would go
        // untested and the read-back would still succeed.
        EXPECT_GT(selfs, 0u);
        const std::string path = save(std::string("game_") + codec.name + ".chd",
                                      chd_test::write_v5(src.hunkbytes, src.unitbytes, src.logicalbytes, codec.tag,
                                                         hunks, src.metas));
        expect_reads_like_the_bin(path);
    }
}

// Comparing each byte with the one 8 places earlier is enough to prove that the whole hunk is its
// first 8 bytes repeated, which is the condition for a mini entry. A vector of 8 bytes or fewer
// counts as repeating.
bool repeats_every_8_bytes(const std::vector<u8>& v) {
    for (size_t i = 8; i < v.size(); ++i)
        if (v[i] != v[i - 8]) return false;
    return true;
}

// Packs the bytes with the first one highest, so A1 A2 ... A8 becomes 0xA1A2A3A4A5A6A7A8. The
// vector must hold at least 8 bytes.
u64 first_8_bytes(const std::vector<u8>& v) {
    u64 x = 0;
    for (int i = 0; i < 8; ++i) x = (x << 8) | v[size_t(i)];
    return x;
}

// Version 3 and 4 map entries carry a CRC-32 of the decoded hunk, unlike the 16-bit CRC that the
// version 5 tests supply.
u32 crc32_of(const std::vector<u8>& v) { return u32(crc32(0, v.data(), uInt(v.size()))); }

// Version 3 and 4 images (older chdman; made here by the test writer):
// compressed, uncompressed, mini and self entries read back as the BIN, and
// the unit is a CD frame because the track metadata says it is a CD.
TEST_F(ChdFiles, OlderVersionsReadBackTheBin) {
    SourceImage src;
    ASSERT_NO_FATAL_FAILURE(load_source(&src));
    struct Case {
        u32 version;
        u32 compression;  // 0 none, 1 zlib, 2 zlib+
    } cases[] = {{3, 0}, {3, 1}, {4, 1}, {4, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + " compression " + std::to_string(c.compression));
        std::vector<chd_test::V34Hunk> hunks;
        // Counts the entries written of each type, so the test can show that the image really
        // contains the kinds it claims to cover.
        std::map<u8, u32> types;
        for (u32 i = 0; i < src.hunks.size(); ++i) {
            const std::vector<u8>& data = src.hunks[i];
            chd_test::V34Hunk hk;
            hk.crc = crc32_of(data);
            const int copy = src.earlier_copy(i);
            // Left empty when the image is uncompressed, which shuts off the compressed branch
            // below and sends the remaining hunks to the uncompressed one.
            std::vector<u8> z = c.compression ? chd_test::compress_zlib(data.data(), src.hunkbytes) : std::vector<u8>();
            // The order of these branches decides the type. With several silent hunks, the first
            // becomes a mini entry and the later ones refer back to it. Compression is used just
            // where it makes the hunk smaller, as the reader refuses a compressed length above the
            // hunk size.
            if (copy >= 0) {
                hk.type = chd_test::V34_SELF;
                hk.value = u64(copy);
            } else if (repeats_every_8_bytes(data)) {
                hk.type = chd_test::V34_MINI;
                hk.value = first_8_bytes(data);
            } else if (!z.empty() && z.size() < src.hunkbytes) {
                hk.type = chd_test::V34_COMPRESSED;
                hk.bytes = std::move(z);
            } else {
                hk.type = chd_test::V34_UNCOMPRESSED;
                hk.bytes = data;
            }
            types[hk.type]++;
            hunks.push_back(std::move(hk));
        }
        EXPECT_GT(types[chd_test::V34_MINI], 0u);
        EXPECT_GT(types[chd_test::V34_SELF], 0u);
        // Holds in both directions: a zlib image must contain compressed hunks, and an image with
        // compression 0 must contain none, because the reader refuses compressed entries there.
        EXPECT_EQ(types[chd_test::V34_COMPRESSED] > 0, c.compression != 0);
        const std::string path = save("older.chd", chd_test::write_v34(c.version, src.hunkbytes, src.logicalbytes,
                                                                       c.compression, hunks, src.metas));
        chd_error err;
        ChdPtr chd = open_chd(path, &err);
        ASSERT_EQ(err, CHDERR_NONE) << chd_error_string(err);
        const chd_header* h = chd_get_header(chd.get());
        EXPECT_EQ(h->version, c.version);
        EXPECT_EQ(h->hunkbytes, src.hunkbytes);
        EXPECT_EQ(h->totalhunks, src.hunks.size());
        EXPECT_EQ(h->logicalbytes, src.logicalbytes);
        EXPECT_EQ(h->unitbytes, CD_FRAME_SIZE);
        EXPECT_EQ(h->unitcount, src.unitcount);
        expect_reads_like_the_bin(path);
    }
}

// Small hand-made images around the track metadata rules.
std::vector<u8> image_with_tracks(const std::vector<std::string>& cht2, u32 frames,
                                  u32 tag = CDROM_TRACK_METADATA2_TAG) {
    const u32 hunkbytes = 8 * CD_FRAME_SIZE;
    // Rounds up to whole hunks of 8 frames: 30 frames give 37 / 8 = 4 hunks, and 800 give 100.
    // This count sets how much data is stored and is independent of the FRAMES values in the track
    // text, so a test can make the two disagree.
    const u32 count = (frames + 7) / 8;
    std::vector<chd_test::Hunk> hunks(count);
    std::vector<u8> zero(hunkbytes, 0);
    for (chd_test::Hunk& hk : hunks) {
        // Hunks are stored as they are, so no compressor is involved, although the header names
        // the CD zlib codec. Naming a codec still gives the image a compressed map, which the
        // damage tests rely on.
        hk.kind = CHD_HUNK_UNCOMPRESSED;
        hk.bytes = zero;
        hk.crc = chd_crc16(zero.data(), zero.size());
    }
    std::vector<chd_test::Meta> metas;
    for (const std::string& t : cht2) metas.push_back({tag, t});
    return chd_test::write_v5(hunkbytes, CD_FRAME_SIZE, u64(count) * hunkbytes, CHD_CODEC_CD_ZLIB, hunks, metas);
}

// Builds a full "CHT2" line. The pregap type matters to the reader: "VAUDIO" in the tests stands
// for a pregap stored in the image and counted in FRAMES, while the default "MODE1" leads to one
// that is generated and adds sectors to the disc.
std::string track_text(int n, const char* type, int frames, int pregap = 0, const char* pgtype = "MODE1") {
    return "TRACK:" + std::to_string(n) + " TYPE:" + type + " SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
           " PREGAP:" + std::to_string(pregap) + " PGTYPE:" + pgtype + " PGSUB:NONE POSTGAP:0";
}

TEST_F(ChdFiles, TrackMetadataRules) {
    std::vector<std::string> hundred;
    for (int i = 1; i <= 100; ++i) hundred.push_back(track_text(i, "AUDIO", 1));
    // The last two fields are checked just for rows that open. The first row gives 30 + 20 + 150 +
    // 10 = 210 sectors, as the stored pregap of 5 is already within the 20. The row with the large
    // generated pregap adds up to 30 + (max - 39) + 10 = max + 1, one sector too many.
    struct Case {
        const char* what;
        std::vector<std::string> tracks;
        bool opens;
        u32 track_count;
        u32 sectors;
    } cases[] = {
        {"stored and generated pregaps",
         {track_text(1, "MODE1_RAW", 30), track_text(2, "AUDIO", 20, 5, "VAUDIO"), track_text(3, "AUDIO", 10, 150)},
         true, 3, 30 + 20 + 150 + 10},
        {"numbering must start at 1", {track_text(2, "MODE1_RAW", 30)}, false, 0, 0},
        {"numbering must not skip", {track_text(1, "MODE1_RAW", 30), track_text(3, "AUDIO", 10)}, false, 0, 0},
        {"unknown track type", {track_text(1, "MODE3", 30)}, false, 0, 0},
        {"frames must be positive", {track_text(1, "MODE1", 0)}, false, 0, 0},
        {"short metadata text", {"TRACK:1 TYPE:MODE1"}, false, 0, 0},
        {"no track at all", {}, false, 0, 0},
        {"the list stops after track 99", hundred, true, 99, 99},
        {"every sector a CD can address", {track_text(1, "MODE1_RAW", int(PS1::kMaxCdSectors))}, true, 1,
         PS1::kMaxCdSectors},
        {"one sector more than a CD holds", {track_text(1, "MODE1_RAW", int(PS1::kMaxCdSectors) + 1)}, false, 0, 0},
        {"a generated pregap past what a CD holds",
         {track_text(1, "MODE1_RAW", 30), track_text(2, "AUDIO", 10, int(PS1::kMaxCdSectors) - 39)}, false, 0, 0},
        {"the hunk cap's worth of frames", {track_text(1, "MODE1_RAW", int(CHD_MAX_HUNK_COUNT * 4))}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row stores the same 800 frames whatever its text claims. The row with the largest
        // allowed track still opens, which shows that the limit applies to the described sectors
        // and not to the data present.
        const std::string path = save("tracks.chd", image_with_tracks(c.tracks, 800));
        PS1::ISOReader r;
        ASSERT_EQ(r.Open(path), c.opens);
        if (!c.opens) continue;
        EXPECT_EQ(r.TrackCount(), c.track_count);
        EXPECT_EQ(r.GetSectorCount(), c.sectors);
    }
    // Pregap placement: a stored pregap is inside FRAMES, a generated one before it.
    const std::string path = save("tracks.chd", image_with_tracks(cases[0].tracks, 800));
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(path));
    // Track 1 fills sectors 0 to 29. Track 2 has its pregap at 30 and starts 5 later at 35, and
    // its 20 frames end at 50. Track 3 then has a generated pregap of 150 from 50 and starts at
    // 200.
    EXPECT_EQ(r.TrackPregapLBA(2), 30u);
    EXPECT_EQ(r.TrackStartLBA(2), 35u);
    EXPECT_EQ(r.TrackPregapLBA(3), 50u);
    EXPECT_EQ(r.TrackStartLBA(3), 200u);
    EXPECT_TRUE(r.TrackIsAudio(3));
    EXPECT_FALSE(r.TrackIsAudio(1));
}

// Older images describe tracks with "CHTR" entries: no pregap fields, and a
// short text is refused as for "CHT2".
TEST_F(ChdFiles, OlderTrackMetadataWithoutPregaps) {
    struct Case {
        const char* what;
        std::vector<std::string> tracks;
        bool opens;
    } cases[] = {
        {"two tracks", {"TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:30", "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:10"},
         true},
        {"three fields", {"TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PS1::ISOReader r;
        ASSERT_EQ(r.Open(save("chtr.chd", image_with_tracks(c.tracks, 64, CDROM_TRACK_METADATA_TAG))), c.opens);
        if (!c.opens) continue;
        // The literal values from here on belong to the two-track row, the one row that gets past
        // the check above.
        EXPECT_EQ(r.TrackCount(), 2u);
        EXPECT_EQ(r.GetSectorCount(), 40u);
        EXPECT_EQ(r.TrackPregapLBA(2), 30u);
        // With no pregap fields in the text, the track's start and its pregap address are the same
        // sector.
        EXPECT_EQ(r.TrackStartLBA(2), 30u);
        EXPECT_TRUE(r.TrackIsAudio(2));
        // Track 2's frames begin on the next 4-frame boundary of the image.
        u8 sector[CD_MAX_SECTOR_DATA];
        // The disc has 30 + 10 sectors, so 39 is the last. Track 1's 30 frames are padded to 32 in
        // the image, which puts sector 39 at frame 32 + 9 = 41, well inside the 64 stored.
        EXPECT_TRUE(r.ReadRawSector(39, sector));
        EXPECT_FALSE(r.ReadRawSector(40, sector));
    }
}

// Damaged images are refused at open (or the read fails) with the result
// code that names the problem, without following offsets off the file.
TEST_F(ChdFiles, DamagedImagesAreRefused) {
    const auto none = disc_fixture::read_bytes(disc_fixture::path("game_none.chd"));
    // A version 5 image with a compressed map: 32 frames in 4 hunks. It serves for damage to the
    // compressed map and hunk data, while the chdman image serves for the header and the
    // uncompressed map.
    const auto good = image_with_tracks({track_text(1, "MODE1_RAW", 30)}, 32);
    // Takes the image by value, so each row damages its own copy. The bytes are overwritten in
    // place without growing the vector, so the range must lie inside the image.
    auto patched = [](std::vector<u8> v, size_t at, std::vector<u8> bytes) {
        std::memcpy(&v[at], bytes.data(), bytes.size());
        return v;
    };
    // Reads the big-endian 64-bit map offset at byte 40 of the version 5 header, so the rows can
    // find the map wherever the writer placed it.
    auto map_offset = [](const std::vector<u8>& v) {
        u64 o = 0;
        for (int i = 0; i < 8; ++i) o = (o << 8) | v[40 + i];
        return size_t(o);
    };
    auto truncated = good;
    truncated.resize(truncated.size() - 100);
    std::vector<chd_test::Hunk> forward(2);
    forward[0].kind = CHD_HUNK_SELF;
    forward[0].self = 1;
    forward[1].kind = CHD_HUNK_UNCOMPRESSED;
    forward[1].bytes.assign(8 * CD_FRAME_SIZE, 0);
    forward[1].crc = chd_crc16(forward[1].bytes.data(), forward[1].bytes.size());
    auto bad_crc = good;
    // The file ends with the data of the last hunk, so this changes hunk 3 alone. XOR with a
    // non-zero value is certain to alter the byte, whatever it was.
    bad_crc.back() ^= 0x55;
    std::vector<chd_test::Hunk> itself = forward;
    std::swap(itself[0], itself[1]);  // hunk 1 repeats hunk 1
    // The map's code lengths: sixteen 4-bit fields of 4, or runs (field 1,
    // the length, the count - 3). A run may end on the 16th code, not past it.
    const size_t tree = map_offset(good) + 16;
    // Twelve fields of 4, then one more, give 13 codes. The fields 1, 4, 0 then make a run of 0 +
    // 3 codes of length 4, which ends on code 16. The result is the same sixteen lengths in the
    // same eight bytes, so the rest of the map still decodes.
    const auto run_to_16 = patched(good, tree, {0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x41, 0x40});
    // Here 14 codes come before the same run of three, which would reach code 17.
    const auto run_past_16 = patched(good, tree, {0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x14, 0x00});

    // The fixed offsets are fields of the version 5 header: 12 the version, 16 the first codec, 32
    // the logical size, 40 the map offset, 56 the hunk size and 104 the parent's hash. One
    // non-zero byte in that hash is enough to make the image ask for a parent.
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        // CHDERR_NONE for the row with damaged hunk data is deliberate: opening checks the header
        // and map, and a hunk's CRC is not tested until that hunk is read.
        chd_error open_result;
    } cases[] = {
        {"not a CHD", std::vector<u8>(200, 'x'), CHDERR_INVALID_FILE},
        {"version 2", patched(none, 12, {0, 0, 0, 2}), CHDERR_UNSUPPORTED_VERSION},
        {"version 6", patched(none, 12, {0, 0, 0, 6}), CHDERR_UNSUPPORTED_VERSION},
        {"hunk size beyond the cap", patched(none, 56, {0x7F, 0xFF, 0xFF, 0xFF}), CHDERR_INVALID_FILE},
        {"zero hunk size", patched(none, 56, {0, 0, 0, 0}), CHDERR_INVALID_FILE},
        {"logical size beyond the cap", patched(none, 32, {0x10, 0, 0, 0, 0, 0, 0, 0}), CHDERR_INVALID_FILE},
        {"needs a parent", patched(none, 104, {1}), CHDERR_REQUIRES_PARENT},
        {"uncompressed map entry past the end", patched(none, map_offset(none) + 8, {0x00, 0xFF, 0xFF, 0xFF}),
         CHDERR_INVALID_FILE},
        {"uncompressed map past the end", patched(none, 40, {0, 0, 0, 0, 0x7F, 0, 0, 0}), CHDERR_INVALID_FILE},
        {"compressed hunk data cut off", truncated, CHDERR_INVALID_FILE},
        {"compressed map corrupted", patched(good, map_offset(good) + 20, {0xA5, 0x5A}), CHDERR_DECOMPRESSION_ERROR},
        {"self reference forward", chd_test::write_v5(8 * CD_FRAME_SIZE, CD_FRAME_SIZE, 16 * CD_FRAME_SIZE,
                                                      CHD_CODEC_CD_ZLIB, forward, {}),
         CHDERR_INVALID_FILE},
        {"self reference to itself", chd_test::write_v5(8 * CD_FRAME_SIZE, CD_FRAME_SIZE, 16 * CD_FRAME_SIZE,
                                                        CHD_CODEC_CD_ZLIB, itself, {}),
         CHDERR_INVALID_FILE},
        {"map code-length run ending on the last code", run_to_16, CHDERR_NONE},
        {"map code-length run past the last code", run_past_16, CHDERR_DECOMPRESSION_ERROR},
        {"unknown codec", patched(good, 16, {'a', 'b', 'c', 'd'}), CHDERR_NOT_SUPPORTED},
        {"hunk data damaged", bad_crc, CHDERR_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chd_error err;
        ChdPtr chd = open_chd(save("damaged.chd", c.bytes), &err);
        EXPECT_EQ(err, c.open_result) << chd_error_string(err);
        EXPECT_EQ(chd != nullptr, c.open_result == CHDERR_NONE);
    }
    // The damaged hunk fails its CRC on read, and the reader retries it next time.
    ChdPtr chd = open_chd(save("damaged.chd", bad_crc));
    std::vector<u8> buf(8 * CD_FRAME_SIZE);
    // Hunk 3 fails while hunk 0 still reads, so the damage stays confined to one hunk and a failed
    // read does not spoil the handle. Hunk 4 is one past the end of the four.
    EXPECT_EQ(chd_read(chd.get(), 3, buf.data()), CHDERR_DECOMPRESSION_ERROR);
    EXPECT_EQ(chd_read(chd.get(), 0, buf.data()), CHDERR_NONE);
    EXPECT_EQ(chd_read(chd.get(), 4, buf.data()), CHDERR_HUNK_OUT_OF_RANGE);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((tmp_ / "damaged.chd").string()));
    u8 sector[CD_MAX_SECTOR_DATA];
    EXPECT_FALSE(r.ReadRawSector(31, sector));
    EXPECT_FALSE(r.ReadRawSector(31, sector));
    EXPECT_TRUE(r.ReadRawSector(0, sector));
}

// A metadata chain that points back at itself ends instead of looping.
TEST_F(ChdFiles, MetadataLoopEnds) {
    auto bytes = image_with_tracks({track_text(1, "MODE1_RAW", 30)}, 32);
    const size_t meta = CHD_V5_HEADER_BYTES;
    // Writes the first entry's own file offset into its "next" field, big-endian, at byte 8 of the
    // entry. The entry directly follows the header, so its offset equals the header size.
    for (int i = 0; i < 8; ++i) bytes[meta + 8 + i] = u8(u64(meta) >> (8 * (7 - i)));
    ChdPtr chd = open_chd(save("loop.chd", bytes));
    ASSERT_TRUE(chd);
    char text[256];
    // The image has one track entry, yet index 3 is found, because following the link visits the
    // same entry again for each index.
    EXPECT_EQ(chd_get_metadata(chd.get(), CDROM_TRACK_METADATA2_TAG, 3, text, 255, nullptr, nullptr, nullptr),
              CHDERR_NONE);
    // This tag is nowhere in the chain, so no visit can satisfy the lookup and the walk has to end
    // by itself.
    EXPECT_EQ(chd_get_metadata(chd.get(), CDROM_TRACK_METADATA_TAG, 0, text, 255, nullptr, nullptr, nullptr),
              CHDERR_METADATA_NOT_FOUND);
}

// Small v3/v4 images for the refusal rows: hunk 0 compressed, hunk 1 stored
// last in the file (so its extent ends exactly at the file's end).
std::vector<u8> small_v34(u32 version, u32 compression = 1, std::vector<chd_test::V34Hunk> hunks = {},
                          std::vector<chd_test::Meta> metas = {{CDROM_TRACK_METADATA2_TAG, ""}}, u32 flags = 0) {
    const u32 hunkbytes = 8 * CD_FRAME_SIZE;
    if (hunks.empty()) {
        std::vector<u8> pattern(hunkbytes);
        // The second term shifts the sequence by one after each 300 bytes, so byte 300 is (2100 +
        // 1) mod 256 = 53. The data is regular enough to compress but does not repeat every 8
        // bytes.
        for (u32 i = 0; i < hunkbytes; ++i) pattern[i] = u8(i * 7 + i / 300);
        hunks.resize(2);
        hunks[0].type = chd_test::V34_COMPRESSED;
        hunks[0].bytes = chd_test::compress_zlib(pattern.data(), hunkbytes);
        hunks[0].crc = crc32_of(pattern);
        hunks[1].type = chd_test::V34_UNCOMPRESSED;
        hunks[1].bytes = pattern;
        hunks[1].crc = crc32_of(pattern);
    }
    // A single entry with empty text asks for a track line that fits the hunks, since a default
    // argument cannot know how many there will be: two hunks give 16 frames. Passing an empty list
    // instead yields an image with no metadata at all.
    if (metas.size() == 1 && metas[0].text.empty()) metas[0].text = track_text(1, "MODE1_RAW", int(hunks.size() * 8));
    return chd_test::write_v34(version, hunkbytes, u64(hunks.size()) * hunkbytes, compression, hunks, metas, flags);
}

TEST_F(ChdFiles, DamagedOlderImagesAreRefused) {
    const u32 hunkbytes = 8 * CD_FRAME_SIZE;
    // Like the lambda in the version 5 test, but writes a number big-endian in the given count of
    // bytes, which suits the header and map fields.
    auto patched = [](std::vector<u8> v, size_t at, u64 value, int bytes) {
        chd_test::put_be(v, at, value, bytes);
        return v;
    };
    const auto v3 = small_v34(3), v4 = small_v34(4);
    // Map entry i of a v4 image: offset (8 bytes), CRC (4), length (3), type.
    auto entry = [](u32 i) { return size_t(CHD_V4_HEADER_BYTES) + 16 * i; };
    // Replaces the offset and the type byte of one entry and leaves its CRC and length alone. For
    // self entries the 8-byte value is a hunk number, not a file offset.
    auto with_entry = [&](u32 i, chd_test::V34Type type, u64 value) {
        auto v = patched(v4, entry(i), value, 8);
        v[entry(i) + 15] = type;
        return v;
    };
    // Hunk 1 is last in the file, so size - hunkbytes is the highest offset at which a stored hunk
    // fits. One more puts its end a byte past the file.
    const u64 size = v4.size();
    // Fields common to both versions are at 8 (header length), 20 (compression), 24 (hunk count)
    // and 28 (logical size). The hunk size is at 44 in version 4 but at 76 in version 3. In a map
    // entry the low 16 bits of the length come first, so two bytes are enough to set it to
    // hunkbytes + 1.
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        chd_error open_result;
    } cases[] = {
        {"version 3", v3, CHDERR_NONE},
        {"version 4", v4, CHDERR_NONE},
        {"zlib+", small_v34(4, 2), CHDERR_NONE},
        {"v3 header one byte short", patched(v3, 8, CHD_V3_HEADER_BYTES - 1, 4), CHDERR_INVALID_FILE},
        {"v4 header one byte short", patched(v4, 8, CHD_V4_HEADER_BYTES - 1, 4), CHDERR_INVALID_FILE},
        {"A/V codec", patched(v4, 20, 3, 4), CHDERR_NOT_SUPPORTED},
        {"unknown codec", patched(v4, 20, 4, 4), CHDERR_NOT_SUPPORTED},
        {"no hunks", patched(v4, 24, 0, 4), CHDERR_INVALID_FILE},
        {"hunk count beyond the cap", patched(v4, 24, CHD_MAX_HUNK_COUNT + 1, 4), CHDERR_INVALID_FILE},
        {"map past the end of the file", patched(v4, 24, 100000, 4), CHDERR_INVALID_FILE},
        {"logical size one byte past the hunks", patched(v4, 28, 2 * hunkbytes + 1, 8), CHDERR_INVALID_FILE},
        {"zero hunk size", patched(v4, 44, 0, 4), CHDERR_INVALID_FILE},
        {"hunk size beyond the cap", patched(v4, 44, CHD_MAX_HUNK_BYTES + 1, 4), CHDERR_INVALID_FILE},
        {"v3 hunk size beyond the cap", patched(v3, 76, CHD_MAX_HUNK_BYTES + 1, 4), CHDERR_INVALID_FILE},
        {"needs a parent", small_v34(4, 1, {}, {{CDROM_TRACK_METADATA2_TAG, ""}}, 1), CHDERR_REQUIRES_PARENT},
        {"stored hunk one byte past the end", with_entry(1, chd_test::V34_UNCOMPRESSED, size - hunkbytes + 1),
         CHDERR_INVALID_FILE},
        {"compressed hunk in an uncompressed image", patched(v4, 20, 0, 4), CHDERR_INVALID_FILE},
        {"compressed length above the hunk size", patched(v4, entry(0) + 12, hunkbytes + 1, 2), CHDERR_INVALID_FILE},
        {"compressed length zero", patched(v4, entry(0) + 12, 0, 3), CHDERR_INVALID_FILE},
        {"compressed hunk past the end", with_entry(0, chd_test::V34_COMPRESSED, size - 10), CHDERR_INVALID_FILE},
        {"self reference forward", with_entry(0, chd_test::V34_SELF, 1), CHDERR_INVALID_FILE},
        {"self reference to itself", with_entry(1, chd_test::V34_SELF, 1), CHDERR_INVALID_FILE},
        {"self reference backward", with_entry(1, chd_test::V34_SELF, 0), CHDERR_NONE},
        {"entry type 0", with_entry(1, chd_test::V34Type(0), 0), CHDERR_INVALID_FILE},
        {"entry type 6", with_entry(1, chd_test::V34Type(6), 0), CHDERR_INVALID_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chd_error err;
        ChdPtr chd = open_chd(save("older.chd", c.bytes), &err);
        EXPECT_EQ(err, c.open_result) << chd_error_string(err);
        EXPECT_EQ(chd != nullptr, c.open_result == CHDERR_NONE);
    }

    // Reads: a CRC-32 that does not match fails unless the entry says it has
    // none; a mini hunk repeats its 8 bytes; a parent hunk needs the parent.
    auto bad_crc = patched(v4, entry(1) + 8, 0x12345678, 4);
    auto no_crc = bad_crc;
    // OR sets the flag and keeps the entry type in the same byte, so the hunk is still read as a
    // stored one.
    no_crc[entry(1) + 15] |= chd_test::V34_NO_CRC;
    // Each of these images must open, since a wrong CRC or a parent entry matters only when its
    // hunk is read.
    struct Read {
        const char* what;
        std::vector<u8> bytes;
        u32 hunk;
        chd_error result;
    } reads[] = {
        {"compressed", v4, 0, CHDERR_NONE},
        {"stored", v4, 1, CHDERR_NONE},
        {"CRC-32 mismatch", bad_crc, 1, CHDERR_DECOMPRESSION_ERROR},
        {"CRC-32 mismatch, entry without CRC", no_crc, 1, CHDERR_NONE},
        {"parent hunk", with_entry(1, chd_test::V34_PARENT, 0), 1, CHDERR_REQUIRES_PARENT},
        {"past the last hunk", v4, 2, CHDERR_HUNK_OUT_OF_RANGE},
    };
    std::vector<u8> buf(hunkbytes);
    for (const Read& r : reads) {
        SCOPED_TRACE(r.what);
        ChdPtr chd = open_chd(save("older.chd", r.bytes));
        ASSERT_TRUE(chd);
        EXPECT_EQ(chd_read(chd.get(), r.hunk, buf.data()), r.result);
    }
    std::vector<u8> mini(hunkbytes);
    // Repeats A1 to A8 through the hunk, so the mini entry's value is 0xA1A2A3A4A5A6A7A8. Eight
    // different bytes would expose a reader that expanded them in the wrong order.
    for (u32 i = 0; i < hunkbytes; ++i) mini[i] = u8(0xA1 + i % 8);
    std::vector<chd_test::V34Hunk> hunks(1);
    hunks[0].type = chd_test::V34_MINI;
    hunks[0].value = first_8_bytes(mini);
    hunks[0].crc = crc32_of(mini);
    // Uses compression 0 to show that a mini entry is accepted in an uncompressed image, where a
    // compressed one is refused.
    ChdPtr chd = open_chd(save("older.chd", small_v34(3, 0, hunks)));
    ASSERT_TRUE(chd);
    ASSERT_EQ(chd_read(chd.get(), 0, buf.data()), CHDERR_NONE);
    EXPECT_EQ(buf, mini);

    // Without CD track metadata the unit is the hunk.
    chd = open_chd(save("older.chd", small_v34(4, 1, {}, {})));
    ASSERT_TRUE(chd);
    EXPECT_EQ(chd_get_header(chd.get())->unitbytes, hunkbytes);
    // The logical size is two whole hunks, so with the hunk as the unit there are two units.
    EXPECT_EQ(chd_get_header(chd.get())->unitcount, 2u);
}

// A "huff" hunk: the byte code's lengths coded with a small code (symbols 0
// and `length_symbol`, one bit each: symbol n > 0 gives length n - 1, symbol
// 0 repeats the last length), then the payload bits.
std::vector<u8> huff_stream(u32 length_symbol, const std::vector<u8>& payload, u32 small_len0 = 1) {
    chd_test::BitWriter w;
    // One bit by default. A test passes 7 to give the small code a length beyond what it allows.
    w.put(small_len0, 3);  // length of symbol 0
    w.put(7, 3);           // lengths are read from symbol 8 on
    // Symbols between 8 and length_symbol get length 0, meaning unused. For length_symbol 9 that
    // is symbol 8 alone, and for 8 there are none.
    for (u32 i = 8; i < length_symbol; ++i) w.put(0, 3);
    w.put(1, 3);
    w.put(7, 3);  // end of the small code's lengths
    // Codes: symbol 0 -> 0, length_symbol -> 1.
    w.put(1, 1);    // code 0 gets length_symbol - 1
    // One explicit length and a run of 255 give all 256 byte values the same length, so the whole
    // table takes just 13 bits.
    w.put(0, 1);    // a run of it,
    w.put(7, 3);    // extended:
    w.put(246, 8);  // 2 + 7 + 246 = 255 more codes
    // With 256 codes of 8 bits each, the code for a byte is the byte itself, so the payload can be
    // written unencoded. With the other lengths the table is already refused and these bits do not
    // matter.
    for (u8 b : payload) w.put(b, 8);
    return w.out;
}

TEST_F(ChdFiles, HuffmanHunkCodeLengths) {
    std::vector<u8> payload(64);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = u8(i * 37 + 11);
    const std::vector<u8> short_payload(payload.begin(), payload.end() - 1);
    // Symbol 9 gives 8-bit lengths, and 256 of them fill the code exactly. Symbol 8 gives 7 bits,
    // where there is room for 128 codes and not 256. Symbol 18 gives 17 bits.
    struct Case {
        const char* what;
        std::vector<u8> stream;
        chd_error result;
    } cases[] = {
        {"256 codes of 8 bits: the bytes as they are", huff_stream(9, payload), CHDERR_NONE},
        {"payload one byte short", huff_stream(9, short_payload), CHDERR_DECOMPRESSION_ERROR},
        {"256 codes of 7 bits overfill the code", huff_stream(8, payload), CHDERR_DECOMPRESSION_ERROR},
        {"a length past the longest (17 bits)", huff_stream(18, payload), CHDERR_DECOMPRESSION_ERROR},
        {"small code length past its longest", huff_stream(9, payload, 7), CHDERR_DECOMPRESSION_ERROR},
        {"empty hunk data", {}, CHDERR_DECOMPRESSION_ERROR},
    };
    auto codec = chd_make_codec(CHD_CODEC_HUFFMAN, 0);
    ASSERT_TRUE(codec);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> out(payload.size());
        // The codec is called directly, without an image around it, so the result comes from the
        // decoder and not from a hunk CRC. The expected size is passed in, which is how a payload
        // one byte short is noticed.
        EXPECT_EQ(codec->decompress(c.stream.data(), u32(c.stream.size()), out.data(), u32(out.size())), c.result);
        if (c.result == CHDERR_NONE) {
            EXPECT_EQ(out, payload);
        }
    }
}

// FLAC frames of 16-bit stereo samples read from `bytes` in the given byte
// order, with the stream header and metadata stripped as the codec stores them.
std::vector<u8> flac_frames(const std::vector<u8>& bytes, bool little_endian, u32 block) {
    std::vector<FLAC__int32> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        const u8 lo = little_endian ? bytes[2 * i] : bytes[2 * i + 1];
        const u8 hi = little_endian ? bytes[2 * i + 1] : bytes[2 * i];
        // The cast to s16 restores the sign before widening: bytes FF FF must become -1, as 65535
        // does not fit the 16 bits per sample set below.
        samples[i] = s16(u16(lo | (hi << 8)));
    }
    std::vector<u8> out;
    FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(enc, 2);
    FLAC__stream_encoder_set_bits_per_sample(enc, 16);
    FLAC__stream_encoder_set_sample_rate(enc, 44100);
    FLAC__stream_encoder_set_blocksize(enc, block);
    // The encoder hands over its output in pieces, which are appended in order. No seek callback
    // is given, so it cannot go back to rewrite the stream header and appending is sufficient.
    auto write = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t n, u32, u32, void* user) {
        auto* o = static_cast<std::vector<u8>*>(user);
        o->insert(o->end(), buffer, buffer + n);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    EXPECT_EQ(FLAC__stream_encoder_init_stream(enc, write, nullptr, nullptr, nullptr, &out),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    // The count is per channel, so it is half the number of samples: a hunk of 19584 bytes has
    // 9792 samples, or 4896 for each channel, which makes four blocks of 1224.
    EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(enc, samples.data(), u32(samples.size() / 2)));
    // Encodes what is still buffered and writes it to out, so it has to run before out is
    // examined.
    FLAC__stream_encoder_finish(enc);
    FLAC__stream_encoder_delete(enc);
    size_t at = 4;  // "fLaC", then metadata blocks up to the one marked last
    for (bool last = false; !last && at + 4 <= out.size();) {
        last = (out[at] & 0x80) != 0;
        // A metadata block has a 4-byte header: a last-block flag and type, then a 24-bit
        // big-endian length. A 34-byte STREAMINFO block moves the position from 4 to 4 + 4 + 34 =
        // 42.
        at += 4 + ((size_t(out[at + 1]) << 16) | (size_t(out[at + 2]) << 8) | out[at + 3]);
    }
    // The position is capped at the size because a block length may reach past the bytes present,
    // and the iterator must not.
    return std::vector<u8>(out.begin() + std::ptrdiff_t(std::min(at, out.size())), out.end());
}

// A "flac" hunk's first byte names the byte order the samples go back in.
TEST_F(ChdFiles, FlacHunksKeepTheirByteOrder) {
    const u32 hunkbytes = 8 * CD_FRAME_SIZE;
    std::vector<u8> hunk(hunkbytes);
    for (u32 i = 0; i < hunkbytes; ++i) hunk[i] = u8((i * 13) ^ (i >> 5));
    // For 8 frames of 2448 bytes the rule gives 19584 / 4 = 4896, then 2448, then 1224, the first
    // value not above 2048.
    const u32 block = 1224;  // hunkbytes / 4, halved while above 2048
    auto with_tag = [](u8 tag, std::vector<u8> frames) {
        frames.insert(frames.begin(), tag);
        return frames;
    };
    const std::vector<u8> le = with_tag('L', flac_frames(hunk, true, block));
    // The same hunk is read as big-endian samples, so the encoded values differ from the first
    // stream. Both must still decode to identical bytes, because the tag tells the decoder which
    // order to write.
    const std::vector<u8> be = with_tag('B', flac_frames(hunk, false, block));
    // Half of the tagged stream, so the byte order is still valid and decoding fails for want of
    // samples rather than at the tag.
    const std::vector<u8> cut(le.begin(), le.begin() + std::ptrdiff_t(le.size() / 2));
    std::vector<u8> other = le;
    other[0] = 'X';
    struct Case {
        const char* what;
        std::vector<u8> stream;
        chd_error result;
    } cases[] = {
        {"little-endian samples", le, CHDERR_NONE},
        {"big-endian samples", be, CHDERR_NONE},
        {"unknown byte order", other, CHDERR_DECOMPRESSION_ERROR},
        {"frames cut short", cut, CHDERR_DECOMPRESSION_ERROR},
        {"only the byte order", {'L'}, CHDERR_DECOMPRESSION_ERROR},
        {"empty hunk data", {}, CHDERR_DECOMPRESSION_ERROR},
    };
    auto codec = chd_make_codec(CHD_CODEC_FLAC, hunkbytes);
    ASSERT_TRUE(codec);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> out(hunkbytes);
        EXPECT_EQ(codec->decompress(c.stream.data(), u32(c.stream.size()), out.data(), hunkbytes), c.result);
        // Output is compared just for streams that decode, as the buffer's contents after a
        // failure are not part of what is tested.
        if (c.result == CHDERR_NONE) {
            EXPECT_EQ(out, hunk);
        }
    }
}

}  // namespace
