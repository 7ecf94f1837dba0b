// CHD container (v3, v4, v5): header, hunk map and metadata chain. Everything read from
// the file is checked before use: the header's sizes against named caps,
// every map entry's extent against the file size, self references to point
// backwards, and the metadata chain against loops and the file's end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/player_file.h"
#include "devices/chd_internal.h"
#include "devices/disc_bytes.h"

// One entry of the metadata chain, as indexed at open.
struct ChdMetaEntry {
    u32 tag = 0;
    u32 length = 0;  // data bytes
    // Taken from the top byte of the same word that holds the 24-bit length.
    u8 flags = 0;
    u64 data = 0;    // file offset of the data
};

// One open image. chd_open fills it and hands it out only once every step has succeeded. The map
// and metadata index then stay fixed, so chd_read and chd_get_metadata look entries up here and go
// to the file only for the data itself.
struct chd_file {
    int fd = -1;
    u64 file_size = 0;
    chd_header header;
    std::vector<ChdMapEntry> map;
    // The metadata chain walked once at open: per-track lookups then cost no
    // file reads (a chain walked from its head per lookup is quadratic).
    std::vector<ChdMetaEntry> meta;
    // Kept apart from the open result: an image with a damaged chain still opens, and the entries
    // before the damage can still be found.
    chd_error meta_error = CHDERR_NONE;  // a broken link behind the last entry
    // Indexed by compression slot, which is also the numeric value of the CHD_HUNK_CODEC0 to
    // CHD_HUNK_CODEC3 kinds. A slot without a codec stays null. Versions 3 and 4 use slot 0 alone.
    std::unique_ptr<ChdCodec> codecs[4];
    // Scratch space shared by the chd_read calls on this handle, so two reads of compressed hunks
    // on one handle must not overlap. Sized to hunkbytes at open, which suffices because both map
    // loaders reject a compressed length above that.
    std::vector<u8> compressed;  // one compressed hunk at most

