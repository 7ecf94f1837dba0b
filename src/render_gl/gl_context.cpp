// Context creation, surfaces and shutdown of the OpenGL renderer. Everything
// large is made once here; only the scratch textures grow later.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "content/content_hooks.h"
#include "frontend/skarvo_overlay.h"
#include "gpu/gpu_core.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_pass_journal.h"
#include "render_gl/gl_pass_transaction.h"
#include "render_gl/gl_render_pass.h"
#include "render_gl/gl_stereo.h"
#include "render_gl/openxr_bridge.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_held_frame.h"
#include "render_gl/gl_hires_window.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_sdl_context.h"
#include "render_gl/gl_sizing.h"
#include "render_gl/gl_state.h"
#include "render_gl/gl_wide.h"

// The one state object shared by the backend. forget_context replaces it whole, so a field that
// must outlive the context has to be saved there by hand.
GlRenderer g_gl;
// Makes make_hr_surface report failure at this scale, which exercises the retry path without
// exhausting memory. 0 matches no real scale.
int g_gl_fail_surface_at_scale = 0;
// The HD cache lives outside g_gl, so forget_context does not reset it. Shutdown clears it
// separately, before the context is deleted.
GlHdCacheEntry g_gl_hd_cache[kGlHdCacheEntries];
u64 g_gl_hd_cache_bytes = 0;
GLuint g_gl_hd_current = 0;

