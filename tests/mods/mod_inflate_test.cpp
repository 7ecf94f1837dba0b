// The raw-deflate decoder against streams made by Python's zlib (stored,
// fixed, dynamic, Huffman-only and RLE blocks, flush points, trailing bytes),
// a seeded mutation loop with zlib's inflate as the oracle, hand-built streams
// for every failure rule, and the canonical table construction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "mods/mod_inflate.h"
#include "mods/zlib_oracle.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using TrelvanV4::build_huffman;
using TrelvanV4::DeflateHuffman;
using TrelvanV4::inflate_deflate;

// ---------------------------------------------------------------------------
// Streams made by zlib at test time.

const char* const kMakeStreams =
    "import sys, zlib, random\n"
    "out = sys.argv[1]\n"
    "rng = random.Random(75)\n"
    "words = [b'the', b'archive', b'manifest', b'feature', b'texture', b'overlay', b'package', b'of', b'to']\n"
    "text = b' '.join(rng.choice(words) for _ in range(2500))\n"
    "binary = bytes(rng.getrandbits(8) for _ in range(6000)) + bytes([7]) * 300 + "
    "bytes(rng.getrandbits(8) % 4 for _ in range(3000))\n"
    "data = text[:6000] + binary + text[6000:]\n"
    "names = []\n"
    "def make(name, payload, level, strategy=zlib.Z_DEFAULT_STRATEGY, flushes=(), mode=zlib.Z_SYNC_FLUSH,\n"
    "         trailing=b''):\n"
    "    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)\n"
    "    z = b''\n"
    "    prev = 0\n"
    "    for p in flushes:\n"
    "        z += c.compress(payload[prev:p]) + c.flush(mode)\n"
    "        prev = p\n"
    "    z += c.compress(payload[prev:]) + c.flush()\n"
    "    open(out + '/' + name + '.in', 'wb').write(payload)\n"
    "    open(out + '/' + name + '.z', 'wb').write(z + trailing)\n"
    "    names.append(name)\n"
    "make('stored', data, 0)\n"
    "make('stored_blocks', text * 4, 0)\n"
    "make('fixed', data, 6, zlib.Z_FIXED)\n"
    "make('dynamic', data, 6)\n"
    "make('dynamic_level9', data, 9)\n"
    "make('huffman_only', data, 6, zlib.Z_HUFFMAN_ONLY)\n"
    "make('rle', data, 6, zlib.Z_RLE)\n"
    "make('sync_flush', data, 9, flushes=(1000, 7000, 7001, 20000))\n"
    "make('full_flush', data, 6, flushes=(5000, 12000), mode=zlib.Z_FULL_FLUSH)\n"
    "make('fixed_sync_flush', data, 6, zlib.Z_FIXED, flushes=(3000, 3001))\n"
    "make('trailing_bytes', data, 6, trailing=b'\\x00\\xffPK\\x03\\x04 not deflate')\n"
    "make('empty', b'', 6)\n"
    "make('empty_stored', b'', 0)\n"
    "block = bytes(rng.getrandbits(8) % 64 for _ in range(32000))\n"
    "far = b''.join(block[:i * 97] + bytes([i]) + block[i * 97 + 1:] for i in range(24))\n"
    "make('far_matches', far, 9)\n"
    "make('long_stored', far, 0)\n"
    "open(out + '/names.txt', 'w').write('\\n'.join(names) + '\\n')\n";

// One fixture pair. The input is what a decode must give back, and its size is the declared size
// handed to the decoders.
struct Stream {
  std::string name;
  Bytes input;
  Bytes deflated;
};

// Made once per program; the folder goes away with the program.
const std::vector<Stream>& zlib_streams() {
  // The folder is a static declared ahead of the streams because the initialiser below writes and
  // reads its files.
  static test_support::TempDir dir("skarvel-inflate");
  static const std::vector<Stream> streams = [] {
    std::vector<Stream> made;
    const fs::path log = dir.path() / "python.txt";
    // A failed Python run yields an empty list, which is then kept for the rest of the program. A
    // test that only loops over the list would pass without checking a stream, so other tests
    // assert on its size.
    if (config_test::run_python({"-c", kMakeStreams, dir.str()}, log) != 0) return made;
    std::istringstream names(config_test::read_file(dir.path() / "names.txt"));
    for (std::string name; std::getline(names, name);) {
      if (name.empty()) continue;
      made.push_back({name, config_test::read_bytes(dir.path() / (name + ".in")),
                      config_test::read_bytes(dir.path() / (name + ".z"))});
    }
    return made;
  }();
  return streams;
}

