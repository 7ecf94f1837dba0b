// Small helpers every disc-image reader shares: big-endian fields (CHD
// headers and maps), positional reads that either finish or fail, and ASCII
// case folding for names on discs and in cue sheets (never the locale's).
#pragma once
#include <cstddef>
#include <string>

#include "core/psx_types.h"

namespace TrelvanV4 {

inline u32 disc_be16(const u8* p) { return (u32(p[0]) << 8) | p[1]; }
inline u32 disc_be32(const u8* p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3]; }
inline u64 disc_be48(const u8* p) { return (u64(disc_be32(p)) << 16) | disc_be16(p + 4); }
inline u64 disc_be64(const u8* p) { return (u64(disc_be32(p)) << 32) | disc_be32(p + 4); }

// Reads exactly `len` bytes at `offset`, retrying short reads; false on an
// error or the end of the file.
bool disc_pread_all(int fd, u64 offset, void* dst, size_t len);

inline char disc_ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
std::string disc_ascii_upper_copy(std::string s);
bool disc_ascii_equals_ci(const std::string& a, const std::string& b);

}  // namespace TrelvanV4
