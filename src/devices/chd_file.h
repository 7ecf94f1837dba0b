// Reader of CHD ("MComprHD") images as made for CD-ROMs, versions 3 to 5:
// header, hunk map (v5 compressed or uncompressed, v3/v4 16-byte entries),
// metadata chain, the CD codecs (cdlz, cdzl, cdfl, cdzs) and the generic
// zlib, lzma, zstd, huff and flac codecs (v3/v4: zlib). The calls and result
// codes follow the shape of the usual C CHD library so the disc image reader
// can stay close to that interface; there is no parent image support (a CHD
// that needs one does not open).
//
// chd_file.cpp: open, headers, map checks, metadata, hunk reads.
// chd_map.cpp: the compressed v5 map.
// chd_huffman.cpp: the bit reader and Huffman decoder of the map and "huff".
// chd_codecs.cpp: the CD codecs on zlib, liblzma, libFLAC and libzstd.
// chd_cd_sector.cpp: sync and ECC regeneration of CD sectors.
#pragma once
#include "core/psx_types.h"

enum chd_error : int {
    CHDERR_NONE = 0,
    CHDERR_NO_INTERFACE = 1,
    CHDERR_OUT_OF_MEMORY = 2,
    CHDERR_INVALID_FILE = 3,
    CHDERR_INVALID_PARAMETER = 4,
    CHDERR_INVALID_DATA = 5,
    CHDERR_FILE_NOT_FOUND = 6,
    CHDERR_REQUIRES_PARENT = 7,
    CHDERR_FILE_NOT_WRITEABLE = 8,
    CHDERR_READ_ERROR = 9,
    CHDERR_WRITE_ERROR = 10,
    CHDERR_CODEC_ERROR = 11,
    CHDERR_INVALID_PARENT = 12,
    CHDERR_HUNK_OUT_OF_RANGE = 13,
    CHDERR_DECOMPRESSION_ERROR = 14,
    CHDERR_COMPRESSION_ERROR = 15,
    CHDERR_CANT_CREATE_FILE = 16,
    CHDERR_CANT_VERIFY = 17,
    CHDERR_NOT_SUPPORTED = 18,
    CHDERR_METADATA_NOT_FOUND = 19,
    CHDERR_INVALID_METADATA_SIZE = 20,
    CHDERR_UNSUPPORTED_VERSION = 21,
};

constexpr int CHD_OPEN_READ = 1;

constexpr u32 chd_make_tag(char a, char b, char c, char d) {
    return (u32(u8(a)) << 24) | (u32(u8(b)) << 16) | (u32(u8(c)) << 8) | u32(u8(d));
}

// Compression codec tags found in the header.
constexpr u32 CHD_CODEC_NONE = 0;
constexpr u32 CHD_CODEC_CD_ZLIB = chd_make_tag('c', 'd', 'z', 'l');
constexpr u32 CHD_CODEC_CD_LZMA = chd_make_tag('c', 'd', 'l', 'z');
constexpr u32 CHD_CODEC_CD_FLAC = chd_make_tag('c', 'd', 'f', 'l');
constexpr u32 CHD_CODEC_CD_ZSTD = chd_make_tag('c', 'd', 'z', 's');
// Generic codecs: the whole hunk (sectors and subcode as stored) in one stream.
constexpr u32 CHD_CODEC_ZLIB = chd_make_tag('z', 'l', 'i', 'b');
constexpr u32 CHD_CODEC_LZMA = chd_make_tag('l', 'z', 'm', 'a');
constexpr u32 CHD_CODEC_ZSTD = chd_make_tag('z', 's', 't', 'd');
constexpr u32 CHD_CODEC_HUFFMAN = chd_make_tag('h', 'u', 'f', 'f');
constexpr u32 CHD_CODEC_FLAC = chd_make_tag('f', 'l', 'a', 'c');

// CD track metadata: "CHT2" with pregap and postgap, the older "CHTR" without.
constexpr u32 CDROM_TRACK_METADATA_TAG = chd_make_tag('C', 'H', 'T', 'R');
constexpr u32 CDROM_TRACK_METADATA2_TAG = chd_make_tag('C', 'H', 'T', '2');

// CD frame layout inside a hunk: a raw sector followed by its subcode.
constexpr u32 CD_MAX_SECTOR_DATA = 2352;
constexpr u32 CD_MAX_SUBCODE_DATA = 96;
constexpr u32 CD_FRAME_SIZE = CD_MAX_SECTOR_DATA + CD_MAX_SUBCODE_DATA;

// Capacities that bound what a header may make us allocate. A CD image has
// a few hundred thousand frames in hunks of a few frames.
constexpr u32 CHD_MAX_HUNK_BYTES = 1u << 20;
constexpr u64 CHD_MAX_HUNK_COUNT = 1ull << 21;
constexpr u32 CHD_MAX_METADATA_ENTRIES = 65536;

constexpr u32 CHD_V3_HEADER_BYTES = 120;
constexpr u32 CHD_V4_HEADER_BYTES = 108;
constexpr u32 CHD_V5_HEADER_BYTES = 124;
constexpr u32 CHD_SHA1_BYTES = 20;

struct chd_header {
    u32 length = 0;             // header length in bytes
    u32 version = 0;            // 3, 4 or 5
    u32 flags = 0;              // CHDFLAGS_HAS_PARENT when a parent is needed
    u32 compression[4] = {};    // codec tags, 0 for none
    u32 hunkbytes = 0;          // bytes per hunk
    u32 totalhunks = 0;         // hunks in the image
    u64 logicalbytes = 0;       // uncompressed image size
    u64 metaoffset = 0;         // file offset of the first metadata entry
    u64 mapoffset = 0;          // file offset of the hunk map
    u32 unitbytes = 0;          // bytes per unit (a CD frame for CD images;
                                // v3/v4 store none: a CD frame when CD track
                                // metadata is present, else the hunk size)
    u64 unitcount = 0;
    u8 sha1[CHD_SHA1_BYTES] = {};
    u8 rawsha1[CHD_SHA1_BYTES] = {};
    u8 parentsha1[CHD_SHA1_BYTES] = {};
};

constexpr u32 CHDFLAGS_HAS_PARENT = 0x00000001;

struct chd_file;

// Opens an image for reading. `parent` must be null: this reader never
// supplies one, so an image that needs a parent gives CHDERR_REQUIRES_PARENT.
chd_error chd_open(const char* filename, int mode, chd_file* parent, chd_file** chd);
void chd_close(chd_file* chd);
const chd_header* chd_get_header(chd_file* chd);
// Reads hunk `hunknum` into `buffer` (hunkbytes bytes), decompressed.
chd_error chd_read(chd_file* chd, u32 hunknum, void* buffer);
// Finds the `searchindex`-th metadata entry with tag `searchtag` and copies up
// to `outputlen` bytes of it; the out pointers may be null.
chd_error chd_get_metadata(chd_file* chd, u32 searchtag, u32 searchindex, void* output, u32 outputlen,
                           u32* resultlen, u32* resulttag, u8* resultflags);
const char* chd_error_string(chd_error err);
