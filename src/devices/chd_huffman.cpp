// The format's canonical Huffman code, shared by the v5 hunk map (16 symbols,
// lengths run-length coded) and the "huff" hunk codec (256 byte values,
// lengths coded with a small Huffman code of 24 symbols). Every length is
// checked against the longest code before a table is built; a set of lengths
// that does not form a prefix code is refused.
#include <algorithm>

#include "devices/chd_internal.h"

namespace {

// The small code that carries the byte code's lengths: symbol 0 starts a
// run of the previous length, symbol n > 0 is length n - 1.
constexpr u32 kSmallCodes = 24;
constexpr u32 kSmallMaxBits = 6;
constexpr u32 kSmallLengthBits = 3;
constexpr u32 kSmallLengthEnd = 7;  // a stored 7 ends the small code's lengths
constexpr u32 kRunBits = 3;
constexpr u32 kRunBias = 2;
constexpr u32 kRunExtended = 7;  // a run field of 7 is followed by a wider one

}  // namespace

ChdHuffman::ChdHuffman(u32 codes, u32 max_bits)
    : codes_(std::min(codes, CHD_HUFFMAN_MAX_CODES)),
      max_bits_(std::min(max_bits, CHD_HUFFMAN_MAX_BITS)),
      lookup_(size_t(1) << max_bits_, 0) {}

bool ChdHuffman::import_tree_rle(ChdBitReader& br) {
    const u32 field = max_bits_ >= 16 ? 5 : max_bits_ >= 8 ? 4 : 3;
    u32 cur = 0;
    while (cur < codes_) {
        u32 bits = br.read(field);
        if (bits != 1) {
            len_[cur++] = u8(bits);
            continue;
        }
        bits = br.read(field);
        if (bits == 1) {
            len_[cur++] = 1;
            continue;
        }
        u32 rep = br.read(field) + 3;
        if (cur + rep > codes_) return false;
        while (rep--) len_[cur++] = u8(bits);
    }
    return !br.overrun() && build();
}

bool ChdHuffman::import_tree_huffman(ChdBitReader& br) {
    ChdHuffman small(kSmallCodes, kSmallMaxBits);
    small.len_[0] = u8(br.read(kSmallLengthBits));
    const u32 start = br.read(kSmallLengthBits) + 1;
    u32 count = 0;
    for (u32 i = 1; i < kSmallCodes; ++i) {
        if (i < start || count == kSmallLengthEnd) {
            small.len_[i] = 0;
        } else {
            count = br.read(kSmallLengthBits);
            small.len_[i] = u8(count == kSmallLengthEnd ? 0 : count);
        }
    }
    if (br.overrun() || !small.build()) return false;

    // The widest run extension covers every code past the shortest run.
    u32 run_full_bits = 0;
    for (u32 t = codes_ - 9; t != 0; t >>= 1) ++run_full_bits;

    u32 last = 0, cur = 0;
    while (cur < codes_) {
        if (br.overrun()) return false;
        const u32 value = small.decode(br);
        if (value != 0) {
            len_[cur++] = u8(last = value - 1);
            continue;
        }
        u32 run = br.read(kRunBits) + kRunBias;
        if (run == kRunExtended + kRunBias) run += br.read(run_full_bits);
        for (; run != 0 && cur < codes_; --run) len_[cur++] = u8(last);
    }
    return !br.overrun() && build();
}

bool ChdHuffman::build() {
    u32 histo[33] = {};
    for (u32 i = 0; i < codes_; ++i) {
        if (len_[i] > max_bits_) return false;
        histo[len_[i]]++;
    }
    u32 start = 0;
    for (int len = 32; len > 0; --len) {
        const u32 next = (start + histo[len]) >> 1;
        if (len != 1 && next * 2 != start + histo[len]) return false;
        histo[len] = start;
        start = next;
    }
    std::fill(lookup_.begin(), lookup_.end(), u16(0));
    for (u32 i = 0; i < codes_; ++i) {
        if (len_[i] == 0) continue;
        const u32 code = histo[len_[i]]++;
        const u32 shift = max_bits_ - len_[i];
        const u32 first = code << shift, last = first | ((1u << shift) - 1);
        if (last >= lookup_.size()) return false;
        std::fill(lookup_.begin() + first, lookup_.begin() + last + 1, u16((i << 5) | len_[i]));
    }
    return true;
}
