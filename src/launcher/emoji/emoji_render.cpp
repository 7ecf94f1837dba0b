// Colour emoji pictures: the flag sheet for flag pairs it holds, otherwise
// the colour-emoji font through FreeType's largest bitmap strike, shaped by
// HarfBuzz, composited on a premultiplied canvas and box-scaled to the
// requested height.
#include "launcher/emoji/emoji_render.h"

#include <errno.h>
#include <ft2build.h>
#include <unistd.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/player_file.h"
#include "launcher/emoji/emoji_flags.h"

namespace {

// The colour fonts tried when the player names none (or one that does not
// open), in this order.
constexpr const char* kFontPaths[] = {
    "/usr/share/fonts/noto/NotoColorEmoji.ttf",
    "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf",
    "/usr/share/fonts/google-noto-emoji/NotoColorEmoji.ttf",
    "/usr/share/fonts/google-noto/NotoColorEmoji.ttf",
    "/usr/share/fonts/TTF/NotoColorEmoji.ttf",
    "/usr/local/share/fonts/NotoColorEmoji.ttf",
    "/System/Library/Fonts/Apple Color Emoji.ttc",
};
// Strike height when neither the strike nor the selected size gives one: the
// ppem of the common colour-emoji strike.
constexpr int kFallbackStrikeHeight = 109;
// What the backend draws with (made at most once per process, never released).
struct FontBackend {
  bool init_attempted = false;
  FT_Library library = nullptr;
  FT_Face face = nullptr;  // null: unusable
  int strike_height = 0;   // pixels
  hb_font_t* shaper = nullptr;  // null: code points are looked up unshaped
};
FontBackend s_font;

struct BackendProbe {
  bool probed = false;
  bool available = false;
};
BackendProbe s_probe;

constexpr char kProbeText[] = "\xF0\x9F\x98\x80";  // U+1F600
constexpr int kProbeHeight = 16;

// FreeType reads the font through a descriptor opened by the player-file
// opener, so a path naming a FIFO or a device is refused instead of waiting.
struct FontStream {
  FT_StreamRec rec;  // first: FreeType hands back a pointer to it
  int fd;
};

unsigned long font_stream_read(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
  auto* s = static_cast<FontStream*>(stream->descriptor.pointer);
  if (count == 0) return offset <= stream->size ? 0 : 1;  // a seek: non-zero is an error
  if (offset >= stream->size) return 0;
  count = std::min(count, stream->size - offset);
  unsigned long done = 0;
  while (done < count) {
    const ssize_t n = pread(s->fd, buffer + done, count - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<unsigned long>(n);
  }
  return done;
}

void font_stream_close(FT_Stream stream) {
  auto* s = static_cast<FontStream*>(stream->descriptor.pointer);
  close(s->fd);
  delete s;
}

bool open_face(const char* path, FT_Face* face) {
  TrelvanV4::PlayerFileOpen file = TrelvanV4::player_file_open(path);
  if (file.fd < 0) return false;
  auto* s = new FontStream{};
  s->fd = file.fd;
  s->rec.descriptor.pointer = s;
  s->rec.size = static_cast<unsigned long>(file.size);
  s->rec.read = font_stream_read;
  s->rec.close = font_stream_close;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = &s->rec;
  // FreeType closes an outside stream (and so frees it) whether or not the
  // face opens.
  return FT_Open_Face(s_font.library, &args, 0, face) == 0;
}

void font_setup() {
  if (s_font.init_attempted) return;
  s_font.init_attempted = true;
  if (FT_Init_FreeType(&s_font.library) != 0) {
    s_font.library = nullptr;
    return;
  }
  FT_Face face = nullptr;
  const char* named = std::getenv(kEmojiFontEnv);
  if (!(named && *named && open_face(named, &face))) {
    face = nullptr;
    for (const char* path : kFontPaths)
      if (open_face(path, &face)) break;
  }
  if (!face) return;
  // Only the first font that opens is considered: a plain font found first
  // leaves the backend unusable rather than drawing monochrome outlines.
  if (!FT_HAS_COLOR(face) || face->num_fixed_sizes < 1 || !face->available_sizes) {
    FT_Done_Face(face);
    return;
  }
  int best = 0;
  for (int i = 1; i < face->num_fixed_sizes; ++i)
    if (face->available_sizes[i].height > face->available_sizes[best].height) best = i;
  if (FT_Select_Size(face, best) != 0) {
    FT_Done_Face(face);
    return;
  }
  int strike = face->available_sizes[best].height;
  if (strike <= 0) strike = int(face->size->metrics.height / 64);
  if (strike < 1) strike = kFallbackStrikeHeight;
  s_font.face = face;
  s_font.strike_height = strike;
  hb_font_t* shaper = hb_ft_font_create_referenced(face);
  if (shaper && shaper != hb_font_get_empty()) {
    s_font.shaper = shaper;
  } else if (shaper) {
    hb_font_destroy(shaper);
  }
}

bool skipped_unshaped(u32 cp) {
  return cp == 0x200D || cp == 0x20E3 || cp == 0xFE0F || (cp >= 0x1F3FB && cp <= 0x1F3FF) ||
         (cp >= 0xE0020 && cp <= 0xE007F);
}

// Walks the text the way the unshaped lookup reads it: the lead byte gives
// the length and continuation bytes are taken as they are. `visit` returns
// false to stop.
template <typename Visit>
void walk_unshaped(const char* text, size_t length, Visit visit) {
  const auto* b = reinterpret_cast<const u8*>(text);
  for (size_t at = 0; at < length;) {
    const u8 lead = b[at];
    size_t count = 0;
    u32 cp = 0;
    if (lead < 0x80) {
      count = 1;
      cp = lead;
    } else if (lead >= 0xC0 && lead < 0xE0) {
      count = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      count = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF8) {
      count = 4;
      cp = lead & 0x07;
    }
    if (count == 0 || count > length - at) {
      count = 1;
      cp = 0xFFFD;
    } else {
      for (size_t i = 1; i < count; ++i) cp = cp << 6 | (b[at + i] & 0x3F);
    }
    at += count;
    if (!skipped_unshaped(cp) && !visit(cp)) return;
  }
}

int shape_glyphs(const char* text, size_t length, EmojiGlyph* out, int capacity) {
  if (length > size_t(INT_MAX)) return 0;
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text, int(length), 0, int(length));
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
  hb_buffer_set_script(buffer, HB_SCRIPT_COMMON);
  hb_buffer_set_language(buffer, hb_language_from_string("en", -1));
  hb_shape(s_font.shaper, buffer, nullptr, 0);
  unsigned int infos_count = 0, positions_count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &infos_count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &positions_count);
  int count = 0;
  for (unsigned int i = 0; i < infos_count && i < positions_count && count < capacity; ++i) {
    if (infos[i].codepoint == 0) continue;
    out[count++] = {infos[i].codepoint, positions[i].x_advance / 64};
  }
  hb_buffer_destroy(buffer);
  return count;
}

