#include "launcher/launcher_images.h"

#include <GL/gl.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>

#include "core/player_file.h"

namespace TrelvanV4 {

namespace {

// Nothing the launcher draws is larger than a texture can be, so a file
// claiming more is refused from its header before its pixels are allocated.
constexpr int kImageMaxSide = 16384;

u8* decode_rgba(const char* path, int* w, int* h) {
  if (!path || !*path) return nullptr;
  int iw = 0, ih = 0, channels = 0;
  // One open for the header check and the decode, so the file measured is
  // the file decoded.
  // Artwork paths come from settings and game descriptions: a pipe or folder
  // there is refused without waiting for a writer.
  FILE* f = player_file_fopen(path, nullptr);
  if (!f) return nullptr;
  u8* pixels = nullptr;
  if (stbi_info_from_file(f, &iw, &ih, &channels) && iw <= kImageMaxSide && ih <= kImageMaxSide)
    pixels = stbi_load_from_file(f, &iw, &ih, &channels, 4);
  std::fclose(f);
  if (!pixels) return nullptr;
  if (iw < 1 || ih < 1) {
    stbi_image_free(pixels);
    return nullptr;
  }
  *w = iw;
  *h = ih;
  return pixels;
}

// tolerance < 0: no key.
LauncherTexture load_texture(const char* path, int tolerance) {
  LauncherTexture t{0, 0, 0};
  int w = 0, h = 0;
  u8* px = decode_rgba(path, &w, &h);
  if (!px) return t;
  if (tolerance >= 0) {
    const int kr = px[0], kg = px[1], kb = px[2];
    const size_t count = size_t(w) * size_t(h);
    for (size_t i = 0; i < count; ++i) {
      u8* q = px + 4 * i;
      if (std::abs(q[0] - kr) <= tolerance && std::abs(q[1] - kg) <= tolerance && std::abs(q[2] - kb) <= tolerance)
        q[3] = 0;
    }
  }
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glBindTexture(GL_TEXTURE_2D, 0);
  stbi_image_free(px);
  t.id = id;
  t.width = w;
  t.height = h;
  return t;
}

}  // namespace

u8* launcher_image_load_rgba(const char* path, int* width, int* height) {
  int w = 0, h = 0;
  u8* px = decode_rgba(path, &w, &h);
  if (px) {
    if (width) *width = w;
    if (height) *height = h;
  }
  return px;
}

void launcher_image_free(u8* pixels) {
  if (pixels) stbi_image_free(pixels);
}

LauncherTexture launcher_texture_load(const char* path) { return load_texture(path, -1); }

LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance) {
  return load_texture(path, tolerance < 0 ? 0 : tolerance);
}

void launcher_texture_free(LauncherTexture* texture) {
  if (!texture || texture->id == 0) return;
  const GLuint id = texture->id;
  glDeleteTextures(1, &id);
  texture->id = 0;
}

}  // namespace TrelvanV4
