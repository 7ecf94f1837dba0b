// Mod bridge to the OpenXR layer and the swapchain copy callbacks.
#include "render_gl/openxr_bridge.h"

#include <cmath>

#include "frontend/frontend_hooks.h"
#include "render_gl/gl_pass_journal.h"
#include "render_gl/gl_shaders.h"
#include "render_gl/gl_state.h"
#include "render_gl/gl_stereo.h"

namespace {

// Gamma is applied before the sRGB decode, so the correction works on encoded values; alpha passes
// through unchanged. With u_linear set, a channel below 0.04045 takes the straight branch (lo) and
// any other the power curve: 0.5 becomes about 0.214.
constexpr const char* kColorFs = R"(#version 330
in vec2 v_uv;
out vec4 frag;
uniform sampler2D u_tex;
uniform float u_gamma;
uniform int u_linear;
void main() {
  vec4 c = texture(u_tex, v_uv);
  vec3 rgb = c.rgb;
  if (u_gamma != 1.0) rgb = pow(rgb, vec3(1.0 / u_gamma));
  if (u_linear != 0) {
    vec3 lo = rgb / 12.92;
    vec3 hi = pow((rgb + 0.055) / 1.055, vec3(2.4));
    rgb = mix(hi, lo, vec3(lessThan(rgb, vec3(0.04045))));
  }
  frag = vec4(rgb, c.a);
}
)";

// Created on first use and valid only in the current GL context; openxr_bridge_release zeroes the
// names so that the next copy makes them again.
GLuint s_color_program;
GLint s_u_tex = -1, s_u_gamma = -1, s_u_linear = -1, s_u_uv_rect = -1;
GLuint s_native_tex;
int s_native_tex_w, s_native_tex_h;
int s_swapchain_format;  // what the layer's swapchain images are
float s_post_gamma = 1.0f;
int s_native_x, s_native_y, s_native_w, s_native_h;

// Native-surface mode and its placement.
u32 s_native_mode;
double s_native_distance, s_native_width, s_native_scale;
// A native frame left for the swap to hand over (never set while the layer
// cannot run).
u32 s_native_pending;
u64 s_begin_frame;  // published pair when the frame began

bool frame_open() {
  PsxOpenXrStats st;
  psx_openxr_stats(&st);
  return st.frame_open != 0;
}

bool layer_compiled() {
  PsxOpenXrStats st;
  psx_openxr_stats(&st);
  return st.compiled != 0;
}

bool pass_open() { return gl_pass_journal_is_open() != 0; }

// Borrows the vertex stage of the present program, which is where u_uv_rect comes from. A failed
// build leaves s_color_program at 0, so the next draw tries again.
bool build_color_program() {
  if (s_color_program) return true;
  const GlProgramSource* present = gl_program_source(kGlProgramPresent);
  if (!present) return false;
  s_color_program = build_program_ex(present->vertex, kColorFs, 0);
  if (!s_color_program) return false;
  s_u_tex = glx::GetUniformLocation(s_color_program, "u_tex");
  s_u_gamma = glx::GetUniformLocation(s_color_program, "u_gamma");
  s_u_linear = glx::GetUniformLocation(s_color_program, "u_linear");
  s_u_uv_rect = glx::GetUniformLocation(s_color_program, "u_uv_rect");
  return true;
}

// What the copies change, put back afterwards.
struct SavedTargets {
  GLint read_fbo, draw_fbo;
  GLboolean scissor, srgb;
  // Must run before target_fbo, which rebinds the draw framebuffer and turns off scissor and sRGB
  // conversion.
  void save() {
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
    scissor = glIsEnabled(GL_SCISSOR_TEST);
    srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  }
  // Read and draw are bound separately because they may differ; binding GL_FRAMEBUFFER would set
  // both to one name.
  void restore() const {
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo));
    glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fbo));
    if (scissor) glEnable(GL_SCISSOR_TEST);
    else glDisable(GL_SCISSOR_TEST);
    if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
    else glDisable(GL_FRAMEBUFFER_SRGB);
  }
};

