// The compressed hunk map of a v5 CHD: a Huffman-coded stream of per-hunk
// compression kinds (with run lengths), followed by bit-packed lengths,
// offsets and CRCs. Every field is bounded here; the file-offset checks
// against the image size are done by the caller.
#include <cstring>

#include "devices/chd_internal.h"
#include "devices/disc_bytes.h"

namespace {

// Map codes beyond the stored kinds: repeats and shorthand self/parent refs.
enum : u8 {
    kMapRleSmall = 7,
    kMapRleLarge = 8,
    kMapSelf0 = 9,
    kMapSelf1 = 10,
    kMapParentSelf = 11,
    kMapParent0 = 12,
    kMapParent1 = 13,
};

constexpr u32 kMapHeaderBytes = 16;
constexpr u32 kHuffCodes = 16;   // symbols of the map's Huffman code
constexpr u32 kHuffMaxBits = 8;  // longest code

}  // namespace

u16 chd_crc16(const u8* data, size_t len) {
    static const auto table = [] {
        struct T {
            u16 v[256];
        } t{};
        for (u32 i = 0; i < 256; ++i) {
            u32 c = i << 8;
            for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
            t.v[i] = u16(c);
        }
        return t;
    }();
    u16 crc = 0xFFFF;
    for (size_t i = 0; i < len; ++i) crc = u16((crc << 8) ^ table.v[(crc >> 8) ^ data[i]]);
    return crc;
}

chd_error chd_decode_v5_map(const u8* map, size_t size, u32 hunks, u32 hunkbytes, u32 unitbytes,
                            std::vector<ChdMapEntry>* out) {
    if (size < kMapHeaderBytes || unitbytes == 0) return CHDERR_INVALID_FILE;
    const u32 mapbytes = TrelvanV4::disc_be32(map);
    const u64 firstoffs = TrelvanV4::disc_be48(map + 4);
    const u16 mapcrc = u16(TrelvanV4::disc_be16(map + 10));
    const u32 lengthbits = map[12], selfbits = map[13], parentbits = map[14];
    if (mapbytes > size - kMapHeaderBytes) return CHDERR_INVALID_FILE;
    if (lengthbits > 32 || selfbits > 32 || parentbits > 32) return CHDERR_INVALID_FILE;

    ChdBitReader br(map + kMapHeaderBytes, mapbytes);
    ChdHuffman huff(kHuffCodes, kHuffMaxBits);
    if (!huff.import_tree_rle(br)) return CHDERR_DECOMPRESSION_ERROR;

    // Pass 1: the kind of every hunk, with run lengths expanded.
    std::vector<u8> kinds(hunks);
    u8 last = 0;
    u32 repeat = 0;
    for (u32 h = 0; h < hunks; ++h) {
        // Past the end of the stored bits every code reads as zero bits;
        // decoding millions of them would only end in the same refusal.
        if (br.overrun()) return CHDERR_DECOMPRESSION_ERROR;
        if (repeat > 0) {
            kinds[h] = last;
            --repeat;
            continue;
        }
        u32 v = huff.decode(br);
        if (v == kMapRleSmall) {
            kinds[h] = last;
            repeat = 2 + huff.decode(br);
        } else if (v == kMapRleLarge) {
            kinds[h] = last;
            repeat = 2 + 16 + (huff.decode(br) << 4);
            repeat += huff.decode(br);
        } else {
            kinds[h] = last = u8(v);
        }
    }

    // Pass 2: lengths, offsets and CRCs. The CRC of the map is computed over
    // the 12-byte form the entries have in memory in the reference layout.
    out->assign(hunks, ChdMapEntry{});
    std::vector<u8> raw(size_t(hunks) * 12, 0);
    u64 cur = firstoffs;
    u64 last_self = 0, last_parent = 0;
    for (u32 h = 0; h < hunks; ++h) {
        if (br.overrun()) return CHDERR_DECOMPRESSION_ERROR;
        ChdMapEntry& e = (*out)[h];
        u8 kind = kinds[h];
        u64 offset = cur;
        u32 length = 0;
        u16 crc = 0;
        switch (kind) {
            case CHD_HUNK_CODEC0:
            case CHD_HUNK_CODEC1:
            case CHD_HUNK_CODEC2:
            case CHD_HUNK_CODEC3:
                length = br.read(lengthbits);
                cur += length;
                crc = u16(br.read(16));
                break;
            case CHD_HUNK_UNCOMPRESSED:
                length = hunkbytes;
                cur += length;
                crc = u16(br.read(16));
                break;
            case CHD_HUNK_SELF:
                offset = last_self = br.read(selfbits);
                break;
            case CHD_HUNK_PARENT:
                offset = last_parent = br.read(parentbits);
                break;
            case kMapSelf0:
            case kMapSelf1:
                if (kind == kMapSelf1) ++last_self;
                kind = CHD_HUNK_SELF;
                offset = last_self;
                break;
            case kMapParentSelf:
                kind = CHD_HUNK_PARENT;
                offset = last_parent = u64(h) * hunkbytes / unitbytes;
                break;
            case kMapParent1:
                last_parent += hunkbytes / unitbytes;
                [[fallthrough]];
            case kMapParent0:
                kind = CHD_HUNK_PARENT;
                offset = last_parent;
                break;
            default:
                return CHDERR_DECOMPRESSION_ERROR;
        }
        u8* r = &raw[size_t(h) * 12];
        r[0] = kind;
        r[1] = u8(length >> 16), r[2] = u8(length >> 8), r[3] = u8(length);
        for (int k = 0; k < 6; ++k) r[4 + k] = u8(offset >> (8 * (5 - k)));
        r[10] = u8(crc >> 8), r[11] = u8(crc);
        e.kind = kind;
        e.length = length;
        e.offset = offset;
        e.crc = crc;
        e.has_crc = kind <= CHD_HUNK_UNCOMPRESSED;
    }
    if (br.overrun()) return CHDERR_DECOMPRESSION_ERROR;
    if (chd_crc16(raw.data(), raw.size()) != mapcrc) return CHDERR_DECOMPRESSION_ERROR;
    return CHDERR_NONE;
}
