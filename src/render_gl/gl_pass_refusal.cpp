// Forced refusal of render passes.
#include "render_gl/gl_pass_refusal.h"

#include <cstdio>
#include <cstdlib>

static int s_pass_force_refuse = -1;  // -1: variable not read yet

int gl_pass_refusal_forced(void) {
  if (s_pass_force_refuse < 0) {
    const char* v = std::getenv("PSX_RENDER_PASS_REFUSE");
    s_pass_force_refuse = v && v[0] && v[0] != '0' ? 1 : 0;
    if (s_pass_force_refuse) {
      std::fprintf(stderr, "trelvan: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    }
  }
  return s_pass_force_refuse;
}

void gl_renderer_pass_force_refuse(int flag) { s_pass_force_refuse = flag ? 1 : 0; }

void gl_pass_refusal_forget(void) { s_pass_force_refuse = -1; }