bool zlib_inflate(const Bytes& in, size_t expected, Bytes& out) {
  return zlib_oracle::inflate_raw(in.data(), in.size(), expected, out);
}

// The streamed decode of the same bytes, read in uneven pieces (a byte, a
// few, about a page, more than the decoder's piece) and kept as handed on.
bool ours_streamed(const Bytes& in, size_t expected, Bytes& out) {
  // The sizes are used in turn, so read boundaries fall at shifting places in the stream. The last
  // one is more than a piece, which makes the capacity or the remaining input the limit.
  static constexpr size_t kReads[] = {1, 5, 4093, TrelvanV4::kInflatePieceBytes + 3};
  size_t at = 0;
  size_t turn = 0;
  out.clear();
  return TrelvanV4::inflate_deflate_stream(
      [&](uint8_t* to, size_t capacity, size_t& got) {
        // A read gives the least of the room offered, the bytes left and this turn's size. Once
        // the input is used up it gives 0 bytes and still returns true, so the end of input is
        // told apart from a failed read.
        got = std::min({capacity, in.size() - at, kReads[turn++ % 4]});
        std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), got, to);
        at += got;
        return true;
      },
      expected,
      [&](const uint8_t* data, size_t n) {
        // The bound on one write shows that the decoder hands output on as it goes instead of
        // gathering a long stream whole.
        EXPECT_LE(n, TrelvanV4::kInflateWindowBytes + TrelvanV4::kInflatePieceBytes);
        out.insert(out.end(), data, data + n);
        return true;
      });
}

// Our decoder on an exact-size copy, so a read past the payload lands
// outside its allocation (AddressSanitizer builds report it). The streamed
// decode of the same stream gives the same answer and the same bytes, and
// never hands on more than the declared size.
bool ours(const Bytes& in, size_t expected, Bytes& out) {
  const Bytes exact(in);
  Bytes fresh;
  const bool ok = inflate_deflate(exact.data(), exact.size(), expected, fresh);
  Bytes streamed;
  const bool streamed_ok = ours_streamed(exact, expected, streamed);
  // Both decoders must accept or refuse together, so each test that calls this function checks the
  // streamed path as well.
  EXPECT_EQ(streamed_ok, ok);
  EXPECT_LE(streamed.size(), expected);
  // Bytes are compared only after two successes. On a refusal the two may have stopped with
  // different amounts of partial output, and only the size limit above applies.
  if (ok && streamed_ok) {
    EXPECT_TRUE(streamed == fresh);
  }
  out = std::move(fresh);
  return ok;
}

TEST(ModInflate, ZlibStreamsDecodeToTheirInput) {
  const auto& streams = zlib_streams();
  // The count equals the number of make() calls in the script, so a stream added there needs this
  // number raised.
  ASSERT_EQ(streams.size(), 15u) << "python3 did not make the streams";
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    Bytes out;
    Bytes oracle;
    // The oracle decodes first, so a faulty fixture stops the test here and is not blamed on the
    // decoder under test.
    ASSERT_TRUE(zlib_inflate(s.deflated, s.input.size(), oracle));
    ASSERT_TRUE(ours(s.deflated, s.input.size(), out));
    EXPECT_TRUE(out == s.input);
    // The declared size is exact: one byte less or more fails.
    if (!s.input.empty()) {
      // An empty input is left out because 0 - 1 would wrap to the largest size_t.
      EXPECT_FALSE(ours(s.deflated, s.input.size() - 1, out));
    }
    EXPECT_FALSE(ours(s.deflated, s.input.size() + 1, out));
  }
}

TEST(ModInflate, CutStreamsFail) {
  for (const Stream& s : zlib_streams()) {
    if (s.name == "trailing_bytes") continue;  // its tail is not deflate data
    SCOPED_TRACE(s.name);
    Bytes out;
    for (size_t keep : {size_t{0}, size_t{1}, s.deflated.size() / 2, s.deflated.size() - 2, s.deflated.size() - 1}) {
      // This skips a cut that would remove nothing. It also covers a stream of one byte, where
      // size - 2 wraps to a huge value that must not reach the iterator arithmetic below.
      if (keep >= s.deflated.size()) continue;
      const Bytes cut(s.deflated.begin(), s.deflated.begin() + static_cast<std::ptrdiff_t>(keep));
      EXPECT_FALSE(ours(cut, s.input.size(), out)) << "kept " << keep;
    }
  }
}

