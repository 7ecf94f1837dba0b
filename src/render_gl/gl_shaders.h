// The renderer's GLSL programs: their sources, how they are built, and the
// uniform locations each one is driven through.
#pragma once
#include "core/psx_types.h"
#include "render_gl/gl_api.h"

enum GlProgramId {
  kGlProgramPresent = 0,
  kGlProgramTemporalBlend,
  kGlProgramFlat,
  kGlProgramTextured,
  kGlProgramCopy,
  kGlProgramWideCopy,
  kGlProgramPack,
  kGlProgramTileCutout,
  kGlProgramCount
};

struct GlProgramSource {
  const char* name;
  const char* vertex;
  const char* fragment;
  int dual_source;  // fragment outputs "frag" and "blend_factor" on colour 0
};

// Null for an unknown id.
const GlProgramSource* gl_program_source(GlProgramId id);

// Compiles both stages and links them; with `dual_source` binds "frag" to
// colour 0 index 0 and "blend_factor" to colour 0 index 1. 0 on failure, with
// the first 1024 bytes of the failing log printed.
GLuint build_program_ex(const char* vertex_source, const char* fragment_source, int dual_source);
GLuint gl_build_program(GlProgramId id);
// Test seam: program `g_gl_program_override_id` (-1 none) is built from
// `g_gl_program_override` instead of its own sources.
SKARVEL_TEST_SEAM extern int g_gl_program_override_id;
SKARVEL_TEST_SEAM extern GlProgramSource g_gl_program_override;

// Uniform locations; -1 (absent or optimised away) is never written.
struct GlPresentUniforms {
  GLint tex, uv_rect, tex_size, sharp_scale, sharp, gamma;
  GLint scanline, scanline_strength, scanline_lines, scanline_scale;
};
struct GlBlendUniforms {
  GLint prev, curr, alpha, blend_mode, gamma, uv_rect;
  GLint scanline, scanline_strength, scanline_lines, scanline_scale;
};
struct GlGeometryUniforms {
  GLint shift, xoff, xhalf, xscale, xcenter;
};
struct GlTexturedUniforms {
  GlGeometryUniforms geometry;
  GLint vram, palette, hd_texture, semipass, semimode, maskset, filter;
};
struct GlCopyUniforms {
  GLint shift, xoff, xhalf, src, stp_pass, maskset, src_div, src_off;
};
struct GlPackUniforms {
  GLint hr, scale;
};
struct GlCutoutUniforms {
  GLint src, off;
};

GlPresentUniforms gl_present_uniforms(GLuint program);
GlBlendUniforms gl_blend_uniforms(GLuint program);
GlGeometryUniforms gl_geometry_uniforms(GLuint program);
GlTexturedUniforms gl_textured_uniforms(GLuint program);
GlCopyUniforms gl_copy_uniforms(GLuint program);
GlPackUniforms gl_pack_uniforms(GLuint program);
GlCutoutUniforms gl_cutout_uniforms(GLuint program);

// Setters that skip absent uniforms. The program must be current.
void gl_uniform_i(GLint location, int v);
void gl_uniform_f(GLint location, float v);
void gl_uniform_2i(GLint location, int a, int b);
void gl_uniform_2f(GLint location, float a, float b);
void gl_uniform_4f(GLint location, float a, float b, float c, float d);
