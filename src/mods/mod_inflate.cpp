// Raw-deflate decoding to a known final size, into one buffer or through a
// sliding window handed on piece by piece. The canonical
// tables (code counts plus symbols in code order) decide every symbol; a small
// lookup of the first bits only shortcuts the codes it fully holds, so every
// limit and failure rule is the one the bit-by-bit walk gives.
#include "mods/mod_inflate.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace TrelvanV4 {

namespace {

// RFC 1951 section 3.2.5.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                        33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order the code-length code lengths are sent in (RFC 1951 section 3.2.7).
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kFirstLengthSymbol = 257;
constexpr size_t kLengthSymbols = sizeof(kLengthBase) / sizeof(kLengthBase[0]);
constexpr size_t kDistanceSymbols = sizeof(kDistanceBase) / sizeof(kDistanceBase[0]);
constexpr size_t kCodeLengthSymbols = sizeof(kCodeLengthOrder);
// The header may announce up to 288 literal/length and 32 distance lengths;
// the symbols past RFC 1951's alphabets fail only when decoded.
constexpr size_t kMaxLiteralLengths = 288;
constexpr size_t kMaxDistanceLengths = 32;

// Codes of up to this many bits are found with one lookup; longer ones (rare
// symbols) take the bit-by-bit walk.
constexpr unsigned kFastBits = 10;
constexpr size_t kFastEntries = size_t{1} << kFastBits;

// A canonical table with its lookup. A lookup entry holds (symbol << 4) |
// code length for the code its bits start with; 0 sends the decoder to the
// canonical walk (a code longer than the lookup, or unused code space).
struct DecodeTable {
  DeflateHuffman canonical;
  uint16_t fast[kFastEntries];
};
static_assert(kMaxLiteralLengths << 4 <= 0xFFFF, "a lookup entry holds every symbol");

bool build_table(const std::vector<uint8_t>& lengths, DecodeTable& table) {
  if (!build_huffman(lengths, table.canonical)) return false;
  std::memset(table.fast, 0, sizeof(table.fast));
  unsigned code = 0;
  size_t index = 0;
  for (unsigned len = 1; len <= kFastBits; ++len) {
    for (unsigned i = 0; i < table.canonical.count[len]; ++i, ++code) {
      const uint16_t entry = static_cast<uint16_t>((table.canonical.symbol[index++] << 4) | len);
      // Codes are sent most significant bit first, the stream is read least
      // significant bit first: the lookup index is the reversed code.
      unsigned reversed = 0;
      for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
      for (size_t k = reversed; k < kFastEntries; k += size_t{1} << len) table.fast[k] = entry;
    }
    code <<= 1;
  }
  return true;
}

// Bits least significant first, never past the payload's last byte: bytes
// held whole, or a stream read a piece at a time into a buffer.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // `buffer` holds `capacity` bytes, more than kKeptBytes plus one piece's worth.
  BitReader(uint8_t* buffer, size_t capacity, const InflateRead& read)
      : data_(buffer), buffer_space_(buffer), capacity_(capacity), read_(&read) {}