// A streamed decode stops at the first failed read or refused write, and
// nothing is handed on after a refusal.
TEST(ModInflate, AStreamedDecodeStopsAtAFailedReadOrARefusedWrite) {
  // The pointer stays valid because the streams live in a static vector. This stream carries 24 *
  // 32000 = 768000 bytes in stored blocks, long enough for the output to be handed on in several
  // writes.
  const Stream* far = nullptr;
  for (const Stream& s : zlib_streams()) far = s.name == "long_stored" ? &s : far;
  ASSERT_NE(far, nullptr);
  for (const size_t fail_at : {size_t{0}, size_t{1}, TrelvanV4::kInflatePieceBytes}) {
    SCOPED_TRACE(fail_at);
    size_t at = 0;
    size_t written = 0;
    const bool ok = TrelvanV4::inflate_deflate_stream(
        [&](uint8_t* to, size_t capacity, size_t& got) {
          got = std::min(capacity, far->deflated.size() - at);
          // The read is refused as soon as the total would pass the limit. With 0 the first read
          // that has data fails; a larger limit lets reads through while their sum stays within
          // it.
          if (at + got > fail_at) return false;
          std::copy_n(far->deflated.begin() + static_cast<std::ptrdiff_t>(at), got, to);
          at += got;
          return true;
        },
        far->input.size(), [&](const uint8_t*, size_t n) {
          written += n;
          return true;
        });
    EXPECT_FALSE(ok);
    // The missing input must show as missing output: a decode that reported failure after
    // delivering everything would not have stopped at the failed read.
    EXPECT_LT(written, far->input.size());
  }
  int calls = 0;
  size_t at = 0;
  const bool ok = TrelvanV4::inflate_deflate_stream(
      [&](uint8_t* to, size_t capacity, size_t& got) {
        got = std::min(capacity, far->deflated.size() - at);
        std::copy_n(far->deflated.begin() + static_cast<std::ptrdiff_t>(at), got, to);
        at += got;
        return true;
      },
      far->input.size(), [&](const uint8_t*, size_t) { return ++calls < 2; });
  EXPECT_FALSE(ok);
  EXPECT_EQ(calls, 2);
}

// Whenever both decoders accept a damaged stream they agree; ours never
// reads or writes out of bounds (run in a sanitizer build to see it).
TEST(ModInflate, MutatedStreamsAgreeWithZlib) {
  const auto& streams = zlib_streams();
  ASSERT_FALSE(streams.empty());
  // The seed is fixed and the standard defines this generator's sequence, so the same streams get
  // the same mutations on each run and a reported round can be repeated.
  std::mt19937 rng(75);
  size_t both_accepted = 0;
  size_t ours_refused = 0;
  for (const Stream& s : streams) {
    if (s.deflated.empty()) continue;
    // The long streams (past the streamed decode's window) cost more a round.
    const int rounds = s.input.size() > 100000 ? 60 : 1500;
    for (int round = 0; round < rounds; ++round) {
      Bytes mutated = s.deflated;
      // The four kinds are one flipped bit, one byte replaced, four bytes changed by XOR, and a
      // cut. A replacement or XOR may leave the bytes as they were, so some rounds decode the
      // stream undamaged.
      const unsigned kind = rng() % 4;
      const size_t at = rng() % mutated.size();
      if (kind == 0) {
        mutated[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
      } else if (kind == 1) {
        mutated[at] = static_cast<uint8_t>(rng());
      } else if (kind == 2) {
        for (int i = 0; i < 4; ++i) mutated[rng() % mutated.size()] ^= static_cast<uint8_t>(rng());
      } else {
        // The new length is below the old one, so at least one byte is lost, and a length of 0
        // leaves an empty stream.
        mutated.resize(at);
      }
      // Now and then a declared size up to two bytes off.
      size_t expected = s.input.size();
      if (rng() % 8 == 0) {
        // Adding 0 to 4 and then taking away 2 shifts the size by -2 to +2 without a signed step.
        // For an empty input a sum of 0 or 1 would wrap when 2 is taken away, so it becomes 0.
        const size_t shifted = expected + rng() % 5;
        expected = shifted >= 2 ? shifted - 2 : 0;
      }
      Bytes a;
      Bytes b;
      const bool ours_ok = ours(mutated, expected, a);
      const bool zlib_ok = zlib_inflate(mutated, expected, b);
      // Acceptance by one side alone is not an error. zlib refuses a header with more than 286
      // literal/length codes, for example, while the hand-built rows below expect this decoder to
      // take 288.
      if (ours_ok && zlib_ok) {
        ++both_accepted;
        ASSERT_TRUE(a == b) << s.name << " round " << round;
      }
      if (!ours_ok) ++ours_refused;
    }
  }
  // Both outcomes occurred, so the comparison was not vacuous.
  EXPECT_GT(both_accepted, 100u);
  EXPECT_GT(ours_refused, 100u);
}

// ---------------------------------------------------------------------------
// Hand-built streams.

// Bits least significant first; Huffman codes most significant bit first.
class BitWriter {
 public:
  // A new zero byte is added at each byte boundary and the bits are then ORed into it. For
  // example, bits(1, 1).bits(1, 2) writes 1, 1, 0 and leaves the byte 0b011, the start of a final
  // fixed block.
  BitWriter& bits(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (pos_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() = static_cast<uint8_t>(bytes_.back() | (((value >> i) & 1u) << (pos_ % 8)));
      ++pos_;
    }
    return *this;
  }
  // The loop runs from the highest bit down, so the code 110 is written as 1, 1, 0. Passing it
  // whole to bits() would send it reversed.
  BitWriter& code(uint32_t code, unsigned len) {
    for (unsigned i = len; i-- > 0;) bits((code >> i) & 1u, 1);
    return *this;
  }
  BitWriter& align() {
    // Only the position moves, for example from 3 to 8, while 8 stays 8. The skipped bits are
    // already zero because bytes start as zero.
    pos_ = (pos_ + 7) / 8 * 8;
    return *this;
  }
  BitWriter& raw(const std::string& text) {
    align();
    for (char c : text) bytes_.push_back(static_cast<uint8_t>(c));
    // The bytes were added without going through bits(), so the position must be advanced by hand.
    // Otherwise the next bits() call would count from the wrong place and write into the last raw
    // byte.
    pos_ += 8 * text.size();
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  // Counts bits, not bytes. The next free bit is pos_ % 8 of the last byte, or of a new byte when
  // that is 0.
  size_t pos_ = 0;
};

// Canonical codes of a set of lengths (RFC 1951 section 3.2.2).
std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& lengths) {
  // Lengths index this array directly, so they must not exceed 15.
  unsigned count[16] = {};
  for (uint8_t l : lengths) ++count[l];
  // Length 0 means the symbol has no code. Left in, these symbols would shift the first code of
  // each later length.
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    // The first code of a length follows the last code of the length before, with one bit added.
    // Lengths 1, 2, 2 give 0 for the first symbol, then (0 + 1) << 1 = 2 and 3, written 0, 10 and
    // 11. Nothing here refuses an over-subscribed set, which lets the rows build such headers.
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  }
  return codes;
}

