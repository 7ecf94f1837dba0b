// The launcher's bounded text copy: every text it stores is cut to its field
// and terminated.
#pragma once
#include <cstddef>
#include <cstring>

#include "core/utf8_fit.h"

namespace TrelvanV4 {

// The label of a binding or hotkey with no key.
constexpr const char* kLauncherUnboundLabel = "(unbound)";
// Under a list of controller shortcuts: what their button names stand for.
constexpr const char* kLauncherPadShortcutButtons =
    "Controller shortcuts name the pad's own buttons (select is Back): they fire on those, whatever the bindings "
    "map them to.";

// Copies at most size - 1 bytes of src (null: empty) and terminates; nothing
// for a null or zero-sized destination.
inline void copy_str(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  const size_t n = src ? strnlen(src, size - 1) : 0;
  // memmove: a text may be copied onto itself (media re-identified from its own path).
  if (n) std::memmove(dst, src, n);
  dst[n] = '\0';
}

// Copies a path whole, or leaves dst empty when it does not fit: a cut path
// would name another file. True when copied whole.
inline bool copy_path_whole(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return false;
  const bool fits = !src || strnlen(src, size) < size;
  copy_str(dst, size, fits ? src : "");
  return fits;
}

// Like copy_str, but never leaves half a UTF-8 character at the cut.
inline void copy_utf8(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  const size_t n = src ? utf8_fit(src, std::strlen(src), size - 1) : 0;
  if (n) std::memmove(dst, src, n);
  dst[n] = '\0';
}

}  // namespace TrelvanV4