// Attaches the swapchain texture to a temporary framebuffer, bound for
// drawing; 0 when it is not complete.
GLuint target_fbo(unsigned int texture) {
  // The caller owns the returned framebuffer and deletes it, but not the texture. On success
  // scissor and sRGB stay off until SavedTargets::restore.
  GLuint fbo = 0;
  glx::GenFramebuffers(1, &fbo);
  glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glx::FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  if (glx::CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    glx::DeleteFramebuffers(1, &fbo);
    return 0;
  }
  // An enabled scissor would clip both blits and draws to a region meant for another surface.
  glDisable(GL_SCISSOR_TEST);
  // Keeps GL from encoding what the shader writes; the copies choose the encoding themselves.
  glDisable(GL_FRAMEBUFFER_SRGB);
  return fbo;
}

}  // namespace

// Draws into whatever framebuffer the caller has bound and puts back the state it changes.
// Scissor, sRGB and framebuffer bindings are left to SavedTargets and target_fbo. Returns 0
// without drawing when the program or the empty vertex array is missing.
int openxr_color_draw(unsigned int texture, int width, int height, int rows_top_down, int linear, float gamma) {
  if (!build_color_program() || !g_gl.empty_vao) return 0;
  GLint program = 0, vao = 0, viewport[4] = {0, 0, 0, 0}, active = 0, bound = 0, min_f = 0, mag_f = 0;
  GLboolean mask[4];
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  const GLboolean blend = glIsEnabled(GL_BLEND), depth = glIsEnabled(GL_DEPTH_TEST),
                  stencil = glIsEnabled(GL_STENCIL_TEST), cull = glIsEnabled(GL_CULL_FACE);
  // Unit 0 is selected before the query because GL_TEXTURE_BINDING_2D reports the active unit; the
  // previous unit was read above.
  glx::ActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Filters belong to the texture object, not to the context, so the source texture's own settings
  // have to be kept and put back.
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_f);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_f);
  gl_texture_filter(GL_LINEAR);

  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glViewport(0, 0, width, height);
  glx::UseProgram(s_color_program);
  glx::BindVertexArray(g_gl.empty_vao);
  // Flips the picture vertically by swapping two components: rows_top_down 0 gives (0, 1, 1, 0), 1
  // gives (0, 0, 1, 1).
  const float f = rows_top_down ? 1.0f : 0.0f;
  gl_uniform_i(s_u_tex, 0);
  gl_uniform_4f(s_u_uv_rect, 0.0f, 1.0f - f, 1.0f, f);
  gl_uniform_i(s_u_linear, linear ? 1 : 0);
  gl_uniform_f(s_u_gamma, gamma);
  glDrawArrays(GL_TRIANGLES, 0, 3);

  // Has to happen while the source texture is still bound on unit 0; only then can the old binding
  // and the old active unit return.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_f);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_f);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  glx::ActiveTexture(static_cast<GLenum>(active));
  glx::UseProgram(static_cast<GLuint>(program));
  glx::BindVertexArray(static_cast<GLuint>(vao));
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glColorMask(mask[0], mask[1], mask[2], mask[3]);
  // All four were disabled above, so only those that had been on need a call.
  if (blend) glEnable(GL_BLEND);
  if (depth) glEnable(GL_DEPTH_TEST);
  if (stencil) glEnable(GL_STENCIL_TEST);
  if (cull) glEnable(GL_CULL_FACE);
  return 1;
}

