// HD replacement images as GL textures: checked, cached by their keys within
// a fixed number of entries and bytes, evicted least recently used first.
#pragma once
#include "content/content_hooks.h"
#include "render_gl/gl_api.h"

// The texture for a leased image, made or found in the cache; 0 when the
// image is unusable (empty, mis-sized, beyond the GPU limit or the byte
// budget) or GL refused the texture.
GLuint gl_hd_texture_for(const GpuHdImage& image);