namespace {

// Floats per vertex of the flat and textured layouts.
constexpr int kFlatVertexBytes = 24;
// 26 floats of 4 bytes each; it must agree with kGlTexturedFloats and with the layout table below.
constexpr int kTexturedVertexBytes = 104;
constexpr int kQuadVertexBytes = 8;
// Initial window scratch side while the high-resolution window is on.
constexpr int kWindowScratchSide = 64;

// One vertex attribute: its shader location, its number of float components, and its byte offset
// within the vertex.
struct AttributeLayout {
  GLuint location;
  GLint floats;
  int offset;
};

// Textured vertex: 26 floats in 13 attributes.
constexpr AttributeLayout kTexturedLayout[] = {
    {0, 2, 0},  {1, 2, 8},  {2, 4, 16}, {3, 2, 32}, {4, 2, 40},  {5, 1, 48},  {6, 1, 52},
    {7, 4, 56}, {8, 1, 72}, {9, 1, 76}, {10, 1, 80}, {11, 4, 84}, {12, 1, 100},
};
static_assert(sizeof(kTexturedLayout) / sizeof(kTexturedLayout[0]) == 13);
// The last attribute starts at byte 100 and is one float long, so the table must end exactly at
// the stride. Adding an attribute means changing the table, the stride and the count passed to
// make_vertex_array together.
static_assert(100 + 4 == kTexturedVertexBytes);
constexpr AttributeLayout kFlatLayout[] = {{0, 2, 0}, {1, 4, 8}};
constexpr AttributeLayout kQuadLayout[] = {{0, 2, 0}};

// The vertex array remembers the buffer bound when each attribute pointer is set, so the buffer
// must be bound before the loop. The array is unbound first at the end, and no buffer storage is
// allocated here.
void make_vertex_array(GLuint* vao, GLuint* vbo, int stride, const AttributeLayout* layout,
                       int count) {
  glx::GenVertexArrays(1, vao);
  glx::BindVertexArray(*vao);
  glx::GenBuffers(1, vbo);
  glx::BindBuffer(GL_ARRAY_BUFFER, *vbo);
  for (int i = 0; i < count; ++i) {
    glx::EnableVertexAttribArray(layout[i].location);
    glx::VertexAttribPointer(layout[i].location, layout[i].floats, GL_FLOAT, GL_FALSE, stride,
                             reinterpret_cast<const void*>(static_cast<uintptr_t>(layout[i].offset)));
  }
  glx::BindVertexArray(0);
  glx::BindBuffer(GL_ARRAY_BUFFER, 0);
}

// Half a high-resolution pixel, in VRAM pixels, less 1/64. Scale 1 gives 0.484375 and scale 4
// gives 0.109375, so it must be worked out again whenever a scale changes.
float pixel_centre_shift(int scale) { return 0.5f / static_cast<float>(scale) - 1.0f / 64.0f; }

// Forgets every GL name (they die with the context) and the context itself.
void forget_context() {
  gl_sdl_delete_context(g_gl.context);
  g_gl.context = nullptr;
  g_gl.live = 0;
  const int requested = g_gl.requested_scale;
  const int interval = g_gl.swap_interval;
  const u8 dual_raster = g_gl.dual_raster;
  const u8 hd_texture_mode = g_gl.hd_texture_mode;
  u16* vram = g_gl.vram;
  u8* staging = g_gl.staging;
  // The reset also clears live, which turns most entry points of the backend into no-ops. Only the
  // requested settings, the VRAM pointer and the staging pointer are carried over.
  g_gl = GlRenderer{};
  g_gl.requested_scale = requested;
  g_gl.swap_interval = interval;
  g_gl.dual_raster = dual_raster;
  g_gl.hd_texture_mode = hd_texture_mode;
  g_gl.vram = vram;
  g_gl.staging = staging;
  // The loaded function pointers belong to the deleted context and must be loaded again for the
  // next one.
  glx::clear_entry_points();
}

// Frees the staging buffer before forget_context, which would otherwise carry the pointer over.
// The 0 it returns is meant to be passed on as the result of gl_renderer_init_context.
int pipeline_failed() {
  std::printf("trelvan: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
  std::free(g_gl.staging);
  g_gl.staging = nullptr;
  forget_context();
  return 0;
}

// Also serves a half-built surface: names that are still 0 are skipped, and the rest are set to 0
// so that a second call does nothing.
void delete_hr_surface() {
  if (g_gl.hr_fbo) glx::DeleteFramebuffers(1, &g_gl.hr_fbo);
  if (g_gl.scratch_fbo) glx::DeleteFramebuffers(1, &g_gl.scratch_fbo);
  if (g_gl.hr_depth_stencil) glx::DeleteRenderbuffers(1, &g_gl.hr_depth_stencil);
  if (g_gl.hr_tex) glDeleteTextures(1, &g_gl.hr_tex);
  if (g_gl.scratch_tex) glDeleteTextures(1, &g_gl.scratch_tex);
  g_gl.hr_fbo = g_gl.scratch_fbo = g_gl.hr_depth_stencil = g_gl.hr_tex = g_gl.scratch_tex = 0;
  g_gl.scratch_w = g_gl.scratch_h = 0;
}

// Leaves the new framebuffer bound. The callers rely on that for their completeness check and for
// attaching the depth-stencil buffer.
GLuint framebuffer_for(GLuint tex) {
  GLuint fbo = 0;
  glx::GenFramebuffers(1, &fbo);
  glx::BindFramebuffer(GL_FRAMEBUFFER, fbo);
  glx::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  return fbo;
}

// One attempt at the high-resolution surface and copy scratch at F.
bool make_hr_surface(int f) {
  // Clears older errors first, so that an error found at the end belongs to this attempt.
  gl_drain_errors();
  const int w = 1024 * f, h = 512 * f;
  g_gl.hr_tex = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
  // The copy scratch matches the surface up to scale 2 and is capped at 2048 on each side above
  // that: scale 2 gives 2048 x 1024, scale 3 gives 2048 x 1536, scale 4 and up give 2048 x 2048.
  g_gl.scratch_w = f < 3 ? w : 2048;
  g_gl.scratch_h = f < 3 ? h : (h < 2048 ? h : 2048);
  g_gl.scratch_tex =
      gl_make_texture(GL_RGBA8, g_gl.scratch_w, g_gl.scratch_h, GL_RGBA, GL_UNSIGNED_BYTE);
  glx::GenRenderbuffers(1, &g_gl.hr_depth_stencil);
  glx::BindRenderbuffer(GL_RENDERBUFFER, g_gl.hr_depth_stencil);
  glx::RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  glx::BindRenderbuffer(GL_RENDERBUFFER, 0);
  g_gl.hr_fbo = framebuffer_for(g_gl.hr_tex);
  glx::FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                               g_gl.hr_depth_stencil);
  // Checked before the scratch framebuffer is made, because framebuffer_for changes the binding.
  // The scratch is tested only if this one is complete, so the first bad status is the one
  // reported.
  GLenum status = glx::CheckFramebufferStatus(GL_FRAMEBUFFER);
  g_gl.scratch_fbo = framebuffer_for(g_gl.scratch_tex);
  if (status == GL_FRAMEBUFFER_COMPLETE) status = glx::CheckFramebufferStatus(GL_FRAMEBUFFER);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  // Running out of memory shows up as a GL error, possibly with a complete framebuffer, so both
  // signs are tested.
  const bool error = gl_drain_errors() != GL_NO_ERROR || f == g_gl_fail_surface_at_scale;
  if (!error && status == GL_FRAMEBUFFER_COMPLETE) return true;
  if (status != GL_FRAMEBUFFER_COMPLETE) std::printf("trelvan: GL FBO incomplete (0x%X)\n", status);
  delete_hr_surface();
  return false;
}

// Neutral horizontal values for drawing into the full 1024-wide surface: scale 1, no offset, and
// 512 as half the width.
void set_geometry_defaults(GLuint program, const GlGeometryUniforms& u) {
  glx::UseProgram(program);
  gl_uniform_f(u.xscale, 1.0f);
  gl_uniform_f(u.xcenter, 0.0f);
  gl_uniform_f(u.shift, g_gl.shift_full);
  gl_uniform_f(u.xoff, 0.0f);
  gl_uniform_f(u.xhalf, 512.0f);
}

void apply_swap_interval(int n) {
  // A negative interval asks for adaptive sync, which a driver may refuse; then ordinary sync with
  // interval 1 is used and recorded.
  if (gl_sdl_set_swap_interval(n) != 0 && n < 0) {
    gl_sdl_set_swap_interval(1);
    n = 1;
  }
  g_gl.swap_interval = n;
}

// The scales for the recorded request; the sizing message is printed when
// `say` (at start) and returned.
GlSizing decide_sizing(bool say) {
  std::string message;
  const GlSizing sizing = gl_sizing_decide(g_gl.requested_scale, g_gl.max_dim, g_gl.budget,
                                           std::getenv("PSX_GL_HIRES_WINDOW"), &message);
  if (say) std::fputs(message.c_str(), stdout);
  return sizing;
}

// The request the surfaces were last sized for: each frame asks whether
// another was recorded since.
int s_sized_request = 0;

// Remembers the request rather than the result. A request that was clamped to a lower scale would
// otherwise look new on each frame and be sized again.
void take_sizing(const GlSizing& sizing) {
  s_sized_request = g_gl.requested_scale;
  g_gl.scale = sizing.scale;
  g_gl.full_scale = sizing.full_scale;
  g_gl.clamp_reasons = sizing.clamp_reasons;
  g_gl.window_on = static_cast<u8>(sizing.window_on);
  hiw_reset();
}

// The high-resolution surface, lowered one step per failed allocation;
// false when not even 1x could be made.
bool build_hr_surface() {
  // Example: a failure at 4 retries at 3, 2 and 1, and a failure at 1 ends the loop.
  // make_hr_surface has already deleted its pieces when it returns false, so no attempt holds
  // memory during the next.
  while (!make_hr_surface(g_gl.full_scale)) {
    const int f = g_gl.full_scale;
    if (f < 2) return false;
    std::printf("trelvan: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n",
                1024 * f, 512 * f, f, f - 1);
    // Both scales drop to the same value, so a retry gives up any higher scale chosen for the
    // window.
    g_gl.full_scale = g_gl.scale = f - 1;
    ++g_gl.alloc_retries;
  }
  // Computed after the loop because a retry may have lowered the scales.
  g_gl.shift_full = pixel_centre_shift(g_gl.full_scale);
  g_gl.shift_scaled = pixel_centre_shift(g_gl.scale);
  return true;
}

// Uniform values stay with their program, so they need setting only after a build or a change of
// scale.
void set_scale_uniforms() {
  set_geometry_defaults(g_gl.programs[kGlProgramFlat], g_gl.u_flat);
  set_geometry_defaults(g_gl.programs[kGlProgramTextured], g_gl.u_textured.geometry);
  glx::UseProgram(g_gl.programs[kGlProgramCopy]);
  gl_uniform_f(g_gl.u_copy.shift, g_gl.shift_full);
  glx::UseProgram(0);
}

// A cleared surface: the whole VRAM is owed to it from the CPU copy.
void owe_whole_vram() {
  // The CPU copy must be complete before this runs: the surface is emptied and the stale marks are
  // dropped, so GL drawing that was not read back is gone.
  gl_clear_framebuffer(g_gl.hr_fbo);
  g_gl.pack_rect = GlRect{};
  g_gl.stencil_dirty = GlRect{};
  gl_upload_queue_clear();
  // The previous queue is replaced by one rectangle over all of VRAM. The next flush_cpu_upload
  // fills the 1x texture, the raw surface and the high-resolution surface from it.
  up_add(0, 0, 1023, 511);
  g_gl.cpu_stale = 0;
  g_gl.stale_rect = GlRect{};
  g_gl.stencil_valid = 1;
  // Sets all 64 column bits in each row, so the next present treats the whole of VRAM as changed.
  for (u64& row : g_gl.dirty_tiles) row = ~0ull;
  g_gl.last_present_kind = -1;
  g_gl_draw_stats.present_countdown = 0;
  for (int& key : g_gl.wide_keys) key = -1;
  g_gl.wide_book = gr_wide_book_initial();
  g_gl.backdrop_base = g_gl.backdrop_offset = 0;
}

}  // namespace