// A Huffman alphabet for the writer: lengths and their codes.
struct Alphabet {
  // This member must stay declared before codes: members are initialised in declaration order, and
  // codes is computed from the finished lengths, not from the argument that was moved away.
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;
  explicit Alphabet(std::vector<uint8_t> l) : lengths(std::move(l)), codes(canonical_codes(lengths)) {}
  // A symbol beyond the alphabet throws through at(). A symbol whose length is 0 writes no bits at
  // all, so the caller must give a length to each symbol it sends.
  void put(BitWriter& w, unsigned symbol) const { w.code(codes.at(symbol), lengths.at(symbol)); }
};

const Alphabet& fixed_literals() {
  static const Alphabet a([] {
    // All 288 symbols get a code, including 286 and 287, which stand for no length. The rows below
    // need to send those two to see them refused.
    std::vector<uint8_t> l(288, 8);
    for (size_t s = 144; s < 256; ++s) l[s] = 9;
    for (size_t s = 256; s < 280; ++s) l[s] = 7;
    return l;
  }());
  return a;
}
const Alphabet& fixed_distances() {
  // With 32 codes of 5 bits, each symbol's code is its own number, and the invalid distance
  // symbols 30 and 31 can be sent too.
  static const Alphabet a(std::vector<uint8_t>(32, 5));
  return a;
}

// One code-length symbol with its extra bits, as sent in a dynamic header.
struct LengthCode {
  unsigned symbol;
  // Written only for symbols 16, 17 and 18, where it adds to the shortest run: 16 and 17 cover 3 +
  // extra lengths, 18 covers 11 + extra.
  unsigned extra = 0;
};

// A dynamic header sending `codes`; the code-length code gives all 19
// symbols 5 bits (incomplete, so symbol s is sent as the 5-bit value s).
void dynamic_header_codes(BitWriter& w, bool final_block, size_t hlit, size_t hdist,
                          const std::vector<LengthCode>& codes) {
  w.bits(final_block, 1).bits(2, 2);
  // The fields hold the counts less their minimum, so hlit must be 257 to 288 and hdist 1 to 32. A
  // smaller count would wrap in the subtraction.
  w.bits(static_cast<uint32_t>(hlit - 257), 5).bits(static_cast<uint32_t>(hdist - 1), 5).bits(19 - 4, 4);
  // The format sends these lengths in a shuffled symbol order, which makes no difference here
  // because they are all equal.
  for (int i = 0; i < 19; ++i) w.bits(5, 3);
  for (const LengthCode& c : codes) {
    w.code(c.symbol, 5);
    if (c.symbol == 16) w.bits(c.extra, 2);
    if (c.symbol == 17) w.bits(c.extra, 3);
    if (c.symbol == 18) w.bits(c.extra, 7);
  }
}

