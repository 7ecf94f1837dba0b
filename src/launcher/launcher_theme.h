// The launcher's look in one record (colours, size metrics, scanline switch),
// its presets by platform id, and the three software drawing primitives the
// runtime menu uses on 32-bit ARGB pixel buffers. Pure computation on caller
// memory: nothing allocated, nothing shared.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

namespace TrelvanV4 {

struct ThemeColor {
  float r, g, b, a;
};

struct LauncherTheme {
  ThemeColor bg, bg_alt, panel, panel_alt, control, control_hover, border, accent, accent_dim, on_accent, highlight,
      text, text_dim, ok, warn, focus, scanline;
  float space_xs, space_s, space_m, space_l, radius_s, radius_l, row_height, font_size, focus_width;
  s32 scanlines;
};
static_assert(sizeof(LauncherTheme) == 17 * 16 + 9 * 4 + 4);
static_assert(offsetof(LauncherTheme, space_xs) == 272 && offsetof(LauncherTheme, scanlines) == 308);

// "psx" and "PSX" give the psx preset; null, unknown ids and "snes" the default.
LauncherTheme launcher_theme_by_name(const char* platform_id);
LauncherTheme launcher_theme_n64();
LauncherTheme launcher_theme_nes();
LauncherTheme launcher_theme_gbc();
LauncherTheme launcher_theme_gb();
LauncherTheme launcher_theme_genesis();

// Pixels are 0xAARRGGBB; colours are 0x00RRGGBB and every pixel written gets
// alpha 0xFF. All three clip to the buffer.
void rect(u32* pixels, int width, int height, int stride_bytes, int x, int y, int w, int h, u32 colour, int alpha);
void outline(u32* pixels, int width, int height, int stride_bytes, int x, int y, int w, int h, int thickness,
             u32 colour);
// ASCII in the built-in 5 x 7 font, each dot scale x scale; stops before a
// glyph that would pass right_limit; bytes of 0x80 and above are skipped.
void draw_text(u32* pixels, int width, int height, int stride_bytes, int x, int y, int scale, u32 colour,
               const char* text, int right_limit);

}  // namespace TrelvanV4
