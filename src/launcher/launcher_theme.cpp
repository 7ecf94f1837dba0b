// Launcher theme presets and the software drawing primitives.
#include "launcher/launcher_theme.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace TrelvanV4 {

namespace {

// Turns a platform id into a complete launcher theme and draws simple shapes and text into pixel
// buffers the caller owns. An id goes through preset_for to a column number, and make_theme reads
// that column of the colour table and adds the values common to all presets. On the drawing side,
// outline, draw_text and a fully opaque rect end in fill_opaque, which clips before it writes;
// rect blends by itself for other alpha values. The tables are constant and nothing is kept
// between calls, so no call depends on an earlier one.
struct Rgb {
  float r, g, b;
};

// Preset order of the colour table's columns.
enum Preset { kPsx, kDefault, kN64, kNes, kGb, kGbc, kGba, kNds, kGenesis, kPresetCount };
// Sizes both the field list and the colour table. Raising it without adding an entry to each would
// leave a null member pointer and a black row.
constexpr int kPresetColourCount = 13;

// The colours that differ between presets, in record order, one column per
// preset (alpha is 1 for all of them).
constexpr ThemeColor LauncherTheme::*s_preset_fields[kPresetColourCount] = {
    &LauncherTheme::bg,        &LauncherTheme::bg_alt,     &LauncherTheme::panel,  &LauncherTheme::panel_alt,
    &LauncherTheme::control,   &LauncherTheme::control_hover, &LauncherTheme::border, &LauncherTheme::accent,
    &LauncherTheme::accent_dim, &LauncherTheme::on_accent, &LauncherTheme::highlight, &LauncherTheme::text,
    &LauncherTheme::text_dim,
};
// Row i belongs to s_preset_fields[i] and the columns follow Preset, so a reorder on one side must
// be made on the other. Row 7, column kNes (3), for example, is the NES accent {0.898, 0.196,
// 0.153}.
constexpr Rgb s_preset_colours[kPresetColourCount][kPresetCount] = {
    /* bg            */ {{0.039f, 0.047f, 0.078f}, {0.039f, 0.051f, 0.086f}, {0.075f, 0.078f, 0.086f}, {0.051f, 0.055f, 0.063f}, {0.043f, 0.055f, 0.031f}, {0.055f, 0.039f, 0.063f}, {0.047f, 0.043f, 0.09f}, {0.035f, 0.043f, 0.055f}, {0.035f, 0.047f, 0.075f}},
    /* bg_alt        */ {{0.063f, 0.078f, 0.122f}, {0.071f, 0.09f, 0.145f}, {0.106f, 0.11f, 0.122f}, {0.086f, 0.094f, 0.106f}, {0.071f, 0.09f, 0.051f}, {0.09f, 0.063f, 0.102f}, {0.082f, 0.075f, 0.145f}, {0.059f, 0.071f, 0.086f}, {0.059f, 0.082f, 0.129f}},
    /* panel         */ {{0.071f, 0.094f, 0.149f}, {0.078f, 0.102f, 0.157f}, {0.098f, 0.102f, 0.114f}, {0.098f, 0.106f, 0.118f}, {0.082f, 0.102f, 0.059f}, {0.102f, 0.071f, 0.114f}, {0.094f, 0.086f, 0.165f}, {0.075f, 0.086f, 0.102f}, {0.067f, 0.094f, 0.149f}},
    /* panel_alt     */ {{0.11f, 0.153f, 0.251f}, {0.125f, 0.165f, 0.243f}, {0.145f, 0.153f, 0.169f}, {0.149f, 0.161f, 0.18f}, {0.122f, 0.153f, 0.086f}, {0.157f, 0.106f, 0.176f}, {0.145f, 0.133f, 0.247f}, {0.114f, 0.133f, 0.157f}, {0.106f, 0.153f, 0.235f}},
    /* control       */ {{0.086f, 0.114f, 0.18f}, {0.106f, 0.137f, 0.208f}, {0.125f, 0.129f, 0.145f}, {0.125f, 0.137f, 0.153f}, {0.098f, 0.125f, 0.071f}, {0.129f, 0.09f, 0.145f}, {0.118f, 0.11f, 0.2f}, {0.094f, 0.11f, 0.129f}, {0.082f, 0.114f, 0.176f}},
    /* control_hover */ {{0.129f, 0.176f, 0.271f}, {0.145f, 0.188f, 0.278f}, {0.176f, 0.184f, 0.204f}, {0.173f, 0.188f, 0.212f}, {0.141f, 0.176f, 0.098f}, {0.18f, 0.125f, 0.204f}, {0.161f, 0.149f, 0.271f}, {0.133f, 0.165f, 0.192f}, {0.122f, 0.173f, 0.263f}},
    /* border        */ {{0.157f, 0.196f, 0.282f}, {0.169f, 0.208f, 0.314f}, {0.204f, 0.212f, 0.235f}, {0.2f, 0.216f, 0.239f}, {0.18f, 0.22f, 0.125f}, {0.235f, 0.161f, 0.263f}, {0.204f, 0.188f, 0.325f}, {0.204f, 0.235f, 0.267f}, {0.149f, 0.204f, 0.298f}},
    /* accent        */ {{0.18f, 0.49f, 1.0f}, {0.604f, 0.361f, 1.0f}, {0.878f, 0.227f, 0.184f}, {0.898f, 0.196f, 0.153f}, {0.545f, 0.675f, 0.059f}, {0.859f, 0.239f, 0.616f}, {0.463f, 0.427f, 0.945f}, {0.078f, 0.788f, 0.886f}, {0.09f, 0.635f, 0.902f}},
    /* accent_dim    */ {{0.102f, 0.353f, 0.839f}, {0.431f, 0.247f, 0.812f}, {0.686f, 0.145f, 0.114f}, {0.659f, 0.118f, 0.09f}, {0.376f, 0.51f, 0.098f}, {0.643f, 0.157f, 0.451f}, {0.325f, 0.29f, 0.741f}, {0.047f, 0.553f, 0.667f}, {0.055f, 0.451f, 0.702f}},
    /* on_accent     */ {{1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {0.043f, 0.055f, 0.031f}, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {0.02f, 0.043f, 0.055f}, {1.0f, 1.0f, 1.0f}},
    /* highlight     */ {{0.18f, 0.49f, 1.0f}, {0.604f, 0.361f, 1.0f}, {0.204f, 0.451f, 0.878f}, {0.898f, 0.196f, 0.153f}, {0.604f, 0.361f, 1.0f}, {0.604f, 0.361f, 1.0f}, {0.463f, 0.427f, 0.945f}, {0.329f, 0.573f, 0.929f}, {0.09f, 0.635f, 0.902f}},
    /* text          */ {{0.91f, 0.925f, 0.961f}, {0.925f, 0.933f, 0.965f}, {0.929f, 0.933f, 0.945f}, {0.925f, 0.925f, 0.933f}, {0.914f, 0.929f, 0.878f}, {0.937f, 0.918f, 0.945f}, {0.922f, 0.918f, 0.957f}, {0.925f, 0.941f, 0.957f}, {0.914f, 0.929f, 0.961f}},
    /* text_dim      */ {{0.494f, 0.541f, 0.639f}, {0.529f, 0.565f, 0.659f}, {0.541f, 0.557f, 0.596f}, {0.541f, 0.557f, 0.588f}, {0.545f, 0.573f, 0.475f}, {0.596f, 0.541f, 0.62f}, {0.525f, 0.51f, 0.647f}, {0.557f, 0.596f, 0.639f}, {0.498f, 0.545f, 0.643f}},
};
// Indexed by Preset as well: the switch is on for the default, NES and Genesis columns.
constexpr s32 s_preset_scanlines[kPresetCount] = {0, 1, 0, 1, 0, 0, 0, 0, 1};

// Every preset shares the status colours and the metrics.
LauncherTheme make_theme(Preset p) {
  LauncherTheme t{};
  for (int i = 0; i < kPresetColourCount; ++i) {
    const Rgb& c = s_preset_colours[i][p];
    // The member pointer picks the field to fill, so one loop serves all the colours that vary.
    t.*s_preset_fields[i] = ThemeColor{c.r, c.g, c.b, 1.0f};
  }
  t.ok = {0.275f, 0.89f, 0.608f, 1.0f};
  t.warn = {0.961f, 0.698f, 0.235f, 1.0f};
  t.focus = {0.22f, 0.882f, 0.902f, 1.0f};
  // Black at 18 percent, the one theme colour that is not fully opaque.
  t.scanline = {0.0f, 0.0f, 0.0f, 0.18f};
  t.space_xs = 4;
  t.space_s = 8;
  t.space_m = 16;
  t.space_l = 24;
  t.radius_s = 6;
  t.radius_l = 14;
  t.row_height = 44;
  t.font_size = 18;
  t.focus_width = 2.5f;
  t.scanlines = s_preset_scanlines[p];
  return t;
}

// Lower case has no glyphs of its own; draw_text maps it to upper case before the lookup.
constexpr int kGlyphCount = 64;  // space to '_'
// Drawn for characters outside the table. Some slots inside it, such as the one for '$', hold the
// same value and so look the same.
constexpr u64 kUnknownGlyph = 0x100420A2EULL;
// 35 bits per glyph: row r is bits 5r..5r+4, bit 5r+4 the leftmost column.
constexpr u64 s_glyphs[kGlyphCount] = {
    0x0,         0x100421084, 0x100420A2E, 0x15F52BEA,  0x100420A2E, 0x460821051, 0x100420A2E, 0x884,
    0x88842082,  0x208210888, 0x100420A2E, 0x84F9080,   0x10C600000, 0xF8000,     0x18C000000, 0x410820841,
    0x3A39ACE2E, 0x388421184, 0x7D041062E, 0x78217043E, 0x85F928C2,  0x7821F421F, 0x3A31F420E, 0x21082083F,
    0x3A317462E, 0x38217C62E, 0x8401080,   0x100420A2E, 0x88882082,  0x1F07C00,   0x208208888, 0x10041062E,
    0x100420A2E, 0x4631FC62E, 0x7A31F463E, 0x3A308422E, 0x7A318C63E, 0x7E10F421F, 0x4210F421F, 0x3E31BC22E,
    0x4631FC631, 0x38842108E, 0x325210847, 0x4654C5251, 0x7E1084210, 0x4631AD771, 0x46319D731, 0x3A318C62E,
    0x4210F463E, 0x36558C62E, 0x4654F463E, 0x78217420F, 0x10842109F, 0x3A318C631, 0x11518C631, 0x2AB5AC631,
    0x462A22A31, 0x108422A31, 0x7E082083F, 0x39084210E, 0x100420A2E, 0x38421084E, 0x100420A2E, 0x7C0000000,
};
static_assert(sizeof(s_glyphs) / sizeof(s_glyphs[0]) == kGlyphCount);

// Changes ASCII capitals only, whatever the locale; a terminator stays zero, which preset_for
// relies on.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The stride counts bytes, not pixels, so rows may carry padding. Widening y first keeps the
// product from overflowing an int.
u32* row_at(u32* pixels, int stride_bytes, int y) {
  return reinterpret_cast<u32*>(reinterpret_cast<u8*>(pixels) + ptrdiff_t(y) * stride_bytes);
}

// Clips a span to [0, limit): false when nothing is left.
bool clip(int& pos, int& len, int limit) {
  // The part before zero is taken off the length: pos -3, len 10, limit 5 becomes pos 0, len 7,
  // then len 5.
  if (pos < 0) {
    len += pos;
    pos = 0;
  }
  // Must come before the next line, so that limit - pos is positive there. Comparing len with that
  // difference also avoids the overflow that pos + len could have.
  if (pos >= limit) return false;
  if (len > limit - pos) len = limit - pos;
  // Zero and negative lengths end here, so callers need no check for empty shapes.
  return len >= 1;
}

// Position and size are by-value copies that clip adjusts in place, so the loop below sees only
// visible pixels. The top byte of colour is overridden.
void fill_opaque(u32* pixels, int width, int height, int stride, int x, int y, int w, int h, u32 colour) {
  if (!pixels || !clip(x, w, width) || !clip(y, h, height)) return;
  const u32 v = colour | 0xFF000000u;
  for (int r = 0; r < h; ++r) std::fill_n(row_at(pixels, stride, y + r) + x, w, v);
}

// Only the first three characters count, and never past the terminator.
Preset preset_for(const char* id) {
  if (!id) return kDefault;
  const char c = id[0];
  // All initials tested below lie in this range. An empty string also leaves here, before id[1]
  // would be read past its end.
  if (c < 'G' || c > 'p') return kDefault;
  const char c1 = fold(id[1]);
  // id[2] is read only when id[1] is not the terminator.
  const char c2 = c1 ? fold(id[2]) : '\0';
  const bool p = c == 'P' || c == 'p', g = c == 'G' || c == 'g', n = c == 'N' || c == 'n';
  if (p && c1 == 's') return kPsx;
  if (g && c1 == 'b' && c2 == 'a') return kGba;
  if (n && c1 == 'd' && c2 == 's') return kNds;
  if (n && c1 == '6' && c2 == '4') return kN64;
  if (n && c1 == 'e' && c2 == 's') return kNes;
  if (g && c1 == 'b' && c2 == 'c') return kGbc;
  // Has to follow the gba and gbc tests, since both also start with "gb". Any other third letter,
  // or none, ends up here.
  if (g && c1 == 'b') return kGb;
  if (g && c1 == 'e') return kGenesis;
  return kDefault;
}

}  // namespace

LauncherTheme launcher_theme_n64() { return make_theme(kN64); }
LauncherTheme launcher_theme_nes() { return make_theme(kNes); }
LauncherTheme launcher_theme_gbc() { return make_theme(kGbc); }
LauncherTheme launcher_theme_gb() { return make_theme(kGb); }
LauncherTheme launcher_theme_genesis() { return make_theme(kGenesis); }

// Cannot fail: preset_for gives a valid column for every id, null included.
LauncherTheme launcher_theme_by_name(const char* id) { return make_theme(preset_for(id)); }

void rect(u32* pixels, int width, int height, int stride_bytes, int x, int y, int w, int h, u32 colour, int alpha) {
  // Only exactly 255 takes this shortcut. Larger values are clamped below and blend to the same
  // pixels; zero or less keeps the destination's colour but still sets its alpha to 0xFF.
  if (alpha == 255) return fill_opaque(pixels, width, height, stride_bytes, x, y, w, h, colour);
  if (!pixels || !clip(x, w, width) || !clip(y, h, height)) return;
  // (a x source + (255 - a) x destination) / 255 per channel, red and blue
  // side by side in one word: each lane stays below 65536, and
  // (x + 1 + (x >> 8)) >> 8 is x / 255 truncated for every such x.
  const u32 a = u32(std::clamp(alpha, 0, 255)), ia = 255 - a;
  // The source half of the sum is the same for each pixel, so it is computed once. With source
  // 200, alpha 128 and destination 100 a channel gives 25600 + 12700 = 38300, and (38300 + 1 +
  // 149) >> 8 = 150.
  const u32 src_rb = (colour & 0xFF00FFu) * a, src_g = ((colour >> 8) & 0xFFu) * a;
  const auto blend = [=](u32 d) {
    u32 rb = src_rb + (d & 0xFF00FFu) * ia;
    u32 g = src_g + ((d >> 8) & 0xFFu) * ia;
    // A lane reaches at most 65025 + 1 + 254 = 65280, so blue never carries into red. The final
    // mask drops red's low byte, which the shift moves above blue.
    rb = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    g = (g + 1 + (g >> 8)) >> 8;
    return 0xFF000000u | rb | g << 8;
  };
  // Blocks of four pixels as sixteen 16-bit lanes, one per byte, which the
  // compiler turns into vector code; the same formula lane by lane. Alpha
  // lanes take 255 x 255 from the source and nothing from the destination.
  u16 src_lane[16], dst_scale[16];
  for (int k = 0; k < 16; ++k) {
    // Maps a byte's place in memory to its place in the 0xAARRGGBB word: on a little-endian
    // machine byte 0 is blue and byte 3 alpha, on a big-endian one the reverse.
    const int byte = std::endian::native == std::endian::little ? (k & 3) : 3 - (k & 3);
    const bool alpha_lane = byte == 3;
    src_lane[k] = u16(alpha_lane ? 255 * 255 : ((colour >> (8 * byte)) & 0xFFu) * a);
    dst_scale[k] = u16(alpha_lane ? 0 : ia);
  }
  for (int r = 0; r < h; ++r) {
    u32* px = row_at(pixels, stride_bytes, y + r) + x;
    int i = 0;
    for (; i + 4 <= w; i += 4) {
      u8 bytes[16];
      std::memcpy(bytes, px + i, sizeof bytes);
      for (int k = 0; k < 16; ++k) {
        // Fits 16 bits because the two weights add up to 255, which bounds the sum by 255 x 255 =
        // 65025.
        const u16 v = u16(src_lane[k] + bytes[k] * dst_scale[k]);
        bytes[k] = u8((v + 1 + (v >> 8)) >> 8);
      }
      std::memcpy(px + i, bytes, sizeof bytes);
    }
    // The zero to three pixels left over get the same arithmetic, so no seam shows where the
    // blocks end.
    for (; i < w; ++i) px[i] = blend(px[i]);
  }
}

// The strips overlap at the corners, which is harmless as they are opaque. Each is clipped
// separately, so an edge outside the buffer is left out, not moved to the border. The strips stay
// inside the rectangle only while t exceeds neither w nor h.
void outline(u32* pixels, int width, int height, int stride_bytes, int x, int y, int w, int h, int t, u32 colour) {
  fill_opaque(pixels, width, height, stride_bytes, x, y, w, t, colour);
  fill_opaque(pixels, width, height, stride_bytes, x, y + h - t, w, t, colour);
  fill_opaque(pixels, width, height, stride_bytes, x, y, t, h, colour);
  fill_opaque(pixels, width, height, stride_bytes, x + w - t, y, t, h, colour);
}

void draw_text(u32* pixels, int width, int height, int stride_bytes, int x, int y, int scale, u32 colour,
               const char* text, int right_limit) {
  if (!pixels || !text) return;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s; ++s) {
    unsigned c = *s;
    // Skipped without moving x, so a multi-byte UTF-8 character takes no room.
    if (c >= 0x80) continue;
    // Counts the five dot columns but not the gap after them: at scale 2 with a limit of 100, a
    // glyph at x = 90 is drawn and the next, at 102, ends the text.
    if (x + 5 * scale > right_limit) return;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    const int index = int(c) - 32;
    // Control characters give a negative index, so a newline draws the unknown glyph and does not
    // start a new line. An 'a' (97) has become 65 and reads slot 33.
    const u64 glyph = index >= 0 && index < kGlyphCount ? s_glyphs[index] : kUnknownGlyph;
    for (int r = 0; r < 7; ++r)
      for (int col = 0; col < 5; ++col)
        if (glyph >> (5 * r + 4 - col) & 1)
          fill_opaque(pixels, width, height, stride_bytes, x + col * scale, y + r * scale, scale, scale, colour);
    // Five columns of dots and one blank, for every character alike, space included.
    x += 6 * scale;
  }
}

}  // namespace TrelvanV4