// A dynamic header sending every length as its own symbol.
void dynamic_header(BitWriter& w, const Alphabet& literals, const Alphabet& distances) {
  std::vector<LengthCode> codes;
  // Code lengths are at most 15, and length symbols 0 to 15 stand for themselves, so no run symbol
  // or extra bits are needed. Literal and distance lengths form one continuous sequence.
  for (uint8_t l : literals.lengths) codes.push_back({l});
  for (uint8_t l : distances.lengths) codes.push_back({l});
  dynamic_header_codes(w, true, literals.lengths.size(), distances.lengths.size(), codes);
}

// A final dynamic block sending the literal/length symbols, then `tail_count`
// raw bits.
Bytes dynamic_block(const Alphabet& literals, const Alphabet& distances, const std::vector<unsigned>& symbols,
                    uint32_t tail = 0, unsigned tail_count = 0) {
  BitWriter w;
  dynamic_header(w, literals, distances);
  // No end of block is added. The caller lists 256 when the block should end, or leaves it out to
  // make the decoder read on into the tail.
  for (unsigned s : symbols) literals.put(w, s);
  w.bits(tail, tail_count);
  return w.bytes();
}

// Lengths with the listed symbols set, all others 0.
std::vector<uint8_t> lengths_with(size_t size, const std::vector<std::pair<unsigned, uint8_t>>& set) {
  std::vector<uint8_t> l(size, 0);
  for (const auto& [symbol, len] : set) l.at(symbol) = len;
  return l;
}

void fixed_match(BitWriter& w, unsigned length_symbol, unsigned length_extra_bits, unsigned length_extra,
                 unsigned distance_symbol, unsigned distance_extra_bits, unsigned distance_extra) {
  // The order is fixed by the format: length symbol, its extra bits, distance symbol, its extra
  // bits. A count of 0 extra bits writes nothing.
  fixed_literals().put(w, length_symbol);
  w.bits(length_extra, length_extra_bits);
  fixed_distances().put(w, distance_symbol);
  w.bits(distance_extra, distance_extra_bits);
}

Bytes stored(bool final_block, const std::string& data, uint16_t nlen_flip = 0) {
  BitWriter w;
  w.bits(final_block, 1).bits(0, 2).align();
  const uint16_t len = static_cast<uint16_t>(data.size());
  // For "hello" LEN is 5 and NLEN is 0xFFFA; a flip of 1 makes it 0xFFFB. The cast is needed
  // because ~ works on an int and would leave high bits set. Data must stay within 65535 bytes for
  // LEN to hold its size.
  w.bits(len, 16).bits(static_cast<uint16_t>(~len ^ nlen_flip), 16).raw(data);
  return w.bytes();
}

// A fixed block holding literals, then the caller's symbols, then 256.
Bytes fixed_block(const std::string& literals, const std::function<void(BitWriter&)>& more = nullptr,
                  Bytes prefix = {}) {
  BitWriter w;
  // The prefix holds whole bytes, so the new block header starts on a byte boundary. This suits a
  // stored block, which ends on one.
  for (uint8_t b : prefix) w.bits(b, 8);
  w.bits(1, 1).bits(1, 2);
  // The cast keeps a char above 127 from becoming a negative, and so huge, symbol number.
  for (char c : literals) fixed_literals().put(w, static_cast<uint8_t>(c));
  if (more) more(w);
  fixed_literals().put(w, 256);
  return w.bytes();
}

struct StreamRow {
  const char* name;
  Bytes stream;
  // This is the size declared to the decoder, not always the true one: several rows are refused
  // only because it differs from what the stream yields.
  size_t expected_size;
  bool accepted;
  std::string output;  // when accepted
};

