#include "geometry/session_geometry_hooks.h"

#include "geometry/widescreen_model.h"

namespace {
PsxScenePredicate s_world_scene = nullptr;
PsxScenePredicate s_retained_scene = nullptr;
PsxScenePredicate s_native_scene = nullptr;
int s_draw_distance_clamp = 0;
PsxPgxpModRequest s_pgxp_mod_request{};
}  // namespace

void psx_mod_set_world_scene_predicate(PsxScenePredicate predicate) { s_world_scene = predicate; }
void psx_mod_set_retained_scene_predicate(PsxScenePredicate predicate) {
  s_retained_scene = predicate;
  ws_retained_reset();
}
void gpu_ws_set_native_scene_predicate(PsxScenePredicate predicate) { s_native_scene = predicate; }
PsxScenePredicate psx_mod_world_scene_predicate(void) { return s_world_scene; }
PsxScenePredicate psx_mod_retained_scene_predicate(void) { return s_retained_scene; }
PsxScenePredicate gpu_ws_native_scene_predicate(void) { return s_native_scene; }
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