    // Frees the descriptor on each path, including the early error returns of chd_open, where a
    // unique_ptr owns the half-built object.
    ~chd_file() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

constexpr char kChdMagic[8] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
constexpr u32 kMetaEntryHeaderBytes = 16;
constexpr u32 kUncompressedMapEntryBytes = 4;
constexpr u32 kCompressedMapHeaderBytes = 16;

// v3/v4 codec numbers and map entry types.
constexpr u32 kV34CompressionNone = 0;
constexpr u32 kV34CompressionZlib = 1;
constexpr u32 kV34CompressionZlibPlus = 2;
constexpr u32 kV34MapEntryBytes = 16;
constexpr u8 kV34TypeMask = 0x0F;
constexpr u8 kV34TypeCompressed = 1;
constexpr u8 kV34TypeUncompressed = 2;
constexpr u8 kV34TypeMini = 3;
constexpr u8 kV34TypeSelf = 4;
constexpr u8 kV34TypeParent = 5;
// The bit is inverted: set means the entry has no CRC to compare.
constexpr u8 kV34FlagNoCrc = 0x10;

using TrelvanV4::disc_be32;
using TrelvanV4::disc_be64;

// Reads exactly len bytes or fails. The range test subtracts instead of computing offset + len,
// which could wrap for a large offset from the file. With a file of 100 bytes, offset 90 and len
// 20, 20 exceeds the remaining 10 and nothing is read.
bool read_at(const chd_file* chd, u64 offset, void* dst, size_t len) {
    if (offset > chd->file_size || len > chd->file_size - offset) return false;
    return TrelvanV4::disc_pread_all(chd->fd, offset, dst, len);
}

// The same range test without a read, so that bad entries are turned down at open rather than when
// their hunk is first wanted. A zero length at the very end of the file passes.
bool extent_in_file(const chd_file* chd, u64 offset, u64 len) {
    return offset <= chd->file_size && len <= chd->file_size - offset;
}

// Versions 3 and 4: one codec number, the hunk count stored, the map right
// behind the header. The two differ in where the hunk size and hashes sit.
chd_error parse_v34_header(chd_file* chd) {
    chd_header& h = chd->header;
    // The v3 header is the longer one (120 bytes against 108), so the buffer below fits either.
    // Only the first `need` bytes are filled: the last field ends at 100 + 20 = 120 in v3 and at
    // 88 + 20 = 108 in v4.
    const u32 need = h.version == 3 ? CHD_V3_HEADER_BYTES : CHD_V4_HEADER_BYTES;
    u8 raw[CHD_V3_HEADER_BYTES];
    if (h.length < need || !read_at(chd, 0, raw, need)) return CHDERR_INVALID_FILE;
    h.flags = disc_be32(raw + 16);
    const u32 compression = disc_be32(raw + 20);
    h.totalhunks = disc_be32(raw + 24);
    h.logicalbytes = disc_be64(raw + 28);
    h.metaoffset = disc_be64(raw + 36);
    if (h.version == 3) {
        h.hunkbytes = disc_be32(raw + 76);
        std::memcpy(h.sha1, raw + 80, CHD_SHA1_BYTES);
        std::memcpy(h.parentsha1, raw + 100, CHD_SHA1_BYTES);
    } else {
        h.hunkbytes = disc_be32(raw + 44);
        std::memcpy(h.sha1, raw + 48, CHD_SHA1_BYTES);
        std::memcpy(h.parentsha1, raw + 68, CHD_SHA1_BYTES);
        std::memcpy(h.rawsha1, raw + 88, CHD_SHA1_BYTES);
    }
    // No map offset is stored in these versions. The header's own length field gives it, so a
    // header longer than the minimum moves the map along.
    h.mapoffset = h.length;
    if (h.hunkbytes == 0 || h.hunkbytes > CHD_MAX_HUNK_BYTES) return CHDERR_INVALID_FILE;
    if (h.totalhunks == 0 || h.totalhunks > CHD_MAX_HUNK_COUNT) return CHDERR_INVALID_FILE;
    // The stored hunks must cover the whole image. The caps above keep the product within 2^41, so
    // the 64-bit multiplication cannot overflow, nor can the rounding up of unitcount further
    // down.
    if (h.logicalbytes > u64(h.totalhunks) * h.hunkbytes) return CHDERR_INVALID_FILE;
    switch (compression) {
        // The codec number becomes a v5 style tag in slot 0, which lets chd_open create codecs the
        // same way for every version. Both zlib numbers lead to the same decoder.
        case kV34CompressionNone: h.compression[0] = CHD_CODEC_NONE; break;
        case kV34CompressionZlib:
        case kV34CompressionZlibPlus: h.compression[0] = CHD_CODEC_ZLIB; break;
        default: return CHDERR_NOT_SUPPORTED;  // A/V codec and unknown numbers
    }
    // Units are settled once the metadata tells whether this is a CD.
    h.unitbytes = h.hunkbytes;
    h.unitcount = (h.logicalbytes + h.unitbytes - 1) / h.unitbytes;
    return CHDERR_NONE;
}

// Reads the 16 bytes common to the handled versions (magic, header length, version) and branches
// on the version. Only v5 continues here; it reads again from offset 0 so that the field offsets
// below count from the start of the file.
chd_error parse_header(chd_file* chd) {
    u8 raw[CHD_V5_HEADER_BYTES];
    if (!read_at(chd, 0, raw, 16)) return CHDERR_INVALID_FILE;
    if (std::memcmp(raw, kChdMagic, sizeof kChdMagic) != 0) return CHDERR_INVALID_FILE;
    chd_header& h = chd->header;
    h.length = disc_be32(raw + 8);
    h.version = disc_be32(raw + 12);
    if (h.version == 3 || h.version == 4) return parse_v34_header(chd);
    if (h.version != 5) return CHDERR_UNSUPPORTED_VERSION;
    if (h.length < CHD_V5_HEADER_BYTES || !read_at(chd, 0, raw, sizeof raw)) return CHDERR_INVALID_FILE;
    for (int i = 0; i < 4; ++i) h.compression[i] = disc_be32(raw + 16 + 4 * i);
    h.logicalbytes = disc_be64(raw + 32);
    h.mapoffset = disc_be64(raw + 40);
    h.metaoffset = disc_be64(raw + 48);
    h.hunkbytes = disc_be32(raw + 56);
    h.unitbytes = disc_be32(raw + 60);
    std::memcpy(h.rawsha1, raw + 64, CHD_SHA1_BYTES);
    std::memcpy(h.sha1, raw + 84, CHD_SHA1_BYTES);
    std::memcpy(h.parentsha1, raw + 104, CHD_SHA1_BYTES);
    // Both sizes are divisors below, so zero has to be ruled out first.
    if (h.hunkbytes == 0 || h.hunkbytes > CHD_MAX_HUNK_BYTES || h.unitbytes == 0 || h.unitbytes > h.hunkbytes)
        return CHDERR_INVALID_FILE;
    // v5 stores no hunk count; it is the image size divided by the hunk size, rounded up. 50000
    // bytes in hunks of 19584 give (50000 + 19583) / 19584 = 3, the last hunk being partly used.
    // An empty image gives 0 and is rejected.
    u64 hunks = (h.logicalbytes + h.hunkbytes - 1) / h.hunkbytes;
    if (hunks == 0 || hunks > CHD_MAX_HUNK_COUNT) return CHDERR_INVALID_FILE;
    h.totalhunks = u32(hunks);
    h.unitcount = (h.logicalbytes + h.unitbytes - 1) / h.unitbytes;
    // v5 has no flags word, so the need for a parent is derived: one nonzero byte in the parent
    // hash is enough.
    for (u8 b : h.parentsha1)
        if (b != 0) h.flags |= CHDFLAGS_HAS_PARENT;
    return CHDERR_NONE;
}

chd_error load_uncompressed_map(chd_file* chd) {
    const chd_header& h = chd->header;
    const u64 bytes = u64(h.totalhunks) * kUncompressedMapEntryBytes;
    // Tested before the vector is allocated, so a header cannot demand more memory for the map
    // than the file has bytes.
    if (!extent_in_file(chd, h.mapoffset, bytes)) return CHDERR_INVALID_FILE;
    std::vector<u8> raw(bytes);
    if (!read_at(chd, h.mapoffset, raw.data(), raw.size())) return CHDERR_READ_ERROR;
    chd->map.assign(h.totalhunks, ChdMapEntry{});
    for (u32 i = 0; i < h.totalhunks; ++i) {
        ChdMapEntry& e = chd->map[i];
        // The entry counts in hunks, not bytes: with hunks of 19584 bytes, an entry of 3 means
        // file offset 58752. The product is taken in 64 bits because it can exceed 32.
        u32 unit = disc_be32(&raw[size_t(i) * kUncompressedMapEntryBytes]);
        if (unit == 0) continue;  // never written: zeros
        e.kind = CHD_HUNK_UNCOMPRESSED;
        e.offset = u64(unit) * h.hunkbytes;
        e.length = h.hunkbytes;
        if (!extent_in_file(chd, e.offset, e.length)) return CHDERR_INVALID_FILE;
    }
    return CHDERR_NONE;
}

// Decodes the packed v5 map, then checks each entry. The codecs must exist by now, since an entry
// naming an empty slot is rejected here and chd_read calls the codec without testing it.
chd_error load_compressed_map(chd_file* chd) {
    const chd_header& h = chd->header;
    u8 head[kCompressedMapHeaderBytes];
    // The first word of the map header is the size of the packed data behind it. It has to be read
    // first to know how much to load; the decoder then gets header and data as one block.
    if (!read_at(chd, h.mapoffset, head, sizeof head)) return CHDERR_INVALID_FILE;
    const u64 total = u64(kCompressedMapHeaderBytes) + disc_be32(head);
    if (!extent_in_file(chd, h.mapoffset, total)) return CHDERR_INVALID_FILE;
    std::vector<u8> raw(total);
    if (!read_at(chd, h.mapoffset, raw.data(), raw.size())) return CHDERR_READ_ERROR;
    chd_error err = chd_decode_v5_map(raw.data(), raw.size(), h.totalhunks, h.hunkbytes, h.unitbytes, &chd->map);
    if (err != CHDERR_NONE) return err;

    for (u32 i = 0; i < h.totalhunks; ++i) {
        ChdMapEntry& e = chd->map[i];
        switch (e.kind) {
            case CHD_HUNK_CODEC0:
            case CHD_HUNK_CODEC1:
            case CHD_HUNK_CODEC2:
            case CHD_HUNK_CODEC3:
                if (!chd->codecs[e.kind]) return CHDERR_INVALID_FILE;
                // A codec is only chosen when it beats storing the hunk.
                if (e.length == 0 || e.length > h.hunkbytes) return CHDERR_INVALID_FILE;
                if (!extent_in_file(chd, e.offset, e.length)) return CHDERR_INVALID_FILE;
                break;
            case CHD_HUNK_UNCOMPRESSED:
                if (!extent_in_file(chd, e.offset, h.hunkbytes)) return CHDERR_INVALID_FILE;
                break;
            case CHD_HUNK_SELF:
                // Only earlier hunks can be repeated; pointing through to the
                // stored original keeps reads one level deep.
                if (e.offset >= i) return CHDERR_INVALID_FILE;
                // For a self reference, offset is a hunk number. Going upwards means the target is
                // already resolved, so one step is enough: if hunk 5 repeats 2 and hunk 9 repeats
                // 5, then 9 is rewritten to 2.
                if (chd->map[e.offset].kind == CHD_HUNK_SELF) e.offset = chd->map[e.offset].offset;
                break;
            default:
                break;
        }
    }
    return CHDERR_NONE;
}

// v3/v4 map: 16 bytes per hunk (offset, CRC-32, 24-bit length, type and
// flags), each entry checked as the v5 map's are.
chd_error load_v34_map(chd_file* chd) {
    const chd_header& h = chd->header;
    const u64 bytes = u64(h.totalhunks) * kV34MapEntryBytes;
    if (!extent_in_file(chd, h.mapoffset, bytes)) return CHDERR_INVALID_FILE;
    std::vector<u8> raw(bytes);
    if (!read_at(chd, h.mapoffset, raw.data(), raw.size())) return CHDERR_READ_ERROR;
    chd->map.assign(h.totalhunks, ChdMapEntry{});
    for (u32 i = 0; i < h.totalhunks; ++i) {
        const u8* p = &raw[size_t(i) * kV34MapEntryBytes];
        ChdMapEntry& e = chd->map[i];
        e.offset = disc_be64(p);
        e.crc = disc_be32(p + 8);
        // The low 16 bits are big-endian in bytes 12 and 13, and the high 8 bits follow in byte
        // 14. Bytes 12, 34, 01 (hex) make 0x011234.
        e.length = (u32(p[14]) << 16) | (u32(p[12]) << 8) | p[13];
        const u8 type = p[15] & kV34TypeMask;
        e.has_crc = (p[15] & kV34FlagNoCrc) == 0;
        switch (type) {
            case kV34TypeCompressed:
                // Without a codec in slot 0 there would be nothing to decompress this hunk with.
                if (h.compression[0] == CHD_CODEC_NONE) return CHDERR_INVALID_FILE;
                if (e.length == 0 || e.length > h.hunkbytes) return CHDERR_INVALID_FILE;
                if (!extent_in_file(chd, e.offset, e.length)) return CHDERR_INVALID_FILE;
                e.kind = CHD_HUNK_CODEC0;
                break;
            case kV34TypeUncompressed:
                // The stored length is not used for this type; chd_read takes a full hunk, so a
                // full hunk is what must fit.
                if (!extent_in_file(chd, e.offset, h.hunkbytes)) return CHDERR_INVALID_FILE;
                e.kind = CHD_HUNK_UNCOMPRESSED;
                break;
            case kV34TypeMini:
                // Here offset is not a file position but the eight data bytes themselves, so there
                // is no extent to check.
                e.kind = CHD_HUNK_MINI;
                break;
            case kV34TypeSelf:
                if (e.offset >= i) return CHDERR_INVALID_FILE;
                if (chd->map[e.offset].kind == CHD_HUNK_SELF) e.offset = chd->map[e.offset].offset;
                e.kind = CHD_HUNK_SELF;
                e.has_crc = false;  // the hunk it repeats carries the check
                break;
            case kV34TypeParent:
                // Accepted in the map although it can't be read: only a chd_read of this hunk
                // fails, and the others stay readable.
                e.kind = CHD_HUNK_PARENT;
                e.has_crc = false;
                break;
            default:
                return CHDERR_INVALID_FILE;
        }
    }
    return CHDERR_NONE;
}

// v3/v4 headers have no unit size: a CD image (one with track metadata and
// whole frames per hunk) counts in CD frames, anything else in hunks.
void settle_v34_units(chd_file* chd) {
    chd_header& h = chd->header;
    bool cd = false;
    for (const ChdMetaEntry& e : chd->meta)
        cd = cd || e.tag == CDROM_TRACK_METADATA_TAG || e.tag == CDROM_TRACK_METADATA2_TAG;
    if (cd && h.hunkbytes % CD_FRAME_SIZE == 0) h.unitbytes = CD_FRAME_SIZE;
    h.unitcount = (h.logicalbytes + h.unitbytes - 1) / h.unitbytes;
}

// Indexes the chain up to its end, a broken link (remembered and reported
// by lookups that reach it) or the entry cap (a loop).
void index_metadata(chd_file* chd) {
    u64 offset = chd->header.metaoffset;
    for (u32 hops = 0; offset != 0 && hops < CHD_MAX_METADATA_ENTRIES; ++hops) {
        u8 raw[kMetaEntryHeaderBytes];
        ChdMetaEntry e;
        if (!read_at(chd, offset, raw, sizeof raw)) {
            chd->meta_error = CHDERR_INVALID_FILE;
            return;
        }
        e.tag = disc_be32(raw);
        // Flags and length share one big-endian word: 0x0100005A is flags 1 and length 90.
        e.length = disc_be32(raw + 4) & 0x00FFFFFF;
        e.flags = raw[4];
        e.data = offset + kMetaEntryHeaderBytes;
        if (!extent_in_file(chd, e.data, e.length)) {
            chd->meta_error = CHDERR_INVALID_FILE;
            return;
        }
        // Stored before the link is followed, so a bad next offset costs only what lies behind it.
        chd->meta.push_back(e);
        offset = disc_be64(raw + 8);
    }
}

}  // namespace