std::vector<StreamRow> stream_rows() {
  std::vector<StreamRow> rows;
  rows.push_back({"stored block", stored(true, "hello"), 5, true, "hello"});
  rows.push_back({"stored NLEN not the complement", stored(true, "hello", 1), 5, false, ""});
  rows.push_back({"stored NLEN off in the top bit", stored(true, "hello", 0x8000), 5, false, ""});
  {
    Bytes s = stored(true, "hello");
    // LEN still says 5 while only 4 data bytes remain.
    s.pop_back();
    rows.push_back({"stored LEN past the payload", s, 5, false, ""});
  }
  rows.push_back({"stored block longer than expected", stored(true, "hello"), 4, false, ""});
  rows.push_back({"empty final stored block", stored(true, ""), 0, true, ""});
  // Zero bytes of output are wanted here too, but no final block was ever read, unlike in the row
  // above.
  rows.push_back({"empty payload", {}, 0, false, ""});
  {
    Bytes s = stored(false, "ab");
    const Bytes f = fixed_block("cd");
    s.insert(s.end(), f.begin(), f.end());
    rows.push_back({"stored then fixed block", s, 4, true, "abcd"});
    Bytes t = stored(false, "ab");
    // The two bytes match the declared size, so only the missing final block can cause the
    // refusal.
    rows.push_back({"no final block", t, 2, false, ""});
  }
  // The 16 spare bits and a declared size of 0 keep the row from failing through short input or a
  // wrong size.
  rows.push_back({"BTYPE 3", BitWriter().bits(1, 1).bits(3, 2).bits(0, 16).bytes(), 0, false, ""});
  rows.push_back({"fixed literals", fixed_block("ab"), 2, true, "ab"});
  rows.push_back({"output one byte short", fixed_block("ab"), 3, false, ""});
  rows.push_back({"output one byte long", fixed_block("ab"), 1, false, ""});
  {
    Bytes s = fixed_block("ab");
    for (char c : std::string("\x00\xff trailing")) s.push_back(static_cast<uint8_t>(c));
    rows.push_back({"bytes after the final block", s, 2, true, "ab"});
  }
  // Length symbol 257 is 3 bytes; distance symbol 0 is 1, symbol 1 is 2.
  rows.push_back({"distance equal to the output", fixed_block("a", [](BitWriter& w) { fixed_match(w, 257, 0, 0, 0, 0, 0); }),
                  4, true, "aaaa"});
  // The match reaches back 2 bytes when only 1 has been written. With distance 1, as in the row
  // before, the same match repeats the 'a' and is valid.
  rows.push_back({"distance past the output",
                  fixed_block("a", [](BitWriter& w) { fixed_match(w, 257, 0, 0, 1, 0, 0); }), 4, false, ""});
  rows.push_back({"match one byte past the expected size",
                  fixed_block("a", [](BitWriter& w) { fixed_match(w, 257, 0, 0, 0, 0, 0); }), 3, false, ""});
  rows.push_back({"length symbol 285 is 258 bytes",
                  fixed_block("a", [](BitWriter& w) { fixed_match(w, 285, 0, 0, 0, 0, 0); }), 259, true,
                  std::string(259, 'a')});
  // Symbol 284 starts at 227, so all five extra bits give 227 + 31 = 258, the same length as
  // symbol 285. With the leading 'a' that makes 259 bytes.
  rows.push_back({"length symbol 284 with all extra bits",
                  fixed_block("a", [](BitWriter& w) { fixed_match(w, 284, 5, 31, 0, 0, 0); }), 259, true,
                  std::string(259, 'a')});
  rows.push_back({"length symbol 286", fixed_block("a", [](BitWriter& w) { fixed_match(w, 286, 0, 0, 0, 0, 0); }),
                  4, false, ""});
  rows.push_back({"length symbol 287", fixed_block("a", [](BitWriter& w) { fixed_match(w, 287, 0, 0, 0, 0, 0); }),
                  4, false, ""});
  {
    // Distance symbol 29 with all 13 extra bits (32768) is the farthest;
    // 30 and 31 fail even with enough output before them.
    auto far = [](size_t lead, unsigned symbol, unsigned extra_bits, unsigned extra) {
      // A stored block puts lead bytes of output in front, then a 3-byte match follows in the
      // fixed block. Symbol 29 starts at 24577, so 24577 + 8191 = 32768.
      return fixed_block("", [=](BitWriter& w) { fixed_match(w, 257, 0, 0, symbol, extra_bits, extra); },
                         stored(false, std::string(lead, 'x')));
    };
    rows.push_back({"distance 32768 over 32768 bytes", far(32768, 29, 13, 8191), 32771, true, std::string(32771, 'x')});
    // One byte less of output turns the same match into a reach before the start.
    rows.push_back({"distance 32768 over 32767 bytes", far(32767, 29, 13, 8191), 32770, false, ""});
    rows.push_back({"distance symbol 30", far(32768, 30, 0, 0), 32771, false, ""});
    rows.push_back({"distance symbol 31", far(32768, 31, 0, 0), 32771, false, ""});
  }
  {
    // Dynamic blocks: 'a' (97), end of block (256), one distance code.
    const Alphabet literals(lengths_with(257, {{97, 1}, {256, 1}}));
    // Three codes of one bit cannot exist, as one bit tells only two symbols apart.
    const Alphabet over(lengths_with(257, {{97, 1}, {98, 1}, {256, 1}}));
    rows.push_back({"dynamic block with one distance code", dynamic_block(literals, Alphabet({1}), {97, 256}), 1, true,
                    "a"});
    // The block sends no match, yet a distance table without a single code is still refused.
    rows.push_back({"dynamic block with all distance lengths 0", dynamic_block(literals, Alphabet({0}), {97, 256}), 1,
                    false, ""});
    rows.push_back({"over-subscribed literal lengths", dynamic_block(over, Alphabet({1}), {97, 97}), 1, false, ""});
    rows.push_back({"over-subscribed distance lengths", dynamic_block(literals, Alphabet({1, 1, 1}), {97, 256}), 1,
                    false, ""});
  }
  {
    // An incomplete literal code ('a' 1 bit, end 2 bits, "11" unused).
    const Alphabet literals(lengths_with(257, {{97, 1}, {256, 2}}));
    rows.push_back({"incomplete literal code never walked into", dynamic_block(literals, Alphabet({1}), {97, 97, 256}),
                    2, true, "aa"});
    // After 'a' the decoder meets 11, which no symbol owns. Sixteen one bits are more than the
    // longest code, so the walk does not end merely because input ran out.
    rows.push_back({"incomplete literal code walked into", dynamic_block(literals, Alphabet({1}), {97}, 0xFFFF, 16), 2,
                    false, ""});
  }
  {
    // The largest header: 288 literal/length and 32 distance lengths.
    const Alphabet literals(lengths_with(288, {{97, 2}, {256, 2}, {257, 2}, {287, 2}}));
    // Distance symbol 31 is given a real code so that it can be decoded. The header itself is
    // valid, and only using symbol 31 or literal symbol 287 makes a row fail.
    const Alphabet distances(lengths_with(32, {{0, 1}, {31, 1}}));
    auto block = [&](const std::function<void(BitWriter&)>& body) {
      BitWriter w;
      dynamic_header(w, literals, distances);
      literals.put(w, 97);
      body(w);
      literals.put(w, 256);
      return w.bytes();
    };
    rows.push_back({"HLIT 288 and HDIST 32 in the header", block([](BitWriter&) {}), 1, true, "a"});
    rows.push_back({"HLIT 288: a match with distance code 0", block([&](BitWriter& w) {
                      literals.put(w, 257);
                      distances.put(w, 0);
                    }),
                    4, true, "aaaa"});
    rows.push_back({"HLIT 288: symbol 287 decoded", block([&](BitWriter& w) { literals.put(w, 287); }), 4, false,
                    ""});
    rows.push_back({"HDIST 32: distance symbol 31 decoded", block([&](BitWriter& w) {
                      literals.put(w, 257);
                      distances.put(w, 31);
                    }),
                    4, false, ""});
  }
  {
    // Code-length runs: 97 zeros, 'a', 138 + 10 + 10 zeros, end of block,
    // then the distance lengths fill HLIT + HDIST exactly or pass it.
    const Alphabet literals(lengths_with(257, {{97, 1}, {256, 1}}));
    auto block = [&](size_t hdist, const std::vector<LengthCode>& tail) {
      // The runs add up as 11 + 86 = 97 zeros, one length for 'a', then 138 + 10 + 10 = 158 zeros,
      // which reaches index 256 for the end of block. That fills all 257 literal lengths, so the
      // tail holds distance lengths only.
      std::vector<LengthCode> codes = {{18, 86}, {1}, {18, 127}, {17, 7}, {17, 7}, {1}};
      codes.insert(codes.end(), tail.begin(), tail.end());
      BitWriter w;
      dynamic_header_codes(w, true, 257, hdist, codes);
      literals.put(w, 97);
      literals.put(w, 256);
      return w.bytes();
    };
    rows.push_back({"code-length runs filling the header exactly", block(1, {{1}}), 1, true, "a"});
    // Symbol 16 with extra 0 repeats the 2 three times, giving exactly the 4 distance lengths
    // announced. In the next row extra 1 repeats it four times and makes 5.
    rows.push_back({"a repeat filling the header exactly", block(4, {{2}, {16, 0}}), 1, true, "a"});
    rows.push_back({"a repeat one past HLIT + HDIST", block(4, {{2}, {16, 1}}), 1, false, ""});
    rows.push_back({"a repeat past HLIT + HDIST", block(1, {{1}, {16, 0}}), 1, false, ""});
    rows.push_back({"a zero run past HLIT + HDIST", block(1, {{17, 0}}), 1, false, ""});
    rows.push_back({"a long zero run past HLIT + HDIST", block(1, {{18, 0}}), 1, false, ""});
    // The same lengths with the first three zeros sent as a repeat, which
    // has nothing before it to repeat.
    BitWriter first;
    // Three repeats and 11 + 83 = 94 zeros make the same 97 lengths as before. The accepted row
    // below differs only in sending 17 first, so the refusal comes from the leading 16 alone.
    dynamic_header_codes(first, true, 257, 1, {{16, 0}, {18, 83}, {1}, {18, 127}, {17, 7}, {17, 7}, {1}, {1}});
    literals.put(first, 97);
    literals.put(first, 256);
    rows.push_back({"a repeat 16 first", first.bytes(), 1, false, ""});
    BitWriter zeros_first;
    dynamic_header_codes(zeros_first, true, 257, 1, {{17, 0}, {18, 83}, {1}, {18, 127}, {17, 7}, {17, 7}, {1}, {1}});
    literals.put(zeros_first, 97);
    literals.put(zeros_first, 256);
    rows.push_back({"the same lengths with a zero run first", zeros_first.bytes(), 1, true, "a"});
  }
  {
    BitWriter w;
    // HCLEN is 15, so all 19 code-length lengths are sent, each as 0. That leaves no code with
    // which to read the lengths that follow.
    w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(15, 4);
    for (int i = 0; i < 19; ++i) w.bits(0, 3);
    w.bits(0, 16);
    rows.push_back({"code-length code lengths all 0", w.bytes(), 0, false, ""});
  }
  return rows;
}