// Copies one published eye picture into a swapchain image, scaled to its size. Returns 0 when that
// eye has no picture, the size is empty or the target framebuffer is incomplete.
int openxr_copy_eye(int eye, unsigned int swapchain_texture, int width, int height) {
  unsigned int eye_fbo = 0;
  int ew = 0, eh = 0;
  if (!gl_stereo_front_eye(eye, &eye_fbo, &ew, &eh) || width < 1 || height < 1) return 0;
  SavedTargets saved;
  saved.save();
  const GLuint fbo = target_fbo(swapchain_texture);
  int ok = 0;
  if (fbo) {
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, eye_fbo);
    // With an sRGB swapchain and gamma 1 the pixels need no conversion, so a blit is enough.
    // Otherwise the shader applies the gamma, and decodes to linear only when the swapchain is not
    // sRGB.
    if (s_swapchain_format == GL_SRGB8_ALPHA8 && s_post_gamma == 1.0f) {
      glx::BlitFramebuffer(0, 0, ew, eh, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
      ok = 1;
    } else {
      GLint eye_tex = 0;
      // Needed to look up the eye's colour texture, but it replaces the draw binding too; without
      // the rebind below, the draw would land in the eye's own buffer.
      glx::BindFramebuffer(GL_FRAMEBUFFER, eye_fbo);
      glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                            GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &eye_tex);
      glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
      ok = openxr_color_draw(static_cast<GLuint>(eye_tex), width, height, 0,
                             s_swapchain_format != GL_SRGB8_ALPHA8, s_post_gamma);
    }
    glFlush();
  }
  // Restored before the delete, so the temporary framebuffer is no longer bound when it goes.
  saved.restore();
  if (fbo) glx::DeleteFramebuffers(1, &fbo);
  return ok;
}

// Ignores the eye index: each call copies the same back-buffer rectangle.
int openxr_copy_native(int, unsigned int swapchain_texture, int width, int height) {
  if (width < 1 || height < 1 || s_native_w < 1 || s_native_h < 1) return 0;
  // Clears older errors so that the check at the end reports only those raised by this copy.
  gl_drain_errors();
  SavedTargets saved;
  saved.save();
  GLint read_buffer = GL_BACK;
  const GLuint fbo = target_fbo(swapchain_texture);
  int ok = 0;
  if (fbo) {
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The read buffer is state of the bound framebuffer, so it is read, and later restored, while
    // framebuffer 0 is bound for reading.
    glGetIntegerv(GL_READ_BUFFER, &read_buffer);
    glReadBuffer(GL_BACK);
    const int x0 = s_native_x, y0 = s_native_y, x1 = s_native_x + s_native_w, y1 = s_native_y + s_native_h;
    if (s_swapchain_format == GL_SRGB8_ALPHA8) {
      glx::BlitFramebuffer(x0, y0, x1, y1, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
      ok = 1;
    } else {
      // The window's framebuffer cannot be sampled, so its pixels first go into a texture that is
      // kept between frames and reallocated only when the rectangle changes size.
      GLint bound = 0;
      glx::ActiveTexture(GL_TEXTURE0);
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
      if (!s_native_tex) {
        s_native_tex = gl_make_texture(GL_RGBA8, s_native_w, s_native_h, GL_RGBA, GL_UNSIGNED_BYTE);
        s_native_tex_w = s_native_w;
        s_native_tex_h = s_native_h;
      }
      glBindTexture(GL_TEXTURE_2D, s_native_tex);
      if (s_native_tex_w != s_native_w || s_native_tex_h != s_native_h) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s_native_w, s_native_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        s_native_tex_w = s_native_w;
        s_native_tex_h = s_native_h;
      }
      glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x0, y0, s_native_w, s_native_h);
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
      ok = openxr_color_draw(s_native_tex, width, height, 0, 1, 1.0f);
    }
    glReadBuffer(static_cast<GLenum>(read_buffer));
    glFlush();
  }
  saved.restore();
  if (fbo) glx::DeleteFramebuffers(1, &fbo);
  return ok && gl_drain_errors() == GL_NO_ERROR ? 1 : 0;
}

// The shader divides by the gamma, so zero, negative, infinite and NaN values fall back to 1.
void openxr_set_copy_target(int swapchain_format, float post_gamma) {
  s_swapchain_format = swapchain_format;
  s_post_gamma = std::isfinite(post_gamma) && post_gamma > 0.0f ? post_gamma : 1.0f;
}

void openxr_set_native_rect(int x, int y, int w, int h) {
  s_native_x = x;
  s_native_y = y;
  s_native_w = w;
  s_native_h = h;
}

