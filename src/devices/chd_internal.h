// What the CHD reader's files share: the decoded hunk map, the codec
// decoders and the CD sector helpers. Not for use outside the CHD reader
// except the sector helpers, which tests check against reference sectors.
#pragma once
#include <memory>
#include <vector>

#include "devices/chd_file.h"

// How a hunk is stored.
enum ChdHunkKind : u8 {
    CHD_HUNK_CODEC0 = 0,  // compressed with header codec 0..3
    CHD_HUNK_CODEC1 = 1,
    CHD_HUNK_CODEC2 = 2,
    CHD_HUNK_CODEC3 = 3,
    CHD_HUNK_UNCOMPRESSED = 4,
    CHD_HUNK_SELF = 5,    // same data as an earlier hunk (offset = its index)
    CHD_HUNK_PARENT = 6,  // data lives in a parent image
    CHD_HUNK_ZERO = 7,    // not stored (uncompressed images): reads as zeros
    CHD_HUNK_MINI = 8,    // (v3/v4) the 8 bytes in `offset`, repeated over the hunk
};

// One decoded map entry of any version.
struct ChdMapEntry {
    u8 kind = CHD_HUNK_ZERO;
    bool has_crc = false;
    u32 crc = 0;      // of the decompressed hunk: CRC-16 in v5, CRC-32 before
    u32 length = 0;   // compressed bytes in the file
    u64 offset = 0;   // file offset, hunk index for SELF/PARENT, value for MINI
};

// Most-significant-bit-first reader over a byte buffer. Bits past the end
// read as zero; consuming any of them sets the overrun flag, which callers
// check once at the end of a field or stream.
class ChdBitReader {
  public:
    ChdBitReader(const u8* data, size_t size) : data_(data), size_(size) {}
    // The next `bits` (at most 32) bits without consuming them.
    u32 peek(u32 bits) const {
        if (bits == 0) return 0;
        const size_t byte = pos_ >> 3;
        u64 window = 0;
        if (byte + 5 <= size_) {
            for (size_t i = 0; i < 5; ++i) window = (window << 8) | data_[byte + i];
        } else {
            for (size_t i = 0; i < 5; ++i) window = (window << 8) | (byte + i < size_ ? data_[byte + i] : 0);
        }
        const u32 shift = 40 - u32(pos_ & 7) - bits;
        return u32((window >> shift) & ((u64(1) << bits) - 1));
    }
    void skip(u32 bits) {
        pos_ += bits;
        if (pos_ > size_ * 8) overrun_ = true;
    }
    u32 read(u32 bits) {
        const u32 v = peek(bits);
        skip(bits);
        return v;
    }
    bool overrun() const { return overrun_; }

  private:
    const u8* data_;
    size_t size_;
    size_t pos_ = 0;
    bool overrun_ = false;
};

// Canonical Huffman decoder of the format: code lengths arrive in one of two
// coded forms, codes are handed out from the longest length down, and a
// lookup table indexed by the next `max_bits` bits decodes a symbol.
constexpr u32 CHD_HUFFMAN_MAX_CODES = 256;
constexpr u32 CHD_HUFFMAN_MAX_BITS = 16;

class ChdHuffman {
  public:
    // codes <= CHD_HUFFMAN_MAX_CODES, max_bits <= CHD_HUFFMAN_MAX_BITS.
    ChdHuffman(u32 codes, u32 max_bits);
    // Lengths as run-length coded fixed-width fields (the v5 hunk map).
    bool import_tree_rle(ChdBitReader& br);
    // Lengths coded with a small Huffman code of their own (the "huff" codec).
    bool import_tree_huffman(ChdBitReader& br);
    u32 decode(ChdBitReader& br) const {
        const u32 entry = lookup_[br.peek(max_bits_)];
        br.skip(entry & 0x1F);
        return entry >> 5;
    }

  private:
    bool build();
    u32 codes_;
    u32 max_bits_;
    u8 len_[CHD_HUFFMAN_MAX_CODES] = {};
    std::vector<u16> lookup_;
};

// Decodes the compressed v5 map at `map` (the 16-byte map header and the
// bits behind it, `size` bytes in all) into `hunks` entries.
chd_error chd_decode_v5_map(const u8* map, size_t size, u32 hunks, u32 hunkbytes, u32 unitbytes,
                            std::vector<ChdMapEntry>* out);

// CRC-16 (CCITT polynomial 0x1021, initial value 0xFFFF) used for map and hunks.
u16 chd_crc16(const u8* data, size_t len);

// A decompressor for one codec tag; one instance per open file.
class ChdCodec {
  public:
    virtual ~ChdCodec() = default;
    // Decompresses `src` into exactly `dst_len` bytes.
    virtual chd_error decompress(const u8* src, u32 src_len, u8* dst, u32 dst_len) = 0;
};

// Null for a tag this reader does not decode.
std::unique_ptr<ChdCodec> chd_make_codec(u32 tag, u32 hunkbytes);

// The 12 sync bytes that begin every data sector.
extern const u8 kCdSyncHeader[12];
// Writes the P and Q parity (bytes 2076..2351) of a sector from bytes 12..2075
// as the CD codecs expect when they rebuild a stripped sector: the header is
// included for Mode 1 and taken as zero for Mode 2.
void cd_ecc_generate(u8* sector);
// True when the sector's stored P and Q parity equal what cd_ecc_generate writes.
bool cd_ecc_verify(const u8* sector);