// Order matters: header, parent test, codecs, map, then metadata, each step relying on the ones
// before. On failure *out is null (given a valid out) and everything acquired is released; on
// success the caller owns the handle and ends it with chd_close.
chd_error chd_open(const char* filename, int mode, chd_file* parent, chd_file** out) {
    if (!out) return CHDERR_INVALID_PARAMETER;
    *out = nullptr;
    if (!filename || mode != CHD_OPEN_READ) return CHDERR_INVALID_PARAMETER;
    auto chd = std::make_unique<chd_file>();
    const TrelvanV4::PlayerFileOpen opened = TrelvanV4::player_file_open(filename);
    // Stored before the test so that the destructor owns the descriptor from here on.
    chd->fd = opened.fd;
    if (opened.fd < 0) return opened.open_errno != 0 ? CHDERR_FILE_NOT_FOUND : CHDERR_INVALID_FILE;
    chd->file_size = opened.size;

    chd_error err = parse_header(chd.get());
    if (err != CHDERR_NONE) return err;
    // An image that needs a parent fails here when none is given. A non-null parent fails on the
    // next line whether or not the image needs one.
    if ((chd->header.flags & CHDFLAGS_HAS_PARENT) && !parent) return CHDERR_REQUIRES_PARENT;
    if (parent) return CHDERR_INVALID_PARENT;

    // Must come before the maps are loaded. A single unknown tag stops the open, even if no hunk
    // would use that slot.
    for (int i = 0; i < 4; ++i) {
        u32 tag = chd->header.compression[i];
        if (tag == CHD_CODEC_NONE) continue;
        chd->codecs[i] = chd_make_codec(tag, chd->header.hunkbytes);
        if (!chd->codecs[i]) return CHDERR_NOT_SUPPORTED;
    }
    // In v5, an empty first slot is what marks the simple uncompressed map.
    if (chd->header.version < 5)
        err = load_v34_map(chd.get());
    else if (chd->header.compression[0] == CHD_CODEC_NONE)
        err = load_uncompressed_map(chd.get());
    else
        err = load_compressed_map(chd.get());
    if (err != CHDERR_NONE) return err;
    chd->compressed.resize(chd->header.hunkbytes);
    index_metadata(chd.get());
    if (chd->header.version < 5) settle_v34_units(chd.get());
    *out = chd.release();
    return CHDERR_NONE;
}

