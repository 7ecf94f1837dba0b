// zlib's raw deflate (no zlib or gzip framing) as a second implementation
// the package decoder's tests, fuzz target and benchmark compare against.
#pragma once
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zlib_oracle {

// Inflates into `out`; success is the end of the stream with exactly
// `expected` bytes out (bytes after the final block are ignored). `out`
// holds what was produced, at most expected + 1 bytes.
inline bool inflate_raw(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  out.resize(expected + 1);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const bool ok = rc == Z_STREAM_END && z.total_out == expected;
  out.resize(z.total_out);
  inflateEnd(&z);
  return ok;
}

// The raw deflate stream of the bytes at one level and strategy; empty when
// zlib refused.
inline std::vector<uint8_t> deflate_raw(const uint8_t* data, size_t size, int level, int strategy) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy) != Z_OK) return {};
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(size)));
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(rc == Z_STREAM_END ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}

}  // namespace zlib_oracle