int unshaped_glyphs(const char* text, size_t length, EmojiGlyph* out, int capacity) {
  int count = 0;
  walk_unshaped(text, length, [&](u32 cp) {
    if (count >= capacity) return false;
    const FT_UInt index = FT_Get_Char_Index(s_font.face, cp);
    if (index != 0) out[count++] = {index, 0};
    return count < capacity;
  });
  return count;
}

// A glyph's picture on the canvas: source-over in premultiplied form.
void composite(const FT_Bitmap& bitmap, s64 top_row, s64 left_column, u8* canvas, s64 width, s64 height) {
  const s64 rows = bitmap.rows, columns = bitmap.width;
  const s64 pitch = bitmap.pitch;
  if (rows < 1 || columns < 1 || !bitmap.buffer) return;
  if ((pitch < 0 ? -pitch : pitch) < columns * 4) return;
  const s64 r_end = std::min(rows, height - top_row);
  const s64 c_begin = std::max<s64>(0, -left_column);
  const s64 c_end = std::min(columns, width - left_column);
  if (r_end < 1 || c_begin >= c_end) return;
  // A negative pitch means the rows run bottom to top in memory.
  const u8* first_row = pitch >= 0 ? bitmap.buffer : bitmap.buffer + (rows - 1) * -pitch;
  for (s64 r = 0; r < r_end; ++r) {
    const u8* src = first_row + r * pitch + c_begin * 4;
    u8* dst = canvas + ((top_row + r) * width + left_column + c_begin) * 4;
    for (s64 c = c_begin; c < c_end; ++c, src += 4, dst += 4) {
      const u8 rgba[4] = {src[2], src[1], src[0], src[3]};  // from BGRA
      // Most pixels land on empty canvas or are opaque or empty themselves:
      // the general formula gives the source, or leaves the canvas, there.
      if ((rgba[0] | rgba[1] | rgba[2] | rgba[3]) == 0) continue;
      if (rgba[3] == 255 || (dst[0] | dst[1] | dst[2] | dst[3]) == 0) {
        std::memcpy(dst, rgba, 4);
        continue;
      }
      const u32 keep = 255u - rgba[3];
      for (int k = 0; k < 4; ++k) dst[k] = u8(std::min<u32>(255u, rgba[k] + dst[k] * keep / 255u));
    }
  }
}

