// File paths a debug client names for the files a command writes. A path has
// at most kDebugClientPathMax characters; buffers that read one hold two bytes
// more (one past the limit and the terminator), so a longer path is seen and
// refused instead of being written under a shortened name.
#pragma once
#include <cstddef>
#include <cstring>

inline constexpr size_t kDebugClientPathMax = 511;
inline constexpr size_t kDebugClientPathBuffer = kDebugClientPathMax + 2;

// True when path is within the limit.
inline bool debug_client_path_fits(const char* path) { return std::strlen(path) <= kDebugClientPathMax; }
