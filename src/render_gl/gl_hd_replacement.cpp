// Replacement textures live in a 64-entry cache; a texture still referenced
// by a queued batch is only deleted after the batches are drawn.
#include "render_gl/gl_hd_replacement.h"

#include "render_gl/gl_batch.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_state.h"

namespace {

// Grows on each hit and insertion, so the smallest last_use marks the least recently used entry
// without reading a clock.
u64 s_stamp = 0;

bool usable(const GpuHdImage& im) {
  if (!im.pixels || im.width <= 0 || im.height <= 0 || im.src_w <= 0 || im.src_h <= 0) return false;
  // Rows must be tightly packed, since the upload sets no row length: width 256 needs exactly 1024
  // bytes.
  if (static_cast<s64>(im.row_bytes) != 4 * static_cast<s64>(im.width)) return false;
  if (g_gl.max_dim > 0 && (im.width > g_gl.max_dim || im.height > g_gl.max_dim)) return false;
  return static_cast<u64>(im.width) * 4u * static_cast<u64>(im.height) <= kGlHdCacheBudget;
}

void evict(GlHdCacheEntry& e) {
  // Must come before the deletion, as queued draws may still name this texture.
  gl_flush_batches();
  glDeleteTextures(1, &e.tex);
  g_gl_hd_cache_bytes -= e.bytes;
  e = GlHdCacheEntry{};
}

// Evicts the least recently used entry; false when the cache is empty.
bool evict_oldest() {
  GlHdCacheEntry* oldest = nullptr;
  for (GlHdCacheEntry& e : g_gl_hd_cache) {
    if (e.tex && (!oldest || e.last_use < oldest->last_use)) oldest = &e;
  }
  if (!oldest) return false;
  evict(*oldest);
  return true;
}

GlHdCacheEntry* first_empty() {
  for (GlHdCacheEntry& e : g_gl_hd_cache) {
    if (!e.tex) return &e;
  }
  return nullptr;
}

}  // namespace

// The two keys alone decide a hit; changed pixels under the same keys still return the cached
// texture.
GLuint gl_hd_texture_for(const GpuHdImage& image) {
  if (!usable(image)) return 0;
  for (GlHdCacheEntry& e : g_gl_hd_cache) {
    if (e.tex && e.key0 == image.key0 && e.key1 == image.key1) {
      e.last_use = ++s_stamp;
      return e.tex;
    }
  }
  const u64 bytes = static_cast<u64>(image.width) * 4u * static_cast<u64>(image.height);
  // Needs a free entry and enough bytes. usable has capped one image at the budget, so emptying
  // the cache always makes room.
  while (!first_empty() || g_gl_hd_cache_bytes + bytes > kGlHdCacheBudget) {
    if (!evict_oldest()) break;
  }
  GlHdCacheEntry* slot = first_empty();
  if (!slot) return 0;
  // Discards earlier errors, so the check after the upload reflects only this texture.
  gl_drain_errors();
  GLuint tex = 0;
  glGenTextures(1, &tex);
  // Unit 2 keeps the binding on unit 0 undisturbed.
  glx::ActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, tex);
  gl_texture_filter_clamp(GL_NEAREST);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, image.pixels);
  glx::ActiveTexture(GL_TEXTURE0);
  if (gl_drain_errors() != GL_NO_ERROR) {
    glDeleteTextures(1, &tex);
    return 0;
  }
  *slot = GlHdCacheEntry{image.key0, image.key1, tex, image.width, image.height, bytes, ++s_stamp};
  g_gl_hd_cache_bytes += bytes;
  return tex;
}
