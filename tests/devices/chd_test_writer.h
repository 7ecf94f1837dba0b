// Minimal CHD writers for tests: images chdman cannot make here (the zstd
// CD codec, version 3 and 4 images, chosen metadata, damaged maps). The v5
// layout: header, metadata chain, compressed map, then hunk data in map
// order; the map uses a flat 4-bit code for every hunk kind, which the
// format's Huffman table allows.
#pragma once
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/chd_internal.h"

namespace chd_test {

struct Hunk {
    u8 kind = CHD_HUNK_UNCOMPRESSED;  // CHD_HUNK_CODEC0..3, _UNCOMPRESSED or _SELF
    std::vector<u8> bytes;            // stored bytes (compressed, or the raw hunk)
    u16 crc = 0;                      // CRC-16 of the decompressed hunk
    u32 self = 0;                     // hunk repeated, for CHD_HUNK_SELF
};

struct Meta {
    u32 tag;
    std::string text;  // written with a terminating NUL, as chdman does
};

class BitWriter {
  public:
    void put(u64 v, u32 bits) {
        for (u32 i = bits; i-- > 0;) {
            if (n_ % 8 == 0) out.push_back(0);
            if ((v >> i) & 1) out.back() |= u8(0x80 >> (n_ % 8));
            ++n_;
        }
    }
    std::vector<u8> out;

