// The OpenGL entry points the renderer calls. OpenGL 1.x functions are linked
// directly from the GL dispatch library; everything newer is resolved by name
// at context creation through SDL, so the program starts on any driver and a
// missing function turns into a clean fall-back to the software rasteriser.
#pragma once
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

// Resolved functions: the renderer calls glx::CreateShader(...) where GL
// names glCreateShader. A required function missing at load time fails the
// pipeline; an optional one is null and its users test it first.
#define GLX_REQUIRED_ENTRY_POINTS(X)                                                         \
  X(CreateShader) X(ShaderSource) X(CompileShader) X(GetShaderiv) X(GetShaderInfoLog)        \
  X(DeleteShader) X(CreateProgram) X(AttachShader) X(LinkProgram) X(GetProgramiv)            \
  X(GetProgramInfoLog) X(UseProgram) X(GetUniformLocation) X(Uniform1i) X(Uniform1f)         \
  X(Uniform2i) X(Uniform4i) X(Uniform2f) X(Uniform4f) X(BlendColor) X(BlendFuncSeparate)     \
  X(BlendEquationSeparate) X(GenVertexArrays) X(BindVertexArray) X(ActiveTexture)            \
  X(GenBuffers) X(BindBuffer) X(BufferData) X(VertexAttribPointer)                           \
  X(EnableVertexAttribArray) X(BindFragDataLocationIndexed) X(GenFramebuffers)               \
  X(BindFramebuffer) X(DeleteFramebuffers) X(FramebufferTexture2D)                           \
  X(CheckFramebufferStatus) X(BlitFramebuffer) X(GenRenderbuffers) X(DeleteRenderbuffers)    \
  X(BindRenderbuffer) X(RenderbufferStorage) X(FramebufferRenderbuffer)                      \
  /* beyond the set above, core 3.3 functions this renderer also relies on */                \
  X(BufferSubData) X(DeleteBuffers) X(DeleteVertexArrays) X(ClearBufferuiv)

#define GLX_OPTIONAL_ENTRY_POINTS(X)                                                         \
  X(GenQueries) X(DeleteQueries) X(BeginQuery) X(EndQuery) X(GetQueryObjectui64v)            \
  X(GetQueryObjectiv) X(QueryCounter) X(DeleteProgram) X(MapBuffer) X(UnmapBuffer)

namespace glx {
#define GLX_DECLARE(name) extern decltype(&::gl##name) name;
GLX_REQUIRED_ENTRY_POINTS(GLX_DECLARE)
GLX_OPTIONAL_ENTRY_POINTS(GLX_DECLARE)
#undef GLX_DECLARE

// Resolves every entry point through the current context's loader. Returns
// the number of required functions that could not be found (0: all there);
// `first_missing` receives the name of the first one.
int load_entry_points(const char** first_missing);
// Forgets every entry point (after the context is destroyed).
void clear_entry_points();
}  // namespace glx