// Without a context the names are only forgotten, since no GL call may be made.
void openxr_bridge_release(int have_context) {
  if (have_context) {
    if (s_color_program && glx::DeleteProgram) glx::DeleteProgram(s_color_program);
    if (s_native_tex) glDeleteTextures(1, &s_native_tex);
  }
  s_color_program = 0;
  s_native_tex = 0;
  s_native_tex_w = s_native_tex_h = 0;
}

int psx_mod_openxr_enable(int flag) {
  if (pass_open() || frame_open()) return 0;
  return psx_openxr_enable(flag);
}

// Frames noted before one swap step each raise the count but share the latest rectangle.
void openxr_note_native_frame(int x, int y, int w, int h) {
  if (!s_native_mode || w < 1 || h < 1) return;
  openxr_set_native_rect(x, y, w, h);
  ++s_native_pending;
}

void openxr_native_swap_step(void) {
  if (!s_native_mode) {
    s_native_pending = 0;
    return;
  }
  // A frame the layer refuses to begin is dropped, not retried: continue still runs the decrement.
  for (; s_native_pending > 0; --s_native_pending) {
    if (!psx_openxr_begin(s_native_w, s_native_h, 0)) continue;
    psx_openxr_quad(s_native_distance, s_native_width);
    psx_openxr_native_metadata(s_frame_count, 0);
    psx_openxr_end(1, openxr_copy_native);
  }
}

u32 openxr_native_pending(void) { return s_native_pending; }

void psx_mod_openxr_recenter(void) { psx_openxr_recenter(); }

// Distance 0 turns the mode off, and then width and scale need only be finite. A refused call,
// such as distance 0.2, leaves the previous placement in force.
int psx_mod_openxr_native_surface(double distance_m, double width_m, double scale) {
  if (!std::isfinite(distance_m) || !std::isfinite(width_m) || !std::isfinite(scale)) return 0;
  if (pass_open() || !layer_compiled() || frame_open()) return 0;
  if (distance_m != 0.0) {
    if (distance_m < 0.25 || distance_m > 20.0 || !(width_m > 0.0) || width_m > 10.0 || scale < 1.0 ||
        scale > 65536.0) {
      return 0;
    }
  }
  s_native_mode = distance_m != 0.0 ? 1u : 0u;
  // Frames noted under the old placement are discarded.
  s_native_pending = 0;
  s_native_distance = distance_m;
  s_native_width = width_m;
  s_native_scale = scale;
  return 1;
}

int psx_mod_openxr_begin(int width, int height, u64 predicted_time) {
  if (s_native_mode || pass_open()) return 0;
  if (width < 1 || width > 1024 || height < 1 || height > 512) return 0;
  if (gl_renderer_stereo_unavailable()) return 0;
  // Taken before the frame begins, so psx_mod_openxr_end can tell whether a new pair was published
  // since.
  s_begin_frame = gl_stereo_front_frame();
  return psx_openxr_begin(width, height, predicted_time);
}

int psx_mod_openxr_end(int submit) {
  u64 cycle = 0;
  const u64 frame = gl_stereo_front_frame(&cycle);
  const bool published = gl_stereo_front_eye(0, nullptr, nullptr, nullptr) != 0;
  int submitted = 0;
  // Submits only a pair newer than the one at begin: if that was 41, a front frame still at 41
  // submits nothing, while 42 does. The layer's end is called either way.
  if (submit && published && !pass_open() && frame != s_begin_frame) {
    psx_openxr_pair_metadata(frame, cycle);
    submitted = 1;
  }
  return psx_openxr_end(submitted, openxr_copy_eye);
}

int psx_mod_openxr_quad(double distance_m, double width_m) {
  if (pass_open()) return 0;
  return psx_openxr_quad(distance_m, width_m);
}

int psx_mod_openxr_view(void) { return psx_openxr_view(); }

int psx_mod_openxr_input(PsxOpenXrInput* out) {
  if (pass_open()) return 0;
  return psx_openxr_input(out);
}

int psx_mod_openxr_hands(PsxOpenXrHands* io) { return psx_openxr_hands(io); }