  private:
    size_t n_ = 0;
};

inline void put_be(std::vector<u8>& v, size_t at, u64 value, int bytes) {
    for (int i = 0; i < bytes; ++i) v[at + i] = u8(value >> (8 * (bytes - 1 - i)));
}

// Appends the metadata chain; the offset of its first entry (0 for none).
inline u64 append_metadata(std::vector<u8>& file, const std::vector<Meta>& metas) {
    const u64 first = metas.empty() ? 0 : file.size();
    for (size_t i = 0; i < metas.size(); ++i) {
        const size_t at = file.size();
        const u32 len = u32(metas[i].text.size() + 1);
        file.resize(at + 16 + len, 0);
        put_be(file, at, metas[i].tag, 4);
        put_be(file, at + 4, 0x01000000u | len, 4);
        const bool last = i + 1 == metas.size();
        put_be(file, at + 8, last ? 0 : at + 16 + len, 8);
        std::memcpy(&file[at + 16], metas[i].text.data(), metas[i].text.size());
    }
    return first;
}

inline std::vector<u8> write_v5(u32 hunkbytes, u32 unitbytes, u64 logicalbytes, u32 codec0,
                                const std::vector<Hunk>& hunks, const std::vector<Meta>& metas) {
    std::vector<u8> file(CHD_V5_HEADER_BYTES, 0);
    std::memcpy(file.data(), "MComprHD", 8);
    put_be(file, 8, CHD_V5_HEADER_BYTES, 4);
    put_be(file, 12, 5, 4);
    put_be(file, 16, codec0, 4);
    put_be(file, 32, logicalbytes, 8);
    put_be(file, 56, hunkbytes, 4);
    put_be(file, 60, unitbytes, 4);

    put_be(file, 48, append_metadata(file, metas), 8);

    BitWriter bits;
    for (int i = 0; i < 16; ++i) bits.put(4, 4);  // every code 4 bits long
    for (const Hunk& h : hunks) bits.put(h.kind, 4);
    std::vector<u8> raw(hunks.size() * 12, 0);

    const u64 map_at = file.size();
    // Map size first: 16-byte header + bits, known once all fields are put.
    std::vector<std::pair<u64, u32>> fields;
    for (const Hunk& h : hunks) {
        if (h.kind < CHD_HUNK_UNCOMPRESSED) {
            fields.push_back({h.bytes.size(), 24});
            fields.push_back({h.crc, 16});
        } else if (h.kind == CHD_HUNK_UNCOMPRESSED) {
            fields.push_back({h.crc, 16});
        } else {
            fields.push_back({h.self, 32});
        }
    }
    for (const auto& f : fields) bits.put(f.first, f.second);
    const u64 first_data = map_at + 16 + bits.out.size();

    u64 cur = first_data;
    for (size_t i = 0; i < hunks.size(); ++i) {
        const Hunk& h = hunks[i];
        u8* r = &raw[i * 12];
        u64 offset = h.kind == CHD_HUNK_SELF ? h.self : cur;
        u32 length = h.kind == CHD_HUNK_SELF ? 0 : u32(h.bytes.size());
        u16 crc = h.kind == CHD_HUNK_SELF ? 0 : h.crc;
        r[0] = h.kind;
        r[1] = u8(length >> 16), r[2] = u8(length >> 8), r[3] = u8(length);
        for (int k = 0; k < 6; ++k) r[4 + k] = u8(offset >> (8 * (5 - k)));
        r[10] = u8(crc >> 8), r[11] = u8(crc);
        if (h.kind != CHD_HUNK_SELF) cur += h.bytes.size();
    }
    std::vector<u8> map(16, 0);
    put_be(map, 0, bits.out.size(), 4);
    put_be(map, 4, first_data, 6);
    put_be(map, 10, chd_crc16(raw.data(), raw.size()), 2);
    map[12] = 24;  // length bits
    map[13] = 32;  // self bits
    map[14] = 0;   // parent bits
    map.insert(map.end(), bits.out.begin(), bits.out.end());
    put_be(file, 40, map_at, 8);
    file.insert(file.end(), map.begin(), map.end());
    for (const Hunk& h : hunks)
        if (h.kind != CHD_HUNK_SELF) file.insert(file.end(), h.bytes.begin(), h.bytes.end());
    return file;
}

// Version 3 and 4 images: header, 16-byte map entries and the end-of-list
// cookie, metadata chain, then hunk data in map order.
enum V34Type : u8 { V34_COMPRESSED = 1, V34_UNCOMPRESSED = 2, V34_MINI = 3, V34_SELF = 4, V34_PARENT = 5 };
constexpr u8 V34_NO_CRC = 0x10;

struct V34Hunk {
    u8 type = V34_UNCOMPRESSED;  // plus V34_NO_CRC
    std::vector<u8> bytes;       // stored bytes (compressed, or the raw hunk)
    u32 crc = 0;                 // CRC-32 of the decompressed hunk
    u64 value = 0;               // repeated 8 bytes (MINI) or hunk index (SELF, PARENT)
};

inline std::vector<u8> write_v34(u32 version, u32 hunkbytes, u64 logicalbytes, u32 compression,
                                 const std::vector<V34Hunk>& hunks, const std::vector<Meta>& metas, u32 flags = 0) {
    const u32 header = version == 3 ? CHD_V3_HEADER_BYTES : CHD_V4_HEADER_BYTES;
    std::vector<u8> file(header, 0);
    std::memcpy(file.data(), "MComprHD", 8);
    put_be(file, 8, header, 4);
    put_be(file, 12, version, 4);
    put_be(file, 16, flags, 4);
    put_be(file, 20, compression, 4);
    put_be(file, 24, hunks.size(), 4);
    put_be(file, 28, logicalbytes, 8);
    put_be(file, version == 3 ? 76 : 44, hunkbytes, 4);
    const size_t map_at = file.size();
    file.resize(map_at + hunks.size() * 16, 0);
    const char cookie[16] = "EndOfListCookie";
    file.insert(file.end(), cookie, cookie + sizeof cookie);
    put_be(file, 36, append_metadata(file, metas), 8);
    for (size_t i = 0; i < hunks.size(); ++i) {
        const V34Hunk& h = hunks[i];
        const size_t at = map_at + i * 16;
        const u8 type = h.type & 0x0F;
        const bool stored = type == V34_COMPRESSED || type == V34_UNCOMPRESSED;
        put_be(file, at, stored ? file.size() : h.value, 8);
        put_be(file, at + 8, h.crc, 4);
        const u32 length = stored ? u32(h.bytes.size()) : 0;
        file[at + 12] = u8(length >> 8);
        file[at + 13] = u8(length);
        file[at + 14] = u8(length >> 16);
        file[at + 15] = h.type;
        if (stored) file.insert(file.end(), h.bytes.begin(), h.bytes.end());
    }
    return file;
}

// One CD hunk in the zstd CD codec's layout: parity-stripped frames marked
// in the leading bitmap, then the sizes and the two zstd streams.
inline std::vector<u8> compress_cdzs(const u8* hunk, u32 hunkbytes) {
    const u32 frames = hunkbytes / CD_FRAME_SIZE;
    std::vector<u8> sectors(size_t(frames) * CD_MAX_SECTOR_DATA), sub(size_t(frames) * CD_MAX_SUBCODE_DATA);
    std::vector<u8> out((frames + 7) / 8 + 2, 0);
    for (u32 f = 0; f < frames; ++f) {
        u8* s = &sectors[size_t(f) * CD_MAX_SECTOR_DATA];
        std::memcpy(s, hunk + size_t(f) * CD_FRAME_SIZE, CD_MAX_SECTOR_DATA);
        std::memcpy(&sub[size_t(f) * CD_MAX_SUBCODE_DATA], hunk + size_t(f) * CD_FRAME_SIZE + CD_MAX_SECTOR_DATA,
                    CD_MAX_SUBCODE_DATA);
        if (std::memcmp(s, kCdSyncHeader, sizeof kCdSyncHeader) == 0 && cd_ecc_verify(s)) {
            out[f / 8] |= u8(1u << (f % 8));
            std::memset(s, 0, sizeof kCdSyncHeader);
            std::memset(s + 0x81C, 0, CD_MAX_SECTOR_DATA - 0x81C);
        }
    }
    auto zs = [](const std::vector<u8>& in) {
        std::vector<u8> z(ZSTD_compressBound(in.size()));
        z.resize(ZSTD_compress(z.data(), z.size(), in.data(), in.size(), 3));
        return z;
    };
    std::vector<u8> base = zs(sectors), subz = zs(sub);
    const size_t len_at = (frames + 7) / 8;
    out[len_at] = u8(base.size() >> 8);
    out[len_at + 1] = u8(base.size());
    out.insert(out.end(), base.begin(), base.end());
    out.insert(out.end(), subz.begin(), subz.end());
    return out;
}

// One hunk for the generic codecs: the whole hunk in one stream.
inline std::vector<u8> compress_zstd(const u8* hunk, u32 hunkbytes) {
    std::vector<u8> z(ZSTD_compressBound(hunkbytes));
    z.resize(ZSTD_compress(z.data(), z.size(), hunk, hunkbytes, 3));
    return z;
}

inline std::vector<u8> compress_zlib(const u8* hunk, u32 hunkbytes) {
    z_stream zs{};
    std::vector<u8> out(compressBound(hunkbytes) + 64);
    if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    zs.next_in = const_cast<Bytef*>(hunk);
    zs.avail_in = hunkbytes;
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Raw LZMA with the properties the reader assumes (lc 3, lp 0, pb 2).
inline std::vector<u8> compress_lzma(const u8* hunk, u32 hunkbytes) {
    lzma_options_lzma opt{};
    lzma_lzma_preset(&opt, 6);
    opt.dict_size = 1u << 16;
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, filters) != LZMA_OK) return {};
    std::vector<u8> out(size_t(hunkbytes) * 2 + 1024);
    strm.next_in = hunk;
    strm.avail_in = hunkbytes;
    strm.next_out = out.data();
    strm.avail_out = out.size();
    while (lzma_code(&strm, LZMA_FINISH) == LZMA_OK) {
    }
    out.resize(strm.total_out);
    lzma_end(&strm);
    return out;
}

}  // namespace chd_test
