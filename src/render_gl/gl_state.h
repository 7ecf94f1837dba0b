// Renderer-wide state of the OpenGL renderer, shared by its files. Owned by
// the main thread, which holds the GL context from creation to shutdown.
#pragma once
#include "core/psx_types.h"
#include "gpu/gr_wide_book.h"
#include "render_gl/gl_api.h"
#include "render_gl/gl_shaders.h"

struct SDL_Window;

// Present dirty tiles: 16 x 16 VRAM pixels each, 64 columns by 32 rows.
constexpr int kGlDirtyTileRows = 32;
// Native-wide surface slots.
constexpr int kGlWideSlots = kGrWideSlots;
// Size of the RGBA staging buffer: one 1x VRAM.
constexpr size_t kGlStagingBytes = 1024u * 512u * 4u;
// Blend-history textures kept by frame blending.
constexpr int kGlBlendHistory = 3;

// Upload queue capacity (rectangles).
constexpr int kGlUploadQueueCapacity = 16;
// HD replacement textures kept at once.
constexpr int kGlHdCacheEntries = 64;

// One queued upload: inclusive VRAM rectangle, already clipped; flag is 1.
struct GlUploadEntry {
  s32 x0, y0, x1, y1, flag;
};

// A GL texture made from an HD replacement image.
struct GlHdCacheEntry {
  u64 key0, key1;  // identity of the image
  GLuint tex;
  int w, h;
  u64 bytes;
  u64 last_use;
};
extern GlHdCacheEntry g_gl_hd_cache[kGlHdCacheEntries];
extern u64 g_gl_hd_cache_bytes;
extern GLuint g_gl_hd_current;  // HD texture of the current textured batch

// An inclusive VRAM rectangle; valid = 0 means empty.
struct GlRect {
  int valid;
  int x0, y0, x1, y1;
};

struct GlRenderer {
  u8 live;                  // GL pipeline live
  SDL_Window* window;
  void* context;            // SDL GL context, null without one
  int requested_scale = 1;  // clamped 1..32 by the scale slot
  int scale = 1;            // S
  int full_scale = 1;       // F
  int max_dim;              // GPU maximum dimension, 0 when unknown
  u64 budget = 2048ull << 20;
  int clamp_reasons;
  int alloc_retries;
  u8 window_on;             // high-resolution window holds the displayed area
  int swap_interval = 1;    // remembered: 0 off, 1 synchronised, -1 adaptive
  float shift_full;         // pixel-centre shift at F, VRAM pixels
  float shift_scaled;       // pixel-centre shift at S
  u8* staging;              // kGlStagingBytes for RGBA conversions

  // Modes chosen after context creation.
  u8 dual_raster;           // software rasteriser authoritative at 1x
  u8 hd_texture_mode;
  u8 depth24;               // display in 24-bit mode (movie band)

  // The CPU copy of VRAM the backend's init slot bound (null until then).
  u16* vram;

  // Programs and their uniforms.
  GLuint programs[kGlProgramCount];
  GlPresentUniforms u_present;
  GlBlendUniforms u_blend;
  GlGeometryUniforms u_flat;
  GlTexturedUniforms u_textured;
  GlCopyUniforms u_copy;
  GlCopyUniforms u_wide_copy;
  GlPackUniforms u_pack;
  GlCutoutUniforms u_cutout;

  // Objects.
  GLuint bezel_tex;         // bezel artwork, 0 none
  GLuint osd_tex;           // on-screen image texture, made by the first image
  int osd_w, osd_h;
  GLuint cpu_frame_tex;
  int cpu_frame_w, cpu_frame_h;
  GLuint fullscreen_vao;
  GLuint blend_history[kGlBlendHistory];
  GLuint tex_1x;            // RGBA8 1024 x 512 upscale source
  GLuint raw_tex, raw_fbo;  // R16UI 1024 x 512, VRAM words bit for bit
  GLuint hr_tex, hr_depth_stencil, hr_fbo;
  GLuint scratch_tex, scratch_fbo;
  int scratch_w, scratch_h, scratch_warned;
  GLuint win_scratch_tex, win_scratch_fbo;
  int win_scratch_w, win_scratch_h, win_scratch_warned;
  GLuint flat_vao, flat_vbo;
  GLuint tex_vao, tex_vbo;
  GLuint quad_vao, quad_vbo;
  GLuint empty_vao;

  // Coherence bookkeeping.
  GlRect pack_rect;         // drawn in GL, not yet packed into the raw surface
  GlRect stencil_dirty;     // stencil no longer equal to bit 15 here
  GlRect stale_rect;        // CPU copy older than GL here
  u8 cpu_stale;
  u8 stencil_valid;
  GlUploadEntry uploads[kGlUploadQueueCapacity];
  int upload_count;
  GlRect band;              // 24-bit scan-out band (movie frames)
  u8 mask_set, mask_check;  // the mask-bit slot's last values
  int draw_left = 0, draw_top = 0, draw_right = 1023, draw_bottom = 511;  // inclusive
  u8 precise;               // the next triangle carries sub-pixel positions
  u64 dirty_tiles[kGlDirtyTileRows];
  int last_present_kind = -1;
  int wide_keys[kGlWideSlots] = {-1, -1, -1, -1};  // display x each was made for; -1 free
  GrWideBook wide_book = gr_wide_book_initial();
  GLuint wide_fbo[kGlWideSlots], wide_tex[kGlWideSlots], wide_depth_stencil[kGlWideSlots];
  int wide_width;
  int wide_margin;          // native-wide margin per side, 1x pixels
  u8 wide_view_enabled;
  int wide_view_shift;      // native-wide view shift, 1x pixels
  int wide_view_left, wide_view_right;  // columns never drawn at either side
  int wide_target;          // layout origin (key) of the native-wide target; -1: none
  GLuint wide_target_fbo;   // its framebuffer; 0 exactly when wide_target is -1
  u8 wide_limit_warned;     // the GPU-limit message was printed for this width
  int backdrop_base, backdrop_offset;
};

extern GlRenderer g_gl;

// Test seam: a full surface scale at which allocation reports failure (0 off).
SKARVEL_TEST_SEAM extern int g_gl_fail_surface_at_scale;

// Discards pending GL errors; returns the first one seen (GL_NO_ERROR if none).
GLenum gl_drain_errors(void);
// Creates an RGBA8 (or other) texture with nearest filtering and clamp to
// edge and no data.
GLuint gl_make_texture(GLint internal_format, int w, int h, GLenum format, GLenum type);
// Sampling state of the texture bound to GL_TEXTURE_2D on the active unit.
// Every surface here is clamped to its edges so a border sample never pulls
// texels from the opposite side; nearest is the rule, linear where a picture is
// smoothed on purpose.
void gl_texture_filter(GLint filter);  // minifying and magnifying alike
void gl_texture_clamp_to_edge(void);
void gl_texture_filter_clamp(GLint filter);  // both of the above