// Returns the first error reported and discards the others, leaving the error state empty for the
// next check.
GLenum gl_drain_errors(void) {
  GLenum first = GL_NO_ERROR;
  for (int i = 0; i < 64; ++i) {  // a lost context may report errors forever
    const GLenum e = glGetError();
    if (e == GL_NO_ERROR) break;
    if (first == GL_NO_ERROR) first = e;
  }
  return first;
}

void gl_texture_filter(GLint filter) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

void gl_texture_clamp_to_edge(void) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void gl_texture_filter_clamp(GLint filter) {
  gl_texture_filter(filter);
  gl_texture_clamp_to_edge();
}

// The new texture stays bound on unit 0, which the initial one-texel uploads rely on. Its contents
// are undefined, and errors are left for the caller to collect.
GLuint gl_make_texture(GLint internal_format, int w, int h, GLenum format, GLenum type) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glx::ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  // Nearest filtering is required for the integer raw texture. It also replaces GL's default
  // minifying filter, which needs mipmaps and would leave the texture incomplete.
  gl_texture_filter_clamp(GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, internal_format, w, h, 0, format, type, nullptr);
  return tex;
}

int gl_renderer_live(void) { return g_gl.live; }

// Returns 1 when the backend is ready and 0 when the caller must use software rendering; a failure
// deletes the context again. Must be called with the window that will be presented to. The live
// flag is set near the end, so the upload and readback functions do nothing during the setup.
int gl_renderer_init_context(SDL_Window* window) {
  // Context.
  g_gl.window = window;
  g_gl.cpu_frame_w = g_gl.cpu_frame_h = 0;
  g_gl.context = gl_sdl_create_context(window);
  if (!g_gl.context) {
    std::printf("trelvan: GL context creation failed (%s)\n", gl_sdl_error());
    return 0;
  }
  if (gl_sdl_make_current(window, g_gl.context) != 0) {
    std::printf("trelvan: MakeCurrent failed (%s)\n", gl_sdl_error());
    gl_sdl_delete_context(g_gl.context);
    g_gl.context = nullptr;
    return 0;
  }
  // Needs a current context, so an interval requested earlier is only recorded by the setter and
  // applied here.
  apply_swap_interval(g_gl.swap_interval);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  std::printf("trelvan: OpenGL context created (%s)\n", version ? version : "?");

  // Entry points.
  if (glx::load_entry_points(nullptr) != 0) return pipeline_failed();

  // Presentation objects.
  glGenTextures(1, &g_gl.cpu_frame_tex);
  glBindTexture(GL_TEXTURE_2D, g_gl.cpu_frame_tex);
  gl_texture_clamp_to_edge();  // its filter is chosen per present
  for (GlProgramId id : {kGlProgramPresent, kGlProgramTemporalBlend}) {
    g_gl.programs[id] = gl_build_program(id);
    if (!g_gl.programs[id]) return pipeline_failed();
  }
  glx::GenVertexArrays(1, &g_gl.fullscreen_vao);
  g_gl.u_present = gl_present_uniforms(g_gl.programs[kGlProgramPresent]);
  g_gl.u_blend = gl_blend_uniforms(g_gl.programs[kGlProgramTemporalBlend]);
  glGenTextures(kGlBlendHistory, g_gl.blend_history);
  for (GLuint t : g_gl.blend_history) {
    glBindTexture(GL_TEXTURE_2D, t);
    gl_texture_clamp_to_edge();  // their filter is chosen per blend
  }

  // GPU maximum dimension.
  GLint limits[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits[0]);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &limits[1]);
  // This query writes two values, width and height, which is why limits has four entries.
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, &limits[2]);
  gl_drain_errors();
  g_gl.max_dim =
      gl_sizing_max_dim(limits[0], limits[1], limits[2], limits[3], std::getenv("PSX_GL_MAX_DIM"));

  // 5-7. Budget, scales and the high-resolution window.
  g_gl.budget = gl_sizing_budget_bytes(std::getenv("PSX_GL_VRAM_BUDGET_MB"));
  // Depends on the GPU limit and the memory budget found just above, and must come before any
  // surface whose size follows the scale.
  take_sizing(decide_sizing(true));

  // Drawing programs and the staging buffer.
  g_gl.alloc_retries = 0;
  for (GlProgramId id : {kGlProgramFlat, kGlProgramTextured, kGlProgramCopy,
                         kGlProgramWideCopy, kGlProgramPack, kGlProgramTileCutout}) {
    g_gl.programs[id] = gl_build_program(id);
    if (!g_gl.programs[id]) return pipeline_failed();
  }
  // A buffer may remain from an earlier start, because forget_context carries the pointer over.
  std::free(g_gl.staging);
  g_gl.staging = static_cast<u8*>(std::malloc(kGlStagingBytes));
  if (!g_gl.staging) return pipeline_failed();

  // 1x surfaces, committed before the large allocation so that a failure
  // is attributed to the right one.
  const u32 zero = 0;
  g_gl.tex_1x = gl_make_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero);
  g_gl.raw_tex = gl_make_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glFinish();

  if (!build_hr_surface()) return pipeline_failed();

  // Raw framebuffer.
  g_gl.raw_fbo = framebuffer_for(g_gl.raw_tex);
  const GLenum raw_status = glx::CheckFramebufferStatus(GL_FRAMEBUFFER);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  // Without a renderable 16-bit integer target, pack_flush could not draw into the raw surface, so
  // this is fatal, unlike the window scratch below.
  if (raw_status != GL_FRAMEBUFFER_COMPLETE) {
    std::printf("trelvan: GL FBO incomplete (0x%X)\n", raw_status);
    return pipeline_failed();
  }

  // Window scratch; the window copes without it.
  if (g_gl.window_on) {
    g_gl.win_scratch_tex = gl_make_texture(GL_RGBA8, kWindowScratchSide, kWindowScratchSide,
                                           GL_RGBA, GL_UNSIGNED_BYTE);
    g_gl.win_scratch_fbo = framebuffer_for(g_gl.win_scratch_tex);
    const GLenum status = glx::CheckFramebufferStatus(GL_FRAMEBUFFER);
    glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status == GL_FRAMEBUFFER_COMPLETE) {
      g_gl.win_scratch_w = g_gl.win_scratch_h = kWindowScratchSide;
    } else {
      std::printf("trelvan: GL FBO incomplete (0x%X)\n", status);
      glx::DeleteFramebuffers(1, &g_gl.win_scratch_fbo);
      glDeleteTextures(1, &g_gl.win_scratch_tex);
      // With the names and the size at 0 the renderer goes on without a window scratch.
      g_gl.win_scratch_fbo = g_gl.win_scratch_tex = 0;
    }
  }

  // Uniforms and vertex layouts.
  g_gl.u_flat = gl_geometry_uniforms(g_gl.programs[kGlProgramFlat]);
  g_gl.u_textured = gl_textured_uniforms(g_gl.programs[kGlProgramTextured]);
  g_gl.u_copy = gl_copy_uniforms(g_gl.programs[kGlProgramCopy]);
  g_gl.u_wide_copy = gl_copy_uniforms(g_gl.programs[kGlProgramWideCopy]);
  g_gl.u_pack = gl_pack_uniforms(g_gl.programs[kGlProgramPack]);
  g_gl.u_cutout = gl_cutout_uniforms(g_gl.programs[kGlProgramTileCutout]);
  // Needs both the uniform locations looked up above and the shifts from build_hr_surface, in
  // which a retry may have changed the scale.
  set_scale_uniforms();
  make_vertex_array(&g_gl.flat_vao, &g_gl.flat_vbo, kFlatVertexBytes, kFlatLayout, 2);
  make_vertex_array(&g_gl.tex_vao, &g_gl.tex_vbo, kTexturedVertexBytes, kTexturedLayout, 13);
  make_vertex_array(&g_gl.quad_vao, &g_gl.quad_vbo, kQuadVertexBytes, kQuadLayout, 1);
  glx::GenVertexArrays(1, &g_gl.empty_vao);
  // The renderer is not live yet, so this only queues the upload; the first flush after live is
  // set performs it.
  owe_whole_vram();
  g_gl.wide_width = 0;
  g_gl.wide_target = -1;
  g_gl.live = 1;
  const char* windowed = g_gl.window_on ? " windowed" : "";
  if (g_gl.dual_raster) {
    std::printf("trelvan: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x "
                "authority, no FBO readback)\n", g_gl.scale, windowed);
  } else {
    std::printf("trelvan: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture "
                "window, GPU copy/upload)\n", g_gl.scale, windowed);
  }
  return 1;
}

