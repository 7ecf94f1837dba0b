// The raw-deflate decoder (RFC 1951, no zlib or gzip framing) the package
// installer expands ZIP entries with. The final size is known in advance from
// the ZIP central directory, so the decoder refuses, rather than guesses, any
// stream that does not produce exactly that many bytes.
#pragma once
#include <cstddef>
#include <cstdint>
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

}  // namespace TrelvanV4