// Box-scales the premultiplied canvas to the output, un-premultiplying.
bool scale_canvas(const std::vector<u8>& canvas, s64 width, s64 height, int out_height, EmojiImage* out) {
  const float s = float(out_height) / float(height);
  const float out_width_f = float(width) * s + 0.5f;
  if (!(out_width_f < float(kEmojiMaxSide + 1))) return false;
  const s64 out_width = std::max<s64>(1, s64(out_width_f));
  if (!emoji_image_alloc(out, out_width, out_height)) return false;
  auto span = [s](s64 i, s64 size, s64* begin, s64* end) {
    const s64 b = s64(float(i) / s);
    *begin = b;
    *end = std::min(size, std::max(s64(float(i + 1) / s), b + 1));
  };
  u8* dst = out->pixels;
  for (s64 r = 0; r < out_height; ++r) {
    s64 y0 = 0, y1 = 0;
    span(r, height, &y0, &y1);
    for (s64 c = 0; c < out_width; ++c, dst += 4) {
      s64 x0 = 0, x1 = 0;
      span(c, width, &x0, &x1);
      if (y0 >= y1 || x0 >= x1) continue;
      // A box can span the whole 4096 x 4096 canvas: its sums need 64 bits.
      u64 red = 0, green = 0, blue = 0, alpha_sum = 0;
      for (s64 y = y0; y < y1; ++y) {
        const u8* p = canvas.data() + (y * width + x0) * 4;
        for (s64 x = x0; x < x1; ++x, p += 4) {
          red += p[0];
          green += p[1];
          blue += p[2];
          alpha_sum += p[3];
        }
      }
      const u64 n = u64((y1 - y0) * (x1 - x0));
      const u64 alpha = alpha_sum / n;
      dst[3] = u8(alpha);
      if (alpha_sum < n) continue;  // alpha 0: the colours stay 0
      dst[0] = u8(std::min<u64>(255, red / n * 255 / alpha));
      dst[1] = u8(std::min<u64>(255, green / n * 255 / alpha));
      dst[2] = u8(std::min<u64>(255, blue / n * 255 / alpha));
    }
  }
  return true;
}

}  // namespace

int emoji_font_glyphs(const char* text, size_t length, EmojiGlyph* out, int capacity) {
  font_setup();
  if (!s_font.face) return -1;
  if (!text || !out) return 0;
  capacity = std::min(capacity, kEmojiMaxGlyphs);
  if (capacity <= 0) return 0;
  return s_font.shaper ? shape_glyphs(text, length, out, capacity) : unshaped_glyphs(text, length, out, capacity);
}

int emoji_font_strike_height(void) {
  font_setup();
  return s_font.face ? s_font.strike_height : 0;
}

size_t emoji_unshaped_code_points(const char* text, size_t length, u32* out, size_t capacity) {
  size_t count = 0;
  if (!text) return 0;
  walk_unshaped(text, length, [&](u32 cp) {
    if (out && count < capacity) out[count] = cp;
    ++count;
    return true;
  });
  return count;
}

