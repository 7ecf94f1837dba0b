// Program building and uniform lookup.
#include "render_gl/gl_shaders.h"

#include <cstdio>

namespace {

// Compiles and links the renderer's GLSL programs, then looks up the uniform locations they are
// driven through. gl_build_program picks a source, build_program_ex turns it into a program object
// or 0, and a lookup function fills a struct of locations from the linked program. The setters
// write values through those locations. Failures are printed and reported as 0, with no exception
// or partial result.
constexpr int kLogBytes = 1024;

// Returns 0 when no shader object could be created or the compile failed. A failed object is
// deleted here, so the caller owns a shader only on a nonzero result.
GLuint compile_stage(GLenum type, const char* source) {
  const GLuint shader = glx::CreateShader(type);
  if (!shader) return 0;
  glx::ShaderSource(shader, 1, &source, nullptr);
  glx::CompileShader(shader);
  GLint ok = 0;
  glx::GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    // One byte longer than the length passed to GL, and zeroed, so the text is terminated and
    // prints as empty if nothing is written.
    char log[kLogBytes + 1] = {};
    glx::GetShaderInfoLog(shader, kLogBytes, nullptr, log);
    std::printf("trelvan: GL shader compile failed: %s\n", log);
    glx::DeleteShader(shader);
    return 0;
  }
  return shader;
}

GLint loc(GLuint program, const char* name) { return glx::GetUniformLocation(program, name); }

}  // namespace

GLuint build_program_ex(const char* vertex_source, const char* fragment_source, int dual_source) {
  const GLuint vs = compile_stage(GL_VERTEX_SHADER, vertex_source);
  if (!vs) return 0;
  const GLuint fs = compile_stage(GL_FRAGMENT_SHADER, fragment_source);
  if (!fs) {
    // The vertex stage is not attached to a program yet, so nothing else would release it.
    glx::DeleteShader(vs);
    return 0;
  }
  const GLuint program = glx::CreateProgram();
  glx::AttachShader(program, vs);
  glx::AttachShader(program, fs);
  if (dual_source) {
    // Output bindings take effect at the next link, so these calls must stay ahead of LinkProgram.
    glx::BindFragDataLocationIndexed(program, 0, 0, "frag");
    glx::BindFragDataLocationIndexed(program, 0, 1, "blend_factor");
  }
  glx::LinkProgram(program);
  // Deleting an attached shader only flags it; GL keeps it until the program lets go of it.
  glx::DeleteShader(vs);
  glx::DeleteShader(fs);
  GLint ok = 0;
  glx::GetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[kLogBytes + 1] = {};
    glx::GetProgramInfoLog(program, kLogBytes, nullptr, log);
    std::printf("trelvan: GL program link failed: %s\n", log);
    if (glx::DeleteProgram) glx::DeleteProgram(program);
    return 0;
  }
  return program;
}

int g_gl_program_override_id = -1;
GlProgramSource g_gl_program_override = {};

GLuint gl_build_program(GlProgramId id) {
  // The initial override id of -1 equals no GlProgramId, so the normal sources are used until it
  // is changed.
  const GlProgramSource* src =
      id == g_gl_program_override_id ? &g_gl_program_override : gl_program_source(id);
  return src ? build_program_ex(src->vertex, src->fragment, src->dual_source) : 0;
}

// The initialisers are positional and each field is a GLint, so their order must match the struct:
// a swapped pair would still compile and drive the wrong uniform. The lookups below follow the
// same rule.
GlPresentUniforms gl_present_uniforms(GLuint p) {
  return {loc(p, "u_tex"),           loc(p, "u_uv_rect"),           loc(p, "u_tex_size"),
          loc(p, "u_sharp_scale"),   loc(p, "u_sharp"),             loc(p, "u_gamma"),
          loc(p, "u_scanline"),      loc(p, "u_scanline_strength"), loc(p, "u_scanline_lines"),
          loc(p, "u_scanline_scale")};
}

GlBlendUniforms gl_blend_uniforms(GLuint p) {
  return {loc(p, "u_prev"),     loc(p, "u_curr"),     loc(p, "u_alpha"),
          loc(p, "u_blend_mode"), loc(p, "u_gamma"),  loc(p, "u_uv_rect"),
          loc(p, "u_scanline"), loc(p, "u_scanline_strength"), loc(p, "u_scanline_lines"),
          loc(p, "u_scanline_scale")};
}

GlGeometryUniforms gl_geometry_uniforms(GLuint p) {
  return {loc(p, "u_shift"), loc(p, "u_xoff"), loc(p, "u_xhalf"), loc(p, "u_xscale"),
          loc(p, "u_xcenter")};
}

GlTexturedUniforms gl_textured_uniforms(GLuint p) {
  return {gl_geometry_uniforms(p), loc(p, "u_vram"),     loc(p, "u_palette"),
          loc(p, "u_hd_texture"),  loc(p, "u_semipass"), loc(p, "u_semimode"),
          loc(p, "u_maskset"),     loc(p, "u_filter")};
}

GlCopyUniforms gl_copy_uniforms(GLuint p) {
  return {loc(p, "u_shift"),   loc(p, "u_xoff"),    loc(p, "u_xhalf"),   loc(p, "u_src"),
          loc(p, "u_stp_pass"), loc(p, "u_maskset"), loc(p, "u_src_div"), loc(p, "u_src_off")};
}

GlPackUniforms gl_pack_uniforms(GLuint p) { return {loc(p, "u_hr"), loc(p, "u_scale")}; }

GlCutoutUniforms gl_cutout_uniforms(GLuint p) { return {loc(p, "u_src"), loc(p, "u_off")}; }

// Location 0 is a valid uniform, hence the test for >= 0 and not for nonzero.
void gl_uniform_i(GLint location, int v) {
  if (location >= 0) glx::Uniform1i(location, v);
}
void gl_uniform_f(GLint location, float v) {
  if (location >= 0) glx::Uniform1f(location, v);
}
void gl_uniform_2i(GLint location, int a, int b) {
  if (location >= 0) glx::Uniform2i(location, a, b);
}
void gl_uniform_2f(GLint location, float a, float b) {
  if (location >= 0) glx::Uniform2f(location, a, b);
}
void gl_uniform_4f(GLint location, float a, float b, float c, float d) {
  if (location >= 0) glx::Uniform4f(location, a, b, c, d);
}