  // Tops the buffer up to at least 56 bits while payload remains.
  void refill() {
    if (size_ - pos_ < 8) load();
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (size_ - pos_ >= 8) {
      uint64_t word;
      std::memcpy(&word, data_ + pos_, 8);
      buffer_ |= word << count_;
      // Bytes that did not fit are loaded again by the next refill.
      const unsigned bytes = (63 - count_) >> 3;
      pos_ += bytes;
      count_ += bytes * 8;
      return;
    }
#endif
    while (count_ <= 56 && pos_ < size_) {
      buffer_ |= uint64_t{data_[pos_++]} << count_;
      count_ += 8;
    }
  }
  // Takes n (0..32) bits; false when the payload ends first.
  bool take(unsigned n, unsigned& value) {
    if (count_ < n) {
      refill();
      if (count_ < n) return false;
    }
    value = static_cast<unsigned>(buffer_ & ((uint64_t{1} << n) - 1));
    buffer_ >>= n;
    count_ -= n;
    return true;
  }
  uint64_t peek() const { return buffer_; }
  unsigned available() const { return count_; }
  void drop(unsigned n) {
    buffer_ >>= n;
    count_ -= n;
  }
  // Drops the bits up to the next byte boundary and hands the whole bytes
  // still buffered back to the payload, so stored data is read in place.
  void align_to_byte() {
    pos_ -= count_ / 8;
    buffer_ = 0;
    count_ = 0;
  }
  // At least `n` (at most 8) unread bytes in place; false when the payload
  // ends first.
  bool ensure(size_t n) {
    while (size_ - pos_ < n) {
      if (!load()) return false;
    }
    return true;
  }
  // Reads the stream's next piece behind the unread bytes; false when there
  // is none (or bytes held whole).
  bool load() {
    if (read_ == nullptr || ended_) return false;
    // The unread bytes move to the front with the few before them that
    // align_to_byte may hand back (a full bit buffer holds 7 whole bytes).
    const size_t from = pos_ > kKeptBytes ? pos_ - kKeptBytes : 0;
    if (from > 0) {
      std::memmove(buffer_space_, buffer_space_ + from, size_ - from);
      size_ -= from;
      pos_ -= from;
    }
    size_t got = 0;
    if (size_ == capacity_ || !(*read_)(buffer_space_ + size_, capacity_ - size_, got) || got == 0 ||
        got > capacity_ - size_) {
      ended_ = true;
      return false;
    }
    size_ += got;
    return true;
  }
  const uint8_t* next() const { return data_ + pos_; }
  size_t remaining() const { return size_ - pos_; }
  void skip(size_t bytes) { pos_ += bytes; }

  static constexpr size_t kKeptBytes = 8;

 private:
  const uint8_t* data_;
  size_t size_ = 0;
  size_t pos_ = 0;
  uint64_t buffer_ = 0;
  unsigned count_ = 0;  // bits held in buffer_
  uint8_t* buffer_space_ = nullptr;
  size_t capacity_ = 0;
  const InflateRead* read_ = nullptr;
  bool ended_ = false;
};

// The canonical walk: one bit at a time, at most 15 bits.
bool decode_slow(BitReader& in, const DeflateHuffman& table, unsigned& symbol) {
  int code = 0;
  int first = 0;
  size_t index = 0;
  for (unsigned len = 1; len <= kDeflateMaxCodeBits; ++len) {
    unsigned bit = 0;
    if (!in.take(1, bit)) return false;
    code |= static_cast<int>(bit);
    const int count = table.count[len];
    if (code - first < count) {
      const size_t at = index + static_cast<size_t>(code - first);
      if (at >= table.symbol.size()) return false;
      symbol = table.symbol[at];
      return true;
    }
    index += static_cast<size_t>(count);
    first = (first + count) << 1;
    code <<= 1;
  }
  return false;
}

inline bool decode(BitReader& in, const DecodeTable& table, unsigned& symbol) {
  if (in.available() < kDeflateMaxCodeBits) in.refill();
  const uint16_t entry = table.fast[in.peek() & (kFastEntries - 1)];
  // A short buffer near the payload's end pads the lookup with zero bits:
  // the entry counts only when its code lies within the real bits.
  if (entry != 0 && (entry & 15u) <= in.available()) {
    in.drop(entry & 15u);
    symbol = entry >> 4;
    return true;
  }
  return decode_slow(in, table.canonical, symbol);
}

// Writes into a window: the whole output when it is held whole, or a
// buffer whose bytes are handed on as it fills, keeping the last 32 KiB a
// back-reference may reach.
class Inflater {
 public:
  // The output held whole: `out` holds exactly `expected` bytes.
  Inflater(BitReader& in, uint8_t* out, size_t expected) : in_(in), out_(out), cap_(expected), expected_(expected) {
    end_ = expected;
  }
  // The output handed to `write` through `window`, which holds `capacity`
  // bytes, more than the back-reference reach plus the longest match.
  Inflater(BitReader& in, uint8_t* window, size_t capacity, uint64_t expected, const InflateWrite& write)
      : in_(in), out_(window), cap_(capacity), expected_(expected), write_(&write) {
    end_ = static_cast<size_t>(std::min<uint64_t>(cap_, expected_));
  }

  bool run() {
    unsigned final_block = 0;
    do {
      unsigned type = 0;
      if (!in_.take(1, final_block) || !in_.take(2, type)) return false;
      bool ok = false;
      switch (type) {
        case 0: ok = stored(); break;
        case 1: ok = fixed(); break;
        case 2: ok = dynamic(); break;
        default: return false;
      }
      if (!ok) return false;
    } while (!final_block);
    return produced() == expected_ && hand_on();
  }

