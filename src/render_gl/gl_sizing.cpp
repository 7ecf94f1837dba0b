// Surface sizing rules of the OpenGL renderer.
#include "render_gl/gl_sizing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Turns GPU limits, a memory budget and switch strings into the scales the renderer's surfaces
// get. gl_sizing_max_dim and gl_sizing_budget_bytes produce the two limits, and gl_sizing_decide
// searches downwards for the largest scale that passes both in fits. It does so once for the
// full-VRAM surface and once for a window tile, then chooses between them. No state is kept
// between calls.
constexpr u64 kMiB = 1ull << 20;
// A full-VRAM surface at scale n holds a 4-byte colour texel and a 4-byte
// depth-stencil texel per pixel of 1024n x 512n: 4 MiB per n².
constexpr u64 kFullSurfaceBytesPerScale2 = 4 * kMiB;
// A window tile (320 columns by 512 rows, colour plus depth-stencil) takes
// 1.25 MiB per n².
constexpr u64 kWindowTileBytesPerScale2 = 5 * kMiB / 4;
// Beyond this many MiB the value must end, so the product cannot overflow.
constexpr u64 kBudgetLastMiB = 16777216;

// Memory grows with n²: a full surface at 22 needs 4 * 484 = 1936 MiB and passes a 2048 MiB
// budget, while 23 needs 2116 and fails. Bits are only added to `reasons`, so it gathers the
// causes from each rejected scale.
bool fits(int n, int per_scale_side, int max_dim, u64 per_scale2, u64 budget, int* reasons) {
  const bool dim_ok = max_dim == 0 || static_cast<s64>(per_scale_side) * n <= max_dim;
  const bool mem_ok = budget == 0 || per_scale2 * static_cast<u64>(n) * n <= budget;
  if (reasons) {
    if (!dim_ok) *reasons |= kGlClampTextureLimit;
    if (!mem_ok) *reasons |= kGlClampMemoryBudget;
  }
  return dim_ok && mem_ok;
}

}  // namespace

int gl_sizing_max_dim(int max_texture, int max_renderbuffer, int viewport_w, int viewport_h,
                      const char* env_max_dim) {
  int m = max_texture;
  // The m < 1 case lets a positive limit replace an unknown one. Limits of 16384, 8192 and 16384 x
  // 16384 give 8192.
  if (max_renderbuffer > 0 && (m < 1 || m > max_renderbuffer)) m = max_renderbuffer;
  for (int v : {viewport_w, viewport_h}) {
    if (v > 0 && (m < 1 || m > v)) m = v;
  }
  if (m < 0) m = 0;
  if (env_max_dim) {
    const int wanted = std::atoi(env_max_dim);
    // Text without a leading number reads as 0 and is ignored. With no known GPU limit, the value
    // becomes the limit.
    if (wanted >= 1 && (m == 0 || wanted < m)) m = wanted;
  }
  return m;
}

u64 gl_sizing_budget_bytes(const char* env_budget_mb) {
  if (!env_budget_mb || !*env_budget_mb) return kGlDefaultBudgetBytes;
  u64 value = 0;
  for (const char* p = env_budget_mb; *p; ++p) {
    if (*p < '0' || *p > '9') return kGlDefaultBudgetBytes;
    value = value * 10 + static_cast<u64>(*p - '0');
    // "167772169" is accepted, since its first eight digits do not exceed the bound; "167772170"
    // falls back to the default.
    if (value > kBudgetLastMiB && p[1] != '\0') return kGlDefaultBudgetBytes;
  }
  return value * kMiB;
}

GlSizing gl_sizing_decide(int requested, int max_dim, u64 budget_bytes,
                          const char* env_hires_window, std::string* message) {
  GlSizing out{};
  const int r = std::max(requested, 1);
  const int k = std::min(r, kGlMaxScale);
  int reasons = r > kGlMaxScale ? kGlClampCeiling : 0;
  int full = 1;
  if (r < 2) {
    full = k;
  } else {
    // Scale 1 is never tested: it is the fallback when nothing larger fits.
    for (int n = k; n >= 2; --n) {
      if (fits(n, 1024, max_dim, kFullSurfaceBytesPerScale2, budget_bytes, &reasons)) {
        full = n;
        break;
      }
    }
  }
  out.scale = full;
  out.full_scale = full;
  out.clamp_reasons = reasons;

  const bool forced = env_hires_window && env_hires_window[0] == '1';
  const bool forbidden = env_hires_window && env_hires_window[0] == '0';
  int w = 0;
  if (r >= 2) {
    for (int n = k; n >= 2; --n) {
      // The tile's longer side is 512 rows, so it can reach twice the scale under the same size
      // limit. Passing null keeps these rejections out of the full surface's reasons.
      if (fits(n, 512, max_dim, kWindowTileBytesPerScale2, budget_bytes, nullptr)) {
        w = n;
        break;
      }
    }
  }
  const unsigned long long budget_mib = budget_bytes / kMiB;
  // Forcing the window still needs a tile scale of at least 2. For request 16, limit 8192 and a
  // 2048 MiB budget, full is 8 and w is 16, so the window turns on unless forbidden.
  if (!forbidden && w >= 2 && (w > full || forced)) {
    if (message) {
      *message += fmt::format(
          "trelvan: GL internal scale {}x: the full-VRAM surface stops at {}x here (GPU max texture "
          "{}, budget {} MiB); keeping VRAM at 1x and the displayed area at {}x (high-resolution "
          "window)\n",
          requested, full, max_dim, budget_mib, w);
    }
    out.window_on = 1;
    out.scale = w;
    out.full_scale = 1;
    out.clamp_reasons = w < requested ? 1 : 0;
  } else if (full != requested && message) {
    *message += fmt::format(
        "trelvan: GL internal scale {}x clamped to {}x ({}{}{}; GPU max texture {}, budget {} MiB)\n",
        requested, full, (reasons & kGlClampTextureLimit) ? "texture limit " : "",
        (reasons & kGlClampMemoryBudget) ? "memory budget " : "",
        (reasons & kGlClampCeiling) ? "ceiling " : "", max_dim, budget_mib);
  }
  return out;
}