TEST(ModInflate, HandBuiltStreams) {
  for (const StreamRow& row : stream_rows()) {
    SCOPED_TRACE(row.name);
    Bytes out;
    const bool ok = ours(row.stream, row.expected_size, out);
    EXPECT_EQ(ok, row.accepted);
    // A wrong verdict was already reported by the check above, so output is compared only where
    // both sides accept.
    if (ok && row.accepted) {
      EXPECT_EQ(std::string(out.begin(), out.end()), row.output);
    }
  }
}

// ---------------------------------------------------------------------------
// Table construction.

struct TableRow {
  const char* name;
  std::vector<uint8_t> lengths;
  bool accepted;
  std::vector<uint16_t> count;   // lengths 0.. as far as given, the rest 0
  // Holds the symbols that have a code, sorted by length and then by number. In the RFC row symbol
  // 5 has the only 2-bit code and leads, then 0 to 4 with 3 bits, then 6 and 7 with 4.
  std::vector<uint16_t> symbol;
};

TEST(ModInflate, BuildHuffman) {
  // One incomplete set, {1}, is accepted while over-subscribed ones are refused. In {2, 2, 2, 2,
  // 3} the four 2-bit codes use up all the space, so the fault appears only at length 3.
  const std::vector<TableRow> rows = {
      // RFC 1951's example: ABCDEFGH with lengths 3,3,3,3,3,2,4,4.
      {"the RFC example", {3, 3, 3, 3, 3, 2, 4, 4}, true, {0, 0, 1, 5, 2}, {5, 0, 1, 2, 3, 4, 6, 7}},
      {"symbols without a code counted at 0", {0, 2, 0, 2}, true, {2, 0, 2}, {1, 3}},
      {"complete one-bit code", {1, 1}, true, {0, 2}, {0, 1}},
      {"incomplete code", {1}, true, {0, 1}, {0}},
      {"length 15 is the last accepted", {15, 1}, true, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {1, 0}},
      {"length 16 is refused", {16, 1}, false, {}, {}},
      {"all lengths 0", {0, 0, 0}, false, {}, {}},
      {"no lengths", {}, false, {}, {}},
      {"over-subscribed", {1, 1, 1}, false, {}, {}},
      {"over-subscribed at a longer length", {2, 2, 2, 2, 3}, false, {}, {}},
  };
  for (const TableRow& row : rows) {
    SCOPED_TRACE(row.name);
    DeflateHuffman table;
    // Stale entries go in first, so a build that only appended would leave the two 9s at the front
    // and fail the symbol comparison.
    table.symbol = {9, 9};  // cleared by the build
    ASSERT_EQ(build_huffman(row.lengths, table), row.accepted);
    // Nothing is expected of the table's contents after a refusal.
    if (!row.accepted) continue;
    // All 16 counts are checked, including those the row leaves out, so a stray count at a longer
    // length is caught.
    for (size_t len = 0; len < 16; ++len) {
      EXPECT_EQ(table.count[len], len < row.count.size() ? row.count[len] : 0) << "length " << len;
    }
    EXPECT_EQ(table.symbol, row.symbol);
  }
}

}  // namespace