// Queued work is drawn first, then each part lets go of its GL objects, then the CPU copy is
// synchronised and the context deleted. The parts get a flag saying whether a context still
// exists, so shutdown can also run after a failed start.
void gl_renderer_shutdown(void) {
  gl_flush_batches();
  hiw_flush_queue();
  gl_renderer_clear_hd_texture_cache();
  gl_release_bank_textures(g_gl.context != nullptr);
  gl_pass_transaction_release(g_gl.context != nullptr);
  gl_render_pass_release(g_gl.context != nullptr);
  gl_pass_journal_release(g_gl.context != nullptr);
  gl_stereo_release(g_gl.context != nullptr);
  hold_release(g_gl.context != nullptr);
  interp_release(g_gl.context != nullptr);
  openxr_bridge_release(g_gl.context != nullptr);
  psx_openxr_shutdown();
  hiw_release(g_gl.context != nullptr);
  if (g_gl.context) {
    // The pause menu drew on this context and window: it lets go of both
    // while the context is still current.
    skarvo_overlay_shutdown();
    // What GL drew reaches the CPU copy before the surfaces go.
    gl_renderer_sync_cpu();
    gl_sdl_delete_context(g_gl.context);
    // Cleared so that forget_context does not delete the same context a second time.
    g_gl.context = nullptr;
  }
  // Freed only after the sync above, because the readback of a small box and the upload both use
  // this buffer.
  std::free(g_gl.staging);
  g_gl.staging = nullptr;
  forget_context();
  g_gl.depth24 = 0;
  depth24_clear_scanout_band();
}

