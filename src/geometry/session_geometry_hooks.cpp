#include "geometry/session_geometry_hooks.h"

#include "geometry/widescreen_model.h"

namespace {
int s_draw_distance_clamp = 0;
PsxPgxpModRequest s_pgxp_mod_request{};
}  // namespace

// The predicates live in the widescreen model's record, which asks them.
void psx_mod_set_world_scene_predicate(PsxScenePredicate predicate) { g_ws.world_scene = predicate; }
void psx_mod_set_retained_scene_predicate(PsxScenePredicate predicate) {
  g_ws.retained_scene = predicate;
  ws_retained_reset();
}
void gpu_ws_set_native_scene_predicate(PsxScenePredicate predicate) { g_ws.native_scene = predicate; }
PsxScenePredicate psx_mod_world_scene_predicate(void) { return g_ws.world_scene; }
PsxScenePredicate psx_mod_retained_scene_predicate(void) { return g_ws.retained_scene; }
PsxScenePredicate gpu_ws_native_scene_predicate(void) { return g_ws.native_scene; }
void psx_mod_set_draw_distance_clamp(int on) { s_draw_distance_clamp = on != 0; }

void psx_pgxp_session_reset(void) {}

void pgxp_mod_request(int wanted, int cpu_mode, int culling) {
  s_pgxp_mod_request = PsxPgxpModRequest{wanted != 0, cpu_mode != 0, culling != 0};
}
void pgxp_mod_request_get(PsxPgxpModRequest* out) {
  if (out) *out = s_pgxp_mod_request;
}

void psx_pgxp_session_arm(const PsxPgxpSessionRequest* request, PsxPgxpSessionResult* result) {
  if (!result) return;
  *result = PsxPgxpSessionResult{0, -1, -1, -1, 0, 0};
  if (request) result->armed = (request->geometry_correction || request->perspective_texturing) ? 1 : 0;
}
