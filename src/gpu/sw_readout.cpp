// Read-out of the software backend's pictures as 0xFFRRGGBB for presentation,
// screenshots and the debug server: the 1x VRAM, its scaled copy and the
// native-wide surfaces. Bit 15 is ignored; channels widen by bit replication.
#include <algorithm>

#include "gpu/sw_raster_internal.h"

namespace {

inline u32 to_argb(u16 p) {
  const u32 r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
  return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) |
         ((b << 3) | (b >> 2));
}

inline u32* out_row(u32* dst, int stride_bytes, int i) {
  return reinterpret_cast<u32*>(reinterpret_cast<u8*>(dst) + (ptrdiff_t)i * stride_bytes);
}

// Converts n pixels; a plain loop over contiguous pixels, so it vectorises.
void to_argb_run(const u16* src, u32* out, int n) {
  for (int j = 0; j < n; ++j) out[j] = to_argb(src[j]);
}

// Converts w pixels of a row that wraps at `width`, starting at column x
// (0 <= x < width): at most two contiguous runs per wrap.
void to_argb_wrapped(const u16* row, int width, int x, u32* out, int w) {
  while (w > 0) {
    const int n = std::min(w, width - x);
    to_argb_run(row + x, out, n);
    out += n;
    w -= n;
    x = 0;
  }
}

int wide_slot_for(int display_x) {
  const int slot = gr_wide_book_find(g_sw.wide_key, display_x);
  return slot >= 0 && g_sw.wide_surface[slot] ? slot : -1;
}

}  // namespace

int sw_render_display(u32* dst, int stride_bytes, int x, int y, int w, int h) {
  if (w <= 0 || h <= 0 || !dst) return 0;
  for (int i = 0; i < h; ++i) {
    const u16* row = g_sw.vram + (size_t)((y + i) & 511) * kSwVramWidth;
    to_argb_wrapped(row, kSwVramWidth, x & (kSwVramWidth - 1), out_row(dst, stride_bytes, i), w);
  }
  return w * h;
}

int sw_render_display_hires(u32* dst, int stride_bytes, int x, int y, int w, int h) {
  if (!g_sw.scaled || g_sw.scale <= 1) return sw_render_display(dst, stride_bytes, x, y, w, h);
  if (w <= 0 || h <= 0 || !dst) return 0;
  const int s = g_sw.scale, W = g_sw.scaled_w, H = g_sw.scaled_h;
  const int x0 = ((x * s) % W + W) % W, y0 = ((y * s) % H + H) % H;
  for (int i = 0; i < h * s; ++i) {
    const u16* row = g_sw.scaled + (size_t)((y0 + i) % H) * W;
    to_argb_wrapped(row, W, x0, out_row(dst, stride_bytes, i), w * s);
  }
  return w * h * s * s;
}

int sw_render_wide_display(u32* dst, int stride_bytes, int display_x, int y, int h) {
  const int slot = wide_slot_for(display_x);
  const int s = g_sw.scale;
  if (slot < 0 || !dst || g_sw.wide_width <= 0 || h * s < 1) return 0;
  // A surface not drawn for this frame is never shown: the caller shows
  // the 4:3 picture instead.
  if (!gr_wide_book_take_for_present(&g_sw.wide_book, slot, y, h)) return 0;
  const u16* surf = g_sw.wide_surface[slot];
  const int wd = g_sw.wide_width * s, rows = kSwVramHeight * s;
  // A shaken display start shows its buffer's surface moved by the shake;
  // what moves in from beyond the surface is black.
  const int shift = std::clamp(s * gr_wide_start_offset(display_x, g_sw.wide_key[slot]), -wd, wd);
  const int c0 = std::max(0, -shift), c1 = std::min(wd, wd - shift);
  for (int i = 0; i < h * s; ++i) {
    const int r = std::clamp(s * y + i, 0, rows - 1);
    u32* out = out_row(dst, stride_bytes, i);
    std::fill(out, out + c0, 0xFF000000u);
    to_argb_run(surf + (size_t)r * wd + c0 + shift, out + c0, c1 - c0);
    std::fill(out + c1, out + wd, 0xFF000000u);
  }
  return s * s * g_sw.wide_width * h;
}

int sw_wide_dump_full(u32* dst, int capacity, int* w_out, int* h_out, int display_x) {
  const int slot = wide_slot_for(display_x);
  const u16* surf = slot >= 0 ? g_sw.wide_surface[slot] : nullptr;
  const int s = g_sw.scale;
  if (!surf || g_sw.wide_width <= 0) return 0;
  const int wd = g_sw.wide_width * s, ht = kSwVramHeight * s;
  if (!dst || (s64)capacity < (s64)wd * ht) return 0;
  for (int r = 0; r < ht; ++r) to_argb_run(surf + (s64)r * wd, dst + (s64)r * wd, wd);
  if (w_out) *w_out = wd;
  if (h_out) *h_out = ht;
  return wd * ht;
}
