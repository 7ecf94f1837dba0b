// Forced refusal of render passes.
#include "render_gl/gl_pass_refusal.h"
#include "core/env_switch.h"

#include <cstdio>
#include <cstdlib>

// Holds a three-state switch, unread, off or on, which the first query fills from the environment
// unless the setter has already fixed it.
static int s_pass_force_refuse = -1;  // -1: variable not read yet

int gl_pass_refusal_forced(void) {
  if (s_pass_force_refuse < 0) {
    s_pass_force_refuse = env_switch_on("PSX_RENDER_PASS_REFUSE") ? 1 : 0;
    if (s_pass_force_refuse) {
      std::fprintf(stderr, "trelvan: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    }
  }
  return s_pass_force_refuse;
}

void gl_renderer_pass_force_refuse(int flag) { s_pass_force_refuse = flag ? 1 : 0; }

// Going back to -1 also discards a forced value.
void gl_pass_refusal_forget(void) { s_pass_force_refuse = -1; }