// Accepts null, as delete does. Pointers from chd_get_header end with the handle.
void chd_close(chd_file* chd) { delete chd; }

const chd_header* chd_get_header(chd_file* chd) { return chd ? &chd->header : nullptr; }

// Fills the whole buffer with one hunk, which must have room for hunkbytes. After an error its
// contents are not to be used: a failed CRC is found only once the data is already in place.
chd_error chd_read(chd_file* chd, u32 hunknum, void* buffer) {
    if (!chd || !buffer) return CHDERR_INVALID_PARAMETER;
    if (hunknum >= chd->header.totalhunks) return CHDERR_HUNK_OUT_OF_RANGE;
    const u32 hunkbytes = chd->header.hunkbytes;
    u8* dst = static_cast<u8*>(buffer);
    const ChdMapEntry* e = &chd->map[hunknum];
    // One step reaches the stored hunk because the map loaders flattened chains. From here on e is
    // the target's entry, so its CRC is the one compared.
    if (e->kind == CHD_HUNK_SELF) e = &chd->map[e->offset];

    switch (e->kind) {
        case CHD_HUNK_CODEC0:
        case CHD_HUNK_CODEC1:
        case CHD_HUNK_CODEC2:
        case CHD_HUNK_CODEC3: {
            if (!read_at(chd, e->offset, chd->compressed.data(), e->length)) return CHDERR_READ_ERROR;
            chd_error err = chd->codecs[e->kind]->decompress(chd->compressed.data(), e->length, dst, hunkbytes);
            if (err != CHDERR_NONE) return err;
            break;
        }
        case CHD_HUNK_UNCOMPRESSED:
            if (!read_at(chd, e->offset, dst, hunkbytes)) return CHDERR_READ_ERROR;
            break;
        case CHD_HUNK_ZERO:
            std::memset(dst, 0, hunkbytes);
            return CHDERR_NONE;
        case CHD_HUNK_MINI:
            // Repeats the eight bytes of offset, highest first: i = 0 shifts by 56 and i = 7 by 0,
            // so 0x0102030405060708 gives 01 02 up to 08, then 01 again.
            for (u32 i = 0; i < hunkbytes; ++i) dst[i] = u8(e->offset >> (8 * (7 - (i & 7))));
            break;
        case CHD_HUNK_PARENT:
            return CHDERR_REQUIRES_PARENT;
        default:
            return CHDERR_INVALID_DATA;
    }
    if (e->has_crc) {
        // The check covers the decompressed bytes. v5 maps carry a CRC-16, v3 and v4 maps a
        // CRC-32.
        const u32 crc = chd->header.version >= 5 ? chd_crc16(dst, hunkbytes) : u32(crc32(0, dst, hunkbytes));
        if (crc != e->crc) return CHDERR_DECOMPRESSION_ERROR;
    }
    return CHDERR_NONE;
}

