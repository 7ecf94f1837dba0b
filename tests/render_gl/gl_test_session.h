// A real OpenGL session for the renderer's tests: a hidden window under SDL's
// offscreen driver (Mesa llvmpipe through EGL) and the renderer's context on
// it. A test that cannot get a context fails; none is skipped.
#pragma once
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/window.h"
#include "support/scoped_env.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_state.h"

namespace gl_test {

using test_support::ScopedEnv;

// The window; the renderer context is made by init().
class Session {
 public:
  explicit Session(int window_w = 640, int window_h = 480) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);  // ctest sets it; direct runs too
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      ADD_FAILURE() << "SDL video: " << SDL_GetError();
      return;
    }
    configure_core_gl_context_attributes();
    window_ = SDL_CreateWindow("gl test", 0, 0, window_w, window_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window_) ADD_FAILURE() << "window: " << SDL_GetError();
  }
  ~Session() {
    gl_renderer_shutdown();
    g_gl.requested_scale = 1;
    g_gl.swap_interval = 1;
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SDL_Window* window() const { return window_; }

  // Context at the requested scale; the renderer's printed lines are kept.
  int init(int requested_scale = 1) {
    g_gl.requested_scale = requested_scale;
    testing::internal::CaptureStdout();
    const int ok = window_ ? gl_renderer_init_context(window_) : 0;
    output_ = testing::internal::GetCapturedStdout();
    return ok;
  }
  const std::string& output() const { return output_; }

 private:
  SDL_Window* window_ = nullptr;
  std::string output_;
};

// Counts non-overlapping occurrences of `needle`.
inline int count_of(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace gl_test