 private:
  uint64_t produced() const { return slid_ + pos_; }

  // Hands the bytes written since the last call to the writer.
  bool hand_on() {
    if (write_ == nullptr || pos_ == handed_) return true;
    if (!(*write_)(out_ + handed_, pos_ - handed_)) return false;
    handed_ = pos_;
    return true;
  }

  // Room for `n` (at most 258) more bytes at pos_: false past the declared
  // size. A full window is handed on and keeps only its last 32 KiB.
  bool grow(size_t n) {
    if (expected_ - produced() < n || write_ == nullptr) return false;
    if (!hand_on()) return false;
    if (pos_ > kInflateWindowBytes) {
      const size_t drop = pos_ - kInflateWindowBytes;
      std::memmove(out_, out_ + drop, kInflateWindowBytes);
      slid_ += drop;
      pos_ = handed_ = kInflateWindowBytes;
    }
    end_ = static_cast<size_t>(std::min<uint64_t>(cap_, expected_ - slid_));
    return end_ - pos_ >= n;
  }

  bool stored() {
    in_.align_to_byte();
    if (!in_.ensure(4)) return false;
    const uint8_t* header = in_.next();
    const unsigned len = header[0] | (header[1] << 8);
    const unsigned nlen = header[2] | (header[3] << 8);
    in_.skip(4);
    if (nlen != (~len & 0xFFFFu)) return false;
    if (len > expected_ - produced()) return false;
    for (size_t left = len; left > 0;) {
      if (in_.remaining() == 0 && !in_.load()) return false;
      if (pos_ == end_ && !grow(1)) return false;
      const size_t n = std::min({left, in_.remaining(), end_ - pos_});
      std::memcpy(out_ + pos_, in_.next(), n);
      in_.skip(n);
      pos_ += n;
      left -= n;
    }
    return true;
  }

  bool fixed() {
    static const std::vector<uint8_t> literal_lengths = [] {
      std::vector<uint8_t> l(kMaxLiteralLengths, 8);
      for (size_t s = 144; s < 256; ++s) l[s] = 9;
      for (size_t s = 256; s < 280; ++s) l[s] = 7;
      return l;
    }();
    static const std::vector<uint8_t> distance_lengths(kMaxDistanceLengths, 5);
    if (!build_table(literal_lengths, literal_) || !build_table(distance_lengths, distance_)) return false;
    return codes();
  }

  bool dynamic() {
    unsigned hlit = 0, hdist = 0, hclen = 0;
    if (!in_.take(5, hlit) || !in_.take(5, hdist) || !in_.take(4, hclen)) return false;
    const size_t literal_count = hlit + 257;
    const size_t distance_count = hdist + 1;
    std::vector<uint8_t> code_lengths(kCodeLengthSymbols, 0);
    for (unsigned i = 0; i < hclen + 4; ++i) {
      unsigned len = 0;
      if (!in_.take(3, len)) return false;
      code_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(len);
    }
    if (!build_table(code_lengths, code_length_)) return false;

    const size_t total = literal_count + distance_count;
    std::vector<uint8_t> lengths(total, 0);
    size_t index = 0;
    while (index < total) {
      unsigned symbol = 0;
      if (!decode(in_, code_length_, symbol)) return false;
      if (symbol < 16) {
        lengths[index++] = static_cast<uint8_t>(symbol);
        continue;
      }
      uint8_t value = 0;
      unsigned extra = 0;
      size_t repeat = 0;
      if (symbol == 16) {
        if (index == 0) return false;  // nothing to repeat
        value = lengths[index - 1];
        if (!in_.take(2, extra)) return false;
        repeat = 3 + extra;
      } else if (symbol == 17) {
        if (!in_.take(3, extra)) return false;
        repeat = 3 + extra;
      } else {
        if (!in_.take(7, extra)) return false;
        repeat = 11 + extra;
      }
      if (repeat > total - index) return false;
      for (size_t i = 0; i < repeat; ++i) lengths[index++] = value;
    }
    const std::vector<uint8_t> literal_lengths(lengths.data(), lengths.data() + literal_count);
    const std::vector<uint8_t> distance_lengths(lengths.data() + literal_count, lengths.data() + total);
    if (!build_table(literal_lengths, literal_) || !build_table(distance_lengths, distance_)) return false;
    return codes();
  }

