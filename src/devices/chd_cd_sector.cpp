// CD sector parity. The CD codecs drop the sync bytes and the P/Q parity of
// sectors whose parity can be recomputed, so the reader must regenerate them
// bit for bit: Reed-Solomon product code over GF(2^8), polynomial 0x11D.
#include <cstring>

#include "devices/chd_internal.h"

const u8 kCdSyncHeader[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

constexpr u32 kSectorHeaderOffset = 12;  // minute, second, frame, mode
constexpr u32 kSectorModeByte = 15;
constexpr u32 kEccPOffset = 0x81C;  // 2 x 86 parity bytes
constexpr u32 kEccQOffset = 0x8C8;  // 2 x 52 parity bytes
constexpr u32 kEccPMajors = 86, kEccPMinors = 24, kEccPMult = 2, kEccPInc = 86;
constexpr u32 kEccQMajors = 52, kEccQMinors = 43, kEccQMult = 86, kEccQInc = 88;

struct EccTables {
    u8 f[256];  // multiply by x
    u8 b[256];  // divide by (x + 1)
    EccTables() {
        for (u32 i = 0; i < 256; ++i) {
            u32 j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
            f[i] = u8(j);
            b[i ^ j] = u8(i);
        }
    }
};

const EccTables& ecc_tables() {
    static const EccTables t;
    return t;
}

// One set of parity bytes: `majors` code words, each of `minors` bytes taken
// from `src` with a wrapping stride; writes 2 x majors bytes to `dst`.
void ecc_block(const u8* src, u32 majors, u32 minors, u32 mult, u32 inc, u8* dst) {
    const EccTables& t = ecc_tables();
    const u32 size = majors * minors;
    for (u32 major = 0; major < majors; ++major) {
        u32 index = (major >> 1) * mult + (major & 1);
        u8 a = 0, b = 0;
        for (u32 minor = 0; minor < minors; ++minor) {
            u8 v = src[index];
            index += inc;
            if (index >= size) index -= size;
            a ^= v;
            b ^= v;
            a = t.f[a];
        }
        a = t.b[t.f[a] ^ b];
        dst[major] = a;
        dst[major + majors] = u8(a ^ b);
    }
}

}  // namespace

void cd_ecc_generate(u8* sector) {
    // Mode 2 Form 1 parity is defined with the 4 header bytes taken as zero
    // (so a sector can move without re-coding); Mode 1 parity covers them.
    u8 header[4];
    const bool mode2 = sector[kSectorModeByte] == 2;
    std::memcpy(header, sector + kSectorHeaderOffset, sizeof header);
    if (mode2) std::memset(sector + kSectorHeaderOffset, 0, sizeof header);
    ecc_block(sector + 12, kEccPMajors, kEccPMinors, kEccPMult, kEccPInc, sector + kEccPOffset);
    ecc_block(sector + 12, kEccQMajors, kEccQMinors, kEccQMult, kEccQInc, sector + kEccQOffset);
    if (mode2) std::memcpy(sector + kSectorHeaderOffset, header, sizeof header);
}

bool cd_ecc_verify(const u8* sector) {
    u8 copy[CD_MAX_SECTOR_DATA];
    std::memcpy(copy, sector, sizeof copy);
    cd_ecc_generate(copy);
    return std::memcmp(copy + kEccPOffset, sector + kEccPOffset, CD_MAX_SECTOR_DATA - kEccPOffset) == 0;
}