int riravu_emoji_render_freetype(const char* text, size_t length, int pixel_height, EmojiImage* out) {
  if (!out) return 0;
  emoji_image_clear(out);
  if (!text || length == 0 || pixel_height <= 0) return 0;
  EmojiGlyph glyphs[kEmojiMaxGlyphs];
  const int count = emoji_font_glyphs(text, length, glyphs, kEmojiMaxGlyphs);
  if (count <= 0 || pixel_height > kEmojiMaxSide) return 0;
  FT_Face face = s_font.face;
  // The canvas is as wide as the advances; a glyph without one from shaping
  // takes the loaded glyph's own. Every glyph is loaded again below to draw,
  // and a glyph that does not load fails the whole render.
  s64 canvas_width = 0;
  for (int i = 0; i < count; ++i) {
    if (glyphs[i].advance < 1) {
      if (FT_Load_Glyph(face, glyphs[i].index, FT_LOAD_COLOR) != 0) return 0;
      s64 advance = s64(face->glyph->advance.x / 64);
      if (advance < 1) advance = s64(face->glyph->bitmap.width);
      glyphs[i].advance = s32(std::clamp<s64>(advance, 0, kEmojiMaxSide + 1));
    }
    canvas_width += glyphs[i].advance;
  }
  const s64 canvas_height = s_font.strike_height;
  if (canvas_width < 1 || canvas_height < 1) return 0;
  // Both sizes come from the font file; bounded here, the canvas size below
  // cannot wrap.
  if (canvas_width > kEmojiMaxSide || canvas_height > kEmojiMaxSide) return 0;
  std::vector<u8> canvas;
  try {
    canvas.assign(size_t(canvas_width) * size_t(canvas_height) * 4, 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  const s64 ascender = s64(face->size->metrics.ascender / 64);
  s64 pen = 0;
  for (int i = 0; i < count; ++i) {
    if (FT_Load_Glyph(face, glyphs[i].index, FT_LOAD_COLOR) != 0) return 0;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
    // A glyph that cannot be drawn in colour leaves its advance blank at the
    // end, the pen not moving past it.
    if (slot->bitmap.pixel_mode != FT_PIXEL_MODE_BGRA) continue;
    composite(slot->bitmap, std::max<s64>(0, ascender - slot->bitmap_top), pen + slot->bitmap_left, canvas.data(),
              canvas_width, canvas_height);
    pen += glyphs[i].advance;
  }
  return scale_canvas(canvas, canvas_width, canvas_height, pixel_height, out) ? 1 : 0;
}

int riravu_emoji_render_win32(const char*, size_t, int, EmojiImage* out) {
  emoji_image_clear(out);
  return 0;
}

namespace {

void probe_backend() {
  if (s_probe.probed) return;
  s_probe.probed = true;
  EmojiImage image{};
  s_probe.available = riravu_emoji_render_freetype(kProbeText, sizeof kProbeText - 1, kProbeHeight, &image) == 1;
  riravu_emoji_free(&image);
}

}  // namespace

int riravu_emoji_render(const char* text, size_t length, int pixel_height, EmojiImage* out) {
  if (!out) return 0;
  emoji_image_clear(out);
  if (!text || length == 0 || pixel_height <= 0) return 0;
  char first = 0, second = 0;
  if (riravu_emoji_flags_code(text, length, &first, &second) && riravu_emoji_flags_has(first, second))
    return riravu_emoji_flags_render(first, second, pixel_height, out);
  probe_backend();
  if (!s_probe.available) return 0;
  return riravu_emoji_render_freetype(text, length, pixel_height, out);
}

int riravu_emoji_backend_available(void) {
  probe_backend();
  return s_probe.available ? 1 : 0;
}

const char* riravu_emoji_backend_name(void) {
  return riravu_emoji_backend_available() ? riravu_emoji_freetype_name() : "none";
}

const char* riravu_emoji_freetype_name(void) { return "freetype+harfbuzz"; }