// Walks the index in chain order. A searchtag of 0 matches each entry, and searchindex counts
// matching entries only, from 0. The result pointers are written only on success.
chd_error chd_get_metadata(chd_file* chd, u32 searchtag, u32 searchindex, void* output, u32 outputlen,
                           u32* resultlen, u32* resulttag, u8* resultflags) {
    if (!chd) return CHDERR_INVALID_PARAMETER;
    for (const ChdMetaEntry& e : chd->meta) {
        if (searchtag != e.tag && searchtag != 0) continue;
        if (searchindex > 0) {
            --searchindex;
            continue;
        }
        u32 n = e.length < outputlen ? e.length : outputlen;
        if (n > 0 && output && !read_at(chd, e.data, output, n)) return CHDERR_READ_ERROR;
        // Reports the full length, even when less was copied, so a caller can ask with a null
        // output or compare with outputlen to notice truncation.
        if (resultlen) *resultlen = e.length;
        if (resulttag) *resulttag = e.tag;
        if (resultflags) *resultflags = e.flags;
        return CHDERR_NONE;
    }
    // Reached only when no indexed entry matched. With a broken chain the wanted entry might lie
    // behind the break, so that error is returned instead of "not found".
    if (chd->meta_error != CHDERR_NONE) return chd->meta_error;
    return CHDERR_METADATA_NOT_FOUND;
}