// The value is kept even without a context, and gl_renderer_init_context applies it later.
void gl_renderer_set_swap_interval(int n) {
  g_gl.swap_interval = n;
  if (g_gl.context) apply_swap_interval(n);
}

int gl_renderer_get_swap_interval(void) {
  // -2 means there is no context; -1 could not be used, being a valid adaptive interval.
  if (!g_gl.context) return -2;
  return gl_sdl_get_swap_interval();
}

// Returns 0 when nothing changed, 1 when the surfaces were rebuilt, and -1 when no surface could
// be made and the GL renderer was torn down.
int gl_renderer_apply_requested_scale(void) {
  if (!g_gl.live || !g_gl.context || g_gl.requested_scale == s_sized_request) return 0;
  const GlSizing sizing = decide_sizing(false);
  // A different request can lead to the same sizes after clamping. It is noted as handled, and the
  // surfaces stay.
  if (sizing.scale == g_gl.scale && sizing.full_scale == g_gl.full_scale && sizing.window_on == g_gl.window_on) {
    s_sized_request = g_gl.requested_scale;
    return 0;
  }
  // Everything drawn so far reaches the CPU copy, which the new surface is
  // then filled from; the pieces sized by the old scale go and are made
  // again when next wanted.
  gl_flush_batches();
  hiw_flush_queue();
  // Must run while the old surface and the old scale are still in place, since the readback uses
  // both.
  gl_renderer_sync_cpu();
  gl_pass_transaction_release(1);
  gl_render_pass_release(1);
  gl_pass_journal_release(1);
  gl_stereo_release(1);
  hold_release(1);
  interp_release(1);
  hiw_release(true);
  wide_free_all();
  // The old surface is released before the new one is allocated, so the two never need memory at
  // the same time.
  delete_hr_surface();
  const int old_scale = g_gl.scale;
  take_sizing(sizing);
  if (!build_hr_surface()) {
    // The 0 returned by pipeline_failed would mean "nothing changed" here, so -1 is returned
    // instead.
    pipeline_failed();
    return -1;
  }
  set_scale_uniforms();
  owe_whole_vram();
  std::printf("trelvan: GL internal scale %dx -> %dx%s\n", old_scale, g_gl.scale, g_gl.window_on ? " windowed" : "");
  return 1;
}

