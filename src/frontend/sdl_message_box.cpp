// Start-up message boxes through SDL (see sdl_message_box.h).
#include "frontend/sdl_message_box.h"

#include <SDL.h>

#include <cstring>
#include <vector>

namespace {

bool inner_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

// Characters in bytes [begin, end).
size_t chars_in(const char* begin, const char* end) {
  size_t n = 0;
  for (const char* p = begin; p < end; ++p) n += inner_byte(static_cast<unsigned char>(*p)) ? 0 : 1;
  return n;
}

// Appends one line of text (no line feed) wrapped at `columns`.
void wrap_line(const char* begin, const char* end, size_t columns, std::string& out) {
  size_t used = 0;  // characters on the line being filled
  bool first = true;
  const char* p = begin;
  while (p <= end) {
    const char* space = static_cast<const char*>(std::memchr(p, ' ', size_t(end - p)));
    const char* word_end = space ? space : end;
    const size_t length = chars_in(p, word_end);
    if (!first && used + 1 + length <= columns) {
      out.push_back(' ');
      ++used;
    } else if (!first && (used > 0 || length > 0)) {
      out.push_back('\n');
      used = 0;
    }
    first = false;
    // A word wider than a line is cut at the width, on a character's first byte.
    const char* w = p;
    while (chars_in(w, word_end) + used > columns) {
      const char* cut = w;
      for (size_t n = used; n < columns && cut < word_end;) {
        ++cut;
        while (cut < word_end && inner_byte(static_cast<unsigned char>(*cut))) ++cut;
        ++n;
      }
      out.append(w, cut);
      out.push_back('\n');
      used = 0;
      w = cut;
    }
    out.append(w, word_end);
    used += chars_in(w, word_end);
    if (!space) break;
    p = space + 1;
  }
}

}  // namespace

std::string psx_sdl_box_wrap(const char* text, size_t columns) {
  std::string out;
  if (!text) return out;
  if (columns == 0) columns = 1;
  const char* p = text;
  const char* end = text + std::strlen(text);
  for (;;) {
    const char* feed = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    wrap_line(p, feed ? feed : end, columns, out);
    if (!feed) break;
    out.push_back('\n');
    p = feed + 1;
  }
  return out;
}

size_t psx_sdl_box_longest_line(const char* text) {
  size_t longest = 0;
  size_t line = 0;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\n') {
      line = 0;
      continue;
    }
    if (!inner_byte(static_cast<unsigned char>(*p)) && ++line > longest) longest = line;
  }
  return longest;
}

int psx_sdl_message_box(int kind, const char* title, const char* text) {
  Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
  if (kind == PSX_SDL_BOX_WARNING) flags = SDL_MESSAGEBOX_WARNING;
  if (kind == PSX_SDL_BOX_ERROR) flags = SDL_MESSAGEBOX_ERROR;
  const std::string lines = psx_sdl_box_wrap(text);
  return SDL_ShowSimpleMessageBox(flags, title ? title : "", lines.c_str(), nullptr) == 0 ? 0 : -1;
}