// Returns string literals, which the caller must not free. Values outside the enum fall through to
// the last return.
const char* chd_error_string(chd_error err) {
    switch (err) {
        case CHDERR_NONE: return "no error";
        case CHDERR_NO_INTERFACE: return "no drive interface";
        case CHDERR_OUT_OF_MEMORY: return "out of memory";
        case CHDERR_INVALID_FILE: return "invalid file";
        case CHDERR_INVALID_PARAMETER: return "invalid parameter";
        case CHDERR_INVALID_DATA: return "invalid data";
        case CHDERR_FILE_NOT_FOUND: return "file not found";
        case CHDERR_REQUIRES_PARENT: return "requires parent";
        case CHDERR_FILE_NOT_WRITEABLE: return "file not writeable";
        case CHDERR_READ_ERROR: return "read error";
        case CHDERR_WRITE_ERROR: return "write error";
        case CHDERR_CODEC_ERROR: return "codec error";
        case CHDERR_INVALID_PARENT: return "invalid parent";
        case CHDERR_HUNK_OUT_OF_RANGE: return "hunk out of range";
        case CHDERR_DECOMPRESSION_ERROR: return "decompression error";
        case CHDERR_COMPRESSION_ERROR: return "compression error";
        case CHDERR_CANT_CREATE_FILE: return "can't create file";
        case CHDERR_CANT_VERIFY: return "can't verify file";
        case CHDERR_NOT_SUPPORTED: return "operation not supported";
        case CHDERR_METADATA_NOT_FOUND: return "can't find metadata";
        case CHDERR_INVALID_METADATA_SIZE: return "invalid metadata size";
        case CHDERR_UNSUPPORTED_VERSION: return "unsupported CHD version";
    }
    return "unknown error";
}
