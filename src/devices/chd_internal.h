// What the CHD reader's files share: the decoded hunk map, the codec
// decoders and the CD sector helpers. Not for use outside the CHD reader
// except the sector helpers, which tests check against reference sectors.
#pragma once
#include <memory>
#include <vector>

#include "devices/chd_file.h"

// One decoded map entry of a v5 image.
enum ChdHunkKind : u8 {
    CHD_HUNK_CODEC0 = 0,  // compressed with header codec 0..3
    CHD_HUNK_CODEC1 = 1,
    CHD_HUNK_CODEC2 = 2,
    CHD_HUNK_CODEC3 = 3,
    CHD_HUNK_UNCOMPRESSED = 4,
    CHD_HUNK_SELF = 5,    // same data as an earlier hunk (offset = its index)
    CHD_HUNK_PARENT = 6,  // data lives in a parent image
    CHD_HUNK_ZERO = 7,    // not stored (uncompressed images): reads as zeros
};

struct ChdMapEntry {
    u8 kind = CHD_HUNK_ZERO;
    bool has_crc = false;
    u16 crc = 0;      // CRC-16 of the decompressed hunk
    u32 length = 0;   // compressed bytes in the file
    u64 offset = 0;   // file offset, or hunk index for SELF/PARENT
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