// The loaded state has replaced the contents of VRAM, so the HD texture tracking is reset even
// when GL is not live, and a live renderer uploads the whole CPU copy again.
void gl_renderer_restage_vram_after_savestate(void) {
  gpu_hd_textures_reset_tracking();
  if (!g_gl.live || !g_gl.vram) return;
  gl_restage_whole_vram();
  if (g_gl.dual_raster || g_gl.hd_texture_mode) {
    // The CPU copy is authoritative in these modes.
    g_gl.cpu_stale = 0;
    g_gl.stale_rect = GlRect{};
  }
}

// Grows a scratch texture to at least the needed size, keeping a larger side: 640 x 480 with a
// need of 320 x 600 becomes 640 x 600. Growing discards the contents. On failure it returns 0 and
// leaves the recorded size alone, so the caller must work within that size.
int stage_tex_grow(unsigned int tex, int* w, int* h, int need_w, int need_h, const char* label,
                   int* warned) {
  if (*w >= need_w && *h >= need_h) return 1;
  const int new_w = *w > need_w ? *w : need_w;
  const int new_h = *h > need_h ? *h : need_h;
  const bool too_big = g_gl.max_dim > 0 && (new_w > g_gl.max_dim || new_h > g_gl.max_dim);
  if (!too_big && new_w > 0 && new_h > 0) {
    gl_drain_errors();
    glx::ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, new_w, new_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (gl_drain_errors() == GL_NO_ERROR) {
      *w = new_w;
      *h = new_h;
      return 1;
    }
    if (*w > 0 && *h > 0) {
      // The failed call may have left the texture without storage, so it is specified again at the
      // recorded size.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *w, *h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    gl_drain_errors();
  }
  // The flag belongs to the caller, so each texture prints its refusal once rather than on each
  // frame. A null pointer suppresses the message.
  if (warned && !*warned) {
    *warned = 1;
    std::printf("trelvan: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, new_w,
                new_h, g_gl.max_dim, *w, *h);
  }
  return 0;
}