  // The symbols of one compressed block, up to its end-of-block code.
  bool codes() {
    for (;;) {
      unsigned symbol = 0;
      if (!decode(in_, literal_, symbol)) return false;
      if (symbol < kEndOfBlock) {
        if (pos_ == end_ && !grow(1)) return false;
        out_[pos_++] = static_cast<uint8_t>(symbol);
        continue;
      }
      if (symbol == kEndOfBlock) return true;
      const unsigned length_symbol = symbol - kFirstLengthSymbol;
      if (length_symbol >= kLengthSymbols) return false;  // 286 and 287
      unsigned extra = 0;
      if (!in_.take(kLengthExtra[length_symbol], extra)) return false;
      const size_t length = kLengthBase[length_symbol] + extra;
      unsigned distance_symbol = 0;
      if (!decode(in_, distance_, distance_symbol)) return false;
      if (distance_symbol >= kDistanceSymbols) return false;  // 30 and 31
      if (!in_.take(kDistanceExtra[distance_symbol], extra)) return false;
      const size_t distance = kDistanceBase[distance_symbol] + extra;
      // The window keeps every byte a distance reaches: before the first
      // slide all of them, after it the last 32 KiB.
      if (distance > pos_) return false;
      if (length > end_ - pos_ && !grow(length)) return false;
      uint8_t* to = out_ + pos_;
      const uint8_t* from = to - distance;
      if (distance >= length) {
        std::memcpy(to, from, length);
      } else if (distance == 1) {
        std::memset(to, *from, length);
      } else {
        // Overlapping: each byte may be one this copy just wrote.
        for (size_t i = 0; i < length; ++i) to[i] = from[i];
      }
      pos_ += length;
    }
  }

  BitReader& in_;
  uint8_t* out_;
  size_t cap_;
  uint64_t expected_;
  const InflateWrite* write_ = nullptr;
  size_t pos_ = 0;      // where the next byte goes in out_
  size_t end_ = 0;      // pos_ may not pass it without grow()
  size_t handed_ = 0;   // out_ before it has gone to the writer
  uint64_t slid_ = 0;   // bytes dropped from out_'s front
  DecodeTable literal_;
  DecodeTable distance_;
  DecodeTable code_length_;
};

}  // namespace

bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& table) {
  table = DeflateHuffman{};
  // Counts and symbols are 16-bit.
  if (lengths.size() > 0xFFFF) return false;
  for (uint8_t len : lengths) {
    if (len > kDeflateMaxCodeBits) return false;
    ++table.count[len];
  }
  if (table.count[0] == lengths.size()) return false;
  int left = 1;
  for (size_t len = 1; len <= kDeflateMaxCodeBits; ++len) {
    left = 2 * left - table.count[len];
    if (left < 0) return false;
  }
  uint16_t offset[kDeflateMaxCodeBits + 1] = {};
  for (size_t len = 1; len < kDeflateMaxCodeBits; ++len) {
    offset[len + 1] = static_cast<uint16_t>(offset[len] + table.count[len]);
  }
  table.symbol.resize(lengths.size() - table.count[0]);
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) table.symbol[offset[lengths[s]]++] = static_cast<uint16_t>(s);
  }
  return true;
}

bool inflate_deflate(const uint8_t* data, size_t size, size_t expected_size, std::vector<uint8_t>& out) {
  if (expected_size > out.max_size()) return false;
  // Sized once: the decoder writes in place and never grows it.
  out.clear();
  out.resize(expected_size);
  BitReader in(data, size);
  Inflater inflater(in, out.data(), expected_size);
  return inflater.run();
}

bool inflate_deflate_stream(const InflateRead& read, uint64_t expected_size, const InflateWrite& write) {
  // Left uninitialised: only bytes read or decoded into them are ever read.
  constexpr size_t kInputBytes = kInflatePieceBytes + BitReader::kKeptBytes;
  constexpr size_t kWindowBytes = kInflateWindowBytes + kInflatePieceBytes;
  const std::unique_ptr<uint8_t[]> input(new uint8_t[kInputBytes]);
  const std::unique_ptr<uint8_t[]> window(new uint8_t[kWindowBytes]);
  BitReader in(input.get(), kInputBytes, read);
  Inflater inflater(in, window.get(), kWindowBytes, expected_size, write);
  return inflater.run();
}

}  // namespace TrelvanV4
