// The raw-deflate decoder (RFC 1951, no zlib or gzip framing) the package
// installer expands ZIP entries with. The final size is known in advance from
// the ZIP central directory, so the decoder refuses, rather than guesses, any
// stream that does not produce exactly that many bytes. It decodes bytes held
// whole into one buffer, or a stream read in pieces into pieces handed on, so
// an entry of any size is expanded in a few hundred KiB.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace TrelvanV4 {

// Code lengths run 0..15 in deflate.
inline constexpr size_t kDeflateMaxCodeBits = 15;

// A canonical Huffman decoding table: code counts per length and the symbols
// in code order, enough to walk any code one bit at a time.
struct DeflateHuffman {
  uint16_t count[kDeflateMaxCodeBits + 1] = {};  // codes of each length; [0] counts symbols without a code
  std::vector<uint16_t> symbol;                  // coded symbols by length, then by symbol value
};

// Builds `table` from one code length per symbol (symbol order). Refuses a
// length above 15, all lengths 0 and an over-subscribed set; an incomplete
// code is accepted (its unused codes fail only when the data walks into them).
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& table);

// Decodes the `size` bytes at `data` into `out`, which holds exactly
// `expected_size` bytes on success. Never reads past `size` bytes nor writes
// past `expected_size`; bytes after the final block are ignored. On false the
// contents of `out` are unspecified.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected_size, std::vector<uint8_t>& out);

// The input of a streamed decode: fills at most `capacity` bytes at `to` and
// says how many in `got`, 0 once the stream has no more; false when reading
// failed (the reader keeps its own message).
using InflateRead = std::function<bool(uint8_t* to, size_t capacity, size_t& got)>;
// The output of a streamed decode, in order, at most kInflatePieceBytes at a
// time; false stops the decode (the writer keeps its own message).
using InflateWrite = std::function<bool(const uint8_t* data, size_t size)>;

// Input is read, and output handed on, this many bytes at a time; with the
// 32 KiB a back-reference may reach, that is all a streamed decode holds.
inline constexpr size_t kInflatePieceBytes = size_t(256) << 10;
inline constexpr size_t kInflateWindowBytes = size_t(32) << 10;

// Decodes the stream `read` gives into exactly `expected_size` bytes handed
// to `write`, with the refusals of inflate_deflate. Bytes read past the final
// block are ignored. On false, what was written before is not to be kept.
bool inflate_deflate_stream(const InflateRead& read, uint64_t expected_size, const InflateWrite& write);

}  // namespace TrelvanV4
