// Whole-piece writer for the widescreen debug dumps (JSON members the caller
// wraps in braces). A piece is kept only when it fits whole with `reserve`
// bytes still free for the pieces that must close the text, plus the NUL, so
// a small buffer gets fewer entries but never half of one: what is written
// always parses.
#pragma once
#include <fmt/format.h>

#include <cstddef>
#include <utility>

struct WsJsonPieces {
  char* buffer;
  int size;  // bytes of buffer, the NUL included (at least 1)
  int len;   // bytes written, buffer[len] is the NUL

  // Appends the formatted piece; false (nothing kept) when it does not fit.
  template <typename... Args>
  bool put(int reserve, fmt::format_string<Args...> format, Args&&... args) {
    const int room = size - 1 - len - reserve;
    if (room <= 0) return false;
    const auto out = fmt::format_to_n(buffer + len, static_cast<size_t>(room), format, std::forward<Args>(args)...);
    if (out.size <= static_cast<size_t>(room)) len += static_cast<int>(out.size);
    buffer[len] = '\0';
    return out.size <= static_cast<size_t>(room);
  }
};
