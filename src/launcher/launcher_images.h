// The launcher's pictures: image files decoded to 8-bit RGBA, and loaded as
// OpenGL textures, optionally with the top-left colour keyed out.
#pragma once
#include "core/psx_types.h"

namespace TrelvanV4 {

// id 0 (with size 0 x 0) is "no texture"; every drawer tolerates it.
struct LauncherTexture {
  u32 id;
  s32 width, height;
};

// Width x height x 4 bytes, rows top to bottom, freed with
// launcher_image_free; null for a null or empty path, an undecodable file or
// an image without pixels.
u8* launcher_image_load_rgba(const char* path, int* width, int* height);
void launcher_image_free(u8* pixels);

// Need the launcher's GL context current.
LauncherTexture launcher_texture_load(const char* path);
// Pixels whose red, green and blue each lie within `tolerance` (negative: 0)
// of the top-left pixel's become transparent, that pixel included.
LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance);
// Deletes the texture and sets its id to 0; null or id 0 do nothing.
void launcher_texture_free(LauncherTexture* texture);

}  // namespace TrelvanV4
