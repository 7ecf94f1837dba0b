// The frame loop without drawing: frames run, events are read for a quit or
// a window close, the test script steps and the window presents, until an
// exit action is chosen. The views replace it with the full loop.
#include <SDL.h>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_debug_script.h"
#include "launcher/launcher_entry.h"

namespace TrelvanV4 {

namespace {

// Longest wait for an event in one frame, in milliseconds.
constexpr int kFrameWaitMs = 16;

LauncherFrameHook s_hook = nullptr;
void* s_hook_user = nullptr;

void route(const SDL_Event& e, LauncherPlatform* p) {
  if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
    p->close_requested = 1;
}

}  // namespace

void launcher_backend_set_frame_hook(LauncherFrameHook hook, void* user) {
  s_hook = hook;
  s_hook_user = user;
}

int launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme*) {
  if (!p || !m) return 2;
  launcher_boot_timing_mark("rui:backend_run:begin");
  launcher_debug_init();
  bool first_frame = true;
  while (m->exit_action == 0 && !p->close_requested) {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, kFrameWaitMs)) {
      route(e, p);
      while (SDL_PollEvent(&e)) route(e, p);
    }
    if (s_hook) s_hook(p, m, s_hook_user);
    launcher_debug_step(p, m);
    launcher_platform_present(p);
    if (first_frame) launcher_boot_timing_mark("rui:first_swap");
    first_frame = false;
  }
  launcher_boot_timing_mark("rui:action_requested");
  if (m->exit_action == 0) m->exit_action = 2;
  return m->exit_action;
}

}  // namespace TrelvanV4
