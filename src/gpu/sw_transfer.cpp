// Fills, VRAM-to-VRAM copies and CPU transfers of the software backend. They
// address VRAM directly (wrapping at 1024 x 512, no draw area) and keep the
// scaled surface in step; the wide surfaces see only primitives.
#include <algorithm>
#include <cstring>

#include "gpu/sw_raster_internal.h"

namespace {

inline u16* vram_row(int y) { return g_sw.vram + (size_t)(y & 511) * kSwVramWidth; }

inline void note_vram_row(int y) {
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y & 511);
}

// Writes n pixels of src into VRAM row y from column x, wrapping at 1024.
void put_row_wrapped(int x, int y, const u16* src, int n) {
  u16* row = vram_row(y);
  x &= 1023;
  const int first = std::min(n, kSwVramWidth - x);
  std::memcpy(row + x, src, (size_t)first * 2);
  if (n > first) std::memcpy(row, src + first, (size_t)(n - first) * 2);
}

void get_row_wrapped(int x, int y, u16* dst, int n) {
  const u16* row = vram_row(y);
  x &= 1023;
  const int first = std::min(n, kSwVramWidth - x);
  std::memcpy(dst, row + x, (size_t)first * 2);
  if (n > first) std::memcpy(dst + first, row, (size_t)(n - first) * 2);
}

void rebuild_scaled_from_vram() {
  if (!g_sw.scaled) return;
  const int s = g_sw.scale, W = g_sw.scaled_w;
  for (int y = 0; y < kSwVramHeight; ++y) {
    const u16* src = vram_row(y);
    u16* first = g_sw.scaled + (size_t)y * s * W;
    for (int x = 0; x < kSwVramWidth; ++x) std::fill(first + x * s, first + x * s + s, src[x]);
    for (int i = 1; i < s; ++i) std::memcpy(first + (size_t)i * W, first, (size_t)W * 2);
  }
}

}  // namespace

void sw_fill_rect(int x, int y, int w, int h, u16 colour) {
  // Filling a wrapped column or row twice gives the same picture, so the
  // loops stop at one VRAM width and height.
  const int cols = std::min(w, kSwVramWidth), rows = std::min(h, kSwVramHeight);
  if (cols > 0 && rows > 0) {
    const int x0 = x & 1023;
    const int first = std::min(cols, kSwVramWidth - x0);
    for (int i = 0; i < rows; ++i) {
      u16* row = vram_row(y + i);
      sw_fill_pixels(row + x0, first, colour);
      if (cols > first) sw_fill_pixels(row, cols - first, colour);
    }
  }
  gpu_vram_dirty_mark_rect(x & 1023, y & 511, w, h);
  if (g_sw.scaled && cols > 0 && rows > 0) {
    const int s = g_sw.scale, W = g_sw.scaled_w, H = g_sw.scaled_h;
    const int bx = (x & 1023) * s, by = (y & 511) * s;
    const int span = cols * s;
    const int first = std::min(span, W - bx);
    // Every target row gets the same spans: fill the first, copy it on.
    const u16* model = g_sw.scaled + (size_t)(by % H) * W;
    for (int i = 0; i < rows * s; ++i) {
      u16* row = g_sw.scaled + (size_t)((by + i) % H) * W;
      if (i == 0) {
        std::fill(row + bx, row + bx + first, colour);
        if (span > first) std::fill(row, row + (span - first), colour);
        continue;
      }
      std::memcpy(row + bx, model + bx, (size_t)first * sizeof(u16));
      if (span > first) std::memcpy(row, model, (size_t)(span - first) * sizeof(u16));
    }
  }
}

void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (w <= 0) {
    for (int i = 0; i < h; ++i) note_vram_row(dy + i);
    return;
  }
  // One VRAM row is the most a row can hold; wider requests would only repeat
  // the same columns.
  w = std::min(w, kSwVramWidth);
  u16 line[kSwVramWidth];
  u16* scratch = sw_scaled_copy_scratch();
  const int s = g_sw.scale, W = g_sw.scaled_w, H = g_sw.scaled_h;
  const bool check = g_sw.mask_check != 0;
  const u16 set = g_sw.mask_set ? 0x8000 : 0;
  for (int i = 0; i < h; ++i) {
    const int sr = (sy + i) & 511, dr = (dy + i) & 511;
    // The whole source row is read before the destination row is written,
    // so overlap within a row is safe.
    get_row_wrapped(sx, sr, line, w);
    if (scratch) {
      for (int bi = 0; bi < s; ++bi) {
        const u16* srow = g_sw.scaled + (size_t)((sr * s + bi) % H) * W;
        u16* out = scratch + (size_t)bi * w * s;
        for (int j = 0; j < w; ++j) {
          const int col = ((sx + j) & 1023) * s;
          for (int bj = 0; bj < s; ++bj) out[j * s + bj] = srow[col + bj];
        }
      }
    }
    u16* drow = vram_row(dr);
    if (!check && !set && !scratch) {
      put_row_wrapped(dx, dr, line, w);
    } else {
      for (int j = 0; j < w; ++j) {
        const int col = (dx + j) & 1023;
        if (check && (drow[col] & 0x8000)) continue;
        drow[col] = line[j] | set;
        if (scratch) {
          for (int bi = 0; bi < s; ++bi) {
            u16* out = g_sw.scaled + (size_t)((dr * s + bi) % H) * W;
            const u16* in = scratch + (size_t)bi * w * s + j * s;
            for (int bj = 0; bj < s; ++bj) out[col * s + bj] = in[bj] | set;
          }
        }
      }
    }
    note_vram_row(dr);
  }
}

void sw_vram_write(int x, int y, u16 pixel) {
  vram_row(y)[x & 1023] = pixel;
  note_vram_row(y);
  sw_scaled_put_block(x, y, pixel);
}

u16 sw_vram_read(int x, int y) { return vram_row(y)[x & 1023]; }

void sw_vram_transfer_in(int x, int y, int w, int h, const u16* src) {
  if (w < 1 || h < 1 || !src) return;
  if (x == 0 && y == 0 && w == kSwVramWidth && h == kSwVramHeight) {
    std::memmove(g_sw.vram, src, (size_t)kSwVramWidth * kSwVramHeight * 2);
    gpu_vram_dirty_mark_all();
    rebuild_scaled_from_vram();
    return;
  }
  for (int i = 0; i < h; ++i) {
    const u16* in = src + (size_t)i * w;
    // A row longer than VRAM wraps onto itself; its last 1024 pixels win.
    if (w > kSwVramWidth) {
      const int skip = w - kSwVramWidth;
      put_row_wrapped(x + skip, y + i, in + skip, kSwVramWidth);
    } else {
      put_row_wrapped(x, y + i, in, w);
    }
    note_vram_row(y + i);
    if (g_sw.scaled)
      for (int j = 0; j < w; ++j) sw_scaled_put_block(x + j, y + i, in[j]);
  }
}

void sw_vram_transfer_out(int x, int y, int w, int h, u16* dst) {
  if (w < 1 || h < 1 || !dst) return;
  for (int i = 0; i < h; ++i) {
    u16* out = dst + (size_t)i * w;
    for (int j = 0; j < w; j += kSwVramWidth) {
      get_row_wrapped(x + j, y + i, out + j, std::min(kSwVramWidth, w - j));
    }
  }
}
